// Files: versions, times, list copies, late replacement and deletion.
#include <cstring>

#include "helpers.h"
#include "paths.h"
#include "shlobj.h"
#include "winver.h"

// Walks a list in which each name ends with a null and an empty name ends the list: "a\0b\0\0"
// gives "a" and "b". The step of length plus one skips the name's own null. A null `list`, or one
// that starts with the end mark, gives no names.
FileList SplitMultiString(LPCWSTR list)
{
    FileList names;
    for (LPCWSTR name = list; name != nullptr && *name != 0; name += lstrlenW(name) + 1) names.emplace_back(name);
    return names;
}

FileList SplitText(const std::u16string& text, char16_t mark)
{
    FileList parts;
    // With the mark ';' the text "a;;b" gives "a" at 0, nothing at 2, where `end` equals `at`, and
    // "b" at 3, where no mark is left and the end of the text closes the part.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(mark, at);
        if (end == std::u16string::npos) end = text.size();
        if (end > at) parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

bool IsPlainFileName(const std::u16string& name)
{
    return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"\\/:") == std::u16string::npos;
}

namespace {

// The fixed file information of the root block, when the file has a version resource.
bool FixedInfo(LPCWSTR file, VS_FIXEDFILEINFO* info)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(file, &handle);
    if (size == 0) return false;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(file, handle, size, block.data())) return false;
    // VerQueryValueW points `fixed` into `block`, so the structure is copied out before the vector
    // is freed, and only once `length` shows that it is there in full.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length) || fixed == nullptr ||
        length < sizeof *fixed)
        return false;
    *info = *fixed;
    return true;
}

// The high halves decide and the low ones only break a tie: 0x9000A against 0x10000 is 1 whatever
// the low halves hold. This serves versions and file times alike, as both come as two unsigned
// halves.
int CompareWords(DWORD aHigh, DWORD aLow, DWORD bHigh, DWORD bLow)
{
    if (aHigh != bHigh) return aHigh > bHigh ? 1 : -1;
    if (aLow != bLow) return aLow > bLow ? 1 : -1;
    return 0;
}

bool Exists(LPCWSTR path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// DeleteFileW refuses a read-only file, so the attribute has to go first. The other attributes are
// kept.
void ClearReadOnly(LPCWSTR path)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
}

}  // namespace

// `high` packs the first two parts of the version, 16 bits each: 9.10 is 0x9000A. Both results
// stay untouched on failure.
int GetFileVersionNumbers(LPCWSTR file, DWORD* high, DWORD* low)
{
    VS_FIXEDFILEINFO info = {};
    if (!FixedInfo(file, &info)) return 0;
    *high = info.dwFileVersionMS;
    *low = info.dwFileVersionLS;
    return 1;
}

int GetFileWriteTime(LPCWSTR file, DWORD* high, DWORD* low)
{
    // Sharing for reading only makes the open fail while another process has the file open for
    // writing. Its time then counts as unreadable, and CompareFileTimes gives 255.
    HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    FILETIME written = {};
    BOOL read = GetFileTime(handle, nullptr, nullptr, &written);
    CloseHandle(handle);
    if (!read) return 0;
    *high = written.dwHighDateTime;
    *low = written.dwLowDateTime;
    return 1;
}

int CompareFileVersions(LPCWSTR first, LPCWSTR second)
{
    DWORD aHigh = 0, aLow = 0, bHigh = 0, bLow = 0;
    // 255 lies outside -1 to 1, so that CopyFileList can tell a pair it cannot compare from a
    // source that is merely not newer.
    if (!GetFileVersionNumbers(first, &aHigh, &aLow) || !GetFileVersionNumbers(second, &bHigh, &bLow)) return 255;
    return CompareWords(aHigh, aLow, bHigh, bLow);
}

int CompareFileTimes(LPCWSTR first, LPCWSTR second)
{
    DWORD aHigh = 0, aLow = 0, bHigh = 0, bLow = 0;
    if (!GetFileWriteTime(first, &aHigh, &aLow) || !GetFileWriteTime(second, &bHigh, &bLow)) return 255;
    return CompareWords(aHigh, aLow, bHigh, bLow);
}

int CompareProductVersions(LPCWSTR target, LPCWSTR source)
{
    VS_FIXEDFILEINFO targetInfo = {}, sourceInfo = {};
    // The target is looked at first, so a pair without any version gives -1 and the source is
    // copied.
    if (!Exists(target) || !FixedInfo(target, &targetInfo)) return -1;
    if (!Exists(source) || !FixedInfo(source, &sourceInfo)) return 1;
    return CompareWords(targetInfo.dwProductVersionMS, targetInfo.dwProductVersionLS, sourceInfo.dwProductVersionMS,
                        sourceInfo.dwProductVersionLS);
}

// Gives 1 only when each name was copied, rightly kept or queued for the restart.
// `continueOnError` decides whether the names after a failed one are still tried; it does not turn
// the result back to 1.
int CopyFileList(LPCWSTR sourceFolder, LPCWSTR targetFolder, const FileList& files, int policy, int continueOnError,
                 int* restartScheduled)
{
    if (!EnsureFolder(targetFolder)) return 0;
    int result = 1;
    for (const std::u16string& name : files) {
        WCHAR target[MAX_PATH], source[MAX_PATH];
        const bool plain = IsPlainFileName(name);
        if (!plain || !JoinPath(target, MAX_PATH, targetFolder, name.c_str()) ||
            !JoinPath(source, MAX_PATH, sourceFolder, name.c_str())) {
            // Tells the two refusals apart for the caller: a name that would leave the folder, and
            // a plain one whose joined path could not be built.
            SetLastError(plain ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_NAME);
            result = 0;
            if (!continueOnError) return 0;
            continue;
        }
        // A missing target skips the policy, so its source is copied even when it carries no
        // version.
        const bool targetExists = Exists(target);
        if (targetExists) {
            // The source is the first operand below, so 1 means that it is newer. A policy outside
            // the three leaves 0, which keeps the existing target.
            int comparison = 0;
            if (policy == kCopyAlways) comparison = 1;
            else if (policy == kCopyIfVersionNewer) comparison = CompareFileVersions(source, target);
            else if (policy == kCopyIfTimeNewer) comparison = CompareFileTimes(source, target);
            if (comparison == 255) {
                result = 0;
                if (!continueOnError) return 0;
                continue;
            }
            // Keeping a target that is equal or newer is no failure: `result` stays as it was.
            if (comparison != 1) continue;
        }
        // For a target that was missing above, the copy is told to fail if the file exists, so one
        // that appeared in between is not overwritten.
        if (CopyFileW(source, target, targetExists ? FALSE : TRUE)) continue;
        DWORD error = GetLastError();
        // A file in use is replaced by the new one at the next restart.
        if (targetExists && (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)) {
            // The new file is staged on the target's volume now, so the source need not be
            // reachable at the restart.
            if (ReplaceAtRestart(target, source) == 1) {
                if (restartScheduled != nullptr) *restartScheduled = 1;
                continue;
            }
            error = GetLastError();
        }
        SetLastError(error);
        result = 0;
        if (!continueOnError) return 0;
    }
    return result;
}

int CopyFileListToSystem(LPCWSTR sourceFolder, const FileList& files, int policy, int continueOnError,
                         int* restartScheduled)
{
    WCHAR system[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, system, CSIDL_SYSTEM, FALSE)) return 0;
    return CopyFileList(sourceFolder, system, files, policy, continueOnError, restartScheduled);
}

int CopyFileListToSystemX86(LPCWSTR sourceFolder, const FileList& files, int policy, int continueOnError,
                            int* restartScheduled)
{
    WCHAR system[MAX_PATH] = {};
    // For a 64-bit process this is the folder of the 32-bit system files, apart from the one
    // CSIDL_SYSTEM gives.
    if (!SHGetSpecialFolderPathW(nullptr, system, CSIDL_SYSTEMX86, FALSE)) return 0;
    return CopyFileList(sourceFolder, system, files, policy, continueOnError, restartScheduled);
}

int ReplaceAtRestart(LPCWSTR target, LPCWSTR source)
{
    // An empty target leaves nothing to schedule and counts as done.
    if (target == nullptr || target[0] == 0) return 1;
    if (source == nullptr) return MoveFileExW(target, nullptr, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT) ? 1 : 0;
    // The new file waits beside its target: a rename at the restart then stays on one volume, and
    // no other user can reach it in a shared temporary folder before it is moved.
    WCHAR folder[MAX_PATH] = {}, temporary[MAX_PATH] = {};
    lstrcpynW(folder, target, MAX_PATH);
    LPWSTR name = qv_wcsrchr(folder, u'\\');
    if (name == nullptr) return 0;
    // Cuts behind the last backslash, which stays: "C:\a\x.dll" leaves "C:\a\".
    name[1] = 0;
    // With 0 as its number GetTempFileNameW picks a free name and creates the empty file to
    // reserve it. The copy below must therefore be allowed to overwrite.
    if (GetTempFileNameW(folder, u"", 0, temporary) == 0) return 0;
    if (!CopyFileW(source, temporary, FALSE) ||
        !MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
        // Without a queued move nothing would ever take the staged copy away.
        DeleteFileW(temporary);
        return 0;
    }
    return 1;
}

int DeleteFileOrFolder(LPCWSTR path)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 0;
    ClearReadOnly(path);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path) ? 1 : 0;
    // RemoveDirectoryW takes only an empty folder; one that still holds something gives 0.
    return RemoveDirectoryW(path) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND ? 1 : 0;
}

int DeleteDriverFile(LPCWSTR folder, LPCWSTR name, DWORD flags, int* restartScheduled)
{
    WCHAR path[MAX_PATH];
    if (name == nullptr || !IsPlainFileName(name) || !JoinPath(path, MAX_PATH, folder, name)) return 0;
    if (DeleteFileOrFolder(path)) return 1;
    // With neither flag the deletion is a mere attempt, and a file that could not be deleted still
    // gives 1. Either flag brings a second try, and kDeleteAtRestart then queues what is left.
    if (!(flags & (kDeleteRetry | kDeleteAtRestart))) return 1;
    if (DeleteFileOrFolder(path)) return 1;
    if (flags & kDeleteAtRestart) {
        int scheduled = ReplaceAtRestart(path, nullptr);
        if (restartScheduled != nullptr && scheduled) *restartScheduled = 1;
        return scheduled;
    }
    return 0;
}

int FilesEqual(LPCWSTR first, LPCWSTR second)
{
    HANDLE a = CreateFileW(first, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (a == INVALID_HANDLE_VALUE) return 0;
    HANDLE b = CreateFileW(second, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (b == INVALID_HANDLE_VALUE) {
        CloseHandle(a);
        return 0;
    }
    // Only a quick way out for differing sizes; the blocks read below decide.
    int equal = GetFileSize(a, nullptr) == GetFileSize(b, nullptr) ? 1 : 0;
    BYTE x[4096], y[4096];
    while (equal) {
        DWORD gotA = 0, gotB = 0;
        if (!ReadFile(a, x, sizeof x, &gotA, nullptr) || !ReadFile(b, y, sizeof y, &gotB, nullptr) || gotA != gotB) {
            equal = 0;
            break;
        }
        // Both files ended together, as the counts were found equal above. Two empty files come
        // here at once and are equal.
        if (gotA == 0) break;
        if (memcmp(x, y, gotA) != 0) equal = 0;
    }
    CloseHandle(a);
    CloseHandle(b);
    return equal;
}
