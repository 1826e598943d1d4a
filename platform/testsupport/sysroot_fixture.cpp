#include "sysroot_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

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

// Programs a test started under its root (services, the installer's programs) may outlive the
// test. One that still writes while the root is removed brings folders of it back, and /tmp
// fills with them run by run; so they are ended first. A program may start another while it is
// ended, hence the rounds.
void EndProcessesOf(const std::string& root)
{
    const auto ofRoot = qvplat::OfRoot(root);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (qvplat::EndHostProcesses(ofRoot, std::chrono::milliseconds(0), std::chrono::seconds(30)).found != 0 &&
           std::chrono::steady_clock::now() < deadline) {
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
    // The record of the programs started on the root, which the platform keeps only while it
    // exists: the test driver's, never a person's root.
    mkdir((path_ + "/.qv").c_str(), 0700);
    const int log = open(ProcessLog().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (log >= 0) close(log);
}

std::string TempSysRoot::ProcessLog() const { return path_ + "/.qv/process.log"; }

void TempSysRoot::ForgetStartedPrograms() const
{
    const int log = open(ProcessLog().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (log >= 0) close(log);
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
