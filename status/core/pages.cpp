// Whole pages and buffers over USB, into and out of PrinterValues.
#include <cstring>

#include "bound_calls.h"

namespace Common {

namespace {

constexpr int kCounterPageLength = 52;
constexpr int kLaminatorPageLength = 76;
constexpr int kMacAddressLength = 6;

}  // namespace

INT32 ReadModePage(BYTE page)
{
    if (PrinterCount == 0) return 0;
    if (!PageLayout::IsReadablePage(page)) return ResultBadArgument;
    // Cleared first, so that a short reply cannot leave another page's bytes in the fields.
    std::memset(PageBuffer, 0, sizeof PageBuffer);
    const INT32 result = UsbAttempts(
        [page] {
            return QV_USB(QVCMD_ModeSense)(CurrentUsbAddress.hostAdapter, CurrentUsbAddress.deviceIndex, 1, page,
                                           PageBuffer);
        },
        RetryOnBusy != 0);
    if (result != 0) {
        // Edits made since the last good read are undone with the fields of this page.
        PageLayout::RestorePage(page, Values, ValuesCopy);
        return result;
    }
    if (PageBuffer[kModeHeaderLength] != page) return 0;
    PageLayout::StorePage(page, PageBuffer + kModeHeaderLength, Values);
    ValuesCopy = Values;
    return 0;
}

INT32 WriteModePage(BYTE page)
{
    // A write whose wait the user cancelled sends nothing more.
    if (PrinterCount == 0 || CancelledApart()) return 0;
    // A value that does not fit its byte fails the write before anything is sent.
    if (!PageLayout::IsWritablePage(page) || PageLayout::BuildSelect(page, Values, PageBuffer) == 0)
        return ResultBadArgument;
    return UsbAttempts([page] {
        return QV_USB(QVCMD_ModeSelect)(CurrentUsbAddress.hostAdapter, CurrentUsbAddress.deviceIndex, 1, page,
                                        PageBuffer);
    });
}

INT32 ReadLogPage(BYTE page)
{
    if (PrinterCount == 0) return 0;
    if (page != kLogCounters && page != kLogLaminator) return ResultBadArgument;
    std::memset(PageBuffer, 0, sizeof PageBuffer);
    const INT32 result = UsbAttempts(
        [page] {
            return QV_USB(QVCMD_LogSense)(CurrentUsbAddress.hostAdapter, CurrentUsbAddress.deviceIndex, page,
                                          PageBuffer);
        },
        RetryOnBusy != 0);
    if (result != 0) return result;
    if (PageBuffer[0] != page) return 0;
    PageLayout::StoreLogPage(page, PageBuffer, page == kLogCounters ? kCounterPageLength : kLaminatorPageLength,
                             Values);
    return 0;
}

INT32 ReadPrinterBuffer(BYTE bufferId)
{
    if (PrinterCount == 0) return 0;
    const int host = CurrentUsbAddress.hostAdapter;
    const int device = CurrentUsbAddress.deviceIndex;
    if (bufferId == BufferJobOwner) {
        BYTE record[kJobOwnerRecordLength] = {};
        const INT32 result = UsbAttempts([&] {
            return QV_USB(QVCMD_ReadBuffer)(host, device, BufferModeData, BufferJobOwner, record, 0,
                                            kJobOwnerRecordLength);
        });
        // A failed read lists nobody, whatever part of the record arrived.
        if (result != 0) std::memset(record, 0, sizeof record);
        StoreJobOwner(record, Owners);
        return result;
    }
    if (bufferId == BufferUnitInformation) {
        std::memset(PageBuffer, 0, kMacAddressLength);
        const INT32 result = UsbAttempts([&] {
            return QV_USB(QVCMD_ReadBuffer)(host, device, BufferModeData, BufferUnitInformation, PageBuffer, 0,
                                            kMacAddressLength);
        });
        std::memcpy(Values.MacAddress, PageBuffer, kMacAddressLength);
        return result;
    }
    return ResultBadArgument;
}

}  // namespace Common
