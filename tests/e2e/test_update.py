"""Self-update end to end with the real app.

Two test copies of the app are built from the same sources (cmake/app_variant.cmake):
A, the project's version, and B, one patch above, both against an update
feed at https://127.0.0.1:<KORVANE_TEST_UPDATE_PORT>/desktop/latest.json,
the test key of tests/fixtures/update and a CA file that this test makes
(tests/update_e2e/feed/ca.pem in the build directory). A is installed as a
bundle, the layout `make bundle` makes, in a directory of its own; B is
published with tools/korvane-release, signed by the real minisign. Every
scenario starts A's launcher under Xvfb against the stand-in studio.

The relaunched instance is started by A after it has ended, so it would be
nobody's child: this process makes itself the subreaper of its descendants,
finds the new instance among its own children and stops it by its process id.
"""

import ctypes
import errno
import http.server
import json
import os
import re
import shlex
import shutil
import ssl
import subprocess
import sys
import threading
import time

import harness
from harness import AppRun, E2ETest, fresh_dir
from timing import scaled

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import update_feed_server  # noqa: E402

STUDIO = "http://studio.test/"
E2E = os.environ["KORVANE_UPDATE_E2E"]
FEED = os.path.join(E2E, "feed")            # its ca.pem is compiled into the test copies
PKEXEC = os.path.join(E2E, "pkexec")        # so is this stand-in's path
PORT = int(os.environ["KORVANE_UPDATE_PORT"])
VERSION_B = os.environ["KORVANE_UPDATE_VERSION_B"]
VARIANTS = os.environ["KORVANE_UPDATE_VARIANTS"]
BUILD = os.environ["KORVANE_BUILD_DIR"]
SOURCE = os.environ["KORVANE_SOURCE_DIR"]
ARCHIVE = "korvane-desktop-%s.tar.gz" % VERSION_B
PREFIXES = ("korvane-update-backup-", "korvane-update-new-", "korvane-update-staging-")

PR_SET_CHILD_SUBREAPER = 36
# Without these the app, run as root, could write into a read-only directory.
NO_OVERRIDE = ["setpriv", "--inh-caps=-dac_override,-dac_read_search,-fowner",
               "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"]


class Feed:
    """The update feed: update_feed_server's handler on the compiled-in port."""

    def __init__(self):
        shutil.rmtree(FEED, ignore_errors=True)
        os.makedirs(os.path.join(FEED, "desktop"))
        pem, key = update_feed_server.make_certificates(FEED)
        handler = type("FeedHandler", (update_feed_server.Handler,), {"directory": FEED})
        try:
            self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), handler)
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                raise RuntimeError(
                    "port %d on 127.0.0.1 is taken; the test copies of the app are built against it: reconfigure"
                    " with -DKORVANE_TEST_UPDATE_PORT=<a free port> and rebuild" % PORT) from e
            raise
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def serve(self, archive_file):
        """latest.json as published, and the archive's address answered from `archive_file`."""
        routes = {"/desktop/latest.json": {"file": "desktop/latest.json"},
                  "/desktop/" + ARCHIVE: {"file": archive_file}}
        with open(os.path.join(FEED, "routes.json"), "w") as f:
            json.dump(routes, f)
        open(os.path.join(FEED, "requests.log"), "w").close()

    def requests(self):
        with open(os.path.join(FEED, "requests.log")) as f:
            return [json.loads(line)["path"] for line in f if line.strip()]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def make_bundle(variant, into):
    """The bundle directory `make bundle` makes, with a test copy's executables."""
    stage = os.path.join(into, "stage")
    for component in ("bundle", "bundle_desktop", "bundle_marker"):
        subprocess.run(["cmake", "--install", BUILD, "--prefix", stage, "--component", component],
                       check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, DESTDIR=""))
    bundle = os.path.join(into, "korvane-desktop")
    os.rename(os.path.join(stage, "lib", "korvane-desktop"), bundle)
    shutil.rmtree(stage)
    for name in ("korvane-desktop", "korvane-desktop-app", "modules/korvane-desktop-update.so"):
        shutil.copy2(os.path.join(VARIANTS, "update_e2e_" + variant, name), os.path.join(bundle, name))
    return bundle


def tree(path):
    """{relative path: (kind, bytes or link target)} of a directory."""
    out = {}
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            full = os.path.join(root, name)
            rel = os.path.relpath(full, path)
            if os.path.islink(full):
                out[rel] = ("link", os.readlink(full))
            elif os.path.isdir(full):
                out[rel] = ("dir", None)
            else:
                with open(full, "rb") as f:
                    out[rel] = ("file", f.read())
    return out


def children_of_this_process():
    me = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == me and fields[0] != "Z":
            found.append(int(entry))
    return found


class Update(E2ETest):

    @classmethod
    def setUpClass(cls):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        super().setUpClass()
        cls.feed = Feed()
        cls.addClassCleanup(cls.feed.stop)
        cls.work = fresh_dir("korvane-update-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.bundle_a = make_bundle("a", os.path.join(cls.work, "a"))
        cls.bundle_b = make_bundle("b", os.path.join(cls.work, "b"))
        release = subprocess.run(
            [sys.executable, os.path.join(SOURCE, "tools", "korvane-release"), "--bundle", cls.bundle_b,
             "--version", VERSION_B, "--secret-key", os.path.join(SOURCE, "tests", "fixtures", "update", "test.key"),
             "--url", "https://127.0.0.1:%d/desktop/" % PORT, "--out", os.path.join(FEED, "desktop"),
             "--checker", os.path.join(BUILD, "tools", "korvane-check-update")],
            stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if release.returncode != 0:
            raise RuntimeError("korvane-release failed: " + release.stderr)
        # The same archive with one byte changed in the middle.
        with open(os.path.join(FEED, "desktop", ARCHIVE), "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0x01
        with open(os.path.join(FEED, "desktop", "tampered.tar.gz"), "wb") as f:
            f.write(data)
        cls.tree_a = tree(cls.bundle_a)
        cls.tree_b = tree(cls.bundle_b)

    def setUp(self):
        self.feed.serve("desktop/" + ARCHIVE)
        self.write_pkexec("exit 126")
        self.known_children = set(children_of_this_process())
        self.addCleanup(self.stop_relaunched)

    # ---- helpers ----------------------------------------------------------

    def install_a(self, folder="apps"):
        """A fresh copy of bundle A in a directory of its own: <dir>/<folder>/korvane-desktop."""
        apps = os.path.join(fresh_dir("korvane-update-install-"), folder)
        self.addCleanup(shutil.rmtree, os.path.dirname(apps), True)
        bundle = os.path.join(apps, "korvane-desktop")
        shutil.copytree(self.bundle_a, bundle, symlinks=True)
        self.addCleanup(os.chmod, apps, 0o755)
        return bundle

    def launch(self, bundle, **kw):
        run = AppRun(os.path.join(bundle, "korvane-desktop"), self.display, self.studio, STUDIO,
                     extra_env={"NO_PROXY": "127.0.0.1", "no_proxy": "127.0.0.1"}, **kw)
        self.session.runs.append(run)
        self.addCleanup(run.stop)
        return run

    def write_pkexec(self, body):
        """The administrator prompt's stand-in: records its arguments (NUL
        after each) in pkexec.args, then runs `body`."""
        with open(PKEXEC, "w") as f:
            f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\0' \"$a\"; done > '%s'\n%s\n"
                    % (PKEXEC + ".args", body))
        os.chmod(PKEXEC, 0o755)
        try:
            os.unlink(PKEXEC + ".args")
        except FileNotFoundError:
            pass

    def pkexec_arguments(self):
        try:
            with open(PKEXEC + ".args", "rb") as f:
                return f.read().decode().split("\0")[:-1]
        except FileNotFoundError:
            return None

    def prompt(self, run, timeout=60.0):
        """The restart prompt's window, found by its title."""
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            out = self.display.x(["xdotool", "search", "--onlyvisible", "--name", "^Korvane update$"], check=False)
            ids = [int(w) for w in out.split()]
            if ids:
                return ids[0]
            time.sleep(0.1)
        self.fail("no window titled 'Korvane update' appeared; the app wrote %r" % run.stderr_lines())

    def answer(self, wid, key):
        self.display.x(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        self.display.x(["xdotool", "key", "--clearmodifiers", key])

    def relaunched(self):
        """Children of this process that it did not start: instances started
        by an app that has ended."""
        started = {run.proc.pid for run in self.session.runs}
        return [pid for pid in children_of_this_process() if pid not in self.known_children | started]

    def stop_relaunched(self):
        # Each is the leader of its own session and process group.
        for pid in self.relaunched():
            harness.stop_orphan_group(pid)

    def work_directories_left(self, bundle):
        places = (os.path.dirname(bundle), "/tmp", os.environ.get("TMPDIR", "/tmp"))
        return [os.path.join(p, n) for p in places for n in os.listdir(p) if n.startswith(PREFIXES)]

    def stays_running(self, run, seconds=2.0):
        deadline = time.monotonic() + scaled(seconds)
        while time.monotonic() < deadline:
            if harness.exited(run.proc):
                return False
            time.sleep(0.1)
        return True

    # ---- scenarios --------------------------------------------------------

    def test_1_restart_now_relaunches_into_the_new_version(self):
        bundle = self.install_a()
        # Started with a start address and a sign-in link: the new instance
        # gets the address again, but not the link, whose token was used.
        token = "e2e" + os.urandom(16).hex()
        _, reports = self.studio.mark()
        run = self.launch(bundle, args=[STUDIO + "projects/7", "korvane://auth/callback?token=" + token])
        self.wait_report(reports, event="load", version=self.session.version, timeout=30,
                         href=STUDIO + "v1/auth/callback?token=" + token)
        wid = self.prompt(run)
        self.assertEqual(self.tree_b, tree(bundle), "the bundle does not hold B before the restart")
        _, reports = self.studio.mark()
        self.answer(wid, "Return")

        self.assertEqual(run.proc.wait(timeout=scaled(30)), 0)
        loaded = self.wait_report(reports, event="load", version=VERSION_B, timeout=30)
        self.assertEqual(loaded["href"], STUDIO + "projects/7")
        new = self.relaunched()
        self.assertEqual(len(new), 1, new)
        self.assertEqual(harness.program_of(new[0]), os.path.join(bundle, "korvane-desktop-app"))
        with open("/proc/%d/cmdline" % new[0], "rb") as f:
            self.assertNotIn(token.encode(), f.read())
        if "GSK_RENDERER" not in os.environ:
            # What A's window layer set for itself stays A's.
            with open("/proc/%d/environ" % new[0], "rb") as f:
                names = [entry.split(b"=", 1)[0] for entry in f.read().split(b"\0")]
            self.assertNotIn(b"GSK_RENDERER", names)
            self.assertIn(b"KORVANE_STUDIO_URL", names)
        self.assertEqual(self.tree_b, tree(bundle))
        self.assertEqual(self.work_directories_left(bundle), [])
        # B checks once and finds nothing newer; neither copy wrote a line of its own.
        expected = ["/desktop/latest.json", "/desktop/" + ARCHIVE, "/desktop/latest.json"]
        deadline = time.monotonic() + scaled(20)
        while self.feed.requests() != expected and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.feed.requests(), expected)
        self.assertEqual(run.stderr_lines(), [])

    def test_2_later_keeps_the_old_version_running_and_checks_no_more(self):
        bundle = self.install_a()
        run = self.launch(bundle)
        wid = self.prompt(run)
        self.answer(wid, "Escape")
        self.assertTrue(self.stays_running(run), "A ended after Later")
        self.assertEqual(self.tree_b, tree(bundle), "B is not installed for the next start")
        self.assertEqual(self.work_directories_left(bundle), [])
        self.assertEqual(self.feed.requests(), ["/desktop/latest.json", "/desktop/" + ARCHIVE])
        self.assertEqual(self.ping_version(), self.session.version)
        self.assertEqual(run.stderr_lines(), [])

    def test_3_tampered_archive_leaves_the_bundle_untouched(self):
        self.feed.serve("desktop/tampered.tar.gz")
        bundle = self.install_a()
        run = self.launch(bundle)
        lines = run.wait_stderr_lines(1, timeout=60)
        self.assertEqual(lines, ["korvane: update check failed (The signature verification failed)"])
        self.assertTrue(self.stays_running(run, 1.0))
        self.assertEqual(self.tree_a, tree(bundle))
        self.assertEqual(self.work_directories_left(bundle), [])
        self.assertEqual(self.display.x(["xdotool", "search", "--name", "^Korvane update$"], check=False), "")

    def test_4_cancelled_administrator_prompt_is_an_install_failure(self):
        bundle = self.install_a()
        os.chmod(os.path.dirname(bundle), 0o555)
        run = self.launch(bundle, command_prefix=NO_OVERRIDE)
        lines = run.wait_stderr_lines(1, timeout=60)
        self.assertEqual(lines, ["korvane: update install failed (Failed to move the new app into place)"])
        self.assertIsNotNone(self.pkexec_arguments(), "the administrator prompt was not asked")
        self.assertTrue(self.stays_running(run, 1.0))
        self.assertEqual(self.tree_a, tree(bundle))
        self.assertEqual(self.work_directories_left(bundle), [])
        self.assertEqual(self.feed.requests(), ["/desktop/latest.json", "/desktop/" + ARCHIVE])

    def test_5_administrator_prompt_runs_the_exchange_script(self):
        bundle = self.install_a("Korvane's apps")
        apps = os.path.dirname(bundle)
        os.chmod(apps, 0o555)
        # Granted: the script runs as this user, with the folder writable
        # for as long as it runs.
        self.write_pkexec("chmod u+w %s\n\"$@\"\nstatus=$?\nchmod u-w %s\nexit $status"
                          % (shlex.quote(apps), shlex.quote(apps)))
        run = self.launch(bundle, command_prefix=NO_OVERRIDE)
        wid = self.prompt(run)
        argv = self.pkexec_arguments()
        self.assertEqual(argv[:2], ["/bin/sh", "-c"], argv)
        self.assertEqual(len(argv), 3, argv)
        # Every path one single-quoted word: root's staging directory beside
        # the bundle, the unpacked tree it copies and checks against the
        # digest of its listing, the bundle it replaces.
        script = argv[2]
        b = re.escape("'" + bundle.replace("'", "'\\''") + "'")
        staging = r"'" + re.escape(apps.replace("'", "'\\''")) + r"/korvane-update-staging-[A-Za-z0-9]{6}'"
        self.assertRegex(script, r"^umask 0; mkdir -m 700 -- " + staging + r" && cd -P -- " + staging + " ")
        self.assertRegex(script, r" cp -R -P --preserve=timestamps,links -- '[^']*/korvane-update-new-[A-Za-z0-9]{6}' new ")
        self.assertRegex(script, r" = '[0-9a-f]{64}  -' ")
        self.assertRegex(script, r" chown -R -h --reference=" + b + " -- new ")
        self.assertRegex(script, r" mv -f -- " + b + " current_app; then mv -f -- new " + b + " ")
        self.answer(wid, "Escape")
        self.assertTrue(self.stays_running(run, 1.0))
        self.assertEqual(self.tree_b, tree(bundle))
        self.assertEqual(self.work_directories_left(bundle), [])
        self.assertEqual(run.stderr_lines(), [])

    def test_6_copy_outside_a_bundle_reports_once_and_asks_nothing(self):
        # The test copy as built: no bundle marker beside it.
        run = self.launch(os.path.join(VARIANTS, "update_e2e_a"))
        self.assertTrue(run.outside_bundle)
        run.main_window()
        deadline = time.monotonic() + scaled(10)
        while harness.OUTSIDE_BUNDLE_LINE not in self.raw_lines(run) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.stays_running(run, 1.0))
        self.assertEqual(self.raw_lines(run), [harness.OUTSIDE_BUNDLE_LINE])
        self.assertEqual(self.feed.requests(), [])
        self.assertEqual(self.display.x(["xdotool", "search", "--name", "^Korvane update$"], check=False), "")

    def test_7_a_callback_address_as_start_address_is_not_replayed(self):
        # The studio's sign-in callback with a token, given as the start
        # address (as a browser or a script might pass it): it loads once,
        # and the relaunched instance starts on the studio without it.
        bundle = self.install_a()
        token = "e2e" + os.urandom(16).hex()
        _, reports = self.studio.mark()
        run = self.launch(bundle, args=[STUDIO + "v1/auth/callback?token=" + token])
        self.wait_report(reports, event="load", version=self.session.version, timeout=30,
                         href=STUDIO + "v1/auth/callback?token=" + token)
        wid = self.prompt(run)
        _, reports = self.studio.mark()
        self.answer(wid, "Return")
        self.assertEqual(run.proc.wait(timeout=30), 0)
        loaded = self.wait_report(reports, event="load", version=VERSION_B, timeout=30)
        self.assertEqual(loaded["href"], STUDIO)
        new = self.relaunched()
        self.assertEqual(len(new), 1, new)
        with open("/proc/%d/cmdline" % new[0], "rb") as f:
            self.assertNotIn(token.encode(), f.read())

    @staticmethod
    def raw_lines(run):
        """The program's own lines, none left out."""
        run._stderr.flush()
        with open(run.stderr_path, "rb") as f:
            return [l for l in f.read().decode("utf-8", "replace").splitlines() if l.startswith("korvane:")]

    def ping_version(self):
        _, reports = self.studio.mark()
        self.command("window.__report({ event: 'version', version: window.korvaneDesktop.version });")
        return self.wait_report(reports, event="version")["version"]


if __name__ == "__main__":
    harness.main()
