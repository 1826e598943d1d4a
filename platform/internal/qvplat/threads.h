// The threads a thread handed work to: what a window's thread started (CreateThread), and what
// those started in turn, while their routines run.
#pragma once

#include <vector>

#include "windows.h"

namespace qvplat {

// How many threads CreateThread has started (and timers the windows' threads have set) so far: a
// mark for BusyThreadsStartedBy and for the timers set since.
QVCPP unsigned long long ThreadStartsSoFar();
// The next mark, for a timer a window's thread sets: work it gave itself for later.
QVCPP unsigned long long TakeWorkOrder();
// The threads started after the mark `since` by `threadId`, or by those in turn, that still run
// their routines; those asleep in a wait without end for another thread's signal are left out.
QVCPP std::vector<DWORD> BusyThreadsStartedBy(DWORD threadId, unsigned long long since);
// The thread sleeps in a wait without end for an object another thread of this process signals.
QVCPP bool WaitsForOtherThreads(DWORD threadId);

}  // namespace qvplat
