// Renames and deletions delayed until the next restart: queued where Windows keeps them, the
// Session Manager's "PendingFileRenameOperations" (pairs of "\??\source" and target, an empty
// target for a deletion). They are carried out only when a test restarts the machine
// (qvplat/restart.h).
#include <vector>

#include "qvplat/registry.h"
#include "qvplat/restart.h"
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
    // The list is read, extended and written back as one change: two programs queueing at once
    // must not each write back a list without the other's entry.
    qvplat::RegistryBatch batch;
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
    if (status == ERROR_SUCCESS) status = batch.Keep();
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    return TRUE;
}

namespace qvplat {

bool RestartMachineFiles()
{
    // The list is taken and removed as one change, so that an entry queued meanwhile waits for
    // the next restart rather than being dropped with the list.
    RegistryBatch batch;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return true;
    std::vector<WCHAR> list;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
        list.resize(size / sizeof(WCHAR) + 2, 0);
        RegQueryValueExW(key, kPendingValue, nullptr, &type, reinterpret_cast<LPBYTE>(list.data()), &size);
    }
    RegDeleteValueW(key, kPendingValue);
    RegCloseKey(key);
    if (batch.Keep() != ERROR_SUCCESS) return false;
    // Pairs of names; the list's end is an empty source.
    auto take = [&](size_t& at) {
        std::u16string name;
        while (at < list.size() && list[at] != 0)
            name.push_back(list[at++]);
        ++at;
        if (name.rfind(u"\\??\\", 0) == 0) name.erase(0, 4);
        return name;
    };
    bool all = true;
    for (size_t at = 0; at < list.size();) {
        const std::u16string source = take(at);
        if (source.empty()) break;
        const std::u16string target = take(at);
        BOOL done;
        if (!target.empty())
            done = MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
        else if (GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
            done = RemoveDirectoryW(source.c_str());
        else
            done = DeleteFileW(source.c_str());
        all = (done || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) && all;
    }
    return all;
}

}  // namespace qvplat
