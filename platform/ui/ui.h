// What the window system's files share: the window model, the per-thread message queues and the
// built-in classes. A window's fields are changed only by the thread that owns it; other threads
// reach a window through SendMessageW, which runs the call on the owner. What other threads read
// directly is read safely: the style is atomic, and the children, place and text are changed, and
// read from other threads, under the window table's lock (ChildrenOf, RectOf, WindowTextOf).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commctrl.h"
#include "commdlg.h"
#include "paint.h"
#include "windows.h"
#include "winuser.h"

// Messages and answers of the dialog manager and edit fields that no program of the package sends
// itself (their Windows values).
#ifndef DC_HASDEFID
#define DC_HASDEFID 0x534B
#define WM_UNDO 0x0304
#define EM_CANUNDO 0x00C6
#define EM_UNDO 0x00C7
#define EM_EMPTYUNDOBUFFER 0x00CD
#endif

namespace qvui {

// A window's style: changed by the window's own thread, read by any (a worker asks whether a page
// is visible while the page's thread shows it).
class WindowStyle {
public:
    WindowStyle& operator=(DWORD value)
    {
        value_.store(value);
        return *this;
    }
    operator DWORD() const { return value_.load(); }

private:
    std::atomic<DWORD> value_{0};
};

// State of a built-in control (button, edit, list, ...), owned by its window.
struct ControlState {
    virtual ~ControlState() = default;
};

struct WindowClass {
    std::u16string name;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    UINT style = 0;
    int windowExtra = 0;
    HBRUSH background = nullptr;
    bool builtIn = false;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC proc = nullptr;
    WindowStyle style;
    WindowStyle exStyle;
    HWND parent = nullptr;  // children only
    HWND owner = nullptr;   // top-level windows only
    std::vector<HWND> children;  // in creation order, which is the tab order of dialogs
    std::u16string text;
    RECT rect = {};  // children: in the parent's client coordinates; top-level: on the screen
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    std::vector<LONG_PTR> extra;  // the class's window bytes (a dialog's DWLP_ values)
    DWORD threadId = 0;
    HINSTANCE instance = nullptr;
    HFONT font = nullptr;
    bool destroying = false;
    std::unique_ptr<ControlState> control;
    // Dialogs.
    DLGPROC dialogProc = nullptr;
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
    SIZE baseUnits = {6, 13};
    // The dialog's default button (DM_SETDEFID), once known: the button that has the default frame
    // changes as the focus moves between push buttons, this does not.
    bool defaultKnown = false;
    LONG_PTR defaultId = 0;
    // A top-level window: the control that had the focus when it last lost the keyboard, which
    // gets it back when the window is active again.
    HWND lastFocus = nullptr;
    HICON icon = nullptr;
};

// ---- window table (window.cpp) ----------------------------------------------------------------
// The window behind a handle, or nullptr (ERROR_INVALID_WINDOW_HANDLE set).
std::shared_ptr<Window> Find(HWND window);
std::shared_ptr<Window> FindQuiet(HWND window);
// A window's children (in creation order), place and text, as a thread other than its own may read them.
std::vector<HWND> ChildrenOf(const Window& window);
RECT RectOf(const Window& window);
void SetRectOf(Window& window, const RECT& rect);
std::u16string WindowTextOf(const Window& window);
// The first child of `parent` whose control id is `id`, or nullptr.
HWND FindChildWithId(const Window& parent, int id);
// Top-level windows, in creation order.
std::vector<HWND> TopLevelWindows();
std::shared_ptr<WindowClass> FindClass(LPCWSTR name, HINSTANCE instance);
// Registers the classes the window system provides itself (buttons, edits, dialogs, ...).
void EnsureBuiltInClasses();
// Calls a window's procedure on the calling thread.
LRESULT CallProc(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam);
// The calling thread handles a message (a window procedure runs, or the driver's call) for as
// long as this lives: a pause inside it is work under way.
struct HandlingMark {
    HandlingMark();
    ~HandlingMark();
    HandlingMark(const HandlingMark&) = delete;
    HandlingMark& operator=(const HandlingMark&) = delete;

private:
    bool counted_;
};
// Tells waiting observers (the test driver) that the window set changed.
void NotifyWindowsChanged();
// Notifies the parent of a control with WM_COMMAND.
void NotifyParent(HWND control, WORD code);
bool IsDescendant(HWND ancestor, HWND window);
// The display gave the keyboard to another client's window: `window` is no longer the foreground.
void LostForeground(HWND window);
// `top` became the active window: unless the focus is already in it, the control that last had it
// there gets it back (else the window itself, a dialog passing it to its first control).
void GiveFocusBack(HWND top);
std::u16string ClassNameOf(HWND window);

// ---- queues (queue.cpp) -----------------------------------------------------------------------
// Runs messages until `done` answers true (a modal loop), keeping timers and sent messages
// running. False when WM_QUIT ended it (the quit is posted again for the outer loop).
bool RunModalLoop(HWND dialog, const std::function<bool()>& done);
void KillTimersOf(HWND window);
// Gives the calling thread its message queue (a thread that owns a window has one).
void EnsureThreadQueue();
// Runs `call` on the thread that owns `window` (which must pump) and waits for it.
bool RunOnWindowThread(HWND window, const std::function<void()>& call);

// ---- dialogs (dialog.cpp) ---------------------------------------------------------------------
// `asChild` makes a dialog of any template a child without frame (a property page).
HWND CreateDialogFromTemplate(HINSTANCE instance, const void* dialogTemplate, HWND parent, DLGPROC proc,
                              LPARAM param, bool modal, bool asChild = false);
// A template's caption and size in pixels (its own dialog units), without making a window.
bool TemplateInfo(const void* dialogTemplate, std::u16string* caption, SIZE* pixels);
INT_PTR RunModalDialog(HWND dialog, HWND owner);
// The focus moved to `focus` inside a dialog: a push button with the focus wears the default frame,
// any other control leaves it on the dialog's default button.
void MoveDefaultFrame(HWND focus);
// The control a dialog's keyboard gives the focus first: its first tab stop in tab order (a radio
// button's group by its checked button); nullptr without one.
HWND FirstDialogControl(HWND dialog);
// Where a new top-level window with a client area of `size` goes: centred on `owner` (on the
// screen without one), kept on the screen.
POINT CentredOn(HWND owner, SIZE size);
// Dialog units to pixels for a dialog's base units.
RECT DialogUnitsToPixels(SIZE baseUnits, int x, int y, int cx, int cy);
SIZE BaseUnitsOfFont(int pointSize);
// The font a dialog template names, as a handle that paints and measures with that size.
HFONT DialogFont(const std::u16string& face, int pointSize, int weight);
struct FontInfo {
    std::u16string face;
    int pointSize = 9;
    int weight = 400;
};
FontInfo FontOf(HFONT font);
// The same without a copy, for as long as the font lives.
const FontInfo& FontInfoOf(HFONT font);
// A handle DialogFont (or CreateFontW) gave.
bool IsDialogFont(HGDIOBJ object);

// ---- property sheets (propsheet.cpp) ----------------------------------------------------------
// The keys a property sheet takes before its dialog's own (turning its pages); true when `msg`
// was one of them.
bool PropertySheetKey(HWND dialog, const MSG* msg);

// ---- controls (controls.cpp) ------------------------------------------------------------------
void RegisterControlClasses();
void AddBuiltInClass(const std::shared_ptr<WindowClass>& windowClass);
bool SetListViewCheck(HWND listView, int index, bool checked);
// A tab control's strip: the height of its tabs and, when the tabs are wider than the control,
// the pair of arrows at its right end that scroll it (each button this wide).
constexpr int kTabStripHeight = 22;
constexpr int kTabArrowWidth = 17;
bool TabStripScrolls(HWND tabControl);
// Selects a tab as a click on it does: the parent is asked first (TCN_SELCHANGING, which it may
// refuse) and told after (TCN_SELCHANGE). False when it refused.
bool SelectTabAsUser(HWND tabControl, int index);
// A horizontal scroll bar's parts in its client area: the arrow buttons (each `button` wide at
// either end) and the thumb, `button` wide, from `thumb` on.
struct ScrollBarParts {
    int button = 0;
    int thumb = 0;
};
ScrollBarParts PartsOfScrollBar(HWND bar);

// ---- a control's own vertical scroll bar (scroll.cpp) -----------------------------------------
// Edit fields and list boxes with WS_VSCROLL, and list views, draw it down their right edge
// inside their border; they count what they scroll in lines.
constexpr int kScrollBarWidth = 17;
struct ScrollView {
    int count = 0;  // lines in all
    int page = 1;   // lines in view
    int top = 0;    // the first line shown
};
struct VerticalBarParts {
    RECT up = {}, down = {}, thumb = {};
    int travel = 0;        // how far the thumb moves from top to bottom
    bool movable = false;  // false: everything is in view, the bar shows no thumb
};
// The bar's place in the control's client area.
RECT VerticalBarArea(HWND control);
VerticalBarParts PartsOfVerticalBar(const RECT& bar, const ScrollView& view);
// The mouse on the bar: an arrow scrolls a line, the track beside the thumb a page, the thumb is
// dragged (the control has the capture until the button is let go). False when the bar takes
// no part in the message; else `top` is the first line to show.
bool VerticalBarMouse(HWND control, UINT message, LPARAM lParam, const RECT& bar, const ScrollView& view, int* top);
// The same for a bar along the bottom edge: its arrows left and right, `left` the first step shown.
VerticalBarParts PartsOfHorizontalBar(const RECT& bar, const ScrollView& view);
bool HorizontalBarMouse(HWND control, UINT message, LPARAM lParam, const RECT& bar, const ScrollView& view, int* left);
// The lines a turn of the wheel (WM_MOUSEWHEEL's wParam) scrolls: down is positive.
int WheelLines(WPARAM wParam);
void DrawVerticalBar(HDC dc, const RECT& bar, const ScrollView& view, bool enabled);
void DrawHorizontalBar(HDC dc, const RECT& bar, const ScrollView& view, bool enabled);

// ---- edit fields' lines (edit.cpp) ------------------------------------------------------------
// Where an edit field shows its text: a single-line field one line centred upright, a
// multi-line field its lines from the top, wrapped at word boundaries unless ES_AUTOHSCROLL,
// with its scroll bar when WS_VSCROLL.
struct EditLayout {
    std::u16string shown;  // the text as shown (a password field's characters masked)
    std::vector<LineSpan> lines;
    RECT text = {};  // the part of the client area the lines show in
    int lineHeight = 1;
    ScrollView view;
    bool bar = false;
    RECT barArea = {};
};
EditLayout LayOutEdit(HWND edit);
// The person is about to change an edit field's text (by WM_SETTEXT, next): `text` (with that
// selection) is what Ctrl+Z brings back. `typedTo`: a character typed in place of no selection,
// the caret after it (else npos).
void RememberForUndo(HWND edit, const std::u16string& text, DWORD anchor, DWORD caret, size_t typedTo);

// ---- list boxes' and list views' rows (listbox.cpp, listview.cpp) -----------------------------
// Where a list shows its rows (an owner-drawn list box's of their own heights), which items are
// in view, and its scroll bar when it has more than fit (a list box only with WS_VSCROLL).
struct ListLayout {
    RECT rows = {};
    int rowHeight = 1;  // the first row's
    ScrollView view;    // in items
    int shown = 1;      // the items wholly in view from the first
    bool bar = false;
    RECT barArea = {};
    // A list view whose columns are wider than it: its bar along the bottom, in steps of
    // kSideStep pixels.
    ScrollView side;
    bool sideBar = false;
    RECT sideBarArea = {};
};
constexpr int kSideStep = 8;
ListLayout LayOutListBox(HWND list);
ListLayout LayOutListView(HWND list);
// The item shown at a point of the client area; -1 for none.
int ListBoxItemAt(HWND list, POINT at);
int ListViewItemAt(HWND list, POINT at);
// Scrolls a list view as little as shows item `index`.
void ShowListViewItem(HWND list, int index);

// ---- a combo box's drop-down list (combobox.cpp) ----------------------------------------------
// Opening tells the parent (CBN_DROPDOWN) and shows the list under the field; closing, with the
// list's selection chosen or not, tells it CBN_SELCHANGE (when the choice changed),
// CBN_SELENDOK or CBN_SELENDCANCEL, then CBN_CLOSEUP.
void OpenDropDown(HWND combo);
void CloseDropDown(HWND combo, bool choose);
// The open list of a combo box, or nullptr.
QVCPP HWND DropDownOf(HWND combo);
// The height of a combo box's field, the part that shows while its list is closed.
QVCPP int ComboFieldHeight(HWND combo);
// How many characters a combo box's edit field takes (CB_LIMITTEXT); 0 for no limit.
UINT ComboTextLimit(HWND combo);
// The person changed a combo box's edit field: the list's choice no longer stands (CB_GETCURSEL
// answers CB_ERR); an open list shows the first item the text begins.
void ComboFieldTyped(HWND combo);
// The line a position of the text lies on.
int LineOfOffset(const EditLayout& layout, size_t offset);
// Where the caret stands before the character at `offset`, in client coordinates (top of line).
POINT PointOfOffset(HWND edit, const EditLayout& layout, size_t offset);
// The position of the text nearest to a point of the client area.
size_t OffsetAtPoint(HWND edit, const EditLayout& layout, POINT at);
// ---- how the built-in controls look (look.cpp) ------------------------------------------------
// Each paints its control whole on WM_PAINT, between BeginPaint and EndPaint.
void PaintButton(HWND button);
void PaintStatic(HWND label);
void PaintEdit(HWND edit);
void PaintComboBox(HWND combo);
void PaintListBox(HWND list);
void PaintTabControl(HWND tabs);
void PaintListView(HWND list);
void PaintProgressBar(HWND bar);
void PaintTrackbar(HWND bar);
void PaintScrollBar(HWND bar);
void PaintUpDown(HWND upDown);
// A control's text as drawn: "&&" shows one ampersand, a single one marks the access key.
std::u16string WithoutPrefix(const std::u16string& text);
// A static's bitmap that its dialog template named: the control frees it with itself.
void SetTemplateImage(HWND control, HANDLE image);
// The HTML view stand-in (picture.cpp).
void RegisterHtmlViewClass();

// ---- the common dialogs on a display (commdlg.cpp) --------------------------------------------
// A person answers them when no test scripted the answer: the full path of the file chosen, or
// empty when cancelled; the colour chosen, or false when cancelled.
std::u16string AskFileName(const OPENFILENAMEW& ofn, bool save);
bool AskColor(const CHOOSECOLORW& cc, COLORREF* color);

// ---- the user the test driver plays (driver.cpp) ---------------------------------------------
// Called by every modal loop as it starts, on its thread.
void ModalStarted(HWND window);
void ModalEnded(HWND window);

}  // namespace qvui
