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
//     --net-port N         ports N (print), N+1 (requests, UDP), N+2 (lock), N+3; default 50720
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qvemu/emulator.h"
#include "qvemu/net_front.h"
#include "qvemu/usb_bus_device.h"
#include "qvemu/usb_host.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: qv4100-emulator --self-check | [--root DIR] [--device 0-9] [--net-ipv4 ADDRESS]"
                 " [--net-ipv6 ADDRESS] [--net-port N]\n");
    return 2;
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

}  // namespace

int main(int argc, char** argv)
{
    std::string root;
    int deviceIndex = 0;
    qvemu::NetFrontConfig netConfig;
    netConfig.ipv4.clear();
    bool network = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--self-check") return SelfCheck();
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
            netConfig.printPort = uint16_t(value);
            netConfig.requestPort = uint16_t(value + 1);
            netConfig.lockPort = uint16_t(value + 2);
            netConfig.fourthPort = uint16_t(value + 3);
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
    if (root.empty()) {
        const char* fromEnvironment = getenv("QV_SYSROOT");
        if (fromEnvironment == nullptr && !network) return Usage();
        if (fromEnvironment != nullptr) root = fromEnvironment;
    }
    if (!root.empty()) setenv("QV_SYSROOT", root.c_str(), 1);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    qvemu::Emulator emulator;
    qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(deviceIndex), root);
    if (!root.empty()) {
        if (!device.Attach()) {
            std::fprintf(stderr, "qv4100-emulator: cannot attach device %d in %s\n", deviceIndex, root.c_str());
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
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    front.Stop();
    if (!root.empty()) device.Detach();
    return 0;
}
