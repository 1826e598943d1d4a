// The job stream as the spooler hands it to a printer port of the USB monitor: StartDocPort,
// WritePort in pieces until a piece is refused, EndDocPort, with the recording card job engine
// of the monitor's tests reading back every card it is given.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "portmon.h"
#include "qvspooler.h"
#include "test_engine.h"

namespace {

LPMONITOR2 table = nullptr;
HANDLE monitor = nullptr;
std::u16string portName = u"USB001";

void AddPrinterPort()
{
    PortConfigRecord record = {};
    StringCchCopyW(record.portName, 64, portName.c_str());
    record.version = 1;
    record.signature = PORT_SIGNATURE;
    record.size = sizeof(record);
    record.property.portType = PM_PORT_PRINTER;
    record.property.usbAdapter = 1;
    record.property.usbTarget = 2;
    HANDLE xcv = nullptr;
    QV_FUZZ_EXPECT(table->pfnXcvOpenPort(monitor, u"QV-4100U Port", SERVER_ACCESS_ADMINISTER, &xcv));
    DWORD needed = 0;
    QV_FUZZ_EXPECT(table->pfnXcvDataPort(xcv, u"AddPort", reinterpret_cast<PBYTE>(&record), sizeof(record), nullptr, 0,
                                         &needed) == ERROR_SUCCESS);
    table->pfnXcvClosePort(xcv);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    PmProcessAttach();
    table = PmInitialize(QvMonitorInit(u"QV-4100U Port"), &monitor);
    QV_FUZZ_EXPECT(table != nullptr);
    AddPrinterPort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pmtest::ResetEngine();
    HANDLE port = nullptr;
    QV_FUZZ_EXPECT(table->pfnOpenPort(monitor, portName.data(), &port));
    std::u16string printer = u"Card", document = u"Doc";
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    QV_FUZZ_EXPECT(table->pfnStartDocPort(port, printer.data(), 0, 1, reinterpret_cast<LPBYTE>(&info)));
    // The spooler's pieces vary; so that heads split across calls are reached, the piece size
    // follows from the input's length.
    const size_t kPieces[] = {size, 7, 20, 4096};
    const size_t piece = std::max<size_t>(1, kPieces[size % 4]);
    std::vector<BYTE> copy(data, data + size);
    size_t at = 0;
    while (at < size) {
        const DWORD want = static_cast<DWORD>(std::min(piece, size - at));
        DWORD written = 0xFFFFFFFF;
        const BOOL taken = table->pfnWritePort(port, copy.data() + at, want, &written);
        QV_FUZZ_EXPECT(written <= want);
        if (!taken) {
            QV_FUZZ_EXPECT(written == 0);
            break;
        }
        // A piece taken in part is offered again from where it stopped; none taken, it is skipped
        // (as the spooler would after a time).
        at += written == 0 ? want : written;
    }
    table->pfnEndDocPort(port);
    table->pfnClosePort(port);
    return 0;
}
