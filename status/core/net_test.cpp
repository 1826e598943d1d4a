// The command layer's network exchanges against the emulated printer in a private test network
// (the request channel binds the printer's own UDP port, so the printer lives in a namespace of
// its own).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "common.h"
#include "error_table.h"
#include "fake_window.h"
#include "netns_fixture.h"
#include "profile.h"
#include "qvemu/emulator.h"
#include "qvemu/net_discovery.h"
#include "qvemu/net_front.h"
#include "scan.h"
#include "status_poll.h"
#include "sysroot_fixture.h"
#include "tab_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvemu::NetInfoTable;

// What a printer on the request port sends for each request besides (or instead of) its answer.
enum class Answering {
    Own,          // its answer alone
    LateThenOwn,  // the answer to the previous request, held up until now, then its own
    ForeignOnly,  // only a copy of its answer carrying another sequence number
};

// A printer whose replies carry these bodies, one per request.
void AnswerStatusRequests(int socket, const std::vector<Bytes>& bodies, Answering answering)
{
    Bytes late;
    for (const Bytes& body : bodies) {
        BYTE request[512];
        sockaddr_in from = {};
        socklen_t fromLength = sizeof from;
        if (::recvfrom(socket, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) < 16)
            return;
        Bytes reply(16 + ((body.size() + 3) & ~size_t(3)), 0);
        reply[0] = 0xF1;
        reply[2] = 0x06;
        reply[7] = BYTE(reply.size() / 4 - 2);
        std::memcpy(&reply[12], &request[12], 4);
        std::copy(body.begin(), body.end(), reply.begin() + 16);
        auto send = [&](const Bytes& packet) {
            ::sendto(socket, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        };
        if (answering == Answering::ForeignOnly) {
            reply[15] ^= 0x40;
            send(reply);
            continue;
        }
        if (answering == Answering::LateThenOwn && !late.empty()) send(late);
        send(reply);
        late = reply;
    }
}

// The request port of the test network's printer, bound by the test itself.
int BindPrinterRequestPort(qvtest::NetNamespaces& net)
{
    int socket = -1;
    net.RunInPrinterNamespace([&] {
        socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        const timeval patience = {10, 0};  // a request that never comes ends the test, not hangs it
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(kNetPortRequest);
        inet_pton(AF_INET, qvtest::NetNamespaces::kPrinterIpv4, &address.sin_addr);
        if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(socket);
            socket = -1;
        }
    });
    return socket;
}

class NetCommandTest : public qvtest::NetNamespaceTest {
protected:
    void SetUp() override
    {
        qvtest::NetNamespaceTest::SetUp();
        if (IsSkipped()) return;
        Error::BuildMessageTable();
        inet_pton(AF_INET, qvtest::NetNamespaces::kPrinterIpv4, Common::CurrentNetAddress);
        Common::ConnectionKind = Common::kConnectionNet;
        Common::CurrentNetIsIPv6 = 0;
        Common::PrinterCount = 1;
        Common::NetFailCount = 0;
        Common::IPv6SearchFlag = 0;
        Common::TypedAddressLength = 0;
        Main::UsbLibraryPresent = 0;
        Main::NetLibraryPresent = -1;
    }
    void TearDown() override
    {
        JoinScriptedPrinter();
        if (front_) front_->Stop();
        for (auto& responder : responders_)
            responder->Stop();
    }
    // A printer answering discovery from an address of its own.
    void StartResponder(qvemu::Emulator& emulator, const std::string& address)
    {
        ASSERT_TRUE(net_.Ip(true, {"addr", "add", address + "/24", "dev", "qvprn0"}));
        qvemu::DiscoveryConfig config{address, "10.77.0.255", "", "qvprn0"};
        bool started = false;
        net_.RunInPrinterNamespace([&] {
            responders_.push_back(std::make_unique<qvemu::DiscoveryResponder>(emulator, config));
            started = responders_.back()->Start();
        });
        ASSERT_TRUE(started) << responders_.back()->Error();
    }
    void StartPrinter()
    {
        qvemu::NetFrontConfig config;
        config.ipv4 = qvtest::NetNamespaces::kPrinterIpv4;
        config.ipv6 = qvtest::NetNamespaces::kPrinterIpv6;
        config.foreignIpv4 = qvtest::NetNamespaces::kForeignIpv4;
        config.foreignIpv6 = qvtest::NetNamespaces::kForeignIpv6;
        bool started = false;
        net_.RunInPrinterNamespace([&] {
            front_ = std::make_unique<qvemu::NetFront>(emulator_, config);
            started = front_->Start();
        });
        ASSERT_TRUE(started) << front_->Error();
    }

    // A printer of the test's own on the request port, answering as the test scripts it.
    void StartScriptedPrinter(std::vector<Bytes> bodies, Answering answering)
    {
        scriptedSocket_ = BindPrinterRequestPort(net_);
        ASSERT_GE(scriptedSocket_, 0);
        scripted_ = std::thread(AnswerStatusRequests, scriptedSocket_, std::move(bodies), answering);
    }
    void JoinScriptedPrinter()
    {
        if (scripted_.joinable()) scripted_.join();
        if (scriptedSocket_ >= 0) ::close(scriptedSocket_);
        scriptedSocket_ = -1;
    }

    qvtest::TempSysRoot root_;
    qvemu::Emulator emulator_;
    int scriptedSocket_ = -1;
    std::thread scripted_;
    std::unique_ptr<qvemu::NetFront> front_;
    std::vector<std::unique_ptr<qvemu::Emulator>> others_;  // further printers on the test network
    std::vector<std::unique_ptr<qvemu::DiscoveryResponder>> responders_;
    FakeWindow window_;
};

TEST_F(NetCommandTest, PollReadsPrinterAndLaminatorItems)
{
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    front_->SetInfoItem(NetInfoTable::Status, 1, {0x05, 0, 0, 0});
    front_->SetInfoItem(NetInfoTable::Status, 62, {0x03});
    INT32 code = -99, detail = -99;
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(detail, 5);
    EXPECT_EQ(Common::LaminatorStatusCode, 0);
    EXPECT_EQ(Common::LaminatorStatusDetail, 3);

    front_->SetInfoItem(NetInfoTable::Status, 1, {0xFF, 0x02, 0x3A, 0x00});
    front_->SetInfoItem(NetInfoTable::Status, 62, {0xFF, 0x12});
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, INT32(0xFEFDC600u));
    EXPECT_EQ(detail, 0);
    EXPECT_EQ(Common::LaminatorStatusCode, INT32(0xFAFFFFEEu));

    // A stale copy comes before the answer: it is passed over, and neither this poll nor the
    // next ones lose their answers to it.
    front_->SetInfoItem(NetInfoTable::Status, 1, {0x07, 0, 0, 0});
    front_->AddFault({qvemu::NetFaultKind::StaleSequence});
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(detail, 7);
    EXPECT_EQ(Common::NetFailCount, 0);
    for (int poll = 0; poll < 3; ++poll) {
        code = detail = -99;
        Common::PollStatus(code, detail);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(detail, 7);
        EXPECT_EQ(Common::NetFailCount, 0);
    }
}

TEST_F(NetCommandTest, SequenceNumbersWrapToOne)
{
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    Common::NetSequenceNumber = 0x7FFF;
    INT32 code = 0, detail = 0;
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Common::NetSequenceNumber, 1);
}

TEST_F(NetCommandTest, SilentPrinterIsLostAtTheSixthPoll)
{
    INT32 code = 0, detail = 9;
    for (int poll = 1; poll <= 5; ++poll) {
        Common::PollStatus(code, detail);
        EXPECT_EQ(code, 0) << poll;
        EXPECT_EQ(detail, 9) << poll;
        EXPECT_EQ(Common::PrinterCount, 1);
    }
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, ResultNotFound);
    EXPECT_EQ(Common::PrinterCount, 0);
}

TEST_F(NetCommandTest, ScanListsTypedDiscoveredAndRegisteredPrinters)
{
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    ASSERT_NO_FATAL_FAILURE(StartResponder(emulator_, "10.77.0.20"));
    emulator_.model().SetProductId("QV-4100-A1");
    front_->SetInfoItem(NetInfoTable::Settings, 1, {'F', 'R', 'O', 'N', 'T', 0});
    Main::IsAdministrator = -1;
    Common::TypedAddressLength = 4;
    std::memset(PROFILE::RegisteredAddressTable, 0, sizeof PROFILE::RegisteredAddressTable);
    std::memcpy(PROFILE::RegisteredAddressTable[2].address, Common::CurrentNetAddress, 4);
    PROFILE::RegisteredAddressTable[2].length = 4;
    PROFILE::RegisteredAddressTable[5].address[0] = 192;
    PROFILE::RegisteredAddressTable[5].address[3] = 7;
    PROFILE::RegisteredAddressTable[5].length = 4;
    Common::DiscoveryRound = 0;

    ASSERT_EQ(Common::ScanPrinters(), 0);
    EXPECT_EQ(Common::DiscoveryRound, 1);
    ASSERT_EQ(Common::PrinterCount, 2);
    EXPECT_EQ(Common::Printers[0].DisplayName, qvtest::NetNamespaces::kPrinterIpv4);
    EXPECT_EQ(Common::Printers[0].Kind, kPrinterKindTyped);
    EXPECT_EQ(Common::Printers[0].NameText, "FRONT");
    EXPECT_EQ(Common::Printers[1].DisplayName, "NET:QV-4100-A1");
    EXPECT_EQ(Common::Printers[1].IPv4[3], 20);
    EXPECT_EQ(Common::Lists.combo7,
              (std::vector<std::string>{qvtest::NetNamespaces::kPrinterIpv4, "NET:QV-4100-A1", "--------------",
                                        "192.0.0.7", "--------------", "Delete Printer"}));
    const INT16 want[] = {
        102, kPrinterKindNet, kRowRegisteredSeparator, 205, kRowDeleteSeparator, kRowDeletePrinter, kRowNone};
    EXPECT_EQ(
        Bytes(reinterpret_cast<BYTE*>(Common::PrinterComboMap), reinterpret_cast<BYTE*>(Common::PrinterComboMap + 7)),
        Bytes(reinterpret_cast<const BYTE*>(want), reinterpret_cast<const BYTE*>(want + 7)));
    EXPECT_EQ(Main::CurrentPrinterIndex, 0);

    // The identification of the found printer.
    Common::ConnectionKind = Common::kConnectionNet;
    front_->SetInfoItem(NetInfoTable::Properties, 30, {'V', '1', '.', '2', '3', 0});
    ASSERT_EQ(Common::InquireNetPrinter(), 0);
    EXPECT_EQ(Common::Identity.PrinterVersion, "V1.23");
    EXPECT_EQ(Common::Identity.LaminatorUnit, 1);
}

TEST_F(NetCommandTest, DiscoveryKeepsTenPrinters)
{
    // More printers answer than the monitor's copy of the list holds.
    for (int i = 0; i < 12; ++i) {
        others_.push_back(std::make_unique<qvemu::Emulator>());
        ASSERT_NO_FATAL_FAILURE(StartResponder(*others_.back(), "10.77.0." + std::to_string(30 + i)));
    }
    Common::DiscoveryRound = 2;
    EXPECT_EQ(Common::ScanPrinters(), 0);
    EXPECT_EQ(Common::DiscoveryRound, 0);
    EXPECT_EQ(Common::PrinterCount, 10);
    EXPECT_EQ(Common::Printers.size(), 10u);
    for (const PrinterListEntry& entry : Common::Printers) {
        EXPECT_EQ(entry.Kind, kPrinterKindNet);
        // The model name of a short product identification ends at its zero, not in blanks.
        EXPECT_EQ(entry.DisplayName, "NET:QV-4100");
        EXPECT_EQ(entry.IPv4[2], 0);
        EXPECT_GE(entry.IPv4[3], 30);
    }
}

// Every poll opens the request port anew: an answer to an earlier request that arrives late
// lands in a later poll, before that poll's own answer. It must not be taken for the poll's
// answer, nor end the poll before its own answer comes, or one late answer makes every later
// poll fail until the printer counts as lost.
TEST_F(NetCommandTest, ALateAnswerToAnEarlierPollIsPassedOver)
{
    constexpr int kPolls = 8;
    std::vector<Bytes> bodies;
    for (int poll = 0; poll < kPolls; ++poll)
        bodies.push_back({0x01, 0x02, 0x01, BYTE(poll + 1)});
    ASSERT_NO_FATAL_FAILURE(StartScriptedPrinter(bodies, Answering::LateThenOwn));
    for (int poll = 0; poll < kPolls; ++poll) {
        INT32 code = -99, detail = -99;
        Common::PollStatus(code, detail);
        EXPECT_EQ(code, 0) << "poll " << poll;
        EXPECT_EQ(detail, poll + 1) << "poll " << poll;
        EXPECT_EQ(Common::NetFailCount, 0) << "poll " << poll;
    }
    EXPECT_EQ(Common::PrinterCount, 1);
    JoinScriptedPrinter();
}

// A printer that only ever answers with another sequence number: the poll shows the last status
// again, a tab read keeps its values and reports no error, a write reports the foreign sequence.
TEST_F(NetCommandTest, OnlyForeignAnswersAreNeverTaken)
{
    ASSERT_NO_FATAL_FAILURE(StartScriptedPrinter(
        std::vector<Bytes>{{0x01, 0x02, 0x01, 0x04}, {0x4C, 0x02, 0x01, 50}, {}}, Answering::ForeignOnly));
    INT32 code = INT32(0xFEFDC600u), detail = 0;
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, INT32(0xFEFDC600u));
    EXPECT_EQ(Common::NetFailCount, 1);

    Common::Values = PrinterValues();
    Common::Values.RetransferTemp = 41;
    Main::ShownTab = 2;
    EXPECT_EQ(Common::ReadTabData(), 0);
    EXPECT_EQ(Common::Values.RetransferTemp, 41);

    EXPECT_EQ(Common::SetPrinterClock(), Common::kForeignSequence);
    JoinScriptedPrinter();
}

TEST_F(NetCommandTest, ItemsCutShortReadNothingOfAnEarlierReply)
{
    // A full error item, then one whose sense bytes lie beyond the body.
    ASSERT_NO_FATAL_FAILURE(StartScriptedPrinter(
        std::vector<Bytes>{{0x01, 0x06, 0x04, 0xFF, 0x02, 0x3A, 0x00, 0x00}, {0x01, 0x02, 0x01, 0xFF}},
        Answering::Own));
    INT32 code = 0, detail = 0;
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, INT32(0xFEFDC600u));
    // The missing bytes are not read as zeros: the reply counts as a failed exchange, and the
    // poll shows the last status again.
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, INT32(0xFEFDC600u));
    EXPECT_EQ(Common::NetFailCount, 1);
    JoinScriptedPrinter();
}

// A queue reply that announces more jobs than it carries lists only those it carries.
TEST_F(NetCommandTest, TheJobQueueListsOnlyTheEntriesItsReplyCarries)
{
    // The status and setting exchanges of tab 0, then a queue announcing three jobs with one.
    Bytes queue(4 + 108, 0);
    queue[0] = 3;
    queue[4] = 'A';
    queue[36] = 'D';
    ASSERT_NO_FATAL_FAILURE(StartScriptedPrinter(std::vector<Bytes>{{}, {}, queue}, Answering::Own));
    Main::ShownTab = 0;
    Common::Owners = JobOwners();
    Common::ReadTabData();
    JoinScriptedPrinter();
    EXPECT_EQ(Common::Owners.JobOwnerCount, 1);
    ASSERT_FALSE(Common::Owners.JobOwnerNames.empty());
    EXPECT_EQ(Common::Owners.JobOwnerNames[0], u"A");
    EXPECT_EQ(Common::Owners.JobDocumentNames[0], u"D");
}

TEST_F(NetCommandTest, ClockGoesOutAsSettingItemTen)
{
    ASSERT_NO_FATAL_FAILURE(StartPrinter());
    EXPECT_EQ(Common::SetPrinterClock(), 0);
    const Bytes clock = front_->InfoItemValue(NetInfoTable::Settings, 10);
    ASSERT_EQ(clock.size(), 8u);
    EXPECT_LE(clock[1], 11);
    EXPECT_EQ(clock[6], 0);
}

TEST_F(NetCommandTest, TabsReadAndWriteTheirItems)
{
    StartPrinter();
    front_->SetInfoItem(NetInfoTable::Settings, 76, {40});
    front_->SetInfoItem(NetInfoTable::Settings, 93, {9});
    front_->SetInfoItem(NetInfoTable::Settings, 94, {8});
    front_->SetInfoItem(NetInfoTable::Settings, 1, {'N', 'E', 'A', 'R', 0});
    front_->SetInfoItem(NetInfoTable::Settings, 3, {10, 77, 0, 2});
    front_->SetInfoItem(NetInfoTable::Properties, 3, {0, 0x11, 0x22, 0x33, 0x44, 0x55});
    front_->SetInfoItem(NetInfoTable::Settings, 208, {2});
    front_->SetInfoItem(NetInfoTable::Status, 30, {0, 1, 0, 2});

    Common::Values = PrinterValues();
    Main::ShownTab = 2;
    EXPECT_EQ(Common::ReadTabData(), 0);
    EXPECT_EQ(Common::Values.RetransferTemp, 40);
    EXPECT_EQ(Common::Values.UvSpeedFront, 9);
    Main::ShownTab = 7;
    Common::ReadTabData();
    EXPECT_STREQ(reinterpret_cast<const char*>(Common::Values.PrinterName), "NEAR");
    EXPECT_EQ(Common::Values.IPv4Address[1], 77);
    EXPECT_EQ(Common::Values.MacAddress[5], 0x55);
    Main::ShownTab = 5;
    Common::ReadTabData();
    EXPECT_EQ(Common::Values.IssueCount, 0x10002);

    // UV speeds of 255 are left out of the write; the laminator's cassettes are never written.
    Main::ShownTab = 2;
    Common::Values.RetransferTemp = 41;
    Common::Values.UvSpeedFront = Common::Values.UvSpeedBack = 255;
    EXPECT_EQ(Common::WriteTabSettings(), 0);
    EXPECT_EQ(front_->InfoItemValue(NetInfoTable::Settings, 76), Bytes{41});
    EXPECT_EQ(front_->InfoItemValue(NetInfoTable::Settings, 93), Bytes{9});
    EXPECT_EQ(front_->InfoItemValue(NetInfoTable::Settings, 94), Bytes{8});
    Main::ShownTab = 6;
    Common::Values.LaminatorCassettes = 1;
    EXPECT_EQ(Common::WriteTabSettings(), 0);
    EXPECT_EQ(front_->InfoItemValue(NetInfoTable::Settings, 208), Bytes{2});
    // A value that does not fit its byte sends nothing.
    Common::Values.LaminatorMode = 300;
    Common::Values.LaminatorTopPosition = 7;
    EXPECT_EQ(Common::WriteTabSettings(), ResultBadArgument);
    EXPECT_EQ(front_->InfoItemValue(NetInfoTable::Settings, 201), Bytes{0});

    // A stale copy before the answer is passed over: the tab reads the answer.
    Main::ShownTab = 2;
    front_->SetInfoItem(NetInfoTable::Settings, 76, {50});
    front_->AddFault({qvemu::NetFaultKind::StaleSequence});
    EXPECT_EQ(Common::ReadTabData(), 0);
    EXPECT_EQ(Common::Values.RetransferTemp, 50);
}

}  // namespace
