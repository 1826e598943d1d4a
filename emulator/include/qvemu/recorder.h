// What the emulated printer received: every command block with its data, every image plane, and
// the printer's card-path transcript of both fronts (each command with its answer and the card it
// acted on).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qvemu/printer_model.h"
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
    PlaneKind kind = PlaneKind::Black;  // the printer's buffer it went to
};

enum class CommandFront { Usb, Network };

// One command in the transcript. Image data is kept once, in Planes(): an image command holds its
// command block or its packet's 28-byte head, and `plane` names the plane.
struct RecordedCommand {
    CommandFront front = CommandFront::Usb;
    int channel = 0;        // network channel (0 print, 1 requests, 2 lock, 3 fourth); 0 on USB
    Bytes bytes;            // the command block (USB) or the request packet (network); empty for a greeting
    Bytes data;             // the data-out phase of a USB command
    Bytes answer;           // what the printer sent back: data-in, the reply packets, the greeting
    uint8_t status = 0;     // USB status (00h good, 02h check condition, 08h busy); network 02h for an error reply
    Sense sense;            // the sense reported with a failed status or an error reply
    bool answered = true;   // false: no answer at all, or the connection dropped (a fault)
    CardStep step = CardStep::Other;
    uint32_t card = 0;      // the card it acted on (CardRecord::number); 0 none
    int plane = -1;         // index into Planes() of the image it carried
    uint64_t timeMs = 0;
};

class Recorder {
public:
    void RecordUsbCommand(const UsbCommand& command, uint32_t tag);
    // Keeps the command itself, so that its data phase (a plane is megabytes) is not copied.
    void RecordUsbCommand(std::shared_ptr<const UsbCommand> command, uint32_t tag);
    // The data phase of `command` as shared bytes: the recorded command's own when `command` is
    // the one last recorded, otherwise a copy.
    SharedBytes DataOutOf(const UsbCommand& command) const;
    // Returns the plane's index in Planes().
    size_t RecordPlane(uint8_t plane, uint8_t flag, std::vector<uint8_t> data, PlaneKind kind);
    size_t RecordPlane(uint8_t plane, uint8_t flag, SharedBytes data, PlaneKind kind);
    void RecordCommand(RecordedCommand command);
    std::vector<RecordedUsbCommand> UsbCommands() const;
    std::vector<RecordedPlane> Planes() const;
    std::vector<RecordedCommand> Commands() const;
    // The transcript of one card step, or of the commands that acted on one card.
    std::vector<RecordedCommand> Commands(CardStep step) const;
    std::vector<RecordedCommand> CommandsOfCard(uint32_t card) const;
    // What arrived from index `first` on, for a reader that follows the printer while it runs.
    std::vector<RecordedCommand> CommandsFrom(size_t first) const;
    std::vector<RecordedPlane> PlanesFrom(size_t first) const;
    // The same planes without copying their bytes, for a reader that only passes them on.
    struct PlaneView {
        uint8_t plane;
        uint8_t flag;
        SharedBytes data;  // empty once let go of
        uint64_t timeMs;
        PlaneKind kind;
        size_t size = 0;   // the plane's bytes, kept or not
        std::optional<uint32_t> crc32;  // taken as it arrived, for a plane whose bytes are not kept
    };
    std::vector<PlaneView> PlaneViewsFrom(size_t first) const;
    // For a reader that follows the printer: a count that grows with every command and plane
    // recorded, and a wait until it passes `seen`, `Wake` is called or `limit` passes.
    uint64_t Records() const;
    uint64_t WaitForRecords(uint64_t seen, std::chrono::milliseconds limit) const;
    void Wake() const;
    // Lets go of plane `index`'s bytes, and of the USB command's data phase that carried them: a
    // printer that runs for long keeps only what its readers still need. The plane stays listed
    // without bytes.
    void ForgetPlaneBytes(size_t index);
    // The planes from index `first` on keep only their CRC-32 (zlib's), taken as each arrives: their
    // bytes are let go of at once, whoever reads the recording and however late. All are kept
    // unless this is called.
    void KeepPlaneBytesBefore(size_t first);
    void Clear();

private:
    std::vector<RecordedCommand> Select(const std::function<bool(const RecordedCommand&)>& wanted) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    mutable bool woken_ = false;
    mutable int readers_ = 0;  // waiting in WaitForRecords: a printer followed by nobody wakes nobody
    uint64_t records_ = 0;
    // Commands and planes share their bytes with what carried them; readers get their own copy.
    struct StoredUsbCommand {
        std::shared_ptr<const UsbCommand> command;
        uint32_t tag;
        uint64_t timeMs;
    };
    std::vector<StoredUsbCommand> usbCommands_;
    std::vector<RecordedPlane> CopyPlanes(size_t first) const;
    void ForgetCarrier(const uint8_t* bytes);  // with mutex_ held

    std::vector<PlaneView> planes_;
    size_t keptPlanes_ = SIZE_MAX;
    std::vector<RecordedCommand> commands_;
};

}  // namespace qvemu
