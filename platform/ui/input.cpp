// What the built-in controls do with a person's mouse and keyboard: a push button clicks when the
// button is let go over it, an edit field takes typed characters, lists move their selection with
// the arrows and the wheel, an up-down arrow steps its value. Everything goes through the
// controls' own messages, so a program that listens to them hears the user as it would on Windows.
#include <algorithm>

#include "display.h"
#include "ui.h"

namespace qvui {
namespace {

thread_local HWND tCapture = nullptr;

DWORD StyleOf(HWND window)
{
    auto w = FindQuiet(window);
    return w ? w->style : 0;
}

bool Inside(HWND window, LPARAM point)
{
    RECT r = {};
    GetClientRect(window, &r);
    return PtInRect(&r, POINT{static_cast<short>(LOWORD(point)), static_cast<short>(HIWORD(point))});
}

// ---- buttons ----------------------------------------------------------------------------------
bool ButtonInput(HWND window, UINT message, LPARAM lParam)
{
    const DWORD kind = StyleOf(window) & BS_TYPEMASK;
    if (kind == BS_GROUPBOX) return false;
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        SetFocus(window);
        SetCapture(window);
        return true;
    case WM_LBUTTONUP:
        if (GetCapture() != window) return true;
        ReleaseCapture();
        if (Inside(window, lParam)) SendMessageW(window, BM_CLICK, 0, 0);
        return true;
    default: return false;
    }
}

// ---- edit fields ------------------------------------------------------------------------------
struct Selection {
    size_t start, end;
};

Selection SelectionOf(HWND edit, size_t length)
{
    const LRESULT packed = SendMessageW(edit, EM_GETSEL, 0, 0);
    size_t a = std::min<size_t>(LOWORD(packed), length), b = std::min<size_t>(HIWORD(packed), length);
    if (a > b) std::swap(a, b);
    return {a, b};
}

std::u16string TextOf(HWND window)
{
    auto w = FindQuiet(window);
    return w ? w->text : std::u16string();
}

// Puts `text` in place of the selection as typing does: refused (with a beep) where the field
// takes no such characters or no more of them.
void ReplaceSelection(HWND edit, const std::u16string& typed)
{
    const DWORD style = StyleOf(edit);
    if (style & ES_READONLY) return;
    std::u16string text = TextOf(edit);
    const Selection sel = SelectionOf(edit, text.size());
    std::u16string inserted;
    for (char16_t c : typed) {
        if (c == u'\r' || c == u'\n') {
            if (!(style & ES_MULTILINE)) continue;
        } else if (c < 0x20) {
            continue;
        }
        if ((style & ES_NUMBER) && (c < u'0' || c > u'9')) {
            MessageBeep(0);
            return;
        }
        inserted += c;
    }
    const size_t limit = static_cast<size_t>(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
    const size_t room = limit > text.size() - (sel.end - sel.start) ? limit - (text.size() - (sel.end - sel.start)) : 0;
    if (inserted.size() > room) {
        MessageBeep(0);
        inserted.resize(room);
    }
    text.replace(sel.start, sel.end - sel.start, inserted);
    SetWindowTextW(edit, text.c_str());
    // A multi-line field tells of the program's changes quietly, of the user's aloud.
    if (style & ES_MULTILINE) NotifyParent(edit, EN_CHANGE);
    const DWORD caret = static_cast<DWORD>(sel.start + inserted.size());
    SendMessageW(edit, EM_SETSEL, caret, caret);
}

bool EditInput(HWND window, UINT message, WPARAM wParam)
{
    const std::u16string text = TextOf(window);
    const bool password = (StyleOf(window) & ES_PASSWORD) != 0;
    switch (message) {
    case WM_LBUTTONDOWN:
        SetFocus(window);
        SendMessageW(window, EM_SETSEL, text.size(), text.size());
        return true;
    case WM_LBUTTONDBLCLK:
        SendMessageW(window, EM_SETSEL, 0, text.size());
        return true;
    case WM_SETFOCUS:
        return false;
    case WM_CHAR: {
        const char16_t c = static_cast<char16_t>(wParam);
        if (c == 1) {  // Ctrl+A
            SendMessageW(window, EM_SETSEL, 0, text.size());
        } else if (c == 3) {
            SendMessageW(window, WM_COPY, 0, 0);
        } else if (c == 0x18) {
            SendMessageW(window, WM_CUT, 0, 0);
        } else if (c == 0x16) {
            SendMessageW(window, WM_PASTE, 0, 0);
        } else if (c == 8) {
            Selection sel = SelectionOf(window, text.size());
            if (sel.start == sel.end && sel.start > 0) SendMessageW(window, EM_SETSEL, sel.start - 1, sel.end);
            ReplaceSelection(window, u"");
        } else if (c >= 0x20 || c == u'\r') {
            ReplaceSelection(window, c == u'\r' ? u"\r\n" : std::u16string(1, c));
        }
        return true;
    }
    case WM_KEYDOWN: {
        Selection sel = SelectionOf(window, text.size());
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        const LRESULT packed = SendMessageW(window, EM_GETSEL, 0, 0);
        size_t anchor = LOWORD(packed) == sel.start ? sel.start : sel.end;
        size_t caret = anchor == sel.start ? sel.end : sel.start;
        switch (wParam) {
        case VK_LEFT: caret = (!shift && sel.start != sel.end) ? sel.start : (caret > 0 ? caret - 1 : 0); break;
        case VK_RIGHT: caret = (!shift && sel.start != sel.end) ? sel.end : std::min(caret + 1, text.size()); break;
        case VK_HOME: caret = 0; break;
        case VK_END: caret = text.size(); break;
        case VK_DELETE:
            if (sel.start == sel.end && sel.end < text.size()) SendMessageW(window, EM_SETSEL, sel.start, sel.end + 1);
            ReplaceSelection(window, u"");
            return true;
        default: return false;
        }
        if (!shift) anchor = caret;
        SendMessageW(window, EM_SETSEL, anchor, caret);
        return true;
    }
    case WM_COPY:
    case WM_CUT: {
        // A password field keeps its text to itself.
        const Selection sel = SelectionOf(window, text.size());
        if (password || sel.start == sel.end) return true;
        SetClipboardText(text.substr(sel.start, sel.end - sel.start));
        if (message == WM_CUT) ReplaceSelection(window, u"");
        return true;
    }
    case WM_PASTE: ReplaceSelection(window, ClipboardText()); return true;
    case WM_CLEAR: ReplaceSelection(window, u""); return true;
    default: return false;
    }
}

// ---- lists ------------------------------------------------------------------------------------
// Moves a combo box's or list box's selection by `step` items as the arrows and the wheel do.
void StepSelection(HWND list, int step, bool combo)
{
    const int count = static_cast<int>(SendMessageW(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
    if (count <= 0) return;
    const int current = static_cast<int>(SendMessageW(list, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
    const int next = std::clamp(current < 0 ? 0 : current + step, 0, count - 1);
    if (next == current) return;
    SendMessageW(list, combo ? CB_SETCURSEL : LB_SETCURSEL, next, 0);
    if (combo) {
        NotifyParent(list, CBN_SELCHANGE);
        NotifyParent(list, CBN_SELENDOK);
    } else if (StyleOf(list) & LBS_NOTIFY) {
        NotifyParent(list, LBN_SELCHANGE);
    }
}

int ArrowStep(WPARAM key)
{
    switch (key) {
    case VK_UP:
    case VK_LEFT: return -1;
    case VK_DOWN:
    case VK_RIGHT: return 1;
    case VK_PRIOR: return -8;
    case VK_NEXT: return 8;
    case VK_HOME: return -0x10000;
    case VK_END: return 0x10000;
    default: return 0;
    }
}

// The height of a list box's rows as its picture draws them.
int RowHeight(HWND window)
{
    HDC dc = GetDC(window);
    SIZE size = {};
    GetTextExtentPoint32W(dc, u"Ag", 2, &size);
    ReleaseDC(window, dc);
    return std::max<int>(1, size.cy + 2);
}

bool ListInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool combo)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        SetFocus(window);
        if (combo) return true;
        const int row = (static_cast<short>(HIWORD(lParam)) - 2) / RowHeight(window);
        const int index = static_cast<int>(SendMessageW(window, LB_GETTOPINDEX, 0, 0)) + row;
        if (row < 0 || index >= SendMessageW(window, LB_GETCOUNT, 0, 0)) return true;
        if (SendMessageW(window, LB_GETCURSEL, 0, 0) != index) {
            SendMessageW(window, LB_SETCURSEL, index, 0);
            if (StyleOf(window) & LBS_NOTIFY) NotifyParent(window, LBN_SELCHANGE);
        }
        if (message == WM_LBUTTONDBLCLK && (StyleOf(window) & LBS_NOTIFY)) NotifyParent(window, LBN_DBLCLK);
        return true;
    }
    case WM_MOUSEWHEEL: StepSelection(window, static_cast<short>(HIWORD(wParam)) > 0 ? -1 : 1, combo); return true;
    case WM_KEYDOWN: {
        const int step = ArrowStep(wParam);
        if (step == 0) return false;
        StepSelection(window, step, combo);
        return true;
    }
    default: return false;
    }
}

bool ListViewInput(HWND window, UINT message, LPARAM lParam)
{
    if (message != WM_LBUTTONDOWN && message != WM_LBUTTONDBLCLK) return false;
    SetFocus(window);
    const int row = (static_cast<short>(HIWORD(lParam)) - 2) / (RowHeight(window) + 2);
    if (row < 0 || row >= SendMessageW(window, LVM_GETITEMCOUNT, 0, 0)) return true;
    const bool checks = (SendMessageW(window, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES) != 0;
    const int x = static_cast<short>(LOWORD(lParam));
    if (checks && x >= 4 && x < 17) {
        const bool checked = ((SendMessageW(window, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK) >> 12) & 0xF) == 2;
        SetListViewCheck(window, row, !checked);
        return true;
    }
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(window, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
    return true;
}

// ---- up-down ----------------------------------------------------------------------------------
bool UpDownInput(HWND window, UINT message, LPARAM lParam)
{
    if (message != WM_LBUTTONDOWN && message != WM_LBUTTONDBLCLK) return false;
    RECT r = {};
    GetClientRect(window, &r);
    const int delta = static_cast<short>(HIWORD(lParam)) < r.bottom / 2 ? 1 : -1;
    int low = 0, high = 0;
    SendMessageW(window, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
    BOOL failed = FALSE;
    const int position = static_cast<int>(SendMessageW(window, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&failed)));
    auto w = FindQuiet(window);
    NMUPDOWN change = {};
    change.hdr = {window, static_cast<UINT_PTR>(w->id), static_cast<UINT>(UDN_DELTAPOS)};
    change.iPos = position;
    change.iDelta = low <= high ? delta : -delta;
    if (SendMessageW(w->parent, WM_NOTIFY, change.hdr.idFrom, reinterpret_cast<LPARAM>(&change))) return true;
    const int next = std::clamp(position + change.iDelta, std::min(low, high), std::max(low, high));
    SendMessageW(window, UDM_SETPOS32, 0, next);
    const UINT scroll = (StyleOf(window) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
    SendMessageW(w->parent, scroll, MAKEWPARAM(SB_THUMBPOSITION, next), reinterpret_cast<LPARAM>(window));
    return true;
}

}  // namespace

bool ControlInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    const std::u16string kind = ClassNameOf(window);
    if (kind == WC_BUTTONW) return ButtonInput(window, message, lParam);
    if (kind == WC_EDITW) return EditInput(window, message, wParam);
    if (kind == WC_COMBOBOXW) return ListInput(window, message, wParam, lParam, true);
    if (kind == WC_LISTBOXW) return ListInput(window, message, wParam, lParam, false);
    if (kind == WC_LISTVIEWW) return ListViewInput(window, message, lParam);
    if (kind == UPDOWN_CLASSW) return UpDownInput(window, message, lParam);
    if ((kind == TRACKBAR_CLASSW || kind == WC_TABCONTROLW) && message == WM_LBUTTONDOWN) SetFocus(window);
    return false;
}

}  // namespace qvui

using namespace qvui;

QVAPI HWND SetCapture(HWND window)
{
    HWND previous = tCapture;
    tCapture = IsWindow(window) ? window : nullptr;
    return previous;
}

QVAPI BOOL ReleaseCapture(void)
{
    tCapture = nullptr;
    return TRUE;
}

QVAPI HWND GetCapture(void) { return IsWindow(tCapture) ? tCapture : nullptr; }
