// Renames and deletions delayed until the next restart: queued where Windows keeps them, the
// Session Manager's "PendingFileRenameOperations" (pairs of "\??\source" and target, an empty
// target for a deletion). Nothing here carries them out; a test reads the queue.
#include <vector>

#include "qvplat/sysroot.h"
#include "windows.h"

namespace {

constexpr char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingValue[] = u"PendingFileRenameOperations";

std::u16string NtName(LPCWSTR path)
{
    std::u16string full = qvplat::FullWindowsPath(path);
    return full.empty() ? full : u"\\??\\" + full;
}

}  // namespace

// Called by MoveFileExW for MOVEFILE_DELAY_UNTIL_REBOOT.
BOOL QueueRenameAtRestart(LPCWSTR existing, LPCWSTR newName)
{
    if (existing == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string source = NtName(existing);
    std::u16string target = newName != nullptr && newName[0] != 0 ? NtName(newName) : std::u16string();
    if (source.empty() || (newName != nullptr && newName[0] != 0 && target.empty())) return FALSE;
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                     nullptr);
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    std::vector<WCHAR> list;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ &&
        size >= sizeof(WCHAR)) {
        list.resize(size / sizeof(WCHAR));
        RegQueryValueExW(key, kPendingValue, nullptr, &type, reinterpret_cast<LPBYTE>(list.data()), &size);
        list.resize(size / sizeof(WCHAR));
        // Only the list's own terminator goes: the NUL before it may end a deletion's empty target.
        if (list.size() >= 2 && list[list.size() - 1] == 0 && list[list.size() - 2] == 0) list.pop_back();
        else if (list.back() != 0) list.push_back(0);
        if (list.size() == 1) list.clear();
    }
    list.insert(list.end(), source.begin(), source.end());
    list.push_back(0);
    list.insert(list.end(), target.begin(), target.end());
    list.push_back(0);
    list.push_back(0);
    status = RegSetValueExW(key, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                            static_cast<DWORD>(list.size() * sizeof(WCHAR)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    return TRUE;
}
