#!/usr/bin/env python3
"""Relaunch after an update beside a cold start of the same bundle.

Each round installs the e2e test copy A as a bundle, starts it, lets it
update itself to B from the loopback feed, and answers its prompt with
Return. Then, from that same bundle (now B) and the same HOME, a cold start.
For both: exec of the launcher to the first page's own script (a beacon to
the page server on 127.0.0.1), the exec time read from /proc/<pid>/stat
(clock ticks since boot) and the beacon's arrival on CLOCK_BOOTTIME, so both
are measured the same way. Also printed: Return to the new page (A's orderly
exit included). Goal: the relaunch within 1.1 x the cold start.

Usage (under links_private_tmp.sh and session_bus.sh, as bench/run-relaunch
runs it): run_relaunch.py <builddir> [rounds]
"""

import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
E2E = os.path.join(ROOT, "tests", "e2e")
TICK_NS = 1_000_000_000 // os.sysconf("SC_CLK_TCK")


def boottime_ns():
    return time.clock_gettime_ns(time.CLOCK_BOOTTIME)


class PageServer:
    """Serves a small page whose first script sends a beacon; records the
    arrival time of every beacon, in order."""

    def __init__(self):
        self.beacons = []
        self.cond = threading.Condition()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def reply(self, body, ctype):
                self.send_response(200)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                page = (b"<!doctype html><meta charset=utf-8><title>Studio</title>"
                        b"<script>navigator.sendBeacon('/script', 'x');</script><h1>Projects</h1>")
                self.reply(page, "text/html")

            def do_POST(self):
                now = boottime_ns()
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with outer.cond:
                    outer.beacons.append(now)
                    outer.cond.notify_all()
                self.reply(b"", "text/plain")

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a page closed with its app: nothing to report

        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def beacon_after(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.beacons) <= count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("no page script ran")
                self.cond.wait(left)
            return self.beacons[count]


def exec_time_ns(pid):
    with open("/proc/%d/stat" % pid) as f:
        start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    return start_ticks * TICK_NS


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    port = int(cache.split("KORVANE_TEST_UPDATE_PORT:STRING=", 1)[1].split()[0])
    version_b = subprocess.run([os.path.join(build, "variants", "update_e2e_b", "korvane-desktop"), "--version"],
                               capture_output=True, text=True, check=True).stdout.split()[-1]
    os.environ.update(KORVANE_UPDATE_E2E=os.path.join(build, "tests", "update_e2e"), KORVANE_UPDATE_PORT=str(port),
                      KORVANE_UPDATE_VERSION_B=version_b, KORVANE_UPDATE_VARIANTS=os.path.join(build, "variants"),
                      KORVANE_BUILD_DIR=build, KORVANE_SOURCE_DIR=ROOT)
    sys.path.insert(0, E2E)
    import harness
    import test_update

    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER

    display = harness.Display().start()
    feed = test_update.Feed()
    pages = PageServer()
    work = tempfile.mkdtemp(prefix="korvane-bench-relaunch-", dir="/tmp")
    results = {"cold": [], "relaunch": [], "return": []}
    try:
        bundle_a = test_update.make_bundle("a", os.path.join(work, "a"))
        bundle_b = test_update.make_bundle("b", os.path.join(work, "b"))
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "korvane-release"), "--bundle", bundle_b,
                        "--version", version_b, "--secret-key",
                        os.path.join(ROOT, "tests", "fixtures", "update", "test.key"),
                        "--url", "https://127.0.0.1:%d/desktop/" % port,
                        "--out", os.path.join(test_update.FEED, "desktop"),
                        "--checker", os.path.join(build, "tools", "korvane-check-update")],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        for r in range(rounds):
            feed.serve("desktop/" + test_update.ARCHIVE)
            apps = os.path.join(work, "round%d" % r, "apps")
            bundle = os.path.join(apps, "korvane-desktop")
            shutil.copytree(bundle_a, bundle, symlinks=True)
            home = os.path.join(work, "round%d" % r, "home")
            env = display.env()
            env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                       XDG_CACHE_HOME=home + "/.cache", XDG_STATE_HOME=home + "/.local/state",
                       KORVANE_STUDIO_URL="http://127.0.0.1:%d/" % pages.port, NO_PROXY="127.0.0.1",
                       no_proxy="127.0.0.1")
            for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
                env.pop(k, None)
            os.makedirs(home, mode=0o700)

            known = set(test_update.children_of_this_process())
            first = harness.spawn([os.path.join(bundle, "korvane-desktop")], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            seen = len(pages.beacons)
            pages.beacon_after(seen)
            wid = None
            deadline = time.monotonic() + 60
            while wid is None and time.monotonic() < deadline:
                out = display.x(["xdotool", "search", "--onlyvisible", "--name", "^Korvane update$"], check=False)
                wid = out.split()[0] if out.split() else None
                time.sleep(0.02)
            if wid is None:
                raise RuntimeError("no restart prompt")
            seen = len(pages.beacons)
            display.x(["xdotool", "windowactivate", "--sync", wid], check=False)
            pressed = boottime_ns()
            display.x(["xdotool", "key", "--clearmodifiers", "Return"])
            script = pages.beacon_after(seen)
            first.wait(timeout=30)
            new = [p for p in test_update.children_of_this_process() if p not in known and p != first.pid]
            if len(new) != 1:
                raise RuntimeError("expected one relaunched instance, found %r" % new)
            results["relaunch"].append((script - exec_time_ns(new[0])) / 1e6)
            results["return"].append((script - pressed) / 1e6)
            harness.stop_orphan_group(new[0])

            seen = len(pages.beacons)
            cold = harness.spawn([os.path.join(bundle, "korvane-desktop")], env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            started = exec_time_ns(cold.pid)
            script = pages.beacon_after(seen)
            results["cold"].append((script - started) / 1e6)
            harness.stop_group(cold)
    finally:
        feed.stop()
        display.stop()
        shutil.rmtree(work, ignore_errors=True)

    med = {k: statistics.median(v) for k, v in results.items()}
    print("relaunch after an update vs a cold start of the same bundle; medians of %d rounds "
          "(exec from /proc/<pid>/stat, %d ms resolution)" % (rounds, TICK_NS // 1_000_000))
    print("  %-52s %8.1f ms" % ("cold start: exec -> first page script", med["cold"]))
    print("  %-52s %8.1f ms  %5.2f x cold" % ("relaunch: exec -> first page script", med["relaunch"],
                                               med["relaunch"] / med["cold"]))
    print("  %-52s %8.1f ms" % ("relaunch: Return pressed -> first page script", med["return"]))
    print("goal")
    print("  %-52s %s" % ("relaunch within 1.1 x cold start", "met" if med["relaunch"] <= 1.1 * med["cold"]
                          else "NOT met"))


if __name__ == "__main__":
    main()
