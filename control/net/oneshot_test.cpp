// One-shot transactions against the emulated printer: the security lock on its TCP channel over
// loopback, and the UDP transactions in a private test network (the library binds the printer's
// port 50721 itself).
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "lock_cipher.h"
#include "lock_key.h"
#include "netns_fixture.h"
#include "qvemu/net_transactions.h"
#include "qvnet.h"
#include "sysroot_fixture.h"
#include "test_peers.h"

namespace {

using nettest::Bytes;

// Packs the three sense bytes as key in bits 16 to 23, asc in bits 8 to 15 and ascq in the low
// byte, so key 2, asc 0xFE, ascq 0 becomes 0x02FE00, the form PrintStatus returns. The library's
// own conversion then turns it into the result code a transaction gives.
constexpr PrinterResultCode Sense(qvemu::Sense s)
{
    return SenseResultFromStatusWord((DWORD(s.key) << 16) | (DWORD(s.asc) << 8) | s.ascq);
}

// Passes the password's length without its terminator, so "" reaches the library as a non-null
// pointer with length 0, which the lock operation in these tests accepts.
int Lock(const BYTE* address, int operation, const char* password)
{
    return Px_SecurityLock(0, address, operation, reinterpret_cast<const BYTE*>(password),
                           int(std::char_traits<char>::length(password)));
}

// A card print on the print channel: the status word of the printer's answer (0 when printed).
DWORD PrintStatus(const BYTE* address)
{
    NetConnection* connection = nullptr;
    DWORD error = 0, status = 0;
    PrinterInfoRecord info;
    // A failed connect gives a value that matches neither 0 nor any of the sense words the tests
    // compare with.
    if (P_Connect(&connection, NetChannelPrint, &error, 0, address, &info) != 0) return 0xFFFFFFFF;
    int sequence = 7, replySequence = 0, kind = 0, bodyLength = 0;
    BYTE body[kNetReplyBodyMax];
    if (P_PrintOnFilm(connection, &error, &sequence, 0x0F, 0, 0) == 0)
        P_CheckReply(connection, &status, &replySequence, &kind, body, &bodyLength, 5000);
    P_Close(connection, &error);
    return status;
}

// Runs the library against an emulated printer over TCP. The key has to be stored before the first
// Lock call: without it the operations end in ResultLockKeyMissing and nothing reaches the
// printer, as RefusedBeforeSending shows.
class NetLockTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(printer_.Started()) << printer_.Front().Error();
        // Stores the emulator's default key for the library, so that both ends work with the same
        // key.
        ASSERT_EQ(qvlock::WriteLockKey(qvemu::DefaultLockKey().data()), ERROR_SUCCESS);
    }
    // Keeps the order of arrival, which PacketsSent relies on when it indexes the result. Packets
    // of other channels, such as the prints of PrintStatus, are left out.
    std::vector<Bytes> LockChannelPackets()
    {
        std::vector<Bytes> packets;
        for (const qvemu::RecordedNetPacket& p : printer_.Front().Packets())
            if (p.channel == 2) packets.push_back(p.bytes);
        return packets;
    }
    nettest::EmulatedPrinter printer_;
};

TEST_F(NetLockTest, FullCycle)
{
    const BYTE* address = printer_.Address();
    // A card at the print position with every plane the print asks for: only the lock stops it.
    {
        // The guard lives only in this block, so the model is unlocked again before the library's
        // first request reaches the printer.
        qvemu::PrinterModel& model = printer_.Emulator().model();
        auto lock = model.Lock();
        ASSERT_EQ(model.CardOperation({qvemu::CardAction::Load, 0}), qvemu::Sense{});
        for (qvemu::PlaneKind kind : {qvemu::PlaneKind::Yellow, qvemu::PlaneKind::Magenta, qvemu::PlaneKind::Cyan,
                                      qvemu::PlaneKind::Black, qvemu::PlaneKind::Uv, qvemu::PlaneKind::Area})
            model.ImageIn(kind, 0);
    }
    EXPECT_EQ(Lock(address, qvlock::LockSetPassword, "s3cret"), 0);
    EXPECT_EQ(Lock(address, qvlock::LockLock, ""), 0);
    EXPECT_EQ(PrintStatus(address), 0x02FE00u);  // "password authentication is not complete"
    // Differs from the stored password only in the case of its last letter, so this also shows
    // that passwords are compared case-sensitively.
    EXPECT_EQ(Lock(address, qvlock::LockUnlock, "s3creT"), Sense(qvemu::senses::kWrongPassword));
    // A failed unlock must leave the printer locked, with the same sense as before.
    EXPECT_EQ(PrintStatus(address), 0x02FE00u);
    EXPECT_EQ(Lock(address, qvlock::LockUnlock, "s3cret"), 0);
    // The same print that was refused twice now succeeds, so the refusals used up neither the card
    // nor its planes.
    EXPECT_EQ(PrintStatus(address), 0u);
    EXPECT_EQ(Lock(address, qvlock::LockDeletePassword, "s3cret"), 0);
    EXPECT_FALSE(printer_.Emulator().model().SecurityLock().HasPassword());
}

TEST_F(NetLockTest, PacketsSent)
{
    // Drops whatever was recorded earlier, so the count below covers these two operations alone.
    printer_.Front().ClearPackets();
    ASSERT_EQ(Lock(printer_.Address(), qvlock::LockSetPassword, "abc"), 0);
    ASSERT_EQ(Lock(printer_.Address(), qvlock::LockLock, ""), 0);
    std::vector<Bytes> packets = LockChannelPackets();
    // Setting a password takes two packets, the challenge request and the answer to the challenge;
    // locking takes one.
    ASSERT_EQ(packets.size(), 3u);
    // Stops at byte 12 because bytes 12 to 15 hold the random sequence number. The length field 4
    // counts the words after the first 8 bytes: 8 + 4 * 4 = 24, the size checked next.
    EXPECT_EQ(Bytes(packets[0].begin(), packets[0].begin() + 12), (Bytes{0xF0, 0, 0x0B, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
    EXPECT_EQ(packets[0].size(), 24u);
    EXPECT_EQ(packets[0][16], 0x01);
    const Bytes& answer = packets[1];
    ASSERT_EQ(answer.size(), 48u);
    // 10 words after the first 8 bytes: 8 + 4 * 10 = 48.
    EXPECT_EQ(GetBE32(&answer[4]), 10u);
    EXPECT_EQ(answer[16], 2);
    // The 24 bytes that follow this field, from offset 24 to the end at 48.
    EXPECT_EQ(GetBE32(&answer[20]), 24u);
    EXPECT_EQ(answer[24], 0);
    EXPECT_EQ(answer[25], 3);
    EXPECT_EQ(GetBE32(&answer[26]), 0x024A0126u);
    Bytes lock(24, 0);
    lock[0] = 0xF0, lock[2] = 0x0B, lock[7] = 4, lock[16] = 5;
    // The sequence number can't be predicted, so it is taken from the packet itself; the
    // comparison then covers every other byte.
    std::copy(packets[2].begin() + 12, packets[2].begin() + 16, lock.begin() + 12);
    EXPECT_EQ(packets[2], lock);
}

TEST_F(NetLockTest, RefusedBeforeSending)
{
    const BYTE nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    printer_.Front().ClearPackets();
    // These four calls are made while the key is still stored, so only their arguments can be the
    // cause of the refusal: nine password bytes, an operation above 0x23, a null password and a
    // null address.
    EXPECT_EQ(Px_SecurityLock(0, printer_.Address(), 0x20, nine, 9), NetUnsupported);
    EXPECT_EQ(Px_SecurityLock(0, printer_.Address(), 0x24, nine, 1), NetUnsupported);
    EXPECT_EQ(Px_SecurityLock(0, printer_.Address(), 0x22, nullptr, 0), NetUnsupported);
    EXPECT_EQ(Px_SecurityLock(0, nullptr, 0x23, nullptr, 0), NetUnsupported);
    ASSERT_EQ(qvlock::DeleteLockKey(), ERROR_SUCCESS);
    // With valid arguments but no key, all four operations fail the same way.
    for (int operation : {0x20, 0x21, 0x22, 0x23}) EXPECT_EQ(Lock(printer_.Address(), operation, "pw"), qvlock::ResultLockKeyMissing);
    // Covers both groups of calls above, since the packets were cleared before the first.
    EXPECT_TRUE(LockChannelPackets().empty());
}

TEST_F(NetLockTest, RefusedGreeting)
{
    // The fault must be in place before Lock connects, because the greeting is part of connecting.
    printer_.Front().AddFault({qvemu::NetFaultKind::RefuseGreeting});
    EXPECT_EQ(Lock(printer_.Address(), qvlock::LockUnlock, "pw"), NetRefused);
}

// A challenge reply of the right kind but not the challenge's size: no answer goes out, and the
// connection is closed.
TEST(NetLockChallenge, ShortChallengeReplyIsUnexpected)
{
    qvtest::TempSysRoot root;
    ASSERT_EQ(qvlock::WriteLockKey(qvemu::DefaultLockKey().data()), ERROR_SUCCESS);
    nettest::ScriptedPeer peer({}, kNetPortLock);
    ASSERT_TRUE(peer.Listening());
    // Lock blocks until its reply arrives, so the peer has to answer from another thread.
    std::thread replier([&] {
        const Bytes request = peer.WaitForBytes(24);
        // A short request is left unanswered, and request[12] below is read only when all 24 bytes
        // are there.
        if (request.size() < 24) return;
        // Echoes the request's sequence number from bytes 12 to 15. With another number the reply
        // would be read past as a foreign one, and the size of its body would not be tested.
        peer.Send(nettest::Reply(0xF1, 0x08, 0, GetBE32(&request[12]), Bytes(24, 0x5A)));
    });
    EXPECT_EQ(Lock(peer.Address(), qvlock::LockUnlock, "pw"), NetUnexpected);
    replier.join();
    EXPECT_TRUE(peer.WaitForClosed());
    // Asks for one byte more than the request has: still getting 24 shows that no answer followed
    // it.
    EXPECT_EQ(peer.WaitForBytes(25).size(), 24u);
}

// ---- the UDP transactions, in a private test network ------------------------------------------

class OneShotTest : public qvtest::NetNamespaceTest {
protected:
    void SetUp() override
    {
        NetNamespaceTest::SetUp();
        // The base class may skip the test, and a skip does not leave this function by itself.
        if (IsSkipped()) return;
        qvemu::NetFrontConfig config;
        config.ipv4 = qvtest::NetNamespaces::kPrinterIpv4;
        config.ipv6 = qvtest::NetNamespaces::kPrinterIpv6;
        // The front binds its sockets in the printer's namespace, so they do not collide with port
        // 50721, which the library binds itself. The outcome goes to started_ because an ASSERT
        // inside the lambda would leave only the lambda.
        net_.RunInPrinterNamespace([&] {
            front_ = std::make_unique<qvemu::NetFront>(emulator_, config);
            started_ = front_->Start();
        });
        ASSERT_TRUE(started_) << front_->Error();
        address_ = nettest::AddressBytes(config.ipv4);
        address6_ = nettest::AddressBytes(config.ipv6);
    }
    void TearDown() override
    {
        // front_ is still null when SetUp was skipped.
        if (front_) front_->Stop();
    }
    qvemu::NetTransactionSettings& Settings() { return emulator_.model().Transactions(); }

    // Declared before front_, which is built on it, so that front_ is destroyed first.
    qvemu::Emulator emulator_;
    std::unique_ptr<qvemu::NetFront> front_;
    bool started_ = false;
    std::array<BYTE, 16> address_{}, address6_{};
};

TEST_F(OneShotTest, LogData)
{
    BYTE data[256];
    // A value no reply here gives, so that a length left unwritten would show.
    UINT length = 99;
    Settings().logData = Bytes{1, 2, 3, 4, 5};
    EXPECT_EQ(Px_GetLogData(0, address_.data(), data, &length), 0);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(Bytes(data, data + 6), (Bytes{1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(Px_GetLogData(1, address6_.data(), data, &length), 0);
    EXPECT_EQ(length, 5u);

    // `held` is the size of the printer's log, `announced` the length its reply claims.
    struct Case {
        const char* name;
        size_t held;
        uint32_t announced;
    };
    // 300 bytes exceed the caller's 256-byte buffer; 200 would fit, but only 10 are there. Both
    // must be refused.
    const Case kCases[] = {{"over 256 bytes", 300, 300}, {"more than the reply holds", 10, 200}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Settings().logData = Bytes(c.held, 0xAB);
        Settings().logAnnounced = c.announced;
        // The fill shows that a bad reply clears the whole buffer and the length, rather than
        // leaving old or partial data.
        std::fill(data, data + 256, 0xEE);
        length = 99;
        EXPECT_EQ(Px_GetLogDataEx(0, address_.data(), 0, 0, data, &length), NetBadReply);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(Bytes(data, data + 256), Bytes(256, 0));
    }
}

TEST_F(OneShotTest, NotReadyAndForeignReplies)
{
    BYTE data[256];
    UINT length = 0;
    Settings().logData = Bytes{9};
    // Three pauses of 100 ms are far below the limit of 10000 ms, so the call still succeeds.
    Settings().notReadyAnswers = 3;
    EXPECT_EQ(Px_GetLogData(0, address_.data(), data, &length), 0);
    EXPECT_EQ(Settings().notReadyAnswers, 0);

    // Not ready for good: asked again until the bound, then the last sense.
    Settings().notReadyAnswers = 1000000;
    // At one resend every 100 ms for 10000 ms, about 100 of the 1000000 answers are used, so it is
    // the time limit that ends the call. This takes about ten seconds.
    EXPECT_EQ(Px_GetLogData(0, address_.data(), data, &length), qvresult::FromWord(0xFEFD2D00u));
    EXPECT_GT(Settings().notReadyAnswers, 0);
    Settings().notReadyAnswers = 0;

    BYTE value[16];
    int extra = 0;
    // Three is kForeignRepliesTolerated, so the real reply is read after them; the fourth foreign
    // one ends the transaction as a time-out.
    for (int foreign : {3, 4}) {
        SCOPED_TRACE(foreign);
        Settings().foreignRepliesFirst = foreign;
        EXPECT_EQ(Px_GetLogData(0, address_.data(), data, &length), foreign == 3 ? 0 : NetTimeout);
        EXPECT_EQ(Px_GetVID(0, address_.data(), Settings().identificationValue, value, &extra),
                  foreign == 3 ? 0 : NetTimeout);
    }
}

TEST_F(OneShotTest, IdentificationClockAndDiagnostic)
{
    // Exactly 16 characters, which fill `value` with no room for a terminator; hence the
    // comparison as bytes.
    Settings().identification = {'Q', 'V', '-', '4', '1', '0', '0', ' ', 'S', 'N', '0', '0', '0', '0', '4', '2'};
    Settings().identificationExtra = 0x5A;
    BYTE value[16];
    int extra = 0;
    ASSERT_EQ(Px_GetVID(0, address_.data(), Settings().identificationValue, value, &extra), 0);
    EXPECT_EQ(Bytes(value, value + 16), Bytes(Settings().identification.begin(), Settings().identification.end()));
    EXPECT_EQ(extra, 0x5A);
    // One flipped bit in the value passed in: the call still returns 0, but the identification
    // comes out different.
    ASSERT_EQ(Px_GetVID(0, address_.data(), Settings().identificationValue ^ 1, value, &extra), 0);
    EXPECT_NE(Bytes(value, value + 16), Bytes(Settings().identification.begin(), Settings().identification.end()));
    EXPECT_EQ(Px_GetVID(0, nullptr, 0, value, &extra), NetUnsupported);

    DWORD error = 0;
    int sequence = 41;
    // With a null connection the call opens its own to the address. It sends sequence 42, one
    // above the 41 passed in, and hands that number back.
    EXPECT_EQ(Px_SendDatetime(nullptr, &error, &sequence, 0, address_.data()), 0);
    EXPECT_EQ(sequence, 42);
    // The clock record counts months and days from 0, unlike the job announcement.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const Bytes clock = front_->InfoItemValue(qvemu::NetInfoTable::Settings, 0x0A);
    ASSERT_EQ(clock.size(), 8u);
    // 15 March 2024 would give 124, 2, 14. The time bytes 3 to 5 are not compared.
    EXPECT_EQ(Bytes(clock.begin(), clock.begin() + 3),
              (Bytes{uint8_t(now.wYear - 1900), uint8_t(now.wMonth - 1), uint8_t(now.wDay - 1)}));
    EXPECT_EQ(Bytes(clock.begin() + 6, clock.end()), (Bytes{0, 0}));
    Bytes clockRequest;
    // The last match wins; the size test guards the read of bytes[2].
    for (const qvemu::RecordedNetPacket& p : front_->Packets())
        if (p.bytes.size() > 2 && p.bytes[0] == 0xF0 && p.bytes[2] == 0x08) clockRequest = p.bytes;
    ASSERT_EQ(clockRequest.size(), 28u);
    // After the 16-byte header comes the item head: id 0x0A, 10 bytes after this one, 8 of them
    // value. The item is thus 12 bytes with one of padding, and 16 + 12 = 28.
    EXPECT_EQ(Bytes(clockRequest.begin(), clockRequest.begin() + 19),
              (Bytes{0xF0, 0, 8, 0, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 42, 0x0A, 10, 8}));
    EXPECT_EQ(Px_SendDatetime(nullptr, nullptr, &sequence, 0, address_.data()), NetUnsupported);

    // A connection on the lock channel is refused and left open.
    NetConnection* connection = nullptr;
    PrinterInfoRecord info;
    ASSERT_EQ(P_Connect(&connection, NetChannelLock, &error, 0, address_.data(), &info), 0);
    EXPECT_EQ(Px_SendDatetime(connection, &error, &sequence, 0, address_.data()), NetUnsupported);
    EXPECT_EQ(P_KeepAlive(connection, &error), NetResultWrongChannel);  // still a usable object
    P_Close(connection, &error);

    EXPECT_EQ(Px_SendDiagnostic(), NetUnsupported);
}

}  // namespace
