// The package's life on one machine, as an administrator lives it: a fresh system root, the setup
// launcher from the setup disk the build lays out, its menu's "Install" of the printer driver and
// the status monitor (the installer wizard through to "complete", the monitor service installed
// and running), then the printer driver for the Ethernet connection; a card printed on each
// installed printer, over USB and over TCP/IP, to emulated printers, and a fault on the way put
// to the user through the installed monitor service; the status monitor started from where its
// installer put it; then the menu's "Uninstall" of both and a restart. Afterwards the root holds
// what it held before and exactly what the installer leaves behind by design.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ceiling.h"
#include "command_line.h"
#include "install.h"
#include "launcher.h"
#include "ports.h"
#include "printer.h"
#include "process.h"
#include "qvplat/process.h"
#include "qvplat/restart.h"
#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "qvui.h"
#include "render.h"
#include "res/resource.h"
#include "sysroot_fixture.h"
#include "winreg.h"
#include "winspool.h"
#include "winsvc.h"
#include "qvutf16.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kMenu[] = u"Card Printer";
constexpr char16_t kAgreement[] = u"Software License Agreement";
constexpr char16_t kLanPrinter[] = u"QV-4100 Card Printer LAN";
constexpr char16_t kStatusKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QV4100StatusTool";

constexpr char16_t kMonitorService[] = u"QV-4100UPMM";
constexpr char16_t kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\run";
constexpr char16_t kServerTable[] = u"SOFTWARE\\Varnel Systems\\QV-4100UPMM\\Servers";
constexpr char16_t kUsbServer[] = u"WBF_QV-4100U";

// What the installer leaves behind by design after its own uninstall: nothing. The libraries a
// port monitor's installation copies into the system folder go with the last monitor that lists
// them.
const std::set<std::string> kStays = {};

// Every key and value name below `key`, as "key <path>" and "value <path>\<name>".
void ListRegistry(HKEY key, const std::string& path, std::set<std::string>& out)
{
    out.insert("key " + path);
    WCHAR name[512];
    for (DWORD i = 0;; ++i) {
        DWORD length = 512;
        if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.insert("value " + path + "\\" + qv::Utf8FromUtf16(std::u16string(name, length)));
    }
    for (DWORD i = 0;; ++i) {
        DWORD length = 512;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY child = nullptr;
        const std::u16string sub(name, length);
        if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
        ListRegistry(child, path + "\\" + qv::Utf8FromUtf16(sub), out);
        RegCloseKey(child);
    }
}

// What the machine holds: the files and folders of drive C: and the registry (the spooler's
// printers, ports, monitors and drivers and the service manager's services live there).
std::set<std::string> Machine()
{
    std::set<std::string> contents;
    const fs::path drive = fs::path(qvplat::SysRoot()) / "c";
    for (auto it = fs::recursive_directory_iterator(drive); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = it->path().lexically_relative(drive).string();
        std::replace(relative.begin(), relative.end(), '/', '\\');
        contents.insert((it->is_directory() ? "folder C:\\" : "file C:\\") + relative);
    }
    ListRegistry(HKEY_LOCAL_MACHINE, "HKLM", contents);
    ListRegistry(HKEY_CURRENT_USER, "HKCU", contents);
    return contents;
}

std::vector<std::string> Difference(const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

std::u16string RegistryText(const std::u16string& path, LPCWSTR value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    WCHAR text[MAX_PATH] = {};
    DWORD size = sizeof text - sizeof(WCHAR), type = 0;
    const bool read = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return read ? std::u16string(text) : std::u16string();
}

// The monitor service's state as the service control manager reports it; 0 when there is no such
// service.
DWORD MonitorServiceState()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, kMonitorService, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status = {};
    const bool read = service != nullptr && QueryServiceStatus(service, &status);
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
    return read ? status.dwCurrentState : 0;
}

// The monitor service's per-user processes started on the root so far (the service library
// starts one when it installs the service), by the root's process log.
std::vector<int> PerUserProcesses()
{
    std::ifstream log(qvplat::SysRootFile(".qv/process.log"));
    std::vector<int> found;
    for (std::string line; std::getline(log, line);) {
        int pid = 0;
        if (std::sscanf(line.c_str(), "CreateProcessW pid=%d", &pid) == 1 &&
            line.find("ZNT25PM_SV.EXE\" -uimanage") != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

// True while `pid` runs the monitor service's program (a number that came round again to another
// program is not it).
bool RunsServiceProgram(int pid)
{
    if (!qvplat::HostProcessAlive(static_cast<uint32_t>(pid))) return false;
    return qvtest::CommandLine(pid).find("ZNT25PM_SV") != std::string::npos;
}

// Whether the process of /proc/PID `process` runs `file`, whatever its command line says.
bool Runs(const fs::path& process, const fs::path& file)
{
    std::error_code error;
    const fs::path program = fs::read_symlink(process / "exe", error);
    return !error && fs::equivalent(program, file, error);
}

// What a restart does to the user's session: the per-user processes end (each is asked through
// the stop file the program watches, which goes again afterwards), and so does a service program
// of this machine that its removal gave up waiting for (a loaded machine stops it slowly).
void EndPerUserProcesses()
{
    const fs::path stops = fs::path(qvplat::SysRoot()) / "c" / "QvTest";
    for (int pid : PerUserProcesses()) {
        if (!RunsServiceProgram(pid)) continue;
        fs::create_directories(stops);
        std::ofstream(stops / ("stop." + std::to_string(pid)));
        EXPECT_TRUE(qvtest::WaitFor([pid] { return !RunsServiceProgram(pid); })) << "per-user process " << pid;
    }
    std::error_code ignored;
    fs::remove_all(stops, ignored);
    // Looked for by the file a process runs until one look finds none and the file is free: a
    // program still starting when a look was taken shows up in the next, and a killed one whose
    // first thread has gone no longer shows its file, which its other threads hold until they end.
    const fs::path installed = fs::path(qvplat::SysRoot()) / "c/Windows/System32/ZNT25PM_SV.EXE";
    EXPECT_TRUE(qvtest::WaitFor([&installed] {
        bool found = false;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
            const int pid = std::atoi(entry.path().filename().c_str());
            if (pid <= 0 || !Runs(entry.path(), installed)) continue;
            kill(pid, SIGKILL);
            found = true;
        }
        // A program's file that something runs cannot be opened for writing (nothing is written).
        const int file = open(installed.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const bool running = file < 0 && errno == ETXTBSY;
        if (file >= 0) close(file);
        return !found && !running;
    })) << "a service program of this machine did not end";
}

// The file operations waiting for the restart, one "source -> target" (or "source deleted") a line,
// for a failure's message.
std::string PendingAtRestart()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return " none";
    DWORD size = 0, type = 0;
    std::vector<WCHAR> list;
    if (RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        list.resize(size / sizeof(WCHAR) + 2, 0);
        RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<LPBYTE>(list.data()), &size);
    }
    RegCloseKey(key);
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        std::u16string name;
        while (at < list.size() && list[at] != 0) name.push_back(list[at++]);
        ++at;
        names.push_back(qv::Utf8FromUtf16(name));
    }
    std::string said;
    for (size_t i = 0; i + 1 < names.size() && !names[i].empty(); i += 2)
        said += "\n  " + names[i] + (names[i + 1].empty() ? " deleted" : " -> " + names[i + 1]);
    return said.empty() ? " none" : said;
}

// A command line with its NUL separators as blanks, for a message.
std::string Printable(std::string line)
{
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

// Who holds `file` on this machine, for a failure's message: the processes that run it, map it
// or have it open, each with its command line.
std::string Holders(const fs::path& file)
{
    std::string said;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::string how = Runs(entry.path(), file) ? " runs it" : "";
        std::ifstream maps(entry.path() / "maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find(file.string()) != std::string::npos) {
                how += " maps it";
                break;
            }
        // Stepped with an error code: a process that ends meanwhile takes its folder along.
        for (fs::directory_iterator fd(entry.path() / "fd", ignored), end; fd != end; fd.increment(ignored)) {
            std::error_code error;
            if (fs::read_symlink(fd->path(), error) == file && !error) how += " has it open";
        }
        if (how.empty()) continue;
        said += "\n  " + std::to_string(pid) + how + ": " + Printable(qvtest::CommandLine(entry.path()));
    }
    return said.empty() ? " none" : said;
}

// Ends process `pid` and every process below it (those are found first: a process whose parent
// ends is no longer seen below it).
void EndProcessTree(int pid)
{
    std::vector<int> tree = {pid};
    for (size_t at = 0; at < tree.size(); ++at) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
            const int child = std::atoi(entry.path().filename().c_str());
            if (child > 0 && qvtest::ParentOf(child) == tree[at]) tree.push_back(child);
        }
    }
    for (int process : tree) kill(process, SIGKILL);
}

class InstallRoad : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        qvui::ResetResponder();
        qvplat::SetSystemSetting("SystemLanguage", "0x0409");
        qvplat::SetSystemSetting("Administrator", "1");
        disk_ = qvprint::SetupDiskFolder(qvtest::BinDir());
        // The machine as Windows comes: its folders and the spooler's, service manager's and
        // uninstall lists' keys exist before any package.
        WCHAR temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        CreateDirectoryW(u"C:\\Program Files", nullptr);
        for (const char16_t* folder :
             {u"C:\\Windows\\System32\\spool", u"C:\\Windows\\System32\\spool\\drivers",
              u"C:\\Windows\\System32\\spool\\drivers\\x64", u"C:\\Windows\\System32\\spool\\drivers\\x64\\3"})
            CreateDirectoryW(folder, nullptr);
        for (const char16_t* path :
             {u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
              u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors",
              u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers",
              u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3",
              u"SYSTEM\\CurrentControlSet\\Services", u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
              u"Software\\Microsoft\\Windows\\CurrentVersion\\Run"}) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        record_ = root_.Path() + "/record";
        fs::create_directories(record_);
    }
    void TearDown() override
    {
        printer_.Stop();
        if (launcher_.valid()) {
            // A case that stopped half-way leaves the launcher showing a dialog, which is closed
            // (whatever its title), or waiting for a program it started that has not ended, which
            // is ended with all it started: the launcher then goes on to its end, and no program
            // of the run outlives the case.
            std::string waited;
            while (launcher_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                if (CloseLauncherWindows()) continue;
                for (int pid : LauncherPrograms()) {
                    waited += "\n  " + std::to_string(pid) + ": " + Printable(qvtest::CommandLine(pid));
                    EndProcessTree(pid);
                }
            }
            launcher_.get();
            EXPECT_TRUE(waited.empty()) << "the launcher still waited for programs it started, ended now:" << waited;
        }
        // The installed service and its per-user process end with the machine.
        if (MonitorServiceState() != 0) {
            SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            if (SC_HANDLE service = OpenServiceW(manager, kMonitorService, SERVICE_ALL_ACCESS)) {
                SERVICE_STATUS status = {};
                ControlService(service, SERVICE_CONTROL_STOP, &status);
                qvtest::WaitFor([] { return MonitorServiceState() == SERVICE_STOPPED; });
                CloseServiceHandle(service);
            }
            CloseServiceHandle(manager);
        }
        EndPerUserProcesses();
    }

    // The launcher from the setup disk, as a person starts it; its agreement accepted.
    HWND StartLauncher()
    {
        const std::u16string program = u"\"" + qvplat::WindowsPath(disk_ + "/setup.exe") + u"\"";
        std::error_code none;
        const auto logged = fs::file_size(qvplat::SysRootFile(".qv/process.log"), none);
        launcherLog_ = none ? 0 : logged;
        launcherThread_ = 0;
        launcher_ = std::async(std::launch::async, [this, program] {
            launcherThread_ = GetCurrentThreadId();
            return launcher::RunLauncher(GetModuleHandleW(nullptr), program.c_str());
        });
        HWND agreement = qvui::WaitForWindowTitled(kAgreement);
        EXPECT_NE(agreement, nullptr);
        if (agreement == nullptr) return nullptr;
        EXPECT_TRUE(qvui::Click(qvui::FindControl(agreement, IDC_AGREE, false)));
        EXPECT_TRUE(qvui::PressButton(agreement, IDOK));
        return Menu(agreement);
    }
    // The menu shown after `previous` (which closes first); the launcher waits for the programs
    // it starts, so the menu comes back once they have ended. None when the launcher ended
    // instead, or when a program it waits for does not end within the ceiling, which stays well
    // inside the guard on the whole program so that the case ends with its failure said.
    HWND Menu(HWND previous)
    {
        HWND menu = nullptr;
        qvtest::WaitFor(
            [&] {
                if (previous != nullptr && IsWindow(previous)) return false;
                menu = qvui::WaitForWindowTitled(kMenu, 0);
                return menu != nullptr || launcher_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            },
            300);
        return menu;
    }
    // Posts WM_CLOSE to every window the launcher shows; false when it shows none.
    bool CloseLauncherWindows()
    {
        struct Search {
            DWORD thread;
            bool found;
        } search = {launcherThread_.load(), false};
        EnumWindows(
            [](HWND window, LPARAM context) -> BOOL {
                auto* s = reinterpret_cast<Search*>(context);
                if (GetWindowThreadProcessId(window, nullptr) == s->thread && IsWindowVisible(window)) {
                    PostMessageW(window, WM_CLOSE, 0, 0);
                    s->found = true;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    // The programs the launcher started (since its start, by the root's process log) that still
    // run as this process's children.
    std::vector<int> LauncherPrograms()
    {
        std::ifstream log(qvplat::SysRootFile(".qv/process.log"));
        log.seekg(static_cast<std::streamoff>(launcherLog_));
        std::vector<int> running;
        for (std::string line; std::getline(log, line);) {
            int pid = 0;
            if (std::sscanf(line.c_str(), "CreateProcessW pid=%d", &pid) == 1 && qvtest::ParentOf(pid) == getpid() &&
                qvplat::HostProcessAlive(static_cast<uint32_t>(pid)))
                running.push_back(pid);
        }
        return running;
    }
    HWND Item(HWND window, int id) { return qvui::FindControl(window, id, false); }
    int ExitLauncher(HWND menu)
    {
        EXPECT_TRUE(qvui::Click(Item(menu, IDC_EXIT)));
        return launcher_.get();
    }

    // One two-sided card sent on `printer` through its port to an emulated printer that has
    // `faults`; `result` is the port job's. The printer has stopped afterwards.
    void SendCard(const std::u16string& printer, bool network, const std::vector<std::string>& faults, DWORD* result)
    {
        std::string error;
        ASSERT_TRUE(printer_.Start(qvtest::BinDir(), network, record_, faults, nullptr, error)) << error;
        qvprint::CardSettings card;
        card.printer = printer;
        card.twoSided = true;
        qvprint::RenderedJob job;
        ASSERT_TRUE(qvprint::RenderCard(
            qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25GD.dll"), card, nullptr, nullptr, [](DWORD) {}, job, error))
            << error;
        *result = QvSendSpooledJobToPort(qvprint::PrinterPort(printer), printer, job.jobId, u"card", {65536});
        printer_.Stop();
    }

    // One card printed on `printer`.
    void PrintCard(const std::u16string& printer, bool network)
    {
        DWORD result = 0;
        ASSERT_NO_FATAL_FAILURE(SendCard(printer, network, {}, &result));
        EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
        const std::vector<qvprint::PrinterCard> cards = printer_.Cards();
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_TRUE(cards[0].ejected);
        EXPECT_FALSE(cards[0].front.empty());
        EXPECT_FALSE(cards[0].back.empty());
    }

    // A jam while the card turns between its sides, on `printer`: the port monitor asks the job's
    // owner through the monitor service, whose per-user process answers as the user does (cancel,
    // scripted 0): the job ends with the failure and nothing more is printed on the card.
    void PrintCardCancelledAtAFault(const std::u16string& printer)
    {
        DWORD result = 0;
        ASSERT_NO_FATAL_FAILURE(SendCard(printer, false, {"retransfer+turn:03/91/00"}, &result));
        EXPECT_NE(result, static_cast<DWORD>(ERROR_SUCCESS));
        const std::vector<qvprint::PrinterCommand> commands = printer_.Commands();
        auto jam = std::find_if(commands.begin(), commands.end(),
                                [](const qvprint::PrinterCommand& c) { return c.step == "retransfer+turn"; });
        ASSERT_NE(jam, commands.end());
        EXPECT_TRUE(jam->Failed());
        EXPECT_EQ(std::count_if(jam, commands.end(), [](const qvprint::PrinterCommand& c) { return c.step == "print"; }),
                  0);
    }

    // The status monitor, started from where its installer put it, finds the USB printer and
    // keeps reading its state.
    void ExpectStatusMonitorReadsThePrinter()
    {
        const std::u16string folder = RegistryText(kStatusKey, u"InstallLocation");
        ASSERT_FALSE(folder.empty());
        std::string error;
        ASSERT_TRUE(printer_.Start(qvtest::BinDir(), false, record_, {}, nullptr, error)) << error;
        std::u16string line = u"\"" + folder + u"\\QV4100StatusTool.exe\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        ASSERT_TRUE(
            CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
        auto statusReads = [this] {
            size_t reads = 0;
            for (const qvprint::PrinterCommand& command : printer_.Commands()) reads += command.step == "status";
            return reads;
        };
        bool read = false;
        for (int i = 0; i < 6000 && !read; ++i) {
            read = statusReads() >= 2;
            if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(read) << "the status monitor read the printer's state fewer than twice";
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &code));
        EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE)) << "the status monitor ended";
        TerminateProcess(started.hProcess, 0);
        WaitForSingleObject(started.hProcess, INFINITE);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        printer_.Stop();
    }

    // The user at the desktop, scripted: the installed per-user process gives `answer` to every
    // question (0 cancel) and notes each in C:\QvTest\alert-answered.
    void ScriptTheUser(const char* answer)
    {
        const fs::path script = fs::path(qvplat::SysRoot()) / "c" / "QvTest";
        fs::create_directories(script);
        std::ofstream(script / "alert-answer") << answer << "\n";
    }
    std::string Answered()
    {
        std::ifstream file(fs::path(qvplat::SysRoot()) / "c/QvTest/alert-answered");
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    // `file` replaced by text, as a damaged disk or a careless copy leaves it (the running
    // programs keep what they loaded).
    void Damage(const fs::path& file)
    {
        ASSERT_TRUE(fs::exists(file)) << file;
        std::ofstream(file.string() + ".text") << "not a library\r\n";
        fs::rename(file.string() + ".text", file);
    }
    // The wizard's restart marker, which makes the next run offer only the restart.
    static fs::path RebootMarker()
    {
        WCHAR temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        return qvplat::HostPath(std::u16string(temp) + u"VLSETUP.rbt");
    }
    // The launcher's install of the printer driver over USB (and of the status monitor with
    // `statusMonitor`), to its end.
    void InstallDriverThroughTheLauncher(bool statusMonitor = false)
    {
        setenv("QV_SETUPSUPPORT_PORT", "USB001", 1);
        HWND menu = StartLauncher();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(qvui::Tick(Item(menu, IDC_INSTALL_DRIVER), true));
        EXPECT_TRUE(qvui::Tick(Item(menu, IDC_INSTALL_MONITOR), statusMonitor));
        EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
        menu = Menu(menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(ExitLauncher(menu), 0);
        unsetenv("QV_SETUPSUPPORT_PORT");
        ASSERT_EQ(qvprint::PrinterPort(qvprint::kPrinterName), u"USB001");
    }
    // The printer driver installed over USB with its monitor service serving the user; then the
    // library the service runs on replaced by text on the disk.
    void InstallAndDamageTheServiceLibrary()
    {
        setenv("QV_HEADLESS", "1", 1);
        ScriptTheUser("0");
        ASSERT_NO_FATAL_FAILURE(InstallDriverThroughTheLauncher());
        ASSERT_TRUE(qvtest::WaitFor([] { return !RegistryText(kServerTable, kUsbServer).empty(); }));
        ASSERT_NO_FATAL_FAILURE(Damage(SystemFolder() / "ZNT25PM_RT.dll"));
    }
    static fs::path SystemFolder() { return fs::path(qvplat::SysRoot()) / "c/Windows/System32"; }
    static void ExpectNoServiceFiles()
    {
        for (const char* file : {"ZNT25PM_RT.dll", "ZNT25PM_SV.EXE"})
            EXPECT_FALSE(fs::exists(SystemFolder() / file)) << file;
    }
    // The launcher's uninstall of the printer driver, and of the status monitor, offered when
    // `statusMonitor` is installed, to its end.
    void UninstallDriverThroughTheLauncher(bool statusMonitor = false)
    {
        HWND menu = StartLauncher();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(qvui::Click(Item(menu, IDC_UNINSTALL)));
        EXPECT_TRUE(qvui::Tick(Item(menu, IDC_UNINSTALL_DRIVER), true));
        EXPECT_EQ(qvui::Checked(Item(menu, IDC_UNINSTALL_MONITOR)), statusMonitor);
        EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
        menu = Menu(menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(ExitLauncher(menu), 0);
        ASSERT_TRUE(qvprint::PrinterPort(qvprint::kPrinterName).empty());
    }
    // No monitor service any more: not registered, no value starting its program at logon, no
    // message servers, none of its per-user processes running.
    void ExpectNoServiceLeft()
    {
        EXPECT_EQ(MonitorServiceState(), 0u) << "the service stayed registered";
        EXPECT_TRUE(RegistryText(kRunKey, kMonitorService).empty());
        HKEY servers = nullptr;
        EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServerTable, 0, KEY_READ, &servers), ERROR_SUCCESS);
        if (servers != nullptr) RegCloseKey(servers);
        for (int pid : PerUserProcesses()) EXPECT_FALSE(RunsServiceProgram(pid)) << "per-user process " << pid;
    }
    // On the installed USB printer, a card printed and a jam put to the user; then the printer
    // driver uninstalled and the machine restarted, after which it holds what it held `before`.
    void PrintAndUninstall(const std::set<std::string>& before)
    {
        PrintCard(qvprint::kPrinterName, false);
        PrintCardCancelledAtAFault(qvprint::kPrinterName);
        EXPECT_NE(Answered().find("WBF_QV-4100U 0 "), std::string::npos) << "the jam was not put to the user";
        QvReleaseMonitors();
        ASSERT_NO_FATAL_FAILURE(UninstallDriverThroughTheLauncher());
        EndPerUserProcesses();
        EXPECT_TRUE(qvplat::RestartMachineFiles());
        ExpectTheMachineAsBefore(before);
    }
    // Where the wizard's setup host is killed: at a point of the setup-support library, or inside
    // the spooler call that sets a registry value (`value`, the end of its path below the hive).
    struct HostKill {
        const char* supportPoint = nullptr;
        const char* value = nullptr;
    };
    // The wizard of `mode` (1 install, 0 uninstall) run with `answers` and its setup host killed
    // at `at`: false when the run never got there.
    bool KillWizardAt(const HostKill& at, int mode, const std::string& answers)
    {
        const std::string log = record_ + "/support.log", sign = record_ + "/held";
        std::error_code ignored;
        fs::remove(log, ignored);
        fs::remove(sign, ignored);
        setenv("QV_SETUPSUPPORT_LOG", qv::Utf8FromUtf16(qvplat::WindowsPath(log)).c_str(), 1);
        if (at.supportPoint != nullptr) setenv("QV_SETUPSUPPORT_HOLD", at.supportPoint, 1);
        if (at.value != nullptr) {
            setenv("QV_REGISTRY_HOLD", at.value, 1);
            setenv("QV_REGISTRY_HOLD_SIGN", sign.c_str(), 1);
        }
        std::u16string outcome;
        std::string error;
        auto stopped = std::async(std::launch::async,
                                  [&] { return qvprint::RunSetupWizard(disk_, mode, answers, outcome, error); });
        auto logged = [&] {
            std::ifstream file(log);
            return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        };
        const bool held = qvtest::WaitFor(
            [&] {
                return at.value != nullptr ? fs::exists(sign)
                                           : logged().find("Hold " + std::string(at.supportPoint)) != std::string::npos;
            },
            300);
        // The setup host is this process's child that runs the disk's host program.
        int host = 0;
        for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
            const int pid = std::atoi(entry.path().filename().c_str());
            if (pid > 0 && qvtest::ParentOf(pid) == getpid() &&
                qvtest::CommandLine(pid).find("QvSetupHost.exe") != std::string::npos)
                host = pid;
        }
        if (host > 0) kill(host, SIGKILL);
        EXPECT_FALSE(stopped.get()) << qv::Utf8FromUtf16(outcome);
        unsetenv("QV_SETUPSUPPORT_HOLD");
        unsetenv("QV_REGISTRY_HOLD");
        unsetenv("QV_REGISTRY_HOLD_SIGN");
        EXPECT_TRUE(held) << (at.supportPoint != nullptr ? at.supportPoint : at.value) << " not reached:\n" << logged();
        EXPECT_GT(host, 0);
        return held && host > 0;
    }
    // The install run again, through to "complete", on USB001, and a card printed on it.
    void InstallAndPrint()
    {
        std::u16string outcome;
        std::string error;
        ASSERT_TRUE(qvprint::RunSetupWizard(
            disk_, 1, qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor), outcome, error))
            << error;
        ASSERT_EQ(outcome, qvprint::kInstallComplete);
        EXPECT_EQ(qvprint::PrinterPort(qvprint::kPrinterName), u"USB001");
        PrintCard(qvprint::kPrinterName, false);
    }
    // The uninstall, through to "deleted"; then the machine restarted holds what it held `before`.
    void UninstallToTheMachineOf(const std::set<std::string>& before)
    {
        std::u16string outcome;
        std::string error;
        QvReleaseMonitors();
        ASSERT_TRUE(qvprint::RunSetupWizard(disk_, 0, qvprint::UninstallAnswers(qvprint::kModelName), outcome, error))
            << error;
        EXPECT_EQ(outcome, qvprint::kUninstallComplete);
        unsetenv("QV_SETUPSUPPORT_LOG");
        EndPerUserProcesses();
        EXPECT_TRUE(qvplat::RestartMachineFiles());
        ExpectTheMachineAsBefore(before);
    }
    // The wizard killed at `at`; then, with `installAgain`, the install run again, which takes
    // the port's name over, completes and prints; then the uninstall, which leaves the machine as
    // a clean install and uninstall leave it (nothing of the stopped run in the driver folder).
    void RepairAStoppedInstall(const HostKill& at, bool installAgain)
    {
        setenv("QV_HEADLESS", "1", 1);
        const std::set<std::string> before = Machine();
        setenv("QV_SETUPSUPPORT_PORT", "USB001", 1);
        ASSERT_TRUE(KillWizardAt(at, 1, qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor)));
        if (at.supportPoint != nullptr && std::string(at.supportPoint) == "InstallPrinterDriver:copied") {
            const fs::path drivers = fs::path(qvplat::SysRoot()) / "c/Windows/System32/spool/drivers/x64/3";
            ASSERT_TRUE(fs::exists(drivers / "ZNT25GD.dll"));
            ASSERT_TRUE(qvprint::PortMonitor(u"USB001") == qvprint::kUsbMonitor);
        }
        // Nothing of the call the host was killed in is there.
        EXPECT_TRUE(qvprint::PrinterPort(qvprint::kPrinterName).empty());

        if (installAgain) {
            ASSERT_NO_FATAL_FAILURE(InstallAndPrint());
        }
        unsetenv("QV_SETUPSUPPORT_PORT");
        UninstallToTheMachineOf(before);
    }
    void ExpectTheMachineAsBefore(const std::set<std::string>& before)
    {
        const std::set<std::string> after = Machine();
        std::string listed;
        for (const std::string& item : Difference(after, before)) listed += "\n  + " + item;
        for (const std::string& item : Difference(before, after)) listed += "\n  - " + item;
        EXPECT_TRUE(listed.empty()) << "changed:" << listed;
    }

    std::string disk_, record_;
    std::future<int> launcher_;
    std::atomic<DWORD> launcherThread_{0};
    uintmax_t launcherLog_ = 0;
    qvprint::EmulatedPrinter printer_;
};

TEST_F(InstallRoad, InstallPrintMonitorAndUninstallLeaveTheMachineAsItWas)
{
    const std::set<std::string> before = Machine();
    // The administrator's answers to the wizard, one run after another; the port sheet of each
    // monitor is answered with its first port's name.
    qvprint::SetupAnswers answers(root_.Path() + "/answers",
                                  {qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor),
                                   qvprint::InstallAnswers(kLanPrinter, qvprint::kNetworkMonitor),
                                   qvprint::UninstallAnswers(qvprint::kModelName)});
    setenv("QV_HEADLESS", "1", 1);
    // The user answers the port monitors' questions with cancel: the per-user process the
    // installation starts is scripted so (C:\QvTest goes with the per-user processes).
    const fs::path script = fs::path(qvplat::SysRoot()) / "c" / "QvTest";
    fs::create_directories(script);
    std::ofstream(script / "alert-answer") << "0\n";

    // Install over USB: the printer driver and the status monitor, both offered.
    setenv("QV_SETUPSUPPORT_PORT", "USB001", 1);
    HWND menu = StartLauncher();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(qvui::Checked(Item(menu, IDC_INSTALL_DRIVER)));
    EXPECT_TRUE(qvui::Checked(Item(menu, IDC_INSTALL_MONITOR)));
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
    menu = Menu(menu);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(answers.Outcomes(), std::vector<std::u16string>{std::u16string(u"install ") + qvprint::kInstallComplete});
    // The monitor service runs from the system folder, for every logon too.
    EXPECT_EQ(MonitorServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(RegistryText(u"SYSTEM\\CurrentControlSet\\Services\\QV-4100UPMM", u"ImagePath"),
              u"\"C:\\Windows\\System32\\ZNT25PM_SV.EXE\"");
    EXPECT_EQ(RegistryText(kRunKey, kMonitorService), u"\"C:\\Windows\\System32\\ZNT25PM_SV.EXE\" -uimanage");
    EXPECT_EQ(PerUserProcesses().size(), 1u);

    // Then the printer driver over Ethernet; the status monitor is there already.
    setenv("QV_SETUPSUPPORT_PORT", "NET001", 1);
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_ETHERNET)));
    EXPECT_TRUE(qvui::Checked(Item(menu, IDC_INSTALL_DRIVER)));
    EXPECT_FALSE(qvui::Checked(Item(menu, IDC_INSTALL_MONITOR)));
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
    menu = Menu(menu);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(ExitLauncher(menu), 0);
    unsetenv("QV_SETUPSUPPORT_PORT");
    const std::u16string complete = std::u16string(u"install ") + qvprint::kInstallComplete;
    ASSERT_EQ(answers.Outcomes(), (std::vector<std::u16string>{complete, complete}));
    EXPECT_EQ(qvprint::PrinterPort(qvprint::kPrinterName), u"USB001");
    EXPECT_EQ(qvprint::PrinterPort(kLanPrinter), u"NET001");

    // The status monitor from where its installer put it finds the USB printer and keeps reading
    // its state.
    ExpectStatusMonitorReadsThePrinter();

    // A card on each printer, over USB and over TCP/IP; a fault on the way is put to the user
    // through the service the installation put there, once its per-user process serves.
    PrintCard(qvprint::kPrinterName, false);
    ASSERT_TRUE(qvtest::WaitFor([] { return !RegistryText(kServerTable, u"WBF_QV-4100U").empty(); }));
    PrintCardCancelledAtAFault(qvprint::kPrinterName);
    std::string error;
    ASSERT_TRUE(qvprint::MovePrinterPorts(error)) << error;
    qvprint::Installation lan;
    lan.network = true;
    lan.address[0] = 127;
    lan.address[3] = 1;
    ASSERT_TRUE(qvprint::ConfigurePort(lan, error)) << error;
    PrintCard(kLanPrinter, true);
    // This process printed as the machine's spooler; the wizard's own spooler removes the
    // monitors, which the one spooler of a machine would have let go of.
    QvReleaseMonitors();

    // Uninstall: the printer driver (one run of the wizard removes the model with both printers
    // and both monitors) and the status monitor.
    ASSERT_NO_FATAL_FAILURE(UninstallDriverThroughTheLauncher(true));
    ASSERT_EQ(answers.Outcomes().size(), 3u);
    EXPECT_EQ(answers.Outcomes()[2], std::u16string(u"uninstall ") + qvprint::kUninstallComplete);

    // The service is gone, and the uninstall ended its per-user process with it; what the status
    // monitor's remover still held goes at the restart.
    EXPECT_EQ(MonitorServiceState(), 0u);
    EXPECT_TRUE(RegistryText(kRunKey, kMonitorService).empty());
    for (int pid : PerUserProcesses()) EXPECT_FALSE(RunsServiceProgram(pid)) << "the per-user process still runs";
    EndPerUserProcesses();
    const fs::path service = fs::path(qvplat::SysRoot()) / "c/Windows/System32/ZNT25PM_SV.EXE";
    const std::string holders = Holders(service), pending = PendingAtRestart();
    EXPECT_TRUE(qvplat::RestartMachineFiles()) << "waiting for the restart:" << pending
                                               << "\nthe service program's holders before it:" << holders
                                               << "\nafter it:" << Holders(service);
    const std::set<std::string> after = Machine();
    const std::vector<std::string> left = Difference(after, before), gone = Difference(before, after);
    std::string listed;
    for (const std::string& item : left) listed += "\n  " + item;
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), kStays) << "left:" << listed;
    listed.clear();
    for (const std::string& item : gone) listed += "\n  " + item;
    EXPECT_TRUE(gone.empty()) << "gone:" << listed;
}

// While one run of the installer is under way (here the disk's wizard in this process, left on
// its first page), the launcher's install is refused with the wizard's own message and installs
// nothing; once that run has ended, the launcher's install goes through.
TEST_F(InstallRoad, AnInstallWhileAnotherRunIsUnderWayIsRefused)
{
    qvprint::SetupAnswers answers(root_.Path() + "/answers",
                                  {qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor),
                                   qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor)});
    setenv("QV_HEADLESS", "1", 1);
    setenv("QV_SETUPSUPPORT_PORT", "USB001", 1);
    HMODULE wizard = LoadLibraryW(qvplat::WindowsPath(disk_ + "/Driver/QVSetupW.dll").c_str());
    ASSERT_NE(wizard, nullptr) << GetLastError();
    auto entry = reinterpret_cast<int (*)(HWND, int)>(reinterpret_cast<void*>(GetProcAddress(wizard, "SetupWizardProc")));
    ASSERT_NE(entry, nullptr);
    std::promise<int> first;
    std::thread run([&] {
        HWND parent = CreateWindowExW(0, u"#32770", u"Another Setup", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr,
                                      nullptr, nullptr, nullptr);
        first.set_value(entry(parent, 1));
        DestroyWindow(parent);
    });
    HWND sheet = qvui::WaitForWindowTitled(u"Installation of QV-4100 printer");
    EXPECT_NE(sheet, nullptr);

    HWND menu = StartLauncher();
    EXPECT_NE(menu, nullptr);
    if (menu != nullptr) {
        EXPECT_TRUE(qvui::Tick(Item(menu, IDC_INSTALL_MONITOR), false));
        EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
        menu = Menu(menu);
    }
    EXPECT_EQ(answers.Outcomes(),
              std::vector<std::u16string>{u"install stopped: Another installation or deletion of the printer is in "
                                          u"progress.\nWait until it is finished, and then run this program again."});
    EXPECT_TRUE(qvprint::PrinterPort(qvprint::kPrinterName).empty());
    EXPECT_EQ(MonitorServiceState(), 0u);

    // The first run ends; now the launcher installs.
    if (sheet != nullptr) qvui::PressButton(sheet, IDCANCEL);
    EXPECT_EQ(first.get_future().get(), 0);
    run.join();
    FreeLibrary(wizard);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(qvui::Tick(Item(menu, IDC_INSTALL_DRIVER), true));
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
    menu = Menu(menu);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(ExitLauncher(menu), 0);
    unsetenv("QV_SETUPSUPPORT_PORT");
    ASSERT_EQ(answers.Outcomes().size(), 2u);
    EXPECT_EQ(answers.Outcomes()[1], std::u16string(u"install ") + qvprint::kInstallComplete);
    EXPECT_EQ(qvprint::PrinterPort(qvprint::kPrinterName), u"USB001");
}

// A copy of the setup disk whose monitor service program was replaced by text: the wizard's
// install names the program and installs nothing (no driver, monitor, port, printer or service,
// nothing copied into the system folder): the machine is as it was.
TEST_F(InstallRoad, ADiskWithADamagedServiceProgramInstallsNothing)
{
    const fs::path copy = fs::path(qvplat::SysRoot()) / "c" / "Setup Copy";
    fs::copy(disk_, copy, fs::copy_options::recursive);
    fs::path program;
    for (const auto& entry : fs::recursive_directory_iterator(copy))
        if (entry.path().filename() == "ZNT25PM_SV.EXE") program = entry.path();
    ASSERT_FALSE(program.empty());
    std::ofstream(program, std::ios::binary | std::ios::trunc) << "not a program\r\n";
    const std::set<std::string> before = Machine();

    setenv("QV_SETUPSUPPORT_PORT", "USB001", 1);
    std::u16string outcome;
    std::string error;
    const bool ran = qvprint::RunSetupWizard(
        copy.string(), 1, qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor), outcome, error);
    unsetenv("QV_SETUPSUPPORT_PORT");
    ASSERT_TRUE(ran) << error;
    EXPECT_EQ(outcome.rfind(u"The file " + qvplat::WindowsPath(program.string()) +
                                u" of the setup disk is damaged. Nothing was installed.\n",
                            0),
              0u)
        << qv::Utf8FromUtf16(outcome);
    const std::set<std::string> after = Machine();
    EXPECT_EQ(Difference(after, before), std::vector<std::string>{}) << "added by the run";
    EXPECT_EQ(Difference(before, after), std::vector<std::string>{}) << "taken away by the run";
    EXPECT_EQ(MonitorServiceState(), 0u);
}

// A copy of the setup disk without one of the files the run copies, loads or starts (the monitor
// service's program and library, the graphics driver, a library for the system folder): the
// wizard's install names the file and installs nothing, the machine is as it was.
TEST_F(InstallRoad, ADiskWithoutAFileInstallsNothing)
{
    const fs::path copy = fs::path(qvplat::SysRoot()) / "c" / "Setup Copy";
    fs::copy(disk_, copy, fs::copy_options::recursive);
    const std::set<std::string> before = Machine();
    setenv("QV_SETUPSUPPORT_PORT", "USB001", 1);
    for (const char* name : {"Driver/x64/Monitor/ZNT25PM_RT.dll", "Driver/x64/Monitor/ZNT25PM_SV.EXE",
                             "Driver/x64/Driver/ZNT25GD.dll", "Driver/x64/System/ZNT25UX.dll"}) {
        SCOPED_TRACE(name);
        const fs::path file = copy / name, saved = file.string() + ".saved";
        fs::rename(file, saved);
        std::u16string outcome;
        std::string error;
        ASSERT_TRUE(qvprint::RunSetupWizard(
            copy.string(), 1, qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor), outcome, error))
            << error;
        EXPECT_EQ(outcome.rfind(u"The file " + qvplat::WindowsPath(file.string()) +
                                    u" is missing from the setup disk. Nothing was installed.\n",
                                0),
                  0u)
            << qv::Utf8FromUtf16(outcome);
        fs::rename(saved, file);
        const std::set<std::string> after = Machine();
        EXPECT_EQ(Difference(after, before), std::vector<std::string>{}) << "added by the run";
        EXPECT_EQ(Difference(before, after), std::vector<std::string>{}) << "taken away by the run";
        EXPECT_EQ(MonitorServiceState(), 0u);
    }
    unsetenv("QV_SETUPSUPPORT_PORT");
}

// A stopped install repaired by installing again, then uninstalled.
TEST_F(InstallRoad, AnInstallStoppedBetweenThePortAndThePrinterIsRepairedByTheNext)
{
    RepairAStoppedInstall({"InstallPrinterDriver:copied"}, true);
}

// A stopped install uninstalled at once.
TEST_F(InstallRoad, AnInstallStoppedBetweenThePortAndThePrinterIsUninstalledWhole)
{
    RepairAStoppedInstall({"InstallPrinterDriver:copied"}, false);
}

// A setup host killed as the port monitor has added the port, before the wizard has its name: the
// next install takes the port away and adds it again.
TEST_F(InstallRoad, AnInstallKilledAsThePortIsAddedIsCompletedByTheNext)
{
    RepairAStoppedInstall({"AddPortInteractive:added"}, true);
}

// A setup host killed inside the port monitor's add of the port, its key made and its first value
// set: the next install adds the port and completes.
TEST_F(InstallRoad, AnInstallKilledInsideThePortsAddIsCompletedByTheNext)
{
    RepairAStoppedInstall({nullptr, "Ports\\USB001\\ScsiId"}, true);
}

// A setup host killed inside AddPrinterW, the printer's key holding its name: the next install
// is not refused the name, and completes.
TEST_F(InstallRoad, AnInstallKilledInsideThePrintersAddIsCompletedByTheNext)
{
    RepairAStoppedInstall({nullptr, "Printers\\QV-4100 Card Printer\\Name"}, true);
}

// An uninstall killed at each of its steps (the printer deleted, then its driver, then a port
// monitor with its ports): the next install completes on the port of the same name and prints,
// and an uninstall then leaves the machine as it was.
TEST_F(InstallRoad, AnUninstallKilledAtAnyStepIsFollowedByAnInstallThatCompletes)
{
    setenv("QV_HEADLESS", "1", 1);
    const std::set<std::string> before = Machine();
    setenv("QV_SETUPSUPPORT_PORT", "USB001", 1);
    ASSERT_NO_FATAL_FAILURE(InstallAndPrint());
    for (const char* point : {"RemovePrinterDriver:printers", "RemovePrinterDriver:removed", "RemovePortMonitor:removed"}) {
        SCOPED_TRACE(point);
        QvReleaseMonitors();
        ASSERT_TRUE(KillWizardAt({point}, 0, qvprint::UninstallAnswers(qvprint::kModelName)));
        EXPECT_TRUE(qvprint::PrinterPort(qvprint::kPrinterName).empty());
        ASSERT_NO_FATAL_FAILURE(InstallAndPrint());
    }
    unsetenv("QV_SETUPSUPPORT_PORT");
    UninstallToTheMachineOf(before);
}

// qvprint on a machine where the launcher installed the printer (on a port of the name the
// administrator chose) prints on that printer as installed: afterwards the machine differs only
// by what the job itself leaves.
TEST_F(InstallRoad, QvprintPrintsOnTheInstalledPrinterAndChangesNothingElse)
{
    qvprint::SetupAnswers answers(root_.Path() + "/answers",
                                  {qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor)});
    setenv("QV_HEADLESS", "1", 1);
    setenv("QV_SETUPSUPPORT_PORT", "QV4100U1", 1);
    HWND menu = StartLauncher();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(qvui::Tick(Item(menu, IDC_INSTALL_MONITOR), false));
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
    menu = Menu(menu);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(ExitLauncher(menu), 0);
    unsetenv("QV_SETUPSUPPORT_PORT");
    ASSERT_EQ(answers.Outcomes(), std::vector<std::u16string>{std::u16string(u"install ") + qvprint::kInstallComplete});
    ASSERT_EQ(qvprint::PrinterPort(qvprint::kPrinterName), u"QV4100U1");

    const std::set<std::string> before = Machine();
    const std::string out = root_.Path() + "/qvprint-out";
    EXPECT_EQ(qvprint::RunProgram({qvtest::BinDir() + "/qvprint", "--usb", "--root", root_.Path(), "--out", out},
                                  root_.Path() + "/qvprint.log"),
              0);
    EXPECT_EQ(qvprint::PrinterPort(qvprint::kPrinterName), u"QV4100U1");
    EXPECT_EQ(RegistryText(u"SYSTEM\\CurrentControlSet\\Services\\QV-4100UPMM", u"ImagePath"),
              u"\"C:\\Windows\\System32\\ZNT25PM_SV.EXE\"");
    ExpectTheMachineAsBefore(before);
}

// The status monitor installed alone runs, with the control libraries it brought, and its
// removal leaves the machine as it was.
TEST_F(InstallRoad, TheStatusMonitorInstalledAloneRunsAndGoesWhole)
{
    const std::set<std::string> before = Machine();
    setenv("QV_HEADLESS", "1", 1);
    HWND menu = StartLauncher();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(qvui::Tick(Item(menu, IDC_INSTALL_DRIVER), false));
    EXPECT_TRUE(qvui::Checked(Item(menu, IDC_INSTALL_MONITOR)));
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
    menu = Menu(menu);
    ASSERT_NE(menu, nullptr);
    ExpectStatusMonitorReadsThePrinter();

    EXPECT_TRUE(qvui::Click(Item(menu, IDC_UNINSTALL)));
    EXPECT_TRUE(qvui::Checked(Item(menu, IDC_UNINSTALL_MONITOR)));
    EXPECT_TRUE(qvui::Tick(Item(menu, IDC_UNINSTALL_DRIVER), false));
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
    menu = Menu(menu);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(ExitLauncher(menu), 0);
    EXPECT_TRUE(qvplat::RestartMachineFiles());
    ExpectTheMachineAsBefore(before);
}

// The status monitor removed and installed again before the restart its removal left pending (its
// running remover and folders queued for deletion): the restart leaves the installed status
// monitor whole, its remover among it; removed once more, it leaves the machine as it was.
TEST_F(InstallRoad, TheStatusMonitorInstalledAgainBeforeARestartKeepsItsFiles)
{
    const std::set<std::string> before = Machine();
    setenv("QV_HEADLESS", "1", 1);
    const auto run = [this](bool install) {
        HWND menu = StartLauncher();
        ASSERT_NE(menu, nullptr);
        if (!install) {
            EXPECT_TRUE(qvui::Click(Item(menu, IDC_UNINSTALL)));
        }
        EXPECT_TRUE(qvui::Tick(Item(menu, install ? IDC_INSTALL_DRIVER : IDC_UNINSTALL_DRIVER), false));
        EXPECT_TRUE(qvui::Tick(Item(menu, install ? IDC_INSTALL_MONITOR : IDC_UNINSTALL_MONITOR), true));
        EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
        menu = Menu(menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(ExitLauncher(menu), 0);
    };
    ASSERT_NO_FATAL_FAILURE(run(true));
    ASSERT_NO_FATAL_FAILURE(run(false));
    ASSERT_NO_FATAL_FAILURE(run(true));
    EXPECT_TRUE(qvplat::RestartMachineFiles());
    const std::u16string folder = RegistryText(kStatusKey, u"InstallLocation");
    ASSERT_FALSE(folder.empty());
    for (const char16_t* file : {u"\\QvAppSetup.exe", u"\\QV4100StatusTool.exe"})
        EXPECT_TRUE(fs::exists(qvplat::HostPath(folder + file))) << qv::Utf8FromUtf16(file);
    ASSERT_NO_FATAL_FAILURE(run(false));
    EXPECT_TRUE(qvplat::RestartMachineFiles());
    ExpectTheMachineAsBefore(before);
}

// The road of a service library damaged on an installed machine, as an administrator goes it
// through the launcher: the service's own program cannot start for its removal, so the uninstall
// stops the running service itself and removes it with every value and file it had, nothing left
// for a restart; the machine installs again to a printer whose questions reach the user, prints a
// card, and a last uninstall leaves the machine as it was before the first install.
TEST_F(InstallRoad, ADamagedServiceLibraryIsUninstalledAndTheMachineInstalledAgain)
{
    const std::set<std::string> before = Machine();
    qvprint::SetupAnswers answers(root_.Path() + "/answers",
                                  {qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor),
                                   qvprint::UninstallAnswers(qvprint::kModelName),
                                   qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor),
                                   qvprint::UninstallAnswers(qvprint::kModelName)});
    ASSERT_NO_FATAL_FAILURE(InstallAndDamageTheServiceLibrary());
    ASSERT_NO_FATAL_FAILURE(UninstallDriverThroughTheLauncher());
    EXPECT_EQ(answers.Outcomes().back(), std::u16string(u"uninstall ") + qvprint::kUninstallComplete);
    ExpectNoServiceLeft();
    EXPECT_EQ(PendingAtRestart(), " none");
    EXPECT_FALSE(fs::exists(RebootMarker())) << "a restart was asked for";
    ExpectNoServiceFiles();

    ASSERT_NO_FATAL_FAILURE(InstallDriverThroughTheLauncher());
    EXPECT_EQ(MonitorServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(qvtest::WaitFor([] { return !RegistryText(kServerTable, kUsbServer).empty(); }));
    ASSERT_NO_FATAL_FAILURE(PrintAndUninstall(before));
}

// The machine as an uninstall that could not remove its service left it: the printer and the
// service with its values still there, the service's files queued for the restart and the restart
// asked for. An install is refused with the restart question; Yes restarts the machine (its
// programs end, the queued deletions are carried out) and the launcher goes no further, the
// status monitor not installed. The machine is then uninstalled and installed again to a printer
// whose questions reach the user.
TEST_F(InstallRoad, ARestartLeftPendingByADamagedServiceIsCarriedOutAndTheMachineRepaired)
{
    const std::set<std::string> before = Machine();
    qvprint::SetupAnswers answers(root_.Path() + "/answers",
                                  {qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor),
                                   qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor),
                                   qvprint::UninstallAnswers(qvprint::kModelName),
                                   qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor),
                                   qvprint::UninstallAnswers(qvprint::kModelName)});
    ASSERT_NO_FATAL_FAILURE(InstallAndDamageTheServiceLibrary());
    const std::vector<int> serving = PerUserProcesses();
    for (const char16_t* file : {u"C:\\Windows\\System32\\ZNT25PM_SV.EXE", u"C:\\Windows\\System32\\ZNT25PM_RT.dll"})
        ASSERT_TRUE(MoveFileExW(file, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    std::ofstream(RebootMarker()).flush();
    ASSERT_TRUE(fs::exists(RebootMarker()));

    // The launcher's install of the driver and the status monitor: the wizard offers only the
    // restart, which the administrator takes (a headless box is answered with its first button).
    ASSERT_NO_FATAL_FAILURE(InstallDriverThroughTheLauncher(true));
    EXPECT_EQ(answers.Outcomes().back(),
              u"install stopped: To start the installation, do you want to restart the Windows right now?");
    EXPECT_TRUE(RegistryText(kStatusKey, u"InstallLocation").empty()) << "the launcher went on after the wizard";
    // The restart: the service's programs ended, the queued deletions carried out, the marker gone.
    for (int pid : serving) EXPECT_FALSE(RunsServiceProgram(pid)) << "the per-user process outlived the restart";
    EXPECT_NE(MonitorServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(PendingAtRestart(), " none");
    EXPECT_FALSE(fs::exists(RebootMarker()));
    ExpectNoServiceFiles();

    ASSERT_NO_FATAL_FAILURE(UninstallDriverThroughTheLauncher());
    EXPECT_EQ(answers.Outcomes().back(), std::u16string(u"uninstall ") + qvprint::kUninstallComplete);
    ExpectNoServiceLeft();
    ASSERT_NO_FATAL_FAILURE(InstallDriverThroughTheLauncher());
    EXPECT_EQ(MonitorServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(qvtest::WaitFor([] { return !RegistryText(kServerTable, kUsbServer).empty(); }));
    ASSERT_NO_FATAL_FAILURE(PrintAndUninstall(before));
}

}  // namespace
