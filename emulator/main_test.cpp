// qv4100-emulator as a program: its self-check, and a printer served from another process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <zlib.h>

#include "qvemu/usb_bus_device.h"
#include "qvemu/usb_host.h"
#include "qvplat/settings.h"
#include "sysroot_fixture.h"

// Handed to posix_spawn so that the child inherits the test's environment. POSIX leaves the
// declaration of this variable to the program.
extern char** environ;

namespace {

// Owns one spawned emulator process and the read end of the pipe on its standard output. A `pid_`
// of -1 means there is no process left to reap, so the destructor cleans up after a failed
// assertion but leaves a process that Stop has already collected alone.
class EmulatorProgram {
public:
    // Takes the arguments by value because the program's path goes in front as argv[0] and argv
    // needs writable `char*`. The pointers point into these strings, so the vector must not change
    // once argv is built: {"--self-check"} becomes path, "--self-check", null.
    explicit EmulatorProgram(std::vector<std::string> arguments)
    {
        std::string program = qvtest::BinDir() + "/qv4100-emulator";
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only standard output goes into the pipe; standard error stays that of the test. The read
        // end is closed in the child, which has no use for it.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // posix_spawn reports failure through its return value and then leaves the pid
        // unspecified, hence the reset to -1.
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copy of the write end, or a read would not see the end of
        // the output when the program exits and WaitFor would sit out its timeout.
        close(out[1]);
        output_ = out[0];
    }
    ~EmulatorProgram()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }

    // Reads the program's output until `text` appears or the output ends.
    bool WaitFor(const std::string& text)
    {
        char buffer[512];
        // All output is kept in `seen_` and searched as a whole, so a text split over two reads is
        // found, and one that came earlier returns true without reading. The 20000 ms limit one
        // silence, not the whole wait. What a stopped program left in the pipe can still be read
        // here.
        pollfd readable{output_, POLLIN, 0};
        while (seen_.find(text) == std::string::npos && poll(&readable, 1, 20000) == 1) {
            ssize_t n = read(output_, buffer, sizeof(buffer));
            if (n <= 0) break;
            seen_.append(buffer, static_cast<size_t>(n));
        }
        return seen_.find(text) != std::string::npos;
    }
    // Sends `signal` and returns the exit status (-1 when killed by a signal).
    int Stop(int signal)
    {
        // Signal 0 delivers nothing, so Stop(0) just waits for the program to end by itself. The
        // wait has no time limit and reads no output: what the program still writes has to fit
        // into the pipe.
        int status = 0;
        kill(pid_, signal);
        waitpid(pid_, &status, 0);
        // Once reaped, the number may belong to another process, so the destructor must not signal
        // it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Seen() const { return seen_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string seen_;
};

TEST(EmulatorProgramTest, SelfCheckPasses)
{
    EmulatorProgram program({"--self-check"});
    EXPECT_TRUE(program.WaitFor("self-check: OK")) << program.Seen();
    EXPECT_EQ(program.Stop(0), 0);
}

class EmulatorProgramRootTest : public qvtest::SysRootTest {};

TEST_F(EmulatorProgramRootTest, ServesThePrinterUntilStopped)
{
    // The index goes with `--device 2` below; a program started without that option is looked for
    // under index 0, as in EmulatorRecordTest.
    const GUID& interfaceClass = qvemu::kPrinterInterfaceClasses[2];
    {
        EmulatorProgram program({"--root", root_.Path(), "--device", "2"});
        // Only after this line may the bus be searched, otherwise the search would race with the
        // start of the program.
        ASSERT_TRUE(program.WaitFor("attached")) << program.Seen();
        std::vector<std::u16string> paths = qvemu::WinUsbHost::InterfacePaths(interfaceClass);
        ASSERT_EQ(paths.size(), 1u);
        qvemu::WinUsbHost host;
        ASSERT_EQ(host.Open(paths[0]), static_cast<DWORD>(ERROR_SUCCESS));
        // A SCSI INQUIRY asking for 96 bytes; the product name starts at byte 16 of the answer.
        // The size is asserted first, so a short answer fails the test instead of being read past
        // its end.
        std::vector<uint8_t> inquiry(96);
        EXPECT_EQ(host.Run(1, {0x12, 0, 0, 0, 96, 0}, inquiry), 0);
        ASSERT_EQ(inquiry.size(), 96u);
        EXPECT_EQ(std::memcmp(inquiry.data() + 16, "QV-4100", 7), 0);
        host.Close();
        EXPECT_EQ(program.Stop(SIGTERM), 0);
        EXPECT_TRUE(qvemu::WinUsbHost::InterfacePaths(interfaceClass).empty()) << "detached on SIGTERM";
    }
    {
        EmulatorProgram program({"--root", root_.Path(), "--device", "2"});
        ASSERT_TRUE(program.WaitFor("attached")) << program.Seen();
        EXPECT_EQ(qvemu::WinUsbHost::InterfacePaths(interfaceClass).size(), 1u);
        // SIGKILL leaves the program no chance to clean up, so the empty list below has to come
        // from the search itself noticing that nobody serves the socket.
        program.Stop(SIGKILL);
        EXPECT_TRUE(qvemu::WinUsbHost::InterfacePaths(interfaceClass).empty())
            << "the socket of a dead emulator is no device";
    }
}

// The program recording into a folder of the root, its USB device opened.
class EmulatorRecordTest : public EmulatorProgramRootTest {
protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so the tests can rely
    // on a running program and an opened host.
    void SetUp() override
    {
        record_ = root_.Path() + "/record";
        std::filesystem::create_directories(record_);
        program_ = std::make_unique<EmulatorProgram>(std::vector<std::string>{"--root", root_.Path(), "--record", record_});
        ASSERT_TRUE(program_->WaitFor("attached")) << program_->Seen();
        std::vector<std::u16string> paths = qvemu::WinUsbHost::InterfacePaths(qvemu::kPrinterInterfaceClasses[0]);
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_EQ(host_.Open(paths[0]), static_cast<DWORD>(ERROR_SUCCESS));
    }
    // Members are destroyed in reverse order: the host goes first, then the program, and the root
    // of the base class outlives both.
    std::string record_;
    std::unique_ptr<EmulatorProgram> program_;
    qvemu::WinUsbHost host_;
};

// Plane files are written behind the report lines; by the "stopped" line each is there whole,
// under the name its plane line gave, and no passing file is left.
TEST_F(EmulatorRecordTest, EveryPlaneFileIsWholeWhenItStops)
{
    const std::string& record = record_;
    EmulatorProgram& program = *program_;
    qvemu::WinUsbHost& host = host_;
    std::vector<std::vector<uint8_t>> planes;
    // The size travels as three bytes, high byte first: 2751616 is 29h FCh 80h, 4096 is 00h 10h
    // 00h.
    for (uint32_t size : {2751616u, 4096u, 1u}) {
        std::vector<uint8_t> plane(size);
        // The size shifts the pattern, so the planes start with 128, 0 and 1 and no file can pass
        // for another.
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = uint8_t(i * 7 + size);
        std::vector<uint8_t> none;
        // Gives 0, 1, 2, the same numbers the recorder is expected to give the planes and their
        // files.
        const uint8_t kind = uint8_t(planes.size());
        EXPECT_EQ(
            host.Run(uint32_t(10 + planes.size()),
                     {0x2A, 0, kind, 0, 0, 0, uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 0}, none, &plane),
            0);
        planes.push_back(std::move(plane));
    }
    host.Close();
    EXPECT_EQ(program.Stop(SIGTERM), 0);
    // Reads the rest of the output from the pipe; the searches in Seen() below need all of it.
    ASSERT_TRUE(program.WaitFor(R"("event":"stopped")")) << program.Seen();
    for (size_t i = 0; i < planes.size(); ++i) {
        const std::string name = "plane-" + std::to_string(i) + ".bin";
        const std::string line = R"("file":")" + name + '"';
        const size_t plane = program.Seen().find(line);
        // The `,"sense"` behind the number ties the match to a command's line and keeps 1 from
        // matching 10.
        const size_t command = program.Seen().find(R"("plane":)" + std::to_string(i) + R"(,"sense")");
        ASSERT_NE(plane, std::string::npos) << program.Seen();
        EXPECT_LT(plane, command) << "a plane's line comes before the command that carried it";
        std::ifstream in(record + "/" + name, std::ios::binary);
        const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(file == planes[i]) << name << ": " << file.size() << " bytes";
    }
    // The count together with the extension check shows that nothing but the three plane files is
    // in the folder.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(record)) {
        EXPECT_EQ(entry.path().extension(), ".bin") << entry.path();
        ++files;
    }
    EXPECT_EQ(files, planes.size());
}

// Resident memory of process `pid` in kB (0 when unreadable).
long ResidentKb(pid_t pid)
{
    // A line such as "VmRSS:   1234 kB" loses its six-character label; stol skips the blanks and
    // stops before the unit, giving 1234.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// A printer that prints many cards keeps what it reports bounded: every plane's line carries the
// CRC-32 of its bytes, only the first 16 planes are kept as files, and its memory does not grow
// with the cards that follow.
TEST_F(EmulatorRecordTest, KeepsTheFirstPlanesAndStaysFlat)
{
    const std::string& record = record_;
    EmulatorProgram& program = *program_;
    qvemu::WinUsbHost& host = host_;
    constexpr uint32_t kPlaneBytes = 2751616;
    constexpr int kCards = 13, kPlanesPerCard = 4;
    uint32_t tag = 1;
    std::vector<uint8_t> none;
    std::vector<uLong> crcs;
    long warm = 0;
    for (int card = 0; card < kCards; ++card) {
        ASSERT_EQ(host.Run(tag++, {0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, none), 0) << "load";
        for (uint8_t kind = 0; kind < kPlanesPerCard; ++kind) {
            std::vector<uint8_t> plane(kPlaneBytes);
            // `card * 5 + kind` is different for each of the 52 planes, because kind stays below
            // 5, and runs from 0 to 63 without wrapping. The shift term changes the pattern every
            // 2048 bytes.
            for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 13 + card * 5 + kind + (i >> 11));
            crcs.push_back(crc32_z(0, plane.data(), plane.size()));
            ASSERT_EQ(host.Run(tag++, {0x2A, 0, kind, 0, 0, 0, uint8_t(kPlaneBytes >> 16), uint8_t(kPlaneBytes >> 8),
                                       uint8_t(kPlaneBytes), 0},
                               none, &plane),
                      0);
        }
        ASSERT_EQ(host.Run(tag++, {0x31, 0x0B, 0, 0, 0, 0, 0, 4, 0, 0}, none), 0) << "eject";
        // Once a card's last plane is reported, its bytes are let go of.
        const std::string last = R"("index":)" + std::to_string(crcs.size() - 1) + ",";
        // The comma in `last` keeps index 3 from matching 30. Waiting here also empties the pipe,
        // so the program is not held up by unread output.
        ASSERT_TRUE(program.WaitFor(last)) << program.Seen().substr(0, 2000);
        // The baseline is taken after the third card, when buffers have reached their working
        // size; ten cards follow.
        if (card == 2) warm = ResidentKb(program.Pid());
    }
    // Measured while the program still runs, since its /proc entry goes away with it.
    const long grown = ResidentKb(program.Pid()) - warm;
    host.Close();
    EXPECT_EQ(program.Stop(SIGTERM), 0);
    ASSERT_TRUE(program.WaitFor(R"("event":"stopped")")) << program.Seen().substr(0, 2000);
    // Ten cards of four planes of 2.7 MB each would be over 100 MB. (The address sanitizer holds
    // freed memory back for a while on purpose: there only the other checks count.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_HELD_BACK_FREES 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(QV_HELD_BACK_FREES)
    // The forty planes sent since the baseline come to about 107000 kB, so 30720 kB leaves room
    // for allocator noise but not for planes held in memory.
    EXPECT_LT(grown, 30L * 1024) << "kB grown over the last ten cards";
#else
    (void)grown;
#endif
    for (size_t i = 0; i < crcs.size(); ++i) {
        // Eight digits and the terminator; `%08x` keeps leading zeros, and the cast fits zlib's
        // uLong to the format.
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", unsigned(crcs[i]));
        const std::string line = R"("crc32":")" + std::string(crc) + R"(","event":"plane")";
        EXPECT_NE(program.Seen().find(line), std::string::npos) << "plane " << i;
    }
    std::vector<std::string> files, kept;
    for (const auto& entry : std::filesystem::directory_iterator(record)) files.push_back(entry.path().filename());
    for (int i = 0; i < 16; ++i) kept.push_back("plane-" + std::to_string(i) + ".bin");
    // Directory order is unspecified. Both lists are sorted as text, where plane-10 comes before
    // plane-2, so they compare alike.
    std::sort(files.begin(), files.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(files, kept);
    EXPECT_EQ(program.Seen().find(R"("file":"plane-16.bin")"), std::string::npos);
}

TEST(EmulatorProgramTest, RefusesBadArguments)
{
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"--device", "10"}, {"--fault", "nowhere:02/D0/00"}, {"--fault", "load:2/D0"}, {"--fault", "load:02/D0/00x"},
          {"--fault", "load"}, {"--net-broadcast", "10.77.0.255"}}) {
        // Stop(0) sends no signal, so status 2 is the program's own verdict. The value in
        // `arguments[1]` names the failing case.
        EmulatorProgram program(arguments);
        EXPECT_EQ(program.Stop(0), 2) << arguments[1];
    }
}

// A host program follows the printer through one JSON line per card command; a fault given on
// the command line strikes its card step, and the printer's ports follow the root's setting.
TEST_F(EmulatorProgramRootTest, ReportsCommandsAndInjectsFaultsForAHostProgram)
{
    // A port the system just gave up, as the base: other programs on the machine keep theirs.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system choose a free one; getsockname then tells which.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &length), 0);
    ::close(probe);
    // The cap leaves room for the ports above the base: the program announces base to base + 3,
    // such as 40000-40003.
    const int base = std::min<int>(ntohs(at.sin_port), 65000);
    // Has to be stored before the program starts, as the ports line it prints at its start is
    // checked against it.
    ASSERT_TRUE(qvplat::SetSystemSetting("PrinterPortBase", std::to_string(base)));
    // The fault names a card step and three hexadecimal sense bytes. 05/24/00 comes back in
    // decimal as [5,36,0] in the JSON line below, and the INQUIRY counts as the "property" step.
    EmulatorProgram program({"--root", root_.Path(), "--record", root_.Path(), "--fault", "property:05/24/00",
                             "--net-ipv4", "127.0.0.1"});
    ASSERT_TRUE(program.WaitFor("ports " + std::to_string(base) + "-" + std::to_string(base + 3))) << program.Seen();
    std::vector<std::u16string> paths = qvemu::WinUsbHost::InterfacePaths(qvemu::kPrinterInterfaceClasses[0]);
    ASSERT_EQ(paths.size(), 1u);
    qvemu::WinUsbHost host;
    ASSERT_EQ(host.Open(paths[0]), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<uint8_t> inquiry(96);
    EXPECT_NE(host.Run(1, {0x12, 0, 0, 0, 96, 0}, inquiry), 0);  // the fault
    host.Close();
    EXPECT_TRUE(program.WaitFor(R"("sense":[5,36,0],"status":2,"step":"property")")) << program.Seen();
    EXPECT_EQ(program.Stop(SIGTERM), 0);
    // No card was loaded, so the closing line lists none.
    EXPECT_TRUE(program.WaitFor(R"({"cards":[],"event":"stopped"})")) << program.Seen();
}

}  // namespace
