#!/bin/sh
# Usage: hidden-host-roots.sh PROGRAM.exe [ARGS...]
# Runs a Windows test program under scripts/wine-run in a mount namespace of its own, where the
# host's certificate bundle is hidden, so that Wine's ROOT store holds only its built-in roots,
# as a fresh Windows holds few until it installs more on demand. The prefix is one of its own
# (beside the build's bin folder): Wine keeps the host's roots in a prefix's registry, and a
# program that sees the bundle puts them back there. Needs root (77: skipped).
set -eu
[ "$(id -u)" -eq 0 ] || { echo "hidden-host-roots: a mount namespace needs root" >&2; exit 77; }
root=$(cd "$(dirname "$0")/../../.." && pwd)
ORVANE_WINE_PREFIX=$(cd "$(dirname "$1")/.." && pwd)/wine-hidden-roots-prefix
export ORVANE_WINE_PREFIX
exec unshare --mount --propagation private sh -c '
  for dir in /etc/ssl/certs /usr/share/ca-certificates /etc/pki; do
    [ -d "$dir" ] && mount -t tmpfs none "$dir"
  done
  ORVANE_HOST_ROOTS_HIDDEN=1 exec "$0" "$@"' "$root/scripts/wine-run" "$@"
