/*
 * Starts other programs, either to their end with the output going to a file or the caller's own,
 * or alongside qvprint with each output line handed to a callback. Both ways build null-ended
 * argument and environment arrays and spawn inside a short ProgramStart scope. For a program
 * alongside, a detached thread reads a pipe, makes the callbacks and then marks the shared
 * ReaderEnd. Stop ends the process, waits for that mark and only then closes the pipe.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "guard.h"
#include "qvplat/process.h"
#include "qvplat/spawn.h"

extern char** environ;

namespace qvprint {

namespace {

// The pointers lead into the strings of `argv`, which must outlive the list unchanged. The null at
// the end is how the spawn call finds the end.
std::vector<char*> Arguments(const std::vector<std::string>& argv)
{
    std::vector<char*> list;
    for (const std::string& a : argv) list.push_back(const_cast<char*>(a.c_str()));
    list.push_back(nullptr);
    return list;
}

// Gives the exit code, or -1 when a signal ended the program or the wait failed.
int Wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Differs from the -1 of a failure and from every exit code, 0 to 255.
constexpr int kStillRunning = -2;

// Waits up to `ms` real milliseconds for `pid` to end: its status as Wait gives it, or
// kStillRunning.
int WaitAtMost(pid_t pid, int ms)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (ended < 0 && errno != EINTR) return -1;
        // Tested after waitpid, so even a limit of 0 looks at the process once.
        if (std::chrono::steady_clock::now() >= giveUp) return kStillRunning;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// This process's environment with `environment`'s entries in place of their names.
std::vector<std::string> Environment(const std::vector<std::string>& environment)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The key keeps its equals sign so that only whole names match: "HOME=/root" gives
        // "HOME=", which an extra "HOMEDIR=/x" does not replace.
        const std::string text = *entry, key = text.substr(0, text.find('=') + 1);
        if (std::none_of(environment.begin(), environment.end(),
                         [&key](const std::string& extra) { return extra.compare(0, key.size(), key) == 0; }))
            entries.push_back(text);
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    return entries;
}

}  // namespace

std::string ProgramFolder()
{
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// Blocks until the program ends. The result -1 also stands for a program that could not be
// started.
int RunProgram(const std::vector<std::string>& argv, const std::string& outputFile,
               const std::vector<std::string>& environment)
{
    std::vector<char*> list = Arguments(argv);
    const std::vector<std::string> entries = Environment(environment);
    std::vector<char*> envp = Arguments(entries);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Has to come after the open, because it copies whatever stdout is at that moment; both
        // streams then share one file and one position.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    int started = -1;
    {
        // The block ends `start` before the wait, so it is held for the spawn only. When it does
        // not allow the start, `started` stays -1 and counts as a failure.
        const ProgramStart start;
        if (start.Allowed()) started = qvplat::SpawnFresh(&pid, list[0], &actions, list.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? Wait(pid) : -1;
}

ChildProgram::~ChildProgram()
{
    if (Running()) Stop();
}

bool ChildProgram::Start(const std::vector<std::string>& argv, std::function<void(const std::string&)> onLine,
                         std::function<void()> onEnd, const std::vector<std::string>& environment)
{
    const std::vector<std::string> entries = Environment(environment);
    std::vector<char*> envp = Arguments(entries);
    int pipeFds[2];
    // Close-on-exec keeps the pipe out of programs started elsewhere meanwhile; one holding the
    // write end would keep the reader from seeing the end. The child's stdout is a duplicate
    // without that flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> list = Arguments(argv);
    int started = -1;
    {
        const ProgramStart start;
        if (start.Allowed()) started = qvplat::SpawnFresh(&pid_, list[0], &actions, list.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its own write end, or the read never reports the end and Stop
    // waits forever.
    close(pipeFds[1]);
    if (started != 0) {
        close(pipeFds[0]);
        pid_ = -1;
        return false;
    }
    fd_ = pipeFds[0];
    // Shared by this object and the detached thread, so the thread never has to touch the object
    // itself.
    readerEnd_ = std::make_shared<ReaderEnd>();
    std::thread([fd = fd_, end = readerEnd_, onLine = std::move(onLine), onEnd = std::move(onEnd)] {
        std::string pending;
        char chunk[65536];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Out of memory loses lines, never the reader: the program must not block on its
            // output, and no exception may end qvprint from this thread.
            try {
                pending.append(chunk, static_cast<size_t>(n));
                // A chunk may end inside a line: "ab\ncd" tells "ab" and keeps "cd" for the next
                // read.
                size_t start = 0;
                for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                    onLine(pending.substr(start, end - start));
                pending.erase(0, start);
            } catch (const std::exception&) {
                pending.clear();
            }
        }
        try {
            // A last line without a line break is told too.
            if (!pending.empty()) onLine(pending);
        } catch (const std::exception&) {
        }
        onEnd();
        // Marked only after onEnd has returned, so that no callback runs once Stop is back.
        std::lock_guard<std::mutex> hold(end->lock);
        end->done = true;
        end->changed.notify_all();
    }).detach();
    return true;
}

// Until Stop collects it, an ended child keeps its pid, so the entry read here cannot be another
// process's. States T and t are a process halted by a signal or a tracer.
bool ChildProgram::RunsOn() const
{
    if (pid_ <= 0) return false;
    qvplat::ProcStat stat;
    return qvplat::ReadProcStat(std::to_string(pid_) + "/stat", stat) && !stat.Ended() && stat.state != 'T' &&
           stat.state != 't';
}

int ChildProgram::Stop()
{
    if (pid_ <= 0) return -1;
    // A program stopped (SIGSTOP) would keep the request to end until it is continued, and a hung
    // one would never act on it: the end is bounded.
    kill(pid_, SIGTERM);
    // Sent after SIGTERM, so that a halted program finds the request waiting as it resumes.
    kill(pid_, SIGCONT);
    int status = WaitAtMost(pid_, kStopGraceMs);
    if (status == kStillRunning) {
        kill(pid_, SIGKILL);
        // This wait needs no limit, since SIGKILL cannot be caught or ignored.
        status = Wait(pid_);
    }
    // Once collected, the number may go to another process, so it is forgotten at once; a second
    // Stop returns -1.
    pid_ = -1;
    {
        // The output ends with the program (and with any child it left holding it, ended above
        // as the run's): its last line has been told once the reader is done.
        std::unique_lock<std::mutex> hold(readerEnd_->lock);
        readerEnd_->changed.wait(hold, [this] { return readerEnd_->done; });
    }
    // Closed only now, as the reader could otherwise read from a new file that was given the same
    // number.
    close(fd_);
    fd_ = -1;
    return status;
}

}  // namespace qvprint
