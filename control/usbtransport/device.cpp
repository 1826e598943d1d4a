/*
 * Turns a device index into an open WinUSB handle and keeps the tag and state word that commands
 * of this process share for that index. The device path is looked up anew at every Open, so a
 * replugged printer is found again. Open tells a device that is not present from one that is
 * listed but cannot be opened, because the caller gives up on the first and retries the second.
 */
#include "device.h"

#include <vector>

#include "cfgmgr32.h"

namespace usbtransport {

// The index must be below kDeviceIndexCount; Execute validates the target before it comes here.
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
    GUID guid = kPrinterInterfaceClasses[index];
    for (;;) {
        ULONG length = 0;
        if (CM_Get_Device_Interface_List_SizeW(&length, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
            CR_SUCCESS)
            return PathResult::Failed;
        // The length includes the terminators, so an empty list still counts one character.
        if (length <= 1) return PathResult::Absent;
        std::vector<WCHAR> list(length, 0);
        const CONFIGRET cr = CM_Get_Device_Interface_ListW(&guid, nullptr, list.data(), length,
                                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
        if (cr == CR_BUFFER_SMALL) continue;  // a device arrived between the two calls
        if (cr != CR_SUCCESS) return PathResult::Failed;
        if (list[0] == 0) return PathResult::Absent;
        // The list holds several zero-terminated strings in a row; only the first is taken. At
        // most 259 characters fit beside the terminator.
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
    // WinUSB requires a handle opened for overlapped I/O.
    file_ = CreateFileW(path_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return OpenResult::Failed;
    if (!WinUsb_Initialize(file_, &usb_)) {
        // Close does nothing until open_ is set, so the file handle has to be released here.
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
    // Makes a second call harmless: Execute closes explicitly and the destructor calls this again.
    if (!open_) return;
    WinUsb_Free(usb_);
    CloseHandle(file_);
    usb_ = nullptr;
    file_ = INVALID_HANDLE_VALUE;
    open_ = false;
}

}  // namespace usbtransport
