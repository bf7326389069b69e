"""The main window and the page object, on one launch of the app.

The studio is http://studio.test/ (served by the stand-in studio, which the
app reaches as its proxy).
"""

import os
import time
import unittest

import harness
from harness import E2ETest
from timing import scaled

STUDIO = "http://studio.test/"


class MainWindow(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.run_, cls.first = cls.launch_and_wait_first(STUDIO)
        cls.wid = cls.run_.main_window()

    def test_plain_launch_opens_the_studio_with_the_page_object(self):
        self.assertIsNotNone(self.first, "the first page never reported")
        self.assertEqual(self.first["href"], STUDIO)
        self.assertEqual(self.first["frame"], "top")
        # The probe is the page's first script: the object was there before it.
        self.assert_page_objects(self.first)
        first_request = self.studio.snapshot("requests")[0]
        self.assertEqual((first_request["host"], first_request["port"], first_request["path"]),
                         ("studio.test", 80, "/"))

    def test_page_object_after_navigation_and_reload(self):
        report = self.goto("http://studio.test/projects/7?tab=files#top")
        self.assert_page_objects(report)
        before = report["pageId"]

        _, reports = self.studio.mark()
        self.command("location.reload();")
        reloaded = self.wait_report(reports, event="load", href="http://studio.test/projects/7?tab=files#top")
        self.assertNotEqual(reloaded["pageId"], before, "not a new document")
        self.assert_page_objects(reloaded)

        # A page that replaces the property within its own document only.
        self.command("window.korvaneDesktop = 'mine';")
        again = self.goto("http://studio.test/after-replace")
        self.assert_page_objects(again)

    def test_page_object_is_absent_in_an_iframe(self):
        _, reports = self.studio.mark()
        self.goto("http://studio.test/frames?src=/child")
        child = self.wait_load("http://studio.test/child", reports, frame="sub")
        self.assertEqual(child["type"], "undefined", child)
        self.assertFalse(child["hasOwn"], child)
        # And from the parent's side, for the same-origin frame.
        _, reports = self.studio.mark()
        self.command("window.__report({ event: 'frame-view', type: typeof frames[0].korvaneDesktop,"
                     " top: typeof window.korvaneDesktop });")
        view = self.wait_report(reports, event="frame-view")
        self.assertEqual((view["type"], view["top"]), ("undefined", "object"))

    def test_window_as_the_window_manager_sees_it(self):
        self.assertEqual(self.display.window_title(self.wid), "Korvane")
        width, height, state = self.display.geometry(self.wid)
        self.assertEqual((width, height), (1440, 900))
        self.assertEqual(state, "IsViewable")
        self.assertIn("program specified minimum size: 800 by 560", self.display.normal_hints(self.wid))
        # The only window of the app.
        titled = [w for w in self.display.client_windows() if self.display.window_title(w) == "Korvane"]
        self.assertEqual(titled, [self.wid])

    def viewport(self):
        _, reports = self.studio.mark()
        self.command("window.__report({ event: 'viewport', width: innerWidth, height: innerHeight });")
        view = self.wait_report(reports, event="viewport")
        return view["width"], view["height"]

    def test_the_page_has_the_whole_inner_size(self):
        # The menu bar is hidden until called up (test_keyboard.py): the
        # page takes all of the window's 1440 x 900.
        self.wait_until(lambda: self.display.geometry(self.wid)[:2] == (1440, 900), 5)
        self.assertEqual(self.viewport(), (1440, 900))

    def test_window_does_not_get_smaller_than_its_minimum(self):
        try:
            self.display.x(["xdotool", "windowsize", str(self.wid), "400", "300"])
            size = None
            deadline = time.monotonic() + scaled(5)
            while time.monotonic() < deadline:
                size = self.display.geometry(self.wid)[:2]
                if size != (1440, 900):
                    break
                time.sleep(0.1)
            self.assertEqual(size, (800, 560))
            self.assertTrue(self.wait_until(lambda: self.viewport() == (800, 560), 5), self.viewport())
            self.display.x(["xdotool", "windowsize", str(self.wid), "1000", "700"])
            deadline = time.monotonic() + scaled(5)
            while time.monotonic() < deadline and self.display.geometry(self.wid)[:2] != (1000, 700):
                time.sleep(0.1)
            self.assertEqual(self.display.geometry(self.wid)[:2], (1000, 700))
        finally:
            self.display.x(["xdotool", "windowsize", str(self.wid), "1440", "900"], check=False)

    # Only `make test-aarch64` switches the sandbox off (qemu-user cannot
    # run it); there is nothing to check then.
    @unittest.skipIf(os.environ.get("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS") == "1",
                     "WebKit's sandbox is switched off for the emulated run")
    def test_web_process_runs_in_the_sandbox(self):
        tree = harness.process_tree(self.run_.proc.pid)
        web = {pid: (ppid, argv) for pid, (ppid, argv) in tree.items()
               if argv and os.path.basename(argv[0]) == "WebKitWebProcess"}
        self.assertTrue(web, "no web process under the app: %r" % tree)
        for pid, (ppid, argv) in web.items():
            parent = tree.get(ppid, (None, []))[1]
            self.assertTrue(parent and os.path.basename(parent[0]) == "bwrap",
                            "web process %d is not inside bubblewrap: parent %r" % (pid, parent))

    def test_nothing_was_opened_or_written(self):
        self.ping()
        self.assertEqual(self.run_.opened(), [])
        self.assertEqual(self.run_.stderr_lines(), [])


if __name__ == "__main__":
    harness.main()
