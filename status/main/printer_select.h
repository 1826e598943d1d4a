// What the parts of tab 7 (printer selection and network, IPv6, IPsec) share: the page's
// controls, the locked colour, the user's right to change the printer, the texts of its boxes.
#pragma once

#include <string>

#include "page_controls.h"
#include "windows.h"
#include "winuser.h"

namespace PrinterSelect {

// Colour value FFFFC0h of a locked box or list (red C0h, green FFh, blue FFh).
constexpr COLORREF kLockedColour = 0xFFFFC0;

HWND Item(int id);
bool Checked(int id);
void Check(int id, bool checked);
void Enable(int id, bool enabled);
// A box or list of this window gets the locked colour (or the window colour again).
void Lock(HWND control, bool locked);
// The colour a box or list is painted with: the locked colour or the system's window colour.
COLORREF BackgroundOf(HWND control);
// The answer to WM_CTLCOLOR* for a control of a page or dialog of the tab; 0 for a control
// that keeps its own colours.
INT_PTR ControlColour(HDC dc, HWND control);

using PageControls::SetText;
using PageControls::Text;
using PageControls::TrimBlanks;
// Address texts are ASCII; any other character reads as one that belongs to no number.
std::string Narrow(const std::u16string& text);

// Right 7 of UserRights or administrator rights: the tab may change the printer.
bool MayChange();
// The warning box of the tab's failures and parameter errors.
void Warn(const std::u16string& text);
// "入力したパラメーターに誤りがあります。確認してください。", "詳細：" and the detail.
void WarnParameter(const std::u16string& detail);
// Common.WriteTabSettings for tab 7; a failure shows the result's message alone.
void WriteTab();
// A question with OK and Cancel before the printer work it asks for: true on OK, once the work
// apart from the window under way has ended (Main::AskBeforeWork).
bool Ask(HWND owner, const std::u16string& question);

// The IPsec frame of the tab.
void SetIPsecEnabled(int on);
void ShowIPsecAuthMode();
// The IPsec choices of the tab into the printer's values before a write; false when the printer
// refused to switch IPsec off, after its message, or when the wait for that switch was cancelled
// or the program ended meanwhile: the page must not be written then.
bool TakeIPsecChoices();
// The IPsec chooser's file check (0: it can be read; 1 after its message) and the download of
// the file of the kind chosen (0, 1 without a password, F6FFFFFFh a failed conversion, else the
// code of the printer command that failed).
int CheckIPsecFile(const std::u16string& path);
INT32 DownloadIPsecFile(const std::u16string& path);
// The kind of key file the next download reads, as the chooser's list sets it (0 pre-shared key,
// 1 PKCS#12 with a password, 2 authority certificate).
void ChooseIPsecFileKind(int kind);
// "詳細設定..." of the IPsec and IPv6 frames.
void OpenIPsecForm();
void OpenIPv6Form();

}  // namespace PrinterSelect
