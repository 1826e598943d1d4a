// Combo boxes: a field (an edit field, or the choice alone) over a list of the items a list box
// keeps. While open, the list is a top-level window of its own under the combo box (on a display a
// window the window manager leaves alone, holding the pointer so that a click anywhere else
// closes it); the combo box keeps the focus and its keys move the list's selection.
#include <algorithm>
#include <utility>

#include "controls.h"

namespace qvui {
namespace {

UINT ComboToList(UINT message)
{
    switch (message) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_SELECTSTRING: return LB_SELECTSTRING;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    case CB_DIR: return LB_DIR;
    default: return 0;
    }
}

HWND ComboOf(HWND dropDown) { return reinterpret_cast<HWND>(GetWindowLongPtrW(dropDown, GWLP_USERDATA)); }

}  // namespace

void OpenDropDown(HWND combo)
{
    if (StateOf<ListState>(combo).dropDown != nullptr || !IsWindowEnabled(combo)) return;
    // The parent may fill the list as it opens.
    NotifyParent(combo, CBN_DROPDOWN);
    auto& state = StateOf<ListState>(combo);
    const HWND root = GetAncestor(combo, GA_ROOT);
    RECT r = {};
    GetClientRect(combo, &r);
    const int field = ComboFieldHeight(combo);
    const auto font = static_cast<WPARAM>(SendMessageW(combo, WM_GETFONT, 0, 0));
    // As many rows as the combo box's own height below its field holds, at least one.
    HWND list = CreateWindowExW(0, kDropDownClass, u"", WS_POPUP, 0, 0, r.right, 10, root, nullptr, nullptr, nullptr);
    if (list == nullptr) return;
    SendMessageW(list, WM_SETFONT, font, 0);
    SetWindowLongPtrW(list, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(combo));
    for (const ListItem& item : state.items) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.text.c_str()));
    const int count = static_cast<int>(state.items.size());
    const int row = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    const int rows = std::clamp((static_cast<int>(r.bottom) - field) / std::max(1, row), 1, std::max(1, count));
    if (rows < count) SetWindowLongPtrW(list, GWL_STYLE, GetWindowLongPtrW(list, GWL_STYLE) | WS_VSCROLL);
    // Under the field where the screen has room, else above it; on the screen the pictures'
    // frames line up.
    const Border outer = BorderOf(root), own = BorderOf(list);
    const int height = rows * row + 4;
    POINT at = {0, field};
    ClientToScreen(combo, &at);
    at.x += outer.side - own.side;
    at.y += outer.top - own.top;
    if (at.y + height + 2 * own.side > GetSystemMetrics(SM_CYSCREEN)) at.y -= field + height + 2 * own.side;
    MoveWindow(list, at.x, at.y, r.right, height, FALSE);
    SendMessageW(list, LB_SETCURSEL, state.current, 0);
    StateOf<ListState>(combo).dropDown = list;
    ShowWindow(list, SW_SHOWNA);
}

void CloseDropDown(HWND combo, bool choose)
{
    auto& state = StateOf<ListState>(combo);
    const HWND list = state.dropDown;
    if (list == nullptr) return;
    const int chosen = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
    state.dropDown = nullptr;
    DestroyWindow(list);
    SetActiveWindow(GetAncestor(combo, GA_ROOT));
    const bool changed = choose && chosen >= 0 && chosen != StateOf<ListState>(combo).current;
    if (changed) SendMessageW(combo, CB_SETCURSEL, chosen, 0);
    if (changed) NotifyParent(combo, CBN_SELCHANGE);
    NotifyParent(combo, choose ? CBN_SELENDOK : CBN_SELENDCANCEL);
    NotifyParent(combo, CBN_CLOSEUP);
}

// The list under the mouse: the pointer over an item selects it, letting the button go there
// chooses it, a click outside the list closes it unchosen; its bar and the wheel scroll it.
LRESULT DropDownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_MOUSEWHEEL: {
        const ListLayout layout = LayOutListBox(window);
        int top = 0;
        if (message == WM_MOUSEWHEEL) {
            SendMessageW(window, LB_SETTOPINDEX, std::max(0, layout.view.top + WheelLines(wParam)), 0);
            return 0;
        }
        if (layout.bar && VerticalBarMouse(window, message, lParam, layout.barArea, layout.view, &top)) {
            SendMessageW(window, LB_SETTOPINDEX, top, 0);
            return 0;
        }
        const POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        RECT client = {};
        GetClientRect(window, &client);
        if (!PtInRect(&client, at)) {
            if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) CloseDropDown(ComboOf(window), false);
            return 0;
        }
        const int item = ListBoxItemAt(window, at);
        if (item >= 0 && SendMessageW(window, LB_GETCURSEL, 0, 0) != item) SendMessageW(window, LB_SETCURSEL, item, 0);
        if (message == WM_LBUTTONUP && item >= 0) CloseDropDown(ComboOf(window), true);
        return 0;
    }
    default: return ListBoxProc(window, message, wParam, lParam);
    }
}

LRESULT ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<ListState>(window);
    const DWORD style = StyleOf(window);
    if (UINT listMessage = ComboToList(message)) {
        bool handled = false;
        LRESULT result = ListMessage(state, listMessage, wParam, lParam, (style & CBS_SORT) != 0, &handled);
        if (message == CB_SETCURSEL || message == CB_SELECTSTRING || message == CB_RESETCONTENT ||
            (message == CB_DELETESTRING && state.current < 0)) {
            state.editText = state.current >= 0 ? state.items[state.current].text : u"";
            // The edit field shows the choice selected, so that typing replaces it.
            state.editAnchor = 0;
            state.editCaret = static_cast<DWORD>(state.editText.size());
        }
        return result;
    }
    switch (message) {
    case CB_LIMITTEXT: state.limit = static_cast<UINT>(wParam); return TRUE;
    case CB_GETEDITSEL: {
        // As EM_GETSEL: the ends in order through the pointers, the anchor first in the answer.
        if ((style & 3) == CBS_DROPDOWNLIST) return CB_ERR;
        const DWORD length = static_cast<DWORD>(state.editText.size());
        const DWORD anchor = std::min(state.editAnchor, length), caret = std::min(state.editCaret, length);
        if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = std::min(anchor, caret);
        if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = std::max(anchor, caret);
        return MAKELONG(std::min<DWORD>(anchor, 0xFFFF), std::min<DWORD>(caret, 0xFFFF));
    }
    case CB_SETEDITSEL: {
        // A start of -1 takes the selection away; an end of -1 is the end of the text.
        if ((style & 3) == CBS_DROPDOWNLIST) return CB_ERR;
        const DWORD length = static_cast<DWORD>(state.editText.size());
        const short start = static_cast<short>(LOWORD(lParam)), end = static_cast<short>(HIWORD(lParam));
        state.editCaret = end < 0 ? length : std::min<DWORD>(static_cast<DWORD>(end), length);
        state.editAnchor = start < 0 ? state.editCaret : std::min<DWORD>(static_cast<DWORD>(start), length);
        return TRUE;
    }
    case EM_SETSEL:
        // What the dialog's keyboard sends a field it moves to, so that its text is selected.
        return ComboBoxProc(window, CB_SETEDITSEL, 0, MAKELPARAM(static_cast<WORD>(wParam), static_cast<WORD>(lParam)));
    case WM_SETFOCUS:
        NotifyParent(window, CBN_SETFOCUS);
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_KILLFOCUS:
        // The open list closes first (CBN_CLOSEUP), then the parent hears of the focus.
        DefWindowProcW(window, message, wParam, lParam);
        NotifyParent(window, CBN_KILLFOCUS);
        return 0;
    case WM_SETTEXT:
        // Only a combo box with an edit field takes a text of its own.
        if ((style & 3) == CBS_DROPDOWNLIST) {
            int found = FindItem(state, static_cast<WPARAM>(-1), lParam, true);
            if (found < 0) return CB_ERR;
            state.current = found;
        }
        state.editText = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        state.editAnchor = state.editCaret = 0;
        return TRUE;
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        if (out == nullptr || wParam == 0) return 0;
        lstrcpynW(out, state.editText.c_str(), static_cast<int>(wParam));
        return lstrlenW(out);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(state.editText.size());
    case CB_SHOWDROPDOWN:
        if (wParam) OpenDropDown(window);
        else CloseDropDown(window, false);
        return TRUE;
    case CB_GETDROPPEDSTATE: return state.dropDown != nullptr;
    // An open list takes Enter and Escape from the dialog.
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS | (state.dropDown != nullptr ? DLGC_WANTALLKEYS : 0) |
               ((style & 3) != CBS_DROPDOWNLIST ? DLGC_HASSETSEL : 0);
    case WM_DESTROY:
        if (state.dropDown != nullptr) DestroyWindow(std::exchange(state.dropDown, nullptr));
        return 0;
    case WM_PAINT: PaintComboBox(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

void ComboFieldTyped(HWND combo)
{
    auto& state = StateOf<ListState>(combo);
    state.current = -1;
    if (state.dropDown == nullptr) return;
    const int found = state.editText.empty() ? -1 : FindItem(state, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(state.editText.c_str()), false);
    SendMessageW(state.dropDown, LB_SETCURSEL, found, 0);
}

UINT ComboTextLimit(HWND combo) { return ClassNameOf(combo) == WC_COMBOBOXW ? StateOf<ListState>(combo).limit : 0; }

HWND DropDownOf(HWND combo) { return ClassNameOf(combo) == WC_COMBOBOXW ? StateOf<ListState>(combo).dropDown : nullptr; }

int ComboFieldHeight(HWND combo)
{
    HDC dc = GetDC(combo);
    SIZE size = {};
    GetTextExtentPoint32W(dc, u"Ag", 2, &size);
    ReleaseDC(combo, dc);
    RECT r = {};
    GetClientRect(combo, &r);
    return std::min<int>(r.bottom, size.cy + 8);
}

}  // namespace qvui
