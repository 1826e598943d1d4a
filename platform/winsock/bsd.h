// The BSD-socket side of Winsock: plain operations on file descriptors with neutral address and
// option types, so that the Windows-layout side (api.cpp) never sees a POSIX header. Failures
// return -1 and put the Windows error number (WSAE...) into `error`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvws {

struct Address {
    int family = 0;  // 4 or 6; 0 none
    uint8_t bytes[16] = {};
    uint16_t port = 0;  // host order
    uint32_t flowInfo = 0;
    uint32_t scopeId = 0;
};

enum class Option {
    ReuseAddress, Broadcast, KeepAlive, ReceiveBuffer, SendBuffer, ReceiveTimeout, SendTimeout,
    Error, Type, AcceptConnections, TcpNoDelay, V6Only, V6MulticastInterface, V6MulticastHops,
    V6MulticastLoop, V6UnicastHops, V4MulticastInterface, V4MulticastTtl, V4MulticastLoop,
};

struct PollEntry {
    int fd = -1;
    bool read = false, write = false, except = false;           // asked
    bool readReady = false, writeReady = false, exceptReady = false;  // answered
};

int Socket(int family, int type, int protocol, int& error);
int Close(int fd, int& error);
int Bind(int fd, const Address& address, int& error);
int Connect(int fd, const Address& address, int& error);
int Listen(int fd, int backlog, int& error);
int Accept(int fd, Address* peer, int& error);
int Shutdown(int fd, int how, int& error);
// Sends everything unless `once` (a non-blocking socket), never raising SIGPIPE. A time-out of a
// blocking socket gives WSAETIMEDOUT.
long Send(int fd, const void* data, size_t length, const Address* to, bool once, int& error);
// One send of several pieces, in their order, on a connected socket; the same rules as Send.
struct Piece {
    const void* data;
    size_t length;
};
long SendPieces(int fd, const Piece* pieces, size_t count, bool once, int& error);
// A datagram larger than the buffer fills it and fails with WSAEMSGSIZE.
long Receive(int fd, void* buffer, size_t length, bool peek, Address* from, bool blocking, int& error);
// timeoutNs < 0: no end. Returns the number of entries with something ready.
int Poll(std::vector<PollEntry>& entries, int64_t timeoutNs, int& error);
int SetNonBlocking(int fd, bool on, int& error);
int BytesAvailable(int fd, int& count, int& error);
// Time-outs are given in real nanoseconds; other options as integers.
int SetOption(int fd, Option option, int64_t value, int& error);
int GetOption(int fd, Option option, int64_t& value, int& error);
int SetLinger(int fd, bool on, int seconds, int& error);
int LocalAddress(int fd, Address& address, int& error);
int PeerAddress(int fd, Address& address, int& error);
bool IsSocket(int fd);

// Text conversions: 1 done, 0 not an address of the family.
int TextToAddress(int family, const char* text, uint8_t* bytes);
bool AddressToText(int family, const uint8_t* bytes, char* text, size_t size);

}  // namespace qvws
