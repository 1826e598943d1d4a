#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qvplat/process.h"

extern char** environ;

namespace {

pid_t Spawn(std::vector<std::string> argv)
{
    std::vector<char*> list;
    for (std::string& argument : argv)
        list.push_back(argument.data());
    list.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, list[0], nullptr, nullptr, list.data(), environ) == 0 ? pid : -1;
}

// Waits (up to a generous ceiling) until `done` holds.
template <typename Condition>
bool WaitUntil(Condition done)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A process read while it ends: its file, opened before the end and read after it, fails to read
// (ESRCH); the reader gives nothing and never throws, as a parent ending while a restart walks
// the programs that started it must not fail the restart.
TEST(HostProcess, AProcessEndingWhileItIsReadGivesNothing)
{
    const pid_t child = Spawn({"/bin/sleep", "30"});
    ASSERT_GT(child, 0);
    const int stat = open(("/proc/" + std::to_string(child) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    const int environment = open(("/proc/" + std::to_string(child) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stat, 0);
    ASSERT_GE(environment, 0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The files as opened before the end, read through this process's links to them.
    qvplat::ProcStat read;
    EXPECT_FALSE(qvplat::ReadProcStat("self/fd/" + std::to_string(stat), read));
    EXPECT_EQ(qvplat::ReadProcFile("self/fd/" + std::to_string(environment)), "");
    EXPECT_EQ(qvplat::HostProcessEnvironment(static_cast<uint32_t>(child)), "");
    EXPECT_FALSE(qvplat::ReadProcStat(std::to_string(child) + "/stat", read));
    close(stat);
    close(environment);
}

// What a stat file tells: the parent, the state, and the start time, which is that of the start
// (not to be taken for a later field that changes while the process runs: it lies within the
// time the machine has run, and no later than this test's own start).
TEST(HostProcess, StatTellsParentStateAndStart)
{
    qvplat::ProcStat self;
    ASSERT_TRUE(qvplat::ReadProcStat("self/stat", self));
    EXPECT_EQ(self.parent, static_cast<uint32_t>(getppid()));
    EXPECT_EQ(self.state, 'R');
    EXPECT_FALSE(self.Ended());
    double upSeconds = 0;
    std::ifstream("/proc/uptime") >> upSeconds;
    const double started = static_cast<double>(self.startTime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    EXPECT_LE(started, upSeconds + 1);
    EXPECT_GT(started, upSeconds - 3600) << "not this test's start";
    const pid_t child = Spawn({"/bin/sleep", "30"});
    ASSERT_GT(child, 0);
    qvplat::ProcStat later;
    ASSERT_TRUE(qvplat::ReadProcStat(std::to_string(child) + "/stat", later));
    EXPECT_EQ(later.parent, static_cast<uint32_t>(getpid()));
    EXPECT_GE(later.startTime, self.startTime);
    kill(child, SIGKILL);
    ASSERT_TRUE(
        WaitUntil([&] { return qvplat::ReadProcStat(std::to_string(child) + "/stat", later) && later.Ended(); }));
    EXPECT_FALSE(qvplat::HostProcessAlive(static_cast<uint32_t>(child)));
    waitpid(child, nullptr, 0);
}

// Ending programs: each is asked first (a stopped one continued so that it can act on it), killed
// only when it has not ended within the grace, and the ending waits until it is gone.
TEST(HostProcess, EndingAsksThenKills)
{
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool stopped;
        int endedBy;
    };
    const Case kCases[] = {
        {"asked", {"/bin/sleep", "30"}, false, SIGTERM},
        {"stopped", {"/bin/sleep", "30"}, true, SIGTERM},
        {"deaf", {"/bin/sh", "-c", "trap '' TERM; exec /bin/sleep 30"}, false, SIGKILL},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const pid_t child = Spawn(c.argv);
        ASSERT_GT(child, 0);
        // Running its last program, so that a request finds it as it will stay.
        ASSERT_TRUE(WaitUntil([&] {
            const std::string image = qvplat::HostProcessImage(static_cast<uint32_t>(child));
            return image.size() >= 5 && image.compare(image.size() - 5, 5, "sleep") == 0;
        }));
        if (c.stopped) {
            kill(child, SIGSTOP);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        }
        const auto start = std::chrono::steady_clock::now();
        const qvplat::EndedProcesses ended = qvplat::EndHostProcesses(
            [child](uint32_t pid) { return pid == static_cast<uint32_t>(child); },
            std::chrono::milliseconds(c.endedBy == SIGKILL ? 300 : 30000), std::chrono::seconds(30));
        EXPECT_EQ(ended.found, 1u);
        EXPECT_TRUE(ended.left.empty());
        if (c.endedBy == SIGKILL) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300))
                << "killed before the grace";
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WNOHANG), child) << "the ending did not wait for the end";
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.endedBy);
    }
}

}  // namespace
