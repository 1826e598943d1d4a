// The printer's answers over USB: an emulated printer on the simulated bus whose every answer to
// a command block (its SCSI status and its data) comes from the input, asked by the command
// library's calls that read something back, with faults of the way to the printer (a status
// wrapper in place of data, stale wrappers, stalled stages) before some of those calls.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "fuzz_support.h"
#include "qvcmd.h"
#include "qvemu/emulator.h"
#include "qvemu/usb_bus_device.h"
#include "qvemu/usb_commands.h"
#include "qvemu/usb_device.h"

namespace {

constexpr int kIndex = 3;

// Each answer: one byte for the status (its value mod 3: good, check condition, busy), two for
// the data length (little-endian), then that many data bytes. Once the input is used up, every
// command is answered "good" without data.
class ScriptedAnswers : public qvemu::UsbCommandHandler {
public:
    void Load(const uint8_t* data, size_t size)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        script_.assign(data, data + size);
        at_ = 0;
    }
    // Seeds: the emulated printer answers, and its answers are written down in the script's form.
    void Record(std::shared_ptr<qvemu::UsbCommandHandler> printer) { printer_ = std::move(printer); }
    const std::vector<uint8_t>& Recorded() const { return script_; }

    qvemu::UsbCommandResult Execute(const qvemu::UsbCommand& command) override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (printer_) {
            qvemu::UsbCommandResult answer = printer_->Execute(command);
            answer.dataIn.resize(std::min<size_t>(answer.dataIn.size(), 0xFFFF));
            script_.push_back(answer.status == 0x02 ? 1 : answer.status == 0x08 ? 2 : 0);
            script_.push_back(static_cast<uint8_t>(answer.dataIn.size()));
            script_.push_back(static_cast<uint8_t>(answer.dataIn.size() >> 8));
            script_.insert(script_.end(), answer.dataIn.begin(), answer.dataIn.end());
            return answer;
        }
        qvemu::UsbCommandResult result;
        if (at_ + 3 > script_.size()) {
            at_ = script_.size();
            return result;
        }
        static constexpr uint8_t kStatus[] = {0x00, 0x02, 0x08};
        result.status = kStatus[script_[at_] % 3];
        const size_t length = std::min<size_t>(script_[at_ + 1] | script_[at_ + 2] << 8, script_.size() - at_ - 3);
        result.dataIn.assign(script_.begin() + at_ + 3, script_.begin() + at_ + 3 + length);
        at_ += 3 + length;
        return result;
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> script_;
    size_t at_ = 0;
    std::shared_ptr<qvemu::UsbCommandHandler> printer_;
};

std::shared_ptr<ScriptedAnswers> answers;
qvemu::Emulator* emulator = nullptr;
qvemu::UsbBusDevice* device = nullptr;

// Faults that end without waiting for a time-out; a selector byte picks one (0: none).
void AddFault(uint8_t selector)
{
    static constexpr qvemu::UsbFaultKind kKinds[] = {
        qvemu::UsbFaultKind::CswInsteadOfData, qvemu::UsbFaultKind::StaleTagCsw,      qvemu::UsbFaultKind::StallData,
        qvemu::UsbFaultKind::StallStatus,      qvemu::UsbFaultKind::FailRequestSense, qvemu::UsbFaultKind::Busy,
        qvemu::UsbFaultKind::CheckCondition,
    };
    if (selector % 8 == 0) return;
    qvemu::UsbFault fault{kKinds[selector % 8 - 1]};
    fault.count = 1 + selector / 8 % 3;
    fault.sense[0] = static_cast<uint8_t>(selector / 24);
    emulator->usbFaults().Add(fault);
}

// Every call that reads an answer; before call i the fault of faults[i] (when there is one).
void AskEverything(const std::vector<uint8_t>& faults)
{
    std::vector<BYTE> buffer(4096);
    BYTE* out = buffer.data();
    char track[4096];
    int count = 0;
    char tracks[3][4096];
    int lengths[3] = {};
    int code = 0, detail = 0, laminatorCode = 0, laminatorStatus = 0;
    const std::function<void()> kCalls[] = {
        [&] { QVCMD_TestUnitReady(0, kIndex); },
        [&] { QVCMD_StandardInquiry(0, kIndex, out); },
        [&] { QVCMD_RequestSense(0, kIndex, out); },
        [&] { QVCMD_ReadPosition(0, kIndex, out); },
        [&] { QVCMD_ModeSense(0, kIndex, 0, 0x21, out); },
        [&] { QVCMD_LogSense(0, kIndex, 0x30, out); },
        [&] { QVCMD_GetPrintingStatus(0, kIndex, 1, out); },
        [&] { QVCMD_UnitInformation(0, kIndex, 0, out); },
        [&] { QVCMD_ReadBuffer(0, kIndex, 2, 0, out, 0, 256); },
        [&] { QVCMD_GetPrinterStatus(0, kIndex, &code, &detail, &laminatorCode, &laminatorStatus); },
        [&] {
            if (QVCMD_ReadMagData(0, kIndex, track, &count, 7) == ResultSuccess)
                QV_FUZZ_EXPECT(count >= 0 && count <= int(sizeof(track)));
        },
        [&] {
            QVCMD_ReadISO3TrackMagData(0, kIndex, 0x36, tracks[0], &lengths[0], 0x16, tracks[1], &lengths[1], 0x34,
                                       tracks[2], &lengths[2]);
        },
        [&] { QVCMD_GetLogMessageAsFile(0, kIndex, u"C:\\logs\\printer.log"); },
    };
    for (size_t i = 0; i < std::size(kCalls); ++i) {
        if (i < faults.size()) AddFault(faults[i]);
        kCalls[i]();
        // A fault whose command never came must not fall on the next input.
        emulator->usbFaults().Clear();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    // The printer stays attached for the whole process, as a printer stays plugged in.
    emulator = new qvemu::Emulator;
    answers = std::make_shared<ScriptedAnswers>();
    emulator->SetUsbHandler(answers);
    device = new qvemu::UsbBusDevice(*emulator, qvemu::PrinterIdentity(kIndex));
    QV_FUZZ_EXPECT(device->Attach());
    CreateDirectoryW(u"C:\\logs", nullptr);
    // QV_FUZZ_SEED=file: writes the emulated printer's answers to the calls as a seed, and ends.
    if (const char* seed = std::getenv("QV_FUZZ_SEED")) {
        answers->Record(std::make_shared<qvemu::UsbPrinterHandler>(emulator->model()));
        AskEverything({});
        {
            // Closed before exit, which runs no destructor of this frame.
            std::ofstream file(seed, std::ios::binary);
            file.put(0);  // no faults
            file.write(reinterpret_cast<const char*>(answers->Recorded().data()), answers->Recorded().size());
        }
        std::exit(0);
    }
    return 0;
}

// Byte 0: how many fault selectors follow (its value mod 16); then the selectors, then the
// printer's answers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t selectors = std::min<size_t>(data[0] % 16, size - 1);
    answers->Load(data + 1 + selectors, size - 1 - selectors);
    AskEverything(std::vector<uint8_t>(data + 1, data + 1 + selectors));
    return 0;
}
