#include "run_programs.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "qvplat/process.h"

namespace qvprint {

namespace {

// Whether the environment a process started with holds the entry `mark`. A process of another
// user, or one that has ended, has none to read.
bool CarriesMark(pid_t pid, const std::string& mark)
{
    const std::string environment = qvplat::HostProcessEnvironment(static_cast<uint32_t>(pid));
    for (size_t at = 0; at < environment.size();) {
        const size_t end = environment.find('\0', at);
        const size_t length = (end == std::string::npos ? environment.size() : end) - at;
        if (environment.compare(at, length, mark) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

std::vector<pid_t> MarkedPrograms(const std::string& mark)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != 0 || pid <= 0 || pid == self) continue;
        if (CarriesMark(static_cast<pid_t>(pid), mark)) found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

}  // namespace

std::string MarkRunPrograms()
{
    std::random_device random;
    const std::string value = std::to_string(getpid()) + "-" + std::to_string(random());
    setenv(kRunMarkName, value.c_str(), 1);
    return std::string(kRunMarkName) + "=" + value;
}

int EndMarkedPrograms(const std::string& mark, int graceMs)
{
    const std::vector<pid_t> programs = MarkedPrograms(mark);
    for (pid_t pid : programs)
        kill(pid, SIGTERM);
    // Waits until none of `pids` is left (an ended program has no environment to read).
    const auto waitGone = [&mark](std::vector<pid_t> pids, int ms) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pids.empty() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::vector<pid_t> still;
            for (pid_t pid : pids)
                if (CarriesMark(pid, mark)) still.push_back(pid);
            pids = still;
        }
        return pids;
    };
    std::vector<pid_t> left = waitGone(programs, graceMs);
    // Programs started while the first ones ended (a service's own children) go the same way.
    if (!programs.empty())
        for (pid_t pid : MarkedPrograms(mark))
            if (std::find(left.begin(), left.end(), pid) == left.end()) left.push_back(pid);
    for (pid_t pid : left)
        kill(pid, SIGKILL);
    waitGone(left, 5000);
    return static_cast<int>(programs.size());
}

void ConfineAdapters(bool machine)
{
    if (machine)
        unsetenv("QV_ADAPTERS");
    else
        setenv("QV_ADAPTERS", kConfinedAdapters, 0);
}

}  // namespace qvprint
