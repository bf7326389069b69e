"""The page-flood benchmark (see bench/run-page-flood): the real app under
Xvfb, the stand-in studio as its proxy and a recording xdg-open, both from
the end-to-end harness. The main loop is timed from outside by
main_loop_probe (the window manager's ping); memory is the app process's
own peak resident size (VmHWM), which the web view's processes do not add to.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import harness  # noqa: E402
from harness import AppRun, Display  # noqa: E402
from studio import Studio  # noqa: E402

HOME = "http://studio.test/home"

BIG_REQUEST = r"""
setTimeout(function () {
  var big = "x".repeat(200 * 1024 * 1024);
  var t0 = performance.now();
  window.__korvaneBridge.invoke("open_project", { pad: big }).then(
    function () { __report({ event: "big", outcome: "resolved", ms: performance.now() - t0 }); },
    function (e) { __report({ event: "big", outcome: String(e), ms: performance.now() - t0 }); });
}, 0);
"""

OPEN_FLOOD = r"""
setTimeout(function () {
  var t0 = performance.now();
  for (var i = 0; i < 100; i++) window.open("https://flood.example/" + i);
  __report({ event: "flood", ms: performance.now() - t0 });
}, 0);
"""


def memory_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class Probe:
    def __init__(self, probe, display, wid, seconds):
        self.proc = subprocess.Popen([probe, str(wid), str(seconds)], env=display.env(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def finish(self):
        out, _ = self.proc.communicate(timeout=120)  # closes its standard input: the probe ends
        fields = dict(item.split("=") for item in out.split())
        return float(fields["longest_ms"])


def wait_report(studio, start, event, timeout):
    return studio.wait_for("reports", lambda r: r.get("event") == event, timeout, start)


def one_run(args, display, studio, probe):
    studio.clear_commands()
    run = AppRun(args.binary, display, studio, HOME)
    try:
        if not studio.wait_for("reports", lambda r: r.get("event") == "load", 60):
            raise RuntimeError("the first page never reported")
        wid = run.main_window()
        pid = run.proc.pid
        time.sleep(1.0)  # let the start-up settle
        result = {}

        # One 200 MiB bridge request.
        rss_before = memory_kib(pid, "VmHWM")
        _, reports = studio.mark()
        watch = Probe(probe, display, wid, 90)
        studio.command(BIG_REQUEST)
        big = wait_report(studio, reports, "big", 90)
        time.sleep(0.5)
        result["big_stall_ms"] = watch.finish()
        result["big_peak_mib"] = memory_kib(pid, "VmHWM") / 1024
        result["big_growth_mib"] = (memory_kib(pid, "VmHWM") - rss_before) / 1024
        result["big_page_ms"] = big["ms"] if big else float("nan")
        result["big_outcome"] = big["outcome"] if big else "no answer"

        # 100 window.open calls from a timer (no user gesture).
        _, reports = studio.mark()
        watch = Probe(probe, display, wid, 90)
        studio.command(OPEN_FLOOD)
        flood = wait_report(studio, reports, "flood", 90)
        time.sleep(3.0)  # openers still starting in the background
        result["flood_stall_ms"] = watch.finish()
        result["flood_page_ms"] = flood["ms"] if flood else float("nan")
        result["flood_opened"] = len(run.opened())
        return result
    finally:
        run.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--binary", help="the korvane-desktop to measure (default: the build's)")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    args.binary = os.path.abspath(args.binary or os.path.join(build, "korvane-desktop"))
    probe = os.path.join(build, "bench", "korvane_bench_main_loop_probe")

    display = Display().start()
    studio = Studio()
    studio.start()
    try:
        results = [one_run(args, display, studio, probe) for _ in range(args.runs)]
    finally:
        studio.stop()
        display.stop()

    def med(key):
        return statistics.median(r[key] for r in results)

    print("page flood: %s, %d run(s), medians" % (args.binary, len(results)))
    print("  reference (the issue, build before the change): 200 MiB request refused after 13-25 s,"
          " the app +~800 MiB; 100 window.open: page frozen 6-10 s, 100 browsers")
    print("  200 MiB bridge request: answer %r after %.0f ms in the page; app peak RSS %.0f MiB (+%.0f MiB);"
          " longest main-loop stall %.0f ms"
          % (results[0]["big_outcome"], med("big_page_ms"), med("big_peak_mib"), med("big_growth_mib"),
             med("big_stall_ms")))
    print("  100 window.open without a gesture: %.0f ms in the page; %d opener(s) started;"
          " longest main-loop stall %.0f ms"
          % (med("flood_page_ms"), med("flood_opened"), med("flood_stall_ms")))


if __name__ == "__main__":
    main()
