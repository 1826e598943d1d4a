// The label cells of the retransfer and bend-correction grids: drawn flat or sunken with "*" for
// the marked one, and coloured through their page's WM_CTLCOLORSTATIC.
#pragma once

#include <string>

#include "windows.h"

namespace GridCells {

// Draws the cell sunken with the caption "*" when marked, flat and empty otherwise.
void Mark(HWND cell, bool marked);
// The cell's (or a colour swatch's) background from now on, in the form 00BBGGRR.
void Colour(HWND cell, COLORREF colour);
// A page's answer to WM_CTLCOLORSTATIC: the brush of a coloured label, FALSE for other controls.
INT_PTR Answer(WPARAM dc, LPARAM control);
// The card type's caption: 0 "PVC", 1 "PET-G", 2 "HR-PET-G", empty for any other value.
std::u16string CardName(INT16 cardType);
// Writes the shown tab's settings from the printer values; a failure shows its message.
void WriteSettings();

}  // namespace GridCells
