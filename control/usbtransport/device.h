// Finding and opening the printer behind a device index, and the per-process state of each index.
#pragma once

#include <atomic>

#include "usb_interface_classes.h"
#include "windows.h"
#include "winusb.h"

namespace usbtransport {

constexpr int kDeviceIndexCount = kUsbDeviceIndexCount;
constexpr int kMaxDevicePath = 260;  // characters, terminator included

// Device state word of an index.
enum DeviceState : LONG {
    kStateNeverUsed = 0,
    kStateAbsent = 1,
    kStateIdle = 2,
    kStateBusy = 3,
};

// Per-process state: the next wrapper tag and the state word of each index. Atomics, so that two
// threads of one process that bypass the command library's marks still never share a tag.
struct IndexState {
    std::atomic<DWORD> tag{0};
    std::atomic<LONG> state{kStateNeverUsed};
};
IndexState& StateOf(BYTE index);

// One command's hold on the device; closes it on destruction.
class DeviceContext {
public:
    explicit DeviceContext(BYTE index) : index_(index) {}
    ~DeviceContext() { Close(); }
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    enum class OpenResult { Opened, Absent, Failed };
    OpenResult Open();
    void Close();

    BYTE Index() const { return index_; }
    WINUSB_INTERFACE_HANDLE Usb() const { return usb_; }
    ULONG maxOut = 0;
    ULONG maxIn = 0;

private:
    BYTE index_;
    bool open_ = false;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    WINUSB_INTERFACE_HANDLE usb_ = nullptr;
    WCHAR path_[kMaxDevicePath] = {};
};

}  // namespace usbtransport
