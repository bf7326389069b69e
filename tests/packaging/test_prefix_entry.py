"""A system install outside /usr and /usr/local starts from its desktop entry
whatever PATH the session has: `make install PREFIX=<dir>/opt/korvane`, then
`gio launch` on the installed entry (GLib's desktop-entry launcher, as a
desktop's menu runs it) with a PATH that lacks the prefix's bin directory.
The app opens its window on the studio; Ctrl+Q ends it."""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
from harness import E2ETest, fresh_dir, program_of, spawn, stop_group, user_env  # noqa: E402
from timing import scaled  # noqa: E402
from support import APP_ID, BUILD_DIR, SOURCE_DIR, desktop_entry, run  # noqa: E402

STUDIO = "http://studio.test/"


def processes_running(executable):
    """The process ids whose program is `executable` (an emulated program's
    too: harness.program_of)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if program_of(int(entry)) == executable:
                    found.append(int(entry))
            except OSError:
                pass
    return found


class PrefixEntry(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = fresh_dir("korvane-prefix-entry-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.prefix = os.path.join(cls.dir, "opt", "korvane")
        manifest = os.path.join(BUILD_DIR, "install_manifest.txt")
        if os.path.exists(manifest):
            saved = os.path.join(cls.dir, "saved_manifest")
            shutil.copy2(manifest, saved)
            cls.addClassCleanup(shutil.copy2, saved, manifest)
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        make = ["make", "--no-print-directory", "-C", SOURCE_DIR, "-o", "build", "BUILD=" + BUILD_DIR]
        run(make + ["install", "PREFIX=" + cls.prefix], env=env)
        cls.addClassCleanup(run, make + ["uninstall"], env=env, check=False)
        cls.entry = os.path.join(cls.prefix, "share", "applications", APP_ID + ".desktop")
        cls.app = os.path.join(cls.prefix, "lib", "korvane-desktop", "korvane-desktop-app")

        env = user_env(cls.display, cls.dir, cls.studio.proxy_url)
        env.update({"PATH": "/usr/bin:/bin", "XDG_DATA_DIRS": os.path.join(cls.prefix, "share") + ":/usr/share",
                    "KORVANE_STUDIO_URL": STUDIO})
        cls.env = env

    def gio_launch(self, entry, name):
        out = open(os.path.join(self.dir, name + ".out"), "wb")
        self.addCleanup(out.close)
        proc = spawn(["gio", "launch", entry], env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        self.addCleanup(stop_group, proc)
        return proc

    def output(self, name):
        with open(os.path.join(self.dir, name + ".out"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def test_1_the_path_lacks_the_prefix(self):
        self.assertNotIn(os.path.join(self.prefix, "bin"), self.env["PATH"].split(":"))
        r = run(["sh", "-c", "command -v korvane-desktop"], env=self.env, check=False)
        self.assertNotEqual(r.returncode, 0, r.stdout)
        self.assertEqual(desktop_entry(self.entry)["Exec"], os.path.join(self.prefix, "bin", "korvane-desktop") + " %u")

    def test_2_an_entry_relying_on_path_fails_there(self):
        # The entry as make install wrote it before: the launcher by name.
        relying = os.path.join(self.dir, "relying", APP_ID + ".desktop")
        os.makedirs(os.path.dirname(relying))
        with open(self.entry) as f, open(relying, "w") as out:
            out.write("".join("Exec=korvane-desktop %u\n" if l.startswith("Exec=") else l for l in f))
        proc = self.gio_launch(relying, "relying")
        self.assertNotEqual(proc.wait(timeout=scaled(30)), 0)
        # GLib takes an entry whose program is not on PATH for no
        # application at all, as a desktop's menu does.
        self.assertIn("Unable to load application information", self.output("relying"))
        self.assertEqual(processes_running(self.app), [])

    def test_3_the_installed_entry_starts_the_app(self):
        requests, reports = self.studio.mark()
        proc = self.gio_launch(self.entry, "installed")
        self.assertEqual(proc.wait(timeout=scaled(30)), 0, self.output("installed"))
        self.wait_load(STUDIO, reports, timeout=60)
        self.wait_request(requests, host="studio.test", path="/")
        deadline = time.monotonic() + scaled(20)
        while not processes_running(self.app) and time.monotonic() < deadline:
            time.sleep(0.1)
        pids = processes_running(self.app)
        self.assertEqual(len(pids), 1, pids)
        wid = None
        while wid is None and time.monotonic() < deadline + scaled(20):
            wid = next((w for w in self.display.client_windows() if self.display.window_title(w) == "Korvane"), None)
            time.sleep(0.1)
        self.assertIsNotNone(wid, "no Korvane window")
        self.display.x(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        self.display.x(["xdotool", "key", "--clearmodifiers", "ctrl+q"])
        self.assertTrue(self.wait_until(lambda: not processes_running(self.app), 15), "Ctrl+Q did not end the app")


if __name__ == "__main__":
    harness.main()
