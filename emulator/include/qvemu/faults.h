// Faults the emulated printer injects on request, so that tests can drive the host's error paths.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "qvemu/printer_model.h"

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

// Printer faults, the same on both fronts: they strike the command of a card step (and, when
// given, only while a certain card is in the printer), whatever transport carries it.
enum class PrinterFaultKind {
    Error,           // the command answers `sense` (CHECK CONDITION; an error reply on the network)
    Busy,            // the command answers busy: USB status 08h, network 02h/D3h/00h; `sense` set: that sense
    NoAnswer,        // the command gets no answer at all (no status wrapper; no reply packet)
    LostConnection,  // the connection drops at the command (the USB session ends; the TCP connection closes)
    Late,            // the command acts and its answer comes `delayMs` (system time) late
};

struct PrinterFault {
    PrinterFaultKind kind;
    CardStep step = CardStep::Any;
    uint32_t card = 0;       // only while this card (its number, Card().number) is acted on; 0 any card
    Sense sense{};
    uint32_t skip = 0;       // matching commands that pass untouched before the fault strikes
    uint32_t count = 1;      // matching commands it strikes, one after another
    bool persistent = false; // strikes every matching command from then on, until Clear
    bool executeFirst = false;  // the command acts first, then answers the fault (a jam after the move)
    uint32_t delayMs = 0;       // Late
};

// Thread-safe: a test adds faults while a front serves.
class CardFaultPlan {
public:
    void Add(const PrinterFault& fault);
    void Clear();
    // The first fault that strikes a command of `step` acting on `card`; uses it up when spent.
    // REQUEST SENSE and the greeting are never struck: they carry the answers of other commands.
    std::optional<PrinterFault> Take(CardStep step, uint32_t card);

private:
    std::mutex mutex_;
    std::vector<PrinterFault> pending_;
};

}  // namespace qvemu
