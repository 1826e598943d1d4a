// Services: start or stop with a bounded poll.
#include "helpers.h"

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
