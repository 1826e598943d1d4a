// Winsock's Windows face: sockets are the descriptors of the BSD side, tracked in one table so
// that a value that is not one of our sockets fails with WSAENOTSOCK; addresses and options are
// translated between the Windows layouts and the neutral forms of bsd.h; every wait runs on the
// platform's scaled time.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "bsd.h"
#include "qvplat/boundary.h"
#include "qvplat/guard.h"
#include "qvplat/portmap.h"
#include "qvplat/timescale.h"
#include "winsock2.h"
#include "ws2tcpip.h"

namespace {

// What the table remembers about one open socket. Calls take a copy of it through Lookup and read
// it without the lock, so a change made to the copy never reaches the table.
struct SocketState {
    int family = 4;
    int type = SOCK_STREAM;
    // Mirrors the descriptor's own mode. ioctlsocket updates it after the descriptor has switched,
    // and the send and receive calls pass it down to decide whether they may wait.
    bool nonBlocking = false;
};

// Guards gStartups and gSockets. It is released before the calls into qvws, some of which may
// wait, so one blocked socket does not hold up the others.
std::mutex gMutex;
// Counts successful WSAStartup calls not yet matched by WSACleanup. After two startups and one
// cleanup it is 1, and sockets still work.
int gStartups = 0;
// The map lives on the heap and is never destroyed, so a thread still closing sockets while the
// process exits does not meet a dead table.
auto& gSockets = *new std::map<SOCKET, SocketState>;

// Sets the last error and gives the SOCKET_ERROR return in one expression. Functions that return a
// SOCKET or a pointer need another failure value, so they call SetLastError themselves.
int Fail(int error)
{
    SetLastError(DWORD(error));
    return SOCKET_ERROR;
}

bool Started()
{
    std::lock_guard<std::mutex> lock(gMutex);
    return gStartups > 0;
}

// The socket's state, or false with WSANOTINITIALISED or WSAENOTSOCK set.
bool Lookup(SOCKET s, SocketState& state)
{
    std::lock_guard<std::mutex> lock(gMutex);
    // The startup check comes first, so a call made before WSAStartup reports that rather than
    // WSAENOTSOCK, even when the value is also unknown.
    if (gStartups == 0) {
        SetLastError(WSANOTINITIALISED);
        return false;
    }
    auto found = gSockets.find(s);
    if (found == gSockets.end()) {
        SetLastError(WSAENOTSOCK);
        return false;
    }
    // Copied out under the lock because another thread may erase the entry as soon as the lock is
    // released; a pointer into the map could then dangle.
    state = found->second;
    return true;
}

// Values in the table began as int descriptors in socket or accept, so narrowing one that Lookup
// has found gives back the same descriptor.
int Fd(SOCKET s) { return static_cast<int>(s); }

// Windows socket address -> neutral form; false with the error set.
bool FromWindows(const sockaddr* name, int length, qvws::Address& address)
{
    // The length must cover the family field before it can be read. The full size is checked
    // later, once the family tells which structure the caller passed.
    if (name == nullptr || length < int(sizeof(ADDRESS_FAMILY))) {
        SetLastError(WSAEFAULT);
        return false;
    }
    if (name->sa_family == AF_INET) {
        if (length < int(sizeof(SOCKADDR_IN))) {
            SetLastError(WSAEFAULT);
            return false;
        }
        const auto* in4 = reinterpret_cast<const SOCKADDR_IN*>(name);
        // Ports are held in host order in the neutral form, while the address bytes stay in
        // network order and are copied as they are. Port 80 arrives as bytes 00 50 and is stored
        // as 80.
        address.family = 4;
        address.port = ntohs(in4->sin_port);
        std::memcpy(address.bytes, &in4->sin_addr, 4);
        return true;
    }
    if (name->sa_family == AF_INET6) {
        if (length < int(sizeof(SOCKADDR_IN6))) {
            SetLastError(WSAEFAULT);
            return false;
        }
        const auto* in6 = reinterpret_cast<const SOCKADDR_IN6*>(name);
        address.family = 6;
        address.port = ntohs(in6->sin6_port);
        address.flowInfo = in6->sin6_flowinfo;
        std::memcpy(address.bytes, &in6->sin6_addr, 16);
        address.scopeId = in6->sin6_scope_id;
        return true;
    }
    SetLastError(WSAEAFNOSUPPORT);
    return false;
}

// Neutral form -> the caller's buffer; false with WSAEFAULT when it does not fit.
bool ToWindows(const qvws::Address& address, sockaddr* name, int* length)
{
    if (name == nullptr || length == nullptr) {
        SetLastError(WSAEFAULT);
        return false;
    }
    // Family 6 selects the IPv6 layout and any other value falls through to IPv4. In both cases
    // the size test precedes the first write, so a short buffer and its length are left untouched.
    if (address.family == 6) {
        if (*length < int(sizeof(SOCKADDR_IN6))) {
            SetLastError(WSAEFAULT);
            return false;
        }
        SOCKADDR_IN6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(address.port);
        in6.sin6_flowinfo = address.flowInfo;
        std::memcpy(&in6.sin6_addr, address.bytes, 16);
        in6.sin6_scope_id = address.scopeId;
        std::memcpy(name, &in6, sizeof in6);
        *length = sizeof in6;
        return true;
    }
    if (*length < int(sizeof(SOCKADDR_IN))) {
        SetLastError(WSAEFAULT);
        return false;
    }
    // Building a zeroed local and copying it clears the padding bytes too, and makes no demand on
    // the alignment of the caller's buffer. The length then changes from buffer capacity to bytes
    // written.
    SOCKADDR_IN in4{};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(address.port);
    std::memcpy(&in4.sin_addr, address.bytes, 4);
    std::memcpy(name, &in4, sizeof in4);
    *length = sizeof in4;
    return true;
}

// Level and name are matched together because the same number can name different options at
// different levels. An unlisted pair returns false and leaves option unset, so callers must test
// the result before using it.
bool OptionOf(int level, int name, qvws::Option& option)
{
    using qvws::Option;
    if (level == SOL_SOCKET) {
        switch (name) {
        case SO_REUSEADDR: option = Option::ReuseAddress; return true;
        case SO_BROADCAST: option = Option::Broadcast; return true;
        case SO_KEEPALIVE: option = Option::KeepAlive; return true;
        case SO_RCVBUF: option = Option::ReceiveBuffer; return true;
        case SO_SNDBUF: option = Option::SendBuffer; return true;
        case SO_RCVTIMEO: option = Option::ReceiveTimeout; return true;
        case SO_SNDTIMEO: option = Option::SendTimeout; return true;
        case SO_ERROR: option = Option::Error; return true;
        case SO_TYPE: option = Option::Type; return true;
        case SO_ACCEPTCONN: option = Option::AcceptConnections; return true;
        }
    } else if (level == IPPROTO_TCP && name == TCP_NODELAY) {
        option = Option::TcpNoDelay;
        return true;
    } else if (level == IPPROTO_IPV6) {
        switch (name) {
        case IPV6_V6ONLY: option = Option::V6Only; return true;
        case IPV6_MULTICAST_IF: option = Option::V6MulticastInterface; return true;
        case IPV6_MULTICAST_HOPS: option = Option::V6MulticastHops; return true;
        case IPV6_MULTICAST_LOOP: option = Option::V6MulticastLoop; return true;
        case IPV6_UNICAST_HOPS: option = Option::V6UnicastHops; return true;
        }
    } else if (level == IPPROTO_IP) {
        switch (name) {
        case IP_MULTICAST_IF: option = Option::V4MulticastInterface; return true;
        case IP_MULTICAST_TTL: option = Option::V4MulticastTtl; return true;
        case IP_MULTICAST_LOOP: option = Option::V4MulticastLoop; return true;
        }
    }
    return false;
}

// Turns a caller's microseconds into nanoseconds of real waiting. With a time scale of 2.0, 1500
// becomes 1500 * 1000 * 2 = 3000000. The product goes through double and drops any fraction; whole
// nanoseconds are exact up to about 104 days.
int64_t ScaledNanoseconds(int64_t microseconds)
{
    return int64_t(double(microseconds) * 1000.0 * qvplat::TimeScale());
}

}  // namespace

// Errors are returned directly, without touching the last error, since a caller cannot rely on
// WSAGetLastError until startup has succeeded. A failed call leaves the count alone and needs no
// WSACleanup.
int WSAAPI WSAStartup(WORD versionRequested, LPWSADATA data)
{
    if (data == nullptr) return WSAEFAULT;
    if (LOBYTE(versionRequested) < 1) return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof *data);
    data->wHighVersion = MAKEWORD(2, 2);
    // The low byte is the major version. Requests for 2.2 or above get 2.2, so 3.0 is answered
    // with 2.2, while lower ones such as 1.1 or 2.0 are echoed back.
    data->wVersion = LOBYTE(versionRequested) >= 2 && (LOBYTE(versionRequested) > 2 || HIBYTE(versionRequested) >= 2)
                         ? MAKEWORD(2, 2)
                         : versionRequested;
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
    std::lock_guard<std::mutex> lock(gMutex);
    ++gStartups;
    return 0;
}

int WSAAPI WSACleanup(void)
{
    std::lock_guard<std::mutex> lock(gMutex);
    // An extra cleanup is refused here, which keeps the count from going below zero and swallowing
    // a later startup.
    if (gStartups == 0) return Fail(WSANOTINITIALISED);
    --gStartups;
    return 0;
}

// Winsock errors share the thread's ordinary last-error slot, so any SetLastError between a failed
// socket call and this one replaces the value.
int WSAAPI WSAGetLastError(void) { return int(GetLastError()); }
void WSAAPI WSASetLastError(int error) { SetLastError(DWORD(error)); }

SOCKET WSAAPI socket(int af, int type, int protocol)
try {
    if (!Started()) {
        SetLastError(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    if (af != AF_INET && af != AF_INET6) {
        SetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM && type != SOCK_DGRAM) {
        SetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    // Zero means the default for the type. Otherwise the protocol must agree with it: SOCK_DGRAM
    // with IPPROTO_TCP is refused. As the accepted protocol is then implied by the type, 0 is
    // passed down.
    if (protocol != 0 && protocol != (type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP)) {
        SetLastError(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    int error = 0;
    const int fd = qvws::Socket(af == AF_INET6 ? 6 : 4, type, 0, error);
    if (fd < 0) {
        SetLastError(DWORD(error));
        return INVALID_SOCKET;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    // This entry is what makes the value a socket to the other calls; until it is stored, Lookup
    // answers WSAENOTSOCK for it.
    gSockets[SOCKET(fd)] = SocketState{af == AF_INET6 ? 6 : 4, type, false};
    return SOCKET(fd);
} catch (...) {
    return qvplat::Failed(INVALID_SOCKET);
}

int WSAAPI closesocket(SOCKET s)
{
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gStartups == 0) return Fail(WSANOTINITIALISED);
        // Erasing before the close matters twice. If two threads close the same socket, one erase
        // succeeds and the other gets WSAENOTSOCK, so the descriptor is closed once. And if the
        // number is reused at once, the new socket's entry cannot be erased by mistake.
        if (gSockets.erase(s) == 0) return Fail(WSAENOTSOCK);
    }
    int error = 0;
    return qvws::Close(Fd(s), error) == 0 ? 0 : Fail(error);
}

int WSAAPI bind(SOCKET s, const struct sockaddr* name, int nameLength)
{
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    qvws::Address address;
    if (!FromWindows(name, nameLength, address)) return SOCKET_ERROR;
    if (address.family != state.family) return Fail(WSAEFAULT);
    // Ports going down to the system pass through MovedPort and ports coming back through
    // FixedPort. The side is Host for this end's own port and Printer for the peer's; getsockname
    // must use the same side as this call.
    address.port = qvws::MovedPort(qvws::PortSide::Host, address.port);
    int error = 0;
    return qvws::Bind(Fd(s), address, error) == 0 ? 0 : Fail(error);
}

int WSAAPI connect(SOCKET s, const struct sockaddr* name, int nameLength)
{
    // The guard is called with the function's name before any argument is checked, so calls that
    // then fail pass through it as well.
    qvplat::guard::PrinterExchange("connect");
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    qvws::Address address;
    if (!FromWindows(name, nameLength, address)) return SOCKET_ERROR;
    if (address.family != state.family) return Fail(WSAEAFNOSUPPORT);
    // The remote port is moved on the Printer side, matching the FixedPort call in getpeername.
    address.port = qvws::MovedPort(qvws::PortSide::Printer, address.port);
    int error = 0;
    return qvws::Connect(Fd(s), address, error) == 0 ? 0 : Fail(error);
}

int WSAAPI listen(SOCKET s, int backlog)
{
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    if (state.type != SOCK_STREAM) return Fail(WSAEOPNOTSUPP);
    int error = 0;
    // The backlog is capped, so a very large request such as 0x7FFFFFFF becomes 4096.
    return qvws::Listen(Fd(s), backlog > 4096 ? 4096 : backlog, error) == 0 ? 0 : Fail(error);
}

SOCKET WSAAPI accept(SOCKET s, struct sockaddr* address, int* addressLength)
try {
    SocketState state;
    if (!Lookup(s, state)) return INVALID_SOCKET;
    // The address is optional, but a buffer without a length is refused before accepting, while no
    // connection has yet been taken from the queue.
    if (address != nullptr && addressLength == nullptr) {
        SetLastError(WSAEFAULT);
        return INVALID_SOCKET;
    }
    int error = 0;
    qvws::Address peer;
    const int fd = qvws::Accept(Fd(s), &peer, error);
    if (fd < 0) {
        SetLastError(DWORD(error));
        return INVALID_SOCKET;
    }
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The family comes from the listening socket, and the type is fixed because only stream
        // sockets can accept. The lock is taken after Accept returns, as that call may wait.
        gSockets[SOCKET(fd)] = SocketState{state.family, SOCK_STREAM, false};
    }
    peer.port = qvws::FixedPort(qvws::PortSide::Printer, peer.port);
    if (address != nullptr) ToWindows(peer, address, addressLength);
    return SOCKET(fd);
} catch (...) {
    return qvplat::Failed(INVALID_SOCKET);
}

int WSAAPI shutdown(SOCKET s, int how)
{
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    // The three valid values run from SD_RECEIVE to SD_BOTH, so a range test is enough, and the
    // value is passed on unchanged.
    if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
    int error = 0;
    return qvws::Shutdown(Fd(s), how, error) == 0 ? 0 : Fail(error);
}

int WSAAPI send(SOCKET s, const char* buffer, int length, int flags)
{
    qvplat::guard::PrinterExchange("send");
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    // A null buffer is allowed with length 0. The negative test must come before the cast to
    // size_t below, where -1 would turn into an enormous count.
    if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT);
    if (flags != 0) return Fail(WSAEOPNOTSUPP);
    int error = 0;
    const long sent = qvws::Send(Fd(s), buffer, size_t(length), nullptr, state.nonBlocking, error);
    return sent < 0 ? Fail(error) : int(sent);
}

int WSAAPI sendto(SOCKET s, const char* buffer, int length, int flags, const struct sockaddr* to, int toLength)
{
    qvplat::guard::PrinterExchange("sendto");
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT);
    if (flags != 0) return Fail(WSAEOPNOTSUPP);
    qvws::Address address;
    // A destination counts only for datagram sockets. On a stream socket it is ignored without
    // being parsed, and the data goes to the connected peer.
    const bool addressed = to != nullptr && state.type == SOCK_DGRAM;
    if (addressed && !FromWindows(to, toLength, address)) return SOCKET_ERROR;
    address.port = qvws::MovedPort(qvws::PortSide::Printer, address.port);
    int error = 0;
    const long sent = qvws::Send(Fd(s), buffer, size_t(length), addressed ? &address : nullptr, state.nonBlocking, error);
    return sent < 0 ? Fail(error) : int(sent);
}

int WSAAPI WSASend(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD sent, DWORD flags, LPWSAOVERLAPPED overlapped,
                   LPWSAOVERLAPPED_COMPLETION_ROUTINE completion)
{
    qvplat::guard::PrinterExchange("WSASend");
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    // Only immediate sends are supported: an overlapped structure, a completion routine or any
    // flag fails before data is sent.
    if (overlapped != nullptr || completion != nullptr || flags != 0) return Fail(WSAEOPNOTSUPP);
    if (bufferCount > 0 && buffers == nullptr) return Fail(WSAEFAULT);
    std::vector<qvws::Piece> pieces(bufferCount);
    // The sum is 64 bits wide so that it cannot wrap. Two buffers of 0x80000000 bytes add up to
    // 0x100000000, which would read as 0 in a DWORD but here is seen to be too large.
    ULONGLONG total = 0;
    for (DWORD i = 0; i < bufferCount; ++i) {
        if (buffers[i].buf == nullptr && buffers[i].len > 0) return Fail(WSAEFAULT);
        pieces[i] = {buffers[i].buf, buffers[i].len};
        total += buffers[i].len;
    }
    // The count of bytes sent is a DWORD, as is what one call may send.
    if (total > 0xFFFFFFFFull) return Fail(WSAEINVAL);
    int error = 0;
    const long done = qvws::SendPieces(Fd(s), pieces.data(), pieces.size(), state.nonBlocking, error);
    if (done < 0) return Fail(error);
    // The count is optional for the caller and is written only on success; the return value itself
    // is 0, not the byte count as in send.
    if (sent != nullptr) *sent = DWORD(done);
    return 0;
}

int WSAAPI recv(SOCKET s, char* buffer, int length, int flags)
{
    qvplat::guard::PrinterExchange("recv");
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT);
    // MSG_PEEK is the one flag accepted. Masking it out leaves zero unless some other flag was
    // given.
    if ((flags & ~MSG_PEEK) != 0) return Fail(WSAEOPNOTSUPP);
    int error = 0;
    // Receive is told whether to wait, so the flag is inverted here, whereas Send takes
    // nonBlocking as it is. Swapping the two would make a non-blocking socket hang.
    const long n = qvws::Receive(Fd(s), buffer, size_t(length), (flags & MSG_PEEK) != 0, nullptr, !state.nonBlocking, error);
    return n < 0 ? Fail(error) : int(n);
}

int WSAAPI recvfrom(SOCKET s, char* buffer, int length, int flags, struct sockaddr* from, int* fromLength)
{
    qvplat::guard::PrinterExchange("recvfrom");
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT);
    if ((flags & ~MSG_PEEK) != 0) return Fail(WSAEOPNOTSUPP);
    if (from != nullptr && fromLength == nullptr) return Fail(WSAEFAULT);
    int error = 0;
    qvws::Address sender;
    const long n = qvws::Receive(Fd(s), buffer, size_t(length), (flags & MSG_PEEK) != 0, &sender, !state.nonBlocking, error);
    sender.port = qvws::FixedPort(qvws::PortSide::Printer, sender.port);
    // A datagram cut to the buffer still names its sender.
    if (n < 0 && error == WSAEMSGSIZE && from != nullptr && sender.family != 0) ToWindows(sender, from, fromLength);
    // The error is set after the address has been written, so a ToWindows failure on a cut
    // datagram cannot replace WSAEMSGSIZE.
    if (n < 0) return Fail(error);
    // A family of 0 means no sender was reported, and the caller's address buffer is then left
    // alone.
    if (from != nullptr && sender.family != 0 && !ToWindows(sender, from, fromLength)) return SOCKET_ERROR;
    return int(n);
}

int WSAAPI __WSAFDIsSet(SOCKET s, fd_set* set)
{
    if (set == nullptr) return 0;
    // Backs the FD_ISSET macro. The second bound keeps the scan inside the array even if fd_count
    // holds a larger number.
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i)
        if (set->fd_array[i] == s) return 1;
    return 0;
}

int WSAAPI select(int, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const struct timeval* timeout)
try {
    // A look without waiting holds nothing up.
    if (timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_usec != 0) qvplat::guard::PrinterExchange("select");
    if (!Started()) return Fail(WSANOTINITIALISED);
    std::vector<qvws::PollEntry> entries;
    // Merges one set into the poll list, with the member pointer choosing which question to ask. A
    // socket in both the read and write sets gets one entry with both flags. A null set adds
    // nothing; false means the count exceeds the array.
    auto add = [&entries](fd_set* set, bool qvws::PollEntry::*asked) -> bool {
        if (set == nullptr) return true;
        if (set->fd_count > FD_SETSIZE) return false;
        for (u_int i = 0; i < set->fd_count; ++i) {
            const int fd = Fd(set->fd_array[i]);
            qvws::PollEntry* entry = nullptr;
            for (auto& e : entries)
                if (e.fd == fd) entry = &e;
            if (entry == nullptr) {
                entries.push_back(qvws::PollEntry{});
                // The pointer is used only within this pass of the loop, since a later push_back
                // may move the entries.
                entry = &entries.back();
                entry->fd = fd;
            }
            entry->*asked = true;
        }
        return true;
    };
    if (!add(readSet, &qvws::PollEntry::read) || !add(writeSet, &qvws::PollEntry::write) ||
        !add(exceptSet, &qvws::PollEntry::except))
        return Fail(WSAEINVAL);
    // With no sockets at all the call fails rather than acting as a sleep, as Winsock does.
    if (entries.empty()) return Fail(WSAEINVAL);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // One unknown socket fails the whole call. This and the other argument checks come before
        // the sets are rewritten, so the caller gets them back unchanged.
        for (const auto& e : entries)
            if (gSockets.find(SOCKET(e.fd)) == gSockets.end()) return Fail(WSAENOTSOCK);
    }
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(WSAEINVAL);
    // No timeout becomes -1, which the negative check above keeps distinct from any given time;
    // zero stays zero. One second and 500000 microseconds make 1500000, or 3000000000 ns at a
    // scale of 2.0. Widening tv_sec first keeps the multiplication from overflowing 32 bits.
    const int64_t timeoutNs =
        timeout == nullptr ? -1 : ScaledNanoseconds(int64_t(timeout->tv_sec) * 1000000 + timeout->tv_usec);
    int error = 0;
    const int ready = qvws::Poll(entries, timeoutNs, error);
    if (ready < 0) return Fail(error);
    // Shrinks a set in place to the sockets that are ready. The write index never passes the read
    // index, so nothing unread is overwritten: {5, 7, 9} with 7 and 9 ready becomes {7, 9} with a
    // count of 2.
    auto keep = [&entries](fd_set* set, bool qvws::PollEntry::*answered) {
        if (set == nullptr) return;
        u_int kept = 0;
        for (u_int i = 0; i < set->fd_count; ++i) {
            for (const auto& e : entries) {
                if (e.fd == Fd(set->fd_array[i]) && e.*answered) {
                    set->fd_array[kept++] = set->fd_array[i];
                    break;
                }
            }
        }
        set->fd_count = kept;
    };
    keep(readSet, &qvws::PollEntry::readReady);
    keep(writeSet, &qvws::PollEntry::writeReady);
    keep(exceptSet, &qvws::PollEntry::exceptReady);
    return ready;
} catch (...) {
    return qvplat::Failed(SOCKET_ERROR);
}

int WSAAPI ioctlsocket(SOCKET s, LONG command, u_long* argument)
{
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    if (argument == nullptr) return Fail(WSAEFAULT);
    int error = 0;
    if (command == FIONBIO) {
        const bool on = *argument != 0;
        if (qvws::SetNonBlocking(Fd(s), on, error) != 0) return Fail(error);
        // The descriptor is switched first, so a failure leaves the table as it was. The entry is
        // looked up again because another thread may have closed the socket meanwhile.
        std::lock_guard<std::mutex> lock(gMutex);
        auto found = gSockets.find(s);
        if (found != gSockets.end()) found->second.nonBlocking = on;
        return 0;
    }
    if (command == FIONREAD) {
        int count = 0;
        if (qvws::BytesAvailable(Fd(s), count, error) != 0) return Fail(error);
        *argument = u_long(count);
        return 0;
    }
    return Fail(WSAEINVAL);
}

int WSAAPI setsockopt(SOCKET s, int level, int name, const char* value, int length)
{
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    if (value == nullptr) return Fail(WSAEFAULT);
    int error = 0;
    // Linger carries two fields instead of one number, so it is handled before OptionOf and has
    // its own size check.
    if (level == SOL_SOCKET && name == SO_LINGER) {
        if (length < int(sizeof(LINGER))) return Fail(WSAEFAULT);
        LINGER linger;
        std::memcpy(&linger, value, sizeof linger);
        return qvws::SetLinger(Fd(s), linger.l_onoff != 0, linger.l_linger, error) == 0 ? 0 : Fail(error);
    }
    qvws::Option option;
    if (!OptionOf(level, name, option)) return Fail(WSAENOPROTOOPT);
    // Windows takes a BOOL-sized value for most options and accepts a single byte for some.
    if (length < 1) return Fail(WSAEFAULT);
    // Starting from zero lets a short value fill just the low bytes on a little-endian machine: a
    // single byte 1 gives 1. Bytes past the fourth are ignored.
    uint32_t raw = 0;
    std::memcpy(&raw, value, length >= 4 ? 4 : size_t(length));
    // Ordinary options are signed, so 0xFFFFFFFF means -1. Timeouts below use the unsigned raw
    // value instead, as Windows gives them as a DWORD of milliseconds: 250 becomes 250000
    // microseconds, then 250000000 ns at a scale of 1.0.
    int64_t v = int32_t(raw);
    if (option == qvws::Option::ReceiveTimeout || option == qvws::Option::SendTimeout)
        v = ScaledNanoseconds(int64_t(raw) * 1000);
    return qvws::SetOption(Fd(s), option, v, error) == 0 ? 0 : Fail(error);
}

int WSAAPI getsockopt(SOCKET s, int level, int name, char* value, int* length)
{
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    // Results are written as four bytes whatever the option, so a smaller buffer is refused, even
    // for options that setsockopt accepts as one byte.
    if (value == nullptr || length == nullptr || *length < 4) return Fail(WSAEFAULT);
    qvws::Option option;
    if (!OptionOf(level, name, option)) return Fail(WSAENOPROTOOPT);
    int error = 0;
    int64_t v = 0;
    if (qvws::GetOption(Fd(s), option, v, error) != 0) return Fail(error);
    // Undoes the scaling of setsockopt. At a scale of 2.0, 250 ms was stored as 500000000 ns;
    // dividing by 1e6 and by 2.0 gives 250. Adding 0.5 rounds to nearest, so a tiny floating-point
    // loss does not read back as 249.
    if (option == qvws::Option::ReceiveTimeout || option == qvws::Option::SendTimeout)
        v = int64_t(double(v) / 1e6 / qvplat::TimeScale() + 0.5);
    const int32_t out = int32_t(v);
    std::memcpy(value, &out, 4);
    *length = 4;
    return 0;
}

int WSAAPI getsockname(SOCKET s, struct sockaddr* name, int* nameLength)
{
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    int error = 0;
    qvws::Address address;
    if (qvws::LocalAddress(Fd(s), address, error) != 0) return Fail(error);
    // Undoes the move made in bind, so the program sees its own port numbering and not the one in
    // use on the system.
    address.port = qvws::FixedPort(qvws::PortSide::Host, address.port);
    return ToWindows(address, name, nameLength) ? 0 : SOCKET_ERROR;
}

int WSAAPI getpeername(SOCKET s, struct sockaddr* name, int* nameLength)
{
    SocketState state;
    if (!Lookup(s, state)) return SOCKET_ERROR;
    int error = 0;
    qvws::Address address;
    if (qvws::PeerAddress(Fd(s), address, error) != 0) return Fail(error);
    address.port = qvws::FixedPort(qvws::PortSide::Printer, address.port);
    return ToWindows(address, name, nameLength) ? 0 : SOCKET_ERROR;
}

// ---- text conversions ---------------------------------------------------------------------------

INT WSAAPI inet_pton(INT family, PCSTR text, PVOID address)
{
    if (family != AF_INET && family != AF_INET6) return Fail(WSAEAFNOSUPPORT);
    if (text == nullptr || address == nullptr) return Fail(WSAEFAULT);
    return qvws::TextToAddress(family == AF_INET6 ? 6 : 4, text, static_cast<uint8_t*>(address));
}

INT WSAAPI InetPtonW(INT family, PCWSTR text, PVOID address)
{
    // Checked here because the loop reads the text; the family and the output pointer are left to
    // inet_pton.
    if (text == nullptr) return Fail(WSAEFAULT);
    char narrow[INET6_ADDRSTRLEN + 1];
    size_t i = 0;
    for (; text[i] != 0; ++i) {
        // Text that is too long or not ASCII cannot be an address, so the result is 0, the usual
        // answer for unparsable text, with no error set. Testing before the store also leaves room
        // for the terminator.
        if (i >= INET6_ADDRSTRLEN || text[i] > 0x7F) return 0;
        narrow[i] = char(text[i]);
    }
    narrow[i] = 0;
    return inet_pton(family, narrow, address);
}

PCSTR WSAAPI inet_ntop(INT family, const VOID* address, PSTR text, size_t size)
{
    if (family != AF_INET && family != AF_INET6) {
        SetLastError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if (address == nullptr || text == nullptr) {
        SetLastError(WSAEFAULT);
        return nullptr;
    }
    // The buffer size goes down with the address, and a failed conversion is reported as
    // WSAEINVAL.
    if (!qvws::AddressToText(family == AF_INET6 ? 6 : 4, static_cast<const uint8_t*>(address), text, size)) {
        SetLastError(WSAEINVAL);
        return nullptr;
    }
    return text;
}

PCWSTR WSAAPI InetNtopW(INT family, const VOID* address, PWSTR text, size_t size)
{
    char narrow[INET6_ADDRSTRLEN];
    if (text == nullptr) {
        SetLastError(WSAEFAULT);
        return nullptr;
    }
    if (inet_ntop(family, address, narrow, sizeof narrow) == nullptr) return nullptr;
    const size_t length = std::strlen(narrow);
    if (length + 1 > size) {
        SetLastError(WSAEINVAL);
        return nullptr;
    }
    // Running to length inclusive copies the terminating zero as well. Widening is a plain cast
    // because address text is ASCII.
    for (size_t i = 0; i <= length; ++i) text[i] = WCHAR(narrow[i]);
    return text;
}
