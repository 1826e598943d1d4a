// Card commands, image planes, look-up tables and the password packet: built whole, sent whole.
#include <cstring>

#include "big_endian.h"
#include "connection.h"

namespace {

constexpr BYTE kCodeCommand = 0x01;
constexpr BYTE kCodeImage = 0x02;
constexpr BYTE kCodeTable = 0x03;
constexpr BYTE kCodePassword = 0x09;

// A card command of 20 or 24 bytes (or longer for a magnetic write): header, command code,
// parameter length, parameters.
class CommandPacket {
public:
    // The size must be a multiple of 4. The header's length field counts 32-bit words less two, so
    // 20 bytes give 3 and 24 bytes give 4. Byte 17 counts the bytes that follow it, so 20 bytes
    // give 2 and 24 bytes give 6.
    CommandPacket(BYTE command, int size, int immediate, int sequence) : size_(size)
    {
        // Parameters that a command does not set, and any padding, go out as zeros because of
        // this.
        std::memset(bytes_, 0, sizeof bytes_);
        znet::WriteHeader(bytes_, kNetKindRequest, kCodeCommand, DWORD(size / 4 - 2),
                          immediate == 1 ? kNetFlagImmediate : 0, DWORD(sequence));
        bytes_[16] = command;
        bytes_[17] = BYTE(size - 18);
    }
    // The index counts from the start of the packet, header included, so the parameters begin at
    // 18.
    BYTE& operator[](int i) { return bytes_[i]; }
    int Send(NetConnection* connection, DWORD* errorWord) { return znet::SendPacket(connection, errorWord, bytes_, size_); }

private:
    BYTE bytes_[kNetPacketMax];
    int size_;
};

// Expands to the names connection, errorWord and sequence, so the calling function must have them,
// and it returns from that function when the check does not say proceed. It stands first in each
// export, before *sequence is read. The do-while form makes it one statement that takes a
// semicolon.
#define QVNET_CHECK_CALL(channels)                                                         \
    do {                                                                                   \
        const int checked = znet::CheckCall(connection, errorWord, sequence, (channels));  \
        if (checked != znet::kProceed) return checked;                                     \
    } while (0)

// Magnetic track codes of the network form and how each packs its characters.
struct TrackCode {
    BYTE code;
    int track;  // 1 ... 3
    // Longer input is cut to this length by P_WriteMG, not refused.
    int maxCharacters;
};
constexpr TrackCode kTrackCodes[] = {
    {0x07, 1, 69}, {0x16, 1, 76}, {0x17, 1, 69}, {0x18, 1, 79},
    {0x24, 2, 37}, {0x34, 3, 104}, {0x36, 3, 79}, {0x37, 3, 69},
};
// The code and the track must both match: 0x24 is found for track 2, but gives null for tracks 1
// and 3.
const TrackCode* FindTrackCode(UINT code, int track)
{
    for (const TrackCode& entry : kTrackCodes)
        if (entry.code == code && entry.track == track) return &entry;
    return nullptr;
}
// Each character still takes a whole byte; only its value is reduced. With code 0x16 'A' (41h)
// becomes 21h, with code 0x24 '5' (35h) becomes 05h, and the remaining codes keep the low seven
// bits.
BYTE Pack(BYTE code, char c)
{
    const BYTE b = BYTE(c);
    switch (code) {
    case 0x16: case 0x18: case 0x36: return BYTE((b - 0x20) & 0x3F);
    case 0x24: case 0x34: return BYTE(b & 0x0F);
    default: return BYTE(b & 0x7F);
    }
}

// Accepts one plane per call, given as a single bit; combinations such as 3 are refused, and so is
// 16.
bool IsPlane(UINT plane) { return plane == 1 || plane == 2 || plane == 4 || plane == 8 || plane == 32 || plane == 64; }
bool IsTable(UINT table) { return table == 1 || table == 2 || table == 4 || table == 8; }

// The image-plane and table packet: 28-byte head and the data, padded to a multiple of 4, in one
// send. The caller's data is sent where it lies: a plane is megabytes, and copying it behind the
// head first costs as much as the transfer over a fast link.
int SendBlock(NetConnection* connection, DWORD* errorWord, int sequence, BYTE code, BYTE number, BYTE flag,
              const BYTE* data, int length)
{
    // Adds the 28-byte head and rounds up to a multiple of 4: 5 data bytes give 36, of which 3 are
    // padding. The sum is done in 64 bits because a length near the int limit would overflow
    // 32-bit signed arithmetic. Callers have already refused negative lengths.
    const ULONGLONG size = (ULONGLONG(length) + 31) & ~ULONGLONG(3);
    // The rounded total has to stay within a signed 32-bit integer, even where the data length
    // alone would.
    if (size > 0x7FFFFFFFull) return ResultBadArgument;
    BYTE head[28] = {};
    znet::WriteHeader(head, kNetKindRequest, code, DWORD(size / 4 - 2), 0, DWORD(sequence));
    head[16] = number;
    head[17] = flag;
    // This counts everything from byte 24 on, padding included, while the next field holds the
    // exact data length. For 5 data bytes the two are 12 (4 + 5 + 3) and 5.
    PutBE32(head + 20, DWORD(size - 24));
    PutBE32(head + 24, DWORD(length));
    static const BYTE kPadding[3] = {};
    // WSABUF takes non-const pointers, hence the casts; sending only reads the data. The last
    // piece is 0 to 3 bytes long.
    const WSABUF pieces[] = {{28, reinterpret_cast<CHAR*>(head)},
                             {ULONG(length), reinterpret_cast<CHAR*>(const_cast<BYTE*>(data))},
                             {ULONG(size - 28 - ULONGLONG(length)), reinterpret_cast<CHAR*>(const_cast<BYTE*>(kPadding))}};
    return znet::SendPacketPieces(connection, errorWord, pieces, 3);
}

}  // namespace

extern "C" DLLEXPORT int WINAPI P_TestUnitReady(NetConnection* connection, DWORD* errorWord, int* sequence)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    return CommandPacket(0x01, 20, 0, *sequence).Send(connection, errorWord);
}

extern "C" DLLEXPORT int WINAPI P_ReadPosition(NetConnection* connection, DWORD* errorWord, int* sequence)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    return CommandPacket(0x02, 24, 0, *sequence).Send(connection, errorWord);
}

extern "C" DLLEXPORT int WINAPI P_RezeroUnit(NetConnection* connection, DWORD* errorWord, int* sequence, int b)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    CommandPacket packet(0x03, 24, 0, *sequence);
    // Higher bits are dropped without an error, so 0x25 is sent as 0x05.
    packet[18] = BYTE(b & 0x1F);
    return packet.Send(connection, errorWord);
}

namespace {
// Shared body of P_LoadCard and P_MoveCard, which differ only in the command byte. The values b
// and c count only when they are exactly 1; anything else is taken as 0. Both set give 0x90 in
// byte 18.
int CardMove(BYTE command, NetConnection* connection, DWORD* errorWord, int* sequence, UINT position, int b, int c,
             int immediate)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    // The position is unsigned, so a negative number passed by a caller becomes a large one and is
    // refused here too.
    if (position > 5) return ResultBadArgument;
    CommandPacket packet(command, 20, immediate, *sequence);
    packet[18] = BYTE((c == 1 ? 0x80 : 0) | (b == 1 ? 0x10 : 0));
    packet[19] = BYTE(position);
    return packet.Send(connection, errorWord);
}
}  // namespace

extern "C" DLLEXPORT int WINAPI P_LoadCard(NetConnection* connection, DWORD* errorWord, int* sequence, UINT position,
                                           int b, int c, int immediate)
{
    return CardMove(0x04, connection, errorWord, sequence, position, b, c, immediate);
}

extern "C" DLLEXPORT int WINAPI P_MoveCard(NetConnection* connection, DWORD* errorWord, int* sequence, UINT position,
                                           int b, int c, int immediate)
{
    return CardMove(0x05, connection, errorWord, sequence, position, b, c, immediate);
}

extern "C" DLLEXPORT int WINAPI P_PrintOnFilm(NetConnection* connection, DWORD* errorWord, int* sequence, UINT flags,
                                              UINT side, int immediate)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    // At least one of the four low bits must be set; bits 4 and 5 alone are not enough.
    if ((flags & 0x0F) == 0 || side > 1) return ResultBadArgument;
    CommandPacket packet(0x06, 20, immediate, *sequence);
    // Bits 4 and 5 form a number of which 1 and 2 are passed on, while 3 is sent as 0. Flags 0x25
    // with side 1 give 0x22 in byte 18 and 0x47 in byte 19, the latter from 0x07 for bit 0 and
    // 0x40 for bit 2.
    const UINT panel = (flags >> 4) & 3;
    packet[18] = BYTE((side == 1 ? 0x20 : 0) | (panel == 1 || panel == 2 ? panel : 0));
    packet[19] = BYTE(((flags & 1) ? 0x07 : 0) | ((flags & 2) ? 0x08 : 0) | ((flags & 4) ? 0x40 : 0) |
                      ((flags & 8) ? 0x20 : 0));
    return packet.Send(connection, errorWord);
}

// The unnamed argument is accepted and ignored; it keeps its place in the exported signature.
extern "C" DLLEXPORT int WINAPI P_PrintOnCard(NetConnection* connection, DWORD* errorWord, int* sequence, int mode,
                                              int b, int value, int, int immediate)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    if (mode != 0 && mode != 5) return ResultBadArgument;
    CommandPacket packet(0x07, 24, immediate, *sequence);
    packet[18] = BYTE(b == 1 ? 0x10 : 0);
    packet[19] = BYTE(mode);
    // The mode is sent as it is, and the value after it is cut to its low byte, so 0x1FF goes out
    // as 0xFF.
    packet[20] = BYTE(value);
    return packet.Send(connection, errorWord);
}

extern "C" DLLEXPORT int WINAPI P_ReadMG(NetConnection* connection, DWORD* errorWord, int* sequence, UINT code1,
                                         UINT code2, UINT code3)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    // A code of 0 leaves that track out, but at least one track must be asked for, and each code
    // must belong to the track it is given for.
    if ((code1 != 0 && FindTrackCode(code1, 1) == nullptr) || (code2 != 0 && FindTrackCode(code2, 2) == nullptr) ||
        (code3 != 0 && FindTrackCode(code3, 3) == nullptr) || (code1 == 0 && code2 == 0 && code3 == 0))
        return ResultBadArgument;
    CommandPacket packet(0x08, 24, 0, *sequence);
    // Each track has its own fixed byte, so a track left out shows as 0 and does not move the
    // others, unlike in P_WriteMG.
    packet[19] = BYTE(code1);
    packet[20] = BYTE(code2);
    packet[21] = BYTE(code3);
    return packet.Send(connection, errorWord);
}

extern "C" DLLEXPORT int WINAPI P_WriteMG(NetConnection* connection, DWORD* errorWord, int* sequence, UINT code1,
                                          int length1, const char* data1, UINT code2, int length2, const char* data2,
                                          UINT code3, int length3, const char* data3)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    struct Track {
        UINT code;
        int length;
        const char* data;
    } tracks[3] = {{code1, length1, data1}, {code2, length2, data2}, {code3, length3, data3}};
    int used = 0, characters = 0;
    for (int i = 0; i < 3; ++i) {
        // A reference, so that a length cut below also holds for the size calculation and the
        // copying loop.
        Track& t = tracks[i];
        if (t.code == 0) continue;
        const TrackCode* entry = FindTrackCode(t.code, i + 1);
        // A track in use needs data and a positive length, so one faulty track refuses the whole
        // call before anything is sent.
        if (t.data == nullptr || t.length == 0 || entry == nullptr || t.length < 0) return ResultBadArgument;
        if (t.length > entry->maxCharacters) t.length = entry->maxCharacters;
        ++used;
        characters += t.length;
    }
    if (used == 0) return ResultBadArgument;
    // Takes 20 bytes, two more per track and the characters, rounded up to a multiple of 4. One
    // track of 5 characters needs 27 bytes and gives 28. With all three tracks at their longest
    // (79, 37 and 104) the size is 248, so the parameter length of 230 still fits in its byte.
    const int size = (2 * used + 23 + characters) & ~3;
    CommandPacket packet(0x09, size, 0, *sequence);
    packet[19] = BYTE(used);
    int at = 20;
    // Skips the same tracks as the first loop, so what is written matches the calculated size.
    // Each record is the code, the possibly cut length and the packed characters, with no gap
    // between records.
    for (const Track& t : tracks) {
        if (t.code == 0) continue;
        packet[at++] = BYTE(t.code);
        packet[at++] = BYTE(t.length);
        for (int i = 0; i < t.length; ++i) packet[at++] = Pack(BYTE(t.code), t.data[i]);
    }
    return packet.Send(connection, errorWord);
}

extern "C" DLLEXPORT int WINAPI P_ICControl(NetConnection* connection, DWORD* errorWord, int* sequence, UINT a, UINT b)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    if (a > 1 || b > 1) return ResultBadArgument;
    CommandPacket packet(0x0A, 20, 0, *sequence);
    // Puts a in bit 4 and b in bit 6, so both set give 0x50.
    packet[18] = BYTE((((b & 1) << 2) | (a & 1)) << 4);
    return packet.Send(connection, errorWord);
}

extern "C" DLLEXPORT int WINAPI P_SecurityPrint(NetConnection* connection, DWORD* errorWord, int* sequence, int mode,
                                                UINT b, int immediate)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    // Mode 2 is the only one accepted, and it is not copied into the packet; byte 19 is a constant
    // instead.
    if (mode != 2 || b > 1) return ResultBadArgument;
    CommandPacket packet(0x0B, 20, immediate, *sequence);
    packet[18] = BYTE(b == 1 ? 0x20 : 0);
    packet[19] = 0x08;
    return packet.Send(connection, errorWord);
}

extern "C" DLLEXPORT int WINAPI P_ImageOut(NetConnection* connection, DWORD* errorWord, int* sequence,
                                           const BYTE* data, int length, UINT plane, UINT flag)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    // An empty plane is refused here, whereas P_LUTOut accepts a length of 0 and then sends just
    // the 28-byte head.
    if (data == nullptr || length <= 0 || !IsPlane(plane) || flag > 1) return ResultBadArgument;
    return SendBlock(connection, errorWord, *sequence, kCodeImage, BYTE(plane), flag == 1 ? 0x20 : 0, data, length);
}

extern "C" DLLEXPORT int WINAPI P_LUTOut(NetConnection* connection, DWORD* errorWord, int* sequence, const BYTE* data,
                                         int length, UINT table)
{
    QVNET_CHECK_CALL(znet::kPrintChannelOnly);
    // The data pointer must be non-null even when the length is 0.
    if (data == nullptr || length < 0 || !IsTable(table)) return ResultBadArgument;
    return SendBlock(connection, errorWord, *sequence, kCodeTable, BYTE(table), 0, data, length);
}

extern "C" DLLEXPORT int WINAPI P_PasswordSet(NetConnection* connection, DWORD* errorWord, int* sequence, int type,
                                              const BYTE* value8, const BYTE* value16)
{
    QVNET_CHECK_CALL(znet::kPrintAndRequest);
    // Types 0 and 3 carry the 8-byte value, type 7 carries the 16-byte one, and types 1 and 4
    // carry neither. A pointer the type does not need is ignored and may be null.
    const bool needs8 = type == 0 || type == 3;
    const bool needs16 = type == 7;
    if (!needs8 && !needs16 && type != 1 && type != 4) return NetResultWrongChannel;
    if ((needs8 && value8 == nullptr) || (needs16 && value16 == nullptr)) return NetResultWrongChannel;
    BYTE packet[48] = {};
    znet::WriteHeader(packet, kNetKindRequest, kCodePassword, 48 / 4 - 2, 0, DWORD(*sequence));
    packet[16] = BYTE(type);
    packet[17] = 0x1E;
    packet[18] = 0x1C;
    // The two values have separate places, bytes 20 to 27 and 30 to 45, and the place not used
    // stays zero.
    if (needs8) std::memcpy(packet + 20, value8, 8);
    if (needs16) std::memcpy(packet + 30, value16, 16);
    return znet::SendPacket(connection, errorWord, packet, sizeof packet);
}
