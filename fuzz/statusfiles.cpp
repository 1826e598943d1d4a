// The files an operator hands the status monitor's pages for the printer: a firmware file for
// the download of tab 9, and the IPsec key files of tab 7 (a pre-shared key, a certification
// authority's certificate), each sent to an emulated USB printer whose way may stall or answer
// busy. A download that answers success left the file's content in the printer; a key file longer
// than the printer's buffer is refused before anything is sent.
#include <memory>
#include <vector>

#include "common.h"
#include "error_table.h"
#include "fuzz_support.h"
#include "printer_select.h"
#include "qvcmd.h"
#include "qvemu/emulator.h"
#include "qvemu/usb_bus_device.h"
#include "qvemu/usb_commands.h"
#include "qvui.h"

namespace {

constexpr int kIndex = 3;
constexpr char16_t kFile[] = u"C:\\Users\\Public\\download.bin";
constexpr size_t kKeyRoom = 8192;

// Faults of the way that end without waiting for a time-out; a selector byte picks one (0: none).
void AddFault(qvemu::Emulator& emulator, uint8_t selector)
{
    static constexpr qvemu::UsbFaultKind kKinds[] = {
        qvemu::UsbFaultKind::CswInsteadOfData, qvemu::UsbFaultKind::StaleTagCsw, qvemu::UsbFaultKind::StallData,
        qvemu::UsbFaultKind::StallStatus,      qvemu::UsbFaultKind::Busy,        qvemu::UsbFaultKind::CheckCondition,
    };
    if (selector % 7 == 0) return;
    qvemu::UsbFault fault{kKinds[selector % 7 - 1]};
    fault.count = 1 + selector / 7 % 3;
    fault.sense[0] = static_cast<uint8_t>(selector / 21);
    emulator.usbFaults().Add(fault);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    Error::BuildMessageTable();
    Common::ConnectionKind = Common::kConnectionUsb;
    Common::CurrentUsbAddress = {0, kIndex};
    Common::PrinterCount = 1;
    Common::RetryOnBusy = 0;
    Main::UsbLibraryPresent = -1;
    Main::NetLibraryPresent = 0;
    Common::SetLibraryFiles(u"ZMC25CT.dll", u"ZMC26CT.dll");
    return 0;
}

// Byte 0: what the file is (its value mod 3: firmware, pre-shared key, authority certificate);
// byte 1: a fault of the way; byte 2: for the firmware, how many times the rest makes the file
// (1-8, so that it spans chunks); the rest: the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    std::vector<uint8_t> file;
    const int kind = data[0] % 3;
    for (int copy = 0; copy < (kind == 0 ? 1 + data[2] % 8 : 1); ++copy) file.insert(file.end(), data + 3, data + size);
    QV_FUZZ_EXPECT(qvfuzz::WriteWinFile(kFile, file.data(), file.size()));

    // A fresh printer for each input.
    qvemu::Emulator emulator;
    emulator.SetUsbHandler(std::make_shared<qvemu::UsbPrinterHandler>(emulator.model()));
    qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(kIndex));
    QV_FUZZ_EXPECT(device.Attach());
    AddFault(emulator, data[1]);
    if (kind == 0) {
        if (QVCMD_UpdateFirmware(0, kIndex, kFile, 0) == ResultSuccess)
            QV_FUZZ_EXPECT(emulator.model().FirmwareImage() == file);
    } else {
        PrinterSelect::ChooseIPsecFileKind(kind == 1 ? 0 : 2);
        const INT32 result = PrinterSelect::DownloadIPsecFile(kFile);
        if (kind == 1) {
            if (file.size() > kKeyRoom) {
                QV_FUZZ_EXPECT(result != 0);
                QV_FUZZ_EXPECT(!emulator.model().Buffer(0x80).has_value());
            } else if (result == 0) {
                std::vector<uint8_t> key = file;
                key.push_back(0);
                QV_FUZZ_EXPECT(emulator.model().Buffer(0x80) == key);
            }
        } else if (result == 0) {
            const auto pem = emulator.model().Buffer(0x84);
            QV_FUZZ_EXPECT(pem.has_value() && pem->size() >= 2 && size_t((*pem)[0] << 8 | (*pem)[1]) == pem->size() - 2);
        }
    }
    emulator.usbFaults().Clear();
    device.Detach();
    qvui::ResetResponder();
    return 0;
}
