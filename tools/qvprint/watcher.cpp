#include "watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "fresh_roots.h"
#include "root_settings.h"
#include "run_programs.h"

namespace qvprint {

namespace {

struct WatcherLink {
    std::mutex finishing;  // FinishWatcher, which two threads may come to
    int pipe = -1;         // to the watcher: its end is qvprint's
    pid_t watcher = -1;
};

// Never destroyed: the main path may return while the signal thread still finishes the run.
WatcherLink& TheWatcher()
{
    static WatcherLink* const link = new WatcherLink;
    return *link;
}

[[noreturn]] void Watch(int pipe, const std::string& mark, const std::string& root, bool fresh)
{
    // It takes no terminal signals and holds none of the caller's output open. The stop signals
    // qvprint blocks are ignored here instead: none is left waiting.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        signal(s, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        dup2(null, fd);
    // Nothing is ever written: the read ends when qvprint's end of the pipe closes.
    char byte;
    while (read(pipe, &byte, 1) < 0 && errno == EINTR) {
    }
    EndMarkedPrograms(mark);
    if (fresh)
        RemoveFreshRoot(root);
    else
        RestoreRootSettings(root);
    _exit(0);
}

}  // namespace

bool StartWatcher(const std::string& mark, const std::string& root, bool fresh)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t watcher = fork();
    if (watcher < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (watcher == 0) {
        close(fds[1]);
        Watch(fds[0], mark, root, fresh);
    }
    close(fds[0]);
    WatcherLink& link = TheWatcher();
    std::lock_guard<std::mutex> lock(link.finishing);
    link.pipe = fds[1];
    link.watcher = watcher;
    return true;
}

void FinishWatcher()
{
    WatcherLink& link = TheWatcher();
    std::lock_guard<std::mutex> lock(link.finishing);
    if (link.pipe >= 0) close(link.pipe);
    link.pipe = -1;
    // The watcher has found nothing left to end once it is gone.
    if (link.watcher > 0)
        while (waitpid(link.watcher, nullptr, 0) < 0 && errno == EINTR) {
        }
    link.watcher = -1;
}

}  // namespace qvprint
