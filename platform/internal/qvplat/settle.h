// The test driver's settled wait (platform/ui/settle.cpp): when has a window's thread handled all
// that a user's action caused, so that the driver may read what the window shows?
//
// The work an action causes is done by the window's thread and by the threads it hands work to:
// those it starts (CreateThread), those they start in turn, and those of them it wakes from a
// rest. Each such thread is either at work or at rest:
// - at work while it runs, and while it pauses in anything that ends by itself: Sleep(n), a wait
//   with a time-out, a socket read with a time-out, a wait for a process or a device, a sleep of
//   the host's. Whatever it does after the pause (post its report, look again) is still to come;
//   a worker that retries after a pause is waited for until it reports and ends.
// - at rest when nothing but an act of someone else ends its wait, an act that may never come: a
//   wait without time-out for an event or a semaphore (another thread's SetEvent, the user's
//   answer through the window), GetMessage with an empty queue, a socket or pipe read without
//   time-out, Sleep(INFINITE). A wait without time-out for a thread, or for a mutex a thread
//   holds, rests as long as that thread rests.
// A thread at rest becomes at work in the same step that wakes it (the signal hands it the
// object under the wait lock), and the one waking it is at work, so the work is never seen by
// nobody; a thread woken from a rest after an action's mark counts as that action's work.
//
// None of this costs the product anything: the records are kept only while a test driver is
// attached (one check of a flag at each place); the waits themselves keep nothing, the driver
// reads the wait list the kernel keeps anyway.
#pragma once

#include <atomic>
#include <vector>

#include "qvplat/handles.h"
#include "windows.h"

namespace qvplat::settle {

extern std::atomic<bool> gDriven;
inline bool Driven() { return gDriven.load(std::memory_order_relaxed); }

// A test driver attaches before it starts what it drives (the test fixtures do, and the driver's
// first action); a benchmark compares the platform's paths with it and without.
QVCPP void Attach(bool attached);

// ---- what the platform tells the machinery, only while Driven() ----
// The calling thread, started by `creator`, runs its routine (told before CreateThread returns).
void ThreadStarted(DWORD creator);
// A started thread ended; told with the wait lock held, in the step that signals its handle.
void ThreadEnded(DWORD thread);
// A thread's wait without time-out was satisfied; with the wait lock held.
void Woken(DWORD thread);
// A message was queued for a thread, or its queue went idle in GetMessage.
void Queued();
void QueueIdle();
// A timer of the calling thread was set, ticked into GetMessage, or killed (`anyId`: every timer
// of the window).
void TimerSet(HWND window, UINT_PTR id);
void TimerTicked(HWND window, UINT_PTR id);
void TimerGone(HWND window, UINT_PTR id, bool anyId);
// The calling thread handles a timer's tick for as long as this lives: a timer set again meanwhile
// is the same work going on (a poll), not work for later.
class Ticking {
public:
    Ticking(HWND window, UINT_PTR id);
    ~Ticking();
    Ticking(const Ticking&) = delete;
    Ticking& operator=(const Ticking&) = delete;

private:
    bool counted_;
};
// The calling thread blocks outside the kernel's waits in something without end (a socket read
// without time-out, Sleep(INFINITE)) for as long as this lives, when `resting`.
class RestingOutside {
public:
    explicit RestingOutside(bool resting = true);
    ~RestingOutside();
    RestingOutside(const RestingOutside&) = delete;
    RestingOutside& operator=(const RestingOutside&) = delete;

private:
    bool counted_;
};

// ---- what the machinery asks of the platform ----
struct WaitWithoutEnd {
    DWORD thread;
    std::vector<WaitEnder> enders;
};
// The kernel's waits without time-out under way that no signal has satisfied (wait.cpp).
std::vector<WaitWithoutEnd> WaitsWithoutEnd();
// A thread's message queue: whether it has one, sleeps in GetMessage for want of input, has
// nothing queued, and handles a message (queue.cpp).
struct QueueState {
    bool exists = false;
    bool idle = false;
    bool empty = true;
    bool handling = false;
    bool ownsWindows = false;
};
QueueState QueueStateOf(DWORD thread);

// ---- the driver's side ----
// A mark of the work started so far, taken before an action.
unsigned long long Mark();
// Waits (real time, at most `timeoutMs`) until a window's thread has handled all it was given and
// the work it handed on since the mark is at rest or ended; false when it has not by then.
bool WaitUntilSettled(DWORD thread, unsigned long long since, DWORD timeoutMs);

}  // namespace qvplat::settle
