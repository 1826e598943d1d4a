#!/usr/bin/env bash
# Opens one of the package's windows on the X display DISPLAY names, against an emulated QV-4100:
# makes a system root with the package installed, starts the printer (USB, or TCP/IP with --net)
# and runs the window's program until its window is closed.
#   bash tools/run-desktop.sh [--net] [--root DIR] WINDOW
# WINDOW is one of
#   status        the status monitor (QV4100StatusTool)
#   preferences   the driver's printing preferences
#   properties    the driver's printer properties
#   port          the port configuration of the printer's monitor (USB, or TCP/IP with --net)
#   setup         the setup launcher (setup)
#   wizard        the installer wizard (QVSetupW through the setup host)
# QV_BUILD names the build folder (default: build, built here when it lacks a program).
# --root keeps the system root in DIR; without it a fresh one is made and removed at the end. The
# printer's report (one JSON line per command it takes) is written to <root>/printer.log.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QV_BUILD:-build}
network=() root="" keep=0 window=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --net) network=(--net) ;;
    --root) root=$2; keep=1; shift ;;
    status | preferences | properties | port | setup | wizard) window=$1 ;;
    *) sed -n '2,17p' "$0" >&2; exit 2 ;;
  esac
  shift
done
if [[ -z $window ]]; then sed -n '2,17p' "$0" >&2; exit 2; fi
if [[ -z ${DISPLAY:-} ]]; then echo "run-desktop: DISPLAY names no X display" >&2; exit 2; fi
if [[ ! -x $build/bin/qvdesktop || ! -x $build/bin/QV4100StatusTool || ! -x $build/bin/QvSetupHost ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target qvdesktop QV4100StatusTool QvSetupHost setup \
    QVSetupW VLPSSUPW64 QvOptionService
fi
bin=$(cd "$build/bin" && pwd)

if [[ -z $root ]]; then root=$(mktemp -d /tmp/qv-desktop-XXXXXX); fi
mkdir -p "$root"
root=$(cd "$root" && pwd)
export QV_SYSROOT=$root
unset QV_HEADLESS
printer=""
cleanup() {
  if [[ -n $printer ]]; then kill "$printer" 2>/dev/null || true; wait "$printer" 2>/dev/null || true; fi
  if [[ $keep -eq 0 ]]; then rm -rf "$root"; fi
}
trap cleanup EXIT

# The installer's own windows start from a machine without the package.
case $window in
  setup | wizard) ;;
  *) "$bin/qvdesktop" install "${network[@]}" ;;
esac

# The printer serves once it says so on its first line.
mkdir -p "$root/printer"
emulator=("$bin/qv4100-emulator" --root "$root" --record "$root/printer")
if [[ ${#network[@]} -gt 0 ]]; then emulator+=(--net-ipv4 127.0.0.1); fi
: >"$root/printer.log"
"${emulator[@]}" >"$root/printer.log" 2>&1 &
printer=$!
for _ in $(seq 600); do
  grep -q "attached\|network on" "$root/printer.log" && break
  kill -0 "$printer" 2>/dev/null || { cat "$root/printer.log" >&2; exit 1; }
  sleep 0.1
done

# The setup disk the build lays out, as a person gets it, in the root's C:\Setup.
copy_disk() {
  cmake --build "$build" --target qvdisk >/dev/null
  mkdir -p "$root/c/Setup"
  cp -r "$build/disk/." "$root/c/Setup/"
}

case $window in
  status) "$bin/QV4100StatusTool" ;;
  preferences) "$bin/qvdesktop" preferences ${QV_DEVMODE_OUT:+--out "$QV_DEVMODE_OUT"} ;;
  properties) "$bin/qvdesktop" properties ;;
  port) "$bin/qvdesktop" port ;;
  setup)
    copy_disk
    LD_LIBRARY_PATH=$bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$root/c/Setup/setup.exe" ;;
  wizard)
    copy_disk
    LD_LIBRARY_PATH=$bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$root/c/Setup/Driver/QvSetupHost.exe" \
      'C:\Setup\Driver\QVSetupW.dll' 1 ;;
esac
