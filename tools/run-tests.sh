#!/usr/bin/env bash
# The tests CI runs, in four stages, each printing its time:
#   plain     the plain build (g++, optimised) and every test of it
#   desktop   the windows on X servers (Xvfb), driven by real X input, from the plain build; its
#             cases in shards side by side (tools/run-desktop-tests.sh)
#   sanitize  one clang build with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
#             coverage instrumentation on every module, and every test of it
#   fuzz      the fuzz targets of that same build, each given a short run (tools/run-fuzz.sh)
# Both builds are unity builds (QV_UNITY, cmake/unity.cmake): a good deal less to compile.
# The whole run (no stage named, or all) runs the tests beside the builds (see the end): the
# sanitizer build, then its tests beside the plain build, then the plain tests and the desktop stage
# beside the fuzz stage. Stages named run one after the other. A stage's time is that of its build
# and its run.
# Usage: bash tools/run-tests.sh [all|plain|desktop|sanitize|fuzz]...
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# Compiles at once: two more than processors, as Ninja chooses by itself; one waiting on the disk
# leaves its processor to another.
compiles=$((jobs + 2))
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # The test programs' shared precompiled header (QV_TEST_PCH) is cached only this way.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  # Paths below the checkout are hashed relative to it, so that clones and worktrees of the
  # project share one cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
# Ninja where there is one (a folder first configured for make keeps make).
generator() {
  local dir=$1
  if command -v ninja >/dev/null 2>&1 && { [ ! -f "$dir/CMakeCache.txt" ] || grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; }; then
    echo -GNinja
  fi
}

# Modules loaded side by side may each export the same well-known symbol (an ordinal table).
# Leaks fail a test; tools/lsan.supp lists the few allocations meant to live as long as the process.
sanitizer_options() {
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_odr_violation=0
  export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}

configure_plain() {
  # Line tables only (-g1): enough for backtraces, and a good deal quicker to build than -g.
  # The benchmarks are run by hand, never here: QV_BUILD_BENCH=ON builds them.
  cmake -S . -B build $(generator build) "${launcher[@]}" -DQV_TEST_PCH=ON -DQV_UNITY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DQV_BUILD_BENCH="${QV_BUILD_BENCH:-OFF}" >/dev/null
}

configure_sanitize() {
  # clang, because libFuzzer is clang's: the fuzz targets link against the same instrumented
  # modules the tests run, so everything is compiled once for both. -O1 keeps the sanitizers'
  # reports exact and runs the tests a good deal quicker than -O0; assertions stay on.
  cmake -S . -B build-sanitize $(generator build-sanitize) "${launcher[@]}" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DQV_TEST_PCH=ON -DQV_UNITY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DQV_FUZZ=ON -DQV_BUILD_BENCH=OFF >/dev/null
}

# Test programs at once: most of a test's time is spent waiting (for the emulated printer, for the
# scaled time-outs it proves), not computing. Measured on 2 processors: the plain build's tests
# take about 70 s of processor time in 360 s, the sanitizer build's about 280 s in 590 s. Hence
# four programs per processor for the plain build, two for the sanitizer build, whose instrumented
# programs keep a processor busy about half the time. tools/stress-tests.sh runs them alike.
source tools/test-jobs.sh
run_ctest() {
  local dir=$1
  ctest --test-dir "$dir" --output-on-failure -j"$(test_jobs "$dir" "$jobs")" --timeout "$(test_guard)" | tee "$dir/ctest-summary.txt"
}

# Each stage is a build and a run of what it built. A build function stops at its first failing
# step (&&), so that it fails alike where errexit is not in force; a run stops on its first failure.
build_plain() {
  configure_plain && cmake --build build -j"$compiles"
}
run_plain() {
  run_ctest build
}

build_desktop() {
  # Each program started as its own process by tools/run-desktop.sh.
  configure_plain && cmake --build build -j"$compiles" --target desktop_test qvdesktop qvxshot QV4100StatusTool \
    QvSetupHost setup QVSetupW VLPSSUPW64 QvOptionService
}
run_desktop() {
  bash tools/run-desktop-tests.sh build | tee build/desktop-summary.txt
}

build_sanitize() {
  configure_sanitize && cmake --build build-sanitize -j"$compiles"
}
run_sanitize() {
  sanitizer_options
  run_ctest build-sanitize
}

build_fuzz() {
  configure_sanitize && cmake --build build-sanitize -j"$compiles" --target qvfuzz
}
run_fuzz() {
  # About a minute and a half in all: each target 20 s where the processors run them in a few
  # turns, down to 5 s where they take many (on 2 processors, ten turns of 9 s).
  local targets turns seconds
  targets=$(ls fuzz/corpus | wc -l)
  turns=$(((targets + jobs - 1) / jobs))
  seconds=$((90 / turns))
  ((seconds > 20)) && seconds=20
  ((seconds < 5)) && seconds=5
  bash tools/run-fuzz.sh build-sanitize "$seconds" | tee build-sanitize/fuzz-summary.txt
}

# Test programs and fuzz targets a stage passed, from its summary.
passed_in() {
  case $1 in
    plain) sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' build/ctest-summary.txt ;;
    desktop) grep -c '^\[       OK \]' build/desktop-summary.txt || true ;;
    sanitize) sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' build-sanitize/ctest-summary.txt ;;
    fuzz) grep -c '^fuzz .*seeds pass' build-sanitize/fuzz-summary.txt || true ;;
  esac
}

stages=("$@")
whole=
if [ ${#stages[@]} -eq 0 ] || [ "${stages[0]}" = all ]; then stages=(plain desktop sanitize fuzz); whole=1; fi
for stage in "${stages[@]}"; do
  case $stage in
    plain|desktop|sanitize|fuzz) ;;
    *) echo "run-tests: no stage '$stage' (plain, desktop, sanitize, fuzz or all)" >&2; exit 2 ;;
  esac
done
minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
# Seconds each stage took: its build and its run, each timed on its own.
declare -A took
# step PART STAGE [NICE]: the stage's build or run in a subshell that stops on its first failure,
# at that priority (default 0); its time is added to the stage's. A failure ends the script,
# telling the stage's time so far.
step() {
  local started=$SECONDS rc
  set +e
  ( set -e; renice -n "${3:-0}" -p $BASHPID >/dev/null 2>&1 || true; "$1_$2" )
  rc=$?
  set -e
  took[$2]=$((${took[$2]:-0} + SECONDS - started))
  if [ $rc -ne 0 ]; then
    echo "== stage $2 FAILED after $(minutes "${took[$2]}")"
    exit 1
  fi
}

# pid of each run going on beside others, by stage; a run that ends early ends them too (each runs
# in a process group of its own).
declare -A beside
logs=$(mktemp -d)
trap 'for pid in "${beside[@]}"; do kill -- -"$pid" 2>/dev/null; done; rm -rf "$logs"' EXIT
# run_beside STAGE NICE: the stage's run in the background at that priority, its output kept for
# join_run.
run_beside() {
  set -m
  (
    renice -n "$2" -p $BASHPID >/dev/null 2>&1 || true
    set +e
    started=$SECONDS
    ( set -e; "run_$1" ) >"$logs/$1" 2>&1
    echo "$? $((SECONDS - started))" >"$logs/$1.result"
  ) &
  beside[$1]=$!
  set +m
}
# join_run STAGE: waits for the stage's run, prints its output and tells how the stage went.
join_run() {
  local rc seconds
  wait "${beside[$1]}" || true
  unset "beside[$1]"
  echo "== stage $1: its run"
  cat "$logs/$1"
  read -r rc seconds <"$logs/$1.result"
  took[$1]=$((${took[$1]:-0} + seconds))
  if [ "$rc" -ne 0 ]; then
    echo "== stage $1 FAILED after $(minutes "${took[$1]}")"
    exit 1
  fi
  echo "== stage $1 passed in $(minutes "${took[$1]}")"
}

total_start=$SECONDS
if [ -n "$whole" ]; then
  # The whole run. A test run mostly waits (for the emulated printer, for the scaled time-outs it
  # proves), while a build keeps every processor busy, so the runs go beside the builds:
  #   the sanitizer build;
  #   the sanitizer tests, the longest run, beside the plain build;
  #   the plain tests, then the desktop stage, beside the fuzz stage and what is left of the
  #   sanitizer tests.
  # The plain build runs at a lower priority (nice 10) than the sanitizer tests beside it: the
  # processor time the tests take is the same either way, but a test then runs much as it does
  # alone, within its guard, while the build takes what the tests leave. (With the tests at the
  # lower priority, one ran past its 600 s guard on two busy processors.) The fuzz targets, each
  # given a fixed time, run at the lowest priority (nice 19) and take what the plain and desktop
  # tests leave of the processors. The output of a run beside others is printed once the plain and
  # desktop tests are done.
  echo "== stage sanitize"
  step build sanitize
  echo "== stage fuzz"
  step build fuzz
  echo "== stage sanitize: its tests run beside the plain build"
  run_beside sanitize 0
  echo "== stage plain"
  step build plain 10
  echo "== stage desktop"
  step build desktop 10
  echo "== stage fuzz: its targets run beside the plain tests"
  run_beside fuzz 19
  echo "== stage plain: its run"
  step run plain
  echo "== stage plain passed in $(minutes "${took[plain]}")"
  echo "== stage desktop: its run"
  step run desktop
  echo "== stage desktop passed in $(minutes "${took[desktop]}")"
  join_run sanitize
  join_run fuzz
  stages=(sanitize fuzz plain desktop)
else
  for stage in "${stages[@]}"; do
    echo "== stage $stage"
    step build "$stage"
    step run "$stage"
    echo "== stage $stage passed in $(minutes "${took[$stage]}")"
  done
fi
# Every stage above stops the script on its first failure, so reaching here means none failed.
passed=0
for stage in "${stages[@]}"; do
  passed=$((passed + $(passed_in "$stage")))
done
if [ -n "$whole" ]; then
  echo "stage times on $jobs processors (each stage's build and run; the runs went beside builds and runs):"
else
  echo "stage times on $jobs processors:"
fi
for stage in "${stages[@]}"; do
  printf '  %-9s %s\n' "$stage" "$(minutes "${took[$stage]}")"
done
printf '  %-9s %s\n' total "$(minutes $((SECONDS - total_start)))"
echo "tests: $passed passed, 0 failed"
