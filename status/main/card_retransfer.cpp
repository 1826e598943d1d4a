// Tab 2, "再転写設定": the retransfer conditions on two grids of 30 cells, front and back. The
// rows are the retransfer temperature, one setting for both sides, so the two marks always share
// a row; the columns are each side's speed. The colours come from the colour advice as a guide.
#include <string>

#include "commctrl.h"
#include "common.h"
#include "grid_cells.h"
#include "grid_colors.h"
#include "main_form.h"
#include "page_controls.h"
#include "profile.h"
#include "res/card_retransfer.h"
#include "res/resource.h"
#include "tab_units.h"
#include "winuser.h"

namespace Card_Retransfer {

namespace {

constexpr int kTab = 2;
constexpr int kColumns = 6;
constexpr COLORREF kRed = 0x0000FF;
constexpr INT16 kNoUvSpeed = 255;
// The legend's swatches, top to bottom.
constexpr COLORREF kSwatches[5] = {0x00FF00, 0xFFFF00, 0x00FFFF, 0xFF8080, 0x0000FF};

HWND Item(int id)
{
    return GetDlgItem(Main::TabPage(kTab), id);
}

HWND FrontCell(int n)
{
    return Item(IDC_LABEL2_3 + n);
}

HWND BackCell(int n)
{
    return Item(IDC_LABEL2_4 + n);
}

HWND UvBar(int side)
{
    return Item(IDC_HSCROLL2 + side);
}

bool IsCell(int id)
{
    return (id >= IDC_LABEL2_3 && id < IDC_LABEL2_3 + kGridCells) || (id >= IDC_LABEL2_4 && id < IDC_LABEL2_4 + kGridCells);
}

// Cells kept outside 0..29 (never by this tab) are not drawn.
void MarkBoth(bool marked)
{
    const PrinterValues& values = Common::Values;
    if (values.FrontGridCell >= 0 && values.FrontGridCell < kGridCells)
        GridCells::Mark(FrontCell(values.FrontGridCell), marked);
    if (values.BackGridCell >= 0 && values.BackGridCell < kGridCells)
        GridCells::Mark(BackCell(values.BackGridCell), marked);
}

// Every cell flat, red and empty: the grids without a printer.
void ClearGrids()
{
    for (int n = 0; n < kGridCells; ++n) {
        for (HWND cell : {FrontCell(n), BackCell(n)}) {
            GridCells::Mark(cell, false);
            GridCells::Colour(cell, kRed);
        }
    }
}

void ShowUvSpeed(int side, INT16 speed)
{
    HWND bar = UvBar(side);
    if (speed == kNoUvSpeed) {
        EnableWindow(bar, FALSE);
        return;
    }
    EnableWindow(bar, TRUE);
    // A speed beyond the bar's range shows at its end, and "設定" then writes what it shows.
    PageControls::SetPosition(bar, speed);
}

// What the tab last showed: the marked cells and the UV bars' positions. "設定" takes back only
// what the user changed since, so a printer value beyond a grid or a bar is written back as read.
struct ShownControls {
    int front = 0;
    int back = 0;
    int uv[2] = {-1, -1};
};
ShownControls shown;

INT16 UvSpeedShown(int side, INT16 speed)
{
    if (speed == kNoUvSpeed) return speed;
    const int position = PageControls::Position(UvBar(side));
    return position == shown.uv[side] ? speed : INT16(position);
}

}  // namespace

INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && HIWORD(wParam) == STN_CLICKED) {
        const int id = LOWORD(wParam);
        if (id >= IDC_LABEL2_3 && id < IDC_LABEL2_3 + kGridCells) {
            SelectFrontCell(id - IDC_LABEL2_3);
            return TRUE;
        }
        if (id >= IDC_LABEL2_4 && id < IDC_LABEL2_4 + kGridCells) {
            SelectBackCell(id - IDC_LABEL2_4);
            return TRUE;
        }
    }
    if (message == WM_CTLCOLORSTATIC) {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (IsCell(id) || (id >= IDC_SWATCH2 && id < IDC_SWATCH2 + 5)) return GridCells::Answer(wParam, lParam);
    }
    // The UV speeds have no caption: moving a bar only moves it.
    if (message == WM_HSCROLL) {
        for (int side = 0; side < 2; ++side)
            if (UvBar(side) == reinterpret_cast<HWND>(lParam)) PageControls::MoveBar(UvBar(side), wParam);
        return TRUE;
    }
    return FALSE;
}

void InitControls()
{
    ClearGrids();
    for (int i = 0; i < 5; ++i) GridCells::Colour(Item(IDC_SWATCH2 + i), kSwatches[i]);
    for (int side = 0; side < 2; ++side) PageControls::SetRange(UvBar(side), 0, 5);
    if (PROFILE::UserRights[kTab] == 0 && Main::IsAdministrator == 0) EnableWindow(Item(IDC_CMD_SET), FALSE);
}

void PaintGrids()
{
    Common::LoadGridColors();
    for (int n = 0; n < kGridCells; ++n) {
        GridCells::Colour(FrontCell(n), COLORREF(GridColors.front[size_t(n)]));
        GridCells::Colour(BackCell(n), COLORREF(GridColors.back[size_t(n)]));
    }
}

namespace {

// Marks `cell` in one grid (`chosen`) and moves the other grid's mark (`other`) into its row.
void Select(INT16& chosen, INT16& other, int cell)
{
    if (Common::PrinterCount == 0) return;
    MarkBoth(false);
    chosen = INT16(cell);
    other = INT16(cell / kColumns * kColumns + other % kColumns);
    MarkBoth(true);
    PaintGrids();
}

}  // namespace

void SelectFrontCell(int cell)
{
    Select(Common::Values.FrontGridCell, Common::Values.BackGridCell, cell);
}

void SelectBackCell(int cell)
{
    Select(Common::Values.BackGridCell, Common::Values.FrontGridCell, cell);
}

void ShowSettings()
{
    if (Common::PrinterCount == 0) {
        ClearGrids();
        SetWindowTextW(Item(IDC_LABEL2_5), reinterpret_cast<LPCWSTR>(u""));
        for (int side = 0; side < 2; ++side) EnableWindow(UvBar(side), FALSE);
        return;
    }
    PrinterValues& values = Common::Values;
    // A value beyond the grid shows in the top row or the leftmost column.
    const int temp = values.RetransferTemp > 4 ? 4 : values.RetransferTemp;
    const int front = values.FrontRetransferSpeed > 5 ? 0 : values.FrontRetransferSpeed;
    const int back = values.BackRetransferSpeed > 5 ? 0 : values.BackRetransferSpeed;
    PaintGrids();
    SelectFrontCell(temp * kColumns + 5 - front);
    SelectBackCell(temp * kColumns + 5 - back);
    shown.front = values.FrontGridCell;
    shown.back = values.BackGridCell;
    SetWindowTextW(Item(IDC_LABEL2_5), reinterpret_cast<LPCWSTR>(GridCells::CardName(values.CardType).c_str()));
    ShowUvSpeed(0, values.UvSpeedFront);
    ShowUvSpeed(1, values.UvSpeedBack);
    for (int side = 0; side < 2; ++side)
        shown.uv[side] = IsWindowEnabled(UvBar(side)) ? PageControls::Position(UvBar(side)) : -1;
}

void ApplySettings()
{
    PrinterValues& values = Common::Values;
    const int front = values.FrontGridCell;
    const int back = values.BackGridCell;
    if (front / kColumns != shown.front / kColumns) values.RetransferTemp = INT16(front / kColumns);
    if (front % kColumns != shown.front % kColumns) values.FrontRetransferSpeed = INT16(5 - front % kColumns);
    if (back % kColumns != shown.back % kColumns) values.BackRetransferSpeed = INT16(5 - back % kColumns);
    values.UvSpeedFront = UvSpeedShown(0, values.UvSpeedFront);
    values.UvSpeedBack = UvSpeedShown(1, values.UvSpeedBack);
    GridCells::WriteSettings();
}

}  // namespace Card_Retransfer
