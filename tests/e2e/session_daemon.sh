#!/bin/sh
# The bus daemon of a private D-Bus session, for
#   dbus-run-session --dbus-daemon=tests/e2e/session_daemon.sh -- COMMAND...
# It and the services it starts on demand (the desktop portal, the
# accessibility bus and its registry) write to $KORVANE_SESSION_LOG rather
# than into the terminal or a test's output; the session's address still
# reaches dbus-run-session through the descriptor it passes. Without
# KORVANE_SESSION_LOG the output goes where it always did.
set -eu
if [ -n "${KORVANE_SESSION_LOG:-}" ]; then
  mkdir -p "$(dirname "$KORVANE_SESSION_LOG")"
  exec dbus-daemon "$@" >>"$KORVANE_SESSION_LOG" 2>&1
fi
exec dbus-daemon "$@"
