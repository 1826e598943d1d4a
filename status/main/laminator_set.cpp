// Tab 6 of the main window; it shows and applies nothing yet.
#include "tab_units.h"

namespace Laminator_Set {
INT_PTR PageMessage(UINT, WPARAM, LPARAM) { return FALSE; }
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Laminator_Set
