// The command side of the emulated printer's USB front: the bulk-only device (usb/bus*.cpp)
// unwraps each command block and hands it here; the printer's command handling answers it.
#pragma once

#include <cstdint>
#include <vector>

namespace qvemu {

enum class DataDirection { None, In, Out };

struct UsbCommand {
    std::vector<uint8_t> cdb;       // the command block as the wrapper carried it (6 or 10 bytes used)
    DataDirection direction;
    uint32_t transferLength;        // data length of the wrapper
    std::vector<uint8_t> dataOut;   // the data phase of an Out command (as much as arrived)
    uint32_t hostTimeoutMs;         // the host's transfer time-out for the command's data or status phase
};

struct UsbCommandResult {
    uint8_t status = 0;  // SCSI status: 00 good, 02 check condition, 08 busy
    // Data of an In command, cut to transferLength; empty means the device answers the data
    // phase with the status wrapper alone.
    std::vector<uint8_t> dataIn;
    // A printer fault may keep the answer back: no status wrapper at all, or the session drops
    // (the host's open device goes away as if unplugged for the rest of the command).
    enum class Delivery { Answer, NoAnswer, Disconnect } delivery = Delivery::Answer;
    uint32_t delayMs = 0;  // the answer comes this late (system time)
};

// REQUEST SENSE (opcode 03h) reaches the handler like any command block, except right after a
// failure that the front injected itself (then the front answers it with the injected sense).
class UsbCommandHandler {
public:
    virtual ~UsbCommandHandler() = default;
    virtual UsbCommandResult Execute(const UsbCommand& command) = 0;
};

}  // namespace qvemu
