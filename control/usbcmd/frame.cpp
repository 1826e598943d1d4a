/*
 * Turns a prepared command into one exchange with the transport and keeps commands for the same
 * device index apart. The exports build a Command with NoData, DataIn or DataOut and pass it to
 * RunCommand, which checks the index and its in-progress word before IssueCommand fills the
 * request block and composes the result. The words lie in a named section shared between
 * processes, so they are accessed with atomic operations. A caller that uses IssueCommand directly
 * has to take its own MarkHold first if it needs one.
 */
#include "frame.h"

#include <atomic>
#include <cstring>

#include "scsi_request_block.h"

namespace usbcmd {

namespace {

constexpr int kSharedSectionBytes = 4096;

LONG* MapSharedFlags()
{
    // The first process to create the section gets it filled with zeros, so all indexes start
    // idle. Later ones open the same section and see the marks already set.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSharedSectionBytes,
                                        kSharedSectionName);
    if (mapping != nullptr) {
        // The view keeps the section alive for the life of the process, as a loaded image would.
        void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kSharedSectionBytes);
        if (view != nullptr) return static_cast<LONG*>(view);
        CloseHandle(mapping);
    }
    // Without shared memory the marks still serialise the threads of this process.
    static LONG localFlags[kDeviceIndexCount];
    return localFlags;
}

// The block may have at most 10 bytes, the size of the array it is copied into; the length is not
// checked here.
Command Make(std::initializer_list<BYTE> cdb, Direction direction, BYTE* data, DWORD length, DWORD timeoutMs,
             BYTE mark)
{
    Command command;
    std::memcpy(command.cdb, cdb.begin(), cdb.size());
    command.cdbLength = BYTE(cdb.size());
    command.direction = direction;
    command.data = data;
    command.length = length;
    command.timeoutMs = timeoutMs;
    command.mark = mark;
    return command;
}

}  // namespace

LONG* CommandInProgressFlags()
{
    // Mapped once, on first use; initialisation of a local static is safe between threads.
    static LONG* const flags = MapSharedFlags();
    return flags;
}

Command NoData(std::initializer_list<BYTE> cdb, DWORD timeoutMs, BYTE mark)
{
    return Make(cdb, Direction::None, nullptr, 0, timeoutMs, mark);
}
Command DataIn(std::initializer_list<BYTE> cdb, BYTE* data, DWORD length, DWORD timeoutMs, BYTE mark)
{
    return Make(cdb, Direction::In, data, length, timeoutMs, mark);
}
Command DataOut(std::initializer_list<BYTE> cdb, BYTE* data, DWORD length, DWORD timeoutMs, BYTE mark)
{
    return Make(cdb, Direction::Out, data, length, timeoutMs, mark);
}

PrinterResultCode IsDeviceBusy(int deviceIndex)
{
    // The cast makes a negative index a very large number, so one comparison refuses both -1 and
    // 10.
    if (static_cast<unsigned>(deviceIndex) >= kDeviceIndexCount) return UsbBadAddress;
    const LONG word = std::atomic_ref<LONG>(CommandInProgressFlags()[deviceIndex]).load();
    return word != 0 ? ResultCommandInProgress : ResultSuccess;
}

// The index must have been checked before, since the word's address is formed from it directly.
MarkHold::MarkHold(int deviceIndex, BYTE opcode)
    : word_(&CommandInProgressFlags()[deviceIndex]), opcode_(opcode)
{
    LONG expected = 0;
    held_ = std::atomic_ref<LONG>(*word_).compare_exchange_strong(expected, opcode_);
}

MarkHold::~MarkHold()
{
    if (!held_) return;
    // The word is cleared only if it still contains this holder's opcode; any other value is left
    // alone.
    LONG expected = opcode_;
    std::atomic_ref<LONG>(*word_).compare_exchange_strong(expected, 0);
}

PrinterResultCode IssueCommand(int hostAdapter, int deviceIndex, const Command& command)
{
    if (hostAdapter != 0 || static_cast<unsigned>(deviceIndex) >= kDeviceIndexCount) return UsbBadAddress;
    ScsiRequestBlock request{};
    request.command = SrbCommandExecute;
    request.hostAdapter = 0;
    request.flags = SrbFlagsRequest | static_cast<BYTE>(command.direction);
    request.target = BYTE(deviceIndex);
    request.dataLength = command.length;
    // A data command of no bytes still names its buffer: the transport refuses a data phase
    // without one, and the printer takes such a command as one without data.
    request.dataAddress = command.direction != Direction::None ? command.data : nullptr;
    request.senseLength = SrbSenseLength;
    request.commandBlockLength = command.cdbLength;
    request.timeoutMs = command.timeoutMs;
    std::memcpy(request.commandBlock, command.cdb, command.cdbLength);
    SendASPI32Command(&request);
    return ComposeUsbResult(request.requestStatus, request.hostStatus, request.targetStatus, request.senseData);
}

PrinterResultCode RunCommand(int hostAdapter, int deviceIndex, const Command& command)
{
    if (static_cast<unsigned>(deviceIndex) >= kDeviceIndexCount) return UsbBadAddress;
    // An unmarked command is turned away while a mark is set but sets none itself, so such
    // commands do not shut each other out.
    if (command.mark == 0) {
        if (IsDeviceBusy(deviceIndex) != ResultSuccess) return ResultCommandInProgress;
        return IssueCommand(hostAdapter, deviceIndex, command);
    }
    // Lives until the function returns, so the word is cleared only after the exchange is over and
    // its result composed.
    MarkHold mark(deviceIndex, command.mark);
    if (!mark.Held()) return ResultCommandInProgress;
    return IssueCommand(hostAdapter, deviceIndex, command);
}

}  // namespace usbcmd
