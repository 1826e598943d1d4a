/*
 * Keeps a printer's password lock and changes it through a challenge and answer exchange.
 * NewChallenge draws a random answer key, keeps it and hands it out enciphered under the lock key.
 * Answer then uses the kept key to decipher the password in the host's record, checks it, and
 * sets, deletes or unlocks. Locking needs neither challenge nor password text, only a password
 * already set.
 */
#include "qvemu/security_lock.h"

#include "lock_cipher.h"

namespace qvemu {

LockKey DefaultLockKey()
{
    return {0x52, 0x90, 0x71, 0xD8, 0xA5, 0x64, 0xE5, 0x5D, 0x68, 0x5F, 0x91, 0x61, 0x0B, 0xCE, 0xDE, 0x00};
}

SecurityLockState::SecurityLockState() : key_(DefaultLockKey()), random_(std::random_device{}()) {}

// Affects later challenges only: an answer key already drawn stays valid.
void SecurityLockState::SetKey(const LockKey& key) { key_ = key; }

std::vector<uint8_t> SecurityLockState::NewChallenge()
{
    LockKey answerKey;
    for (uint8_t& byte : answerKey) byte = uint8_t(random_());
    // Replaces an unanswered challenge, so only the latest one can be answered.
    answerKey_ = answerKey;
    std::vector<uint8_t> challenge(answerKey.begin(), answerKey.end());
    qvlock::XteaPair(challenge.data(), key_.data(), qvlock::kChallengeCycles, true);
    return challenge;
}

namespace {

// Gathers differences without an early exit. Sizes are compared as a flag because a length
// difference of 256 would become 0 in a byte.
bool SamePassword(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    uint8_t difference = uint8_t(a.size() != b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) difference |= uint8_t(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

Sense SecurityLockState::Answer(LockTransport transport, int operation, const std::vector<uint8_t>& record)
{
    const std::optional<LockKey> answerKey = answerKey_;
    // Cleared before any check, so even a refused record or a lock request uses up the challenge.
    answerKey_.reset();
    if (!qvlock::IsLockOperation(operation) || record.size() != size_t(qvlock::kAnswerRecordLength))
        return senses::kInvalidFieldInParameters;
    // Over USB the record must repeat the operation; otherwise its operation byte must be 0.
    const uint8_t operationByte = transport == LockTransport::Usb ? uint8_t(operation) : 0;
    if (record[qvlock::kAnswerOperation] != operationByte) return senses::kInvalidFieldInParameters;

    if (operation == qvlock::LockLock) {
        for (size_t i = 1; i < record.size(); ++i)
            if (record[i] != 0) return senses::kInvalidFieldInParameters;
        if (!password_) return senses::kNoPassword;
        locked_ = true;
        return senses::kNone;
    }

    if (!answerKey) return senses::kLockSequenceError;
    const int length = record[qvlock::kAnswerLength];
    if (length > qvlock::kPasswordMax || record[6] != 0 || record[7] != 0) return senses::kInvalidFieldInParameters;
    uint8_t area[qvlock::kAnswerCipherLength];
    std::copy(record.begin() + qvlock::kAnswerCipherText, record.end(), area);
    // An empty password is not deciphered, so its area must arrive as plain zeros to pass the
    // padding check.
    if (length > 0) qvlock::XteaPair(area, answerKey->data(), qvlock::kAnswerCycles, false);
    std::vector<uint8_t> password(area, area + length);
    bool padded = true;
    // With length 5, area[5] onwards must be zero.
    for (int i = length; i < qvlock::kAnswerCipherLength; ++i) padded = padded && area[i] == 0;
    qvlock::Wipe(area, sizeof(area));
    // A host with another lock key deciphers another answer key: its answer fails here.
    if (!padded || GetBE32(&record[qvlock::kAnswerChecksum]) != qvlock::PasswordChecksum(password.data(), password.size()))
        return senses::kInvalidFieldInParameters;

    Sense result = senses::kNone;
    switch (operation) {
    case qvlock::LockSetPassword:
        if (password_) {
            result = senses::kPasswordAlreadySet;
        } else if (password.empty()) {
            result = senses::kInvalidFieldInParameters;
        } else {
            password_ = password;
            locked_ = false;
        }
        break;
    case qvlock::LockDeletePassword:
    case qvlock::LockUnlock:
        if (!password_) {
            result = senses::kNoPassword;
        } else if (!SamePassword(*password_, password)) {
            result = senses::kWrongPassword;
        } else {
            locked_ = false;
            if (operation == qvlock::LockDeletePassword) {
                // Wiped before reset, which gives up the storage.
                qvlock::Wipe(password_->data(), password_->size());
                password_.reset();
            }
        }
        break;
    default: break;
    }
    qvlock::Wipe(password.data(), password.size());
    return result;
}

}  // namespace qvemu
