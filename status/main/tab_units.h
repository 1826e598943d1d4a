// The units of the setting tabs as the main window calls them: the main window routes to them,
// asks the confirmations and runs the refresh sequence. `PageMessage` gets every message of the
// unit's page that the main window does not handle itself (its set and show buttons); it answers
// as a dialog procedure does (FALSE when it did not handle the message).
#pragma once

#include <string>

#include "windows.h"

namespace Condition_Set {
INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam);
void InitControls();
void ShowSettings();
void ApplySettings();
}  // namespace Condition_Set
namespace Card_Retransfer {
INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam);
void InitControls();
void ShowSettings();
void ApplySettings();
// A click on front or back cell `cell` (0 ... 29); the other grid's mark follows into its row.
void SelectFrontCell(int cell);
void SelectBackCell(int cell);
void PaintGrids();
}  // namespace Card_Retransfer
namespace Card_Fix {
INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam);
void InitControls();
void ShowSettings();
void ApplySettings();
// A click on cell `choice` (0 ... 29), or 30 for "矯正しない".
void SelectCell(int choice);
void SelectNoCorrection();
void PaintGrid();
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
// The user rights dialog's boxes from UserRights, and back into UserRights and the settings file.
void LoadRights();
void SaveRights();
}  // namespace Admin_Set
namespace Laminator_Set {
INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam);
void InitControls();
void ShowSettings();
void ApplySettings();
}  // namespace Laminator_Set
namespace PrinterSelect {
INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam);
void InitControls();
void ShowSettings();
void ApplySettings();
// The printer list Combo7_1: filled with the rows of the last scan (row 0 selected), a row
// selected by the program (no click), the row selected (-1 none).
void FillPrinterList();
void SelectListRow(int row);
int SelectedListRow();
}  // namespace PrinterSelect
namespace SecurityLock_Set {
INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam);
void InitControls();
void ShowLockState();
// False when the wait for the printer was cancelled or the program ended meanwhile.
bool ApplyLockOperation();
}  // namespace SecurityLock_Set
namespace Other {
INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam);
void InitControls();
void ArrangeControls();
void RunCommand(int index);
void ShowCommandLog();
void ShowUserRights();
// The test print's last result: side 0 one-sided, 1 two-sided.
INT32 SendTestPrint(INT16 side);
// 0 the file can be read, 1 it does not exist, -1 no usable name or another failure; the
// message is shown here.
INT16 CheckReadFile(const std::u16string& path);
void DriveChanged();
void DirectoryChanged();
void FileClicked();
void FileListEvent();
void ScrollDirectoryList();
}  // namespace Other
