// Printers for tests: the card printer's port monitors, a port of one of them with its option
// units, and a printer of the card printer's driver on it, added the way the print system adds
// them.
#pragma once

#include <map>
#include <string>

#include "windows.h"

namespace qvtest {

constexpr char16_t kUsbMonitor[] = u"QV-4100U Port";
constexpr char16_t kNetworkMonitor[] = u"QV-4100N Port";
constexpr char16_t kDriverName[] = u"QV-4100";

struct TestPrinter {
    std::u16string name = u"QV-4100 Card Printer";
    std::u16string port = u"USB001";
    std::u16string monitor = kUsbMonitor;
    // "Unit_Turnover" ... "Unit_Laminate" -> the one byte the monitor stores.
    std::map<std::u16string, BYTE> units;
    // The driver's user-interface module; empty: ZNT25UI beside the test binaries.
    std::u16string uiModule;
    // The name the driver is registered under.
    std::u16string driverName = kDriverName;
};

// The build's files of `monitor` (kUsbMonitor or kNetworkMonitor) where the installer puts them,
// the system folder of the current root, under their installed names: the monitor, its
// user-interface module and the libraries they import. The spooler loads a monitor registered by
// its file name from there only. False with the error set when a file cannot be copied.
bool PlaceMonitorFiles(const std::u16string& monitor);
// PlaceMonitorFiles, then the monitor registered with the spooler by its file name, as the
// installer registers it. False with the spooler's error.
bool AddPackageMonitor(const std::u16string& monitor);

// Writes the unit values under the monitor's key of the port.
bool WritePortUnits(const std::u16string& monitor, const std::u16string& port,
                    const std::map<std::u16string, BYTE>& units);
// Registers the card printer's driver, writes the port's units and adds the printer. The
// printer's default DEVMODE comes from the driver module when it can be loaded.
bool AddTestPrinter(const TestPrinter& printer);

}  // namespace qvtest
