// The monitor service of the system root, run as an installed system runs it: installed on the
// root's service manager as the service library installs it, started for the run and stopped at
// its end. The program is the one beside qvprint.
#pragma once

#include <string>

namespace qvprint {

class MonitorService {
public:
    MonitorService() = default;
    ~MonitorService() { Stop(); }
    MonitorService(const MonitorService&) = delete;
    MonitorService& operator=(const MonitorService&) = delete;

    // Installs the service anew (a kept root may hold one of another run) and waits until it
    // runs. False with a one-line reason.
    bool Start(const std::string& binFolder, std::string& error);
    // Stops the service this started and waits for it to end.
    void Stop();

private:
    bool started_ = false;
};

}  // namespace qvprint
