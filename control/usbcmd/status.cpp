// QVCMD_GetPrinterStatus: the status page read until the printer can answer.
#include "frame.h"
#include "qvcmd.h"

using namespace usbcmd;

namespace {

// Offsets into the status page. A state byte of 0xFF means the details are in the bytes behind it:
// 33 to 35 for the printer, 57 for the laminator.
constexpr int kStatusByte = 32;
constexpr int kLaminatorByte = 56;
constexpr BYTE kErrorState = 0xFF;

// Negating as unsigned avoids overflow for the lowest value. For example 0xFEFD0200 becomes
// 0x0102FE00, whose top byte is 01.
bool IsSenseFamily(PrinterResultCode code) { return code < 0 && ((0u - DWORD(code)) >> 24) == 0x01; }

}  // namespace

// Returns 1 when the printer answered, even with an error, and 0 when no answer was obtained. The
// four outputs are zeroed first, so whatever is not set later reads as 0.
extern "C" DLLEXPORT int WINAPI QVCMD_GetPrinterStatus(int hostAdapter, int deviceIndex, int* printerCode,
                                                       int* printerDetail, int* laminatorCode, int* laminatorStatus)
{
    if (printerCode == nullptr || printerDetail == nullptr || laminatorCode == nullptr || laminatorStatus == nullptr)
        return 0;
    *printerCode = *printerDetail = *laminatorCode = *laminatorStatus = 0;

    BYTE page[kStatusPageLength] = {};
    const ULONGLONG start = GetTickCount64();
    PrinterResultCode result;
    for (;;) {
        result = RunCommand(hostAdapter, deviceIndex,
                            DataIn({0x4D, 0, 0x79, 0, 0, 0, 0, 0, kStatusPageLength, 0}, page, kStatusPageLength,
                                   60000));
        // Positive results and unit attentions are passing states and are retried; success and
        // other failures leave the loop.
        DWORD pause = 0;
        if (result > 0) pause = kStatusBusyPauseMs;
        else if (IsUnitAttention(result)) pause = kStatusAttentionPauseMs;
        if (pause == 0) break;
        // A printer can stay not ready for good; the caller polls again later.
        if (GetTickCount64() - start >= kStatusRepeatLimitMs) {
            *printerCode = result;
            return 0;
        }
        Sleep(pause);
    }
    if (result < 0) {
        *printerCode = result;
        // Sense data is itself an answer from the printer, so it counts as success here, with the
        // code in printerCode.
        return IsSenseFamily(result) ? 1 : 0;
    }
    if (page[kStatusByte] != kErrorState) {
        *printerDetail = page[kStatusByte];
    } else {
        *printerCode = SenseResultFromStatusWord((DWORD(page[33]) << 16) | (DWORD(page[34]) << 8) | page[35]);
    }
    // Unlike the printer's part, an error keeps 0xFF in the status and puts its code in the
    // separate output.
    if (page[kLaminatorByte] != kErrorState) {
        *laminatorStatus = page[kLaminatorByte];
    } else {
        *laminatorStatus = kErrorState;
        *laminatorCode = page[57];
    }
    return 1;
}
