// The printer's answers to the one-shot network transactions: the command log, the
// identification value and the security lock's channel; with the faults their tests need.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qvemu/security_lock.h"

namespace qvemu {

struct NetTransactionSettings {
    std::vector<uint8_t> logData;             // the log reply's data
    std::optional<uint32_t> logAnnounced;     // a length to announce instead of the data's own
    LockKey identification{};                 // the 16-byte identification value
    uint16_t identificationValue = 0x5156;    // the value its key is built from
    uint8_t identificationExtra = 0x01;       // returned beside it
    int notReadyAnswers = 0;                  // the next requests answer "not ready, busy"
    int foreignRepliesFirst = 0;              // copies with another sequence before each answer
    std::vector<uint8_t> lockReplyBody;       // a body the lock's acceptance carries (none by default)
};

class Emulator;

// A request F0h 07h or F0h 0Bh as a channel received it: the replies to send.
std::vector<std::vector<uint8_t>> HandleTransaction(Emulator& emulator, int channel,
                                                    const std::vector<uint8_t>& packet);

}  // namespace qvemu
