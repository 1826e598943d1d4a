/*
 * Sets up the print system for a test in two independent steps. AddPackageMonitor copies a
 * monitor's files into the root's system folder and registers the monitor from there.
 * AddTestPrinter writes the port's units to the registry, then adds the driver and a printer that
 * refers to it by name. Each function stops at its first failure and leaves what was already done
 * in place.
 */
#include "printer_fixture.h"

#include <filesystem>

#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "winspool.h"

namespace qvtest {

namespace {

struct MonitorFile {
    const char* built;  // NAME.so beside the test programs
    const char* installed;
};
struct MonitorFiles {
    const char16_t* monitor;
    const char16_t* module;
    // The copy loop visits all five entries, so each monitor must list exactly five files; an
    // entry left out would be a null name.
    MonitorFile files[5];
};
// The built and installed names can differ: ZNT25PMUI.so is installed as ZNT25PMUI64.dll. Both
// monitors install the same ZNT25UX.dll, so placing the second one replaces that file with the
// same build.
const MonitorFiles kMonitorFiles[] = {
    {kUsbMonitor,
     u"ZNT25PM.dll",
     {{"ZNT25PM", "ZNT25PM.dll"},
      {"ZNT25PMUI", "ZNT25PMUI64.dll"},
      {"ZMC25CT64", "ZMC25CT64.dll"},
      {"ZNT25PM_RT64", "ZNT25PM_RT64.dll"},
      {"ZNT25UX", "ZNT25UX.dll"}}},
    {kNetworkMonitor,
     u"ZNT26PM.dll",
     {{"ZNT26PM", "ZNT26PM.dll"},
      {"ZNT26PMUI", "ZNT26PMUI64.dll"},
      {"ZMC26CT64", "ZMC26CT64.dll"},
      {"ZNT26PM_RT64", "ZNT26PM_RT64.dll"},
      {"ZNT25UX", "ZNT25UX.dll"}}},
};

// Compares the whole name, case included; null means the monitor is not in the table.
const MonitorFiles* FilesOf(const std::u16string& monitor)
{
    for (const MonitorFiles& files : kMonitorFiles)
        if (monitor == files.monitor) return &files;
    return nullptr;
}

}  // namespace

bool PlaceMonitorFiles(const std::u16string& monitor)
{
    namespace fs = std::filesystem;
    const MonitorFiles* files = FilesOf(monitor);
    if (files == nullptr) {
        SetLastError(ERROR_UNKNOWN_PRINT_MONITOR);
        return false;
    }
    const fs::path system = qvplat::HostPath(u"C:\\Windows\\System32");
    std::error_code error;
    // A failure here is not tested on its own: it shows when the first copy into the folder fails.
    fs::create_directories(system, error);
    for (const MonitorFile& file : files->files) {
        // Copied beside and renamed into place: a module already loaded from there keeps the file
        // it maps.
        const fs::path target = system / file.installed;
        // The copy lies in the target's own folder, so the rename stays on one file system and
        // swaps the name in one step.
        const fs::path copy = system / (std::string(file.installed) + ".copy");
        fs::copy_file(fs::path(BinDir()) / (std::string(file.built) + ".so"), copy, fs::copy_options::overwrite_existing,
                      error);
        if (!error) fs::rename(copy, target, error);
        if (error) {
            // Reported for every copy or rename failure, whatever the cause was.
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
    }
    return true;
}

bool AddPackageMonitor(const std::u16string& monitor)
{
    if (!PlaceMonitorFiles(monitor)) return false;
    // FilesOf cannot return null here, since PlaceMonitorFiles has already found the monitor. The
    // local copies exist because the structure takes non-const pointers.
    std::u16string name = monitor, module = FilesOf(monitor)->module;
    MONITOR_INFO_2W info = {name.data(), nullptr, module.data()};
    return AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) != FALSE;
}

bool WritePortUnits(const std::u16string& monitor, const std::u16string& port,
                    const std::map<std::u16string, BYTE>& units)
{
    // For the default test printer the key ends in "Monitors\QV-4100U Port\Ports\USB001".
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + monitor + u"\\Ports\\" + port;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // After the first failed value the rest are skipped, but the loop runs out so that the key is
    // still closed.
    bool ok = true;
    for (const auto& [name, value] : units)
        ok = ok && RegSetValueExW(key, name.c_str(), 0, REG_BINARY, &value, 1) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool AddTestPrinter(const TestPrinter& printer)
{
    if (!WritePortUnits(printer.monitor, printer.port, printer.units)) return false;
    // Only this module gets a full path by default; the graphics and data files are given by bare
    // name.
    std::u16string uiModule = printer.uiModule.empty() ? qvplat::WindowsPath(BinDir() + "/ZNT25UI.dll")
                                                       : printer.uiModule;
    std::u16string driverName = printer.driverName;
    std::u16string graphics = u"ZNT25GD.dll";
    std::u16string data = u"ZNT25GD.dll";
    DRIVER_INFO_3W driver = {};
    driver.cVersion = 3;
    driver.pName = driverName.data();
    driver.pDriverPath = graphics.data();
    driver.pDataFile = data.data();
    driver.pConfigFile = uiModule.data();
    // The driver goes in before the printer, which names it in pDriverName.
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) return false;

    std::u16string name = printer.name;
    std::u16string port = printer.port;
    std::u16string processor = u"winprint";
    std::u16string datatype = u"NT EMF 1.006";
    PRINTER_INFO_2W info = {};
    info.pPrinterName = name.data();
    info.pPortName = port.data();
    info.pDriverName = driverName.data();
    info.pPrintProcessor = processor.data();
    info.pDatatype = datatype.data();
    HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (handle == nullptr) return false;
    // Closes only the handle; the printer stays installed.
    ClosePrinter(handle);
    return true;
}

}  // namespace qvtest
