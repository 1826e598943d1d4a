// The printer's answers to USB command blocks, backed by its PrinterModel.
#pragma once

#include "qvemu/printer_model.h"
#include "qvemu/recorder.h"
#include "qvemu/usb_device.h"

namespace qvemu {

class UsbPrinterHandler : public UsbCommandHandler {
public:
    // `recorder` (optional) receives every image plane.
    explicit UsbPrinterHandler(PrinterModel& model, Recorder* recorder = nullptr)
        : model_(model), recorder_(recorder) {}
    UsbCommandResult Execute(const UsbCommand& command) override;

private:
    PrinterModel& model_;
    Recorder* recorder_;
};

}  // namespace qvemu
