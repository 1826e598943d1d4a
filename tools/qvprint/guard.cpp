#include "guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <shared_mutex>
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

// What the signal thread and the main path share. It is never destroyed: the main path may
// return while the signal thread still ends the run, and neither may outlive it.
struct Ending {
    std::mutex finish;  // Finish, which both may come to
    int pipe = -1;      // to the watcher: its end is qvprint's
    pid_t watcher = -1;
    // Held for good by whichever ends the run: the main path's Conclude, or a taken signal.
    std::mutex end;
    // Programs being started (shared) against a signal being taken (exclusive).
    std::shared_mutex starts;
    std::atomic<bool> stopping{false};
};

Ending& TheEnding()
{
    static Ending* const ending = new Ending;
    return *ending;
}

// The marker a fresh root carries; its time is when the run took the root.
constexpr char kFreshMarker[] = "/.qv/qvprint-fresh";

// The first signal taken before the guard handles them (0: none).
volatile sig_atomic_t gHeldSignal = 0;

void OnHeldSignal(int signal)
{
    if (gHeldSignal == 0) gHeldSignal = signal;
}

void OnSignal(int signal)
{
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

// The run is over: the watcher told so, and waited for until it has ended what was left. The
// signal thread and the end of the run may both come here.
void FinishRun()
{
    Ending& ending = TheEnding();
    std::lock_guard<std::mutex> lock(ending.finish);
    if (ending.pipe >= 0) close(ending.pipe);
    ending.pipe = -1;
    // The watcher has found nothing left to end once it is gone.
    if (ending.watcher > 0)
        while (waitpid(ending.watcher, nullptr, 0) < 0 && errno == EINTR) {
        }
    ending.watcher = -1;
}

// Ends the run now from the calling thread: the run's programs ended, a fresh root removed,
// the line `Line(removed)` said and the process ended with `status`. When the run is ending
// otherwise already, it waits for that ending.
template <typename Line>
void EndNow(const std::string& mark, const std::string& root, bool fresh, int status, const Line& line)
{
    // The main path has said how the run ended: what comes now is too late to change it.
    Ending& ending = TheEnding();
    ending.end.lock();
    // From here the main path starts no program and says nothing more; the programs being
    // started are waited for, so that they are found below.
    ending.stopping = true;
    ending.starts.lock();
    ending.starts.unlock();
    EndMarkedPrograms(mark);
    // The watcher ends what started meanwhile; threads of this process that still wrote into a
    // fresh root have had their last chance by the time it is removed again.
    FinishRun();
    const bool removed = fresh && RemoveRoot(root);
    std::fprintf(stderr, "%s%s\n", isatty(STDOUT_FILENO) ? "\n" : "", line(removed).c_str());
    std::fflush(stderr);
    _exit(status);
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
        if (HeldSignal() != 0) break;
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

std::string TemporaryFolder()
{
    const char* temporary = std::getenv("TMPDIR");
    return temporary != nullptr && *temporary != 0 ? temporary : "/tmp";
}

void ConfineAdapters(bool machine)
{
    if (machine)
        unsetenv("QV_ADAPTERS");
    else
        setenv("QV_ADAPTERS", kConfinedAdapters, 0);
}

void ClearGoneRoots(const std::string& folder, int ageSeconds)
{
    std::error_code error;
    std::vector<std::string> roots;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        if (it->path().filename().string().rfind("qvprint-root-", 0) == 0) roots.push_back(it->path().string());
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const std::string& root : roots) {
        // Only a root made fresh for a run, and taken long enough ago that its run holds the lock.
        std::error_code missing;
        const auto taken = std::filesystem::last_write_time(root + kFreshMarker, missing);
        if (missing || now - taken < std::chrono::seconds(ageSeconds)) continue;
        const int fd = open((root + "/.qv/qvprint.lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) RemoveRoot(root);
        close(fd);
    }
}

void HoldSignals()
{
    HandleStops(OnHeldSignal);
}

int HeldSignal()
{
    return gHeldSignal;
}

bool Stopping()
{
    return TheEnding().stopping.load();
}

ProgramStart::ProgramStart()
{
    TheEnding().starts.lock_shared();
    allowed_ = !Stopping();
}

ProgramStart::~ProgramStart()
{
    TheEnding().starts.unlock_shared();
}

bool RunGuard::Start(const std::string& root, bool fresh, int lockFd)
{
    root_ = root;
    fresh_ = fresh;
    if (fresh) std::ofstream(root + kFreshMarker).flush();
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
    std::lock_guard<std::mutex> lock(TheEnding().finish);
    TheEnding().pipe = fds[1];
    TheEnding().watcher = watcher;
    return true;
}

void RunGuard::HandleSignals()
{
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
    HandleStops(OnSignal);
    if (gHeldSignal != 0) OnSignal(gHeldSignal);
    // The thread keeps what it needs of its own: the main path may be done with the guard.
    std::thread([mark = mark_, root = root_, fresh = fresh_] {
        unsigned char number = 0;
        while (read(gSignalPipe[0], &number, 1) != 1) {
            if (errno != EINTR) return;
        }
        const int signal = number;
        EndNow(mark, root, fresh, 128 + signal, [&](bool removed) {
            std::string line = "qvprint: stopped by " + SignalName(signal) + "; the run's programs were ended";
            if (fresh)
                line += removed ? " and its system root removed" : ", its system root " + root + " could not be removed";
            return line;
        });
    }).detach();
}

void RunGuard::EndRun(int status, const std::string& line)
{
    EndNow(mark_, root_, fresh_, status, [&line](bool) { return line; });
}

void RunGuard::Finish()
{
    FinishRun();
}

void RunGuard::Conclude()
{
    TheEnding().end.lock();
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
