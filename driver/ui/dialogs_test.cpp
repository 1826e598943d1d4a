// The Print page's sub-dialogs as a user drives them: each opened modally on a session whose
// settings the case prepares, its refusals with their messages and focus, OK and Cancel.
#include <filesystem>
#include <future>

#include "qvui.h"
#include "res/resource.h"
#include "ui_test_fixture.h"
#include "uisession.h"

namespace {

// Gives each case its own session on a test printer. A case prepares the settings through Dm(),
// opens a dialog with Run, and checks the same settings after Run has returned.
class DialogTest : public ui_test::CardPrinterTest {
protected:
    // The units are set in the constructor, so they are in place before SetUp of the base class
    // runs.
    DialogTest() { units_ = {{u"Unit_Turnover", 1}, {u"Unit_Remedy", 1}}; }
    void SetUp() override
    {
        ui_test::CardPrinterTest::SetUp();
        // Forgets message boxes left by an earlier case, since the cases look at the newest one or
        // count them.
        qvui::ResetResponder();
        DOCUMENTPROPERTYHEADER header = PromptHeader();
        session_ = ui::CreateUiSession(&header, nullptr);
        // A fatal failure here skips the test body but not TearDown, which is why TearDown tests
        // the pointer.
        ASSERT_NE(session_, nullptr);
    }
    void TearDown() override
    {
        // The session goes before the base class takes down the printer, the reverse of the order
        // in SetUp.
        if (session_ != nullptr) ui::FreeUiSession(session_);
        ui_test::CardPrinterTest::TearDown();
    }

    // Runs the sub-dialog modally on a thread of its own, as the Print page does, lets `user` act
    // on it and answers the dialog's result.
    INT_PTR Run(DWORD templateId, DLGPROC proc, const std::u16string& caption, const std::function<void(HWND)>& user)
    {
        // The modal call blocks until the dialog closes, so it runs on a second thread and leaves
        // this one free to play the user. The lambda borrows the arguments by reference, which
        // holds because the result is collected before Run returns.
        auto result = std::async(std::launch::async,
                                 [&] { return ui::RunSubDialog(ui::PluginModule(), nullptr, templateId, proc, session_); });
        HWND dialog = qvui::WaitForWindowTitled(caption);
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) user(dialog);
        // A case that stopped half-way leaves the dialog open: close it rather than wait forever.
        if (dialog != nullptr && IsWindow(dialog)) qvui::PressButton(dialog, IDCANCEL);
        // Waits for the dialog thread to finish, so the case may read the settings afterwards
        // without racing against it.
        return result.get();
    }
    // A reference to the live working copy: changes made before Run are what the dialog opens
    // with.
    settings::CardDevMode& Dm() { return session_->working->devmode; }

    ui::UiSession* session_ = nullptr;
};

HWND Item(HWND dialog, int id) { return qvui::FindControl(dialog, id, false); }

// GetFocus answers for the calling thread, so it has to run on the dialog's thread to see the
// dialog's focus.
HWND Focus(HWND dialog)
{
    HWND focus = nullptr;
    qvui::RunOn(dialog, [&] { focus = GetFocus(); });
    return focus;
}

// A trackbar moved by a key, done before the call returns (qvui::Key only posts the key).
void Slide(HWND bar, UINT key)
{
    // A failed assertion leaves just this helper; the calling case goes on, with the failure
    // recorded.
    ASSERT_TRUE(qvui::Enabled(bar));
    qvui::RunOn(bar, [&] { SendMessageW(bar, WM_KEYDOWN, key, 0); });
}

// Reads a list cell on the dialog's own thread. Text beyond 63 characters would be cut, which is
// ample for the values compared here.
std::u16string Cell(HWND dialog, int list, int row, int column)
{
    WCHAR text[64] = {};
    qvui::RunOn(dialog, [&] {
        LVITEMW item = {};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = 64;
        SendDlgItemMessageW(dialog, list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    });
    return text;
}

int Rows(HWND dialog, int list)
{
    int rows = 0;
    qvui::RunOn(dialog, [&] { rows = static_cast<int>(SendDlgItemMessageW(dialog, list, LVM_GETITEMCOUNT, 0, 0)); });
    return rows;
}

// The newest message text, or an empty string if no box appeared, so a missing message fails a
// comparison instead of reading from an empty list.
std::u16string LastMessage()
{
    auto boxes = qvui::MessageBoxes();
    return boxes.empty() ? u"" : boxes.back().text;
}

// Fills one slot as an area in use with fixed dot coordinates; the cases vary the plane and the
// side.
void SetArea(settings::CardDevMode& dm, int i, LONG plane, LONG side)
{
    dm.area.area[i] = {1, 100, 100, 500, 500, plane, side};
}

// ---- print-area dialog ------------------------------------------------------------------------
TEST(PrintAreaConversion, MillimetresRoundTripThroughDots)
{
    // 10.00 mm at 600 dots per inch is 1000 * 600 / 2540 = 236.2 dots.
    EXPECT_EQ(ui::HundredthsToDots(1000), 236);
    // The way back gives 999.07 hundredths, so a value that was typed as 10.00 reads 9.99 after a
    // round trip.
    EXPECT_EQ(ui::DotsToHundredths(236), 999);
    // 2066.9 dots become 2067, which shows rounding to the nearest dot rather than cutting off.
    EXPECT_EQ(ui::HundredthsToDots(8750), 2067);
    // The product exceeds 32 bits, so the largest LONG checks that the conversion multiplies in a
    // wider type.
    EXPECT_EQ(ui::DotsToHundredths(0x7FFFFFFF), static_cast<LONG>((0x7FFFFFFFLL * 2540 + 300) / 600));
}

// Runs accepted and refused entries through one open dialog, so it also shows that a refusal
// leaves the dialog usable for the next entry.
TEST_F(DialogTest, PrintAreaRefusesEachFieldWithItsMessageAndFocus)
{
    // The table probes each limit from both sides where it matters: 87.40 passes and 87.41 does
    // not. Two entries have fields that are valid alone but fail as a sum, such as 0.10 + 87.50 =
    // 87.60 against 87.5.
    struct Case {
        const char16_t *x, *y, *w, *h;
        const char16_t* message;  // nullptr: accepted
        int focus;
    } cases[] = {
        {u"87.40", u"55.90", u"0.10", u"0.10", nullptr, 0},
        {u"87.41", u"0", u"0.10", u"0.10", u"[X]に入力できる値は 0.00 から 87.4 までです。", IDC_AREA_X},
        {u"abc", u"0", u"1", u"1", u"[X]に入力できる値は 0.00 から 87.4 までです。", IDC_AREA_X},
        {u"", u"0", u"1", u"1", u"[X]に入力できる値は 0.00 から 87.4 までです。", IDC_AREA_X},
        {u"0", u"55.91", u"0.10", u"0.10", u"[Y]に入力できる値は 0.00 から 55.9 までです。", IDC_AREA_Y},
        {u"0", u"0", u"0.09", u"1", u"[W]に入力できる値は 0.10 から 87.5 までです。", IDC_AREA_W},
        {u"0", u"0", u"87.51", u"1", u"[W]に入力できる値は 0.10 から 87.5 までです。", IDC_AREA_W},
        {u"0", u"0", u"1", u"56.01", u"[H]に入力できる値は 0.10 から 56.0 までです。", IDC_AREA_H},
        {u"0.10", u"0", u"87.50", u"1", u"[X]+[W]の値は 87.5 までです。", IDC_AREA_X},
        {u"0", u"0.10", u"1", u"55.95", u"[Y]+[H]の値は 56.0 までです。", IDC_AREA_Y},
        {u"0", u"0", u"0.29", u"1", nullptr, 0},
    };
    // A copy of the whole block, compared byte for byte after Cancel.
    const settings::AreaSettings before = Dm().area;
    INT_PTR result = Run(IDD_PRINT_AREA, ui::PrintAreaDialogProc, u"印刷領域", [&](HWND dialog) {
        int rows = 0;
        for (const Case& c : cases) {
            // Adds the index of the case to failure messages.
            SCOPED_TRACE(&c - cases);
            qvui::ResetResponder();
            const int ids[] = {IDC_AREA_X, IDC_AREA_Y, IDC_AREA_W, IDC_AREA_H};
            const char16_t* texts[] = {c.x, c.y, c.w, c.h};
            // All four fields are typed again for each case, so a value from the previous case
            // cannot decide the result.
            for (int i = 0; i < 4; ++i) ASSERT_TRUE(qvui::Type(Item(dialog, ids[i]), texts[i]));
            ASSERT_TRUE(qvui::Click(Item(dialog, IDC_AREA_ADD)));
            if (c.message == nullptr) {
                EXPECT_TRUE(qvui::MessageBoxes().empty());
                // The expected count grows with accepted entries alone; the refusal branch below
                // compares with the unchanged count.
                EXPECT_EQ(Rows(dialog, IDC_AREA_LIST), ++rows);
                continue;
            }
            // Exactly one box: checking stops at the first field that fails.
            ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
            EXPECT_EQ(LastMessage(), c.message);
            EXPECT_EQ(qvui::MessageBoxes()[0].caption, std::u16string(ui_test::kPrinter));
            EXPECT_EQ(Focus(dialog), Item(dialog, c.focus));
            EXPECT_EQ(Rows(dialog, IDC_AREA_LIST), rows);
            EXPECT_EQ(qvui::Text(Item(dialog, ids[0])), c.x);  // the entries stay as typed
        }
        // 0.29 mm is taken as 28 hundredths after the multiplication in double precision.
        EXPECT_EQ(Cell(dialog, IDC_AREA_LIST, 1, 3), u"0.28");
        // The second list holds dots: 87.40 mm is 2064.6, rounded to 2065.
        EXPECT_EQ(Cell(dialog, IDC_AREA_DOTS, 0, 1), u"2065");
    });
    // The callback leaves the dialog open, so Run closes it with Cancel.
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(std::memcmp(&Dm().area, &before, sizeof(before)), 0);  // Cancel writes nothing
}

TEST_F(DialogTest, PrintAreaStoresDotsAndShowsThemBackRounded)
{
    SetArea(Dm(), 5, 2, 2);  // a stored area lands first, the rest become unused
    // Falling energies within 1 to 255, because OK refuses the dialog otherwise.
    Dm().area.a1_lv1 = 200, Dm().area.a1_lv2 = 100, Dm().area.a1_lv3 = 50;
    INT_PTR result = Run(IDD_PRINT_AREA, ui::PrintAreaDialogProc, u"印刷領域", [&](HWND dialog) {
        EXPECT_EQ(Rows(dialog, IDC_AREA_LIST), 1);
        EXPECT_EQ(qvui::Text(Item(dialog, IDC_AREA_E1)), u"200");
        EXPECT_EQ(qvui::Selection(Item(dialog, IDC_AREA_INK)).substr(0, 2), u"1.");
        for (int id : {IDC_AREA_X, IDC_AREA_Y, IDC_AREA_W, IDC_AREA_H}) ASSERT_TRUE(qvui::Type(Item(dialog, id), u"10.00"));
        ASSERT_TRUE(qvui::Click(Item(dialog, IDC_AREA_ADD)));
        // The new row shows the text as entered; the loss from converting to dots appears when the
        // dialog is opened again.
        EXPECT_EQ(Cell(dialog, IDC_AREA_LIST, 1, 1), u"10.00");
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    const settings::PrintArea& first = Dm().area.area[0];
    EXPECT_EQ(first.inUse, 1u);
    // The area from slot 5 has moved to slot 0 with its dots unchanged, since areas are stored
    // without gaps.
    EXPECT_EQ(first.left, 100);
    const settings::PrintArea& added = Dm().area.area[1];
    EXPECT_EQ(added.inUse, 1u);
    // 10.00 mm as dots.
    EXPECT_EQ(added.left, 236);
    EXPECT_EQ(added.height, 236);
    EXPECT_EQ(added.plane, 1);
    EXPECT_EQ(added.side, 1);
    // Slots behind the last row are marked unused, with -1 for plane and side instead of
    // leftovers.
    for (int i = 2; i < 8; ++i) {
        EXPECT_EQ(Dm().area.area[i].inUse, 0u);
        EXPECT_EQ(Dm().area.area[i].plane, -1);
        EXPECT_EQ(Dm().area.area[i].side, -1);
    }
    // Shown back as 9.99 mm; stored again exactly when only looked at.
    result = Run(IDD_PRINT_AREA, ui::PrintAreaDialogProc, u"印刷領域", [&](HWND dialog) {
        EXPECT_EQ(Cell(dialog, IDC_AREA_LIST, 1, 1), u"9.99");
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    // Even converting the displayed 9.99 mm gives 235.98 dots, which rounds to 236, so opening and
    // confirming repeatedly does not make the value drift.
    EXPECT_EQ(Dm().area.area[1].left, 236);
}

// Each case opens a dialog of its own, because an accepted OK closes it.
TEST_F(DialogTest, PrintAreaEnergiesMustFallFromE1ToE3)
{
    // A number outside 1 to 255, or an empty field, puts the focus on that field. Numbers that are
    // valid but out of order, such as 150 before 160, send it to E1. Equal neighbours are allowed,
    // as 255, 255, 1 shows.
    struct Case {
        const char16_t *e1, *e2, *e3;
        int focus;  // 0: accepted
    } cases[] = {{u"200", u"150", u"160", IDC_AREA_E1}, {u"0", u"0", u"0", IDC_AREA_E1},
                 {u"100", u"", u"1", IDC_AREA_E2},      {u"255", u"255", u"256", IDC_AREA_E3},
                 {u"255", u"255", u"1", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        qvui::ResetResponder();
        INT_PTR result = Run(IDD_PRINT_AREA, ui::PrintAreaDialogProc, u"印刷領域", [&](HWND dialog) {
            ASSERT_TRUE(qvui::Type(Item(dialog, IDC_AREA_E1), c.e1));
            ASSERT_TRUE(qvui::Type(Item(dialog, IDC_AREA_E2), c.e2));
            ASSERT_TRUE(qvui::Type(Item(dialog, IDC_AREA_E3), c.e3));
            ASSERT_TRUE(qvui::PressButton(dialog, IDOK));
            // The accepted case has closed its dialog by now, so there is no message or focus to
            // look at.
            if (c.focus == 0) return;
            EXPECT_EQ(LastMessage(), u"入力できる値は 1 から 255 までです。\nまた、条件 E1>=E2>=E3 を満たさなければなりません。");
            EXPECT_EQ(Focus(dialog), Item(dialog, c.focus));
        });
        // After a refusal the dialog is still open and Run cancels it, hence IDCANCEL.
        EXPECT_EQ(result, c.focus == 0 ? IDOK : IDCANCEL);
    }
    // The last case is the accepted one, so its values are the ones stored.
    EXPECT_EQ(Dm().area.a1_lv1, 255u);
    EXPECT_EQ(Dm().area.a1_lv3, 1u);
}

TEST_F(DialogTest, PrintAreaButtonsFollowTheRowsAndThePoLimit)
{
    // Eight areas fill the table, so Add is off. Plane 2 keeps the per-side limit, tested further
    // down with plane 1, out of this part.
    for (int i = 0; i < 8; ++i) SetArea(Dm(), i, 2, 1);
    Run(IDD_PRINT_AREA, ui::PrintAreaDialogProc, u"印刷領域", [&](HWND dialog) {
        EXPECT_FALSE(qvui::Enabled(Item(dialog, IDC_AREA_ADD)));
        ASSERT_TRUE(qvui::SelectIndex(Item(dialog, IDC_AREA_LIST), 3));
        ASSERT_TRUE(qvui::Click(Item(dialog, IDC_AREA_DELETE)));
        // The list in millimetres and the one in dots must lose the same row together.
        EXPECT_EQ(Rows(dialog, IDC_AREA_LIST), 7);
        EXPECT_EQ(Rows(dialog, IDC_AREA_DOTS), 7);
        EXPECT_TRUE(qvui::Enabled(Item(dialog, IDC_AREA_ADD)));
        ASSERT_TRUE(qvui::Click(Item(dialog, IDC_AREA_DELETE_ALL)));
        EXPECT_EQ(Rows(dialog, IDC_AREA_DOTS), 0);
        EXPECT_FALSE(qvui::Enabled(Item(dialog, IDC_AREA_DELETE)));
        EXPECT_FALSE(qvui::Enabled(Item(dialog, IDC_AREA_DELETE_ALL)));
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    // OK with an empty list clears the slots that were in use before.
    EXPECT_EQ(Dm().area.area[0].inUse, 0u);

    // Two PO areas on the front with a limit of two.
    SetArea(Dm(), 0, 1, 1);
    SetArea(Dm(), 1, 1, 1);
    // Two areas of plane 1 on side 1 now use up the limit of that side.
    Dm().areasPerSide = 2;
    Run(IDD_PRINT_AREA, ui::PrintAreaDialogProc, u"印刷領域", [&](HWND dialog) {
        EXPECT_FALSE(qvui::Enabled(Item(dialog, IDC_AREA_ADD)));
        // The other side has no areas yet, so Add comes on. Going back to the first side turns it
        // off again, which shows that the limit is counted per side and checked on each change of
        // selection.
        ASSERT_TRUE(qvui::SelectIndex(Item(dialog, IDC_AREA_SIDE), 1));
        EXPECT_TRUE(qvui::Enabled(Item(dialog, IDC_AREA_ADD)));
        ASSERT_TRUE(qvui::SelectIndex(Item(dialog, IDC_AREA_SIDE), 0));
        EXPECT_FALSE(qvui::Enabled(Item(dialog, IDC_AREA_ADD)));
        ASSERT_TRUE(qvui::SelectIndex(Item(dialog, IDC_AREA_INK), 1));  // YMCK is not limited
        EXPECT_TRUE(qvui::Enabled(Item(dialog, IDC_AREA_ADD)));
    });
}

TEST_F(DialogTest, PrintAreaWithoutPermissionDisablesItsControls)
{
    // Set before the dialog opens, as the controls are expected to be disabled from the start.
    session_->mayChange = 0;
    Run(IDD_PRINT_AREA, ui::PrintAreaDialogProc, u"印刷領域", [&](HWND dialog) {
        for (int id : {IDC_AREA_LIST, IDC_AREA_X, IDC_AREA_ADD, IDC_AREA_E3}) EXPECT_FALSE(qvui::Enabled(Item(dialog, id)));
        // Cancel must stay usable, or a dialog without permission could not be left.
        EXPECT_TRUE(qvui::Enabled(Item(dialog, IDCANCEL)));
    });
}

// ---- printer-settings dialog ------------------------------------------------------------------
void AllUnset(settings::CardDevMode& dm)
{
    // Sets the bytes from ymc_level up to pad to 255, the value for a setting that is not chosen.
    // It relies on the fields lying next to each other in the structure; fields outside that span
    // keep their values.
    std::memset(&dm.tuning.ymc_level, 255, offsetof(settings::PrinterTuning, pad) - offsetof(settings::PrinterTuning, ymc_level));
}

// Shows that the presets on the screen are for display: the controls carry default positions, yet
// OK without a tick stores 255 again.
TEST_F(DialogTest, TuningAllUnsetOpensClearAndWritesUnsetBack)
{
    AllUnset(Dm());
    INT_PTR result = Run(IDD_TUNING, ui::TuningDialogProc, u"プリンター設定", [&](HWND dialog) {
        // The check boxes that switch each group on; with unset values they start clear.
        for (int id : {4600, 4605, 4610, 4615, 4623, 4629, 4632, 4640, 4650, 4665}) EXPECT_FALSE(qvui::Checked(Item(dialog, id))) << id;
        EXPECT_EQ(qvui::Text(Item(dialog, 4601)), u"0");
        EXPECT_EQ(qvui::Text(Item(dialog, 4611)), u"+3");
        // Controls inside a group that is switched off cannot be used.
        for (int id : {4603, 4608, 4613, 4618, 4624, 10000, 20405, 4681, 4683, 30000, 4672}) EXPECT_FALSE(qvui::Enabled(Item(dialog, id))) << id;
        // The options show a preset choice even while disabled, so ticking a group gives it a
        // valid value at once.
        for (int id : {4624, 4630, 4633, 4642, 10305, 20305, 4672}) EXPECT_TRUE(qvui::Checked(Item(dialog, id))) << id;
        EXPECT_TRUE(qvui::Enabled(Item(dialog, 4665)));  // the warp unit is installed
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    const settings::PrinterTuning& t = Dm().tuning;
    // All fifteen settings stay unset, so no preset has leaked into the stored record.
    for (BYTE v : {t.ymc_level, t.k_level, t.sp1_level, t.sp2_level, t.k_fine, t.mg_print, t.rt_standby, t.back_cool,
                   t.rt_temp, t.rt_speedA, t.rt_speedB, t.uv_speedA, t.uv_speedB, t.cd_temp, t.cd_speed})
        EXPECT_EQ(v, 255);
}

TEST_F(DialogTest, TuningDensityAndChoicesAreWrittenWhenChecked)
{
    AllUnset(Dm());
    Run(IDD_TUNING, ui::TuningDialogProc, u"プリンター設定", [&](HWND dialog) {
        ASSERT_TRUE(qvui::Tick(Item(dialog, 4600), true));
        // The End key moves the bar to its last position. The label counts with a sign and reads
        // +3 there, while the stored byte is the position 6.
        Slide(Item(dialog, 4603), VK_END);
        ASSERT_TRUE(qvui::Tick(Item(dialog, 4640), true));
        ASSERT_TRUE(qvui::Click(Item(dialog, 4641)));
        ASSERT_TRUE(qvui::Tick(Item(dialog, 4623), true));
        EXPECT_EQ(qvui::Text(Item(dialog, 4601)), u"+3");
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    EXPECT_EQ(Dm().tuning.ymc_level, 6);
    EXPECT_EQ(Dm().tuning.back_cool, 1);
    // This group was ticked without choosing an option, so its preset 0 is stored instead of 255.
    EXPECT_EQ(Dm().tuning.k_fine, 0);
    // A group left alone stays unset although its neighbour was changed.
    EXPECT_EQ(Dm().tuning.k_level, 255);
}

// Button ids are a grid base plus 100 times the row plus the column, with base 10000 for the first
// speed and 20000 for the second. Both grids share one temperature, the row, so a click in one
// grid moves the other's mark to the same row and keeps its column.
TEST_F(DialogTest, TuningGridsShareTheirRow)
{
    AllUnset(Dm());
    Dm().tuning.rt_temp = 1, Dm().tuning.rt_speedA = 2, Dm().tuning.rt_speedB = 0;
    Dm().tuning.uv_speedA = 3, Dm().tuning.uv_speedB = 4;
    Run(IDD_TUNING, ui::TuningDialogProc, u"プリンター設定", [&](HWND dialog) {
        // Temperature 1 with speed A 2 is 10000 + 100 + 2, and with speed B 0 it is 20000 + 100.
        EXPECT_TRUE(qvui::Checked(Item(dialog, 10102)));
        EXPECT_TRUE(qvui::Checked(Item(dialog, 20100)));
        // Row 4, column 4 of the second grid: the first grid follows from 10102 to 10402.
        ASSERT_TRUE(qvui::Click(Item(dialog, 20404)));
        EXPECT_TRUE(qvui::Checked(Item(dialog, 10402)));
        EXPECT_FALSE(qvui::Checked(Item(dialog, 10102)));
        // Row 0, column 3 of the first grid: the second follows from 20404 to 20004. That leaves
        // temperature 0 with speeds 3 and 4.
        ASSERT_TRUE(qvui::Click(Item(dialog, 10003)));
        EXPECT_TRUE(qvui::Checked(Item(dialog, 20004)));
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    const settings::PrinterTuning& t = Dm().tuning;
    EXPECT_EQ(t.rt_temp, 0);
    EXPECT_EQ(t.rt_speedA, 3);
    EXPECT_EQ(t.rt_speedB, 4);
    // The other pair of speeds was not touched and comes back as stored.
    EXPECT_EQ(t.uv_speedA, 3);
    EXPECT_EQ(t.uv_speedB, 4);
}

// Opens the dialog with different installed units and stored values, confirms it unchanged, and
// compares what OK writes with what was there.
TEST_F(DialogTest, TuningUnitsDecideWhatCanChange)
{
    // The first fields are the input, the two flags are what the open dialog must show, and the
    // last four bytes are what OK must leave behind. The fourth case has stored warp values but no
    // remedy unit, so they are dropped to 255.
    struct Case {
        DWORD turnover, remedy;
        BYTE cdTemp, cdSpeed, rtTemp;
        bool warpChecked, noCorrectionUsable;
        BYTE storedCdTemp, storedCdSpeed, storedRtTemp, storedSpeedB;
    } cases[] = {
        // Without a turnover unit the back keeps its preset column 5 and its slider 0.
        {0, 1, 255, 255, 2, false, false, 255, 255, 2, 5},
        {1, 1, 10, 4, 255, true, true, 10, 4, 255, 255},
        {1, 1, 2, 3, 255, true, true, 2, 3, 255, 255},
        {1, 0, 2, 3, 255, false, false, 255, 255, 255, 255},
        // Stored values outside the grids select no button; OK keeps them.
        {1, 1, 9, 3, 7, true, true, 9, 3, 7, 255},
    };
    for (const Case& c : cases) {
        // The settings of the previous case are wiped first, since the session is shared by the
        // whole loop.
        AllUnset(Dm());
        Dm().units.turnover = c.turnover;
        Dm().units.remedy = c.remedy;
        Dm().tuning.cd_temp = c.cdTemp, Dm().tuning.cd_speed = c.cdSpeed;
        Dm().tuning.rt_temp = c.rtTemp, Dm().tuning.rt_speedA = 1, Dm().tuning.rt_speedB = 255;
        // A value other than 0, so that the case without a turnover unit can show it being
        // replaced.
        Dm().tuning.uv_speedB = 3;
        Run(IDD_TUNING, ui::TuningDialogProc, u"プリンター設定", [&](HWND dialog) {
            EXPECT_EQ(qvui::Checked(Item(dialog, 4665)), c.warpChecked) << int(c.cdTemp);
            EXPECT_EQ(qvui::Enabled(Item(dialog, 4672)), c.noCorrectionUsable) << int(c.cdTemp);
            // The second grid needs both a turnover unit and a stored temperature.
            EXPECT_EQ(qvui::Enabled(Item(dialog, 20000)), c.turnover != 0 && c.rtTemp != 255);
            EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
        });
        EXPECT_EQ(Dm().tuning.cd_temp, c.storedCdTemp) << int(c.cdTemp);
        EXPECT_EQ(Dm().tuning.cd_speed, c.storedCdSpeed) << int(c.cdTemp);
        EXPECT_EQ(Dm().tuning.rt_temp, c.storedRtTemp) << int(c.rtTemp);
        EXPECT_EQ(Dm().tuning.rt_speedB, c.storedSpeedB) << int(c.rtTemp);
        // With a temperature set but no turnover unit, the back value 3 prepared above has to
        // become 0.
        if (c.rtTemp != 255 && c.turnover == 0) {
            EXPECT_EQ(Dm().tuning.uv_speedB, 0);
        }
    }
}

// ---- colour correction, look-up table, dither ------------------------------------------------
struct Pixel {
    BYTE r, g, b;
};

// Swaps red and blue on the way in and out, because the function expects the byte order of a
// bitmap: blue, green, red.
Pixel Adjusted(settings::ColorSettings a, Pixel p)
{
    BYTE bytes[3] = {p.b, p.g, p.r};
    EXPECT_TRUE(ui::AdjustPreviewPixels(&a, bytes, 3));
    return {bytes[2], bytes[1], bytes[0]};
}

TEST(AdjustPreviewPixels, EachAdjustmentMapsPixelsByItsTable)
{
    // Gammas count in tenths, so 10 is neutral while the other fields are neutral at 0.
    const settings::ColorSettings neutral = {0, 0, 0, 10, 10, 10, 0, 0, 0};
    // One line per adjustment, then two with everything at once. For example, brightness 1 adds 1
    // * 255 / 100 = 2, so 10, 20, 30 become 12, 22, 32. Brightness -50 subtracts 127, so 200, 100,
    // 130 become 73, 0, 3.
    struct Case {
        LONG brightness, contrast;
        DWORD gamma;
        LONG hueRed;
        Pixel in, out;
    } cases[] = {
        {0, 50, 10, 0, {127, 128, 192}, {126, 128, 255}},
        {0, 50, 10, 0, {1, 2, 3}, {0, 0, 0}},
        {0, -50, 10, 0, {0, 127, 255}, {74, 127, 180}},
        {0, -50, 10, 0, {128, 128, 128}, {127, 127, 127}},
        {0, -100, 10, 0, {0, 127, 128}, {127, 127, 128}},
        {0, 100, 10, 0, {1, 127, 128}, {0, 0, 255}},
        {0, 0, 20, 0, {64, 128, 1}, {128, 181, 16}},
        {0, 0, 10, 0, {64, 128, 1}, {64, 128, 1}},
        {0, 0, 10, 50, {100, 100, 100}, {150, 75, 75}},
        {0, 0, 10, -100, {100, 100, 100}, {0, 150, 150}},
        {1, 0, 10, 0, {10, 20, 30}, {12, 22, 32}},
        {-50, 0, 10, 0, {200, 100, 130}, {73, 0, 3}},
        {100, 0, 10, 0, {10, 20, 30}, {255, 255, 255}},
        {100, 100, 30, 100, {255, 255, 255}, {255, 255, 255}},  // white and black keep their colour
        {100, 100, 30, 100, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        settings::ColorSettings a = neutral;
        // The gamma applies to all three channels, but just the red hue is set, so green and blue
        // show the opposite movement by half: 100 becomes 150 in red and 75 in the others.
        a.brightness = c.brightness, a.contrast = c.contrast, a.gamma_r = a.gamma_g = a.gamma_b = c.gamma;
        a.hue_r = c.hueRed;
        const Pixel out = Adjusted(a, c.in);
        EXPECT_EQ(out.r, c.out.r);
        EXPECT_EQ(out.g, c.out.g);
        EXPECT_EQ(out.b, c.out.b);
    }
    BYTE bytes[4] = {10, 20, 30, 40};  // a partial pixel at the end is left alone
    EXPECT_TRUE(ui::AdjustPreviewPixels(&neutral, bytes, 4));
    EXPECT_FALSE(ui::AdjustPreviewPixels(&neutral, nullptr, 3));
    // A null buffer and a zero length are refused with FALSE, unlike a neutral adjustment, which
    // succeeds without a change.
    EXPECT_FALSE(ui::AdjustPreviewPixels(&neutral, bytes, 0));
}

TEST_F(DialogTest, ColorDialogShowsTrackbarsAndStoresTheirPositions)
{
    // Stored gammas are tenths, so 25 has to appear as 2.5.
    Dm().color.gamma_r = 25;
    Dm().color.hue_b = -40;
    INT_PTR result = Run(IDD_COLOR, ui::ColorDialogProc, u"色補正", [&](HWND dialog) {
        EXPECT_EQ(qvui::Text(Item(dialog, 4222)), u"2.5");
        EXPECT_EQ(qvui::Text(Item(dialog, 4214)), u"-40");
        // The standard button resets the bars and their texts, including the two prepared above.
        ASSERT_TRUE(qvui::Click(Item(dialog, 3001)));
        EXPECT_EQ(qvui::Text(Item(dialog, 4222)), u"1.0");
        EXPECT_EQ(qvui::Text(Item(dialog, 4214)), u"0");
        EXPECT_EQ(Dm().color.gamma_r, 25u);  // nothing reaches the settings before OK
        Slide(Item(dialog, 4204), VK_END);
        // One page on a gamma bar is 5 steps: from 10 to 15, shown as 1.5.
        Slide(Item(dialog, 4227), VK_NEXT);
        EXPECT_EQ(qvui::Text(Item(dialog, 4203)), u"100");
        EXPECT_EQ(qvui::Text(Item(dialog, 4224)), u"1.5");
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Dm().color.brightness, 100);
    // The gamma that was 25 is stored as the neutral 10 set by the standard button, as its bar was
    // not moved again.
    EXPECT_EQ(Dm().color.gamma_r, 10u);
    EXPECT_EQ(Dm().color.gamma_b, 15u);
    EXPECT_EQ(Dm().color.hue_b, 0);
}

TEST_F(DialogTest, LutDialogKeepsOneCheckedEntryAndRefusesBadEntries)
{
    // Starts from an empty table with -1 as the index, meaning that no entry is chosen.
    std::memset(&Dm().lut, 0, sizeof(Dm().lut));
    Dm().lut.index = -1;
    INT_PTR result = Run(IDD_LUT, ui::LutDialogProc, u"ルックアップテーブル", [&](HWND dialog) {
        HWND list = Item(dialog, 4301);
        EXPECT_FALSE(qvui::Enabled(Item(dialog, 4309)));
        ASSERT_TRUE(qvui::Type(Item(dialog, 4304), u"a"));
        // The name is valid but no file is set, so the refusal concerns the file and the focus
        // goes to the button that chooses one.
        ASSERT_TRUE(qvui::Click(Item(dialog, 4308)));
        EXPECT_EQ(LastMessage(), u"このファイル形式は、無効です。");
        EXPECT_EQ(Focus(dialog), Item(dialog, 4307));
        // The answer is prepared before the click, because the file dialog opens and returns
        // within it.
        qvui::ScriptFileDialog(qvui::CommonDialog::Open, u"/cards/one.LUT");
        ASSERT_TRUE(qvui::Click(Item(dialog, 4307)));
        ASSERT_EQ(qvui::CommonDialogs().size(), 1u);
        EXPECT_EQ(qvui::CommonDialogs()[0].filter, u"CSV files (*.CSV)|*.CSV|LUT files (*.LUT)|*.LUT");
        EXPECT_EQ(qvui::Text(Item(dialog, 4306)), u"/cards/one.LUT");
        // Names are compared with case, so a and A are both accepted. The file field keeps its
        // path between the additions.
        for (const char16_t* name : {u"a", u"A", u"b", u"c"}) {
            ASSERT_TRUE(qvui::Type(Item(dialog, 4304), name));
            ASSERT_TRUE(qvui::Click(Item(dialog, 4308)));
        }
        // Clears the record so that the message read next belongs to the duplicate.
        qvui::ResetResponder();
        ASSERT_TRUE(qvui::Type(Item(dialog, 4304), u"a"));  // the same name again
        ASSERT_TRUE(qvui::Click(Item(dialog, 4308)));
        EXPECT_EQ(LastMessage(), u"この名前は無効であるか、または既に登録されています。");
        EXPECT_EQ(Focus(dialog), Item(dialog, 4304));
        EXPECT_EQ(Rows(dialog, 4301), 4);
        ASSERT_TRUE(qvui::TickItem(list, 0, true));
        // Ticking row 2 has to untick row 0; the index field follows to 2.
        ASSERT_TRUE(qvui::TickItem(list, 2, true));
        EXPECT_EQ(qvui::Text(Item(dialog, 4302)), u"2");
        ASSERT_TRUE(qvui::TickItem(list, 2, false));
        // Unticking the one checked row leaves no choice, shown as -1.
        EXPECT_EQ(qvui::Text(Item(dialog, 4302)), u"-1");
        ASSERT_TRUE(qvui::TickItem(list, 3, true));
        ASSERT_TRUE(qvui::SelectIndex(list, 0));  // deleting a row above the checked one moves it up
        ASSERT_TRUE(qvui::Click(Item(dialog, 4309)));
        // The checked row was 3 and one row above it is gone.
        EXPECT_EQ(qvui::Text(Item(dialog, 4302)), u"2");
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Dm().lut.index, 2);
    // With the first row deleted, A, b and c fill entries 0 to 2, and entry 3 is cleared instead
    // of keeping its old text.
    EXPECT_EQ(std::u16string(Dm().lut.name[0]), u"A");
    EXPECT_EQ(std::u16string(Dm().lut.file[2]), u"/cards/one.LUT");
    EXPECT_EQ(Dm().lut.name[3][0], 0);
}

TEST_F(DialogTest, LutDialogWithSixteenEntriesAddsNoMore)
{
    // Fills the table with the names a to p. Each entry needs a file too, because the dialog stops
    // loading at the first one without.
    for (int j = 0; j < 16; ++j) {
        Dm().lut.name[j][0] = u'a' + j, Dm().lut.name[j][1] = 0;
        Dm().lut.file[j][0] = u'f', Dm().lut.file[j][1] = 0;
    }
    // The last valid index, which must survive opening and confirming.
    Dm().lut.index = 15;
    Run(IDD_LUT, ui::LutDialogProc, u"ルックアップテーブル", [&](HWND dialog) {
        EXPECT_EQ(Rows(dialog, 4301), 16);
        EXPECT_FALSE(qvui::Enabled(Item(dialog, 4308)));
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    EXPECT_EQ(Dm().lut.name[15][0], u'p');
    EXPECT_EQ(Dm().lut.index, 15);
}

TEST_F(DialogTest, DitherDialogWritesItsPositionThrice)
{
    settings::DitherSettings& d = Dm().dither;
    // Nonzero values in the fields that OK must clear and 7 in the one it must keep, so both
    // effects can be seen.
    d = {7, {1, 1}, {20, 0, 0}, {1, 1, 1}};
    Run(IDD_DITHER, ui::DitherDialogProc, u"ディザ", [&](HWND dialog) {
        EXPECT_EQ(qvui::Text(Item(dialog, 4402)), u"0");
        // The Home key moves the bar to its lowest position, 10, which is shown as -10 because 20
        // counts as zero.
        Slide(Item(dialog, 4401), VK_HOME);
        EXPECT_EQ(qvui::Text(Item(dialog, 4402)), u"-10");
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    EXPECT_EQ(d.kept, 7u);
    // One position is stored in all three values, although two of them started at 0.
    for (DWORD v : d.adjust) EXPECT_EQ(v, 10u);
    for (DWORD v : {d.cleared0[0], d.cleared0[1], d.cleared1[0], d.cleared1[1], d.cleared1[2]}) EXPECT_EQ(v, 0u);
    Run(IDD_DITHER, ui::DitherDialogProc, u"ディザ", [&](HWND dialog) {
        ASSERT_TRUE(qvui::Click(Item(dialog, 3001)));
        EXPECT_EQ(qvui::Text(Item(dialog, 4402)), u"0");
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    // The standard button brings the value back from 10 to 20, and OK stores it.
    EXPECT_EQ(d.adjust[2], 20u);
}

// ---- UV ink -----------------------------------------------------------------------------------
TEST_F(DialogTest, UvInkModesRoundTripThroughTheSideControls)
{
    // The modes 16 to 19 combine two choices: 17 and 19 include the text, 16 and 18 do not. 64 is
    // the page split on the back. 200 is none of the modes and tests how an unknown value is
    // handled.
    struct Case {
        BYTE front, back;
        bool frontText, backSplit;
    } cases[] = {{16, 64, false, true}, {17, 18, true, false}, {19, 200, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        Dm().sideA.uv_mode = c.front, Dm().sideB.uv_mode = c.back;
        // Red is the lowest byte of a COLORREF, so 0x102030 reads as R 48, G 32, B 16.
        Dm().sideA.uv_text = Dm().sideB.uv_text = 0x102030;
        Dm().sideA.position = 99;  // not in the list: no selection, and OK keeps it
        // An unusual value that no control shows, to prove that OK leaves it as it is.
        Dm().uv.print = 77;
        INT_PTR result = Run(IDD_UV_INK, ui::UvInkDialogProc, u"UVインク", [&](HWND dialog) {
            EXPECT_TRUE(qvui::Checked(Item(dialog, 4502)));
            EXPECT_EQ(qvui::Checked(Item(dialog, 4504)), c.frontText);
            EXPECT_EQ(qvui::Enabled(Item(dialog, 4508)), c.frontText);
            EXPECT_EQ(qvui::Checked(Item(dialog, 4519)), c.backSplit);
            // The split takes over the whole back, so the text and file choices beside it are
            // disabled.
            EXPECT_EQ(qvui::Enabled(Item(dialog, 4520)), !c.backSplit);
            EXPECT_EQ(qvui::Enabled(Item(dialog, 4525)), !c.backSplit);
            EXPECT_EQ(qvui::Text(Item(dialog, 4507)), u"R:48 G:32 B:16");
            EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(Dm().sideA.uv_mode, c.front);
        // The unknown mode falls back to 16, with neither text nor files; known modes are stored
        // unchanged.
        EXPECT_EQ(Dm().sideB.uv_mode, c.back == 200 ? 16 : c.back);
        EXPECT_EQ(Dm().sideA.position, 99);
        EXPECT_EQ(Dm().uv.print, 77u);
    }
}

TEST_F(DialogTest, UvInkRefusesWhiteOrBlackTextAndTakesAChosenColour)
{
    // Runs once with white and once with black, both refused as text colours.
    for (COLORREF refused : {COLORREF(0xFFFFFF), COLORREF(0)}) {
        Dm().sideA.uv_mode = 17, Dm().sideA.uv_text = refused;
        // The back uses text too but has an acceptable colour, so the refusal can come from the
        // front alone.
        Dm().sideB.uv_mode = 17, Dm().sideB.uv_text = 0x10;
        qvui::ResetResponder();
        INT_PTR result = Run(IDD_UV_INK, ui::UvInkDialogProc, u"UVインク", [&](HWND dialog) {
            ASSERT_TRUE(qvui::PressButton(dialog, IDOK));
            EXPECT_EQ(LastMessage(), u"白および黒は指定できません。");
            // The focus goes to the button that opens the colour dialog, where the fault can be
            // put right.
            EXPECT_EQ(Focus(dialog), Item(dialog, 4508));
            qvui::ScriptColorDialog(true, 0x123456);
            ASSERT_TRUE(qvui::Click(Item(dialog, 4508)));
            // 0x56 is 86 for red, 0x34 is 52 for green and 0x12 is 18 for blue.
            EXPECT_EQ(qvui::Text(Item(dialog, 4507)), u"R:86 G:52 B:18");
            EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(Dm().sideA.uv_text, 0x123456u);
    }
}

TEST_F(DialogTest, UvInkImagesAreCheckedAddedAndStoredInDots)
{
    // Mode 18 has images without text, so the image controls can be used and no text colour is
    // checked.
    Dm().sideA.uv_mode = 18;
    std::memset(&Dm().uv.image, 0, sizeof(Dm().uv.image));
    INT_PTR result = Run(IDD_UV_INK, ui::UvInkDialogProc, u"UVインク", [&](HWND dialog) {
        // The cases build on each other in one dialog: the file is missing until the third, and
        // the name a is free until it has been added. The upper limit is 87.4 in both directions
        // here, so a Y of 60 passes.
        struct Case {
            const char16_t *name, *x, *y;
            const char16_t* message;  // nullptr: accepted
            int focus;
        } cases[] = {
            {u"", u"0", u"0", u"この名前は無効であるか、またはすでに登録されています。", 4537},
            {u"a", u"0", u"0", u"このファイル形式は無効です。", 4540},
            {u"a", u"87.41", u"0", u"入力できる値は 0.00 から 87.4 までです。", 4544},
            {u"a", u"abc", u"0", u"入力できる値は 0.00 から 87.4 までです。", 4544},
            {u"a", u"0", u"87.41", u"入力できる値は 0.00 から 87.4 までです。", 4545},
            {u"a", u"10.00", u"60", nullptr, 0},
            {u"a", u"0", u"0", u"この名前は無効であるか、またはすでに登録されています。", 4537},
            {u"A", u"87.40", u"0", nullptr, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(&c - cases);
            qvui::ResetResponder();
            // A file is chosen from the third case on; the second needs the field empty to reach
            // its message.
            if (&c == &cases[2]) {
                qvui::ScriptFileDialog(qvui::CommonDialog::Open, u"/cards/uv.bmp");
                ASSERT_TRUE(qvui::Click(Item(dialog, 4540)));
            }
            ASSERT_TRUE(qvui::Type(Item(dialog, 4537), c.name));
            ASSERT_TRUE(qvui::Type(Item(dialog, 4544), c.x));
            ASSERT_TRUE(qvui::Type(Item(dialog, 4545), c.y));
            ASSERT_TRUE(qvui::Click(Item(dialog, 4549)));
            if (c.message == nullptr) {
                EXPECT_TRUE(qvui::MessageBoxes().empty());
                continue;
            }
            EXPECT_EQ(LastMessage(), c.message);
            EXPECT_EQ(Focus(dialog), Item(dialog, c.focus));
        }
        // Two of the eight cases are accepted, a and A, which differ in case.
        EXPECT_EQ(Rows(dialog, 4534), 2);
        EXPECT_EQ(Cell(dialog, 4534, 0, 3), u"10.00");
        // The second list shows the same position in dots: 10.00 mm is 236.
        EXPECT_EQ(Cell(dialog, 4535, 0, 1), u"236");
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    const settings::UvImage& first = Dm().uv.image[0];
    EXPECT_EQ(first.inUse, 1u);
    EXPECT_EQ(std::u16string(first.name), u"a");
    EXPECT_EQ(std::u16string(first.file), u"/cards/uv.bmp");
    EXPECT_EQ(first.left, 236);
    EXPECT_EQ(first.side, 1);
    EXPECT_EQ(Dm().uv.image[2].inUse, 0u);
    // Shown back as 9.99 mm; stored again as 236 when only looked at.
    Run(IDD_UV_INK, ui::UvInkDialogProc, u"UVインク", [&](HWND dialog) {
        EXPECT_EQ(Cell(dialog, 4534, 0, 3), u"9.99");
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    // The stored dots are the same after a second OK, although the list showed a slightly smaller
    // value.
    EXPECT_EQ(Dm().uv.image[0].left, 236);
}

// Starts with all image slots in use, so Add is off and Delete all is on.
TEST_F(DialogTest, UvInkFileListStopsAtEightAndClearsOnDeleteAll)
{
    Dm().sideB.uv_mode = 19, Dm().sideB.uv_text = 0x10;
    for (settings::UvImage& image : Dm().uv.image) {
        image.inUse = 1;
        image.name[0] = u'n', image.file[0] = u'f';
    }
    Run(IDD_UV_INK, ui::UvInkDialogProc, u"UVインク", [&](HWND dialog) {
        EXPECT_FALSE(qvui::Enabled(Item(dialog, 4549)));
        EXPECT_TRUE(qvui::Enabled(Item(dialog, 4551)));
        ASSERT_TRUE(qvui::Click(Item(dialog, 4519)));  // the page split on the back disables the files again
        EXPECT_FALSE(qvui::Enabled(Item(dialog, 4551)));
        // Leaves the split again; the files then have to be ticked anew before their buttons work.
        ASSERT_TRUE(qvui::Click(Item(dialog, 4518)));
        ASSERT_TRUE(qvui::Tick(Item(dialog, 4525), true));
        ASSERT_TRUE(qvui::Click(Item(dialog, 4551)));
        EXPECT_TRUE(qvui::Enabled(Item(dialog, 4549)));
        EXPECT_TRUE(qvui::PressButton(dialog, IDOK));
    });
    for (const settings::UvImage& image : Dm().uv.image) {
        EXPECT_EQ(image.inUse, 0u);
        EXPECT_EQ(image.name[0], 0);
    }
    // The back began in mode 19, with text and files. After the detour through the split just the
    // files were ticked again, which leaves 18.
    EXPECT_EQ(Dm().sideB.uv_mode, 18);
}

// ---- the Print page's buttons and the pictures ------------------------------------------------
// A report list's picture: every column that starts inside the list shows its title in the
// header and each row's text below it, at the same place.
void ExpectListDrawnWhole(HWND dialog, HWND list)
{
    // Without the list there is nothing to measure, so this ends the check with a failure.
    ASSERT_NE(list, nullptr);
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(dialog, picture));
    RECT place = {};  // the list on the picture, inside its frame and caption bar
    // Positions are taken on the dialog's thread and as differences of screen coordinates. The
    // added 3 and 25 pixels are the frame and caption bar that the picture includes around the
    // client area.
    qvui::RunOn(dialog, [&] {
        POINT at = {0, 0}, origin = {0, 0};
        ClientToScreen(list, &at);
        ClientToScreen(dialog, &origin);
        RECT client = {};
        GetClientRect(list, &client);
        place = {at.x - origin.x + 3, at.y - origin.y + 25, at.x - origin.x + 3 + client.right,
                 at.y - origin.y + 25 + client.bottom};
    });
    // Finds a text drawn fully within the list's height, not above the given line. A negative left
    // accepts any column position; otherwise the left edge has to match exactly.
    auto drawn = [&](const std::u16string& text, LONG left, LONG below) -> const qvui::PictureText* {
        for (const qvui::PictureText& t : picture.texts)
            if (t.text == text && t.rect.top >= below && t.rect.bottom <= place.bottom && t.rect.left >= place.left &&
                (left < 0 || t.rect.left == left))
                return &t;
        return nullptr;
    };
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    // An empty list would let the row checks pass without testing anything.
    ASSERT_GT(rows, 0);
    LONG x = place.left + 1;
    int shown = 0;
    // Adds up the column widths to know where each column begins, and stops once fewer than about
    // 8 pixels of a column would be visible.
    for (int column = 0; x + 8 < place.right; ++column) {
        WCHAR title[64] = {};
        LVCOLUMNW c = {};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = title;
        c.cchTextMax = 64;
        // The message fails behind the last column, which ends the loop for a list narrower than
        // its window.
        if (!SendMessageW(list, LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&c))) break;
        SCOPED_TRACE(column);
        // Columns without a title, such as one for a check box, are not checked but still count
        // towards the position.
        if (title[0] != 0) {
            const qvui::PictureText* header = drawn(title, -1, place.top);
            ASSERT_NE(header, nullptr);
            for (int row = 0; row < rows; ++row) {
                WCHAR text[64] = {};
                LVITEMW cell = {};
                cell.iSubItem = column;
                cell.pszText = text;
                cell.cchTextMax = 64;
                SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
                if (text[0] != 0) {
                    // The cell has to start at the header's left edge and lie below it, so text
                    // drawn in the wrong column or over the header is not accepted.
                    EXPECT_NE(drawn(text, header->rect.left, header->rect.bottom), nullptr) << row;
                }
            }
            ++shown;
        }
        x += c.cx;
    }
    // Guards against a run in which too few titled columns were looked at to mean anything.
    EXPECT_GE(shown, 4);
}

TEST_F(DialogTest, PrintPageButtonsOpenTheirDialogsAndSnapshotsComeOut)
{
    const std::string folder = qvtest::BinDir() + "/../snapshots";
    std::filesystem::create_directories(folder);
    // The switches and sample values are set before the page is created, so the features are on
    // when their buttons are pressed.
    Dm().area.flag = 1;
    Dm().color.flag = 1;
    Dm().lut.flag = 1;
    Dm().color.contrast = 40;
    Dm().sideA.mode = 19;
    Dm().sideA.uv_mode = 19;
    // One area, because the check of the drawn list needs at least one row.
    SetArea(Dm(), 0, 1, 1);
    Dm().tuning.flag = 1;
    Dm().units.setting = 1;
    // Takes the place of the record a property sheet would hand to its page; lParam carries the
    // session. It has to outlive the page, which is why the thread is joined before the case ends.
    PROPSHEETPAGEW record = {};
    record.lParam = reinterpret_cast<LPARAM>(session_);
    // A window's messages go to the thread that created it, so host, page and message loop live
    // together on this thread while the test drives them from outside.
    auto pageThread = std::async(std::launch::async, [&] {
        HWND host = CreateWindowExW(0, u"#32770", u"印刷ページ", WS_POPUP | WS_VISIBLE, 0, 0, 700, 700, nullptr, nullptr,
                                    nullptr, nullptr);
        HWND page = CreateDialogParamW(ui::PluginModule(), MAKEINTRESOURCEW(IDD_PRINT), host, ui::PrintPageProc,
                                       reinterpret_cast<LPARAM>(&record));
        ShowWindow(page, SW_SHOW);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        DestroyWindow(host);
    });
    HWND host = qvui::WaitForWindowTitled(u"印刷ページ");
    ASSERT_NE(host, nullptr);
    const struct {
        int button;
        const char16_t* caption;
        const char* name;
    } dialogs[] = {{IDC_AREA_SETTINGS, u"印刷領域", "print-area"},
                   {IDC_COLOR_SETTINGS, u"色補正", "color"},
                   {IDC_LUT_SETTINGS, u"ルックアップテーブル", "lookup-table"},
                   {IDC_DITHER, u"ディザ", "dither"},
                   {IDC_UV_INK, u"UVインク", "uv-ink"},
                   {IDC_TUNING_SETTINGS, u"プリンター設定", "printer-settings"}};
    for (const auto& d : dialogs) {
        HWND button = qvui::FindControl(host, d.button);
        ASSERT_NE(button, nullptr);
        // The click does not return while the modal dialog it opens is up, so it runs on another
        // thread and the test can go on to find the dialog.
        auto clicked = std::async(std::launch::async, [&] { return qvui::Click(button); });
        HWND dialog = qvui::WaitForWindowTitled(d.caption);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(qvui::Snapshot(dialog, folder + "/driver-dialog-" + d.name + ".png"));
        if (d.button == IDC_AREA_SETTINGS) ExpectListDrawnWhole(dialog, qvui::FindControl(dialog, IDC_AREA_LIST));
        EXPECT_TRUE(qvui::PressButton(dialog, IDCANCEL));
        // Collected after Cancel, since the click can finish only then. This also keeps one dialog
        // from overlapping the next.
        EXPECT_TRUE(clicked.get());
    }
    // PostQuitMessage ends the loop of the thread that calls it, so it has to be called on the
    // host's thread.
    qvui::RunOn(host, [] { PostQuitMessage(0); });
    // Waits until the loop has ended and the host is destroyed, before the record and the session
    // go away.
    pageThread.get();
}

}  // namespace
