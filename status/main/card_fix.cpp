// Tab 3, "反り矯正設定": the conditions of the bend-correction unit, one of 30 cells (rows: the
// correction temperature, columns: its speed) or "矯正しない" as the 31st choice. The tab only
// works when the printer reports the unit.
#include <string>

#include "common.h"
#include "grid_cells.h"
#include "grid_colors.h"
#include "main_form.h"
#include "profile.h"
#include "res/card_fix.h"
#include "res/resource.h"
#include "scan.h"
#include "tab_units.h"
#include "winuser.h"

namespace Card_Fix {

namespace {

constexpr int kTab = 3;
constexpr int kColumns = 5;
constexpr INT16 kNoCorrection = 30;
// No correction as the printer takes it.
constexpr INT16 kNoCorrectionTemp = 10;
constexpr INT16 kNoCorrectionSpeed = 4;
constexpr COLORREF kRed = 0x0000FF;

HWND Item(int id)
{
    return GetDlgItem(Main::TabPage(kTab), id);
}

HWND Cell(int n)
{
    return Item(IDC_LABEL3_1 + n);
}

bool Usable()
{
    return Common::PrinterCount != 0 && Common::Identity.BendUnit != 0;
}

void CheckNoCorrection(bool checked)
{
    SendMessageW(Item(IDC_OPT3_1), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The stored choice's cell; no correction (or a value never chosen here) has none.
void MarkChoice(bool marked)
{
    const INT16 choice = Common::Values.BendGridCell;
    if (choice >= 0 && choice < kGridCells) GridCells::Mark(Cell(choice), marked);
}

// Every cell flat, red and empty, "矯正しない" not chosen.
void ClearGrid()
{
    for (int n = 0; n < kGridCells; ++n) {
        GridCells::Mark(Cell(n), false);
        GridCells::Colour(Cell(n), kRed);
    }
    CheckNoCorrection(false);
}

}  // namespace

INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) == STN_CLICKED && id >= IDC_LABEL3_1 && id < IDC_LABEL3_1 + kGridCells) {
            SelectCell(id - IDC_LABEL3_1);
            return TRUE;
        }
        if (HIWORD(wParam) == BN_CLICKED && id == IDC_OPT3_1) {
            SelectNoCorrection();
            return TRUE;
        }
    }
    if (message == WM_CTLCOLORSTATIC) {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (id >= IDC_LABEL3_1 && id < IDC_LABEL3_1 + kGridCells) return GridCells::Answer(wParam, lParam);
    }
    return FALSE;
}

void InitControls()
{
    ClearGrid();
    if (PROFILE::UserRights[kTab] == 0 && Main::IsAdministrator == 0) EnableWindow(Item(IDC_CMD_SET), FALSE);
}

void PaintGrid()
{
    Common::LoadGridColors();
    for (int n = 0; n < kGridCells; ++n) GridCells::Colour(Cell(n), COLORREF(GridColors.bend[size_t(n)]));
}

namespace {
// The choice the tab last showed; "設定" writes the grid only when the user changed it.
int shownCell = 0;
}  // namespace

void SelectCell(int choice)
{
    if (!Usable()) return;
    INT16& stored = Common::Values.BendGridCell;
    if (choice != kNoCorrection) CheckNoCorrection(false);
    if (stored != kNoCorrection) MarkChoice(false);
    stored = INT16(choice);
    if (choice == kNoCorrection)
        CheckNoCorrection(true);
    else
        MarkChoice(true);
    PaintGrid();
}

void SelectNoCorrection()
{
    SelectCell(kNoCorrection);
}

void ShowSettings()
{
    // Without the unit a click changes nothing, so the stored choice counts as shown.
    shownCell = Common::Values.BendGridCell;
    if (!Usable()) {
        ClearGrid();
        EnableWindow(Item(IDC_OPT3_1), FALSE);
        SetWindowTextW(Item(IDC_LABEL3_2), reinterpret_cast<LPCWSTR>(u""));
        return;
    }
    EnableWindow(Item(IDC_OPT3_1), TRUE);
    const PrinterValues& values = Common::Values;
    // A temperature beyond the grid shows as no correction, a speed beyond it in the leftmost
    // column; left alone, both are written back as the printer holds them.
    const int speed = values.BendCorrectionSpeed > 4 ? kNoCorrectionSpeed : values.BendCorrectionSpeed;
    PaintGrid();
    const bool none = values.BendCorrectionTemp < 0 || values.BendCorrectionTemp > 5;
    SelectCell(none ? kNoCorrection : values.BendCorrectionTemp * kColumns + speed);
    shownCell = values.BendGridCell;
    SetWindowTextW(Item(IDC_LABEL3_2), reinterpret_cast<LPCWSTR>(GridCells::CardName(values.CardType).c_str()));
}

void ApplySettings()
{
    PrinterValues& values = Common::Values;
    if (values.BendGridCell == shownCell) {
        // The user left the choice alone.
    } else if (values.BendGridCell == kNoCorrection) {
        values.BendCorrectionTemp = kNoCorrectionTemp;
        values.BendCorrectionSpeed = kNoCorrectionSpeed;
    } else {
        values.BendCorrectionTemp = INT16(values.BendGridCell / kColumns);
        values.BendCorrectionSpeed = INT16(values.BendGridCell % kColumns);
    }
    GridCells::WriteSettings();
}

}  // namespace Card_Fix
