// The emulated printer on the simulated USB bus (qvusbbus.h): a USB mass-storage bulk-only
// device (command wrappers on pipe 02h, data on 02h/81h, status wrappers on 81h) that hands each
// command block to its Emulator and applies the Emulator's USB fault plan.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "qvemu/emulator.h"
#include "usb_interface_classes.h"
#include "windows.h"

namespace qvusbbus {
struct MessageHeader;
}

namespace qvemu {

using ::kPrinterInterfaceClasses;

struct UsbDeviceIdentity {
    int busIndex = 0;                // file names "<n>.sock" etc. in the bus folder
    GUID interfaceClass{};
    uint16_t vendorId = 0x0A11;
    uint16_t productId = 0x4100;
    std::string serial = "QV41000001";
    uint32_t maxTransferSize = 0;    // 0: the bus default
};

// The identity of the printer that the host finds at device index 0 ... 9.
UsbDeviceIdentity PrinterIdentity(int deviceIndex);

class UsbBusDevice {
public:
    // `sysRoot` empty: QV_SYSROOT at construction. The bus is the root's, or the one QV_USB_BUS
    // names (qvusbbus.h).
    UsbBusDevice(Emulator& emulator, UsbDeviceIdentity identity, std::string sysRoot = {});
    ~UsbBusDevice();
    UsbBusDevice(const UsbBusDevice&) = delete;
    UsbBusDevice& operator=(const UsbBusDevice&) = delete;

    // The device appears on the bus and is served by a thread of this process; false, changing
    // nothing, where a live device serves its index already.
    bool Attach();
    // The device disappears: the socket goes, an open session ends (the host's calls fail).
    void Detach();
    bool IsAttached() const { return attached_; }
    // The bus folder it attaches to.
    const std::string& Folder() const { return folder_; }

    // Stands for another process that has the device open: the host's open fails meanwhile.
    bool HoldOpenLock();
    void ReleaseOpenLock();

    const std::string& InterfacePath() const { return interfacePath_; }

private:
    class Session;
    struct HostLink;
    void Serve();
    bool Pump(HostLink& link, std::unique_ptr<Session>& session);
    int Fill(HostLink& link);
    bool NextMessage(HostLink& link, qvusbbus::MessageHeader& header, const uint8_t*& payload, Session* session);
    bool ReadFull(int fd, void* data, size_t length);
    void ReleaseDescription();

    Emulator& emulator_;
    UsbDeviceIdentity identity_;
    std::string folder_;
    std::string interfacePath_;
    std::atomic<bool> attached_{false};
    std::atomic<bool> stopping_{false};
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int heldLockFd_ = -1;
    int descriptionLockFd_ = -1;
    std::thread server_;
};

}  // namespace qvemu
