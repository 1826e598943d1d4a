// A program of the build folder run as a child process for a test: its standard output is
// collected line by line, it is asked to stop through a stop file that the fixture programs
// watch ("C:\QvTest\stop.<pid>" in the root), or killed outright.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

class ChildProcess {
public:
    // Starts BinDir()/program with the arguments; `environment` entries are added to (or
    // replace those of) the test's environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Waits (real time, at most `seconds`) for a line that starts with `prefix`; returns it, or
    // an empty string.
    std::string WaitForLine(const std::string& prefix, double seconds = 20);
    std::vector<std::string> Lines();
    // Asks the child to end and waits for it; returns its exit status (-1 when it had to be
    // killed or did not start).
    int Stop(double seconds = 20);
    // Ends the child at once, as a crash would.
    void Kill();

private:
    void Reap(bool wait);

    pid_t pid_ = -1;
    int output_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace qvtest
