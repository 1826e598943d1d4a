// Whole-file reads and atomic, serialised rewrites of the host files behind INI text.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "qvplat/inifile.h"
#include "qvplat/sysroot.h"

namespace qvplat::ini {
namespace {

// Host files are read whole into a string and replaced whole through a temporary file. An update
// locks the containing folder, reads the current bytes, lets the callback edit them, then renames
// the finished copy over the old name. Descriptors close on scope exit, so every early return also
// drops the lock. Readers take no lock, because the rename shows them either the old file or the
// new one.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// A write may take only part of the buffer, so the loop resumes at the first unwritten byte; on
// failure errno is left for the caller.
bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// "a/b.ini" gives "a", "/b.ini" gives "/" and "b.ini" gives ".".
std::string Folder(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

HostFileStamp StampOf(const struct stat& info)
{
    HostFileStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = static_cast<unsigned long long>(info.st_size);
    stamp.changedNs = info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec;
    stamp.modifiedNs = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    // File times come from a coarse clock (a few milliseconds); a second leaves a wide margin.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const long long nowNs = now.tv_sec * 1000000000LL + now.tv_nsec;
    // The later of the two times counts: a file changed at 5.0 s is settled only once the clock
    // has passed 6.0 s.
    stamp.settled = std::max(stamp.changedNs, stamp.modifiedNs) < nowNs - 1000000000LL;
    return stamp;
}

}  // namespace

bool StampHostFile(const std::string& path, HostFileStamp& stamp)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    stamp = StampOf(info);
    return true;
}

DWORD ReadHostFile(const std::string& path, std::string& bytes, HostFileStamp* stamp)
{
    bytes.clear();
    Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return ErrorFromErrno(errno);
    struct stat info;
    if (fstat(fd.Get(), &info) != 0) return ErrorFromErrno(errno);
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
    // Taken before reading: a change during the read leaves a stamp that no longer matches.
    if (stamp != nullptr) *stamp = StampOf(info);
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd.Get(), chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrorFromErrno(errno);
        if (n == 0) return ERROR_SUCCESS;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

DWORD UpdateHostFile(const std::string& path, const std::function<bool(std::string& bytes, bool exists)>& change)
{
    const std::string folder = Folder(path);
    Descriptor folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.Get() < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    // The folder is locked because the rename gives the path a new inode, and a lock on the old
    // file would not hold back whoever opens the new one.
    while (flock(folderFd.Get(), LOCK_EX) != 0)
        if (errno != EINTR) return ErrorFromErrno(errno);

    std::string bytes;
    DWORD readResult = ReadHostFile(path, bytes);
    // A missing file goes on as empty bytes; any other read error stops before unread content
    // could be replaced.
    if (readResult != ERROR_SUCCESS && readResult != ERROR_FILE_NOT_FOUND) return readResult;
    const bool exists = readResult == ERROR_SUCCESS;
    if (!change(bytes, exists)) return ERROR_SUCCESS;

    struct stat old;
    const mode_t mode = exists && stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    // A rename cannot cross file systems, so the temporary file sits beside its target.
    std::string temporary = path + ".XXXXXX";
    Descriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.Get() < 0) return ErrorFromErrno(errno);
    // Content is synced before the rename, so the name never points at data still unwritten after
    // a crash.
    if (fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), bytes) || fsync(fd.Get()) != 0 ||
        rename(temporary.c_str(), path.c_str()) != 0) {
        // The error is taken before unlink can overwrite errno.
        DWORD error = errno == ENOSPC ? ERROR_DISK_FULL : ErrorFromErrno(errno);
        unlink(temporary.c_str());
        return error;
    }
    fsync(folderFd.Get());
    return ERROR_SUCCESS;
}

}  // namespace qvplat::ini
