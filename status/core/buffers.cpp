// The buffers written without waiting for an idle printer: the clock and the IPsec material.
#include <cstring>

#include "bound_calls.h"
#include "printer_records.h"

// Month and day count from zero and the year from 1900: 31 December 2026, 23:59:59 becomes 126,
// 11, 30, 23, 59, 59. Fields not assigned stay zero.
PrinterClockRecord MakeClockRecord(const SYSTEMTIME& now)
{
    PrinterClockRecord record = {};
    record.yearSince1900 = BYTE(now.wYear - 1900);
    record.month = BYTE(now.wMonth - 1);
    record.dayIndex = BYTE(now.wDay - 1);
    record.hour = BYTE(now.wHour);
    record.minute = BYTE(now.wMinute);
    record.second = BYTE(now.wSecond);
    return record;
}

namespace Common {

namespace {

INT32 WriteBuffer(BYTE bufferId, const BYTE* bytes, int length)
{
    // The call is passed as a lambda so that UsbAttempts can repeat it; each run reads
    // CurrentUsbAddress afresh.
    return UsbAttempts([&] {
        return QV_USB(QVCMD_WriteBuffer)(CurrentUsbAddress.hostAdapter, CurrentUsbAddress.deviceIndex, BufferModeData,
                                         bufferId, const_cast<BYTE*>(bytes), 0, length);
    });
}

}  // namespace

INT32 SetPrinterClock()
{
    // Without a listed printer the result is 0, the same as success, and nothing is sent.
    if (PrinterCount == 0) return 0;
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    const PrinterClockRecord record = MakeClockRecord(now);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&record);
    if (ConnectionKind == kConnectionUsb) return WriteBuffer(BufferClock, bytes, sizeof record);
    if (ConnectionKind == kConnectionNet) {
        NetSession session;
        return NetRequest(RequestKind::SettingValue, {},
                          {{kNetItemClock, std::vector<BYTE>(bytes, bytes + sizeof record)}}, 300);
    }
    return 0;
}

INT32 WriteKeyBuffer(const BYTE* bytes, BYTE bufferId, int length)
{
    if (PrinterCount == 0) return 0;
    // Null bytes pass only with length 0; a negative length is refused before it reaches the
    // library.
    if ((bytes == nullptr && length != 0) || length < 0) return ResultBadArgument;
    return WriteBuffer(bufferId, bytes, length);
}

INT32 WriteIPsecMode(INT32 mode)
{
    if (PrinterCount == 0) return 0;
    // Checked before the narrowing to BYTE, where 256 would turn into mode 0 and 257 into 1.
    if (mode < 0 || mode > 255) return ResultBadArgument;
    IPsecModeRecord record = {};
    record.mode = BYTE(mode);
    return WriteBuffer(BufferIpsecMode, reinterpret_cast<const BYTE*>(&record), sizeof record);
}

INT32 ReadIPsecMode()
{
    if (PrinterCount == 0) return 0;
    IPsecModeRecord record = {};
    const INT32 result = UsbAttempts([&] {
        return QV_USB(QVCMD_ReadBuffer)(CurrentUsbAddress.hostAdapter, CurrentUsbAddress.deviceIndex, BufferModeData,
                                        BufferIpsecMode, reinterpret_cast<BYTE*>(&record), 0, sizeof record);
    });
    // A failed read leaves Values and IPsecShownOn as they were.
    if (result != 0) return result;
    // Any nonzero mode counts as on: mode 2 sets IPsecEnabled and IPsecShownOn to 1 and IPsecMode
    // to 2.
    const bool on = record.mode != 0;
    Values.IPsecEnabled = on ? 1 : 0;
    Values.IPsecMode = record.mode;
    IPsecShownOn = on ? 1 : 0;
    return 0;
}

}  // namespace Common
