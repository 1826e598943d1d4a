/*
 * Runs the uninstall engine from start to end on a planted machine: registry keys for a driver and
 * two port monitors, a service program in the system folder, and a support library whose results a
 * test can script and whose calls are logged. Each test calls Prepare with an INF text, lets an
 * engine run behind its wizard sheet, then checks the final status text, the registry, the files
 * and the logs. Prepare comes before the engine starts, and scripts are set before the call they
 * steer. Tests that loop use a new engine in each pass and let go of what Prepare set up, so the
 * passes do not mix.
 */
#include "uninstall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine_fixture.h"
#include "helpers.h"
#include "paths.h"
#include "setupapi.h"
#include "winreg.h"
#include "winspool.h"
#include "qvutf16.h"

namespace {

constexpr char16_t kCaption[] = u"Delete the QV-4100 printer";
constexpr const char16_t* kDeleted = qvtest::kDeletedText;
constexpr char16_t kInUse[] = u"The printer cannot be deleted while it is being used.\nDo you want to continue deleting "
                              u"the printer after Windows restarts?";
// Both key prefixes end in a backslash, so a test appends the bare driver or monitor name.
constexpr char16_t kDriversKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\";
constexpr char16_t kMonitorsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";

// One installed model at index 0 with its driver, a U and an N port monitor and the option
// service's program. Tests that need a second model plant its driver and raise the count
// themselves.
class UninstallEngineTest : public qvtest::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        Plant(std::u16string(kDriversKey) + u"QV-4100", u"Name", u"QV-4100");
        // The Driver values are the file names that the PortMonFile lines of the engine INF carry.
        Plant(std::u16string(kMonitorsKey) + u"QV-4100U Port", u"Driver", u"ZNT25PM.dll");
        Plant(std::u16string(kMonitorsKey) + u"QV-4100N Port", u"Driver", u"ZNT26PM.dll");
        system_ = std::filesystem::path(root_.Path()) / "c/Windows/System32";
        std::filesystem::create_directories(system_);
        // A program that really runs, because the tests start it with -uimanage and -install and
        // the uninstall starts it with -remove. copy_file throws if the target exists, so the
        // system folder has to be new for each test.
        std::filesystem::copy_file(std::filesystem::path(qvtest::BinDir()) / "QvOptionService",
                                   system_ / "QvOptionService.exe");
        choices_.UninstallModelIndex = 0;
        choices_.InstalledModelCount = 1;
        // The engine holds a pointer, so a test may still change choices_ after this, as those
        // that set InstalledModelCount to 2 do.
        engine_.choices_ = &choices_;
    }
    // Creates the key with its missing parents and, unless value is null, one string value in it.
    // A failed assertion here leaves only Plant; the calling test carries on.
    void Plant(const std::u16string& path, LPCWSTR value, LPCWSTR text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The byte count takes in the terminating null, as REG_SZ data should: "QV-4100" is 7
        // characters, so (7 + 1) * 2 = 16 bytes.
        if (value != nullptr)
            RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
    // A key that cannot be opened for reading counts as absent, whatever the error.
    bool KeyExists(const std::u16string& path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    // Gives the model's RunOnce string, or an empty one when the key or the value is missing, the
    // type is not REG_SZ or the text does not fit the buffer.
    std::u16string RunOnceValue()
    {
        WCHAR value[MAX_PATH] = {};
        // One character less than the buffer is offered, 518 of 520 bytes, so the zeroed last
        // character ends the text even if the stored value has no terminator.
        DWORD size = sizeof value - sizeof(WCHAR), type = 0;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, KEY_READ,
                          &key) != ERROR_SUCCESS)
            return {};
        LSTATUS status = RegQueryValueExW(key, u"QV-4100", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS && type == REG_SZ ? value : u"";
    }
    // Runs the fixture's own engine. It hides the base class's function of the same name, which is
    // why tests with a local engine write EngineTest::RunToEnd.
    std::u16string RunToEnd() { return EngineTest::RunToEnd(engine_, kCaption); }

    std::filesystem::path system_;
    // Declared before engine_, so it is destroyed after it and the engine's pointer stays valid
    // for the engine's whole life.
    UninstallChoices choices_;
    CUWzMain engine_;
};

TEST_F(UninstallEngineTest, RemovesTheModelsDriverMonitorsAndServices)
{
    // The option service's per-user process, which outlives its service, runs for the user.
    std::u16string line = u"\"C:\\Windows\\System32\\QvOptionService.exe\" -uimanage";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION perUser = {};
    // CreateProcessW may write to its command line, so it gets the string's own buffer and not a
    // literal.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &perUser));
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    EXPECT_EQ(RunToEnd(), kDeleted);
    // Ended by the uninstall, before its files went: no restart is wanted for them.
    EXPECT_EQ(WaitForSingleObject(perUser.hProcess, 0), WAIT_OBJECT_0) << "the per-user process still runs";
    // Has no effect on a process that has ended; if the check above failed, it keeps the process
    // from outliving the test.
    TerminateProcess(perUser.hProcess, 0);
    WaitForSingleObject(perUser.hProcess, INFINITE);
    CloseHandle(perUser.hThread);
    CloseHandle(perUser.hProcess);
    EXPECT_EQ(GetFileAttributesW(RebootMarkerPath().c_str()), INVALID_FILE_ATTRIBUTES) << "a restart was asked for";
    EXPECT_FALSE(KeyExists(std::u16string(kDriversKey) + u"QV-4100"));
    EXPECT_FALSE(KeyExists(std::u16string(kMonitorsKey) + u"QV-4100U Port"));
    EXPECT_FALSE(KeyExists(std::u16string(kMonitorsKey) + u"QV-4100N Port"));
    auto drivers = SupportCalls("RemovePrinterDriver");
    // This system's driver, then the additional drivers of Windows 10 x64's table: only version
    // 3 of ShareOS names a known system.
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_EQ(drivers[0], "RemovePrinterDriver QV-4100|196609|0");
    EXPECT_EQ(drivers[1], "RemovePrinterDriver QV-4100|196609|1280");
    EXPECT_EQ(SupportCalls("RemovePortMonitor").size(), 2u);
    // An intact service program is run to remove its own service.
    EXPECT_NE(ProcessLog().find("inherit=0 line=\"C:\\Windows\\System32\\QvOptionService.exe\" -remove"), std::string::npos)
        << ProcessLog();
    EXPECT_FALSE(std::filesystem::exists(system_ / "QvOptionService.exe"));
    EXPECT_TRUE(RunOnceValue().empty());
}

// An option service whose program was replaced by text after the service started (the running
// service keeps its copy in memory): the program cannot start for its own removal, so the
// uninstall stops the service itself, or ends it when it does not answer the stop within its
// bound, and deletes it with the value that starts its program at logon; its files go at once,
// without a restart.
TEST_F(UninstallEngineTest, AServiceItsDamagedProgramCannotRemoveIsRemovedByTheUninstall)
{
    // The intact program is kept aside because each pass overwrites it with text and the uninstall
    // then deletes it.
    const std::filesystem::path program = system_ / "QvOptionService.exe", whole = system_ / "whole.exe";
    std::filesystem::copy_file(program, whole);
    constexpr char16_t kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "a service that stops when asked" : "a service that answers no stop");
        // In the first pass the program from SetUp is still there, in the second the uninstall has
        // removed it; overwriting covers both.
        std::filesystem::copy_file(whole, program, std::filesystem::copy_options::overwrite_existing);
        // Set before the installer starts and cleared once it has ended, so that the uninstall and
        // the next Prepare do not run with it.
        if (!answers) setenv("QV_OPTIONSERVICE_DEAF", "1", 1);
        std::u16string line = u"\"C:\\Windows\\System32\\QvOptionService.exe\" -install";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION installer = {};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &installer));
        WaitForSingleObject(installer.hProcess, INFINITE);
        CloseHandle(installer.hThread);
        CloseHandle(installer.hProcess);
        unsetenv("QV_OPTIONSERVICE_DEAF");
        // A ceiling far above what a loaded machine needs to start a process, never a measure.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The end of the installer does not prove that the service runs yet, so its state is
        // polled; the assertion after the loop tells a timeout from success.
        while (RegisteredServiceState(u"QvOptionService") != SERVICE_RUNNING && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(RegisteredServiceState(u"QvOptionService"), DWORD(SERVICE_RUNNING));
        Plant(kRunKey, u"QvOptionService", u"C:\\Windows\\System32\\QvOptionService.exe -uimanage");
        // The text goes to a second file that is then renamed over the program. The running
        // service keeps the old file, which is not written to. The file is given execute
        // permission, so that a start fails because of its content and not its mode.
        std::ofstream(program.string() + ".text") << "not a program\r\n";
        std::filesystem::permissions(program.string() + ".text", std::filesystem::perms::owner_all);
        std::filesystem::rename(program.string() + ".text", program);

        ASSERT_TRUE(Prepare(qvtest::kEngineIni));
        CUWzMain engine;
        engine.choices_ = &choices_;
        EXPECT_EQ(EngineTest::RunToEnd(engine, kCaption), kDeleted);
        // 0 is none of the SERVICE_ states, which start at 1 for a stopped service, so a service
        // merely stopped would fail here.
        EXPECT_EQ(RegisteredServiceState(u"QvOptionService"), 0u) << "the service stayed registered";
        HKEY run = nullptr;
        // The Run key itself must survive; only the value may go. The query passes no buffers
        // because it asks only whether the value exists.
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, &run), ERROR_SUCCESS);
        EXPECT_NE(RegQueryValueExW(run, u"QvOptionService", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        RegCloseKey(run);
        EXPECT_FALSE(std::filesystem::exists(program));
        EXPECT_EQ(GetFileAttributesW(RebootMarkerPath().c_str()), INVALID_FILE_ATTRIBUTES) << "a restart was asked for";
        // The next pass calls Prepare again, so this pass's information object and support library
        // are let go first.
        information_->Release();
        information_.reset();
        UnbindSupportLibrary(&support_);
    }
}

// The model's printer goes with its driver; a printer with a job queued stays, which keeps the
// driver in use (3001): the spooler is restarted once, then the user is asked.
TEST_F(UninstallEngineTest, ThePrintersGoWithTheDriverUnlessAJobIsQueued)
{
    // The pass without a job goes first: it removes the printer, so the second pass can add one of
    // the same name. The reverse order would start with a printer left over.
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued);
        Environment("QV_SETUPSUPPORT_COUNTS", "");
        // Planted again because the first pass deletes the key that SetUp made.
        Plant(std::u16string(kDriversKey) + u"QV-4100", u"Name", u"QV-4100");
        std::u16string name = u"QV-4100 Card Printer", datatype = u"RAW";
        HANDLE printer = AddRawPrinter(name, u"QV-4100", u"USB001");
        ASSERT_NE(printer, nullptr) << GetLastError();
        if (queued) {
            // The document is started but not ended, which keeps a job in the queue for the whole
            // run.
            DOC_INFO_1W document = {name.data(), nullptr, datatype.data()};
            ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&document)), 0u);
        }
        ASSERT_TRUE(Prepare(qvtest::kEngineIni));
        CUWzMain engine;
        engine.choices_ = &choices_;
        HWND sheet = Start(engine, kCaption);
        ASSERT_NE(sheet, nullptr);
        if (queued) {
            ASSERT_TRUE(WaitForNextWith(sheet, kInUse));
            EXPECT_EQ(SupportCalls("StopServiceByName spooler").size(), 1u);
            // Control 2004 is the choice to continue without a restart, which ends the run as
            // canceled.
            ASSERT_TRUE(qvui::Click(qvui::FindControl(sheet, 2004)));
            ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
        }
        ASSERT_TRUE(WaitForEnd(sheet));
        EXPECT_EQ(Status(sheet), queued ? u"Deletion was canceled." : kDeleted);
        Finish(sheet);
        // The job is dropped only after the engine has finished, since it is what holds the
        // printer and its driver.
        if (queued) AbortPrinter(printer);
        ClosePrinter(printer);
        HANDLE left = nullptr;
        // Opening the printer anew shows whether it still exists; the older handle would not tell.
        // Only a queued job lets it stay.
        EXPECT_EQ(OpenPrinterW(name.data(), &left, nullptr) != FALSE, queued);
        if (left != nullptr) ClosePrinter(left);
        EXPECT_EQ(KeyExists(std::u16string(kDriversKey) + u"QV-4100"), queued);
        // SupportCalls reads this log, so the count of spooler stops in the next pass must not
        // include this pass.
        std::filesystem::remove(std::filesystem::path(root_.Path()) / "c" / "QvTest" / "support.log");
        information_->Release();
        UnbindSupportLibrary(&support_);
    }
}

// Both models list the U monitor, but only the model being removed lists the N monitor, so one key
// stays and the other goes.
TEST_F(UninstallEngineTest, AMonitorAnotherInstalledModelListsIsKept)
{
    Plant(std::u16string(kDriversKey) + u"QV-4100 Plus", u"Name", u"QV-4100 Plus");
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    choices_.InstalledModelCount = 2;
    EXPECT_EQ(RunToEnd(), kDeleted);
    EXPECT_TRUE(KeyExists(std::u16string(kMonitorsKey) + u"QV-4100U Port"));
    EXPECT_FALSE(KeyExists(std::u16string(kMonitorsKey) + u"QV-4100N Port"));
    // Two installed models: the option services stay.
    EXPECT_EQ(ProcessLog().find("-remove"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(system_ / "QvOptionService.exe"));
}

// The libraries a monitor brought into the system folder go with the last installed monitor
// that lists them; one that another installed model's monitor lists stays.
TEST_F(UninstallEngineTest, SystemFolderLibrariesGoWithTheLastMonitorThatListsThem)
{
    std::string ini = qvtest::kEngineIni;
    // Each new line goes directly behind its PortMonFile line, so that it lands in the same
    // monitor's section. Both lines have to be present in kEngineIni, as the search result is used
    // unchecked.
    for (const std::string monitor : {"PortMonFile=ZNT25PM.dll\n", "PortMonFile=ZNT26PM.dll\n"})
        ini.insert(ini.find(monitor) + monitor.size(), "PortMonDependFilesSys32=SystemFiles,1:System\n");
    ini += "[SystemFiles]\nZMC21CT64.dll=\nZMC25CT.dll=\n";
    const std::vector<std::string> kFiles = {"ZMC21CT64.dll", "ZMC25CT.dll"};
    for (bool otherModel : {true, false}) {
        SCOPED_TRACE(otherModel ? "the other model keeps its USB monitor" : "the only model");
        for (const std::string& file : kFiles) std::ofstream(system_ / file) << "library";
        // The keys are planted in each pass because the run before has deleted some of them.
        Plant(std::u16string(kMonitorsKey) + u"QV-4100U Port", u"Driver", u"ZNT25PM.dll");
        Plant(std::u16string(kMonitorsKey) + u"QV-4100N Port", u"Driver", u"ZNT26PM.dll");
        Plant(std::u16string(kDriversKey) + u"QV-4100", u"Name", u"QV-4100");
        if (otherModel) Plant(std::u16string(kDriversKey) + u"QV-4100 Plus", u"Name", u"QV-4100 Plus");
        ASSERT_TRUE(Prepare(ini));
        choices_.InstalledModelCount = otherModel ? 2 : 1;
        CUWzMain engine;
        engine.choices_ = &choices_;
        EXPECT_EQ(EngineTest::RunToEnd(engine, kCaption), kDeleted);
        // Both monitors list both libraries. With the other model present the N monitor goes, yet
        // the U monitor that stays still lists them, so neither may be deleted.
        for (const std::string& file : kFiles) EXPECT_EQ(std::filesystem::exists(system_ / file), otherModel) << file;
        // Otherwise the second pass would still find the other model's driver and keep the shared
        // monitor.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kDriversKey) + u"QV-4100 Plus").c_str());
        information_->Release();
        information_.reset();
        UnbindSupportLibrary(&support_);
    }
}

// The first three driver removals fail with 3001, 3008 and 5 in turn. The first two each lead to a
// spooler restart and another try; 5 brings up the question at once, hence exactly two stops.
TEST_F(UninstallEngineTest, APrinterInUseRestartsTheSpoolerTwiceThenAsks)
{
    Plant(u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", nullptr, nullptr);
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    Script("RemovePrinterDriver", "0,0,0,1");
    Script("ERROR", "3001:0,3008:0,5:0");
    HWND sheet = Start(engine_, kCaption);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(WaitForNextWith(sheet, kInUse));
    EXPECT_EQ(SupportCalls("StopServiceByName spooler").size(), 2u);
    EXPECT_EQ(qvui::Text(qvui::FindControl(sheet, 2003)), u"Restart Windows");
    EXPECT_EQ(qvui::Text(qvui::FindControl(sheet, 2004)), u"Continue");
    EXPECT_TRUE(qvui::Snapshot(sheet, SnapshotFolder() + "/setup-progress-in-use.png"));
    // Next is pressed without a click on either choice, so this also checks that the restart is
    // preselected.
    ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
    ASSERT_TRUE(WaitForEnd(sheet));
    EXPECT_EQ(Status(sheet), kDeleted);
    Finish(sheet);
    EXPECT_EQ(SupportCalls("RestartWindows").size(), 1u);
    // The engine registers the running program, here the test itself, in quotes so that a path
    // with spaces stays one argument.
    WCHAR program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    EXPECT_EQ(RunOnceValue(), u"\"" + std::u16string(program) + u"\"");
}

TEST_F(UninstallEngineTest, ContinuingWithAPrinterInUseCancelsWithoutRunOnce)
{
    // The key exists without a value, so the empty result at the end means that nothing was
    // written and not that the key was missing.
    Plant(u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", nullptr, nullptr);
    ASSERT_TRUE(Prepare(qvtest::kEngineIni));
    Script("RemovePrinterDriver", "0");
    Script("ERROR", "5:0");
    HWND sheet = Start(engine_, kCaption);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(WaitForNextWith(sheet, kInUse));
    // Error 5 alone causes no spooler restart; the user is asked after the first failure.
    EXPECT_TRUE(SupportCalls("StopServiceByName").empty());
    ASSERT_TRUE(qvui::Click(qvui::FindControl(sheet, 2004)));
    ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
    ASSERT_TRUE(WaitForEnd(sheet));
    EXPECT_EQ(Status(sheet), u"Deletion was canceled.");
    Finish(sheet);
    EXPECT_TRUE(RunOnceValue().empty());
    EXPECT_TRUE(SupportCalls("RestartWindows").empty());
    // Canceling at the driver ends the sequence before it reaches the port monitors, so their keys
    // stay as well.
    EXPECT_TRUE(SupportCalls("RemovePortMonitor").empty());
    EXPECT_TRUE(KeyExists(std::u16string(kMonitorsKey) + u"QV-4100U Port"));
}

TEST_F(UninstallEngineTest, AMonitorInUseIsKeptOrForcedAsTheUserChooses)
{
    for (int force = 0; force < 2; ++force) {
        SCOPED_TRACE(force);
        Environment("QV_SETUPSUPPORT_COUNTS", "");
        std::filesystem::remove(std::filesystem::path(root_.Path()) / "c" / "QvTest" / "support.log");
        ASSERT_TRUE(Prepare(qvtest::kEngineIni));
        // The two zeros fail the first two tries on the U monitor, which brings up the question.
        // If it is kept, the N monitor takes the third result; if it is forced, the third try on U
        // takes it and N gets the fourth.
        Script("RemovePortMonitor", "0,0,1,1");
        Script("ERROR", "3008:0");
        CUWzMain engine;
        engine.choices_ = &choices_;
        HWND sheet = Start(engine, kCaption);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(WaitForNextWith(sheet, u"This port is used by another printer. \nDo you want to delete this port?"));
        EXPECT_EQ(qvui::Text(qvui::FindControl(sheet, 2003)), u"The port monitor does not be deleted.");
        // Keeping the monitor is the preselected choice, so only the forced pass needs a click.
        if (force) {
            ASSERT_TRUE(qvui::Click(qvui::FindControl(sheet, 2004)));
        }
        ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
        ASSERT_TRUE(WaitForEnd(sheet));
        // A monitor the user chose to keep does not count as a failure: the run reports success
        // either way.
        EXPECT_EQ(Status(sheet), kDeleted);
        Finish(sheet);
        auto removals = SupportCalls("RemovePortMonitor QV-4100U Port");
        ASSERT_EQ(removals.size(), force ? 3u : 2u);
        EXPECT_EQ(removals[1], "RemovePortMonitor QV-4100U Port|327685");
        if (force) {
            // The forced try differs from the one before in a single bit: 327685 is 0x50005 and
            // 851973 is 0xD0005, so 0x80000 is added.
            EXPECT_EQ(removals[2], "RemovePortMonitor QV-4100U Port|851973");
        }
        Script("RemovePortMonitor", "");
        Script("ERROR", "");
        information_->Release();
        UnbindSupportLibrary(&support_);
    }
}

}  // namespace

namespace {

// The TCP/IP monitor's LAN driver as its installation left it: the device, the driver file and
// the INF's copy.
class LanUninstallTest : public UninstallEngineTest {
protected:
    void SetUp() override
    {
        // Goes first because it sets system_, which the driver file below needs.
        UninstallEngineTest::SetUp();
        WriteDiskFile("Disk1/Lan/QVLAN.inf", "[Version]\n");
        qvtest::PlantDevice(qvtest::kLanDevice, u"QV LAN driver", qvtest::kLanDeviceIds, 1);
        std::filesystem::create_directories(system_ / "Drivers");
        std::ofstream(system_ / "Drivers" / "QVLAN.sys") << "driver";
        WCHAR copied[MAX_PATH] = {};
        // The system picks the name under which it stores the INF, so the call reports it in
        // copied and the test does not assume one.
        ASSERT_TRUE(SetupCopyOEMInfW(u"C:\\Setup\\Disk1\\Lan\\QVLAN.inf", nullptr, SPOST_PATH, 0, copied, MAX_PATH, nullptr,
                                     nullptr));
        // The reported path is a Windows path; only its file name is used, joined to the test
        // root's own Inf folder.
        copy_ = std::filesystem::path(root_.Path()) / "c/Windows/Inf" / qv::Utf8FromUtf16(FileNamePart(copied));
        // Prepared here with the LAN variant of the INF, so the tests below only script results
        // and run.
        ASSERT_TRUE(Prepare(qvtest::LanEngineIni()));
    }
    // Where the stored INF copy lies on the host's file system, for the checks after the run.
    std::filesystem::path copy_;
};

TEST_F(LanUninstallTest, TheLanDriverGoesWithItsMonitor)
{
    EXPECT_EQ(RunToEnd(), kDeleted);
    EXPECT_EQ(IsDevicePresent(u"QV LAN driver", nullptr, nullptr, 1), 0);
    EXPECT_FALSE(std::filesystem::exists(system_ / "Drivers" / "QVLAN.sys"));
    EXPECT_FALSE(std::filesystem::exists(copy_));
}

// Two monitors, each asked about three times, use up the six scripted answers, so both look
// installed to the end and the LAN driver must not be taken from under them.
TEST_F(LanUninstallTest, AMonitorThatStaysKeepsItsLanDriver)
{
    // The monitors are still reported installed after their removal (each is asked about before
    // its removal and twice after each removal).
    Script("IsPortMonitorInstalled", "1,1,1,1,1,1");
    EXPECT_EQ(RunToEnd(), kDeleted);
    EXPECT_EQ(IsDevicePresent(u"QV LAN driver", nullptr, nullptr, 1), 1);
    EXPECT_TRUE(std::filesystem::exists(system_ / "Drivers" / "QVLAN.sys"));
    EXPECT_TRUE(std::filesystem::exists(copy_));
}

}  // namespace
