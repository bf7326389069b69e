"""Launches leave nothing behind in the temporary directory. The build's own
copy has no icon installed in any theme, so its window shows the compiled-in
icon: that must not take a directory of its own per launch. Each launch
runs with TMPDIR set to one directory watched here; half are ended with
Ctrl+Q, half with SIGTERM. Ten launches: each launch made its own directory
(one per launch, never shared or reused), so a fault shows at the first one
already; the rest show that nothing builds up over repeated starts."""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
from harness import AppRun, E2ETest, fresh_dir  # noqa: E402
from support import BUILD_DIR  # noqa: E402
from timing import scaled  # noqa: E402

STUDIO = "http://studio.test/"
LAUNCHES = 10


def entries(directory):
    found = []
    for root, dirs, files in os.walk(directory):
        found += [os.path.relpath(os.path.join(root, n), directory) for n in dirs + files]
    return sorted(found)


class LaunchLeftovers(E2ETest):
    def test_launches_leave_the_temporary_directory_as_it_was(self):
        tmp = fresh_dir("korvane-tmpdir-")
        self.addCleanup(shutil.rmtree, tmp, True)
        system_tmp = sorted(os.listdir("/tmp"))
        for launch in range(LAUNCHES):
            with self.subTest(launch=launch):
                _, reports = self.studio.mark()
                app = AppRun(os.path.join(BUILD_DIR, "korvane-desktop"), self.display, self.studio, STUDIO,
                             extra_env={"TMPDIR": tmp})
                try:
                    wid = app.main_window(40)
                    self.wait_load(STUDIO, reports, timeout=40)
                    # The compiled-in icon reached the window manager.
                    self.assertTrue(self.wait_until(lambda: "Icon (32 x 32)" in self.display.x(
                        ["xprop", "-id", str(wid), "_NET_WM_ICON"], check=False), 10))
                    if launch % 2 == 0:
                        self.display.x(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
                        self.display.x(["xdotool", "key", "--clearmodifiers", "ctrl+q"])
                        self.assertEqual(app.proc.wait(timeout=scaled(15)), 0)
                finally:
                    app.stop()
                self.assertEqual(entries(tmp), [])
        new_in_tmp = sorted(set(os.listdir("/tmp")) - set(system_tmp))
        self.assertEqual([n for n in new_in_tmp if n.startswith("korvane-icons-")], [])


if __name__ == "__main__":
    harness.main()
