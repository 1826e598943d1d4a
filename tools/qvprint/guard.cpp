#include "guard.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "root_settings.h"
#include "watcher.h"

namespace qvprint {

namespace {

// What the signal's thread, a thread that ends the run (EndRun) and the main path share. Never
// destroyed: the main path may return while another thread still ends the run.
struct RunEnd {
    // Locked, never to be unlocked, by the one path that ends the run; the others block on it
    // while that one ends the process.
    std::mutex claimed;
    // Programs being started (shared) against a signal being taken (exclusive).
    std::shared_mutex starts;
    std::atomic<bool> stopping{false};
};

RunEnd& TheRunEnd()
{
    static RunEnd* const end = new RunEnd;
    return *end;
}

// Ends the run now from the calling thread: the run's programs ended, a fresh root removed,
// the line `Line(removed)` said and the process ended with `status`. When the run is ending
// otherwise already, it waits for that ending.
template <typename Line>
[[noreturn]] void EndNow(const std::string& mark, const std::string& root, bool fresh, int status, const Line& line)
{
    // The main path has said how the run ended: what comes now is too late to change it.
    RunEnd& end = TheRunEnd();
    end.claimed.lock();
    // From here the main path starts no program and says nothing more; the programs being
    // started are waited for, so that they are found below.
    end.stopping = true;
    end.starts.lock();
    end.starts.unlock();
    EndMarkedPrograms(mark);
    // The watcher ends what started meanwhile; threads of this process that still wrote into a
    // fresh root have had their last chance by the time it is removed again.
    FinishWatcher();
    if (!fresh) RestoreRootSettings(root);
    const bool removed = fresh && RemoveFreshRoot(root);
    std::fprintf(stderr, "%s%s\n", isatty(STDOUT_FILENO) ? "\n" : "", line(removed).c_str());
    std::fflush(stderr);
    _exit(status);
}

}  // namespace

bool Stopping()
{
    return TheRunEnd().stopping.load();
}

ProgramStart::ProgramStart()
{
    TheRunEnd().starts.lock_shared();
    allowed_ = !Stopping();
}

ProgramStart::~ProgramStart()
{
    TheRunEnd().starts.unlock_shared();
}

bool RunGuard::Start(const std::string& root, bool fresh, int /*lockFd: the watcher inherits it*/)
{
    root_ = root;
    fresh_ = fresh;
    if (fresh) MarkFreshRoot(root);
    // A run killed together with its watcher left the settings it moved.
    RestoreRootSettings(root);
    mark_ = MarkRunPrograms();
    return StartWatcher(mark_, root_, fresh_);
}

namespace {

// The run ended by `signal`, from whichever thread gets there first.
[[noreturn]] void EndBySignal(const std::string& mark, const std::string& root, bool fresh, int signal)
{
    EndNow(mark, root, fresh, 128 + signal, [&](bool removed) {
        std::string line = "qvprint: stopped by " + SignalName(signal) + "; the run's programs were ended";
        if (fresh)
            line += removed ? " and its system root removed" : ", its system root " + root + " could not be removed";
        return line;
    });
}

}  // namespace

void RunGuard::HandleSignals()
{
    // The thread keeps what it needs of its own: the main path may be done with the guard.
    TakeStopSignals([mark = mark_, root = root_, fresh = fresh_](int signal) { EndBySignal(mark, root, fresh, signal); });
}

void RunGuard::EndRun(int status, const std::string& line)
{
    EndNow(mark_, root_, fresh_, status, [&line](bool) { return line; });
}

void RunGuard::Finish()
{
    FinishWatcher();
    if (!fresh_) RestoreRootSettings(root_);
}

void RunGuard::Conclude()
{
    RunEnd& end = TheRunEnd();
    end.claimed.lock();
    // A signal already taken whose thread has not yet claimed the ending is still the run's end:
    // sent to the process group, it also ended the program the main path waited on, and the main
    // path's failure was its doing.
    if (const int signal = HeldSignal(); signal != 0) {
        end.claimed.unlock();
        EndBySignal(mark_, root_, fresh_, signal);
    }
}

}  // namespace qvprint
