// qvprint on a root the installer wizard set up, beside the logged-on user: the user's per-user
// process keeps the printer's questions through and after a run, qvprint prints on the wizard's
// printer whatever its name, and the installed per-user process takes no scripted answer from
// whoever installed it. The root's bookkeeping is closed to other users, and a damaged registry
// is restored for qvprint, the uninstall and the install, or named.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ceiling.h"
#include "install.h"
#include "machine_look.h"
#include "printer.h"
#include "process.h"
#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "render.h"
#include "sysroot_fixture.h"
#include "winreg.h"
#include "winspool.h"
#include "winsvc.h"
#include "windows.h"

namespace {

constexpr char16_t kServers[] = u"SOFTWARE\\Varnel Systems\\QV-4100UPMM\\Servers";
constexpr char16_t kUsbServer[] = u"WBF_QV-4100U";
constexpr char16_t kMonitorService[] = u"QV-4100UPMM";
constexpr char16_t kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

bool KeyExists(const char16_t* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool RunValueExists(const char16_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    const bool found = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

// The service control manager's state of the monitor service; 0 when none is registered.
DWORD MonitorServiceState()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return 0;
    DWORD state = 0;
    if (SC_HANDLE service = OpenServiceW(manager, kMonitorService, SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS status = {};
        if (QueryServiceStatus(service, &status)) state = status.dwCurrentState;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

using qvtest::WaitFor;

// The monitor service's entry for a message server: its user and pipe; empty when none is held.
std::u16string ServerEntry(const char16_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServers, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    WCHAR text[600] = {};
    DWORD size = sizeof text - sizeof(WCHAR), type = 0;
    const bool read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return read ? std::u16string(text) : std::u16string();
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// What under `folder` (itself included) another local user (nobody) opens, for reading or for
// writing, tried in a child process of that user's.
std::vector<std::string> OpenedByAnotherUser(const std::string& folder)
{
    std::vector<std::string> paths{folder};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) paths.push_back(entry.path());
    int result[2];
    if (pipe(result) != 0) return {"(no pipe)"};
    const pid_t child = fork();
    if (child == 0) {
        // Only calls safe after fork in a threaded program.
        close(result[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        for (uint32_t i = 0; i < paths.size(); ++i) {
            int opened = open(paths[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (opened < 0) opened = open(paths[i].c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (opened < 0) continue;
            close(opened);
            if (write(result[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(4);
        }
        _exit(0);
    }
    close(result[1]);
    std::vector<std::string> opened;
    uint32_t index = 0;
    while (read(result[0], &index, sizeof index) == static_cast<ssize_t>(sizeof index)) opened.push_back(paths.at(index));
    close(result[0]);
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        opened.push_back("(the other user's child failed)");
    return opened;
}

struct QvprintRun {
    int status = -1;
    std::string said;  // standard output and error
};

class InstalledRoot : public qvtest::SysRootTest {
protected:
    void SetUp() override { std::filesystem::create_directories(root_.Path() + "/c/QvTest"); }

    // The wizard's uninstall of the model, as the administrator answers it; its closing text.
    std::u16string Uninstall()
    {
        std::u16string outcome;
        std::string error;
        const bool ran = qvprint::RunSetupWizard(qvprint::SetupDiskFolder(qvtest::BinDir()), 0,
                                                 qvprint::UninstallAnswers(qvprint::kModelName), outcome, error);
        EXPECT_TRUE(ran) << error;
        return outcome;
    }
    // The wizard's install of `printer` on the new USB port `port`, as the administrator answers it.
    void Install(const std::u16string& printer, const char* port)
    {
        setenv("QV_SETUPSUPPORT_PORT", port, 1);
        std::u16string outcome;
        std::string error;
        const bool ran = qvprint::RunSetupWizard(qvprint::SetupDiskFolder(qvtest::BinDir()), 1,
                                                 qvprint::InstallAnswers(printer, qvprint::kUsbMonitor), outcome, error);
        unsetenv("QV_SETUPSUPPORT_PORT");
        ASSERT_TRUE(ran) << error;
        ASSERT_EQ(outcome, qvprint::kInstallComplete);
    }
    // The user at the desktop, scripted for the test: the installed per-user process gives
    // `answer` to every question (0 cancel, 1 retry) and notes each in C:\QvTest\alert-answered.
    void ScriptTheUser(const char* answer) { std::ofstream(root_.Path() + "/c/QvTest/alert-answer") << answer << "\n"; }
    std::string Answered() { return MachineFile(root_.Path() + "/c/QvTest/alert-answered"); }
    // What the installed per-user process reported (its output went where its installer's did).
    std::string PerUserReport() { return MachineFile(root_.Path() + "/setup-answers/host.out"); }

    QvprintRun Qvprint(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {qvtest::BinDir() + "/qvprint", "--root", root_.Path()});
        arguments.insert(arguments.end(), {"--sides", "1", "--out", root_.Path() + "/out"});
        QvprintRun run;
        run.status = qvprint::RunProgram(arguments, root_.Path() + "/run.out");
        run.said = MachineFile(root_.Path() + "/run.out");
        return run;
    }

    // A one-sided card an application prints on `printer`, to an emulated printer with `faults`;
    // the port job's result, and whether a card came out printed.
    DWORD PrintFromAnApplication(const std::u16string& printer, const std::vector<std::string>& faults, bool* printed)
    {
        std::string error;
        qvprint::EmulatedPrinter emulator;
        const std::string record = root_.Path() + "/record";
        std::filesystem::create_directories(record);
        EXPECT_TRUE(emulator.Start(qvtest::BinDir(), false, record, faults, nullptr, error)) << error;
        qvprint::CardSettings card;
        card.printer = printer;
        qvprint::RenderedJob job;
        EXPECT_TRUE(qvprint::RenderCard(
            qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25GD.dll"), card, nullptr, nullptr, [](DWORD) {}, job, error))
            << error;
        const DWORD result =
            QvSendSpooledJobToPort(qvprint::PrinterPort(printer), printer, job.jobId, u"application card", {65536});
        emulator.Stop();
        *printed = false;
        for (const qvprint::PrinterCard& c : emulator.Cards()) *printed = *printed || (c.ejected && !c.front.empty());
        return result;
    }
};

// The logged-on user's per-user process serves the printer's questions. A qvprint run leaves the
// service's table as it found it: a jam an application's job meets afterwards still goes to the
// user, whose answer (cancel) ends that job unprinted; and a fault in a later qvprint run is the
// user's to answer too.
TEST_F(InstalledRoot, AQvprintRunLeavesThePrintersQuestionsWithTheUser)
{
    ScriptTheUser("0");
    ASSERT_NO_FATAL_FAILURE(Install(qvprint::kModelName, "QV4100U1"));
    ASSERT_TRUE(WaitFor([] { return !ServerEntry(kUsbServer).empty(); })) << PerUserReport();
    const std::u16string entry = ServerEntry(kUsbServer);

    const QvprintRun run = Qvprint({});
    ASSERT_EQ(run.status, 0) << run.said;
    EXPECT_NE(run.said.find("the printer's questions are put to"), std::string::npos) << run.said;
    EXPECT_EQ(ServerEntry(kUsbServer), entry) << "the run took the user's message server";

    bool printed = true;
    EXPECT_NE(PrintFromAnApplication(qvprint::kModelName, {"print:42/B2/00"}, &printed), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(printed) << "the jam was retried without asking the user";
    EXPECT_EQ(Answered(), "WBF_QV-4100U 0 Ink ribbon has run out.\n") << PerUserReport();

    const QvprintRun fault = Qvprint({"--fault", "print:42/B2/00"});
    EXPECT_EQ(fault.status, 1) << fault.said;
    EXPECT_NE(fault.said.find("qvprint: printer fault: 'print' on card 1 answered sense 42/B2/00"), std::string::npos)
        << fault.said;
    EXPECT_EQ(Answered(), "WBF_QV-4100U 0 Ink ribbon has run out.\nWBF_QV-4100U 0 Ink ribbon has run out.\n");
    EXPECT_EQ(ServerEntry(kUsbServer), entry);
}

// The service library the monitor service runs on, replaced on the disk by text while the service
// runs (the running service keeps its copy in memory): the service program cannot start for its
// own removal, so the uninstall stops the service itself and removes it with its values, and
// the machine installs again to a printer whose jam question reaches the user.
TEST_F(InstalledRoot, ADamagedServiceLibraryIsUninstalledAndInstalledAgain)
{
    ScriptTheUser("0");
    ASSERT_NO_FATAL_FAILURE(Install(qvprint::kModelName, "QV4100U1"));
    ASSERT_TRUE(WaitFor([] { return !ServerEntry(kUsbServer).empty(); })) << PerUserReport();
    ASSERT_EQ(MonitorServiceState(), DWORD(SERVICE_RUNNING));
    const std::filesystem::path library = root_.Path() + "/c/Windows/System32/ZNT25PM_RT.dll";
    ASSERT_TRUE(std::filesystem::exists(library));
    std::ofstream(library.string() + ".text") << "not a library\r\n";
    std::filesystem::rename(library.string() + ".text", library);

    EXPECT_EQ(Uninstall(), qvprint::kUninstallComplete);
    EXPECT_EQ(MonitorServiceState(), 0u) << "the service stayed registered";
    EXPECT_FALSE(RunValueExists(kMonitorService));
    EXPECT_FALSE(KeyExists(kServers));
    EXPECT_FALSE(std::filesystem::exists(library));

    ASSERT_NO_FATAL_FAILURE(Install(qvprint::kModelName, "QV4100U1"));
    EXPECT_EQ(MonitorServiceState(), DWORD(SERVICE_RUNNING));
    ASSERT_TRUE(WaitFor([] { return !ServerEntry(kUsbServer).empty(); })) << PerUserReport();
    bool printed = true;
    EXPECT_NE(PrintFromAnApplication(qvprint::kModelName, {"print:42/B2/00"}, &printed), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(printed);
    EXPECT_NE(Answered().find("WBF_QV-4100U 0 Ink ribbon has run out.\n"), std::string::npos) << PerUserReport();
    EXPECT_EQ(PrintFromAnApplication(qvprint::kModelName, {}, &printed), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(printed);
}

// The wizard proposes the model's name "QV-4100" for the printer: qvprint prints on it as
// installed and changes nothing of the machine (no printer, port, lock key, scheduled
// replacement or restart marker of its own). With a second printer of the driver the run asks
// which one, and --printer-name chooses.
TEST_F(InstalledRoot, QvprintPrintsOnTheWizardsPrinterWhateverItsName)
{
    ASSERT_NO_FATAL_FAILURE(Install(qvprint::kModelName, "QV4100U1"));
    const auto before = Machine(root_.Path());
    const QvprintRun run = Qvprint({});
    ASSERT_EQ(run.status, 0) << run.said;
    EXPECT_NE(run.said.find("printer  QV-4100: QV-4100 (emulated) on USB, port QV4100U1"), std::string::npos) << run.said;
    EXPECT_EQ(Changes(before, Machine(root_.Path())), "");

    std::u16string office = u"Office cards", port = u"QV4100U1", driver = qvprint::kModelName, processor = u"winprint",
                   type = u"RAW";
    PRINTER_INFO_2W info = {};
    info.pPrinterName = office.data();
    info.pPortName = port.data();
    info.pDriverName = driver.data();
    info.pPrintProcessor = processor.data();
    info.pDatatype = type.data();
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(added, nullptr) << GetLastError();
    ClosePrinter(added);
    const auto two = Machine(root_.Path());

    const QvprintRun several = Qvprint({});
    EXPECT_EQ(several.status, 2) << several.said;
    EXPECT_NE(several.said.find("qvprint: several QV-4100 printers are installed on this root: \"Office cards\" (port "
                                "QV4100U1), \"QV-4100\" (port QV4100U1); choose one with --printer-name"),
              std::string::npos)
        << several.said;
    const QvprintRun chosen = Qvprint({"--printer-name", "office CARDS"});
    EXPECT_EQ(chosen.status, 0) << chosen.said;
    EXPECT_NE(chosen.said.find("printer  Office cards: "), std::string::npos) << chosen.said;
    const QvprintRun unknown = Qvprint({"--printer-name", "Lobby"});
    EXPECT_EQ(unknown.status, 2) << unknown.said;
    EXPECT_NE(unknown.said.find("qvprint: no QV-4100 printer named \"Lobby\" is installed on this root; installed: "),
              std::string::npos)
        << unknown.said;
    EXPECT_EQ(Changes(two, Machine(root_.Path())), "");
}

// Another local user opens nothing of the root's bookkeeping, whatever a file's own mode: neither
// the locks whose hold would stall every print, nor the registry, the service table, the
// printer's record of the user's cards or the programs' log. A root made before (its bookkeeping
// open to others) is closed by the next program that uses it.
TEST_F(InstalledRoot, AnotherUserOpensNothingOfTheRootsBookkeeping)
{
    if (geteuid() != 0) GTEST_SKIP() << "taking another user's identity needs root rights";
    ASSERT_NO_FATAL_FAILURE(Install(qvprint::kModelName, "QV4100U1"));
    const std::string bookkeeping = root_.Path() + "/.qv";
    // As a root of an older platform left it.
    ASSERT_EQ(chmod(root_.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(bookkeeping.c_str(), 0755), 0);
    for (const auto& entry : std::filesystem::directory_iterator(bookkeeping)) {
        if (entry.is_regular_file()) {
            ASSERT_EQ(chmod(entry.path().c_str(), 0644), 0);
        }
    }
    // The check itself opens what is open to others (the root's programs still running close the
    // bookkeeping again at any moment: a folder beside it shows it).
    const std::string open = root_.Path() + "/open";
    ASSERT_TRUE(std::filesystem::create_directory(open));
    std::ofstream(open + "/file") << "x";
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    ASSERT_EQ(chmod((open + "/file").c_str(), 0644), 0);
    EXPECT_EQ(OpenedByAnotherUser(open).size(), 2u);

    const QvprintRun run = Qvprint({});
    ASSERT_EQ(run.status, 0) << run.said;
    for (const char* made : {"registry", "registry.lock", "share.lock", "shm/.lock", "qvprint.lock", "spooler/queue"})
        EXPECT_TRUE(std::filesystem::exists(bookkeeping + "/" + made)) << made;
    EXPECT_FALSE(std::filesystem::is_empty(bookkeeping + "/printer-record"));
    const std::vector<std::string> opened = OpenedByAnotherUser(bookkeeping);
    std::string list;
    for (const std::string& path : opened) list += path + "\n";
    EXPECT_TRUE(opened.empty()) << list;
}

// A registry store cut to half is restored from its last good state by the next program, which
// says so once: qvprint prints, the uninstall removes the printer, the install installs it
// again. One with no good state kept ends qvprint, the uninstall and the install at once, each
// naming it, with nothing done and the store left as it is.
TEST_F(InstalledRoot, ACutRegistryIsRestoredForQvprintTheUninstallAndTheInstall)
{
    ASSERT_NO_FATAL_FAILURE(Install(qvprint::kModelName, "QV4100U1"));
    const std::string store = root_.Path() + "/.qv/registry";
    auto cut = [&] {
        const std::string whole = MachineFile(store);
        std::ofstream(store, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
    };
    const std::string restored = "The registry " + store + " was damaged: it is restored from its last good state";
    cut();
    QvprintRun run = Qvprint({});
    EXPECT_EQ(run.status, 0) << run.said;
    EXPECT_EQ(Count(run.said, "note     " + restored), 1u) << run.said;

    cut();
    EXPECT_EQ(Uninstall(), qvprint::kUninstallComplete);
    EXPECT_EQ(MonitorServiceState(), 0u) << "the service stayed registered";
    EXPECT_FALSE(KeyExists(kServers));
    cut();
    ASSERT_NO_FATAL_FAILURE(Install(qvprint::kModelName, "QV4100U1"));
    run = Qvprint({});
    EXPECT_EQ(run.status, 0) << run.said;

    cut();
    ASSERT_EQ(unlink((store + ".previous").c_str()), 0);
    run = Qvprint({});
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.said, "qvprint: the registry " + store + " is damaged, and no good state of it is kept to restore it from\n");
    const std::string damaged = MachineFile(store);
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "uninstall" : "install");
        std::u16string outcome;
        std::string error;
        EXPECT_FALSE(qvprint::RunSetupWizard(qvprint::SetupDiskFolder(qvtest::BinDir()), mode,
                                             mode == 0 ? qvprint::UninstallAnswers(qvprint::kModelName)
                                                       : qvprint::InstallAnswers(qvprint::kModelName, qvprint::kUsbMonitor),
                                             outcome, error));
        EXPECT_EQ(outcome, u"");
        EXPECT_NE(error.find("the registry " + store + " is damaged, and no good state of it is kept to restore it from: "
                             "nothing was installed or removed"),
                  std::string::npos)
            << error;
    }
    // The desktop programs end at once too, naming the store, rather than showing a window of
    // nothing or telling of a printer never installed (bounded: one that waits on is a fault).
    for (const std::vector<std::string>& program : std::vector<std::vector<std::string>>{
             {"QV4100StatusTool"}, {"setup"}, {"qvdesktop", "properties"}}) {
        SCOPED_TRACE(program[0]);
        std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "120", qvtest::BinDir() + "/" + program[0]};
        argv.insert(argv.end(), program.begin() + 1, program.end());
        EXPECT_EQ(qvprint::RunProgram(argv, root_.Path() + "/desktop.out"), 5);
        EXPECT_EQ(MachineFile(root_.Path() + "/desktop.out"),
                  program[0] + ": the registry " + store +
                      " is damaged, and no good state of it is kept to restore it from: the program did not start\n");
    }
    EXPECT_EQ(MachineFile(store), damaged);
}

// An administrator's environment is not the user's: the per-user process the installation
// starts takes no scripted answer from it. With nobody at a desktop it serves no questions, so a
// jam is retried as the monitor retries when nobody is asked, not cancelled by the installer's
// leftover.
TEST_F(InstalledRoot, TheInstalledPerUserProcessTakesNoAnswerFromItsInstaller)
{
    setenv("QV_ALERT_ANSWER", "0", 1);
    Install(qvprint::kModelName, "QV4100U1");
    unsetenv("QV_ALERT_ANSWER");
    ASSERT_TRUE(WaitFor([this] {
        const std::string report = PerUserReport();
        return report.find("USER ") != std::string::npos || report.find("SERVING WBF_QV-4100N") != std::string::npos;
    })) << PerUserReport();
    EXPECT_NE(PerUserReport().find("USER nobody"), std::string::npos) << PerUserReport();
    EXPECT_EQ(ServerEntry(kUsbServer), u"");
    bool printed = false;
    EXPECT_EQ(PrintFromAnApplication(qvprint::kModelName, {"print:42/B2/00"}, &printed), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(printed);
}

// The process whose server holds `entry` ("user<TAB>QvMessageServer.<pid>.<n>"); 0 for none.
pid_t HolderOf(const std::u16string& entry)
{
    const std::string text = qv::Utf8FromUtf16(entry);
    const size_t at = text.find("QvMessageServer.");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(text.c_str() + at + 16));
}

bool SetServiceRunning(bool running)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, kMonitorService, SERVICE_ALL_ACCESS) : nullptr;
    SERVICE_STATUS status = {};
    if (service != nullptr) {
        if (running) StartServiceW(service, 0, nullptr);
        else ControlService(service, SERVICE_CONTROL_STOP, &status);
        CloseServiceHandle(service);
    }
    if (manager != nullptr) CloseServiceHandle(manager);
    return WaitFor([running] { return MonitorServiceState() == (running ? SERVICE_RUNNING : SERVICE_STOPPED); });
}

// The per-user process started on the user's desktop as at a logon (the installation's program),
// which asks the scripted person; it is up once it says whom it serves.
class DesktopProcess {
public:
    explicit DesktopProcess(const std::string& root)
    {
        const std::string program = root + "/c/Windows/System32/ZNT25PM_SV.EXE";
        started_ = program_.Start({program, "-uimanage"}, [this](const std::string& line) {
            if (line.rfind("USER ", 0) == 0) up_ = true;
        }, [] {}, {"LD_LIBRARY_PATH=" + qvtest::BinDir()});
    }
    ~DesktopProcess() { program_.Stop(); }
    bool Up() { return started_ && WaitFor([this] { return up_.load(); }); }
    // Its process id: the child of this test running the program.
    DWORD Id() const
    {
        std::ifstream children("/proc/self/task/" + std::to_string(gettid()) + "/children");
        for (std::string pid; children >> pid;) {
            std::ifstream comm("/proc/" + pid + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "ZNT25PM_SV.EXE") return static_cast<DWORD>(std::stoul(pid));
        }
        return 0;
    }

private:
    qvprint::ChildProgram program_;
    bool started_ = false;
    std::atomic<bool> up_{false};
};

// The per-user process asked to end, with the service stopped: its names stay in the table.
void EndPerUserProcess(DWORD pid, const std::string& root)
{
    std::ofstream(root + "/c/QvTest/stop." + std::to_string(pid)).flush();
    EXPECT_TRUE(WaitFor([pid] { return kill(static_cast<pid_t>(pid), 0) != 0; })) << "the per-user process runs on";
}

// With the installed service stopped, the per-user process started on the desktop and qvprint
// meet at the service's start, in either order of registering the name: the desktop's comes
// first, or qvprint's first and the desktop's over it. Either way the person is asked, the run
// says so, and the desktop keeps its name after the run.
TEST_F(InstalledRoot, ThePrintersQuestionReachesTheDesktopWhicheverRegistersFirst)
{
    ScriptTheUser("0");
    ASSERT_NO_FATAL_FAILURE(Install(qvprint::kModelName, "QV4100U1"));
    ASSERT_TRUE(WaitFor([] { return !ServerEntry(kUsbServer).empty(); })) << PerUserReport();
    DWORD perUser = static_cast<DWORD>(HolderOf(ServerEntry(kUsbServer)));
    std::string answered;
    for (const bool desktopFirst : {true, false}) {
        SCOPED_TRACE(desktopFirst ? "the desktop first" : "qvprint first");
        ASSERT_TRUE(SetServiceRunning(false));
        EndPerUserProcess(perUser, root_.Path());
        std::unique_ptr<DesktopProcess> desktop;
        if (desktopFirst) {
            // Waiting for the service, as at a logon before it runs.
            desktop = std::make_unique<DesktopProcess>(root_.Path());
            ASSERT_TRUE(desktop->Up());
            perUser = desktop->Id();
        }
        QvprintRun run;
        std::thread qvprint([&] { run = Qvprint({"--fault", "print:42/B2/00"}); });
        if (!desktopFirst) {
            // qvprint's name, held while the desktop's process starts and takes it over.
            // It is held once it has noted its name in the root, its look at the table done: a
            // program stopped while it reads the registry would hold the service's writes back.
            pid_t runs = 0;
            EXPECT_TRUE(WaitFor([&] {
                runs = HolderOf(ServerEntry(kUsbServer));
                return runs != 0 && runs != static_cast<pid_t>(perUser) &&  // not the ended process's
                       std::filesystem::exists(root_.Path() + "/.qv/qvprint-server-WBF_QV-4100U");
            }));
            if (runs != 0) kill(runs, SIGSTOP);
            desktop = std::make_unique<DesktopProcess>(root_.Path());
            EXPECT_TRUE(desktop->Up());
            perUser = desktop->Id();
            EXPECT_TRUE(WaitFor([&] { return HolderOf(ServerEntry(kUsbServer)) == static_cast<pid_t>(perUser); }))
                << perUser << " " << qv::Utf8FromUtf16(ServerEntry(kUsbServer))
                << MachineFile(root_.Path() + "/.qv/services/qv-4100upmm.log");
            if (runs != 0) kill(runs, SIGCONT);
        }
        qvprint.join();
        EXPECT_EQ(run.status, 1) << run.said;
        EXPECT_NE(run.said.find("user     the printer's questions are put to user on the desktop"), std::string::npos)
            << run.said;
        EXPECT_NE(run.said.find("waiting: 'print' on card 1 answered sense 42/B2/00: the printer's question is on user's "
                                "desktop"),
                  std::string::npos)
            << run.said;
        EXPECT_EQ(run.said.find("fault    "), std::string::npos)
            << "answered at the terminal: " << run.said << MachineFile(root_.Path() + "/.qv/services/qv-4100upmm.log");
        answered += "WBF_QV-4100U 0 Ink ribbon has run out.\n";
        EXPECT_EQ(Answered(), answered) << run.said << PerUserReport();
        EXPECT_EQ(HolderOf(ServerEntry(kUsbServer)), static_cast<pid_t>(perUser)) << "the desktop lost its name";
    }
}

}  // namespace
