#!/usr/bin/env bash
# The chaos round: on a kept system root, in turn, a print (or two programs printing at once, or
# the first print of a new kept root, which installs the package), an uninstall through the
# installer wizard on the setup host, or a print while the status monitor runs, and at a random
# moment one of the root's programs is killed (SIGKILL) or stopped for a while (SIGSTOP, then
# SIGCONT): qvprint, its watcher, the emulated printer, the monitor service, the per-user
# process, the setup host, a second program printing, or the status monitor. Then a run with a
# random printer fault and a plain run must each end as on a root nothing happened to: the same
# exit status and last line, the question answered where it is answered there (no "note" that it
# goes unanswered), the summary's card count equal to the cards the printer reported, no program
# of the dead left running, and the root's .qv/system.ini as it was found. After an uninstall the
# next runs install again, and a further uninstall must delete the printer and leave the root's
# files as a sound uninstall leaves them; after the status monitor a new one must come up (no name
# of the dead one left) and its settings file be as a sound one leaves it. A table by program and
# moment says how many rounds went right.
#
# Usage: bash tools/chaos/chaos-round.sh [--bin DIR] [--seconds N] [--seed N] [--work DIR] [--keep]
#                                        [--programs LIST] [--pick N]
#   --bin      the build's bin folder (default build/bin); the setup disk is the folder beside it
#   --programs the programs to end, comma-separated (default: all of qvprint, watcher, printer,
#              service, peruser, setuphost, second, statusmon)
#   --pick     N of those programs, picked at random by the seed: a short round spends its time
#              on a few, and rounds with other seeds take the others
#   --seconds  how long the round takes, counted from its start, the kept root's install and the
#              runs that measure a sound root included: no round is started that would end later
#              if it took as long as the longest so far (default 60)
#   --seed     the random seed (default: the time); the same seed picks the same rounds
#   --work     the folder for the roots and logs (default: a new one in $TMPDIR, removed at the
#              end unless --keep or a round went wrong)
# The status monitor is a window program: the round starts an X server of its own (Xvfb, on a
# display number it picks free) for it, and leaves it out, saying so, where Xvfb is not installed.
# Exit status: 0 every round right, 1 a round went wrong (its logs are kept and named), 2 bad use.
set -uo pipefail

bin=build/bin
seconds=60
seed=$(date +%s)
work=
keep=0
pick=0
programs=qvprint,watcher,printer,service,peruser,setuphost,second,statusmon
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --programs) programs=$2; shift 2 ;;
    --pick) pick=$2; shift 2 ;;
    *) echo "chaos-round: unknown option $1" >&2; exit 2 ;;
  esac
done
bin=$(cd "$bin" 2>/dev/null && pwd) || { echo "chaos-round: no bin folder $bin" >&2; exit 2; }
[ -x "$bin/qvprint" ] || { echo "chaos-round: no $bin/qvprint" >&2; exit 2; }
disk=$(cd "$bin/../disk" 2>/dev/null && pwd) || { echo "chaos-round: no setup disk beside $bin" >&2; exit 2; }
if [ -z "$work" ]; then work=$(mktemp -d "${TMPDIR:-/tmp}/qv-chaos.XXXXXX"); else mkdir -p "$work"; fi
work=$(cd "$work" && pwd)
RANDOM=$seed
if [ "$pick" -gt 0 ]; then
  IFS=, read -r -a all <<<"$programs"
  picked=
  while [ "$pick" -gt 0 ] && [ ${#all[@]} -gt 0 ]; do
    at=$((RANDOM % ${#all[@]}))
    picked=$picked,${all[$at]}
    all=("${all[@]:0:$at}" "${all[@]:$((at + 1))}")
    pick=$((pick - 1))
  done
  programs=${picked#,}
fi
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

# The pid of `program` (qvprint, watcher, printer, service, peruser, setuphost, second, statusmon) of the run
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
      statusmon) [[ $command == *QV4100StatusTool* ]] && { echo "$pid"; return; } ;;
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

# ---- the uninstall -------------------------------------------------------------------------

# A host path as the root's programs name it: through the Z: drive.
windows_path() { local path=$1; echo "Z:${path//\//\\}"; }

# uninstall NAME ROOT: the installer wizard's uninstall on the setup disk's host, the
# administrator's answers played, in the background, as qvprint starts the host for an install;
# its pid in $last_pid.
uninstall() {
  local name=$1 r=$2 folder=$work/$1-setup
  mkdir -p "$folder"
  rm -f "$folder/outcomes.log"
  echo "uninstall model=QV-4100" >"$folder/answers.txt"
  current_root=$r
  QV_SYSROOT=$r LD_LIBRARY_PATH=$bin QV_SETUPHOST_ANSWERS=$(windows_path "$folder/answers.txt") \
    QV_SETUPHOST_LOG=$(windows_path "$folder/outcomes.log") \
    "$disk/Driver/QvSetupHost.exe" "$(windows_path "$disk/Driver/QVSetupW.dll")" 0 \
    >"$work/$name.out" 2>&1 </dev/null &
  last_pid=$!
}
# The first line of the closing text the uninstall NAME ended with; "none" when it ended with none.
uninstall_said() {
  local line
  line=$(tail -1 "$work/$1-setup/outcomes.log" 2>/dev/null)
  line=${line#uninstall }
  line=${line%%\\n*}
  echo "${line:-none}"
}
# The files of a root's drive C:, its temporary folders aside: what an uninstall leaves is compared
# with what a sound one left.
root_files() {
  (cd "$1" && find c \( -path 'c/Windows/Temp' -o -path 'c/Users/*/AppData/Local/Temp' \) -prune -o \
    \( -type f -o -type l \) -print 2>/dev/null | sort)
}

# The keys and value names of a root's registry, its store decoded (names are UTF-16 in hex): what
# an uninstall leaves there is compared with what a sound one left, the values' data aside.
registry_names() {
  awk 'BEGIN { for (i = 1; i < 256; i++) code[sprintf("%02x", i)] = i }
    function text(hex, s, i, low, high) {
      s = ""
      for (i = 1; i < length(hex); i += 4) {
        low = substr(hex, i, 2); high = substr(hex, i + 2, 2)
        s = s (high == "00" ? sprintf("%c", code[low]) : "\\u" high low)
      }
      return s
    }
    $1 == "K" { depth = $2; path[depth] = (depth > 1 ? path[depth - 1] "\\" : "") text($5); print "key " path[depth] }
    $1 == "V" { print "value " path[depth] "\\" text($3) }' "$1/.qv/registry" 2>/dev/null | sort
}

# ---- the status monitor --------------------------------------------------------------------

display=
display_pid=
statusmon_folder="c/Program Files/QV-4100/StatusMonitor"
# An X server of the round's own, on the first display number from 140 on that no server holds
# (clear of the numbers the desktop tests take from 100 on); Xvfb says the number once it serves.
start_display() {
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null || return 1
  local number
  for number in $(seq 140 199); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
    : >"$work/display"
    Xvfb ":$number" -displayfd 9 -nolisten tcp -noreset -screen 0 1280x1024x24 9>"$work/display" \
      >"$work/xvfb.log" 2>&1 &
    display_pid=$!
    trap 'kill -TERM "$display_pid" 2>/dev/null' EXIT
    for _ in $(seq 1 300); do
      [ -s "$work/display" ] && { display=:$number; return 0; }
      alive "$display_pid" || break
      sleep 0.1
    done
    kill -TERM "$display_pid" 2>/dev/null
    wait "$display_pid" 2>/dev/null
    display_pid=
  done
  return 1
}
# statusmon NAME ROOT: the status monitor as installed on the root, on the round's display, in the
# background; its pid in $last_pid. It looks for its printer on the USB bus the root's run attaches
# its printer to (made anew by each run), so that it polls the printer the print goes to.
statusmon() {
  local name=$1 r=$2
  env -u QV_HEADLESS DISPLAY="$display" QV_SYSROOT="$r" LD_LIBRARY_PATH="$bin" QV_USB_BUS="$r/.qv/qvprint-usb" \
    "$r/$statusmon_folder/QV4100StatusTool.exe" >"$work/$name.out" 2>&1 </dev/null &
  last_pid=$!
}
# Whether the status monitor PID shows a window within LIMIT seconds.
statusmon_up() {
  local pid=$1 limit=$2 started
  started=$(now_ms)
  while alive "$pid"; do
    [ -n "$(DISPLAY=$display xdotool search --onlyvisible --pid "$pid" 2>/dev/null)" ] && return 0
    [ $(($(now_ms) - started)) -ge $((limit * 1000)) ] && return 1
    sleep 0.2
  done
  return 1
}
# The status monitor ended as the session ends it at its close.
end_statusmon() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 100); do alive "$pid" || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
statusmon_ini() { if [ -e "$1/$statusmon_folder/QV4100StatusTool.ini" ]; then md5sum <"$1/$statusmon_folder/QV4100StatusTool.ini"; else echo absent; fi; }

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

end=$(($(date +%s) + seconds))
say "chaos round: seed $seed, $seconds s, work $work, scale $QV_TIME_SCALE, programs $programs"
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

IFS=, read -r -a targets <<<"$programs"
in_round() { [[ ",$programs," == *",$1,"* ]]; }
# The status monitor, on a display of the round's own, installed on the kept root as its own
# installer lays it out; what a sound one leaves of its settings file.
if in_round statusmon; then
  if start_display; then
    mkdir -p "$root/$statusmon_folder"
    cp -r "$disk/StatusMonitor/." "$root/$statusmon_folder/"
    statusmon_ini_found=$(statusmon_ini "$root")
    statusmon ref-status "$root"
    if ! statusmon_up "$last_pid" 120; then
      say "the status monitor showed no window on $display:"
      cat "$work/ref-status.out" | tee -a "$log"
      exit 1
    fi
    end_statusmon "$last_pid"
    statusmon_ini_left=$(statusmon_ini "$root")
    say "the status monitor on display $display"
  else
    say "the status monitor is left out: no X server of the round's own (Xvfb, with xdotool) could be started"
    programs=$(echo ",$programs," | sed 's/,statusmon,/,/; s/^,//; s/,$//')
    IFS=, read -r -a targets <<<"$programs"
  fi
fi
# The uninstall's own life and what a sound one says and leaves, when a round may end a program
# during an uninstall: measured on the kept root, which the next print installs again.
if in_round setuphost || in_round service || in_round peruser; then
  started=$(now_ms)
  uninstall ref-uninstall "$root"
  wait_run "$last_pid" 600
  uninstall_ms=$(($(now_ms) - started))
  uninstalled=$(uninstall_said ref-uninstall)
  uninstall_status=$run_status
  files_uninstalled=$(root_files "$root")
  registry_uninstalled=$(registry_names "$root")
  say "the first uninstall: ${uninstall_ms} ms: $uninstalled"
  if [ "$uninstalled" != "The printer has been deleted." ]; then
    say "the kept root could not be uninstalled (status $run_status):"
    cat "$work/ref-uninstall.out" | tee -a "$log"
    exit 1
  fi
  run reinstall "$root" --sides 1
  wait_run "$last_pid" 600
  if [ "$run_status" != 0 ]; then
    say "the kept root could not be installed again (status $run_status):"
    cat "$work/reinstall.out" "$work/reinstall.err" | tee -a "$log"
    exit 1
  fi
  [ "$(ini_sum "$root")" != "$ini_before" ] && say "note: .qv/system.ini changed by an uninstall and an install"
fi
[ ${#targets[@]} -gt 0 ] || { say "no program left to end: the round is skipped"; exit 0; }
reference "$root"

# ---- the rounds ---------------------------------------------------------------------------

declare -A right wrong kills life
round=0
failed=0
# A round is started only where one as long as the longest so far ends in time: the round keeps
# to its seconds, set-up included.
round_s=0
while [ $(($(date +%s) + round_s)) -lt "$end" ]; do
  round_start=$(date +%s)
  round=$((round + 1))
  target=${targets[RANDOM % ${#targets[@]}]}
  action=kill
  [ $((RANDOM % 3)) = 0 ] && action=stop
  # What the round runs: a print; two prints; the install of a new kept root, where its setup
  # host runs; an uninstall of the kept root; a print while the status monitor runs.
  scene=print
  case $target in
    second) scene=second ;;
    statusmon) scene=status ;;
    setuphost) scene=install; [ $((RANDOM % 2)) = 0 ] && scene=uninstall ;;
    service | peruser) [ $((RANDOM % 3)) = 0 ] && scene=uninstall ;;
  esac
  r=$root
  if [ "$scene" = install ]; then
    r=$work/root-$round
    mkdir -p "$r"
  fi
  if [ "$target" = peruser ] && [ -z "$(find_program peruser 0 "$r")" ]; then
    # The per-user process as the logged-on user's session starts it.
    # (The system's library folder, as the platform gives the programs it starts.)
    QV_SYSROOT=$r LD_LIBRARY_PATH=$bin "$r/c/Windows/System32/ZNT25PM_SV.EXE" -uimanage >/dev/null 2>&1 </dev/null &
    disown
  fi
  problems=
  monitor_pid=
  if [ "$scene" = status ]; then
    registry_found=$(registry_names "$r")
    statusmon "r$round-status" "$r"
    monitor_pid=$last_pid
    statusmon_up "$monitor_pid" 120 || problems="$problems the status monitor showed no window;"
  fi
  copies=1
  # The status monitor polls its printer every two seconds: the print it watches holds a few
  # cards, so that the moment falls within its exchanges with the printer as often as between.
  [ "$scene" = status ] && copies=$((2 + RANDOM % 4))
  if [ "$scene" = uninstall ]; then
    uninstall "r$round" "$r"
  else
    run "r$round" "$r" --sides $((1 + RANDOM % 2)) --copies $copies
  fi
  main=$last_pid
  second_pid=
  if [ "$scene" = second ]; then
    run "r$round-2" "$r" --sides 1
    second_pid=$last_pid
  fi
  # A random moment of the program's life: once it is there, within the time a print takes on
  # this machine (the setup host's life is the install's, or the uninstall's).
  span=$((print_ms * copies > 1000 ? print_ms * copies : 1000))
  [ "$scene" = install ] && span=$((host_ms > 200 ? host_ms : install_ms))
  [ "$scene" = uninstall ] && span=$uninstall_ms
  span=${life[$target/$scene]:-$span}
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
    [ -z "$victim" ] && [ "$delay" -gt 200 ] && life[$target/$scene]=$delay
    # The status monitor outlives the print it watches: a print that ended before the moment
    # shortens the life alike.
    [ "$scene" = status ] && ! alive "$main" && [ "$delay" -gt 200 ] && life[$target/$scene]=$delay
  fi
  if [ "$scene" = uninstall ]; then moment=uninstall; else moment=$(stage_of "$work/r$round.out"); fi
  # The setup host says nothing while it runs: its moment is the third of its life.
  if [ "$target" = setuphost ] && [ -n "$victim" ]; then
    moment=$scene-$(case $((delay * 3 / span)) in 0) echo early ;; 1) echo middle ;; *) echo late ;; esac)
  fi
  if [ -z "$victim" ]; then
    wait_run "$main" 300
    [ -n "$second_pid" ] && wait_run "$second_pid" 300
    [ -n "$monitor_pid" ] && end_statusmon "$monitor_pid"
    say "round $round: no $target to $action ($moment)"
    # The kept root an uninstall went through is installed again for the next rounds; a new
    # root goes with its programs.
    if [ "$scene" = uninstall ]; then
      run "r$round-again" "$r" --sides 1
      wait_run "$last_pid" 300
    fi
    if [ "$r" != "$root" ]; then
      for pid in $(programs_on "$r"); do kill -KILL "$pid" 2>/dev/null; done
      rm -rf "$r"
    fi
    took=$(($(date +%s) - round_start))
    [ "$took" -gt "$round_s" ] && round_s=$took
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
  [ "$scene" = uninstall ] && first="$first, $(uninstall_said "r$round")"
  [ -n "$second_pid" ] && wait_run "$second_pid" 300
  [ "$first" = hung ] && problems="$problems the run hung;"
  # The print the ended status monitor watched goes on as a print nobody watches: the printer
  # is not left to the dead.
  if [ "$target" = statusmon ]; then
    got=$(outcome_of "r$round" "$first")
    [ "$got" = "${expected[plain]}" ] || problems="$problems the print it watched: $got, not ${expected[plain]};"
  fi
  if [ "$action" = kill ]; then
    for _ in $(seq 1 50); do alive "$victim" || break; sleep 0.1; done
    alive "$victim" && problems="$problems the killed $target is still there;"
  fi
  if [ -n "$monitor_pid" ]; then
    # A status monitor that was only stopped goes on with its window; none of a killed one is
    # left: a new one comes up (the name every copy shares is free), the settings file is as a
    # sound one leaves it and the registry holds the keys it held.
    if [ "$target" = statusmon ] && [ "$action" = stop ] && ! alive "$monitor_pid"; then
      problems="$problems the stopped status monitor ended once continued;"
    fi
    end_statusmon "$monitor_pid"
    statusmon "r$round-status-next" "$r"
    statusmon_up "$last_pid" 120 || problems="$problems a new status monitor did not come up: [$(tail -1 "$work/r$round-status-next.out")];"
    end_statusmon "$last_pid"
    ini=$(statusmon_ini "$r")
    [ "$ini" = "$statusmon_ini_found" ] || [ "$ini" = "$statusmon_ini_left" ] ||
      problems="$problems the status monitor's settings file is neither as found nor as a sound one leaves it;"
    [ "$(registry_names "$r")" = "$registry_found" ] || problems="$problems the registry's keys changed;"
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
  if [ "$scene" = uninstall ]; then
    # The root the next runs installed again uninstalls as a sound one does, and installs again.
    uninstall "r$round-uninstall" "$r"
    wait_run "$last_pid" 300
    said=$(uninstall_said "r$round-uninstall")
    [ "$run_status" = "$uninstall_status" ] && [ "$said" = "$uninstalled" ] ||
      problems="$problems the next uninstall: status $run_status, $said;"
    files=$(root_files "$r")
    [ "$files" = "$files_uninstalled" ] ||
      problems="$problems the next uninstall left the root's files otherwise:$(diff <(echo "$files_uninstalled") <(echo "$files") | grep '^[<>]' | head -5 | tr '\n' ' ');"
    registry=$(registry_names "$r")
    [ "$registry" = "$registry_uninstalled" ] ||
      problems="$problems the next uninstall left the registry otherwise:$(diff <(echo "$registry_uninstalled") <(echo "$registry") | grep '^[<>]' | head -5 | tr '\n' ' ');"
    settle "$r" >/dev/null || problems="$problems programs left after the next uninstall;"
    run "r$round-again" "$r" --sides 1
    wait_run "$last_pid" 300
    got=$(outcome_of "r$round-again" "$run_status")
    [ "$got" = "${expected[plain]}" ] || problems="$problems installed again: $got, not ${expected[plain]};"
  fi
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
  took=$(($(date +%s) - round_start))
  [ "$took" -gt "$round_s" ] && round_s=$took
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
