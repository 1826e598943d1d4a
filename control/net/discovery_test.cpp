// Discovery in a private test network of many emulated printers: IPv4 directed broadcast and the
// IPv6 discovery group, duplicates merged, the list grown past its first ten records, and the
// refresh done within its waits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "netns_fixture.h"
#include "qvemu/net_discovery.h"
#include "qvnet.h"

namespace {

// Two more than the ten records a new list has room for, so finding them all forces the list to
// grow. The last octets run from 10 to 21.
constexpr int kPrinters = 12;

class DiscoveryTest : public qvtest::NetNamespaceTest {
protected:
    void SetUp() override
    {
        // The base may skip the test, but a skip returns only from the base's own SetUp. Without
        // the check on the next line, this one would go on to configure a network that isn't
        // there.
        NetNamespaceTest::SetUp();
        if (IsSkipped()) return;
        for (int i = 0; i < kPrinters; ++i) {
            const std::string v4 = "10.77.0." + std::to_string(10 + i);
            const std::string v6 = "fd77::" + std::to_string(10 + i);
            ASSERT_TRUE(net_.Ip(true, {"addr", "add", v4 + "/24", "dev", "qvprn0"}));
            // nodad skips duplicate address detection. Otherwise the address would be tentative
            // for a while, and a responder could not bind to it at once.
            ASSERT_TRUE(net_.Ip(true, {"-6", "addr", "add", v6 + "/64", "dev", "qvprn0", "nodad"}));
            printers_.push_back(std::make_unique<qvemu::Emulator>());
            qvemu::DiscoveryConfig config{v4, "10.77.0.255", v6, "qvprn0"};
            // Carried out of the lambda because ASSERT_TRUE returns only from the function it
            // stands in; inside the lambda it would not end SetUp.
            bool started = false;
            // A socket belongs to the network namespace of the thread that creates it, so the
            // responder is built and started inside the printers' namespace.
            net_.RunInPrinterNamespace([&] {
                responders_.push_back(std::make_unique<qvemu::DiscoveryResponder>(*printers_.back(), config));
                started = responders_.back()->Start();
            });
            ASSERT_TRUE(started) << "printer " << i << ": " << responders_.back()->Error();
        }
    }
    // gtest calls this after a skipped or half-finished SetUp too, so it loops over the responders
    // that exist and does not count on kPrinters of them.
    void TearDown() override
    {
        for (auto& responder : responders_) responder->Stop();
    }

    // The IPv4 fields of the list's records, each as text.
    static std::multiset<std::string> Found(PrinterList* list)
    {
        // The size is asked first because the list may have grown; the copy then takes the whole
        // list.
        int size = 0;
        EXPECT_EQ(U_GetPrinterListSize(&list, &size), 0);
        std::vector<BYTE> copy(size_t(size), 0);
        EXPECT_EQ(U_GetPrinterListData(&list, copy.data(), UINT(size)), 0);
        // The list starts with two DWORDs, the capacity at offset 0 and the number of records in
        // use at offset 4. Records of 104 bytes follow from offset 8, so record 11 starts at 8 +
        // 104 * 11 = 1152.
        const DWORD count = *reinterpret_cast<const DWORD*>(&copy[4]);
        // A multiset keeps repeats, so a printer listed twice makes the comparison with Expected()
        // fail; a set would hide it.
        std::multiset<std::string> found;
        for (DWORD i = 0; i < count; ++i) {
            const auto* record = reinterpret_cast<const PrinterInfoRecord*>(&copy[8 + 104 * i]);
            found.insert(std::to_string(record->ipv4[0]) + "." + std::to_string(record->ipv4[1]) + "." +
                         std::to_string(record->ipv4[2]) + "." + std::to_string(record->ipv4[3]));
            EXPECT_EQ(std::string(record->modelName, 7), "QV-4100");
        }
        return found;
    }
    // Both families are compared by IPv4 address, so a record found over IPv6 must carry the
    // printer's IPv4 address as well.
    static std::multiset<std::string> Expected()
    {
        std::multiset<std::string> want;
        for (int i = 0; i < kPrinters; ++i) want.insert("10.77.0." + std::to_string(10 + i));
        return want;
    }

    // Held by pointer so that an emulator keeps its address when the vector grows, since its
    // responder was given a reference to it. Declared before the responders, the emulators are
    // also destroyed after them.
    std::vector<std::unique_ptr<qvemu::Emulator>> printers_;
    std::vector<std::unique_ptr<qvemu::DiscoveryResponder>> responders_;
};

TEST_F(DiscoveryTest, FindsEveryPrinterOnBothFamilies)
{
    // Each family starts with a new list; otherwise the second pass would find its printers
    // already listed and return 0.
    for (int ipv6 : {0, 1}) {
        SCOPED_TRACE(ipv6 ? "IPv6 multicast" : "IPv4 broadcast");
        PrinterList* list = nullptr;
        ASSERT_EQ(U_OpenPrinterList(&list), 0);
        int error = -1;
        const ULONGLONG start = GetTickCount64();
        // The return value counts the records added, not the records held: 12 here, and 0 for the
        // second refresh below.
        EXPECT_EQ(P_RefreshPrinterList(ipv6, &list, &error, 300), kPrinters);
        const ULONGLONG took = GetTickCount64() - start;
        EXPECT_EQ(error, 0);
        // At least the first wait; at most the listening windows of the last thread started.
        EXPECT_GE(took, 1000u);
        // The sum is 6000 ms.
        EXPECT_LT(took, 1000u + 100u * 10 + 1500u + 1500u + 1000u);
        EXPECT_EQ(Found(list), Expected());  // each printer once, though several threads heard it
        int size = 0;
        ASSERT_EQ(U_GetPrinterListSize(&list, &size), 0);
        // Room for twenty records: 8 + 20 * 104 = 2088.
        EXPECT_GE(size, 2088);
        EXPECT_EQ(*reinterpret_cast<DWORD*>(list), 20u);

        // A second refresh finds the same printers and adds none.
        EXPECT_EQ(P_RefreshPrinterList(ipv6, &list, &error, 300), 0);
        EXPECT_EQ(Found(list), Expected());
        EXPECT_EQ(U_FreePrinterList(&list), 0);
        EXPECT_EQ(list, nullptr);
    }
    // The counts run over both passes, so this shows that each printer answered at least once in
    // total.
    for (auto& responder : responders_) EXPECT_GT(responder->Answered(), 0);
}

// A peer that answers every identification request with malformed descriptions, then one good one.
class MalformedAnswers : public qvtest::NetNamespaceTest {};

TEST_F(MalformedAnswers, OnlyWholeDescriptionsCount)
{
    // Two sockets are needed: one bound to the broadcast address to hear the request, and one
    // bound to the printer's own address so that the answers carry a unicast source.
    int listen = -1, send = -1;
    net_.RunInPrinterNamespace([&] {
        const int on = 1;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kNetPortRequest);
        inet_pton(AF_INET, "10.77.0.255", &at.sin_addr);
        listen = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::setsockopt(listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::bind(listen, reinterpret_cast<sockaddr*>(&at), sizeof at);
        at.sin_port = 0;
        inet_pton(AF_INET, qvtest::NetNamespaces::kPrinterIpv4, &at.sin_addr);
        send = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::bind(send, reinterpret_cast<sockaddr*>(&at), sizeof at);
    });
    ASSERT_GE(listen, 0);
    ASSERT_GE(send, 0);
    std::thread peer([&] {
        pollfd fd{listen, POLLIN, 0};
        // The wait is bounded so that the thread ends, and join() returns, even when no request
        // arrives.
        if (::poll(&fd, 1, 5000) != 1) return;
        uint8_t request[64];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        if (::recvfrom(listen, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) < 16) return;
        // Builds a 120-byte description. Byte 7 is the low byte of the length field, which counts
        // the 4-byte words after the first 8 bytes: 8 + 4 * 28 = 120, while 27 would mean 116. The
        // marker is the first byte of the body, and the last address octet tells which answer was
        // accepted.
        auto description = [](uint8_t last, uint32_t lengthField, uint8_t marker) {
            std::vector<uint8_t> packet(120, 0);
            packet[0] = 0xF3;
            packet[2] = 0x05;
            packet[7] = uint8_t(lengthField);
            packet[16] = marker;
            packet[40] = 10, packet[41] = 77, packet[42] = 0, packet[43] = last;
            return packet;
        };
        std::vector<std::vector<uint8_t>> answers = {
            description(91, 27, 0),  // a length field that does not describe a description
            description(92, 28, 1),  // a body that does not start with two zeros
            description(93, 28, 0),  // cut short below: the length field promises more than came
            description(99, 28, 0),
        };
        // 48 bytes still hold the address at 40 to 43, so a reader that ignored the missing rest
        // would list printer 93.
        answers[2].resize(48);
        for (const auto& answer : answers)
            ::sendto(send, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    });
    PrinterList* list = nullptr;
    ASSERT_EQ(U_OpenPrinterList(&list), 0);
    int error = -1;
    EXPECT_EQ(P_RefreshPrinterList(0, &list, &error, 300), 1);
    peer.join();
    ASSERT_EQ(*reinterpret_cast<DWORD*>(reinterpret_cast<BYTE*>(list) + 4), 1u);
    EXPECT_EQ(reinterpret_cast<PrinterInfoRecord*>(reinterpret_cast<BYTE*>(list) + 8)->ipv4[3], 99);
    U_FreePrinterList(&list);
    ::close(listen);
    ::close(send);
}

// A host in the printer's network that keeps sending datagrams to the discovery port: the refresh
// still ends at its own bound and does not wait for the sender to stop.
class FloodedPort : public qvtest::NetNamespaceTest {};

TEST_F(FloodedPort, RefreshEndsWhileTheSenderGoesOn)
{
    int send = -1;
    net_.RunInPrinterNamespace([&] {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, qvtest::NetNamespaces::kForeignIpv4, &at.sin_addr);
        send = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::bind(send, reinterpret_cast<sockaddr*>(&at), sizeof at);
    });
    ASSERT_GE(send, 0);
    std::atomic<bool> stop{false}, gaveUp{false};
    std::thread flood([&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kNetPortRequest);
        inet_pton(AF_INET, qvtest::NetNamespaces::kHostIpv4, &to.sin_addr);
        // The first byte is the one a real description starts with, but the length field is zero
        // and 32 bytes are too few.
        const uint8_t noise[32] = {0xF3};
        // Far longer than any refresh's bound, so a refresh held open by the noise shows.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop) {
            if (std::chrono::steady_clock::now() > until) {
                gaveUp = true;
                return;
            }
            ::sendto(send, noise, sizeof noise, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    });
    PrinterList* list = nullptr;
    ASSERT_EQ(U_OpenPrinterList(&list), 0);
    int error = -1;
    EXPECT_EQ(P_RefreshPrinterList(0, &list, &error, 300), 0);
    // Checked before stop is set, so it tells whether the sender's 60 seconds ran out while the
    // refresh was still going on.
    EXPECT_FALSE(gaveUp) << "the refresh ended only when the sender stopped";
    stop = true;
    flood.join();
    EXPECT_EQ(error, 0);
    U_FreePrinterList(&list);
    ::close(send);
}

TEST(PrinterList, Utilities)
{
    PrinterList* list = nullptr;
    int size = 0, error = 0;
    EXPECT_EQ(U_OpenPrinterList(nullptr), ResultBadArgument);
    ASSERT_EQ(U_OpenPrinterList(&list), 0);
    ASSERT_EQ(U_GetPrinterListSize(&list, &size), 0);
    // A new list has room for ten records: 8 + 10 * 104 = 1048.
    EXPECT_EQ(size, 1048);
    // A four-byte buffer receives just the capacity, 10 in little-endian order. The 0xEE filler
    // would show up in any byte left unwritten.
    std::vector<BYTE> head(4, 0xEE);
    EXPECT_EQ(U_GetPrinterListData(&list, head.data(), 4), 0);
    EXPECT_EQ(head, (std::vector<BYTE>{10, 0, 0, 0}));
    EXPECT_EQ(U_GetPrinterListSize(&list, nullptr), ResultBadArgument);
    EXPECT_EQ(P_RefreshPrinterList(0, &list, nullptr, 300), ResultBadArgument);
    PrinterList* none = nullptr;
    EXPECT_EQ(P_RefreshPrinterList(0, &none, &error, 300), ResultBadArgument);
    EXPECT_EQ(U_FreePrinterList(&list), 0);
    // Freeing sets the caller's pointer to null, so the second call is refused and does not free
    // the list twice.
    EXPECT_EQ(U_FreePrinterList(&list), ResultBadArgument);
}

}  // namespace
