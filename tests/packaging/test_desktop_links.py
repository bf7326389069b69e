"""Sign-in links opened through the desktop reach the app: the bundle is
installed for a user (`korvane-desktop --install`, private HOME and XDG
directories), and `xdg-open` on a korvane: link, as a browser or any other
program runs it, starts the app on the studio's callback address; with the
app running, a second `xdg-open` goes into the running window. No desktop
environment is set (XDG_CURRENT_DESKTOP unset), so xdg-open uses the
handler xdg-mime names and that desktop entry's Exec line, as on a plain
window-manager session.
"""

import os
import secrets
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
from harness import (E2ETest, exited, files_holding, fresh_dir, process_tree, spawn, stop_group,  # noqa: E402
                     user_env)
from support import APP_ID, VERSION, desktop_entry, make_bundle, run  # noqa: E402
from timing import scaled  # noqa: E402

STUDIO = "http://studio.test/"


def new_token():
    return "desk" + secrets.token_hex(16)


def sign_in_link(token):
    return "korvane://auth/callback?token=" + token


class DesktopLinks(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = fresh_dir("korvane-desktop-links-")
        env = user_env(cls.display, cls.dir, cls.studio.proxy_url)
        home = env["HOME"]
        cls.bundle = make_bundle(os.path.join(home, "Applications", "korvane-desktop"))
        # Where the link goes when no handler takes it.
        cls.browser_record = os.path.join(cls.dir, "browser.txt")
        browser = os.path.join(cls.dir, "browser")
        with open(browser, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % cls.browser_record)
        os.chmod(browser, 0o755)
        for k in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_SESSION_DESKTOP", "KDE_FULL_SESSION",
                  "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "XDG_CONFIG_DIRS"):
            env.pop(k, None)
        env.update({
            "XDG_DATA_DIRS": "/usr/share",
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "BROWSER": browser,
            "KORVANE_STUDIO_URL": STUDIO,
        })
        cls.env = env
        cls.tokens = []
        cls.opener = None
        cls.addClassCleanup(lambda: stop_group(cls.opener))
        r = run([os.path.join(cls.bundle, "korvane-desktop"), "--install"], env=env, check=False)
        cls.install_result = r

    def xdg_open(self, link, name):
        """xdg-open as a desktop program runs it, its output in files."""
        out = open(os.path.join(self.dir, name + ".out"), "wb")
        self.addCleanup(out.close)
        return spawn(["xdg-open", link], env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)

    def client_windows_titled_korvane(self):
        return [w for w in self.display.client_windows() if self.display.window_title(w) == "Korvane"]

    def wait_window(self, timeout=30.0):
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            windows = self.client_windows_titled_korvane()
            if windows:
                return windows[0]
            if exited(self.opener):
                self.fail("xdg-open ended: %s" % self.output("first"))
            time.sleep(0.1)
        self.fail("no Korvane window")

    def output(self, name):
        with open(os.path.join(self.dir, name + ".out"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def test_1_user_install_names_the_handler(self):
        self.assertEqual(self.install_result.returncode, 0, self.install_result.stderr)
        r = run(["xdg-mime", "query", "default", "x-scheme-handler/korvane"], env=self.env)
        self.assertEqual(r.stdout.strip(), APP_ID + ".desktop")

    def test_2_link_starts_the_app_on_the_callback_address(self):
        token = new_token()
        self.tokens.append(token)
        requests, reports = self.studio.mark()
        type(self).opener = self.xdg_open(sign_in_link(token), "first")
        self.wait_request(requests, 40, path="/v1/auth/callback", query="token=" + token)
        self.wait_load(STUDIO + "v1/auth/callback?token=" + token, reports, timeout=40)
        wid = self.wait_window()
        type(self).wid = wid
        # The app started is the installed bundle's, through its launcher.
        exes = set()
        for pid in process_tree(self.opener.pid):
            try:
                exes.add(harness.program_of(pid))
            except OSError:
                pass
        self.assertIn(os.path.join(self.bundle, "korvane-desktop-app"), exes)
        # The window is the desktop entry's: its class and application id.
        entry = desktop_entry(os.path.join(self.env["XDG_DATA_HOME"], "applications", APP_ID + ".desktop"))
        wm_class = self.display.x(["xprop", "-id", str(wid), "WM_CLASS"])
        self.assertEqual(wm_class.split("=", 1)[1].strip(), '"{0}", "{0}"'.format(entry["StartupWMClass"]))
        app_id = self.display.x(["xprop", "-id", str(wid), "_GTK_APPLICATION_ID"])
        self.assertEqual(app_id.split("=", 1)[1].strip(), '"%s"' % APP_ID)
        # The page's first request (the installed copy's update task may
        # have asked for its feed through the same proxy before it).
        page_requests = [r for r in self.studio.snapshot("requests")[requests:] if r["host"] == "studio.test"]
        self.assertEqual(page_requests[0]["path"], "/v1/auth/callback")

    def test_3_second_link_goes_to_the_running_window(self):
        windows = self.display.client_windows()
        token = new_token()
        self.tokens.append(token)
        requests, reports = self.studio.mark()
        second = self.xdg_open(sign_in_link(token), "second")
        try:
            self.assertEqual(second.wait(timeout=scaled(20)), 0, self.output("second"))
        finally:
            stop_group(second)
        self.wait_load(STUDIO + "v1/auth/callback?token=" + token, reports)
        self.wait_request(requests, path="/v1/auth/callback", query="token=" + token)
        self.assertEqual(self.display.client_windows(), windows)
        self.assertFalse(exited(self.opener), "the first copy ended")

    def test_4_help_and_version_reach_no_running_copy(self):
        page = self.ping()
        windows = self.display.client_windows()
        requests, _ = self.studio.mark()
        link = os.path.join(self.env["HOME"], ".local", "bin", "korvane-desktop")
        for launcher in (link, os.path.join(self.bundle, "korvane-desktop")):
            for option, expected in (("--version", "korvane-desktop %s\n" % VERSION), ("--help", None)):
                with self.subTest(launcher=launcher, option=option):
                    r = run([launcher, option], env=self.env, check=False)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    if expected is not None:
                        self.assertEqual(r.stdout, expected)
                    else:
                        self.assertTrue(r.stdout.startswith("Usage: korvane-desktop "), r.stdout)
                        self.assertIn("--install", r.stdout)
        time.sleep(1.0)   # room for a handoff that should not come
        self.assertEqual(self.requests_since(requests), [])
        self.assertEqual(self.display.client_windows(), windows)
        self.assertEqual(self.ping(), page, "the page changed")

    def test_5_after_uninstall_links_no_longer_reach_the_app(self):
        stop_group(self.opener)
        r = run([os.path.join(self.bundle, "korvane-desktop"), "--uninstall"], env=self.env, check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        requests, _ = self.studio.mark()
        token = new_token()
        self.tokens.append(token)
        opener = self.xdg_open(sign_in_link(token), "after")
        try:
            opener.wait(timeout=scaled(20))
        finally:
            stop_group(opener)
        # The link went to the browser xdg-open falls back to; the app never started.
        with open(self.browser_record) as f:
            self.assertEqual(f.read().splitlines(), [sign_in_link(token)])
        self.assertEqual(self.requests_since(requests), [])
        self.assertEqual(self.client_windows_titled_korvane(), [])

    def test_6_no_token_in_output_or_files(self):
        # The stand-in browser writes what it was given.
        self.assertEqual(files_holding([self.dir], self.tokens, skip=[self.browser_record]), [])


if __name__ == "__main__":
    harness.main()
