// The platform's scaled time. QV_TIME_SCALE (default 1, read once per process; a value that is
// not a positive number counts as 1) multiplies every real wait; the clocks the system reads
// advance by the inverse, so that code sees consistent durations while tests run faster.
#pragma once

#include <chrono>

#include "windows.h"

namespace qvplat {

QVCPP double TimeScale();
// Real duration of a wait of `milliseconds` of system time (INFINITE is not passed here).
QVCPP std::chrono::nanoseconds RealDuration(DWORD milliseconds);
// Real-time deadline for a wait of `milliseconds` from now; time_point::max() for INFINITE.
QVCPP std::chrono::steady_clock::time_point RealDeadline(DWORD milliseconds);
// System-time milliseconds elapsed since the process started (scaled).
QVCPP ULONGLONG ScaledMillisecondsSinceStart();
// Scaled wall clock: real wall clock at process start plus scaled elapsed time, as 100 ns
// intervals since 1601-01-01 UTC (FILETIME).
QVCPP ULONGLONG ScaledFileTimeNow();
// Test hook: told the system time of every Sleep of this process before it sleeps (nullptr: none).
QVCPP void SetSleepObserver(void (*observer)(DWORD milliseconds));

}  // namespace qvplat
