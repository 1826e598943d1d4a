// qv4100-emulator: the emulated QV-4100 as a program.
//
//   qv4100-emulator --self-check              in-process check of the printer model and the USB
//                                             front in a temporary system root; prints OK, exits 0
//   qv4100-emulator [--root DIR] [--device N] attaches the printer as USB device index N (0 ... 9)
//                                             to the system root (default QV_SYSROOT) and serves it
//                                             until SIGINT or SIGTERM
//   network options (with or without the USB device; without a system root only the network):
//     --net-ipv4 ADDRESS   serve the packet protocol on this IPv4 address
//     --net-ipv6 ADDRESS   serve it on this IPv6 address
//     --net-port N         ports N (print), N+1 (requests, UDP), N+2 (lock), N+3; default 50720, or
//                          where the system root's PrinterPortBase moved the printer's ports
//     --net-broadcast ADDRESS  with --net-ipv4: answers discovery sent to this directed broadcast
//     --net-job-silence MS     a print connection silent this long (real time) is closed, as
//                          network printers drop a vanished host (default 120000; 0: never)
//   --record DIR           one JSON line on stdout per card command, plane (with the CRC-32 of its
//                          bytes in eight hexadecimal digits) and ejected card, and the first 16
//                          planes (the first card's and as a rule a few more) as
//                          DIR/plane-<index>.bin; a last "stopped" line at the end. Memory and
//                          disk stay bounded however many cards it prints.
//   --help                 what the options do
//   --fault STEP:KK/AA/QQ[:CARD]   the first command of card step STEP (an event's step name; on
//                          card CARD when given) answers the sense key KK, ASC AA, ASCQ QQ (hex)
//   --fault STEP:busy[:CARD]   every command of card step STEP (on card CARD) answers busy
//   --hold-inquiry FILE    (for tests) INQUIRY is answered only once FILE is gone, as a printer
//                          slow to answer keeps the host waiting (at most 30 s)
//   --hold-replies FILE    (for tests) every USB command likewise; FILE.held exists while one
//                          is held; FILE.after naming a card step makes FILE once such a step's
//                          command has been answered, so the next command is held
#include <signal.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "publish.h"
#include "qvemu/emulator.h"
#include "qvemu/net_discovery.h"
#include "qvemu/net_front.h"
#include "qvemu/usb_commands.h"
#include "qvemu/usb_bus_device.h"
#include "qvemu/usb_host.h"
#include "qvplat/portmap.h"

// The printer takes each plane of a card (megabytes) into memory of its own, fresh in a program
// started for each job. Fresh memory costs a page fault every 4 KB, tens of microseconds each on
// a virtual machine, which made the emulated printer, not the host, the slowest part of a card:
// a block of a megabyte or more is laid on huge-page boundaries and asked for in huge pages, one
// fault per 2 MB. Every block still comes from the C heap and goes back to it by free(). The
// sanitizers bring operator new of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_EMULATOR_HUGE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QV_EMULATOR_HUGE_BLOCKS 0
#endif
#endif
#ifndef QV_EMULATOR_HUGE_BLOCKS
#define QV_EMULATOR_HUGE_BLOCKS 1
#endif

#if QV_EMULATOR_HUGE_BLOCKS
namespace {

void* AllocateBlock(std::size_t bytes)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20, kHugeFrom = std::size_t(1) << 20;
    if (bytes < kHugeFrom || bytes > std::size_t(-1) - kHugePage) {
        if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
        throw std::bad_alloc();
    }
    const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block == nullptr) throw std::bad_alloc();
    madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

}  // namespace

void* operator new(std::size_t bytes) { return AllocateBlock(bytes); }
void* operator new[](std::size_t bytes) { return AllocateBlock(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#endif

namespace {

constexpr char kUsage[] =
    "usage: qv4100-emulator --self-check | [--root DIR] [--device 0-9] [--net-ipv4 ADDRESS]"
    " [--net-ipv6 ADDRESS] [--net-port N] [--net-broadcast ADDRESS] [--net-job-silence MS] [--record DIR]"
    " [--fault STEP:KK/AA/QQ[:CARD]] [--fault STEP:busy[:CARD]] [--hold-inquiry FILE]"
    " [--hold-replies FILE]\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

int Help()
{
    std::fputs(kUsage, stdout);
    std::fputs(
        "The emulated QV-4100 card printer, on the USB bus of a system root and on the network.\n"
        "  --self-check   checks the printer model and the USB front in a temporary root\n"
        "  --root DIR     the system root whose USB bus the printer is attached to (default QV_SYSROOT)\n"
        "  --device N     its USB device index, 0 ... 9 (default 0); an index another printer serves is\n"
        "                 refused. QV_USB_BUS=DIR in the environment: the bus in DIR, not the root's\n"
        "  --net-ipv4 ADDRESS, --net-ipv6 ADDRESS\n"
        "                 serves the printer's network protocol on this address; it takes one job at a\n"
        "                 time, and a job announced meanwhile is told to wait until the one before ends\n"
        "  --net-port N   ports N ... N+3 (default 50720, or the system root's PrinterPortBase)\n"
        "  --net-job-silence MS\n"
        "                 a print connection that sends nothing for MS milliseconds (real time) is\n"
        "                 closed, as network printers drop a host that vanished, and the next job goes\n"
        "                 ahead (default 120000; 0: never)\n"
        "  --record DIR   one JSON line on stdout per card command, image plane (with the CRC-32 of its\n"
        "                 bytes in eight hexadecimal digits) and ejected card, and a \"stopped\" line with\n"
        "                 every card at the end; the first 16 planes (the first card's, and as a rule\n"
        "                 a few more) are also kept as DIR/plane-<index>.bin.\n"
        "                 Each plane's bytes are let go of once reported: memory stays flat and the\n"
        "                 folder holds at most 16 planes (about 45 MB) however many cards are printed\n"
        "  --fault STEP:KK/AA/QQ[:CARD]\n"
        "                 the first command of card step STEP (on card CARD when given) answers the\n"
        "                 sense key KK, ASC AA and ASCQ QQ (hexadecimal)\n"
        "  --fault STEP:busy[:CARD]\n"
        "                 every command of card step STEP (on card CARD when given) answers busy\n"
        "  --hold-inquiry FILE\n"
        "                 INQUIRY is answered only once FILE no longer exists (at most 30 s late), as\n"
        "                 a printer slow to answer keeps the host waiting; for tests of the windows\n"
        "  --hold-replies FILE\n"
        "                 every USB command likewise: while FILE exists, each is answered only once it\n"
        "                 is gone (at most 30 s late), and FILE.held exists while one is kept back;\n"
        "                 FILE.after holding a card step's name (as in --fault) makes FILE as soon\n"
        "                 as a command of that step is answered, so the printer stops right after\n"
        "                 it; for tests of the windows and of a job's controls mid-card\n"
        "It runs until SIGINT or SIGTERM.\n",
        stdout);
    return 0;
}

int SelfCheck()
{
    char pattern[] = "/tmp/qv4100-emulator-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    std::string root = pattern;
    setenv("QV_SYSROOT", root.c_str(), 1);
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
        std::printf("  %-44s %s\n", what, ok ? "ok" : "FAILED");
        if (!ok) ++failures;
    };
    {
        qvemu::Emulator emulator;
        qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(0));
        check(device.Attach(), "device attached to the bus");

        std::vector<std::u16string> paths = qvemu::WinUsbHost::InterfacePaths(qvemu::kPrinterInterfaceClasses[0]);
        check(paths.size() == 1, "listed under device index 0's class");

        qvemu::WinUsbHost host;
        bool opened = !paths.empty() && host.Open(paths[0]) == ERROR_SUCCESS;
        check(opened, "opened through WinUSB");

        std::vector<uint8_t> none;
        check(opened && host.Run(1, {0x00, 0, 0, 0, 0, 0}, none) == 0, "TEST UNIT READY passes");
        std::vector<uint8_t> inquiry(96);
        bool answered = opened && host.Run(2, {0x12, 0, 0, 0, 96, 0}, inquiry) == 0 && inquiry.size() == 96;
        check(answered && std::memcmp(inquiry.data() + 16, "QV-4100", 7) == 0, "INQUIRY names the printer");
        check(emulator.recorder().UsbCommands().size() == 2, "both commands recorded");

        std::vector<uint8_t> position(8);
        bool loaded = opened && host.Run(3, {0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, none) == 0 &&
                      host.Run(4, {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, position) == 0 && position.size() == 8 &&
                      position[0] == 0x01;
        check(loaded, "a card loaded to the print position");
        bool ejected = opened && host.Run(5, {0x31, 0x0B, 0, 0, 0, 0, 0, 4, 0, 0}, none) == 0 &&
                       emulator.model().GetCounters().ejected == 1 && emulator.recorder().Commands().size() == 5;
        check(ejected, "the card ejected, in the transcript");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::printf("qv4100-emulator self-check: %s\n", failures == 0 ? "OK" : "FAILED");
    return failures == 0 ? 0 : 1;
}

// STEP:KK/AA/QQ[:CARD] or STEP:busy[:CARD]
bool ParseFault(const std::string& text, qvemu::PrinterFault& fault)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !qvemu::CardStepByName(text.substr(0, colon), fault.step)) return false;
    unsigned key = 0, asc = 0, ascq = 0;
    int used = 0;
    const std::string rest = text.substr(colon + 1);
    const bool busy = rest.rfind("busy", 0) == 0;
    if (busy) {
        used = 4;
    } else if (std::sscanf(rest.c_str(), "%2x/%2x/%2x%n", &key, &asc, &ascq, &used) != 3) {
        return false;
    }
    unsigned long card = 0;
    if (rest[size_t(used)] == ':') {
        char* end = nullptr;
        card = std::strtoul(rest.c_str() + used + 1, &end, 10);
        if (end == rest.c_str() + used + 1 || *end != 0 || card > 0xFFFFFFFFul) return false;
    } else if (rest[size_t(used)] != 0) {
        return false;
    }
    // A busy step stays busy, as a printer stuck in one state: the host waits on it.
    fault.kind = busy ? qvemu::PrinterFaultKind::Busy : qvemu::PrinterFaultKind::Error;
    fault.persistent = busy;
    if (!busy) fault.sense = {uint8_t(key), uint8_t(asc), uint8_t(ascq)};
    fault.card = uint32_t(card);
    return true;
}

// The printer's own answers, INQUIRY's (or every command's) only once a file has gone.
class HeldReplies : public qvemu::UsbCommandHandler {
public:
    HeldReplies(qvemu::Emulator& emulator, std::string file, bool everyCommand)
        : inner_(emulator.model(), &emulator.recorder(), &emulator.cardFaults()),
          recorder_(emulator.recorder()),
          file_(std::move(file)),
          everyCommand_(everyCommand)
    {
    }
    qvemu::UsbCommandResult Execute(const qvemu::UsbCommand& command) override
    {
        std::error_code ignored;
        if ((everyCommand_ || (!command.cdb.empty() && command.cdb[0] == 0x12)) &&
            std::filesystem::exists(file_, ignored)) {
            // A test can tell that the host is kept waiting now.
            const std::string held = file_ + ".held";
            std::ofstream(held).close();
            const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::filesystem::exists(file_, ignored) && std::chrono::steady_clock::now() < ceiling)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::filesystem::remove(held, ignored);
        }
        qvemu::CardStep stopAfter;
        if (!StepToStopAfter(stopAfter)) return inner_.Execute(command);
        // The hold begins in the printer itself, not when a test that watched the record for the
        // step gets to it: by then a busy machine may have let the rest of the card through.
        const size_t before = recorder_.Commands().size();
        qvemu::UsbCommandResult result = inner_.Execute(command);
        for (const qvemu::RecordedCommand& done : recorder_.CommandsFrom(before))
            if (done.step == stopAfter) {
                std::ofstream(file_).close();
                std::filesystem::remove(file_ + ".after", ignored);
                break;
            }
        return result;
    }

private:
    bool StepToStopAfter(qvemu::CardStep& step) const
    {
        std::ifstream after(file_ + ".after");
        std::string name;
        return everyCommand_ && after && std::getline(after, name) && qvemu::CardStepByName(name, step);
    }

    qvemu::UsbPrinterHandler inner_;
    qvemu::Recorder& recorder_;
    std::string file_;
    bool everyCommand_;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string root;
    int deviceIndex = 0;
    qvemu::NetFrontConfig netConfig;
    netConfig.ipv4.clear();
    netConfig.keepPackets = false;  // the recorder's transcript is what the program reports
    netConfig.jobSilenceMs = qvemu::kJobSilenceMs;
    bool network = false;
    bool portGiven = false;
    std::string broadcast;
    std::string recordFolder;
    std::vector<qvemu::PrinterFault> faults;
    std::string holdFile;
    bool holdEveryReply = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--self-check") return SelfCheck();
        if (option == "--help") return Help();
        if (option == "--net-ipv4" && i + 1 < argc) {
            netConfig.ipv4 = argv[++i];
            network = true;
        } else if (option == "--net-ipv6" && i + 1 < argc) {
            netConfig.ipv6 = argv[++i];
            network = true;
        } else if (option == "--net-port" && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != 0 || value < 1 || value > 65532) return Usage();
            portGiven = true;
            netConfig.printPort = uint16_t(value);
            netConfig.requestPort = uint16_t(value + 1);
            netConfig.lockPort = uint16_t(value + 2);
            netConfig.fourthPort = uint16_t(value + 3);
        } else if (option == "--net-job-silence" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != 0 || value < 0 || value > 86400000) return Usage();
            netConfig.jobSilenceMs = uint32_t(value);
        } else if (option == "--net-broadcast" && i + 1 < argc) {
            broadcast = argv[++i];
        } else if (option == "--record" && i + 1 < argc) {
            recordFolder = argv[++i];
        } else if (option == "--fault" && i + 1 < argc) {
            qvemu::PrinterFault fault{qvemu::PrinterFaultKind::Error};
            if (!ParseFault(argv[++i], fault)) return Usage();
            faults.push_back(fault);
        } else if ((option == "--hold-inquiry" || option == "--hold-replies") && i + 1 < argc) {
            holdFile = argv[++i];
            holdEveryReply = option == "--hold-replies";
        } else if (option == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (option == "--device" && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != 0 || value < 0 || value > 9) return Usage();
            deviceIndex = static_cast<int>(value);
        } else {
            return Usage();
        }
    }
    if (!broadcast.empty() && netConfig.ipv4.empty()) return Usage();
    if (root.empty()) {
        const char* fromEnvironment = getenv("QV_SYSROOT");
        if (fromEnvironment == nullptr && !network) return Usage();
        if (fromEnvironment != nullptr) root = fromEnvironment;
    }
    if (!root.empty()) setenv("QV_SYSROOT", root.c_str(), 1);
    if (!root.empty() && !portGiven) {
        netConfig.printPort = qvws::MovedPort(qvws::PortSide::Printer, 50720);
        netConfig.requestPort = qvws::MovedPort(qvws::PortSide::Printer, 50721);
        netConfig.lockPort = qvws::MovedPort(qvws::PortSide::Printer, 50722);
        netConfig.fourthPort = qvws::MovedPort(qvws::PortSide::Printer, 50723);
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    qvemu::Emulator emulator;
    // Only the planes written as files are kept whole, however slowly the host reads the lines.
    emulator.recorder().KeepPlaneBytesBefore(recordFolder.empty() ? 0 : qvemu::Publisher::kMostPlaneFiles);
    for (const qvemu::PrinterFault& fault : faults) emulator.cardFaults().Add(fault);
    if (!holdFile.empty()) emulator.SetUsbHandler(std::make_shared<HeldReplies>(emulator, holdFile, holdEveryReply));
    qvemu::Publisher publisher(emulator, recordFolder, stdout);
    qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(deviceIndex), root);
    if (!root.empty()) {
        if (!device.Attach()) {
            std::fprintf(stderr,
                         "qv4100-emulator: cannot attach device %d in %s (another printer serves it, or the folder "
                         "is not writable)\n",
                         deviceIndex, device.Folder().c_str());
            return 1;
        }
        std::printf("qv4100-emulator: device %d attached (%s)\n", deviceIndex, device.InterfacePath().c_str());
    }
    qvemu::NetFront front(emulator, netConfig);
    if (network) {
        if (!front.Start()) {
            std::fprintf(stderr, "qv4100-emulator: network: %s\n", front.Error().c_str());
            if (!root.empty()) device.Detach();
            return 1;
        }
        std::printf("qv4100-emulator: network on %s %s, ports %u-%u\n", netConfig.ipv4.c_str(),
                    netConfig.ipv6.c_str(), unsigned(netConfig.printPort), unsigned(netConfig.fourthPort));
    }
    qvemu::DiscoveryConfig discoveryConfig;
    discoveryConfig.ipv4 = netConfig.ipv4;
    discoveryConfig.ipv4Broadcast = broadcast;
    discoveryConfig.port = netConfig.requestPort;
    qvemu::DiscoveryResponder discovery(emulator, discoveryConfig);
    if (!broadcast.empty() && !discovery.Start()) {
        std::fprintf(stderr, "qv4100-emulator: discovery: %s\n", discovery.Error().c_str());
        front.Stop();
        if (!root.empty()) device.Detach();
        return 1;
    }
    std::fflush(stdout);
    if (!recordFolder.empty()) publisher.Start();
    int signal = 0;
    sigwait(&stopSignals, &signal);
    discovery.Stop();
    front.Stop();
    if (!root.empty()) device.Detach();
    if (!recordFolder.empty()) publisher.Stop();
    return 0;
}
