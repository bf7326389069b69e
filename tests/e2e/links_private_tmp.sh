#!/bin/sh
# Runs a command with a private /tmp (a fresh tmpfs in a mount namespace of its
# own), so that an app started inside uses the real single-instance socket
# path, /tmp/com_brellic_korvane_si.sock, without meeting any other copy that
# runs on this machine at the same time (another test, a user's own app).
# Needs root or unprivileged user namespaces; without either, the command runs
# as it is and ctest's resource lock single_instance_socket is the only guard.
set -eu
if [ "${KORVANE_PRIVATE_TMP:-}" != 1 ] && unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private -- env KORVANE_PRIVATE_TMP=1 sh -c \
    'mount -t tmpfs -o mode=1777 korvane-tmp /tmp && exec "$@"' sh "$@"
fi
exec "$@"
