// Tab 3 of the main window; it shows and applies nothing yet.
#include "tab_units.h"

namespace Card_Fix {
INT_PTR PageMessage(UINT, WPARAM, LPARAM) { return FALSE; }
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Card_Fix
