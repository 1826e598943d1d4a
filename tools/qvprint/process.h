// Child programs of qvprint: the installer's lock-key step, run to its end, and the emulated
// printer, whose standard output is read line by line while it runs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qvprint {

// The folder of the running program (where the package's binaries lie beside it).
std::string ProgramFolder();

// Runs a program to its end; its exit status, or -1 when it could not start or died of a signal.
int RunProgram(const std::vector<std::string>& argv);

class ChildProgram {
public:
    ChildProgram() = default;
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Starts `argv`; every line it writes to standard output goes to `onLine` on a reader thread,
    // and the reader ends at the output's end with `onEnd`. Standard error stays the caller's.
    bool Start(const std::vector<std::string>& argv, std::function<void(const std::string&)> onLine,
               std::function<void()> onEnd);
    // Asks the program to end (SIGTERM) and waits for it and for its last line; its exit status,
    // or -1 when it died of a signal.
    int Stop();
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
};

}  // namespace qvprint
