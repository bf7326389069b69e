"""End-to-end harness: a private X display with a window manager, the stand-in
studio, and the real korvane-desktop binary with a recording `xdg-open`.

Every process started here is stopped here, by its own process id (each runs
in a process group of its own, so the web view's helper processes go with
the app). Nothing is looked up or stopped by name.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import a11y  # noqa: E402
from studio import Studio  # noqa: E402
from timing import scaled  # noqa: E402

SCREEN = "1920x1200x24"

# What the update task of a copy outside a bundle (a build tree) writes once
# per attempt, the first attempt at start. stderr_lines() leaves out that one
# line for such copies, so that scenarios about other things see only their
# own; test_update.py checks the line itself.
OUTSIDE_BUNDLE_LINE = "korvane: update check failed (Failed to determine updater package extract path.)"


def fresh_dir(prefix):
    """A new temporary directory that WebKit's sandbox can use (never under
    /var/tmp, where bubblewrap cannot make its symlinks)."""
    base = tempfile.gettempdir()
    if os.path.realpath(base).startswith("/var/tmp"):
        base = "/tmp"
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def session_log():
    """Where the session's daemons write (Xvfb and openbox here, the D-Bus ones
    through session_bus.sh): $KORVANE_SESSION_LOG, opened for appending, or
    nowhere when it is unset. Never the terminal or a test's output."""
    path = os.environ.get("KORVANE_SESSION_LOG")
    if not path:
        return subprocess.DEVNULL
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    return open(path, "ab")


def _die_with_harness():
    """In the child before exec: end it when the harness dies, even by
    SIGKILL (a ctest time-out), since its own session keeps it out of reach
    of the harness's process group."""
    import ctypes

    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(argv, **kw):
    """Popen in a session of its own, tied to the harness's life."""
    return subprocess.Popen(argv, start_new_session=True, preexec_fn=_die_with_harness, **kw)


def exited(proc):
    """True once the child has ended; it is not reaped, so its process id and
    group id stay ours until stop_group."""
    if proc.returncode is not None:
        return True
    try:
        return os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


def stop_orphan_group(pid, grace=3.0):
    """Stop a process that is not our child's Popen (a relaunched instance
    that we adopted as subreaper), the leader of its own session and group,
    then reap it."""
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + scaled(grace)
    while time.monotonic() < deadline and os.waitpid(pid, os.WNOHANG) == (0, 0):
        time.sleep(0.05)
    try:
        os.killpg(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


def stop_group(proc, grace=3.0):
    """Stop a child started with start_new_session=True, and its group."""
    if proc is None or proc.returncode is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    deadline = time.monotonic() + scaled(grace)
    while not exited(proc) and time.monotonic() < deadline:
        time.sleep(0.05)
    # The leader is alive or a zombie not yet reaped: the group id is still
    # ours, so this reaches only what we started.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    proc.wait()


def program_of(pid):
    """The program file process `pid` runs. Its /proc exe link, except for a
    program run by a binfmt_misc interpreter (qemu-user, under which `make
    test-aarch64` runs every aarch64 program): the link then names the
    emulator, and the program is the file the kernel handed it, the second
    word of its command line."""
    exe = os.readlink("/proc/%d/exe" % pid)
    if not os.path.basename(exe).startswith("qemu-"):
        return exe
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        words = f.read().split(b"\0")
    return os.fsdecode(words[1]) if len(words) > 1 else exe


def process_tree(root):
    """{pid: (ppid, argv)} of `root` and every process below it."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]
        except (OSError, IndexError, ValueError):
            continue
        table[int(entry)] = (ppid, argv)
    tree = {}
    frontier = [root]
    while frontier:
        pid = frontier.pop()
        if pid in table and pid not in tree:
            tree[pid] = table[pid]
            frontier.extend(p for p, (pp, _) in table.items() if pp == pid)
    return tree


class Display:
    """Xvfb on a free display number (it picks one itself: -displayfd) and
    openbox as the window manager."""

    def __init__(self):
        self.xvfb = None
        self.wm = None
        self.name = None
        self.log = None

    def start(self):
        self.log = session_log()
        read_fd, write_fd = os.pipe()
        self.xvfb = spawn(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", SCREEN, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=self.log, stderr=self.log)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + scaled(20)
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            raise RuntimeError("Xvfb did not report a display number")
        self.name = ":" + number.decode().strip()
        self.wm = spawn(["openbox", "--sm-disable"], env=self.env(), stdout=self.log, stderr=self.log)
        # The window manager is ready once it has claimed the root window.
        deadline = time.monotonic() + scaled(20)
        while time.monotonic() < deadline:
            out = self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
            if "window id" in out:
                return self
            time.sleep(0.1)
        raise RuntimeError("openbox did not start")

    def env(self, base=None):
        e = dict(os.environ if base is None else base)
        e["DISPLAY"] = self.name
        e.pop("WAYLAND_DISPLAY", None)
        return e

    def x(self, argv, check=True):
        r = subprocess.run(argv, env=self.env(), capture_output=True, text=True, timeout=scaled(20))
        if check and r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (argv[0], r.stderr.strip()))
        return r.stdout

    def stop(self):
        stop_group(self.wm)
        stop_group(self.xvfb)
        if self.log not in (None, subprocess.DEVNULL):
            self.log.close()

    # ---- windows as the window manager sees them ----
    def client_windows(self):
        out = self.x(["xprop", "-root", "_NET_CLIENT_LIST"], check=False)
        if "#" not in out:
            return []
        return [int(w.strip(), 16) for w in out.split("#", 1)[1].split(",") if w.strip()]

    def window_title(self, wid):
        out = self.x(["xprop", "-id", str(wid), "_NET_WM_NAME"], check=False)
        return out.split("=", 1)[1].strip().strip('"') if "=" in out else ""

    def geometry(self, wid):
        """(width, height, map state) of the client window itself."""
        out = self.x(["xwininfo", "-id", str(wid)])
        info = {}
        for line in out.splitlines():
            if ":" in line:
                k, _, v = line.strip().partition(":")
                info[k.strip()] = v.strip()
        return int(info["Width"]), int(info["Height"]), info.get("Map State")

    def normal_hints(self, wid):
        return self.x(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"])

    def click_window_center(self, wid):
        w, h, _ = self.geometry(wid)
        self.x(["xdotool", "mousemove", "--window", str(wid), str(w // 2), str(h // 2)])
        self.x(["xdotool", "click", "1"])


def files_holding(roots, secrets, skip=()):
    """The files under the directories `roots` (but those in `skip`) that
    hold any of the strings `secrets`."""
    found = []
    for top in roots:
        for root, _, files in os.walk(top):
            for name in files:
                path = os.path.join(root, name)
                if path in skip:
                    continue
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                if any(secret.encode() in data for secret in secrets):
                    found.append(path)
    return found


def free_port():
    """A port on 127.0.0.1 that nothing listens on (for now)."""
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Extra environment for a run that reaches 127.0.0.1 directly, without the
# studio as its proxy.
NO_PROXY = {"http_proxy": "", "https_proxy": "", "HTTP_PROXY": "", "HTTPS_PROXY": ""}


def user_env(display, root, proxy_url):
    """The environment of a program run by a user of its own: HOME
    (`root`/home) and the XDG directories in it, XDG_RUNTIME_DIR (`root`/run),
    both made here, and every web request through the studio server at
    `proxy_url`, which answers for every host name. No studio address."""
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "run")
    for d in (home, runtime):
        os.makedirs(d, mode=0o700, exist_ok=True)
    env = display.env()
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
        "XDG_RUNTIME_DIR": runtime,
        "LANG": "C.UTF-8",
        "http_proxy": proxy_url, "https_proxy": proxy_url,
        "HTTP_PROXY": proxy_url, "HTTPS_PROXY": proxy_url,
        "GIO_USE_PROXY_RESOLVER": "libproxy",
    })
    for k in ("no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "KORVANE_STUDIO_URL"):
        env.pop(k, None)
    return env


class AppRun:
    """One launch of the app: its own HOME and XDG directories, the studio as
    its proxy, a recording (or missing) `xdg-open` first on PATH."""

    def __init__(self, binary, display, studio, studio_url=None, args=(), opener="recording",
                 unset_studio_url=False, raw_studio_url=None, extra_env=None, command_prefix=(),
                 user_dir=None, in_home=False):
        """`user_dir`: the directory of an earlier run to launch in again
        (the same HOME, the user's second launch); it is kept at stop() and
        removed by whoever made it. `in_home`: started in its HOME rather than
        the test's working directory (what it writes to the current
        directory lands there)."""
        self.binary = binary
        self.outside_bundle = not os.path.exists(
            os.path.join(os.path.dirname(os.path.realpath(binary)), "korvane-bundle.json"))
        self.display = display
        self.studio = studio
        self.keep_dir = user_dir is not None
        self.dir = user_dir if user_dir is not None else fresh_dir("korvane-e2e-")
        self.record = os.path.join(self.dir, "opened.txt")
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        if opener == "recording":
            path = os.path.join(bin_dir, "xdg-open")
            with open(path, "w") as f:
                # One line per call: the argument count, then each argument.
                f.write("#!/bin/sh\n{ printf '%%s' \"$#\"; for a in \"$@\"; do printf '\\t%%s' \"$a\"; done;"
                        " printf '\\n'; } >> '%s'\n" % self.record)
            os.chmod(path, 0o755)
            search_path = bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        else:
            # No opener anywhere on PATH (the system may have one in /usr/bin).
            search_path = bin_dir
        env = user_env(display, self.dir, studio.proxy_url)
        env["PATH"] = search_path
        env.update(extra_env or {})
        envb = {k.encode(): v.encode() for k, v in env.items()}
        if raw_studio_url is not None:
            envb[b"KORVANE_STUDIO_URL"] = raw_studio_url
        elif not unset_studio_url and studio_url is not None:
            envb[b"KORVANE_STUDIO_URL"] = studio_url.encode()
        self._stderr = open(self.stderr_path, "wb")
        self.proc = spawn(list(command_prefix) + [binary] + list(args), env=envb, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=self._stderr,
                          cwd=os.path.join(self.dir, "home") if in_home else None)

    def opened(self):
        """Each opener call as its argument list."""
        try:
            with open(self.record) as f:
                # The stand-in writes a call in several writes: a last line
                # without its newline is a call still being written.
                lines = f.read().split("\n")[:-1]
        except FileNotFoundError:
            return []
        calls = []
        for line in lines:
            count, *args = line.split("\t")
            calls.append(args if int(count) == len(args) else ["<bad argv>"] + args)
        return calls

    def opened_urls(self):
        return [c[0] if len(c) == 1 else repr(c) for c in self.opened()]

    def wait_opened(self, count, timeout=10.0):
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            if len(self.opened()) >= count:
                return self.opened_urls()
            time.sleep(0.05)
        return self.opened_urls()

    def stderr_lines(self, prefix="korvane:"):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        lines = [l for l in text.splitlines() if l.startswith(prefix)]
        if self.outside_bundle and OUTSIDE_BUNDLE_LINE in lines:
            lines.remove(OUTSIDE_BUNDLE_LINE)  # the first only: a second attempt would show
        return lines

    def wait_stderr_lines(self, count, timeout=10.0):
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            lines = self.stderr_lines()
            if len(lines) >= count:
                return lines
            time.sleep(0.05)
        return self.stderr_lines()

    def main_window(self, timeout=20.0):
        """The X window of the app titled "Korvane" that the WM manages."""
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            for wid in self.display.client_windows():
                if self.display.window_title(wid) == "Korvane":
                    return wid
            if exited(self.proc):
                status = self.proc.wait()
                hint = (" (another copy of the app on this machine took the launch through the"
                        " single-instance socket?)" if status == 0 else "")
                raise RuntimeError("the app exited early with status %s%s" % (status, hint))
            time.sleep(0.1)
        raise RuntimeError("no window titled Korvane appeared")

    @property
    def home(self):
        return os.path.join(self.dir, "home")

    def wait_exit(self, timeout=15.0):
        """The exit status once the app has ended by itself, else None."""
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            if exited(self.proc):
                return self.proc.wait()
            time.sleep(0.05)
        return None

    def key(self, wid, *keys):
        """Keys typed into the window, as the user types them."""
        self.display.x(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        self.display.x(["xdotool", "key", "--clearmodifiers"] + list(keys))

    def shown_text(self, wid):
        """The page's text as the user gets it: Select All and Copy in the
        window, then the clipboard."""
        self.key(wid, "ctrl+a", "ctrl+c")
        time.sleep(0.3)
        r = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.display.env(),
                           capture_output=True, text=True, timeout=10)
        return r.stdout if r.returncode == 0 else ""

    def other_windows(self, main):
        """The app's windows titled like the main window, but for it (its
        dialogs)."""
        return [w for w in self.display.client_windows()
                if w != main and self.display.window_title(w) == "Korvane"]

    def stop(self):
        stop_group(self.proc)
        if not self._stderr.closed:
            self._stderr.close()
        if not self.keep_dir:
            shutil.rmtree(self.dir, ignore_errors=True)


class NotificationService:
    """The recording notification service (notifications.py) on the test's
    session bus, run by a Python that has PyGObject."""

    def __init__(self):
        self.dir = fresh_dir("korvane-notify-")
        self.record = os.path.join(self.dir, "notifications.jsonl")
        python = self.python()
        self.proc = spawn([python, os.path.join(HERE, "notifications.py"), self.record],
                          stdout=subprocess.PIPE, stderr=session_log())
        line = self.proc.stdout.readline()
        if line.strip() != b"ready":
            stop_group(self.proc)
            raise RuntimeError("the notification service did not start")

    @staticmethod
    def python():
        for candidate in (sys.executable, "/usr/bin/python3"):
            if subprocess.run([candidate, "-c", "import gi"], capture_output=True).returncode == 0:
                return candidate
        raise RuntimeError("no Python with PyGObject (python3-gi) for the notification service")

    def shown(self):
        import json

        try:
            with open(self.record) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_shown(self, predicate, timeout=20.0):
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            for entry in self.shown():
                if predicate(entry):
                    return entry
            time.sleep(0.05)
        return None

    def invoke(self, nid, action):
        """The user chooses `action` on the notification."""
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                        "--object-path", "/org/freedesktop/Notifications",
                        "--method", "com.brellic.korvane.TestNotifications.Invoke", str(nid), action],
                       check=True, capture_output=True, timeout=10)

    def stop(self):
        stop_group(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


_accessibility_dir = None


def private_accessibility_bus():
    """Once per test run, before any app asks for the accessibility bus: its
    socket in a directory of the run's own (a11y.private_accessibility_bus)."""
    global _accessibility_dir
    if _accessibility_dir is None:
        import atexit

        _accessibility_dir = fresh_dir("korvane-a11y-")
        atexit.register(shutil.rmtree, _accessibility_dir, True)
        a11y.private_accessibility_bus(os.environ, _accessibility_dir)


class Session:
    """A display and a studio, shared by the scenarios of one test file."""

    def __init__(self, binary, version, checkout_host):
        private_accessibility_bus()
        self.binary = binary
        self.version = version
        self.checkout_host = checkout_host
        self.display = Display().start()
        self.studio = Studio(checkout_host=checkout_host)
        self.studio.start()
        self.runs = []

    def launch(self, studio_url=None, args=(), **kw):
        self.studio.clear_commands()
        run = AppRun(self.binary, self.display, self.studio, studio_url, args, **kw)
        self.runs.append(run)
        return run

    def close(self):
        for run in self.runs:
            run.stop()
        self.runs = []
        self.studio.stop()
        self.display.stop()


# ---- unittest glue -----------------------------------------------------------

import unittest  # noqa: E402

ARGS = None


class E2ETest(unittest.TestCase):
    """A display and a studio for the whole test class."""

    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = Session(ARGS.binary, ARGS.version, ARGS.checkout_host)
        # Runs even when a subclass's setUpClass fails after this point.
        cls.addClassCleanup(cls.session.close)
        cls.studio = cls.session.studio
        cls.display = cls.session.display

    @classmethod
    def launch_and_wait_first(cls, studio_url, **kw):
        """Launch the app and wait for its first page's load report:
        (run, report), the report None when it never came."""
        # Only this launch's page: the class's studio keeps every report.
        _, start = cls.studio.mark()
        run = cls.session.launch(studio_url, **kw)
        return run, cls.studio.wait_for("reports", lambda r: r.get("event") == "load", 30, start)

    # ---- waiting for what pages report ----
    def _wait_matching(self, kind, start, timeout, fields):
        """The first entry of `kind` since `start` whose fields equal the ones given."""
        entry = self.studio.wait_for(
            kind, lambda r: all(r.get(k) == v for k, v in fields.items()), timeout, start)
        if entry is None:
            self.fail("no %s with %r; %s since: %r"
                      % (kind[:-1], fields, kind, self.studio.snapshot(kind)[start:]))
        return entry

    def wait_report(self, start, timeout=20.0, **fields):
        return self._wait_matching("reports", start, timeout, fields)

    def wait_load(self, href, start, frame="top", timeout=20.0):
        return self.wait_report(start, timeout, event="load", href=href, frame=frame)

    def wait_request(self, start, timeout=20.0, **fields):
        return self._wait_matching("requests", start, timeout, fields)

    def wait_until(self, predicate, timeout=10.0):
        """Polls `predicate` until it holds: whether it did within `timeout`."""
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            if predicate():
                return True
            time.sleep(0.05)
        return predicate()

    def requests_since(self, start):
        return self.studio.snapshot("requests")[start:]

    def command(self, code):
        self.studio.command(code)

    def goto(self, href, timeout=20.0):
        """Navigate the top frame (from the page itself) and wait for it."""
        _, reports = self.studio.mark()
        self.command("location.href = %s;" % json_string(href))
        return self.wait_load(href, reports, timeout=timeout)

    def ping(self, timeout=10.0):
        """The id of the page now in the top frame."""
        _, reports = self.studio.mark()
        token = os.urandom(6).hex()
        self.command("window.__report({ event: 'ping', token: %s });" % json_string(token))
        return self.wait_report(reports, timeout, event="ping", token=token)["pageId"]

    def click_in_page(self, wid, code):
        """Run `code` from a real click (a user gesture) in the page: the
        page becomes one big button and the pointer clicks it. The click is
        repeated only while the page has not seen one."""
        _, reports = self.studio.mark()
        self.command("__armClick(%s);" % json_string(code))
        self.wait_report(reports, event="armed")
        for _ in range(4):
            self.display.click_window_center(wid)
            if self.studio.wait_for("reports", lambda r: r.get("event") == "clicked", 5.0, reports):
                return
        self.fail("the page never saw the click")

    def assert_page_objects(self, report):
        self.assertEqual(report["type"], "object", report)
        self.assertTrue(report["hasOwn"], report)
        self.assertEqual(report["version"], self.session.version)
        self.assertIs(report["signInLinks"], True)
        self.assertEqual(report["keys"], ["version", "signInLinks"])
        self.assertIs(report["frozen"], True)
        self.assertIs(report["strictThrows"], True)
        self.assertIs(report["sloppyUnchanged"], True)


def json_string(text):
    import json

    return json.dumps(text)


def main():
    global ARGS
    import argparse

    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--version", required=True, help="the version the page object must carry")
    ap.add_argument("--checkout-host", required=True)
    ap.add_argument("--default-studio-url", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
