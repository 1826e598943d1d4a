// File version resources: no module of the system root carries one.
#include "windows.h"
#include "winver.h"

namespace {

BOOL NoVersion(LPCWSTR fileName)
{
    SetLastError(fileName != nullptr && GetFileAttributesW(fileName) != INVALID_FILE_ATTRIBUTES
                     ? ERROR_RESOURCE_TYPE_NOT_FOUND
                     : ERROR_FILE_NOT_FOUND);
    return FALSE;
}

}  // namespace

QVAPI DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle)
{
    if (handle != nullptr) *handle = 0;
    NoVersion(fileName);
    return 0;
}

QVAPI BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD, LPVOID) { return NoVersion(fileName); }

QVAPI BOOL VerQueryValueW(LPCVOID, LPCWSTR, LPVOID* buffer, UINT* length)
{
    if (buffer != nullptr) *buffer = nullptr;
    if (length != nullptr) *length = 0;
    return FALSE;
}
