/*
 * Finds where the running module lives and builds, splits and creates folder paths in fixed
 * MAX_PATH buffers. ModuleFolder and ModuleDrive both cut up the path that ModulePath reads, while
 * DriversFolder passes its base folder through CombinePath. The int functions return 0 on failure,
 * so callers must test the result before using the output.
 */
#include "paths.h"

HMODULE ThisModule()
{
    HMODULE module = nullptr;
    // The function's own address picks the DLL or executable holding this code. The reference
    // count is left unchanged, so callers must not free the handle.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

namespace {

// The module's file name split at its last backslash; false when it cannot be read.
bool ModulePath(HMODULE module, WCHAR (&path)[MAX_PATH], int* folderLength)
{
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A result of MAX_PATH means the name was truncated, so it is rejected.
    if (length == 0 || length >= MAX_PATH) return false;
    LPWSTR slash = qv_wcsrchr(path, u'\\');
    if (slash == nullptr) return false;
    *folderLength = static_cast<int>(slash - path);
    return true;
}

}  // namespace

int ModuleFolder(HMODULE module, LPWSTR out, int capacity)
{
    WCHAR path[MAX_PATH];
    int length = 0;
    // Equality fails too, because the terminator needs one more character.
    if (!ModulePath(module, path, &length) || length >= capacity) return 0;
    path[length] = 0;
    lstrcpynW(out, path, capacity);
    return length;
}

int ModuleDrive(HMODULE module, LPWSTR out, int capacity)
{
    WCHAR path[MAX_PATH];
    int length = 0;
    // A network path has no colon at index 1 and yields 0.
    if (!ModulePath(module, path, &length) || length < 2 || path[1] != u':' || capacity < 3) return 0;
    out[0] = path[0];
    out[1] = u':';
    out[2] = 0;
    return 2;
}

// Collapses a run of trailing backslashes to one, and returns 1 whenever the text ends in a
// backslash, even if nothing was removed. For "C:\\\" end drops from 4 to 2, leaving "C:\".
int TrimExtraBackslashes(LPWSTR text, int length)
{
    if (text == nullptr || length <= 0 || text[length - 1] != u'\\') return 0;
    int end = length - 1;
    while (end > 1 && text[end - 1] == u'\\') text[--end] = 0;
    text[end] = u'\\';
    text[end + 1] = 0;
    return 1;
}

int JoinPath(LPWSTR out, int capacity, LPCWSTR folder, LPCWSTR name)
{
    if (capacity <= 0 || out == nullptr || folder == nullptr || name == nullptr) return 0;
    WCHAR base[MAX_PATH];
    lstrcpynW(base, folder, MAX_PATH);
    // The result tells whether the folder already supplies the separator, which selects the format
    // below.
    const bool slash = TrimExtraBackslashes(base, lstrlenW(base)) != 0;
    if (StringCchPrintfW(out, capacity, slash ? u"%s%s" : u"%s\\%s", base, name) != S_OK) return 0;
    TrimExtraBackslashes(out, lstrlenW(out));
    return 1;
}

int CombinePath(LPCWSTR folder, LPCWSTR sub, LPWSTR out)
{
    if (folder == nullptr || folder[0] == 0 || out == nullptr) return 0;
    // Building in a local buffer lets out be the same buffer as folder or sub. The final copy has
    // no length check, so out must hold MAX_PATH characters.
    WCHAR result[MAX_PATH];
    lstrcpynW(result, folder, MAX_PATH);
    int length = lstrlenW(result);
    if (length > 0 && result[length - 1] == u'\\') result[--length] = 0;
    if (sub != nullptr && sub[0] != 0) {
        if (sub[0] == u'\\') ++sub;
        if (StringCchPrintfW(result + length, MAX_PATH - length, u"\\%s", sub) != S_OK) return 0;
        length = lstrlenW(result);
        if (length > 0 && result[length - 1] == u'\\') result[--length] = 0;
    }
    lstrcpyW(out, result);
    return 1;
}

LPCWSTR FileNamePart(LPCWSTR path)
{
    if (path == nullptr) return u"";
    LPCWSTR slash = qv_wcsrchr(path, u'\\');
    return slash != nullptr ? slash + 1 : path;
}

int DriversFolder(LPWSTR out)
{
    WCHAR windows[MAX_PATH] = {};
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 0;
    return CombinePath(windows, u"System32\\Drivers", out);
}

// Creates only the last level: for "C:\Apps\Tool", "C:\Apps\" must already exist. An existing
// folder counts as success, but a file of that name makes creation fail.
int EnsureFolder(LPCWSTR path)
{
    if (path == nullptr || path[0] == 0) return 0;
    WCHAR parentSpec[MAX_PATH + 8], parent[MAX_PATH];
    if (StringCchPrintfW(parentSpec, MAX_PATH + 8, u"%s\\..\\", path) != S_OK) return 0;
    DWORD length = GetFullPathNameW(parentSpec, MAX_PATH, parent, nullptr);
    if (length == 0 || length >= MAX_PATH) return 0;
    DWORD attributes = GetFileAttributesW(parent);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 1;
    return CreateDirectoryW(path, nullptr) ? 1 : 0;
}
