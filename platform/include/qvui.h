// The window system seen from a test or a tool: a driver that acts as a user (finds controls,
// types, clicks, selects, switches pages, presses buttons), a scripted responder that answers
// message boxes and common dialogs and records them, the records of help calls, beeps and
// broadcasts, and pictures of windows. Every call may be made from any thread: it runs on the
// thread that owns the window, which must be pumping messages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "winuser.h"

namespace qvui {

// ---- records ----------------------------------------------------------------------------------
struct BroadcastRecord {
    UINT message = 0;
    WPARAM wParam = 0;
    std::u16string text;  // the string argument of WM_DEVMODECHANGE
    UINT flags = 0;
    UINT timeout = 0;
};
QVCPP std::vector<BroadcastRecord> Broadcasts();
QVCPP void ClearBroadcasts();

struct HelpRecord {
    HWND window = nullptr;
    std::u16string file;
    UINT command = 0;
    std::vector<DWORD> ids;  // HELP_WM_HELP / HELP_CONTEXTMENU: the control-to-context pairs
    ULONG_PTR data = 0;
};
QVCPP std::vector<HelpRecord> HelpCalls();
QVCPP int Beeps();

// ---- the responder ----------------------------------------------------------------------------
struct MessageBoxRecord {
    HWND owner = nullptr;
    std::u16string caption;
    std::u16string text;
    UINT type = 0;
    int answer = 0;
};
// How the next message box is answered. By default the box's default button is pressed as soon
// as its modal loop runs; `afterMs` keeps the box open that much scaled time first (its owner's
// timers and posted messages keep running); `manual` leaves it to the test driver.
struct MessageBoxAnswer {
    int button = 0;  // 0: the default button
    DWORD afterMs = 0;
    bool manual = false;
};
QVCPP void ScriptMessageBox(const MessageBoxAnswer& answer);
QVCPP std::vector<MessageBoxRecord> MessageBoxes();

enum class CommonDialog { Open, Save, Color };
struct CommonDialogRecord {
    CommonDialog kind = CommonDialog::Open;
    HWND owner = nullptr;
    std::u16string title;
    std::u16string filter;
    bool accepted = false;
    std::u16string file;
    COLORREF color = 0;
};
// The next open/save dialog chooses `file` (empty: the user cancels); the next colour dialog
// chooses `color` (accept false: cancelled). Unscripted dialogs are cancelled.
QVCPP void ScriptFileDialog(CommonDialog kind, const std::u16string& file);
QVCPP void ScriptColorDialog(bool accept, COLORREF color);
QVCPP std::vector<CommonDialogRecord> CommonDialogs();
// Forgets scripts and records (message boxes, common dialogs, help, beeps, broadcasts).
QVCPP void ResetResponder();

// ---- the test driver --------------------------------------------------------------------------
// A program that drives its own windows (a test, a fixture playing the user) attaches the driver
// before it starts them: from then on the platform keeps what the driver's waits read (the first
// action attaches it otherwise, seeing only work started after it).
QVCPP void AttachDriver();
// Settle waits until the window's thread has handled what it was given: its queue is empty, the
// thread sleeps for want of input, and the work it handed to threads of its own (a page's load,
// a device's wait) has ended and its report been taken; false when it has not within the time.
QVCPP bool Settle(HWND window, DWORD timeoutMs = 60000);
// Every action of the driver (Click, Type, Select..., Key, RunOn) waits for that before and
// after it. A test of what a window does while its work is still under way (it paints and
// answers while a device keeps its reply) acts inside a WhileAtWork: the actions of the calling
// thread then neither wait for the window nor for the work they start.
QVCPP void ActWithoutSettling(bool without);
struct WhileAtWork {
    WhileAtWork() { ActWithoutSettling(true); }
    ~WhileAtWork() { ActWithoutSettling(false); }
    WhileAtWork(const WhileAtWork&) = delete;
    WhileAtWork& operator=(const WhileAtWork&) = delete;
};
// Waits until a visible top-level window satisfies `match`; nullptr after `timeoutMs` of real
// time (a guard against a window that never comes, not a measure of anything).
QVCPP HWND WaitForWindow(const std::function<bool(HWND)>& match, DWORD timeoutMs = 60000);
QVCPP HWND WaitForWindowTitled(const std::u16string& caption, DWORD timeoutMs = 60000);
// Runs `call` on the window's thread and waits for it.
QVCPP bool RunOn(HWND window, const std::function<void()>& call);

// A control anywhere below `root` by id (the first in tree order) or by its caption; only
// visible windows count when `visibleOnly`.
QVCPP HWND FindControl(HWND root, int id, bool visibleOnly = true);
QVCPP HWND FindControlByText(HWND root, const std::u16string& text, bool visibleOnly = true);
QVCPP std::u16string Text(HWND window);
QVCPP bool Enabled(HWND window);
QVCPP bool Visible(HWND window);
QVCPP bool Checked(HWND button);
// The text of a list's (combo box, list box) current selection; empty without one.
QVCPP std::u16string Selection(HWND list);
// The text of a tab control's tab, asked as a program asks it (TCM_GETITEMW); empty without one.
QVCPP std::u16string TabText(HWND tab, int index);

// Acts as the user does: the control must be visible and enabled, else false and nothing happens.
// Click presses a button or clicks a label (which notifies its parent only with SS_NOTIFY).
QVCPP bool Click(HWND button);
QVCPP bool Tick(HWND checkBox, bool checked);
QVCPP bool Type(HWND edit, const std::u16string& text);
QVCPP bool Select(HWND list, const std::u16string& itemText);
QVCPP bool SelectIndex(HWND list, int index);  // combo box, list box, tab control, list view
// Ticks the check box of a list-view item as a click on it does (LVN_ITEMCHANGING/CHANGED).
QVCPP bool TickItem(HWND listView, int index, bool checked);
QVCPP bool Key(HWND window, UINT virtualKey);

// Property sheets and dialogs.
QVCPP HWND CurrentPage(HWND sheet);
QVCPP bool SwitchPage(HWND sheet, int index);
QVCPP bool PressButton(HWND dialogOrSheet, int id);  // IDOK, IDCANCEL, ID_APPLY_NOW, ...

// ---- pictures ---------------------------------------------------------------------------------
// Renders a top-level window with its controls as a PNG file; false when it cannot.
QVCPP bool Snapshot(HWND window, const std::string& pngPath);
// A text drawn on a picture: its characters as drawn (access-key marks taken out) and the part
// of the picture they cover, cut to what shows.
struct PictureText {
    std::u16string text;
    RECT rect = {};
};
// The same picture in memory: width x height pixels of red, green and blue bytes, row by row,
// with every text drawn on it in the order it was drawn.
struct WindowPicture {
    int width = 0, height = 0;
    std::vector<BYTE> rgb;
    std::vector<PictureText> texts;
    COLORREF At(int x, int y) const
    {
        const BYTE* p = rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        return RGB(p[0], p[1], p[2]);
    }
};
QVCPP bool Picture(HWND window, WindowPicture& picture);

// ---- the notification area and pop-up menus ---------------------------------------------------
struct TrayIconRecord {
    HWND window = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::string tip;  // ANSI bytes
};
// The icons the program has in the notification area now.
QVCPP std::vector<TrayIconRecord> TrayIcons();
// Sends an icon's callback message with a mouse message (WM_LBUTTONDBLCLK, WM_RBUTTONDOWN ...)
// as the shell does; false without such an icon.
QVCPP bool ClickTrayIcon(UINT mouseMessage, UINT id = 0);

struct PopupMenuRecord {
    std::vector<std::u16string> items;  // a separator is empty
    int defaultItem = -1;               // by position
    UINT flags = 0;
    POINT anchor = {};
    RECT excluded = {};
    HWND owner = nullptr;
    UINT_PTR chosen = 0;
};
// The command the next pop-up menu chooses (0: it is dismissed, the default).
QVCPP void ScriptPopupMenu(UINT_PTR command);
QVCPP std::vector<PopupMenuRecord> PopupMenus();

}  // namespace qvui
