// The frame every command export shares: the address check, the cross-process in-progress mark
// and the one exchange with the transport.
#pragma once

#include <initializer_list>

#include "printer_result.h"
#include "windows.h"

namespace usbcmd {

constexpr int kDeviceIndexCount = 10;

// Name of the shared section that holds CommandInProgressFlags. Every alias of the library is the
// same file, so one name serves all its loaders.
constexpr const WCHAR* kSharedSectionName = u"ZMC25CT64.shared";

// CommandInProgressFlags: one word per device index, 0 idle, else the opcode under way.
LONG* CommandInProgressFlags();

enum class Direction : BYTE { None = 0x00, In = 0x08, Out = 0x10 };

struct Command {
    BYTE cdb[10] = {};
    BYTE cdbLength = 6;
    Direction direction = Direction::None;
    BYTE* data = nullptr;
    DWORD length = 0;
    DWORD timeoutMs = 0;
    BYTE mark = 0;  // opcode stored in the index's word while the command runs; 0 marks nothing
};

Command NoData(std::initializer_list<BYTE> cdb, DWORD timeoutMs, BYTE mark = 0);
Command DataIn(std::initializer_list<BYTE> cdb, BYTE* data, DWORD length, DWORD timeoutMs, BYTE mark = 0);
Command DataOut(std::initializer_list<BYTE> cdb, BYTE* data, DWORD length, DWORD timeoutMs, BYTE mark = 0);

// Time-out chosen by a card command's immediate argument.
constexpr DWORD ImmediateTimeout(int immediate) { return (immediate & 1) ? 30000 : 600000; }

// 3 when the index is marked, UsbBadAddress for an index outside 0 ... 9, else 0.
PrinterResultCode IsDeviceBusy(int deviceIndex);

// Frame of a command export after its own argument checks: address check, mark check and (for a
// marking command) the mark, then the exchange.
PrinterResultCode RunCommand(int hostAdapter, int deviceIndex, const Command& command);

// Sends one command block through the transport and composes its result. Does not look at marks.
PrinterResultCode IssueCommand(int hostAdapter, int deviceIndex, const Command& command);

// The mark of a marking command: taken with a compare-and-swap from idle, so that of two callers
// (threads or processes) only one gets it, and released only by its holder.
class MarkHold {
public:
    MarkHold(int deviceIndex, BYTE opcode);
    ~MarkHold();
    MarkHold(const MarkHold&) = delete;
    MarkHold& operator=(const MarkHold&) = delete;
    bool Held() const { return held_; }

private:
    LONG* word_;
    LONG opcode_;
    bool held_;
};

// Bounds of the repeats the library makes on its own.
constexpr DWORD kStatusRepeatLimitMs = 10000;
constexpr DWORD kStatusBusyPauseMs = 100;
constexpr DWORD kStatusAttentionPauseMs = 50;
constexpr DWORD kFirmwareChunkRepeatLimitMs = 30000;
constexpr DWORD kFirmwareChunkPauseMs = 50;

}  // namespace usbcmd
