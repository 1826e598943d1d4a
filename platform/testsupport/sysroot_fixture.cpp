#include "sysroot_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace qvtest {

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
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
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
