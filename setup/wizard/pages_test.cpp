// The wizards driven as a user through the wizard library's entry, with a picture of every page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "engine_fixture.h"
#include "qvplat/restart.h"
#include "qvplat/sysroot.h"
#include "winreg.h"
#include "winspool.h"
#include "qvutf16.h"

namespace {

constexpr char16_t kInstallCaption[] = u"Installation of QV-4100 printer";
constexpr char16_t kUninstallCaption[] = u"Delete the QV-4100 printer";

// The information file with its option services left out (their keys commented out).
std::string WithoutOptionServices(std::string ini)
{
    for (size_t at = ini.find("ServiceName="); at != std::string::npos; at = ini.find("ServiceName=", at + 2))
        ini.insert(at, ";");
    return ini;
}

class WizardPagesTest : public qvtest::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        WriteDiskFile("QVSetup.ini", qvtest::kEngineIni);
        PlaceEngineFiles();
    }
    // Calls the entry as the setup host does, on a thread of its own with its own parent window.
    void StartEntry(int mode)
    {
        result_ = std::promise<int>();
        auto entry = reinterpret_cast<int (*)(HWND, int)>(reinterpret_cast<void*>(GetProcAddress(Wizard(), "SetupWizardProc")));
        ASSERT_NE(entry, nullptr);
        host_ = std::thread([this, entry, mode] {
            HWND parent = CreateWindowExW(0, u"#32770", u"QV Setup", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr,
                                          nullptr, nullptr, nullptr);
            result_.set_value(entry(parent, mode));
            DestroyWindow(parent);
        });
    }
    void TearDown() override
    {
        // A failed test may leave a wizard or progress sheet open: it is cancelled and closed.
        if (host_.joinable()) {
            auto done = result_.get_future();
            while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                qvui::ScriptMessageBox({IDYES});
                for (const char16_t* caption : {kInstallCaption, kUninstallCaption}) {
                    HWND open = qvui::WaitForWindowTitled(caption, 100);
                    if (open == nullptr) continue;
                    qvui::PressButton(open, IDCANCEL);
                    qvui::PressButton(open, ID_WIZFINISH);
                }
            }
            host_.join();
        }
        EngineTest::TearDown();
    }
    int EntryResult()
    {
        int result = result_.get_future().get();
        host_.join();
        return result;
    }
    // The visible sheet of that caption whose current page holds control `id`.
    HWND SheetWith(const std::u16string& caption, int id)
    {
        return qvui::WaitForWindow([&](HWND window) {
            return qvui::Text(window) == caption && qvui::FindControl(qvui::CurrentPage(window), id) != nullptr;
        });
    }
    void Snap(HWND sheet, const std::string& name)
    {
        EXPECT_TRUE(qvui::Snapshot(sheet, SnapshotFolder() + "/setup-" + name + ".png")) << name;
    }
    std::u16string Item(HWND sheet, int id) { return qvui::Text(qvui::FindControl(sheet, id)); }
    // Presses a wizard button once the page's posted button state has arrived.
    bool Press(HWND sheet, int id)
    {
        HWND button = qvui::FindControl(sheet, id, false);
        return qvui::WaitForWindow([&](HWND) { return qvui::Enabled(button) && qvui::Visible(button); }) != nullptr &&
               qvui::PressButton(sheet, id);
    }
    bool Next(HWND sheet, int expectedControl, const std::u16string& caption)
    {
        return Press(sheet, ID_WIZNEXT) && SheetWith(caption, expectedControl) != nullptr;
    }

    // The install wizard started and taken with its defaults to the Port page; its sheet, nullptr
    // when a page did not come.
    HWND WalkToPortPage()
    {
        StartEntry(1);
        HWND sheet = SheetWith(kInstallCaption, 2106);
        const bool there = sheet != nullptr && Next(sheet, 2110, kInstallCaption) && Next(sheet, 2117, kInstallCaption) &&
                           Next(sheet, 2122, kInstallCaption);
        return there ? sheet : nullptr;
    }
    // The model's driver, installed as the print system keeps it.
    static void InstallModelDriver()
    {
        std::u16string driver = u"QV-4100", graphics = u"ZNT25GD.dll";
        DRIVER_INFO_3W info = {};
        info.cVersion = 3;
        info.pName = driver.data();
        info.pDriverPath = graphics.data();
        info.pConfigFile = graphics.data();
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
    }
    // A printer of the model on USB001, shared under `share` when one is given.
    static void AddModelPrinter(const char16_t* name, const char16_t* share)
    {
        std::u16string printer = name, driver = u"QV-4100", port = u"USB001", processor = u"winprint", type = u"RAW",
                       shareName = share != nullptr ? share : u"";
        PRINTER_INFO_2W p = {};
        p.pPrinterName = printer.data();
        p.pPortName = port.data();
        p.pDriverName = driver.data();
        p.pPrintProcessor = processor.data();
        p.pDatatype = type.data();
        if (share != nullptr) {
            p.pShareName = shareName.data();
            p.Attributes = PRINTER_ATTRIBUTE_SHARED;
        }
        HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
        ASSERT_NE(handle, nullptr) << GetLastError();
        ClosePrinter(handle);
    }

    void PlantMonitor(const std::u16string& name)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + name).c_str(),
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"ZNT25PM.dll"), 24);
        RegCloseKey(key);
    }

    std::thread host_;
    std::promise<int> result_;
};

TEST_F(WizardPagesTest, InstallWizardCollectsTheChoicesAndInstalls)
{
    StartEntry(1);
    HWND sheet = SheetWith(kInstallCaption, 2106);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(Item(sheet, 2106).rfind(u"Welcome to QV-4100 printer installation.\n\n", 0), 0u);
    Snap(sheet, "install-guide");
    ASSERT_TRUE(Next(sheet, 2110, kInstallCaption));

    // Printer: blanks are no name; choosing a model writes its name; the name is checked.
    EXPECT_EQ(Item(sheet, 2112), u"QV-4100");
    EXPECT_TRUE(qvui::Type(qvui::FindControl(sheet, 2112), u"   "));
    ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(qvui::MessageBoxes()[0].text, u"The printer name is not entered.");
    EXPECT_EQ(qvui::MessageBoxes()[0].type, UINT(MB_ICONERROR | MB_SETFOREGROUND));
    EXPECT_TRUE(qvui::Select(qvui::FindControl(sheet, 2110), u"QV-4100 Plus"));
    EXPECT_EQ(Item(sheet, 2112), u"QV-4100 Plus");
    EXPECT_TRUE(qvui::Select(qvui::FindControl(sheet, 2110), u"QV-4100"));
    EXPECT_TRUE(qvui::Type(qvui::FindControl(sheet, 2112), u"  QV-4100 Card Printer "));
    EXPECT_TRUE(qvui::Tick(qvui::FindControl(sheet, 2113), true));
    Snap(sheet, "install-printer");
    ASSERT_TRUE(Next(sheet, 2117, kInstallCaption));

    // Share: the first eight characters without the blank they end in; a comma is refused
    // before the library is asked.
    EXPECT_EQ(Item(sheet, 2114), u"QV-4100 Card Printer");
    EXPECT_EQ(Item(sheet, 2117), u"QV-4100");
    EXPECT_TRUE(qvui::Type(qvui::FindControl(sheet, 2117), u"a,b"));
    ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
    EXPECT_EQ(qvui::MessageBoxes().back().text, u"The share name includes a character which is not allowed.");
    EXPECT_TRUE(SupportCalls("IsShareNameInUse").empty());
    // Trailing blanks are no part of the name the printer is shared under.
    EXPECT_TRUE(qvui::Type(qvui::FindControl(sheet, 2117), u"Cards  "));
    Snap(sheet, "install-share");
    ASSERT_TRUE(Next(sheet, 2122, kInstallCaption));

    // Port: the model's monitors, sorted, the first preselected with "Create a new port:".
    EXPECT_TRUE(qvui::Checked(qvui::FindControl(sheet, 2121)));
    EXPECT_EQ(qvui::Selection(qvui::FindControl(sheet, 2122)), u"QV-4100N Port");
    EXPECT_EQ(Item(sheet, 2118), u"Choose [Create a new port] with the name [QV-4100U Port].\nClick [Next] to continue.");
    EXPECT_TRUE(qvui::Select(qvui::FindControl(sheet, 2122), u"QV-4100U Port"));
    Snap(sheet, "install-port");
    ASSERT_TRUE(Next(sheet, 2124, kInstallCaption));
    Snap(sheet, "install-check");
    ASSERT_TRUE(Press(sheet, ID_WIZFINISH));

    HWND progress = SheetWith(kInstallCaption, 2002);
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitForEnd(progress));
    EXPECT_TRUE(qvui::PressButton(progress, ID_WIZFINISH));
    EXPECT_EQ(EntryResult(), 1);
    auto printers = SupportCalls("AddPrinterByDriver");
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0], "AddPrinterByDriver QV-4100 Card Printer|QV-4100|USB001|Cards|16777732");
    EXPECT_EQ(SupportCalls("InstallPrinterDriver").size(), 2u);  // with the Windows 2000 driver
}

TEST_F(WizardPagesTest, GoingBackAndChangingOnlyTheNameKeepsTheShareBoxes)
{
    StartEntry(1);
    HWND sheet = SheetWith(kInstallCaption, 2106);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(Next(sheet, 2110, kInstallCaption));
    ASSERT_TRUE(Next(sheet, 2117, kInstallCaption));
    EXPECT_EQ(Item(sheet, 2117), u"QV-4100");
    ASSERT_TRUE(Press(sheet, ID_WIZBACK));
    ASSERT_NE(SheetWith(kInstallCaption, 2112), nullptr);
    EXPECT_TRUE(qvui::Type(qvui::FindControl(sheet, 2112), u"Renamed"));
    ASSERT_TRUE(Next(sheet, 2117, kInstallCaption));
    EXPECT_EQ(Item(sheet, 2114), u"QV-4100");
    // Cancel ends the wizard at once: nothing runs.
    ASSERT_TRUE(qvui::PressButton(sheet, IDCANCEL));
    EXPECT_EQ(EntryResult(), 0);
    EXPECT_TRUE(SupportCalls("InstallPrinterDriver").empty());
}

TEST_F(WizardPagesTest, ThePortPageListsEveryMonitorByItsWholeName)
{
    // The installed monitors are offered too; one is named like the start of the model's.
    std::string ini = qvtest::kEngineIni;
    ini.replace(ini.find("[PortMonitor]\nEntry=2\n"), 21, "[PortMonitor]\nEntry=2\nFlag=1\n");
    WriteDiskFile("QVSetup.ini", ini);
    PlantMonitor(u"QV-4100U");
    PlantMonitor(u"QV-4100N Port");
    HWND sheet = WalkToPortPage();
    ASSERT_NE(sheet, nullptr);
    HWND monitors = qvui::FindControl(sheet, 2122);
    ASSERT_EQ(SendMessageW(monitors, LB_GETCOUNT, 0, 0), 3);
    const LRESULT found = SendMessageW(monitors, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"QV-4100U"));
    ASSERT_GE(found, 0);
    EXPECT_EQ(SendMessageW(monitors, LB_GETITEMDATA, found, 0), -1);
    // The model's own monitor keeps its position though it is installed as well.
    const LRESULT own = SendMessageW(monitors, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"QV-4100N Port"));
    EXPECT_EQ(SendMessageW(monitors, LB_GETITEMDATA, own, 0), 1);
    ASSERT_TRUE(qvui::PressButton(sheet, IDCANCEL));
    EXPECT_EQ(EntryResult(), 0);
}

// An installation that failed half way left the model's monitor and option service without its
// driver: the uninstall wizard lists the model and removes what is there.
TEST_F(WizardPagesTest, AModelLeftHalfInstalledIsListedAndRemoved)
{
    PlantMonitor(u"QV-4100N Port");
    const auto system = std::filesystem::path(root_.Path()) / "c/Windows/System32";
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(std::filesystem::path(qvtest::BinDir()) / "QvOptionService", system / "QvUsbOption.exe");
    StartEntry(0);
    HWND sheet = SheetWith(kUninstallCaption, 2202);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(Next(sheet, 2205, kUninstallCaption));
    HWND models = qvui::FindControl(sheet, 2205);
    // Only QV-4100 names the monitor, but both models name the USB monitor's service program.
    EXPECT_EQ(SendMessageW(models, LB_GETCOUNT, 0, 0), 2);
    EXPECT_TRUE(qvui::Select(models, u"QV-4100"));
    ASSERT_TRUE(Next(sheet, 2209, kUninstallCaption));
    ASSERT_TRUE(Press(sheet, ID_WIZFINISH));
    HWND progress = SheetWith(kUninstallCaption, 2002);
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitForEnd(progress));
    EXPECT_EQ(Item(progress, 2002).rfind(u"The printer has been deleted.", 0), 0u) << qv::Utf8FromUtf16(Item(progress, 2002));
    EXPECT_TRUE(qvui::PressButton(progress, ID_WIZFINISH));
    EXPECT_EQ(EntryResult(), 1);
    // No driver to remove; the monitor and the service's program are gone.
    EXPECT_TRUE(SupportCalls("RemovePrinterDriver QV-4100|196609|0").empty());
    EXPECT_EQ(SupportCalls("RemovePortMonitor QV-4100N Port").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(system / "QvUsbOption.exe"));
}

// An installation that failed at its last step left the driver and the monitors without a
// printer: the uninstall wizard lists the model and removes them.
TEST_F(WizardPagesTest, AModelWhosePrinterCouldNotBeAddedIsRemovedWhole)
{
    WriteDiskFile("QVSetup.ini", WithoutOptionServices(qvtest::kEngineIni));
    Script("AddPrinterByDriver", "0");
    HWND sheet = WalkToPortPage();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(qvui::Select(qvui::FindControl(sheet, 2122), u"QV-4100U Port"));
    ASSERT_TRUE(Next(sheet, 2124, kInstallCaption));
    ASSERT_TRUE(Press(sheet, ID_WIZFINISH));
    HWND progress = SheetWith(kInstallCaption, 2002);
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitForEnd(progress));
    // The driver went in; the printer did not, which is the step the text names.
    EXPECT_EQ(Item(progress, 2002).rfind(u"The printer was not added", 0), 0u) << qv::Utf8FromUtf16(Item(progress, 2002));
    EXPECT_TRUE(qvui::PressButton(progress, ID_WIZFINISH));
    EXPECT_EQ(EntryResult(), 1);
    auto installed = [](const char16_t* key) {
        HKEY open = nullptr;
        const bool found = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &open) == ERROR_SUCCESS;
        if (found) RegCloseKey(open);
        return found;
    };
    const char16_t* driver = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\QV-4100";
    const char16_t* monitor = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100U Port";
    ASSERT_TRUE(installed(driver));
    ASSERT_TRUE(installed(monitor));

    StartEntry(0);
    sheet = SheetWith(kUninstallCaption, 2202);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(Next(sheet, 2205, kUninstallCaption));
    EXPECT_TRUE(qvui::Select(qvui::FindControl(sheet, 2205), u"QV-4100"));
    EXPECT_EQ(Item(sheet, 2207), u"");  // no printer
    ASSERT_TRUE(Next(sheet, 2209, kUninstallCaption));
    ASSERT_TRUE(Press(sheet, ID_WIZFINISH));
    progress = SheetWith(kUninstallCaption, 2002);
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitForEnd(progress));
    EXPECT_EQ(Item(progress, 2002).rfind(u"The printer has been deleted.", 0), 0u) << qv::Utf8FromUtf16(Item(progress, 2002));
    EXPECT_TRUE(qvui::PressButton(progress, ID_WIZFINISH));
    EXPECT_EQ(EntryResult(), 1);
    EXPECT_FALSE(installed(driver));
    EXPECT_FALSE(installed(monitor));
}

// Names the print system refuses, or that another printer has, never leave their page: the
// printer's in the words of what is wrong with it, the share name once any printer shares under it.
TEST_F(WizardPagesTest, PrinterAndShareNamesInUseOrRefusedStayOnTheirPage)
{
    ASSERT_NO_FATAL_FAILURE(InstallModelDriver());
    ASSERT_NO_FATAL_FAILURE(AddModelPrinter(u"Card A", u"Cards"));

    StartEntry(1);
    HWND sheet = SheetWith(kInstallCaption, 2106);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(Next(sheet, 2110, kInstallCaption));
    const std::u16string invalid = u"The printer name includes a character which is not allowed.",
                         used = u"The printer name is already used by another printer.";
    const struct {
        const char16_t* name;
        const char16_t* message;
    } printers[] = {
        {u"QV\\4100,A", invalid.c_str()}, {u"QV\\4100", invalid.c_str()}, {u"QV,4100", invalid.c_str()},
        {u"Card A", used.c_str()},       {u"card a", used.c_str()},     {u"  Card A ", used.c_str()},
    };
    for (const auto& c : printers) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.name));
        const size_t boxes = qvui::MessageBoxes().size();
        EXPECT_TRUE(qvui::Type(qvui::FindControl(sheet, 2112), c.name));
        ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
        ASSERT_EQ(qvui::MessageBoxes().size(), boxes + 1);
        EXPECT_EQ(qvui::MessageBoxes().back().text, c.message);
        EXPECT_NE(qvui::FindControl(qvui::CurrentPage(sheet), 2112), nullptr) << "the page was left";
    }
    EXPECT_TRUE(qvui::Type(qvui::FindControl(sheet, 2112), u"Card B"));
    ASSERT_TRUE(Next(sheet, 2117, kInstallCaption));

    const std::u16string shareUsed = u"The share name is already used by another printer.";
    // The print system takes a share name of at most 80 characters.
    const std::u16string longest(80, u'S'), tooLong(81, u'S');
    const std::u16string invalidShare = u"The share name includes a character which is not allowed.";
    std::vector<std::pair<std::u16string, std::u16string>> refusedNames = {
        {u"Cards", shareUsed},
        {u"CARDS", shareUsed},
        {u"Cards  ", shareUsed},
        {tooLong, u"The share name is longer than 80 characters."},
        {u"Desk[1];=+", invalidShare},
        {u"Desk\t1", invalidShare},
        {std::u16string(u"Desk") + char16_t(0x7F), invalidShare},
    };
    // Every character the print system refuses in a network name, each alone in a name.
    for (const char16_t c : std::u16string(u"\"/\\[]:|<>+=;,?*"))
        refusedNames.push_back({std::u16string(u"Desk") + c + u"1", invalidShare});
    for (const auto& [refused, message] : refusedNames) {
        SCOPED_TRACE(qv::Utf8FromUtf16(refused));
        const size_t boxes = qvui::MessageBoxes().size();
        EXPECT_TRUE(qvui::Type(qvui::FindControl(sheet, 2117), refused));
        ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
        ASSERT_EQ(qvui::MessageBoxes().size(), boxes + 1);
        EXPECT_EQ(qvui::MessageBoxes().back().text, message);
        EXPECT_NE(qvui::FindControl(qvui::CurrentPage(sheet), 2117), nullptr) << "the page was left";
    }
    EXPECT_TRUE(qvui::Type(qvui::FindControl(sheet, 2117), longest));
    ASSERT_TRUE(Next(sheet, 2122, kInstallCaption));
    ASSERT_TRUE(Press(sheet, ID_WIZBACK));
    ASSERT_NE(qvui::WaitForWindow([&](HWND) { return qvui::Visible(qvui::FindControl(sheet, 2117)); }), nullptr);
    // A printer whose share name is not shared holds no claim on it; nor does no share at all.
    EXPECT_TRUE(qvui::Type(qvui::FindControl(sheet, 2117), u"Cards2"));
    ASSERT_TRUE(Next(sheet, 2122, kInstallCaption));
    qvui::PressButton(sheet, IDCANCEL);
    EXPECT_EQ(EntryResult(), 0);
    EXPECT_TRUE(SupportCalls("AddPrinterByDriver").empty());
}

// A run cancelled while it waits for the LAN device has staged the LAN driver's package: the
// uninstall wizard lists the model for it, and its removal takes the package away.
TEST_F(WizardPagesTest, ALanDriverPackageLeftByACancelledRunIsListedAndRemoved)
{
    // Without option services, whose programs would be left too: the package is all there is.
    WriteDiskFile("QVSetup.ini", WithoutOptionServices(qvtest::LanEngineIni()));
    WriteDiskFile("Disk1/Lan/QVLAN.inf", "[Version]\n");
    Place("Disk1/Lan", {{"ZNT25PM_RT64", "QVLANCO.dll"}});
    const std::filesystem::path inf = std::filesystem::path(root_.Path()) / "c/Windows/Inf";
    auto staged = [&] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(inf, ignored))
            if (entry.path().filename().string().rfind("oem", 0) == 0) return true;
        return false;
    };
    HWND sheet = WalkToPortPage();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(qvui::Select(qvui::FindControl(sheet, 2122), u"QV-4100N Port"));
    ASSERT_TRUE(Next(sheet, 2124, kInstallCaption));
    {
        // The run goes on to look for the LAN device every second until it comes or the user
        // cancels: work under way, which the press does not wait out.
        const qvui::WhileAtWork atWork;
        ASSERT_TRUE(Press(sheet, ID_WIZFINISH));
    }
    HWND progress = SheetWith(kInstallCaption, 2002);
    ASSERT_NE(progress, nullptr);
    const std::u16string waiting = u"Connect the LAN cable to the printer and your computer.";
    ASSERT_NE(qvui::WaitForWindow([&](HWND) { return Item(progress, 2002).rfind(waiting, 0) == 0; }), nullptr)
        << qv::Utf8FromUtf16(Item(progress, 2002));
    qvui::ScriptMessageBox({IDYES});
    EXPECT_TRUE(qvui::PressButton(progress, IDCANCEL));
    ASSERT_TRUE(WaitForEnd(progress));
    EXPECT_EQ(Item(progress, 2002), u"Printer installation was canceled.");
    EXPECT_TRUE(qvui::PressButton(progress, ID_WIZFINISH));
    EXPECT_EQ(EntryResult(), 1);
    ASSERT_TRUE(staged()) << "the run staged the package before the wait";

    StartEntry(0);
    sheet = SheetWith(kUninstallCaption, 2202);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(Next(sheet, 2205, kUninstallCaption));
    HWND models = qvui::FindControl(sheet, 2205);
    ASSERT_EQ(SendMessageW(models, LB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(qvui::Selection(models), u"QV-4100");
    ASSERT_TRUE(Next(sheet, 2209, kUninstallCaption));
    ASSERT_TRUE(Press(sheet, ID_WIZFINISH));
    progress = SheetWith(kUninstallCaption, 2002);
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitForEnd(progress));
    EXPECT_EQ(Item(progress, 2002).rfind(u"The printer has been deleted.", 0), 0u) << qv::Utf8FromUtf16(Item(progress, 2002));
    EXPECT_TRUE(qvui::PressButton(progress, ID_WIZFINISH));
    EXPECT_EQ(EntryResult(), 1);
    EXPECT_FALSE(staged());
}

// While one run of the wizard is under way, another is refused before it shows anything; once
// the first has ended the next one runs.
TEST_F(WizardPagesTest, ASecondRunWhileOneIsUnderWayIsRefused)
{
    StartEntry(1);
    HWND sheet = SheetWith(kInstallCaption, 2106);
    ASSERT_NE(sheet, nullptr);
    auto entry = reinterpret_cast<int (*)(HWND, int)>(reinterpret_cast<void*>(GetProcAddress(Wizard(), "SetupWizardProc")));
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        const size_t boxes = qvui::MessageBoxes().size();
        std::promise<int> second;
        std::thread other([&] {
            HWND parent = CreateWindowExW(0, u"#32770", u"Second Setup", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr,
                                          nullptr, nullptr, nullptr);
            second.set_value(entry(parent, mode));
            DestroyWindow(parent);
        });
        EXPECT_EQ(second.get_future().get(), 0);
        other.join();
        ASSERT_EQ(qvui::MessageBoxes().size(), boxes + 1);
        EXPECT_EQ(qvui::MessageBoxes().back().text,
                  u"Another installation or deletion of the printer is in progress.\nWait until it is finished, and "
                  u"then run this program again.");
        EXPECT_EQ(qvui::MessageBoxes().back().caption, u"Second Setup");
        EXPECT_EQ(qvui::MessageBoxes().back().type, UINT(MB_ICONERROR));
    }
    qvui::PressButton(sheet, IDCANCEL);
    EXPECT_EQ(EntryResult(), 0);

    StartEntry(0);
    EXPECT_NE(SheetWith(kUninstallCaption, 2202), nullptr);
    qvui::PressButton(qvui::WaitForWindowTitled(kUninstallCaption), IDCANCEL);
    EXPECT_EQ(EntryResult(), 0);
}

// A run holds the machine for a run of another process too, even one in a pid namespace of its
// own, which sees other process ids (the holder's id names no process there); the system lets
// go with the holder.
TEST_F(WizardPagesTest, ARunHoldsTheMachineForAnotherPidNamespace)
{
    const std::string result = root_.Path() + "/other-run";
    const std::string command = "unshare --pid --fork --kill-child env QV_TEST_RUN_RESULT='" + result + "' '" +
                                std::filesystem::read_symlink("/proc/self/exe").string() +
                                "' --gtest_filter=WizardOtherRun.* >'" + root_.Path() + "/other-run.log' 2>&1";
    auto otherRun = [&] {
        std::filesystem::remove(result);
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream file(result);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    StartEntry(1);
    HWND sheet = SheetWith(kInstallCaption, 2106);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(otherRun(), "refused");
    qvui::PressButton(sheet, IDCANCEL);
    EXPECT_EQ(EntryResult(), 0);
    EXPECT_EQ(otherRun(), "ran");
}

// Run only by the test above, in a process of its own on that test's root: an install run that
// writes to QV_TEST_RUN_RESULT whether it was refused or ran (then cancelled on its first page).
TEST(WizardOtherRun, TriesARun)
{
    const char* result = std::getenv("QV_TEST_RUN_RESULT");
    if (result == nullptr) GTEST_SKIP() << "only as another test's child";
    HMODULE wizard = LoadLibraryW(u"C:\\Setup\\QVSetupW.dll");
    ASSERT_NE(wizard, nullptr);
    auto entry = reinterpret_cast<int (*)(HWND, int)>(reinterpret_cast<void*>(GetProcAddress(wizard, "SetupWizardProc")));
    ASSERT_NE(entry, nullptr);
    std::promise<int> ended;
    std::thread run([&] {
        HWND parent = CreateWindowExW(0, u"#32770", u"Other", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr, nullptr,
                                      nullptr, nullptr);
        ended.set_value(entry(parent, 1));
        DestroyWindow(parent);
    });
    auto done = ended.get_future();
    HWND sheet = nullptr;
    while (sheet == nullptr && done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        sheet = qvui::WaitForWindowTitled(kInstallCaption, 50);
    std::ofstream(result) << (sheet != nullptr ? "ran" : "refused");
    if (sheet != nullptr) qvui::PressButton(sheet, IDCANCEL);
    done.wait();
    run.join();
    FreeLibrary(wizard);
}

// With the restart an earlier run asked for still pending, the wizard only offers it. Yes restarts
// the machine as far as it can be here: the deletions queued for the restart are carried out; a
// restart that cannot be done (a queued file that cannot go) says what the administrator does.
TEST_F(WizardPagesTest, APendingRestartIsOfferedInsteadOfTheWizard)
{
    const struct {
        const char* name;
        int answer;
        bool restarts;
    } cases[] = {{"no", IDNO, false}, {"yes", IDYES, true}, {"yes, the restart fails", IDYES, false}};
    const std::u16string queued = u"C:\\queued.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvui::ResetResponder();
        std::filesystem::remove(std::filesystem::path(root_.Path()) / "c" / "QvTest" / "support.log");
        const std::u16string marker = RebootMarkerPath();
        HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        SetFileAttributesW(queued.c_str(), FILE_ATTRIBUTE_NORMAL);
        std::ofstream(qvplat::HostPath(queued)) << "goes at the restart";
        const bool failing = c.answer == IDYES && !c.restarts;
        // A read-only file is not deleted, at a restart either.
        if (failing) {
            ASSERT_TRUE(SetFileAttributesW(queued.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        ASSERT_TRUE(MoveFileExW(queued.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
        qvui::ScriptMessageBox({c.answer});
        StartEntry(-3);
        EXPECT_EQ(EntryResult(), 0);
        auto boxes = qvui::MessageBoxes();
        ASSERT_EQ(boxes.size(), failing ? 2u : 1u);
        EXPECT_EQ(boxes[0].text, u"To start the installation, do you want to restart the Windows right now?");
        EXPECT_EQ(boxes[0].caption, kUninstallCaption);
        EXPECT_EQ(boxes[0].type, UINT(MB_YESNO | MB_ICONHAND));
        EXPECT_EQ(SupportCalls("RestartWindows").size(), c.answer == IDYES ? 1u : 0u);
        EXPECT_TRUE(SupportCalls("IsPrinterDriverInstalled").empty());
        EXPECT_EQ(std::filesystem::exists(qvplat::HostPath(queued)), !c.restarts);
        // What could be carried out was, the marker's deletion among it.
        EXPECT_EQ(GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES, c.answer == IDNO);
        if (failing) {
            EXPECT_EQ(boxes[1].text, u"Windows could not be restarted (error 5).\nClose every program, restart Windows, "
                                     u"and then run this program again.");
        }
        if (!c.restarts) {
            SetFileAttributesW(queued.c_str(), FILE_ATTRIBUTE_NORMAL);
            qvplat::RestartMachineFiles();
        }
    }
}

TEST_F(WizardPagesTest, UninstallWizardShowsTheInstalledModelAndItsPrinters)
{
    ASSERT_NO_FATAL_FAILURE(InstallModelDriver());
    for (const char16_t* name : {u"Card A", u"Card B"}) ASSERT_NO_FATAL_FAILURE(AddModelPrinter(name, nullptr));
    // The USB monitor, which "QV-4100 Plus" lists too, belongs to the installed model.
    PlantMonitor(u"QV-4100U Port");
    StartEntry(0);
    HWND sheet = SheetWith(kUninstallCaption, 2202);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(Item(sheet, 2202).rfind(u"Are you sure you want to remove QV-4100 printer?\n\n", 0), 0u);
    Snap(sheet, "uninstall-guide");
    ASSERT_TRUE(Next(sheet, 2205, kUninstallCaption));
    HWND models = qvui::FindControl(sheet, 2205);
    EXPECT_EQ(SendMessageW(models, LB_GETCOUNT, 0, 0), 1);  // "QV-4100 Plus" has no driver installed
    EXPECT_EQ(qvui::Selection(models), u"QV-4100");
    EXPECT_EQ(Item(sheet, 2207), u"Card A\r\nCard B");
    Snap(sheet, "uninstall-printer");
    ASSERT_TRUE(Next(sheet, 2209, kUninstallCaption));
    HWND summary = qvui::FindControl(sheet, 2209);
    std::vector<DWORD> words;
    for (LRESULT i = 0; i < SendMessageW(summary, LB_GETCOUNT, 0, 0); ++i)
        words.push_back(static_cast<DWORD>(SendMessageW(summary, LB_GETITEMDATA, i, 0)));
    const std::vector<DWORD> expected = {108u << 16, 101u << 16, 102u << 16, (102u << 16) | 1, 0, 111u << 16,
                                         106u << 16, (106u << 16) | 1, 0};
    EXPECT_EQ(words, expected);
    // Every printer of the model goes, whichever connection the launcher was told: the page says so.
    EXPECT_EQ(Item(sheet, 2208), u"Verify information about this printer.\nClick [Back] to change the printer.\n\nClick "
                                 u"[Finish] to delete the printers listed, on every connection.");
    Snap(sheet, "uninstall-check");
    // The summary is drawn by the page, row under row: each label with its value beside it.
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(sheet, picture));
    const auto first = std::find_if(picture.texts.begin(), picture.texts.end(),
                                    [](const qvui::PictureText& t) { return t.text == u"Printer driver"; });
    ASSERT_NE(first, picture.texts.end());
    const std::vector<std::u16string> rows = {u"Printer driver", u"  Printer model:  ", u"QV-4100", u"  Printer name:  ",
                                              u"Card A", u"Card B", u"Port monitor", u"  Port monitor:  ", u"QV-4100U Port",
                                              u"  Port monitor:  ", u"QV-4100N Port"};
    ASSERT_GE(picture.texts.end() - first, static_cast<std::ptrdiff_t>(rows.size()));
    std::vector<std::u16string> drawn;
    for (auto t = first; t != first + static_cast<std::ptrdiff_t>(rows.size()); ++t) drawn.push_back(t->text);
    EXPECT_EQ(drawn, rows);
    const RECT& model = first[2].rect;
    const RECT& printerA = first[4].rect;
    const RECT& printerB = first[5].rect;
    EXPECT_EQ(first[1].rect.top, model.top);  // label and value on one row
    EXPECT_GT(model.left, first[1].rect.left);
    EXPECT_EQ(printerA.left, model.left);
    EXPECT_EQ(printerB.left, model.left);
    EXPECT_EQ(printerB.top - printerA.top, printerA.top - model.top);
    EXPECT_GT(first[6].rect.top, printerB.top);
    // A printer still printing keeps the wizard on the page.
    Environment("QV_SETUPSUPPORT_JOBS", "2");
    ASSERT_TRUE(Press(sheet, ID_WIZFINISH));
    EXPECT_EQ(qvui::MessageBoxes().back().text,
              u"It includes the printing printer.\nDelete the printer after finishing the printing.");
    Environment("QV_SETUPSUPPORT_JOBS", "0");
    ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZFINISH));
    HWND progress = SheetWith(kUninstallCaption, 2002);
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitForEnd(progress));
    EXPECT_TRUE(qvui::PressButton(progress, ID_WIZFINISH));
    EXPECT_EQ(EntryResult(), 1);
    EXPECT_EQ(SupportCalls("RemovePrinterDriver QV-4100|196609|0").size(), 1u);
}

}  // namespace
