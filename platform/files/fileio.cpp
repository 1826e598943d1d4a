// CreateFileW and the functions that work on an open file handle.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "diskfile.h"
#include "qvplat/boundary.h"
#include "qvplat/sysroot.h"
#include "qvplat/text.h"
#include "qvutf16.h"

using namespace qvplat;
using namespace qvplat::files;

namespace {

// Ties a name prefix, stored with backslashes, to the opener that serves the names beginning with
// it.
struct DeviceEntry {
    std::u16string prefix;
    DeviceOpener opener;
};

// Guards the list in Devices(). As a local static it is built on first use, so an opener can be
// registered while other static objects are still being constructed.
std::mutex& DeviceLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<DeviceEntry>& Devices()
{
    // Allocated and left undestroyed on purpose, so the list stays usable while static objects are
    // torn down at exit.
    static auto& devices = *new std::vector<DeviceEntry>;
    return devices;
}

// Gives names and prefixes one spelling before they are compared: //./x becomes \\.\x.
std::u16string WithBackslashes(std::u16string text)
{
    for (char16_t& c : text)
        if (c == u'/') c = u'\\';
    return text;
}

// Returns the opener registered first among those whose prefix matches, ignoring case, or an empty
// one. The opener is copied out, so the lock is released before the caller runs it and an opener
// may itself register or look up devices.
DeviceOpener FindDeviceOpener(const std::u16string& name)
{
    std::u16string normal = WithBackslashes(name);
    std::lock_guard<std::mutex> lock(DeviceLock());
    for (const DeviceEntry& entry : Devices())
        if (normal.size() >= entry.prefix.size() &&
            qv::EqualsNoCase(std::u16string_view(normal).substr(0, entry.prefix.size()), entry.prefix))
            return entry.opener;
    return nullptr;
}

// Callers answer null with a plain failure and set no error, so the last error stays as the lookup
// left it. The shared pointer keeps the object alive for the rest of the call, even if another
// thread closes the handle.
std::shared_ptr<DiskFile> Disk(HANDLE file)
{
    return LookupHandleAs<DiskFile>(file);
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Leaves size untouched on failure, with errno still set for the caller to translate.
bool CurrentSize(int descriptor, LONGLONG& size)
{
    struct stat info;
    if (fstat(descriptor, &info) != 0) return false;
    size = info.st_size;
    return true;
}

}  // namespace

namespace qvplat {

// The prefix is normalised here because FindDeviceOpener normalises only the name. Appending means
// that an earlier registration wins over a later one that matches the same name.
void RegisterDeviceOpener(const std::u16string& prefix, DeviceOpener opener)
{
    std::lock_guard<std::mutex> lock(DeviceLock());
    Devices().push_back({WithBackslashes(prefix), std::move(opener)});
}

// Returns -1 for a handle without a disk file and then leaves writable unset. The reference taken
// here ends on return, so the caller must keep the handle open while it uses the descriptor.
int DiskFileDescriptor(HANDLE file, bool* writable)
{
    std::shared_ptr<DiskFile> disk = Disk(file);
    if (!disk) return -1;
    if (writable) *writable = disk->Rights().write;
    return disk->Descriptor();
}

}  // namespace qvplat

QVAPI HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                         DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile)
try {
    (void)attributes;
    (void)templateFile;
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string name(fileName);
    // Devices are tried before HostPath, so a name with a registered prefix is not taken for a
    // path on disk.
    if (DeviceOpener opener = FindDeviceOpener(name)) return opener(name, access, shareMode, creation, flagsAndAttributes);
    std::string host = HostPath(name);
    // No error is set on this way out; the one left by HostPath stands.
    if (host.empty()) return INVALID_HANDLE_VALUE;
    std::shared_ptr<DiskFile> file;
    // The result matters on success too: it is ERROR_ALREADY_EXISTS when an open-always or
    // create-always call met an existing file.
    DWORD result = OpenDiskFile(host, access, shareMode, creation, flagsAndAttributes, file);
    if (!file) {
        SetLastError(result);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = NewHandle(file);
    // Set after NewHandle, so nothing done while making the handle can replace the result.
    SetLastError(result);
    return handle;
} catch (...) {
    // Keeps C++ exceptions from crossing the C interface.
    return qvplat::Failed(INVALID_HANDLE_VALUE);
}

QVAPI HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                         DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile)
try {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string wide = WideFromAnsi(fileName);
    return CreateFileW(wide.c_str(), access, shareMode, attributes, creation, flagsAndAttributes, templateFile);
} catch (...) {
    return qvplat::Failed(INVALID_HANDLE_VALUE);
}

QVAPI BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    // Without a count pointer the caller can learn the number of bytes only through the overlapped
    // structure, so one of the two is required.
    if (bytesRead == nullptr && overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // A null buffer is accepted for a transfer of zero bytes.
    if (buffer == nullptr && bytesToRead > 0) return Fail(ERROR_NOACCESS);
    // Looks for the general file type rather than DiskFile, so handles that are not disk files can
    // be read as well.
    std::shared_ptr<FileLikeObject> object = LookupHandleAs<FileLikeObject>(file);
    if (!object) {
        // A caller that looks only at the count must not find a stale number there.
        if (bytesRead) *bytesRead = 0;
        return FALSE;
    }
    return object->Read(buffer, bytesToRead, bytesRead, overlapped);
}

QVAPI BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    if (bytesWritten == nullptr && overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (buffer == nullptr && bytesToWrite > 0) return Fail(ERROR_NOACCESS);
    std::shared_ptr<FileLikeObject> object = LookupHandleAs<FileLikeObject>(file);
    if (!object) {
        if (bytesWritten) *bytesWritten = 0;
        return FALSE;
    }
    return object->Write(buffer, bytesToWrite, bytesWritten, overlapped);
}

QVAPI BOOL FlushFileBuffers(HANDLE file)
{
    std::shared_ptr<FileLikeObject> object = LookupHandleAs<FileLikeObject>(file);
    return object ? object->Flush() : FALSE;
}

QVAPI DWORD GetFileType(HANDLE file)
{
    std::shared_ptr<FileLikeObject> object = LookupHandleAs<FileLikeObject>(file);
    if (!object) return FILE_TYPE_UNKNOWN;
    // FILE_TYPE_UNKNOWN is also the failure value; a cleared last error marks it as a real answer.
    SetLastError(ERROR_SUCCESS);
    return object->FileType();
}

QVAPI BOOL SetEndOfFile(HANDLE file)
{
    std::shared_ptr<DiskFile> disk = Disk(file);
    if (!disk) return FALSE;
    // Checked first, so the caller gets ERROR_ACCESS_DENIED whatever ftruncate would report.
    if (!disk->Rights().write) return Fail(ERROR_ACCESS_DENIED);
    off_t position = lseek(disk->Descriptor(), 0, SEEK_CUR);
    // A position beyond the end makes the file longer, filled with zeros.
    if (position < 0 || ftruncate(disk->Descriptor(), position) != 0) return Fail(ErrorFromErrno(errno));
    return TRUE;
}

QVAPI BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize)
{
    if (fileSize == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<DiskFile> disk = Disk(file);
    if (!disk) return FALSE;
    LONGLONG size = 0;
    if (!CurrentSize(disk->Descriptor(), size)) return Fail(ErrorFromErrno(errno));
    fileSize->QuadPart = size;
    return TRUE;
}

QVAPI DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
    if (fileSizeHigh) *fileSizeHigh = DWORD(size.QuadPart >> 32);
    // A size whose low part is INVALID_FILE_SIZE is told apart by a cleared last error.
    SetLastError(ERROR_SUCCESS);
    return DWORD(size.QuadPart);
}

QVAPI BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD moveMethod)
{
    std::shared_ptr<DiskFile> disk = Disk(file);
    if (!disk) return FALSE;
    LONGLONG base = 0;
    switch (moveMethod) {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT:
        base = lseek(disk->Descriptor(), 0, SEEK_CUR);
        break;
    case FILE_END:
        if (!CurrentSize(disk->Descriptor(), base)) return Fail(ErrorFromErrno(errno));
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    LONGLONG target = 0;
    // The target is computed before the pointer moves, so a refused seek leaves it in place. In a
    // file of 10 bytes, -11 from the end gives -1 and is refused; a sum beyond 64 bits is refused
    // in the same way.
    if (__builtin_add_overflow(base, distance.QuadPart, &target) || target < 0) return Fail(ERROR_NEGATIVE_SEEK);
    if (lseek(disk->Descriptor(), target, SEEK_SET) < 0) return Fail(ErrorFromErrno(errno));
    if (newPointer) newPointer->QuadPart = target;
    return TRUE;
}

QVAPI DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod)
{
    LARGE_INTEGER move;
    // Without a high half the distance keeps its sign, so -3 moves back. With one, both halves are
    // joined as unsigned: high 0 and low -1 mean 4294967295 forward, while high -1 and low -3 mean
    // -3.
    move.QuadPart = distanceHigh ? LONGLONG((ULONGLONG(DWORD(*distanceHigh)) << 32) | DWORD(distance)) : distance;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(file, move, &position, moveMethod)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = LONG(position.QuadPart >> 32);
    // A position whose low half equals INVALID_SET_FILE_POINTER is valid; the cleared error tells
    // it from a failure.
    SetLastError(ERROR_SUCCESS);
    return DWORD(position.QuadPart);
}

QVAPI BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    std::shared_ptr<DiskFile> disk = Disk(file);
    if (!disk) return FALSE;
    struct statx info;
    // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
    if (statx(disk->Descriptor(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return Fail(ErrorFromErrno(errno));
    // Not every file system records a creation time; the mask tells, and the time of the last
    // write stands in for it.
    const struct statx_timestamp& born = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    if (creation) *creation = FileTimeFromUnix(born.tv_sec, born.tv_nsec);
    if (lastAccess) *lastAccess = FileTimeFromUnix(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
    if (lastWrite) *lastWrite = FileTimeFromUnix(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    return TRUE;
}
