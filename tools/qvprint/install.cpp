#include "install.h"

#include <cstring>

#include "portmon.h"
#include "process.h"
#include "qvplat/sysroot.h"
#include "winspool.h"

namespace qvprint {

namespace {

constexpr char16_t kUsbMonitor[] = u"QV-4100U Port";
constexpr char16_t kNetworkMonitor[] = u"QV-4100N Port";
constexpr char16_t kDriverName[] = u"QV-4100";

std::string Failure(const std::string& step, DWORD error)
{
    return step + " failed (error " + std::to_string(error) + ")";
}

bool AddMonitor(const char16_t* name, const char16_t* library, std::string& error)
{
    std::u16string monitor = name, dll = library;
    MONITOR_INFO_2W info = {monitor.data(), nullptr, dll.data()};
    if (AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) || GetLastError() == ERROR_PRINT_MONITOR_ALREADY_INSTALLED)
        return true;
    error = Failure("adding the port monitor " + qv::Utf8FromUtf16(name), GetLastError());
    return false;
}

// The units the emulated printer reports: turnover, both IC encoders, the ISO magnetic encoder
// and the laminator.
void DefaultUnits(PortProperty& property)
{
    const BYTE units[8] = {1, 0, 1, 1, 1, 0, 0, 1};
    std::memcpy(property.units, units, sizeof units);
}

bool AddPort(const Installation& installation, std::string& error)
{
    PortConfigRecord record = {};
    const std::u16string port = PortName(installation);
    std::memcpy(record.portName, port.c_str(), (port.size() + 1) * sizeof(WCHAR));
    record.version = 1;
    record.signature = PORT_SIGNATURE;
    record.size = sizeof(record);
    record.property.portType = PM_PORT_PRINTER;
    DefaultUnits(record.property);
    if (installation.network) {
        std::memcpy(record.property.printerAddress, installation.address, 16);
        record.property.ipv4v6 = installation.ipv6 ? 1 : 0;
    }
    std::u16string object = std::u16string(u",XcvMonitor ") + (installation.network ? kNetworkMonitor : kUsbMonitor);
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    if (!OpenPrinterW(object.data(), &xcv, &defaults)) {
        error = Failure("opening the port monitor", GetLastError());
        return false;
    }
    DWORD needed = 0, status = 0;
    BOOL sent = XcvDataW(xcv, u"AddPort", reinterpret_cast<PBYTE>(&record), sizeof record, nullptr, 0, &needed, &status);
    // A kept root has the port already: its configuration is set anew.
    if (sent && status == ERROR_ALREADY_EXISTS)
        sent = XcvDataW(xcv, u"ConfigPort", reinterpret_cast<PBYTE>(&record), sizeof record, nullptr, 0, &needed,
                        &status);
    ClosePrinter(xcv);
    if (!sent || status != ERROR_SUCCESS) {
        error = Failure("adding the port " + qv::Utf8FromUtf16(port), sent ? status : GetLastError());
        return false;
    }
    return true;
}

bool AddDriverAndPrinter(const std::string& binFolder, const Installation& installation, std::string& error)
{
    std::u16string driverName = kDriverName, graphics = u"ZNT25GD.dll";
    std::u16string ui = qvplat::WindowsPath(binFolder + "/ZNT25UI.dll");
    DRIVER_INFO_3W driver = {};
    driver.cVersion = 3;
    driver.pName = driverName.data();
    driver.pDriverPath = graphics.data();
    driver.pDataFile = graphics.data();
    driver.pConfigFile = ui.data();
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) {
        error = Failure("adding the printer driver", GetLastError());
        return false;
    }
    std::u16string name = kPrinterName, port = PortName(installation), processor = u"winprint",
                   datatype = u"NT EMF 1.006";
    PRINTER_INFO_2W info = {};
    info.pPrinterName = name.data();
    info.pPortName = port.data();
    info.pDriverName = driverName.data();
    info.pPrintProcessor = processor.data();
    info.pDatatype = datatype.data();
    if (HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) {
        ClosePrinter(printer);
        return true;
    }
    if (GetLastError() != ERROR_PRINTER_ALREADY_EXISTS) {
        error = Failure("adding the printer", GetLastError());
        return false;
    }
    // A kept root: the printer moves to this run's port.
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    DWORD needed = 0;
    bool moved = false;
    if (OpenPrinterW(name.data(), &printer, &defaults)) {
        GetPrinterW(printer, 2, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        if (needed != 0 && GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
            auto* current = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
            current->pPortName = port.data();
            moved = SetPrinterW(printer, 2, buffer.data(), 0) != FALSE;
        }
        ClosePrinter(printer);
    }
    if (!moved) error = Failure("setting the printer's port", GetLastError());
    return moved;
}

}  // namespace

std::u16string PortName(const Installation& installation) { return installation.network ? u"NET001" : u"USB001"; }

bool InstallPackage(const std::string& binFolder, const Installation& installation, std::string& error)
{
    if (!AddMonitor(kUsbMonitor, u"ZNT25PM.dll", error) || !AddMonitor(kNetworkMonitor, u"ZNT26PM.dll", error) ||
        !AddPort(installation, error) || !AddDriverAndPrinter(binFolder, installation, error))
        return false;
    if (RunProgram({binFolder + "/qv-lockkey", "--install", binFolder + "/lockkey.hex"}) != 0) {
        error = "storing the security-lock key failed";
        return false;
    }
    return true;
}

}  // namespace qvprint
