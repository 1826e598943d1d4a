// Tab 9, the maintenance tab, and the two dialogs it opens; they do nothing yet.
#include "tab_units.h"

namespace Other {
INT_PTR PageMessage(UINT, WPARAM, LPARAM) { return FALSE; }
void InitControls() {}
void ArrangeControls() {}
void RunCommand(int) {}
void ShowCommandLog() {}
void ShowUserRights() {}
}  // namespace Other
