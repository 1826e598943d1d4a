// qvprint run as a user runs it: the test card printed on both transports with its output, a
// user's own picture, and the exit status of each documented failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "install.h"
#include "qvplat/settings.h"
#include "winreg.h"
#include "sysroot_fixture.h"
#include "qvutf16.h"

extern char** environ;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// A loopback TCP port nothing listens on (just given up by the system).
int UnusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0;
    ::close(fd);
    return bound ? ntohs(at.sin_port) : 0;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class QvprintTest : public qvtest::SysRootTest {
protected:
    // qvprint with `arguments`, its output and report under the test's root.
    Outcome Qvprint(std::vector<std::string> arguments)
    {
        const std::string folder = root_.Path();
        arguments.insert(arguments.begin(), qvtest::BinDir() + "/qvprint");
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (folder + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (folder + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Outcome run;
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        run.out = ReadFile(folder + "/stdout");
        run.err = ReadFile(folder + "/stderr");
        return run;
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
    // A second run prints a user's picture: the preview the first run wrote.
    const Outcome run = Qvprint({Out("--usb") + "/card-1-front.png", "--out", Out("picture")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Report("picture")["result"]["cardsPrinted"], 1);
}

TEST_F(QvprintTest, FailuresEndWithTheirExitStatus)
{
    std::ofstream(Out("text.png")) << "not a picture";
    std::ofstream(Out("short.bmp"), std::ios::binary) << "BM\x10\x00";
    // A printer address where nothing answers: the root's printer ports are moved to a free one.
    const int port = UnusedPort();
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

// qvprint answers the port monitor's questions itself, through the monitor service it runs: a
// fault that needs the user's hand cancels the job at once with the monitor's own message (its
// tables' language per monitor); a condition the printer clears by itself is waited out. The runs
// share one kept root, whose monitor service each run installs anew.
TEST_F(QvprintTest, PrinterFaultsEndWithTheMonitorsMessage)
{
    struct Case {
        const char* transport;
        const char* fault;
        int status;
        const char* says;  // on standard error, or standard output when printed
    };
    const Case cases[] = {
        {"--net", "print:03/91/00", 1, "qvprint: printer fault: カード反転機付近にカードが詰まりました。"},
        {"--usb", "print:42/B2/00", 1, "qvprint: printer fault: Ink ribbon has run out. ['print' on card 1 answered "
                                       "sense 42/B2/00 (code FEBD4E00)]"},
        {"--usb", "load:02/D1/00", 0, "waiting: The printer door is open, or the cleaning unit is detached.\n"},
        {"--net", "load:02/D1/00", 0, "waiting: プリンタードアが開いているか、クリーニングユニットが取りはずされています。\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.transport) + " " + c.fault);
        const Outcome run =
            Qvprint({c.transport, "--root", root_.Path(), "--sides", "1", "--fault", c.fault, "--out", Out("fault")});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        const std::string& said = c.status == 0 ? run.out : run.err;
        const size_t at = said.find(c.says);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(c.says, at + 1), std::string::npos) << "said once: " << said;
        EXPECT_EQ(Report("fault")["result"]["cardsPrinted"], c.status == 0 ? 1 : 0);
    }
}

// The registry under `key` as lines "key\\name = data", each value with its bytes.
void ListRegistry(HKEY key, const std::string& path, std::map<std::string, std::string>& out)
{
    for (DWORD i = 0;; ++i) {
        WCHAR name[512];
        BYTE data[4096];
        DWORD length = 512, size = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        out["value " + path + "\\" + qv::Utf8FromUtf16(std::u16string(name, length))] =
            std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), size);
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[512];
        DWORD length = 512;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::u16string sub(name, length);
        out["key " + path + "\\" + qv::Utf8FromUtf16(sub)] = "";
        HKEY child = nullptr;
        if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
        ListRegistry(child, path + "\\" + qv::Utf8FromUtf16(sub), out);
        RegCloseKey(child);
    }
}

// What the machine holds: every file of drive C: with its contents, and the registry (the
// printers, ports, monitors, drivers and services live there).
std::map<std::string, std::string> Machine(const std::string& root)
{
    std::map<std::string, std::string> machine;
    const std::filesystem::path drive = std::filesystem::path(root) / "c";
    for (auto it = std::filesystem::recursive_directory_iterator(drive); it != std::filesystem::recursive_directory_iterator();
         ++it)
        machine["file " + it->path().lexically_relative(drive).string()] =
            it->is_regular_file() ? ReadFile(it->path().string()) : "folder";
    ListRegistry(HKEY_LOCAL_MACHINE, "HKLM", machine);
    ListRegistry(HKEY_CURRENT_USER, "HKCU", machine);
    return machine;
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

    const Outcome run = Qvprint({"--root", root_.Path(), "--out", Out("installed")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("port QV4100U1"), std::string::npos) << run.out;
    EXPECT_EQ(Report("installed")["port"], "QV4100U1");
    const auto after = Machine(root_.Path());
    std::string changed;
    for (const auto& [file, contents] : after) {
        auto was = before.find(file);
        if (was == before.end() || was->second != contents) changed += "\n  " + file;
    }
    for (const auto& [file, contents] : before)
        if (after.count(file) == 0) changed += "\n  gone " + file;
    EXPECT_EQ(changed, "") << "changed:" << changed;
}

}  // namespace
