// qv4100-emulator: the emulated QV-4100 as a program.
//
//   qv4100-emulator --self-check              in-process check of the printer model and the USB
//                                             front in a temporary system root; prints OK, exits 0
//   qv4100-emulator [--root DIR] [--device N] attaches the printer as USB device index N (0 ... 9)
//                                             to the system root (default QV_SYSROOT) and serves it
//                                             until SIGINT or SIGTERM
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cfgmgr32.h"
#include "qvemu/emulator.h"
#include "qvemu/usb_bus_device.h"
#include "winusb.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: qv4100-emulator --self-check | [--root DIR] [--device 0-9]\n");
    return 2;
}

// One bulk-only exchange as a host performs it; returns the status wrapper's status byte, or -1.
int HostCommand(WINUSB_INTERFACE_HANDLE usb, uint32_t tag, const std::vector<uint8_t>& cdb, std::vector<uint8_t>& dataIn)
{
    uint8_t cbw[31] = {'U', 'S', 'B', 'C'};
    std::memcpy(cbw + 4, &tag, 4);
    uint32_t length = static_cast<uint32_t>(dataIn.size());
    std::memcpy(cbw + 8, &length, 4);
    cbw[12] = length ? 0x80 : 0x00;
    cbw[14] = static_cast<uint8_t>(cdb.size());
    std::memcpy(cbw + 15, cdb.data(), cdb.size());
    ULONG done = 0;
    if (!WinUsb_WritePipe(usb, 0x02, cbw, sizeof(cbw), &done, nullptr) || done != sizeof(cbw)) return -1;
    if (length && (!WinUsb_ReadPipe(usb, 0x81, dataIn.data(), length, &done, nullptr) || done != length)) return -1;
    uint8_t csw[13];
    if (!WinUsb_ReadPipe(usb, 0x81, csw, sizeof(csw), &done, nullptr) || done != sizeof(csw)) return -1;
    if (std::memcmp(csw, "USBS", 4) != 0 || std::memcmp(csw + 4, &tag, 4) != 0) return -1;
    return csw[12];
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

        GUID guid{0x94B5E4C7, 0xFF5B, 0x4C00, {0x92, 0x7D, 0x0D, 0xE0, 0xF5, 0x35, 0xD2, 0x36}};
        ULONG size = 0;
        std::u16string list;
        if (CM_Get_Device_Interface_List_SizeW(&size, &guid, nullptr, 0) == CR_SUCCESS) {
            list.resize(size);
            if (CM_Get_Device_Interface_ListW(&guid, nullptr, list.data(), size, 0) != CR_SUCCESS) list.clear();
        }
        check(!list.empty() && list[0] != 0, "listed under device index 0's class");

        HANDLE file = CreateFileW(list.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        WINUSB_INTERFACE_HANDLE usb = nullptr;
        check(file != INVALID_HANDLE_VALUE && WinUsb_Initialize(file, &usb), "opened through WinUSB");

        std::vector<uint8_t> none;
        check(usb && HostCommand(usb, 1, {0x00, 0, 0, 0, 0, 0}, none) == 0, "TEST UNIT READY passes");
        std::vector<uint8_t> inquiry(96);
        bool answered = usb && HostCommand(usb, 2, {0x12, 0, 0, 0, 96, 0}, inquiry) == 0;
        check(answered && std::memcmp(inquiry.data() + 16, "QV-4100", 7) == 0, "INQUIRY names the printer");
        check(emulator.recorder().UsbCommands().size() == 2, "both commands recorded");

        if (usb) WinUsb_Free(usb);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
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
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--self-check") return SelfCheck();
        if (option == "--root" && i + 1 < argc) {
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
        if (fromEnvironment == nullptr) return Usage();
        root = fromEnvironment;
    }
    setenv("QV_SYSROOT", root.c_str(), 1);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    qvemu::Emulator emulator;
    qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(deviceIndex), root);
    if (!device.Attach()) {
        std::fprintf(stderr, "qv4100-emulator: cannot attach device %d in %s\n", deviceIndex, root.c_str());
        return 1;
    }
    std::printf("qv4100-emulator: device %d attached (%s)\n", deviceIndex, device.InterfacePath().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    device.Detach();
    return 0;
}
