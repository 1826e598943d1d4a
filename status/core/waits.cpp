// The pauses and waits of the command layer. None of them blocks the window: each pumps its
// messages, so the poll timer and user input keep running inside.
#include <atomic>

#include "bound_calls.h"
#include "error_table.h"
#include "status_poll.h"

namespace Common {

namespace {

thread_local bool workingApart = false;
thread_local const std::atomic<bool>* cancelledApart = nullptr;

// Without a window: the pauses sleep on the scaled clock.
class SleepingHost : public WindowHost {
public:
    void PumpMessages() override {}
    void StartTimer2(UINT intervalMs) override
    {
        Sleep(intervalMs);
        OnTimer2();
    }
    void EnableTimer1(bool) override {}
    // Apart from the window the wait sleeps; the window shows WaitForm meanwhile, and its Cancel
    // ends the wait within a slice. Without a window nobody can cancel it: a printer that stays
    // busy is then waited for as long as a card job may keep it so, and no longer.
    void ShowWaitForm() override
    {
        WaitingForIdle = true;
        const bool cancellable = cancelledApart != nullptr;
        const ULONGLONG deadline = GetTickCount64() + kUncancellableWaitMs;
        for (int slice = 1;; ++slice) {
            Sleep(kWaitSliceMs);
            if (CancelledApart()) {
                OnWaitCancel();
                break;
            }
            if (slice % (500 / kWaitSliceMs) != 0) continue;
            if (OnWaitTimer()) break;
            if (!cancellable && GetTickCount64() >= deadline) {
                WaitResult = kWaitStillBusy;
                break;
            }
        }
        WaitingForIdle = false;
    }

private:
    static constexpr DWORD kWaitSliceMs = 50;
    static constexpr ULONGLONG kUncancellableWaitMs = 5 * 60 * 1000;
};

SleepingHost sleepingHost;
WindowHost* host = &sleepingHost;
// Counted by the window's thread and by the thread that reads the printer apart from it.
std::atomic<int> pausesUnderWay{0};

constexpr INT32 kOfflineTest = INT32(0xFEFD2400u);  // offline test or cleaning
constexpr INT32 kPanelInUse = INT32(0xFEFD2300u);   // operation panel in use, or transport mode
constexpr BYTE kPositionTakesSettings = 0x04;
// Printer states in which settings may be written although the detail is not 0.
constexpr INT32 kDetailIdleA = 7;
constexpr INT32 kDetailIdleB = 62;

}  // namespace

void SetWindowHost(WindowHost* windowHost)
{
    host = windowHost ? windowHost : &sleepingHost;
}
WindowHost& Host()
{
    return workingApart ? sleepingHost : *host;
}

std::atomic<bool> WaitingForIdle{false};

void WorkApartFromWindow(const std::atomic<bool>* cancelled)
{
    workingApart = true;
    cancelledApart = cancelled;
}

bool CancelledApart()
{
    return cancelledApart != nullptr && *cancelledApart;
}

std::atomic<const char16_t*> UncutStepNotice{nullptr};

UncutStep::UncutStep(const char16_t* notice)
{
    UncutStepNotice = notice;
    begun_ = !CancelledApart();
    if (!begun_) UncutStepNotice = nullptr;
}

UncutStep::~UncutStep()
{
    if (begun_) UncutStepNotice = nullptr;
}

PauseMark::PauseMark()
{
    ++pausesUnderWay;
}

PauseMark::~PauseMark()
{
    --pausesUnderWay;
}

bool PauseUnderWay()
{
    return pausesUnderWay > 0;
}

void WaitOneSecond()
{
    const PauseMark mark;
    Main::WaitFlag = -1;
    Host().StartTimer2(1000);
    for (;;) {
        Host().PumpMessages();
        if (Main::WaitFlag == 0) break;
        Host().WaitForMessage();
    }
}

void OnTimer2()
{
    Main::WaitFlag = 0;
}

namespace {

enum class Readiness { Idle, Busy, Gone };

// The busy test, telling a printer that can no longer be reached (its control library missing, a
// network printer the poll has lost) from one that is busy; the busy test counts both as busy.
Readiness PrinterReadiness()
{
    try {
        if (ConnectionKind == kConnectionUsb) {
            BYTE position[8] = {};
            const INT32 r =
                QV_USB(QVCMD_ReadPosition)(CurrentUsbAddress.hostAdapter, CurrentUsbAddress.deviceIndex, position);
            if (r == 0) return (position[0] & kPositionTakesSettings) == 0 ? Readiness::Busy : Readiness::Idle;
            return r > 0 || r == kOfflineTest || r == kPanelInUse ? Readiness::Busy : Readiness::Idle;
        }
        if (ConnectionKind == kConnectionNet) {
            if (PrinterCount == 0) return Readiness::Gone;
            PollStatus(LastStatusCode, LastStatusDetail);
            if (PrinterCount == 0) return Readiness::Gone;
            const INT16 severity = LastStatusCode < 0 ? Error::GetSeverity(LastStatusCode) : INT16(SeverityNone);
            if (severity >= SeverityError) return Readiness::Busy;
            if ((severity == SeverityBusy || LastStatusDetail != 0) && LastStatusDetail != kDetailIdleA &&
                LastStatusDetail != kDetailIdleB)
                return Readiness::Busy;
            return Readiness::Idle;
        }
        return Readiness::Idle;
    } catch (const LibraryError&) {
        return Readiness::Gone;
    }
}

}  // namespace

bool OnWaitTimer()
{
    switch (PrinterReadiness()) {
    case Readiness::Idle: WaitResult = kWaitIdle; return true;
    // Nothing to wait for until a search finds the printer again.
    case Readiness::Gone: WaitResult = kWaitPrinterGone; return true;
    case Readiness::Busy: break;
    }
    return false;
}

void OnWaitCancel()
{
    WaitResult = kWaitCancelled;
}

bool IsPrinterBusy()
{
    return PrinterReadiness() != Readiness::Idle;
}

bool WaitUntilIdle()
{
    if (!IsPrinterBusy()) {
        WaitResult = kWaitIdle;
        return true;
    }
    const PauseMark mark;
    Host().EnableTimer1(false);
    WaitResult = kWaitWaiting;
    Host().ShowWaitForm();
    // A tick already queued may still settle the wait; a dialog closed any other way (its close
    // box, the end of the session) counts as cancelled rather than waiting for ever.
    if (WaitResult == kWaitWaiting) Host().PumpMessages();
    if (WaitResult == kWaitWaiting) WaitResult = kWaitCancelled;
    const bool idle = WaitResult == kWaitIdle;
    Host().EnableTimer1(true);
    return idle;
}

}  // namespace Common
