#!/usr/bin/env bash
# Runs the tests of a build while busy loops take the same processors, several rounds, to show
# that no result hangs on how quickly a thread is scheduled. Not a CI stage (too slow): run it
# before handing in work that touches waits, time-outs or the time source.
# Usage: bash tools/stress-tests.sh [build dir, default build] [rounds, default 3]
#   QV_STRESS_CPUS   processors to pin the tests and the loops to (default: the last two of this
#                    machine, e.g. "6,7"); pick ones nobody else pins
#   QV_STRESS_LOOPS  busy loops (default: twice the number of processors)
#   QV_STRESS_TESTS  a ctest -R pattern to limit the run (default: every test)
# A sanitizer build (configured with -DQV_SANITIZE=ON) gets the options tools/run-tests.sh uses.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
rounds=${2:-3}
if [ ! -f "$dir/CTestTestfile.cmake" ]; then
  echo "stress-tests: $dir is not a configured build folder" >&2
  exit 2
fi
last=$(($(nproc) - 1))
cpus=${QV_STRESS_CPUS:-$((last > 0 ? last - 1 : 0)),$last}
count=$(echo "$cpus" | tr ',' '\n' | wc -l)
loops=${QV_STRESS_LOOPS:-$((2 * count))}
pattern=${QV_STRESS_TESTS:-}

if grep -q '^QV_SANITIZE:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_odr_violation=0
  export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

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

passed=0
results=()
for round in $(seq "$rounds"); do
  log=$dir/stress-round-$round.log
  args=(--test-dir "$dir" --output-on-failure -j"$count" --timeout 1800)
  [ -n "$pattern" ] && args+=(-R "$pattern")
  start=$(date +%s)
  if taskset -c "$cpus" ctest "${args[@]}" >"$log" 2>&1; then
    passed=$((passed + 1))
    outcome=passed
  else
    outcome="FAILED: $(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (.*/\1/p' "$log" | tr '\n' ' ')"
  fi
  summary=$(grep -E 'tests passed' "$log" || echo "no summary")
  results+=("round $round ($(($(date +%s) - start)) s, $loops loops on cpus $cpus): $summary; $outcome")
  echo "${results[-1]}"
done
echo "stress-tests: $passed of $rounds rounds passed (logs: $dir/stress-round-*.log)"
[ "$passed" -eq "$rounds" ]
