// The connection layer against the emulated printer and a scripted peer: a whole job start on
// the print channel, the greeting's edge cases, stream framing, replies and the channel rules.
#include <gtest/gtest.h>

#include <cstring>

#include "qvnet.h"
#include "test_peers.h"

namespace {

using nettest::Bytes;
using nettest::kReplyCeilingMs;
using nettest::Reply;

// Runs the exported calls against a peer the test controls and checks both ends: what the caller
// gets back and which bytes reached the printer. The emulated printer answers requests and takes
// faults, which are queued before the request they are to spoil; the scripted peer sends whatever
// bytes a test hands it. Tests issue commands under a sequence number of their choosing and read
// answers with P_CheckReply, where that number ties a reply to its request. This holder closes its
// handle when the test ends, also when a failed ASSERT leaves it early.
struct Connection {
    NetConnection* handle = nullptr;
    DWORD error = 0;
    // P_Close answers a null handle with 0. A test that closes the connection itself depends on
    // that: it sets the handle to null so that it is not closed twice.
    ~Connection()
    {
        DWORD ignored = 0;
        P_Close(handle, &ignored);
    }
};

Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TEST(PrintChannel, JobStartCardCommandAndPlaneReachThePrinterAsSent)
{
    nettest::EmulatedPrinter printer;
    ASSERT_TRUE(printer.Started()) << printer.Front().Error();
    // Makes the printer put the job off twice, so the polling below must see state 2 and send a
    // keep-alive exactly two times before state 1.
    printer.Front().SetGoAheadWaits(2);

    Connection c;
    PrinterInfoRecord info{};
    ASSERT_EQ(P_Connect(&c.handle, NetChannelPrint, &c.error, 0, printer.Address(), &info), 0);
    EXPECT_EQ(std::string(info.modelName, 7), "QV-4100");
    ASSERT_EQ(P_SendPrintJob(c.handle, &c.error, u"operator", u"a card with a long document name over 32 chars"), 0);

    int sequence = 0, keepAlives = 0, state = 0;
    // Only state 0, no answer yet, sleeps, so the loop gives up after at most 500 pauses of 100
    // ms. State 2 asks for a keep-alive and polls again at once.
    for (int poll = 0; poll < 500 && state != 1; ++poll) {
        state = P_CheckGoAhead(c.handle, &c.error, &sequence);
        ASSERT_GE(state, 0);
        if (state == 2) {
            ASSERT_EQ(P_KeepAlive(c.handle, &c.error), 0);
            ++keepAlives;
        }
        if (state == 0) Sleep(100);
    }
    ASSERT_EQ(state, 1);
    EXPECT_EQ(keepAlives, 2);

    DWORD status = 0;
    int replySequence = 0, kind = -1, bodyLength = -1;
    BYTE body[kNetReplyBodyMax];
    sequence = 7;
    ASSERT_EQ(P_LoadCard(c.handle, &c.error, &sequence, 1, 0, 0, 1), 0);
    ASSERT_EQ(P_CheckReply(c.handle, &status, &replySequence, &kind, body, &bodyLength, kReplyCeilingMs), 0);
    EXPECT_EQ(replySequence, 7);
    EXPECT_TRUE(printer.Emulator().model().Card().loaded);
    EXPECT_TRUE(printer.Emulator().model().Card().lastImmediate);

    constexpr int kPlaneBytes = 2751616;
    Bytes plane(kPlaneBytes);
    // The product alone repeats every 256 bytes. Adding i >> 12 shifts the pattern by one in each
    // 4096-byte block, so neighbouring blocks differ and a block lost or swapped on the way shows
    // in the comparison.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 7 + (i >> 12));
    sequence = 8;
    ASSERT_EQ(P_ImageOut(c.handle, &c.error, &sequence, plane.data(), kPlaneBytes, 4, 1), 0);
    ASSERT_EQ(P_CheckReply(c.handle, &status, &replySequence, &kind, body, &bodyLength, kReplyCeilingMs), 0);
    EXPECT_EQ(replySequence, 8);
    DWORD closeError = 0;
    EXPECT_EQ(P_Close(c.handle, &closeError), 0);
    c.handle = nullptr;

    const auto packets = printer.WaitForPackets(5);
    ASSERT_EQ(packets.size(), 5u);
    const Bytes& announcement = packets[0].bytes;
    // The length field in bytes 4 to 7 counts 4-byte words after the first eight bytes: (124 - 8)
    // / 4 = 29, the 0x1D expected below.
    ASSERT_EQ(announcement.size(), 124u);
    EXPECT_EQ(Bytes(announcement.begin(), announcement.begin() + 20),
              (Bytes{0xF2, 0, 3, 0, 0, 0, 0, 0x1D, 0, 0, 0, 2, 0x99, 0x99, 0x99, 0x99, 0, 0, 0, 0}));
    EXPECT_GE(announcement[20], 120);  // years since 1900
    EXPECT_LE(announcement[21], 11);
    EXPECT_GE(announcement[22], 1);
    Bytes user(32, 0);
    for (size_t i = 0; i < 8; ++i) user[2 * i] = uint8_t("operator"[i]);
    EXPECT_EQ(Bytes(announcement.begin() + 28, announcement.begin() + 60), user);
    EXPECT_EQ(announcement[60], 'a');
    // The field starts at byte 60, so the last character kept, index 31, is at byte 122. Its high
    // byte at 123 ends the packet, so a name that is cut has no terminating zero.
    EXPECT_EQ(announcement[60 + 2 * 31], 'e');  // cut after 32 characters ("... document name")
    EXPECT_EQ(announcement[123], 0);
    const Bytes keepAlive = {0xF2, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(packets[1].bytes, keepAlive);
    EXPECT_EQ(packets[2].bytes, keepAlive);
    EXPECT_EQ(packets[3].bytes, (Bytes{0xF0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 7, 0x04, 0x02, 0x00, 0x01}));

    const Bytes& image = packets[4].bytes;
    ASSERT_EQ(image.size(), 28u + kPlaneBytes);
    // The head is 28 bytes. Its first length counts words past byte 8, (28 + 2751616) / 4 - 2 =
    // 687909. The one at byte 20 counts bytes from byte 24 on, so it is the plane plus the four
    // bytes of the plane's own count, 2751620.
    Bytes head = {0xF0, 0, 2, 0};
    for (const Bytes& part : {Be32((28 + kPlaneBytes) / 4 - 2), Be32(0), Be32(8), Bytes{4, 0x20, 0, 0},
                              Be32(28 + kPlaneBytes - 24), Be32(kPlaneBytes)})
        head.insert(head.end(), part.begin(), part.end());
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 28), head);
    EXPECT_TRUE(std::equal(plane.begin(), plane.end(), image.begin() + 28));
    const auto planes = printer.Emulator().recorder().Planes();
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].plane, 2);  // the third plane bit
    EXPECT_EQ(planes[0].flag, 1);
    EXPECT_EQ(planes[0].data, plane);
}

TEST(Greeting, RefusedMalformedAndSilentGreetings)
{
    struct Case {
        const char* name;
        qvemu::NetFault fault;
        int want;
    };
    // Each malformed row gets one thing wrong: sizes 116 and 124 miss the proper 120 by one word
    // but keep code 2, and the last row keeps 120 bytes but carries code 3.
    const Case kCases[] = {
        {"refused", {qvemu::NetFaultKind::RefuseGreeting}, 1},
        {"116 bytes", {qvemu::NetFaultKind::MalformedGreeting, -1, false, 116, 2}, -6},
        {"124 bytes", {qvemu::NetFaultKind::MalformedGreeting, -1, false, 124, 2}, -6},
        {"code 3", {qvemu::NetFaultKind::MalformedGreeting, -1, false, 120, 3}, -6},
    };
    nettest::EmulatedPrinter printer;
    ASSERT_TRUE(printer.Started()) << printer.Front().Error();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        printer.Front().AddFault(c.fault);
        // A non-null start value shows that a failed P_Connect stores null itself; a handle left
        // untouched would still hold 1.
        NetConnection* connection = reinterpret_cast<NetConnection*>(1);
        DWORD error = 0;
        PrinterInfoRecord info{};
        EXPECT_EQ(P_Connect(&connection, NetChannelPrint, &error, 0, printer.Address(), &info), c.want);
        EXPECT_EQ(connection, nullptr);
        if (c.want == 1) {
            EXPECT_EQ(std::string(info.modelName, 7), "QV-4100");  // described all the same
        }
    }
    // The printer still greets the next connection normally.
    Connection c;
    PrinterInfoRecord info{};
    EXPECT_EQ(P_Connect(&c.handle, NetChannelPrint, &c.error, 0, printer.Address(), &info), 0);
}

TEST(Greeting, NoGreetingWithinTheWaitOrNoListener)
{
    nettest::ScriptedPeer silent(Bytes{0xF3, 0, 2});  // three bytes of a greeting, then nothing
    ASSERT_TRUE(silent.Listening());
    NetConnection* connection = nullptr;
    DWORD error = 0;
    PrinterInfoRecord info{};
    EXPECT_EQ(P_Connect(&connection, NetChannelPrint, &error, 0, silent.Address(), &info), -5);

    const auto nobody = nettest::AddressBytes(nettest::NextLoopbackAddress());
    EXPECT_EQ(P_Connect(&connection, NetChannelPrint, &error, 0, nobody.data(), &info), -2);
    EXPECT_EQ(error, 10061u);  // WSAECONNREFUSED
}

// No peer is needed, as each call is to be turned down for its arguments alone. Channel 4 is the
// first number past the open channels 0 to 3, while closing a null connection counts as success.
TEST(Greeting, ArgumentChecks)
{
    NetConnection* connection = nullptr;
    DWORD error = 0;
    const BYTE address[16] = {127, 0, 0, 1};
    PrinterInfoRecord info{};
    EXPECT_EQ(P_Connect(nullptr, 0, &error, 0, address, &info), ResultBadArgument);
    EXPECT_EQ(P_Connect(&connection, 0, nullptr, 0, address, &info), ResultBadArgument);
    EXPECT_EQ(P_Connect(&connection, 0, &error, 0, nullptr, &info), ResultBadArgument);
    EXPECT_EQ(P_Connect(&connection, 0, &error, 0, address, nullptr), ResultBadArgument);
    EXPECT_EQ(P_Connect(&connection, 4, &error, 0, address, &info), ResultBadArgument);
    EXPECT_EQ(P_Close(nullptr, &error), 0);
}

// A print-channel connection to the emulated printer, and the words a reply is read into.
class StreamFraming : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(printer.Started()) << printer.Front().Error();
        PrinterInfoRecord info{};
        ASSERT_EQ(P_Connect(&c.handle, NetChannelPrint, &c.error, 0, printer.Address(), &info), 0);
    }
    // Declared before the connection, so it is destroyed after it: the handle is closed while the
    // printer still exists.
    nettest::EmulatedPrinter printer;
    Connection c;
    DWORD status = 0;
    int sequence = 0, replySequence = 0, kind = 0, bodyLength = 0;
    BYTE body[kNetReplyBodyMax];
};

// The faults pick their request by kind byte and code: 0xF203 is the job announcement (F2, code 3)
// and 0xF001 a card command (F0, code 1).
TEST_F(StreamFraming, SplitAndCoalescedRepliesAreReadAsWholePackets)
{

    // A go-ahead cut inside its head: polls with no wait see nothing, then the whole packet.
    printer.Front().AddFault({qvemu::NetFaultKind::SplitReply, 0xF203});
    ASSERT_EQ(P_SendPrintJob(c.handle, &c.error, u"u", u"d"), 0);
    int state = 0;
    for (int poll = 0; poll < 1000 && state == 0; ++poll) {
        // This call does not wait, so the first part of the split packet may be all there is. It
        // has to be kept for a later poll; dropping it would make the second part look like the
        // start of a packet.
        state = P_CheckGoAhead(c.handle, &c.error, &sequence);
        if (state == 0) Sleep(100);
    }
    EXPECT_EQ(state, 1);

    // A card-command reply in two writes.
    printer.Front().AddFault({qvemu::NetFaultKind::SplitReply, 0xF001});
    sequence = 21;
    ASSERT_EQ(P_TestUnitReady(c.handle, &c.error, &sequence), 0);
    EXPECT_EQ(P_CheckReply(c.handle, &status, &replySequence, &kind, body, &bodyLength, kReplyCeilingMs), 0);
    EXPECT_EQ(replySequence, 21);

    // Two replies in one write: two reads, one packet each, nothing left over.
    printer.Front().AddFault({qvemu::NetFaultKind::CoalesceReplies, 0xF001});
    sequence = 31;
    ASSERT_EQ(P_TestUnitReady(c.handle, &c.error, &sequence), 0);
    sequence = 32;
    ASSERT_EQ(P_ReadPosition(c.handle, &c.error, &sequence), 0);
    EXPECT_EQ(P_CheckReply(c.handle, &status, &replySequence, &kind, body, &bodyLength, kReplyCeilingMs), 0);
    EXPECT_EQ(replySequence, 31);
    EXPECT_EQ(kind, 0);
    // A wait of 0 is enough because this reply arrived together with the one before. If the first
    // read had thrown away what followed its packet, the result would be -5.
    EXPECT_EQ(P_CheckReply(c.handle, &status, &replySequence, &kind, body, &bodyLength, 0), 0);
    EXPECT_EQ(replySequence, 32);
    EXPECT_EQ(kind, ReplyCardCommand);
    EXPECT_EQ(bodyLength, 4);
    EXPECT_EQ(P_CheckReply(c.handle, &status, &replySequence, &kind, body, &bodyLength, 0), -5);
}

TEST_F(StreamFraming, ClosedConnectionAndSilence)
{
    printer.Front().AddFault({qvemu::NetFaultKind::Silence, 0xF001});
    ASSERT_EQ(P_TestUnitReady(c.handle, &c.error, &sequence), 0);
    EXPECT_EQ(P_CheckReply(c.handle, &status, &replySequence, &kind, body, &bodyLength, 3000), -5);
    printer.Front().AddFault({qvemu::NetFaultKind::CloseConnection, 0xF001});
    ASSERT_EQ(P_TestUnitReady(c.handle, &c.error, &sequence), 0);
    EXPECT_EQ(P_CheckReply(c.handle, &status, &replySequence, &kind, body, &bodyLength, 3000), -3);
}

TEST(Replies, EveryReplyKindAndMalformedReplies)
{
    // For a packet refused with -6, kind and bodyLength hold -99, the value the loop puts in
    // beforehand: P_CheckReply must leave both alone for these packets.
    struct Case {
        const char* name;
        Bytes packet;
        int want;
        int kind;
        int bodyLength;
        DWORD status;
    };
    const Bytes four = {1, 2, 3, 4};
    // A status word that is set turns an otherwise good reply into result 1, an error reply gives
    // -1, and a packet that fits no known reply gives -6. The reply without a body has kind 0,
    // though its code is that of a card command.
    const Case kCases[] = {
        {"settings", Reply(0xF1, 0x04, 0, 5, four), 0, ReplySettings, 4, 0},
        {"properties", Reply(0xF1, 0x05, 0, 5, four), 0, ReplyProperties, 4, 0},
        {"status", Reply(0xF1, 0x06, 0, 5, four), 0, ReplyStatus, 4, 0},
        {"card command", Reply(0xF1, 0x03, 0, 5, {1, 0, 0, 0}), 0, ReplyCardCommand, 4, 0},
        {"log data", Reply(0xF1, 0x07, 0, 5, four), 0, ReplyLogData, 4, 0},
        {"setting value", Reply(0xF1, 0x08, 0, 5, four), 0, ReplySettingValue, 4, 0},
        {"18h", Reply(0xF1, 0x18, 0, 5, four), 0, 21, 4, 0},
        {"19h", Reply(0xF1, 0x19, 0, 5, four), 0, 22, 4, 0},
        {"1Ah", Reply(0xF1, 0x1A, 0, 5, four), 0, 23, 4, 0},
        {"control data", Reply(0xF3, 0x06, 0, 5, four), 0, ReplyControlData, 4, 0},
        {"description", Reply(0xF3, 0x05, 0, 5, Bytes(104, 0)), 0, ReplyDescription, 104, 0},
        {"bare reply", Reply(0xF1, 0x03, 0, 5), 0, 0, 0, 0},
        {"status word set", Reply(0xF1, 0x04, 7, 5, four), 1, ReplySettings, 4, 7},
        {"error reply", Reply(0xF1, 0x02, 0x0002D300, 5), -1, 0, 0, 0x0002D300},
        {"code 9 with a body", Reply(0xF1, 0x09, 0, 5, four), -6, -99, -99, 0},
        {"card reply of type 2", Reply(0xF1, 0x03, 0, 5, {2, 0, 0, 0}), -6, -99, -99, 0},
        {"control kind", Reply(0xF2, 0x04, 0, 5), -6, -99, -99, 0},
        {"keep-alive shape", Bytes{0xF3, 0, 1, 0, 0, 0, 0, 0}, -6, -99, -99, 0},
    };
    nettest::ScriptedPeer peer;
    ASSERT_TRUE(peer.Listening());
    Connection c;
    PrinterInfoRecord info{};
    ASSERT_EQ(P_Connect(&c.handle, NetChannelPrint, &c.error, 0, peer.Address(), &info), 0);
    // The cases share one connection, so a refused packet must be taken off the stream whole.
    // Bytes left behind would spoil the next case.
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        peer.Send(k.packet);
        DWORD status = 0;
        int sequence = 0, kind = -99, bodyLength = -99;
        BYTE body[kNetReplyBodyMax];
        EXPECT_EQ(P_CheckReply(c.handle, &status, &sequence, &kind, body, &bodyLength, kReplyCeilingMs), k.want);
        EXPECT_EQ(kind, k.kind);
        EXPECT_EQ(bodyLength, k.bodyLength);
        if (k.want != -6) {
            EXPECT_EQ(status, k.status);
            EXPECT_EQ(sequence, 5);
        }
    }
}

TEST(Replies, MagneticDataIsReshapedAndUnpackedWithinItsBody)
{
    nettest::ScriptedPeer peer;
    ASSERT_TRUE(peer.Listening());
    Connection c;
    PrinterInfoRecord info{};
    ASSERT_EQ(P_Connect(&c.handle, NetChannelPrint, &c.error, 0, peer.Address(), &info), 0);
    auto read = [&](const Bytes& body, Bytes& out) {
        peer.Send(Reply(0xF1, 0x03, 0, 9, body));
        DWORD status = 0;
        int sequence = 0, kind = 0, bodyLength = 0;
        BYTE buffer[kNetReplyBodyMax];
        const int result = P_CheckReply(c.handle, &status, &sequence, &kind, buffer, &bodyLength, kReplyCeilingMs);
        // Copies what the call reports even when it fails, because the last case below looks at
        // the part unpacked before the error.
        out.assign(buffer, buffer + (bodyLength > 0 ? bodyLength : 0));
        if (result == 0) {
            EXPECT_EQ(kind, ReplyMagneticData);
        }
        return result;
    };
    Bytes out;
    // Track 1 (16h, 6-bit), track 2 (24h, 4-bit), track 3 (37h, 7-bit).
    const Bytes body = {8, 0xAA, 0xBB, 0, 3, 0x16, 2, 0x21, 0x10, 0x24, 2, 0x01, 0x09, 0x37, 1, 0xC1};
    ASSERT_EQ(read(body, out), 0);
    // Bytes 1 and 3 of the fixed part are dropped, so 16 bytes become 14. Track 1 adds 0x20 (0x21
    // is 'A', 0x10 is '0'), track 2 adds 0x30 (0x01 is '1'), and track 3 clears the top bit (0xC1
    // is 'A'). Each track keeps its id and count in front.
    EXPECT_EQ(out, (Bytes{8, 0xBB, 3, 0x16, 2, 'A', '0', 0x24, 2, '1', '9', 0x37, 1, 'A'}));

    EXPECT_EQ(read({8, 0, 0, 1, 0, 0, 0, 0}, out), -6);        // byte 3 not zero
    EXPECT_EQ(read({8, 0, 0, 0}, out), -6);                    // shorter than its fixed part
    EXPECT_EQ(read({8, 0, 0, 0, 2, 0x24, 200, 0x01}, out), -6);  // counts past the body
    // The track claims 200 characters but the body ends after one. Unpacking stops there, leaving
    // 8, 0, 2, 0x24, 200 and '1'.
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out[5], '1');  // what fitted was unpacked
}

TEST(ChannelRules, WrongChannelComesBeforeEveryOtherCheck)
{
    nettest::EmulatedPrinter printer;
    ASSERT_TRUE(printer.Started()) << printer.Front().Error();
    Connection lock, fourth;
    PrinterInfoRecord info{};
    ASSERT_EQ(P_Connect(&lock.handle, NetChannelLock, &lock.error, 0, printer.Address(), &info), 0);
    ASSERT_EQ(P_Connect(&fourth.handle, NetChannelFourth, &fourth.error, 0, printer.Address(), &info), 0);
    // Neither channel is in the sets these calls accept. Other arguments are wrong as well, so an
    // answer of -4 proves the order of the checks.
    for (NetConnection* c : {lock.handle, fourth.handle}) {
        // Null error words, sequences and data: the channel decides first.
        EXPECT_EQ(P_KeepAlive(c, nullptr), -4);
        EXPECT_EQ(P_CheckGoAhead(c, nullptr, nullptr), -4);
        EXPECT_EQ(P_SendPrintJob(c, nullptr, nullptr, nullptr), -4);
        EXPECT_EQ(P_TestUnitReady(c, nullptr, nullptr), -4);
        EXPECT_EQ(P_LoadCard(c, nullptr, nullptr, 9, 0, 0, 0), -4);
        EXPECT_EQ(P_ImageOut(c, nullptr, nullptr, nullptr, 0, 3, 5), -4);
        EXPECT_EQ(P_LUTOut(c, nullptr, nullptr, nullptr, -1, 3), -4);
        EXPECT_EQ(P_WriteMG(c, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr), -4);
        EXPECT_EQ(P_FlushStatusReq(c, nullptr, nullptr, nullptr, 0), -4);
        EXPECT_EQ(P_FlushSettingValue(c, nullptr, nullptr, nullptr, 0, 0), -4);
        EXPECT_EQ(P_WhoAreYou(c, nullptr, nullptr), -4);
        EXPECT_EQ(P_QueryQueueStatus(c, nullptr, nullptr), -4);
        EXPECT_EQ(P_PasswordSet(c, nullptr, nullptr, 0, nullptr, nullptr), -4);
    }
    DWORD status = 0;
    int sequence = 0, kind = 0, bodyLength = 0;
    BYTE body[kNetReplyBodyMax];
    EXPECT_EQ(P_CheckReply(fourth.handle, &status, &sequence, &kind, body, &bodyLength, 0), -5);
    EXPECT_EQ(P_CheckReply(fourth.handle, nullptr, &sequence, &kind, body, &bodyLength, 0), ResultBadArgument);
    // A null connection has no channel to look at, so this check has to come even before the
    // channel rule.
    EXPECT_EQ(P_KeepAlive(nullptr, &status), ResultBadArgument);
    EXPECT_TRUE(printer.WaitForPackets(1).empty());  // nothing was sent
}

}  // namespace
