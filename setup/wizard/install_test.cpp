#include "install.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine_fixture.h"
#include "qvplat/services.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "uninstall.h"
#include "winreg.h"
#include "winspool.h"
#include "winsvc.h"
#include "qvutf16.h"

namespace {

constexpr char16_t kCaption[] = u"Installation of QV-4100 printer";
constexpr char16_t kOldMonitorText[] =
    u"The old port monitor is detected.\nWhen you continue to install the new port monitor, it may not operate "
    u"normally.\nDelete the old port monitor, and install the new port monitor.";

class InstallEngineTest : public qvtest::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        PlaceEngineFiles();
        choices_.PrinterName = u"QV-4100 Card Printer";
        choices_.PortMonitorName = u"QV-4100U Port";
        choices_.ModelIndex = 0;
        choices_.PortMonitorIndex = 0;
        choices_.MakeDefault = 1;
        engine_.choices_ = &choices_;
    }
    void WriteDiskFile(const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories((disk_ / name).parent_path());
        SetupDiskTest::WriteDiskFile(name, text);
    }
    bool KeyExists(const std::u16string& path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    // Runs a disk found damaged (with `ini`) to its end: its closing text, which is checked to
    // begin with `expected`; nothing was installed, nothing copied into the system folder.
    void ExpectNothingInstalled(const std::string& ini, const std::u16string& expected)
    {
        Environment("QV_SETUPSUPPORT_COUNTS", "");
        std::filesystem::remove(std::filesystem::path(root_.Path()) / "c" / "QvTest" / "support.log");
        ASSERT_TRUE(Prepare(ini));
        CIWzMain engine;
        engine.choices_ = &choices_;
        HWND sheet = Start(engine, kCaption);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(WaitForEnd(sheet));
        const std::u16string status = Status(sheet);
        EXPECT_EQ(status.rfind(expected, 0), 0u) << qv::Utf8FromUtf16(status);
        Finish(sheet);
        for (const char* step : {"InstallPortMonitor", "InstallPrinterDriver", "AddPortInteractive",
                                 "AddPrinterByDriver", "InstallLanDriver"})
            EXPECT_TRUE(SupportCalls(step).empty()) << step;
        for (const char* file : {"QvOptionService.exe", "QvUsbOption.exe", "QvUsbOption.svc", "QVLANCO.dll",
                                 "ZNT25PMUI64.dll", "ZNT25PM_RT64.dll"})
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_.Path()) / "c/Windows/System32" / file))
                << file;
        information_->Release();
        information_.reset();
        UnbindSupportLibrary(&support_);
    }
    // Runs the sequence to its end and closes the sheet; the last status text.
    std::u16string RunToEnd() { return EngineTest::RunToEnd(engine_, kCaption); }
    // Uninstalls model `model` of the one installed, or every model; the last status text.
    std::u16string Uninstall(INT32 model, INT32 allModels)
    {
        UninstallChoices choices;
        choices.UninstallModelIndex = model;
        choices.RemoveAllModels = allModels;
        choices.InstalledModelCount = 1;
        CUWzMain uninstall;
        uninstall.choices_ = &choices;
        return EngineTest::RunToEnd(uninstall, u"Delete the QV-4100 printer");
    }

    static bool PortExists(const std::u16string& name)
    {
        DWORD needed = 0, count = 0;
        EnumPortsW(nullptr, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed + 1);
        if (!EnumPortsW(nullptr, 1, buffer.data(), needed, &needed, &count)) return false;
        const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            if (qv::EqualsNoCase(ports[i].pName, name)) return true;
        return false;
    }

    InstallChoices choices_;
    CIWzMain engine_;
};

TEST_F(InstallEngineTest, NewPortInstallsMonitorsServicesDriverAndPrinter)
{
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    choices_.AddDriverShareOs3 = 1;
    HWND sheet = Start(engine_, kCaption);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(WaitForEnd(sheet));
    EXPECT_EQ(Status(sheet), u"Printer installation is complete.\n\nClick [Finish] to close the installation program."
                             u"\n\n\nTo delete the printer, uninstall the printer driver after restarting Windows.");
    EXPECT_FALSE(qvui::Enabled(qvui::FindControl(sheet, IDCANCEL, false)));
    EXPECT_TRUE(qvui::Snapshot(sheet, SnapshotFolder() + "/setup-progress-complete.png"));
    // The close box leaves the sheet as it is.
    PostMessageW(sheet, WM_CLOSE, 0, 0);
    EXPECT_TRUE(qvui::Visible(sheet));
    Finish(sheet);

    // Both monitors of the model, the driver, and the printer on the port the user added.
    EXPECT_TRUE(KeyExists(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100U Port"));
    EXPECT_TRUE(KeyExists(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100N Port"));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(root_.Path()) / "c/Windows/System32/ZNT25PM.dll"));
    EXPECT_TRUE(KeyExists(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\QV-4100"));
    EXPECT_TRUE(KeyExists(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\QV-4100 Card Printer"));
    auto printers = SupportCalls("AddPrinterByDriver");
    ASSERT_EQ(printers.size(), 1u);
    // RAW data, the default printer: 1000204h.
    EXPECT_EQ(printers[0], "AddPrinterByDriver QV-4100 Card Printer|QV-4100|USB001|(null)|16777732");
    // Both option services started with -install and waited for.
    const std::string processes = ProcessLog();
    // Its path quoted, and none of the wizard's handles handed on.
    EXPECT_NE(processes.find("inherit=0 line=\"C:\\Windows\\System32\\QvOptionService.exe\" -install"), std::string::npos)
        << processes;
    EXPECT_EQ(SupportCalls("WaitServiceState").size(), 2u);
    EXPECT_EQ(SupportCalls("WaitServiceState QvOptionService|1").size(), 1u);
    // The programs left their services running in the service manager.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    for (const char16_t* name : {u"QvOptionService", u"QvUsbOption"}) {
        SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
        ASSERT_NE(service, nullptr) << qv::Utf8FromUtf16(name);
        SERVICE_STATUS status = {};
        EXPECT_TRUE(QueryServiceStatus(service, &status));
        EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_RUNNING)) << qv::Utf8FromUtf16(name);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    // The port is the monitor's, and the driver's files are in the driver directory.
    std::u16string xcv = u",XcvPort USB001";
    HANDLE port = nullptr;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    EXPECT_TRUE(OpenPrinterW(xcv.data(), &port, &defaults)) << GetLastError();
    if (port != nullptr) ClosePrinter(port);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(root_.Path()) /
                                        "c/Windows/System32/spool/drivers/x64/3/ZNT25GD.dll"));
    EXPECT_EQ(SupportCalls("SupportOrdinal72").size(), 1u);
    // The additional driver for Windows 2000 from its own entry, then this system again.
    auto drivers = SupportCalls("InstallPrinterDriver");
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_NE(drivers[0].find("QV-4100|8|0|C:\\Setup\\Disk1\\Driver\\|ZNT25GD.dll|QV4100.inf|"), std::string::npos)
        << drivers[0];
    EXPECT_NE(drivers[1].find("QV-4100|8|1280|C:\\Setup\\Disk1\\Driver2000\\|ZNT25GD.dll|(null)|"), std::string::npos)
        << drivers[1];
    EXPECT_EQ(information_->OsIndex(), 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_.Path()) / "c/Windows/Temp/VLSETUP.rbt"));
}

// A disk holding a damaged library or program that the run would copy, load or start (cut short
// by a copy that ran out of room, empty, of another machine, text) installs nothing and names the
// file: the driver's and the monitors' own, their service programs (whatever their names), the
// libraries copied beside them (a language monitor's, a LAN driver's). The same disk made whole
// installs.
TEST_F(InstallEngineTest, ADamagedLibraryOnTheDiskInstallsNothing)
{
    const std::filesystem::path driver = disk_ / "Disk1/Driver/ZNT25GD.dll", monitor = disk_ / "Disk1/Monitor/ZNT25PM.dll",
                                monitorService = disk_ / "Disk1/Monitor/QvUsbOption.exe",
                                printerService = disk_ / "Disk1/Driver/QvOptionService.exe",
                                oddlyNamedService = disk_ / "Disk1/Monitor/QvUsbOption.svc",
                                languageMonitor = disk_ / "Disk1/Lang/QvLangRes.dll",
                                lanCoInstaller = disk_ / "Disk1/Lan/QVLANCO.dll";
    std::string whole;
    {
        std::ifstream file(driver, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::string otherMachine = whole;
    otherMachine[18] = 40;  // e_machine: ARM
    auto replaced = [](std::string ini, const std::string& line, const std::string& by) {
        return ini.replace(ini.find(line), line.size(), by);
    };
    // The USB monitor's service program without a program's name; a language monitor with a
    // library of its own; the TCP/IP monitor's LAN driver.
    const std::string oddlyNamedIni = replaced(qvtest::kEngineIni, "OptionUIFile=QvUsbOption.exe\n",
                                               "OptionUIFile=QvUsbOption.svc\n"),
                      languageMonitorIni = replaced(qvtest::kEngineIni, "DataType=RAW\n",
                                                    "DataType=RAW\nLangMonName=QV Language Monitor\nLangMonFile=QvLang.dll\n"
                                                    "LangMonDependFiles=LangFiles,1:Lang\n") +
                                           "[LangFiles]\nQvLangRes.dll=\n",
                      lanIni = qvtest::LanEngineIni();
    Place("Disk1/Monitor", {{"ZNT25PM", "QvUsbOption.svc"}});
    Place("Disk1/Lang", {{"ZNT25PM_RT64", "QvLangRes.dll"}});
    Place("Disk1/Driver", {{"ZNT25PM_RT64", "QvLang.dll"}});
    Place("Disk1/Lan", {{"ZNT25PM_RT64", "QVLANCO.dll"}});
    const struct {
        const char* name;
        std::filesystem::path file;
        std::string bytes;
        const std::string& ini;
    } kCases[] = {
        {"driver cut short", driver, whole.substr(0, whole.size() / 2), qvtest::kEngineIni},
        {"driver empty", driver, "", qvtest::kEngineIni},
        {"driver of another machine", driver, otherMachine, qvtest::kEngineIni},
        {"monitor as text", monitor, "not a library\r\n", qvtest::kEngineIni},
        {"monitor's service program as text", monitorService, "not a program\r\n", qvtest::kEngineIni},
        {"printer's service program cut short", printerService, whole.substr(0, 200), qvtest::kEngineIni},
        {"service program of another name as text", oddlyNamedService, "not a program\r\n", oddlyNamedIni},
        {"language monitor's library as text", languageMonitor, "not a library\r\n", languageMonitorIni},
        {"LAN driver's library cut short", lanCoInstaller, whole.substr(0, 200), lanIni},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path saved = c.file.string() + ".whole";
        std::filesystem::copy_file(c.file, saved, std::filesystem::copy_options::overwrite_existing);
        std::ofstream(c.file, std::ios::binary | std::ios::trunc) << c.bytes;
        ExpectNothingInstalled(c.ini, u"The file " + qvplat::WindowsPath(c.file.string()) +
                                          u" of the setup disk is damaged. Nothing was installed.\n");
        std::filesystem::rename(saved, c.file);
    }
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    EXPECT_EQ(RunToEnd(), qvtest::kCompleteText);
}

// A file the run would copy, load or start that is not on the disk (or is a folder) is found
// before anything is installed, and named: the driver's, the monitor's and its service's files,
// those copied beside them and into the system folder. A setup information file cut short, which
// still reads without the sections its later part held, is named the same way. The disk made
// whole again installs.
TEST_F(InstallEngineTest, AFileMissingFromTheDiskInstallsNothing)
{
    const std::filesystem::path kFiles[] = {
        disk_ / "Disk1/Driver/ZNT25GD.dll",         disk_ / "Disk1/Driver/ZNT25UI.dll",
        disk_ / "Disk1/Driver/QvOptionService.exe", disk_ / "Disk1/Monitor/ZNT25PM.dll",
        disk_ / "Disk1/Monitor/ZNT25PMUI64.dll",    disk_ / "Disk1/Monitor/ZNT25PM_RT64.dll",
        disk_ / "Disk1/Monitor/QvUsbOption.exe",
    };
    for (const std::filesystem::path& file : kFiles) {
        const std::filesystem::path saved = file.string() + ".whole";
        std::filesystem::rename(file, saved);
        {
            SCOPED_TRACE(file.string() + " removed");
            ExpectNothingInstalled(qvtest::kEngineIni,
                                   u"The file " + qvplat::WindowsPath(file.string()) +
                                       u" is missing from the setup disk. Nothing was installed.\n");
        }
        std::filesystem::create_directory(file);
        {
            SCOPED_TRACE(file.string() + " a folder");
            ExpectNothingInstalled(qvtest::kEngineIni, u"The file " + qvplat::WindowsPath(file.string()) +
                                                           u" of the setup disk is damaged. Nothing was installed.\n");
        }
        std::filesystem::remove(file);
        std::filesystem::rename(saved, file);
    }
    const std::string ini = qvtest::kEngineIni;
    for (const size_t length : {ini.find("[UsbMon64]") + 30, ini.find("[UsbOption]") + 5, ini.find("[NetMon]") + 4}) {
        SCOPED_TRACE("the information file cut to " + std::to_string(length) + " bytes");
        ExpectNothingInstalled(ini.substr(0, length), u"The file " +
                                                          qvplat::WindowsPath((disk_ / "QVSetup.ini").string()) +
                                                          u" of the setup disk is damaged. Nothing was installed.\n");
    }
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    EXPECT_EQ(RunToEnd(), qvtest::kCompleteText);
}

// An installed monitor whose file was damaged afterwards (and a disk that holds the damaged copy
// too): the uninstall goes through without bringing anything down, and the whole disk installs
// again on the machine it left.
TEST_F(InstallEngineTest, AMachineWithADamagedLibraryIsUninstalledAndInstalledAgain)
{
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    EXPECT_EQ(RunToEnd(), qvtest::kCompleteText);
    // The spooler of this process lets go of the monitors, as a restarted machine's has.
    QvReleaseMonitors();
    const std::filesystem::path installed = std::filesystem::path(root_.Path()) / "c/Windows/System32/ZNT25PM.dll",
                                disk = disk_ / "Disk1/Monitor/ZNT25PM.dll", saved = disk.string() + ".whole";
    std::filesystem::copy_file(disk, saved);
    for (const std::filesystem::path& file : {installed, disk})
        std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    EXPECT_EQ(Uninstall(0, 0), qvtest::kDeletedText);
    EXPECT_FALSE(std::filesystem::exists(installed));
    EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100U Port"));

    std::filesystem::rename(saved, disk);
    information_->Release();
    information_.reset();
    UnbindSupportLibrary(&support_);
    Environment("QV_SETUPSUPPORT_PORT", "USB002");
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    CIWzMain again;
    again.choices_ = &choices_;
    EXPECT_EQ(EngineTest::RunToEnd(again, kCaption), qvtest::kCompleteText);
}

// Without a scripted answer the person adds the port on the monitor's own port sheet, which the
// run shows over the wizard: the port named there is the printer's; a cancelled sheet adds no
// port and fails the step with its text.
TEST_F(InstallEngineTest, ThePortIsAddedOnTheMonitorsOwnSheet)
{
    Environment("QV_SETUPSUPPORT_PORT", "");
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    HWND sheet = Start(engine_, kCaption);
    ASSERT_NE(sheet, nullptr);
    HWND portSheet = qvui::WaitForWindowTitled(u"QV-4100U Port");
    ASSERT_NE(portSheet, nullptr);
    HWND page = qvui::CurrentPage(portSheet);
    ASSERT_TRUE(qvui::Type(qvui::FindControl(page, 1004), u"USB009"));
    ASSERT_TRUE(qvui::PressButton(portSheet, IDOK));
    ASSERT_TRUE(WaitForEnd(sheet));
    EXPECT_EQ(Status(sheet), qvtest::kCompleteText);
    Finish(sheet);
    EXPECT_EQ(SupportCalls("AddPrinterByDriver"),
              std::vector<std::string>{"AddPrinterByDriver QV-4100 Card Printer|QV-4100|USB009|(null)|16777732"});
    std::u16string xcv = u",XcvPort USB009";
    HANDLE port = nullptr;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    EXPECT_TRUE(OpenPrinterW(xcv.data(), &port, &defaults)) << GetLastError();
    if (port != nullptr) ClosePrinter(port);

    choices_.PrinterName = u"QV-4100 Second";
    CIWzMain engine;
    engine.choices_ = &choices_;
    sheet = Start(engine, kCaption);
    ASSERT_NE(sheet, nullptr);
    portSheet = qvui::WaitForWindowTitled(u"QV-4100U Port");
    ASSERT_NE(portSheet, nullptr);
    ASSERT_TRUE(qvui::PressButton(portSheet, IDCANCEL));
    ASSERT_TRUE(WaitForEnd(sheet));
    EXPECT_EQ(Status(sheet),
              u"The port was not installed and installation of the printer is not complete.\n\nClick "
              u"[Cancel] to close the installation program.");
    Finish(sheet);
    EXPECT_EQ(SupportCalls("AddPrinterByDriver").size(), 1u);
}

TEST_F(InstallEngineTest, ExistingPortInstallsNoMonitorAndAddsNoPort)
{
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    choices_.PortMonitorIndex = -1;
    choices_.ExistingPortName = u"NET001";
    choices_.MakeDefault = 0;
    EXPECT_EQ(RunToEnd().substr(0, 34), u"Printer installation is complete.\n");
    EXPECT_TRUE(SupportCalls("InstallPortMonitor").empty());
    EXPECT_TRUE(SupportCalls("AddPortInteractive").empty());
    auto printers = SupportCalls("AddPrinterByDriver");
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0], "AddPrinterByDriver QV-4100 Card Printer|QV-4100|NET001|(null)|16777728");
}

TEST_F(InstallEngineTest, FailedStepsLeaveTheirTextAndOnlyFinish)
{
    struct Case {
        const char* function;
        const char* results;
        const char16_t* status;
        const char* notCalled;
    } const kCases[] = {
        {"InstallPrinterDriver", "0", u"The printer driver was not installed and installation of the printer is not "
                                      u"complete.\n\nClick [Cancel] to close the installation program.",
         "AddPrinterByDriver"},
        // The driver went in; the printer did not.
        {"AddPrinterByDriver", "0", u"The printer was not added and installation of the printer is not complete.\n\n"
                                    u"Click [Finish] to close the installation program.",
         "AddPrinterWithProcessor"},
        {"AddPortInteractive", "0", u"The port was not installed and installation of the printer is not complete.\n\n"
                                    u"Click [Cancel] to close the installation program.",
         "InstallPrinterDriver"},
        {"InstallPortMonitor", "0,0,0,0", u"The port monitor was not installed and installation of the printer is not "
                                      u"complete.\n\nClick [Cancel] to close the installation program.",
         "AddPortInteractive"},
    };
    int run = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.function);
        Environment("QV_SETUPSUPPORT_COUNTS", "");
        Environment("QV_SETUPSUPPORT_PORT", "USB00" + std::to_string(++run));
        Script(c.function, c.results);
        ASSERT_TRUE(Prepare(qvtest::kEngineIni));
        CIWzMain engine;
        engine.choices_ = &choices_;
        HWND sheet = Start(engine, kCaption);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(WaitForEnd(sheet)) << qv::Utf8FromUtf16(Status(sheet));
        EXPECT_EQ(Status(sheet), c.status);
        Finish(sheet);
        EXPECT_TRUE(SupportCalls(c.notCalled).empty());
        // A port the run added goes with the run that failed.
        EXPECT_FALSE(PortExists(u"USB00" + qv::Utf16FromUtf8(std::to_string(run))));
        Script(c.function, "");
        std::filesystem::remove(std::filesystem::path(root_.Path()) / "c" / "QvTest" / "support.log");
        // The monitors go from the spooler and the registry, to be installed afresh.
        QvReleaseMonitors();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors");
        information_->Release();
        UnbindSupportLibrary(&support_);
    }
}

TEST_F(InstallEngineTest, AMonitorThatInstallsAfterTheSpoolerRestartCountsAsInstalled)
{
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    Script("InstallPortMonitor", "0");
    EXPECT_EQ(RunToEnd().substr(0, 34), u"Printer installation is complete.\n");
    EXPECT_EQ(SupportCalls("InstallPortMonitor").size(), 3u);
    EXPECT_EQ(SupportCalls("StopServiceByName spooler").size(), 1u);
    EXPECT_EQ(SupportCalls("StartServiceByName spooler").size(), 1u);
}

TEST_F(InstallEngineTest, CancelBetweenStepsEndsWithTheCancelText)
{
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    // The run stops at the old-monitor question; Cancel there, confirmed, ends it.
    Script("QueryInstalledMonitor", "1,1");
    HWND sheet = Start(engine_, kCaption);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(WaitForNextWith(sheet, kOldMonitorText));
    EXPECT_EQ(qvui::Text(qvui::FindControl(sheet, 2003)), u"Abort the installation.");
    EXPECT_TRUE(qvui::Checked(qvui::FindControl(sheet, 2003)));
    EXPECT_TRUE(qvui::Snapshot(sheet, SnapshotFolder() + "/setup-progress-question.png"));
    // Cancel answered No: the worker waits again with Next.
    qvui::ScriptMessageBox({IDNO});
    ASSERT_TRUE(qvui::PressButton(sheet, IDCANCEL));
    qvui::WaitForWindow([&](HWND) { return qvui::MessageBoxes().size() == 1; });
    ASSERT_TRUE(WaitForNextWith(sheet, kOldMonitorText));
    qvui::ScriptMessageBox({IDYES});
    ASSERT_TRUE(qvui::PressButton(sheet, IDCANCEL));
    ASSERT_TRUE(WaitForEnd(sheet));
    EXPECT_EQ(Status(sheet), u"Printer installation was canceled.");
    auto boxes = qvui::MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"Do you want to cancel the installation?");
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].type, UINT(MB_YESNO | MB_ICONEXCLAMATION));
    Finish(sheet);
    EXPECT_TRUE(SupportCalls("InstallPrinterDriver").empty());
}

TEST_F(InstallEngineTest, ContinuingPastAnOldMonitorInstallsIt)
{
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    Script("QueryInstalledMonitor", "1,1");
    HWND sheet = Start(engine_, kCaption);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(WaitForNextWith(sheet, kOldMonitorText));
    EXPECT_EQ(qvui::Text(qvui::FindControl(sheet, 2004)), u"Continue. (Update the port monitor after restarting Windows.)");
    ASSERT_TRUE(qvui::Click(qvui::FindControl(sheet, 2004)));
    ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
    ASSERT_TRUE(WaitForEnd(sheet));
    EXPECT_EQ(Status(sheet).substr(0, 34), u"Printer installation is complete.\n");
    Finish(sheet);
    EXPECT_EQ(SupportCalls("InstallPortMonitor").size(), 2u);
}

TEST_F(InstallEngineTest, ARestartWordLeavesTheRebootMarkerAndAsks)
{
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    Environment("QV_SETUPSUPPORT_RESTART_InstallPortMonitor", "1");
    HWND sheet = Start(engine_, kCaption);
    ASSERT_NE(sheet, nullptr);
    // The last Next comes back once the installation has asked its question at the end.
    qvui::ScriptMessageBox({IDNO});
    for (size_t monitor = 0; monitor < 2; ++monitor) {
        // Each monitor's installation asks for the restart and waits for Next.
        qvui::WaitForWindow([&](HWND) { return SupportCalls("InstallPortMonitor").size() == monitor + 1; });
        ASSERT_TRUE(WaitForNextWith(sheet, u"Restart Windows to use the updated port monitor, or use another port."));
        EXPECT_FALSE(qvui::Visible(qvui::FindControl(sheet, 2003, false)));
        ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
    }
    ASSERT_TRUE(WaitForEnd(sheet));
    Finish(sheet);
    auto boxes = qvui::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"To complete the installation, do you want to restart the Windows right now?");
    EXPECT_TRUE(SupportCalls("RestartWindows").empty());
    const std::u16string marker = RebootMarkerPath();
    EXPECT_EQ(marker.substr(marker.size() - 12), u"\\VLSETUP.rbt");
    EXPECT_NE(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(InstallEngineTest, AStagedPlugAndPlayModelFinishesWhenItsDeviceAppears)
{
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    choices_.InstallWithPlugAndPlay = 1;
    WriteDiskFile("Disk1/Driver/QV4100.inf", "[Models]\n\"QV-4100\" = Install, USBPRINT\\QV-4100\n");
    // No device at first; once the package is staged the device shows up with the model's driver.
    Script("FindPnpDevice", "0,0,1");
    EXPECT_EQ(RunToEnd().substr(0, 34), u"Printer installation is complete.\n");
    EXPECT_EQ(SupportCalls("PreinstallDriverPackage C:\\Setup\\Disk1\\Driver\\QV4100.inf").size(), 1u);
    // The package waits in the system's INF folder for the device.
    const std::filesystem::path staged = std::filesystem::path(root_.Path()) / "c/Windows/Inf/oem0.inf";
    EXPECT_TRUE(std::filesystem::exists(staged));
    auto finds = SupportCalls("FindPnpDevice");
    ASSERT_EQ(finds.size(), 3u);
    EXPECT_EQ(finds[0], "FindPnpDevice (null)|(null)");
    EXPECT_EQ(finds[2], "FindPnpDevice QV-4100|(null)");
    EXPECT_TRUE(SupportCalls("InstallPnpDevice").empty());
    EXPECT_TRUE(SupportCalls("InstallPortMonitor").empty());

    // Removing every model takes the staged package out again.
    EXPECT_EQ(Uninstall(-1, 1), qvtest::kDeletedText);
    EXPECT_EQ(SupportCalls("RemoveDriverPackage QV-4100|QV4100.inf").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(staged));
}

// Without a script the support library acts as Plug and Play does: the driver a staged package
// lists for the model's hardware id is installed once a device with that id is present, whether
// it was there from the start or appears while the wizard waits for it.
TEST_F(InstallEngineTest, APlugAndPlayModelsDriverIsInstalledForItsDevice)
{
    std::string ini = qvtest::kEngineIni;
    const std::string inf = "InfFile=QV4100.inf\n";
    ini.replace(ini.find(inf), inf.size(), inf + "HardwareID=\"USBPRINT\\QV-4100\"\n");
    WriteDiskFile("Disk1/Driver/QV4100.inf",
                  "[Version]\nClass=Printer\n[Manufacturer]\n\"QV\"=QV,NTamd64\n; the models\n"
                  "[QV.NTamd64]\n\"QV-4100 Plus\" = QV4100, USBPRINT\\QV-4100PLUS\n"
                  "\"QV-4100\" = QV4100, USBPRINT\\QV-4100, QV-4100\n"
                  "[QV4100]\nCopyFiles=QVFiles\nDriverFile=ZNT25GD.dll\nDataFile=ZNT25GD.dll\nConfigFile=ZNT25UI.dll\n"
                  "[QVFiles]\nZNT25GD.dll\nZNT25UI.dll\n");
    const std::filesystem::path root(root_.Path());
    const std::u16string driverKey =
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\";
    for (bool presentAtStart : {true, false}) {
        SCOPED_TRACE(presentAtStart);
        Environment("QV_SETUPSUPPORT_COUNTS", "");
        std::filesystem::remove(root / "c/QvTest/support.log");
        // A device whose id only begins like the model's gets no driver.
        qvtest::PlantDevice(u"USBPRINT\\QV-4100X\\1", u"Another printer", std::u16string(u"USBPRINT\\QV-4100X\0\0", 19),
                            1);
        if (presentAtStart)
            qvtest::PlantDevice(u"USBPRINT\\QV-4100\\1", u"QV-4100", std::u16string(u"USBPRINT\\QV-4100\0\0", 18), 1);
        ASSERT_TRUE(Prepare(ini));
        choices_.InstallWithPlugAndPlay = 1;
        HWND sheet = Start(engine_, kCaption);
        ASSERT_NE(sheet, nullptr);
        if (!presentAtStart) {
            ASSERT_NE(qvui::WaitForWindow([&](HWND) { return SupportCalls("FindPnpDevice QV-4100|").size() >= 1; }),
                      nullptr);
            EXPECT_FALSE(KeyExists(driverKey + u"QV-4100"));
            qvtest::PlantDevice(u"USBPRINT\\QV-4100\\1", u"QV-4100", std::u16string(u"USBPRINT\\QV-4100\0\0", 18), 1);
        }
        ASSERT_TRUE(WaitForEnd(sheet));
        EXPECT_EQ(Status(sheet), qvtest::kCompleteText);
        Finish(sheet);
        EXPECT_EQ(SupportCalls("InstallPnpDevice").size(), presentAtStart ? 1u : 0u);
        EXPECT_EQ(SupportCalls("PreinstallDriverPackage").size(), presentAtStart ? 0u : 1u);
        EXPECT_TRUE(KeyExists(driverKey + u"QV-4100"));
        EXPECT_FALSE(KeyExists(driverKey + u"QV-4100 Plus"));
        EXPECT_TRUE(std::filesystem::exists(root / "c/Windows/System32/spool/drivers/x64/3/ZNT25UI.dll"));
        const std::filesystem::path store = root / "c/Windows/System32/DriverStore/FileRepository/oem0.inf";
        EXPECT_TRUE(std::filesystem::exists(store / "ZNT25GD.dll"));

        // Removing every model takes the driver and the staged package with its files out again.
        EXPECT_EQ(Uninstall(-1, 1), qvtest::kDeletedText);
        EXPECT_FALSE(KeyExists(driverKey + u"QV-4100"));
        EXPECT_FALSE(std::filesystem::exists(root / "c/Windows/Inf/oem0.inf"));
        EXPECT_FALSE(std::filesystem::exists(store));
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\USBPRINT");
        information_->Release();
        UnbindSupportLibrary(&support_);
    }
}

// A package that names a file outside its folder installs nothing and is not left staged.
TEST_F(InstallEngineTest, APlugAndPlayPackageNamingAFileOutsideItsFolderFails)
{
    std::string ini = qvtest::kEngineIni;
    const std::string inf = "InfFile=QV4100.inf\n";
    ini.replace(ini.find(inf), inf.size(), inf + "HardwareID=\"USBPRINT\\QV-4100\"\n");
    WriteDiskFile("Escaped.dll", "not a driver file");
    WriteDiskFile(
        "Disk1/Driver/QV4100.inf",
        "[Models]\n\"QV-4100\" = QV4100, USBPRINT\\QV-4100\n[QV4100]\nCopyFiles=@ZNT25GD.dll,@..\\..\\Escaped.dll\n"
        "DriverFile=ZNT25GD.dll\nConfigFile=ZNT25UI.dll\n");
    qvtest::PlantDevice(u"USBPRINT\\QV-4100\\1", u"QV-4100", std::u16string(u"USBPRINT\\QV-4100\0\0", 18), 1);
    ASSERT_TRUE(Prepare(ini));
    choices_.InstallWithPlugAndPlay = 1;
    EXPECT_EQ(RunToEnd(), u"Plug and Play is failure.");
    const std::filesystem::path root(root_.Path());
    EXPECT_FALSE(KeyExists(
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\QV-4100"));
    EXPECT_FALSE(std::filesystem::exists(root / "c/Windows/Inf/oem0.inf"));
    EXPECT_FALSE(std::filesystem::exists(root / "c/Windows/System32/DriverStore/FileRepository/oem0.inf"));
    EXPECT_FALSE(std::filesystem::exists(root / "c/Windows/System32/DriverStore/Escaped.dll"));
}

// A printer of another driver on the model's USB port keeps the port monitor in use: the
// uninstallation asks, and keeps the monitor with that printer or, when told to, deletes both.
TEST_F(InstallEngineTest, AMonitorWhosePortAnotherPrinterUsesIsKeptOrForced)
{
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    ASSERT_EQ(RunToEnd(), qvtest::kCompleteText);
    std::u16string driver = u"Another driver", graphics = u"ZNT25GD.dll", ui = u"ZNT25UI.dll";
    DRIVER_INFO_3W driverInfo = {};
    driverInfo.cVersion = 3;
    driverInfo.pName = driver.data();
    driverInfo.pDriverPath = graphics.data();
    driverInfo.pDataFile = graphics.data();
    driverInfo.pConfigFile = ui.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driverInfo))) << GetLastError();
    const std::u16string other = u"Another printer";
    HANDLE printer = AddRawPrinter(other, driver, u"USB001");
    ASSERT_NE(printer, nullptr) << GetLastError();
    ClosePrinter(printer);

    UninstallChoices choices;
    choices.UninstallModelIndex = 0;
    choices.InstalledModelCount = 1;
    const std::u16string printers = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
    for (bool force : {false, true}) {
        SCOPED_TRACE(force);
        CUWzMain uninstall;
        uninstall.choices_ = &choices;
        HWND sheet = Start(uninstall, u"Delete the QV-4100 printer");
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(
            WaitForNextWith(sheet, u"This port is used by another printer. \nDo you want to delete this port?"));
        if (force) {
            ASSERT_TRUE(qvui::Click(qvui::FindControl(sheet, 2004)));
        }
        ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
        ASSERT_TRUE(WaitForEnd(sheet));
        EXPECT_EQ(Status(sheet), qvtest::kDeletedText);
        Finish(sheet);
        EXPECT_FALSE(KeyExists(printers + u"QV-4100 Card Printer"));
        EXPECT_EQ(KeyExists(printers + other), !force);
        EXPECT_EQ(KeyExists(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100U Port"), !force);
        EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100N Port"));
    }
}

// A model with device metadata puts its package into the system's metadata store; its
// uninstallation takes it out again.
TEST_F(InstallEngineTest, DeviceMetadataGoesIntoTheStoreAndOutAgain)
{
    std::string ini = qvtest::kEngineIni;
    const std::string option = "PrinterOptionUI=PrinterOption\n";
    ini.replace(ini.find(option), option.size(), option + "DeviceMetadata=Meta\n");
    ini += "[Meta]\nDeviceMetadataPath=1:Metadata\nDeviceMetadataFile=QV4100.devicemetadata-ms\nLocaleCode=en-US\n";
    WriteDiskFile("Disk1/Metadata/QV4100.devicemetadata-ms", "metadata");
    ASSERT_TRUE(Prepare(ini));
    EXPECT_EQ(RunToEnd(), qvtest::kCompleteText);
    const std::filesystem::path stored = std::filesystem::path(root_.Path()) /
                                         "c/ProgramData/Microsoft/Windows/DeviceMetadataStore/en-US/"
                                         "QV4100.devicemetadata-ms";
    EXPECT_TRUE(std::filesystem::exists(stored));

    EXPECT_EQ(Uninstall(0, 0), qvtest::kDeletedText);
    EXPECT_FALSE(std::filesystem::exists(stored));
}

// A model with a print processor of its own: the processor is added to the spooler, the printer
// gets the processor's data type that begins with the model's, and its uninstallation takes the
// processor out again.
TEST_F(InstallEngineTest, APrintProcessorIsAddedWithItsPrinterAndRemovedWithIt)
{
    std::string ini = qvtest::kEngineIni;
    const std::string type = "DataType=RAW\n";
    ini.replace(ini.find(type), type.size(), "DataType=QV\nPProcessorName=QvProcessor\nPProcessorFile=QvProc.dll\n");
    Place("Disk1/Driver", {{"setup_printprocessor", "QvProc.dll"}});
    ASSERT_TRUE(Prepare(ini));
    EXPECT_EQ(RunToEnd(), qvtest::kCompleteText);
    const auto printers = SupportCalls("AddPrinterWithProcessor");
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_NE(printers[0].find("|QvProcessor|QV RAW 1.0"), std::string::npos) << printers[0];
    const std::u16string processors =
        u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Print Processors\\QvProcessor";
    EXPECT_TRUE(KeyExists(processors));
    const std::filesystem::path library =
        std::filesystem::path(root_.Path()) / "c/Windows/System32/spool/prtprocs/x64/QvProc.dll";
    EXPECT_TRUE(std::filesystem::exists(library));

    EXPECT_EQ(Uninstall(0, 0), qvtest::kDeletedText);
    EXPECT_FALSE(KeyExists(processors));
    EXPECT_FALSE(std::filesystem::exists(library));
}

TEST_F(InstallEngineTest, MonitorServiceOnlyStillInstallsAdditionalDrivers)
{
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    choices_.MonitorServiceOnly = 1;
    choices_.AddDriverShareOs3 = 1;
    EXPECT_EQ(RunToEnd().substr(0, 34), u"Printer installation is complete.\n");
    EXPECT_TRUE(SupportCalls("InstallPortMonitor").empty());
    EXPECT_TRUE(SupportCalls("AddPrinterByDriver").empty());
    auto drivers = SupportCalls("InstallPrinterDriver");
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_NE(drivers[0].find("|1280|"), std::string::npos);
}

// Model positions differ between systems: the driver for the other system is the chosen
// model's own, found there by its name, and none when that system lacks the model.
TEST_F(InstallEngineTest, TheOtherSystemsDriverIsTheChosenModelsOwn)
{
    std::string ini = qvtest::kEngineIni;
    const auto replace = [&](const std::string& from, const std::string& to) { ini.replace(ini.find(from), from.size(), to); };
    // Windows 10 x64 lists QV-4100 Plus, then QV-4100; Windows 2000 only QV-4100.
    replace("Name1=QV-4100,Model,1,2\nName2=QV-4100 Plus,ModelPlus,1\n",
            "Name1=QV-4100 Plus,ModelPlus,1\nName2=QV-4100,Model,1,2\n");
    replace("[ModelPlus]\nOS1=ModelPlus64,1:Driver\n", "[ModelPlus]\nOS1=ModelPlus64,1:Driver\nW2K=yes\n");
    ASSERT_TRUE(Prepare(ini));
    struct Case {
        int model;
        const char* want;  // the driver installed and removed for Windows 2000
    } const kCases[] = {{0, nullptr}, {1, "QV-4100|"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.model);
        std::filesystem::remove(std::filesystem::path(root_.Path()) / "c" / "QvTest" / "support.log");
        CIWzMain install;
        EXPECT_EQ(install.InstallShareDriver(c.model, 3, 0), c.want != nullptr ? 1 : 0);
        CUWzMain uninstall;
        EXPECT_EQ(uninstall.RemoveShareDriver(c.model, 3, 0), c.want != nullptr ? 1 : 0);
        const auto installed = SupportCalls("InstallPrinterDriver"), removed = SupportCalls("RemovePrinterDriver");
        if (c.want == nullptr) {
            EXPECT_TRUE(installed.empty());
            EXPECT_TRUE(removed.empty());
            continue;
        }
        ASSERT_EQ(installed.size(), 1u);
        EXPECT_EQ(installed[0].rfind(std::string("InstallPrinterDriver ") + c.want + "8|1280|C:\\Setup\\Disk1\\Driver2000\\", 0),
                  0u)
            << installed[0];
        ASSERT_EQ(removed.size(), 1u);
        EXPECT_EQ(removed[0], std::string("RemovePrinterDriver ") + c.want + "196609|1280");
        // The model is left loaded for the running system.
        EXPECT_EQ(information_->OsIndex(), 1);
    }
}

}  // namespace

namespace {

// A reinstall over an installed USB monitor compares the product versions of the installed file
// and the disk's: only an older installed monitor reaches the remove-or-ask step.
TEST_F(InstallEngineTest, AReinstallAsksOnlyAboutAnOlderInstalledMonitor)
{
    namespace fs = std::filesystem;
    const fs::path bin(qvtest::BinDir());
    fs::copy_file(bin / "ZNT25PM.so", disk_ / "Disk1/Monitor/ZNT25PM.dll", fs::copy_options::overwrite_existing);
    struct Case {
        const char* installed;
        bool asks;
    } const kCases[] = {
        {"ZNT25PM.so", false},
        {"setup_version_99_0.so", false},
        {"setup_version_1_0.so", true},
    };
    int run = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.installed);
        Environment("QV_SETUPSUPPORT_COUNTS", "");
        fs::create_directories(fs::path(root_.Path()) / "c/Windows/System32");
        // A new file: the spooler still has the last run's monitor loaded from the old one.
        fs::remove(fs::path(root_.Path()) / "c/Windows/System32/ZNT25PM.dll");
        fs::copy_file(bin / c.installed, fs::path(root_.Path()) / "c/Windows/System32/ZNT25PM.dll");
        // Only the USB monitor is installed: the TCP/IP one of the last run is taken away again.
        DeleteMonitorW(nullptr, nullptr, const_cast<LPWSTR>(u"QV-4100N Port"));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100U Port",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"ZNT25PM.dll"), 24);
        RegCloseKey(key);
        ASSERT_TRUE(Prepare(qvtest::kEngineIni));
        const std::u16string printer = u"QV-4100 Card Printer " + std::u16string(1, u'1' + run);
        choices_.PrinterName = printer;
        // Each run adds a port of its own.
        Environment("QV_SETUPSUPPORT_PORT", "USB00" + std::to_string(++run));
        CIWzMain engine;
        engine.choices_ = &choices_;
        HWND sheet = Start(engine, kCaption);
        ASSERT_NE(sheet, nullptr);
        if (c.asks) {
            ASSERT_TRUE(WaitForNextWith(sheet, kOldMonitorText));
            ASSERT_TRUE(qvui::Click(qvui::FindControl(sheet, 2004)));
            ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
        }
        ASSERT_TRUE(WaitForEnd(sheet)) << qv::Utf8FromUtf16(Status(sheet));
        EXPECT_EQ(Status(sheet).substr(0, 34), u"Printer installation is complete.\n");
        Finish(sheet);
        EXPECT_EQ(SupportCalls("QueryInstalledMonitor QV-4100U Port|1|").size(), 1u);
        EXPECT_EQ(SupportCalls("QueryInstalledMonitor QV-4100U Port|3|").size(), c.asks ? 1u : 0u);
        std::filesystem::remove(std::filesystem::path(root_.Path()) / "c" / "QvTest" / "support.log");
        information_->Release();
        information_.reset();
        UnbindSupportLibrary(&support_);
    }
}

}  // namespace

namespace {

// The LAN driver of the TCP/IP monitor, chosen for the new port.
class LanInstallTest : public InstallEngineTest {
protected:
    void SetUp() override
    {
        InstallEngineTest::SetUp();
        WriteDiskFile("Disk1/Lan/QVLAN.inf", "[Version]\n");
        Place("Disk1/Lan", {{"ZNT25PM_RT64", "QVLANCO.dll"}});
        choices_.PortMonitorIndex = 1;
        choices_.PortMonitorName = u"QV-4100N Port";
        // The person names the port and types the printer's address on the monitor's sheet.
        Environment("QV_SETUPSUPPORT_PORT", "NET001");
        Environment("QV_SETUPSUPPORT_PORT_PRINTER", "10.77.0.2");
        ASSERT_TRUE(Prepare(qvtest::LanEngineIni()));
    }
    std::string ScmLog()
    {
        std::ifstream log(std::filesystem::path(root_.Path()) / ".qv" / "scm.log");
        return std::string(std::istreambuf_iterator<char>(log), {});
    }
    static DWORD SpoolerState()
    {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_EXECUTE);
        SC_HANDLE spooler = OpenServiceW(manager, u"Spooler", SERVICE_QUERY_STATUS);
        SERVICE_STATUS status = {};
        QueryServiceStatus(spooler, &status);
        CloseServiceHandle(spooler);
        CloseServiceHandle(manager);
        return status.dwCurrentState;
    }
    bool InSystem(const char* name) { return std::filesystem::exists(std::filesystem::path(root_.Path()) / "c/Windows/System32" / name); }
};

TEST_F(LanInstallTest, TheDriversFilesAreCopiedWhileTheSpoolerIsStopped)
{
    // The device shows up with its driver at once.
    qvtest::PlantDevice(qvtest::kLanDevice, u"QV LAN driver", qvtest::kLanDeviceIds, 1);
    EXPECT_EQ(RunToEnd().substr(0, 34), u"Printer installation is complete.\n");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(root_.Path()) / "c/Windows/Inf/oem0.inf"));
    EXPECT_TRUE(InSystem("QVLANCO.dll"));
    const std::string scm = ScmLog();
    const size_t stop = scm.find("ControlService name=Spooler control=1"), start = scm.find("StartServiceW name=Spooler");
    ASSERT_NE(stop, std::string::npos) << scm;
    ASSERT_NE(start, std::string::npos) << scm;
    EXPECT_LT(stop, start);
    EXPECT_EQ(SpoolerState(), DWORD(SERVICE_RUNNING));
    EXPECT_TRUE(SupportCalls("InstallLanDriver").empty());
    // The monitors follow, and the printer goes on the port of the TCP/IP monitor.
    EXPECT_EQ(SupportCalls("AddPortInteractive").size(), 1u);
}

TEST_F(LanInstallTest, WithoutTheDeviceTheSupportLibraryInstallsTheDriver)
{
    // No device yet; the support library's detail 9 says to install the driver now.
    Script("ERROR", "0:0,0:9");
    EXPECT_EQ(RunToEnd().substr(0, 34), u"Printer installation is complete.\n");
    auto installs = SupportCalls("InstallLanDriver");
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0], "InstallLanDriver QV LAN driver|QVLAN.inf|VID_0000&PID_0001|1");
}

TEST_F(LanInstallTest, AMissingInfFailsTheStepWithItsText)
{
    std::filesystem::remove(disk_ / "Disk1/Lan/QVLAN.inf");
    EXPECT_EQ(RunToEnd(), u"The LAN driver was not installed and installation of the printer is not complete.\n\n"
                          u"Click [Cancel] to close the installation program.");
    EXPECT_TRUE(SupportCalls("InstallPortMonitor").empty());
    EXPECT_EQ(SpoolerState(), DWORD(SERVICE_RUNNING));
}

// A spooler that never reports stopped: the files are left alone, the spooler is not started
// again, and the installation goes on.
void NeverStops(const std::u16string& name, SERVICE_STATUS& status)
{
    if (qv::EqualsNoCase(name, u"Spooler")) status.dwCurrentState = SERVICE_STOP_PENDING;
}

TEST_F(LanInstallTest, ASpoolerThatDoesNotStopLeavesTheFilesAndGoesOn)
{
    qvtest::PlantDevice(qvtest::kLanDevice, u"QV LAN driver", qvtest::kLanDeviceIds, 1);
    qvplat::SetServiceStatusHook(NeverStops);
    const std::u16string status = RunToEnd();
    qvplat::SetServiceStatusHook(nullptr);
    EXPECT_EQ(status.substr(0, 34), u"Printer installation is complete.\n");
    EXPECT_FALSE(InSystem("QVLANCO.dll"));
    EXPECT_EQ(ScmLog().find("StartServiceW name=Spooler"), std::string::npos);
}

}  // namespace
