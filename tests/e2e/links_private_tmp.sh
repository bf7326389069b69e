#!/bin/sh
# Runs a command with a private /tmp (a fresh tmpfs in a mount namespace of its
# own), so that an app started inside uses the real single-instance socket
# path, /tmp/com_brellic_korvane_si.sock, without meeting any other copy that
# runs on this machine at the same time (another test, a user's own app).
# Directories under /tmp that the command needs (the working directory, paths
# among its arguments) are bound back in. Needs root or unprivileged user
# namespaces; without either, the command runs as it is and ctest's resource
# lock single_instance_socket is the only guard.
set -eu
if [ "${KORVANE_PRIVATE_TMP:-}" != 1 ] && [ -d /mnt ] && unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private -- env KORVANE_PRIVATE_TMP=1 sh -euc '
    mount --bind /tmp /mnt
    mount -t tmpfs -o mode=1777 korvane-tmp /tmp
    for p in "$PWD" "$@"; do
      case "$p" in
        /tmp/?*)
          top=${p#/tmp/}
          top=${top%%/*}
          if [ -e "/mnt/$top" ] && [ ! -e "/tmp/$top" ]; then
            mkdir -p "/tmp/$top"
            mount --bind "/mnt/$top" "/tmp/$top"
          fi ;;
      esac
    done
    cd "$PWD"
    exec "$@"' sh "$@"
fi
exec "$@"
