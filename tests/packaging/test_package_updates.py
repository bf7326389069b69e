"""A copy that a package manager owns does not update itself. The .deb's
launcher and application (this build's copy with SELF_UPDATE off,
<build>/variants/system_package) are put in a complete bundle with its
marker, where a self-updating copy asks for its feed as soon as its window
exists; they make no feed request and write no update line. The stand-in
studio is the proxy of every request and records each one: the same bundle
with this build's self-updating copy asks for the feed (a CONNECT to the
feed's host) within seconds of its launch, which shows that the recording
sees feed requests and when the first attempt comes. The next attempt would
come six hours later, so watching the package copy for several times that
delay past its page load covers its whole start-up."""

import os
import shutil
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
from harness import AppRun, E2ETest, fresh_dir  # noqa: E402
from support import BUILD_DIR, make_bundle, run  # noqa: E402

STUDIO = "http://studio.test/"
PACKAGE_COPY = os.path.join(BUILD_DIR, "variants", "system_package")
# At least this long past the page load, and five times the self-updating
# copy's delay from launch to its feed request.
MIN_WATCH = 20.0


def cache_value(name):
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise KeyError(name)


FEED_HOST = urllib.parse.urlsplit(cache_value("UPDATE_ENDPOINT")).hostname


class PackageCopyUpdates(E2ETest):
    feed_delay = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = fresh_dir("korvane-package-updates-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.updating = make_bundle(os.path.join(cls.dir, "updating", "korvane-desktop"))
        cls.package = make_bundle(os.path.join(cls.dir, "package", "korvane-desktop"))
        for name in ("korvane-desktop", "korvane-desktop-app"):
            shutil.copy2(os.path.join(PACKAGE_COPY, name), os.path.join(cls.package, name))

    def launch(self, bundle):
        app = AppRun(os.path.join(bundle, "korvane-desktop"), self.display, self.studio, STUDIO)
        self.addCleanup(app.stop)
        self.assertFalse(app.outside_bundle)
        return app

    def feed_requests(self, start):
        return [r for r in self.requests_since(start) if r.get("host") == FEED_HOST]

    @staticmethod
    def update_lines(app):
        app._stderr.flush()
        with open(app.stderr_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        return [l for l in text.splitlines() if l.startswith("korvane:")]

    def test_1_a_self_updating_copy_asks_for_its_feed_at_start(self):
        requests, _ = self.studio.mark()
        started = time.monotonic()
        app = self.launch(self.updating)
        self.wait_request(requests, 40, method="CONNECT", host=FEED_HOST)
        type(self).feed_delay = time.monotonic() - started
        print("the self-updating copy asked for its feed %.1f s after its launch" % self.feed_delay, file=sys.stderr)
        self.assertTrue(self.wait_until(lambda: self.update_lines(app), 30))
        self.assertRegex(self.update_lines(app)[0], r"^korvane: update check failed \(")

    def test_2_the_package_copy_makes_no_feed_request_and_writes_no_line(self):
        self.assertIsNotNone(self.feed_delay, "the self-updating copy's run did not complete")
        requests, reports = self.studio.mark()
        app = self.launch(self.package)
        app.main_window(40)
        self.wait_load(STUDIO, reports, timeout=40)
        watch = max(MIN_WATCH, 5 * self.feed_delay)
        deadline = time.monotonic() + watch
        while time.monotonic() < deadline:
            self.assertEqual(self.feed_requests(requests), [])
            self.assertEqual(self.update_lines(app), [])
            time.sleep(0.5)
        self.assertFalse(harness.exited(app.proc), "the app ended")
        # The page was served through the same recording proxy meanwhile.
        self.assertNotEqual([r for r in self.requests_since(requests) if r.get("host") == "studio.test"], [])
        self.assertEqual(self.feed_requests(requests), [])
        self.assertEqual(self.update_lines(app), [])

    def test_3_the_package_launcher_offers_no_user_install(self):
        for bundle, offered in ((self.updating, True), (self.package, False)):
            with self.subTest(bundle):
                r = run([os.path.join(bundle, "korvane-desktop"), "--help"])
                self.assertTrue(r.stdout.startswith("Usage: korvane-desktop "), r.stdout)
                for option in ("--install", "--uninstall"):
                    self.assertEqual(option in r.stdout, offered, r.stdout)
                self.assertIn("--version", r.stdout)


if __name__ == "__main__":
    harness.main()
