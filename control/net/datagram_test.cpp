// The request channel over UDP, in a private test network: the library binds the printer's port
// 50721 itself, so the emulated printer lives in its own namespace behind a veth pair.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "netns_fixture.h"
#include "qvnet.h"
#include "test_peers.h"

namespace {

using nettest::Bytes;
using nettest::kReplyCeilingMs;

// Runs the request channel across two network namespaces: the library's calls run on the host
// side, and StartPrinter brings up the emulated printer on the other. A test then connects on
// NetChannelRequest and uses StatusPoll, which sends one status request and reads one reply, or
// P_CheckReply alone to see what else has arrived. The sequence number given to a poll tells the
// replies apart. Faults are queued on the printer before the poll they are meant for. One test
// starts no printer, since it only needs the port to be taken.
class RequestChannel : public qvtest::NetNamespaceTest {
protected:
    void StartPrinter()
    {
        qvemu::NetFrontConfig config;
        config.ipv4 = kPrinterIpv4;
        config.ipv6 = kPrinterIpv6;
        config.foreignIpv4 = kForeignIpv4;
        config.foreignIpv6 = kForeignIpv6;
        // A socket belongs to the namespace it is created in, so the front is built and started
        // inside this callback. The outcome is carried out in started_ and checked afterwards.
        net_.RunInPrinterNamespace([&] {
            front_ = std::make_unique<qvemu::NetFront>(emulator_, config);
            started_ = front_->Start();
        });
        ASSERT_TRUE(started_) << front_->Error();
    }
    void TearDown() override
    {
        if (front_) front_->Stop();
    }

    // One status poll as the status monitor makes it: the result of P_CheckReply.
    // Waits are generous: a loaded machine under the small test time scale may take a while to
    // answer the first datagram of a namespace, and a passing test never waits them out.
    int StatusPoll(NetConnection* connection, int sequence, int& replySequence, int& kind, int waitMs = 60000)
    {
        PrinterInfoRequest request;
        BYTE* packet = reinterpret_cast<BYTE*>(&request);
        U_Set1stPrinterInfo(1, packet);
        U_SetNextPrinterInfo(62, packet);
        DWORD error = 0;
        // 99 is none of the results the tests expect, so a request that could not be sent is not
        // mistaken for an answer.
        if (P_FlushStatusReq(connection, &error, &sequence, packet, 0) != 0) return 99;
        DWORD status = 0;
        int bodyLength = 0;
        BYTE body[kNetReplyBodyMax];
        return P_CheckReply(connection, &status, &replySequence, &kind, body, &bodyLength, waitMs);
    }

    static constexpr const char* kPrinterIpv4 = qvtest::NetNamespaces::kPrinterIpv4;
    static constexpr const char* kPrinterIpv6 = qvtest::NetNamespaces::kPrinterIpv6;
    static constexpr const char* kForeignIpv4 = qvtest::NetNamespaces::kForeignIpv4;
    static constexpr const char* kForeignIpv6 = qvtest::NetNamespaces::kForeignIpv6;
    // Declared before the front that works on it, so it is destroyed after it.
    qvemu::Emulator emulator_;
    std::unique_ptr<qvemu::NetFront> front_;
    bool started_ = false;
};

TEST_F(RequestChannel, StatusPollOverIpv4AndIpv6)
{
    StartPrinter();
    for (const char* address : {kPrinterIpv4, kPrinterIpv6}) {
        SCOPED_TRACE(address);
        const bool ipv6 = std::string(address).find(':') != std::string::npos;
        const auto bytes = nettest::AddressBytes(address);
        NetConnection* connection = nullptr;
        DWORD error = 0;
        PrinterInfoRecord info{};
        ASSERT_EQ(P_Connect(&connection, NetChannelRequest, &error, ipv6, bytes.data(), &info), 0) << error;
        int replySequence = 0, kind = 0;
        EXPECT_EQ(StatusPoll(connection, 0x1234, replySequence, kind), 0);
        EXPECT_EQ(replySequence, 0x1234);
        EXPECT_EQ(kind, ReplyStatus);
        EXPECT_EQ(P_KeepAlive(connection, &error), -4);
        int sequence = 3;
        ASSERT_EQ(P_WhoAreYou(connection, &error, &sequence), 0);
        DWORD status = 0;
        int bodyLength = 0;
        BYTE body[kNetReplyBodyMax];
        ASSERT_EQ(P_CheckReply(connection, &status, &replySequence, &kind, body, &bodyLength, kReplyCeilingMs), 0);
        EXPECT_EQ(kind, ReplyDescription);
        ASSERT_EQ(bodyLength, 104);
        // Bytes 24 to 27 of the record hold the printer's IPv4 address, also when the question was
        // asked over IPv6.
        const auto printer4 = nettest::AddressBytes(kPrinterIpv4);
        EXPECT_EQ(Bytes(body + 24, body + 28), Bytes(printer4.begin(), printer4.begin() + 4));
        EXPECT_EQ(P_Close(connection, &error), 0);
    }
    const auto packets = front_->Packets();
    // Two requests for each of the two addresses, a status poll and an identification. The
    // keep-alive turned down with -4 must not have sent a fifth.
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].channel, 1);
}

TEST_F(RequestChannel, ForeignRepliesAreIgnoredStaleSequencesReachTheCaller)
{
    StartPrinter();
    const auto bytes = nettest::AddressBytes(kPrinterIpv4);
    NetConnection* connection = nullptr;
    DWORD error = 0;
    PrinterInfoRecord info{};
    ASSERT_EQ(P_Connect(&connection, NetChannelRequest, &error, 0, bytes.data(), &info), 0);
    int replySequence = 0, kind = 0;

    // The same answer comes from another address first. Its content cannot give it away, so the
    // library has to go by the sender.
    front_->AddFault({qvemu::NetFaultKind::ForeignReply});
    EXPECT_EQ(StatusPoll(connection, 40, replySequence, kind), 0);
    EXPECT_EQ(replySequence, 40);
    DWORD status = 0;
    int bodyLength = 0;
    BYTE body[kNetReplyBodyMax];
    // The foreign copy arrived first and was dropped: nothing else is waiting.
    EXPECT_EQ(P_CheckReply(connection, &status, &replySequence, &kind, body, &bodyLength, 100), -5);

    // A stranger's datagram too long for the library's buffer is dropped too, not an error.
    net_.RunInPrinterNamespace([] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, kForeignIpv4, &from.sin_addr);
        inet_pton(AF_INET, qvtest::NetNamespaces::kHostIpv4, &to.sin_addr);
        to.sin_port = htons(kNetPortRequest);
        // 600 bytes is more than the 512 the library keeps of a packet. The socket is bound to the
        // foreign address and sends to the fixed port the library itself has bound, so the
        // datagram is addressed to this connection.
        const Bytes stranger(600, 0xF1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0)
            ::sendto(fd, stranger.data(), stranger.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
    });
    EXPECT_EQ(StatusPoll(connection, 45, replySequence, kind), 0);
    EXPECT_EQ(replySequence, 45);

    // The printer answers with 49 first and then with 50. The library does not filter sequence
    // numbers, so both replies come up in turn.
    front_->AddFault({qvemu::NetFaultKind::StaleSequence});
    EXPECT_EQ(StatusPoll(connection, 50, replySequence, kind), 0);
    EXPECT_EQ(replySequence, 49);  // the caller compares and reads on
    EXPECT_EQ(P_CheckReply(connection, &status, &replySequence, &kind, body, &bodyLength, kReplyCeilingMs), 0);
    EXPECT_EQ(replySequence, 50);

    front_->AddFault({qvemu::NetFaultKind::Silence});
    // This poll does wait out its time, hence 2000 ms in place of the generous default.
    EXPECT_EQ(StatusPoll(connection, 60, replySequence, kind, 2000), -5);
    EXPECT_EQ(P_Close(connection, &error), 0);
}

TEST_F(RequestChannel, PortInUseIsRetriedThenReported)
{
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The address stays zero, which stands for every local address, so the library's bind fails
    // whichever one it asks for.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kNetPortRequest);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    const auto bytes = nettest::AddressBytes(kPrinterIpv4);
    NetConnection* connection = nullptr;
    DWORD error = 0;
    PrinterInfoRecord info{};
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(P_Connect(&connection, NetChannelRequest, &error, 0, bytes.data(), &info), -2);
    EXPECT_EQ(error, 10048u);  // WSAEADDRINUSE
    EXPECT_GE(GetTickCount64() - start, 5000u);  // 10 retries, 500 ms apart (scaled time)
    EXPECT_EQ(connection, nullptr);
    ::close(holder);
}

}  // namespace
