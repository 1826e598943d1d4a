// The binding of the setup-support library: loaded from the wizard library's folder for one call
// of the wizard, every function bound by ordinal. Lists are double-NUL lists fetched in two
// calls: a null buffer and size 0 give the size in characters in the out value, then a buffer one
// longer is filled.
#pragma once

#include <string>

#include "records.h"
#include "windows.h"

struct SupportLibrary {
    HMODULE module = nullptr;

    int (*GetOsCode)();
    DWORD (*GetLastSetupError)(int* detail);
    int (*CheckInstallReady)();
    int (*RestartWindows)();
    int (*InstallPrinterDriver)(LPCWSTR driver, const DriverRecord* record, DWORD flags, DWORD reserved, int osCode);
    int (*RemovePrinterDriver)(LPCWSTR driver, const DriverRecord* record, DWORD flags, int osCode);
    int (*IsPrinterDriverInstalled)(LPCWSTR driver, DWORD reserved);
    int (*EnumDriverPrinters)(LPWSTR list, DWORD size, int* needed, LPCWSTR driver);
    int (*CheckPrinterName)(LPCWSTR name);
    int (*AddPrinterByDriver)(LPCWSTR printer, LPCWSTR driver, LPCWSTR port, DWORD reserved, LPCWSTR share,
                              DWORD reserved2, DWORD attributes);
    int (*AddPrinterWithProcessor)(LPCWSTR printer, const PrinterRecord* record, DWORD reserved, DWORD attributes);
    int (*InstallPnpDevice)(LPCWSTR inf, LPCWSTR hardwareId, int* restart);
    int (*FindPnpDevice)(LPCWSTR driver, LPCWSTR hardwareId, DWORD reserved);
    int (*EnumPorts)(LPWSTR list, DWORD size, int* needed, LPCWSTR server, LPCWSTR monitor);
    int (*AddPortInteractive)(HWND window, LPCWSTR monitor, LPWSTR port);
    int (*EnumPortMonitors)(LPWSTR list, DWORD size, int* needed, DWORD reserved);
    int (*GetPortMonitorName)(LPWSTR list, DWORD size, int* needed, LPCWSTR port);
    int (*IsPortMonitorInstalled)(LPCWSTR monitor, DWORD reserved);
    int (*InstallPortMonitor)(LPCWSTR monitor, const MonitorRecord* record, DWORD flags, int* restart);
    int (*RemovePortMonitor)(LPCWSTR monitor, const MonitorRecord* record, DWORD flags);
    int (*InstallLanDriver)(LPCWSTR name, const LanDriverRecord* record, LPCWSTR hardwareIds, DWORD flags,
                            DWORD reserved);
    int (*InstallPrintProcessor)(LPCWSTR name, const PrintProcessorRecord* record, DWORD flags, DWORD reserved);
    int (*RemovePrintProcessor)(LPCWSTR name, const PrintProcessorRecord* record, DWORD flags);
    int (*EnumProcessorDatatypes)(LPWSTR list, DWORD size, int* needed, LPCWSTR processor, DWORD reserved);
    int (*IsShareNameInUse)(LPCWSTR share, DWORD reserved);
    int (*SupportOrdinal72)(LPWSTR buffer, DWORD bytes);
    int (*IsPrinterBusy)(LPCWSTR printer, int* jobs);
    int (*PreinstallDriverPackage)(LPCWSTR inf, DWORD reserved);
    int (*RemoveDriverPackage)(LPCWSTR driver, DWORD reserved, LPCWSTR inf);
    int (*WaitServiceState)(LPCWSTR service, int running);
    int (*StopServiceByName)(LPCWSTR service);
    int (*StartServiceByName)(LPCWSTR service);
    int (*GetDependentServices)(LPCWSTR service, int* count, LPWSTR* list, DWORD reserved);
    int (*QueryInstalledMonitor)(LPCWSTR monitor, int query, LPCWSTR file, LPWSTR path);
    int (*RemoveOldMonitor)(LPCWSTR monitor, const MonitorRecord* record, DWORD flags);
    int (*FreeSupportBuffer)(LPWSTR list);
    int (*IsDeviceMetadataSupported)();
    int (*IsDeviceMetadataInstalled)(LPCWSTR file, LPCWSTR locale);
    int (*InstallDeviceMetadata)(const MetadataRecord* record, DWORD flags, int* restart);
    int (*RemoveDeviceMetadata)(const MetadataRecord* record, DWORD flags);
    int (*RemovePnpDevices)(LPCWSTR id, int present, DWORD reserved);
    // Ordinals the wizard binds without calling them.
    FARPROC unused[17];
};

// Loads "VLPSSUPW64.DLL" (or `fileName`) from `folder`, or from the folder of `wizardModule`
// without one, and binds every ordinal. False, with nothing loaded, when the file or any
// ordinal is missing.
BOOL BindSupportLibrary(SupportLibrary* library, HMODULE wizardModule, LPCWSTR folder, LPCWSTR fileName);
void UnbindSupportLibrary(SupportLibrary* library);

// A double-NUL list fetched with the two-call pattern; an empty list when the library gives none.
template <typename Call>
std::u16string FetchSupportList(Call call)
{
    int needed = 0;
    call(nullptr, 0, &needed);
    if (needed <= 0 || needed > 0x100000) return std::u16string(2, u'\0');
    std::u16string list(static_cast<size_t>(needed) + 1, u'\0');
    int again = needed;
    call(list.data(), static_cast<DWORD>(needed + 1), &again);
    list.push_back(u'\0');
    list.push_back(u'\0');
    return list;
}
