// The monitor service a run's questions go through. On a root whose installation put the service
// there, it is the installed one: used as it runs, or started for the run and stopped at its end
// when it was not running. On a root without it, the service program beside qvprint runs as a
// program of the run, registered nowhere, and ends with it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "process.h"
#include "windows.h"

namespace qvprint {

class MonitorService {
public:
    enum class Kind { None, Installed, OwnProgram };
    // Who holds a message server's name in the running service's table: nobody, a server that
    // takes connections (the logged-on user's per-user process), or one whose pipe is gone.
    struct ServerHolder {
        enum State { None, Serving, Gone } state = None;
        std::u16string user;
        bool own = false;  // the server is this run's
    };

    MonitorService() = default;
    ~MonitorService() { Stop(); }
    MonitorService(const MonitorService&) = delete;
    MonitorService& operator=(const MonitorService&) = delete;

    // Makes the root's monitor service run for the job and waits until it serves. False with a
    // one-line reason.
    bool Start(const std::string& binFolder, std::string& error);
    // Ends what Start started (the installed service only when it was not running before), and
    // removes the registry keys the run's message server made, once empty.
    void Stop();
    Kind Which() const { return kind_; }
    // The holder of the message server `name` in the table of the service Start made run. A run
    // registers a server only under a name nobody holds: registering takes the name over for
    // the run, and unregistering drops it from the service's table, so a held name would be lost
    // to its holder for good. A name a run of qvprint registered and never dropped (killed, or
    // ended from another thread) is its own leftover, held by nobody: its server is gone, and
    // the service would hand every later question to the gone server for good.
    // A holder whose server has gone is waited for a while: the service drops such a name
    // itself once it finds the server gone.
    static ServerHolder Holder(const std::u16string& name);
    // The holder as the table shows it now.
    static ServerHolder HolderNow(const std::u16string& name);
    // The run has registered the server `name` (kept in the root, so that a run killed before it
    // drops the name leaves word of it), or dropped it again.
    static void RunServerRegistered(const std::u16string& name);
    static void RunServerDropped(const std::u16string& name);

private:
    // Whether a table entry ("user<TAB>pipe") is this process's registration.
    static bool OwnEntry(const std::u16string& entry);
    bool StartOwnProgram(const std::string& binFolder, std::string& error);

    Kind kind_ = Kind::None;
    bool startedInstalled_ = false;
    bool keysBefore_[4] = {};
    bool keysKnown_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false, ended_ = false;
    // Last: its reader thread, which reports into the members above, is joined first.
    ChildProgram program_;
};

}  // namespace qvprint
