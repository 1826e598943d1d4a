// Winsock's Windows behaviour over BSD sockets: reference-counted start-up, Windows error numbers,
// select over socket values with a scaled time-out, whole sends without SIGPIPE, gather sends,
// datagram sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "winsock2.h"
#include "ws2tcpip.h"

namespace {

// Each test runs between one start-up and one clean-up of its own, which brings the count back to
// zero. WinsockStartup, which does not use this fixture, needs that zero when it begins.
class Winsock : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    }
    void TearDown() override { WSACleanup(); }

    // A connected TCP pair on loopback.
    void Pair(SOCKET& client, SOCKET& server)
    {
        // The port stays 0 in the zeroed address, so the system picks a free one and getsockname
        // reads it back for the connect.
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        SOCKADDR_IN address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        int length = sizeof address;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        client = socket(AF_INET, SOCK_STREAM, 0);
        // Completes before accept is called, because the listener's backlog takes the connection;
        // one thread can therefore set up both ends.
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        server = accept(listener, nullptr, nullptr);
        ASSERT_NE(server, INVALID_SOCKET);
        // The accepted socket does not depend on the listener, which can go now.
        closesocket(listener);
    }
};

// Follows the count from 0 to 2 and back: the first clean-up leaves 1, so sockets still work, the
// second leaves 0, and the third has nothing to undo and must fail.
TEST(WinsockStartup, CallsNeedAStartupAndCleanupsAreCounted)
{
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(WSACleanup(), 0);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);  // one start-up still stands
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(Winsock, WindowsErrorNumbers)
{
    EXPECT_EQ(closesocket(SOCKET(12345)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(socket(AF_INET6 + 1, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);

    // Nobody listens on this port: connection refused.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
    SOCKADDR_IN address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 and closing again yields a port number that was free a moment ago.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(s);

    // A port in use.
    SOCKET a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    // Back to 0 so that the first datagram socket gets a fresh port; the second then asks for
    // exactly that one. Neither has set address reuse, so the second bind must fail.
    address.sin_port = 0;
    ASSERT_EQ(bind(a, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    getsockname(a, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(bind(b, reinterpret_cast<sockaddr*>(&address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    closesocket(a);
    closesocket(b);
}

TEST_F(Winsock, SelectTimesOutOnScaledTimeAndSeesData)
{
    SOCKET client, server;
    Pair(client, server);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(server, &set);
    timeval wait{2, 0};  // 2 s of system time
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(select(0, &set, nullptr, nullptr, &wait), 0);
    // 100 ms less than the 2 s asked for, as slack for the coarse steps of the tick count.
    EXPECT_GE(GetTickCount64() - start, 1900u);
    EXPECT_EQ(set.fd_count, 0u);

    ASSERT_EQ(send(client, "x", 1, 0), 1);
    // The time-out has emptied the set, so both sockets are added without another FD_ZERO. Only
    // the server end has data, and select must take the client out.
    FD_SET(server, &set);
    FD_SET(client, &set);
    EXPECT_EQ(select(0, &set, nullptr, nullptr, &wait), 1);
    EXPECT_TRUE(FD_ISSET(server, &set));
    EXPECT_FALSE(FD_ISSET(client, &set));
    closesocket(client);
    closesocket(server);
}

TEST_F(Winsock, SendToAClosedPeerFailsWithoutASignal)
{
    SOCKET client, server;
    Pair(client, server);
    closesocket(server);
    std::vector<char> block(1 << 20, 'a');
    int result = 0;
    // The first sends may still succeed, since data can be buffered before the peer's reset
    // arrives. Blocks of 1 MiB are repeated, at most 8 times, until one fails.
    for (int i = 0; i < 8 && result != SOCKET_ERROR; ++i) result = send(client, block.data(), int(block.size()), 0);
    EXPECT_EQ(result, SOCKET_ERROR);
    // Holds whether the system reports EPIPE or ECONNRESET, as WsaError maps both to this number.
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    closesocket(client);
}

// A gather send larger than the socket's buffers goes out whole and in order, across the partial
// sends of the pieces' boundaries; overlapped operation is refused.
TEST_F(Winsock, GatherSendKeepsThePiecesInOrder)
{
    SOCKET client, server;
    Pair(client, server);
    const int small = 4096;
    // A small send buffer against a 3 MiB body makes the sender wait for the reader again and
    // again.
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small), 0);
    std::vector<char> head(28), body(3 << 20), tail(3);
    for (size_t i = 0; i < head.size(); ++i) head[i] = char(0xA0 + i);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: i = 0 gives 0, while i =
    // 256 gives 1793, which is 1 as a byte. A block that is lost or moved therefore shows in the
    // comparison.
    for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 + i / 251);
    tail = {'x', 'y', 'z'};
    std::vector<char> expected = head;
    expected.insert(expected.end(), body.begin(), body.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    std::vector<char> received;
    // Has to run beside the send: WSASend blocks until everything is out, and with nobody reading
    // it would never return.
    std::thread reader([&] {
        std::vector<char> buffer(65536);
        while (received.size() < expected.size()) {
            const int n = recv(server, buffer.data(), int(buffer.size()), 0);
            if (n <= 0) return;
            received.insert(received.end(), buffer.data(), buffer.data() + n);
        }
    });
    // The empty piece with a null pointer checks that a length of 0 is passed over. Four pieces
    // are also the most that SendPieces keeps in its local array.
    WSABUF pieces[] = {{ULONG(head.size()), head.data()}, {0, nullptr}, {ULONG(body.size()), body.data()},
                       {ULONG(tail.size()), tail.data()}};
    DWORD sent = 0;
    EXPECT_EQ(WSASend(client, pieces, 4, &sent, 0, nullptr, nullptr), 0);
    // `received` belongs to the reader thread until this join; comparing it earlier would be a
    // data race.
    reader.join();
    EXPECT_EQ(sent, DWORD(expected.size()));
    EXPECT_TRUE(received == expected);

    WSAOVERLAPPED overlapped{};
    EXPECT_EQ(WSASend(client, pieces, 1, &sent, 0, &overlapped, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEOPNOTSUPP);
    closesocket(client);
    closesocket(server);
}

TEST_F(Winsock, NonBlockingReceiveAndLongDatagrams)
{
    SOCKET a = socket(AF_INET, SOCK_DGRAM, 0);
    SOCKADDR_IN address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(a, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    getsockname(a, reinterpret_cast<sockaddr*>(&address), &length);
    u_long on = 1;
    // From here a receive with nothing waiting fails at once with "would block" and does not hang
    // the test.
    ASSERT_EQ(ioctlsocket(a, FIONBIO, &on), 0);
    char buffer[8];
    EXPECT_EQ(recv(a, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    const char text[] = "longer than eight";
    // The socket sends to its own address. The text is 17 characters and its final zero, so 18
    // bytes meet a buffer of 8.
    ASSERT_EQ(sendto(a, text, sizeof text, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), int(sizeof text));
    SOCKADDR_STORAGE from{};
    int fromLength = sizeof from;
    // A busy machine may hand the datagram over later: it is waited for (the time-out is system
    // time, here a minute of real time at the tests' scale).
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(a, &readable);
    timeval ceiling{6000, 0};
    ASSERT_EQ(select(0, &readable, nullptr, nullptr, &ceiling), 1);
    EXPECT_EQ(recvfrom(a, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    // Although the receive failed, the first 8 bytes and the sender's address must have been
    // delivered.
    EXPECT_EQ(std::memcmp(buffer, text, sizeof buffer), 0);
    EXPECT_EQ(from.ss_family, AF_INET);
    closesocket(a);
}

// Runs without the fixture, so the conversions and the last error have to work with no start-up.
TEST(WinsockText, AddressConversions)
{
    BYTE bytes[16] = {};
    EXPECT_EQ(inet_pton(AF_INET, "10.1.2.3", bytes), 1);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(InetPtonW(AF_INET6, u"ff12::80:8800:1", bytes), 1);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[15], 1);
    // Three parts are not an IPv4 address. The refusal must also leave `bytes` untouched, since
    // the IPv6 address stored there is turned back into text below.
    EXPECT_EQ(inet_pton(AF_INET, "10.1.2", bytes), 0);
    WCHAR text[INET6_ADDRSTRLEN];
    ASSERT_NE(InetNtopW(AF_INET6, bytes, text, INET6_ADDRSTRLEN), nullptr);
    EXPECT_EQ(std::u16string(text), u"ff12::80:8800:1");
    char small[4];
    // The text needs 16 characters with its final zero, and the buffer has 4.
    EXPECT_EQ(inet_ntop(AF_INET6, bytes, small, sizeof small), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

}  // namespace
