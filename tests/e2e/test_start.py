"""The studio address and the start address, one launch per case.

What the window opens first is read from the stand-in studio: the first page
reports its address, and when the first page is the built-in production
address (which cannot be reached here), the HTTPS connection attempt to its
host shows where the window went, while the recording opener shows that the
navigation rule let it through.
"""

import os
import shutil
import subprocess
import time
import urllib.parse

import harness
from harness import AppRun, E2ETest, fresh_dir
from timing import scaled


class StartAddress(E2ETest):
    def launch_and_first_load(self, studio_url, args=()):
        requests, reports = self.studio.mark()
        run = self.session.launch(studio_url, args)
        try:
            report = self.studio.wait_for("reports", lambda r: r.get("event") == "load", 30, reports)
            self.assertIsNotNone(report, "no page loaded; requests: %r" % self.requests_since(requests))
            self.assertEqual(run.opened(), [])
            return report
        finally:
            run.stop()

    def assert_default_studio(self, **launch):
        """The first navigation went to the built-in studio address."""
        default = urllib.parse.urlsplit(harness.ARGS.default_studio_url)
        requests, _ = self.studio.mark()
        run = self.session.launch(**launch)
        try:
            first = self.wait_request(requests, timeout=30)
            self.assertEqual((first["method"], first["host"], first["port"]),
                             ("CONNECT", default.hostname, default.port or 443))
            time.sleep(0.3)
            self.assertEqual(run.opened(), [])
            # Nothing but the default's host was contacted.
            self.assertEqual({r["host"] for r in self.requests_since(requests)}, {default.hostname})
            self.assertEqual(run.stderr_lines(), [])
        finally:
            run.stop()

    # ---- the web view module ----
    def test_without_its_web_view_module_the_app_fails_to_start_with_status_101(self):
        # The launcher and the application copied alone: the window comes up,
        # the web view cannot, and start-up stops the documented way.
        bare = fresh_dir("korvane-e2e-bare-")
        here = os.path.dirname(os.path.abspath(harness.ARGS.binary))
        for name in ("korvane-desktop", "korvane-desktop-app"):
            shutil.copy2(os.path.join(here, name), os.path.join(bare, name))
        self.assertFalse(os.path.exists(os.path.join(bare, "modules")))
        run = AppRun(os.path.join(bare, "korvane-desktop"), self.session.display, self.studio,
                     "http://studio.test:8080/app/")
        self.session.runs.append(run)
        self.assertEqual(run.proc.wait(timeout=scaled(30)), 101)
        lines = run.stderr_lines(prefix="Korvane failed to start")
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(
            "Korvane failed to start: Failed to setup app: cannot load the web view: "), lines[0])
        self.assertIn("korvane-desktop-webview.so", lines[0])

    # ---- the update module ----
    def test_without_its_update_module_the_app_runs_and_says_once_that_it_cannot_update(self):
        # The update module is loaded only after the first page: without it
        # the window and the page come up as usual, and the run goes on
        # without updates.
        bare = fresh_dir("korvane-e2e-no-updater-")
        here = os.path.dirname(os.path.abspath(harness.ARGS.binary))
        for name in ("korvane-desktop", "korvane-desktop-app"):
            shutil.copy2(os.path.join(here, name), os.path.join(bare, name))
        os.makedirs(os.path.join(bare, "modules"))
        shutil.copy2(os.path.join(here, "modules", "korvane-desktop-webview.so"), os.path.join(bare, "modules"))
        _, reports = self.studio.mark()
        run = AppRun(os.path.join(bare, "korvane-desktop"), self.session.display, self.studio,
                     "http://studio.test:8080/app/")
        self.session.runs.append(run)
        try:
            report = self.studio.wait_for("reports", lambda r: r.get("event") == "load", 30, reports)
            self.assertIsNotNone(report, "no page loaded")
            self.assertEqual(report["href"], "http://studio.test:8080/app/")
            self.assertTrue(self.wait_until(lambda: run.stderr_lines(), timeout=20), "nothing said")
            time.sleep(1)
            self.assertIsNone(run.proc.poll(), "the app ended")
            lines = run.stderr_lines()
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(lines[0].startswith("korvane: cannot load the updater: "), lines[0])
            self.assertIn("korvane-desktop-update.so", lines[0])
        finally:
            run.stop()

    # ---- the first argument ----
    def test_same_origin_argument_with_path_query_and_fragment(self):
        report = self.launch_and_first_load("http://studio.test:8080/app/",
                                            ["http://studio.test:8080/deep/page?x=1&y=two#frag"])
        self.assertEqual(report["href"], "http://studio.test:8080/deep/page?x=1&y=two#frag")

    def test_other_port_argument_is_ignored(self):
        report = self.launch_and_first_load("http://studio.test:8080/app/", ["http://studio.test:8081/deep"])
        self.assertEqual(report["href"], "http://studio.test:8080/app/")

    def test_foreign_first_argument_is_ignored_and_later_ones_unread(self):
        report = self.launch_and_first_load("http://studio.test:8080/app/",
                                            ["http://foreign.test/", "http://studio.test:8080/second"])
        self.assertEqual(report["href"], "http://studio.test:8080/app/")

    def test_explicit_default_port_in_variable_and_argument(self):
        report = self.launch_and_first_load("http://studio.test:80/base/", ["http://studio.test/deep?q"])
        self.assertEqual(report["href"], "http://studio.test/deep?q")

    # ---- the variable ----
    def test_variable_with_upper_case_path_query_and_fragment(self):
        report = self.launch_and_first_load("HTTP://STUDIO.Test:8080/App/?Q=1#Frag")
        self.assertEqual(report["href"], "http://studio.test:8080/App/?Q=1#Frag")

    def test_variable_unset(self):
        self.assert_default_studio(unset_studio_url=True)

    def test_variable_empty(self):
        self.assert_default_studio(studio_url="")

    def test_variable_bare_host(self):
        self.assert_default_studio(studio_url="studio.test")

    def test_variable_not_utf8(self):
        self.assert_default_studio(raw_studio_url=b"http://studio.test/\xff\xfe")

    def test_variable_host_and_port_without_scheme(self):
        # "studio.test:8080" is a URL of scheme "studio.test": accepted, with an
        # opaque origin. Its first page is no web address, so the navigation
        # rule refuses it and nothing is requested or opened.
        requests, _ = self.studio.mark()
        run = self.session.launch("studio.test:8080")
        try:
            run.main_window()
            time.sleep(2.0)
            self.assertEqual(self.requests_since(requests), [])
            self.assertEqual(run.opened(), [])
        finally:
            run.stop()


class StartFailure(E2ETest):
    @classmethod
    def setUpClass(cls):
        pass  # no display: that is the point

    @classmethod
    def tearDownClass(cls):
        pass

    def test_no_display_fails_to_start_with_status_101(self):
        home = fresh_dir("korvane-e2e-")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8",
               "KORVANE_STUDIO_URL": "http://studio.test/"}
        r = subprocess.run([harness.ARGS.binary], env=env, capture_output=True, text=True, timeout=scaled(30))
        self.assertEqual(r.returncode, 101, r.stderr)
        lines = [l for l in r.stderr.splitlines() if l.startswith("Korvane failed to start")]
        self.assertEqual(lines, ["Korvane failed to start: cannot open a display"])


if __name__ == "__main__":
    harness.main()
