#!/usr/bin/env bash
# Opens one of the package's windows on the X display DISPLAY names, against an emulated QV-4100:
# makes a system root with the package installed, starts the printer (USB, or TCP/IP with --net)
# and runs the window's program until its window is closed.
#   bash tools/run-desktop.sh [--net] [--machine-adapters] [--root DIR] WINDOW
# WINDOW is one of
#   status        the status monitor (QV4100StatusTool)
#   preferences   the driver's printing preferences
#   properties    the driver's printer properties
#   port          the port configuration of the printer's monitor (USB, or TCP/IP with --net)
#   setup         the setup launcher (setup)
#   wizard        the installer wizard (QVSetupW through the setup host)
# QV_BUILD names the build folder (default: build, built here when it lacks a program). Nothing is
# written into it: the programs run from the system root as installed there, and the setup disk
# (<build>/disk) is taken as it is and copied into the root.
# --root keeps the system root in DIR; without it a fresh one is made and removed at the end. The
# printer's report (one JSON line per command it takes) is written to <root>/printer.log.
# QV_PRINTER_ARGS adds options of the emulated printer (qv4100-emulator --help), blank-separated;
# QV_WINDOW_ARGS those of the window (port: --printing SECONDS, a job holding the port meanwhile).
# --net: with root rights the printer gets a network of its own, joined to the windows' network by
# a veth pair (windows 10.77.0.1, printer 10.77.0.2), so discovery finds it and its address can be
# typed; without them it listens on 127.0.0.1, which discovery does not reach.
# The windows list only the adapters lo and qvhost0 (QV_ADAPTERS; one given is kept), so that a
# printer search never broadcasts on the machine's network. --machine-adapters lets them search
# every adapter of the machine, its real network included.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QV_BUILD:-build}
network=() root="" keep=0 window="" adapters=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --net) network=(--net) ;;
    --machine-adapters) adapters=(--machine-adapters) ;;
    --root) root=$2; keep=1; shift ;;
    status | preferences | properties | port | setup | wizard) window=$1 ;;
    *) sed -n '2,25p' "$0" >&2; exit 2 ;;
  esac
  shift
done
if [[ -z $window ]]; then sed -n '2,25p' "$0" >&2; exit 2; fi
if [[ -z ${DISPLAY:-} ]]; then echo "run-desktop: DISPLAY names no X display" >&2; exit 2; fi
if [[ ! -x $build/bin/qvdesktop || ! -x $build/bin/QV4100StatusTool || ! -x $build/bin/QvSetupHost || ! -d $build/disk ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target qvdesktop QV4100StatusTool QvSetupHost setup \
    QVSetupW VLPSSUPW64 QvOptionService qvdisk
fi
bin=$(cd "$build/bin" && pwd)
disk=$(cd "$build/disk" && pwd)

if [[ -z $root ]]; then root=$(mktemp -d /tmp/qv-desktop-XXXXXX); fi
mkdir -p "$root"
root=$(cd "$root" && pwd)
export QV_SYSROOT=$root
unset QV_HEADLESS
if [[ ${#adapters[@]} -gt 0 ]]; then
  unset QV_ADAPTERS
else
  export QV_ADAPTERS=${QV_ADAPTERS-lo,qvhost0}
fi
printer="" holders=()
# Programs still running on the root, this script aside: the monitor service an installation
# started runs on after its window has closed.
root_programs() {
  local environment pid
  while read -r environment; do
    pid=${environment#/proc/} pid=${pid%/environ}
    [[ $pid -ne $$ && $pid -ne $BASHPID ]] && echo "$pid"
  done < <(grep -lzxF "QV_SYSROOT=$root" /proc/[0-9]*/environ 2>/dev/null || true)
}
# A fresh root goes with the programs running on it: one that ends after the removal writes its
# last status, and with it part of the root, back.
end_root_programs() {
  local pids pid alive state
  mapfile -t pids < <(root_programs)
  [[ ${#pids[@]} -eq 0 ]] && return 0
  kill "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 50); do
    alive=0
    for pid in "${pids[@]}"; do
      state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
      [[ ${state:0:1} != Z ]] && alive=1
    done
    [[ $alive -eq 0 ]] && return 0
    sleep 0.1
  done
  kill -9 "${pids[@]}" 2>/dev/null || true
}
cleanup() {
  if [[ -n $printer ]]; then kill "$printer" 2>/dev/null || true; wait "$printer" 2>/dev/null || true; fi
  for holder in "${holders[@]}"; do kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; done
  if [[ $keep -eq 0 ]]; then
    end_root_programs
    rm -rf "$root"
  fi
}
trap cleanup EXIT

# The printer's network. With root rights: two network namespaces, each held open by a sleeping
# process, joined by a veth pair; the windows run in the one, the printer in the other, and nothing
# they send reaches the machine's own interfaces. Otherwise loopback.
windows=() inprinter=() address=127.0.0.1 answers=()
if [[ ${#network[@]} -gt 0 ]]; then
  if [[ $(id -u) -eq 0 ]] && command -v unshare >/dev/null && command -v nsenter >/dev/null && command -v ip >/dev/null; then
    unshare --net sleep infinity &
    holders+=($!)
    unshare --net sleep infinity &
    holders+=($!)
    own=$(readlink /proc/self/ns/net)
    for holder in "${holders[@]}"; do
      for _ in $(seq 100); do
        [[ $(readlink "/proc/$holder/ns/net" 2>/dev/null) != "$own" ]] && break
        sleep 0.05
      done
    done
    windows=(nsenter --net=/proc/${holders[0]}/ns/net --)
    inprinter=(nsenter --net=/proc/${holders[1]}/ns/net --)
    "${windows[@]}" ip link set lo up
    "${inprinter[@]}" ip link set lo up
    "${windows[@]}" ip link add qvhost0 type veth peer name qvprn0 netns "${holders[1]}"
    "${windows[@]}" ip addr add 10.77.0.1/24 dev qvhost0
    "${inprinter[@]}" ip addr add 10.77.0.2/24 dev qvprn0
    "${windows[@]}" ip link set qvhost0 up
    "${inprinter[@]}" ip link set qvprn0 up
    address=10.77.0.2 answers=(--net-broadcast 10.77.0.255)
  else
    echo "run-desktop: --net without root rights: the printer listens on 127.0.0.1, where discovery does not find it" >&2
  fi
fi

# The installer's own windows start from a machine without the package.
case $window in
  setup | wizard) ;;
  *) "${windows[@]}" "$bin/qvdesktop" install "${network[@]}" "${adapters[@]}" ${network[0]:+--address "$address"} ;;
esac

# The printer serves once it says so on its first line.
mkdir -p "$root/printer"
emulator=("${inprinter[@]}" "$bin/qv4100-emulator" --root "$root" --record "$root/printer")
if [[ ${#network[@]} -gt 0 ]]; then emulator+=(--net-ipv4 "$address" "${answers[@]}"); fi
if [[ -n ${QV_PRINTER_ARGS:-} ]]; then read -r -a extra <<<"$QV_PRINTER_ARGS"; emulator+=("${extra[@]}"); fi
: >"$root/printer.log"
"${emulator[@]}" >"$root/printer.log" 2>&1 &
printer=$!
for _ in $(seq 600); do
  grep -q "attached\|network on" "$root/printer.log" && break
  kill -0 "$printer" 2>/dev/null || { cat "$root/printer.log" >&2; exit 1; }
  sleep 0.1
done

# The setup disk as a person gets it, in the root's C:\Setup; the status monitor as its own
# installer lays it out, so that its settings file lies beside it in the root.
copy_disk() {
  mkdir -p "$root/c/Setup"
  cp -r "$disk/." "$root/c/Setup/"
}
monitor="$root/c/Program Files/QV-4100/StatusMonitor"
export LD_LIBRARY_PATH=$bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

case $window in
  status)
    mkdir -p "$monitor"
    cp -r "$disk/StatusMonitor/." "$monitor/"
    "${windows[@]}" "$monitor/QV4100StatusTool.exe" ;;
  preferences) "${windows[@]}" "$bin/qvdesktop" preferences "${adapters[@]}" ${QV_DEVMODE_OUT:+--out "$QV_DEVMODE_OUT"} ;;
  properties) "${windows[@]}" "$bin/qvdesktop" properties "${adapters[@]}" ;;
  port) "${windows[@]}" "$bin/qvdesktop" port "${adapters[@]}" ${QV_WINDOW_ARGS:-} ;;
  setup)
    copy_disk
    "$root/c/Setup/setup.exe" ;;
  wizard)
    copy_disk
    "$root/c/Setup/Driver/QvSetupHost.exe" 'C:\Setup\Driver\QVSetupW.dll' 1 ;;
esac
