// Opening and closing connections: the printer's greeting on the TCP channels, the bound local
// port on the datagram channel.
#include <cstring>

#include "big_endian.h"
#include "connection.h"

namespace {

constexpr int kGreetingLength = 120;
constexpr int kGreetingWaitMs = 30000;
constexpr int kBindAttempts = 11;
constexpr DWORD kBindRetryMs = 500;
constexpr BYTE kGreetingRefuse = 1;
constexpr BYTE kGreetingAccept = 2;

// P_Connect has already limited the channel, so the default case stands for NetChannelFourth
// alone.
WORD PortOf(UINT channel)
{
    switch (channel) {
    case NetChannelPrint: return kNetPortPrint;
    case NetChannelRequest: return kNetPortRequest;
    case NetChannelLock: return kNetPortLock;
    default: return kNetPortFourth;
    }
}

// Fills in both address families whatever the connection uses, so address is read for 16 bytes
// even for IPv4. The local addresses stay zero from the allocation, which means any interface, and
// their port matters only to OpenDatagram, the one function that binds.
void SetAddresses(NetConnection* connection, const BYTE* address, WORD port)
{
    connection->remote4.sin_family = AF_INET;
    connection->remote4.sin_port = htons(port);
    std::memcpy(&connection->remote4.sin_addr, address, 4);
    connection->remote6.sin6_family = AF_INET6;
    connection->remote6.sin6_port = htons(port);
    std::memcpy(&connection->remote6.sin6_addr, address, 16);
    connection->local4.sin_family = AF_INET;
    connection->local4.sin_port = htons(kNetPortRequest);
    connection->local6.sin6_family = AF_INET6;
    connection->local6.sin6_port = htons(kNetPortRequest);
}

// The length is returned with the pointer because the two address structures differ in size, and
// connect has to get the one that matches the socket's family.
const sockaddr* Remote(const NetConnection* connection, int& length)
{
    length = connection->ipv6 != 0 ? int(sizeof connection->remote6) : int(sizeof connection->remote4);
    return connection->ipv6 != 0 ? reinterpret_cast<const sockaddr*>(&connection->remote6)
                                 : reinterpret_cast<const sockaddr*>(&connection->remote4);
}

const sockaddr* Local(const NetConnection* connection, int& length)
{
    length = connection->ipv6 != 0 ? int(sizeof connection->local6) : int(sizeof connection->local4);
    return connection->ipv6 != 0 ? reinterpret_cast<const sockaddr*>(&connection->local6)
                                 : reinterpret_cast<const sockaddr*>(&connection->local4);
}

// Ends a connection that never reached the caller: socket, object and Winsock reference.
void Abandon(NetConnection* connection)
{
    // The socket is still INVALID_SOCKET when creating it failed. It has to be closed before
    // WSACleanup ends the use of Winsock.
    if (connection->socket != INVALID_SOCKET) closesocket(connection->socket);
    GlobalFree(connection);
    WSACleanup();
}

// The error code is fetched first, because the clean-up calls in Abandon can replace it.
int AbandonWithError(NetConnection* connection, DWORD* errorWord)
{
    *errorWord = DWORD(WSAGetLastError());
    Abandon(connection);
    return NetResultSocketError;
}

// On success the connection stays open for the caller; on any other result it has already been
// freed here, so P_Connect must not touch it again.
int OpenStream(NetConnection* connection, DWORD* errorWord, PrinterInfoRecord* info)
{
    connection->socket = socket(connection->ipv6 != 0 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection->socket == INVALID_SOCKET) return AbandonWithError(connection, errorWord);
    int remoteLength = 0;
    const sockaddr* remote = Remote(connection, remoteLength);
    if (connect(connection->socket, remote, remoteLength) == SOCKET_ERROR) return AbandonWithError(connection, errorWord);

    BYTE greeting[kNetPacketMax];
    const int received = znet::ReceivePacket(connection, errorWord, greeting, kGreetingWaitMs);
    if (received < 0) {
        Abandon(connection);
        return received;
    }
    // The code is a big-endian word in bytes 1 and 2, and the cast keeps its low byte. The check
    // that greeting[1] is 0 makes up for this; without it 0x0102 would pass as 2.
    const BYTE code = BYTE(GetBE16(greeting + 1));
    if (received != kGreetingLength || greeting[0] != kNetKindControlReply || greeting[1] != 0 ||
        (code != kGreetingRefuse && code != kGreetingAccept)) {
        Abandon(connection);
        return NetResultUnexpected;
    }
    std::memcpy(connection->token, greeting + 12, 4);
    // Copied before the refusal is looked at, so a caller who gets NetResultStatusSet has no
    // connection but does have the printer's information. After an invalid greeting the record is
    // left as it was.
    std::memcpy(info, greeting + 16, sizeof *info);
    if (code == kGreetingRefuse) {
        Abandon(connection);
        return NetResultStatusSet;
    }
    return 0;
}

// Nothing is exchanged with the printer here, so success means that the local port is bound and
// not that a printer is there.
int OpenDatagram(NetConnection* connection, DWORD* errorWord)
{
    connection->socket = socket(connection->ipv6 != 0 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (connection->socket == INVALID_SOCKET) return AbandonWithError(connection, errorWord);
    int localLength = 0;
    const sockaddr* local = Local(connection, localLength);
    // Any bind error is retried. Eleven attempts with ten waits of 500 ms between them mean that a
    // port which stays taken blocks the caller for about 5 seconds before the last error is
    // reported.
    for (int attempt = 1;; ++attempt) {
        if (bind(connection->socket, local, localLength) != SOCKET_ERROR) return 0;
        if (attempt == kBindAttempts) return AbandonWithError(connection, errorWord);
        Sleep(kBindRetryMs);
    }
}

}  // namespace

extern "C" DLLEXPORT int WINAPI P_Connect(NetConnection** connection, UINT channel, DWORD* errorWord, int ipv6,
                                         const BYTE* address, PrinterInfoRecord* info)
{
    if (connection == nullptr || errorWord == nullptr || address == nullptr || info == nullptr) return ResultBadArgument;
    *connection = nullptr;
    if (channel > NetChannelFourth) return ResultBadArgument;

    // The zeroed memory matters: SetAddresses fills in only the family, port and remote address.
    auto* opened = static_cast<NetConnection*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(NetConnection)));
    if (opened == nullptr) return ResultNoMemory;
    opened->channel = INT32(channel);
    opened->transport = channel == NetChannelRequest ? znet::kTransportDatagram : znet::kTransportStream;
    opened->ipv6 = ipv6 != 0 ? 1 : 0;
    // Zero is not the mark for "no socket", so the zeroed field must be set explicitly or Abandon
    // would try to close handle 0.
    opened->socket = INVALID_SOCKET;
    SetAddresses(opened, address, PortOf(channel));

    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 0), &data);
    // WSAStartup returns its error directly. As no Winsock reference was gained, the object is
    // freed on its own here and not through Abandon, which would call WSACleanup.
    if (started != 0) {
        *errorWord = DWORD(started);
        GlobalFree(opened);
        return NetResultSocketError;
    }
    const int result = channel == NetChannelRequest ? OpenDatagram(opened, errorWord) : OpenStream(opened, errorWord, info);
    // The caller's pointer is set only on full success and is null after any failure past the
    // argument check.
    if (result == 0) *connection = opened;
    return result;
}

extern "C" DLLEXPORT int WINAPI P_Close(NetConnection* connection, DWORD* errorWord)
{
    if (connection == nullptr) return 0;
    // Nothing has been released at this point, so the connection remains open and P_Close can be
    // called again.
    if (errorWord == nullptr) return ResultBadArgument;
    int result = 0;
    // A failure to close is reported but does not stop the clean-up: the object and the Winsock
    // reference are released either way, so the pointer must not be used again.
    if (closesocket(connection->socket) == SOCKET_ERROR) {
        *errorWord = DWORD(WSAGetLastError());
        result = NetResultSocketError;
    }
    GlobalFree(connection);
    WSACleanup();
    return result;
}
