// The connection object and the packet layer every export of the library goes through.
#pragma once

#include "qvnet.h"
#include "winsock2.h"

struct NetConnection {
    INT32 ipv6;
    INT32 channel;
    INT32 transport;  // 1 stream, 2 datagram
    SOCKET socket;
    SOCKADDR_IN remote4;
    SOCKADDR_IN6 remote6;
    BYTE token[4];    // from the printer's greeting
    SOCKADDR_IN local4;
    SOCKADDR_IN6 local6;
    // Stream reassembly: bytes read past the packet last returned (a printer may write two
    // packets at once, or one packet in two writes), and what is left to discard of a packet
    // longer than the largest one the library takes.
    BYTE pending[2 * kNetPacketMax];
    int pendingLength;
    ULONGLONG discard;
};

namespace znet {

constexpr int kTransportStream = 1;
constexpr int kTransportDatagram = 2;

// Channel sets of the channel rules.
constexpr unsigned kPrintChannelOnly = 1u << NetChannelPrint;
constexpr unsigned kPrintAndRequest = (1u << NetChannelPrint) | (1u << NetChannelRequest);
constexpr unsigned kAnyOpenChannel = 0x0Fu;
inline bool ChannelAllowed(const NetConnection* connection, unsigned channels)
{
    return connection->channel >= 0 && connection->channel < 32 && ((channels >> connection->channel) & 1u) != 0;
}

// One packet: its byte count, or -2 (error word set), -3 (closed), -5 (nothing within the wait).
// A stream packet is taken whole by its length field (at most 512 bytes are kept); a datagram
// counts only when it comes from the connection's printer.
int ReceivePacket(NetConnection* connection, DWORD* errorWord, BYTE* buffer, int waitMs);
// 0 when every byte went out; -2 with the Winsock error in the error word otherwise.
int SendPacket(NetConnection* connection, DWORD* errorWord, const BYTE* bytes, int length);
// The same for a packet held in pieces (a head and a caller's data): a stream sends them as one
// gather send, without first copying megabytes of data into one buffer; a datagram is joined
// first, as it must leave in one piece. ResultNoMemory, with nothing sent, when joining fails.
int SendPacketPieces(NetConnection* connection, DWORD* errorWord, const WSABUF* pieces, int count);

// Header of a packet the library sends.
void WriteHeader(BYTE* packet, BYTE kind, BYTE code, DWORD lengthWords, BYTE flags, DWORD sequence);

}  // namespace znet

namespace znet {

// The checks every call on a connection makes first, in this order: a null connection, a channel
// the call does not accept (-4), a null error word or sequence pointer. kProceed when all pass.
constexpr int kProceed = 0x7FFFFFFF;
inline int CheckCall(const NetConnection* connection, const DWORD* errorWord, const int* sequence, unsigned channels)
{
    if (connection == nullptr) return ResultBadArgument;
    if (!ChannelAllowed(connection, channels)) return NetResultWrongChannel;
    if (errorWord == nullptr || sequence == nullptr) return ResultBadArgument;
    return kProceed;
}

}  // namespace znet
