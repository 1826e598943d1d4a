#include "sysroot_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace qvtest {
namespace {

namespace fs = std::filesystem;

// A file of /proc/PID, or what could be read of it: a process may end while it is read, and a
// stream's read then throws where this is called from a destructor.
std::string ReadProcessFile(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char block[4096];
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<size_t>(n));
    close(fd);
    return text;
}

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
        const std::string environment = ReadProcessFile(it->path().string() + "/environ");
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

// Whether the process has ended: gone, or a zombie waiting for its parent.
bool Ended(pid_t pid)
{
    const std::string text = ReadProcessFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = text.rfind(')');
    return name == std::string::npos || name + 2 >= text.size() || text[name + 2] == 'Z' || text[name + 2] == 'X';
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
            while (!Ended(pid) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (std::chrono::steady_clock::now() >= deadline) return;
    }
}

}  // namespace

TempSysRoot::TempSysRoot()
{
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
