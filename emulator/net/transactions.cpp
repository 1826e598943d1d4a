/*
 * Answers one transaction packet: lock requests, identification and log data. HandleTransaction
 * takes the model's lock for the whole exchange, lets the configured and the model's own refusals
 * answer first, then picks a helper by byte 2 of the packet. The helpers work on the model's state
 * without locking it, so they must run under that hold. Each gives back one reply, which may go
 * out behind copies that carry other sequence numbers.
 */
#include "qvemu/net_transactions.h"

#include <algorithm>

#include "big_endian.h"
#include "lock_cipher.h"
#include "net_printer.h"
#include "qvemu/emulator.h"

namespace qvemu {

namespace {

constexpr uint8_t kReply = 0xF1;
constexpr int kLockChannel = 2;
constexpr size_t kReplyBodyMax = 496;

// Byte 16 picks the request. Identification is handled before the channel check and so is answered
// on any channel; the requests after it are refused off kLockChannel.
Bytes LockOrIdentification(PrinterModel& model, int channel, const Bytes& packet, uint32_t sequence)
{
    if (packet.size() < 24) return ErrorReply(senses::kParameterLengthError, sequence);
    const uint8_t request = packet[16];
    NetTransactionSettings& settings = model.Transactions();
    if (request == 0x14) {
        Bytes body(32, 0);
        body[9] = settings.identificationExtra;
        std::copy(settings.identification.begin(), settings.identification.end(), body.begin() + 16);
        uint8_t key[qvlock::kKeyLength];
        qvlock::IdentificationKey(settings.identificationValue, key);
        // Only the copy in the body is transformed, one eight-byte XTEA block from offset 16, so
        // the stored identification stays as it was set.
        qvlock::XteaPair(&body[16], key, qvlock::kIdentificationCycles, true);
        return ReplyPacket(kReply, 0x08, 0, sequence, body);
    }
    // The lock answers on its own channel only.
    if (channel != kLockChannel) return ErrorReply(senses::kInvalidFieldInCdb, sequence);
    SecurityLockState& lock = model.SecurityLock();
    Sense sense = senses::kNone;
    switch (request) {
    case 0x01: {
        Bytes body(28, 0);
        const Bytes challenge = lock.NewChallenge();
        std::copy(challenge.begin(), challenge.end(), body.begin() + 9);
        return ReplyPacket(kReply, 0x08, 0, sequence, body);
    }
    case 0x02:
    case 0x03:
    case 0x04:
        // A 24-byte head and a 24-byte record make 48, and the big-endian length at offset 20 must
        // agree before the record is cut out.
        if (packet.size() != 48 || GetBE32(&packet[20]) != 24) {
            sense = senses::kParameterLengthError;
            break;
        }
        // The requests map onto consecutive values: 0x02 gives LockSetPassword, 0x03 the value
        // after it and 0x04 the one after that, so the numbering of those constants matters here.
        sense = lock.Answer(LockTransport::Network, request - 2 + qvlock::LockSetPassword,
                            Bytes(packet.begin() + 24, packet.end()));
        break;
    case 0x05:
        if (packet.size() != 24) {
            sense = senses::kParameterLengthError;
            break;
        }
        {
            // Locking carries no record: what follows the kind byte must be zeros, as in one.
            Bytes record(qvlock::kAnswerRecordLength, 0);
            // Packet bytes 17 to 23 become record bytes 1 to 7; byte 0 stays zero because byte 16
            // is the request itself.
            std::copy(packet.begin() + 17, packet.end(), record.begin() + 1);
            sense = lock.Answer(LockTransport::Network, qvlock::LockLock, record);
        }
        break;
    default: sense = senses::kInvalidFieldInCdb; break;
    }
    return sense == senses::kNone ? ReplyPacket(kReply, 0x08, 0, sequence, settings.lockReplyBody)
                                  : ErrorReply(sense, sequence);
}

Bytes LogData(PrinterModel& model, const Bytes& packet, uint32_t sequence)
{
    if (packet.size() != 20) return ErrorReply(senses::kParameterLengthError, sequence);
    const NetTransactionSettings& settings = model.Transactions();
    constexpr size_t kLogHead = 8;
    // A reply has room for 496 - 8 = 488 log bytes: of 1000 bytes set, 488 are sent, and 488 is
    // also the length announced unless logAnnounced overrides it.
    const size_t n = std::min(settings.logData.size(), kReplyBodyMax - kLogHead);
    Bytes body(kLogHead + n, 0);
    body[0] = packet[16];
    body[1] = packet[17];
    PutBE32(&body[4], settings.logAnnounced.value_or(uint32_t(n)));
    std::copy_n(settings.logData.begin(), n, body.begin() + kLogHead);
    return ReplyPacket(kReply, 0x07, 0, sequence, body);
}

}  // namespace

std::vector<Bytes> HandleTransaction(Emulator& emulator, int channel, const Bytes& packet)
{
    if (packet.size() < 16) return {};
    const uint32_t sequence = GetBE32(&packet[12]);
    PrinterModel& model = emulator.model();
    auto hold = model.Lock();
    NetTransactionSettings& settings = model.Transactions();
    // Each configured busy answer uses up one count and returns before Admit, so the model never
    // sees that packet.
    if (settings.notReadyAnswers > 0) {
        --settings.notReadyAnswers;
        return {ErrorReply(senses::kNotReadyBusy, sequence)};
    }
    bool busy = false;
    const Sense refused = model.Admit(0x3B, busy);
    if (busy) return {ErrorReply(senses::kNotReadyBusy, sequence)};
    if (refused != senses::kNone) return {ErrorReply(refused, sequence)};

    // Worked out once, since a lock request can change the lock's state; the loop below copies the
    // answer and does not run the request again.
    const Bytes answer =
        packet[2] == 0x07 ? LogData(model, packet, sequence) : LockOrIdentification(model, channel, packet, sequence);
    std::vector<Bytes> replies;
    // With sequence 5 and two foreign replies, the host gets 0x105, 0x106 and then the real 5, so
    // it has to match replies by sequence number.
    for (int i = 0; i < settings.foreignRepliesFirst; ++i) {
        Bytes copy = answer;
        PutBE32(&copy[12], sequence + 0x100 + uint32_t(i));
        replies.push_back(std::move(copy));
    }
    replies.push_back(answer);
    return replies;
}

}  // namespace qvemu
