/*
 * Carries out socket operations on POSIX descriptors for a caller that speaks in Winsock's terms,
 * translating addresses, options and error numbers on the way in and out. Addresses pass through
 * ToPosix before a system call and through FromPosix after it, options go through PosixOption, and
 * most failed calls end in Fail, which reads errno. Sends to a connected peer, whole or in pieces,
 * meet in SendPieces. Accept, Receive and Poll hold a RestingOutside object across a wait that has
 * no end of its own. Nothing is remembered between calls: the state lives in the descriptor.
 */
#include "bsd.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "qvplat/settle.h"

namespace qvws {

namespace {

// A read or accept on the socket would wait without end: it blocks and has no receive time-out.
// Asked only for a test driver (qvplat/settle.h): such a wait is the peer's to end.
bool WaitsWithoutEnd(int fd)
{
    // Undriven runs return here and spend no further system calls before an accept or receive.
    if (!qvplat::settle::Driven()) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    // A descriptor that fcntl refuses counts as not waiting, so the accept or recvfrom that
    // follows is the one to report the error.
    if (flags < 0 || (flags & O_NONBLOCK) != 0) return false;
    timeval timeout{};
    socklen_t size = sizeof timeout;
    return ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size) == 0 && timeout.tv_sec == 0 &&
           timeout.tv_usec == 0;
}

// Takes an errno value, from a failed call or from SO_ERROR. A number without a case reads as
// 10022, the same as EINVAL, and so does 0: callers must rule out "no error" first, as GetOption
// does.
int WsaError(int error)
{
    switch (error) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    // On Linux EAGAIN has the same value, so this case covers both names and a separate EAGAIN
    // label would not compile.
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10035;  // a non-blocking connect under way reads as "would block"
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    // A send to a peer that has gone may end in either number, depending on whether its reset was
    // already reported, so both give one Windows error.
    case ECONNRESET: case EPIPE: return 10054;
    case ENOBUFS: case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return 10022;
    }
}

// Must run straight after the failed call, before anything else can change errno. On success
// callers leave `error` as it was.
int Fail(int& error)
{
    error = WsaError(errno);
    return -1;
}

// Returns the length that belongs to the family, which bind, connect and sendto need. Any family
// but 6, also 0, is laid out as IPv4. The address bytes are already in network order and are
// copied as they are; only the port is swapped.
socklen_t ToPosix(const Address& address, sockaddr_storage& storage)
{
    std::memset(&storage, 0, sizeof storage);
    if (address.family == 6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        // Not byte-swapped here or in FromPosix, so the value keeps whatever order the caller
        // uses.
        in6->sin6_flowinfo = address.flowInfo;
        std::memcpy(&in6->sin6_addr, address.bytes, 16);
        in6->sin6_scope_id = address.scopeId;
        return sizeof(sockaddr_in6);
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.port);
    std::memcpy(&in4->sin_addr, address.bytes, 4);
    return sizeof(sockaddr_in);
}

// Resets the address first, so that a family other than IPv4 or IPv6 leaves family 0 and no
// remains of an earlier result.
void FromPosix(const sockaddr_storage& storage, Address& address)
{
    address = Address{};
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        address.family = 6;
        address.port = ntohs(in6->sin6_port);
        address.flowInfo = in6->sin6_flowinfo;
        std::memcpy(address.bytes, &in6->sin6_addr, 16);
        address.scopeId = in6->sin6_scope_id;
    } else if (storage.ss_family == AF_INET) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&storage);
        address.family = 4;
        address.port = ntohs(in4->sin_port);
        std::memcpy(address.bytes, &in4->sin_addr, 4);
    }
}

// Leaves level and name alone when it returns false. The switch has no default, so a compiler can
// warn about an enumerator that was added without a case.
bool PosixOption(Option option, int& level, int& name)
{
    switch (option) {
    case Option::ReuseAddress: level = SOL_SOCKET; name = SO_REUSEADDR; return true;
    case Option::Broadcast: level = SOL_SOCKET; name = SO_BROADCAST; return true;
    case Option::KeepAlive: level = SOL_SOCKET; name = SO_KEEPALIVE; return true;
    case Option::ReceiveBuffer: level = SOL_SOCKET; name = SO_RCVBUF; return true;
    case Option::SendBuffer: level = SOL_SOCKET; name = SO_SNDBUF; return true;
    case Option::ReceiveTimeout: level = SOL_SOCKET; name = SO_RCVTIMEO; return true;
    case Option::SendTimeout: level = SOL_SOCKET; name = SO_SNDTIMEO; return true;
    case Option::Error: level = SOL_SOCKET; name = SO_ERROR; return true;
    case Option::Type: level = SOL_SOCKET; name = SO_TYPE; return true;
    case Option::AcceptConnections: level = SOL_SOCKET; name = SO_ACCEPTCONN; return true;
    case Option::TcpNoDelay: level = IPPROTO_TCP; name = TCP_NODELAY; return true;
    case Option::V6Only: level = IPPROTO_IPV6; name = IPV6_V6ONLY; return true;
    case Option::V6MulticastInterface: level = IPPROTO_IPV6; name = IPV6_MULTICAST_IF; return true;
    case Option::V6MulticastHops: level = IPPROTO_IPV6; name = IPV6_MULTICAST_HOPS; return true;
    case Option::V6MulticastLoop: level = IPPROTO_IPV6; name = IPV6_MULTICAST_LOOP; return true;
    case Option::V6UnicastHops: level = IPPROTO_IPV6; name = IPV6_UNICAST_HOPS; return true;
    case Option::V4MulticastInterface: level = IPPROTO_IP; name = IP_MULTICAST_IF; return true;
    case Option::V4MulticastTtl: level = IPPROTO_IP; name = IP_MULTICAST_TTL; return true;
    case Option::V4MulticastLoop: level = IPPROTO_IP; name = IP_MULTICAST_LOOP; return true;
    }
    return false;
}

}  // namespace

// Type 1 is a stream and any other type a datagram socket; any family but 6 becomes IPv4.
// GetOption turns the type back by the same numbers.
int Socket(int family, int type, int protocol, int& error)
{
    const int posixFamily = family == 6 ? AF_INET6 : AF_INET;
    // Close-on-exec keeps a program started by this process from inheriting the socket and holding
    // its port or connection open.
    const int posixType = (type == 1 ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC;
    const int fd = ::socket(posixFamily, posixType, protocol);
    if (fd < 0) return Fail(error);
    if (family == 6) {
        // Windows sockets of the IPv6 family are IPv6-only unless asked otherwise.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    return fd;
}

// Not repeated on EINTR, unlike the waits below: Linux has released the descriptor by then, and a
// second close could hit one that another thread has just been given.
int Close(int fd, int& error) { return ::close(fd) == 0 ? 0 : Fail(error); }

int Bind(int fd, const Address& address, int& error)
{
    sockaddr_storage storage;
    const socklen_t length = ToPosix(address, storage);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 ? 0 : Fail(error);
}

// On a non-blocking socket the first call normally fails with EINPROGRESS, which reaches the
// caller as 10035 while the connection goes on being made.
int Connect(int fd, const Address& address, int& error)
{
    sockaddr_storage storage;
    const socklen_t length = ToPosix(address, storage);
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) return 0;
        if (errno != EINTR) return Fail(error);
    }
}

int Listen(int fd, int backlog, int& error) { return ::listen(fd, backlog) == 0 ? 0 : Fail(error); }

int Accept(int fd, Address* peer, int& error)
{
    // Zeroed so that FromPosix finds family 0 if the system writes no address.
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    int accepted;
    // Lives until the function returns, so it spans every retry of the loop. Fail has read errno
    // before its destructor runs.
    const qvplat::settle::RestingOutside resting(WaitsWithoutEnd(fd));
    do {
        // The close-on-exec flag is not inherited from the listening socket and has to be asked
        // for again.
        accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) return Fail(error);
    if (peer != nullptr) FromPosix(storage, *peer);
    return accepted;
}

// Follows Winsock's numbering: 0 stops receiving, 1 stops sending, and any other value stops both.
int Shutdown(int fd, int how, int& error)
{
    const int posixHow = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(fd, posixHow) == 0 ? 0 : Fail(error);
}

// Without an address the data goes to SendPieces as a single piece, which also repeats partial
// sends. With one, a single successful sendto is the whole job, since a datagram goes out whole or
// not at all.
long Send(int fd, const void* data, size_t length, const Address* to, bool once, int& error)
{
    if (to == nullptr) {
        const Piece whole = {data, length};
        return SendPieces(fd, &whole, 1, once, error);
    }
    sockaddr_storage storage;
    const socklen_t toLength = ToPosix(*to, storage);
    for (;;) {
        // MSG_NOSIGNAL turns the signal for a broken connection into EPIPE, which WsaError reports
        // as 10054.
        const ssize_t n = ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&storage), toLength);
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        // A blocking socket that runs into its send time-out reports a time-out, as Windows does.
        if (!once && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            error = 10060;
            return -1;
        }
        return Fail(error);
    }
}

// Builds a gather list and calls sendmsg until the total is out; with `once` the first successful
// call ends it, whatever it took. The caller's pieces stay unchanged, because the stepping works
// on the copied list.
long SendPieces(int fd, const Piece* pieces, size_t count, bool once, int& error)
{
    // Up to four pieces use this array and need no heap allocation; `many` then stays empty.
    iovec few[4];
    std::vector<iovec> many(count > 4 ? count : 0);
    iovec* vector = count > 4 ? many.data() : few;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        vector[i] = {const_cast<void*>(pieces[i].data), pieces[i].length};
        total += pieces[i].length;
    }
    msghdr message{};
    message.msg_iov = vector;
    message.msg_iovlen = count;
    size_t sent = 0;
    // At least one call: an empty datagram is still a datagram.
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (sent > 0 && once) break;
            // When the socket blocks, EAGAIN can only mean that its send time-out ran out, hence
            // 10060 and not "would block".
            if (!once && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                error = 10060;
                return -1;
            }
            return Fail(error);
        }
        sent += size_t(n);
        if (once || sent >= total) break;
        // Step over what went out: whole pieces, then into the first one left.
        size_t done = size_t(n);
        // With pieces of 28, 0 and 5000 bytes and 1000 sent, 28 is taken off and the empty piece
        // passed, which leaves 972 to skip in the third. Comparing with >= is what moves past
        // empty pieces and those that were used up exactly.
        while (message.msg_iovlen > 0 && done >= message.msg_iov->iov_len) {
            done -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov->iov_base = static_cast<uint8_t*>(message.msg_iov->iov_base) + done;
            message.msg_iov->iov_len -= done;
        }
    }
    return long(sent);
}

// `blocking` must match the socket's mode: it decides whether EAGAIN means an expired time-out
// (10060) or no data yet (10035). A result of 0 is the end of a stream or an empty datagram.
long Receive(int fd, void* buffer, size_t length, bool peek, Address* from, bool blocking, int& error)
{
    // For a TCP stream Linux fills in no sender, and the zeroed storage then gives the caller
    // family 0.
    sockaddr_storage storage{};
    socklen_t fromLength = sizeof storage;
    // MSG_TRUNC reports a datagram's full size; on a stream it would discard data instead.
    int type = 0;
    socklen_t typeLength = sizeof type;
    ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength);
    const bool datagram = type == SOCK_DGRAM;
    const int flags = (peek ? MSG_PEEK : 0) | (datagram ? MSG_TRUNC : 0);
    ssize_t n;
    const qvplat::settle::RestingOutside resting(blocking && WaitsWithoutEnd(fd));
    do {
        n = ::recvfrom(fd, buffer, length, flags, reinterpret_cast<sockaddr*>(&storage), &fromLength);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (blocking && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            error = 10060;
            return -1;
        }
        return Fail(error);
    }
    // Done before the size check, so the sender is known even when the datagram turns out too
    // long.
    if (from != nullptr) FromPosix(storage, *from);
    // With MSG_TRUNC an 18-byte datagram read into 8 bytes gives n = 18: the buffer holds the
    // first 8 and the call fails. Without the flag n would be 8 and the loss would go unseen.
    if (datagram && size_t(n) > length) {
        error = 10040;
        return -1;
    }
    return long(n);
}

// Asks ppoll with one pollfd per entry, at the same index, and writes the answers back into the
// entries.
int Poll(std::vector<PollEntry>& entries, int64_t timeoutNs, int& error)
{
    std::vector<pollfd> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // ppoll ignores a negative descriptor, so an entry left at its default of -1 is never
        // ready.
        fds[i].fd = entries[i].fd;
        fds[i].events = short((entries[i].read ? POLLIN : 0) | (entries[i].write ? POLLOUT : 0) |
                              (entries[i].except ? POLLPRI : 0));
    }
    timespec timeout{};
    if (timeoutNs >= 0) {
        // 2500000000 ns becomes 2 s and 500000000 ns. Zero gives a poll that returns at once; a
        // negative time-out passes a null pointer instead and waits without end.
        timeout.tv_sec = time_t(timeoutNs / 1000000000);
        timeout.tv_nsec = long(timeoutNs % 1000000000);
    }
    int n;
    const qvplat::settle::RestingOutside resting(timeoutNs < 0 && qvplat::settle::Driven());
    do {
        n = ::ppoll(fds.data(), fds.size(), timeoutNs >= 0 ? &timeout : nullptr, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(error);
    int ready = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const short got = fds[i].revents;
        // A descriptor that is not open fails the whole call, in place of marking just its own
        // entry.
        if (got & POLLNVAL) {
            error = 10038;
            return -1;
        }
        // A closed or failed connection reads as readable: the next recv tells which.
        entries[i].readReady = entries[i].read && (got & (POLLIN | POLLHUP | POLLERR)) != 0;
        entries[i].writeReady = entries[i].write && (got & POLLOUT) != 0;
        // An error condition answers both read and except, if both were asked for.
        entries[i].exceptReady = entries[i].except && (got & (POLLPRI | POLLERR)) != 0;
        // Counts answers, not entries: one that is both readable and writable adds 2.
        ready += int(entries[i].readReady) + int(entries[i].writeReady) + int(entries[i].exceptReady);
    }
    return ready;
}

int SetNonBlocking(int fd, bool on, int& error)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return Fail(error);
    // Starts from the current flags so that the other status flags survive the change.
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, wanted) == 0 ? 0 : Fail(error);
}

int BytesAvailable(int fd, int& count, int& error)
{
    int n = 0;
    // For a datagram socket Linux gives the size of the next datagram, not the sum of all that
    // wait.
    if (::ioctl(fd, FIONREAD, &n) != 0) return Fail(error);
    count = n;
    return 0;
}

int SetOption(int fd, Option option, int64_t value, int& error)
{
    int level = 0, name = 0;
    if (!PosixOption(option, level, name)) {
        error = 10042;
        return -1;
    }
    if (option == Option::ReceiveTimeout || option == Option::SendTimeout) {
        timeval tv{};
        tv.tv_sec = time_t(value / 1000000000);
        tv.tv_usec = suseconds_t((value % 1000000000) / 1000);
        // A zero timeval means no time-out at all, so 500 ns, which rounds down to 0 us, is raised
        // to 1 us to remain a limit.
        if (value > 0 && tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
        return ::setsockopt(fd, level, name, &tv, sizeof tv) == 0 ? 0 : Fail(error);
    }
    // The system reads these four bytes as an in_addr for V4MulticastInterface, so that value must
    // hold the address in network order.
    int v = int(value);
    if (::setsockopt(fd, level, name, &v, sizeof v) != 0) return Fail(error);
    if (option == Option::ReuseAddress) {
        // Windows lets a second socket that asks for address reuse bind a datagram port in use.
        int type = 0;
        socklen_t typeLength = sizeof type;
        // SO_REUSEPORT gets the same value, so switching reuse off clears both. Its result is not
        // passed on. Streams keep plain SO_REUSEADDR.
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &v, sizeof v);
    }
    return 0;
}

int GetOption(int fd, Option option, int64_t& value, int& error)
{
    int level = 0, name = 0;
    if (!PosixOption(option, level, name)) {
        error = 10042;
        return -1;
    }
    if (option == Option::ReceiveTimeout || option == Option::SendTimeout) {
        timeval tv{};
        socklen_t length = sizeof tv;
        if (::getsockopt(fd, level, name, &tv, &length) != 0) return Fail(error);
        // The reverse of SetOption: 1 s and 500000 us give 1500000000. No time-out reads as 0.
        value = int64_t(tv.tv_sec) * 1000000000 + int64_t(tv.tv_usec) * 1000;
        return 0;
    }
    int v = 0;
    socklen_t length = sizeof v;
    if (::getsockopt(fd, level, name, &v, &length) != 0) return Fail(error);
    if (option == Option::Type) v = v == SOCK_STREAM ? 1 : 2;
    // Reading SO_ERROR also clears it, so a pending error is reported once. Zero is kept from
    // WsaError, which would make it 10022.
    if (option == Option::Error && v != 0) v = WsaError(v);
    value = v;
    return 0;
}

int SetLinger(int fd, bool on, int seconds, int& error)
{
    // On with 0 seconds makes a later close drop unsent data and reset the connection.
    linger value{on ? 1 : 0, seconds};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : Fail(error);
}

namespace {
// getsockname and getpeername share one signature, so the caller passes the one it wants. The
// address is written on success only; asking for the peer of an unconnected socket gives 10057.
int NameOf(int (*query)(int, sockaddr*, socklen_t*), int fd, Address& address, int& error)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (query(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return Fail(error);
    FromPosix(storage, address);
    return 0;
}
}  // namespace

int LocalAddress(int fd, Address& address, int& error) { return NameOf(::getsockname, fd, address, error); }
int PeerAddress(int fd, Address& address, int& error) { return NameOf(::getpeername, fd, address, error); }

bool IsSocket(int fd)
{
    struct stat info;
    // A closed descriptor fails fstat and reads as false; info is looked at only after success.
    return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

int TextToAddress(int family, const char* text, uint8_t* bytes)
{
    // Writes 4 or 16 bytes, so the caller's buffer must fit the family. An unknown family cannot
    // occur here, and every result but 1 becomes 0.
    return ::inet_pton(family == 6 ? AF_INET6 : AF_INET, text, bytes) == 1 ? 1 : 0;
}

bool AddressToText(int family, const uint8_t* bytes, char* text, size_t size)
{
    // Fails when size cannot hold the text and its final zero; the reason stays in errno and is
    // not translated.
    return ::inet_ntop(family == 6 ? AF_INET6 : AF_INET, bytes, text, socklen_t(size)) != nullptr;
}

}  // namespace qvws
