"""Drives bench/run-handoff: one first copy of the app on a private display,
then second launches timed by handoff_timer, ours beside the floor."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from harness import AppRun, Display  # noqa: E402
from studio import Studio  # noqa: E402


def main():
    build, runs = sys.argv[1], int(sys.argv[2])
    launcher = os.path.join(build, "korvane-desktop")
    floor = os.path.join(build, "bench", "handoff_floor")
    timer = os.path.join(build, "bench", "handoff_timer")
    display = Display().start()
    studio = Studio()
    studio.start()
    first = None
    try:
        first = AppRun(launcher, display, studio, "http://studio.test/")
        wid = first.main_window()
        studio.wait_for("reports", lambda r: r.get("event") == "load", 30)
        env = display.env()
        exit_out = subprocess.run([timer, "exit", str(runs), launcher, floor], env=env, capture_output=True,
                                  text=True, check=True, cwd=first.dir).stdout
        focus_runs = max(20, runs // 5)
        focus_out = subprocess.run([timer, "focus", str(wid), str(focus_runs), launcher, floor], env=env,
                                   capture_output=True, text=True, check=True, cwd=first.dir).stdout
    finally:
        if first is not None:
            first.stop()
        studio.stop()
        display.stop()

    figures = {}
    for line in (exit_out + focus_out).splitlines():
        what, name, median, p90, failures = line.split()
        figures[(what, name)] = (float(median), float(p90), int(failures))
    print("second launch (median of %d each; p90 in brackets)" % runs)
    print("%-40s %18s %18s %8s" % ("", "korvane-desktop", "floor (C)", "ratio"))
    for what, label, count in (("exit", "exec -> exit 0", runs),
                               ("focus", "exec -> first copy's window active", focus_runs)):
        ours, base = figures[(what, "ours")], figures[(what, "floor")]
        ratio = ours[0] / base[0] if base[0] > 0 else float("nan")
        print("%-40s %8.3f ms [%5.2f] %8.3f ms [%5.2f] %7.2fx" % (label + " (n=%d)" % count, ours[0], ours[1],
                                                                   base[0], base[1], ratio))
        if ours[2] or base[2]:
            print("  failures: ours %d, floor %d" % (ours[2], base[2]))
    exit_ratio = figures[("exit", "ours")][0] / figures[("exit", "floor")][0]
    print("goal: second copy within 1.5x the floor -> %s (%.2fx)" % ("met" if exit_ratio <= 1.5 else "NOT met",
                                                                     exit_ratio))


if __name__ == "__main__":
    main()
