// The printer's answers to USB command blocks, backed by its PrinterModel.
#pragma once

#include "qvemu/faults.h"
#include "qvemu/printer_model.h"
#include "qvemu/recorder.h"
#include "qvemu/usb_device.h"

namespace qvemu {

class UsbPrinterHandler : public UsbCommandHandler {
public:
    // `recorder` (optional) receives every image plane and the transcript; `faults` (optional)
    // strikes commands by card step.
    explicit UsbPrinterHandler(PrinterModel& model, Recorder* recorder = nullptr, CardFaultPlan* faults = nullptr)
        : model_(model), recorder_(recorder), faults_(faults) {}
    UsbCommandResult Execute(const UsbCommand& command) override;

private:
    PrinterModel& model_;
    Recorder* recorder_;
    CardFaultPlan* faults_;
};

}  // namespace qvemu
