// What keeps a run of qvprint to itself and leaves nothing running after it: the system root
// taken for the run (a second run on the same root waits), the programs the run starts marked so
// that they can be found and ended whatever way qvprint ends (a signal it handles, or SIGKILL,
// after which a watcher process ends them), and a fresh root removed with them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace qvprint {

// The environment entry every program of a run inherits: "QVPRINT_RUN=<id>".
constexpr char kRunMarkName[] = "QVPRINT_RUN";

// How long a second run waits for the root (system time, so under the time scale).
constexpr uint64_t kRootWaitLimitMs = 600000;

// Ends every process whose environment carries `mark` ("NAME=value"), except this process: asked
// to end first (SIGTERM), killed when it has not ended after `graceMs` real milliseconds. The
// number of processes found.
int EndMarkedPrograms(const std::string& mark, int graceMs = 2000);

// Takes `<root>/.qv/qvprint.lock` for the run. A root another run holds is waited for: `waiting`
// is called once, then the lock is tried until `limitMs` (system time) passes. The descriptor
// (kept open for the run), or -1 with a one-line reason (none when a held signal ended the wait): `busy` tells a root still held from one
// that cannot be locked at all.
int TakeRoot(const std::string& root, uint64_t limitMs, const std::function<void()>& waiting, bool& busy,
             std::string& error);

// Removes the fresh roots in `folder` (qvprint-root-*) whose run is gone without removing them
// (the run and its watcher killed at once): their lock is held by nobody and was taken at least
// `ageSeconds` ago, so that a root a run has just made and not yet locked is left alone.
void ClearGoneRoots(const std::string& folder, int ageSeconds = 60);

// The folder fresh roots are made in: $TMPDIR, else /tmp.
std::string TemporaryFolder();

// The adapters the programs a tool starts may list (QV_ADAPTERS), so that a printer search of
// theirs broadcasts only on loopback and the emulated printer's own network ("qvhost0"), never on
// the machine's: a list already given is kept, and `machine` (a person's explicit wish) lifts it.
constexpr char kConfinedAdapters[] = "lo,qvhost0";
void ConfineAdapters(bool machine);

// Until the guard handles them (HandleSignals), SIGINT, SIGTERM and SIGHUP are held: the first is
// kept, ends a wait for the root, and is taken as HandleSignals starts.
void HoldSignals();
// The signal held (0: none).
int HeldSignal();

// Whether a signal has been taken: the run is ending by it, and the main path says nothing more.
bool Stopping();

// A program about to be started holds this for as long as it takes to start: once a signal is
// taken none is started any more (Started is false), and the signal's ending waits for those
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
    // removes `root` when `fresh`) once this process is gone. `lockFd` is held by the watcher
    // too, so that the root stays taken until it has finished. False when no watcher could be
    // started (the run goes on without one).
    bool Start(const std::string& root, bool fresh, int lockFd);
    // Handles SIGINT, SIGTERM and SIGHUP on a thread of their own: the run's programs are ended,
    // a fresh root removed, `line` written to standard error and the process ends with 128 +
    // the signal. Call before any other thread starts, so that every thread leaves them to it.
    void HandleSignals();
    // The run is over: a fresh root is gone, the programs ended.
    void Finish();
    // Ends the run from any thread with `line` on standard error and `status`, as a signal does
    // (the run's programs ended, a fresh root removed), whatever the main path is doing. It does
    // not return: when the run is ending otherwise already (a signal, the main path's Conclude),
    // it waits while that ends the process.
    void EndRun(int status, const std::string& line);
    // The main path's end, before it says how the run ended: from here on a signal is not
    // taken. When one was taken before, this never returns: the signal's ending ends the process.
    void Conclude();
    const std::string& Mark() const { return mark_; }

private:
    std::string root_, mark_;
    bool fresh_ = false;
};

// The signal's name as a line says it.
std::string SignalName(int signal);

}  // namespace qvprint
