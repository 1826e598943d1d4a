#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace qvprint {

namespace {

// A handler may only look at lock-free atomics and write.
static_assert(std::atomic<int>::is_always_lock_free);

// The first stop signal taken (0: none yet). Held and handled signals alike: the held one is the
// one the thread is handed when it starts.
std::atomic<int> gFirstSignal{0};

// The first signal goes to the thread through a pipe; only that one is ever written, so the write
// finds the pipe empty, and its end does not block even so.
int gSignalPipe[2] = {-1, -1};

bool TakeFirst(int signal)
{
    int none = 0;
    return gFirstSignal.compare_exchange_strong(none, signal);
}

void OnHeldSignal(int signal)
{
    TakeFirst(signal);
}

void OnSignal(int signal)
{
    if (!TakeFirst(signal)) return;
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!write(gSignalPipe[1], &number, 1);
    errno = saved;
}

// SIGINT, SIGTERM and SIGHUP go to `handler`.
void HandleStops(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}

}  // namespace

void HoldSignals()
{
    HandleStops(OnHeldSignal);
}

int HeldSignal()
{
    return gFirstSignal.load();
}

bool TakeStopSignals(std::function<void(int)> onStop)
{
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return false;
    fcntl(gSignalPipe[1], F_SETFL, fcntl(gSignalPipe[1], F_GETFL) | O_NONBLOCK);
    try {
        std::thread([onStop = std::move(onStop)] {
            unsigned char number = 0;
            while (read(gSignalPipe[0], &number, 1) != 1) {
                if (errno != EINTR) return;
            }
            onStop(gFirstSignal.load());
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    HandleStops(OnSignal);
    // A signal held until now is the first: it is the thread's at once.
    if (const int held = gFirstSignal.load(); held != 0) {
        const unsigned char number = static_cast<unsigned char>(held);
        (void)!write(gSignalPipe[1], &number, 1);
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
