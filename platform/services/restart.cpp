// ExitWindowsEx(EWX_REBOOT): a restart of the machine as far as a system root can have one. The
// programs of the machine end (every process of the root whose program file lies in it, the one
// that asks and those that started it aside: they are the administrator's session, which outlives
// the root here), the renames and deletions queued for the restart are carried out as Windows'
// session manager does at start-up, and the services that start with Windows are started again.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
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

// This process and those that started it: the administrator's session, which outlives the root.
std::set<uint32_t> Session()
{
    std::set<uint32_t> session;
    qvplat::ProcStat stat;
    for (uint32_t pid = static_cast<uint32_t>(getpid()); pid > 1 && session.insert(pid).second;)
        pid = qvplat::ReadProcStat(std::to_string(pid) + "/stat", stat) ? stat.parent : 0;
    return session;
}

// Asks the root's programs (those of the root running a program file of it, the session aside) to
// end, kills those that have not within the grace, and waits for the killed to be gone; false
// when one outlived even that.
bool EndRootPrograms()
{
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(qvplat::SysRoot(), error);
    if (error) return true;
    const auto ofRoot = qvplat::OfRoot(qvplat::SysRoot());
    const std::set<uint32_t> session = Session();
    const auto rootProgram = [&](uint32_t pid) {
        if (session.count(pid) != 0 || !ofRoot(pid)) return false;
        const std::filesystem::path program = qvplat::HostProcessImage(pid);
        const auto [inRoot, inProgram] = std::mismatch(root.begin(), root.end(), program.begin(), program.end());
        return !program.empty() && inRoot == root.end() && inProgram != program.end();
    };
    return qvplat::EndHostProcesses(rootProgram, kEndGrace, kKilledEnd).left.empty();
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
