#!/usr/bin/env bash
# The tests CI runs, in four stages, each printing its time:
#   plain     the plain build (g++, optimised) and every test of it
#   desktop   the windows on X servers (Xvfb), driven by real X input, from the plain build; its
#             cases in shards side by side (tools/run-desktop-tests.sh)
#   sanitize  one clang build with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
#             coverage instrumentation on every module, and every test of it
#   fuzz      the fuzz targets of that same build, each given a short run (tools/run-fuzz.sh)
#   thread    a clang build with ThreadSanitizer (QV_TSAN) of the threaded programs only, and their
#             tests: the status monitor's windows, the spooler and its end-to-end tests, the monitor
#             service, the port monitor and qvprint's end-to-end tests; a data race reported by any
#             program they start fails it
# The builds are unity builds (QV_UNITY, cmake/unity.cmake): a good deal less to compile. Where
# the sanitize or thread stage follows, its build begins with the plain stage, on what processor
# time that leaves (start_background_build), so the stage's time holds only what is left of it.
# Usage: bash tools/run-tests.sh [all|plain|desktop|sanitize|fuzz|thread]...
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# Compiles at once: two more than processors, as Ninja chooses by itself; one waiting on the disk
# leaves its processor to another.
compiles=$((jobs + 2))
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # The shared precompiled headers (QV_TEST_PCH, QV_PCH) are cached only this way.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  # Paths below the checkout are hashed relative to it, so that clones and worktrees of the
  # project share one cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # A miss costs no preprocessor run of its own: the cache keys on the dependency files the
  # compiler writes anyway. It is also the way a precompiled header's own compile is found again:
  # the preprocessor's way took the header's earlier output for an input and missed every time,
  # and with it every file that includes the header.
  export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
fi
# Ninja where there is one (a folder first configured for make keeps make).
generator() {
  local dir=$1
  if command -v ninja >/dev/null 2>&1 && { [ ! -f "$dir/CMakeCache.txt" ] || grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; }; then
    echo -GNinja
  fi
}

# Why these options: tools/test-jobs.sh (asan_options); tools/lsan.supp lists the few allocations
# meant to live as long as the process.
sanitizer_options() {
  export ASAN_OPTIONS=$asan_options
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
  # reports exact and runs the tests a good deal quicker than -O0; assertions stay on. The modules
  # share precompiled headers too (QV_PCH), which spare clang a fifth of their compile time; g++'s
  # took longer to load than they saved, so the plain build has none.
  cmake -S . -B build-sanitize $(generator build-sanitize) "${launcher[@]}" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DQV_TEST_PCH=ON -DQV_PCH=ON -DQV_UNITY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DQV_FUZZ=ON -DQV_BUILD_BENCH=OFF >/dev/null
}

configure_thread() {
  # As the sanitizer build, -O1 and line tables; ThreadSanitizer cannot share that build.
  cmake -S . -B build-thread $(generator build-thread) "${launcher[@]}" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DQV_TEST_PCH=ON -DQV_PCH=ON -DQV_UNITY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DQV_TSAN=ON -DQV_BUILD_BENCH=OFF >/dev/null
}
# The threaded programs' tests (thread_tests, tools/test-jobs.sh) are built from these targets: the
# thread stage builds only these, not the whole project.
thread_targets=(statusui_startup_test statusui_window_test statusui_grids_test statusui_conditions_test
  statusui_printer_select_test statusui_other_test platform_spooler_test monitor_service_test monitor_port_test
  e2e_shared_spooler_test e2e_qvprint_test e2e_shared_printer_test)
# Every report goes to a file (tools/own-network.sh), so that one from a program a test started (a
# service, qvprint, the printer) is seen as well as the test program's own.
thread_options() {
  rm -rf "$PWD/build-thread/tsan-reports"
  mkdir -p "$PWD/build-thread/tsan-reports"
  export QV_TSAN_REPORTS=$PWD/build-thread/tsan-reports TSAN_OPTIONS=second_deadlock_stack=1
}

# Test programs run by every stage, for the one summary line at the end.
passed=0
# Test programs at once: most of a test's time is spent waiting (for the emulated printer, for the
# scaled time-outs it proves), not computing. Measured on 2 processors: the plain build's tests
# take about 70 s of processor time in 360 s, the sanitizer build's about 280 s in 590 s. Hence
# four programs per processor for the plain build, two for the sanitizer build, whose instrumented
# programs keep a processor busy about half the time. tools/stress-tests.sh runs them alike.
source tools/test-jobs.sh
# Usage: run_ctest BUILD_DIR [more ctest arguments]
run_ctest() {
  local dir=$1 rc=0 private_tmp
  private_tmp_command
  "${private_tmp[@]}" ctest --test-dir "$dir" --output-on-failure -j"$(test_jobs "$dir" "$jobs")" --timeout "$(test_guard)" "${@:2}" \
    | tee "$dir/ctest-summary.txt" || rc=$?
  if [ $rc -ne 0 ]; then
    failure_digest "$dir/ctest-summary.txt"
    return $rc
  fi
  local ran
  ran=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest-summary.txt")
  passed=$((passed + ${ran:-0}))
}
# The failed assertions and the sanitizers' reports once more, after ctest's summary: a log that
# keeps only its head and its tail (as CI's does) then still shows why a test failed, which the
# middle of a long program's output would otherwise hide.
failure_digest() {
  echo "== what failed, from $1:"
  awk '/: Failure$/ { left = 8 }
       /\[  FAILED  \]|ERROR: [A-Za-z]*Sanitizer|runtime error:|^SUMMARY: / { print; next }
       left > 0 { print; left-- }' "$1" | head -n 120
}

# Where the sanitize stage follows, its build goes on beside the plain stage and the desktop stage
# at the lowest priority there is (SCHED_IDLE: it runs only on a processor nothing else wants).
# The plain build leaves processors idle while it links and while its last long files compile
# alone, and the tests spend most of their time waiting; the sanitizer build takes only what they
# leave, so the plain stage takes as long as before. Its own process group, so that a run ending
# early ends it too; its output goes to a log. The sanitize stage builds again in the foreground,
# which finds nothing left to do or shows the step that failed.
# The thread stage's build goes on alike, once the sanitizer build has ended where both follow, so
# that the sanitizer build, needed first, never shares those processors with it.
declare -A background_build=() background_build_start=()
start_background_build() {
  local lowest=(nice -n 19) builds=() steps=()
  chrt --idle 0 true 2>/dev/null && lowest=(chrt --idle 0)
  if [[ " ${stages[*]} " == *" sanitize "* ]]; then
    configure_sanitize
    builds+=(build-sanitize)
  fi
  if [[ " ${stages[*]} " == *" thread "* ]]; then
    configure_thread
    builds+=(build-thread)
  fi
  local dir
  for dir in "${builds[@]}"; do
    background_build_start[$dir]=$SECONDS
    # A process group of its own (job control, for this one start) but not a session: where the
    # kernel groups processes by session for fair shares (autogroup), a session of its own would
    # have a fair share of the processors whatever its priority.
    set -m
    if [ "$dir" = build-thread ]; then
      (after=${background_build[build-sanitize]:-}
       while [ -n "$after" ] && kill -0 "$after" 2>/dev/null; do sleep 2; done
       exec "${lowest[@]}" cmake --build build-thread -j"$compiles" --target "${thread_targets[@]}") \
        >build-thread/background-build.log 2>&1 &
    else
      "${lowest[@]}" cmake --build build-sanitize -j"$compiles" >build-sanitize/background-build.log 2>&1 &
    fi
    background_build[$dir]=$!
    set +m
    echo "(the $dir build goes on beside, on idle processors: $dir/background-build.log)"
  done
}

finish_background_build() {
  local dir=$1
  [ -n "${background_build[$dir]:-}" ] || return 0
  local rc=0
  wait "${background_build[$dir]}" || rc=$?
  unset "background_build[$dir]"
  echo "(the $dir build begun beside $([ $rc -eq 0 ] && echo ended || echo FAILED) after $(minutes $((SECONDS - background_build_start[$dir]))))"
  tail -n 3 "$dir/background-build.log"
}

end_background_build() {
  local pid
  for pid in "${background_build[@]}"; do kill -- -"$pid" 2>/dev/null; done
  return 0
}

stage_plain() {
  if [[ " ${stages[*]} " == *" sanitize "* || " ${stages[*]} " == *" thread "* ]]; then start_background_build; fi
  configure_plain
  cmake --build build -j"$compiles"
  run_ctest build
}

stage_desktop() {
  # Each program started as its own process by tools/run-desktop.sh.
  configure_plain
  # The setup disk too: the status monitor and the setup programs run from the copy laid out there.
  cmake --build build -j"$compiles" --target desktop_test qvdesktop qvxshot QV4100StatusTool QvSetupHost setup QVSetupW \
    VLPSSUPW64 QvOptionService qvdisk
  bash tools/run-desktop-tests.sh build | tee build/desktop-summary.txt
  passed=$((passed + $(grep -c '^\[       OK \]' build/desktop-summary.txt)))
}

stage_sanitize() {
  finish_background_build build-sanitize
  configure_sanitize
  cmake --build build-sanitize -j"$compiles"
  sanitizer_options
  run_ctest build-sanitize
}

stage_fuzz() {
  configure_sanitize
  cmake --build build-sanitize -j"$compiles" --target qvfuzz
  # About a minute and a half in all: each target 20 s where the processors run them in a few
  # turns, down to 5 s where they take many (on 2 processors, ten turns of 9 s).
  local targets turns seconds
  targets=$(ls fuzz/corpus | wc -l)
  turns=$(((targets + jobs - 1) / jobs))
  seconds=$((90 / turns))
  ((seconds > 20)) && seconds=20
  ((seconds < 5)) && seconds=5
  bash tools/run-fuzz.sh build-sanitize "$seconds" | tee build-sanitize/fuzz-summary.txt
  passed=$((passed + $(grep -c '^fuzz .*seeds pass' build-sanitize/fuzz-summary.txt)))
}

stage_thread() {
  finish_background_build build-thread
  configure_thread
  cmake --build build-thread -j"$compiles" --target "${thread_targets[@]}"
  thread_options
  local rc=0 reports
  run_ctest build-thread -R "$thread_tests" || rc=$?
  reports=$(find build-thread/tsan-reports -type f | sort)
  if [ -n "$reports" ]; then
    echo "== ThreadSanitizer reports, from $(echo "$reports" | wc -l) programs:"
    # shellcheck disable=SC2086
    cat $reports
    # shellcheck disable=SC2086
    grep -h '^SUMMARY: ThreadSanitizer' $reports | sort | uniq -c
    rc=1
  fi
  return $rc
}

stages=("$@")
if [ ${#stages[@]} -eq 0 ] || [ "${stages[0]}" = all ]; then stages=(plain desktop sanitize fuzz thread); fi
for stage in "${stages[@]}"; do
  case $stage in
    plain|desktop|sanitize|fuzz|thread) ;;
    *) echo "run-tests: no stage '$stage' (plain, desktop, sanitize, fuzz, thread or all)" >&2; exit 2 ;;
  esac
done
minutes() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }
times=()
current=
# A failing stage ends the script (set -e): its time is still told.
trap 'rc=$?; end_background_build; [ $rc -ne 0 ] && [ -n "$current" ] && echo "== stage $current FAILED after $(minutes $((SECONDS - start)))"' EXIT
total_start=$SECONDS
for stage in "${stages[@]}"; do
  start=$SECONDS
  current=$stage
  echo "== stage $stage"
  "stage_$stage"
  current=
  took=$(minutes $((SECONDS - start)))
  times+=("$(printf '%-9s %s' "$stage" "$took")")
  echo "== stage $stage passed in $took"
done
# Every stage above stops the script on its first failure, so reaching here means none failed.
echo "stage times on $jobs processors:"
printf '  %s\n' "${times[@]}" "$(printf '%-9s %s' total "$(minutes $((SECONDS - total_start)))")"
echo "tests: $passed passed, 0 failed"
