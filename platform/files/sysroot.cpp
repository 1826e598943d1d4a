// The system root and the mapping between Windows paths and host paths.
#include "qvplat/sysroot.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "qvplat/process.h"
#include "qvwstr.h"
#include "qvutf16.h"
#include "qvplat/threadown.h"

namespace qvplat {
namespace {

// A program starts in the folder its starter gave CreateProcessW, else in the root's "C:\".
std::u16string StartingDirectory()
{
    std::u16string given = GivenByStarter(kCurrentDirectoryVariable);
    const bool full = given.size() >= 3 && given[1] == u':' && given[2] == u'\\';
    return full ? given : u"C:\\";
}

std::mutex gCurrentDirectoryLock;
std::u16string& gCurrentDirectory = *new std::u16string(StartingDirectory());

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && qv::EqualsNoCase(std::u16string_view(text).substr(0, prefix.size()), prefix);
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p; existing folders are fine.
void MakeDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (!prefix.empty()) mkdir(prefix.c_str(), 0777);
        if (slash == std::string::npos) break;
    }
}

// The folders of PATH below ROOT, one level at a time. A level whose parent has gone (the root
// was removed meanwhile) ends it: the root itself is never made here. The root's bookkeeping
// (".qv" and all below it) is made for its owner alone.
void MakeDirectoriesBelow(const std::string& root, const std::string& path)
{
    if (path.size() <= root.size()) return;
    const std::string bookkeeping = root + "/.qv";
    for (size_t slash = path.find('/', root.size() + 1);; slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        const bool own = level.compare(0, bookkeeping.size(), bookkeeping) == 0 &&
                         (level.size() == bookkeeping.size() || level[bookkeeping.size()] == '/');
        if (mkdir(level.c_str(), own ? 0700 : 0777) != 0 && errno == ENOENT) return;
        if (slash == std::string::npos) break;
    }
}

// Roots this process has used. A root removed while the process still runs stays removed: a
// program that ends after its machine was deleted (a service, a per-user process) would otherwise
// make a fresh, empty machine in its place when it writes its last status.
// Never destroyed: a watcher's thread still asks for the root while the process exits. Made on
// first use: other files' static initialisers ask for the root too.
std::mutex& RootsLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<std::string>& RootsUsed()
{
    static auto* used = new std::vector<std::string>;
    return *used;
}

void RememberRoot(const std::string& root)
{
    QV_THREAD_OWN(std::string last)
    if (root == last) return;
    last = root;
    std::lock_guard<std::mutex> lock(RootsLock());
    for (const std::string& used : RootsUsed())
        if (used == root) return;
    RootsUsed().push_back(root);
}

bool RootWasUsed(const std::string& root)
{
    std::lock_guard<std::mutex> lock(RootsLock());
    for (const std::string& used : RootsUsed())
        if (used == root) return true;
    return false;
}

bool RootConfigured()
{
    const char* configured = getenv("QV_SYSROOT");
    return configured != nullptr && configured[0] != 0;
}

std::string ConfiguredRoot()
{
    std::string root = RootConfigured() ? getenv("QV_SYSROOT") : "/tmp/qv-sysroot-" + std::to_string(getuid());
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// The default root lies in a folder every user may write to, and whoever owns it decides every
// module and setting the programs load from it: it is used only when it is a folder of this
// user's that nobody else may write to, and made so when missing. Anything else ends the program
// with a clear error before a single file of the root is read or written.
void RefuseForeignDefaultRoot(const std::string& root)
{
    if (RootConfigured()) return;
    struct stat info;
    if (lstat(root.c_str(), &info) != 0) {
        // A root this program used stays removed; otherwise it is made for this user alone.
        if (errno != ENOENT || RootWasUsed(root)) return;
        mkdir(root.c_str(), 0700);
        if (lstat(root.c_str(), &info) != 0) return;
    }
    if (S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
    std::fprintf(stderr,
                 "The system root %s belongs to another user or others may write to it: it is not used. "
                 "Remove it, or set QV_SYSROOT to a folder of your own.\n",
                 root.c_str());
    std::fflush(stderr);
    _exit(EXIT_FAILURE);
}

// A program started on a root counts as using it from its start, even when it first touches it
// after the root's removal (a program held back by a test that has meanwhile ended).
const bool gStartingRootNoted = [] {
    const std::string root = ConfiguredRoot();
    if (IsDirectory(root)) RememberRoot(root);
    return true;
}();

// Names that Windows reserves for devices, with or without an extension.
bool IsDeviceName(std::u16string_view component)
{
    std::u16string_view base = component.substr(0, component.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
    static const char16_t* const kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (const char16_t* device : kDevices)
        if (qv::EqualsNoCase(base, device)) return true;
    if (base.size() == 4 && base[3] >= u'1' && base[3] <= u'9' &&
        (qv::EqualsNoCase(base.substr(0, 3), u"COM") || qv::EqualsNoCase(base.substr(0, 3), u"LPT")))
        return true;
    return false;
}

bool IsValidComponent(std::u16string_view component)
{
    for (char16_t c : component) {
        if (c < 0x20) return false;
        switch (c) {
        case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*':
            return false;
        default:
            break;
        }
    }
    return !IsDeviceName(component);
}

bool AsciiName(const char* name)
{
    for (; *name != 0; ++name)
        if (static_cast<unsigned char>(*name) >= 0x80) return false;
    return true;
}

// As qv::EqualsNoCase on `name` widened, which for ASCII is each byte as it stands.
bool AsciiEqualsNoCase(const char* name, std::u16string_view wanted)
{
    size_t i = 0;
    for (; name[i] != 0; ++i) {
        if (i == wanted.size()) return false;
        const char16_t c = static_cast<unsigned char>(name[i]);
        if (c != wanted[i] && qv::UpperChar(c) != qv::UpperChar(wanted[i])) return false;
    }
    return i == wanted.size();
}

// The entry of `folder` whose name equals `component` without regard to case: the exact name
// when it exists, else the first entry that matches, else nothing.
bool FindEntryNoCase(const std::string& folder, const std::string& component, std::string& found)
{
    struct stat info;
    std::string exact = folder == "/" ? "/" + component : folder + "/" + component;
    if (lstat(exact.c_str(), &info) == 0) {
        found = component;
        return true;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    std::u16string wanted = qv::Utf16FromUtf8(component);
    bool matched = false;
    while (dirent* entry = readdir(dir)) {
        // Polls for a file that is not there yet scan its whole folder each time: an ASCII name
        // (nearly every one) is compared where it lies, without converting it.
        if (AsciiName(entry->d_name) ? AsciiEqualsNoCase(entry->d_name, wanted)
                                     : qv::EqualsNoCase(qv::Utf16FromUtf8(entry->d_name), wanted)) {
            found = entry->d_name;
            matched = true;
            break;
        }
    }
    closedir(dir);
    return matched;
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

// "<root>/x/rest" -> "X:\rest" when `host` lies on a drive folder of `root`.
bool DrivePathInRoot(const std::string& host, const std::string& root, std::u16string& windows)
{
    if (host.size() < root.size() + 2 || host.compare(0, root.size(), root) != 0 || host[root.size()] != '/')
        return false;
    char drive = host[root.size() + 1];
    if (!(drive >= 'a' && drive <= 'z') && !(drive >= 'A' && drive <= 'Z')) return false;
    size_t restStart = root.size() + 2;
    if (restStart < host.size() && host[restStart] != '/') return false;
    std::u16string rest = qv::Utf16FromUtf8(host.substr(std::min(restStart + 1, host.size())));
    for (char16_t& c : rest)
        if (c == u'/') c = u'\\';
    windows = std::u16string(1, qv::UpperChar(static_cast<char16_t>(drive))) + u":\\" + rest;
    return true;
}

// Lexical clean-up of an absolute host path: no ".", "..", doubled or trailing slashes.
std::string CleanHostPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string clean;
    for (const std::string& part : parts) clean += "/" + part;
    return clean.empty() ? "/" : clean;
}

}  // namespace

std::string SysRoot()
{
    const std::string root = ConfiguredRoot();
    RefuseForeignDefaultRoot(root);
    if (!IsDirectory(root + "/c/Windows/System32")) {
        if (!IsDirectory(root)) {
            if (RootWasUsed(root)) return root;
            MakeDirectories(root);
        }
        MakeDirectoriesBelow(root, root + "/c/Windows/System32");
        MakeDirectoriesBelow(root, root + "/c/Windows/Temp");
        MakeDirectoriesBelow(root, root + "/.qv");
    }
    // A root made before its bookkeeping was closed to others is closed at its first use.
    CloseToOthers(root + "/.qv");
    RememberRoot(root);
    return root;
}

std::string SysRootName() { return ConfiguredRoot(); }

bool CloseToOthers(const std::string& folder)
{
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
    return (info.st_mode & 077) == 0 || chmod(folder.c_str(), info.st_mode & 0700) == 0;
}

bool MakeOwnFolder(const std::string& folder)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return CloseToOthers(folder);
}

std::string SysRootFile(const std::string& name)
{
    const std::string root = SysRoot();
    std::string path = root + "/" + name;
    size_t slash = path.rfind('/');
    if (!IsDirectory(path.substr(0, slash))) MakeDirectoriesBelow(root, path.substr(0, slash));
    return path;
}

std::u16string CurrentWindowsDirectory()
{
    std::lock_guard<std::mutex> lock(gCurrentDirectoryLock);
    return gCurrentDirectory;
}

void SetCurrentWindowsDirectory(const std::u16string& fullPath)
{
    std::lock_guard<std::mutex> lock(gCurrentDirectoryLock);
    gCurrentDirectory = fullPath;
}

std::u16string FullWindowsPath(const std::u16string& path)
{
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return {};
    }
    std::u16string text = path;
    for (char16_t& c : text)
        if (c == u'/') c = u'\\';
    if (StartsWithNoCase(text, u"\\\\?\\UNC\\")) {
        SetLastError(ERROR_BAD_NETPATH);
        return {};
    }
    if (text.compare(0, 4, u"\\\\?\\") == 0) {
        text.erase(0, 4);
    } else if (text.compare(0, 4, u"\\\\.\\") == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    } else if (text.compare(0, 2, u"\\\\") == 0) {
        SetLastError(ERROR_BAD_NETPATH);
        return {};
    }

    std::u16string current = CurrentWindowsDirectory();
    std::u16string combined;
    if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == u':') {
        char16_t drive = qv::UpperChar(text[0]);
        std::u16string rest = text.substr(2);
        if (!rest.empty() && rest[0] == u'\\')
            combined = std::u16string(1, drive) + u":" + rest;
        else if (qv::UpperChar(current[0]) == drive)
            combined = current + u"\\" + rest;
        else
            combined = std::u16string(1, drive) + u":\\" + rest;
    } else if (text[0] == u'\\') {
        combined = current.substr(0, 2) + text;
    } else {
        combined = current + u"\\" + text;
    }

    std::vector<std::u16string> parts;
    size_t start = 2;
    while (start <= combined.size()) {
        size_t separator = combined.find(u'\\', start);
        if (separator == std::u16string::npos) separator = combined.size();
        std::u16string part = combined.substr(start, separator - start);
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = separator + 1;
    }
    std::u16string full = combined.substr(0, 2) + u"\\";
    for (size_t i = 0; i < parts.size(); ++i) full += (i ? u"\\" : u"") + parts[i];
    return full;
}

std::string HostPath(const std::u16string& windowsPath)
{
    std::u16string full = FullWindowsPath(windowsPath);
    if (full.empty()) return {};
    std::vector<std::u16string> parts;
    for (size_t start = 3; start < full.size();) {
        size_t separator = full.find(u'\\', start);
        if (separator == std::u16string::npos) separator = full.size();
        parts.push_back(full.substr(start, separator - start));
        start = separator + 1;
    }
    for (const std::u16string& part : parts) {
        if (!IsValidComponent(part)) {
            SetLastError(ERROR_INVALID_NAME);
            return {};
        }
    }

    char16_t drive = full[0];
    std::string host = drive == u'Z' ? std::string() : SysRoot() + "/" + static_cast<char>(drive - u'A' + 'a');
    bool exists = drive == u'Z' || IsDirectory(host);
    for (const std::u16string& part : parts) {
        std::string component = qv::Utf8FromUtf16(part);
        std::string found;
        if (exists && FindEntryNoCase(host.empty() ? "/" : host, component, found)) {
            component = found;
        } else {
            exists = false;
        }
        host += "/" + component;
    }
    return host.empty() ? "/" : host;
}

std::string HostPath(LPCWSTR windowsPath)
{
    if (windowsPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    return HostPath(std::u16string(windowsPath));
}

std::u16string WindowsPath(const std::string& hostPath)
{
    std::string absolute = hostPath;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        absolute = std::string(getcwd(cwd, sizeof(cwd)) ? cwd : "/") + "/" + absolute;
    }
    absolute = CleanHostPath(absolute);
    std::string root = CleanHostPath(SysRoot());
    std::u16string windows;
    if (DrivePathInRoot(absolute, root, windows)) return windows;
    // A module's path comes back from the host with symbolic links resolved.
    std::string realRoot = RealPath(root);
    if (realRoot != root && DrivePathInRoot(absolute, realRoot, windows)) return windows;
    windows = u"Z:" + qv::Utf16FromUtf8(absolute);
    for (char16_t& c : windows)
        if (c == u'/') c = u'\\';
    return windows;
}

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY: case ETXTBSY: return ERROR_BUSY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ECONNRESET: case ECONNABORTED: return ERROR_NETNAME_DELETED;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case EAGAIN: return ERROR_NO_DATA;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace qvplat
