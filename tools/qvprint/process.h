// Child programs of qvprint: the setup host and the lock-key tool, run to their end, and the emulated
// printer, whose standard output is read line by line while it runs.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvprint {

// The folder of the running program (where the package's binaries lie beside it).
std::string ProgramFolder();

// Runs a program to its end; its exit status, or -1 when it could not start or died of a signal.
// With `outputFile` its standard output and error go there; `environment` entries ("NAME=value")
// are added to (or replace those of) this process's.
int RunProgram(const std::vector<std::string>& argv, const std::string& outputFile = {},
               const std::vector<std::string>& environment = {});

// How long a program asked to end may take before it is killed (real milliseconds).
constexpr int kStopGraceMs = 15000;

class ChildProgram {
public:
    ChildProgram() = default;
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Starts `argv`; every line it writes to standard output goes to `onLine` on a reader thread,
    // and the reader ends at the output's end with `onEnd`. Standard error stays the caller's;
    // `environment` entries ("NAME=value") are added to (or replace those of) this process's.
    bool Start(const std::vector<std::string>& argv, std::function<void(const std::string&)> onLine,
               std::function<void()> onEnd, const std::vector<std::string>& environment = {});
    // Asks the program to end (SIGTERM, continuing it if it was stopped) and waits for it and for
    // its last line; one that has not ended after kStopGraceMs real milliseconds is killed. Its
    // exit status, or -1 when it died of a signal.
    int Stop();
    bool Running() const { return pid_ > 0; }
    // Whether the program runs on: started, not ended and not stopped (SIGSTOP, a debugger).
    bool RunsOn() const;

private:
    // The reader's end, told to Stop. The reader is a thread of its own (detached): a run that
    // ends at once (a signal, a fault) leaves it to end with the process rather than to be joined.
    struct ReaderEnd {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    pid_t pid_ = -1;
    int fd_ = -1;
    std::shared_ptr<ReaderEnd> readerEnd_;
};

}  // namespace qvprint
