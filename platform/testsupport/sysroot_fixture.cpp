#include "sysroot_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "qvplat/process.h"
#include "qvspooljobs.h"
#include "qvui.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;

// ctest starts every test program with QV_ADAPTERS (qv_confine_test); one started by hand lists
// only the adapters tests own as well, so that a printer search in it never broadcasts on the
// machine's network. A QV_ADAPTERS given is kept.
struct ConfinedAdapters {
    ConfinedAdapters() { setenv("QV_ADAPTERS", "lo,qvhost0", 0); }
} const kConfinedAdapters;

// The tests read what a program spooled after it printed (its bytes, each write's size) and
// inject WritePrinter faults: records a program keeps only for the test bench.
struct KeptJobs {
    KeptJobs() { QvKeepSpooledJobs(true); }
} const kKeptJobs;

// Processes of this user whose environment names the root, this one aside. A process that has
// just ended has no environment left to read and is not counted.
std::vector<pid_t> ProcessesOf(const std::string& root)
{
    const std::string entry = "QV_SYSROOT=" + root;
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid()) continue;
        const std::string environment = qvplat::HostProcessEnvironment(static_cast<uint32_t>(pid));
        for (size_t at = 0; at < environment.size();) {
            const size_t stop = std::min(environment.find('\0', at), environment.size());
            if (environment.compare(at, stop - at, entry) == 0) {
                found.push_back(pid);
                break;
            }
            at = stop + 1;
        }
    }
    return found;
}

// Programs a test started under its root (services, the installer's programs) may outlive the
// test. One that still writes while the root is removed brings folders of it back, and /tmp
// fills with them run by run; so they are ended first. A program may start another while it is
// ended, hence the rounds.
void EndProcessesOf(const std::string& root)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::vector<pid_t> left = ProcessesOf(root); !left.empty(); left = ProcessesOf(root)) {
        for (pid_t pid : left) kill(pid, SIGKILL);
        for (pid_t pid : left)
            while (qvplat::HostProcessAlive(static_cast<uint32_t>(pid)) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (std::chrono::steady_clock::now() >= deadline) return;
    }
}

}  // namespace

TempSysRoot::TempSysRoot()
{
    // A test may drive windows: the settled wait's records are kept from before anything starts.
    qvui::AttachDriver();
    char pattern[] = "/tmp/qvroot-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
    if (const char* old = getenv("QV_SYSROOT")) {
        hadPrevious_ = true;
        previous_ = old;
    }
    setenv("QV_SYSROOT", path_.c_str(), 1);
}

TempSysRoot::~TempSysRoot()
{
    if (hadPrevious_)
        setenv("QV_SYSROOT", previous_.c_str(), 1);
    else
        unsetenv("QV_SYSROOT");
    EndProcessesOf(path_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string BinDir()
{
    if (const char* dir = getenv("QV_TEST_BIN_DIR")) return dir;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return ".";
    self[n] = 0;
    return std::filesystem::path(self).parent_path().string();
}

}  // namespace qvtest
