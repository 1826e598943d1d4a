# Sourced by tools/run-tests.sh and tools/stress-tests.sh: how many test programs ctest runs at once
# in a build folder on a number of processors (why: tools/run-tests.sh, run_ctest).
# Usage: test_jobs BUILD_DIR PROCESSORS
test_jobs() {
  local dir=$1 processors=$2
  if grep -qE '^QV_(SANITIZE|FUZZ):BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null; then
    echo $((2 * processors))
  else
    echo $((4 * processors))
  fi
}
