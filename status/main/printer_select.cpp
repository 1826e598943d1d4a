// Tab 7 of the main window; it shows and applies nothing yet.
#include "tab_units.h"

namespace PrinterSelect {
INT_PTR PageMessage(UINT, WPARAM, LPARAM) { return FALSE; }
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace PrinterSelect
