#!/bin/sh
# Starts a test program in a network of its own: a fresh namespace holding only loopback, which
# the program's children share. The printer's ports are fixed and the system binds some of them
# on every address of the machine, so test programs running at once (or the tests of another
# checkout on the same machine) would otherwise take each other's ports.
# The program also gets processes of its own (a PID namespace, with its own /proc): whatever it
# starts (the services its installs start, which leave their parent behind) ends with it, even
# when it is ended for running past its guard, since the kernel ends a namespace's processes with
# its first one, the shell below, which in turn dies with unshare (--kill-child). The shell waits
# for the program and reaps what the program leaves behind meanwhile.
# Without the rights to make namespaces (not root) the program runs in the machine's network as
# before.
# Usage: own-network.sh program [arguments...]
# QV_TSAN_REPORTS (a folder) gives the program and everything it starts a folder of their own in it
# for ThreadSanitizer's reports (tools/run-tests.sh, stage thread): each report file is named by its
# process id, which in a PID namespace of its own repeats from one program to the next.
if [ -n "${QV_TSAN_REPORTS:-}" ]; then
  reports=$(mktemp -d "$QV_TSAN_REPORTS/program.XXXXXX") || exit 1
  export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}log_path=$reports/report"
fi
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
  unshare --net true 2>/dev/null; then
  if unshare --net --pid --mount-proc --kill-child true 2>/dev/null; then
    exec unshare --net --pid --mount-proc --kill-child -- sh -c 'ip link set lo up || exit 1; "$@"; exit $?' own-network "$@"
  fi
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' own-network "$@"
fi
exec "$@"
