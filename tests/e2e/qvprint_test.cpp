// qvprint run as a user runs it: the test card printed on both transports with its output, a
// user's own picture, and the exit status of each documented failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ceiling.h"
#include "command_line.h"
#include "guard.h"
#include "install.h"
#include "qvplat/process.h"
#include "qvplat/settings.h"
#include "winreg.h"
#include "winsvc.h"
#include "loopback_port.h"
#include "machine_look.h"
#include "portmon.h"
#include "sysroot_fixture.h"
#include "winspool.h"
#include "qvutf16.h"

extern char** environ;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
    long peakKilobytes = 0;  // the most memory it held at once
};


std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using qvtest::WaitFor;

// The processes started on a system root whose path begins with `prefix`: they carry the root in
// the environment they started with.
std::vector<pid_t> ProgramsOn(const std::string& prefix)
{
    const std::string entry = "QV_SYSROOT=" + prefix;
    std::vector<pid_t> found;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) continue;
        // A process ending meanwhile leaves what was read: a stream would throw on its read.
        const std::string environment = qvplat::HostProcessEnvironment(static_cast<uint32_t>(std::stoul(name)));
        for (size_t at = 0; at < environment.size(); at = environment.find('\0', at) + 1) {
            if (environment.compare(at, entry.size(), entry) == 0) found.push_back(std::stoi(name));
            if (environment.find('\0', at) == std::string::npos) break;
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class QvprintTest : public qvtest::SysRootTest {
protected:
    // The signal table's cases of one phase ("install" or "print"), each ending a fresh run.
    void EndBySignals(const char* phase);
    // Starts qvprint (Spawn: any program) with `arguments` and `environment` entries added to the
    // test's; its output goes to <root>/<name>.out and .err, its input comes from `input`.
    // `group`: in a process group of its own, as a shell starts a job (its id is the pid).
    pid_t Start(std::vector<std::string> arguments, const std::string& name = "run",
                const std::vector<std::string>& environment = {}, int input = -1, bool group = false)
    {
        arguments.insert(arguments.begin(), qvtest::BinDir() + "/qvprint");
        return Spawn(std::move(arguments), name, environment, input, group);
    }
    pid_t Spawn(std::vector<std::string> arguments, const std::string& name, const std::vector<std::string>& environment = {},
                int input = -1, bool group = false)
    {
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> entries(environment);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry, key = text.substr(0, text.find('=') + 1);
            if (std::none_of(environment.begin(), environment.end(),
                             [&key](const std::string& e) { return e.compare(0, key.size(), key) == 0; }))
                entries.push_back(text);
        }
        std::vector<char*> envp;
        for (std::string& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, Out((name + ".out").c_str()).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, Out((name + ".err").c_str()).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (group) {
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attributes, 0);
        }
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    // Its end: the exit status, or 128 + the signal that ended it, and what it said.
    Outcome Wait(pid_t pid, const std::string& name = "run")
    {
        Outcome run;
        int status = 0;
        rusage usage = {};
        if (pid > 0 && wait4(pid, &status, 0, &usage) == pid)
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.peakKilobytes = usage.ru_maxrss;
        run.out = Said(name);
        run.err = ReadFile(Out((name + ".err").c_str()));
        return run;
    }
    // Whether the program has ended (it is not reaped: Wait still takes its status).
    static bool Ended(pid_t pid)
    {
        siginfo_t info = {};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
    std::string Said(const std::string& name) { return ReadFile(Out((name + ".out").c_str())); }
    Outcome Qvprint(std::vector<std::string> arguments, const std::vector<std::string>& environment = {})
    {
        return Wait(Start(std::move(arguments), "run", environment));
    }
    std::string Out(const char* name) { return root_.Path() + "/" + name; }
    nlohmann::json Report(const char* name) { return nlohmann::json::parse(ReadFile(Out(name) + "/report.json")); }
};

TEST_F(QvprintTest, PrintsTheTestCardOnBothTransportsThenAUsersPicture)
{
    for (const char* transport : {"--usb", "--net"}) {
        SCOPED_TRACE(transport);
        const Outcome run = Qvprint({transport, "--out", Out(transport)});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("summary"), std::string::npos);
        EXPECT_NE(run.out.find("1 card printed"), std::string::npos);
        const nlohmann::json report = Report(transport);
        EXPECT_EQ(report["result"]["cardsPrinted"], 1);
        ASSERT_FALSE(report["planes"].empty());
        for (const nlohmann::json& plane : report["planes"]) {
            EXPECT_EQ(plane["bytes"], 2072 * 1328);
            EXPECT_TRUE(std::filesystem::exists(Out(transport) + "/" + plane["png"].get<std::string>()));
        }
        EXPECT_TRUE(std::filesystem::exists(Out(transport) + "/card-1-front.png"));
        EXPECT_TRUE(std::filesystem::exists(Out(transport) + "/card-1-back.png"));
    }
    // A second run prints a user's picture, the preview the first run wrote, read once from a
    // pipe on its standard input.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    signal(SIGPIPE, SIG_IGN);  // a run that stops reading fails the write, not the test
    const pid_t pid = Start({"-", "--out", Out("picture")}, "picture", {}, pipeFds[0]);
    close(pipeFds[0]);
    const std::string picture = ReadFile(Out("--usb") + "/card-1-front.png");
    EXPECT_EQ(write(pipeFds[1], picture.data(), picture.size()), static_cast<ssize_t>(picture.size()));
    close(pipeFds[1]);
    const Outcome run = Wait(pid, "picture");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Report("picture")["result"]["cardsPrinted"], 1);
}

TEST_F(QvprintTest, FailuresEndWithTheirExitStatus)
{
    std::ofstream(Out("text.png")) << "not a picture";
    std::ofstream(Out("short.bmp"), std::ios::binary) << "BM\x10\x00";
    // A printer address where nothing answers: the root's printer ports are moved to a free one.
    const int port = qvtest::UnusedLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(qvplat::SetSystemSetting("PrinterPortBase", std::to_string(port)));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"missing image", {Out("none.png")}, 3, "cannot open"},
        {"not a picture", {Out("text.png")}, 3, "neither a PNG nor a BMP"},
        {"damaged bitmap", {Out("short.bmp")}, 3, "BMP file"},
        {"unknown option", {"--colour"}, 2, "--colour"},
        {"no printer", {"--root", root_.Path(), "--printer", "127.0.0.1", "--out", Out("none")}, 4, "no printer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Qvprint(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// A picture on standard input whose writer stalls is given up once the quiet limit passes, as from
// a named file; a bitmap whose header declares a row of fifty million pixels it does not hold is
// refused without taking memory for the row.
TEST_F(QvprintTest, StalledPipesAndEmptyHugeBitmapsEndSoonAndLean)
{
    // A bitmap's headers: 24 bits per pixel, `width` x 1, its pixels right behind.
    const auto bitmapHead = [](uint32_t width) {
        std::string head(54, '\0');
        const auto put32 = [&head](size_t at, uint32_t value) {
            for (int i = 0; i < 4; ++i) head[at + i] = static_cast<char>(value >> (8 * i));
        };
        head[0] = 'B';
        head[1] = 'M';
        put32(10, 54);
        put32(14, 40);
        put32(18, width);
        put32(22, 1);
        head[26] = 1;
        head[28] = 24;
        return head;
    };
    // The headers come, the pixels never do.
    const std::string head = bitmapHead(2);
    signal(SIGPIPE, SIG_IGN);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t pid = Start({"-", "--out", Out("stalled")}, "stalled", {}, pipeFds[0]);
    close(pipeFds[0]);
    ASSERT_EQ(write(pipeFds[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The writer stays: before the limit was kept, the run waited for it for ever. Let go after a
    // generous while, the run would end "shorter than its pixels", not "nothing arrived".
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        WaitFor([&] { return ended.load(); }, 120);
        close(pipeFds[1]);
    });
    const Outcome stalled = Wait(pid, "stalled");
    ended = true;
    writer.join();
    EXPECT_EQ(stalled.status, 3) << stalled.out << stalled.err;
    EXPECT_EQ(stalled.err, "qvprint: cannot read -: nothing arrived from the file for 30 s\n");

    std::ofstream(Out("long.bmp"), std::ios::binary) << bitmapHead(50000000);
    const Outcome refused = Qvprint({Out("long.bmp"), "--out", Out("long")});
    EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
    EXPECT_EQ(refused.err, "qvprint: cannot read " + Out("long.bmp") + ": BMP file shorter than its pixels\n");
    // A row of the declared width would be 150 MB.
    EXPECT_LT(refused.peakKilobytes, 100 * 1024) << "kB held at most";
}

// qvprint answers the port monitor's questions itself, through the monitor service it runs: a
// fault that needs the user's hand cancels the job at once with the monitor's own message (its
// tables' language per monitor); a condition the printer clears by itself is waited out, at the
// load and while the card is printed alike, and the card then printed lays each side once. A
// two-sided card stopped at its back's retransfer comes out with its front only: half made, said
// so and never counted, whether the job ends there (a jam) or runs the card again (a door). The
// runs of a transport share a kept root, its printer installed by the first.
TEST_F(QvprintTest, PrinterFaultsEndWithTheMonitorsMessage)
{
    struct Case {
        const char* transport;
        const char* fault;
        const char* sides;
        const char* copies;
        int status;
        const char* says;  // on standard error, or standard output when printed
        int printed;       // whole cards
        int halfMade;      // cards out with their front only
        const char* last;  // in the last card's line
    };
    const char* const kDoor = "waiting: The printer door is open, or the cleaning unit is detached.\n";
    const char* const kDoorNet = "waiting: プリンタードアが開いているか、クリーニングユニットが取りはずされています。\n";
    const char* const kWhole = ": printed and ejected (";
    const char* const kHalf = ": front printed and ejected, back not printed (";
    const Case cases[] = {
        {"--net", "print:03/91/00", "1", "1", 1, "qvprint: printer fault: カード反転機付近にカードが詰まりました。", 0, 0,
         "print    card 1: ejected unprinted\n"},
        {"--usb", "print:42/B2/00", "1", "1", 1,
         "qvprint: printer fault: Ink ribbon has run out. ['print' on card 1 answered sense 42/B2/00 (code FEBD4E00)]",
         0, 0, "print    card 1: ejected unprinted\n"},
        {"--usb", "load:02/D1/00", "1", "1", 0, kDoor, 1, 0, kWhole},
        {"--net", "load:02/D1/00", "1", "1", 0, kDoorNet, 1, 0, kWhole},
        {"--usb", "retransfer+eject:02/D1/00", "1", "1", 0, kDoor, 1, 0, kWhole},
        {"--usb", "print:02/D1/00", "1", "1", 0, kDoor, 1, 0, kWhole},
        {"--net", "retransfer+eject:02/D1/00", "1", "1", 0, kDoorNet, 1, 0, kWhole},
        // The back's retransfer: the card out holds its front only.
        {"--usb", "retransfer+eject:03/94/00", "2", "1", 1, "qvprint: printer fault: Card jam near the card outlet.", 0,
         1, kHalf},
        {"--net", "retransfer+eject:03/94/00:2", "2", "3", 1,
         "qvprint: printer fault: カード排出口付近にカードが詰まりました。", 1, 1, kHalf},
        // Run again after the door closed: the half-made first card is not the copy asked for.
        {"--net", "retransfer+eject:02/D1/00", "2", "1", 0, kDoorNet, 1, 1, kWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.transport) + " " + c.fault + " sides " + c.sides + " copies " + c.copies);
        const Outcome run = Qvprint({c.transport, "--root", Out(c.transport), "--sides", c.sides, "--copies", c.copies,
                                     "--fault", c.fault, "--out", Out("fault")});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        const std::string& said = c.status == 0 ? run.out : run.err;
        const size_t at = said.find(c.says);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(c.says, at + 1), std::string::npos) << "said once: " << said;
        // The card lines and the summary count the whole cards only.
        const size_t last = run.out.rfind("print    card ");
        ASSERT_NE(last, std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.last, last), std::string::npos) << run.out;
        EXPECT_EQ(Count(run.out, "printed and ejected ("), static_cast<size_t>(c.printed)) << run.out;
        EXPECT_NE(run.out.find(c.printed == 1 ? "; 1 card printed\n" : "; 0 cards printed\n"), std::string::npos)
            << run.out;
        const nlohmann::json report = Report("fault");
        EXPECT_EQ(report["result"]["cardsPrinted"], c.printed);
        // The printer's record: a card run again after the wait has one film pass of all four inks
        // on its front, and a whole card of two sides one on its back; a half-made card names the
        // side it came out without.
        int whole = 0, half = 0;
        for (const auto& card : report["cards"]) {
            if (card["front"].empty()) continue;
            ASSERT_EQ(card["front"].size(), 1u) << card.dump();
            EXPECT_EQ(card["front"][0]["images"].size(), 4u) << card.dump();
            if (card.contains("sidesNotPrinted")) {
                EXPECT_EQ(card["sidesNotPrinted"], nlohmann::json::array({"back"})) << card.dump();
                EXPECT_TRUE(card["back"].empty()) << card.dump();
                ++half;
            } else {
                EXPECT_EQ(card["back"].size(), std::string(c.sides) == "2" ? 1u : 0u) << card.dump();
                ++whole;
            }
        }
        EXPECT_EQ(whole, c.printed) << report["cards"].dump();
        EXPECT_EQ(half, c.halfMade) << report["cards"].dump();
    }
}

// On a root where the wizard installed the printer (on a port of the administrator's naming),
// qvprint prints on that port and leaves the installation as it was: no port of its own, no
// printer moved, no service registered; what it started is gone when it ends.
TEST_F(QvprintTest, AnInstalledPrinterIsPrintedAsInstalled)
{
    setenv("QV_SETUPSUPPORT_PORT", "QV4100U1", 1);
    std::u16string outcome;
    std::string error;
    const bool ran = qvprint::RunSetupWizard(qvprint::SetupDiskFolder(qvtest::BinDir()), 1,
                                             qvprint::InstallAnswers(qvprint::kPrinterName, qvprint::kUsbMonitor),
                                             outcome, error);
    unsetenv("QV_SETUPSUPPORT_PORT");
    ASSERT_TRUE(ran) << error;
    ASSERT_EQ(outcome, qvprint::kInstallComplete);
    ASSERT_EQ(qvprint::PrinterPort(qvprint::kPrinterName), u"QV4100U1");
    const auto before = Machine(root_.Path());
    // The installation's own programs (its monitor service, the user's process) run on.
    const std::vector<pid_t> installed = ProgramsOn(root_.Path());

    const Outcome run = Qvprint({"--root", root_.Path(), "--out", Out("installed")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ProgramsOn(root_.Path()), installed) << "a program of the run is left running";
    EXPECT_NE(run.out.find("port QV4100U1"), std::string::npos) << run.out;
    EXPECT_EQ(Report("installed")["port"], "QV4100U1");
    // The other transport is not forced onto it.
    const Outcome other = Qvprint({"--net", "--root", root_.Path(), "--out", Out("other")});
    EXPECT_EQ(other.status, 2) << other.out << other.err;
    EXPECT_NE(other.err.find("installed on port QV4100U1 (USB)"), std::string::npos) << other.err;
    const auto after = Machine(root_.Path());
    EXPECT_EQ(Changes(before, after), "");

    // The installation registered the monitor service (its program in System32) and started it.
    // Stopped since, it is started for a run whose printer fault's question reaches the run
    // through it, and left stopped again.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceW(manager, u"QV-4100UPMM", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr) << GetLastError();
    SERVICE_STATUS status = {};
    const auto inState = [&](DWORD state) {
        return WaitFor([&] { return QueryServiceStatus(service, &status) && status.dwCurrentState == state; }, 30);
    };
    ASSERT_TRUE(inState(SERVICE_RUNNING));
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(inState(SERVICE_STOPPED));
    // A service says it has stopped before its program ends: the programs on the root are looked
    // at once it has.
    const auto serviceProgramRuns = [&] {
        const std::vector<pid_t> programs = ProgramsOn(root_.Path());
        return std::any_of(programs.begin(), programs.end(), [](pid_t pid) {
            const std::string line = qvtest::CommandLine(pid);
            return line.find("ZNT25PM_SV") != std::string::npos && line.find("-uimanage") == std::string::npos;
        });
    };
    ASSERT_TRUE(WaitFor([&] { return !serviceProgramRuns(); }, 30))
        << "the stopped service's program runs on";
    const auto registered = Machine(root_.Path());
    const std::vector<pid_t> running = ProgramsOn(root_.Path());
    const Outcome fault = Qvprint({"--root", root_.Path(), "--sides", "1", "--fault", "print:42/B2/00", "--out", Out("f")});
    EXPECT_EQ(fault.status, 1) << fault.out << fault.err;
    EXPECT_NE(fault.err.find("qvprint: printer fault: Ink ribbon has run out."), std::string::npos) << fault.err;
    EXPECT_EQ(fault.out.find("note"), std::string::npos) << fault.out;
    EXPECT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << "the run left the service running";
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    EXPECT_EQ(ProgramsOn(root_.Path()), running) << "a program of the run is left running";
    EXPECT_EQ(Changes(registered, Machine(root_.Path())), "");

    // A service program that cannot load its library ends as it starts: the run reads it stopped
    // and says so, rather than looking for it to run until its limit and saying it did not start.
    const std::string library = root_.Path() + "/c/Windows/System32/ZNT25PM_RT.dll";
    std::filesystem::rename(library, library + ".aside");
    const Outcome dead = Qvprint({"--root", root_.Path(), "--sides", "1", "--out", Out("dead")});
    std::filesystem::rename(library + ".aside", library);
    EXPECT_EQ(dead.status, 0) << dead.out << dead.err;
    EXPECT_NE(dead.out.find("note     the monitor service installed on the system stopped as it started"),
              std::string::npos)
        << dead.out;
}

// The USB port's configuration as its monitor keeps it.
bool PortRecord(const std::u16string& port, PortConfigRecord& record)
{
    std::u16string object = u",XcvPort " + port;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    if (!OpenPrinterW(object.data(), &xcv, &defaults)) return false;
    DWORD needed = 0, status = 0;
    const BOOL read = XcvDataW(xcv, u"GetConfigInfo", nullptr, 0, reinterpret_cast<PBYTE>(&record), sizeof record,
                               &needed, &status);
    ClosePrinter(xcv);
    return read && status == ERROR_SUCCESS;
}

// A printer whose USB port addresses another device index than the first (the administrator chose
// the printer there on the port's page) is printed on at that index: the run's printer attaches
// where the port looks for it, and the port's setting stays.
TEST_F(QvprintTest, TheRunsPrinterIsWhereThePortLooksForIt)
{
    const Outcome installed = Qvprint({"--root", root_.Path(), "--sides", "1", "--out", Out("installed")});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    PortConfigRecord record = {};
    ASSERT_TRUE(PortRecord(u"USB001", record));
    record.property.usbTarget = 3;
    std::u16string monitor = std::u16string(u",XcvMonitor ") + qvprint::kUsbMonitor;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    ASSERT_TRUE(OpenPrinterW(monitor.data(), &xcv, &defaults));
    DWORD needed = 0, status = 0;
    EXPECT_TRUE(XcvDataW(xcv, u"ConfigPort", reinterpret_cast<PBYTE>(&record), sizeof record, nullptr, 0, &needed,
                         &status));
    ClosePrinter(xcv);
    ASSERT_EQ(status, DWORD(ERROR_SUCCESS));

    const Outcome run = Qvprint({"--root", root_.Path(), "--sides", "1", "--out", Out("three")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Report("three")["result"]["cardsPrinted"], 1);
    PortConfigRecord after = {};
    ASSERT_TRUE(PortRecord(u"USB001", after));
    EXPECT_EQ(after.property.usbTarget, 3);
}

// A job on an installed printer runs what is installed on the root, as an application's does: a
// damaged installed driver or port monitor ends the run naming the file, before anything is sent;
// so does a whole module under the monitor's name that is no monitor, which only the spooler's own
// load of the installed file refuses (the build's monitor beside the program would print).
TEST_F(QvprintTest, ADamagedInstalledModuleIsNamed)
{
    const Outcome installed = Qvprint({"--root", root_.Path(), "--sides", "1", "--out", Out("installed")});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string system = root_.Path() + "/c/Windows/System32/";
    const std::string otherModule = ReadFile(system + "ZNT25PMUI64.dll");
    ASSERT_FALSE(otherModule.empty());
    struct Case {
        const char* what;
        const char* file;  // in the root's drive C
        const char* said;
        enum { Emptied, CutShort, Replaced } damage;
    };
    const Case cases[] = {
        {"driver emptied", "Windows/System32/spool/drivers/x64/3/ZNT25GD.dll",
         "qvprint: loading the installed module C:\\Windows\\System32\\spool\\drivers\\x64\\3\\ZNT25GD.dll failed",
         Case::Emptied},
        {"monitor cut short", "Windows/System32/ZNT25PM.dll",
         "qvprint: loading the installed module C:\\Windows\\System32\\ZNT25PM.dll failed", Case::CutShort},
        {"another module as the monitor", "Windows/System32/ZNT25PM.dll",
         "qvprint: the spooler does not load the installed module C:\\Windows\\System32\\ZNT25PM.dll as the port "
         "monitor QV-4100U Port",
         Case::Replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = root_.Path() + "/c/" + c.file;
        const std::string whole = ReadFile(path);
        ASSERT_FALSE(whole.empty()) << path;
        if (c.damage == Case::Replaced)
            std::ofstream(path, std::ios::binary | std::ios::trunc) << otherModule;
        else
            std::filesystem::resize_file(path, c.damage == Case::Emptied ? 0 : whole.size() / 2);
        const Outcome run = Qvprint({"--root", root_.Path(), "--sides", "1", "--out", Out("damaged")});
        std::ofstream(path, std::ios::binary | std::ios::trunc) << whole;
        EXPECT_EQ(run.status, 5) << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("spool "), std::string::npos) << run.out;
    }
    const Outcome again = Qvprint({"--root", root_.Path(), "--sides", "1", "--out", Out("again")});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
}

// A kept root's print queue damaged between runs (emptied, cut inside its header, CRLF line ends
// from an editor, cut inside a job's line) never stops printing: the next run prints, and a
// damaged file is kept beside the queue as it was, which the run says once.
TEST_F(QvprintTest, ADamagedPrintQueueIsSetAsideAndTheNextRunPrints)
{
    Outcome run = Qvprint({"--root", root_.Path(), "--sides", "1", "--out", Out("first")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string queue = root_.Path() + "/.qv/spooler/queue";
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
    };
    const Case cases[] = {
        {"emptied", "", true},
        {"cut inside its header", "qvqu", true},
        {"CRLF line ends", "qvqueue 1\r\nnext 12\r\n", false},
        {"cut inside a job's line", "qvqueue 1\nnext 12\njob\t5\tab", true},
    };
    int kept = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(queue, std::ios::binary | std::ios::trunc) << c.bytes;
        run = Qvprint({"--root", root_.Path(), "--sides", "1", "--out", Out("run")});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(Report("run")["result"]["cardsPrinted"], 1);
        EXPECT_EQ(Count(run.out, "note     The print queue " + queue + " was damaged"), c.damaged ? 1u : 0u) << run.out;
        if (c.damaged) {
            const std::string aside = queue + ".damaged." + std::to_string(++kept);
            EXPECT_NE(run.out.find("it is kept as " + aside), std::string::npos) << run.out;
            EXPECT_EQ(ReadFile(aside), c.bytes);
        }
    }
}

// Two runs on one kept root at once both print, one after the other: the second says once that
// it waits. A root held longer than the bound ends the waiting run with one line.
TEST_F(QvprintTest, ASecondRunOnTheRootWaitsForTheFirst)
{
    // On a scale where the bound of the wait is minutes: the first run may be a slow one.
    const pid_t first = Start({"--root", root_.Path(), "--out", Out("first")}, "first", {"QV_TIME_SCALE=0.5"});
    const pid_t second = Start({"--root", root_.Path(), "--out", Out("second")}, "second", {"QV_TIME_SCALE=0.5"});
    const Outcome one = Wait(first, "first"), two = Wait(second, "second");
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    EXPECT_EQ(two.status, 0) << two.out << two.err;
    EXPECT_EQ(Report("first")["result"]["cardsPrinted"], 1);
    EXPECT_EQ(Report("second")["result"]["cardsPrinted"], 1);
    EXPECT_EQ(Count(one.out + two.out, "waiting: another qvprint is printing on this root\n"), 1u) << one.out << two.out;

    const int lock = open((root_.Path() + "/.qv/qvprint.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const Outcome held = Qvprint({"--root", root_.Path(), "--out", Out("held")}, {"QV_TIME_SCALE=0.002"});
    flock(lock, LOCK_UN);
    EXPECT_EQ(held.status, 5) << held.out << held.err;
    EXPECT_EQ(Count(held.out, "waiting: another qvprint is printing on this root\n"), 1u) << held.out;
    EXPECT_EQ(Count(held.err, "\n"), 1u) << held.err;
    EXPECT_NE(held.err.find("qvprint: another qvprint kept the system root"), std::string::npos) << held.err;

    // A signal while the run waits for the root ends it as at any other moment: one line and
    // 128 + the signal.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        const pid_t waiting = Start({"--root", root_.Path(), "--out", Out("waiting")}, "waiting");
        ASSERT_TRUE(WaitFor([&] { return Ended(waiting) || Said("waiting").find("waiting: another") != std::string::npos; }));
        ASSERT_EQ(kill(waiting, signal), 0);
        const Outcome stopped = Wait(waiting, "waiting");
        flock(lock, LOCK_UN);
        EXPECT_EQ(stopped.status, 128 + signal) << stopped.out << stopped.err;
        EXPECT_EQ(stopped.err, "qvprint: stopped by " + qvprint::SignalName(signal) + " while waiting for the system root\n");
    }
    close(lock);
}

// Whether the setup host runs on a system root whose path begins with `prefix`: the run is
// installing the package.
bool Installing(const std::string& prefix)
{
    for (pid_t pid : ProgramsOn(prefix))
        if (qvtest::CommandLine(pid).find("QvSetupHost") != std::string::npos) return true;
    return false;
}

// A run's card held in the printer: every print command answers busy, so that the job stays in
// its print phase, the emulated printer and the monitor service running, until the port monitor's
// bound for a busy printer; the run says so once the printer has been busy a while.
constexpr char kHoldAtPrint[] = "print:busy";
constexpr char kHeld[] = "waiting: printer busy\n";

// A run stopped by a signal ends the programs it started (the setup host, the emulated printer,
// the monitor service) and removes its fresh root, whatever it was doing: by itself with one
// line and the signal's status, or, killed outright, through its watcher. The signal comes to
// qvprint alone or, as Ctrl-C at a terminal, to its whole process group, while the package
// installs or while the printer holds the card. A kept root prints again afterwards.
struct SignalCase {
    const char* phase;  // "install" or "print"
    int signal;
    bool group;
    const char* said;  // empty: killed, it says nothing
};

// The cases run in two tests, one a phase, so that each fits a test program's guard under the
// sanitizers on a busy machine: every run installs the package before its signal.
void QvprintTest::EndBySignals(const char* phase)
{
    using Case = SignalCase;
    constexpr char kInt[] = "qvprint: stopped by SIGINT; the run's programs were ended and its system root removed\n";
    constexpr char kTerm[] = "qvprint: stopped by SIGTERM; the run's programs were ended and its system root removed\n";
    constexpr char kHup[] = "qvprint: stopped by SIGHUP; the run's programs were ended and its system root removed\n";
    const Case cases[] = {
        {"install", SIGINT, false, kInt},  {"install", SIGTERM, false, kTerm}, {"install", SIGHUP, false, kHup},
        {"install", SIGINT, true, kInt},   {"install", SIGTERM, true, kTerm},  {"print", SIGINT, false, kInt},
        {"print", SIGTERM, false, kTerm},  {"print", SIGHUP, false, kHup},     {"print", SIGINT, true, kInt},
        {"print", SIGKILL, false, ""},
    };
    int run = 0;
    for (const Case& c : cases) {
        if (std::string(c.phase) != phase) continue;
        SCOPED_TRACE(std::string(c.phase) + " " + std::to_string(c.signal) + (c.group ? " to the group" : ""));
        const std::string temporary = Out(("tmp-" + std::to_string(run++)).c_str());
        std::filesystem::create_directories(temporary);
        const std::string roots = temporary + "/qvprint-root-";
        const pid_t pid =
            Start({"--fault", kHoldAtPrint, "--out", Out("signal")}, "signal", {"TMPDIR=" + temporary}, -1, c.group);
        ASSERT_TRUE(WaitFor([&] {
            if (Ended(pid)) return true;
            if (std::string(c.phase) == "install") return Installing(roots);
            return Said("signal").find(kHeld) != std::string::npos && ProgramsOn(roots).size() >= 2;
        }));
        ASSERT_FALSE(Ended(pid)) << Said("signal") << ReadFile(Out("signal.err"));
        ASSERT_EQ(kill(c.group ? -pid : pid, c.signal), 0);
        const Outcome stopped = Wait(pid, "signal");
        EXPECT_EQ(stopped.status, 128 + c.signal) << stopped.out << stopped.err;
        EXPECT_EQ(stopped.err, c.said);
        const auto running = [&] { return ProgramsOn(roots).size(); };
        const auto onDisk = [&] { return !std::filesystem::is_empty(temporary); };
        if (*c.said == 0) WaitFor([&] { return running() == 0 && !onDisk(); }, 30);
        EXPECT_EQ(running(), 0u) << "left running";
        EXPECT_FALSE(onDisk()) << "left on disk";
    }
}

TEST_F(QvprintTest, SignalsEndTheRunsProgramsAndItsFreshRootDuringTheInstall)
{
    EndBySignals("install");
}

TEST_F(QvprintTest, SignalsEndTheRunsProgramsAndItsFreshRootWhileThePrinterHoldsTheCard)
{
    EndBySignals("print");
}

// A kept root's run killed outright while the printer holds its card: its programs end, and the
// next runs on the root print and still put a printer fault's question.
TEST_F(QvprintTest, SignalsEndAKeptRootsRunAndTheNextRunsStillAsk)
{
    const pid_t pid = Start({"--fault", kHoldAtPrint, "--root", root_.Path(), "--out", Out("kept")}, "kept");
    ASSERT_TRUE(WaitFor([&] { return Ended(pid) || Said("kept").find(kHeld) != std::string::npos; }));
    ASSERT_FALSE(Ended(pid)) << Said("kept") << ReadFile(Out("kept.err"));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    Wait(pid, "kept");
    EXPECT_TRUE(WaitFor([&] { return ProgramsOn(root_.Path()).empty(); }, 30));
    // The killed run's message server is gone with it, its name still in the service's table:
    // the next run's printer fault is still a question the run answers, never retried unasked.
    const Outcome jam = Qvprint(
        {"--root", root_.Path(), "--sides", "1", "--fault", "retransfer+eject:03/94/00", "--out", Out("jam")});
    EXPECT_EQ(jam.status, 1) << jam.out << jam.err;
    EXPECT_EQ(jam.out.find("note"), std::string::npos) << jam.out;
    EXPECT_NE(jam.err.find("qvprint: printer fault: Card jam near the card outlet."), std::string::npos) << jam.err;
    EXPECT_EQ(Report("jam")["result"]["cardsPrinted"], 0);
    const Outcome again = Qvprint({"--root", root_.Path(), "--out", Out("again")});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
}

// The monitor service killed while a kept root's run prints: the names in its table go with it
// (the run's own among them), and the next runs on the root ask a printer fault's question and
// print as on a fresh root.
TEST_F(QvprintTest, AMonitorServiceKilledWhilePrintingLeavesTheNextRunsAsking)
{
    // Cards enough that the run still prints a while after its first.
    const pid_t pid =
        Start({"--root", root_.Path(), "--sides", "1", "--copies", "6", "--out", Out("kept")}, "kept");
    ASSERT_TRUE(WaitFor([&] { return Ended(pid) || Said("kept").find("card 1: printed") != std::string::npos; }));
    pid_t service = -1;
    for (pid_t program : ProgramsOn(root_.Path())) {
        const std::string command = qvtest::CommandLine(program);
        if (command.find("ZNT25PM_SV") != std::string::npos && command.find(std::string("\0-", 2)) == std::string::npos)
            service = program;
    }
    ASSERT_GT(service, 0) << "no monitor service runs";
    ASSERT_EQ(kill(service, SIGKILL), 0);
    ASSERT_FALSE(Ended(pid)) << "the run ended before its service was killed";
    const Outcome killed = Wait(pid, "kept");
    EXPECT_EQ(killed.status, 0) << killed.out << killed.err;

    const Outcome jam =
        Qvprint({"--root", root_.Path(), "--sides", "1", "--fault", "print:03/93/00:1", "--out", Out("jam")});
    EXPECT_EQ(jam.status, 1) << jam.out << jam.err;
    EXPECT_EQ(jam.out.find("note"), std::string::npos) << jam.out;
    EXPECT_NE(jam.err.find("qvprint: printer fault: Card jam near the card feed roller."), std::string::npos) << jam.err;
    const Outcome again = Qvprint({"--root", root_.Path(), "--out", Out("again")});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out.find("note"), std::string::npos) << again.out;
}

// The stop signals sent to `pid` and not yet taken by one of its threads.
uint64_t PendingSignals(pid_t pid)
{
    const std::string status = qvtest::ProcFile(pid, "status");
    const size_t at = status.find("ShdPnd:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7), nullptr, 16);
}

// A child of `pid` that runs the program `name`: the run's watcher is a qvprint of its own.
pid_t ChildNamed(pid_t pid, const std::string& name)
{
    const std::vector<uint32_t> found = qvplat::FindHostProcesses([&](uint32_t process) {
        qvplat::ProcStat stat;
        return qvplat::ReadProcStat(std::to_string(process) + "/stat", stat) && stat.parent == static_cast<uint32_t>(pid) &&
               stat.name == name;
    });
    return found.empty() ? -1 : static_cast<pid_t>(found.front());
}

// A burst of stop signals, as from a supervisor that sends one after the other until the process
// is gone, ends the run once, by the first of them. The run's ending is held up (its watcher
// stopped) while tens of thousands of them come, each taken before the next is sent; the ending
// then goes on as if none had come.
TEST_F(QvprintTest, ABurstOfSignalsEndsTheRunOnce)
{
    const std::string temporary = Out("tmp");
    std::filesystem::create_directories(temporary);
    const std::string roots = temporary + "/qvprint-root-";
    const pid_t pid = Start({"--fault", kHoldAtPrint, "--out", Out("burst")}, "burst", {"TMPDIR=" + temporary});
    ASSERT_TRUE(WaitFor([&] { return Ended(pid) || Said("burst").find(kHeld) != std::string::npos; }));
    ASSERT_FALSE(Ended(pid)) << Said("burst") << ReadFile(Out("burst.err"));
    const pid_t watcher = ChildNamed(pid, "qvprint");
    ASSERT_GT(watcher, 0);
    ASSERT_EQ(kill(watcher, SIGSTOP), 0);
    constexpr uint64_t kStops = 1u << (SIGINT - 1) | 1u << (SIGTERM - 1) | 1u << (SIGHUP - 1);
    // Looked at every 50 µs: a signal is taken as soon as one of the run's threads runs.
    const auto taken = [&] {
        const auto giveUp = qvtest::GiveUpAfter(30);
        while ((PendingSignals(pid) & kStops) != 0) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    };
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // The first one's ending under way (the run's programs ended) before the burst: a signal one
    // thread has taken off the queue may be handled after a later one another thread took.
    bool takenAll = taken() && WaitFor([&] { return ProgramsOn(roots).empty(); });
    // Three signals a round, each taken once.
    for (int round = 0; takenAll && round < 22000; ++round) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            kill(pid, signal);
        takenAll = taken();
    }
    kill(watcher, SIGCONT);
    const bool endedItself = WaitFor([&] { return Ended(pid); });
    if (!endedItself) kill(pid, SIGKILL);
    const Outcome stopped = Wait(pid, "burst");
    ASSERT_TRUE(takenAll && endedItself) << "hung under the burst";
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.out << stopped.err;
    EXPECT_EQ(stopped.err, "qvprint: stopped by SIGTERM; the run's programs were ended and its system root removed\n");
    EXPECT_TRUE(WaitFor([&] { return ProgramsOn(roots).empty(); }, 30)) << "left running";
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "left on disk";
}

// A run over TCP/IP moves its printer's ports in the root's settings for itself, and leaves the
// settings as it found them: the ports a person set there for a shared printer stay set, whether
// the run ends by itself or is killed.
TEST_F(QvprintTest, ARunLeavesTheRootsSettingsAsItFoundThem)
{
    const std::string kept = Out("kept");
    std::filesystem::create_directories(kept + "/.qv");
    const std::string settings = "[System]\nPrinterPortBase=50720\nHostPortBase=51720\n";
    std::ofstream(kept + "/.qv/system.ini", std::ios::binary) << settings;

    const Outcome run = Qvprint({"--net", "--root", kept, "--sides", "1", "--out", Out("printed")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadFile(kept + "/.qv/system.ini"), settings);
    // The record of started programs is a test driver's alone: an install and a print keep none.
    EXPECT_FALSE(std::filesystem::exists(kept + "/.qv/process.log"));

    const pid_t pid = Start({"--net", "--root", kept, "--fault", kHoldAtPrint, "--out", Out("killed")}, "killed");
    ASSERT_TRUE(WaitFor([&] { return Ended(pid) || Said("killed").find(kHeld) != std::string::npos; }));
    ASSERT_FALSE(Ended(pid)) << Said("killed") << ReadFile(Out("killed.err"));
    EXPECT_NE(ReadFile(kept + "/.qv/system.ini"), settings) << "the run's own ports";
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    Wait(pid, "killed");
    EXPECT_TRUE(WaitFor([&] { return ProgramsOn(kept).empty() && ReadFile(kept + "/.qv/system.ini") == settings; }, 30))
        << ReadFile(kept + "/.qv/system.ini");
}

// An install stopped on a kept root after the wizard registered the monitor service, before it
// added the printer, leaves a root the next run installs on and prints from.
TEST_F(QvprintTest, AnInstallStoppedOnAKeptRootPrintsAtTheNextRun)
{
    const auto serviceRegistered = [] {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\QV-4100UPMM", 0, KEY_READ,
                          &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    };
    const pid_t pid = Start({"--root", root_.Path(), "--out", Out("stopped")}, "stopped");
    ASSERT_TRUE(WaitFor([&] {
        return Ended(pid) || (serviceRegistered() && qvprint::PrinterPort(qvprint::kPrinterName).empty());
    }));
    ASSERT_FALSE(Ended(pid)) << Said("stopped") << ReadFile(Out("stopped.err"));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const Outcome stopped = Wait(pid, "stopped");
    EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.out << stopped.err;
    // The wizard goes on until the run's guard ends it: a slow guard (a thread sanitizer build's)
    // lets it add the printer first, and the moment this case is about has passed.
    if (!qvprint::PrinterPort(qvprint::kPrinterName).empty())
        GTEST_SKIP() << "the stop came after the wizard had added the printer";

    const Outcome again = Qvprint({"--root", root_.Path(), "--out", Out("again")});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(Report("again")["result"]["cardsPrinted"], 1);
}

// A run killed with its whole process group, its watcher with it, leaves its fresh root behind:
// a later run clears the fresh roots whose run is gone, and only those.
TEST_F(QvprintTest, ALaterRunClearsFreshRootsWhoseRunIsGone)
{
    const std::string temporary = Out("tmp");
    std::filesystem::create_directories(temporary);
    const std::string roots = temporary + "/qvprint-root-";
    const pid_t pid =
        Start({"--fault", kHoldAtPrint, "--out", Out("killed")}, "killed", {"TMPDIR=" + temporary}, -1, true);
    ASSERT_TRUE(WaitFor([&] { return Ended(pid) || Said("killed").find(kHeld) != std::string::npos; }));
    ASSERT_FALSE(Ended(pid)) << Said("killed") << ReadFile(Out("killed.err"));
    ASSERT_EQ(kill(-pid, SIGKILL), 0);
    Wait(pid, "killed");
    EXPECT_TRUE(WaitFor([&] { return ProgramsOn(roots).empty(); }, 30));
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u) << "the killed run's root";
    const std::filesystem::path gone = left[0];
    // As a later run finds it a while after; beside it a fresh root whose run still holds it.
    const auto minutesAgo = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    std::filesystem::last_write_time(gone / ".qv/qvprint-fresh", minutesAgo);
    const std::filesystem::path held = temporary + "/qvprint-root-held";
    std::filesystem::create_directories(held / ".qv");
    std::ofstream(held / ".qv/qvprint-fresh").flush();
    std::filesystem::last_write_time(held / ".qv/qvprint-fresh", minutesAgo);
    const int lock = open((held / ".qv/qvprint.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);

    const Outcome later = Qvprint({Out("none.png")}, {"TMPDIR=" + temporary});
    close(lock);
    EXPECT_EQ(later.status, 3) << later.out << later.err;
    EXPECT_FALSE(std::filesystem::exists(gone)) << "the gone run's root is cleared";
    EXPECT_TRUE(std::filesystem::exists(held)) << "a held root is left";
}

// A printer address that takes no connection (its queue full, as a host that drops everything)
// is given up after a few seconds, which the user sees begin.
TEST_F(QvprintTest, AnAddressThatTakesNoConnectionIsGivenUpSoon)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0), queued = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_TRUE(qvplat::SetSystemSetting("PrinterPortBase", std::to_string(ntohs(at.sin_port))));
    const Outcome run = Qvprint({"--root", root_.Path(), "--printer", "127.0.0.1", "--out", Out("none")});
    ::close(queued);
    ::close(listener);
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    EXPECT_NE(run.out.find("connecting to 127.0.0.1\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "qvprint: no printer answers at 127.0.0.1 (no connection within 5 s)\n");
}

// The run's own printer that stops answering in the middle of a batch (SIGSTOP: hung) is said once
// and given up after the bound, on either transport, and the run still says what the printer
// did: the summary, the output folder and its report.
TEST_F(QvprintTest, ItsOwnPrinterThatStopsAnsweringIsSaidAndGivenUpWithASummary)
{
    struct Case {
        const char* transport;
        const char* at;  // where the printer was
    };
    for (const Case& c : {Case{"--usb", "port USB001"}, Case{"--net", "127.0.0.1"}}) {
        SCOPED_TRACE(c.transport);
        const std::string root = Out(c.transport), out = Out((std::string(c.transport) + "-out").c_str());
        const pid_t pid = Start({c.transport, "--root", root, "--copies", "999", "--out", out}, "stopped");
        pid_t printer = -1;
        ASSERT_TRUE(WaitFor([&] {
            if (Ended(pid) || Said("stopped").find("print    card 1:") == std::string::npos) return Ended(pid);
            for (pid_t program : ProgramsOn(root))
                if (ReadFile("/proc/" + std::to_string(program) + "/cmdline").find("qv4100-emulator") != std::string::npos)
                    printer = program;
            return printer > 0;
        }));
        ASSERT_GT(printer, 0) << Said("stopped") << ReadFile(Out("stopped.err"));
        ASSERT_EQ(kill(printer, SIGSTOP), 0);
        const bool ended = WaitFor([&] { return Ended(pid); });
        kill(printer, SIGCONT);
        if (!ended) kill(pid, SIGKILL);
        EXPECT_TRUE(ended) << "the run waited on for the printer";
        const Outcome run = Wait(pid, "stopped");
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(Count(run.out, "waiting: no answer from the printer\n"), 1u) << run.out;
        EXPECT_EQ(run.err, "qvprint: printer fault: no answer from the printer at " + std::string(c.at) + " for 60 s\n");
        EXPECT_NE(run.out.find("summary  "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("output   " + out + "\n"), std::string::npos) << run.out;
        const nlohmann::json report = nlohmann::json::parse(ReadFile(out + "/report.json"));
        EXPECT_EQ(report["result"]["status"], 1);
        EXPECT_GE(report["result"]["cardsPrinted"].get<int>(), 1) << "the printer's own cards are known";
        EXPECT_TRUE(WaitFor([&] { return ProgramsOn(root).empty(); }, 30)) << "left running";
    }
}

// A disk that runs full (a small file system of its own, in a mount namespace of the run's) is
// named as such, and the fresh root is gone afterwards: whether it has no room for the package,
// fills while the card spools or while the printer records the planes the output is made of.
TEST_F(QvprintTest, AFullDiskIsNamedAndNothingIsLeftOnIt)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    for (const char* size : {"2m", "16m", "28m"}) {
        SCOPED_TRACE(size);
        const std::string disk = Out((std::string("disk-") + size).c_str()), listing = Out("listing");
        std::filesystem::create_directories(disk);
        const std::string script = "mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + disk +
                                   "' || exit 99; TMPDIR='" + disk + "' '" + qvtest::BinDir() +
                                   "/qvprint' --copies 3 --out '" + Out("full") + "'; status=$?; ls -A '" + disk +
                                   "' > '" + listing + "'; exit $status";
        const Outcome run = Wait(Spawn({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, "run"));
        if (run.status == 99) GTEST_SKIP() << "no file system can be mounted here";
        EXPECT_EQ(run.status, 5) << run.out << run.err;
        EXPECT_NE(run.err.find("is full"), std::string::npos) << run.err;
        EXPECT_EQ(Count(run.err, "qvprint: "), 1u) << run.err;
        EXPECT_EQ(run.out.find("summary"), std::string::npos) << run.out;
        EXPECT_EQ(ReadFile(listing), "");
    }
}

}  // namespace
