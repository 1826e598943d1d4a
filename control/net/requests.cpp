// Information requests: the caller's packet builders and the calls that send them, and the two
// small control requests.
#include <cstring>

#include "big_endian.h"
#include "connection.h"

namespace {

constexpr int kHeaderLength = 16;
constexpr DWORD kSettingValueWordsMax = 126;
constexpr DWORD kFirstSettingWordsMax = 124;

// The length field counts the 4-byte words after the first 8 bytes, so a bare 16-byte header has
// length 2 and a packet takes 8 + 4 * length bytes.
DWORD LengthField(const BYTE* packet) { return GetBE32(packet + 4); }
void SetLengthField(BYTE* packet, DWORD words) { PutBE32(packet + 4, words); }

// Works only on information requests, where each item is one word with its id in the first byte.
// Setting values have items of varying size and are scanned in U_SetNextSettingValue instead.
bool HasItem(const BYTE* packet, DWORD count, int itemId)
{
    for (DWORD i = 0; i < count; ++i)
        if (packet[kHeaderLength + 4 * i] == BYTE(itemId)) return true;
    return false;
}

// Writes {id, P, n, value, padding} at `at`; returns the item's size in bytes.
int WriteItem(BYTE* at, int itemId, int length, const BYTE* value)
{
    // Three leading bytes plus the value, rounded up to whole words: a length of 1 gives 4 bytes,
    // 2 gives 8 and 5 gives exactly 8 with no padding.
    const int size = (length + 6) & ~3;
    at[0] = BYTE(itemId);
    // Holds the number of bytes after this one, so a reader reaches the next item by adding this
    // byte plus 2 to the item's start.
    at[1] = BYTE(size - 2);
    at[2] = BYTE(length);
    if (length > 0) std::memcpy(at + 3, value, size_t(length));
    std::memset(at + 3 + length, 0, size_t(size - 3 - length));
    return size;
}

// Completes a packet built by the U_ functions and sends it. The header is filled in around the
// length field, which the builders have kept up to date and which decides how many bytes go out.
int FlushRequest(NetConnection* connection, DWORD* errorWord, int* sequence, BYTE* packet, BYTE code, BYTE flags)
{
    const int checked = znet::CheckCall(connection, errorWord, sequence, znet::kPrintAndRequest);
    // Anything but kProceed is already the final result and goes back to the caller as it is.
    if (checked != znet::kProceed) return checked;
    if (packet == nullptr) return ResultBadArgument;
    const DWORD length = LengthField(packet);
    // Below 2 the field cannot even cover the header. The remaining length - 2 is the number of
    // item words, which for an information request equals the number of items.
    if (length < 2 || length - 2 > DWORD(kInfoRequestItemMax)) return ResultBadArgument;
    packet[0] = kNetKindRequest;
    PutBE16(packet + 1, code);
    packet[3] = 0;
    PutBE32(packet + 8, flags);
    PutBE32(packet + 12, DWORD(*sequence));
    // Three one-word items make a length of 5, so 28 bytes are sent: 16 of header and 12 of items.
    return znet::SendPacket(connection, errorWord, packet, int(8 + 4 * length));
}

// A control request is a bare header without items, so it is built on the stack and needs no
// packet from the caller.
int SendControl(NetConnection* connection, DWORD* errorWord, int* sequence, BYTE code)
{
    const int checked = znet::CheckCall(connection, errorWord, sequence, znet::kPrintAndRequest);
    if (checked != znet::kProceed) return checked;
    BYTE packet[kHeaderLength];
    znet::WriteHeader(packet, kNetKindControl, code, 2, 0, DWORD(*sequence));
    return znet::SendPacket(connection, errorWord, packet, sizeof packet);
}

}  // namespace

// Clears a whole PrinterInfoRequest, so the buffer must be at least that large. The length becomes
// 3: two header words and one item.
extern "C" DLLEXPORT int WINAPI U_Set1stPrinterInfo(int itemId, BYTE* packet)
{
    if (packet == nullptr) return ResultBadArgument;
    std::memset(packet, 0, sizeof(PrinterInfoRequest));
    SetLengthField(packet, 3);
    packet[kHeaderLength] = BYTE(itemId);
    return 0;
}

// Appends to a packet begun with U_Set1stPrinterInfo. Nothing is sent here; the NetResult codes
// are reused to say that the packet is full (NetResultSocketError) or already has the item
// (NetResultErrorReply).
extern "C" DLLEXPORT int WINAPI U_SetNextPrinterInfo(int itemId, BYTE* packet)
{
    if (packet == nullptr) return ResultBadArgument;
    const DWORD length = LengthField(packet);
    if (length < 2) return ResultBadArgument;
    const DWORD count = length - 2;
    // One place must still be free. Testing this before HasItem also keeps a wild length field
    // from sending the scan far beyond the packet.
    if (count > DWORD(kInfoRequestItemMax - 1)) return NetResultSocketError;
    if (HasItem(packet, count, itemId)) return NetResultErrorReply;
    BYTE* item = packet + kHeaderLength + 4 * count;
    item[0] = BYTE(itemId);
    item[1] = item[2] = item[3] = 0;
    SetLengthField(packet, length + 1);
    return 0;
}

// Leaves a header with no items, to which U_SetNextSettingValue can add the first one. Only the 16
// header bytes are cleared.
extern "C" DLLEXPORT int WINAPI U_InitializeSettingValue(BYTE* packet)
{
    if (packet == nullptr) return ResultBadArgument;
    std::memset(packet, 0, kHeaderLength);
    SetLengthField(packet, 2);
    return 0;
}

// Starts a new packet and writes its first item in one call. A value of 2 bytes makes an item of 2
// words, so the length field becomes 4 and the packet 24 bytes long.
extern "C" DLLEXPORT int WINAPI U_Set1stSettingValue(int itemId, int length, const BYTE* value, BYTE* packet)
{
    if (value == nullptr || packet == nullptr || length < 0) return ResultBadArgument;
    // An item's size byte holds at most 254: a longer value cannot be described.
    if (length > kInfoItemValueMax) return NetResultSocketError;
    const DWORD words = DWORD(length + 6) >> 2;
    if (words > kFirstSettingWordsMax) return NetResultSocketError;
    std::memset(packet, 0, kHeaderLength);
    WriteItem(packet + kHeaderLength, itemId, length, value);
    SetLengthField(packet, words + 2);
    return 0;
}

extern "C" DLLEXPORT int WINAPI U_SetNextSettingValue(int itemId, int length, const BYTE* value, BYTE* packet)
{
    if (value == nullptr || packet == nullptr || length < 0) return ResultBadArgument;
    if (length > kInfoItemValueMax) return NetResultSocketError;
    const DWORD lengthField = LengthField(packet);
    if (lengthField < 2) return ResultBadArgument;
    // Bounds the field before it is turned into a byte offset, so the scan below stays within a
    // limited range.
    if (lengthField > kSettingValueWordsMax) return NetResultSocketError;
    const DWORD end = 8 + 4 * lengthField;
    // The size of the whole packet in words after the item is added. With a length field of 4 the
    // items end at byte 24; a 5-byte value then gives (24 + 5 + 6) >> 2 = 8 words, and the field
    // becomes 6.
    const DWORD total = (end + DWORD(length) + 6) >> 2;
    if (total > kSettingValueWordsMax) return NetResultSocketError;
    // Steps from item to item by their size bytes. Each step is at least 2, so the loop ends even
    // if a size byte is 0.
    for (DWORD at = kHeaderLength; at + 1 < end; at += DWORD(packet[at + 1]) + 2)
        if (packet[at] == BYTE(itemId)) return NetResultErrorReply;
    // Written only after every check has passed, so a refused call leaves the packet as it was.
    WriteItem(packet + end, itemId, length, value);
    SetLengthField(packet, total - 2);
    return 0;
}

// A readFlag of 0 selects code 0x0A and any other value 0x04, whereas jobFlag counts only when it
// is exactly 1.
extern "C" DLLEXPORT int WINAPI P_FlushSettingReq(NetConnection* connection, DWORD* errorWord, int* sequence,
                                                  BYTE* packet, int readFlag, int jobFlag)
{
    return FlushRequest(connection, errorWord, sequence, packet, readFlag == 0 ? 0x0A : 0x04,
                        jobFlag == 1 ? kNetFlagJob : 0);
}

extern "C" DLLEXPORT int WINAPI P_FlushPropertyReq(NetConnection* connection, DWORD* errorWord, int* sequence,
                                                   BYTE* packet, int jobFlag)
{
    return FlushRequest(connection, errorWord, sequence, packet, 0x05, jobFlag == 1 ? kNetFlagJob : 0);
}

extern "C" DLLEXPORT int WINAPI P_FlushStatusReq(NetConnection* connection, DWORD* errorWord, int* sequence,
                                                 BYTE* packet, int jobFlag)
{
    return FlushRequest(connection, errorWord, sequence, packet, 0x06, jobFlag == 1 ? kNetFlagJob : 0);
}

// Takes a packet made by the setting-value builders. The two flags are independent and may both be
// set in the one flags byte.
extern "C" DLLEXPORT int WINAPI P_FlushSettingValue(NetConnection* connection, DWORD* errorWord, int* sequence,
                                                    BYTE* packet, int jobFlag, int secondFlag)
{
    return FlushRequest(connection, errorWord, sequence, packet, 0x08,
                        BYTE((jobFlag == 1 ? kNetFlagJob : 0) | (secondFlag == 1 ? kNetFlagSecond : 0)));
}

extern "C" DLLEXPORT int WINAPI P_QueryQueueStatus(NetConnection* connection, DWORD* errorWord, int* sequence)
{
    return SendControl(connection, errorWord, sequence, 0x04);
}

extern "C" DLLEXPORT int WINAPI P_WhoAreYou(NetConnection* connection, DWORD* errorWord, int* sequence)
{
    return SendControl(connection, errorWord, sequence, 0x02);
}
