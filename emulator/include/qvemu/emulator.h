// The emulated QV-4100: what both fronts share (the command handling, the recorder, the fault
// plan). A test creates one Emulator and attaches fronts to it (UsbBusDevice for USB).
#pragma once

#include <memory>
#include <mutex>

#include "qvemu/faults.h"
#include "qvemu/recorder.h"
#include "qvemu/usb_device.h"

namespace qvemu {

class Emulator {
public:
    Emulator() = default;
    explicit Emulator(std::shared_ptr<UsbCommandHandler> usbHandler) : usbHandler_(std::move(usbHandler)) {}
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // The printer's answer to command blocks. Without a handler every command answers
    // CHECK CONDITION and REQUEST SENSE gives "illegal request, invalid command" (05h/20h/00h).
    void SetUsbHandler(std::shared_ptr<UsbCommandHandler> handler);
    UsbCommandResult ExecuteUsb(const UsbCommand& command);

    Recorder& recorder() { return recorder_; }
    UsbFaultPlan& usbFaults() { return usbFaults_; }

private:
    std::mutex handlerMutex_;
    std::shared_ptr<UsbCommandHandler> usbHandler_;
    Recorder recorder_;
    UsbFaultPlan usbFaults_;
};

}  // namespace qvemu
