// The tabs' reads and writes routed by the tab shown, against the emulated USB printer.
#include "tab_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <utility>

#include "common.h"
#include "fake_window.h"
#include "test_printer.h"

namespace {

using Command = std::pair<int, int>;  // opcode, the page or buffer it names

class TabDataTest : public qvtest::EmulatedPrinterTest {
protected:
    void SetUp() override
    {
        qvtest::EmulatedPrinterTest::SetUp();
        Common::ConnectionKind = Common::kConnectionUsb;
        Common::CurrentUsbAddress = {0, kIndex};
        Common::PrinterCount = 1;
        Common::RetryOnBusy = 0;
        Common::Values = PrinterValues();
        Common::ValuesCopy = PrinterValues();
        Common::SetLibraryFiles(u"ZMC25CT.dll", u"ZMC26CT.dll");
        Main::CurrentPrinterName = "QV-4100";
        Common::TabReadFrom = Common::CurrentPrinter();
        ClearReceived();
    }
    // Puts values into the printer's page 28h as its panel would (select layout offsets).
    void SetSettingsPage(const std::vector<std::pair<size_t, uint8_t>>& bytes)
    {
        std::vector<uint8_t> data(32, 0xFF);
        data[0] = 0x28;
        data[1] = 0x1E;
        for (const auto& [at, value] : bytes)
            data[at] = value;
        auto lock = Model().Lock();
        Model().ModeSelect(0x28, true, data);
    }
    // The page commands the printer received: MODE SENSE/SELECT, LOG SENSE/SELECT, buffers.
    std::vector<Command> Sent()
    {
        std::vector<Command> sent;
        for (const auto& r : Received()) {
            const auto& c = r.command;
            const int op = c.cdb[0];
            if (op == 0x1A || op == 0x4D || op == 0x15)
                sent.push_back({op, c.cdb[2] & 0x3F});
            else if (op == 0x3C || op == 0x3B)
                sent.push_back({op, c.cdb[2]});
            else if (op == 0x4C)
                sent.push_back({op, 0});
        }
        return sent;
    }

    FakeWindow window_;
};

TEST_F(TabDataTest, EachTabReadsItsPages)
{
    const std::vector<std::vector<Command>> expected = {
        {{0x4D, 0x38}, {0x1A, 0x23}, {0x1A, 0x28}, {0x3C, 0x60}},
        {{0x1A, 0x28}, {0x1A, 0x2A}},
        {{0x1A, 0x28}},
        {{0x1A, 0x28}},
        {{0x1A, 0x23}, {0x1A, 0x28}},
        {{0x4D, 0x38}, {0x1A, 0x28}},
        {{0x4D, 0x3A}, {0x1A, 0x2C}},
        {{0x1A, 0x2D}, {0x3C, 0x70}, {0x3C, 0xA0}},
        {{0x1A, 0x28}},
        {},
    };
    for (INT16 tab = 0; tab < 10; ++tab) {
        ClearReceived();
        Main::ShownTab = tab;
        const INT32 result = Common::ReadTabData();
        if (tab != 0) {
            EXPECT_EQ(result, 0) << tab;  // (an empty job-owner buffer reads as a failure)
        }
        EXPECT_EQ(Sent(), expected[size_t(tab)]) << tab;
        EXPECT_EQ(Common::RetryOnBusy, 0) << tab;
    }

    // Without a printer nothing is read.
    ClearReceived();
    Common::PrinterCount = 0;
    Main::ShownTab = 1;
    EXPECT_EQ(Common::ReadTabData(), 0);
    EXPECT_TRUE(Received().empty());
}

TEST_F(TabDataTest, BusyPrinterIsRetriedOnlyForTheSettingTabs)
{
    Model().SetBusy(true);
    Main::ShownTab = 2;
    const INT32 busy = Common::ReadTabData();
    EXPECT_GT(busy, 0);
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(Common::RetryOnBusy, 0);

    // The status tab reads its pages once each, with the retry its caller chose (none).
    ClearReceived();
    Main::ShownTab = 0;
    Common::ReadTabData();
    int pageReads = 0;
    for (const Command& c : Sent())
        pageReads += c.first == 0x1A || c.first == 0x4D;
    EXPECT_EQ(pageReads, 3);
}

TEST_F(TabDataTest, EachTabWritesItsPages)
{
    Model().SetBusy(false);
    const std::vector<std::vector<Command>> expected = {
        {},
        {{0x15, 0x28}, {0x15, 0x2A}},
        {{0x15, 0x28}},
        {{0x15, 0x28}},
        {{0x15, 0x28}},
        {},
        {{0x15, 0x2C}},
        {{0x15, 0x2D}},
        {},
        {},
    };
    for (INT16 tab = 0; tab < 10; ++tab) {
        Main::ShownTab = tab;
        ClearReceived();
        EXPECT_EQ(Common::WriteTabSettings(), 0) << tab;
        std::vector<Command> writes;
        for (const Command& c : Sent())
            if (c.first == 0x15) writes.push_back(c);
        EXPECT_EQ(writes, expected[size_t(tab)]) << tab;
    }
}

TEST_F(TabDataTest, PrintSettingsReportTheFirstPagesFailureAndStillWriteTheSecond)
{
    Main::ShownTab = 1;
    Common::Values.YmcDensity = 300;  // cannot be sent in page 28h
    EXPECT_EQ(Common::WriteTabSettings(), ResultBadArgument);
    EXPECT_EQ(Sent(), (std::vector<Command>{{0x1A, 0x28}, {0x15, 0x2A}}));
}

// Page 28h carries the settings of four tabs and values the panel changes: a tab's write keeps
// every byte it did not change as the printer holds it at the time of the write.
TEST_F(TabDataTest, ASettingsPageWriteChangesOnlyTheTabsOwnChangedBytes)
{
    SetSettingsPage({{4, 40}, {5, 2}, {6, 2}, {7, 30}, {17, 1}, {23, 3}});
    Main::ShownTab = 2;
    ASSERT_EQ(Common::ReadTabData(), 0);
    ASSERT_EQ(Common::Values.FrontRetransferSpeed, 2);
    // Meanwhile the panel changes the bend temperature (tab 3), the film (tab 4), the YMC density
    // (tab 1) and the front retransfer speed, a value of this very tab that the user leaves alone.
    SetSettingsPage({{4, 40}, {5, 4}, {6, 2}, {7, 33}, {17, 0}, {23, 5}});
    Common::Values.RetransferTemp = 45;  // the user's change
    EXPECT_EQ(Common::WriteTabSettings(), 0);
    const std::vector<Command> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), Command(0x1A, 0x28));  // read again before the write
    EXPECT_EQ(sent.back(), Command(0x15, 0x28));

    Common::Values = PrinterValues();
    ASSERT_EQ(Common::ReadModePage(0x28), 0);
    EXPECT_EQ(Common::Values.RetransferTemp, 45);
    EXPECT_EQ(Common::Values.FrontRetransferSpeed, 4);
    EXPECT_EQ(Common::Values.BendCorrectionTemp, 33);
    EXPECT_EQ(Common::Values.FilmType, 0);
    EXPECT_EQ(Common::Values.YmcDensity, 5);
}

// A write goes only to the printer its tab was read from: a rescan during the question or the
// wait that changed the current printer, or found none, refuses it and sends nothing.
TEST_F(TabDataTest, AWriteIsRefusedWhenThePrinterIsNoLongerTheOneRead)
{
    struct Case {
        const char* what;
        std::function<void()> change;
        INT16 tab;
        INT32 result;
    };
    const Case kCases[] = {
        {"another device index", [] { Common::CurrentUsbAddress.deviceIndex = kIndex + 1; }, 2,
         Common::kPrinterNotCurrent},
        {"another name", [] { Main::CurrentPrinterName = "QV-4100 (2)"; }, 1, Common::kPrinterNotCurrent},
        {"no printer", [] { Common::PrinterCount = 0; }, 6, Common::kPrinterNotCurrent},
        {"no printer, a tab that writes nothing", [] { Common::PrinterCount = 0; }, 8, 0},
        {"the same printer found again", [] {}, 3, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Common::PrinterCount = 1;
        Common::CurrentUsbAddress = {0, kIndex};
        Main::CurrentPrinterName = "QV-4100";
        Common::TabReadFrom = Common::CurrentPrinter();
        ClearReceived();
        Main::ShownTab = c.tab;
        c.change();
        bool wentAhead = true;
        EXPECT_EQ(Common::WriteTabSettings(&wentAhead), c.result);
        EXPECT_EQ(wentAhead, c.result == 0 && c.tab != 8);
        if (c.result == 0) continue;
        for (const Command& command : Sent())
            EXPECT_NE(command.first, 0x15);
    }
}

TEST_F(TabDataTest, CancelledWaitWritesNothing)
{
    Model().SetBusy(true);
    Main::ShownTab = 2;
    window_.waitForm = [] { Common::OnWaitCancel(); };
    EXPECT_EQ(Common::WriteTabSettings(), 0);
    for (const Command& c : Sent())
        EXPECT_NE(c.first, 0x15);
}

// Without a window nobody can cancel the wait for an idle printer: a printer that can no longer
// be reached ends it at its first look, one that stays busy when the wait's limit is reached,
// each with a result that says why nothing was written.
TEST_F(TabDataTest, AWaitNobodyCanCancelEndsWithItsReason)
{
    struct Case {
        const char* what;
        std::function<void()> change;
        INT32 result;
    };
    const Case kCases[] = {
        {"busy throughout", [this] { Model().SetBusy(true); }, ResultBusy},
        {"the USB library gone",
         [] { Common::SetLibraryFiles(u"C:\\Missing\\ZMC25CT.dll", u"ZMC26CT.dll"); }, Common::kPrinterNotCurrent},
        {"the network library gone",
         [] {
             Common::ConnectionKind = Common::kConnectionNet;
             Common::SetLibraryFiles(u"ZMC25CT.dll", u"C:\\Missing\\ZMC26CT.dll");
         },
         Common::kPrinterNotCurrent},
    };
    Common::SetWindowHost(nullptr);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Common::ConnectionKind = Common::kConnectionUsb;
        Common::PrinterCount = 1;
        Common::SetLibraryFiles(u"ZMC25CT.dll", u"ZMC26CT.dll");
        Model().SetBusy(false);
        Main::ShownTab = 2;
        c.change();
        Common::TabReadFrom = Common::CurrentPrinter();
        ClearReceived();
        bool wentAhead = true;
        // A thread of its own, which neither works apart from a window nor has a Cancel.
        auto write = std::async(std::launch::async, [&wentAhead] { return Common::WriteTabSettings(&wentAhead); });
        if (write.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            std::fprintf(stderr, "the wait for an idle printer never ended: %s\n", c.what);
            std::abort();
        }
        EXPECT_EQ(write.get(), c.result);
        EXPECT_FALSE(wentAhead);
        for (const Command& command : Sent())
            EXPECT_NE(command.first, 0x15);
    }
    Common::SetWindowHost(&window_);
}

TEST_F(TabDataTest, CountersAreResetAndReadAgain)
{
    EXPECT_EQ(Common::ResetCounters(), 0);
    Common::RereadCounters();
    EXPECT_EQ(Sent(), (std::vector<Command>{{0x4C, 0}, {0x4D, 0x38}}));

    ClearReceived();
    Common::PrinterCount = 0;
    EXPECT_EQ(Common::ResetCounters(), 0);
    Common::RereadCounters();
    EXPECT_TRUE(Received().empty());
}

}  // namespace
