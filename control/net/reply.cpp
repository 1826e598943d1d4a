// Reading the printer's replies.
#include <cstring>

#include "big_endian.h"
#include "connection.h"

namespace {

constexpr int kHeaderLength = 16;

// The ReplyKind of a reply with a body, or -1 when the combination is not one the printer sends.
int KindOf(BYTE kind, DWORD code, const BYTE* body)
{
    if (kind == kNetKindReply) {
        switch (code) {
        case 0x04: return ReplySettings;
        case 0x05: return ReplyProperties;
        case 0x06: return ReplyStatus;
        // Code 0x03 covers two kinds of reply, told apart by the first body byte: 1 for a card
        // command, 8 for magnetic data. Reading body[0] needs at least one body byte, which holds
        // because P_CheckReply returns for a bare header before it calls this.
        case 0x03: return body[0] == 1 ? ReplyCardCommand : body[0] == 8 ? ReplyMagneticData : -1;
        case 0x07: return ReplyLogData;
        case 0x08: return ReplySettingValue;
        case 0x18: return ReplyExtended1;
        case 0x19: return ReplyExtended2;
        case 0x1A: return ReplyExtended3;
        }
    } else if (kind == kNetKindControlReply) {
        if (code == 0x06) return ReplyControlData;
        if (code == 0x05) return ReplyDescription;
    }
    return -1;
}

// The record's code picks the character set. Masking comes first, so stray high bits cannot leak
// into the result: under 0x16 a byte 0x21 becomes 0x41 ('A'), and under 0x24 both 0x05 and 0x45
// become 0x35 ('5').
BYTE Unpack(BYTE code, BYTE b)
{
    switch (code) {
    case 0x16: case 0x18: case 0x36: return BYTE((b & 0x3F) + 0x20);
    case 0x24: case 0x34: return BYTE((b & 0x0F) + 0x30);
    default: return BYTE(b & 0x7F);
    }
}

// Reshapes magnetic read data in place: {body 0, body 2, track count, records from body 5}, then
// unpacks each track's characters. False when the body is too short for its fixed part or its
// records run past its end (the records that fit are unpacked all the same).
bool ReshapeMagnetic(BYTE* body, int& length)
{
    // The length test must come first: it makes body[3] and body[4] readable and keeps length - 5
    // from going negative in the memmove size.
    if (length < 5 || body[3] != 0) return false;
    // The order matters, since each step overwrites a byte the previous one has already read. For
    // example {8, x, s, 0, 1, 0x24, 2, 1, 2} becomes {8, s, 1, 0x24, 2, 0x31, 0x32}, and the
    // length drops from 9 to 7.
    body[1] = body[2];
    body[2] = body[4];
    std::memmove(body + 3, body + 5, size_t(length - 5));
    length -= 2;
    int at = 3;
    for (int track = 0; track < body[2]; ++track) {
        if (at + 2 > length) return false;
        const BYTE code = body[at];
        const int count = body[at + 1];
        at += 2;
        // The record head was checked to lie inside the body, so length - at is zero or more here
        // and the clipped count never reaches past the end.
        const int fits = count < length - at ? count : length - at;
        for (int i = 0; i < fits; ++i) body[at + i] = Unpack(code, body[at + i]);
        at += fits;
        if (fits < count) return false;
    }
    return true;
}

}  // namespace

// No buffer size is passed in, so body must have room for the largest body a packet can bring.
extern "C" DLLEXPORT int WINAPI P_CheckReply(NetConnection* connection, DWORD* statusWord, int* sequence,
                                             int* replyKind, BYTE* body, int* bodyLength, int waitMs)
{
    if (connection == nullptr || statusWord == nullptr || sequence == nullptr || replyKind == nullptr ||
        body == nullptr || bodyLength == nullptr)
        return ResultBadArgument;
    if (!znet::ChannelAllowed(connection, znet::kAnyOpenChannel)) return NetResultWrongChannel;

    BYTE packet[kNetPacketMax];
    const int received = znet::ReceivePacket(connection, statusWord, packet, waitMs);
    if (received < 0) return received;
    if (received < kHeaderLength || (packet[0] != kNetKindReply && packet[0] != kNetKindControlReply))
        return NetResultUnexpected;

    *statusWord = GetBE32(packet + 8);
    *sequence = INT32(GetBE32(packet + 12));
    const DWORD code = GetBE16(packet + 1);
    int result = 0;
    // An error reply takes precedence over a nonzero status word. Neither ends the call here: a
    // body that follows is still classified and copied, and the result goes back with it.
    if (packet[0] == kNetKindReply && code == 0x02)
        result = NetResultErrorReply;
    else if (packet[0] == kNetKindReply && *statusWord != 0)
        result = NetResultStatusSet;

    if (received == kHeaderLength) {
        *replyKind = ReplyNone;
        *bodyLength = 0;
        return result;
    }
    const int kind = KindOf(packet[0], code, packet + kHeaderLength);
    if (kind < 0) return NetResultUnexpected;
    int length = received - kHeaderLength;
    std::memcpy(body, packet + kHeaderLength, size_t(length));
    *replyKind = kind;
    if (kind == ReplyMagneticData) {
        // The length is stored before the failure is reported, so the caller can still use the
        // records that were unpacked.
        const bool whole = ReshapeMagnetic(body, length);
        *bodyLength = length < 0 ? 0 : length;
        if (!whole) return NetResultUnexpected;
        return result;
    }
    *bodyLength = length;
    return result;
}
