// What the test driver's settled wait costs the platform's own paths: Sleep(0), a zero wait on a
// signalled event, SetTimer on a window, and two threads handing work to each other through
// events (waits without time-out, the ones the machinery watches), each with the machinery
// attached (as in a test) beside the same path without it (as in the product), in one run.
#include <benchmark/benchmark.h>

#include <atomic>

#include "qvplat/settle.h"
#include "ratio_report.h"
#include "windows.h"
#include "winuser.h"

namespace {

void Attached(const benchmark::State& state) { qvplat::settle::Attach(state.range(0) != 0); }

void BM_Sleep0(benchmark::State& state)
{
    Attached(state);
    for (auto _ : state) Sleep(0);
}
BENCHMARK(BM_Sleep0)->ArgName("attached")->Arg(0)->Arg(1)->UseRealTime();

void BM_ZeroWaitOnSignalledEvent(benchmark::State& state)
{
    Attached(state);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(event, 0));
    CloseHandle(event);
}
BENCHMARK(BM_ZeroWaitOnSignalledEvent)->ArgName("attached")->Arg(0)->Arg(1)->UseRealTime();

void BM_SetTimer(benchmark::State& state)
{
    Attached(state);
    static const bool registered = [] {
        WNDCLASSEXW c = {};
        c.cbSize = sizeof c;
        c.lpfnWndProc = DefWindowProcW;
        c.lpszClassName = u"QvSettleBench";
        return RegisterClassExW(&c) != 0;
    }();
    if (!registered) {
        state.SkipWithError("no window class");
        return;
    }
    HWND window = CreateWindowExW(0, u"QvSettleBench", u"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(SetTimer(window, 1, 60000, nullptr));
    KillTimer(window, 1);
    DestroyWindow(window);
}
BENCHMARK(BM_SetTimer)->ArgName("attached")->Arg(0)->Arg(1)->UseRealTime();

struct Partner {
    HANDLE ping;
    HANDLE pong;
    std::atomic<bool> stop{false};
};

DWORD WINAPI Answer(LPVOID parameter)
{
    auto* partner = static_cast<Partner*>(parameter);
    for (;;) {
        WaitForSingleObject(partner->ping, INFINITE);
        if (partner->stop) return 0;
        SetEvent(partner->pong);
    }
}

// One round: this thread wakes the partner, which wakes this thread in turn.
void BM_HandOverThroughEvents(benchmark::State& state)
{
    Attached(state);
    Partner partner;
    partner.ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    partner.pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, Answer, &partner, 0, nullptr);
    for (auto _ : state) {
        SetEvent(partner.ping);
        WaitForSingleObject(partner.pong, INFINITE);
    }
    partner.stop = true;
    SetEvent(partner.ping);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(partner.ping);
    CloseHandle(partner.pong);
}
BENCHMARK(BM_HandOverThroughEvents)->ArgName("attached")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Without the machinery the paths are the product's; attached they may cost a little more,
    // and only in a test.
    return benchratio::MainInTurns(
        argc, argv,
        {{"BM_Sleep0/attached:1/real_time", "BM_Sleep0/attached:0/real_time", 1.2},
         {"BM_ZeroWaitOnSignalledEvent/attached:1/real_time", "BM_ZeroWaitOnSignalledEvent/attached:0/real_time", 1.2},
         {"BM_SetTimer/attached:1/real_time", "BM_SetTimer/attached:0/real_time", 3.0},
         {"BM_HandOverThroughEvents/attached:1/real_time", "BM_HandOverThroughEvents/attached:0/real_time", 1.5}});
}
