// The command layer's network exchanges against the emulated printer in a private test network
// (the request channel binds the printer's own UDP port, so the printer lives in a namespace of
// its own).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>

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

namespace {

using Bytes = std::vector<uint8_t>;
using qvemu::NetInfoTable;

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
        if (front_) front_->Stop();
        if (responder_) responder_->Stop();
    }
    // The same printer answering discovery from an address of its own.
    void StartResponder()
    {
        ASSERT_TRUE(net_.Ip(true, {"addr", "add", "10.77.0.20/24", "dev", "qvprn0"}));
        qvemu::DiscoveryConfig config{"10.77.0.20", "10.77.0.255", "", "qvprn0"};
        bool started = false;
        net_.RunInPrinterNamespace([&] {
            responder_ = std::make_unique<qvemu::DiscoveryResponder>(emulator_, config);
            started = responder_->Start();
        });
        ASSERT_TRUE(started) << responder_->Error();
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

    qvtest::TempSysRoot root_;
    qvemu::Emulator emulator_;
    std::unique_ptr<qvemu::NetFront> front_;
    std::unique_ptr<qvemu::DiscoveryResponder> responder_;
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

    // A stale reply comes first: the poll shows the last status again.
    front_->SetInfoItem(NetInfoTable::Status, 1, {0x07, 0, 0, 0});
    front_->AddFault({qvemu::NetFaultKind::StaleSequence});
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, INT32(0xFEFDC600u));
    EXPECT_EQ(Common::NetFailCount, 1);
    front_->ClearFaults();
    // The true answer to the faulted request may still be under way and be taken for the next
    // poll's; a later poll gets its own.
    for (int poll = 0; poll < 3 && (code != 0 || detail != 7); ++poll) Common::PollStatus(code, detail);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(detail, 7);
    EXPECT_EQ(Common::NetFailCount, 0);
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
    ASSERT_NO_FATAL_FAILURE(StartResponder());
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
    EXPECT_EQ(Common::Lists.combo7, (std::vector<std::string>{qvtest::NetNamespaces::kPrinterIpv4, "NET:QV-4100-A1",
                                                                "--------------", "192.0.0.7", "--------------",
                                                                "Delete Printer"}));
    const INT16 want[] = {102, kPrinterKindNet, kRowRegisteredSeparator, 205, kRowDeleteSeparator, kRowDeletePrinter,
                          kRowNone};
    EXPECT_EQ(Bytes(reinterpret_cast<BYTE*>(Common::PrinterComboMap), reinterpret_cast<BYTE*>(Common::PrinterComboMap + 7)),
              Bytes(reinterpret_cast<const BYTE*>(want), reinterpret_cast<const BYTE*>(want + 7)));
    EXPECT_EQ(Main::CurrentPrinterIndex, 0);

    // The identification of the found printer.
    Common::ConnectionKind = Common::kConnectionNet;
    front_->SetInfoItem(NetInfoTable::Properties, 30, {'V', '1', '.', '2', '3', 0});
    ASSERT_EQ(Common::InquireNetPrinter(), 0);
    EXPECT_EQ(Common::Identity.PrinterVersion, "V1.23");
    EXPECT_EQ(Common::Identity.LaminatorUnit, 1);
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

}  // namespace
