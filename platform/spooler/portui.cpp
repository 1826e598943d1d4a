// The port dialogs of the print system: the monitor of the port names its user-interface library
// ("MonitorUI"), which is loaded for the one call and released after it.
#include "monitorside.h"
#include "qvplat/boundary.h"
#include "spooler.h"
#include "winsplp.h"

namespace {

// Selects the entry of the monitor's function table to call. Add works from a monitor name, the
// other two from an existing port.
enum class PortUiCall { Add, Configure, Delete };

// The monitor a port belongs to, by the ports every monitor lists.
std::u16string MonitorOfPort(LPCWSTR port)
{
    DWORD needed = 0, count = 0;
    // This call is expected to fail; it serves only to fill in the needed size.
    EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    // The size stays 0 if the first call failed before measuring. The second call can fail too, if
    // the list grew in between. Both give an empty name, which RunOnPort reports as an unknown
    // port.
    if (needed == 0 || !EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &count)) return {};
    const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        // The match ignores case, and the first entry that also names its monitor wins.
        if (ports[i].pPortName != nullptr && lstrcmpiW(ports[i].pPortName, port) == 0 && ports[i].pMonitorName != nullptr)
            return ports[i].pMonitorName;
    }
    return {};
}

// The monitor's user-interface library, as its "MonitorUI" transceive call names it.
std::u16string UiLibraryOf(const std::u16string& monitor)
{
    // This name form opens the monitor itself instead of a printer: "Local Port" becomes
    // ",XcvMonitor Local Port".
    std::u16string object = u",XcvMonitor " + monitor;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    if (!OpenPrinterW(object.data(), &xcv, &defaults)) return {};
    WCHAR name[MAX_PATH] = {};
    DWORD needed = 0, status = 0;
    // The size passed is one character short of the zero-filled array, 518 of 520 bytes, so the
    // name stays terminated even if the monitor fills all it was offered.
    const BOOL asked = XcvDataW(xcv, u"MonitorUI", nullptr, 0, reinterpret_cast<PBYTE>(name), sizeof(name) - sizeof(WCHAR),
                                &needed, &status);
    ClosePrinter(xcv);
    // Two results count: whether the call got through, and the status the monitor itself gave. An
    // empty name stands for failure of either.
    return asked && status == ERROR_SUCCESS ? std::u16string(name) : std::u16string();
}

// Runs one dialog from start to end: find the library, load it, get its function table, call the
// chosen entry, release it. The port is null for Add.
BOOL RunPortUi(PortUiCall call, LPCWSTR server, HWND window, LPCWSTR monitor, LPCWSTR port)
{
    if (server != nullptr && server[0] != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string library = UiLibraryOf(monitor);
    if (library.empty()) {
        SetLastError(ERROR_INVALID_PRINT_MONITOR);
        return FALSE;
    }
    HMODULE module = qvspool::LoadMonitorModule(library);
    if (module == nullptr) return FALSE;
    auto initialize = reinterpret_cast<PFN_INITIALIZEPRINTMONITORUI>(GetProcAddress(module, "InitializePrintMonitorUI"));
    const MONITORUI* ui = initialize != nullptr ? initialize() : nullptr;
    BOOL result = FALSE;
    // The size check comes before any function pointer is read, since a shorter table might not
    // contain them all.
    if (ui == nullptr || ui->dwMonitorUISize < sizeof(MONITORUI)) {
        SetLastError(ERROR_INVALID_PRINT_MONITOR);
    } else if (call == PortUiCall::Add) {
        // The last argument could receive the new port's name; null means it is not wanted.
        result = ui->pfnAddPortUI(server, window, monitor, nullptr);
    } else if (call == PortUiCall::Configure) {
        result = ui->pfnConfigurePortUI(server, window, port);
    } else {
        result = ui->pfnDeletePortUI(server, window, port);
    }
    // FreeLibrary can change the last error, so the dialog's own error is saved across it. The
    // table must not be used after the release, as it comes from the module.
    const DWORD error = GetLastError();
    FreeLibrary(module);
    SetLastError(error);
    return result;
}

// Turns a port name into its monitor before running the dialog, so an unknown port fails before
// any library is loaded.
BOOL RunOnPort(PortUiCall call, LPCWSTR server, HWND window, LPCWSTR port)
{
    if (port == nullptr || port[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string monitor = MonitorOfPort(port);
    if (monitor.empty()) {
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
    }
    return RunPortUi(call, server, window, monitor.c_str(), port);
}

}  // namespace

QVAPI BOOL AddPortW(LPWSTR serverName, HWND window, LPWSTR monitorName)
try {
    if (monitorName == nullptr || monitorName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller names the monitor here, so no port lookup is needed.
    return RunPortUi(PortUiCall::Add, serverName, window, monitorName, nullptr);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL ConfigurePortW(LPWSTR serverName, HWND window, LPWSTR portName)
try {
    return RunOnPort(PortUiCall::Configure, serverName, window, portName);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL DeletePortW(LPWSTR serverName, HWND window, LPWSTR portName)
try {
    return RunOnPort(PortUiCall::Delete, serverName, window, portName);
} catch (...) {
    return qvplat::Failed(FALSE);
}
