// Handles that ReadFile, WriteFile, FlushFileBuffers and GetFileType serve: disk files, pipe ends,
// devices. Areas that hand out such handles derive from FileLikeObject; areas whose names
// CreateFileW must open ("\\.\pipe\x", a device interface path) register an opener for them.
#pragma once

#include <functional>
#include <string>

#include "qvplat/handles.h"

namespace qvplat {

class FileLikeObject : public KernelObject {
public:
    // Synchronous transfers. `overlapped` may be null; `done` is set before returning. Failure
    // returns FALSE with the last error set.
    virtual BOOL Read(LPVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED overlapped) = 0;
    virtual BOOL Write(LPCVOID buffer, DWORD bytes, LPDWORD done, LPOVERLAPPED overlapped) = 0;
    virtual BOOL Flush() { return TRUE; }
    virtual DWORD FileType() const { return FILE_TYPE_UNKNOWN; }
};

// Opens a name of a registered prefix: a handle, or INVALID_HANDLE_VALUE with the last error set.
using DeviceOpener = std::function<HANDLE(const std::u16string& name, DWORD access, DWORD shareMode,
                                          DWORD creation, DWORD flagsAndAttributes)>;
// CreateFileW hands every name that starts with `prefix` (compared without case, "/" taken as
// "\") to `opener` instead of the file system. Safe to call from a static initialiser.
QVCPP void RegisterDeviceOpener(const std::u16string& prefix, DeviceOpener opener);

// The host descriptor behind a disk-file handle (owned by the handle), or -1 with
// ERROR_INVALID_HANDLE set. `writable` tells whether the handle was opened for writing.
QVCPP int DiskFileDescriptor(HANDLE file, bool* writable);

}  // namespace qvplat
