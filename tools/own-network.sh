#!/bin/sh
# Starts a test program in a network of its own: a fresh namespace holding only loopback, which
# the program's children share. The printer's ports are fixed and the system binds some of them
# on every address of the machine, so test programs running at once (or the tests of another
# checkout on the same machine) would otherwise take each other's ports. Without the rights to
# make a namespace (not root) the program runs in the machine's network as before.
# Usage: own-network.sh program [arguments...]
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
  unshare --net true 2>/dev/null; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' own-network "$@"
fi
exec "$@"
