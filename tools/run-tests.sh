#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs every test of both builds, then builds the fuzz targets with clang and gives each a short
# run (tools/run-fuzz.sh), and drives the windows on an X server (Xvfb). Usage:
# bash tools/run-tests.sh [plain|sanitize|fuzz|desktop]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # The test programs' shared precompiled header (QV_TEST_PCH) is cached only this way.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
# Ninja where there is one (a folder first configured for make keeps make).
generator() {
  local dir=$1
  if command -v ninja >/dev/null 2>&1 && { [ ! -f "$dir/CMakeCache.txt" ] || grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; }; then
    echo -GNinja
  fi
}

# Test programs run by every stage, for the one summary line at the end.
passed=0
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" $(generator "$dir") "${launcher[@]}" -DQV_TEST_PCH=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 900 | tee "$dir/ctest-summary.txt"
  local ran
  ran=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest-summary.txt")
  passed=$((passed + ${ran:-0}))
}

what=${1:-all}
if [[ $what == all || $what == plain ]]; then
  # Line tables only (-g1): enough for backtraces, and a good deal quicker to build than -g.
  # The benchmarks are run by hand, never here: QV_BUILD_BENCH=ON builds them.
  run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DQV_BUILD_BENCH="${QV_BUILD_BENCH:-OFF}"
fi
if [[ $what == all || $what == sanitize ]]; then
  # Modules loaded side by side may each export the same well-known symbol (an ordinal table).
  # Leaks fail a test; tools/lsan.supp lists the few allocations meant to live as long as the process.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_odr_violation=0
  export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_build build-sanitize -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" -DQV_SANITIZE=ON \
    -DQV_BUILD_BENCH=OFF
fi
if [[ $what == all || $what == fuzz ]]; then
  # Its own build: clang, libFuzzer and the sanitizers on every module; only the fuzz targets.
  cmake -S . -B build-fuzz $(generator build-fuzz) "${launcher[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DQV_FUZZ=ON -DQV_BUILD_BENCH=OFF \
    >/dev/null
  cmake --build build-fuzz -j"$jobs" --target qvfuzz
  bash tools/run-fuzz.sh build-fuzz 20 | tee build-fuzz/fuzz-summary.txt
  passed=$((passed + $(grep -c '^fuzz .*seeds pass' build-fuzz/fuzz-summary.txt)))
fi
if [[ $what == all || $what == desktop ]]; then
  # The windows on a real X server (Xvfb) driven by real X input events, each program started as
  # its own process by tools/run-desktop.sh. Uses the plain build.
  cmake -S . -B build "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
  cmake --build build -j"$jobs" --target desktop_test qvdesktop qvxshot QV4100StatusTool QvSetupHost setup QVSetupW \
    VLPSSUPW64 QvOptionService
  QV_DESKTOP_BUILD=build xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" build/bin/desktop_test | tee build/desktop-summary.txt
  passed=$((passed + $(grep -c '^\[       OK \]' build/desktop-summary.txt)))
fi
# Every stage above stops the script on its first failure, so reaching here means none failed.
echo "tests: $passed passed, 0 failed"
