// The environment and the machine's well-known folders: the Windows, system and temporary
// folders inside the system root, environment variables naming them, temporary file names.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "diskfile.h"
#include "qvplat/boundary.h"
#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "qvplat/text.h"
#include "qvutf16.h"

extern char** environ;

using namespace qvplat;
using namespace qvplat::files;

namespace {

constexpr char16_t kWindowsFolder[] = u"C:\\Windows";
constexpr char16_t kSystemFolder[] = u"C:\\Windows\\System32";

std::u16string UserName() { return qv::Utf16FromUtf8(SystemSetting("UserName", "user")); }
std::u16string UserProfile() { return u"C:\\Users\\" + UserName(); }
std::u16string UserTemp() { return UserProfile() + u"\\AppData\\Local\\Temp"; }

// Setting and looking up a variable both pass the name through here, so "Path" and "PATH" share
// one overlay entry.
std::u16string Upper(std::u16string text)
{
    for (char16_t& c : text) c = qv::UpperChar(c);
    return text;
}

// Variables set by the process; an empty optional is a variable the process removed.
std::mutex gOverlayLock;
// Allocated and not destroyed, so code that still runs at exit can use it. Access needs
// gOverlayLock, and keys are upper case.
auto& gOverlay = *new std::map<std::u16string, std::optional<std::u16string>>;

// Variables whose value is a Windows folder of the system root (the host's own TEMP or HOME
// would name host folders).
std::optional<std::u16string> MachineVariable(const std::u16string& upperName)
{
    if (upperName == u"SYSTEMROOT" || upperName == u"WINDIR") return kWindowsFolder;
    if (upperName == u"SYSTEMDRIVE") return u"C:";
    if (upperName == u"TEMP" || upperName == u"TMP") return UserTemp();
    if (upperName == u"USERPROFILE") return UserProfile();
    if (upperName == u"APPDATA") return UserProfile() + u"\\AppData\\Roaming";
    if (upperName == u"LOCALAPPDATA") return UserProfile() + u"\\AppData\\Local";
    if (upperName == u"PROGRAMFILES") return u"C:\\Program Files";
    if (upperName == u"PROGRAMDATA" || upperName == u"ALLUSERSPROFILE") return u"C:\\ProgramData";
    if (upperName == u"USERNAME") return UserName();
    if (upperName == u"COMPUTERNAME") return qv::Utf16FromUtf8(SystemSetting("ComputerName", "QVHOST"));
    return std::nullopt;
}

// The process's own settings come first, then the machine's values, then the host's environment.
std::optional<std::u16string> Variable(const std::u16string& name)
{
    std::u16string upperName = Upper(name);
    {
        std::lock_guard<std::mutex> lock(gOverlayLock);
        auto set = gOverlay.find(upperName);
        // A removed variable returns its empty optional here, which ends the search. Going on
        // would bring back the machine's or the host's value.
        if (set != gOverlay.end()) return set->second;
    }
    if (std::optional<std::u16string> machine = MachineVariable(upperName)) return machine;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::u16string line = qv::Utf16FromUtf8(*entry);
        size_t equals = line.find(u'=');
        // Splits at the first equals sign, so "A=b=c" gives "b=c" for A.
        if (equals != std::u16string::npos && qv::EqualsNoCase(std::u16string_view(line).substr(0, equals), name))
            return line.substr(equals + 1);
    }
    return std::nullopt;
}

UINT FolderOut(const std::u16string& folder, LPWSTR buffer, UINT size)
try {
    SysRoot();  // the root and its standard folders exist once a caller learns their names
    return CopyOut(folder, buffer, size);
} catch (...) {
    return qvplat::Failed(0);  // the folder functions are exported one-liners over these two
}

UINT FolderOutAnsi(const std::u16string& folder, LPSTR buffer, UINT size)
try {
    SysRoot();
    // Converted before measuring, so the size and the result count ANSI bytes rather than UTF-16
    // units.
    return CopyOut(AnsiFromWide(folder), buffer, size);
} catch (...) {
    return qvplat::Failed(0);
}

}  // namespace

QVAPI UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return FolderOut(kSystemFolder, buffer, size); }
QVAPI UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return FolderOutAnsi(kSystemFolder, buffer, size); }
QVAPI UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return FolderOut(kWindowsFolder, buffer, size); }
QVAPI UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return FolderOutAnsi(kWindowsFolder, buffer, size); }
QVAPI UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size) { return FolderOut(kWindowsFolder, buffer, size); }

QVAPI DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size)
try {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::optional<std::u16string> value = Variable(name);
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // A variable set to empty text also returns 0 when the buffer has room, so the cleared error
    // is what tells it from a missing one.
    SetLastError(ERROR_SUCCESS);
    return CopyOut(*value, buffer, size);
} catch (...) {
    return qvplat::Failed(0);
}

QVAPI BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value)
try {
    if (name == nullptr || name[0] == 0 || qv_wcschr(name, u'=') != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(gOverlayLock);
    // Null is stored as an empty optional instead of erasing the entry, since Variable would then
    // fall through to the machine's or the host's value. The host's environ itself is not changed.
    gOverlay[Upper(name)] = value ? std::optional<std::u16string>(value) : std::nullopt;
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size)
try {
    if (source == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text(source), out;
    for (size_t i = 0; i < text.size();) {
        // In "%TEMP%\x" the closing sign is at 5, so the name is the 4 characters from 1 and
        // scanning resumes at 6. A percent sign without a partner is copied as it stands.
        size_t close = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string::npos;
        if (close == std::u16string::npos) {
            out += text[i++];
            continue;
        }
        std::optional<std::u16string> value = close > i + 1 ? Variable(text.substr(i + 1, close - i - 1)) : std::nullopt;
        // An unknown name keeps its percent signs, and so does "%%", whose name is empty. Inserted
        // values are not expanded again.
        out += value ? *value : text.substr(i, close - i + 1);
        i = close + 1;
    }
    // The result counts the terminator whether or not the text fits, unlike that of CopyOut, which
    // is therefore ignored below.
    DWORD needed = DWORD(out.size() + 1);
    if (destination != nullptr && size >= needed) CopyOut(out, destination, size);
    return needed;
} catch (...) {
    return qvplat::Failed(0);
}

QVAPI DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer)
try {
    // Empty counts as unset. MachineVariable has a value for TMP, so the fallbacks matter only
    // once the process has emptied or removed it.
    std::optional<std::u16string> folder = Variable(u"TMP");
    if (!folder || folder->empty()) folder = Variable(u"TEMP");
    if (!folder || folder->empty()) folder = Variable(u"USERPROFILE");
    if (!folder || folder->empty()) folder = kWindowsFolder;
    std::u16string full = FullWindowsPath(*folder);
    // Keeps the text non-empty, which the call to back() below depends on.
    if (full.empty()) full = kWindowsFolder;
    if (qv::EqualsNoCase(full, UserTemp())) {
        // The user's folders come into being the first time a caller needs them.
        const std::u16string profile = UserProfile();
        // Parents come before children because mkdir makes one level at a time. Its result is
        // ignored, as the folders usually exist already.
        for (const std::u16string& step : {std::u16string(u"C:\\Users"), profile, profile + u"\\AppData",
                                           profile + u"\\AppData\\Local", UserTemp()}) {
            std::string host = HostPath(step);
            if (!host.empty()) mkdir(host.c_str(), 0777);
        }
    }
    if (full.back() != u'\\') full += u'\\';
    SetLastError(ERROR_SUCCESS);
    return CopyOut(full, buffer, bufferLength);
} catch (...) {
    return qvplat::Failed(0);
}

QVAPI UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
try {
    if (path == nullptr || tempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string folder(path);
    // With MAX_PATH at 260 the folder may have 246 characters. A backslash, 3 of prefix, 4 hex
    // digits and ".tmp" make 258, which leaves room for the terminator.
    if (folder.size() > MAX_PATH - 14) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
    std::u16string head = folder + std::u16string(prefix ? prefix : u"").substr(0, 3);
    auto nameFor = [&head](UINT number) {
        WCHAR hex[8];
        qv_swprintf(hex, 8, u"%X", number);
        return head + hex + u".tmp";
    };
    auto output = [&](UINT number) {
        std::u16string name = nameFor(number);
        std::copy(name.begin(), name.end(), tempFileName);
        tempFileName[name.size()] = 0;
        return number;
    };
    unique &= 0xFFFF;
    // A number given by the caller only builds the name: no file is created and the folder is not
    // checked. 0x1A2B with prefix "abc" gives "abc1A2B.tmp", while 0x10000 is masked to 0 and
    // takes the search below.
    if (unique != 0) return output(unique);

    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    // Starts from the clock and the process, then counts up past names already taken.
    static std::atomic<UINT> calls{0};
    // The counter sets apart calls made within the same clock step. Zero is skipped because a
    // result of 0 means failure.
    UINT start = UINT(std::chrono::steady_clock::now().time_since_epoch().count() / 1000 + getpid() * 7919 + calls++) & 0xFFFF;
    if (start == 0) start = 1;
    UINT number = start;
    do {
        // CREATE_NEW tests and takes the name in one step, so two callers cannot get the same one.
        // The empty file stays behind to reserve it.
        HANDLE file = CreateFileW(nameFor(number).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            SetLastError(ERROR_SUCCESS);
            return output(number);
        }
        DWORD error = GetLastError();
        // Access denied is also the answer when a folder has the name, so the search moves on.
        // Other errors end it, with the last error left as CreateFileW set it.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED) return 0;
        // Wraps from 0xFFFF to 1, so the search ends after trying each of the 65535 numbers once.
        number = number == 0xFFFF ? 1 : number + 1;
    } while (number != start);
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
} catch (...) {
    return qvplat::Failed(0);
}
