// The operating-system class and the port status that the spooler shows.
#include "portmon.h"

namespace {

// Works out a number for the Windows version and passes port status changes to the spooler. The
// number is cached here, where -1 stands for not yet known, so a result of -1 is worked out again
// on the next call.
LONG gOsClass = -1;

LONG ComputeOsClass(bool* keep)
{
    *keep = true;
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info))) {
        *keep = false;
        return -1;
    }
    // Version 6 and later give 207, 5.0 gives 103 and 5.1 gives 104; 5.2 depends on the product
    // type.
    if (info.dwMajorVersion < 3 || info.dwMajorVersion >= 6) return 207;
    if (info.dwMajorVersion < 5) return -1;
    if (info.dwMinorVersion == 0) return 103;
    if (info.dwMinorVersion == 2) {
        if (info.wProductType == VER_NT_WORKSTATION) return 201;
        if (info.wProductType == VER_NT_DOMAIN_CONTROLLER || info.wProductType == VER_NT_SERVER) return 202;
        *keep = false;
        return -1;
    }
    return 104;
}

}  // namespace

LONG PmOsClass()
{
    if (gOsClass != -1) return gOsClass;
    bool keep = false;
    LONG osClass = ComputeOsClass(&keep);
    if (keep) gOsClass = osClass;
    return osClass;
}

namespace {

BOOL SetStatus(MonitorPort* port, PORT_INFO_3W info)
{
    // SetPortW runs as the spooler itself, not as the client. A token already in savedToken means
    // that the thread has reverted before; either way the client is impersonated again afterwards
    // and the token is cleared.
    if (port->savedToken == nullptr) port->savedToken = RevertToPrinterSelf();
    BOOL result = SetPortW(nullptr, port->name, 3, reinterpret_cast<LPBYTE>(&info));
    // Saved because ImpersonatePrinterClient may change the last error.
    DWORD error = GetLastError();
    if (port->savedToken != nullptr) {
        ImpersonatePrinterClient(port->savedToken);
        port->savedToken = nullptr;
    }
    SetLastError(error);
    return result;
}

}  // namespace

BOOL PmSetPortStatus(MonitorPort* port, DWORD status, DWORD severity)
{
    if (port == nullptr || port->signature != PORT_SIGNATURE || status > PORT_STATUS_POWER_SAVE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetStatus(port, {status, nullptr, severity});
}

BOOL PmSetPortStatusText(MonitorPort* port, LPCWSTR text)
{
    if (port == nullptr || port->signature != PORT_SIGNATURE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Status 0 leaves the text to speak; PmOpenPrintChannel passes a null text to take its own
    // away.
    return SetStatus(port, {0, const_cast<LPWSTR>(text), PORT_STATUS_TYPE_INFO});
}
