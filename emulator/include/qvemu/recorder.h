// What the emulated printer received: every command block with its data, and every image plane.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "qvemu/usb_device.h"

namespace qvemu {

struct RecordedUsbCommand {
    UsbCommand command;
    uint32_t tag = 0;     // the command wrapper's tag
    uint64_t timeMs = 0;  // GetTickCount64 (system time) at arrival
};

struct RecordedPlane {
    uint8_t plane = 0;  // 0 ... 5 as the host numbered it
    uint8_t flag = 0;
    std::vector<uint8_t> data;
    uint64_t timeMs = 0;
};

class Recorder {
public:
    void RecordUsbCommand(const UsbCommand& command, uint32_t tag);
    void RecordPlane(uint8_t plane, uint8_t flag, std::vector<uint8_t> data);
    std::vector<RecordedUsbCommand> UsbCommands() const;
    std::vector<RecordedPlane> Planes() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedUsbCommand> usbCommands_;
    std::vector<RecordedPlane> planes_;
};

}  // namespace qvemu
