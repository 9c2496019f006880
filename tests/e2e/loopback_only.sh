#!/bin/sh
# Runs an end-to-end test in a network namespace of its own where only loopback
# is up: the program under test can reach nothing beyond this machine, whatever
# address its page holds. Without the right to make one (not root), runs as is.
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null 2>&1 && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
