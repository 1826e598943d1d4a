// Printers for tests: a port of one of the card printer's monitors with its option units, and a
// printer of the card printer's driver on it, added the way the print system adds one.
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

// Writes the unit values under the monitor's key of the port.
bool WritePortUnits(const std::u16string& monitor, const std::u16string& port,
                    const std::map<std::u16string, BYTE>& units);
// Registers the card printer's driver, writes the port's units and adds the printer. The
// printer's default DEVMODE comes from the driver module when it can be loaded.
bool AddTestPrinter(const TestPrinter& printer);

}  // namespace qvtest
