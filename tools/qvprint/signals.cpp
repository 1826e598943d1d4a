#include "signals.h"

#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace qvprint {

namespace {

// The first stop signal taken (0: none yet), held or handed to the run's ending alike. Never
// destroyed: the threads that take and act on it run on while the process exits.
struct Taken {
    std::mutex lock;
    std::condition_variable changed;
    int first = 0;
};

Taken& TheTaken()
{
    static Taken* const taken = new Taken;
    return *taken;
}

sigset_t StopSignals()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    return stops;
}

void TakeFirst(int signal)
{
    if (signal <= 0) return;
    Taken& taken = TheTaken();
    const std::lock_guard<std::mutex> hold(taken.lock);
    if (taken.first != 0) return;
    taken.first = signal;
    taken.changed.notify_all();
}

// A stop signal sent meanwhile, without waiting for one (0: none).
int TakePending()
{
    const sigset_t stops = StopSignals();
    const timespec now = {0, 0};
    int signal;
    while ((signal = sigtimedwait(&stops, nullptr, &now)) < 0 && errno == EINTR) {
    }
    return signal > 0 ? signal : 0;
}

}  // namespace

// No thread ever takes a stop signal by a handler: a handler runs on whichever thread the signal
// lands on, and a thread that is about to end, or (under ThreadSanitizer, which defers handlers
// to a thread's next call it intercepts) blocked in the kernel, may never run it. Blocked in every
// thread, a signal waits for the one that asks for it.
void HoldSignals()
{
    const sigset_t stops = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

int HeldSignal()
{
    TakeFirst(TakePending());
    Taken& taken = TheTaken();
    const std::lock_guard<std::mutex> hold(taken.lock);
    return taken.first;
}

bool TakeStopSignals(std::function<void(int)> onStop)
{
    try {
        // The run's ending, on the first signal taken (a held one at once). The main path may
        // take one too (HeldSignal): the first taken is the one either acts on.
        std::thread([onStop = std::move(onStop)] {
            Taken& taken = TheTaken();
            std::unique_lock<std::mutex> hold(taken.lock);
            taken.changed.wait(hold, [&taken] { return taken.first != 0; });
            const int first = taken.first;
            hold.unlock();
            onStop(first);
        }).detach();
        // Every signal is taken as it comes, so that none is left waiting while the ending
        // takes its time; only the first counts.
        std::thread([] {
            const sigset_t stops = StopSignals();
            for (;;) TakeFirst(sigwaitinfo(&stops, nullptr));
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

std::string SignalName(int signal)
{
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace qvprint
