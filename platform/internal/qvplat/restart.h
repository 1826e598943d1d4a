// A restart of the machine as far as files go: what Windows' session manager does at start-up.
#pragma once

#include "windows.h"

namespace qvplat {

// Carries out the renames and deletions queued for the restart (MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT), in their order, and empties the queue. A deletion whose file is
// gone already counts as done; false when another one failed (a folder not yet empty included).
QVCPP bool RestartMachineFiles();

}  // namespace qvplat
