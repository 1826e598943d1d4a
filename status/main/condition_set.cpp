// Tab 1 of the main window; it shows and applies nothing yet.
#include "tab_units.h"

namespace Condition_Set {
INT_PTR PageMessage(UINT, WPARAM, LPARAM) { return FALSE; }
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Condition_Set
