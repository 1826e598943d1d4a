// The one-shot transactions and the request-and-reply loops they share.
#include "oneshot.h"

#include <cstring>
#include <random>

#include "big_endian.h"
#include "lock_cipher.h"

namespace znet {

namespace {

// The clock item of a setting-value request: an 8-byte record of the local time (year - 1900,
// month 0 ... 11, day - 1, hour, minute, second, 0, 0).
constexpr int kClockItem = 0x0A;
constexpr int kClockRecordLength = 8;

// Only the third byte decides: 0x062900 and 0x062800 both count.
bool IsUnitAttention(DWORD status) { return (status & 0xFF0000) == 0x060000; }

// Statuses after which the printer is asked again.
bool IsNotReady(DWORD status, bool clock)
{
    // The top byte is dropped first, so 0x7002D300 matches 0x02D300. The status 0x02D200 leads to
    // a resend only for the clock.
    status &= 0xFFFFFF;
    return status == 0x02D300 || status == 0x02D400 || status == 0x02D500 || status == 0x04F800 ||
           IsUnitAttention(status) || (clock && status == 0x02D200);
}

// Tells when a run of not-ready answers has lasted long enough.
class ResendBound {
public:
    // Time runs from construction, so the object is made before the first send and covers all the
    // resends together.
    ResendBound() : start_(GetTickCount64()) {}
    bool Exhausted() const { return GetTickCount64() - start_ >= kNotReadyResendLimitMs; }

private:
    ULONGLONG start_;
};

}  // namespace

DWORD RandomSequence()
{
    std::random_device device;
    std::mt19937 generator(device());
    return DWORD(generator());
}

// On success the caller owns the connection and must pass it to CloseOneShot. On failure it is
// already closed and the pointer is null, so callers can simply return.
int ConnectOneShot(NetConnection** connection, UINT channel, int ipv6, const BYTE* address)
{
    DWORD errorWord = 0;
    PrinterInfoRecord info;
    const int result = P_Connect(connection, channel, &errorWord, ipv6, address, &info);
    if (result == 0) return 0;
    // P_Connect can fail and still leave a connection object behind.
    if (*connection != nullptr) CloseOneShot(*connection);
    *connection = nullptr;
    if (result == NetResultStatusSet) return NetRefused;
    return MapConnectError(result, errorWord, errorWord);
}

void CloseOneShot(NetConnection* connection)
{
    // A failure to close is dropped, so that it cannot replace the result of the transaction.
    DWORD ignored = 0;
    P_Close(connection, &ignored);
}

namespace {

// The request-and-reply loop of the lock, identification and log transactions: resends after a
// not-ready answer (with a new sequence when `freshSequence`), reads past replies of another
// sequence. 0 with the reply's kind and body, 1, or a negative PrinterResultCode.
int Exchange(NetConnection* connection, BYTE* request, int length, bool freshSequence, bool acceptReplies, BYTE* body,
             int* bodyLength, int* replyKind)
{
    // With a fresh sequence this is only the starting point, raised before each send. Otherwise
    // the number the caller wrote into the header is used, and resends repeat it.
    DWORD sequence = freshSequence ? RandomSequence() : GetBE32(request + 12);
    // Counted over the whole exchange; a resend does not reset it.
    int foreign = 0;
    const ResendBound bound;
    for (;;) {
        // Since each resend has its own number, a late reply to an earlier send is taken as
        // foreign and not as the answer.
        if (freshSequence) PutBE32(request + 12, ++sequence);
        DWORD errorWord = 0;
        if (SendPacket(connection, &errorWord, request, length) != 0) return SocketResult(errorWord);
        for (;;) {
            DWORD status = 0;
            int replySequence = 0;
            const int result =
                P_CheckReply(connection, &status, &replySequence, replyKind, body, bodyLength, kTransactionWaitMs);
            if (result == NetResultErrorReply) {
                // The time limit is looked at only when a not-ready answer arrives; any other
                // error status ends the exchange at once.
                if (!IsNotReady(status, false) || bound.Exhausted()) return SenseResultFromStatusWord(status);
                Sleep(kNotReadyPauseMs);
                // Leaves only the reading loop, so the outer loop sends the request again.
                break;
            }
            if (result < 0) return MapConnectError(result, status, status);
            if (result == NetResultStatusSet) return NetResultStatusSet;
            // When acceptReplies is false even a matching reply is counted as foreign, so the
            // exchange can end only with an error, a set status or too many replies.
            if (acceptReplies && DWORD(replySequence) == sequence) return 0;
            if (++foreign > kForeignRepliesTolerated) return NetTimeout;
        }
    }
}

}  // namespace

// Returns the body length, but a NetResultStatusSet from Exchange also passes through unchanged.
// Px_GetVID and the challenge step therefore test for the exact length they expect. The length is
// checked only after the body has been filled, so the buffer must hold kNetReplyBodyMax bytes.
int RunTransaction(NetConnection* connection, BYTE* request, int length, BYTE* body, int* replyKind)
{
    int bodyLength = 0;
    const int result = Exchange(connection, request, length, true, true, body, &bodyLength, replyKind);
    if (result != 0) return result;
    return bodyLength > kOneShotBodyMax ? NetUnexpected : bodyLength;
}

// The sequence already in the header is kept, so the caller must have put one there.
int RunLogTransaction(NetConnection* connection, BYTE* request, int length, bool acceptReplies, BYTE* body,
                      int* bodyLength)
{
    int kind = 0;
    const int result = Exchange(connection, request, length, false, acceptReplies, body, bodyLength, &kind);
    if (result != 0) return result;
    return kind == ReplyLogData ? 0 : NetBadReply;
}

// Stricter than Exchange: the first reply with another sequence ends the call instead of being
// read past. The caller's sequence is left at the last number sent.
int RunClockTransaction(NetConnection* connection, DWORD* errorWord, DWORD* sequence, BYTE* request, int length)
{
    if (connection == nullptr || errorWord == nullptr) return NetUnsupported;
    if (!ChannelAllowed(connection, kPrintAndRequest)) return NetUnsupported;
    const ResendBound bound;
    for (;;) {
        // Raised before use, so the caller passes the last number used: from 7 the first send
        // carries 8, and one resend leaves 9.
        ++*sequence;
        PutBE32(request + 12, *sequence);
        DWORD sendError = 0;
        if (SendPacket(connection, &sendError, request, length) != 0) {
            *errorWord = sendError;
            return SocketResult(sendError);
        }
        BYTE body[kNetReplyBodyMax];
        int replySequence = 0, kind = 0, bodyLength = 0;
        const int result = P_CheckReply(connection, errorWord, &replySequence, &kind, body, &bodyLength, kClockWaitMs);
        if (result == NetResultErrorReply) {
            if (!IsNotReady(*errorWord, true) || bound.Exhausted()) return SenseResultFromStatusWord(*errorWord);
            Sleep(kNotReadyPauseMs);
            continue;
        }
        if (result < 0) return MapConnectError(result, *errorWord, *errorWord);
        if (result == NetResultStatusSet) return NetResultStatusSet;
        if (DWORD(replySequence) != *sequence) return NetTimeout;
        // The printer confirms a setting with an empty body; anything more is a bad reply.
        return bodyLength == 0 ? 0 : NetBadReply;
    }
}

}  // namespace znet

using namespace znet;

extern "C" DLLEXPORT int WINAPI Px_SendDatetime(NetConnection* connection, DWORD* errorWord, int* sequence, BYTE ipv6,
                                                const BYTE* address)
{
    if (errorWord == nullptr) return NetUnsupported;
    // Stays null when the caller brought a connection, so only one opened here is closed at the
    // end. The address matters only when connection is null.
    NetConnection* opened = nullptr;
    if (connection == nullptr) {
        const int connected = ConnectOneShot(&opened, NetChannelRequest, ipv6, address);
        if (connected != 0) return connected;
        connection = opened;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // 1 January 2025 gives 125, 0, 0 for the date.
    const BYTE clock[kClockRecordLength] = {BYTE(now.wYear - 1900), BYTE(now.wMonth - 1), BYTE(now.wDay - 1),
                                            BYTE(now.wHour),        BYTE(now.wMinute),    BYTE(now.wSecond),
                                            0,                      0};
    SettingValueRequest request{};
    BYTE* packet = reinterpret_cast<BYTE*>(&request);
    U_Set1stSettingValue(kClockItem, kClockRecordLength, clock, packet);
    // Read back before WriteHeader rewrites the header, because U_Set1stSettingValue decides how
    // long the request is. The packet sent is 8 + 4 * lengthWords bytes.
    const DWORD lengthWords = GetBE32(packet + 4);
    DWORD current = sequence != nullptr ? DWORD(*sequence) : RandomSequence();
    WriteHeader(packet, kNetKindRequest, 0x08, lengthWords, kNetFlagJob, current);
    const int result = RunClockTransaction(connection, errorWord, &current, packet, int(8 + 4 * lengthWords));
    // Written back after a failure too, since the numbers were used up by the sends.
    if (sequence != nullptr) *sequence = INT32(current);
    if (opened != nullptr) CloseOneShot(opened);
    return result;
}

extern "C" DLLEXPORT int WINAPI Px_GetLogDataEx(int ipv6, const BYTE* address, int selector1, int selector2,
                                                BYTE* destination, UINT* length)
{
    if (address == nullptr || destination == nullptr || length == nullptr) return NetUnsupported;
    *length = 0;
    // Clears the full kOneShotBodyMax bytes, so the destination must be that large however short
    // the log data is.
    std::memset(destination, 0, kOneShotBodyMax);
    NetConnection* connection = nullptr;
    const int connected = ConnectOneShot(&connection, NetChannelRequest, ipv6, address);
    if (connected != 0) return connected;

    BYTE request[20] = {};
    WriteHeader(request, kNetKindRequest, 0x07, 3, 0, RandomSequence());
    request[16] = BYTE(selector1);
    request[17] = BYTE(selector2);
    BYTE body[kNetReplyBodyMax];
    int bodyLength = 0;
    // A nonzero selector2 turns off the acceptance of replies in Exchange.
    int result = RunLogTransaction(connection, request, sizeof request, selector2 == 0, body, &bodyLength);
    CloseOneShot(connection);
    if (result == 0) {
        // Only what the reply holds is copied: an announced length past the body's end is a bad
        // reply, not a reason to read beyond it.
        const DWORD announced = bodyLength > 7 ? GetBE32(body + 4) : 0;
        // The announced length is at body offset 4 and the data starts at 8, so a 40-byte body can
        // hold at most 32 bytes. Testing bodyLength > 7 first keeps bodyLength - 8 from going
        // negative and turning into a huge DWORD.
        if (bodyLength > 7 && announced <= DWORD(kOneShotBodyMax) && announced <= DWORD(bodyLength - 8)) {
            std::memcpy(destination, body + 8, announced);
            *length = announced;
            return 0;
        }
        result = NetBadReply;
    }
    std::memset(destination, 0, kOneShotBodyMax);
    *length = 0;
    return result;
}

extern "C" DLLEXPORT int WINAPI Px_GetLogData(int ipv6, const BYTE* address, BYTE* destination, UINT* length)
{
    return Px_GetLogDataEx(ipv6, address, 0, 0, destination, length);
}

// The destination needs 16 bytes. It and extra are written only on success.
extern "C" DLLEXPORT int WINAPI Px_GetVID(int ipv6, const BYTE* address, int value, BYTE* destination, int* extra)
{
    if (address == nullptr || destination == nullptr || extra == nullptr) return NetUnsupported;
    NetConnection* connection = nullptr;
    const int connected = ConnectOneShot(&connection, NetChannelRequest, ipv6, address);
    if (connected != 0) return connected;
    BYTE request[24] = {};
    WriteHeader(request, kNetKindRequest, 0x0B, 4, 0, 0);
    request[16] = 0x14;
    BYTE body[kNetReplyBodyMax];
    int kind = 0;
    const int result = RunTransaction(connection, request, sizeof request, body, &kind);
    CloseOneShot(connection);
    if (result < 0) return result;
    // The exact length covers the reads below: the 16 bytes from offset 16 end at byte 32.
    if (result != 32 || kind != ReplySettingValue) return NetUnexpected;
    BYTE key[qvlock::kKeyLength];
    // Only the low 16 bits of value go into the key, so 0x10001 gives the same key as 1.
    qvlock::IdentificationKey(WORD(value), key);
    std::memcpy(destination, body + 16, 16);
    // Works in place on the caller's buffer, whose 16 bytes are two 8-byte XTEA blocks.
    qvlock::XteaPair(destination, key, qvlock::kIdentificationCycles, false);
    *extra = body[9];
    return 0;
}

extern "C" DLLEXPORT int WINAPI Px_SendDiagnostic() { return NetUnsupported; }
