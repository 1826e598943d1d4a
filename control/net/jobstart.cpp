// The start of a print job on the print channel: the announcement, the keep-alive and the
// go-ahead poll.
#include <cstring>

#include "big_endian.h"
#include "connection.h"

namespace {

// The last field ends the packet: the document name starts at 60 and takes 2 * 32 bytes, which
// gives 124. The header's length field is 124 / 4 - 2 = 29 words, not counting its first 8 bytes.
constexpr int kAnnouncementLength = 124;
constexpr DWORD kAnnouncementSequence = 0x99999999u;
constexpr int kUserNameChars = 16;
constexpr int kDocumentNameChars = 32;

// UTF-16LE, cut to `chars` characters, zero-filled.
void PutName(BYTE* at, LPCWSTR name, int chars)
{
    // Relies on the packet being zeroed beforehand. A name that fills its field gets no
    // terminating zero: 16 characters of user name take all the bytes from 28 to 59.
    for (int i = 0; i < chars && name[i] != 0; ++i) {
        at[2 * i] = BYTE(name[i]);
        at[2 * i + 1] = BYTE(name[i] >> 8);
    }
}

}  // namespace

extern "C" DLLEXPORT int WINAPI P_SendPrintJob(NetConnection* connection, DWORD* errorWord, LPCWSTR userName,
                                               LPCWSTR documentName)
{
    int dummySequence = 0;
    const int checked = znet::CheckCall(connection, errorWord, &dummySequence, znet::kPrintChannelOnly);
    if (checked != znet::kProceed) return checked;
    if (userName == nullptr || documentName == nullptr) return ResultBadArgument;

    BYTE packet[kAnnouncementLength] = {};
    znet::WriteHeader(packet, kNetKindControl, 0x03, kAnnouncementLength / 4 - 2, kNetFlagImmediate,
                      kAnnouncementSequence);
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The month counts from 0 but the day from 1, unlike the record in Px_SendDatetime, where both
    // count from 0. 5 March 2024 becomes 124, 2, 5.
    packet[20] = BYTE(now.wYear - 1900);
    packet[21] = BYTE(now.wMonth - 1);
    packet[22] = BYTE(now.wDay);
    packet[23] = BYTE(now.wHour);
    packet[24] = BYTE(now.wMinute);
    packet[25] = BYTE(now.wSecond);
    PutName(packet + 28, userName, kUserNameChars);
    PutName(packet + 60, documentName, kDocumentNameChars);
    return znet::SendPacket(connection, errorWord, packet, kAnnouncementLength);
}

extern "C" DLLEXPORT int WINAPI P_KeepAlive(NetConnection* connection, DWORD* errorWord)
{
    int dummySequence = 0;
    const int checked = znet::CheckCall(connection, errorWord, &dummySequence, znet::kPrintChannelOnly);
    if (checked != znet::kProceed) return checked;
    // The length field is 0, so the packet is the 8 header bytes alone.
    const BYTE packet[8] = {kNetKindControl, 0x00, 0x01, 0x00, 0, 0, 0, 0};
    return znet::SendPacket(connection, errorWord, packet, sizeof packet);
}

extern "C" DLLEXPORT int WINAPI P_CheckGoAhead(NetConnection* connection, DWORD* errorWord, int* sequence)
{
    const int checked = znet::CheckCall(connection, errorWord, sequence, znet::kPrintChannelOnly);
    if (checked != znet::kProceed) return checked;
    BYTE packet[kNetPacketMax];
    // The wait is 0, so the call polls: no packet yet gives 0, and the caller asks again later.
    const int received = znet::ReceivePacket(connection, errorWord, packet, 0);
    if (received == NetResultNoPacket) return 0;
    if (received < 0) return received;
    if (received == 16 && packet[0] == kNetKindControlReply) {
        // The code lies across bytes 1 and 2, high byte first: 00 04 gives 1, 00 03 gives 2.
        const DWORD code = GetBE16(packet + 1);
        if (code == 0x04) return 1;
        if (code == 0x03) return 2;
    }
    return NetResultUnexpected;
}
