#!/bin/sh
# A private D-Bus session whose daemons stay out of the terminal:
#
#   session_bus.sh LOG COMMAND [ARGS...]
#
# runs COMMAND under dbus-run-session with LOG emptied and exported as
# KORVANE_SESSION_LOG. The bus daemon and the services it starts on demand
# (the desktop portal, the accessibility bus and its registry) write there,
# and so do the Xvfb and openbox that tests/e2e/harness.py starts; COMMAND's
# own output, and the app's, go where they always did.
#
# dbus-run-session runs this same script as its daemon
# (--dbus-daemon=session_bus.sh, which is also usable on its own with
# KORVANE_SESSION_LOG set): it is called with dbus-daemon's options and reports
# the bus address on the descriptor dbus-run-session passes, not on stdout.
set -eu
case "${1:-}" in
  --*)
    if [ -n "${KORVANE_SESSION_LOG:-}" ]; then
      exec dbus-daemon "$@" >>"$KORVANE_SESSION_LOG" 2>&1
    fi
    exec dbus-daemon "$@" ;;
esac
if [ $# -lt 2 ]; then
  echo "usage: session_bus.sh LOG COMMAND [ARGS...]" >&2
  exit 2
fi
KORVANE_SESSION_LOG=$1
shift
mkdir -p "$(dirname "$KORVANE_SESSION_LOG")"
: >"$KORVANE_SESSION_LOG"
export KORVANE_SESSION_LOG
exec dbus-run-session --dbus-daemon="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")" -- "$@"
