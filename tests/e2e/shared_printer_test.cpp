// One network printer shared by several hosts: each host (a system root of its own) prints its
// copies with qvprint at the same time as the others, and the printer takes their jobs one after
// another. Every card the hosts asked for leaves the printer printed, each once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_port.h"
#include "sysroot_fixture.h"
#include "winsvc.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bases of four ports each, as the system gives them up, none sharing a port with another.
std::vector<int> FreeBases(size_t count)
{
    std::vector<int> bases;
    for (int attempt = 0; attempt < 100 && bases.size() < count; ++attempt) {
        const int base = std::min<int>(qvtest::UnusedLoopbackPort(), 65000);
        const bool apart = std::all_of(bases.begin(), bases.end(), [base](int other) { return std::abs(other - base) >= 4; });
        if (base != 0 && apart) bases.push_back(base);
    }
    return bases;
}

// The time scale the tests' programs run at.
double TimeScale()
{
    const char* scale = std::getenv("QV_TIME_SCALE");
    return scale != nullptr && std::atof(scale) > 0 ? std::atof(scale) : 1.0;
}

// A program started with its output in files; `withoutRoot` leaves QV_SYSROOT out of its
// environment.
pid_t Spawn(std::vector<std::string> arguments, const std::string& out, const std::string& err, bool withoutRoot)
{
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        if (!withoutRoot || std::strncmp(*e, "QV_SYSROOT=", 11) != 0) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status of `pid`, killing it once `limit` has passed (-1: killed or not started).
int Finish(pid_t pid, std::chrono::steady_clock::time_point limit)
{
    if (pid <= 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SharedPrinterTest : public qvtest::SysRootTest {
protected:
    // Another host's job holding the printer at `base`: connected to the print channel, announced
    // and told to go; the connection (-1 when the printer did not take it).
    static int HoldPrinter(int base)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<uint16_t>(base));
        uint8_t greeting[120];
        uint8_t announcement[124] = {0xF2, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, (124 - 8) / 4};
        uint8_t goAhead[16] = {};
        const bool held =
            fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
            ::recv(fd, greeting, sizeof greeting, MSG_WAITALL) == static_cast<ssize_t>(sizeof greeting) &&
            ::send(fd, announcement, sizeof announcement, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof announcement) &&
            ::recv(fd, goAhead, sizeof goAhead, MSG_WAITALL) == static_cast<ssize_t>(sizeof goAhead) &&
            goAhead[2] == 0x04;
        if (!held && fd >= 0) ::close(fd);
        return held ? fd : -1;
    }
    std::string At(const std::string& name) const { return root_.Path() + "/" + name; }
    // Starts the shared printer on ports `base` ... base + 3 with `options` besides; its pid once
    // it serves the network (-1 when it does not).
    pid_t StartPrinter(int base, std::vector<std::string> options = {})
    {
        const std::string record = At("printer-record");
        std::filesystem::create_directories(record);
        std::vector<std::string> arguments = {qvtest::BinDir() + "/qv4100-emulator", "--net-ipv4", "127.0.0.1",
                                              "--net-port", std::to_string(base), "--record", record};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const pid_t printer = Spawn(arguments, At("printer.out"), At("printer.err"), true);
        for (int i = 0; i < 600 && ReadFile(At("printer.out")).find("network on") == std::string::npos; ++i)
            std::this_thread::sleep_for(50ms);
        return ReadFile(At("printer.out")).find("network on") == std::string::npos ? -1 : printer;
    }
    // A host of its own: a system root whose printer ports lead to the shared printer at
    // `printerBase` and whose own request port is at `hostBase`.
    std::string Host(int number, int printerBase, int hostBase)
    {
        const std::string host = At("host" + std::to_string(number));
        std::filesystem::create_directories(host + "/.qv");
        std::ofstream(host + "/.qv/system.ini") << "[System]\nPrinterPortBase=" << printerBase
                                                << "\nHostPortBase=" << hostBase << "\n";
        return host;
    }
};

TEST_F(SharedPrinterTest, HostsPrintingAtOnceGetEveryCardOnce)
{
    constexpr int kHosts = 3, kCopies = 2;
    const std::vector<int> bases = FreeBases(kHosts + 1);
    ASSERT_EQ(bases.size(), size_t(kHosts + 1)) << "no free loopback ports";
    const pid_t printer = StartPrinter(bases[0]);
    ASSERT_GT(printer, 0) << ReadFile(At("printer.err"));

    // Each host its own machine: a system root whose printer ports lead to the shared printer and
    // whose own request port is its own.
    std::vector<pid_t> hosts;
    for (int h = 0; h < kHosts; ++h) {
        const std::string host = Host(h, bases[0], bases[size_t(h) + 1]);
        hosts.push_back(Spawn({qvtest::BinDir() + "/qvprint", "--root", host, "--printer", "127.0.0.1", "--copies",
                               std::to_string(kCopies), "--out", host + "/out"},
                              host + ".out", host + ".err", false));
    }
    const auto limit = std::chrono::steady_clock::now() + 600s;
    for (int h = 0; h < kHosts; ++h) {
        const std::string host = At("host" + std::to_string(h));
        EXPECT_EQ(Finish(hosts[size_t(h)], limit), 0) << ReadFile(host + ".out") << ReadFile(host + ".err");
    }
    kill(printer, SIGTERM);
    EXPECT_EQ(Finish(printer, limit + 60s), 0);

    std::istringstream lines(ReadFile(At("printer.out")));
    std::string line;
    nlohmann::json stopped;
    std::map<uint32_t, int> ejectedLines;
    int refused = 0, withoutCard = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '{') continue;
        const nlohmann::json event = nlohmann::json::parse(line);
        const std::string kind = event.value("event", "");
        if (kind == "stopped") stopped = event;
        if (kind == "card") ++ejectedLines[event.value("number", 0u)];
        if (kind != "command") continue;
        if (event.value("status", 0) != 0) ++refused;
        const std::string step = event.value("step", "");
        if (event.value("card", 0u) == 0 && (step == "print" || step.rfind("retransfer", 0) == 0)) ++withoutCard;
    }
    ASSERT_TRUE(stopped.is_object()) << ReadFile(At("printer.out")).substr(0, 4000);
    const nlohmann::json& cards = stopped["cards"];
    EXPECT_EQ(cards.size(), size_t(kHosts * kCopies)) << "cards taken from the hopper";
    for (const nlohmann::json& card : cards) {
        const uint32_t number = card.value("number", 0u);
        EXPECT_TRUE(card.value("ejected", false)) << "card " << number;
        EXPECT_FALSE(card["front"].empty() && card["back"].empty()) << "card " << number << " printed";
        EXPECT_EQ(ejectedLines[number], 1) << "card " << number << " left the printer once";
    }
    EXPECT_EQ(withoutCard, 0) << "prints or retransfers with no card in the printer";
    EXPECT_EQ(refused, 0) << "commands the printer refused";
}

// A host that vanishes while its job holds the printer (its connection silent, never closed, as
// when its link goes down) is dropped once the printer's bound for a silent job passes: the next
// host's job goes ahead and prints.
TEST_F(SharedPrinterTest, AVanishedHostsJobIsDroppedAndTheNextHostPrints)
{
    const std::vector<int> bases = FreeBases(2);
    ASSERT_EQ(bases.size(), 2u) << "no free loopback ports";
    const pid_t printer = StartPrinter(bases[0], {"--net-job-silence", "4000"});
    ASSERT_GT(printer, 0) << ReadFile(At("printer.err"));

    // The vanished host: connected to the print channel, its job announced and told to go.
    const int vanished = HoldPrinter(bases[0]);
    ASSERT_GE(vanished, 0);

    const std::string host = Host(0, bases[0], bases[1]);
    const pid_t next = Spawn({qvtest::BinDir() + "/qvprint", "--root", host, "--printer", "127.0.0.1", "--out",
                              host + "/out"},
                             host + ".out", host + ".err", false);
    // The host vanishes only once the next one has drawn its job: a job that has the go-ahead
    // while its driver still draws is silent on the print channel too, and on a loaded machine
    // its drawing alone can outlast the bound this test gives the printer.
    const uint8_t keepAlive[8] = {0xF2, 0x00, 0x01, 0x00, 0, 0, 0, 0};
    const auto drawLimit = std::chrono::steady_clock::now() + 240s;
    while (ReadFile(host + ".out").find("render ") == std::string::npos && std::chrono::steady_clock::now() < drawLimit) {
        ASSERT_EQ(::send(vanished, keepAlive, sizeof keepAlive, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof keepAlive));
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(Finish(next, std::chrono::steady_clock::now() + 240s), 0) << ReadFile(host + ".out") << ReadFile(host + ".err");
    uint8_t byte = 0;
    EXPECT_EQ(::recv(vanished, &byte, 1, 0), 0) << "the printer closed the vanished host's connection";
    ::close(vanished);
    kill(printer, SIGTERM);
    EXPECT_EQ(Finish(printer, std::chrono::steady_clock::now() + 60s), 0);
    EXPECT_NE(ReadFile(At("printer.out")).find("\"event\":\"card\""), std::string::npos) << "a card left the printer";
}

// A host's silence is its own real time, mostly spent drawing its job, which the time scale does
// not shorten: a job silent for a few seconds of real time is not taken for a vanished host's
// however many scaled seconds those are.
TEST_F(SharedPrinterTest, AJobSilentWhileItsHostDrawsIsKeptUpToTheBoundInRealTime)
{
    const double factor = TimeScale();
    if (factor > 0.1) GTEST_SKIP() << "only a small time scale tells real from scaled time";
    const std::vector<int> bases = FreeBases(1);
    ASSERT_EQ(bases.size(), 1u) << "no free loopback ports";
    const pid_t printer = StartPrinter(bases[0], {"--net-job-silence", "10000"});
    ASSERT_GT(printer, 0) << ReadFile(At("printer.err"));
    const int held = HoldPrinter(bases[0]);
    ASSERT_GE(held, 0);
    // 1.5 s of real time is at least 15 s on the scaled clock, beyond the bound there.
    std::this_thread::sleep_for(1500ms);
    uint8_t byte = 0;
    const ssize_t got = ::recv(held, &byte, 1, MSG_DONTWAIT);
    EXPECT_TRUE(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the printer dropped the job (recv " << got << ")";
    ::close(held);
    kill(printer, SIGTERM);
    EXPECT_EQ(Finish(printer, std::chrono::steady_clock::now() + 60s), 0);
}

// A network printer that fails a job's second card after printing its first: the host's summary
// does not say that no card was printed, since the printer does not tell it.
TEST_F(SharedPrinterTest, AFaultOnTheSecondCardDoesNotDenyTheFirst)
{
    const std::vector<int> bases = FreeBases(2);
    ASSERT_EQ(bases.size(), 2u) << "no free loopback ports";
    const pid_t printer = StartPrinter(bases[0], {"--fault", "print:42/B2/00:2"});
    ASSERT_GT(printer, 0) << ReadFile(At("printer.err"));
    const std::string host = Host(0, bases[0], bases[1]);
    const pid_t run = Spawn({qvtest::BinDir() + "/qvprint", "--root", host, "--printer", "127.0.0.1", "--sides", "1",
                             "--copies", "2", "--out", host + "/out"},
                            host + ".out", host + ".err", false);
    EXPECT_EQ(Finish(run, std::chrono::steady_clock::now() + 240s), 1) << ReadFile(host + ".out") << ReadFile(host + ".err");
    kill(printer, SIGTERM);
    EXPECT_EQ(Finish(printer, std::chrono::steady_clock::now() + 60s), 0);
    const std::string said = ReadFile(host + ".out");
    EXPECT_EQ(said.find("0 cards printed"), std::string::npos) << said;
    EXPECT_NE(said.find("cards printed before the fault not told by the printer"), std::string::npos) << said;
    const nlohmann::json report = nlohmann::json::parse(ReadFile(host + "/out/report.json"), nullptr, false);
    EXPECT_TRUE(report["result"]["cardsPrinted"].is_null()) << "not known, not 0: " << report.dump();
    EXPECT_NE(ReadFile(At("printer.out")).find("\"event\":\"card\""), std::string::npos) << "card 1 left the printer";
}

// A network printer that stops answering in the middle of a job (hung, or its link down while
// the host's connection stays) is said once and given up after the bound, instead of after the
// port monitor's minutes of waits and retries.
TEST_F(SharedPrinterTest, APrinterThatStopsAnsweringIsGivenUpAfterTheBound)
{
    const std::vector<int> bases = FreeBases(2);
    ASSERT_EQ(bases.size(), 2u) << "no free loopback ports";
    const pid_t printer = StartPrinter(bases[0]);
    ASSERT_GT(printer, 0) << ReadFile(At("printer.err"));
    const std::string host = Host(0, bases[0], bases[1]);
    const pid_t run = Spawn({qvtest::BinDir() + "/qvprint", "--root", host, "--printer", "127.0.0.1", "--copies", "200",
                             "--out", host + "/out"},
                            host + ".out", host + ".err", false);
    // Once the first card has left the printer, it stops.
    for (int i = 0; i < 6000 && ReadFile(At("printer.out")).find("\"event\":\"card\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(ReadFile(At("printer.out")).find("\"event\":\"card\""), std::string::npos)
        << "no card left the printer: " << ReadFile(host + ".out") << ReadFile(host + ".err");
    ASSERT_EQ(kill(printer, SIGSTOP), 0);
    const int status = Finish(run, std::chrono::steady_clock::now() + 240s);
    kill(printer, SIGCONT);
    kill(printer, SIGTERM);
    Finish(printer, std::chrono::steady_clock::now() + 60s);
    const std::string said = ReadFile(host + ".out"), err = ReadFile(host + ".err");
    EXPECT_EQ(status, 1) << said << err;
    const size_t at = said.find("waiting: no answer from the printer\n");
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find("waiting: no answer from the printer\n", at + 1), std::string::npos) << "said once: " << said;
    EXPECT_EQ(err, "qvprint: printer fault: no answer from the printer at 127.0.0.1 for 60 s\n");
    // The run says what it knows: the printer does not tell how many cards it printed.
    EXPECT_NE(said.find("; cards printed before the fault not told by the printer\n"), std::string::npos) << said;
    EXPECT_NE(said.find("output   " + host + "/out\n"), std::string::npos) << said;
    const nlohmann::json report = nlohmann::json::parse(ReadFile(host + "/out/report.json"));
    EXPECT_EQ(report["result"]["status"], 1);
    EXPECT_TRUE(report["result"]["cardsPrinted"].is_null());
}

// A question the port monitor puts to the user's desktop about a network printer's fault is said
// on the terminal while it is out, and the job the person cancels there ends saying so.
TEST_F(SharedPrinterTest, AQuestionOnTheDesktopIsSaidAndItsCancelNamed)
{
    const std::vector<int> bases = FreeBases(2);
    ASSERT_EQ(bases.size(), 2u) << "no free loopback ports";
    const std::string host = Host(0, bases[0], bases[1]);
    pid_t printer = StartPrinter(bases[0]);
    ASSERT_GT(printer, 0) << ReadFile(At("printer.err"));
    const std::vector<std::string> print = {qvtest::BinDir() + "/qvprint", "--root", host, "--printer", "127.0.0.1",
                                            "--sides", "1", "--out", host + "/out"};
    ASSERT_EQ(Finish(Spawn(print, host + ".out", host + ".err", false), std::chrono::steady_clock::now() + 300s), 0)
        << ReadFile(host + ".out") << ReadFile(host + ".err");
    kill(printer, SIGTERM);
    Finish(printer, std::chrono::steady_clock::now() + 60s);

    // The host's installed monitor service running, as on a machine, and the user at the
    // desktop, scripted: Cancel, at a later poll of the question, as a person takes a while to
    // read it.
    std::filesystem::create_directories(host + "/c/QvTest");
    std::ofstream(host + "/c/QvTest/alert-answer") << "0 30\n";
    const std::string own = std::getenv("QV_SYSROOT");
    setenv("QV_SYSROOT", host.c_str(), 1);
    const auto control = [](DWORD request) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, u"QV-4100UPMM", SERVICE_ALL_ACCESS) : nullptr;
        SERVICE_STATUS status = {};
        const bool done = service != nullptr && (request == 0 ? StartServiceW(service, 0, nullptr) != FALSE
                                                               : ControlService(service, request, &status) != FALSE);
        if (service != nullptr) CloseServiceHandle(service);
        if (manager != nullptr) CloseServiceHandle(manager);
        return done;
    };
    EXPECT_TRUE(control(0)) << "the installed service starts";
    const pid_t user = Spawn({qvtest::BinDir() + "/ZNT25PM_SV", "-uimanage"}, At("user.out"), At("user.err"), false);
    setenv("QV_SYSROOT", own.c_str(), 1);
    for (int i = 0; i < 600 && ReadFile(At("user.out")).find("SERVING WBF_QV-4100N") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(ReadFile(At("user.out")).find("SERVING WBF_QV-4100N"), std::string::npos) << ReadFile(At("user.out"));

    printer = StartPrinter(bases[0], {"--fault", "retransfer+eject:03/94/00"});
    ASSERT_GT(printer, 0) << ReadFile(At("printer.err"));
    const int status = Finish(Spawn(print, host + ".out", host + ".err", false), std::chrono::steady_clock::now() + 300s);
    kill(printer, SIGTERM);
    Finish(printer, std::chrono::steady_clock::now() + 60s);
    kill(user, SIGTERM);
    Finish(user, std::chrono::steady_clock::now() + 60s);
    setenv("QV_SYSROOT", host.c_str(), 1);
    control(SERVICE_CONTROL_STOP);
    setenv("QV_SYSROOT", own.c_str(), 1);
    const std::string said = ReadFile(host + ".out"), err = ReadFile(host + ".err");
    EXPECT_EQ(status, 1) << said << err;
    EXPECT_NE(said.find("user     the printer's questions are put to "), std::string::npos) << said;
    EXPECT_NE(said.find("waiting: the printer's question (a card jam) is on "), std::string::npos) << said;
    EXPECT_NE(err.find("qvprint: printer fault: the job was cancelled at the printer's question (a card jam) on "),
              std::string::npos)
        << err;
}

// A printer that answers busy to every print command is asked again by the port monitor, which
// says so on the port: the run says it once the wait has lasted a while, and ends at the
// monitor's bound for a busy printer with its fault and its summary.
TEST_F(SharedPrinterTest, APrinterThatStaysBusyIsSaidAndGivenUpAtTheMonitorsBound)
{
    const std::vector<int> bases = FreeBases(2);
    ASSERT_EQ(bases.size(), 2u) << "no free loopback ports";
    const pid_t printer = StartPrinter(bases[0], {"--fault", "print:busy"});
    ASSERT_GT(printer, 0) << ReadFile(At("printer.err"));
    const std::string host = Host(0, bases[0], bases[1]);
    const pid_t run = Spawn({qvtest::BinDir() + "/qvprint", "--root", host, "--printer", "127.0.0.1", "--out",
                             host + "/out"},
                            host + ".out", host + ".err", false);
    const int status = Finish(run, std::chrono::steady_clock::now() + 300s);
    kill(printer, SIGTERM);
    Finish(printer, std::chrono::steady_clock::now() + 60s);
    const std::string said = ReadFile(host + ".out"), err = ReadFile(host + ".err");
    EXPECT_EQ(status, 1) << said << err;
    const size_t at = said.find("waiting: printer busy\n");
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find("waiting: printer busy\n", at + 1), std::string::npos) << "said once: " << said;
    EXPECT_EQ(err.rfind("qvprint: printer fault: ", 0), 0u) << err;
    EXPECT_NE(said.find("summary  "), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::exists(host + "/out/report.json"));
}

// A host whose job is queued behind another host's long job waits for it as long as it runs, well
// past the bound of a printer that stops answering, says so once, and prints when it ends.
TEST_F(SharedPrinterTest, AQueuedHostWaitsForAnotherHostsLongJob)
{
    const std::vector<int> bases = FreeBases(2);
    ASSERT_EQ(bases.size(), 2u) << "no free loopback ports";
    const pid_t printer = StartPrinter(bases[0], {"--net-job-silence", "0"});
    ASSERT_GT(printer, 0) << ReadFile(At("printer.err"));
    const int other = HoldPrinter(bases[0]);
    ASSERT_GE(other, 0);

    const std::string host = Host(0, bases[0], bases[1]);
    const pid_t run = Spawn({qvtest::BinDir() + "/qvprint", "--root", host, "--printer", "127.0.0.1", "--out",
                             host + "/out"},
                            host + ".out", host + ".err", false);
    const std::string line = "waiting: the printer is printing another host's job\n";
    for (int i = 0; i < 12000 && ReadFile(host + ".out").find(line) == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(ReadFile(host + ".out").find(line), std::string::npos) << ReadFile(host + ".out") << ReadFile(host + ".err");
    // The other job goes on for longer than the port monitor's ten-minute bound (scaled time).
    const double factor = TimeScale();
    std::this_thread::sleep_for(std::chrono::duration<double>(900.0 * factor));
    ::close(other);
    const int status = Finish(run, std::chrono::steady_clock::now() + 240s);
    kill(printer, SIGTERM);
    Finish(printer, std::chrono::steady_clock::now() + 60s);
    const std::string said = ReadFile(host + ".out");
    EXPECT_EQ(status, 0) << said << ReadFile(host + ".err");
    const size_t at = said.find(line);
    EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "said once: " << said;
    EXPECT_NE(said.find("1 card printed"), std::string::npos) << said;
}

// A two-sided job killed during its card's back side leaves that card half done in the printer
// (its front printed, the back's image on the film): the next host's job clears it before its own
// card, and no card carries two hosts' pictures.
TEST_F(SharedPrinterTest, AJobKilledDuringItsBackSideLeavesNoCardToTheNextHost)
{
    const std::vector<int> bases = FreeBases(3);
    ASSERT_EQ(bases.size(), 3u) << "no free loopback ports";
    // The first card's back stays busy at its transfer: the first host waits there.
    const pid_t printer = StartPrinter(bases[0], {"--fault", "retransfer+eject:busy:1"});
    ASSERT_GT(printer, 0) << ReadFile(At("printer.err"));
    const std::string first = Host(0, bases[0], bases[1]), second = Host(1, bases[0], bases[2]);
    const pid_t killed = Spawn({qvtest::BinDir() + "/qvprint", "--root", first, "--printer", "127.0.0.1", "--sides", "2",
                                "--out", first + "/out"},
                               first + ".out", first + ".err", false);
    for (int i = 0; i < 12000 && ReadFile(At("printer.out")).find("\"step\":\"retransfer+eject\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(ReadFile(At("printer.out")).find("\"step\":\"retransfer+eject\""), std::string::npos)
        << ReadFile(first + ".out") << ReadFile(first + ".err");
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    Finish(killed, std::chrono::steady_clock::now() + 60s);

    const pid_t next = Spawn({qvtest::BinDir() + "/qvprint", "--root", second, "--printer", "127.0.0.1", "--sides", "2",
                              "--out", second + "/out"},
                             second + ".out", second + ".err", false);
    EXPECT_EQ(Finish(next, std::chrono::steady_clock::now() + 240s), 0) << ReadFile(second + ".out") << ReadFile(second + ".err");
    kill(printer, SIGTERM);
    EXPECT_EQ(Finish(printer, std::chrono::steady_clock::now() + 60s), 0);

    nlohmann::json stopped;
    std::istringstream lines(ReadFile(At("printer.out")));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '{' && line.find("\"event\":\"stopped\"") != std::string::npos)
            stopped = nlohmann::json::parse(line);
    ASSERT_TRUE(stopped.is_object()) << ReadFile(At("printer.out")).substr(0, 4000);
    int printedWhole = 0;
    for (const nlohmann::json& card : stopped["cards"]) {
        EXPECT_FALSE(card.value("mixed", true)) << "one host's pictures on the card: " << card.dump();
        EXPECT_TRUE(card.value("ejected", false)) << "nothing left in the printer: " << card.dump();
        if (card.value("number", 0u) != 1 && !card["front"].empty() && !card["back"].empty()) ++printedWhole;
    }
    EXPECT_EQ(printedWhole, 1) << "the next host's card, both sides: " << stopped["cards"].dump();
}

}  // namespace
