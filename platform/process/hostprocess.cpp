// The machine's other processes as /proc shows them: read, found and ended in one way.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qvplat/process.h"

namespace qvplat {
namespace {

// The host processes held by their kernel handles, each still picked by `belongs` once held.
struct HeldProcess {
    uint32_t pid;
    int pidfd;
};

std::vector<HeldProcess> Hold(const std::vector<uint32_t>& pids, const std::function<bool(uint32_t)>& belongs,
                              const std::vector<HeldProcess>& already)
{
    std::vector<HeldProcess> held;
    for (uint32_t pid : pids) {
        bool known = false;
        for (const HeldProcess& process : already)
            known |= process.pid == pid;
        if (known) continue;
        const int pidfd = HoldHostProcess(pid);
        if (pidfd < 0) continue;
        // Found before it was held: the id may have passed to another process in between.
        if (belongs(pid))
            held.push_back({pid, pidfd});
        else
            close(pidfd);
    }
    return held;
}

// Waits until each of `processes` has ended (every thread of it) or `deadline` has passed; those
// still running.
std::vector<HeldProcess> StillRunning(std::vector<HeldProcess> processes,
                                      std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        std::vector<HeldProcess> running;
        for (const HeldProcess& process : processes) {
            pollfd ready = {process.pidfd, POLLIN, 0};
            if (poll(&ready, 1, 0) == 0)
                running.push_back(process);
            else
                close(process.pidfd);
        }
        processes = running;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (processes.empty() || left.count() <= 0) return processes;
        // One ending wakes the wait; the others are looked at again then.
        std::vector<pollfd> all;
        for (const HeldProcess& process : processes)
            all.push_back({process.pidfd, POLLIN, 0});
        poll(all.data(), all.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
    }
}

std::string LinkTarget(const std::string& link)
{
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// What `read` finds of a process (given its folder below /proc, "PID"); a process whose first
// thread has ended while others still run (it is being ended) shows it through those threads.
std::string OfAnyThread(uint32_t pid, const std::function<std::string(const std::string&)>& read)
{
    const std::string folder = std::to_string(pid);
    std::string found = read(folder);
    if (!found.empty()) return found;
    if (DIR* tasks = opendir(("/proc/" + folder + "/task").c_str())) {
        while (found.empty()) {
            const dirent* task = readdir(tasks);
            if (task == nullptr) break;
            if (task->d_name[0] != '.') found = read(folder + "/task/" + task->d_name);
        }
        closedir(tasks);
    }
    return found;
}

}  // namespace

std::string HostProcessImage(uint32_t pid)
{
    return OfAnyThread(pid, [](const std::string& folder) { return LinkTarget("/proc/" + folder + "/exe"); });
}

// By direct calls: the C library's header of them declares them for C alone.
int HoldHostProcess(uint32_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

bool SignalHeld(int held, int signal)
{
    return syscall(SYS_pidfd_send_signal, held, signal, nullptr, 0u) == 0;
}

std::string ReadProcFile(const std::string& path)
{
    // Read plainly: a stream's read of a process that has just ended (ESRCH) throws.
    std::string text;
    const int fd = open(("/proc/" + path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char block[4096];
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;)
        text.append(block, static_cast<size_t>(n));
    close(fd);
    return text;
}

bool ReadProcStat(const std::string& path, ProcStat& stat)
{
    const std::string text = ReadProcFile(path);
    // The program's name, in parentheses, may hold any character: the fields follow its last ')'.
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    stat.name = text.substr(open + 1, close - open - 1);
    // Fields 3 (the state) and 4 (the parent), then the start time, field 22.
    const char* at = text.c_str() + close + 1;
    int parent = 0;
    if (std::sscanf(at, " %c %d", &stat.state, &parent) != 2) return false;
    stat.parent = static_cast<uint32_t>(parent);
    for (int field = 3; field < 22 && at != nullptr; ++field)
        at = std::strchr(at + 1, ' ');
    stat.startTime = at != nullptr ? std::strtoull(at + 1, nullptr, 10) : 0;
    return at != nullptr;
}

bool HostProcessAlive(uint32_t pid)
{
    if (pid == 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return false;
    ProcStat stat;
    return !ReadProcStat(std::to_string(pid) + "/stat", stat) || !stat.Ended();
}

std::string HostProcessEnvironment(uint32_t pid)
{
    return OfAnyThread(pid, [](const std::string& folder) { return ReadProcFile(folder + "/environ"); });
}

bool EnvironmentHolds(const std::string& environment, const std::string& entry)
{
    for (size_t at = 0; at < environment.size();) {
        const size_t end = std::min(environment.find('\0', at), environment.size());
        if (environment.compare(at, end - at, entry) == 0) return true;
        at = end + 1;
    }
    return false;
}

std::vector<uint32_t> FindHostProcesses(const std::function<bool(uint32_t)>& belongs)
{
    std::vector<uint32_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || *end != 0) continue;
        if (belongs(static_cast<uint32_t>(pid))) found.push_back(static_cast<uint32_t>(pid));
    }
    closedir(proc);
    return found;
}

std::function<bool(uint32_t)> OfRoot(const std::string& root)
{
    return
        [entry = "QV_SYSROOT=" + root](uint32_t pid) { return EnvironmentHolds(HostProcessEnvironment(pid), entry); };
}

EndedProcesses EndHostProcesses(const std::function<bool(uint32_t)>& belongs, std::chrono::milliseconds grace,
                                std::chrono::milliseconds killedLimit)
{
    EndedProcesses result;
    const uint32_t self = static_cast<uint32_t>(getpid());
    const auto others = [&belongs, self](uint32_t pid) { return pid != self && belongs(pid); };
    std::vector<HeldProcess> processes = Hold(FindHostProcesses(others), others, {});
    result.found = processes.size();
    // A stopped program would keep the request until it is continued.
    for (const HeldProcess& process : processes) {
        SignalHeld(process.pidfd, SIGTERM);
        SignalHeld(process.pidfd, SIGCONT);
    }
    processes = StillRunning(processes, std::chrono::steady_clock::now() + grace);
    // Programs started while the first ones ended (a service's own children) go the same way.
    if (result.found != 0) {
        const std::vector<HeldProcess> later = Hold(FindHostProcesses(others), others, processes);
        processes.insert(processes.end(), later.begin(), later.end());
    }
    for (const HeldProcess& process : processes)
        SignalHeld(process.pidfd, SIGKILL);
    processes = StillRunning(processes, std::chrono::steady_clock::now() + killedLimit);
    for (const HeldProcess& process : processes) {
        result.left.push_back(process.pid);
        close(process.pidfd);
    }
    return result;
}

}  // namespace qvplat
