// qvprint's stop signals: blocked in every thread and taken by the one that asks for them, so that
// none is lost however busy the others are, and none is passed on blocked to a program it starts.
#include "signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

// Says "fresh" and exits 0 when it began with no signal blocked and none ignored (but the C
// library's own, 32 and 33, which it leaves ignored in every child it spawns).
const std::vector<std::string> kSaysItsSignals = {
    "/bin/sh", "-c",
    "exec awk '/^SigBlk:/ && $2 !~ /^0+$/ || /^SigIgn:/ && $2 !~ /^0+[01][08]0000000$/ { bad = 1 } "
    "END { print (bad ? \"inherited\" : \"fresh\"); exit bad }' /proc/self/status"};

// Both ways qvprint starts a program, from a thread that holds the stop signals as every thread
// of a run does; the test program's other threads keep theirs.
TEST(QvprintSignals, AProgramStartedWhileTheyAreHeldBeginsWithNoneBlocked)
{
    int ran = -1, stopped = -1;
    std::string said;
    std::thread([&] {
        qvprint::HoldSignals();
        ran = qvprint::RunProgram(kSaysItsSignals, "/dev/null");
        qvprint::ChildProgram child;
        if (!child.Start(kSaysItsSignals, [&](const std::string& line) { said += line; }, [] {})) return;
        // Ended by itself, not by the request to end that Stop sends.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (child.RunsOn() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stopped = child.Stop();
    }).join();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(stopped, 0) << said;
    EXPECT_EQ(said, "fresh");
}

// A stop signal reaches the run's ending whatever the threads it could land on are doing: ending,
// blocked in the kernel, or computing. Sent before the ending is set up it is held, and taken at
// once when it is. Each case runs in a child (QvprintSignalsChild below), which exits with 100 +
// the signal its ending was called with, or 1 when none was within its bound.
TEST(QvprintSignals, ASignalSentWhileTheThreadsAreBusyIsTaken)
{
    for (const char* when : {"busy", "held"}) {
        SCOPED_TRACE(when);
        const int status = qvprint::RunProgram({"/proc/self/exe", "--gtest_filter=QvprintSignalsChild.*"}, "/dev/null",
                                               {std::string("QV_TEST_SIGNALS_CHILD=") + when});
        EXPECT_EQ(status, 100 + (std::string(when) == "busy" ? SIGTERM : SIGHUP));
    }
}

TEST(QvprintSignalsChild, TakesItsSignal)
{
    const char* when = std::getenv("QV_TEST_SIGNALS_CHILD");
    if (when == nullptr) GTEST_SKIP() << "only as a started child";
    qvprint::HoldSignals();
    if (std::string(when) == "held") {
        kill(getpid(), SIGHUP);
        if (qvprint::HeldSignal() != SIGHUP) _exit(2);
    }
    std::atomic<bool> busy{true};
    // Threads that keep starting and ending, one blocked in a read that never ends, one computing.
    std::thread churn([&] {
        while (busy) std::thread([] {}).join();
    });
    int never[2];
    if (pipe(never) != 0) _exit(3);
    std::thread([fd = never[0]] {
        char byte;
        (void)!read(fd, &byte, 1);
    }).detach();
    std::thread compute([&] {
        volatile unsigned sum = 0;
        while (busy) sum = sum + 1;
    });
    qvprint::TakeStopSignals([](int signal) { _exit(100 + signal); });
    kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    busy = false;
    churn.join();
    compute.join();
    _exit(1);
}

}  // namespace
