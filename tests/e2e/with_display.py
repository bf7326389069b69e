"""Runs a command on a private display (Xvfb + openbox), for test programs
that need a real GTK display but no studio: with_display.py PROGRAM ARGS..."""

import subprocess
import sys

from harness import Display

if __name__ == "__main__":
    display = Display().start()
    try:
        sys.exit(subprocess.run(sys.argv[1:], env=display.env()).returncode)
    finally:
        display.stop()
