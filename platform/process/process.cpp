// Child processes: CreateProcessW over posix_spawn, with the process handle signalled when the
// child ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvplat/boundary.h"
#include "qvplat/handles.h"
#include "qvplat/sysroot.h"
#include "processthreadsapi.h"
#include "qvwstr.h"
#include "winbase.h"
#include "qvplat/process.h"
#include "qvplat/spawn.h"
#include "qvutf16.h"
#include "../loader/loader.h"

extern char** environ;

namespace qvplat {
namespace {

class ChildProcessObject final : public KernelObject {
public:
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return exited; }

    pid_t pid = 0;
    // With WaitLock(). The child is reaped only with the lock held and `exited` set: while
    // `exited` is false, `pid` is still this child's and no other process's.
    bool exited = false;
    DWORD exitCode = STILL_ACTIVE;
    bool terminated = false;
    DWORD terminationCode = 0;
};

bool IsFile(const std::string& path)
{
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path)
{
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether the last name of a path has an extension.
bool HasExtension(const std::u16string& path)
{
    const size_t name = path.find_last_of(u"\\/:");
    return path.find(u'.', name == std::u16string::npos ? 0 : name + 1) != std::u16string::npos;
}

// The program file found for a name, or why none was (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED
// for a folder).
struct FoundProgram {
    std::string host;
    DWORD error = ERROR_FILE_NOT_FOUND;
};

// The host file of a program's full Windows path. Programs of the root carry their Windows names;
// those of the build folder and the host (Z:) have none, so a name given with ".exe" also answers
// to the file without it, and outside the root so does one that ".exe" was `appended` to. Inside
// the root a file "C:\Disk" never answers to the "C:\Disk.exe" of "C:\Disk v1.2\setup".
std::string ProgramFile(const std::u16string& path, bool appended)
{
    std::string host = HostPath(path);
    if (IsFile(host)) return host;
    const bool outsideRoot = qv::EqualsNoCase(std::u16string_view(WindowsPath(host)).substr(0, 2), u"Z:");
    if ((!appended || outsideRoot) && host.size() > 4 &&
        qv::EqualsNoCase(qv::Utf16FromUtf8(host.substr(host.size() - 4)), u".exe")) {
        host.resize(host.size() - 4);
        if (IsFile(host)) return host;
    }
    return {};
}

// The folders a program named without a path is looked for in, in Windows' order: this
// program's own, the current directory, the system folder, the old 16-bit system folder, the
// Windows folder, then those of PATH (as this process has it, SetEnvironmentVariableW included).
std::vector<std::u16string> SearchFolders()
{
    std::vector<std::u16string> folders;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length > 0) {
        std::string folder(self, static_cast<size_t>(length));
        folder.erase(folder.find_last_of('/'));
        folders.push_back(WindowsPath(folder));
    }
    folders.push_back(CurrentWindowsDirectory());
    folders.insert(folders.end(), {u"C:\\Windows\\System32", u"C:\\Windows\\System", u"C:\\Windows"});
    std::u16string path(32767, u'\0');
    path.resize(GetEnvironmentVariableW(u"PATH", path.data(), static_cast<DWORD>(path.size())));
    for (size_t at = 0; at <= path.size();) {
        const size_t end = std::min(path.find(u';', at), path.size());
        std::u16string folder = path.substr(at, end - at);
        folder.erase(std::remove(folder.begin(), folder.end(), u'"'), folder.end());
        if (!folder.empty()) folders.push_back(folder);
        at = end + 1;
    }
    return folders;
}

// The program file of a name as CreateProcessW finds it. In a command line (`commandLine`)
// ".exe" goes after a name without extension, and a name without a path is looked for in the
// search folders; an application name is taken as written, against the current directory alone.
FoundProgram ResolveProgram(const std::u16string& path, bool commandLine = true)
{
    const bool appended = commandLine && !HasExtension(path);
    const std::u16string name = appended ? path + u".exe" : path;
    if (commandLine && name.find_first_of(u"\\/:") == std::u16string::npos) {
        for (std::u16string folder : SearchFolders()) {
            if (folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
            const std::u16string full = FullWindowsPath(folder + name);
            if (std::string host = full.empty() ? std::string() : ProgramFile(full, appended); !host.empty())
                return {host, ERROR_SUCCESS};
        }
        return {};
    }
    const std::u16string full = FullWindowsPath(name);
    if (full.empty()) return {};
    if (std::string host = ProgramFile(full, appended); !host.empty()) return {host, ERROR_SUCCESS};
    // A folder named as the program is there, but no program to run.
    const std::u16string written = FullWindowsPath(path);
    if (!written.empty() && IsFolder(HostPath(written))) return {{}, ERROR_ACCESS_DENIED};
    return {};
}

// The program of a command line and where its arguments begin, as CreateProcessW finds them
// without an application name: a quoted path is the program; an unquoted one may hold blanks,
// so each run of words up to a blank is tried in turn ("C:\Disk v1.2\setup x" tries
// "C:\Disk.exe", then "C:\Disk v1.2\setup.exe", then "C:\Disk v1.2\setup x.exe").
FoundProgram FindProgramOfLine(const std::u16string& line, size_t& argumentsStart)
{
    size_t start = line.find_first_not_of(u" \t");
    if (start == std::u16string::npos) return {};
    if (line[start] == u'"') {
        const size_t close = line.find(u'"', start + 1);
        argumentsStart = close == std::u16string::npos ? line.size() : close + 1;
        return ResolveProgram(line.substr(start + 1, (close == std::u16string::npos ? line.size() : close) - start - 1));
    }
    FoundProgram first;
    for (size_t end = line.find_first_of(u" \t", start);; end = line.find_first_of(u" \t", end + 1)) {
        if (end == std::u16string::npos) end = line.size();
        const std::u16string words = line.substr(start, end - start);
        if (!words.empty() && words.back() != u' ' && words.back() != u'\t') {
            FoundProgram found = ResolveProgram(words);
            if (!found.host.empty()) {
                argumentsStart = end;
                return found;
            }
            if (first.error == ERROR_FILE_NOT_FOUND) first = found;
        }
        if (end == line.size()) return first;
    }
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// A test driver that looks at what starts programs (and whether it was to inherit its starter's
// handles) keeps "<root>/.qv/process.log", made by its fixture: every program started on the root
// is one line of it while it exists. A root nobody drives keeps no such record.
void RecordStart(pid_t pid, BOOL inheritHandles, const std::u16string& line)
{
    const int log = open(SysRootFile(".qv/process.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log < 0) return;
    const std::string text = "CreateProcessW pid=" + std::to_string(pid) + " inherit=" + (inheritHandles ? "1" : "0") +
                             " line=" + qv::Utf8FromUtf16(line) + "\n";
    // One write: the lines of programs starting at once in several processes stay whole.
    [[maybe_unused]] const ssize_t written = write(log, text.data(), text.size());
    close(log);
}

}  // namespace

std::vector<std::u16string> CommandLineArguments(const std::u16string& line)
{
    std::vector<std::u16string> arguments(1);
    size_t i = 0;
    // The program's name: up to the first blank outside quotes, a quote only switching quoting;
    // backslashes are taken as they stand. A line that begins with a blank names no program.
    for (bool quoted = false; i < line.size(); ++i) {
        const WCHAR c = line[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && (c == u' ' || c == u'\t')) {
            break;
        } else {
            arguments[0].push_back(c);
        }
    }
    bool quoted = false;
    for (;;) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
        if (i == line.size()) break;
        std::u16string argument;
        for (;;) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') ++backslashes, ++i;
            bool take = true;
            if (i < line.size() && line[i] == u'"') {
                // 2n backslashes before a quote give n and the quote is special; 2n+1 give n and a
                // literal quote. Inside quotes, a doubled quote is one literal quote.
                if (backslashes % 2 == 0) {
                    if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                        ++i;
                    } else {
                        take = false;
                        quoted = !quoted;
                    }
                }
                backslashes /= 2;
            }
            argument.append(backslashes, u'\\');
            if (i == line.size() || (!quoted && (line[i] == u' ' || line[i] == u'\t'))) break;
            if (take) argument.push_back(line[i]);
            ++i;
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

// The folder of the platform library itself. Every program started on the machine finds it, as
// every Windows program finds the system's own libraries: a program copied into a system root
// carries only its neighbours.
static std::string PlatformFolder()
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<const void*>(&PlatformFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

namespace {

// Why a found program file cannot be started, as CreateProcessW tells it (ERROR_SUCCESS: it can).
// A program the host runs through an interpreter line ("#!") stands for what Windows runs through
// its command interpreter; anything else must be a whole program of this machine, which a file
// cut short, or text, is not.
DWORD ProgramFileError(const std::string& host)
{
    if (access(host.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    char start[2] = {};
    const ssize_t read = pread(fd, start, sizeof start, 0);
    close(fd);
    if (read == 2 && start[0] == '#' && start[1] == '!') return ERROR_SUCCESS;
    return qvloader::CheckProgramFile(host);
}

}  // namespace

int SpawnFresh(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
               char* const envp[])
{
    posix_spawnattr_t attributes;
    if (const int failed = posix_spawnattr_init(&attributes); failed != 0) return failed;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawn(pid, path, actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

int SpawnProgram(LPCWSTR applicationName, const std::u16string& commandLine,
                 const std::vector<std::string>& environment, DWORD& error, const std::string& outputFile,
                 LPCWSTR currentDirectory)
{
    FoundProgram found;
    if (applicationName != nullptr) {
        if (applicationName[0] != 0) found = ResolveProgram(applicationName, false);
    } else {
        size_t argumentsStart = 0;
        found = FindProgramOfLine(commandLine, argumentsStart);
    }
    error = found.error;
    if (found.host.empty()) return -1;
    const std::string& host = found.host;
    if ((error = ProgramFileError(host)) != ERROR_SUCCESS) return -1;
    std::string folder;
    std::u16string fullFolder;
    if (currentDirectory != nullptr) {
        fullFolder = FullWindowsPath(currentDirectory);
        folder = fullFolder.empty() ? std::string() : HostPath(fullFolder);
        if (!IsFolder(folder)) {
            error = ERROR_DIRECTORY;
            return -1;
        }
    }
    // The child's C runtime splits the whole command line, its first word (which the caller may
    // have written as it likes) taken for the program's name and dropped.
    std::vector<std::u16string> arguments = CommandLineArguments(commandLine);
    arguments.erase(arguments.begin());
    std::vector<std::string> argStrings = {host};
    for (const std::u16string& argument : arguments) argStrings.push_back(qv::Utf8FromUtf16(argument));
    std::vector<char*> argv;
    for (std::string& text : argStrings) argv.push_back(text.data());
    argv.push_back(nullptr);
    // The child's environment: this process's, with the given entries in place of their names.
    // The child reads its command line as it was given here (GetCommandLineW), as a Windows
    // program does, not rebuilt from its arguments.
    std::vector<std::string> extraEnvironment = environment;
    const std::string starter = std::to_string(getpid()) + ":";
    extraEnvironment.push_back(std::string(kCommandLineVariable) + "=" + starter + qv::Utf8FromUtf16(commandLine));
    // The host folder serves programs the host runs; a program of ours keeps a Windows current
    // directory of its own, which starts as the one given here.
    if (!fullFolder.empty())
        extraEnvironment.push_back(std::string(kCurrentDirectoryVariable) + "=" + starter + qv::Utf8FromUtf16(fullFolder));
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string key = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : extraEnvironment) replaced |= extra.compare(0, key.size(), key) == 0;
        if (!replaced) envStrings.push_back(text);
    }
    envStrings.insert(envStrings.end(), extraEnvironment.begin(), extraEnvironment.end());
    static const std::string& platformFolder = *new std::string(PlatformFolder());
    if (!platformFolder.empty()) {
        auto libraries = std::find_if(envStrings.begin(), envStrings.end(),
                                      [](const std::string& text) { return text.rfind("LD_LIBRARY_PATH=", 0) == 0; });
        if (libraries == envStrings.end())
            envStrings.push_back("LD_LIBRARY_PATH=" + platformFolder);
        else
            libraries->insert(std::strlen("LD_LIBRARY_PATH="), platformFolder + ":");
    }
    std::vector<char*> envp;
    for (std::string& text : envStrings) envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int spawned = SpawnFresh(&pid, host.c_str(), &actions, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        // The host lets this process go on while the child's program is still being loaded, its
        // environment not yet shown: until it is, the child is no process of the root to those
        // that look (OpenProcess, snapshots), where Windows shows a process it has created at once.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        const uint32_t child = static_cast<uint32_t>(pid);
        while (HostProcessEnvironment(child).empty() && HostProcessAlive(child) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        return pid;
    }
    // What the host found wrong only on running it: a program behind an interpreter line whose
    // interpreter is missing, no program or not to be run, or a file on a folder where nothing runs.
    error = spawned == ENOEXEC || spawned == ELIBBAD ? DWORD(ERROR_BAD_EXE_FORMAT) : ErrorFromErrno(spawned);
    return -1;
}

}  // namespace qvplat

using namespace qvplat;

QVAPI BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES /*processAttributes*/,
                          LPSECURITY_ATTRIBUTES /*threadAttributes*/, BOOL inheritHandles, DWORD /*creationFlags*/,
                          LPVOID /*environment*/, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                          LPPROCESS_INFORMATION processInformation)
try {
    if (startupInfo == nullptr || processInformation == nullptr || (applicationName == nullptr && commandLine == nullptr))
        return Fail(ERROR_INVALID_PARAMETER);
    // A command line holds at most 32767 characters, its terminating NUL included.
    if (commandLine != nullptr && qv_wcslen(commandLine) >= 32767) return Fail(ERROR_INVALID_PARAMETER);
    // Without a command line, the application name as written is the one the child reads.
    const std::u16string line = commandLine != nullptr ? commandLine : applicationName;
    auto process = std::make_shared<ChildProcessObject>();
    DWORD error = 0;
    process->pid = SpawnProgram(applicationName, line, {}, error, {}, currentDirectory);
    if (process->pid <= 0) return Fail(error);
    RecordStart(process->pid, inheritHandles, line);
    std::thread([process] {
        // Waits for the end without reaping: the id stays the child's until it is marked ended.
        siginfo_t info = {};
        while (waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::recursive_mutex> guard(WaitLock());
        process->exitCode = process->terminated          ? process->terminationCode
                            : info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                                         : 1;
        process->exited = true;
        while (waitpid(process->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        NotifyWaiters();
    }).detach();
    processInformation->hProcess = NewHandle(process);
    processInformation->hThread = NewHandle(process);
    processInformation->dwProcessId = static_cast<DWORD>(process->pid);
    processInformation->dwThreadId = static_cast<DWORD>(process->pid);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    std::shared_ptr<ChildProcessObject> object = LookupHandleAs<ChildProcessObject>(process);
    if (!object) return FALSE;
    if (exitCode == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> guard(WaitLock());
    *exitCode = object->exitCode;
    return TRUE;
}

QVAPI BOOL TerminateProcess(HANDLE process, UINT exitCode)
{
    std::shared_ptr<KernelObject> found = LookupHandle(process);
    if (!found) return FALSE;
    std::shared_ptr<ChildProcessObject> object = std::dynamic_pointer_cast<ChildProcessObject>(found);
    // A process this one did not start ends at once, as on Windows: it runs no more code.
    if (!object) {
        const DWORD error = KillOpenedProcess(*found);
        return error == ERROR_SUCCESS ? TRUE : Fail(error);
    }
    // An ended child's id may belong to another process by now: it is never signalled.
    std::lock_guard<std::recursive_mutex> guard(WaitLock());
    if (object->exited || kill(object->pid, SIGKILL) != 0) return Fail(ERROR_ACCESS_DENIED);
    object->terminationCode = exitCode;
    object->terminated = true;
    return TRUE;
}
