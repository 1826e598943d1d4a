/*
 * Receives and sends whole packets over a connection's stream or datagram socket and fills in
 * their 16-byte header. ReceivePacket makes the socket non-blocking, sets one deadline and hands
 * over to the reader for the connection's transport. The stream reader keeps unread bytes in
 * `pending` and the rest of an overlong packet in `discard`, so both carry over from call to call;
 * nothing here locks them, so two receives on one connection must not overlap. Socket failures
 * return NetResultSocketError, with the Winsock code in the caller's error word if there is one.
 */
#include "big_endian.h"
#include "connection.h"

#include <cstring>
#include <memory>
#include <new>

namespace znet {

namespace {

// Has to run straight after the failing call, since a later Winsock call can replace the last
// error.
int SocketFailure(DWORD* errorWord)
{
    if (errorWord != nullptr) *errorWord = DWORD(WSAGetLastError());
    return NetResultSocketError;
}

// Compares the address only, not the port, so a datagram from any port of the printer is accepted.
bool SameAddress(const NetConnection* connection, const SOCKADDR_STORAGE& from)
{
    if (connection->ipv6 != 0) {
        const auto* in6 = reinterpret_cast<const SOCKADDR_IN6*>(&from);
        return from.ss_family == AF_INET6 &&
               std::memcmp(&in6->sin6_addr, &connection->remote6.sin6_addr, sizeof(IN6_ADDR)) == 0;
    }
    const auto* in4 = reinterpret_cast<const SOCKADDR_IN*>(&from);
    return from.ss_family == AF_INET && in4->sin_addr.s_addr == connection->remote4.sin_addr.s_addr;
}

// Bytes of the next stream packet ready in `pending`: its kept length, or 0 when incomplete.
int CompletePacket(const NetConnection* connection, ULONGLONG& fullLength)
{
    // The length field is in bytes 4 to 7 and counts the 4-byte words after the first 8 bytes, so
    // nothing is known before 8 bytes are in.
    if (connection->pendingLength < 8) return 0;
    // Computed in 64 bits: a length field of 0xFFFFFFFF gives 17179869188 instead of wrapping to a
    // small size.
    fullLength = 8 + 4ull * GetBE32(connection->pending + 4);
    const int kept = fullLength > ULONGLONG(kNetPacketMax) ? kNetPacketMax : int(fullLength);
    return connection->pendingLength >= kept ? kept : 0;
}

// Waits for readability up to the deadline; 1 ready, 0 not within it, -2 error.
int WaitReadable(NetConnection* connection, DWORD* errorWord, ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    // A deadline already passed gives a zero wait, which still polls once and finds data that is
    // ready.
    const ULONGLONG left = deadline > now ? deadline - now : 0;
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(connection->socket, &readSet);
    // 1500 ms becomes 1 s and 500000 microseconds.
    timeval timeout{LONG(left / 1000), LONG((left % 1000) * 1000)};
    const int ready = select(0, &readSet, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) return SocketFailure(errorWord);
    return ready > 0 ? 1 : 0;
}

// Each pass first drops the rest of an overlong packet, then returns a complete packet from
// `pending`, and only then waits for more bytes. Packets that arrived together are thus returned
// one per call, even with a wait of 0.
int ReceiveStream(NetConnection* connection, DWORD* errorWord, BYTE* buffer, ULONGLONG deadline)
{
    for (;;) {
        // A packet longer than the buffer: what the buffer took was returned; drop the rest.
        if (connection->discard > 0 && connection->pendingLength > 0) {
            // With 5000 bytes to discard and 2000 pending, 2000 go now and 3000 stay due for the
            // bytes still to come.
            const ULONGLONG dropped =
                connection->discard < ULONGLONG(connection->pendingLength) ? connection->discard
                                                                           : ULONGLONG(connection->pendingLength);
            std::memmove(connection->pending, connection->pending + dropped, size_t(connection->pendingLength - int(dropped)));
            connection->pendingLength -= int(dropped);
            connection->discard -= dropped;
        }
        ULONGLONG fullLength = 0;
        // While bytes are still to be discarded, the next ones are not the start of a packet and
        // must not be read as a header.
        const int kept = connection->discard == 0 ? CompletePacket(connection, fullLength) : 0;
        if (kept > 0) {
            std::memcpy(buffer, connection->pending, size_t(kept));
            // The next packet has to start at pending[0], where CompletePacket looks for its
            // header.
            std::memmove(connection->pending, connection->pending + kept, size_t(connection->pendingLength - kept));
            connection->pendingLength -= kept;
            // 0 unless the packet was cut to kNetPacketMax.
            connection->discard = fullLength - ULONGLONG(kept);
            return kept;
        }
        const int ready = WaitReadable(connection, errorWord, deadline);
        if (ready < 0) return ready;
        if (ready == 0) return NetResultNoPacket;
        // An incomplete packet has fewer than kNetPacketMax bytes here, so a `pending` of at least
        // that size always leaves room. With no room, recv would return 0 and look like a closed
        // connection.
        const int room = int(sizeof connection->pending) - connection->pendingLength;
        const int received = recv(connection->socket, reinterpret_cast<char*>(connection->pending) + connection->pendingLength, room, 0);
        if (received == SOCKET_ERROR) {
            // Readiness can be gone by the time of the read; waiting again is still bounded by the
            // deadline.
            if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
            return SocketFailure(errorWord);
        }
        if (received == 0) return NetResultClosed;
        connection->pendingLength += received;
    }
}

int ReceiveDatagram(NetConnection* connection, DWORD* errorWord, BYTE* buffer, ULONGLONG deadline)
{
    for (;;) {
        const int ready = WaitReadable(connection, errorWord, deadline);
        if (ready < 0) return ready;
        if (ready == 0) return NetResultNoPacket;
        // Reset on each pass, as recvfrom overwrites both the address and its length.
        SOCKADDR_STORAGE from{};
        int fromLength = sizeof from;
        const int received = recvfrom(connection->socket, reinterpret_cast<char*>(buffer), kNetPacketMax, 0,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Anyone on the network can send to the printer's port; only the printer is heard, even
        // when a stranger's datagram is too long for the buffer.
        if (received == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK || (error == WSAEMSGSIZE && !SameAddress(connection, from))) continue;
            return SocketFailure(errorWord);
        }
        // Strangers' datagrams can't prolong the wait, because the deadline is a fixed point in
        // time.
        if (!SameAddress(connection, from)) continue;
        if (received == 0) return NetResultClosed;
        return received;
    }
}

}  // namespace

int ReceivePacket(NetConnection* connection, DWORD* errorWord, BYTE* buffer, int waitMs)
{
    u_long nonBlocking = 1;
    if (ioctlsocket(connection->socket, FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        // The error is saved before the mode is restored, since that call can replace it.
        const int result = SocketFailure(errorWord);
        nonBlocking = 0;
        ioctlsocket(connection->socket, FIONBIO, &nonBlocking);
        return result;
    }
    // One deadline for the whole packet, however many reads it takes; a negative wait counts as 0.
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(waitMs > 0 ? waitMs : 0);
    const int result = connection->transport == kTransportStream ? ReceiveStream(connection, errorWord, buffer, deadline)
                                                                 : ReceiveDatagram(connection, errorWord, buffer, deadline);
    // Back to blocking on success and failure alike: SendPacket treats WSAEWOULDBLOCK as a
    // failure, so its sends rely on a blocking socket.
    nonBlocking = 0;
    ioctlsocket(connection->socket, FIONBIO, &nonBlocking);
    return result;
}

int SendPacket(NetConnection* connection, DWORD* errorWord, const BYTE* bytes, int length)
{
    if (connection->transport == kTransportDatagram) {
        const sockaddr* to = connection->ipv6 != 0 ? reinterpret_cast<const sockaddr*>(&connection->remote6)
                                                   : reinterpret_cast<const sockaddr*>(&connection->remote4);
        const int toLength = connection->ipv6 != 0 ? int(sizeof connection->remote6) : int(sizeof connection->remote4);
        const int sent = sendto(connection->socket, reinterpret_cast<const char*>(bytes), length, 0, to, toLength);
        if (sent == SOCKET_ERROR) return SocketFailure(errorWord);
        // The rest of a datagram can't be sent separately. Winsock reports no error here, so a
        // code is set by hand.
        if (sent != length) {
            if (errorWord != nullptr) *errorWord = WSAEMSGSIZE;
            return NetResultSocketError;
        }
        return 0;
    }
    int done = 0;
    // A stream send may take only part of the bytes.
    while (done < length) {
        const int sent = send(connection->socket, reinterpret_cast<const char*>(bytes) + done, length - done, 0);
        if (sent == SOCKET_ERROR) return SocketFailure(errorWord);
        // Without this check a send that takes nothing would repeat forever.
        if (sent == 0) {
            if (errorWord != nullptr) *errorWord = WSAECONNRESET;
            return NetResultSocketError;
        }
        done += sent;
    }
    return 0;
}

int SendPacketPieces(NetConnection* connection, DWORD* errorWord, const WSABUF* pieces, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].len;
    // Packet lengths are passed on as int.
    if (total > 0x7FFFFFFF) return ResultBadArgument;
    // A datagram has to leave in one send, so the pieces are first joined in one buffer.
    if (connection->transport == kTransportDatagram) {
        std::unique_ptr<BYTE[]> packet(new (std::nothrow) BYTE[total > 0 ? total : 1]);
        if (!packet) return ResultNoMemory;
        size_t at = 0;
        for (int i = 0; i < count; ++i) {
            // Skips empty pieces, whose pointer may be null.
            if (pieces[i].len > 0) std::memcpy(packet.get() + at, pieces[i].buf, pieces[i].len);
            at += pieces[i].len;
        }
        return SendPacket(connection, errorWord, packet.get(), int(total));
    }
    DWORD sent = 0;
    // WSASend takes a non-const array but does not change it.
    if (WSASend(connection->socket, const_cast<WSABUF*>(pieces), DWORD(count), &sent, 0, nullptr, nullptr) == SOCKET_ERROR)
        return SocketFailure(errorWord);
    if (sent != total) {
        if (errorWord != nullptr) *errorWord = WSAECONNRESET;
        return NetResultSocketError;
    }
    return 0;
}

// lengthWords counts the words after the first 8 bytes, so a bare header has 2 and a 48-byte
// packet 10. The code and the flags are single bytes in wider big-endian fields and land in bytes
// 2 and 11.
void WriteHeader(BYTE* packet, BYTE kind, BYTE code, DWORD lengthWords, BYTE flags, DWORD sequence)
{
    packet[0] = kind;
    PutBE16(packet + 1, code);
    packet[3] = 0;
    PutBE32(packet + 4, lengthWords);
    PutBE32(packet + 8, flags);
    PutBE32(packet + 12, sequence);
}

}  // namespace znet
