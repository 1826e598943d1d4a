// The shell's special folders of the system root: the Windows folder, its system folder and the
// 32-bit system folder of a 64-bit Windows.
#include "shlobj.h"
#include "windows.h"

QVAPI BOOL SHGetSpecialFolderPathW(HWND, LPWSTR path, int folder, BOOL create)
{
    if (path == nullptr) return FALSE;
    WCHAR windows[MAX_PATH] = {};
    if (GetWindowsDirectoryW(windows, MAX_PATH) == 0) return FALSE;
    LPCWSTR sub = nullptr;
    switch (folder) {
    case CSIDL_WINDOWS: sub = u""; break;
    case CSIDL_SYSTEM: sub = u"\\System32"; break;
    case CSIDL_SYSTEMX86: sub = u"\\SysWOW64"; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    if (StringCchPrintfW(path, MAX_PATH, u"%s%s", windows, sub) != S_OK) return FALSE;
    if (create && GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) CreateDirectoryW(path, nullptr);
    return TRUE;
}
