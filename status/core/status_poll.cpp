#include "status_poll.h"

#include "bound_calls.h"

namespace Common {

namespace {

constexpr BYTE kErrorState = 0xFF;
constexpr int kItemPrinterState = 1;
constexpr int kItemLaminatorState = 62;
constexpr int kNetFailuresShown = 5;
// Winsock errors that mean the printer cannot be reached at all: address not available, network
// down or unreachable, timed out, host down or unreachable.
constexpr DWORD kUnreachable[] = {10049, 10050, 10051, 10060, 10064, 10065};

// The USB transport's request-status and host-status failures (no device, a time-out ...).
bool UsbPrinterGone(INT32 r)
{
    return (r >= INT32(0xFDFD0001u) && r <= INT32(0xFDFF0000u)) || r == INT32(0xFDFFFFFCu) || r == ResultNotFound;
}

INT32 LaminatorErrorCode(DWORD errorByte)
{
    return INT32(0u - (0x05000000u + errorByte));
}

constexpr BYTE kStatusPage = 0x39;
constexpr int kStatusPageLength = 76;
constexpr DWORD kBusyPauseMs = 100;
constexpr DWORD kAttentionPauseMs = 50;
// The status page of a busy printer is asked again, but the window is never held longer than
// this: the next poll asks again.
constexpr ULONGLONG kBusyRepeatLimitMs = 1000;

// The status page (log page 39h) as the USB library's status read decodes it: 1 when the page
// was read, or a failure of the sense family (its code in `printerCode`); 0 otherwise. A busy
// or attention answer is repeated, with the window's messages pumped between the reads.
int ReadStatusPage(int host, int device, int& printerCode, int& printerDetail, int& laminatorCode,
                   int& laminatorState)
{
    printerCode = printerDetail = laminatorCode = laminatorState = 0;
    BYTE page[kStatusPageLength] = {};
    const ULONGLONG start = GetTickCount64();
    INT32 result = 0;
    for (;;) {
        result = QV_USB(QVCMD_LogSense)(host, device, kStatusPage, page);
        const DWORD pause = result > 0 ? kBusyPauseMs : IsUnitAttention(result) ? kAttentionPauseMs : 0;
        if (pause == 0) break;
        if (GetTickCount64() - start >= kBusyRepeatLimitMs) {
            printerCode = result;
            return 0;
        }
        const PauseMark mark;
        Sleep(pause);
        Host().PumpMessages();
    }
    if (result < 0) {
        printerCode = result;
        return ((0u - DWORD(result)) >> 24) == 0x01 ? 1 : 0;
    }
    if (page[32] != kErrorState) {
        printerDetail = page[32];
    } else {
        printerCode = SenseResultFromStatusWord((DWORD(page[33]) << 16) | (DWORD(page[34]) << 8) | page[35]);
    }
    if (page[56] != kErrorState) {
        laminatorState = page[56];
    } else {
        laminatorState = kErrorState;
        laminatorCode = page[57];
    }
    return 1;
}

void PollUsb(INT32& code, INT32& detail)
{
    const int host = CurrentUsbAddress.hostAdapter;
    const int device = CurrentUsbAddress.deviceIndex;
    const INT32 ready = QV_USB(QVCMD_TestUnitReady)(host, device);
    // A printer slow to answer is there still: the last state shows until it answers.
    if (ready == UsbHostTimeout) return;
    code = ready;
    if (UsbPrinterGone(ready)) {
        PrinterCount = 0;
        return;
    }
    int printerCode = 0, printerDetail = 0, laminatorCode = 0, laminatorState = 0;
    for (int call = 0; call < 3; ++call) {
        if (ReadStatusPage(host, device, printerCode, printerDetail, laminatorCode, laminatorState) != 0) break;
        if (printerCode == UsbHostTimeout) break;
        if (call < 2) {
            const PauseMark mark;
            Host().PumpMessages();
        }
    }
    if (laminatorState == kErrorState) {
        laminatorCode = LaminatorErrorCode(DWORD(laminatorCode));
        laminatorState = 0;
    }
    if (printerCode == UsbHostTimeout) return;
    code = printerCode;
    detail = printerDetail;
    LaminatorStatusCode = laminatorCode;
    LaminatorStatusDetail = laminatorState;
}

void PollNet(INT32& code, INT32& detail)
{
    const INT32 previousCode = code;
    const INT32 previousDetail = detail;
    code = detail = 0;
    INT32 laminatorCode = 0, laminatorState = 0;
    {
        NetSession session;
        bool sendFailed = false;
        const INT32 r = NetRequest(RequestKind::Status, {kItemPrinterState, kItemLaminatorState}, {}, 300, &sendFailed);
        if (r != 0) {
            code = r;
            if (sendFailed) detail = INT32(NetExchange.errorWord);
        } else {
            bool cut = false;
            const bool walked = ForEachItem([&](int id, int position) {
                const BYTE state = BodyByte(position + 3);
                // An error state is followed by its code: 3 sense bytes, or the laminator's byte.
                const int needed = state != kErrorState ? 1 : id == kItemPrinterState ? 4 : 2;
                if ((id == kItemPrinterState || id == kItemLaminatorState) &&
                    (BodyByte(position + 2) < needed || position + 3 + needed > NetExchange.bodyLength)) {
                    cut = true;
                    return;
                }
                if (id == kItemPrinterState) {
                    if (state != kErrorState) {
                        code = 0;
                        detail = state;
                    } else {
                        const DWORD sense = (DWORD(BodyByte(position + 4)) << 16) |
                                            (DWORD(BodyByte(position + 5)) << 8) | BodyByte(position + 6);
                        code = INT32(0u - (0x01000000u + sense));
                        detail = 0;
                    }
                } else if (id == kItemLaminatorState) {
                    if (state != kErrorState) {
                        laminatorCode = 0;
                        laminatorState = state;
                    } else {
                        laminatorCode = LaminatorErrorCode(BodyByte(position + 4));
                        laminatorState = 0;
                    }
                }
            });
            // A reply cut short tells nothing: it counts as a failed exchange.
            if (!walked || cut) {
                code = NetResultUnexpected;
                detail = 0;
            }
        }
    }
    if (code == NetResultSocketError) {
        for (DWORD unreachable : kUnreachable) {
            if (DWORD(detail) != unreachable) continue;
            code = ResultNotFound;
            PrinterCount = 0;
        }
    }
    if (code >= kForeignSequence && code <= -1) {
        if (++NetFailCount > kNetFailuresShown) {
            code = ResultNotFound;
            PrinterCount = 0;
        } else {
            code = previousCode;
            detail = previousDetail;
        }
    } else {
        NetFailCount = 0;
    }
    LaminatorStatusCode = laminatorCode;
    LaminatorStatusDetail = laminatorState;
}

}  // namespace

void PollStatus(INT32& code, INT32& detail)
{
    if (PrinterCount == 0) {
        code = ResultNotFound;
        detail = 0;
        return;
    }
    try {
        if (ConnectionKind == kConnectionUsb) {
            PollUsb(code, detail);
        } else if (ConnectionKind == kConnectionNet) {
            PollNet(code, detail);
        } else {
            code = detail = 0;
            LaminatorStatusCode = LaminatorStatusDetail = 0;
        }
    } catch (const LibraryError&) {
        PrinterCount = 0;
    }
}

}  // namespace Common
