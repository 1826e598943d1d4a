#include "tab_units.h"

// The pages below show and apply nothing yet.
namespace Condition_Set {
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Condition_Set
namespace Card_Retransfer {
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Card_Retransfer
namespace Card_Fix {
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Card_Fix
namespace Admin_Set {
void NoOperation() {}
}  // namespace Admin_Set
namespace Laminator_Set {
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace Laminator_Set
namespace PrinterSelect {
void InitControls() {}
void ShowSettings() {}
void ApplySettings() {}
}  // namespace PrinterSelect
namespace SecurityLock_Set {
void InitControls() {}
void ShowLockState() {}
void ApplyLockOperation() {}
}  // namespace SecurityLock_Set
namespace Other {
void InitControls() {}
void ArrangeControls() {}
void RunCommand(int) {}
void ShowCommandLog() {}
void ShowUserRights() {}
}  // namespace Other
