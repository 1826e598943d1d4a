#!/usr/bin/env bash
# Runs a CI stage's tests while busy loops take the same processors, several rounds, to show that
# no result hangs on how quickly a thread is scheduled. Not a CI stage (too slow): run it before
# handing in work that touches waits, time-outs or the time source.
# Usage: bash tools/stress-tests.sh [stage or build dir] [rounds, default 3]
#   plain     the tests of the plain build (build/)
#   sanitize  the tests of the sanitizer build (build-sanitize/)
#   fuzz      the fuzz targets' short runs (tools/run-fuzz.sh) of the sanitizer build
#   thread    the threaded programs' tests of the ThreadSanitizer build (build-thread/)
#   desktop   the windows on Xvfb (desktop_test) from the plain build
#   all       each of them in turn, every one for the given rounds
#   a folder  the tests of that configured build folder (the default: build)
# A stage runs what bash tools/run-tests.sh STAGE built: run that first.
#   QV_STRESS_CPUS   processors to pin the tests and the loops to (default: the last two of this
#                    machine, e.g. "6,7"); pick ones nobody else pins
#   QV_STRESS_LOOPS  busy loops (default: four per processor, the load a test must bear)
#   QV_STRESS_TESTS  limits the run: a ctest -R pattern (plain, sanitize, a folder), a GoogleTest
#                    filter (desktop), target names (fuzz, e.g. "ini registry")
# A sanitizer build (configured with -DQV_SANITIZE=ON or -DQV_FUZZ=ON) gets the options
# tools/run-tests.sh uses.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/test-jobs.sh
what=${1:-build}
rounds=${2:-3}
last=$(($(nproc) - 1))
cpus=${QV_STRESS_CPUS:-$((last > 0 ? last - 1 : 0)),$last}
count=$(echo "$cpus" | tr ',' '\n' | wc -l)
loops=${QV_STRESS_LOOPS:-$((4 * count))}
pattern=${QV_STRESS_TESTS:-}

case $what in
  all) stages=(plain sanitize fuzz desktop) ;;
  plain|sanitize|fuzz|desktop|thread) stages=("$what") ;;
  *) stages=("dir:$what") ;;
esac

# The build folder a stage needs, and a check that it is there.
folder() {
  case $1 in
    plain|desktop) echo build ;;
    sanitize|fuzz) echo build-sanitize ;;
    thread) echo build-thread ;;
    dir:*) echo "${1#dir:}" ;;
  esac
}
for stage in "${stages[@]}"; do
  dir=$(folder "$stage")
  if [ ! -f "$dir/CTestTestfile.cmake" ]; then
    echo "stress-tests: $dir is not a configured build folder (bash tools/run-tests.sh ${stage#dir:} makes it)" >&2
    exit 2
  fi
  need=
  case $stage in
    desktop) need=$dir/bin/desktop_test ;;
    fuzz) need=$dir/bin/fuzz_ini ;;
  esac
  if [ -n "$need" ] && [ ! -x "$need" ]; then
    echo "stress-tests: $need is missing: bash tools/run-tests.sh $stage builds it" >&2
    exit 2
  fi
done

sanitizer_options() {
  if sanitizer_build "$1"; then
    export ASAN_OPTIONS=$asan_options
    export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  fi
}

busy=()
stop_loops() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_loops EXIT
for _ in $(seq "$loops"); do
  taskset -c "$cpus" sh -c 'while :; do :; done' &
  busy+=($!)
done

# One round of a stage, its output in $log; the status is the round's outcome.
round() {
  local stage=$1 dir=$2 log=$3
  case $stage in
    fuzz)
      QV_FUZZ_JOBS=$count QV_FUZZ_TARGETS=$pattern taskset -c "$cpus" bash tools/run-fuzz.sh "$dir" 20 >"$log" 2>&1 ;;
    desktop)
      taskset -c "$cpus" bash tools/run-desktop-tests.sh "$dir" "" "$pattern" >"$log" 2>&1 ;;
    *)
      # The loops leave the programs a third to a half of the processors: each gets CI's guard in
      # processor time, so that only a program that hangs, not one that computes, runs past it.
      local jobs factor
      jobs=$(test_jobs "$dir" "$count")
      factor=$(guard_factor "$jobs" "$loops")
      local args=(--test-dir "$dir" --output-on-failure -j"$jobs" --timeout "$(test_guard "$factor")")
      if [ -n "$pattern" ]; then
        args+=(-R "$pattern")
      elif [ "$stage" = thread ]; then
        args+=(-R "$thread_tests")
      fi
      QV_TEST_GUARD_FACTOR=$factor taskset -c "$cpus" ctest "${args[@]}" >"$log" 2>&1 ;;
  esac
}
# What a round's log says: ran and failed.
summary() {
  local stage=$1 log=$2
  case $stage in
    fuzz) echo "$(grep -c '^fuzz .*seeds pass' "$log") targets passed; failed: $(sed -n 's/^fuzz \([^:]*\): an* .*/\1/p' "$log" | tr '\n' ' ')" ;;
    desktop) echo "$(grep -c '^\[       OK \]' "$log") cases passed; failed: $(sed -n 's/^\[  FAILED  \] \([^ ]*\) (.*/\1/p' "$log" | tr '\n' ' ')" ;;
    *) echo "$(grep -E 'tests passed' "$log" || echo 'no summary'); failed: $(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (.*/\1/p' "$log" | tr '\n' ' ')" ;;
  esac
}

failed=0
report=()
for stage in "${stages[@]}"; do
  dir=$(folder "$stage")
  name=${stage#dir:}
  passed=0
  for r in $(seq "$rounds"); do
    log=$dir/stress-${name//\//_}-round-$r.log
    start=$(date +%s)
    if (sanitizer_options "$dir"; round "$stage" "$dir" "$log"); then
      passed=$((passed + 1))
      outcome=passed
    else
      outcome=FAILED
    fi
    echo "$name round $r ($(($(date +%s) - start)) s, $loops loops on cpus $cpus): $outcome; $(summary "$stage" "$log")"
  done
  report+=("$name: $passed of $rounds rounds passed (logs: $dir/stress-${name//\//_}-round-*.log)")
  [ "$passed" -eq "$rounds" ] || failed=1
done
printf 'stress-tests: %s\n' "${report[@]}"
exit $failed
