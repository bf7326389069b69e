#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the first page's own script, and the
PSS of the whole process tree a few seconds after load, for the app, the floor
program (a plain GTK 4 + WebKitGTK 6.0 window) and Chromium in --app mode; and
time from exec to the window on screen (the window manager taking it on), for
those and the window floor (a bare GTK 4 window, no WebKit), with the app's
start-up timeline (its own points through KORVANE_STARTUP_TRACE, the window
from the window manager's client list, the page request and script from the
page server).

Every candidate runs the same way: one Xvfb display, one D-Bus session (the
caller runs us under dbus-run-session), openbox as window manager, a fresh HOME
and XDG directories for every launch, the same page from a server on
127.0.0.1. The Mesa shader cache is kept per candidate, so it is warm after the
candidate's own warm-up launch, as on a user's second and later launches.

Python standard library only.
"""
import argparse
import ctypes
import http.server
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PAGE = """<!doctype html>
<html lang="en"><head>
<script>navigator.sendBeacon('/script?launch=%(launch)s', 'x');
addEventListener('load', function () {
  navigator.sendBeacon('/load?launch=%(launch)s&w=' + innerWidth + '&h=' + innerHeight, 'x'); });</script>
<meta charset="utf-8"><title>Studio</title>
<meta name="viewport" content="width=device-width">
<style>
body { font: 15px/1.5 sans-serif; margin: 0; display: grid; grid-template-columns: 240px 1fr; min-height: 100vh; }
nav { background: #20242c; color: #e8e8ea; padding: 16px; }
nav a { display: block; color: inherit; padding: 4px 0; text-decoration: none; }
main { padding: 24px 32px; }
.card { border: 1px solid #ccd; border-radius: 8px; padding: 12px 16px; margin: 12px 0; box-shadow: 0 1px 3px rgba(0,0,0,.15); }
</style>
</head><body>
<nav><strong>Korvane Studio</strong>%(links)s</nav>
<main><h1>Projects</h1>%(cards)s</main>
<script>document.querySelectorAll('.card').forEach(function (c, i) { c.dataset.index = i; });</script>
</body></html>
"""


def page_html(launch):
    links = "".join('<a href="/p/%d">Project %d</a>' % (i, i) for i in range(12))
    cards = "".join('<div class="card"><h3>Project %d</h3><p>Last edited today. '
                    'Three scenes, two exports, one draft waiting for review.</p></div>' % i
                    for i in range(40))
    return (PAGE % {"launch": launch, "links": links, "cards": cards}).encode()


class Server:
    """The studio stand-in: serves the page and records, on CLOCK_MONOTONIC,
    when each launch's page asked for itself and when its script ran."""

    def __init__(self):
        self.events = {}
        self.sizes = {}  # launch: the page's viewport (innerWidth, innerHeight) at load
        self.cond = threading.Condition()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self, kind):
                now = time.monotonic_ns()
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                launch = query.get("launch", ["?"])[0]
                with outer.cond:
                    if kind == "load" and "w" in query and "h" in query:
                        outer.sizes.setdefault(launch, (int(query["w"][0]), int(query["h"][0])))
                    outer.events.setdefault((launch, kind), now)
                    outer.cond.notify_all()
                return launch

            def _reply(self, status, body=b"", ctype="text/plain"):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                if path == "/":
                    launch = self._record("page")
                    self._reply(200, page_html(launch), "text/html; charset=utf-8")
                else:
                    self._reply(404)

            def do_POST(self):
                path = urllib.parse.urlsplit(self.path).path
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                if path in ("/script", "/load"):
                    self._record(path[1:])
                    self._reply(204)
                else:
                    self._reply(404)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait(self, launch, kind, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while (launch, kind) not in self.events:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return self.events[(launch, kind)]

    def url(self, launch):
        return "http://127.0.0.1:%d/?launch=%s" % (self.port, launch)


class MapWatch:
    """Windows joining the window manager's client list (_NET_CLIENT_LIST), as
    bench/korvane_bench_map_watch reports them: (CLOCK_MONOTONIC ms, pid)."""

    def __init__(self, program):
        self.events = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "READY":
            raise RuntimeError("the window watcher did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if len(parts) == 4 and parts[0] == "MAPPED":
                with self.cond:
                    self.events.append((float(parts[3]), int(parts[2])))
                    self.cond.notify_all()

    def first_after(self, t0_ms, timeout):
        """The first window taken on after t0_ms: launches run one at a time,
        so it is the launch's own."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                hits = [t for t, _ in self.events if t >= t0_ms]
                if hits:
                    return min(hits)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)


# ---- processes -------------------------------------------------------------

def become_subreaper():
    # Processes that detach from their parent (Chromium's crash handler, a
    # forked helper) are re-parented to us and stay countable and stoppable.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def process_table():
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), name, fields[0])
    return table


def descendants(root, table):
    children = {}
    for pid, (ppid, _, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        for c in children.get(pid, []):
            out.append(c)
            todo.append(c)
    return out


def launched_tree(keep):
    """Every process below us except the fixtures in `keep` and theirs."""
    table = process_table()
    exclude = set()
    for k in keep:
        exclude.add(k)
        exclude.update(descendants(k, table))
    return [p for p in descendants(os.getpid(), table) if p not in exclude], table


def memory_kib(pid):
    """PSS, USS (its private pages) and RSS of one process, in KiB."""
    fields = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0] in ("Rss:", "Pss:", "Private_Clean:", "Private_Dirty:"):
                    fields[parts[0][:-1]] = int(parts[1])
    except OSError:
        pass
    return {"pss": fields.get("Pss", 0), "uss": fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0),
            "rss": fields.get("Rss", 0)}


def sysv_shm_kib(pid):
    """Resident and PSS KiB of the System V shared memory `pid` maps: the
    X server's MIT-SHM segments, which cairo draws GTK's own widgets through."""
    rss = pss = 0
    try:
        with open("/proc/%d/smaps" % pid) as f:
            inside = False
            for line in f:
                first = line.split(None, 1)[0]
                if "-" in first and not first.endswith(":"):
                    inside = "/SYSV" in line
                elif inside and first == "Rss:":
                    rss += int(line.split()[1])
                elif inside and first == "Pss:":
                    pss += int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def pss_kib(pid):
    return memory_kib(pid)["pss"]


ROLES = ("UI", "web", "network", "other")


def process_role(pid, root):
    """UI: the launched process itself (the app's launcher execs the app in
    place); web and network: WebKit's processes or Chromium's renderer and
    network service; anything else (Chromium's GPU process, zygotes) other."""
    if pid == root:
        return "UI"
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv = f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return "other"
    if "WebKitWebProcess" in argv or "--type=renderer" in argv:
        return "web"
    if "WebKitNetworkProcess" in argv or "network.mojom.NetworkService" in argv:
        return "network"
    return "other"


def resident_frames(pid, frames):
    """Adds the physical page frames that `pid` has resident to `frames`.
    The count of distinct frames over a tree is what its PSS would be if no
    process outside the tree shared its pages: other WebKit or Chromium
    processes on the machine lower the kernel's PSS of ours, not this."""
    import array
    ranges = []
    try:
        with open("/proc/%d/smaps" % pid) as f:
            start = end = None
            for line in f:
                first = line.split(None, 1)[0]
                if "-" in first and not first.endswith(":"):
                    a, b = first.split("-")
                    start, end = int(a, 16), int(b, 16)
                elif first == "Rss:" and start is not None and int(line.split()[1]) > 0:
                    ranges.append((start, end))
        with open("/proc/%d/pagemap" % pid, "rb") as pm:
            for start, end in ranges:
                pm.seek(start // 4096 * 8)
                entries = array.array("Q")
                entries.frombytes(pm.read((end - start) // 4096 * 8))
                for e in entries:
                    if e >> 63:
                        frames.add(e & ((1 << 55) - 1))
    except OSError:
        pass


def cmdline_name(pid, fallback):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            # Chromium rewrites its command line into one space-separated string.
            argv = f.read().replace(b"\0", b" ").decode(errors="replace").split()
    except OSError:
        return fallback
    if not argv:
        return fallback
    base = os.path.basename(argv[0])
    if "chrom" in base:
        for a in argv[1:]:
            if a.startswith("--type="):
                return "chromium:" + a[7:]
        return "chromium:browser"
    return base


def stop_tree(proc, keep):
    try:
        proc.terminate()
        proc.wait(timeout=3)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    deadline = time.monotonic() + 3
    while True:
        pids, table = launched_tree(keep)
        live = [p for p in pids if table[p][2] != "Z"]
        for p in pids:
            if table[p][2] == "Z" and table[p][0] == os.getpid():
                try:
                    os.waitpid(p, os.WNOHANG)
                except ChildProcessError:
                    pass
        if not live:
            return
        sig = signal.SIGTERM if time.monotonic() < deadline else signal.SIGKILL
        for p in live:
            try:
                os.kill(p, sig)
            except ProcessLookupError:
                pass
        time.sleep(0.1)


def start_xvfb():
    """Xvfb on a display number it picks itself (-displayfd): the abstract X
    sockets are shared with every other Xvfb on the machine, private /tmp or
    not, so a number chosen here could be taken by the time Xvfb binds it."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_fd,))
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number.isdigit():
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return int(number), xvfb


def start_fixtures(workdir):
    display, xvfb = start_xvfb()
    os.environ["DISPLAY"] = ":%d" % display
    home = os.path.join(workdir, "wm-home")
    os.makedirs(home)
    wm = subprocess.Popen(["openbox"], env=dict(os.environ, HOME=home),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return display, [xvfb, wm]


# ---- candidates ------------------------------------------------------------

# The app's settings (as bench/korvane_bench_settings prints them) that the
# floor program can apply too.
FLOOR_FLAGS = {
    ("GSK_RENDERER", "cairo"): "--renderer=cairo",
    ("GSK_RENDERER", "gl"): "--renderer=gl",
    ("GSK_RENDERER", "ngl"): "--renderer=ngl",
    ("hardware-acceleration-policy", "never"): "--hw=never",
    ("hardware-acceleration-policy", "always"): "--hw=always",
}


class Candidate:
    def __init__(self, name, argv, env=None, uid=None, window_only=False, trace=False):
        # uid: run as this user (through setpriv), its directories its own.
        # window_only: shows no page; timed to its window on screen only.
        # trace: writes its start-up points where KORVANE_STARTUP_TRACE says.
        self.name, self.argv, self.env, self.uid = name, argv, env or {}, uid
        self.window_only, self.trace = window_only, trace


def fresh_env(workdir, tag):
    base = tempfile.mkdtemp(prefix=tag + "-", dir=workdir)
    dirs = {k: os.path.join(base, k) for k in ("home", "config", "cache", "data", "state", "runtime")}
    for d in dirs.values():
        os.makedirs(d, mode=0o700)
    env = dict(os.environ)
    env.update(HOME=dirs["home"], XDG_CONFIG_HOME=dirs["config"], XDG_CACHE_HOME=dirs["cache"],
               XDG_DATA_HOME=dirs["data"], XDG_STATE_HOME=dirs["state"], XDG_RUNTIME_DIR=dirs["runtime"])
    return env, base


class SpawnWatcher:
    """Records when each process of a launched tree first shows up (--timeline)."""

    def __init__(self, root, t0):
        self.root, self.t0, self.seen, self.done = root, t0, {}, False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done:
            now = time.monotonic_ns()
            todo = [self.root]
            while todo:
                pid = todo.pop()
                if pid not in self.seen:
                    self.seen[pid] = (now, cmdline_name(pid, "?"))
                try:
                    for tid in os.listdir("/proc/%d/task" % pid):
                        with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                            todo += [int(x) for x in f.read().split()]
                except OSError:
                    pass
            time.sleep(0.002)

    def stop(self):
        self.done = True
        self.thread.join()
        # Names as they are now: a child seen between fork and exec still
        # carries its parent's name.
        return sorted(((t - self.t0) / 1e6, cmdline_name(pid, name)) for pid, (t, name) in self.seen.items())


def launch_once(cand, server, mapwatch, workdir, launch, keep, settle, shader_dir, timeline=False):
    env, base = fresh_env(workdir, "launch")
    env["MESA_SHADER_CACHE_DIR"] = shader_dir
    env.update(cand.env)
    trace_file = os.path.join(base, "trace.log")
    if cand.trace:
        env["KORVANE_STARTUP_TRACE"] = trace_file
    url = server.url(launch)
    argv = [a.replace("{url}", url).replace("{profile}", os.path.join(base, "profile")) for a in cand.argv]
    log = open(os.path.join(base, "output.log"), "wb")
    if cand.uid is not None:
        for d in (base, shader_dir):
            for root, dirs, files in os.walk(d):
                for n in [root] + [os.path.join(root, x) for x in dirs + files]:
                    os.chown(n, cand.uid, cand.uid)
        os.chmod(workdir, 0o711)  # traversable by that user, not listable
        argv = ["setpriv", "--reuid=%d" % cand.uid, "--regid=%d" % cand.uid, "--clear-groups"] + argv
    t0 = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    watcher = SpawnWatcher(proc.pid, t0) if timeline else None
    try:
        def wait(kind, timeout=30):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline and proc.poll() is None:
                t = server.wait(launch, kind, 0.1)
                if t is not None:
                    return t
            return server.wait(launch, kind, 0)

        if cand.window_only:
            mapped = mapwatch.first_after(t0 / 1e6, 30) if mapwatch else None
            if mapped is None:
                raise RuntimeError("%s: no window appeared (launch %s)" % (cand.name, launch))
            if proc.poll() is not None:
                raise RuntimeError("%s exited early with %s" % (cand.name, proc.returncode))
            return {"mapped_ms": mapped - t0 / 1e6}
        script = wait("script")
        loaded = wait("load") if script else None
        if script is None or loaded is None:
            tail = open(os.path.join(base, "output.log"), "rb").read()[-2000:].decode(errors="replace")
            raise RuntimeError("%s: the page script did not report (launch %s)\n%s" % (cand.name, launch, tail))
        spawns = watcher.stop() if watcher else []
        if timeline:
            # Programs that print "TRACE <what> <CLOCK_MONOTONIC ms>" lines add them to the timeline.
            log.flush()
            for line in open(os.path.join(base, "output.log"), errors="replace"):
                parts = line.split()
                if len(parts) == 3 and parts[0] == "TRACE":
                    spawns.append((float(parts[2]) - t0 / 1e6, "trace:" + parts[1]))
            spawns.sort()
        time.sleep(settle)
        pids, table = launched_tree(keep)
        per, count, frames = {}, {}, set()
        roles = {role: {"pss": 0, "uss": 0, "rss": 0} for role in ROLES}
        shm = [0, 0]
        for p in pids:
            resident_frames(p, frames)
            for k, v in enumerate(sysv_shm_kib(p)):
                shm[k] += v
            name = cmdline_name(p, table[p][1])
            mem = memory_kib(p)
            per[name] = per.get(name, 0) + mem["pss"]
            count[name] = count.get(name, 0) + 1
            for k, v in mem.items():
                roles[process_role(p, proc.pid)][k] += v
        mapped = mapwatch.first_after(t0 / 1e6, 0) if mapwatch else None
        points = {}
        if cand.trace and os.path.exists(trace_file):
            for line in open(trace_file, errors="replace"):
                parts = line.split()
                if len(parts) == 3 and parts[0] == "TRACE":
                    points.setdefault(parts[1], float(parts[2]) - t0 / 1e6)
        result = {
            "script_ms": (script - t0) / 1e6,
            "page_ms": (server.events[(launch, "page")] - t0) / 1e6,
            "mapped_ms": None if mapped is None else mapped - t0 / 1e6,
            "points": points,
            "load_ms": (loaded - t0) / 1e6,
            "pss_kib": sum(per.values()),
            "alone_kib": len(frames) * 4,
            "per": per,
            "roles": roles,
            "count": count,
            "procs": len(pids),
            "sysv_kib": shm[0],
            "sysv_pss_kib": shm[1],
            "viewport": server.sizes.get(launch),
            "spawns": spawns,
        }
        if proc.poll() is not None:
            raise RuntimeError("%s exited early with %s" % (cand.name, proc.returncode))
        return result
    finally:
        stop_tree(proc, keep)
        log.close()
        shutil.rmtree(base, ignore_errors=True)


def summarize(results):
    mapped = [r["mapped_ms"] for r in results if r.get("mapped_ms") is not None]
    window = {"mapped": statistics.median(mapped) if mapped else None,
              "mapped_min": min(mapped) if mapped else None, "mapped_max": max(mapped) if mapped else None}
    if "script_ms" not in results[0]:
        return window
    page = [r["page_ms"] for r in results]
    window.update(page=statistics.median(page), page_min=min(page), page_max=max(page))
    s = [r["script_ms"] for r in results]
    m = [r["pss_kib"] / 1024 for r in results]
    u = [r["alone_kib"] / 1024 for r in results]
    window.update({"time": statistics.median(s), "time_min": min(s), "time_max": max(s),
                   "pss": statistics.median(m), "pss_min": min(m), "pss_max": max(m),
                   "alone": statistics.median(u)})
    window["sysv"] = statistics.median(r["sysv_kib"] / 1024 for r in results)
    window["sysv_pss"] = statistics.median(r["sysv_pss_kib"] / 1024 for r in results)
    window["sysv_all"] = [r["sysv_kib"] / 1024 for r in results]
    sizes = [r["viewport"] for r in results if r.get("viewport")]
    window["viewport"] = max(set(sizes), key=sizes.count) if sizes else None
    window["roles"] = {role: {k: statistics.median(r["roles"][role][k] / 1024 for r in results)
                              for k in ("pss", "uss", "rss")} for role in ROLES}
    return window


def print_role_table(sums, ref="fair floor"):
    """Each candidate's memory by process (UI, web, network, other): PSS, USS
    and RSS, medians; and the app's rows against the fair floor."""
    sums = {n: f for n, f in sums.items() if "roles" in f}
    if not sums:
        return
    print(("  %-18s" + " %22s" * len(ROLES)) % (("by process, MiB",) + ROLES))
    print(("  %-18s" + " %22s" * len(ROLES)) % (("median",) + ("PSS / USS / RSS",) * len(ROLES)))
    for name, f in sums.items():
        cells = tuple("%6.1f /%6.1f /%6.1f" % (f["roles"][r]["pss"], f["roles"][r]["uss"], f["roles"][r]["rss"])
                      for r in ROLES)
        print(("  %-18s" + " %22s" * len(ROLES)) % ((name,) + cells))
    if ref not in sums:
        return
    base = sums[ref]

    def ratio(a, b):
        return "%.2f" % (a / b) if b else "-"
    for name, f in sums.items():
        if name == ref or not (name == "app" or name in APP_ROWS):
            continue
        print("  %s / %s: time %s, PSS of tree %s, alone %s" % (
            name, ref, ratio(f["time"], base["time"]), ratio(f["pss"], base["pss"]),
            ratio(f["alone"], base["alone"])))
        for r in ROLES[:3]:
            print("    %-8s PSS %s  USS %s  RSS %s" % (
                r, ratio(f["roles"][r]["pss"], base["roles"][r]["pss"]),
                ratio(f["roles"][r]["uss"], base["roles"][r]["uss"]),
                ratio(f["roles"][r]["rss"], base["roles"][r]["rss"])))


def print_chrome_table(sums, ref="fair floor"):
    """What the window's chrome costs: the page's viewport (innerWidth x
    innerHeight, most frequent), the rows it loses to the 900 the window is
    asked for, and the System V shared memory of the tree (cairo's MIT-SHM
    drawing segments), beside the tree's distinct resident memory."""
    sums = {n: f for n, f in sums.items() if "sysv" in f}
    if not sums:
        return
    head = "  %-22s %11s %10s %23s %10s %11s"
    print(head % ("window's chrome", "page", "rows lost", "System V shm MiB", "alone MiB", "vs " + ref))
    print(head % ("", "viewport", "of 900", "RSS median / PSS (each)", "median", "alone"))
    base = sums.get(ref)
    for name, f in sums.items():
        size = "%dx%d" % f["viewport"] if f["viewport"] else "-"
        lost = "%d" % (900 - f["viewport"][1]) if f["viewport"] else "-"
        each = ",".join("%.1f" % v for v in f["sysv_all"])
        shm = "%5.1f / %4.1f (%s)" % (f["sysv"], f["sysv_pss"], each)
        ratio = "%.3f" % (f["alone"] / base["alone"]) if base and name != ref else "-"
        print("  %-22s %11s %10s %23s %10.1f %11s" % (name, size, lost, shm, f["alone"], ratio))


# Rows that are the app (the app itself and --other-app builds).
APP_ROWS = set()


def print_window_table(sums):
    """Exec to the window on screen, and to the page request, beside the window
    floor and Chromium."""
    refs = [r for r in ("window floor", "fair floor", "chromium --app")
            if r in sums and sums[r].get("mapped") is not None]
    rows = [(n, f) for n, f in sums.items() if f.get("mapped") is not None]
    if not rows:
        print("  window mapped: no figures (the window watcher is not built)")
        return
    head = "  %-18s %19s %19s" + "  %-15s" * len(refs)
    print(head % (("", "to window mapped ms", "to page request ms") + tuple("vs " + r for r in refs)))
    print(head % (("", "median (min-max)", "median (min-max)") + ("mapped/request",) * len(refs)))
    for name, f in rows:
        def ratio(ref):
            if ref == name:
                return "-"
            r = sums[ref]
            req = "%.2f" % (f["page"] / r["page"]) if "page" in f and "page" in r else "-"
            return "%.2f/%s" % (f["mapped"] / r["mapped"], req)
        page = "%5.0f (%5.0f-%5.0f)" % (f["page"], f["page_min"], f["page_max"]) if "page" in f else "%19s" % "-"
        print(("  %-18s %5.0f (%5.0f-%5.0f) %s" + "  %-15s" * len(refs)) % (
            (name, f["mapped"], f["mapped_min"], f["mapped_max"], page) + tuple(ratio(r) for r in refs)))
    print("  Window mapped: the window manager takes the window on (_NET_CLIENT_LIST), what a user sees first.")


# The app's start-up points in the order they happen, with what each marks.
TIMELINE = [
    ("exec", "the benchmark starts the launcher"),
    ("launcher", "the launcher's main"),
    ("main", "the application's main (its libraries loaded)"),
    ("gtk-ready", "GTK initialised, display open"),
    ("loop-ready", "the main loop runs the setup step"),
    ("window-presented", "the window asked on screen"),
    ("window-mapped", "the window manager took the window on"),
    ("webkit-loaded", "the web view module and WebKit loaded"),
    ("web-view-made", "web view and its context made"),
    ("load-started", "the first page's load started"),
    ("page-request", "the page server got the request"),
    ("page-script", "the page's first script ran"),
    ("updater-loaded", "the update module loaded, after the first page"),
]


def print_timeline(name, results):
    def median_of(values):
        values = [v for v in values if v is not None]
        return statistics.median(values) if values else None
    at = {"exec": 0.0,
          "window-mapped": median_of(r.get("mapped_ms") for r in results),
          "page-request": median_of(r["page_ms"] for r in results),
          "page-script": median_of(r["script_ms"] for r in results)}
    for point, _ in TIMELINE:
        if point not in at:
            at[point] = median_of(r["points"].get(point) for r in results)
    order = sorted(((t, p) for p, t in at.items() if t is not None), key=lambda x: x[0])
    print("  %s start-up timeline (medians of %d launches, ms from exec):" % (name, len(results)))
    print("    " + "  ".join("%s %.0f" % (p, t) for t, p in order))
    what = dict(TIMELINE)
    previous = 0.0
    for t, p in order:
        print("    %7.1f  (+%6.1f)  %-17s %s" % (t, t - previous, p, what.get(p, "")))
        previous = t


def print_table(sums):
    sums = {n: f for n, f in sums.items() if "time" in f}
    refs = [r for r in ("floor", "fair floor", "chromium --app") if r in sums]
    head = "  %-18s %19s %21s %9s" + "  %-15s" * len(refs)
    row = "  %-18s %5.0f (%5.0f-%5.0f) %7.1f (%5.1f-%5.1f) %9.1f" + "  %-15s" * len(refs)
    print(head % (("", "to page script ms", "PSS of tree MiB", "alone MiB") + tuple("vs " + r for r in refs)))
    print(head % (("", "median (min-max)", "median (min-max)", "median") + ("time/PSS/alone",) * len(refs)))
    for name, f in sums.items():
        def ratio(ref):
            if ref == name:
                return "-"
            r = sums[ref]
            return "%.2f/%.2f/%.2f" % (f["time"] / r["time"], f["pss"] / r["pss"], f["alone"] / r["alone"])
        print(row % ((name, f["time"], f["time_min"], f["time_max"], f["pss"], f["pss_min"], f["pss_max"],
                      f["alone"]) + tuple(ratio(r) for r in refs)))
    print("  Ratios are of medians against that column's row; below 1.00 is faster or smaller.")
    print("  'alone' counts the tree's distinct resident pages: its PSS had no other process on the")
    print("  machine shared them (other WebKit or Chromium processes running elsewhere lower PSS).")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("builddir")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--settle", type=float, default=3.0)
    ap.add_argument("--only", default="", help="comma list of candidate names")
    ap.add_argument("--variant", action="append", default=[],
                    help="NAME=FLAGS: an extra floor row with these floor options (exploration)")
    ap.add_argument("--other-app", action="append", default=[],
                    help="NAME=BUILDDIR: an extra app row from another build, e.g. before a change")
    ap.add_argument("--menu-forms", action="store_true",
                    help="fair floor rows with the menu in each Linux form: a bar always shown, the bar "
                    "hidden until Alt or F10, a header bar with a primary menu button")
    ap.add_argument("--verbose", action="store_true", help="per-process PSS and page timings")
    ap.add_argument("--timeline", action="store_true", help="with --verbose: when each process appeared")
    ap.add_argument("--json", help="write every launch's figures here")
    args = ap.parse_args()

    build = os.path.abspath(args.builddir)
    app = os.path.join(build, "korvane-desktop")
    floor = os.path.join(build, "bench", "korvane_bench_floor")
    settings_tool = os.path.join(build, "bench", "korvane_bench_settings")
    window_floor = os.path.join(build, "bench", "korvane_bench_window_floor")
    map_watch = os.path.join(build, "bench", "korvane_bench_map_watch")
    chromium = shutil.which("chromium")

    become_subreaper()
    workdir = tempfile.mkdtemp(prefix="korvane-bench-startup-", dir="/tmp")
    fixtures = []
    try:
        display, fixtures = start_fixtures(workdir)
        mapwatch = None
        if os.access(map_watch, os.X_OK):
            mapwatch = MapWatch(map_watch)
            fixtures.append(mapwatch.proc)
        keep = [f.pid for f in fixtures]
        server = Server()

        root = os.geteuid() == 0
        app_settings = []
        if os.access(settings_tool, os.X_OK):
            out = subprocess.run([settings_tool], capture_output=True, text=True).stdout
            app_settings = [tuple(x.strip() for x in line.split(":", 1)) for line in out.splitlines() if ":" in line]
        # The floor runs the app's own document-start script when the app's
        # build can print it, else its built-in stand-in of the same shape.
        script_flags = []
        if os.access(settings_tool, os.X_OK):
            script = subprocess.run([settings_tool, "--page-object-script"], capture_output=True, text=True).stdout
            if script.strip():
                script_file = os.path.join(workdir, "document-start.js")
                with open(script_file, "w") as f:
                    f.write(script)
                script_flags = ["--script=" + script_file]
        candidates = []
        if os.access(app, os.X_OK):
            # The studio is the page server; the page itself, with the launch's
            # id in its query, is the start address (same origin, so kept).
            candidates.append(Candidate("app", [app, "{url}"],
                                        {"KORVANE_STUDIO_URL": "http://127.0.0.1:%d/" % server.port}, trace=True))
        for v in args.other_app:
            name, _, other = v.partition("=")
            APP_ROWS.add(name)
            candidates.append(Candidate(name, [os.path.join(os.path.abspath(other), "korvane-desktop"), "{url}"],
                                        {"KORVANE_STUDIO_URL": "http://127.0.0.1:%d/" % server.port}, trace=True))
        if os.access(floor, os.X_OK):
            candidates.append(Candidate("floor", [floor] + script_flags + ["{url}"]))
        # The floor again with the app's settings: what is left between it and
        # the app is the app's own code.
        floor_flags = [FLOOR_FLAGS[(k, v)] for k, v in app_settings if (k, v) in FLOOR_FLAGS]
        if floor_flags and os.access(floor, os.X_OK):
            candidates.append(Candidate("floor+settings", [floor] + script_flags + floor_flags + ["{url}"]))
        # The fair floor: the floor doing the app's whole web work, as the
        # app's own build writes it (its scripts, world, channel and reply
        # handler, web context and scheme, settings). What is left between it
        # and the app is not WebKit's.
        fair_flags = []
        if os.access(settings_tool, os.X_OK):
            fair_dir = os.path.join(workdir, "fair-floor")
            os.makedirs(fair_dir)
            out = subprocess.run([settings_tool, "--fair-floor", fair_dir], capture_output=True, text=True)
            if out.returncode == 0:
                fair_flags = out.stdout.split()
        if fair_flags and os.access(floor, os.X_OK):
            candidates.append(Candidate("fair floor", [floor] + fair_flags + floor_flags + ["{url}"]))
            if args.menu_forms:
                for form, flag in (("menu bar", "bar"), ("hidden bar", "hidden"), ("header bar", "header")):
                    candidates.append(Candidate("fair floor+" + form,
                                                [floor] + fair_flags + floor_flags + ["--menu=" + flag, "{url}"]))
        if os.access(window_floor, os.X_OK):
            # The bare window gets the app's renderer: what is left between
            # them is loading WebKit and the app's own start-up.
            window_flags = [FLOOR_FLAGS[(k, v)] for k, v in app_settings
                            if k == "GSK_RENDERER" and (k, v) in FLOOR_FLAGS]
            candidates.append(Candidate("window floor", [window_floor] + window_flags, window_only=True))
        for v in args.variant:
            name, _, flags = v.partition("=")
            candidates.append(Candidate(name, [floor] + script_flags + flags.split() + ["{url}"]))
        chromium_note = ""
        if chromium:
            flags = ["--app={url}", "--user-data-dir={profile}", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--window-size=1440,900"]
            if root:
                candidates.append(Candidate("chromium --app", [chromium] + flags + ["--no-sandbox"]))
                chromium_note = ("running as root, Chromium refuses to start with its sandbox: 'chromium --app' runs\n"
                                 "  with --no-sandbox; 'chromium sandboxed' runs with its sandbox as user nobody,\n"
                                 "  which the root-owned D-Bus session does not admit (Chromium goes on without it)")
                if shutil.which("setpriv"):
                    candidates.append(Candidate("chromium sandboxed", [chromium] + flags, uid=65534))
            else:
                candidates.append(Candidate("chromium --app", [chromium] + flags))
        if args.only:
            wanted = args.only.split(",")
            candidates = [c for c in candidates if c.name in wanted]

        print("startup: exec -> first page script, and PSS of the whole process tree %gs after load" % args.settle)
        print("  and exec -> window mapped (the window manager takes it on), beside a bare GTK 4 window")
        print("  median of %d launches after 1 warm-up launch each; launches interleaved, order rotated each round" % args.runs)
        print("  same for all: Xvfb :%d 1920x1080x24, one dbus-run-session, openbox, page on 127.0.0.1," % display)
        print("  fresh HOME and XDG dirs per launch (under %s); Mesa shader cache per candidate," % workdir)
        print("  warm after its warm-up launch (a user's second and later launches). D-Bus-activated")
        print("  services (at-spi, dconf) are shared by all and not counted.")
        if os.environ.get("KORVANE_PRIVATE_TMP") == "1":
            print("  /tmp is the run's own (a mount namespace): no other copy of the app on this machine")
            print("  can take a launch through its single-instance socket, nor ours one of theirs.")
        else:
            print("  note: /tmp is shared; another copy of the app running on this machine would take")
            print("  the app's launches through its single-instance socket.")
        print("  versions: %s; %s; load average at start %s (%d CPUs)" % (
            versions(), chromium_version(chromium), " ".join("%.1f" % x for x in os.getloadavg()), os.cpu_count()))
        print("  document-start script: %s; Chromium --app has no way to add one" % (
            "the app's page object in app and floor" if script_flags else "the floor's stand-in page object"))
        if chromium_note:
            print("  note: " + chromium_note)
        if chromium:
            print("  note: Chromium's own GPU caches live in its profile, fresh for every launch as asked;")
            print("  the Mesa shader cache beneath it is warm like everyone's.")
        if app_settings:
            print("  app settings:")
            for kv in app_settings:
                print("    %s: %s" % kv)
        if floor_flags:
            print("  floor+settings: the floor with the app's settings (%s)" % " ".join(floor_flags))
        if fair_flags:
            print("  fair floor: the floor with the app's web work and settings (%s)" % " ".join(
                os.path.basename(f) for f in fair_flags + floor_flags))
        if not os.access(app, os.X_OK):
            print("  app: %s not built; its row is missing" % app)
        sys.stdout.flush()

        results = {c.name: [] for c in candidates}
        shader = {}
        for c in candidates:
            shader[c.name] = os.path.join(workdir, "shader-cache-%d" % len(shader))
            os.makedirs(shader[c.name])

        ids = {c.name: "c%d" % n for n, c in enumerate(candidates)}

        def launch(c, i):
            return launch_once(c, server, mapwatch, workdir, "%s-%d" % (ids[c.name], i), keep,
                               args.settle, shader[c.name], args.timeline)

        failed = {}

        def attempt(c, i):
            # A candidate that fails is reported and left out of later rounds;
            # the others still give their figures.
            try:
                return launch(c, i)
            except RuntimeError as e:
                failed[c.name] = str(e)
                print("  %s failed: %s" % (c.name, e), file=sys.stderr)
                return None

        for c in candidates:
            attempt(c, 0)  # warm-up
        for i in range(1, args.runs + 1):
            # Rotated each round, so that no candidate always follows the same one.
            k = (i - 1) % len(candidates)
            for c in candidates[k:] + candidates[:k]:
                if c.name in failed:
                    continue
                r = attempt(c, i)
                if r is None:
                    continue
                results[c.name].append(r)
                if args.verbose and c.window_only:
                    print("  %-22s #%d window mapped %7.1f ms" % (c.name, i, r["mapped_ms"]))
                elif args.verbose:
                    print("  %-22s #%d script %7.1f ms (page request %7.1f, load %7.1f)  PSS %7.1f MiB  %d procs  %s" % (
                        c.name, i, r["script_ms"], r["page_ms"], r["load_ms"], r["pss_kib"] / 1024, r["procs"],
                        " ".join("%sx%d=%.1f" % (k, r["count"][k], v / 1024) for k, v in sorted(r["per"].items()))))
                    if r["spawns"]:
                        print("      spawned: " + ", ".join("%s@%.0f" % (n, t) for t, n in r["spawns"]))
                    sys.stdout.flush()

        sums = {n: summarize(rs) for n, rs in results.items() if rs and n not in failed}
        print()
        print_table(sums)
        print()
        print_role_table(sums)
        print()
        print_chrome_table(sums)
        print()
        print_window_table(sums)
        for name, rs in results.items():
            if rs and name not in failed and any(r.get("points") for r in rs):
                print()
                print_timeline(name, rs)
        for name in failed:
            print("  %-18s failed, no figures (see above)" % name)
        print("  load average at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))
        # The program users start, and the application it becomes when there
        # is one beside it (a launcher that hands second launches over).
        for path in (app, os.path.join(build, "korvane-desktop-app")):
            if os.path.exists(path):
                print("  executable %s: %.1f KiB, %.1f KiB stripped of debug info" % (
                    os.path.relpath(path, build), os.path.getsize(path) / 1024,
                    stripped_size(path, workdir) / 1024))
        if args.json:
            with open(args.json, "w") as f:
                json.dump(results, f, indent=1)
        return 1 if failed else 0
    finally:
        for f in reversed(fixtures):
            f.terminate()
            try:
                f.wait(timeout=3)
            except subprocess.TimeoutExpired:
                f.kill()
                f.wait()
        shutil.rmtree(workdir, ignore_errors=True)


def versions():
    out = subprocess.run(["pkg-config", "--modversion", "gtk4", "webkitgtk-6.0"], capture_output=True, text=True)
    if out.returncode != 0:
        return "GTK and WebKitGTK versions unknown"
    gtk, webkit = out.stdout.split()
    return "GTK %s, WebKitGTK %s" % (gtk, webkit)


def chromium_version(chromium):
    if not chromium:
        return "no Chromium"
    out = subprocess.run([chromium, "--version"], capture_output=True, text=True)
    return out.stdout.strip() or "Chromium"


def stripped_size(path, workdir):
    out = os.path.join(workdir, "stripped")
    if subprocess.run(["strip", "-o", out, path], capture_output=True).returncode != 0:
        return os.path.getsize(path)
    return os.path.getsize(out)


if __name__ == "__main__":
    sys.exit(main())
