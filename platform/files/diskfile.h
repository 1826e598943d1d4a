// What the file area's sources share: the disk-file object, its opening, the share check and the
// buffer conventions of the string-returning functions.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "qvplat/filelike.h"

namespace qvplat::files {

// Windows access reduced to what the share check and the transfers need.
struct Access {
    bool read = false;
    bool write = false;
    bool remove = false;
};
Access AccessFrom(DWORD desiredAccess, DWORD flagsAndAttributes);

class DiskFile : public FileLikeObject {
public:
    DiskFile(int descriptor, std::string hostPath, Access access, bool deleteOnClose);
    ~DiskFile() override;
    BOOL Read(LPVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED overlapped) override;
    BOOL Write(LPCVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED overlapped) override;
    BOOL Flush() override;
    DWORD FileType() const override { return FILE_TYPE_DISK; }

    int Descriptor() const { return descriptor_; }
    const Access& Rights() const { return access_; }

private:
    int descriptor_;
    std::string hostPath_;
    Access access_;
    bool deleteOnClose_;
};

// Opens or creates a host file the way CreateFileW does, with the share check against every
// other open of it. Returns ERROR_SUCCESS (or ERROR_ALREADY_EXISTS where CreateFileW reports an
// existing file on success) and the object, or the failure's error.
DWORD OpenDiskFile(const std::string& hostPath, DWORD desiredAccess, DWORD shareMode, DWORD creation,
                   DWORD flagsAndAttributes, std::shared_ptr<DiskFile>& file);

// Sharing between opens of one file, in this process and in every other one using the root.
// The open's descriptor announces its access and share mode through open-file-description
// locks, which the host drops by itself when the descriptor closes, also in a crashed process.
class ShareGuard {
public:
    ShareGuard();  // serialises check-and-claim across processes
    ~ShareGuard();
    ShareGuard(const ShareGuard&) = delete;
    ShareGuard& operator=(const ShareGuard&) = delete;

private:
    int descriptor_;
};
// With a ShareGuard held: ERROR_SUCCESS after claiming, or ERROR_SHARING_VIOLATION.
DWORD ClaimShare(int descriptor, const Access& access, DWORD shareMode);
// With a ShareGuard held: ERROR_SHARING_VIOLATION when an open of the file refuses deletion
// (and so renaming), else ERROR_SUCCESS.
DWORD CheckDeleteShare(const std::string& hostPath);

// Whether the file is in memory as a loaded module in some process on the root, or runs as a
// program: Windows lets it be renamed, not overwritten or deleted.
bool InUseAsImage(const std::string& hostPath);
// With a ShareGuard held: ERROR_SHARING_VIOLATION when an open of the file or its use as an
// image keeps a copy from replacing it, else ERROR_SUCCESS.
DWORD CheckReplaceShare(const std::string& hostPath);

// Error of a host path that does not exist: a missing file, or a missing folder on the way.
DWORD MissingPathError(const std::string& hostPath);
// Whether a host file's mode is Windows' read-only attribute: readable, not writable. A file its
// owner may not even read stands for one whose rights deny the caller, which a delete or a
// replace by rename does not ask (they need the folder's right, as on Windows).
bool ReadOnlyMode(mode_t mode);
bool IsReadOnly(const std::string& hostPath);

// Windows' buffer convention: the length without terminator when `text` fits, else the size
// needed including it (nothing written).
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size);
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size);

FILETIME FileTimeFromUnix(long long seconds, long nanoseconds);

// A drive of the root that is listed but holds no medium (drives.cpp).
bool DriveWithoutMedium(char16_t letter);

}  // namespace qvplat::files
