// Finding printers: the model probe and the six scan and connect exports.
#include <cstring>

#include "frame.h"
#include "qvcmd.h"

namespace usbcmd {

namespace {

struct ModelPrefix {
    INT32 code;
    char prefix[20];
};
// Ended by a row whose code is 0.
constexpr ModelPrefix ModelPrefixTable[] = {
    {2, "QV"},
    {2, "ZSK"},
    {0, ""},
};

constexpr int kProbeBusyChecks = 5;
constexpr DWORD kProbeBusyPauseMs = 10;

int MatchModel(const BYTE* inquiry)
{
    const char* product = reinterpret_cast<const char*>(inquiry + kInquiryProductOffset);
    for (const ModelPrefix* row = ModelPrefixTable; row->code != 0; ++row) {
        const size_t length = std::strlen(row->prefix);
        if (length <= kInquiryProductLength && std::memcmp(product, row->prefix, length) == 0) return row->code;
    }
    return 0;
}

// 2 a known printer answers, 1 the index is marked by a command of some process, 0 nothing or
// another device, or a negative result.
PrinterResultCode ProbeDevice(int hostAdapter, int deviceIndex)
{
    PrinterResultCode busy = ResultSuccess;
    for (int check = 0; check < kProbeBusyChecks; ++check) {
        busy = IsDeviceBusy(deviceIndex);
        if (busy == ResultSuccess) break;
        Sleep(kProbeBusyPauseMs);
    }
    if (busy > 0) return 1;  // a long command of some process holds a present printer
    if (busy < 0) return busy;

    BYTE inquiry[kInquiryDataLength] = {};
    const PrinterResultCode result = RunCommand(
        hostAdapter, deviceIndex, DataIn({0x12, 0x00, 0x00, 0x00, kInquiryDataLength, 0x00}, inquiry,
                                         kInquiryDataLength, 20000));
    if (result > 0) return 0;  // not ready, busy, or marked since the check
    if (result < 0) return result;
    return MatchModel(inquiry);
}

PrinterResultCode ScanFrom(int first, int* deviceIndex)
{
    for (int index = first; index < kDeviceIndexCount; ++index) {
        if (ProbeDevice(0, index) > 0) {
            *deviceIndex = index;
            return ResultSuccess;
        }
    }
    return ResultNotFound;
}

}  // namespace

}  // namespace usbcmd

using namespace usbcmd;

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_ScanPrinter(int* hostAdapter, int* deviceIndex)
{
    if (hostAdapter == nullptr || deviceIndex == nullptr) return ResultBadArgument;
    *hostAdapter = 0;
    *deviceIndex = -1;
    return ScanFrom(0, deviceIndex);
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_ScanPrinterNext(int* hostAdapter, int* deviceIndex)
{
    if (hostAdapter == nullptr || deviceIndex == nullptr || *hostAdapter != 0 ||
        static_cast<unsigned>(*deviceIndex) >= kDeviceIndexCount)
        return ResultBadArgument;
    return ScanFrom(*deviceIndex + 1, deviceIndex);
}

extern "C" DLLEXPORT int WINAPI QVCMD_CheckIfConnected(int* hostAdapter, int* deviceIndex)
{
    if (hostAdapter == nullptr || deviceIndex == nullptr || *hostAdapter != 0 ||
        static_cast<unsigned>(*deviceIndex) >= kDeviceIndexCount)
        return 0;
    return ProbeDevice(0, *deviceIndex) > 0 ? 1 : 0;
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_Connect(int hostAdapter, int deviceIndex)
{
    return ProbeDevice(hostAdapter, deviceIndex) > 0 ? ResultSuccess : ResultNotFound;
}

extern "C" DLLEXPORT PrinterResultCode WINAPI QVCMD_Close(int, int)
{
    return ResultSuccess;
}
