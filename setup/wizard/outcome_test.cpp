// How install and uninstall runs end when a step fails, a program does not end, or a name from
// the information file would lead out of its folder: never with the text of a success.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "engine_fixture.h"
#include "install.h"
#include "printer_fixture.h"
#include "uninstall.h"
#include "winreg.h"
#include "winspool.h"
#include "qvutf16.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kInstallCaption[] = u"Installation of QV-4100 printer";
constexpr char16_t kUninstallCaption[] = u"Delete the QV-4100 printer";
constexpr const char16_t* kComplete = qvtest::kCompleteText;
constexpr char16_t kInstallCanceled[] = u"Printer installation was canceled.";
constexpr char16_t kMonitorFailed[] = u"The port monitor was not installed and installation of the printer is not "
                                      u"complete.\n\nClick [Cancel] to close the installation program.";
constexpr char16_t kMissingFromDisk[] =
    u"The file C:\\Setup\\Disk1\\Monitor\\Missing.dll is missing from the setup disk. Nothing was installed.\n\nCopy "
    u"the setup disk again, then run the installation program again.\n\nClick [Finish] to close the installation "
    u"program.";
constexpr char16_t kServiceFailed[] = u"The port monitor service was not installed and installation of the printer is "
                                      u"not complete.\n\nClick [Cancel] to close the installation program.";
constexpr const char16_t* kDeleted = qvtest::kDeletedText;
constexpr char16_t kMonitorNotDeleted[] = u"The port monitor was not deleted.\nDo you want to continue deleting the "
                                          u"printer?";
constexpr char16_t kServiceRemoval[] = u"The port monitor service is being deleted.";
constexpr char16_t kRestartQuestion[] = u"To complete the installation, do you want to restart the Windows right now?";
constexpr char16_t kCancelQuestion[] = u"Do you want to cancel the installation?";

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The engine ini with the USB monitor copying `file` into the system folder.
std::string WithSystemFile(const std::string& file)
{
    return Replaced(qvtest::kEngineIni, "PortMonFile=ZNT25PM.dll\n",
                    "PortMonFile=ZNT25PM.dll\nPortMonDependFilesSys32=UsbSystem,1:Monitor\n") +
           "[UsbSystem]\n" + file + "=\n";
}

class OutcomeTest : public qvtest::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        PlaceEngineFiles();
        system_ = fs::path(root_.Path()) / "c/Windows/System32";
        fs::create_directories(system_);
        install_.PrinterName = u"QV-4100 Card Printer";
        install_.PortMonitorName = u"QV-4100U Port";
        install_.ModelIndex = 0;
        install_.PortMonitorIndex = 0;
        uninstall_.UninstallModelIndex = 0;
        uninstall_.InstalledModelCount = 1;
        qvui::ScriptMessageBox({IDNO});
    }
    void TearDown() override
    {
        Release();
        EngineTest::TearDown();
    }
    // What an installation left: the driver, both monitors and the option-service program.
    void PlantInstalled()
    {
        Plant(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\QV-4100",
              u"Name", u"QV-4100");
        Plant(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100U Port", u"Driver", u"ZNT25PM.dll");
        Plant(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100N Port", u"Driver", u"ZNT26PM.dll");
        // One left by an earlier run may still be ending: it is not written over.
        fs::copy_file(fs::path(qvtest::BinDir()) / "QvOptionService", system_ / "QvOptionService.exe",
                      fs::copy_options::skip_existing);
    }
    // The USB monitor as an earlier installation left it with the spooler: its files in the system
    // folder, the monitor loaded.
    void LoadUsbMonitor()
    {
        ASSERT_TRUE(qvtest::AddPackageMonitor(qvtest::kUsbMonitor)) << GetLastError();
    }
    void Plant(const std::u16string& path, LPCWSTR value, LPCWSTR text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
    // Starts a run of the engine the case names on the choices above.
    HWND StartRun(bool uninstall)
    {
        if (uninstall) {
            uninstallEngine_.choices_ = &uninstall_;
            return Start(uninstallEngine_, kUninstallCaption);
        }
        installEngine_.choices_ = &install_;
        return Start(installEngine_, kInstallCaption);
    }
    std::u16string RunToEnd(bool uninstall)
    {
        if (uninstall) {
            uninstallEngine_.choices_ = &uninstall_;
            return EngineTest::RunToEnd(uninstallEngine_, kUninstallCaption);
        }
        installEngine_.choices_ = &install_;
        return EngineTest::RunToEnd(installEngine_, kInstallCaption);
    }
    bool Asked(const std::u16string& text)
    {
        for (const auto& box : qvui::MessageBoxes())
            if (box.text == text) return true;
        return false;
    }
    // The option-service program runs until the returned file is removed.
    std::string HoldPrograms()
    {
        hold_ = root_.Path() + "/hold";
        std::ofstream(hold_) << "hold";
        setenv("QV_OPTIONSERVICE_HOLD", hold_.c_str(), 1);
        return hold_;
    }
    void Release()
    {
        unsetenv("QV_OPTIONSERVICE_HOLD");
        if (!hold_.empty()) fs::remove(hold_);
    }
    bool ProgramStarted(const std::string& option)
    {
        return qvui::WaitForWindow([&](HWND) { return ProcessLog().find(option) != std::string::npos; }) != nullptr;
    }

    fs::path system_;
    InstallChoices install_;
    UninstallChoices uninstall_;
    CIWzMain installEngine_;
    CUWzMain uninstallEngine_;
    std::string hold_;
};

struct FailureCase {
    const char* name;
    bool uninstall;
    const char* systemFile;  // a file the USB monitor copies into the system folder
    bool fileInUse;          // that file is open in the system folder during the run
    std::vector<std::pair<std::string, std::string>> scripts;
    const char16_t* status;
    bool restartAsked;
    const char16_t* pending;  // a file queued for the restart
    bool usbMonitorLoaded = false;  // the spooler has the USB monitor before the run
};

const FailureCase kFailures[] = {
    {"a monitor's file is missing from the disk", false, "Missing.dll", false, {}, kMissingFromDisk, false, nullptr},
    {"a monitor said to be loaded that the spooler does not list", false, nullptr, false,
     {{"InstallPortMonitor", "0,0"}, {"LASTERROR_InstallPortMonitor", "0xE000022F"}}, kMonitorFailed, false, nullptr},
    {"a monitor said to be in use that the spooler lists", false, nullptr, false,
     {{"InstallPortMonitor", "0,0"}, {"LASTERROR_InstallPortMonitor", "0xE000024B"}, {"IsPortMonitorInstalled", "1"}},
     kComplete, false, nullptr, true},
    {"an option service that does not start", false, nullptr, false, {{"WaitServiceState", "0"}}, kServiceFailed, false,
     nullptr},
    {"a monitor's file in use", false, "InUse.dll", true, {}, kComplete, true, u"System32\\InUse.dll"},
    {"a port monitor that stays", true, nullptr, false, {{"RemovePortMonitor", "0,0"}, {"ERROR", "5:0"}},
     kMonitorNotDeleted, false, nullptr},
};

class FailedStepTest : public OutcomeTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedStepTest, EndsWithItsOwnTextOrTheRestart)
{
    const FailureCase& c = GetParam();
    if (c.uninstall) PlantInstalled();
    if (c.usbMonitorLoaded) LoadUsbMonitor();
    ASSERT_TRUE(Prepare(c.systemFile != nullptr ? WithSystemFile(c.systemFile) : std::string(qvtest::kEngineIni)));
    for (const auto& [function, results] : c.scripts) Script(function, results);
    HANDLE inUse = INVALID_HANDLE_VALUE;
    if (c.fileInUse) {
        // The disk's copy is a whole module, which the run checks before it installs anything.
        fs::create_directories(disk_ / "Disk1/Monitor");
        fs::copy_file(fs::path(qvtest::BinDir()) / "setup_version_99_0.so", disk_ / "Disk1/Monitor" / c.systemFile,
                      fs::copy_options::overwrite_existing);
        const std::u16string target = u"C:\\Windows\\System32\\" + qv::Utf16FromUtf8(c.systemFile);
        // An older copy, which a reader holds open without letting it be written.
        const fs::path older = system_ / c.systemFile;
        std::ofstream(older) << "old";
        fs::last_write_time(older, fs::last_write_time(disk_ / "Disk1/Monitor" / c.systemFile) - std::chrono::hours(24));
        inUse = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
        ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
    }
    const std::u16string status = RunToEnd(c.uninstall);
    if (inUse != INVALID_HANDLE_VALUE) CloseHandle(inUse);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Asked(kRestartQuestion), c.restartAsked);
    if (c.pending != nullptr) {
        EXPECT_NE(qvtest::PendingRenames().find(c.pending), std::u16string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FailedStepTest, testing::ValuesIn(kFailures), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c != 0; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
});

// A port monitor whose file is denied its deletion (error 5, access denied) is removed from the
// spooler all the same and its file goes at the restart: the run ends as the printer deleted,
// whose text sends a reinstallation after the restart. (A removal the library reports failed,
// error 5 included, ends with the monitor's own failure text: "a port monitor that stays" above.)
TEST_F(OutcomeTest, AMonitorFileDeniedItsDeletionGoesAtTheRestartAndTheRunEndsDeleted)
{
    LoadUsbMonitor();
    PlantInstalled();
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Windows\\System32\\ZNT25PM.dll", FILE_ATTRIBUTE_READONLY));
    SetLastError(0);
    ASSERT_FALSE(DeleteFileW(u"C:\\Windows\\System32\\ZNT25PM.dll"));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RunToEnd(true), kDeleted);
    EXPECT_NE(qvtest::PendingRenames().find(u"System32\\ZNT25PM.dll"), std::u16string::npos);
    HKEY monitor = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\QV-4100U Port", 0,
                            KEY_READ, &monitor),
              ERROR_SUCCESS);
}

TEST_F(OutcomeTest, AProgramThatDoesNotEndFailsItsStep)
{
    programWaitMs_ = kProgramWaitMs;
    HoldPrograms();
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    EXPECT_EQ(RunToEnd(false), kServiceFailed);
    Release();
    PlantInstalled();
    HoldPrograms();
    EXPECT_EQ(RunToEnd(true), kServiceRemoval);
    // Its files stay while it may still use them.
    EXPECT_TRUE(fs::exists(system_ / "QvOptionService.exe"));
}

TEST_F(OutcomeTest, CancelAndTheCloseBoxReachARunningProgram)
{
    HoldPrograms();
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    // The close box while the program runs asks; No lets the run wait for it. The run waits as
    // long as the fixture's runs do (minutes of real time): a starved machine takes a while to ask
    // and to let the program go.
    HWND sheet = StartRun(false);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(ProgramStarted("-install"));
    PostMessageW(sheet, WM_CLOSE, 0, 0);
    ASSERT_NE(qvui::WaitForWindow([&](HWND) { return Asked(kCancelQuestion); }), nullptr);
    Release();
    ASSERT_TRUE(WaitForEnd(sheet));
    EXPECT_EQ(Status(sheet), kComplete);
    Finish(sheet);

    // Cancel, confirmed, ends the run without waiting for the program.
    HoldPrograms();
    Environment("QV_SETUPSUPPORT_COUNTS", "");
    root_.ForgetStartedPrograms();
    install_.PrinterName = u"QV-4100 Second";
    install_.PortMonitorIndex = -1;
    install_.ExistingPortName = u"USB001";
    CIWzMain engine;
    engine.choices_ = &install_;
    sheet = Start(engine, kInstallCaption);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(ProgramStarted("-install"));
    qvui::ScriptMessageBox({IDYES});
    ASSERT_TRUE(qvui::PressButton(sheet, IDCANCEL));
    ASSERT_TRUE(WaitForEnd(sheet));
    EXPECT_EQ(Status(sheet), kInstallCanceled);
    Finish(sheet);
}

TEST_F(OutcomeTest, NamesThatLeaveTheirFolderFailTheirStep)
{
    // A program named out of the system folder is neither copied nor started.
    fs::copy_file(fs::path(qvtest::BinDir()) / "QvOptionService", disk_ / "Escaped.exe");
    int run = 0;
    for (const char* name : {"..\\..\\Escaped.exe", "../../Escaped.exe", "C:Escaped.exe", ".."}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Prepare(Replaced(qvtest::kEngineIni, "OptionUIFile=QvOptionService.exe\n[UsbMon]",
                                     std::string("OptionUIFile=") + name + "\n[UsbMon]")));
        install_.PortMonitorIndex = -1;
        install_.ExistingPortName = u"USB001";
        install_.PrinterName = u"QV-4100 " + qv::Utf16FromUtf8(std::to_string(++run));
        CIWzMain engine;
        engine.choices_ = &install_;
        HWND sheet = Start(engine, kInstallCaption);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(WaitForEnd(sheet));
        EXPECT_EQ(Status(sheet), kServiceFailed);
        Finish(sheet);
        EXPECT_FALSE(fs::exists(fs::path(root_.Path()) / "c/Escaped.exe"));
        EXPECT_EQ(ProcessLog().find("Escaped"), std::string::npos);
        information_->Release();
        UnbindSupportLibrary(&support_);
    }

    // A dependent file named out of the system folder is not deleted.
    PlantInstalled();
    fs::create_directories(fs::path(root_.Path()) / "c/Users/me");
    std::ofstream(fs::path(root_.Path()) / "c/Users/me/keep.txt") << "mine";
    ASSERT_TRUE(Prepare(Replaced(qvtest::kEngineIni, "[UsbMon]",
                                 "OptionUIDependFiles=OptionFiles,1:Driver\n[OptionFiles]\n..\\..\\Users\\me\\keep.txt=\n"
                                 "[UsbMon]")));
    EXPECT_EQ(RunToEnd(true), kServiceRemoval);
    EXPECT_TRUE(fs::exists(fs::path(root_.Path()) / "c/Users/me/keep.txt"));
}

}  // namespace
