// What the built-in controls do with a person's mouse and keyboard: a push button clicks when the
// button is let go over it, an edit field takes typed characters, lists move their selection with
// the arrows and the wheel. Everything goes through the controls' own messages, so a program that
// listens to them hears the user as it would on Windows.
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
// An edit field, or the edit field of a combo box that takes typed text (CBS_DROPDOWN,
// CBS_SIMPLE): the same keys and clipboard, through the combo box's own messages.
bool IsCombo(HWND window) { return ClassNameOf(window) == WC_COMBOBOXW; }

bool TakesTypedText(HWND combo) { return (StyleOf(combo) & 3) != CBS_DROPDOWNLIST; }

// What a field allows; a combo box's style bits mean other things, its field allows all.
struct FieldRules {
    bool multiline = false, readOnly = false, number = false, password = false, scrolls = true;
};

FieldRules RulesOf(HWND field)
{
    if (IsCombo(field)) return {};
    const DWORD style = StyleOf(field);
    return {(style & ES_MULTILINE) != 0, (style & ES_READONLY) != 0, (style & ES_NUMBER) != 0, (style & ES_PASSWORD) != 0,
            (style & ES_AUTOHSCROLL) != 0};
}

struct Selection {
    size_t start, end;
};

// The field's selection as EM_GETSEL packs it: the anchor low, the caret high.
LRESULT PackedSelection(HWND field) { return SendMessageW(field, IsCombo(field) ? CB_GETEDITSEL : EM_GETSEL, 0, 0); }

void SetSelection(HWND field, size_t anchor, size_t caret)
{
    if (IsCombo(field))
        SendMessageW(field, CB_SETEDITSEL, 0, MAKELPARAM(static_cast<WORD>(anchor), static_cast<WORD>(caret)));
    else
        SendMessageW(field, EM_SETSEL, anchor, caret);
}

Selection SelectionOf(HWND edit, size_t length)
{
    const LRESULT packed = PackedSelection(edit);
    size_t a = std::min<size_t>(LOWORD(packed), length), b = std::min<size_t>(HIWORD(packed), length);
    if (a > b) std::swap(a, b);
    return {a, b};
}

std::u16string TextOf(HWND window)
{
    if (IsCombo(window)) {
        std::u16string text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
        text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
        return text;
    }
    auto w = FindQuiet(window);
    return w ? w->text : std::u16string();
}

size_t LimitOf(HWND field)
{
    if (!IsCombo(field)) return static_cast<size_t>(SendMessageW(field, EM_GETLIMITTEXT, 0, 0));
    const UINT limit = ComboTextLimit(field);
    return limit == 0 ? 0x7FFFFFFE : limit;
}

// How much of `inserted` a single-line field that cannot scroll sideways shows within its width
// when put in place of `sel` of `text`: it takes no more than that.
size_t FittingPart(HWND edit, const std::u16string& text, const Selection& sel, const std::u16string& inserted)
{
    const EditLayout layout = LayOutEdit(edit);
    const LONG room = std::max<LONG>(1, layout.text.right - layout.text.left - 1);
    const auto mask = static_cast<char16_t>(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0));
    HDC dc = GetDC(edit);
    auto fits = [&](size_t count) {
        std::u16string shown = text.substr(0, sel.start) + inserted.substr(0, count) + text.substr(sel.end);
        if (mask != 0) shown.assign(shown.size(), mask);
        SIZE size = {};
        GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
        return size.cx <= room;
    };
    // Halving: a long paste costs a few measurements, not one for each character.
    size_t low = 0, high = inserted.size();
    if (fits(high)) low = high;
    while (low + 1 < high) {
        const size_t mid = low + (high - low) / 2;
        (fits(mid) ? low : high) = mid;
    }
    ReleaseDC(edit, dc);
    return low;
}

// The anchor and the caret of a field's selection (the caret is where the keyboard moves).
Selection EndsOf(HWND edit, size_t length)
{
    const LRESULT packed = PackedSelection(edit);
    return {std::min<size_t>(LOWORD(packed), length), std::min<size_t>(HIWORD(packed), length)};
}

// Puts `text` in place of the selection as typing does: refused (with a beep) where the field
// takes no such characters or no more of them.
void ReplaceSelection(HWND edit, const std::u16string& typed)
{
    const FieldRules rules = RulesOf(edit);
    if (rules.readOnly) return;
    std::u16string text = TextOf(edit);
    const Selection sel = SelectionOf(edit, text.size());
    std::u16string inserted;
    for (char16_t c : typed) {
        // A one-line field takes the first line of what is pasted into it.
        if (c == u'\r' || c == u'\n') {
            if (!rules.multiline) break;
        } else if (c < 0x20 && c != u'\t') {
            continue;
        }
        if (rules.number && (c < u'0' || c > u'9')) {
            MessageBeep(0);
            return;
        }
        inserted += c;
    }
    const size_t limit = LimitOf(edit);
    const size_t room = limit > text.size() - (sel.end - sel.start) ? limit - (text.size() - (sel.end - sel.start)) : 0;
    if (inserted.size() > room) {
        MessageBeep(0);
        inserted.resize(room);
    }
    bool full = false;
    if (!rules.multiline && !rules.scrolls && !IsCombo(edit) && !inserted.empty()) {
        const size_t fitting = FittingPart(edit, text, sel, inserted);
        full = fitting < inserted.size();
        if (full) {
            MessageBeep(0);
            inserted.resize(fitting);
        }
    }
    const bool changed = inserted != text.substr(sel.start, sel.end - sel.start);
    const Selection ends = EndsOf(edit, text.size());
    const std::u16string before = text;
    text.replace(sel.start, sel.end - sel.start, inserted);
    // Setting the text scrolls a field to its top; typing keeps the lines where they were.
    const LRESULT firstLine = rules.multiline ? SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0) : 0;
    if (changed && !IsCombo(edit)) {
        const bool typing = sel.start == sel.end && typed.size() == 1 && inserted.size() == 1;
        RememberForUndo(edit, before, static_cast<DWORD>(ends.start), static_cast<DWORD>(ends.end),
                        typing ? sel.start + 1 : std::u16string::npos);
    }
    SetWindowTextW(edit, text.c_str());
    if (IsCombo(edit) && changed) NotifyParent(edit, CBN_EDITUPDATE);
    if (firstLine > 0) SendMessageW(edit, EM_LINESCROLL, 0, firstLine);
    // A multi-line field tells of the program's changes quietly, of the user's aloud.
    if (rules.multiline) NotifyParent(edit, EN_CHANGE);
    if (IsCombo(edit) && changed) {
        ComboFieldTyped(edit);
        NotifyParent(edit, CBN_EDITCHANGE);
    }
    const size_t caret = sel.start + inserted.size();
    SetSelection(edit, caret, caret);
    if (!IsCombo(edit)) SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    if (full) NotifyParent(edit, EN_MAXTEXT);
}

void Select(HWND edit, size_t anchor, size_t caret)
{
    SetSelection(edit, anchor, caret);
    if (!IsCombo(edit)) SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

// Where the arrows, Home, End and the page keys take the caret of a field.
size_t MovedCaret(HWND window, WPARAM key, const std::u16string& text, const Selection& sel, size_t caret, bool shift)
{
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool multiline = RulesOf(window).multiline;
    switch (key) {
    case VK_LEFT: return (!shift && sel.start != sel.end) ? sel.start : (caret > 0 ? caret - 1 : 0);
    case VK_RIGHT: return (!shift && sel.start != sel.end) ? sel.end : std::min(caret + 1, text.size());
    default: break;
    }
    if (!multiline || control) return key == VK_HOME || key == VK_PRIOR || key == VK_UP ? 0 : text.size();
    const EditLayout layout = LayOutEdit(window);
    const int line = LineOfOffset(layout, caret);
    const LineSpan& span = layout.lines[line];
    if (key == VK_HOME) return span.start;
    if (key == VK_END) return span.end;
    // Up and down keep the caret's place across the lines; the page keys move the view with it.
    const int step = key == VK_UP ? -1 : key == VK_DOWN ? 1 : key == VK_PRIOR ? -layout.view.page : layout.view.page;
    const int target = std::clamp(line + step, 0, static_cast<int>(layout.lines.size()) - 1);
    if (key == VK_PRIOR || key == VK_NEXT) SendMessageW(window, EM_LINESCROLL, 0, step);
    const EditLayout after = LayOutEdit(window);
    POINT at = PointOfOffset(window, after, caret);
    at.y = after.text.top + (target - after.view.top) * after.lineHeight;
    return OffsetAtPoint(window, after, at);
}

thread_local HWND tSelecting = nullptr;  // the field whose text the mouse is selecting

bool EditMouse(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const std::u16string& text)
{
    // The pointer passing over a field changes nothing unless it selects or drags the bar.
    if ((message == WM_MOUSEMOVE || message == WM_LBUTTONUP) && tSelecting != window && GetCapture() != window) return true;
    const EditLayout layout = LayOutEdit(window);
    int top = 0;
    if (layout.bar && VerticalBarMouse(window, message, lParam, layout.barArea, layout.view, &top)) {
        if (message == WM_LBUTTONDOWN) SetFocus(window);
        SendMessageW(window, EM_LINESCROLL, 0, top - layout.view.top);
        return true;
    }
    const POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (message) {
    case WM_LBUTTONDOWN: {
        // A click puts the caret where it is; with Shift it takes the selection there.
        SetFocus(window);
        const size_t offset = OffsetAtPoint(window, layout, at);
        const size_t anchor = (wParam & MK_SHIFT) ? EndsOf(window, text.size()).start : offset;
        Select(window, anchor, offset);
        tSelecting = window;
        SetCapture(window);
        return true;
    }
    case WM_MOUSEMOVE:
        if (tSelecting != window) return true;
        Select(window, EndsOf(window, text.size()).start, OffsetAtPoint(window, layout, at));
        return true;
    case WM_LBUTTONUP:
        if (tSelecting != window) return true;
        tSelecting = nullptr;
        if (GetCapture() == window) ReleaseCapture();
        return true;
    case WM_LBUTTONDBLCLK: {
        // A double click selects the word under the pointer with the spaces after it.
        const size_t offset = OffsetAtPoint(window, layout, at);
        auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; };
        auto lineEnd = [](char16_t c) { return c == u'\r' || c == u'\n'; };
        size_t start = offset >= text.size() && !text.empty() ? text.size() - 1 : offset, end = start;
        if (end < text.size() && blank(text[end])) {
            while (start > 0 && blank(text[start - 1])) --start;
        } else {
            while (start > 0 && !blank(text[start - 1]) && !lineEnd(text[start - 1])) --start;
            while (end < text.size() && !blank(text[end]) && !lineEnd(text[end])) ++end;
        }
        while (end < text.size() && blank(text[end])) ++end;
        Select(window, start, end);
        return true;
    }
    case WM_MOUSEWHEEL:
        if (!(StyleOf(window) & ES_MULTILINE)) return false;
        SendMessageW(window, EM_LINESCROLL, 0, WheelLines(wParam));
        return true;
    default: return false;
    }
}

bool EditInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const std::u16string text = TextOf(window);
    const FieldRules rules = RulesOf(window);
    const bool password = rules.password;
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_MOUSEWHEEL: return EditMouse(window, message, wParam, lParam, text);
    case WM_SETFOCUS:
        return false;
    case WM_CHAR: {
        const char16_t c = static_cast<char16_t>(wParam);
        if (c == 1) {  // Ctrl+A
            SetSelection(window, 0, text.size());
        } else if (c == 3) {
            SendMessageW(window, WM_COPY, 0, 0);
        } else if (c == 0x18) {
            SendMessageW(window, WM_CUT, 0, 0);
        } else if (c == 0x16) {
            SendMessageW(window, WM_PASTE, 0, 0);
        } else if (c == 0x1A) {
            SendMessageW(window, WM_UNDO, 0, 0);
        } else if (c == 8) {
            Selection sel = SelectionOf(window, text.size());
            if (sel.start == sel.end && sel.start > 0) SetSelection(window, sel.start - 1, sel.end);
            ReplaceSelection(window, u"");
        } else if (c >= 0x20 || (c == u'\r' && rules.multiline)) {
            // Return is a line break only where there are lines: elsewhere (a combo box's field
            // chosen by Enter) it would replace the selected text with nothing.
            ReplaceSelection(window, c == u'\r' ? u"\r\n" : std::u16string(1, c));
        }
        if (!IsCombo(window)) SendMessageW(window, EM_SCROLLCARET, 0, 0);
        return true;
    }
    case WM_KEYDOWN: {
        const Selection sel = SelectionOf(window, text.size());
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        const Selection ends = EndsOf(window, text.size());
        switch (wParam) {
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT: {
            // A single-line field leaves Up, Down and the page keys to its dialog.
            if (!rules.multiline && wParam != VK_LEFT && wParam != VK_RIGHT && wParam != VK_HOME &&
                wParam != VK_END)
                return false;
            const size_t caret = MovedCaret(window, wParam, text, sel, ends.end, shift);
            Select(window, shift ? ends.start : caret, caret);
            return true;
        }
        case VK_DELETE:
            if (sel.start == sel.end && sel.end < text.size()) SetSelection(window, sel.start, sel.end + 1);
            ReplaceSelection(window, u"");
            return true;
        default: return false;
        }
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

// A combo box's edit field takes characters, the clipboard, and the keys that move its caret;
// a click on it (left of the arrow) puts the caret there. Up, Down and the rest are the list's.
bool ComboFieldInput(HWND combo, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CHAR:
    case WM_COPY:
    case WM_CUT:
    case WM_PASTE:
    case WM_CLEAR: return EditInput(combo, message, wParam, lParam);
    case WM_KEYDOWN:
        if (wParam != VK_LEFT && wParam != VK_RIGHT && wParam != VK_HOME && wParam != VK_END && wParam != VK_DELETE)
            return false;
        return EditInput(combo, message, wParam, lParam);
    case WM_LBUTTONDOWN: {
        RECT r = {};
        GetClientRect(combo, &r);
        const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
        if (x >= r.right - 18 || y >= ComboFieldHeight(combo)) return false;
        SetFocus(combo);
        if (DropDownOf(combo) != nullptr) CloseDropDown(combo, false);
        // The gap between characters nearest the pointer.
        const std::u16string text = TextOf(combo);
        HDC dc = GetDC(combo);
        size_t best = 0;
        for (size_t end = 1; end <= text.size(); ++end) {
            SIZE size = {};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(end), &size);
            SIZE before = {};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(end - 1), &before);
            if (x - 3 >= (before.cx + size.cx) / 2) best = end;
        }
        ReleaseDC(combo, dc);
        const size_t anchor = (wParam & MK_SHIFT) ? EndsOf(combo, text.size()).start : best;
        SetSelection(combo, anchor, best);
        return true;
    }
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
    // Without a selection the keys count from before the first item: Down and End choose the first
    // and the last, Up the first.
    const int next = std::clamp((current < 0 ? (step > 0 ? -1 : 0) : current) + step, 0, count - 1);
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

// The list box's or list view's bar under the mouse: false when the message is not the bar's.
bool ListBarMouse(HWND window, UINT message, LPARAM lParam, const ListLayout& layout, bool listView)
{
    int top = 0;
    if (!layout.bar || !VerticalBarMouse(window, message, lParam, layout.barArea, layout.view, &top)) return false;
    if (message == WM_LBUTTONDOWN) SetFocus(window);
    if (listView) SendMessageW(window, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, top), 0);
    else SendMessageW(window, LB_SETTOPINDEX, top, 0);
    return true;
}

// A combo box opens its list with a click, F4 or Alt+Down; while it is open the keys move the
// list's selection, Enter (or F4, Alt+Up, Tab) chooses it and Escape closes it unchosen.
bool ComboInput(HWND window, UINT message, WPARAM wParam)
{
    const HWND list = DropDownOf(window);
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        SetFocus(window);
        if (list != nullptr) CloseDropDown(window, false);
        else OpenDropDown(window);
        return true;
    case WM_SYSKEYDOWN:
        if (wParam != VK_DOWN && wParam != VK_UP) return false;
        if (list != nullptr) CloseDropDown(window, true);
        else OpenDropDown(window);
        return true;
    case WM_KILLFOCUS:
        CloseDropDown(window, false);
        return false;
    case WM_MOUSEWHEEL:
        if (list == nullptr) return false;
        SendMessageW(list, WM_MOUSEWHEEL, wParam, 0);
        return true;
    case WM_KEYDOWN:
        if (wParam == VK_F4) {
            if (list != nullptr) CloseDropDown(window, true);
            else OpenDropDown(window);
            return true;
        }
        if (list == nullptr) return false;
        if (wParam == VK_RETURN || wParam == VK_TAB || wParam == VK_ESCAPE) {
            CloseDropDown(window, wParam != VK_ESCAPE);
        } else if (const int step = ArrowStep(wParam)) {
            const int shown = LayOutListBox(list).shown;
            StepSelection(list, wParam == VK_PRIOR || wParam == VK_NEXT ? (step < 0 ? -shown : shown) : step, false);
        }
        return true;
    default: return false;
    }
}

bool ListInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool combo)
{
    if (combo && ComboInput(window, message, wParam)) return true;
    const bool input = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_LBUTTONUP ||
                       message == WM_MOUSEMOVE || message == WM_MOUSEWHEEL || message == WM_KEYDOWN;
    if (!input) return false;
    const ListLayout layout = combo ? ListLayout{} : LayOutListBox(window);
    if (!combo && ListBarMouse(window, message, lParam, layout, false)) return true;
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        SetFocus(window);
        if (combo) return true;
        const int index = ListBoxItemAt(window, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        if (index < 0) return true;
        if (SendMessageW(window, LB_GETCURSEL, 0, 0) != index) {
            SendMessageW(window, LB_SETCURSEL, index, 0);
            if (StyleOf(window) & LBS_NOTIFY) NotifyParent(window, LBN_SELCHANGE);
        }
        if (message == WM_LBUTTONDBLCLK && (StyleOf(window) & LBS_NOTIFY)) NotifyParent(window, LBN_DBLCLK);
        return true;
    }
    case WM_MOUSEWHEEL:
        // The wheel turns a closed combo box's choice and scrolls a list.
        if (combo) StepSelection(window, static_cast<short>(HIWORD(wParam)) > 0 ? -1 : 1, combo);
        else SendMessageW(window, LB_SETTOPINDEX, std::max(0, layout.view.top + WheelLines(wParam)), 0);
        return true;
    case WM_KEYDOWN: {
        int step = ArrowStep(wParam);
        if (step == 0) return false;
        if (!combo && (wParam == VK_PRIOR || wParam == VK_NEXT)) step = step < 0 ? -layout.shown : layout.shown;
        StepSelection(window, step, combo);
        return true;
    }
    default: return false;
    }
}

int FocusedListViewItem(HWND window, int count)
{
    for (int i = 0; i < count; ++i)
        if (SendMessageW(window, LVM_GETITEMSTATE, i, LVIS_FOCUSED)) return i;
    return -1;
}

// Gives a list view's item the focus and the selection, which the item that had the focus loses.
void FocusListViewItem(HWND window, int index)
{
    const int current = FocusedListViewItem(window, static_cast<int>(SendMessageW(window, LVM_GETITEMCOUNT, 0, 0)));
    if (current >= 0 && current != index) {
        LVITEMW off = {};
        off.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(window, LVM_SETITEMSTATE, current, reinterpret_cast<LPARAM>(&off));
    }
    LVITEMW item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(window, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item));
}

// Moves a list view's focused item as the arrows, Home, End and the page keys do, and shows it.
void StepListView(HWND window, WPARAM key)
{
    const int count = static_cast<int>(SendMessageW(window, LVM_GETITEMCOUNT, 0, 0));
    if (count <= 0) return;
    const int current = FocusedListViewItem(window, count);
    const int page = std::max(1, static_cast<int>(SendMessageW(window, LVM_GETCOUNTPERPAGE, 0, 0)));
    int step = ArrowStep(key);
    if (key == VK_PRIOR || key == VK_NEXT) step = step < 0 ? -page : page;
    // Without a selection the keys count from before the first item: Down and End choose the first
    // and the last, Up the first.
    const int next = std::clamp((current < 0 ? (step > 0 ? -1 : 0) : current) + step, 0, count - 1);
    FocusListViewItem(window, next);
    SendMessageW(window, LVM_ENSUREVISIBLE, next, FALSE);
}

bool ListViewInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_LBUTTONDOWN && message != WM_LBUTTONDBLCLK && message != WM_LBUTTONUP && message != WM_MOUSEMOVE &&
        message != WM_MOUSEWHEEL && message != WM_KEYDOWN)
        return false;
    const ListLayout layout = LayOutListView(window);
    if (ListBarMouse(window, message, lParam, layout, true)) return true;
    int left = 0;
    if (layout.sideBar && HorizontalBarMouse(window, message, lParam, layout.sideBarArea, layout.side, &left)) {
        if (message == WM_LBUTTONDOWN) SetFocus(window);
        SendMessageW(window, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, left), 0);
        return true;
    }
    if (message == WM_MOUSEWHEEL) {
        SendMessageW(window, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, std::max(0, layout.view.top + WheelLines(wParam))), 0);
        return true;
    }
    if (message == WM_KEYDOWN) {
        // Left and Right scroll the columns sideways, a step at a time.
        if (wParam == VK_LEFT || wParam == VK_RIGHT) {
            if (!layout.sideBar) return false;
            SendMessageW(window, WM_HSCROLL, MAKEWPARAM(wParam == VK_LEFT ? SB_LINELEFT : SB_LINERIGHT, 0), 0);
            return true;
        }
        if (ArrowStep(wParam) == 0) return false;
        StepListView(window, wParam);
        return true;
    }
    if (message != WM_LBUTTONDOWN && message != WM_LBUTTONDBLCLK) return false;
    SetFocus(window);
    const int row = ListViewItemAt(window, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    if (row < 0) return true;
    const bool checks = (SendMessageW(window, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES) != 0;
    const int x = static_cast<short>(LOWORD(lParam));
    if (checks && x >= 4 && x < 17) {
        const bool checked = ((SendMessageW(window, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK) >> 12) & 0xF) == 2;
        SetListViewCheck(window, row, !checked);
        return true;
    }
    FocusListViewItem(window, row);
    return true;
}

}  // namespace

bool ControlInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    const std::u16string kind = ClassNameOf(window);
    if (kind == WC_BUTTONW) return ButtonInput(window, message, lParam);
    if (kind == WC_EDITW) return EditInput(window, message, wParam, lParam);
    if (kind == WC_COMBOBOXW) {
        if (TakesTypedText(window) && ComboFieldInput(window, message, wParam, lParam)) return true;
        return ListInput(window, message, wParam, lParam, true);
    }
    if (kind == WC_LISTBOXW) return ListInput(window, message, wParam, lParam, false);
    if (kind == WC_LISTVIEWW) return ListViewInput(window, message, wParam, lParam);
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
