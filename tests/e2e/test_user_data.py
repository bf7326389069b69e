"""What the app keeps for the user: the studio's sign-in cookie across a
quit and a second launch (owner-only on disk), and downloads, saved in the
download folder under a safe name that never replaces a file, with a desktop
notification (a recording notification service on the session bus).

The studio is http://studio.test/ (the stand-in studio, the app's proxy).
"""

import os
import stat
import urllib.parse

import harness
from harness import E2ETest, NotificationService, json_string

STUDIO = "http://studio.test/"


def file_url(path):
    return "file://" + urllib.parse.quote(path, safe="/-._~")


def leftovers(folder):
    """Hidden or partial files in the download folder."""
    return sorted(n for n in os.listdir(folder) if n.startswith(".") or n.endswith((".part", ".wkdownload")))


class SignInSurvivesARestart(E2ETest):
    def test_cookie_comes_back_after_quit_and_second_launch(self):
        user_dir = harness.fresh_dir("korvane-e2e-home-")
        self.addCleanup(harness.shutil.rmtree, user_dir, True)
        secret = "s3cr3t" + os.urandom(8).hex()

        first, report = self.launch_and_wait_first(STUDIO, user_dir=user_dir)
        self.assertIsNotNone(report, "the first page never reported")
        self.goto("http://studio.test/set-cookie?value=" + secret)
        # The cookie is sent for the rest of the run.
        requests, _ = self.studio.mark()
        self.goto("http://studio.test/after-sign-in")
        sent = self.wait_request(requests, path="/after-sign-in")
        self.assertIn("korvane_session=" + secret, sent["cookie"])

        # Ctrl+Q, as the user quits.
        first.key(first.main_window(), "ctrl+q")
        self.assertEqual(first.wait_exit(), 0, "the app did not end on Ctrl+Q")

        requests, _ = self.studio.mark()
        second, report = self.launch_and_wait_first(STUDIO, user_dir=user_dir)
        self.assertIsNotNone(report, "the second launch's page never reported")
        arrived = self.wait_request(requests, path="/")
        self.assertIn("korvane_session=" + secret, arrived["cookie"], "the sign-in did not survive the restart")
        # The session cookie ended with the first run, as in a browser.
        self.assertNotIn("korvane_tab=", arrived["cookie"])
        second.stop()

        # Where it is kept: the standard places for the app id, owner only.
        home = os.path.join(user_dir, "home")
        data = os.path.join(home, ".local", "share", "com.brellic.korvane")
        cache = os.path.join(home, ".cache", "com.brellic.korvane")
        for directory in (data, cache):
            self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o700, directory)
        holding = harness.files_holding([home], [secret])
        self.assertIn(os.path.join(data, "cookies.sqlite"), holding)
        for path in holding:
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode) & 0o077, 0, "readable by others: " + path)
            parent = os.path.dirname(path)
            while parent.startswith(data) or parent.startswith(cache):
                self.assertEqual(stat.S_IMODE(os.stat(parent).st_mode) & 0o077, 0, parent)
                parent = os.path.dirname(parent)


class Downloads(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.notifications = NotificationService()
        cls.addClassCleanup(cls.notifications.stop)
        cls.run_, cls.first = cls.launch_and_wait_first(STUDIO)
        cls.wid = cls.run_.main_window()
        cls.folder = os.path.join(cls.run_.home, "Downloads")

    def setUp(self):
        self.assertIsNotNone(self.first, "the first page never reported")
        self.goto(STUDIO + "?case=" + self.id().rsplit(".", 1)[-1])

    def saved(self, name):
        entry = self.notifications.wait_shown(lambda n: n["summary"] == name + " saved to Downloads")
        self.assertIsNotNone(entry, "no notification for %s: %r" % (name, self.notifications.shown()))
        return entry

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def test_a_download_never_replaces_a_file_and_the_user_is_told(self):
        os.makedirs(self.folder, exist_ok=True)
        with open(os.path.join(self.folder, "report.pdf"), "wb") as f:
            f.write(b"the user's own report")
        self.command("__clickLink('/download?name=report.pdf&body=from-the-studio');")
        entry = self.saved("report (1).pdf")
        self.assertEqual(self.read("report.pdf"), b"the user's own report")
        self.assertEqual(self.read("report (1).pdf"), b"from-the-studio")
        self.assertEqual(entry["app_name"], "Korvane")
        self.assertEqual(entry["actions"], [["open", "Open"], ["show", "Show in Folder"]])
        self.assertEqual(leftovers(self.folder), [])

        # Its actions open the file and its folder with the system's opener.
        before = len(self.run_.opened())
        self.notifications.invoke(entry["id"], "open")
        self.assertEqual(self.run_.wait_opened(before + 1)[before:],
                         [file_url(os.path.join(self.folder, "report (1).pdf"))])
        self.notifications.invoke(entry["id"], "show")
        self.assertEqual(self.run_.wait_opened(before + 2)[before + 1:], [file_url(self.folder)])

    def test_a_script_made_download_cannot_overwrite_or_escape(self):
        os.makedirs(self.folder, exist_ok=True)
        with open(os.path.join(self.folder, "notes.txt"), "wb") as f:
            f.write(b"mine")
        # No click: any script in the window can start these.
        self.command("""
          (function (name, text) {
            var a = document.createElement('a');
            a.href = URL.createObjectURL(new Blob([text]));
            a.download = name;
            document.body.appendChild(a);
            a.click();
          })(%s, 'blob one');""" % json_string("notes.txt"))
        self.saved("notes (1).txt")
        self.command("""
          (function () {
            var a = document.createElement('a');
            a.href = URL.createObjectURL(new Blob(['dot']));
            a.download = '../../.bashrc';
            document.body.appendChild(a);
            a.click();
          })();""")
        self.saved("bashrc")
        self.assertEqual(self.read("notes.txt"), b"mine")
        self.assertEqual(self.read("notes (1).txt"), b"blob one")
        self.assertEqual(self.read("bashrc"), b"dot")
        self.assertFalse(os.path.exists(os.path.join(self.run_.home, ".bashrc")))
        self.assertEqual(leftovers(self.folder), [])

    def test_a_failed_download_leaves_nothing_and_says_why(self):
        os.makedirs(self.folder, exist_ok=True)
        with open(os.path.join(self.folder, "broken.bin"), "wb") as f:
            f.write(b"kept")
        self.command("__clickLink('/download?name=broken.bin&fail=1');")
        entry = self.notifications.wait_shown(lambda n: n["summary"] == "broken.bin could not be downloaded")
        self.assertIsNotNone(entry, repr(self.notifications.shown()))
        self.assertTrue(entry["body"] and "\n" not in entry["body"], entry)
        self.assertEqual(self.read("broken.bin"), b"kept")
        self.assertTrue(self.wait_until(lambda: leftovers(self.folder) == [], 5), leftovers(self.folder))
        self.assertNotIn("broken (1).bin", os.listdir(self.folder))

    def test_zz_quitting_while_a_download_runs_asks_first(self):
        # Last in the class: it ends the app.
        self.command("__clickLink('/download?name=slow.bin&slow=1');")
        self.assertTrue(self.wait_until(lambda: os.path.isdir(self.folder) and leftovers(self.folder), 10),
                        "the download never started")
        self.run_.key(self.wid, "ctrl+q")
        question = self.wait_for_window("A download is not finished")
        # Return: Keep Downloading, the default.
        self.run_.key(question, "Return")
        self.assertTrue(self.wait_until(lambda: question not in self.display.client_windows(), 5))
        self.assertIsNone(self.run_.wait_exit(2), "the app ended although the user kept downloading")
        self.assertTrue(leftovers(self.folder), "the download was stopped")

        self.run_.key(self.wid, "ctrl+q")
        question = self.wait_for_window("A download is not finished")
        # Quit Anyway is the first button: one step back from the default.
        self.run_.key(question, "shift+Tab", "Return")
        self.assertEqual(self.run_.wait_exit(), 0)
        self.assertTrue(self.wait_until(lambda: leftovers(self.folder) == [], 5), leftovers(self.folder))
        self.assertNotIn("slow.bin", os.listdir(self.folder))

    def wait_for_window(self, title, timeout=10.0):
        found = []

        def seen():
            found[:] = [w for w in self.display.client_windows() if self.display.window_title(w) == title]
            return bool(found)

        self.assertTrue(self.wait_until(seen, timeout), "no window titled %r" % title)
        return found[0]


if __name__ == "__main__":
    harness.main()
