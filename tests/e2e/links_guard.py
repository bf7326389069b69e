"""The single-instance guard with real processes.

Each scenario runs the real guard through build/tests/guard_probe in a fresh
directory of its own (mode 1777, like /tmp), never at the real socket path.
"""

import errno
import fcntl
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from timing import scaled

PROBE = os.environ.get("GUARD_PROBE", "")
SOCKET_NAME = "com_brellic_korvane_si.sock"
LOCK_NAME = "com_brellic_korvane_si.lock"
NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def unhex(word):
    assert word.startswith("x"), word
    return bytes.fromhex(word[1:])



def wait_until_stopped(pid, timeout=10):
    """Waits until the kernel reports the process stopped (state T)."""
    deadline = time.monotonic() + scaled(timeout)
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/stat") as f:
            # The state follows the command name, which is in parentheses.
            if f.read().rsplit(")", 1)[1].split()[0] in ("T", "t"):
                return
        time.sleep(0.005)
    raise AssertionError(f"process {pid} did not stop")

class Probe:
    """One guard_probe process; its lines are collected by a reader thread."""

    def __init__(self, directory, *args, prefix=(), cwd=None, env=None):
        self.proc = subprocess.Popen(
            [*prefix, PROBE, directory, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=cwd, env=env)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode().rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)
            self.cond.notify_all()

    def wait_line(self, predicate, timeout=15):
        deadline = time.monotonic() + scaled(timeout)
        with self.cond:
            while True:
                for line in self.lines:
                    if line is not None and predicate(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or None in self.lines:
                    return None
                self.cond.wait(left)

    def role(self, timeout=15):
        line = self.wait_line(lambda l: l.startswith("role "), timeout)
        return line.split(" ", 1)[1] if line else None

    def limit(self, timeout=15):
        line = self.wait_line(lambda l: l.startswith("limit "), timeout)
        return int(line.split(" ", 1)[1])

    def handoffs(self):
        with self.cond:
            found = []
            for line in self.lines:
                if line and line.startswith("handoff "):
                    words = line.split(" ")[1:]
                    found.append((unhex(words[0]), [unhex(w) for w in words[1:]]))
            return found

    def wait_handoffs(self, count, timeout=15):
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            if len(self.handoffs()) >= count:
                break
            time.sleep(0.02)
        return self.handoffs()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(timeout=scaled(10))
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(timeout=scaled(5))
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass
        return self.proc.returncode


def run_second(directory, *args, cwd=None, prefix=()):
    """A copy expected to end at once: (exit status, role)."""
    done = subprocess.run([*prefix, PROBE, directory, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, cwd=cwd, timeout=20)
    out = done.stdout.decode().split("\n")
    role = next((l.split(" ", 1)[1] for l in out if l.startswith("role ")), None)
    return done.returncode, role


class GuardTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(PROBE and os.access(PROBE, os.X_OK), "GUARD_PROBE must name the built probe")
        self.dir = tempfile.mkdtemp(prefix="korvane-guard-")
        os.chmod(self.dir, 0o1777)   # shared like /tmp, so another user can squat in it
        self.probes = []
        self.sock = os.path.join(self.dir, SOCKET_NAME)

    def tearDown(self):
        for p in self.probes:
            p.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, *args, **kw):
        p = Probe(self.dir, *args, **kw)
        self.probes.append(p)
        return p

    def raw_client(self):
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        c.connect(self.sock)
        return c

    # ---- ordinary roles -------------------------------------------------

    def test_second_copy_hands_off_its_command_line_and_exits_zero(self):
        first = self.start()
        self.assertEqual(first.role(), "first")
        st = os.lstat(self.sock)
        self.assertEqual(st.st_mode & 0o077, 0, "socket must be owner-only")
        lock = os.lstat(os.path.join(self.dir, LOCK_NAME))
        self.assertEqual(lock.st_mode & 0o077, 0)

        workdir = tempfile.mkdtemp(prefix="korvane-cwd-")
        try:
            status, role = run_second(self.dir, "korvane://auth/callback?token=AAAAAAAAAAAAAAAA", "",
                                      "x y", cwd=workdir)
        finally:
            os.rmdir(workdir)
        self.assertEqual((status, role), (0, "second"))
        [(cwd, args)] = first.wait_handoffs(1)
        self.assertEqual(cwd, workdir.encode())
        self.assertEqual(args, [PROBE.encode(), self.dir.encode(),
                                b"korvane://auth/callback?token=AAAAAAAAAAAAAAAA", b"", b"x y"])
        # A first copy that ends normally removes its socket.
        self.assertEqual(first.stop(), 0)
        self.assertFalse(os.path.lexists(self.sock))

    def test_non_utf8_working_directory_still_hands_off(self):
        first = self.start()
        self.assertEqual(first.role(), "first")
        odd = os.path.join(self.dir.encode(), b"caf\xe9")
        os.mkdir(odd)
        self.assertEqual(run_second(self.dir, "\udcff-arg", cwd=odd), (0, "second"))
        [(cwd, args)] = first.wait_handoffs(1)
        self.assertEqual(cwd, self.dir.encode() + "/caf\ufffd".encode())
        self.assertEqual(args[-1], "\ufffd-arg".encode())

    def test_stale_socket_is_replaced(self):
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(self.sock)          # bound, never listening: connect is refused
        stale.close()
        first = self.start()
        self.assertEqual(first.role(), "first")
        self.assertEqual(run_second(self.dir, "again"), (0, "second"))
        self.assertEqual(len(first.wait_handoffs(1)), 1)

    def test_copy_killed_leaves_a_socket_the_next_start_replaces(self):
        first = self.start()
        self.assertEqual(first.role(), "first")
        first.proc.kill()
        first.proc.wait()
        self.assertTrue(os.path.lexists(self.sock))
        next_first = self.start()
        self.assertEqual(next_first.role(), "first")
        self.assertEqual(run_second(self.dir), (0, "second"))
        self.assertEqual(len(next_first.wait_handoffs(1)), 1)

    def test_eight_simultaneous_copies_leave_exactly_one_first(self):
        for attempt in range(3):
            directory = tempfile.mkdtemp(prefix="korvane-eight-", dir=self.dir)
            env = dict(os.environ, GUARD_PROBE_START_NS=str(time.time_ns() + 300_000_000))
            probes = [Probe(directory, str(i), env=env) for i in range(8)]
            self.probes.extend(probes)
            roles = [p.role() for p in probes]
            self.assertEqual(sorted(roles), ["first"] + ["second"] * 7, f"attempt {attempt}: {roles}")
            first = probes[roles.index("first")]
            got = first.wait_handoffs(7)
            self.assertEqual(sorted(args[-1] for _, args in got), sorted(str(i).encode() for i in range(8)
                                                                         if roles[i] == "second"))
            for i, p in enumerate(probes):
                if roles[i] == "second":
                    self.assertEqual(p.proc.wait(timeout=scaled(10)), 0)
            self.assertIsNone(first.proc.poll(), "the first copy keeps running")

    # ---- bounded reads ----------------------------------------------------

    def test_oversized_and_non_utf8_handoffs_are_dropped(self):
        first = self.start()
        self.assertEqual(first.role(), "first")

        def send(payload):
            c = self.raw_client()
            try:
                c.sendall(payload)
                c.shutdown(socket.SHUT_WR)
                c.recv(1)
            except (BrokenPipeError, ConnectionResetError):
                pass
            finally:
                c.close()

        # The limit is what a real second copy can send at most, far above
        # 1 MiB (see test_largest_argument_list_execve_accepts_is_handed_off).
        limit = first.limit()
        self.assertGreater(limit, 3 * 2 * 1024 * 1024)
        header = b"/big\0\0prog\0"
        send(header + b"a" * (limit + 1 - len(header)))       # one byte over
        send(b"/bad\0\0\xff")
        send(header + b"b" * (limit - len(header)))           # exactly the limit: accepted
        self.assertEqual(run_second(self.dir, "after"), (0, "second"))
        got = first.wait_handoffs(2, timeout=60)
        time.sleep(0.2)
        got = first.handoffs()
        self.assertEqual(len(got), 2, [(c, len(a)) for c, a in got])
        self.assertEqual(got[0][0], b"/big")
        self.assertEqual(len(got[0][1][1]), limit - len(header))
        self.assertEqual(got[1][1][-1], b"after")

    def test_stalled_client_is_dropped_and_later_handoffs_get_through(self):
        first = self.start()
        self.assertEqual(first.role(), "first")
        stalled = self.raw_client()
        stalled.sendall(b"/stalled\0\0prog")            # and never closes
        self.assertEqual(run_second(self.dir, "later"), (0, "second"),
                         "the second copy must not wait for the stalled one")
        got = first.wait_handoffs(1, timeout=20)
        self.assertEqual([args[-1] for _, args in got], [b"later"])
        # The first copy gives the stalled connection up and closes it,
        # without ever delivering its partial message.
        stalled.settimeout(scaled(20))
        self.assertEqual(stalled.recv(1), b"")
        stalled.close()
        time.sleep(0.2)
        self.assertEqual([args[-1] for _, args in first.handoffs()], [b"later"])

    def test_idle_clients_do_not_delay_a_real_handoff(self):
        first = self.start()
        self.assertEqual(first.role(), "first")
        idle = [self.raw_client() for _ in range(3)]   # connected, never send
        try:
            self.assertEqual(run_second(self.dir, "real"), (0, "second"))
            got = first.wait_handoffs(1, timeout=4)
            self.assertEqual([args[-1] for _, args in got], [b"real"],
                             "the handoff waited for the idle clients")
            # Delivered while every idle connection was still open, that is
            # before the first of them reached its read limit.
            for c in idle:
                c.setblocking(False)
                with self.assertRaises(BlockingIOError, msg="an idle client was already dropped"):
                    c.recv(1)
        finally:
            for c in idle:
                c.close()

    def test_largest_argument_list_execve_accepts_is_handed_off(self):
        first = self.start()
        self.assertEqual(first.role(), "first")
        chunk = 128 * 1024 - 1        # the kernel's limit for one argument, less its NUL

        def argv_of(total):
            # Bytes that are not UTF-8 grow threefold in the message.
            args, left, n = [], total, 0
            while left > 0:
                size = min(chunk, left)
                args.append(bytes([0xff]) * (size - 1) + b"%c" % (65 + n % 26))
                left -= size
                n += 1
            return [PROBE.encode(), self.dir.encode(), *args]

        # The kernel counts the executable's path too, and an interpreter
        # that runs the probe (an emulator's binfmt entry) adds its own
        # words: the probe itself finds the limit, under a path as long as
        # its own and given a directory as long as ours that does not exist,
        # so that it hands nothing to the first copy.
        # (A probe under a path shorter than ours, as in a checkout at
        # /src, gets its stand-in in a shorter directory.)
        place = self.dir
        if len(PROBE) - len(place) - 1 < 1:
            place = tempfile.mkdtemp(prefix="g", dir="/tmp")
            self.addCleanup(shutil.rmtree, place, True)
        name_length = len(PROBE) - len(place) - 1
        self.assertGreater(name_length, 0)
        stand_in = os.path.join(place, "t" * name_length)
        os.symlink(PROBE, stand_in)
        elsewhere = self.dir[:-1] + ("y" if self.dir[-1] != "y" else "z")
        self.assertFalse(os.path.lexists(elsewhere))
        self.addCleanup(shutil.rmtree, elsewhere, True)

        def accepted(total):
            args = argv_of(total)
            args[1] = elsewhere.encode()
            try:
                subprocess.run(args, executable=stand_in, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=scaled(60))
                return True
            except OSError as e:
                if e.errno == errno.E2BIG:
                    return False
                raise

        low, high = 0, 64 * 1024 * 1024
        self.assertTrue(accepted(low))
        self.assertFalse(accepted(high))
        while high - low > 1:
            mid = (low + high) // 2
            if accepted(mid):
                low = mid
            else:
                high = mid
        args = argv_of(low)
        self.assertGreater(sum(len(a) + 1 for a in args), 1 << 20)
        done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=scaled(60))
        roles = [l.split(" ", 1)[1] for l in done.stdout.decode().split("\n") if l.startswith("role ")]
        self.assertEqual((done.returncode, roles), (0, ["second"]))
        [(cwd, got)] = first.wait_handoffs(1, timeout=60)
        expected = [a.decode("utf-8", "replace").encode() for a in args]
        self.assertEqual(len(got), len(expected))
        self.assertTrue(got == expected, "the arguments arrived changed")
        self.assertIsNone(first.proc.poll())

    # ---- the socket file going away ------------------------------------------

    def test_socket_file_removed_or_replaced_is_bound_again(self):
        def remove(path):
            os.unlink(path)

        def replace_with_dead_socket(path):
            # Made beside it and renamed over it in one step: with a gap
            # between unlink and bind, the first copy may already have bound
            # its fresh socket there.
            staged = path + ".dead"
            dead = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            dead.bind(staged)           # ours, never listening
            dead.close()
            os.rename(staged, path)

        for name, damage in (("removed", remove), ("replaced", replace_with_dead_socket)):
            with self.subTest(name):
                first = self.start()
                self.assertEqual(first.role(), "first")
                damage(self.sock)
                self.assertEqual(run_second(self.dir, "after-" + name), (0, "second"))
                got = first.wait_handoffs(1)
                self.assertEqual([args[-1] for _, args in got], [b"after-" + name.encode()])
                self.assertEqual(os.lstat(self.sock).st_mode & 0o077, 0, "socket must be owner-only")
                # And again, now that the fresh socket is in place.
                self.assertEqual(run_second(self.dir, "again"), (0, "second"))
                self.assertEqual(len(first.wait_handoffs(2)), 2)
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [],
                                 "a staging directory was left behind")
                self.assertEqual(first.stop(), 0)
                self.assertFalse(os.path.lexists(self.sock))
                self.probes.remove(first)

    def assert_lock_held(self):
        lock = os.path.join(self.dir, LOCK_NAME)
        self.assertTrue(os.path.lexists(lock), "no lock file")
        with open(lock) as f:
            with self.assertRaises(BlockingIOError):
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)

    def test_lock_and_socket_removed_are_both_taken_again(self):
        # A /tmp cleaner removes old files; the lock file is never written
        # to, so it goes first.
        first = self.start()
        self.assertEqual(first.role(), "first")
        os.unlink(os.path.join(self.dir, LOCK_NAME))
        os.unlink(self.sock)
        deadline = time.monotonic() + scaled(10)
        while not os.path.lexists(self.sock) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assert_lock_held()
        self.assertEqual(run_second(self.dir, "after"), (0, "second"))
        self.assertEqual([args[-1] for _, args in first.wait_handoffs(1)], [b"after"])

    def test_copy_that_lost_its_lock_leaves_the_socket_to_the_copy_holding_it(self):
        # The first copy cannot react (stopped) while both files are removed
        # and a new copy starts: that copy takes the name. Resumed, the old
        # one must not bind over it, or the two take the path from each other.
        old = self.start()
        self.assertEqual(old.role(), "first")
        os.kill(old.proc.pid, signal.SIGSTOP)
        try:
            # kill() returns before the copy has stopped; on a loaded machine
            # it could still see the removals and take the name back first.
            wait_until_stopped(old.proc.pid)
            os.unlink(os.path.join(self.dir, LOCK_NAME))
            os.unlink(self.sock)
            new = self.start()
            self.assertEqual(new.role(), "first")
            bound = os.lstat(self.sock).st_ino
        finally:
            os.kill(old.proc.pid, signal.SIGCONT)
        time.sleep(1.5)
        self.assertEqual(os.lstat(self.sock).st_ino, bound, "the resumed copy bound over the new one")
        self.assertEqual(run_second(self.dir, "later"), (0, "second"))
        self.assertEqual([args[-1] for _, args in new.wait_handoffs(1)], [b"later"])
        self.assertEqual(old.handoffs(), [])
        self.assert_lock_held()

    # ---- the lock file -------------------------------------------------------

    def test_lock_file_with_a_second_name_is_not_used(self):
        other = os.path.join(self.dir, "other-file-of-ours")
        with open(other, "w") as f:
            f.write("untouched")
        os.chmod(other, 0o644)
        os.link(other, os.path.join(self.dir, LOCK_NAME))
        probe = self.start()
        self.assertEqual(probe.role(), "unguarded")
        self.assertFalse(os.path.lexists(self.sock), "bound without holding a lock of its own")
        self.assertEqual(os.stat(other).st_mode & 0o777, 0o644)
        # Nor was the other file locked.
        with open(other) as f:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.assertEqual(f.read(), "untouched")

    # ---- other users -----------------------------------------------------

    def require_nobody(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to act as another user")
        # The probe must be reachable for nobody.
        check = subprocess.run([*NOBODY, "test", "-x", PROBE])
        if check.returncode != 0:
            self.skipTest("the probe is not executable by nobody")

    def test_listener_of_another_user_is_never_handed_to(self):
        self.require_nobody()
        squatter = self.start(prefix=NOBODY)
        self.assertEqual(squatter.role(), "first")
        self.assertNotEqual(os.lstat(self.sock).st_uid, os.geteuid())

        mine = self.start("korvane://auth/callback?token=SECRETSECRETSECRET")
        self.assertEqual(mine.role(), "unguarded")
        time.sleep(0.3)
        self.assertEqual(squatter.handoffs(), [])

        # A socket file made to look like ours does not fool the peer check.
        os.chown(self.sock, os.geteuid(), os.getegid())
        again = self.start("korvane://auth/callback?token=SECRETSECRETSECRET")
        self.assertEqual(again.role(), "unguarded")
        time.sleep(0.3)
        self.assertEqual(squatter.handoffs(), [])

    def test_stale_socket_of_another_user_is_not_deleted(self):
        self.require_nobody()
        squatter = self.start(prefix=NOBODY)
        self.assertEqual(squatter.role(), "first")
        squatter.proc.kill()
        squatter.proc.wait()
        owner = os.lstat(self.sock).st_uid
        self.assertNotEqual(owner, os.geteuid())
        mine = self.start()
        self.assertEqual(mine.role(), "unguarded")
        self.assertEqual(os.lstat(self.sock).st_uid, owner, "another user's file was replaced")

    def test_lock_file_of_another_user_or_a_symlink_is_not_used(self):
        self.require_nobody()
        lock = os.path.join(self.dir, LOCK_NAME)
        # Another user's lock file: this copy does not take part.
        subprocess.run([*NOBODY, "touch", lock], check=True)
        self.assertEqual(self.start().role(), "unguarded")
        self.assertFalse(os.path.lexists(self.sock), "bound without holding our own lock")
        os.unlink(lock)
        # A symlink planted at the lock path is never followed.
        target = os.path.join(self.dir, "victim")
        with open(target, "w") as f:
            f.write("untouched")
        os.chmod(target, 0o644)
        os.symlink(target, lock)
        self.assertEqual(self.start().role(), "unguarded")
        with open(target) as f:
            self.assertEqual(f.read(), "untouched")
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o644)

    def test_connection_from_another_user_is_dropped_without_a_callback(self):
        self.require_nobody()
        first = self.start()
        self.assertEqual(first.role(), "first")
        # Open the socket up so the kernel lets the other user connect at all;
        # the first copy's own peer check must still turn it away.
        os.chmod(self.sock, 0o666)
        code = ("import socket,sys\n"
                "c=socket.socket(socket.AF_UNIX); c.connect(sys.argv[1]); print('connected', flush=True)\n"
                "try:\n"
                "    c.sendall(b'/evil\\0\\0prog\\0korvane://x')\n"
                "except (BrokenPipeError, ConnectionResetError):\n"
                "    pass  # the first copy may hang up before the bytes are all out\n"
                "c.close()\n")
        done = subprocess.run([*NOBODY, "python3", "-c", code, self.sock], capture_output=True, timeout=scaled(20))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"connected\n", "the kernel, not the first copy, turned it away")
        self.assertEqual(run_second(self.dir, "mine"), (0, "second"))
        got = first.wait_handoffs(1)
        time.sleep(0.2)
        self.assertEqual([args[-1] for _, args in first.handoffs()], [b"mine"])

    def test_other_user_cannot_reach_an_owner_only_socket(self):
        self.require_nobody()
        first = self.start()
        self.assertEqual(first.role(), "first")
        status, role = run_second(self.dir, "from-nobody", prefix=NOBODY)
        # Without access to our files it runs on its own; it reaches nothing.
        self.assertEqual(role, "unguarded")
        time.sleep(0.2)
        self.assertEqual(first.handoffs(), [])


if __name__ == "__main__":
    unittest.main()
