// The print conditions tab driven as a user against the emulated USB printer: what it shows of
// the printer's pages 28h and 2Ah, what "設定" sends back, and how it shuts what the printer
// lacks.
#include "res/condition_set.h"
#include "error_table.h"
#include "profile.h"
#include "setting_tab_test.h"

namespace {

class ConditionTabTest : public SettingTabTest {
protected:
    ConditionTabTest() : SettingTabTest(1) {}
    std::u16string Caption(int n) { return qvui::Text(Page(IDC_LABEL1_3_0 + n)); }
};

TEST_F(ConditionTabTest, ShowsThePrinterSettingsAndWritesTheControlsBack)
{
    SetPage(0x28, 32,
            {{11, 1},
             {12, 1},
             {13, 0},
             {14, 1},
             {15, 6},
             {16, 2},
             {18, 2},
             {21, 1},
             {22, 8},
             {23, 4},
             {24, 5},
             {26, 1},
             {27, 3},
             {30, 1}});
    SetPage(0x2A, 10, {{2, 1}, {3, 0}, {7, 2}});
    StartOnTab();
    EXPECT_EQ(PageReads(), (std::vector<std::pair<int, int>>{{0x1A, 0x28}, {0x1A, 0x2A}}));

    // Densities centred on 3: YMC 4, resin black 0, UV 6, PO 2.
    const std::pair<int, std::u16string> densities[] = {{3, u"1"}, {0, u"-3"}, {1, u"3"}, {2, u"-1"}, {5, u"2"}};
    for (const auto& [n, text] : densities) {
        EXPECT_EQ(Caption(n), text) << n;
        EXPECT_EQ(Position(IDC_HSCROLL1_0 + n), std::stoi(std::string(text.begin(), text.end())) + 3) << n;
        EXPECT_TRUE(qvui::Enabled(Page(IDC_HSCROLL1_0 + n))) << n;
    }
    EXPECT_EQ(Chosen(IDC_OPT1_1), 1);  // 精細
    EXPECT_EQ(Chosen(IDC_OPT1_6), 1);  // 磁気ストライプ
    EXPECT_EQ(Chosen(IDC_OPT1_7), 1);  // 裏面待ち
    EXPECT_TRUE(PairEnabled(IDC_OPT1_7));
    EXPECT_EQ(Chosen(IDC_OPT1_9), 0);  // back cooling on
    EXPECT_TRUE(PairEnabled(IDC_OPT1_9));
    // The ISO encoder the emulated printer has: its retries and its mode, not the JIS mode.
    EXPECT_EQ(Caption(4), u"2");
    EXPECT_TRUE(qvui::Enabled(Page(IDC_HSCROLL1_0 + 4)));
    EXPECT_EQ(Chosen(IDC_OPT1_2), 1);
    EXPECT_TRUE(PairEnabled(IDC_OPT1_2));
    EXPECT_TRUE(qvui::Enabled(Page(IDC_FRAME1_0 + 8)));
    EXPECT_TRUE(PairShut(IDC_OPT1_4));
    EXPECT_FALSE(IsWindowEnabled(Page(IDC_FRAME1_0 + 13)));
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO1_1)), u"無効");
    EXPECT_EQ(Chosen(IDC_OPT1_5), 1);  // low-temperature standby 2 is not "on"
    EXPECT_EQ(Chosen(IDC_OPT1_3), 1);  // buzzer 1: off
    EXPECT_EQ(Chosen(IDC_OPT1_8), 1);  // ラミネーター状態
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO1_2)), u"クリーニングカウンター");
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_conditions.png"));

    // The user moves bars (their captions follow at once), picks options and entries.
    ASSERT_TRUE(qvui::Key(Page(IDC_HSCROLL1_0 + 3), VK_LEFT));
    ASSERT_TRUE(Until([&] { return Caption(3) == u"0"; }));
    ASSERT_TRUE(qvui::Key(Page(IDC_HSCROLL1_0 + 4), VK_RIGHT));
    ASSERT_TRUE(Until([&] { return Caption(4) == u" 3"; }));
    ASSERT_TRUE(qvui::Key(Page(IDC_HSCROLL1_0 + 5), VK_HOME));
    ASSERT_TRUE(Until([&] { return Caption(5) == u"-3"; }));
    for (int id : {IDC_OPT1_1, IDC_OPT1_6, IDC_OPT1_7, IDC_OPT1_9 + 1, IDC_OPT1_2, IDC_OPT1_3, IDC_OPT1_8})
        ASSERT_TRUE(qvui::Click(Page(id))) << id;
    ASSERT_TRUE(qvui::SelectIndex(Page(IDC_COMBO1_1), 0));
    ASSERT_TRUE(qvui::SelectIndex(Page(IDC_COMBO1_2), 4));
    Apply();
    const Bytes settings = Model().ModeSelectData(0x28);
    ASSERT_EQ(settings.size(), 32u);
    const std::pair<size_t, uint8_t> sent[] = {
        {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 6}, {16, 2},
        {18, 2},  // low temperature 2, shown as "無効" and left alone, goes back as read
        {21, 0}, {22, 0}, {23, 3}, {24, 0}, {26, 0}, {27, 4}, {30, 0}};
    for (const auto& [at, value] : sent)
        EXPECT_EQ(settings[at], value) << at;
    const Bytes magnetic = Model().ModeSelectData(0x2A);
    ASSERT_EQ(magnetic.size(), 10u);
    EXPECT_EQ(magnetic[2], 0);  // Lo-Co
    EXPECT_EQ(magnetic[3], 0);  // the JIS buttons, shut: what the printer holds
    EXPECT_EQ(magnetic[7], 3);
    // Page 28h is read again just before it is written; a success says nothing more.
    EXPECT_EQ(PageReads(), (std::vector<std::pair<int, int>>{{0x1A, 0x28}}));
    EXPECT_EQ(qvui::MessageBoxes().size(), 1u);
}

TEST_F(ConditionTabTest, ShutsWhatThePrinterLacksAndKeepsWhatItCannotShow)
{
    qvemu::PrinterUnits units;
    units.magneticEncoder = 0;
    units.turnover = false;
    Model().SetUnits(units);
    SetPage(0x28, 32, {{12, 0}, {13, 3}, {22, 46}, {23, 3}, {24, 3}, {27, 54}, {30, 1}});
    SetPage(0x2A, 10, {{2, 0}, {3, 0}, {7, 2}});
    StartOnTab();
    // No encoder: no retries, no coercivity; no turnover unit: standby and cooling shut as shown.
    EXPECT_FALSE(IsWindowEnabled(Page(IDC_HSCROLL1_0 + 4)));
    EXPECT_EQ(Caption(4), u"");
    EXPECT_TRUE(PairShut(IDC_OPT1_2));
    EXPECT_TRUE(PairShut(IDC_OPT1_4));
    EXPECT_TRUE(PairShut(IDC_OPT1_7));
    EXPECT_TRUE(PairShut(IDC_OPT1_9));
    // A power-save value of 46 and a counter of 54 have no entry: the
    // lists stay as they were, and "設定" sends the values as read.
    EXPECT_EQ(Row(IDC_COMBO1_1), -1);
    EXPECT_EQ(Row(IDC_COMBO1_2), -1);
    Apply();
    Bytes settings = Model().ModeSelectData(0x28);
    ASSERT_EQ(settings.size(), 32u);
    EXPECT_EQ(settings[22], 46);
    EXPECT_EQ(settings[27], 54);
    // Shut groups keep what the printer holds: the standby position and the retry count.
    EXPECT_EQ(settings[12], 0);
    EXPECT_EQ(Model().ModeSelectData(0x2A)[7], 2);

    // Back cooling the printer does not offer stays unavailable; a density beyond the bar is
    // written back as read.
    OnWindow([] {
        Common::Values.BackCooling = 255;
        Common::Values.UvDensity = 41;
        Common::Identity.TurnoverUnit = 1;
        Condition_Set::ShowSettings();
    });
    EXPECT_TRUE(PairEnabled(IDC_OPT1_7));
    EXPECT_TRUE(PairShut(IDC_OPT1_9));
    EXPECT_EQ(Caption(1), u"38");
    OnWindow([] { Condition_Set::ApplySettings(); });
    settings = Model().ModeSelectData(0x28);
    EXPECT_EQ(settings[30], 0xFF);
    EXPECT_EQ(settings[15], 41);

    // A value that does not fit a byte is refused by the command layer: its message alone.
    qvui::ResetResponder();
    ClearReceived();
    OnWindow([] {
        SetWindowTextW(GetDlgItem(Main::TabPage(1), IDC_LABEL1_3_0 + 0), u"400");
        Condition_Set::ApplySettings();
    });
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    std::u16string message;
    OnWindow([&] { Error::GetMessage(ResultBadArgument, message); });
    EXPECT_EQ(qvui::MessageBoxes()[0].text, message);
    EXPECT_EQ(qvui::MessageBoxes()[0].type, UINT(MB_OK | MB_ICONEXCLAMATION));
    // Page 28h is not sent; page 2Ah still is, and the message is page 28h's.
    int selects = 0;
    for (const auto& r : Received())
        selects += r.command.cdb[0] == 0x15;
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(Model().ModeSelectData(0x28)[13], 3);
}

TEST_F(ConditionTabTest, CancellingTheWaitForABusyPrinterWritesNothing)
{
    StartOnTab();
    Model().SetBusy(true);
    ClearReceived();
    qvui::ScriptMessageBox({IDOK, 0, false});
    auto click = std::async(std::launch::async, [&] { return qvui::Click(Page(IDC_CMD_SET)); });
    HWND wait = qvui::WaitForWindow([](HWND w) { return GetDlgItem(w, IDC_WAIT_LABEL1) != nullptr; });
    ASSERT_NE(wait, nullptr);
    {
        // The write waits for the printer apart from the window: Cancel is pressed during that work.
        const qvui::WhileAtWork atWork;
        EXPECT_TRUE(qvui::PressButton(wait, IDCANCEL));
    }
    EXPECT_TRUE(click.get());
    Model().SetBusy(false);
    for (const auto& r : Received()) EXPECT_NE(r.command.cdb[0], 0x15);
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(qvui::MessageBoxes()[0].text, u"プリンターの設定を変更します。");
}

TEST_F(ConditionTabTest, WithoutAPrinterOrARightTheTabIsShut)
{
    StartOnTab();
    OnWindow([] {
        ForgetPrinter();
        Condition_Set::ShowSettings();
    });
    for (int n = 0; n < 6; ++n) {
        EXPECT_FALSE(IsWindowEnabled(Page(IDC_HSCROLL1_0 + n))) << n;
        EXPECT_EQ(Caption(n), u"") << n;
    }
    for (int pair :
         {IDC_OPT1_1, IDC_OPT1_2, IDC_OPT1_3, IDC_OPT1_4, IDC_OPT1_5, IDC_OPT1_6, IDC_OPT1_7, IDC_OPT1_8, IDC_OPT1_9})
        EXPECT_EQ(Chosen(pair), -1) << pair;
    EXPECT_TRUE(PairEnabled(IDC_OPT1_7));
    EXPECT_TRUE(PairEnabled(IDC_OPT1_9));
    EXPECT_TRUE(PairShut(IDC_OPT1_2));
    EXPECT_TRUE(PairShut(IDC_OPT1_4));
    for (int id : {IDC_COMBO1_1, IDC_COMBO1_2}) {
        EXPECT_EQ(Row(id), -1);
        EXPECT_FALSE(IsWindowEnabled(Page(id)));
    }
    ExpectButtonsRefuse();

    // A user who is no administrator and lacks right 1 cannot apply, yet may show.
    OnWindow([] {
        Main::IsAdministrator = 0;
        PROFILE::UserRights[1] = 0;
        Condition_Set::InitControls();
    });
    EXPECT_FALSE(IsWindowEnabled(Page(IDC_CMD_SET)));
    EXPECT_TRUE(qvui::Enabled(Page(IDC_CMD_SHOW)));
    EXPECT_EQ(qvui::Text(Page(IDC_COMBO1_1)), u"");
    OnWindow([] { Main::IsAdministrator = -1; });
}

}  // namespace
