// The emulated QV-4100: what both fronts share (the printer model, the recorder, the fault
// plan). A test creates one Emulator and attaches fronts to it (UsbBusDevice for USB).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "qvemu/faults.h"
#include "qvemu/printer_model.h"
#include "qvemu/recorder.h"
#include "qvemu/usb_device.h"

namespace qvemu {

// Fixed-format sense data (70h, key at byte 2, ASC at 12, ASCQ at 13) of `length` bytes.
std::vector<uint8_t> FixedFormatSense(uint8_t key, uint8_t asc, uint8_t ascq, uint32_t length);

class Emulator {
public:
    // Command blocks go to the printer model (UsbPrinterHandler) unless a test sets its own handler.
    Emulator();
    explicit Emulator(std::shared_ptr<UsbCommandHandler> usbHandler);
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // The printer's answer to command blocks. With a null handler every command answers
    // CHECK CONDITION and REQUEST SENSE gives "illegal request, invalid command" (05h/20h/00h).
    void SetUsbHandler(std::shared_ptr<UsbCommandHandler> handler);
    UsbCommandResult ExecuteUsb(const UsbCommand& command);

    PrinterModel& model() { return model_; }
    Recorder& recorder() { return recorder_; }
    UsbFaultPlan& usbFaults() { return usbFaults_; }
    // Printer faults by card step, shared by both fronts.
    CardFaultPlan& cardFaults() { return cardFaults_; }

private:
    Recorder recorder_;
    UsbFaultPlan usbFaults_;
    CardFaultPlan cardFaults_;
    PrinterModel model_;
    std::mutex handlerMutex_;
    std::shared_ptr<UsbCommandHandler> usbHandler_;
};

}  // namespace qvemu
