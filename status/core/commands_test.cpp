// The command layer against an emulated printer on the simulated USB bus, through the real
// USB command library bound by file name.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "common.h"
#include "error_table.h"
#include "fake_window.h"
#include "grid_colors.h"
#include "printer_records.h"
#include "scan.h"
#include "status_poll.h"
#include "test_printer.h"

namespace {

using Bytes = std::vector<uint8_t>;

class CommandLayerTest : public qvtest::EmulatedPrinterTest {
protected:
    void SetUp() override
    {
        qvtest::EmulatedPrinterTest::SetUp();
        Error::BuildMessageTable();
        Common::ConnectionKind = Common::kConnectionUsb;
        Common::CurrentUsbAddress = {0, kIndex};
        Common::PrinterCount = 1;
        Common::RetryOnBusy = 0;
        Common::Values = PrinterValues();
        Common::ValuesCopy = PrinterValues();
        Main::UsbLibraryPresent = -1;
        Main::NetLibraryPresent = 0;
        Common::SetLibraryFiles(u"ZMC25CT.dll", u"ZMC26CT.dll");
        ClearReceived();
    }
    int Count(uint8_t opcode)
    {
        int n = 0;
        for (const auto& command : Received())
            if (command.command.cdb[0] == opcode) ++n;
        return n;
    }

    FakeWindow window_;
};

TEST_F(CommandLayerTest, ModePageReadsAreRetriedOnlyWhenAsked)
{
    Common::ValuesCopy.RetransferTemp = 7;
    Common::Values.RetransferTemp = 99;  // an edit since the last good read
    Common::Values.IsoCoercivity = 5;    // a field of another page
    Model().SetBusy(true);

    // The library reports the busy printer as one of its positive not-ready states.
    const INT32 busy = Common::ReadModePage(kPagePrinterSettings);
    EXPECT_GT(busy, 0);
    EXPECT_EQ(Count(0x1A), 1);
    EXPECT_EQ(window_.pauses, 0);
    EXPECT_EQ(Common::Values.RetransferTemp, 7);
    EXPECT_EQ(Common::Values.IsoCoercivity, 5);

    ClearReceived();
    Common::RetryOnBusy = 1;
    EXPECT_EQ(Common::ReadModePage(kPagePrinterSettings), busy);
    EXPECT_EQ(Count(0x1A), 3);
    EXPECT_EQ(window_.pauses, 2);
    EXPECT_EQ(window_.lastInterval, 1000u);
    EXPECT_EQ(Main::WaitFlag, 0);

    // Writes repeat a busy answer whatever RetryOnBusy says.
    ClearReceived();
    Common::RetryOnBusy = 0;
    EXPECT_EQ(Common::WriteModePage(kPageMagnetic), busy);
    EXPECT_EQ(Count(0x15), 3);
}

TEST_F(CommandLayerTest, PrinterSettingsAreWrittenInTheSelectLayout)
{
    PrinterValues& v = Common::Values;
    v.RetransferTemp = 0x11;
    v.BendCorrectionSpeed = 0x12;
    v.FilmType = 0x13;
    v.LowTempStandby = 0x14;
    v.BackCooling = 0x15;
    v.FilmLevel = v.InkLevel = v.CardLevel = v.LockState = 0x77;
    ASSERT_EQ(Common::WriteModePage(kPagePrinterSettings), 0);
    const Bytes sent = Model().ModeSelectData(kPagePrinterSettings);
    ASSERT_EQ(sent.size(), 32u);
    EXPECT_EQ(sent[0], 0x28);
    EXPECT_EQ(sent[1], 0x1E);
    for (int untouched : {2, 3, 9, 10, 20, 25, 31})
        EXPECT_EQ(sent[size_t(untouched)], 0xFF) << untouched;
    EXPECT_EQ(sent[4], 0x11);
    EXPECT_EQ(sent[8], 0x12);
    EXPECT_EQ(sent[17], 0x13);
    EXPECT_EQ(sent[18], 0x14);
    EXPECT_EQ(sent[30], 0x15);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x77), 0);

    // The printer shows them again in the sense layout; the fields never sent keep its values.
    v = PrinterValues();
    ASSERT_EQ(Common::ReadModePage(kPagePrinterSettings), 0);
    EXPECT_EQ(v.RetransferTemp, 0x11);
    EXPECT_EQ(v.BendCorrectionSpeed, 0x12);
    EXPECT_EQ(v.FilmType, 0x13);
    EXPECT_EQ(v.LowTempStandby, 0x14);
    EXPECT_EQ(v.BackCooling, 0x15);
    EXPECT_EQ(v.FilmLevel, 8);
    EXPECT_EQ(v.LockState, 0);

    // A value that does not fit a byte fails before anything is sent.
    ClearReceived();
    v.YmcDensity = 300;
    EXPECT_EQ(Common::WriteModePage(kPagePrinterSettings), ResultBadArgument);
    EXPECT_EQ(Count(0x15), 0);
}

TEST_F(CommandLayerTest, LaminatorAndNetworkPagesKeepTheirReadOnlyBytes)
{
    Common::Values.LaminatorCassettes = 3;
    Common::Values.PageIPsecEnabled = 1;
    Common::Values.PageIPsecMode = 2;
    std::memcpy(Common::Values.PrinterName, "ABC\0", 4);
    ASSERT_EQ(Common::WriteModePage(kPageLaminator), 0);
    ASSERT_EQ(Common::WriteModePage(kPageNetwork), 0);
    const Bytes laminator = Model().ModeSelectData(kPageLaminator);
    ASSERT_EQ(laminator.size(), 24u);
    EXPECT_EQ(laminator[7], 0xFF);
    const Bytes network = Model().ModeSelectData(kPageNetwork);
    ASSERT_EQ(network.size(), 80u);
    EXPECT_EQ(network[1], 0x4E);
    EXPECT_EQ(network[27], 1);
    EXPECT_EQ(network[28], 0xFF);
    EXPECT_EQ(Bytes(network.begin() + 17, network.begin() + 27),
              (Bytes{'A', 'B', 'C', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(CommandLayerTest, ModePagesFillTheirFields)
{
    // Pages whose bytes carry their offset in the page as their value.
    Model().SetRibbonKind(3);
    for (BYTE page : {kPageMedia, kPagePrinterSettings, kPageMagnetic, kPageLaminator, kPageNetwork}) {
        Bytes answer = [&] {
            auto lock = Model().Lock();
            return Model().ModeSense(page).value();
        }();
        for (size_t i = kModeHeaderLength + 2; i < answer.size(); ++i) answer[i] = BYTE(i - kModeHeaderLength);
        if (page == kPageMedia) answer[kModeHeaderLength + 2] = 3;
        Model().SetModeSenseOverride(page, answer);
        ASSERT_EQ(Common::ReadModePage(page), 0) << int(page);
    }
    EXPECT_EQ(Count(0x1A), 5);
    const PrinterValues& v = Common::Values;
    EXPECT_EQ(v.InkRibbonType, 3);
    EXPECT_EQ(v.InkRibbonCount, 0x0405);
    EXPECT_EQ(v.InkRibbonBatch, std::string("\x08\x09\x0A\x0B\x0C\x0D"));
    EXPECT_EQ(v.LowTempStandby, 8);
    EXPECT_EQ(v.FilmType, 20);
    EXPECT_EQ(v.BackCooling, 58);
    EXPECT_EQ(v.MagRetryCount, 7);
    EXPECT_EQ(v.LaminatorCassettes, 7);
    EXPECT_EQ(v.LaminatorBottomTemp, 16);
    EXPECT_EQ(v.IPv4Gateway[3], 13);
    EXPECT_EQ(v.PrinterName[0], 17);
    EXPECT_EQ(v.PrinterName[9], 26);
    EXPECT_EQ(v.IPv6Address[15], 62);
    EXPECT_EQ(Common::ValuesCopy.IPv6Address[15], 62);
    EXPECT_EQ(Common::ValuesCopy.InkRibbonType, 3);

    // A reply whose byte 4 is not the page asked for is ignored.
    Bytes foreign = [&] {
        auto lock = Model().Lock();
        return Model().ModeSense(kPageMagnetic).value();
    }();
    foreign.resize(64, 0x5A);
    Model().SetModeSenseOverride(kPagePrinterSettings, foreign);
    Common::Values.RetransferTemp = 77;
    EXPECT_EQ(Common::ReadModePage(kPagePrinterSettings), 0);
    EXPECT_EQ(Common::Values.RetransferTemp, 77);
    EXPECT_EQ(Common::ValuesCopy.RetransferTemp, 33);

    // A name ends at its first zero; the bytes after it keep what they held.
    PrinterValues named;
    std::memset(named.PrinterName, 'x', 10);
    Bytes page(kPageBufferLength, 0xEE);
    page[0] = kPageNetwork;
    std::memcpy(&page[17], "ABC", 4);
    PageLayout::StorePage(kPageNetwork, page.data(), named);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(named.PrinterName), 10), std::string("ABC\0xxxxxx", 10));
}

TEST_F(CommandLayerTest, NetworkPageIsReadBackAsWritten)
{
    // The name and a mask with FFh bytes come back; the IPsec mode, sent as FFh, stays.
    ASSERT_EQ(Common::ReadModePage(kPageNetwork), 0);
    const INT16 mode = Common::Values.PageIPsecMode;
    PrinterValues& v = Common::Values;
    const BYTE mask[4] = {0xFF, 0xFF, 0xFF, 0};
    std::memcpy(v.IPv4SubnetMask, mask, 4);
    std::memcpy(v.PrinterName, "DESK\0", 5);
    v.PageIPsecEnabled = 1;
    v.PageIPsecMode = 9;
    ASSERT_EQ(Common::WriteModePage(kPageNetwork), 0);
    v = PrinterValues();
    ASSERT_EQ(Common::ReadModePage(kPageNetwork), 0);
    EXPECT_EQ(Bytes(v.IPv4SubnetMask, v.IPv4SubnetMask + 4), Bytes(mask, mask + 4));
    EXPECT_STREQ(reinterpret_cast<const char*>(v.PrinterName), "DESK");
    EXPECT_EQ(v.PageIPsecEnabled, 1);
    EXPECT_EQ(v.PageIPsecMode, mode);
}

TEST_F(CommandLayerTest, CountersOfTheLogPages)
{
    // Two cards printed and issued; the printed passes count on the head.
    for (int card = 0; card < 2; ++card) {
        auto lock = Model().Lock();
        ASSERT_EQ(Model().CardOperation({qvemu::CardAction::Load}), qvemu::senses::kNone);
        qvemu::CardRequest print{qvemu::CardAction::Print};
        print.planes = 2;
        // Each pass prints the black plane sent for it.
        for (int pass = 0; pass < 2; ++pass) {
            Model().ImageIn(qvemu::PlaneKind::Black, 0);
            ASSERT_EQ(Model().CardOperation(print), qvemu::senses::kNone);
        }
        ASSERT_EQ(Model().CardOperation({qvemu::CardAction::RetransferAndEject}), qvemu::senses::kNone);
    }
    Common::Values.ErrorCount = 9;
    ASSERT_EQ(Common::ReadLogPage(kLogCounters), 0);
    EXPECT_EQ(Common::Values.TotalPrintCount, 2);
    EXPECT_EQ(Common::Values.IssueCount, 2);
    EXPECT_EQ(Common::Values.HeadPrintCount, 4);
    EXPECT_EQ(Common::Values.CleaningCount, 0);
    EXPECT_EQ(Common::Values.ErrorCount, 0);

    // The reset clears the issue counter alone.
    {
        auto lock = Model().Lock();
        Model().LogSelect(0);
    }
    ASSERT_EQ(Common::ReadLogPage(kLogCounters), 0);
    EXPECT_EQ(Common::Values.IssueCount, 0);
    EXPECT_EQ(Common::Values.TotalPrintCount, 2);

    Common::Values.LaminateTotalCount = 5;
    EXPECT_EQ(Common::ReadLogPage(kLogLaminator), 0);
    EXPECT_EQ(Common::Values.LaminateTotalCount, 0);
    EXPECT_EQ(Count(0x4D), 3);

    // A counter of 80000000h or more does not fit a signed counter.
    Bytes page(52, 0);
    page[0] = kLogCounters;
    page[32] = 0x80;
    PrinterValues v;
    v.CleaningCount = 3;
    PageLayout::StoreLogPage(kLogCounters, page.data(), int(page.size()), v);
    EXPECT_EQ(v.CleaningCount, 0);
}

TEST_F(CommandLayerTest, ClockAndIPsecBuffers)
{
    SYSTEMTIME eve = {};
    eve.wYear = 2026;
    eve.wMonth = 12;
    eve.wDay = 31;
    eve.wHour = 23;
    eve.wMinute = 59;
    eve.wSecond = 59;
    const PrinterClockRecord record = MakeClockRecord(eve);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&record);
    EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{126, 11, 30, 23, 59, 59, 0, 0}));

    ASSERT_EQ(Common::SetPrinterClock(), 0);
    std::optional<Bytes> clock = Model().Buffer(BufferClock);
    ASSERT_TRUE(clock);
    ASSERT_EQ(clock->size(), 8u);
    EXPECT_LE((*clock)[1], 11);
    EXPECT_EQ((*clock)[6], 0);

    ASSERT_EQ(Common::WriteIPsecMode(2), 0);
    EXPECT_EQ(Model().Buffer(BufferIpsecMode), (Bytes{2, 0, 0, 0}));
    ASSERT_EQ(Common::ReadIPsecMode(), 0);
    EXPECT_EQ(Common::Values.IPsecEnabled, 1);
    EXPECT_EQ(Common::Values.IPsecMode, 2);
    EXPECT_EQ(Common::IPsecShownOn, 1);

    ClearReceived();
    EXPECT_EQ(Common::WriteIPsecMode(256), ResultBadArgument);
    EXPECT_TRUE(Received().empty());

    const BYTE key[] = {'s', 'e', 'c', 'r', 'e', 't'};
    ASSERT_EQ(Common::WriteKeyBuffer(key, BufferPresharedKey, sizeof key), 0);
    EXPECT_EQ(Model().Buffer(BufferPresharedKey), Bytes(key, key + sizeof key));

    // No printer listed: nothing is sent.
    ClearReceived();
    Common::PrinterCount = 0;
    EXPECT_EQ(Common::SetPrinterClock(), 0);
    EXPECT_EQ(Common::ReadIPsecMode(), 0);
    EXPECT_TRUE(Received().empty());
}

TEST_F(CommandLayerTest, JobOwnerRecord)
{
    Bytes record(96, 0);
    record[0] = 'B';
    record[2] = 'o';
    record[4] = 'b';
    JobOwners owners;
    StoreJobOwner(record.data(), owners);
    ASSERT_EQ(owners.JobOwnerNames.size(), 1u);
    EXPECT_EQ(owners.JobOwnerNames[0], u"Bob");
    EXPECT_EQ(owners.JobDocumentNames[0], u"");
    EXPECT_EQ(owners.JobOwnerCount, 1);

    // The owner of the job under way, as a port monitor wrote it.
    Bytes written(96, 0);
    const std::u16string user = u"佐藤", document = u"Badge.doc";
    std::memcpy(written.data(), user.data(), user.size() * 2);
    std::memcpy(written.data() + 32, document.data(), document.size() * 2);
    {
        auto lock = Model().Lock();
        ASSERT_EQ(Model().WriteBuffer(BufferModeData, BufferJobOwner, written), qvemu::senses::kNone);
    }
    ASSERT_EQ(Common::ReadPrinterBuffer(BufferJobOwner), 0);
    EXPECT_EQ(Common::Owners.JobOwnerNames, std::vector<std::u16string>{user});
    EXPECT_EQ(Common::Owners.JobDocumentNames, std::vector<std::u16string>{document});
    EXPECT_EQ(Common::Owners.JobOwnerCount, 1);

    // The printer refuses the read: nobody is listed.
    Model().SetNotReady(qvemu::senses::kDoorOpen);
    EXPECT_LT(Common::ReadPrinterBuffer(BufferJobOwner), 0);
    EXPECT_EQ(Common::Owners.JobOwnerCount, 0);
    EXPECT_EQ(Common::Owners.JobOwnerNames, std::vector<std::u16string>{u""});
}

TEST_F(CommandLayerTest, MacAddressFromTheUnitBuffer)
{
    Model().SetMacAddress({0x02, 0x00, 0x5E, 0x10, 0x20, 0x30});
    ASSERT_EQ(Common::ReadPrinterBuffer(BufferUnitInformation), 0);
    EXPECT_EQ(Bytes(Common::Values.MacAddress, Common::Values.MacAddress + 6),
              (Bytes{0x02, 0x00, 0x5E, 0x10, 0x20, 0x30}));
}

TEST_F(CommandLayerTest, IdentificationFromInquiry)
{
    qvemu::PrinterUnits units;
    units.magneticEncoder = 2;
    units.laminator = true;
    units.turnover = false;
    Model().SetUnits(units);
    ASSERT_EQ(Common::InquireUsbPrinter(), 0);
    EXPECT_EQ(Common::Identity.PrinterVersion, "0100");
    EXPECT_EQ(Common::Identity.MagEncoderUnit, 2);
    EXPECT_EQ(Common::Identity.LaminatorUnit, 1);
    EXPECT_EQ(Common::Identity.TurnoverUnit, 0);
}

TEST_F(CommandLayerTest, ScanListsUsbPrintersByDeviceIndex)
{
    qvtest::EmulatedPrinter first(0);
    ASSERT_TRUE(first.attached);
    ASSERT_EQ(Common::ScanPrinters(), 0);
    EXPECT_EQ(Common::PrinterCount, 2);
    ASSERT_EQ(Common::Printers.size(), 2u);
    EXPECT_EQ(Common::Printers[0].DisplayName, "USB:Unit1");
    EXPECT_EQ(Common::Printers[1].DisplayName, "USB:Unit4");
    EXPECT_EQ(Common::Printers[1].DeviceIndex, kIndex);
    EXPECT_TRUE(Common::Lists.combo0Enabled);
    EXPECT_EQ(Common::Lists.combo7, (std::vector<std::string>{"USB:Unit1", "USB:Unit4"}));
    EXPECT_EQ(Common::PrinterComboMap[0], kPrinterKindUsb);
    EXPECT_EQ(Common::PrinterComboMap[2], kRowNone);
    EXPECT_EQ(Common::ScanInProgress, 0);
}

TEST_F(CommandLayerTest, ScanWithoutPrinters)
{
    printer_.reset();
    EXPECT_EQ(Common::ScanPrinters(), ResultNotFound);
    EXPECT_EQ(Common::PrinterCount, 0);
    EXPECT_FALSE(Common::Lists.combo0Enabled);
    EXPECT_EQ(Common::Lists.combo0, std::vector<std::string>{"No Printer"});
    EXPECT_EQ(Common::PrinterComboMap[0], kRowNoPrinter);
}

TEST_F(CommandLayerTest, PollReportsStatesErrorsAndALostPrinter)
{
    INT32 code = 0, detail = 0;
    Model().SetDetailState(5);
    Model().SetLaminatorState(3, std::nullopt);
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(detail, 5);
    EXPECT_EQ(Common::LaminatorStatusCode, 0);
    EXPECT_EQ(Common::LaminatorStatusDetail, 3);

    Model().SetPrinterError(qvemu::Sense{0x02, 0x3A, 0x00});
    Model().SetLaminatorState(0, 0x12);
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, INT32(0xFEFDC600u));
    EXPECT_EQ(detail, 0);
    EXPECT_EQ(Common::LaminatorStatusCode, INT32(0xFAFFFFEEu));
    EXPECT_EQ(Common::LaminatorStatusDetail, 0);

    printer_->device->Detach();
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, UsbSrbNoDevice);
    EXPECT_EQ(Common::PrinterCount, 0);
    ClearReceived();
    Common::PollStatus(code, detail);
    EXPECT_EQ(code, ResultNotFound);
    EXPECT_TRUE(Received().empty());
}

// A printer slow to answer (the host's time is up before its reply, at the test of readiness or
// at the status page) is there still: the poll keeps its last state and the printer stays listed.
TEST_F(CommandLayerTest, APrinterSlowToAnswerIsNotReportedMissing)
{
    INT32 code = 0, detail = 0;
    Model().SetDetailState(5);
    Common::PollStatus(code, detail);
    ASSERT_EQ(detail, 5);
    for (const int opcode : {0x00, 0x4D}) {
        SCOPED_TRACE(opcode);
        Emulator().usbFaults().Add({qvemu::UsbFaultKind::NoCsw, opcode});
        Common::PollStatus(code, detail);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(detail, 5);
        EXPECT_EQ(Common::PrinterCount, 1);
    }
    Model().SetDetailState(6);
    Common::PollStatus(code, detail);
    EXPECT_EQ(detail, 6);
}

// A status page that keeps answering busy is asked again, but the window's messages are pumped
// between the reads and the poll gives up after about a second a call: it never holds the window
// for the library's ten-second stretches.
TEST_F(CommandLayerTest, ABusyStatusPageDoesNotHoldTheWindow)
{
    class BusyStatusPage : public qvemu::UsbCommandHandler {
    public:
        BusyStatusPage(std::shared_ptr<qvemu::UsbCommandHandler> inner, qvemu::PrinterModel& model)
            : inner_(std::move(inner)), model_(model)
        {
        }
        qvemu::UsbCommandResult Execute(const qvemu::UsbCommand& command) override
        {
            if (command.cdb[0] != 0x4D || (command.cdb[2] & 0x3F) != 0x39) return inner_->Execute(command);
            ++reads;
            auto lock = model_.Lock();
            model_.SetPendingSense(qvemu::senses::kNotReadyBusy);
            qvemu::UsbCommandResult busy;
            busy.status = 0x08;
            return busy;
        }
        std::atomic<int> reads{0};

    private:
        std::shared_ptr<qvemu::UsbCommandHandler> inner_;
        qvemu::PrinterModel& model_;
    };
    auto busy = std::make_shared<BusyStatusPage>(printer_->observer, Model());
    Emulator().SetUsbHandler(busy);
    INT32 code = 0, detail = 0;
    Common::PollStatus(code, detail);
    EXPECT_GT(code, 0);
    ASSERT_GT(busy->reads.load(), 3);
    // At most a read every 100 ms for a second, in each of three calls.
    EXPECT_LE(busy->reads.load(), 3 * 11);
    EXPECT_GE(window_.pumps, busy->reads.load() - 1);
}

TEST_F(CommandLayerTest, WaitingForAnIdlePrinter)
{
    Model().SetBusy(true);
    EXPECT_TRUE(Common::IsPrinterBusy());
    window_.waitForm = [&] {
        // Still busy at the first tick; the tick after the printer is idle closes the dialog.
        EXPECT_FALSE(Common::OnWaitTimer());
        Model().SetBusy(false);
        EXPECT_TRUE(Common::OnWaitTimer());
    };
    EXPECT_TRUE(Common::WaitUntilIdle());
    EXPECT_EQ(window_.waitForms, 1);
    EXPECT_EQ(Common::WaitResult, Common::kWaitIdle);
    EXPECT_FALSE(window_.timer1WhileShown);
    EXPECT_TRUE(window_.timer1Enabled);

    Model().SetBusy(true);
    window_.waitForm = [] { Common::OnWaitCancel(); };
    EXPECT_FALSE(Common::WaitUntilIdle());
    EXPECT_EQ(Common::WaitResult, Common::kWaitCancelled);
    EXPECT_TRUE(window_.timer1Enabled);

    // Closed without the cancel button: no endless wait.
    window_.waitForm = [] {};
    EXPECT_FALSE(Common::WaitUntilIdle());
    EXPECT_TRUE(window_.timer1Enabled);
}

TEST_F(CommandLayerTest, MissingLibraryFile)
{
    Common::SetLibraryFiles(u"C:\\Missing\\ZMC25CT.dll", u"ZMC26CT.dll");
    // Operations without their own handling let the failure reach their caller.
    try {
        Common::ReadModePage(kPagePrinterSettings);
        ADD_FAILURE() << "no failure";
    } catch (const LibraryError& error) {
        EXPECT_TRUE(error.FileMissing());
    }
    // The busy test and the poll absorb it.
    EXPECT_TRUE(Common::IsPrinterBusy());
    INT32 code = 5, detail = 6;
    Common::PollStatus(code, detail);
    EXPECT_EQ(Common::PrinterCount, 0);
    EXPECT_EQ(code, 5);
    // The scan reports it as a missing file, which ends the program.
    Common::ScanInProgress = 1;
    EXPECT_EQ(Common::ScanPrinters(), -1);
    EXPECT_EQ(Common::ScanInProgress, 0);
    EXPECT_TRUE(Received().empty());

    Common::SetLibraryFiles(u"ZMC25CT.dll", u"ZMC26CT.dll");
    EXPECT_EQ(Common::ScanPrinters(), 0);
    EXPECT_EQ(Common::PrinterCount, 1);
}

TEST_F(CommandLayerTest, GridColoursFromTheAdvice)
{
    struct Case {
        INT16 cardType, front, back, bend, bendSpeed;
        std::array<INT32, 6> want;
    };
    const Case kCases[] = {
        {1, 13, 2, 30, 4, {1, 2, 4, 3, 10, 4}},
        {3, 0, 5, 12, 0, {0, 0, 5, 0, 2, 2}},
        {2, 29, 29, 0, 9, {2, 4, 0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        PrinterValues v;
        v.CardType = c.cardType;
        v.FrontGridCell = c.front;
        v.BackGridCell = c.back;
        v.BendGridCell = c.bend;
        v.BendCorrectionSpeed = c.bendSpeed;
        EXPECT_EQ(TintAdviceQuery(v), c.want) << c.front << "/" << c.bend;
    }

    INT32 front[kAdviceListLength] = {}, back[kAdviceListLength] = {}, bend[kAdviceListLength] = {};
    for (int j = 0; j < kGridCells; ++j)
        front[j] = back[j] = bend[j] = 100 + j;
    GridColorSet colors;
    colors.back.fill(-7);
    ApplyTintAdvice(1 | 4, front, back, bend, colors);
    EXPECT_EQ(colors.front[29], 100);
    EXPECT_EQ(colors.front[0], 129);
    EXPECT_EQ(colors.bend[0], 129);
    EXPECT_EQ(colors.back[0], -7);
}

TEST_F(CommandLayerTest, GridColoursThroughTheAdviceLibrary)
{
    PrinterValues& v = Common::Values;
    v.CardType = 1;
    v.FrontGridCell = 13;
    v.BackGridCell = 2;
    v.BendGridCell = 30;  // no bend correction: the library leaves the bend list alone
    v.BendCorrectionSpeed = 4;
    GridColors.bend.fill(-7);
    Common::LoadGridColors();
    // The stand-in's id packs the arguments in their order; its colours are id x 32 + position.
    const INT32 id = 1243104;
    EXPECT_EQ(GridColors.front[29], id * 32);
    EXPECT_EQ(GridColors.front[0], id * 32 + 29);
    EXPECT_EQ(GridColors.back[0], id * 32 + 29);
    EXPECT_EQ(GridColors.bend[0], -7);

    // No advice for these cells: the grids keep their colours.
    v.FrontGridCell = -6;
    GridColors.front.fill(42);
    Common::LoadGridColors();
    EXPECT_EQ(GridColors.front[0], 42);
}

}  // namespace
