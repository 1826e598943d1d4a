// Whole-file reads and atomic, serialised rewrites of the host files behind INI text.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qvplat/inifile.h"
#include "qvplat/sysroot.h"

namespace qvplat::ini {
namespace {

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

std::string Folder(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

DWORD ReadHostFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return ErrorFromErrno(errno);
    struct stat info;
    if (fstat(fd.Get(), &info) != 0) return ErrorFromErrno(errno);
    if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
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
    while (flock(folderFd.Get(), LOCK_EX) != 0)
        if (errno != EINTR) return ErrorFromErrno(errno);

    std::string bytes;
    DWORD readResult = ReadHostFile(path, bytes);
    if (readResult != ERROR_SUCCESS && readResult != ERROR_FILE_NOT_FOUND) return readResult;
    const bool exists = readResult == ERROR_SUCCESS;
    if (!change(bytes, exists)) return ERROR_SUCCESS;

    struct stat old;
    const mode_t mode = exists && stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    std::string temporary = path + ".XXXXXX";
    Descriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.Get() < 0) return ErrorFromErrno(errno);
    if (fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), bytes) || fsync(fd.Get()) != 0 ||
        rename(temporary.c_str(), path.c_str()) != 0) {
        DWORD error = errno == ENOSPC ? ERROR_DISK_FULL : ErrorFromErrno(errno);
        unlink(temporary.c_str());
        return error;
    }
    fsync(folderFd.Get());
    return ERROR_SUCCESS;
}

}  // namespace qvplat::ini
