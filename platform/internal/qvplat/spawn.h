// Starting a host program with the signals a new process has.
#pragma once

#include <spawn.h>

#include "windef.h"

namespace qvplat {

// posix_spawn, its child with no signal blocked and each at its default action whatever its
// starter blocks or ignores: a starter that leaves its stop signals to one thread blocks them in
// every other, the one that starts the child included, and the child would keep them blocked
// for good (a SIGTERM never ending it). Returns as posix_spawn does.
QVCPP int SpawnFresh(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                     char* const envp[]);

}  // namespace qvplat
