// What the command layer needs of the main window's thread. Every wait of the status monitor
// pumps the window's messages instead of blocking, so timers and user input run inside it; the
// main window implements this, and tests put a scripted host in its place.
#pragma once

#include "windows.h"

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Dispatches the window messages that are pending, once.
    virtual void PumpMessages() = 0;
    // Sleeps until a message or a due timer is waiting, so a wait that pumps does not spin the
    // processor for its whole length; a host without a queue returns at once.
    virtual void WaitForMessage() {}
    // Starts Timer2 with this interval; its tick stops it and calls Common::OnTimer2.
    virtual void StartTimer2(UINT intervalMs) = 0;
    // Timer1 drives the status poll.
    virtual void EnableTimer1(bool enabled) = 0;
    // Shows WaitForm modally and returns when it has closed: its TimerWait (500 ms) calls
    // Common::OnWaitTimer, which says when to close; its CancelButton calls Common::OnWaitCancel.
    virtual void ShowWaitForm() = 0;
};

namespace Common {

// The window that the waits pump; nullptr puts back the host used without a window, which
// sleeps through the pauses and asks the busy test every 500 ms.
void SetWindowHost(WindowHost* host);
WindowHost& Host();

}  // namespace Common
