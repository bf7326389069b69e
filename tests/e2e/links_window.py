"""Sign-in links and second launches with the real window.

The app is started through `korvane-desktop` (the launcher, as users start
it) against the stand-in studio at http://studio.test/. These scenarios use
the real single-instance socket in /tmp, so ctest runs them under the
resource lock single_instance_socket.
"""

import os
import secrets
import shutil
import subprocess
import time

import harness
from harness import E2ETest, files_holding, stop_group
from timing import scaled

STUDIO = "http://studio.test/"
SOCKET = "/tmp/com_brellic_korvane_si.sock"


def new_token():
    return "e2e" + secrets.token_hex(16)   # 35 characters of the token alphabet


def sign_in_link(token):
    return "korvane://auth/callback?token=" + token


class SignInLinks(E2ETest):
    """One running copy for the whole class; each scenario launches second
    copies against it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tokens = []
        cls.launch_token = new_token()
        cls.tokens.append(cls.launch_token)
        # The studio's callback answers say nothing against storing them (the
        # launch) or allow an hour of it (the handoff): the shell keeps the
        # token out of the caches all the same.
        cls.studio.callback_cache_control = "max-age=3600"
        cls.first, cls.first_load = cls.launch_and_wait_first(STUDIO, args=[sign_in_link(cls.launch_token)])
        cls.wid = cls.first.main_window()

    # ---- helpers ----------------------------------------------------------

    def map_state(self):
        return self.display.geometry(self.wid)[2]

    def active_window(self):
        out = self.display.x(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False)
        try:
            return int(out.split("#", 1)[1].split(",")[0].strip(), 16)
        except (IndexError, ValueError):
            return None

    def minimize(self):
        self.display.x(["xdotool", "windowminimize", str(self.wid)])
        self.assertTrue(self.wait_until(lambda: self.map_state() == "IsUnMapped"), self.map_state())
        self.assertNotEqual(self.active_window(), self.wid)

    def focus_elsewhere(self):
        """Another client window takes the focus; the app's stays visible."""
        other = subprocess.Popen(["xmessage", "-geometry", "200x80+1500+1000", "elsewhere"],
                                 env=self.display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        self.addCleanup(stop_group, other)
        found = []

        def other_active():
            for wid in self.display.client_windows():
                if wid != self.wid and not found:
                    found.append(wid)
            if found:
                self.display.x(["xdotool", "windowactivate", str(found[0])], check=False)
                return self.active_window() == found[0]
            return False

        self.assertTrue(self.wait_until(other_active), "the other window never took the focus")
        self.assertEqual(self.map_state(), "IsViewable")

    def second_launch(self, *args):
        """A second copy: it must hand off, exit 0 at once and make no window."""
        windows = self.display.client_windows()
        run = self.session.launch(STUDIO, args=list(args))
        try:
            status = run.proc.wait(timeout=scaled(10))
        except subprocess.TimeoutExpired:
            self.fail("the second copy did not exit")
        self.assertEqual(status, 0)
        self.assertEqual(run.stderr_lines(prefix=""), [])
        self.assertEqual(self.display.client_windows(), windows, "the second copy made a window")
        return run

    def assert_no_token_written(self):
        """No token on standard error or in any file under the runs' own
        directories (HOME and the XDG directories included)."""
        for run in self.session.runs:
            run._stderr.flush()
        self.assertEqual(files_holding([run.dir for run in self.session.runs], self.tokens), [],
                         "a sign-in token in these files")

    # ---- scenarios --------------------------------------------------------

    def test_1_launch_through_a_sign_in_link_opens_the_callback_address(self):
        self.assertIsNotNone(self.first_load, "the first page never reported")
        self.assertEqual(self.first_load["href"], STUDIO + "v1/auth/callback?token=" + self.launch_token)
        request = self.studio.snapshot("requests")[0]
        self.assertEqual((request["method"], request["host"], request["path"], request["query"]),
                         ("GET", "studio.test", "/v1/auth/callback", "token=" + self.launch_token))
        # The start address was never loaded: the link decided the first page.
        self.assertEqual([r for r in self.studio.snapshot("requests") if r["path"] == "/"], [])
        self.assertTrue(os.path.exists(SOCKET))
        self.assertEqual(os.lstat(SOCKET).st_mode & 0o077, 0)

    def test_1b_reloading_the_callback_page_keeps_it_out_of_the_caches(self):
        # The user reloads the callback page, and so does the studio's own
        # script (its answers allow an hour of caching): each answer is kept
        # out of the caches as the first one was (test_5 and test_7 look at
        # the files).
        callback = STUDIO + "v1/auth/callback?token=" + self.launch_token

        def by_the_user():
            self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
            self.display.x(["xdotool", "key", "--clearmodifiers", "F5"])

        for name, reload in (("F5", by_the_user), ("script", lambda: self.command("location.reload();"))):
            with self.subTest(reload=name):
                requests, reports = self.studio.mark()
                reload()
                self.wait_load(callback, reports)
                self.wait_request(requests, path="/v1/auth/callback", query="token=" + self.launch_token)
                time.sleep(0.5)
                self.assertEqual(len([r for r in self.requests_since(requests) if r["path"] == "/v1/auth/callback"]),
                                 1, "asked more than once")

    def test_2_second_launch_with_a_link_loads_it_and_restores_the_window(self):
        self.minimize()
        token = new_token()
        self.tokens.append(token)
        self.studio.callback_cache_control = ""
        requests, reports = self.studio.mark()
        self.second_launch(sign_in_link(token))
        self.wait_load(STUDIO + "v1/auth/callback?token=" + token, reports)
        self.wait_request(requests, path="/v1/auth/callback", query="token=" + token)
        self.assertTrue(self.wait_until(lambda: self.map_state() == "IsViewable"), self.map_state())
        self.assertTrue(self.wait_until(lambda: self.active_window() == self.wid), "not focused")

    def test_3_second_launch_with_a_foreign_link_only_restores_and_focuses(self):
        page = self.ping()
        for foreign in ("korvane://elsewhere/callback?token=" + new_token(), "https://elsewhere.example/x"):
            with self.subTest(foreign=foreign):
                self.minimize()
                requests, _ = self.studio.mark()
                self.second_launch(foreign)
                self.assertTrue(self.wait_until(lambda: self.map_state() == "IsViewable"), self.map_state())
                self.assertTrue(self.wait_until(lambda: self.active_window() == self.wid), "not focused")
                self.assertEqual(self.ping(), page, "the page changed")
                self.assertEqual(self.requests_since(requests), [])
                self.assertEqual(self.first.opened(), [])

    def test_4_second_launch_with_a_studio_address_changes_nothing_but_focus(self):
        page = self.ping()
        self.focus_elsewhere()
        requests, _ = self.studio.mark()
        self.second_launch(STUDIO + "projects/7")
        self.assertTrue(self.wait_until(lambda: self.active_window() == self.wid), "not focused")
        self.assertEqual(self.map_state(), "IsViewable")
        self.assertEqual(self.ping(), page, "the page changed")
        self.assertEqual(self.requests_since(requests), [])

    def test_6_no_token_in_command_lines_other_users_can_read(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to act as another user")
        nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        app = self.first.proc.pid
        ps = subprocess.run([*nobody, "ps", "-e", "-ww", "-o", "pid=,args="], capture_output=True,
                            check=True).stdout.decode(errors="replace")
        shown = {int(line.split(None, 1)[0]): line for line in ps.splitlines() if line.strip()}
        self.assertIn(app, shown, "the running app is not listed")
        reader = ("import os\n"
                  "for p in os.listdir('/proc'):\n"
                  "    try:\n"
                  "        print(p, open('/proc/%s/cmdline' % p, 'rb').read().replace(b'\\0', b' '))\n"
                  "    except OSError:\n"
                  "        pass\n")
        cmdlines = subprocess.run([*nobody, "python3", "-c", reader], capture_output=True,
                                  check=True).stdout.decode(errors="replace")
        self.assertIn("%d b'" % app, cmdlines)
        for token in self.tokens:
            self.assertFalse(token in ps, "a sign-in token shows in ps")
            self.assertFalse(token in cmdlines, "a sign-in token shows in a /proc/<pid>/cmdline")
        self.assertNotIn("korvane://", shown[app])
        self.assertIn("korvane-desktop-app", shown[app])
        # The file that carried the command line is closed once read.
        for fd in os.listdir("/proc/%d/fd" % app):
            try:
                self.assertNotIn("korvane-launch-arguments", os.readlink("/proc/%d/fd/%s" % (app, fd)))
            except FileNotFoundError:
                pass

    def test_5_no_token_on_stderr_or_in_files(self):
        # The toolkit may complain about the session (an accessibility bus);
        # the program itself says nothing on any of these roads.
        self.assertEqual(self.first.stderr_lines(), [])
        self.assert_no_token_written()

    def test_7_no_token_in_files_after_quitting(self):
        # The web view's caches are written behind the loads and flushed at
        # the latest when the app ends: quit it as a user does, then look.
        self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
        self.display.x(["xdotool", "key", "--clearmodifiers", "ctrl+q"])
        try:
            status = self.first.proc.wait(timeout=scaled(15))
        except subprocess.TimeoutExpired:
            self.fail("Ctrl+Q did not end the app")
        self.assertEqual(status, 0)
        cache = os.path.join(self.first.dir, "home", ".cache")
        self.assertTrue(os.path.isdir(cache), "the web view kept no cache at all: nothing was shown")
        self.assert_no_token_written()


if __name__ == "__main__":
    harness.main()
