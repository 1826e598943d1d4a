// The printer's fixed ports moved by settings of the system root: a host socket that binds and
// addresses 50721 meets a printer on PrinterPortBase+1, and both ends read the fixed numbers back
// where the library looks at them.
#include <gtest/gtest.h>

#include "qvplat/settings.h"
#include "sysroot_fixture.h"
#include "winsock2.h"
#include "ws2tcpip.h"

namespace {

SOCKADDR_IN Loopback(u_short port)
{
    SOCKADDR_IN address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

class MovedPorts : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};

TEST_F(MovedPorts, BindsSendsAndAnswersFollowTheRootsSettings)
{
    // Bases where four ports in a row are free: the printer's one is taken first, unchanged.
    SOCKET printer = INVALID_SOCKET;
    u_short printerBase = 0;
    for (u_short base = 41000; base < 64000 && printer == INVALID_SOCKET; base += 997) {
        printer = socket(AF_INET, SOCK_DGRAM, 0);
        SOCKADDR_IN at = Loopback(static_cast<u_short>(base + 1));
        if (bind(printer, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
            printerBase = base;
        } else {
            closesocket(printer);
            printer = INVALID_SOCKET;
        }
    }
    ASSERT_NE(printer, INVALID_SOCKET);
    ASSERT_TRUE(qvplat::SetSystemSetting("PrinterPortBase", std::to_string(printerBase)));

    SOCKET host = socket(AF_INET, SOCK_DGRAM, 0);
    SOCKADDR_IN own = Loopback(50721);
    u_short hostBase = 0;
    for (u_short base = static_cast<u_short>(printerBase + 8); base < 65000; base += 13) {
        ASSERT_TRUE(qvplat::SetSystemSetting("HostPortBase", std::to_string(base)));
        if (bind(host, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0) {
            hostBase = base;
            break;
        }
    }
    ASSERT_NE(hostBase, 0);
    SOCKADDR_IN seen{};
    int length = sizeof seen;
    ASSERT_EQ(getsockname(host, reinterpret_cast<sockaddr*>(&seen), &length), 0);
    EXPECT_EQ(ntohs(seen.sin_port), 50721);

    // The request reaches the moved printer port from the moved host port.
    SOCKADDR_IN to = Loopback(50721);
    ASSERT_EQ(sendto(host, "ask", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
    char buffer[8];
    SOCKADDR_IN from{};
    length = sizeof from;
    ASSERT_EQ(recvfrom(printer, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length), 3);
    EXPECT_EQ(ntohs(from.sin_port), hostBase + 1);

    // The answer reads as coming from the printer's fixed port.
    ASSERT_EQ(sendto(printer, "yes", 3, 0, reinterpret_cast<sockaddr*>(&from), length), 3);
    length = sizeof from;
    ASSERT_EQ(recvfrom(host, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length), 3);
    EXPECT_EQ(ntohs(from.sin_port), 50721);

    // Ports outside the four, and a root without the settings, stay where they are.
    ASSERT_TRUE(qvplat::SetSystemSetting("PrinterPortBase", ""));
    SOCKET other = socket(AF_INET, SOCK_DGRAM, 0);
    SOCKADDR_IN any = Loopback(0);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(sendto(other, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(printer, &ready);
    timeval none = {0, 200000};
    EXPECT_EQ(select(0, &ready, nullptr, nullptr, &none), 0);
    for (SOCKET s : {printer, host, other}) closesocket(s);
}

}  // namespace
