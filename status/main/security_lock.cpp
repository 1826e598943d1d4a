// Tab 8 of the main window; it shows and applies nothing yet.
#include "tab_units.h"

namespace SecurityLock_Set {
INT_PTR PageMessage(UINT, WPARAM, LPARAM) { return FALSE; }
void InitControls() {}
void ShowLockState() {}
void ApplyLockOperation() {}
}  // namespace SecurityLock_Set
