// FindFirstFileW and its family: folder listings filtered by a Windows wildcard pattern.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "diskfile.h"
#include "qvplat/boundary.h"
#include "qvplat/sysroot.h"
#include "qvplat/text.h"
#include "qvutf16.h"

using namespace qvplat;
using namespace qvplat::files;

namespace {

// Answers a wildcard search from a list made once. FindFirstFileW splits the pattern at its last
// separator, reads the whole folder, and keeps the matching entries, sorted, in a FindObject
// behind the new handle. FindNextFileW only steps through that list, so later changes to the
// folder don't show in a running search. The A functions call the W ones and convert each entry.
class FindObject : public KernelObject {
public:
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
    std::mutex lock;
};

// Ignores case and must use up the whole name. Only the latest star is remembered, because giving
// an earlier one more characters could not help.
bool Glob(std::u16string_view pattern, std::u16string_view name)
{
    size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || qv::UpperChar(pattern[p]) == qv::UpperChar(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::u16string_view::npos) {
            // Lets the star take one more character and tries again after it. For "log*.txt" on
            // "log22.txt", starN goes from 3 to 5, where ".txt" fits the rest.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

// Windows' matching: besides plain wildcards, a pattern ending in ".*" or "." also matches
// names that have no extension at all ("*.*" lists every file).
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name)
{
    if (Glob(pattern, name)) return true;
    // Without this check "*." would be retried as "*" below and list "back.bmp" too.
    if (name.find(u'.') != std::u16string_view::npos) return false;
    // "*.*" on "README" is retried as "*", which matches.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*") return Glob(pattern.substr(0, pattern.size() - 2), name);
    if (!pattern.empty() && pattern.back() == u'.') return Glob(pattern.substr(0, pattern.size() - 1), name);
    return false;
}

bool FillEntry(const std::string& folder, const std::string& name, WIN32_FIND_DATAW& data)
{
    std::u16string wide = qv::Utf16FromUtf8(name);
    // cFileName has MAX_PATH units including the terminator; a name that doesn't fit is left out
    // of the listing, not cut.
    if (wide.size() >= MAX_PATH) return false;
    struct stat info;
    if (stat((folder + "/" + name).c_str(), &info) != 0) return false;
    // The zeroes also terminate cFileName, as the copy below adds no terminator, and leave a
    // folder's size at 0.
    std::memset(&data, 0, sizeof(data));
    data.dwFileAttributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY
                                                  : FILE_ATTRIBUTE_ARCHIVE | (ReadOnlyMode(info.st_mode) ? FILE_ATTRIBUTE_READONLY : 0);
    data.ftCreationTime = FileTimeFromUnix(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    data.ftLastAccessTime = FileTimeFromUnix(info.st_atim.tv_sec, info.st_atim.tv_nsec);
    data.ftLastWriteTime = FileTimeFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    if (!S_ISDIR(info.st_mode)) {
        // A size of 0x140000000 bytes gives 1 here and 0x40000000 in the low half.
        data.nFileSizeHigh = DWORD(ULONGLONG(info.st_size) >> 32);
        data.nFileSizeLow = DWORD(info.st_size);
    }
    std::copy(wide.begin(), wide.end(), data.cFileName);
    return true;
}

bool NameBefore(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b)
{
    // Ends at the first difference or the common terminator. "log1.txt" sorts before "log22.txt"
    // because '1' is below '2' at index 3.
    for (size_t i = 0;; ++i) {
        WCHAR x = qv::UpperChar(a.cFileName[i]), y = qv::UpperChar(b.cFileName[i]);
        if (x != y || x == 0) return x < y;
    }
}

void ToAnsi(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA& ansi)
{
    std::memcpy(&ansi, &wide, offsetof(WIN32_FIND_DATAW, cFileName));
    std::string name = AnsiFromWide(wide.cFileName);
    // Leaves room for the terminator when the converted name is too long.
    size_t length = std::min(name.size(), size_t(MAX_PATH - 1));
    std::memcpy(ansi.cFileName, name.data(), length);
    ansi.cFileName[length] = 0;
    ansi.cAlternateFileName[0] = 0;
}

}  // namespace

QVAPI HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
try {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string text(pattern);
    size_t cut = text.find_last_of(u"\\/");
    // The separator is kept, so "C:\*" gives the root "C:\" and not a bare "C:".
    std::u16string folder = cut == std::u16string::npos ? u"." : text.substr(0, cut + 1);
    std::u16string namePattern = cut == std::u16string::npos ? text : text.substr(cut + 1);
    // A bare drive such as "C:" names no entry, so it ends as not found, like a pattern that ends
    // in a separator.
    if (text.size() == 2 && text[1] == u':') namePattern.clear();
    if (namePattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string fullFolder = FullWindowsPath(folder);
    if (fullFolder.empty()) return INVALID_HANDLE_VALUE;
    std::string host = HostPath(fullFolder);
    if (host.empty()) return INVALID_HANDLE_VALUE;
    DIR* dir = opendir(host.c_str());
    if (dir == nullptr) {
        SetLastError(DriveWithoutMedium(fullFolder[0]) ? ERROR_NOT_READY : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A drive's root has no "." and ".." entries on Windows.
    bool driveRoot = fullFolder.size() == 3;
    auto found = std::make_shared<FindObject>();
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (driveRoot && (name == "." || name == "..")) continue;
        WIN32_FIND_DATAW item;
        // The name is tested first, so stat runs only for matches. item holds nothing usable until
        // FillEntry returns true.
        if (WildcardMatch(namePattern, qv::Utf16FromUtf8(name)) && FillEntry(host, name, item)) found->entries.push_back(item);
    }
    closedir(dir);
    if (found->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // readdir promises no order, so the listing gets its order here.
    std::sort(found->entries.begin(), found->entries.end(), NameBefore);
    *data = found->entries[0];
    // Entry 0 has just gone to the caller.
    found->next = 1;
    HANDLE handle = NewHandle(found);
    SetLastError(ERROR_SUCCESS);
    return handle;
} catch (...) {
    return qvplat::Failed(INVALID_HANDLE_VALUE);
}

QVAPI BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data)
try {
    std::shared_ptr<FindObject> found = LookupHandleAs<FindObject>(find);
    if (!found) return FALSE;
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Threads sharing a handle each take a different entry; only the position changes after the
    // search has begun.
    std::lock_guard<std::mutex> lock(found->lock);
    if (found->next >= found->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = found->entries[found->next++];
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
try {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    WIN32_FIND_DATAW wide;
    HANDLE handle = FindFirstFileW(WideFromAnsi(pattern).c_str(), &wide);
    if (handle != INVALID_HANDLE_VALUE) ToAnsi(wide, *data);
    return handle;
} catch (...) {
    return qvplat::Failed(INVALID_HANDLE_VALUE);
}

QVAPI BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data)
try {
    // Checked before the wide call, which would otherwise move the position on and lose an entry.
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WIN32_FIND_DATAW wide;
    if (!FindNextFileW(find, &wide)) return FALSE;
    ToAnsi(wide, *data);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL FindClose(HANDLE find)
{
    // Refuses a handle of another kind, which CloseHandle alone would not tell apart from a
    // search.
    if (!LookupHandleAs<FindObject>(find)) return FALSE;
    return CloseHandle(find);
}
