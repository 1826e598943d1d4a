// Which threads own windows, for the guard against printer exchanges on them (qvplat/guard.h).
#include "qvplat/guard.h"

#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvutf16.h"
#include "ui.h"

namespace qvplat::guard {

thread_local bool tWatched = false;

namespace {

bool FromEnvironment()
{
    const char* mode = std::getenv("QV_WINDOW_THREAD_GUARD");
    return mode != nullptr && std::strcmp(mode, "fail") == 0;
}

std::atomic<bool> gArmed{FromEnvironment()};
thread_local bool tOwnsWindow = false;
thread_local bool tPumps = false;
thread_local int tOwnCalls = 0;

void Watch()
{
    tWatched = tOwnsWindow && tPumps && gArmed.load(std::memory_order_relaxed);
}

}  // namespace

void WindowCreated()
{
    if (tOwnsWindow) return;
    tOwnsWindow = true;
    Watch();
}

void Pumping()
{
    // Each time: the guard may have been turned on since the thread began to pump.
    tPumps = true;
    Watch();
}

void Arm(bool on)
{
    gArmed = on;
    Watch();
}

bool Armed() { return gArmed.load(); }

TestsOwnCall::TestsOwnCall() { ++tOwnCalls; }
TestsOwnCall::~TestsOwnCall() { --tOwnCalls; }

void Report(const char* call)
{
    if (tOwnCalls > 0) return;
    // The thread's window a user would see first: a visible one, else any it still owns.
    const DWORD self = GetCurrentThreadId();
    std::shared_ptr<qvui::Window> shown;
    for (HWND top : qvui::TopLevelWindows()) {
        auto w = qvui::FindQuiet(top);
        if (!w || w->threadId != self || w->destroying) continue;
        if (!shown || (!(shown->style & WS_VISIBLE) && (w->style & WS_VISIBLE))) shown = w;
    }
    if (!shown) return;
    const std::string className = shown->windowClass ? qv::Utf8FromUtf16(shown->windowClass->name) : std::string();
    std::fprintf(stderr, "qv-guard: printer exchange on a window's thread: %s on the window \"%s\" (class %s)\n", call,
                 qv::Utf8FromUtf16(shown->text).c_str(), className.c_str());
    // Where the exchange was made, for whoever mends it.
    void* frames[48];
    backtrace_symbols_fd(frames, backtrace(frames, 48), 2);
    std::fflush(stderr);
    std::abort();
}

}  // namespace qvplat::guard
