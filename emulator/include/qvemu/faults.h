// Faults the emulated printer injects on request, so that tests can drive the host's error paths.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace qvemu {

enum class UsbFaultKind {
    Busy,              // the command answers SCSI status 08h without being executed
    CheckCondition,    // the command answers 02h without being executed; the next REQUEST SENSE gets `sense`
    Delay,             // the status wrapper comes `delayMs` (system time) late
    CswInsteadOfData,  // an In command's data phase is answered by its status wrapper alone
    StaleTagCsw,       // `count` status wrappers carrying the previous tag come before the answer
    NoCsw,             // the status wrapper never comes
    StallData,         // the data stage stalls (pipe 81h for In, 02h for Out); the wrapper follows the reset
    StallStatus,       // pipe 81h stalls where the status wrapper would come; it follows the reset
    FailRequestSense,  // the next REQUEST SENSE stalls its data stage (applies to opcode 03h only)
};

struct UsbFault {
    UsbFaultKind kind;
    int opcode = -1;          // the next command of this opcode; -1 the next command of any
    bool persistent = false;  // every matching command from now on, until Clear
    uint8_t sense[3] = {};    // key, ASC, ASCQ for the REQUEST SENSE that follows Busy or CheckCondition
    uint32_t delayMs = 0;
    uint32_t count = 1;
};

// Faults waiting for their command. Thread-safe: a test adds them while the device serves.
class UsbFaultPlan {
public:
    void Add(const UsbFault& fault);
    void Clear();
    // The faults that apply to a command of `opcode`, at most one of each kind (the earliest
    // added); one-shot faults are used up.
    std::vector<UsbFault> Take(uint8_t opcode);

private:
    std::mutex mutex_;
    std::vector<UsbFault> pending_;
};

}  // namespace qvemu
