# Sourced by tools/run-tests.sh and tools/stress-tests.sh: how many test programs ctest runs at once
# in a build folder on a number of processors (why: tools/run-tests.sh, run_ctest), and whether a
# build folder is a sanitizer build.

# Whether BUILD_DIR was configured with the sanitizers (-DQV_SANITIZE=ON or -DQV_FUZZ=ON).
sanitizer_build() {
  grep -qE '^QV_(SANITIZE|FUZZ):BOOL=ON' "$1/CMakeCache.txt" 2>/dev/null
}

# Usage: test_jobs BUILD_DIR PROCESSORS
test_jobs() {
  local dir=$1 processors=$2
  if sanitizer_build "$dir"; then
    echo $((2 * processors))
  else
    echo $((4 * processors))
  fi
}
