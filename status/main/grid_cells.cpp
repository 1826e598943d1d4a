#include "grid_cells.h"

#include <map>

#include "winuser.h"

namespace GridCells {

namespace {

struct CellBrush {
    COLORREF colour = 0;
    HBRUSH brush = nullptr;
};
// One brush per coloured label, replaced when its colour changes: the advice gives new colours at
// every selection, so brushes kept by colour would pile up.
std::map<HWND, CellBrush> brushes;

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
    CellBrush& entry = brushes[cell];
    if (entry.brush != nullptr && entry.colour == colour) return;
    if (entry.brush != nullptr) DeleteObject(entry.brush);
    entry.colour = colour;
    entry.brush = CreateSolidBrush(colour);
    InvalidateRect(cell, nullptr, TRUE);
}

INT_PTR Answer(WPARAM dc, LPARAM control)
{
    const auto found = brushes.find(reinterpret_cast<HWND>(control));
    if (found == brushes.end()) return FALSE;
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

}  // namespace GridCells
