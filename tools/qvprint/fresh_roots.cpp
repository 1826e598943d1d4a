#include "fresh_roots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "root_lock.h"

namespace qvprint {

namespace {

// The marker a fresh root carries; its time is when the run took the root.
constexpr char kFreshMarker[] = "/.qv/qvprint-fresh";

}  // namespace

std::string TemporaryFolder()
{
    const char* temporary = std::getenv("TMPDIR");
    return temporary != nullptr && *temporary != 0 ? temporary : "/tmp";
}

void MarkFreshRoot(const std::string& root)
{
    std::ofstream(root + kFreshMarker).flush();
}

// The root is renamed first, so that a thread still writing into it finds no folder instead of
// making a new one half-way through the removal. A program that was ending as the removal began
// may still have made a folder in it: a few more tries, a short while apart.
bool RemoveFreshRoot(const std::string& root)
{
    std::error_code ignored;
    const std::string gone = root + ".ending-" + std::to_string(getpid());
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (std::rename(root.c_str(), gone.c_str()) == 0) std::filesystem::remove_all(gone, ignored);
        std::filesystem::remove_all(gone, ignored);
        std::filesystem::remove_all(root, ignored);
        if (!std::filesystem::exists(root, ignored) && !std::filesystem::exists(gone, ignored)) return true;
    }
    return false;
}

void ClearGoneRoots(const std::string& folder, int ageSeconds)
{
    std::error_code error;
    std::vector<std::string> roots;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        if (it->path().filename().string().rfind("qvprint-root-", 0) == 0) roots.push_back(it->path().string());
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const std::string& root : roots) {
        // Only a root made fresh for a run, and taken long enough ago that its run holds the lock.
        std::error_code missing;
        const auto taken = std::filesystem::last_write_time(root + kFreshMarker, missing);
        if (missing || now - taken < std::chrono::seconds(ageSeconds)) continue;
        const int fd = open(RootLockPath(root).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) RemoveFreshRoot(root);
        close(fd);
    }
}

}  // namespace qvprint
