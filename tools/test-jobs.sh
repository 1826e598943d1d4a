# Sourced by tools/run-tests.sh and tools/stress-tests.sh: how many test programs ctest runs at once
# in a build folder on a number of processors (why: tools/run-tests.sh, run_ctest), whether a build
# folder is a sanitizer build, and how long a test program may run.

# Whether BUILD_DIR was configured with the sanitizers (-DQV_SANITIZE=ON or -DQV_FUZZ=ON) or with
# ThreadSanitizer (-DQV_TSAN=ON), whose programs are as slow.
sanitizer_build() {
  grep -qE '^QV_(SANITIZE|FUZZ|TSAN):BOOL=ON' "$1/CMakeCache.txt" 2>/dev/null
}

# The thread build's tests (tools/run-tests.sh, stage thread), a ctest pattern: that build has only
# the threaded programs and what they need.
thread_tests='^(statusui_|platform_spooler_test|monitor_service_test|monitor_port_test|e2e_shared_spooler_test|e2e_qvprint_test|e2e_shared_printer_test)'

# AddressSanitizer's options for the tests of the sanitizer build (tools/run-tests.sh, stage sanitize).
# Modules loaded side by side may each export the same well-known symbol (an ordinal table). Leaks
# fail a test. Freed memory is held back 32 MB deep rather than 256 MB, and an allocation keeps 8
# frames of its stack rather than 30: in a program that allocates much (the setup wizard's tests)
# the fresh pages the deeper quarantine touched and the longer stacks cost a fifth of its processor
# time, most of it the kernel's; a use after free is still caught for the 32 MB freed last. A
# suppression (tools/lsan.supp) must then name a function within those 8 frames.
asan_options=detect_leaks=1:abort_on_error=1:detect_odr_violation=0:quarantine_size_mb=32:malloc_context_size=8

# Usage: test_jobs BUILD_DIR PROCESSORS
test_jobs() {
  local dir=$1 processors=$2
  if sanitizer_build "$dir"; then
    echo $((2 * processors))
  else
    echo $((4 * processors))
  fi
}

# The guard against a test program that hangs: seconds a program may run before ctest ends it.
# Given to ctest rather than set on each test, so that a run which takes processors from the tests
# on purpose (tools/stress-tests.sh) can give a program the same processor time in longer; the
# end-to-end tests' ceilings on their waits for an event grow alike (QV_TEST_GUARD_FACTOR).
# Usage: test_guard [FACTOR]
test_guard() {
  awk -v f="${1:-1}" 'BEGIN { printf "%d", 600 * f }'
}

# How many times longer the same processor time lasts for TEST_JOBS programs at once beside
# OTHER_BUSY_THREADS that never wait.
# Usage: guard_factor TEST_JOBS OTHER_BUSY_THREADS
guard_factor() {
  awk -v j="$1" -v b="$2" 'BEGIN { printf "%.2f", (j + b) / j }'
}

# The command to put before a test run so that its /tmp, where every test makes its system roots
# and a run of qvprint its fresh roots, is a memory file system of its own: the tests' files are
# made, renamed and deleted by the thousand, and on a disk file system (a journal, every freed
# block discarded) a program waited on that and paid for it in kernel time. Alone on the same
# machine, platform_spooler_test took 44 s instead of 64-70 s (15.8 -> 13.5 s of processor time)
# and e2e_install_road_test 32 s instead of 50 s (24.7 -> 17.8 s); beside other work, with four
# such programs at once, the gain was within the noise (31 s against 34-40 s, 59 s of processor
# time against 57-68 s). What a run leaves there goes with it. Empty where the run may not make a mount namespace (not root): the tests then use the
# machine's /tmp as before.
# Usage: "${private_tmp[@]}" command...  (after private_tmp_command)
private_tmp_command() {
  private_tmp=()
  if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 &&
    unshare --mount --propagation private -- sh -c 'mount -t tmpfs -o mode=1777 qvtests /tmp' 2>/dev/null; then
    # shellcheck disable=SC2016
    private_tmp=(unshare --mount --propagation private -- sh -c 'mount -t tmpfs -o mode=1777 qvtests /tmp && exec "$@"'
      private-tmp)
  fi
}
