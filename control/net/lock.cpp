// The security-lock handshake over the network, on the lock channel.
#include <cstring>

#include "lock_cipher.h"
#include "lock_key.h"
#include "oneshot.h"

using namespace znet;

namespace {

constexpr int kChallengeRequestLength = 24;
// Matches the length field of 10 words written below: 8 + 4 * 10 = 48. The 24-byte packets carry 4
// words.
constexpr int kAnswerPacketLength = 48;
constexpr int kLockPacketLength = 24;
constexpr int kChallengeReplyBody = 28;
constexpr int kChallengeOffset = 9;  // in the challenge reply's body

// LockSetPassword maps to 2, and the operations numbered after it follow on from there.
BYTE KindByte(int operation) { return BYTE(operation - qvlock::LockSetPassword + 2); }

}  // namespace

// An operation that needs a challenge takes two transactions on one connection: the first fetches
// the challenge, from which the answer key is derived, and the second sends the record built with
// that key. The others send a single 24-byte packet.
extern "C" DLLEXPORT int WINAPI Px_SecurityLock(int ipv6, const BYTE* address, int operation, const BYTE* password,
                                                int length)
{
    if (address == nullptr || length < 0 || length > qvlock::kPasswordMax || !qvlock::IsLockOperation(operation))
        return NetUnsupported;
    if (qvlock::NeedsChallenge(operation) && password == nullptr) return NetUnsupported;

    // Without the machine's key nothing is sent: even locking, since no unlock could follow.
    BYTE lockKey[qvlock::kKeyLength];
    if (!qvlock::ReadLockKey(lockKey)) return qvlock::ResultLockKeyMissing;

    NetConnection* connection = nullptr;
    int result = ConnectOneShot(&connection, NetChannelLock, ipv6, address);
    BYTE answerKey[qvlock::kKeyLength] = {};
    BYTE packet[kAnswerPacketLength] = {};
    if (result == 0 && qvlock::NeedsChallenge(operation)) {
        BYTE request[kChallengeRequestLength] = {};
        WriteHeader(request, kNetKindRequest, 0x0B, 4, 0, 0);
        request[16] = 0x01;
        BYTE body[kNetReplyBodyMax];
        int kind = 0;
        result = RunTransaction(connection, request, sizeof request, body, &kind);
        if (result >= 0) {
            // A result of 0 or more is the body length. Only the exact length and kind let the
            // challenge be read at its offset; the result then goes back to 0 so that the second
            // step runs.
            if (result != kChallengeReplyBody || kind != ReplySettingValue) {
                result = NetUnexpected;
            } else {
                qvlock::AnswerKeyFromChallenge(body + kChallengeOffset, lockKey, answerKey);
                result = 0;
            }
        }
    }
    if (result == 0) {
        int packetLength = kLockPacketLength;
        if (qvlock::NeedsChallenge(operation)) {
            packetLength = kAnswerPacketLength;
            WriteHeader(packet, kNetKindRequest, 0x0B, 10, 0, 0);
            packet[16] = KindByte(operation);
            packet[23] = qvlock::kAnswerRecordLength;
            qvlock::BuildAnswerRecord(0, operation, password, length, answerKey, packet + 24);
        } else {
            WriteHeader(packet, kNetKindRequest, 0x0B, 4, 0, 0);
            packet[16] = KindByte(operation);
        }
        BYTE body[kNetReplyBodyMax];
        int kind = 0;
        result = RunTransaction(connection, packet, packetLength, body, &kind);
    }
    // ConnectOneShot leaves the pointer null when it fails, so there is something to close only
    // after a successful connect.
    if (connection != nullptr) CloseOneShot(connection);
    // Failed connects and transactions come through here as well, so the keys and the answer
    // record do not stay on the stack. A return added above would skip this.
    qvlock::Wipe(lockKey, sizeof(lockKey));
    qvlock::Wipe(answerKey, sizeof(answerKey));
    qvlock::Wipe(packet, sizeof(packet));
    return result;
}
