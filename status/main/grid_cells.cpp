#include "grid_cells.h"

#include "page_controls.h"

#include <map>

#include "common.h"
#include "error_table.h"
#include "main_form.h"
#include "printer_result.h"
#include "startup.h"
#include "tab_data.h"
#include "winuser.h"

namespace GridCells {

namespace {

struct CellBrush {
    COLORREF colour = 0;
    HBRUSH brush = nullptr;
};
// One brush per coloured label, replaced when its colour changes: the advice gives new colours at
// every selection, so brushes kept by colour would pile up. The brushes live as long as the
// program, and so does the table that holds them.
std::map<HWND, CellBrush>& Brushes()
{
    static auto* brushes = new std::map<HWND, CellBrush>;
    return *brushes;
}

}  // namespace

void Mark(HWND cell, bool marked)
{
    const LONG style = GetWindowLongW(cell, GWL_STYLE);
    SetWindowLongW(cell, GWL_STYLE, marked ? (style | SS_SUNKEN) : (style & ~LONG(SS_SUNKEN)));
    SetWindowTextW(cell, reinterpret_cast<LPCWSTR>(marked ? u"*" : u""));
    InvalidateRect(cell, nullptr, TRUE);
}

void Colour(HWND cell, COLORREF colour)
{
    CellBrush& entry = Brushes()[cell];
    if (entry.brush != nullptr && entry.colour == colour) return;
    if (entry.brush != nullptr) DeleteObject(entry.brush);
    entry.colour = colour;
    entry.brush = CreateSolidBrush(colour);
    InvalidateRect(cell, nullptr, TRUE);
}

INT_PTR Answer(WPARAM dc, LPARAM control)
{
    const auto found = Brushes().find(reinterpret_cast<HWND>(control));
    if (found == Brushes().end()) return FALSE;
    SetBkColor(reinterpret_cast<HDC>(dc), found->second.colour);
    return reinterpret_cast<INT_PTR>(found->second.brush);
}

std::u16string CardName(INT16 cardType)
{
    switch (cardType) {
        case 0:
            return u"PVC";
        case 1:
            return u"PET-G";
        case 2:
            return u"HR-PET-G";
        default:
            return u"";
    }
}

void WriteSettings()
{
    PageControls::WriteTabSettingsAndReport();
}

}  // namespace GridCells
