#include "device.h"

#include <vector>

#include "cfgmgr32.h"

namespace usbtransport {

const GUID DeviceInterfaceGuids[kDeviceIndexCount] = {
    {0x94B5E4C7, 0xFF5B, 0x4C00, {0x92, 0x7D, 0x0D, 0xE0, 0xF5, 0x35, 0xD2, 0x36}},
    {0x0E28AB14, 0x870A, 0x48BF, {0xBD, 0x97, 0xBE, 0x2A, 0xA7, 0xD5, 0xC6, 0xCC}},
    {0xDE09E266, 0x9395, 0x44DD, {0xB6, 0xAE, 0x1B, 0xAC, 0x49, 0x51, 0x78, 0x03}},
    {0xF7D3916A, 0xED77, 0x4DFE, {0x8F, 0x71, 0x2A, 0x8D, 0x16, 0x0E, 0xDE, 0x96}},
    {0x493FA424, 0x5ADC, 0x4A19, {0x92, 0xF5, 0x24, 0xAA, 0x4C, 0xAE, 0x91, 0x55}},
    {0x2E340D73, 0x6A6F, 0x452C, {0xA1, 0x77, 0x90, 0x15, 0x96, 0x02, 0xF6, 0x65}},
    {0x46BBCAC1, 0x92E4, 0x425A, {0x9D, 0x73, 0xA7, 0xF3, 0x79, 0x09, 0x25, 0xDE}},
    {0xDE86B122, 0x6116, 0x4371, {0xB2, 0xCD, 0xCF, 0x39, 0xD5, 0x88, 0xFE, 0x69}},
    {0x74ADF84D, 0xE38E, 0x4A03, {0x93, 0x9A, 0x1A, 0x18, 0xAB, 0x12, 0xC8, 0x31}},
    {0x0480494A, 0x0E4E, 0x4A23, {0xB5, 0xEE, 0x63, 0x3F, 0x7A, 0x50, 0xBF, 0xE4}},
};

IndexState& StateOf(BYTE index)
{
    static IndexState states[kDeviceIndexCount];
    return states[index];
}

namespace {

enum class PathResult { Found, Absent, Failed };

// The first present interface of the index's class.
PathResult FindDevicePath(BYTE index, WCHAR (&path)[kMaxDevicePath])
{
    GUID guid = DeviceInterfaceGuids[index];
    for (;;) {
        ULONG length = 0;
        if (CM_Get_Device_Interface_List_SizeW(&length, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
            CR_SUCCESS)
            return PathResult::Failed;
        if (length <= 1) return PathResult::Absent;
        std::vector<WCHAR> list(length, 0);
        const CONFIGRET cr = CM_Get_Device_Interface_ListW(&guid, nullptr, list.data(), length,
                                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        if (cr == CR_BUFFER_SMALL) continue;  // a device arrived between the two calls
        if (cr != CR_SUCCESS) return PathResult::Failed;
        if (list[0] == 0) return PathResult::Absent;
        size_t n = 0;
        while (n < list.size() && list[n] != 0) ++n;
        if (n >= kMaxDevicePath) return PathResult::Failed;
        for (size_t i = 0; i < n; ++i) path[i] = list[i];
        path[n] = 0;
        return PathResult::Found;
    }
}

}  // namespace

DeviceContext::OpenResult DeviceContext::Open()
{
    switch (FindDevicePath(index_, path_)) {
    case PathResult::Absent: return OpenResult::Absent;
    case PathResult::Failed: return OpenResult::Failed;
    case PathResult::Found: break;
    }
    file_ = CreateFileW(path_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return OpenResult::Failed;
    if (!WinUsb_Initialize(file_, &usb_)) {
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        usb_ = nullptr;
        return OpenResult::Failed;
    }
    open_ = true;
    return OpenResult::Opened;
}

void DeviceContext::Close()
{
    if (!open_) return;
    WinUsb_Free(usb_);
    CloseHandle(file_);
    usb_ = nullptr;
    file_ = INVALID_HANDLE_VALUE;
    open_ = false;
}

}  // namespace usbtransport
