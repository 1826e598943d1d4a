// Installation of the monitor service: the Windows service that runs the build's service program,
// its per-user process started at every logon through the machine-wide Run key, and their
// removal.
#include <algorithm>
#include <cstring>

#include "service_internal.h"

namespace {

constexpr WCHAR kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\run";
constexpr DWORD kProgressTimeout = 10000;
constexpr DWORD kShortestStartPoll = 1000;
constexpr DWORD kLongestStartPoll = 10000;
// A service that reports no wait hint while it stops is still given this long per round.
constexpr DWORD kShortestStopPoll = 100;
// 51 tries 100 ms apart give a removal about five seconds to complete.
constexpr int kGoneTries = 51;
constexpr DWORD kGonePoll = 100;
constexpr DWORD kOsClassVista = 40;

// The quoted image path of the service program beside this library.
bool ImagePath(WCHAR (&path)[MAX_PATH])
{
    // The folder comes with its trailing backslash, so the name is joined on directly. The quotes
    // keep a path with spaces one argument, both as service image and at the head of the Run
    // command. A path that does not fit in MAX_PATH is refused, not used cut short.
    WCHAR folder[MAX_PATH] = {};
    if (!CjvGetModuleDir(folder, MAX_PATH)) return false;
    const int written = qv_swprintf(path, MAX_PATH, u"\"%s%s.EXE\"", folder, kJvBuild.serviceProgram);
    return written > 0 && written < MAX_PATH;
}

// Returns 1 only when the service is created and fully configured; an existing service makes
// CreateServiceW fail and gives 0. Callers start the service only after a 1.
int CreateTheService(SC_HANDLE manager)
{
    WCHAR image[MAX_PATH] = {};
    if (!ImagePath(image)) return 0;
    SC_HANDLE service = CreateServiceW(manager, kJvBuild.serviceName, kJvBuild.serviceDisplayName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image,
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) return 0;
    int result = 1;
    if (CjvGetOsVersion() >= kOsClassVista) {
        // A multi-string: each name ends in a null, and the literal's own terminator after the
        // last one closes the list. The service control manager strips privileges not named here
        // from the service process.
        WCHAR privileges[] = u"SeImpersonatePrivilege\0SeAssignPrimaryTokenPrivilege\0SeChangeNotifyPrivilege\0"
                             u"SeAuditPrivilege\0SeSecurityPrivilege\0SeCreateGlobalPrivilege\0";
        SERVICE_REQUIRED_PRIVILEGES_INFOW required = {privileges};
        if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &required)) result = 0;
        SERVICE_SID_INFO sid = {SERVICE_SID_TYPE_UNRESTRICTED};
        if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_SERVICE_SID_INFO, &sid)) result = 0;
    }
    if (!CloseServiceHandle(service)) result = 0;
    // The service pipe is not offered to anonymous network clients: the port monitors and the
    // per-user processes that use it are on this computer.
    return result;
}

int StartTheService(SC_HANDLE manager)
{
    SC_HANDLE service = OpenServiceW(manager, kJvBuild.serviceName, SERVICE_ALL_ACCESS);
    if (service == nullptr) return 0;
    SERVICE_STATUS status = {};
    if (!StartServiceW(service, 0, nullptr) || !QueryServiceStatus(service, &status)) {
        CloseServiceHandle(service);
        return 0;
    }
    // The clock restarts whenever the checkpoint grows, so a slow service that reports progress is
    // waited for as long as it takes; one stuck for over ten seconds is given up. The unsigned
    // tick difference stays right when the counter wraps.
    DWORD noted = GetTickCount();
    DWORD checkpoint = status.dwCheckPoint;
    while (status.dwCurrentState != SERVICE_RUNNING) {
        // A tenth of the wait hint, held between one and ten seconds: 60000 gives 6000 ms, 5000
        // gives 500 raised to 1000, and 200000 gives 20000 cut to 10000.
        Sleep(std::clamp<DWORD>(status.dwWaitHint / 10, kShortestStartPoll, kLongestStartPoll));
        if (!QueryServiceStatus(service, &status)) break;
        if (status.dwCheckPoint > checkpoint) {
            checkpoint = status.dwCheckPoint;
            noted = GetTickCount();
        } else if (GetTickCount() - noted > kProgressTimeout) {
            break;
        }
    }
    CloseServiceHandle(service);
    return status.dwCurrentState == SERVICE_RUNNING ? 1 : 0;
}

int WriteRunValueAndStartProcess()
{
    WCHAR image[MAX_PATH] = {};
    WCHAR command[MAX_PATH + 16] = {};
    if (!ImagePath(image)) return 0;
    qv_swprintf(command, MAX_PATH + 16, u"%s -uimanage", image);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 0;
    // The size is in bytes and counts the terminator, as REG_SZ requires. The value is written
    // before the process starts because CreateProcessW may alter the command buffer.
    const LSTATUS set = RegSetValueExW(key, kJvBuild.serviceName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command),
                                       static_cast<DWORD>((qv_wcslen(command) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) return 0;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return 0;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return 1;
}

// Best effort with no result: about ten seconds in all, counted from entry, and DeleteTheService
// follows either way. A service still running then is just marked for deletion and goes once it
// stops and its handles are closed.
void StopTheService(SC_HANDLE manager)
{
    const DWORD started = GetTickCount();
    SC_HANDLE service = OpenServiceW(manager, kJvBuild.serviceName, SERVICE_ALL_ACCESS);
    if (service == nullptr) return;
    auto pause = [](const SERVICE_STATUS& status) {
        Sleep(std::clamp<DWORD>(status.dwWaitHint, kShortestStopPoll, kProgressTimeout));
    };
    SERVICE_STATUS status = {};
    if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        pause(status);
        if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
            GetTickCount() - started <= kProgressTimeout) {
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            while (status.dwCurrentState != SERVICE_STOPPED) {
                pause(status);
                if (!QueryServiceStatus(service, &status) || GetTickCount() - started > kProgressTimeout) break;
            }
        }
    }
    CloseServiceHandle(service);
}

// Each part of the installation is removed on its own: one that is missing leaves the others to go.
int DeleteTheService(SC_HANDLE manager)
{
    int result = 0;
    if (SC_HANDLE service = OpenServiceW(manager, kJvBuild.serviceName, DELETE)) {
        result = DeleteService(service) ? 1 : 0;
        if (!CloseServiceHandle(service)) result = 0;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, kJvBuild.serviceName);
        RegCloseKey(key);
    }
    CjvUnsetupNullPipe(kJvBuild.servicePipeName);
    return result;
}

int WaitUntilGone(SC_HANDLE manager)
{
    for (int attempt = 0; attempt < kGoneTries; ++attempt) {
        // A deleted service can still be opened until its last handle closes, so this handle is
        // closed before each sleep, or the loop itself would keep the service alive. Failure to
        // open counts as gone, so removing a service that was never there succeeds.
        SC_HANDLE service = OpenServiceW(manager, kJvBuild.serviceName, DELETE);
        if (service == nullptr) return 1;
        CloseServiceHandle(service);
        Sleep(kGonePoll);
    }
    return 0;
}

}  // namespace

// Has the signature rundll32 calls. It removes what is there before creating afresh, since
// CreateTheService fails over an existing service. Step results are dropped, as the entry returns
// nothing.
EXTERN_C DLLEXPORT void WINAPI InfSetupEntry(HWND, HINSTANCE, LPSTR, int)
{
    if (!CjvInitLibrary()) return;
    if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
        StopTheService(manager);
        DeleteTheService(manager);
        WaitUntilGone(manager);
        CloseServiceHandle(manager);
    }
    if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
        if (CreateTheService(manager)) {
            StartTheService(manager);
            WriteRunValueAndStartProcess();
        }
        CloseServiceHandle(manager);
    }
}

int CjvSetupService(int install)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return 0;
    int result = 0;
    if (install) {
        if (CreateTheService(manager)) {
            // A service that is slow or fails to start does not keep the Run value from being
            // written; the result reflects creation and the per-user process.
            StartTheService(manager);
            result = WriteRunValueAndStartProcess();
        }
    } else {
        StopTheService(manager);
        DeleteTheService(manager);
        result = WaitUntilGone(manager);
    }
    return CloseServiceHandle(manager) ? result : 0;
}
