#include "watch.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "ports.h"
#include "qvplat/timescale.h"

namespace qvprint {

namespace {

constexpr size_t kGreetingBytes = 120;

// Waits until `fd` is ready for `events` before `deadline`.
bool Ready(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wait = {fd, events, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace

// A connection the kernel took for a printer that no longer runs its side is no answer: the
// greeting is.
bool PrinterGreets(const Installation& installation, std::chrono::steady_clock::time_point deadline)
{
    sockaddr_storage at{};
    const socklen_t length = PrintPortAddress(installation, at);
    const int fd = ::socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&at), length) == 0;
    if (!connected && errno == EINPROGRESS && Ready(fd, POLLOUT, deadline)) {
        int result = 0;
        socklen_t size = sizeof result;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) == 0 && result == 0;
    }
    size_t got = 0;
    uint8_t greeting[kGreetingBytes];
    while (connected && got < sizeof greeting && Ready(fd, POLLIN, deadline)) {
        const ssize_t n = ::recv(fd, greeting + got, sizeof greeting - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return got == sizeof greeting;
}

void PrinterWatch::Start(Probe answers, std::function<void()> silent, std::function<void()> givenUp)
{
    Stop();
    stop_ = false;
    thread_ = std::thread([this, answers = std::move(answers), silent = std::move(silent), givenUp = std::move(givenUp)] {
        using Time = std::chrono::steady_clock::time_point;
        // The bound in real time, as the time scale makes it. The silence is counted from the
        // first probe that went unanswered, which began after the printer stopped answering, and
        // no probe or pause outlasts it: the run gives up when the bound is reached, not a probe
        // and a pause later.
        const auto limit = qvplat::RealDeadline(kNoAnswerLimitMs) - std::chrono::steady_clock::now();
        Time giveUpAt = Time::max();
        for (;;) {
            const Time probed = std::chrono::steady_clock::now();
            const Time nextProbe = qvplat::RealDeadline(kProbeEveryMs);
            if (answers(std::min(qvplat::RealDeadline(kProbeLimitMs), giveUpAt))) {
                giveUpAt = Time::max();
            } else if (giveUpAt == Time::max()) {
                giveUpAt = probed + limit;
                silent();
            }
            if (std::chrono::steady_clock::now() >= giveUpAt) {
                givenUp();
                return;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_until(lock, std::min(nextProbe, giveUpAt), [this] { return stop_; })) return;
        }
    });
}

void PrinterWatch::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace qvprint
