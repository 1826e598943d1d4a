#!/usr/bin/env bash
# Builds the package and its setup disk (build/disk) and runs the main job: qvprint installs the
# package from the disk with its installer wizard and prints the built-in test card on an
# emulated QV-4100 over USB, then over TCP/IP. With arguments, runs qvprint once with them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
if [[ $# -gt 0 ]]; then
  exec build/bin/qvprint "$@"
fi
out=qvprint-out
echo "== The test card over USB"
build/bin/qvprint --usb --out "$out/usb"
echo
echo "== The test card over TCP/IP"
build/bin/qvprint --net --out "$out/tcpip"
echo
echo "The printed cards (planes, previews and reports) are in $(cd "$out" && pwd)"
