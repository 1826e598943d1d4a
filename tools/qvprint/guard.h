// What keeps a run of qvprint to itself and leaves nothing running after it, and the one place
// the run ends from whatever ends it. Each way in has its file:
//   root_lock     the system root taken for the run (a second run on the same root waits)
//   run_programs  the programs the run starts, marked so that they can be found and ended
//   signals       SIGINT, SIGTERM and SIGHUP: held, then the first handed to the run's ending
//   watcher       the process that ends the run's programs once qvprint is gone (SIGKILL)
//   fresh_roots   the roots made for a run, removed with it or by a later run
//   root_settings the root's settings a run moves its ports in, put back as it found them
// RunGuard below ties them together: a taken signal, the main path's end and a fault another
// thread finds (EndRun) each end the run through it, one of them only.
#pragma once

#include <string>

#include "fresh_roots.h"
#include "root_lock.h"
#include "run_programs.h"
#include "signals.h"

namespace qvprint {

// Whether a signal has been taken: the run is ending by it, and the main path says nothing more.
bool Stopping();

// A program about to be started holds this for as long as it takes to start: once a signal is
// taken none is started any more (Allowed is false), and the signal's ending waits for those
// being started.
class ProgramStart {
public:
    ProgramStart();
    ~ProgramStart();
    ProgramStart(const ProgramStart&) = delete;
    ProgramStart& operator=(const ProgramStart&) = delete;
    bool Allowed() const { return allowed_; }

private:
    bool allowed_;
};

class RunGuard {
public:
    // Marks this process's children from now on, and starts the watcher that ends them (and
    // removes `root` when `fresh`) once this process is gone. The root's lock `lockFd` is held by
    // the watcher too, so that the root stays taken until it has finished. False when no watcher
    // could be started (the run goes on without one).
    bool Start(const std::string& root, bool fresh, int lockFd);
    // The first of SIGINT, SIGTERM and SIGHUP ends the run on a thread of its own: the run's
    // programs are ended, a fresh root removed, one line written to standard error and the
    // process ends with 128 + the signal. The signals are held (HoldSignals) from before any
    // other thread started.
    void HandleSignals();
    // The run is over: a fresh root is gone, the programs ended.
    void Finish();
    // Ends the run from any thread with `line` on standard error and `status`, as a signal does
    // (the run's programs ended, a fresh root removed), whatever the main path is doing. It does
    // not return: when the run is ending otherwise already (a signal, the main path's Conclude),
    // it waits while that ends the process.
    [[noreturn]] void EndRun(int status, const std::string& line);
    // The main path's end, before it says how the run ended: from here on a signal is not
    // taken. When one was taken before, this never returns: the signal's ending ends the process.
    void Conclude();
    const std::string& Mark() const { return mark_; }

private:
    std::string root_, mark_;
    bool fresh_ = false;
};

}  // namespace qvprint
