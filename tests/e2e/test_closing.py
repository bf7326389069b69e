"""Ending the window from the user's side asks the page first: Ctrl+Q,
Ctrl+W and the window manager's close run the page's beforeunload, and when
it asks, the user answers a native question (Stay, the default, or Leave).
A SIGTERM (the session ending) ends the app without a question.

The studio is http://studio.test/ (the stand-in studio, the app's proxy).
"""

import os
import signal

import harness
from harness import E2ETest

STUDIO = "http://studio.test/"

# The page asks before it is left. WebKit asks only for a page the user has
# interacted with, so this runs from a real click.
ASK_BEFORE_LEAVING = (
    "window.onbeforeunload = function (e) { window.__report({ event: 'beforeunload' });"
    " e.preventDefault(); e.returnValue = ''; return ''; };")


class LeavingThePage(E2ETest):
    def launch_asking(self):
        run, report = self.launch_and_wait_first(STUDIO)
        self.addCleanup(run.stop)
        self.assertIsNotNone(report, "the first page never reported")
        wid = run.main_window()
        self.click_in_page(wid, ASK_BEFORE_LEAVING)
        return run, wid, self.ping()

    def question(self, run, wid):
        found = []
        self.assertTrue(self.wait_until(lambda: found.extend(run.other_windows(wid)) or found, 10),
                        "no question from the page")
        return found[0]

    def assert_still_there(self, run, wid, page):
        self.assertIsNone(run.wait_exit(1.5), "the app ended although the user stayed")
        self.assertIn(wid, self.display.client_windows())
        self.assertEqual(self.ping(), page, "the page did not stay as it was")

    def test_each_way_of_closing_asks_and_stay_keeps_everything(self):
        run, wid, page = self.launch_asking()
        for keys in (["ctrl+q"], ["ctrl+w"], ["alt+F4"]):
            with self.subTest(keys=keys):
                _, reports = self.studio.mark()
                run.key(wid, *keys)
                self.wait_report(reports, event="beforeunload")
                question = self.question(run, wid)
                # Return chooses Stay, the default.
                run.key(question, "Return")
                self.assertTrue(self.wait_until(lambda: question not in self.display.client_windows(), 5))
                self.assert_still_there(run, wid, page)

    def test_leave_ends_the_app(self):
        run, wid, _ = self.launch_asking()
        run.key(wid, "ctrl+q")
        question = self.question(run, wid)
        # Leave sits beside Stay.
        run.key(question, "shift+Tab", "Return")
        self.assertEqual(run.wait_exit(), 0)

    def test_a_page_that_does_not_ask_closes_at_once(self):
        run, report = self.launch_and_wait_first(STUDIO)
        self.addCleanup(run.stop)
        self.assertIsNotNone(report)
        run.key(run.main_window(), "ctrl+w")
        self.assertEqual(run.wait_exit(), 0)

    def test_a_page_that_stops_answering_cannot_keep_the_app(self):
        # The page asks before it is left, then its script never returns:
        # it cannot answer, and Ctrl+Q still ends the app.
        run, wid, _ = self.launch_asking()
        self.command("setTimeout(function () { for (;;) {} }, 200)")
        _, reports = self.studio.mark()
        self.command("setTimeout(function () { window.__report({ event: 'after-hang' }); }, 400)")
        self.assertIsNone(self.studio.wait_for("reports", lambda r: r.get("event") == "after-hang", 3, reports),
                          "the page did not hang")
        run.key(wid, "ctrl+q")
        self.assertEqual(run.wait_exit(20), 0, "a hung page kept the app from quitting")

    def test_a_question_left_open_is_not_taken_for_a_hung_page(self):
        run, wid, page = self.launch_asking()
        run.key(wid, "ctrl+q")
        question = self.question(run, wid)
        # Longer than the web view takes to call a page unresponsive.
        self.assertIsNone(run.wait_exit(6), "the app ended while the user read the question")
        run.key(question, "Return")
        self.assertTrue(self.wait_until(lambda: question not in self.display.client_windows(), 5))
        self.assert_still_there(run, wid, page)

    def test_sigterm_ends_the_app_without_a_question(self):
        run, wid, _ = self.launch_asking()
        os.kill(run.proc.pid, signal.SIGTERM)
        self.assertIsNotNone(run.wait_exit(), "SIGTERM did not end the app")


if __name__ == "__main__":
    harness.main()
