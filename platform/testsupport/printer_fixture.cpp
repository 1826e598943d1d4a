#include "printer_fixture.h"

#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "winspool.h"

namespace qvtest {

bool WritePortUnits(const std::u16string& monitor, const std::u16string& port,
                    const std::map<std::u16string, BYTE>& units)
{
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + monitor + u"\\Ports\\" + port;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const auto& [name, value] : units)
        ok = ok && RegSetValueExW(key, name.c_str(), 0, REG_BINARY, &value, 1) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool AddTestPrinter(const TestPrinter& printer)
{
    if (!WritePortUnits(printer.monitor, printer.port, printer.units)) return false;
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
    ClosePrinter(handle);
    return true;
}

}  // namespace qvtest
