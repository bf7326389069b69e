"""A studio page that cannot be shown gets a page of the app's own in its
place, at the page's own address: a studio that cannot be reached (what
happened, in plain words; Try Again; retried by itself until the studio
answers), and a page whose process ended again within the reload limit
(stopped unexpectedly; View > Reload brings it back).

These runs reach 127.0.0.1 directly, without a proxy.
"""

import os
import signal
import time

import harness
from harness import E2ETest
from studio import Studio


class UnreachableStudio(E2ETest):
    def test_a_refused_studio_shows_why_and_comes_back_by_itself(self):
        port = harness.free_port()
        address = "http://127.0.0.1:%d/" % port
        run = self.session.launch(address, extra_env=harness.NO_PROXY)
        self.addCleanup(run.stop)
        wid = run.main_window()
        text = []
        self.assertTrue(self.wait_until(lambda: text.append(run.shown_text(wid)) or
                                        "could not be reached" in text[-1], 15),
                        "no page of the app's own: %r" % text[-1:])
        self.assertIn("The studio could not be reached", text[-1])
        self.assertIn("refused the connection", text[-1])
        self.assertIn("Try Again", text[-1])

        # The studio comes up: the window finds it without the user.
        studio = Studio()
        studio.start(port)
        self.addCleanup(studio.stop)
        report = studio.wait_for("reports", lambda r: r.get("event") == "load", 30)
        self.assertIsNotNone(report, "the window did not try again by itself")
        self.assertEqual(report["href"], address)
        self.assertEqual(run.opened(), [])

    def test_try_again_and_reload_retry_the_studio_address(self):
        port = harness.free_port()
        address = "http://127.0.0.1:%d/projects/7" % port
        run = self.session.launch(address, extra_env=harness.NO_PROXY)
        self.addCleanup(run.stop)
        wid = run.main_window()
        self.assertTrue(self.wait_until(lambda: "could not be reached" in run.shown_text(wid), 15))
        studio = Studio()
        studio.start(port)
        self.addCleanup(studio.stop)
        # At once, well before the next retry: the focused Try Again button.
        run.key(wid, "Return")
        asked = studio.wait_for("requests", lambda r: r.get("path") == "/projects/7", 2.5)
        self.assertIsNotNone(asked, "Try Again did not ask for the studio page")
        report = studio.wait_for("reports", lambda r: r.get("event") == "load", 20)
        self.assertIsNotNone(report, "the studio page did not load")
        self.assertEqual(report["href"], address)


class CrashedPage(E2ETest):
    def web_processes(self, run):
        # By the program each runs: under emulation the command line names
        # the emulator first.
        found = []
        for pid in harness.process_tree(run.proc.pid):
            try:
                if os.path.basename(harness.program_of(pid)) == "WebKitWebProcess":
                    found.append(pid)
            except OSError:
                pass  # ended meanwhile
        return found

    def kill_web_process(self, run):
        pids = self.web_processes(run)
        self.assertTrue(pids, "no web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)

    def test_a_page_that_stays_down_says_so_and_reload_brings_it_back(self):
        run, first = self.launch_and_wait_first("http://studio.test/work")
        self.addCleanup(run.stop)
        self.assertIsNotNone(first)
        wid = run.main_window()

        # The first crash: the page is loaded again.
        _, reports = self.studio.mark()
        self.kill_web_process(run)
        self.wait_load("http://studio.test/work", reports)

        # Again within the limit: the app's own page, not a dead picture.
        self.kill_web_process(run)
        text = []
        self.assertTrue(self.wait_until(lambda: text.append(run.shown_text(wid)) or
                                        "stopped unexpectedly" in text[-1], 15),
                        "no page of the app's own: %r" % text[-1:])
        self.assertIn("The studio page stopped unexpectedly", text[-1])
        self.assertIn("Reload", text[-1])

        # View > Reload (Ctrl+R) loads the page's address again.
        _, reports = self.studio.mark()
        run.key(wid, "ctrl+r")
        self.wait_load("http://studio.test/work", reports)

    def test_the_crashed_pages_reload_button_brings_it_back(self):
        _, reports = self.studio.mark()
        run = self.session.launch("http://studio.test/work")
        self.addCleanup(run.stop)
        self.wait_load("http://studio.test/work", reports)
        wid = run.main_window()
        _, reports = self.studio.mark()
        self.kill_web_process(run)
        self.wait_load("http://studio.test/work", reports)
        self.kill_web_process(run)
        self.assertTrue(self.wait_until(lambda: "stopped unexpectedly" in run.shown_text(wid), 15))
        # Return on the focused Reload button.
        _, reports = self.studio.mark()
        run.key(wid, "Return")
        self.wait_load("http://studio.test/work", reports)


if __name__ == "__main__":
    harness.main()
