// ExitWindowsEx(EWX_REBOOT): a restart of the machine as far as a system root can have one. The
// programs of the machine end (every process whose program file lies in the root, the one that
// asks and those that started it aside: they are the administrator's session, which outlives the
// root here), the renames and deletions queued for the restart are carried out as Windows'
// session manager does at start-up, and the services that start with Windows are started again.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qvplat/boundary.h"
#include "qvplat/process.h"
#include "qvplat/restart.h"
#include "qvplat/sysroot.h"
#include "windows.h"
#include "winreg.h"
#include "winsvc.h"
#include "winuser.h"

namespace {

// How long an asked program has to end before it is killed, as Windows waits for a hung one.
constexpr auto kEndGrace = std::chrono::seconds(5);
// How long a killed program may take to be gone: the system ends it without its help, but a
// loaded machine may take a while to release a large process.
constexpr auto kKilledEnd = std::chrono::seconds(30);
constexpr char16_t kServicesRoot[] = u"SYSTEM\\CurrentControlSet\\Services";

pid_t ParentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    int parent = 0;
    return std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// The program file the process of /proc/PID `process` runs; empty when none can be read. A process
// whose first thread has ended shows its program only through its other threads.
std::filesystem::path ProgramOf(const std::filesystem::path& process)
{
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink(process / "exe", error);
    if (!error) return program;
    for (std::filesystem::directory_iterator it(process / "task", error), end; !error && it != end; it.increment(error)) {
        std::error_code unreadable;
        program = std::filesystem::read_symlink(it->path() / "exe", unreadable);
        if (!unreadable) return program;
    }
    return {};
}

// The processes running a program file of the root, this process and its ancestors aside.
std::vector<pid_t> RootPrograms()
{
    std::set<pid_t> session;
    for (pid_t pid = getpid(); pid > 1 && session.insert(pid).second;) pid = ParentOf(pid);
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(qvplat::SysRoot(), error);
    std::vector<pid_t> programs;
    if (error) return programs;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        if (session.count(pid) != 0) continue;
        const std::filesystem::path program = ProgramOf(entry.path());
        if (program.empty()) continue;
        const auto [inRoot, inProgram] = std::mismatch(root.begin(), root.end(), program.begin(), program.end());
        if (inRoot == root.end() && inProgram != program.end()) programs.push_back(pid);
    }
    return programs;
}

// True once every thread of `pid` has ended. A process whose first thread has ended shows as a
// zombie while its other threads still run, and they hold its program file and libraries: the
// deletions queued for the restart would find them in use.
bool Ended(pid_t pid)
{
    if (qvplat::HostProcessAlive(static_cast<uint32_t>(pid))) return false;
    std::error_code error;
    size_t threads = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && it != end; it.increment(error))
        ++threads;
    return threads <= 1;
}

// Waits until each of `programs` has ended or `deadline` has passed; those still running.
std::vector<pid_t> StillRunning(const std::vector<pid_t>& programs, std::chrono::steady_clock::time_point deadline)
{
    std::vector<pid_t> running;
    for (pid_t pid : programs) {
        while (!Ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!Ended(pid)) running.push_back(pid);
    }
    return running;
}

// Asks the root's programs to end, kills those that have not within the grace, and waits for the
// killed to be gone; false when one outlived even that.
bool EndRootPrograms()
{
    std::vector<pid_t> programs = RootPrograms();
    for (pid_t pid : programs) kill(pid, SIGTERM);
    programs = StillRunning(programs, std::chrono::steady_clock::now() + kEndGrace);
    for (pid_t pid : programs) kill(pid, SIGKILL);
    return StillRunning(programs, std::chrono::steady_clock::now() + kKilledEnd).empty();
}

// The services registered to start with Windows. One marked for deletion whose deleter ended
// before it let go of it goes now, as at Windows' start.
std::vector<std::u16string> ServicesAtStartUp()
{
    std::vector<std::u16string> names;
    HKEY services = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesRoot, 0, KEY_ALL_ACCESS, &services) != ERROR_SUCCESS) return names;
    WCHAR name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = 256;
        if (RegEnumKeyExW(services, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY service = nullptr;
        if (RegOpenKeyExW(services, name, 0, KEY_READ, &service) != ERROR_SUCCESS) continue;
        DWORD start = 0, deleted = 0, size = sizeof start;
        const bool automatic =
            RegQueryValueExW(service, u"Start", nullptr, nullptr, reinterpret_cast<LPBYTE>(&start), &size) == ERROR_SUCCESS &&
            start == SERVICE_AUTO_START;
        size = sizeof deleted;
        RegQueryValueExW(service, u"DeleteFlag", nullptr, nullptr, reinterpret_cast<LPBYTE>(&deleted), &size);
        RegCloseKey(service);
        if (deleted != 0) {
            RegDeleteTreeW(services, name);
            RegDeleteKeyW(services, name);
            --index;
        } else if (automatic) {
            names.emplace_back(name);
        }
    }
    RegCloseKey(services);
    return names;
}

}  // namespace

QVAPI BOOL ExitWindowsEx(UINT flags, DWORD /*reason*/)
try {
    // Only a restart has a meaning for a root: nobody is logged off, and a shut-down root is one
    // that nothing runs on, which ending its programs already makes it.
    if ((flags & EWX_REBOOT) == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // A program that could not be ended keeps its files; they are left for a later restart.
    if (!EndRootPrograms() || !qvplat::RestartMachineFiles()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
        for (const std::u16string& name : ServicesAtStartUp()) {
            if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START)) {
                StartServiceW(service, 0, nullptr);
                CloseServiceHandle(service);
            }
        }
        CloseServiceHandle(manager);
    }
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}
