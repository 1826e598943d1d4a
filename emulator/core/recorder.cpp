#include "qvemu/recorder.h"

#include "windows.h"

namespace qvemu {

void Recorder::RecordUsbCommand(const UsbCommand& command, uint32_t tag)
{
    RecordedUsbCommand record{command, tag, GetTickCount64()};
    std::lock_guard<std::mutex> lock(mutex_);
    usbCommands_.push_back(std::move(record));
}

void Recorder::RecordPlane(uint8_t plane, uint8_t flag, std::vector<uint8_t> data)
{
    RecordedPlane record{plane, flag, std::move(data), GetTickCount64()};
    std::lock_guard<std::mutex> lock(mutex_);
    planes_.push_back(std::move(record));
}

std::vector<RecordedUsbCommand> Recorder::UsbCommands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return usbCommands_;
}

std::vector<RecordedPlane> Recorder::Planes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return planes_;
}

void Recorder::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    usbCommands_.clear();
    planes_.clear();
}

}  // namespace qvemu
