// Work cut into parts for the machine's cores (not a Windows interface): one pool of worker
// threads for the whole process, which the graphics engine's page fills and the graphics
// driver's plane passes share, started with the first work that can use them and kept.
#pragma once

#include <cstddef>
#include <functional>

#include "windef.h"

// Runs part(0 .. parts-1) on the calling thread and up to threads - 1 of the pool's (never more,
// however many the pool holds), which take the parts in turn; returns when all have ended. A part
// that throws ends the run: the parts not begun by then are left out, and once those under way
// have ended the first exception thrown, on whichever thread, is thrown to the caller. Runs on
// other threads wait their turn; a run started from inside a part goes on its caller's thread
// alone.
QVCPP void QvRunParts(size_t parts, size_t threads, const std::function<void(size_t)>& part);
