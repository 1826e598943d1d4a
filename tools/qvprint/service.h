// The monitor service a run's questions go through. On a root whose installation put the service
// there, it is the installed one: used as it runs, or started for the run and stopped at its end
// when it was not running. On a root without it, the service program beside qvprint runs as a
// program of the run, registered nowhere, and ends with it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "process.h"
#include "windows.h"

namespace qvprint {

class MonitorService {
public:
    enum class Kind { None, Installed, OwnProgram };
    struct ServerEntry {
        std::u16string name;
        DWORD type = 0;
        std::vector<BYTE> data;
    };

    MonitorService() = default;
    ~MonitorService() { Stop(); }
    MonitorService(const MonitorService&) = delete;
    MonitorService& operator=(const MonitorService&) = delete;

    // Makes the root's monitor service run for the job and waits until it serves. False with a
    // one-line reason.
    bool Start(const std::string& binFolder, std::string& error);
    // Ends what Start started (the installed service only when it was not running before), and
    // puts back the message-server entries the run replaced, and removes the registry keys the
    // run's message server made, once empty.
    void Stop();
    Kind Which() const { return kind_; }

private:
    bool StartOwnProgram(const std::string& binFolder, std::string& error);

    Kind kind_ = Kind::None;
    bool startedInstalled_ = false;
    bool keysBefore_[4] = {};
    // The message servers registered when the run began (the logged-on user's among them): the
    // run's own server of the same name replaces the entry while it serves and removes it when
    // it closes, so each is put back as it was.
    std::vector<ServerEntry> serversBefore_;
    bool keysKnown_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false, ended_ = false;
    // Last: its reader thread, which reports into the members above, is joined first.
    ChildProgram program_;
};

}  // namespace qvprint
