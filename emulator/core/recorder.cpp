#include "qvemu/recorder.h"

#include "windows.h"

namespace qvemu {

void Recorder::RecordUsbCommand(const UsbCommand& command, uint32_t tag)
{
    RecordedUsbCommand record{command, tag, GetTickCount64()};
    std::lock_guard<std::mutex> lock(mutex_);
    usbCommands_.push_back(std::move(record));
}

size_t Recorder::RecordPlane(uint8_t plane, uint8_t flag, std::vector<uint8_t> data, PlaneKind kind)
{
    return RecordPlane(plane, flag, SharedBytes::Of(std::move(data)), kind);
}

size_t Recorder::RecordPlane(uint8_t plane, uint8_t flag, SharedBytes data, PlaneKind kind)
{
    StoredPlane record{plane, flag, std::move(data), GetTickCount64(), kind};
    std::lock_guard<std::mutex> lock(mutex_);
    planes_.push_back(std::move(record));
    return planes_.size() - 1;
}

void Recorder::RecordCommand(RecordedCommand command)
{
    command.timeMs = GetTickCount64();
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(std::move(command));
}

std::vector<RecordedUsbCommand> Recorder::UsbCommands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return usbCommands_;
}

std::vector<RecordedPlane> Recorder::Planes() const
{
    return CopyPlanes(0);
}

std::vector<RecordedCommand> Recorder::Commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<RecordedCommand> Recorder::Commands(CardStep step) const
{
    return Select([step](const RecordedCommand& command) { return command.step == step; });
}

std::vector<RecordedCommand> Recorder::CommandsOfCard(uint32_t card) const
{
    return Select([card](const RecordedCommand& command) { return command.card == card; });
}

std::vector<RecordedCommand> Recorder::CommandsFrom(size_t first) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (first >= commands_.size()) return {};
    return std::vector<RecordedCommand>(commands_.begin() + static_cast<std::ptrdiff_t>(first), commands_.end());
}

std::vector<RecordedPlane> Recorder::PlanesFrom(size_t first) const
{
    return CopyPlanes(first);
}

std::vector<RecordedPlane> Recorder::CopyPlanes(size_t first) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedPlane> copies;
    for (size_t i = first; i < planes_.size(); ++i) copies.push_back(planes_[i].Copy());
    return copies;
}

std::vector<RecordedCommand> Recorder::Select(const std::function<bool(const RecordedCommand&)>& wanted) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedCommand> found;
    for (const RecordedCommand& command : commands_)
        if (wanted(command)) found.push_back(command);
    return found;
}

void Recorder::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    usbCommands_.clear();
    planes_.clear();
    commands_.clear();
}

}  // namespace qvemu
