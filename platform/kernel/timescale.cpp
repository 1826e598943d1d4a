#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "kernel.h"
#include "qvplat/settle.h"
#include "qvplat/timescale.h"
#include "qvwait.h"

namespace qvplat {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kFileTimeUnixEpoch = 116444736000000000ULL;
// Longest real wait computed from a time-out; keeps huge scales from overflowing the clocks.
constexpr double kLongestRealWaitNs = 1e18;

double ReadTimeScale()
{
    const char* text = std::getenv("QV_TIME_SCALE");
    if (text == nullptr || *text == 0) return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    if (end == text || *end != 0 || !std::isfinite(scale) || scale <= 0) return 1.0;
    return scale;
}

struct ProcessStart {
    steady_clock::time_point steady;
    ULONGLONG fileTime;   // real wall clock at start
    ULONGLONG tickBase;   // real milliseconds since boot at start, so ticks look like Windows'
};

const ProcessStart& Start()
{
    static const ProcessStart start = [] {
        const auto steadyNow = steady_clock::now();
        const auto wallNow = system_clock::now().time_since_epoch();
        return ProcessStart{
            steadyNow,
            kFileTimeUnixEpoch + static_cast<ULONGLONG>(std::chrono::duration_cast<nanoseconds>(wallNow).count() / 100),
            static_cast<ULONGLONG>(
                std::chrono::duration_cast<std::chrono::milliseconds>(steadyNow.time_since_epoch()).count())};
    }();
    return start;
}

// Pins the start of the scaled clocks to the moment the platform is loaded.
[[maybe_unused]] const bool kStartPinned = (Start(), TimeScale(), true);

// Scaled time since the start in 100 ns units.
ULONGLONG ScaledHundredNsSinceStart()
{
    const double realNs = static_cast<double>((steady_clock::now() - Start().steady).count());
    return static_cast<ULONGLONG>(std::fmin(realNs / TimeScale() / 100.0, 9e18));
}

}  // namespace

double TimeScale()
{
    static const double scale = ReadTimeScale();
    return scale;
}

std::chrono::nanoseconds RealDuration(DWORD milliseconds)
{
    const double realNs = std::fmin(static_cast<double>(milliseconds) * 1e6 * TimeScale(), kLongestRealWaitNs);
    return nanoseconds(static_cast<nanoseconds::rep>(realNs));
}

std::chrono::steady_clock::time_point RealDeadline(DWORD milliseconds)
{
    if (milliseconds == INFINITE) return steady_clock::time_point::max();
    return steady_clock::now() + RealDuration(milliseconds);
}

ULONGLONG ScaledMillisecondsSinceStart() { return ScaledHundredNsSinceStart() / 10000; }

ULONGLONG ScaledFileTimeNow() { return Start().fileTime + ScaledHundredNsSinceStart(); }

namespace {
std::atomic<void (*)(DWORD)> gSleepObserver{nullptr};
}  // namespace

void SetSleepObserver(void (*observer)(DWORD milliseconds)) { gSleepObserver = observer; }

}  // namespace qvplat

using namespace qvplat;

QVAPI void Sleep(DWORD milliseconds)
{
    if (auto observer = gSleepObserver.load()) observer(milliseconds);
    if (milliseconds == INFINITE) {
        const settle::RestingOutside resting;
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // A pause that ends by itself: the thread is at work meanwhile (qvplat/settle.h).
    std::this_thread::sleep_for(RealDuration(milliseconds));
}

QVAPI void QvPollPause(DWORD milliseconds)
{
    constexpr double kLeastRealMs = 25;
    const double least = std::fmin(std::ceil(kLeastRealMs / TimeScale()), 1e9);
    Sleep(std::max(milliseconds, static_cast<DWORD>(least)));
}

// No asynchronous procedure calls are ever queued here, so an alertable sleep runs its course.
QVAPI DWORD SleepEx(DWORD milliseconds, BOOL /*alertable*/)
{
    Sleep(milliseconds);
    return 0;
}

QVAPI ULONGLONG GetTickCount64(void) { return Start().tickBase + ScaledMillisecondsSinceStart(); }

QVAPI DWORD GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

// The counter runs at 10 MHz, as on current Windows, in scaled time.
QVAPI BOOL QueryPerformanceCounter(LARGE_INTEGER* counter)
{
    if (counter == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    counter->QuadPart = static_cast<LONGLONG>(Start().tickBase * 10000 + ScaledHundredNsSinceStart());
    return TRUE;
}

QVAPI BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    frequency->QuadPart = 10000000;
    return TRUE;
}
