// Test hooks of the named-pipe area.
#pragma once

#include "windows.h"

namespace qvplat {

// Marks the pipe clients this process opens from now on as coming over the network, as a pipe
// server sees them. Starts from QV_PIPE_REMOTE=1 in the environment.
QVCPP void SetPipeClientsRemote(bool remote);

}  // namespace qvplat
