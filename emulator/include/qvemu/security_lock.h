// The printer's security lock: a password proven through a challenge, and the lock that refuses
// printing until the password unlocks it. Both fronts drive the same state: USB through buffers
// D0h (challenge) and D1h (answer), the network on the lock channel.
//
// The printer holds its lock key in its own configuration (by default the bytes that the host
// package installs). Neither the key nor a password is ever logged or shown.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "qvemu/printer_model.h"

namespace qvemu {

using LockKey = std::array<uint8_t, 16>;

// The key the printer ships with, equal to the host package's installed key.
LockKey DefaultLockKey();

namespace senses {
// Printing refused while locked ("password authentication is not complete" on the host).
constexpr Sense kSecurityLocked{0x02, 0xFE, 0x00};
// An answer without a challenge before it.
constexpr Sense kLockSequenceError = kCommandSequenceError;
// The lock's state does not allow the operation: a password set over an existing one, or a
// delete, unlock or lock without a password (the hosts' message tables name these senses).
constexpr Sense kPasswordAlreadySet{0x05, 0x21, 0x00};
constexpr Sense kNoPassword{0x05, 0x23, 0x00};
// An answer whose password proves nothing: another password than the printer's.
constexpr Sense kWrongPassword{0x05, 0x22, 0x00};
}  // namespace senses

enum class LockTransport { Usb, Network };

class SecurityLockState {
public:
    SecurityLockState();

    void SetKey(const LockKey& key);
    bool Locked() const { return locked_; }
    bool HasPassword() const { return password_.has_value(); }

    // A fresh 16-byte challenge: a new answer key enciphered with the lock key. Replaces any
    // challenge not answered yet.
    std::vector<uint8_t> NewChallenge();

    // An answer record (24 bytes) of an operation 20h ... 23h. Over USB the record's first byte
    // names the operation; over the network it is 0 and the packet names it. Every answer uses
    // up the challenge, right or wrong.
    Sense Answer(LockTransport transport, int operation, const std::vector<uint8_t>& record);

private:
    LockKey key_;
    std::optional<LockKey> answerKey_;
    std::optional<std::vector<uint8_t>> password_;
    bool locked_ = false;
    std::mt19937 random_;
};

}  // namespace qvemu
