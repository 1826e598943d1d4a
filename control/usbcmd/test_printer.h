// Test fixture: an emulated QV-4100 on the simulated USB bus of a fresh system root, with the
// in-progress mark of its device index observed at every command the printer receives.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "qvemu/emulator.h"
#include "qvemu/printer_model.h"
#include "qvemu/usb_bus_device.h"
#include "qvemu/usb_commands.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace qvtest {

// The command library's CommandInProgressFlags, opened by name as another loader would. Opened
// once per process, like the library's own view, so both stay on the same section.
inline LONG* SharedMarks()
{
    static LONG* const marks = [] {
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"ZMC25CT64.shared");
        return mapping ? static_cast<LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 4096)) : nullptr;
    }();
    return marks;
}

// Remembers the mark of the index while each command is executed.
class MarkObserver : public qvemu::UsbCommandHandler {
public:
    MarkObserver(std::shared_ptr<qvemu::UsbCommandHandler> inner, int index) : inner_(std::move(inner)), index_(index) {}
    qvemu::UsbCommandResult Execute(const qvemu::UsbCommand& command) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            marks_.push_back(SharedMarks()[index_]);
        }
        return inner_->Execute(command);
    }
    std::vector<LONG> Marks()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return marks_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        marks_.clear();
    }

private:
    std::shared_ptr<qvemu::UsbCommandHandler> inner_;
    int index_;
    std::mutex mutex_;
    std::vector<LONG> marks_;
};

// One emulated printer at a device index.
struct EmulatedPrinter {
    explicit EmulatedPrinter(int index, const char* product = "QV-4100")
    {
        emulator.model().SetProductId(product);
        observer = std::make_shared<MarkObserver>(
            std::make_shared<qvemu::UsbPrinterHandler>(emulator.model(), &emulator.recorder()), index);
        emulator.SetUsbHandler(observer);
        device = std::make_unique<qvemu::UsbBusDevice>(emulator, qvemu::PrinterIdentity(index));
        attached = device->Attach();
    }
    ~EmulatedPrinter() { device->Detach(); }

    qvemu::Emulator emulator;
    std::shared_ptr<MarkObserver> observer;
    std::unique_ptr<qvemu::UsbBusDevice> device;
    bool attached = false;
};

class EmulatedPrinterTest : public SysRootTest {
public:
    static constexpr int kIndex = 3;

protected:
    void SetUp() override
    {
        ASSERT_NE(SharedMarks(), nullptr);
        for (int i = 0; i < 10; ++i) SharedMarks()[i] = 0;
        printer_ = std::make_unique<EmulatedPrinter>(kIndex);
        ASSERT_TRUE(printer_->attached);
    }
    void TearDown() override { printer_.reset(); }

    qvemu::PrinterModel& Model() { return printer_->emulator.model(); }
    qvemu::Emulator& Emulator() { return printer_->emulator; }
    std::vector<qvemu::RecordedUsbCommand> Received() { return printer_->emulator.recorder().UsbCommands(); }
    void ClearReceived()
    {
        printer_->emulator.recorder().Clear();
        printer_->observer->Clear();
    }

    std::unique_ptr<EmulatedPrinter> printer_;
};

}  // namespace qvtest
