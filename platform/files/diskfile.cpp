// Disk files behind HANDLEs: opening with CreateFileW's dispositions, transfers, helpers.
#include "diskfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "qvplat/sysroot.h"

namespace qvplat::files {
namespace {

constexpr DWORD kFileReadData = 0x0001;
constexpr DWORD kFileWriteData = 0x0002;
constexpr DWORD kFileAppendData = 0x0004;
constexpr DWORD kDelete = 0x00010000;

bool ExistingFile(const std::string& hostPath, struct stat& info) { return stat(hostPath.c_str(), &info) == 0; }

}  // namespace

Access AccessFrom(DWORD desiredAccess, DWORD flagsAndAttributes)
{
    Access access;
    access.read = (desiredAccess & (GENERIC_READ | GENERIC_ALL | kFileReadData)) != 0;
    access.write = (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | kFileWriteData | kFileAppendData)) != 0;
    // Delete-on-close counts as delete access, so the share check and the read-only check treat
    // such an open like one that asked for the right to delete.
    access.remove = (desiredAccess & (GENERIC_ALL | kDelete)) != 0 || (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    return access;
}

DiskFile::DiskFile(int descriptor, std::string hostPath, Access access, bool deleteOnClose)
    : descriptor_(descriptor), hostPath_(std::move(hostPath)), access_(access), deleteOnClose_(deleteOnClose)
{
}

DiskFile::~DiskFile()
{
    // The name goes while the descriptor still holds its share claim. Closed first, the file could
    // be claimed by another open, which would then lose its name.
    if (deleteOnClose_) unlink(hostPath_.c_str());
    close(descriptor_);
}

BOOL DiskFile::Read(LPVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED overlapped)
{
    if (done) *done = 0;
    if (!access_.read) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Joins the two halves of the position: OffsetHigh 1 and Offset 0x10 give 0x100000010. Without
    // an OVERLAPPED, -1 selects plain read, which uses and moves the descriptor's own position.
    off_t offset = overlapped ? off_t((ULONGLONG(overlapped->OffsetHigh) << 32) | overlapped->Offset) : -1;
    DWORD total = 0;
    while (total < bytes) {
        ssize_t got = offset >= 0 ? pread(descriptor_, static_cast<BYTE*>(buffer) + total, bytes - total, offset + total)
                                  : read(descriptor_, static_cast<BYTE*>(buffer) + total, bytes - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        // End of file is no error for a plain read: it returns TRUE with the bytes it got, which
        // may be zero.
        if (got == 0) break;
        total += DWORD(got);
    }
    if (done) *done = total;
    if (overlapped) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = total;
        // pread leaves the descriptor's position alone, so it is moved here: 20 bytes read at
        // offset 100 leave it at 120, where a following plain read goes on.
        lseek(descriptor_, offset + total, SEEK_SET);
        // A positioned read that starts at or past the end reports it, as Windows does.
        if (total == 0 && bytes > 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return FALSE;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DiskFile::Write(LPCVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED overlapped)
{
    if (done) *done = 0;
    if (!access_.write) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    off_t offset = overlapped ? off_t((ULONGLONG(overlapped->OffsetHigh) << 32) | overlapped->Offset) : -1;
    DWORD total = 0;
    while (total < bytes) {
        const BYTE* from = static_cast<const BYTE*>(buffer) + total;
        ssize_t put = offset >= 0 ? pwrite(descriptor_, from, bytes - total, offset + total)
                                  : write(descriptor_, from, bytes - total);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            // Bytes that reached the file before the failure are reported, in place of the zero
            // stored at the start.
            if (done) *done = total;
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        total += DWORD(put);
    }
    if (done) *done = total;
    if (overlapped) {
        overlapped->Internal = 0;
        overlapped->InternalHigh = total;
        lseek(descriptor_, offset + total, SEEK_SET);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DiskFile::Flush()
{
    if (!access_.write) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (fdatasync(descriptor_) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD OpenDiskFile(const std::string& hostPath, DWORD desiredAccess, DWORD shareMode, DWORD creation,
                   DWORD flagsAndAttributes, std::shared_ptr<DiskFile>& file)
{
    // The five dispositions are consecutive, from CREATE_NEW as 1 to TRUNCATE_EXISTING as 5, so a
    // range test rejects unknown values.
    if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
    Access access = AccessFrom(desiredAccess, flagsAndAttributes);
    if (creation == TRUNCATE_EXISTING && !access.write) return ERROR_INVALID_PARAMETER;

    // Held until return, so that looking at the file, opening it, claiming the share and
    // truncating are one step for others that take the guard.
    ShareGuard guard;
    struct stat info;
    bool existed = ExistingFile(hostPath, info);
    if (existed) {
        if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
        if (creation == CREATE_NEW) return ERROR_FILE_EXISTS;
        bool readOnly = ReadOnlyMode(info.st_mode);
        // A read-only file can still be opened for reading. CREATE_ALWAYS is refused whatever
        // access was asked for, because it would empty the file.
        if (readOnly && (access.write || access.remove || creation == CREATE_ALWAYS)) return ERROR_ACCESS_DENIED;
    } else if (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING) {
        return MissingPathError(hostPath);
    }

    // Always readable underneath: the share locks need it; Windows access is enforced above.
    int flags = (access.write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    // O_EXCL makes the open fail if the file has appeared since the stat above, rather than
    // treating someone else's file as newly created.
    if (!existed) flags |= O_CREAT | O_EXCL;
    bool makeReadOnly = !existed && (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    int descriptor = open(hostPath.c_str(), flags, 0666);
    if (descriptor < 0) {
        if (errno == EEXIST) return ERROR_FILE_EXISTS;
        if (errno == ENOENT) return MissingPathError(hostPath);
        return ErrorFromErrno(errno);
    }
    DWORD shared = ClaimShare(descriptor, access, shareMode);
    if (shared != ERROR_SUCCESS) {
        close(descriptor);
        return shared;
    }
    // Truncation waits for the share claim. With O_TRUNC in the open call, an open that is then
    // refused would already have wiped a file in use elsewhere.
    if (existed && (creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) && ftruncate(descriptor, 0) != 0) {
        DWORD error = ErrorFromErrno(errno);
        close(descriptor);
        return error;
    }
    // Permissions are checked when a file is opened, so this descriptor keeps its write access and
    // the creator can fill a file that later opens see as read-only.
    if (makeReadOnly) fchmod(descriptor, 0444);
    file = std::make_shared<DiskFile>(descriptor, hostPath, access, (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0);
    return existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
}

// For "/r/c/a/b.txt" the folder "/r/c/a" decides: if it exists only the file is missing, otherwise
// the path is. For "/x" the folder is "/", as the text before the slash would be empty.
DWORD MissingPathError(const std::string& hostPath)
{
    size_t slash = hostPath.rfind('/');
    std::string folder = slash == 0 ? "/" : hostPath.substr(0, slash);
    struct stat info;
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool ReadOnlyMode(mode_t mode)
{
    // By the owner's bits, 0444 is read-only, while 0644 and 0000 are not.
    return !S_ISDIR(mode) && (mode & S_IRUSR) != 0 && (mode & S_IWUSR) == 0;
}

bool IsReadOnly(const std::string& hostPath)
{
    struct stat info;
    return stat(hostPath.c_str(), &info) == 0 && ReadOnlyMode(info.st_mode);
}

DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size)
{
    // The size counts the terminator: "abc" needs 4 and returns 3, while a size of 3 returns 4. A
    // result below the size therefore means the text was copied.
    if (buffer == nullptr || size <= text.size()) return DWORD(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return DWORD(text.size());
}

DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size)
{
    if (buffer == nullptr || size <= text.size()) return DWORD(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return DWORD(text.size());
}

FILETIME FileTimeFromUnix(long long seconds, long nanoseconds)
{
    constexpr ULONGLONG kEpochDifference = 11644473600ULL;  // 1601-01-01 to 1970-01-01 in seconds
    // Counts steps of 100 ns since 1601: second 1 of 1970 gives 116444736010000000. Negative
    // seconds wrap as unsigned, and the addition wraps them back, so times between 1601 and 1970
    // come out right.
    ULONGLONG ticks = (ULONGLONG(seconds) + kEpochDifference) * 10000000ULL + ULONGLONG(nanoseconds) / 100;
    FILETIME time;
    time.dwLowDateTime = DWORD(ticks);
    time.dwHighDateTime = DWORD(ticks >> 32);
    return time;
}

}  // namespace qvplat::files
