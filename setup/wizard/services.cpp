// Services: start or stop with a bounded poll; the processes of a service's program.
#include "helpers.h"
#include "tlhelp32.h"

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

int IsVersionAboveSix()
{
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(&info) && info.dwMajorVersion > 6 ? 1 : 0;
}

int EndProgramProcesses(LPCWSTR program, DWORD waitMs)
{
    if (program == nullptr) return 0;
    LPCWSTR name = program;
    for (LPCWSTR at = program; *at != 0; ++at)
        if (*at == u'\\') name = at + 1;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    int result = 1;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (lstrcmpiW(entry.szExeFile, name) != 0 || entry.th32ProcessID == GetCurrentProcessId()) continue;
        HANDLE process =
            OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr) continue;  // ended meanwhile
        // Only the program of that path: another folder's program of the same name is not ours.
        WCHAR image[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, image, &length) && lstrcmpiW(image, program) == 0) {
            if (!TerminateProcess(process, 0) || WaitForSingleObject(process, waitMs) != WAIT_OBJECT_0) result = 0;
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return result;
}
