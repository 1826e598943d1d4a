/*
 * Holds a system root by an exclusive flock on a file in its `.qv` folder and returns the open
 * descriptor, which is the hold itself. The file's mere existence means nothing, so it can stay
 * behind after a run. The lock is polled rather than waited for in the kernel, so that a held
 * signal or the time limit can end the wait.
 */
#include "root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "qvplat/sysroot.h"
#include "qvplat/timescale.h"
#include "signals.h"

namespace qvprint {

std::string RootLockPath(const std::string& root)
{
    return root + "/.qv/qvprint.lock";
}

int TakeRoot(const std::string& root, uint64_t limitMs, const std::function<void()>& waiting, bool& busy,
             std::string& error)
{
    busy = false;
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    // The root's bookkeeping is its owner's alone: nobody else may take the lock and hold runs up.
    qvplat::MakeOwnFolder(root + "/.qv");
    // Without O_CLOEXEC, programs the run executes would inherit the descriptor and could keep the
    // root locked after the run.
    const int fd = open(RootLockPath(root).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot lock the system root " + root + " by " + RootLockPath(root) + " (" + std::strerror(errno) + ")";
        return -1;
    }
    const auto giveUp = qvplat::RealDeadline(static_cast<DWORD>(limitMs));
    bool told = false;
    for (;;) {
        if (HeldSignal() != 0) break;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = "cannot lock the system root " + root + " by " + RootLockPath(root) + " (" + std::strerror(errno) + ")";
            break;
        }
        if (!told) {
            waiting();
            told = true;
        }
        // Checked after the attempt, so even a limit of 0 tries the lock once.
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

}  // namespace qvprint
