// PrinterResultCode: the one result of every call of the two printer control libraries.
//
// Zero is success, small positive values are transient printer states, and a negative value
// belongs to a family told by the top byte of its negation:
//   01h printer sense, 02h USB library and transport (second byte: 00h library, 01h request
//   status, 02h host status, 03h target status), 03h socket error, 04h one-shot network
//   transaction, 09h library argument and resource.
// No control library produces a negative value outside these families; callers keep the other
// ranges (EFh, FAh, ...) for codes of their own.
#pragma once

#include "windows.h"

typedef INT32 PrinterResultCode;

namespace qvresult {
constexpr PrinterResultCode FromWord(DWORD word) { return static_cast<PrinterResultCode>(word); }
}  // namespace qvresult

// Transient printer states.
constexpr PrinterResultCode ResultSuccess = 0;
constexpr PrinterResultCode ResultBusy = 1;
constexpr PrinterResultCode ResultCommandInProgress = 3;

// USB library resource and address.
constexpr PrinterResultCode UsbNoMemory = qvresult::FromWord(0xFDFFFFFFu);
constexpr PrinterResultCode UsbBadAddress = qvresult::FromWord(0xFDFFFFFBu);
// USB request status (FDFF0000h - status).
constexpr PrinterResultCode UsbSrbNoDevice = qvresult::FromWord(0xFDFEFF7Eu);
constexpr PrinterResultCode UsbSrbInvalidCommand = qvresult::FromWord(0xFDFEFF80u);
constexpr PrinterResultCode UsbSrbInvalidAdapter = qvresult::FromWord(0xFDFEFF7Fu);
constexpr PrinterResultCode UsbSrbInvalidRequest = qvresult::FromWord(0xFDFEFF20u);
constexpr PrinterResultCode UsbSrbDeviceBusy = qvresult::FromWord(0xFDFEFF1Bu);
constexpr PrinterResultCode UsbSrbErrorNoDetail = qvresult::FromWord(0xFDFEFFFCu);
// USB host status (FDFE0000h - status).
constexpr PrinterResultCode UsbHostTimeout = qvresult::FromWord(0xFDFDFFF5u);
constexpr PrinterResultCode UsbHostSenseFailed = qvresult::FromWord(0xFDFDFFF0u);
constexpr PrinterResultCode UsbHostPhaseError = qvresult::FromWord(0xFDFDFFEDu);

// Library argument and resource codes (family 09h).
constexpr PrinterResultCode ResultBadArgument = qvresult::FromWord(0xF6FFFFFFu);
constexpr PrinterResultCode ResultNotFound = qvresult::FromWord(0xF6FFFFFEu);
constexpr PrinterResultCode ResultNoMemory = qvresult::FromWord(0xF6FFFFFDu);
constexpr PrinterResultCode ResultFileError = qvresult::FromWord(0xF6FFFFFCu);

// Network call results of the P_ and U_ functions.
constexpr int NetResultStatusSet = 1;      // greeting refused, or a reply with a status word
constexpr int NetResultErrorReply = -1;    // error reply; U_ builders: duplicate item
constexpr int NetResultSocketError = -2;   // U_ builders: request packet full
constexpr int NetResultClosed = -3;
constexpr int NetResultWrongChannel = -4;
constexpr int NetResultNoPacket = -5;
constexpr int NetResultUnexpected = -6;

// One-shot transaction codes (family 04h) and the catch-all of the conversion.
constexpr PrinterResultCode NetClosed = qvresult::FromWord(0xFBFFFFFDu);
constexpr PrinterResultCode NetUnsupported = qvresult::FromWord(0xFBFFFFFCu);
constexpr PrinterResultCode NetTimeout = qvresult::FromWord(0xFBFFFFFBu);
constexpr PrinterResultCode NetUnexpected = qvresult::FromWord(0xFBFFFFFAu);
constexpr PrinterResultCode NetRefused = qvresult::FromWord(0xFBEFFFFFu);
constexpr PrinterResultCode NetBadReply = qvresult::FromWord(0xFBEFFFDFu);
constexpr PrinterResultCode NetNoConversion = -1;

// Well-known sense values.
constexpr PrinterResultCode SenseUnitAttentionReset = qvresult::FromWord(0xFEF9D700u);
constexpr PrinterResultCode SenseUnitAttentionReady = qvresult::FromWord(0xFEF9D800u);
constexpr PrinterResultCode SenseMediumNotPresent = qvresult::FromWord(0xFEFDC600u);
constexpr PrinterResultCode SenseAllZero = qvresult::FromWord(0xFF000000u);

// Request statuses that the composition tells apart.
constexpr BYTE SrbStatusDone = 0x01;
constexpr BYTE SrbStatusError = 0x04;
// Target statuses.
constexpr BYTE TargetStatusGood = 0x00;
constexpr BYTE TargetStatusCheckCondition = 0x02;
constexpr BYTE TargetStatusBusy = 0x08;

// The sense family of S/ASC/ASCQ, the five not-ready states excepted (they are 2, 4, 5, 6, 7).
constexpr PrinterResultCode SenseResult(BYTE senseKey, BYTE asc, BYTE ascq)
{
    const DWORD v = (DWORD(senseKey) << 16) + (DWORD(asc) << 8) + ascq;
    switch (v) {
    case 0x02D300: return 2;
    case 0x02D400: return 4;
    case 0x02D500: return 5;
    case 0x02D200: return 6;
    case 0x02D600: return 7;
    default: return qvresult::FromWord(0xFF000000u - v);
    }
}

// Sense bytes inside the 20-byte sense data: S is byte 2 taken whole (not masked to the sense
// key), ASC byte 12, ASCQ byte 13.
constexpr int kSenseDataLength = 20;
constexpr PrinterResultCode SenseResultFromData(const BYTE* sense)
{
    return SenseResult(sense[2], sense[12], sense[13]);
}

// Composition of a USB command's result from the request block's three status bytes and, for a
// CHECK CONDITION, its sense data. The host status hides any printer status.
constexpr PrinterResultCode ComposeUsbResult(BYTE requestStatus, BYTE hostStatus, BYTE targetStatus,
                                             const BYTE* sense)
{
    if (requestStatus != SrbStatusDone && requestStatus != SrbStatusError)
        return qvresult::FromWord(0xFDFF0000u - requestStatus);
    if (hostStatus != 0) return qvresult::FromWord(0xFDFE0000u - hostStatus);
    switch (targetStatus) {
    case TargetStatusBusy: return ResultBusy;
    case TargetStatusCheckCondition: return SenseResultFromData(sense);
    case TargetStatusGood: return requestStatus == SrbStatusDone ? ResultSuccess : UsbSrbErrorNoDetail;
    default: return qvresult::FromWord(0xFDFD0000u - targetStatus);
    }
}

// True for a unit attention (sense key 6): callers retry the command.
constexpr bool IsUnitAttention(PrinterResultCode code)
{
    const DWORD negated = 0u - static_cast<DWORD>(code);
    return code < 0 && negated >= 0x01060000u && negated <= 0x0106FFFFu;
}

// Sense family from a network reply's status word, socket family from a Winsock error.
constexpr PrinterResultCode SenseResultFromStatusWord(DWORD statusWord)
{
    return static_cast<PrinterResultCode>(0u - (0x01000000u | (statusWord & 0x00FFFFFFu)));
}
constexpr PrinterResultCode SocketResult(DWORD winsockError)
{
    return static_cast<PrinterResultCode>(0u - (0x03000000u | (winsockError & 0x00FFFFFFu)));
}

// ConnectErrorMap: {resulting code, internal result}, searched in order on the internal result.
// The first two rows take their value from the call's status or error word.
struct ConnectErrorMapEntry {
    PrinterResultCode result;
    INT32 internal;
};
constexpr ConnectErrorMapEntry ConnectErrorMap[] = {
    {0, NetResultErrorReply},  // sense family from the status word
    {0, NetResultSocketError}, // socket family from the error word
    {NetClosed, NetResultClosed},
    {NetUnsupported, NetResultWrongChannel},
    {NetTimeout, NetResultNoPacket},
    {NetUnexpected, NetResultUnexpected},
    {NetUnsupported, ResultBadArgument},
    {ResultNotFound, ResultNotFound},
    {ResultNoMemory, ResultNoMemory},
    {ResultFileError, ResultFileError},
};

// Converts an internal negative result of a one-shot transaction; a result the table does not
// list gives FFFFFFFFh.
constexpr PrinterResultCode MapConnectError(INT32 internal, DWORD statusWord, DWORD errorWord)
{
    for (const ConnectErrorMapEntry& entry : ConnectErrorMap) {
        if (entry.internal != internal) continue;
        if (internal == NetResultErrorReply) return SenseResultFromStatusWord(statusWord);
        if (internal == NetResultSocketError) return SocketResult(errorWord);
        return entry.result;
    }
    return NetNoConversion;
}
