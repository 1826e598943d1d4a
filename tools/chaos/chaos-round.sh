#!/usr/bin/env bash
# The chaos round: on a kept system root, a print (or two programs printing at once, or the first
# print of a new kept root, which installs the package) is started, and at a random moment one of
# the root's programs is killed (SIGKILL) or stopped for a while (SIGSTOP, then SIGCONT): qvprint,
# its watcher, the emulated printer, the monitor service, the per-user process, the setup host, or
# a second program printing. Then a run with a random printer fault and a plain run must each end
# as on a root nothing happened to: the same exit status and last line, the question answered
# where it is answered there (no "note" that it goes unanswered), the summary's card count equal
# to the cards the printer reported, no program of the dead left running, and the root's
# .qv/system.ini as it was found. A table by program and moment says how many rounds went right.
#
# Usage: bash tools/chaos/chaos-round.sh [--bin DIR] [--seconds N] [--seed N] [--work DIR] [--keep]
#                                        [--programs LIST]
#   --bin      the build's bin folder (default build/bin); the setup disk is the folder beside it
#   --programs the programs to end, comma-separated (default: all of qvprint, watcher, printer,
#              service, peruser, setuphost, second)
#   --seconds  how long to go on starting rounds (default 60)
#   --seed     the random seed (default: the time); the same seed picks the same rounds
#   --work     the folder for the roots and logs (default: a new one in $TMPDIR, removed at the
#              end unless --keep or a round went wrong)
# Exit status: 0 every round right, 1 a round went wrong (its logs are kept and named), 2 bad use.
set -uo pipefail

bin=build/bin
seconds=60
seed=$(date +%s)
work=
keep=0
programs=qvprint,watcher,printer,service,peruser,setuphost,second
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --programs) programs=$2; shift 2 ;;
    *) echo "chaos-round: unknown option $1" >&2; exit 2 ;;
  esac
done
bin=$(cd "$bin" 2>/dev/null && pwd) || { echo "chaos-round: no bin folder $bin" >&2; exit 2; }
[ -x "$bin/qvprint" ] || { echo "chaos-round: no $bin/qvprint" >&2; exit 2; }
if [ -z "$work" ]; then work=$(mktemp -d "${TMPDIR:-/tmp}/qv-chaos.XXXXXX"); else mkdir -p "$work"; fi
work=$(cd "$work" && pwd)
RANDOM=$seed
# The runs' waits on the scaled clock: the port monitor's bounds pass in seconds.
export QV_TIME_SCALE=${QV_TIME_SCALE:-0.05}
export QV_HEADLESS=1
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
root=$work/root
log=$work/chaos.log
: >"$log"
say() { echo "$*" | tee -a "$log"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# ---- the root's programs ------------------------------------------------------------------

# The processes that run on a root: they carry it in the environment they started with.
programs_on() {
  grep -lzxF "QV_SYSROOT=$1" /proc/[0-9]*/environ 2>/dev/null | sed -E 's|^/proc/([0-9]+)/environ$|\1|'
}
command_of() { { tr '\0' ' ' <"/proc/$1/cmdline"; } 2>/dev/null; }
parent_of() { sed -E 's/^.*\) . ([0-9]+) .*$/\1/' "/proc/$1/stat" 2>/dev/null; }
# Whether a process runs: not ended, not a zombie waiting to be collected.
alive() {
  local state
  state=$(sed -E 's/^.*\) (.).*$/\1/' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# The pid of `program` (qvprint, watcher, printer, service, peruser, setuphost, second) of the run
# `run` on root `r`; empty while there is none.
find_program() {
  local program=$1 run=$2 r=$3 pid command
  case $program in
    qvprint) alive "$run" && echo "$run"; return ;;
    second) [ -n "${second_pid:-}" ] && alive "$second_pid" && echo "$second_pid"; return ;;
    watcher)
      # A child of the run that is a qvprint of its own.
      for pid in $({ cat "/proc/$run/task/"*/children; } 2>/dev/null); do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = qvprint ] && { echo "$pid"; return; }
      done
      return ;;
  esac
  for pid in $(programs_on "$r"); do
    command=$(command_of "$pid")
    case $program in
      printer) [[ $command == *qv4100-emulator* ]] && { echo "$pid"; return; } ;;
      service) [[ $command == *ZNT25PM_SV* && $command != *" -"* ]] && { echo "$pid"; return; } ;;
      peruser) [[ $command == *ZNT25PM_SV*-uimanage* ]] && { echo "$pid"; return; } ;;
      setuphost) [[ $command == *QvSetupHost* ]] && { echo "$pid"; return; } ;;
    esac
  done
}

# The stage a run's output shows last: what it was doing at a moment.
stage_of() {
  local out=$1 line
  line=$(grep -E '^(install|user|note|printer |render|spool|transfer|print |waiting|summary)' "$out" 2>/dev/null | tail -1)
  case $line in
    "") echo start ;;
    install*) echo install ;;
    user*|note*|printer\ *) echo setup ;;
    render*) echo render ;;
    spool*|transfer*) echo spool ;;
    print\ *|waiting*) echo print ;;
    summary*) echo summary ;;
  esac
}

# ---- one run and what it showed --------------------------------------------------------------

# run NAME ROOT ARGS...: qvprint in the background; its pid in $last_pid.
run() {
  local name=$1 r=$2
  shift 2
  current_root=$r
  "$bin/qvprint" --root "$r" --out "$work/out-$name" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  last_pid=$!
}

# The outcome of a finished run, as one comparable line: status, its last error line, whether it
# answered a question itself, whether it said a question goes unanswered, and whether its summary
# counts the cards the printer reported.
outcome_of() {
  local name=$1 status=$2 said printed counted asked note
  said=$(tail -1 "$work/$name.err" 2>/dev/null)
  printed=$(grep -cE '^print +card [0-9]+: printed and ejected' "$work/$name.out")
  counted=$(sed -nE 's/^summary .*; ([0-9]+) cards? printed.*$/\1/p' "$work/$name.out" | tail -1)
  asked=$(grep -c '^fault ' "$work/$name.out")
  note=$(grep -c '^note ' "$work/$name.out")
  local agrees=yes
  [ -n "$counted" ] && [ "$counted" != "$printed" ] && agrees="no($counted/$printed)"
  echo "status=$status asked=$asked note=$note summary-agrees=$agrees last=[$said]"
}

# wait_run PID LIMIT: sets run_status to its exit status, or "hung" after LIMIT seconds (it is
# then killed, what its threads and the root's programs were doing kept beside its output). Not
# in a subshell: only this shell can wait for its children.
wait_run() {
  local pid=$1 limit=$2 started
  started=$(now_ms)
  local over=0
  while alive "$pid"; do
    [ $(($(now_ms) - started)) -ge $((limit * 1000)) ] && { over=1; break; }
    sleep 0.1
  done
  if [ $over = 1 ]; then
    {
      echo "hung: $(command_of "$pid")"
      for task in /proc/"$pid"/task/*; do echo "thread ${task##*/}: $(cat "$task/wchan" 2>/dev/null)"; done
      for other in $(programs_on "$current_root"); do echo "root program $other: $(command_of "$other")"; done
    } >"$work/hung-$pid.txt" 2>&1
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    run_status=hung
    return
  fi
  wait "$pid"
  run_status=$?
}

# ---- the faults and what a sound root does with them ---------------------------------------

# Faults the printer asks about (a jam that clears at the retry, the ribbon's end, a jam at the
# outlet): each a question a sound root answers at the terminal.
faults=("print:03/93/00:1" "print:42/B2/00" "retransfer+eject:03/94/00")
declare -A expected

settle() {
  # The root's programs of a run that ended go with it: none but the service and the per-user
  # process stay.
  local r=$1 tries=0 pid command left
  while [ $tries -lt 100 ]; do
    left=
    for pid in $(programs_on "$r"); do
      command=$(command_of "$pid")
      [[ $command == *ZNT25PM_SV* ]] || left="$left $pid"
    done
    [ -z "$left" ] && return 0
    sleep 0.2
    tries=$((tries + 1))
  done
  echo "$left"
  return 1
}

reference() {
  local r=$1 fault status
  for fault in plain "${faults[@]}"; do
    started=$(now_ms)
    if [ "$fault" != plain ]; then run ref "$r" --sides 1 --fault "$fault"; else run ref "$r" --sides 1; fi
    wait_run "$last_pid" 300
    [ "$fault" = plain ] && print_ms=$(($(now_ms) - started))
    expected[$fault]=$(outcome_of ref "$run_status")
    say "reference $fault: ${expected[$fault]}"
  done
}

say "chaos round: seed $seed, $seconds s, work $work, scale $QV_TIME_SCALE"
mkdir -p "$root"
started=$(now_ms)
run setup "$root" --sides 1
# The setup host's life within the install, for the moments at which a round ends it.
host_first=
host_last=
while alive "$last_pid"; do
  if [ -n "$(find_program setuphost "$last_pid" "$root")" ]; then
    host_last=$(now_ms)
    host_first=${host_first:-$host_last}
  fi
  sleep 0.02
done
wait_run "$last_pid" 600
install_ms=$(($(now_ms) - started))
host_ms=$((${host_last:-0} - ${host_first:-0}))
say "the first install: ${install_ms} ms, its setup hosts ran for ${host_ms} ms"
if [ "$run_status" != 0 ]; then
  say "the kept root could not be set up (status $run_status):"
  cat "$work/setup.out" "$work/setup.err" | tee -a "$log"
  exit 1
fi
ini_sum() { if [ -e "$1/.qv/system.ini" ]; then md5sum <"$1/.qv/system.ini"; else echo absent; fi; }
ini_before=$(ini_sum "$root")
reference "$root"

# ---- the rounds ---------------------------------------------------------------------------

IFS=, read -r -a targets <<<"$programs"
declare -A right wrong kills life
round=0
failed=0
end=$(($(date +%s) + seconds))
while [ "$(date +%s)" -lt "$end" ]; do
  round=$((round + 1))
  target=${targets[RANDOM % ${#targets[@]}]}
  action=kill
  [ $((RANDOM % 3)) = 0 ] && action=stop
  r=$root
  if [ "$target" = setuphost ]; then
    # The install of a new kept root: its setup host runs only then.
    r=$work/root-$round
    mkdir -p "$r"
  fi
  if [ "$target" = peruser ] && [ -z "$(find_program peruser 0 "$r")" ]; then
    # The per-user process as the logged-on user's session starts it.
    # (The system's library folder, as the platform gives the programs it starts.)
    QV_SYSROOT=$r LD_LIBRARY_PATH=$bin "$r/c/Windows/System32/ZNT25PM_SV.EXE" -uimanage >/dev/null 2>&1 </dev/null &
    disown
  fi
  run "r$round" "$r" --sides $((1 + RANDOM % 2))
  main=$last_pid
  second_pid=
  if [ "$target" = second ]; then
    run "r$round-2" "$r" --sides 1
    second_pid=$last_pid
  fi
  # A random moment of the program's life: once it is there, within the time a print takes on
  # this machine (the setup host's life is the install's).
  span=$((print_ms > 1000 ? print_ms : 1000))
  [ "$target" = setuphost ] && span=$((host_ms > 200 ? host_ms : install_ms))
  span=${life[$target]:-$span}
  victim=
  while alive "$main"; do
    victim=$(find_program "$target" "$main" "$r")
    [ -n "$victim" ] && break
    sleep 0.02
  done
  if [ -n "$victim" ]; then
    delay=$((RANDOM % span))
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    # The program that runs at that moment: one that ended may have been followed by another
    # (the wizard starts a setup host for each of its steps).
    alive "$victim" || victim=$(find_program "$target" "$main" "$r")
    # A program that ended before the moment lives shorter than the first runs measured (on a
    # machine less busy by now): the next rounds pick within the shorter life.
    [ -z "$victim" ] && [ "$delay" -gt 200 ] && life[$target]=$delay
  fi
  moment=$(stage_of "$work/r$round.out")
  # The install says nothing while its host runs: the host's moment is the third of its life.
  if [ "$target" = setuphost ] && [ -n "$victim" ]; then
    moment=install-$(case $((delay * 3 / span)) in 0) echo early ;; 1) echo middle ;; *) echo late ;; esac)
  fi
  if [ -z "$victim" ]; then
    wait_run "$main" 300
    [ -n "$second_pid" ] && wait_run "$second_pid" 300
    say "round $round: no $target to $action ($moment)"
    continue
  fi
  if [ "$action" = kill ]; then
    kill -KILL "$victim" 2>/dev/null
  else
    kill -STOP "$victim" 2>/dev/null
    pause=$((500 + RANDOM % 4000))
    sleep "$(printf '%d.%03d' $((pause / 1000)) $((pause % 1000)))"
    kill -CONT "$victim" 2>/dev/null
  fi
  key="$target $action@$moment"
  kills[$key]=$((${kills[$key]:-0} + 1))
  wait_run "$main" 300
  first=$run_status
  [ -n "$second_pid" ] && wait_run "$second_pid" 300
  problems=
  [ "$first" = hung ] && problems="$problems the run hung;"
  if [ "$action" = kill ]; then
    for _ in $(seq 1 50); do alive "$victim" || break; sleep 0.1; done
    alive "$victim" && problems="$problems the killed $target is still there;"
  fi
  left=$(settle "$r") || problems="$problems left running:$(for p in $left; do echo -n " [$(command_of "$p")]"; done);"
  fault=${faults[RANDOM % ${#faults[@]}]}
  run "r$round-fault" "$r" --sides 1 --fault "$fault"
  wait_run "$last_pid" 300
  got=$(outcome_of "r$round-fault" "$run_status")
  [ "$got" = "${expected[$fault]}" ] || problems="$problems $fault: $got, not ${expected[$fault]};"
  run "r$round-plain" "$r" --sides 1
  wait_run "$last_pid" 300
  got=$(outcome_of "r$round-plain" "$run_status")
  [ "$got" = "${expected[plain]}" ] || problems="$problems plain: $got, not ${expected[plain]};"
  if [ "$r" = "$root" ] && [ "$(ini_sum "$root")" != "$ini_before" ]; then
    problems="$problems .qv/system.ini changed;"
  fi
  settle "$r" >/dev/null || problems="$problems programs left after the next runs;"
  if [ -z "$problems" ]; then
    right[$key]=$((${right[$key]:-0} + 1))
    say "$(date +%T) round $round: $target $action at $moment (run: $first): right"
  else
    wrong[$key]=$((${wrong[$key]:-0} + 1))
    failed=1
    say "$(date +%T) round $round: $target $action at $moment (run: $first): WRONG:$problems logs $work/r$round*"
  fi
  [ "$r" != "$root" ] && [ -z "$problems" ] && rm -rf "$r"
done

# ---- the table ----------------------------------------------------------------------------
say ""
say "$(printf '%-34s %6s %6s %6s' 'program action@moment' rounds right wrong)"
for key in $(printf '%s\n' "${!kills[@]}" | tr ' ' '_' | sort); do
  k=${key//_/ }
  say "$(printf '%-34s %6d %6d %6d' "$k" "${kills[$k]}" "${right[$k]:-0}" "${wrong[$k]:-0}")"
done
say "rounds: $round; seed $seed"
# Whatever is left of the round's programs ends with it.
for r in "$root" "$work"/root-*; do
  [ -d "$r" ] || continue
  for pid in $(programs_on "$r"); do kill -KILL "$pid" 2>/dev/null; done
done
if [ $failed = 0 ] && [ $keep = 0 ]; then rm -rf "$work"; fi
exit $failed
