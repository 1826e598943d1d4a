// The units of the setting tabs as the main window calls them. Most pages are still placeholders: the
// main window routes to them, asks the confirmations and runs the refresh sequence, and they
// show and apply nothing yet.
#pragma once

#include "windows.h"

namespace Condition_Set {
void InitControls();
void ShowSettings();
void ApplySettings();
}  // namespace Condition_Set
namespace Card_Retransfer {
void InitControls();
void ShowSettings();
void ApplySettings();
}  // namespace Card_Retransfer
namespace Card_Fix {
void InitControls();
void ShowSettings();
void ApplySettings();
}  // namespace Card_Fix
namespace Media_Detail {
void InitControls();
void ShowSettings();
void ApplySettings();
}  // namespace Media_Detail
namespace Printer_Property {
// Identifies the current printer again; the result of the identification, 0 without one.
INT32 IdentifyPrinter();
void ClearProperties();
void ShowProperties();
}  // namespace Printer_Property
namespace Admin_Set {
void NoOperation();
}  // namespace Admin_Set
namespace Laminator_Set {
void InitControls();
void ShowSettings();
void ApplySettings();
}  // namespace Laminator_Set
namespace PrinterSelect {
void InitControls();
void ShowSettings();
void ApplySettings();
}  // namespace PrinterSelect
namespace SecurityLock_Set {
void InitControls();
void ShowLockState();
void ApplyLockOperation();
}  // namespace SecurityLock_Set
namespace Other {
void InitControls();
void ArrangeControls();
void RunCommand(int index);
void ShowCommandLog();
void ShowUserRights();
}  // namespace Other
