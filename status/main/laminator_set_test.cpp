// The laminator tab driven as a user against the emulated USB printer: the laminator's page 2Ch
// and counters shown by the film cassettes fitted, what "設定" sends back, and a printer without
// laminator.
#include "res/laminator_set.h"
#include "profile.h"
#include "setting_tab_test.h"

namespace {

class LaminatorTabTest : public SettingTabTest {
protected:
    LaminatorTabTest() : SettingTabTest(6) {}
    // The next read of page 2Ch reports this cassette arrangement, which no host can set.
    void ReportCassettes(uint8_t arrangement)
    {
        auto lock = Model().Lock();
        Bytes reply = Model().ModeSense(0x2C).value();
        reply[4 + 7] = arrangement;
        Model().SetModeSenseOverride(0x2C, reply);
    }
    std::u16string Label(int n) { return qvui::Text(Page(IDC_LABEL8_0 + n)); }
    void Show(INT16 cassettes, const std::function<void(PrinterValues&)>& change = nullptr)
    {
        OnWindow([&] {
            Common::Values.LaminatorCassettes = cassettes;
            if (change) change(Common::Values);
            Laminator_Set::ShowSettings();
        });
    }
};

TEST_F(LaminatorTabTest, ShowsTheLaminatorAndWritesItBack)
{
    Model().SetLaminatorCounters(1234, 56);
    // Pass-through, low-temperature standby on, top: overlay at +2, 115℃; bottom: patch in the
    // middle at a temperature beyond the list; speed 5.0mm/s, cooling 7 s.
    SetPage(0x2C, 24, {{2, 1}, {3, 1}, {4, 9}, {5, 5}, {6, 4}, {8, 2}, {9, 1}, {14, 0}, {15, 7}, {16, 25}});
    ReportCassettes(3);
    StartOnTab();
    EXPECT_EQ(PageReads(), (std::vector<std::pair<int, int>>{{0x1A, 0x2C}}));
    EXPECT_EQ(Chosen(IDC_OPT8_1), 1);
    EXPECT_TRUE(PairEnabled(IDC_OPT8_1));
    EXPECT_EQ(Chosen(IDC_OPT8_2), 0);
    EXPECT_TRUE(PairShut(IDC_OPT8_2));  // shown, never to be changed here
    EXPECT_EQ(Label(3), u" 56");
    EXPECT_EQ(Label(5), u" 1234");
    EXPECT_EQ(Label(0), u"フィルムカセットあり");
    EXPECT_EQ(Label(1), u"フィルムカセットあり");
    EXPECT_EQ(Chosen(IDC_OPT8_4), 1);
    EXPECT_EQ(Position(IDC_HSCROLL8_0 + 1), 9);
    EXPECT_EQ(Label(11), u" 2");
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO8_2)), u"115℃");
    EXPECT_EQ(Chosen(IDC_OPT8_3), 0);
    EXPECT_EQ(Label(8), u" 0");
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO8_1)), u"180℃");
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO8_3)), u" 5.0mm/s");
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO8_4)), u" 7秒");
    EXPECT_TRUE(qvui::Enabled(Page(IDC_CMD_SET)));
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_laminator.png"));

    // The bottom position's thumb dragged from the middle to the left end (the label follows
    // without a blank), laminate, an overlay below, 30 s of cooling.
    HWND bottom = Page(IDC_HSCROLL8_0);
    RECT bar = {};
    GetClientRect(bottom, &bar);
    const int arrow = std::min<int>(bar.bottom, bar.right / 3);
    const int middle = arrow + (bar.right - 3 * arrow) / 2 + arrow / 2;
    PostMessageW(bottom, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(middle, 2));
    PostMessageW(bottom, WM_MOUSEMOVE, MK_LBUTTON, MAKELONG(0, 2));
    PostMessageW(bottom, WM_LBUTTONUP, 0, MAKELONG(0, 2));
    ASSERT_TRUE(Until([&] { return Label(8) == u"-7"; }));
    ASSERT_TRUE(qvui::Key(Page(IDC_HSCROLL8_0 + 1), VK_LEFT));
    ASSERT_TRUE(Until([&] { return Label(11) == u"1"; }));
    ASSERT_TRUE(qvui::Click(Page(IDC_OPT8_1)));
    ASSERT_TRUE(qvui::Click(Page(IDC_OPT8_3 + 1)));
    ASSERT_TRUE(qvui::SelectIndex(Page(IDC_COMBO8_4), 6));
    Apply();
    const Bytes sent = Model().ModeSelectData(0x2C);
    ASSERT_EQ(sent.size(), 24u);
    // The cassette arrangement is never sent; the low-temperature standby goes back as shown;
    // the bottom temperature beyond the list, left alone, goes back as read.
    const std::pair<size_t, uint8_t> expected[] = {{2, 0}, {3, 1}, {4, 8},  {5, 5},  {6, 4},  {7, 0xFF},
                                                   {8, 6}, {9, 1}, {14, 1}, {15, 0}, {16, 25}};
    for (const auto& [at, value] : expected)
        EXPECT_EQ(sent[at], value) << at;
    EXPECT_EQ(qvui::MessageBoxes().size(), 1u);
}

TEST_F(LaminatorTabTest, ShowsOnlyTheSidesWithAFilmCassette)
{
    StartOnTab();
    auto sideShown = [&](int pair, int bar, int label, int list) {
        return PairEnabled(pair) && qvui::Enabled(Page(IDC_HSCROLL8_0 + bar)) && !Label(label).empty() &&
               qvui::Enabled(Page(list));
    };
    auto sideCleared = [&](int pair, int bar, int label, int list) {
        return PairShut(pair) && Chosen(pair) == -1 && !IsWindowEnabled(Page(IDC_HSCROLL8_0 + bar)) &&
               Label(label).empty() && Row(list) == -1 && !IsWindowEnabled(Page(list));
    };
    auto common = [&](bool open) {
        for (int id : {IDC_COMBO8_3, IDC_COMBO8_4}) {
            if (open != qvui::Enabled(Page(id))) return false;
            if (!open && Row(id) != -1) return false;
        }
        return true;
    };
    const auto fill = [](PrinterValues& v) {
        v.LaminatorTopPosition = v.LaminatorBottomPosition = 7;
        v.LaminatorTopTemp = v.LaminatorBottomTemp = 3;
        v.LaminatorSpeed = 2;
        v.LaminatorCoolingTime = 1;
    };
    struct Case {
        INT16 cassettes;
        bool bottom, top;
    };
    for (const Case& c : {Case{3, true, true}, Case{1, false, true}, Case{2, true, false}, Case{0, false, false}}) {
        SCOPED_TRACE(c.cassettes);
        Show(3, fill);
        Show(c.cassettes, fill);
        EXPECT_EQ(Label(0), c.bottom ? u"フィルムカセットあり" : u"フィルムカセットなし");
        EXPECT_EQ(Label(1), c.top ? u"フィルムカセットあり" : u"フィルムカセットなし");
        EXPECT_TRUE(c.bottom ? sideShown(IDC_OPT8_3, 0, 8, IDC_COMBO8_1) : sideCleared(IDC_OPT8_3, 0, 8, IDC_COMBO8_1));
        EXPECT_TRUE(c.top ? sideShown(IDC_OPT8_4, 1, 11, IDC_COMBO8_2) : sideCleared(IDC_OPT8_4, 1, 11, IDC_COMBO8_2));
        // Without any cassette speed and cooling are shut even with valid values.
        EXPECT_TRUE(common(c.cassettes != 0));
    }
    // An arrangement the tab does not know leaves both sides as they were.
    Show(3, fill);
    Show(5);
    EXPECT_EQ(Label(0), u"フィルムカセットあり");
    EXPECT_TRUE(sideShown(IDC_OPT8_4, 1, 11, IDC_COMBO8_2));
    EXPECT_TRUE(common(false));
    // Values the controls cannot show: a speed beyond the list leaves its list, a temperature
    // beyond it shows as the last entry, a position beyond the bar shows as it is; left alone,
    // each goes back as read.
    Show(3, fill);
    Show(3, [](PrinterValues& v) {
        v.LaminatorSpeed = 19;
        v.LaminatorTopTemp = 30;
        v.LaminatorTopPosition = 20;
    });
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO8_3)), u" 4.0mm/s");
    EXPECT_EQ(qvui::Selection(Page(IDC_COMBO8_2)), u"180℃");
    EXPECT_EQ(Label(11), u" 13");
    Apply();
    const Bytes sent = Model().ModeSelectData(0x2C);
    ASSERT_EQ(sent.size(), 24u);
    EXPECT_EQ(sent[4], 20);
    EXPECT_EQ(sent[5], 30);
    EXPECT_EQ(sent[6], 19);
}

TEST_F(LaminatorTabTest, WithoutALaminatorThePageIsEmptyAndShut)
{
    qvemu::PrinterUnits units;
    units.laminator = false;
    Model().SetUnits(units);
    ReportCassettes(3);
    StartOnTab();
    auto blank = [&] {
        for (int pair : {IDC_OPT8_1, IDC_OPT8_2, IDC_OPT8_3, IDC_OPT8_4})
            if (!PairShut(pair) || Chosen(pair) != -1) return false;
        for (int n : {0, 1, 3, 5, 8, 11})
            if (!Label(n).empty()) return false;
        for (int n : {0, 1})
            if (IsWindowEnabled(Page(IDC_HSCROLL8_0 + n))) return false;
        for (int id : {IDC_COMBO8_1, IDC_COMBO8_2, IDC_COMBO8_3, IDC_COMBO8_4})
            if (IsWindowEnabled(Page(id)) || Row(id) != -1) return false;
        return true;
    };
    EXPECT_TRUE(blank());
    // The administrator finds nothing to apply.
    EXPECT_FALSE(IsWindowEnabled(Page(IDC_CMD_SET)));

    // Without a printer the page stays blank, the button follows the rights and refuses.
    OnWindow([] {
        ForgetPrinter();
        Laminator_Set::ShowSettings();
    });
    EXPECT_TRUE(blank());
    EXPECT_TRUE(qvui::Enabled(Page(IDC_CMD_SET)));
    ExpectButtonsRefuse();

    // A user who is no administrator and lacks right 8 never may apply.
    OnWindow([] {
        Common::PrinterCount = 1;
        Common::Identity.LaminatorUnit = 1;
        Common::Values.LaminatorCassettes = 3;
        Main::IsAdministrator = 0;
        PROFILE::UserRights[8] = 0;
        Laminator_Set::ShowSettings();
    });
    EXPECT_TRUE(PairEnabled(IDC_OPT8_1));
    EXPECT_FALSE(IsWindowEnabled(Page(IDC_CMD_SET)));
    OnWindow([] {
        PROFILE::UserRights[8] = 1;
        Laminator_Set::ShowSettings();
    });
    EXPECT_TRUE(qvui::Enabled(Page(IDC_CMD_SET)));
    OnWindow([] { Main::IsAdministrator = -1; });
}

}  // namespace
