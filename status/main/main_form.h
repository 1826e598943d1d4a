// The main window MainForm: ten tabs, the tray icon with its pop-up menu, the poll timer, the
// confirmations of the tabs' buttons and the refresh sequence before a tab shows its values.
#pragma once

#include <functional>
#include <string>

#include "common.h"
#include "window_host.h"
#include "windows.h"

namespace Main {

struct DrawnStatusRecord {
    INT16 printerCount = 0;
    INT32 codeSum = 0;  // LastStatusCode + LaminatorStatusCode
    INT32 detail = 0;
    INT32 laminatorDetail = 0;
    bool unanswered = false;  // no printer listed, one attached that has not answered
};

extern INT16 SelectingPrinter;
extern INT16 EndFlag;
extern INT16 TrayIconAdded;
extern INT16 TrayMenuOpen;
extern INT16 PollTicks;
extern DrawnStatusRecord DrawnStatus;
// MainForm's window, and the hidden Picture1 that receives the tray icon's messages.
extern HWND MainWindow;
extern HWND TrayWindow;

constexpr UINT kTrayCallback = 0x200;
constexpr UINT kTimer1 = 1;
constexpr UINT kTimer2 = 2;
// Looks for the show request of a second copy.
constexpr UINT kShowRequestTimer = 4;
constexpr int kTabs = 10;

// The program: start-up checks, the window and its message loop; returns when it ends.
int Run(HINSTANCE instance, const std::u16string& arguments);

// Unit Main's operations.
void LoadMainWindow();
void TrayMouseEvent(LPARAM mouseMessage);
void MenuCommand(int index);
void TabChanged();
void HideToTray();
// A second copy was started: the window comes forward (shown, restored from its icon, on top).
void BringForward();
void SearchConnectedPrinters();
void SelectStatusPrinter();
void RemoveTrayIcon();
void Poll();
void EndWait();
void EndIfRequested();
// Runs `reads` of the printer on a thread of their own while the window's thread paints and
// answers; what the user asks for meanwhile is done once they have ended. False when the program
// ended meanwhile (the window is gone).
bool ReadApart(const std::function<void()>& reads);
// How a wait for the printer that the user started ended.
enum class WaitEnd { Done, Cancelled, Ended };
// Runs `work` of a user's action on a thread of its own, once the printer's other work apart
// from the window (the poll's reads) has ended: meanwhile the window paints and answers, shows
// the wait pointer and, past a second (at once for a busy printer), a window that says `what`
// (or that the printer is busy) with a Cancel; the tab shown stays. Cancel, Esc or the close box
// end the wait at once: the work goes on alone to its end and writes nothing more to the printer
// (Common::CancelledApart), so it must own whatever it touches besides the printer's values. During
// a step that must not be cut short (Common::UncutStep) they only stop what would follow it: the
// wait goes on to the work's end, and the window says why.
WaitEnd WaitApart(const char16_t* what, std::function<void()> work);
// Before the printer work of a user's action, the work apart from the window under way (a poll's
// reads, begun perhaps inside the action's question or another modal loop) ends, under the wait's
// sign. False when the user cancelled that wait or the program ended meanwhile.
bool AfterWorkApart();
// Asks `question` (OK, Cancel) over `owner` before an action's printer work; answered OK, the work
// apart from the window under way ends first (AfterWorkApart). False when not answered OK or that
// wait did not end.
bool AskBeforeWork(HWND owner, const std::u16string& question);
// Ends the wait for the printer that the user started, as the sign's Cancel does (a sub-dialog's
// own Esc or close box during its wait); nothing when no such wait is under way.
void CancelWait();
// With `apart`, the search (which waits for the network's answers) runs on a thread of its own
// while the window paints and answers; 0 too when the program ended meanwhile.
INT16 RescanPrinters(bool apart = false);
// The user's search for printers: as RescanPrinters, apart from the window under the wait's sign
// and its Cancel. A search cancelled leaves the printer list and the window's lists as they were,
// and runs `putBack` (which undoes what the caller changed for the search) once the search, if it
// began, has ended.
WaitEnd SearchPrinters(const std::function<void()>& putBack = nullptr);
// Makes printer `row` of the list current and runs `reads` of it apart from the window, under the
// wait's sign and its Cancel. A change cancelled leaves the printer before current, with what was
// read from it, and both lists showing it; `reads` may still run to their end meanwhile, on values
// put back afterwards.
WaitEnd SwitchPrinter(int row, std::function<void()> reads);
void RecordDrawnStatus();
// Shows tab `tab` (0 ... 9) as selected, without the refresh of a user's click.
void SelectTab(int tab);
int SelectedTab();
// The page of tab `tab` (1 ... 9) that holds its controls.
HWND TabPage(int tab);
// The button `index` of tab `tab`'s pair (0 "設定", 1 "表示"), or of the four on tab 9.
void TabButton(int tab, int index);
// With no printer listed: "プリンターが接続されていません。" over `owner`, and false. While the
// printer is worked apart from the window, both take the printer as it was when that work began.
bool NeedsPrinter(HWND owner);
// The printer a question is asked for, to be compared once the work apart has ended (StillAsked).
Common::PrinterIdentity PrinterAsked();
// False, with "プリンターが接続されていません。", when a rescan during a question replaced the
// printer it was asked for or found none.
bool StillAsked(const Common::PrinterIdentity& printer);
// Shows the main window and makes it the active one.
void ShowMainWindow();
bool WindowVisible();
// Test hook: run on the thread of every work apart from the window (reads and writes) before it
// asks the printer anything (nullptr: none), so that a test can make that work slow.
extern void (*BeforeReadingApart)();

}  // namespace Main
