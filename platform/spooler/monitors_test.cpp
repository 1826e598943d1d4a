#include <gtest/gtest.h>

#include <filesystem>

#include "printer_fixture.h"
#include "qvspooler.h"
#include "sysroot_fixture.h"
#include "winspool.h"
#include "qvutf16.h"

namespace {

constexpr char16_t kMonitor[] = u"Test Ports";
constexpr char16_t kMonitorKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Test Ports";

class Monitors : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        const std::filesystem::path system = std::filesystem::path(root_.Path()) / "c/Windows/System32";
        std::filesystem::create_directories(system);
        std::filesystem::copy_file(std::filesystem::path(qvtest::BinDir()) / "spooler-modules/SplTestPorts.so",
                                   system / "SplTestPorts.dll");
        std::u16string name = kMonitor, library = u"SplTestPorts.dll";
        MONITOR_INFO_2W info = {name.data(), nullptr, library.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    }
    void TearDown() override { QvReleaseMonitors(); }

    static BOOL Delete()
    {
        std::u16string name = kMonitor;
        return DeleteMonitorW(nullptr, nullptr, name.data());
    }
    static bool Registered()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMonitorKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    static bool DeletePrinterNamed(const std::u16string& printer)
    {
        std::u16string name = printer;
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE handle = nullptr;
        if (!OpenPrinterW(name.data(), &handle, &defaults)) return false;
        const BOOL deleted = DeletePrinter(handle);
        ClosePrinter(handle);
        return deleted != FALSE;
    }
};

// A monitor stays while a printer prints to one of its ports, whichever place that port has in
// the printer's list; once no printer uses them it goes.
TEST_F(Monitors, DeletionIsRefusedWhilePrintersUseItsPorts)
{
    for (const char16_t* ports : {u"TST1:", u"USB001,tst2:", u"USB001, TST2:"}) {
        SCOPED_TRACE(qv::Utf8FromUtf16(ports));
        qvtest::TestPrinter printer;
        printer.name = u"On the test port";
        printer.port = ports;
        printer.uiModule = u"C:\\nowhere\\none.dll";
        ASSERT_TRUE(qvtest::AddTestPrinter(printer));
        SetLastError(0);
        EXPECT_FALSE(Delete());
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_MONITOR_IN_USE));
        EXPECT_TRUE(Registered());
        ASSERT_TRUE(DeletePrinterNamed(printer.name));
    }
    // A printer on another monitor's port with a name that only begins like one of ours.
    qvtest::TestPrinter other;
    other.name = u"Elsewhere";
    other.port = u"TST1:X";
    other.uiModule = u"C:\\nowhere\\none.dll";
    ASSERT_TRUE(qvtest::AddTestPrinter(other));
    EXPECT_TRUE(Delete()) << GetLastError();
    EXPECT_FALSE(Registered());
    SetLastError(0);
    EXPECT_FALSE(Delete());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINT_MONITOR));
}

}  // namespace
