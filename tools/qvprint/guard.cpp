#include "guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "qvplat/process.h"
#include "qvplat/timescale.h"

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

// Removes a fresh root. It is renamed first, so that a thread still writing into it finds no
// folder instead of making a new one half-way through the removal. A program that was ending
// as the removal began may still have made a folder in it: a few more tries, a short while apart.
bool RemoveRoot(const std::string& root)
{
    std::error_code ignored;
    const std::string gone = root + ".ending-" + std::to_string(getpid());
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (std::rename(root.c_str(), gone.c_str()) == 0) std::filesystem::remove_all(gone, ignored);
        std::filesystem::remove_all(gone, ignored);
        std::filesystem::remove_all(root, ignored);
        if (!std::filesystem::exists(root, ignored) && !std::filesystem::exists(gone, ignored)) return true;
    }
    return false;
}

// The signal handled last, told to the signal thread through a pipe (a handler may only write).
int gSignalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!write(gSignalPipe[1], &number, 1);
    errno = saved;
}

}  // namespace

int EndMarkedPrograms(const std::string& mark, int graceMs)
{
    const std::vector<pid_t> programs = MarkedPrograms(mark);
    for (pid_t pid : programs) kill(pid, SIGTERM);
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
    for (pid_t pid : left) kill(pid, SIGKILL);
    waitGone(left, 5000);
    return static_cast<int>(programs.size());
}

int TakeRoot(const std::string& root, uint64_t limitMs, const std::function<void()>& waiting, bool& busy,
             std::string& error)
{
    busy = false;
    std::error_code ignored;
    std::filesystem::create_directories(root + "/.qv", ignored);
    const std::string path = root + "/.qv/qvprint.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot lock the system root " + root + " (" + std::strerror(errno) + ")";
        return -1;
    }
    const auto giveUp = qvplat::RealDeadline(static_cast<DWORD>(limitMs));
    bool told = false;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = "cannot lock the system root " + root + " (" + std::strerror(errno) + ")";
            break;
        }
        if (!told) {
            waiting();
            told = true;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            busy = true;
            error = "another qvprint kept the system root " + root + " for more than " +
                    std::to_string(limitMs / 1000) + " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(fd);
    return -1;
}

bool RunGuard::Start(const std::string& root, bool fresh, int lockFd)
{
    root_ = root;
    fresh_ = fresh;
    std::random_device random;
    const std::string value = std::to_string(getpid()) + "-" + std::to_string(random());
    mark_ = std::string(kRunMarkName) + "=" + value;
    setenv(kRunMarkName, value.c_str(), 1);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t watcher = fork();
    if (watcher < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (watcher == 0) {
        // The watcher: it outlives qvprint only to end what qvprint started. It keeps the root's
        // lock, takes no terminal signals and holds none of the caller's output open.
        close(fds[1]);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
            signal(s, SIG_IGN);
        const int null = open("/dev/null", O_RDWR);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            dup2(null, fd);
        // Nothing is ever written: the end of the pipe is qvprint's end, however it came.
        char byte;
        while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        EndMarkedPrograms(mark_);
        if (fresh_) RemoveRoot(root_);
        (void)lockFd;
        _exit(0);
    }
    close(fds[0]);
    pipe_ = fds[1];
    watcher_ = watcher;
    return true;
}

void RunGuard::HandleSignals()
{
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
    std::thread([this] {
        unsigned char number = 0;
        while (read(gSignalPipe[0], &number, 1) != 1) {
            if (errno != EINTR) return;
        }
        const int signal = number;
        EndMarkedPrograms(mark_);
        // The watcher ends what started meanwhile; threads of this process that still wrote into
        // a fresh root have had their last chance by the time it is removed again.
        Finish();
        std::string line = "qvprint: stopped by " + SignalName(signal) + "; the run's programs were ended";
        if (fresh_)
            line += RemoveRoot(root_) ? " and its system root removed"
                                      : ", its system root " + root_ + " could not be removed";
        std::fprintf(stderr, "%s%s\n", isatty(STDOUT_FILENO) ? "\n" : "", line.c_str());
        std::fflush(stderr);
        _exit(128 + signal);
    }).detach();
}

void RunGuard::Finish()
{
    // The signal thread and the end of the run may both come here.
    static std::mutex once;
    std::lock_guard<std::mutex> lock(once);
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    // The watcher has found nothing left to end once it is gone.
    if (watcher_ > 0)
        while (waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
        }
    watcher_ = -1;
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
