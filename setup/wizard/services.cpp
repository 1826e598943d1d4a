// Services: start or stop with a bounded poll; the processes of a service's program.
#include "helpers.h"
#include "tlhelp32.h"
#include "winreg.h"

namespace {

// Values here start programs at logon for the whole machine. RemoveLeftService deletes the one
// that carries the service's name.
constexpr char16_t kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// The pause between two state queries in StoppedWithin, so a wait can overrun its bound by about
// one pause: with waitMs = 250 the queries fall near 0, 100, 200 and 300 ms, and the last one
// gives up.
constexpr DWORD kStatePollMs = 100;

// The service's state and process; false once it can no longer be asked.
bool ServiceStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status)
{
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                &needed) != FALSE;
}

// Waits up to `waitMs` for the service to stop; true once it has.
bool StoppedWithin(SC_HANDLE service, DWORD waitMs)
{
    // The state is tested before the deadline, so a waitMs of 0 still gets one query. False means
    // either a timeout or a failed query; RemoveLeftService asks again to tell them apart.
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        SERVICE_STATUS_PROCESS status = {};
        if (!ServiceStatus(service, status)) return false;
        if (status.dwCurrentState == SERVICE_STOPPED) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(kStatePollMs);
    }
}

// Deletes the key `path` below HKLM with everything in it, then its parent when that holds
// nothing more.
void DeleteKeyAndEmptyParent(const std::u16string& path)
{
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    // For "SOFTWARE\M\S" the parent is "SOFTWARE\M". A path without a backslash has no parent
    // below HKLM to consider.
    const size_t cut = path.rfind(u'\\');
    if (cut == std::u16string::npos) return;
    const std::u16string parent = path.substr(0, cut);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD subKeys = 0, values = 0;
    // Values must be counted as well as subkeys: RegDeleteKeyW refuses a key that has subkeys, but
    // would delete one that still holds values.
    const bool empty = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                        nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       subKeys == 0 && values == 0;
    RegCloseKey(key);
    if (empty) RegDeleteKeyW(HKEY_LOCAL_MACHINE, parent.c_str());
}

}  // namespace

// Returns 1 once the wanted state is seen, 0 when a call fails or an argument is invalid, and -1
// when the polls run out first. A service already in the wanted state gets no request. With polls
// = 50 the sleeps add up to about 5 seconds.
int ChangeServiceState(LPCWSTR service, int start, int polls)
{
    if (service == nullptr || polls < 0) return 0;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_EXECUTE);
    if (manager == nullptr) return 0;
    SC_HANDLE handle = OpenServiceW(manager, service, SERVICE_QUERY_STATUS | (start ? SERVICE_START : SERVICE_STOP));
    int result = 0;
    if (handle != nullptr) {
        const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
        result = -1;
        for (int poll = 0; poll < polls; ++poll) {
            SERVICE_STATUS status = {};
            if (!QueryServiceStatus(handle, &status)) {
                result = 0;
                break;
            }
            if (status.dwCurrentState == wanted) {
                result = 1;
                break;
            }
            BOOL issued = start ? StartServiceW(handle, 0, nullptr) : ControlService(handle, SERVICE_CONTROL_STOP, &status);
            if (!issued) {
                result = 0;
                break;
            }
            Sleep(100);
        }
        CloseServiceHandle(handle);
    }
    CloseServiceHandle(manager);
    return result;
}

// Compares the major version alone: 6.1 and 6.3 give 0, 10.0 gives 1. A failed query also gives 0.
int IsVersionAboveSix()
{
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(&info) && info.dwMajorVersion > 6 ? 1 : 0;
}

// `program` must be a full path, since it is compared with each process's full image path. Returns
// 1 also when no such process runs; one that cannot be ended turns the result to 0, but the loop
// goes on to the rest. waitMs applies to each process separately.
int EndProgramProcesses(LPCWSTR program, DWORD waitMs)
{
    if (program == nullptr) return 0;
    // Snapshot entries carry only the file name, so "C:\Tools\a.exe" is cut to "a.exe" for a
    // first, cheap match before any process is opened.
    LPCWSTR name = program;
    for (LPCWSTR at = program; *at != 0; ++at)
        if (*at == u'\\') name = at + 1;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    int result = 1;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // The calling process is left out, or it would end itself when it runs from that same
        // program.
        if (lstrcmpiW(entry.szExeFile, name) != 0 || entry.th32ProcessID == GetCurrentProcessId()) continue;
        HANDLE process =
            OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;  // ended meanwhile
        // Only the program of that path: another folder's program of the same name is not ours.
        WCHAR image[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, image, &length) && lstrcmpiW(image, program) == 0) {
            // TerminateProcess only starts the ending; the wait confirms that the process is gone.
            if (!TerminateProcess(process, 0) || WaitForSingleObject(process, waitMs) != WAIT_OBJECT_0) result = 0;
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return result;
}

// Stops and deletes the service, then removes its Run value and its key under the maker's. The
// result covers the service alone: registry deletions that fail do not change it. Without access
// to the service manager nothing is touched.
int RemoveLeftService(LPCWSTR service, LPCWSTR maker, DWORD stopWaitMs)
{
    if (service == nullptr || service[0] == 0) return 0;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return 0;
    int result = 1;
    if (SC_HANDLE handle = OpenServiceW(manager, service, SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS_PROCESS status = {};
        if (ServiceStatus(handle, status) && status.dwCurrentState != SERVICE_STOPPED) {
            SERVICE_STATUS stop = {};
            // The outcome is not checked because the wait below decides: a service that is already
            // stopping refuses the request but can still reach the stopped state in time.
            ControlService(handle, SERVICE_CONTROL_STOP, &stop);
            // A service that does not stop within the bound, or whose program no longer answers
            // at all, is ended as the system ends a hung service.
            if (!StoppedWithin(handle, stopWaitMs) && ServiceStatus(handle, status) && status.dwProcessId != 0) {
                if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId)) {
                    TerminateProcess(process, ERROR_SERVICE_REQUEST_TIMEOUT);
                    WaitForSingleObject(process, stopWaitMs);
                    CloseHandle(process);
                }
                // Gives the service manager time to record the stop after its process has ended.
                // The result is not needed, as deletion is tried either way.
                StoppedWithin(handle, stopWaitMs);
            }
        }
        // A service already marked for deletion counts as removed: the system drops it once it has
        // stopped and its open handles are closed.
        if (!DeleteService(handle) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) result = 0;
        CloseServiceHandle(handle);
    } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
        // A service that does not exist leaves the result at 1, so a repeated call succeeds and
        // still clears the registry.
        result = 0;
    }
    CloseServiceHandle(manager);
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
        RegDeleteValueW(run, service);
        RegCloseKey(run);
    }
    // Both names become part of a path whose whole tree is deleted, so each must pass
    // IsPlainFileName first. With maker "M" and service "S", "SOFTWARE\M\S" goes, then
    // "SOFTWARE\M" if nothing is left in it.
    if (maker != nullptr && maker[0] != 0 && IsPlainFileName(maker) && IsPlainFileName(service))
        DeleteKeyAndEmptyParent(u"SOFTWARE\\" + std::u16string(maker) + u"\\" + service);
    return result;
}

// Returns a SERVICE_ state code, or 0 when the service is not registered or cannot be queried. The
// codes start at 1 (SERVICE_STOPPED), so 0 is never a real state.
DWORD RegisteredServiceState(LPCWSTR service)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return 0;
    DWORD state = 0;
    if (SC_HANDLE handle = OpenServiceW(manager, service, SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS_PROCESS status = {};
        if (ServiceStatus(handle, status)) state = status.dwCurrentState;
        CloseServiceHandle(handle);
    }
    CloseServiceHandle(manager);
    return state;
}
