/*
 * Keeps what the emulated printer received in three lists, of USB commands, planes and card
 * commands, which readers copy out under one mutex. A plane can share the buffer of the USB
 * command that brought it, so letting go of plane bytes means stripping that command too. New
 * planes and card commands raise records_, which WaitForRecords watches; USB commands do not. Wake
 * ends such a wait without a record.
 */
#include "qvemu/recorder.h"

#include <zlib.h>

#include "windows.h"

namespace qvemu {

void Recorder::RecordUsbCommand(const UsbCommand& command, uint32_t tag)
{
    RecordUsbCommand(std::make_shared<const UsbCommand>(command), tag);
}

void Recorder::RecordUsbCommand(std::shared_ptr<const UsbCommand> command, uint32_t tag)
{
    StoredUsbCommand record{std::move(command), tag, GetTickCount64()};
    std::lock_guard<std::mutex> lock(mutex_);
    usbCommands_.push_back(std::move(record));
}

// Shares the bytes when command is the very object recorded last, so call it before the next one
// is recorded. A command recorded by reference was copied, has another address and does not match.
SharedBytes Recorder::DataOutOf(const UsbCommand& command) const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!usbCommands_.empty() && usbCommands_.back().command.get() == &command) {
            const std::shared_ptr<const UsbCommand>& owner = usbCommands_.back().command;
            return {std::shared_ptr<const uint8_t>(owner, owner->dataOut.data()), owner->dataOut.size()};
        }
    }
    return SharedBytes::Of(command.dataOut);
}

size_t Recorder::RecordPlane(uint8_t plane, uint8_t flag, std::vector<uint8_t> data, PlaneKind kind)
{
    return RecordPlane(plane, flag, SharedBytes::Of(std::move(data)), kind);
}

size_t Recorder::RecordPlane(uint8_t plane, uint8_t flag, SharedBytes data, PlaneKind kind)
{
    const size_t size = data.size;
    PlaneView record{plane, flag, std::move(data), GetTickCount64(), kind, size, std::nullopt};
    size_t index;
    bool wake, keep;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        index = planes_.size();
        keep = index < keptPlanes_;
    }
    if (!keep) {
        // Checksum and size remain as the trace of the dropped bytes; the checksum runs unlocked
        // so that a large plane does not hold up other threads.
        record.crc32 = uint32_t(crc32_z(0, record.data.data.get(), size));
        // Listed without bytes; the USB command that brought them lets go of them too.
        const SharedBytes bytes = std::move(record.data);
        record.data = {};
        // The local bytes is declared before the lock and so released after it; until then no
        // other buffer can have its address.
        std::lock_guard<std::mutex> lock(mutex_);
        ForgetCarrier(bytes.data.get());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        planes_.push_back(std::move(record));
        // Read again, since another thread may have added a plane after the first lock.
        index = planes_.size() - 1;
        ++records_;
        wake = readers_ != 0;
    }
    if (wake) recorded_.notify_all();
    return index;
}

// Applies to planes recorded from now on: with first 2, planes 0 and 1 keep their bytes and later
// ones are listed without.
void Recorder::KeepPlaneBytesBefore(size_t first)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keptPlanes_ = first;
}

void Recorder::RecordCommand(RecordedCommand command)
{
    command.timeMs = GetTickCount64();
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(std::move(command));
        ++records_;
        wake = readers_ != 0;
    }
    if (wake) recorded_.notify_all();
}

uint64_t Recorder::Records() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

// Pass the last returned count as seen: if that was 5 and the count is now 7, it returns 7 at
// once.
uint64_t Recorder::WaitForRecords(uint64_t seen, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++readers_;
    recorded_.wait_for(lock, limit, [&] { return records_ != seen || woken_; });
    --readers_;
    // A Wake that comes before the wait stays set and ends the next one at once, so it is cleared
    // here.
    woken_ = false;
    return records_;
}

void Recorder::Wake() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    recorded_.notify_all();
}

std::vector<RecordedUsbCommand> Recorder::UsbCommands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedUsbCommand> copies;
    copies.reserve(usbCommands_.size());
    for (const StoredUsbCommand& stored : usbCommands_) copies.push_back({*stored.command, stored.tag, stored.timeMs});
    return copies;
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
    std::vector<RecordedPlane> copies;
    // The views share the bytes, so the mutex is already free during the copying and a plane
    // forgotten meanwhile stays readable.
    for (const PlaneView& view : PlaneViewsFrom(first))
        copies.push_back({view.plane, view.flag, view.data.Copy(), view.timeMs, view.kind});
    return copies;
}

std::vector<Recorder::PlaneView> Recorder::PlaneViewsFrom(size_t first) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (first >= planes_.size()) return {};
    return std::vector<PlaneView>(planes_.begin() + static_cast<std::ptrdiff_t>(first), planes_.end());
}

// The predicate runs with the mutex held and must not call back into the recorder.
std::vector<RecordedCommand> Recorder::Select(const std::function<bool(const RecordedCommand&)>& wanted) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedCommand> found;
    for (const RecordedCommand& command : commands_)
        if (wanted(command)) found.push_back(command);
    return found;
}

// The entry stays listed, so the indexes of other planes do not move; an index past the end or
// bytes already gone change nothing.
void Recorder::ForgetPlaneBytes(size_t index)
{
    SharedBytes forgotten;  // let go of outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= planes_.size() || planes_[index].data.data == nullptr) return;
    forgotten = std::move(planes_[index].data);
    planes_[index].data = {};
    ForgetCarrier(forgotten.data.get());
}

// A USB plane shares the bytes of the command that carried it, as a rule one of the last: that
// command stays recorded without them. Whoever still runs the command holds it on its own.
void Recorder::ForgetCarrier(const uint8_t* bytes)
{
    // The caller must hold mutex_. Bytes that no recorded command carries leave the list
    // unchanged.
    if (bytes == nullptr) return;
    for (auto it = usbCommands_.rbegin(); it != usbCommands_.rend(); ++it) {
        const UsbCommand& command = *it->command;
        if (command.dataOut.empty() || command.dataOut.data() != bytes) continue;
        // Recorded commands are const and may be shared, so the entry gets a new command without
        // bytes instead of being emptied in place.
        it->command = std::make_shared<const UsbCommand>(
            UsbCommand{command.cdb, command.direction, command.transferLength, {}, command.hostTimeoutMs});
        return;
    }
}

void Recorder::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    usbCommands_.clear();
    planes_.clear();
    commands_.clear();
    // Raised, not reset, so that a waiting reader sees a change. keptPlanes_ stays, and plane
    // indexes start at 0 again.
    ++records_;
    recorded_.notify_all();
}

}  // namespace qvemu
