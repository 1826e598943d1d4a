// A printer slow to answer keeps whatever thread waits for it from doing anything else: on a
// thread that owns windows and pumps their messages, those windows freeze with no sign and no
// Cancel. Every exchange with a printer (a USB transfer, a socket's send, receive or wait, a
// client's wait on a service pipe) asks here whether its thread is such a thread.
//
// The guard is on in the test builds: the test driver attached (qvui::AttachDriver, which the
// test fixtures call) or QV_WINDOW_THREAD_GUARD=fail in the environment (which the desktop tests
// give the programs they start). An exchange on a watched thread then writes its call and the
// window to stderr and ends the process, so the test that caused it fails with the cause. Off,
// it costs the exchange one check of a thread's flag.
#pragma once

#include "qvplat/boundary.h"

namespace qvplat::guard {

// Set on a thread that created a window and pumps messages, only while the guard is on.
extern thread_local bool tWatched;

// The report, which ends the process; nothing when the thread's windows have all gone since.
QVCPP void Report(const char* call);

inline void PrinterExchange(const char* call)
{
    if (tWatched) Report(call);
}

// What a test runs on a window's thread itself (qvui::RunOn: a read of the printer to compare, a
// routine called straight) is the test's own doing, not the window's: not reported while this
// lives. The window's own answers to the driver's clicks and keys are.
class TestsOwnCall {
public:
    QVCPP TestsOwnCall();
    QVCPP ~TestsOwnCall();
    TestsOwnCall(const TestsOwnCall&) = delete;
    TestsOwnCall& operator=(const TestsOwnCall&) = delete;
};

// The window system tells: the calling thread created a window, or takes its messages.
void WindowCreated();
void Pumping();

// Turns the guard on or off for threads that become watched from now on and the calling thread.
QVCPP void Arm(bool on);
QVCPP bool Armed();

}  // namespace qvplat::guard
