// Functions that work on file and folder names: delete, move, copy, folders, attributes, the
// current directory and full path names.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "diskfile.h"
#include "qvplat/boundary.h"
#include "qvplat/sysroot.h"
#include "qvplat/text.h"
#include "qvutf16.h"

using namespace qvplat;
using namespace qvplat::files;

namespace {

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Host path of a name argument; empty (last error set) when null or malformed.
std::string HostOf(LPCWSTR name)
{
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    return HostPath(name);
}

std::u16string Wide(LPCSTR name) { return name ? WideFromAnsi(name) : std::u16string(); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The host name for a rename target: the folder found without case, the last name as written,
// so that renaming "a.txt" to "A.TXT" changes the name's case.
std::string TargetAsWritten(const std::string& host, LPCWSTR windowsName)
{
    std::u16string name(windowsName);
    size_t cut = name.find_last_of(u"\\/");
    std::u16string last = cut == std::u16string::npos ? name : name.substr(cut + 1);
    size_t slash = host.rfind('/');
    return host.substr(0, slash + 1) + qv::Utf8FromUtf16(last);
}

DWORD CopyContents(const std::string& from, const std::string& to, bool failIfExists)
{
    std::shared_ptr<DiskFile> source, target;
    DWORD opened = OpenDiskFile(from, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, source);
    if (!source) return opened;
    struct stat info;
    if (fstat(source->Descriptor(), &info) != 0) return ErrorFromErrno(errno);
    if (!failIfExists && IsReadOnly(to)) return ERROR_ACCESS_DENIED;
    opened = OpenDiskFile(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, target);
    if (!target) return opened;
    std::vector<BYTE> buffer(1 << 16);
    for (;;) {
        ssize_t got = read(source->Descriptor(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ErrorFromErrno(errno);
        if (got == 0) break;
        DWORD written = 0;
        if (!target->Write(buffer.data(), DWORD(got), &written, nullptr)) return GetLastError();
    }
    // The copy keeps the source's attributes and last-write time, as Windows' does.
    struct timespec times[2] = {info.st_atim, info.st_mtim};
    futimens(target->Descriptor(), times);
    fchmod(target->Descriptor(), info.st_mode & 07777);
    return ERROR_SUCCESS;
}

// Copies over an existing file without rewriting it: the copy is made beside it and renamed over
// it, so a process that has the old file mapped keeps it whole. Refused as Windows refuses
// opening the target for writing: while it is open, or in memory as a module or program.
DWORD ReplaceByCopy(const std::string& from, const std::string& to)
{
    struct stat target;
    if (stat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return ERROR_ACCESS_DENIED;
    if (IsReadOnly(to)) return ERROR_ACCESS_DENIED;
    {
        ShareGuard guard;
        if (DWORD shared = CheckReplaceShare(to)) return shared;
    }
    std::string copy = to.substr(0, to.rfind('/') + 1) + ".qvcopy-XXXXXX";
    int descriptor = mkstemp(copy.data());
    if (descriptor < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    close(descriptor);
    DWORD error = CopyContents(from, copy, false);
    if (error == ERROR_SUCCESS) {
        ShareGuard guard;
        error = CheckReplaceShare(to);
        if (error == ERROR_SUCCESS && rename(copy.c_str(), to.c_str()) != 0) error = ErrorFromErrno(errno);
    }
    if (error != ERROR_SUCCESS) unlink(copy.c_str());
    return error;
}

// Copies to a name that does not exist yet: beside it first, under a temporary name, then put in
// place in one step, so that the name holds the whole copy or nothing (a full disk, a crash).
DWORD CopyToNewName(const std::string& from, const std::string& to, bool failIfExists)
{
    std::string copy = to.substr(0, to.rfind('/') + 1) + ".qvcopy-XXXXXX";
    int descriptor = mkstemp(copy.data());
    if (descriptor < 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    close(descriptor);
    DWORD error = CopyContents(from, copy, false);
    if (error == ERROR_SUCCESS) {
        if (failIfExists) {
            // A name taken meanwhile stays as it is.
            if (link(copy.c_str(), to.c_str()) != 0) error = errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno);
        } else if (rename(copy.c_str(), to.c_str()) != 0) {
            error = ErrorFromErrno(errno);
        }
    }
    unlink(copy.c_str());
    return error;
}

// Files from this size on give their storage back after DeleteFileW has returned: the host frees
// a file's cached pages when its last reference goes, about a millisecond per 5 MB, which a
// program that writes and deletes large temporary files would otherwise wait out every time.
constexpr off_t kReleaseLaterBytes = off_t(1) << 20;

// A reference that keeps the file's storage past its unlinking, or -1 for a file released at once.
int HoldStorage(const std::string& host, const struct stat& info)
{
    if (!S_ISREG(info.st_mode) || info.st_size < kReleaseLaterBytes || info.st_nlink != 1) return -1;
    return open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void* CloseHeld(void* held)
{
    close(static_cast<int>(reinterpret_cast<intptr_t>(held)));
    return nullptr;
}

// Drops the last reference on a thread of its own, so the freeing happens beside the caller. A
// thread per deletion rather than a shared worker: nothing is locked that a forked child could
// inherit held. The descriptor rides in the thread's argument, so nothing is allocated that a
// process ending before the thread runs would leave behind.
void ReleaseStorage(int held)
{
    if (held < 0) return;
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                  pthread_create(&thread, &attributes, CloseHeld, reinterpret_cast<void*>(intptr_t{held})) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) close(held);
}

}  // namespace

QVAPI BOOL DeleteFileW(LPCWSTR fileName)
try {
    std::string host = HostOf(fileName);
    if (host.empty()) return FALSE;
    ShareGuard guard;
    struct stat info;
    if (lstat(host.c_str(), &info) != 0) return Fail(MissingPathError(host));
    if (S_ISDIR(info.st_mode) || IsReadOnly(host) || InUseAsImage(host)) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD shared = CheckDeleteShare(host)) return Fail(shared);
    const int held = HoldStorage(host, info);
    if (unlink(host.c_str()) != 0) {
        const DWORD error = ErrorFromErrno(errno);
        if (held >= 0) close(held);
        return Fail(error);
    }
    ReleaseStorage(held);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL DeleteFileA(LPCSTR fileName)
try {
    if (fileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return DeleteFileW(Wide(fileName).c_str());
} catch (...) {
    return qvplat::Failed(FALSE);
}

BOOL QueueRenameAtRestart(LPCWSTR existing, LPCWSTR newName);

QVAPI BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags)
try {
    if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0) return QueueRenameAtRestart(existing, newName);
    std::string from = HostOf(existing);
    if (from.empty()) return FALSE;
    std::string to = HostOf(newName);
    if (to.empty()) return FALSE;
    struct stat source, target;
    if (lstat(from.c_str(), &source) != 0) return Fail(MissingPathError(from));
    bool targetExists = lstat(to.c_str(), &target) == 0;
    if (targetExists && SameFile(source, target)) {
        to = TargetAsWritten(to, newName);
        targetExists = false;
    }
    {
        ShareGuard guard;
        if (targetExists) {
            if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return Fail(ERROR_ALREADY_EXISTS);
            if (S_ISDIR(target.st_mode) || IsReadOnly(to) || InUseAsImage(to)) return Fail(ERROR_ACCESS_DENIED);
            if (DWORD shared = CheckDeleteShare(to)) return Fail(shared);
        }
        if (DWORD shared = CheckDeleteShare(from)) return Fail(shared);
        if (rename(from.c_str(), to.c_str()) == 0) return TRUE;
        if (errno != EXDEV) return Fail(errno == ENOENT ? MissingPathError(to) : ErrorFromErrno(errno));
    }
    if ((flags & MOVEFILE_COPY_ALLOWED) == 0 || S_ISDIR(source.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (DWORD copied = targetExists ? ReplaceByCopy(from, to) : CopyToNewName(from, to, true)) return Fail(copied);
    return DeleteFileW(existing);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL MoveFileW(LPCWSTR existing, LPCWSTR newName) { return MoveFileExW(existing, newName, MOVEFILE_COPY_ALLOWED); }

QVAPI BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists)
try {
    std::string from = HostOf(existing);
    if (from.empty()) return FALSE;
    std::string to = HostOf(newName);
    if (to.empty()) return FALSE;
    struct stat source, target;
    if (stat(from.c_str(), &source) != 0) return Fail(MissingPathError(from));
    const bool exists = stat(to.c_str(), &target) == 0;
    if (exists && SameFile(source, target)) return Fail(ERROR_SHARING_VIOLATION);
    if (exists && failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (DWORD copied = exists ? ReplaceByCopy(from, to) : CopyToNewName(from, to, failIfExists)) return Fail(copied);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists)
try {
    if (existing == nullptr || newName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return CopyFileW(Wide(existing).c_str(), Wide(newName).c_str(), failIfExists);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes)
try {
    (void)attributes;
    std::string host = HostOf(path);
    if (host.empty()) return FALSE;
    if (mkdir(host.c_str(), 0777) == 0) return TRUE;
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes)
try {
    if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return CreateDirectoryW(Wide(path).c_str(), attributes);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL RemoveDirectoryW(LPCWSTR path)
try {
    std::string host = HostOf(path);
    if (host.empty()) return FALSE;
    struct stat info;
    if (lstat(host.c_str(), &info) != 0) return Fail(MissingPathError(host));
    if (!S_ISDIR(info.st_mode)) return Fail(ERROR_DIRECTORY);
    if (rmdir(host.c_str()) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI DWORD GetFileAttributesW(LPCWSTR fileName)
try {
    std::string host = HostOf(fileName);
    if (host.empty()) return INVALID_FILE_ATTRIBUTES;
    struct stat info;
    if (stat(host.c_str(), &info) != 0) {
        SetLastError(MissingPathError(host));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return FILE_ATTRIBUTE_ARCHIVE | (ReadOnlyMode(info.st_mode) ? FILE_ATTRIBUTE_READONLY : 0);
} catch (...) {
    return qvplat::Failed(INVALID_FILE_ATTRIBUTES);
}

QVAPI DWORD GetFileAttributesA(LPCSTR fileName)
try {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(Wide(fileName).c_str());
} catch (...) {
    return qvplat::Failed(INVALID_FILE_ATTRIBUTES);
}

// Only the read-only attribute is kept; the host has no place for hidden, system or archive.
QVAPI BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes)
try {
    std::string host = HostOf(fileName);
    if (host.empty()) return FALSE;
    struct stat info;
    if (stat(host.c_str(), &info) != 0) return Fail(MissingPathError(host));
    if (S_ISDIR(info.st_mode)) return TRUE;
    mode_t mode = info.st_mode & 07777;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    if (chmod(host.c_str(), mode) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer)
try {
    return CopyOut(CurrentWindowsDirectory(), buffer, bufferLength);
} catch (...) {
    return qvplat::Failed(0);
}

QVAPI BOOL SetCurrentDirectoryW(LPCWSTR path)
try {
    if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string full = FullWindowsPath(path);
    if (full.empty()) return FALSE;
    std::string host = HostPath(full);
    if (host.empty()) return FALSE;
    struct stat info;
    if (stat(host.c_str(), &info) != 0) return Fail(MissingPathError(host));
    if (!S_ISDIR(info.st_mode)) return Fail(ERROR_DIRECTORY);
    SetCurrentWindowsDirectory(full);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart)
try {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string full = FullWindowsPath(fileName);
    if (full.empty()) return 0;
    DWORD length = CopyOut(full, buffer, bufferLength);
    if (filePart && length == full.size()) {
        size_t last = full.rfind(u'\\');
        *filePart = last + 1 < full.size() ? buffer + last + 1 : nullptr;
    }
    return length;
} catch (...) {
    return qvplat::Failed(0);
}
