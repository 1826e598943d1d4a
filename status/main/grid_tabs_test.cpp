// The retransfer and bend-correction tabs as their user meets them, against the emulated USB
// printer and the stand-in colour advice: the marks shown from the printer's page, clicks on the
// cells, the colours, the values "設定" writes, the clamps and the grids without a printer.
#include <array>

#include "commctrl.h"
#include "error_table.h"
#include "grid_colors.h"
#include "profile.h"
#include "res/card_fix.h"
#include "res/card_retransfer.h"
#include "window_fixture.h"

namespace {

constexpr int kRetransferTab = 2;
constexpr int kBendTab = 3;

// Page 28h bytes as read of the values the grids use.
struct GridBytes {
    uint8_t retransferTemp = 0, frontSpeed = 0, backSpeed = 0, bendTemp = 0, bendSpeed = 0;
    uint8_t uvFront = 0, uvBack = 0;
};

// The stand-in advice's colour of a grid's cell for the marks of `values`: the id packs the
// query, entry j of a list is id x 32 + j, and the lists come in reverse cell order.
INT32 AdviceColour(const PrinterValues& values, int cell)
{
    const std::array<INT32, 6> q = TintAdviceQuery(values);
    const INT32 id = ((((q[0] * 10 + q[1]) * 10 + q[2]) * 10 + q[3]) * 100 + q[4]) * 10 + q[5];
    return id * 32 + (29 - cell);
}

class GridTabsTest : public MainFormTest {
protected:
    // The next read of page 28h answers these values; its other bytes are the emulator's own.
    void NextSettingsPage(const GridBytes& v)
    {
        qvemu::Bytes answer(64, 0);
        answer[0] = 63;
        for (size_t i = 2; i < 60; ++i) answer[4 + i] = uint8_t(i);
        answer[4] = 0x28;
        answer[5] = 58;
        const std::pair<size_t, uint8_t> values[] = {{33, v.retransferTemp}, {34, v.frontSpeed}, {35, v.backSpeed},
                                                     {36, v.bendTemp},       {37, v.bendSpeed},  {56, v.uvFront},
                                                     {57, v.uvBack}};
        for (const auto& [at, value] : values) answer[4 + at] = value;
        page_ = answer;
        Model().SetModeSenseOverride(0x28, answer);
    }
    HWND PageItem(int tab, int id) { return GetDlgItem(Main::TabPage(tab), id); }
    // The cells of a grid (base id) drawn marked: sunken with "*".
    std::vector<int> Marked(int tab, int base)
    {
        std::vector<int> marked;
        qvui::RunOn(window_, [&] {
            for (int n = 0; n < kGridCells; ++n) {
                HWND cell = PageItem(tab, base + n);
                const bool sunken = (GetWindowLongW(cell, GWL_STYLE) & SS_SUNKEN) != 0;
                if (sunken || qvui::Text(cell) != u"") {
                    EXPECT_TRUE(sunken) << n;
                    EXPECT_EQ(qvui::Text(cell), u"*") << n;
                    marked.push_back(n);
                }
            }
        });
        return marked;
    }
    PrinterValues Values()
    {
        PrinterValues values;
        qvui::RunOn(window_, [&] { values = Common::Values; });
        return values;
    }
    // Confirms "設定" and gives the page 28h data the printer received. The write reads the page
    // again first: the printer still holds the page it last answered.
    qvemu::Bytes Apply(int tab, bool written = true)
    {
        ClearReceived();
        if (!page_.empty()) Model().SetModeSenseOverride(0x28, page_);
        qvui::ScriptMessageBox({IDOK, 0, false});
        EXPECT_TRUE(qvui::Click(PageItem(tab, IDC_CMD_SET)));
        bool selected = false;
        for (const auto& r : Received()) selected |= r.command.cdb[0] == 0x15;
        EXPECT_EQ(selected, written);
        return Model().ModeSelectData(0x28);
    }
    qvemu::Bytes page_;  // the page 28h the printer answers
    // A printer with or without the bend-correction unit.
    void BendUnit(bool fitted)
    {
        qvemu::PrinterUnits units;
        units.remedy = fitted;
        Model().SetUnits(units);
    }
    // "表示", confirmed: the refresh and the tab's show.
    void ShowAgain(int tab)
    {
        qvui::ScriptMessageBox({IDOK, 0, false});
        EXPECT_TRUE(qvui::Click(PageItem(tab, IDC_CMD_SHOW)));
    }
    // The colour a cell shows in a picture of the window, away from its border and caption.
    COLORREF Shown(const qvui::WindowPicture& picture, HWND cell)
    {
        RECT r = {};
        GetWindowRect(cell, &r);
        POINT at = {r.left + 3, r.top + 3};
        ScreenToClient(window_, &at);
        return picture.At(at.x + 3, at.y + 3 + 22);
    }
};

// Tab 2 shows the printer's temperature and speeds as one mark per grid in a common row; a click
// on either grid moves the other grid's mark into its row; "設定" writes the marked cells.
TEST_F(GridTabsTest, TheRetransferGridsShowClickAndWriteTheMarks)
{
    ASSERT_NE(Start(), nullptr);
    HoldPoll();
    qvui::RunOn(window_, [] {
        Common::Values.CardType = 1;
    });
    // Temperature 1, front speed 2 (cell 9), back speed 4 (cell 7); no back UV speed.
    NextSettingsPage({1, 2, 4, 0, 0, 3, 255});
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), kRetransferTab));
    EXPECT_EQ(Marked(kRetransferTab, IDC_LABEL2_3), std::vector<int>{9});
    EXPECT_EQ(Marked(kRetransferTab, IDC_LABEL2_4), std::vector<int>{7});
    EXPECT_EQ(qvui::Text(PageItem(kRetransferTab, IDC_LABEL2_5)), u"PET-G");
    HWND frontUv = PageItem(kRetransferTab, IDC_HSCROLL2), backUv = PageItem(kRetransferTab, IDC_HSCROLL2 + 1);
    EXPECT_TRUE(qvui::Enabled(frontUv));
    EXPECT_EQ(SendMessageW(frontUv, SBM_GETPOS, 0, 0), 3);
    EXPECT_FALSE(qvui::Enabled(backUv));

    // Every cell takes its advice colour for the marks shown: entry i colours cell i.
    PrinterValues values = Values();
    EXPECT_EQ(values.FrontGridCell, 9);
    EXPECT_EQ(values.BackGridCell, 7);
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_retransfer.png"));
    qvui::WindowPicture shown;
    ASSERT_TRUE(qvui::Picture(window_, shown));
    for (int n : {0, 9, 17, 29}) {
        const INT32 colour = AdviceColour(values, n);
        qvui::RunOn(window_, [&] {
            EXPECT_EQ(GridColors.front[size_t(n)], colour) << n;
            EXPECT_EQ(GridColors.back[size_t(n)], colour) << n;
        });
        EXPECT_EQ(Shown(shown, PageItem(kRetransferTab, IDC_LABEL2_3 + n)), COLORREF(colour) & 0xFFFFFF) << n;
        EXPECT_EQ(Shown(shown, PageItem(kRetransferTab, IDC_LABEL2_4 + n)), COLORREF(colour) & 0xFFFFFF) << n;
    }

    // Back cell 4 takes the front mark into the bottom row in its own column (cell 3); front cell
    // 17 then takes the back mark into its row in the back's column (cell 16). The colours follow.
    ASSERT_TRUE(qvui::Click(PageItem(kRetransferTab, IDC_LABEL2_4 + 4)));
    EXPECT_EQ(Marked(kRetransferTab, IDC_LABEL2_3), std::vector<int>{3});
    EXPECT_EQ(Marked(kRetransferTab, IDC_LABEL2_4), std::vector<int>{4});
    ASSERT_TRUE(qvui::Click(PageItem(kRetransferTab, IDC_LABEL2_3 + 17)));
    EXPECT_EQ(Marked(kRetransferTab, IDC_LABEL2_3), std::vector<int>{17});
    EXPECT_EQ(Marked(kRetransferTab, IDC_LABEL2_4), std::vector<int>{16});
    values = Values();
    qvui::RunOn(window_, [&] { EXPECT_EQ(GridColors.front[0], AdviceColour(values, 0)); });

    // The front UV speed moved to 1 with the keyboard; the back one stays out of the write.
    qvui::Key(frontUv, VK_LEFT);
    qvui::Key(frontUv, VK_LEFT);
    ASSERT_TRUE(Until([&] { return SendMessageW(frontUv, SBM_GETPOS, 0, 0) == 1; }));
    const qvemu::Bytes written = Apply(kRetransferTab);
    ASSERT_EQ(written.size(), 32u);
    EXPECT_EQ(qvui::MessageBoxes().back().text, u"プリンターの設定を変更します。");
    EXPECT_EQ(written[4], 2);    // temperature: the row of 17
    EXPECT_EQ(written[5], 0);    // front speed: the leftmost column
    EXPECT_EQ(written[6], 1);    // back speed: the column of 16
    EXPECT_EQ(written[28], 1);
    EXPECT_EQ(written[29], 255);
    values = Values();
    EXPECT_EQ(values.UvSpeedBack, 255);
}

// Values beyond the grids are clamped and stored back; without a printer the grids are red and
// unmarked and clicks do nothing; a refused write is reported; the rights shut "設定".
TEST_F(GridTabsTest, TheRetransferGridsClampWithoutAPrinterAndOnFailure)
{
    ASSERT_NE(Start(), nullptr);
    // A card type the media tab offers no material for, as the settings file holds it when the
    // program starts: no card name.
    HoldPoll();
    qvui::RunOn(window_, [] {
        WritePrivateProfileStringA("MEDIASETTING", "CARDTYPE", "3", Main::MonitorIniFile.c_str());
        PROFILE::ReadCardType(Common::Values.CardType);
    });
    // Temperature 7 shows in the top row, front speed 6 in the leftmost column (cell 29), back
    // speed 2 is cell 27; a front UV speed of 9 shows at the bar's end. Left alone, each is
    // written back as the printer holds it.
    NextSettingsPage({7, 6, 2, 0, 0, 9, 0});
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), kRetransferTab));
    EXPECT_EQ(Marked(kRetransferTab, IDC_LABEL2_3), std::vector<int>{29});
    EXPECT_EQ(Marked(kRetransferTab, IDC_LABEL2_4), std::vector<int>{27});
    EXPECT_EQ(qvui::Text(PageItem(kRetransferTab, IDC_LABEL2_5)), u"");
    PrinterValues values = Values();
    EXPECT_EQ(values.RetransferTemp, 7);
    EXPECT_EQ(values.FrontRetransferSpeed, 6);
    EXPECT_EQ(SendMessageW(PageItem(kRetransferTab, IDC_HSCROLL2), SBM_GETPOS, 0, 0), 5);
    EXPECT_TRUE(qvui::Enabled(PageItem(kRetransferTab, IDC_HSCROLL2 + 1)));
    qvemu::Bytes written = Apply(kRetransferTab);
    ASSERT_EQ(written.size(), 32u);
    EXPECT_EQ(written[4], 7);
    EXPECT_EQ(written[5], 6);
    EXPECT_EQ(written[6], 2);
    EXPECT_EQ(written[28], 9);
    EXPECT_EQ(written[29], 0);
    // A click on the back grid's cell 22 (row 3, column 4) changes the temperature and the back
    // speed; the front mark moves into that row in its own column, so the front speed stays.
    ASSERT_TRUE(qvui::Click(PageItem(kRetransferTab, IDC_LABEL2_4 + 22)));
    written = Apply(kRetransferTab);
    ASSERT_EQ(written.size(), 32u);
    EXPECT_EQ(written[4], 3);
    EXPECT_EQ(written[5], 6);
    EXPECT_EQ(written[6], 1);
    EXPECT_EQ(written[28], 9);

    // A printer that refuses the page: its message, with the exclamation icon.
    Model().SetNotReady(qvemu::senses::kInvalidFieldInParameters);
    std::u16string expected;
    qvui::RunOn(window_, [&] { Error::GetMessage(INT32(0xFEFADA00u), expected); });
    // The page cannot be read again either, so nothing is written over it.
    Apply(kRetransferTab, false);
    ASSERT_EQ(qvui::MessageBoxes().size(), 4u);  // the confirmations and the failure
    EXPECT_EQ(qvui::MessageBoxes().back().text, expected);
    EXPECT_EQ(qvui::MessageBoxes().back().type, UINT(MB_OK | MB_ICONEXCLAMATION));
    Model().SetNotReady(qvemu::senses::kNone);

    // Without a printer: red, flat, empty cells; the UV bars shut; the marks kept; clicks ignored.
    qvui::RunOn(window_, [] {
        ForgetPrinter();
        Card_Retransfer::ShowSettings();
    });
    EXPECT_TRUE(Marked(kRetransferTab, IDC_LABEL2_3).empty());
    EXPECT_TRUE(Marked(kRetransferTab, IDC_LABEL2_4).empty());
    EXPECT_FALSE(qvui::Enabled(PageItem(kRetransferTab, IDC_HSCROLL2)));
    EXPECT_FALSE(qvui::Enabled(PageItem(kRetransferTab, IDC_HSCROLL2 + 1)));
    ASSERT_TRUE(qvui::Click(PageItem(kRetransferTab, IDC_LABEL2_3 + 3)));
    EXPECT_TRUE(Marked(kRetransferTab, IDC_LABEL2_3).empty());
    values = Values();
    EXPECT_EQ(values.FrontGridCell, 23);
    EXPECT_EQ(values.BackGridCell, 22);
    qvui::WindowPicture shown;
    ASSERT_TRUE(qvui::Picture(window_, shown));
    for (int n : {0, 27, 29}) {
        EXPECT_EQ(Shown(shown, PageItem(kRetransferTab, IDC_LABEL2_3 + n)), COLORREF(0x0000FF)) << n;
        EXPECT_EQ(Shown(shown, PageItem(kRetransferTab, IDC_LABEL2_4 + n)), COLORREF(0x0000FF)) << n;
    }

    // Without item 2 of the user rights and without administrator rights "設定" is shut.
    qvui::RunOn(window_, [] {
        Main::IsAdministrator = 0;
        PROFILE::UserRights[2] = 0;
        Card_Retransfer::InitControls();
    });
    EXPECT_FALSE(qvui::Enabled(PageItem(kRetransferTab, IDC_CMD_SET)));
}

// Tab 3 marks the printer's correction temperature and speed as one cell or chooses "矯正しない";
// either choice undoes the other, and "設定" writes the choice (no correction as 10 and 4).
TEST_F(GridTabsTest, TheBendGridShowsClicksAndWritesTheChoice)
{
    BendUnit(true);
    ASSERT_NE(Start(), nullptr);
    HoldPoll();
    qvui::RunOn(window_, [] {
        Common::Values.CardType = 2;
    });
    // Temperature 3 and speed 2: cell 17, in the row "-2" and the column "0".
    NextSettingsPage({0, 0, 0, 3, 2, 0, 0});
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), kBendTab));
    HWND none = PageItem(kBendTab, IDC_OPT3_1);
    EXPECT_EQ(Marked(kBendTab, IDC_LABEL3_1), std::vector<int>{17});
    EXPECT_TRUE(qvui::Enabled(none));
    EXPECT_FALSE(qvui::Checked(none));
    EXPECT_EQ(qvui::Text(PageItem(kBendTab, IDC_LABEL3_2)), u"HR-PET-G");
    qvui::RunOn(window_, [&] {
        RECT cell = {}, row = {}, column = {};
        GetWindowRect(PageItem(kBendTab, IDC_LABEL3_1 + 17), &cell);
        GetWindowRect(PageItem(kBendTab, IDC_LABEL3_0 + 2), &row);
        GetWindowRect(PageItem(kBendTab, IDC_LABEL3_0 + 8), &column);
        EXPECT_EQ(qvui::Text(PageItem(kBendTab, IDC_LABEL3_0 + 2)), u"-2");
        EXPECT_EQ(qvui::Text(PageItem(kBendTab, IDC_LABEL3_0 + 8)), u"0");
        EXPECT_TRUE(row.top >= cell.top && row.bottom <= cell.bottom);
        EXPECT_TRUE(column.left >= cell.left && column.right <= cell.right);
    });
    const PrinterValues values = Values();
    EXPECT_EQ(values.BendGridCell, 17);
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_bend.png"));
    qvui::WindowPicture shown;
    ASSERT_TRUE(qvui::Picture(window_, shown));
    for (int n : {0, 17, 29}) {
        const INT32 colour = AdviceColour(values, n);
        qvui::RunOn(window_, [&] { EXPECT_EQ(GridColors.bend[size_t(n)], colour) << n; });
        EXPECT_EQ(Shown(shown, PageItem(kBendTab, IDC_LABEL3_1 + n)), COLORREF(colour) & 0xFFFFFF) << n;
    }

    // "矯正しない" unmarks the cell; a cell then takes the choice back.
    ASSERT_TRUE(qvui::Click(none));
    EXPECT_TRUE(qvui::Checked(none));
    EXPECT_TRUE(Marked(kBendTab, IDC_LABEL3_1).empty());
    ASSERT_TRUE(qvui::Click(PageItem(kBendTab, IDC_LABEL3_1 + 8)));
    EXPECT_FALSE(qvui::Checked(none));
    EXPECT_EQ(Marked(kBendTab, IDC_LABEL3_1), std::vector<int>{8});
    qvemu::Bytes written = Apply(kBendTab);
    ASSERT_EQ(written.size(), 32u);
    EXPECT_EQ(written[7], 1);
    EXPECT_EQ(written[8], 3);
    ASSERT_TRUE(qvui::Click(none));
    written = Apply(kBendTab);
    EXPECT_EQ(written[7], 10);
    EXPECT_EQ(written[8], 4);
}

// Temperatures beyond the grid show as no correction and speeds beyond it in the leftmost column,
// and left alone are written back as read; a printer without the unit shows a red, unmarked grid
// that ignores clicks, and "設定" writes back what the printer holds.
TEST_F(GridTabsTest, TheBendGridClampsAndNeedsItsUnit)
{
    BendUnit(true);
    ASSERT_NE(Start(), nullptr);
    HoldPoll();
    NextSettingsPage({0, 0, 0, 6, 7, 0, 0});
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), kBendTab));
    HWND none = PageItem(kBendTab, IDC_OPT3_1);
    EXPECT_TRUE(qvui::Checked(none));
    EXPECT_TRUE(Marked(kBendTab, IDC_LABEL3_1).empty());
    PrinterValues values = Values();
    EXPECT_EQ(values.BendCorrectionTemp, 6);
    EXPECT_EQ(values.BendCorrectionSpeed, 7);
    qvemu::Bytes written = Apply(kBendTab);
    ASSERT_EQ(written.size(), 32u);
    EXPECT_EQ(written[7], 6);
    EXPECT_EQ(written[8], 7);

    // Speed 7 is the leftmost column ("+2"): temperature 2 makes it cell 14.
    NextSettingsPage({0, 0, 0, 2, 7, 0, 0});
    ShowAgain(kBendTab);
    EXPECT_EQ(Marked(kBendTab, IDC_LABEL3_1), std::vector<int>{14});
    EXPECT_FALSE(qvui::Checked(none));

    BendUnit(false);
    ShowAgain(kBendTab);
    EXPECT_TRUE(Marked(kBendTab, IDC_LABEL3_1).empty());
    EXPECT_FALSE(qvui::Enabled(none));
    EXPECT_FALSE(qvui::Checked(none));
    EXPECT_EQ(qvui::Text(PageItem(kBendTab, IDC_LABEL3_2)), u"");
    ASSERT_TRUE(qvui::Click(PageItem(kBendTab, IDC_LABEL3_1 + 3)));
    EXPECT_TRUE(Marked(kBendTab, IDC_LABEL3_1).empty());
    qvui::WindowPicture shown;
    ASSERT_TRUE(qvui::Picture(window_, shown));
    for (int n : {3, 14}) EXPECT_EQ(Shown(shown, PageItem(kBendTab, IDC_LABEL3_1 + n)), COLORREF(0x0000FF)) << n;
    written = Apply(kBendTab);
    EXPECT_EQ(written[7], 2);
    EXPECT_EQ(written[8], 7);
    EXPECT_EQ(Values().BendGridCell, 14);

    // Without item 3 of the user rights and without administrator rights "設定" is shut.
    qvui::RunOn(window_, [] {
        Main::IsAdministrator = 0;
        PROFILE::UserRights[3] = 0;
        Card_Fix::InitControls();
    });
    EXPECT_FALSE(qvui::Enabled(PageItem(kBendTab, IDC_CMD_SET)));
}

}  // namespace
