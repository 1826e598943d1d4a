// The spooler's monitor side: loaded port monitors, the ports they own, transceive handles, the
// job path that hands a printed document to a port, and the record of calls that tests read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "windows.h"
#include "winsplp.h"
#include "winspool.h"

namespace qvspool {

extern const char16_t kMonitorsKey[];  // under HKEY_LOCAL_MACHINE

// The monitor's library stays loaded while anyone holds the monitor: deleted from the spooler, it
// is freed once the last port handle or call using it has let go.
struct LoadedMonitor {
    LoadedMonitor() = default;
    LoadedMonitor(const LoadedMonitor&) = delete;
    LoadedMonitor& operator=(const LoadedMonitor&) = delete;
    ~LoadedMonitor()
    {
        if (module != nullptr) FreeLibrary(module);
    }
    std::u16string name;
    std::u16string driver;  // the library as registered
    HMODULE module = nullptr;
    LPMONITOR2 table = nullptr;
    HANDLE handle = nullptr;
    MONITORINIT init = {};
};

// The monitor registered under `name` (loaded on first use); nullptr with
// ERROR_UNKNOWN_PRINT_MONITOR (or the monitor's own error) when it cannot be had.
std::shared_ptr<LoadedMonitor> MonitorByName(const std::u16string& name);
// Every registered monitor that loads.
std::vector<std::shared_ptr<LoadedMonitor>> AllMonitors();
// One monitor's EnumPorts at `level` into `buffer`, sized by the monitor; false when it fails.
bool ListMonitorPorts(const LoadedMonitor& monitor, DWORD level, std::vector<BYTE>& buffer, DWORD& count);
// The monitor whose EnumPorts lists `port`, compared without case; nullptr with ERROR_UNKNOWN_PORT.
std::shared_ptr<LoadedMonitor> MonitorOfPort(const std::u16string& port);

// A monitor's module or its user-interface module as registered, loaded as the spooler loads it:
// a bare name from the system folder only. Null with the loader's error.
HMODULE LoadMonitorModule(const std::u16string& file);

// The registry context the spooler gives a monitor: its root is the monitor's own key.
MONITORINIT MakeMonitorInit(const std::u16string& monitor);

// Transceive handles behind OpenPrinterW(",XcvMonitor name" / ",XcvPort name") and ClosePrinter.
bool IsXcvName(LPCWSTR printerName);
BOOL OpenXcvHandle(LPCWSTR printerName, LPHANDLE handle, const PRINTER_DEFAULTSW* defaults);
// False when `handle` is not a transceive handle (the caller then tries its own handles).
bool CloseXcvHandle(HANDLE handle);

// One entry per spooler-side call a monitor made, with whether it ran as the spooler.
void RecordSpoolerCall(const std::u16string& call, const std::u16string& detail);
bool RunningAsSpooler();

}  // namespace qvspool
