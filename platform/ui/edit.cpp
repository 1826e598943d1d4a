// Edit fields: their text, selection and limit, and where their lines lie and scroll to.
#include <algorithm>
#include <cmath>
#include <utility>

#include "controls.h"

namespace qvui {
namespace {

struct EditState : ControlState {
    UINT limit = 0x7FFFFFFE;
    DWORD selStart = 0, selEnd = 0;  // the anchor and the caret
    WCHAR passwordChar = u'●';  // what a password field shows for each character
    int top = 0;                // a multi-line field's first line in view
    size_t first = 0;           // a single-line field's first character in view
    // What the person's last change replaced, which Ctrl+Z brings back (and undoing it, again).
    bool canUndo = false;
    std::u16string undoText;
    DWORD undoAnchor = 0, undoCaret = 0;
    size_t typedTo = std::u16string::npos;  // where the characters typed one after another end
    bool personsChange = false;             // the next WM_SETTEXT is the person's change
};

// Scrolls a single-line field with ES_AUTOHSCROLL sideways, a character at a time, as little as
// shows its caret, and as far back as the text allows (so that text deleted at its end is not
// left as blank room while earlier text is hidden).
void ScrollEditToCaret(HWND window)
{
    auto& state = StateOf<EditState>(window);
    auto w = FindQuiet(window);
    if (!w || !(w->style & ES_AUTOHSCROLL)) {
        state.first = 0;
        return;
    }
    const EditLayout layout = LayOutEdit(window);
    const std::u16string& shown = layout.shown;
    const size_t caret = std::min<size_t>(state.selEnd, shown.size());
    const LONG room = std::max<LONG>(1, layout.text.right - layout.text.left - 1);
    HDC dc = GetDC(window);
    auto width = [&](size_t from, size_t to) {
        SIZE size = {};
        GetTextExtentPoint32W(dc, shown.c_str() + from, static_cast<int>(to - from), &size);
        return size.cx;
    };
    size_t first = std::min(state.first, caret);
    while (first < caret && width(first, caret) > room) ++first;
    while (first > 0 && width(first - 1, shown.size()) <= room) --first;
    ReleaseDC(window, dc);
    state.first = first;
}

// Scrolls a multi-line field to show from line `top`; the number of lines it moved.
int ScrollEditTo(HWND window, const EditLayout& layout, int top)
{
    auto& state = StateOf<EditState>(window);
    const int before = std::clamp(state.top, 0, std::max(0, layout.view.count - layout.view.page));
    state.top = std::clamp(top, 0, std::max(0, layout.view.count - layout.view.page));
    return state.top - before;
}

}  // namespace

LRESULT EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<EditState>(window);
    const bool multiline = (StyleOf(window) & ES_MULTILINE) != 0;
    switch (message) {
    case WM_SETTEXT: {
        auto w = FindQuiet(window);
        std::u16string text = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        const bool changed = text != w->text;
        w->text = std::move(text);
        state.selStart = state.selEnd = 0;
        state.top = 0;
        state.first = 0;
        // A program's text cannot be undone; the person's change remembered what it replaced.
        if (!std::exchange(state.personsChange, false)) {
            state.canUndo = false;
            state.undoText.clear();
            state.typedTo = std::u16string::npos;
        }
        // A single-line edit reports a program's change as the user's.
        if (changed && !multiline) {
            NotifyParent(window, EN_UPDATE);
            NotifyParent(window, EN_CHANGE);
        }
        return TRUE;
    }
    case EM_LIMITTEXT: state.limit = wParam == 0 ? 0x7FFFFFFE : static_cast<UINT>(wParam); return 0;
    case EM_GETLIMITTEXT: return state.limit;
    case EM_SETPASSWORDCHAR: {
        // No character shows the text itself, as a field without the password style does.
        DWORD style = StyleOf(window);
        state.passwordChar = static_cast<WCHAR>(wParam);
        SetWindowLongPtrW(window, GWL_STYLE, wParam != 0 ? (style | ES_PASSWORD) : (style & ~ES_PASSWORD));
        return 0;
    }
    case EM_GETPASSWORDCHAR: return (StyleOf(window) & ES_PASSWORD) ? state.passwordChar : 0;
    case EM_SETSEL: {
        // A start of -1 takes the selection away and leaves the caret; an end of -1 (or past the
        // text) is the end of the text.
        const size_t length = FindQuiet(window)->text.size();
        if (static_cast<int>(wParam) == -1) {
            state.selStart = state.selEnd;
            return 0;
        }
        state.selStart = static_cast<DWORD>(std::min<size_t>(static_cast<DWORD>(wParam), length));
        state.selEnd = static_cast<DWORD>(std::min<size_t>(static_cast<DWORD>(lParam), length));
        return 0;
    }
    case EM_GETSEL: {
        const DWORD start = std::min(state.selStart, state.selEnd), end = std::max(state.selStart, state.selEnd);
        if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = end;
        // The anchor first, so that the keyboard knows which end the caret is.
        return MAKELONG(std::min<DWORD>(state.selStart, 0xFFFF), std::min<DWORD>(state.selEnd, 0xFFFF));
    }
    case EM_SETREADONLY: {
        DWORD style = StyleOf(window);
        SetWindowLongPtrW(window, GWL_STYLE, wParam ? (style | ES_READONLY) : (style & ~ES_READONLY));
        return TRUE;
    }
    case EM_GETFIRSTVISIBLELINE: {
        if (!multiline) return 0;
        const EditLayout layout = LayOutEdit(window);
        return layout.view.top;
    }
    case EM_GETLINECOUNT: return static_cast<LRESULT>(LayOutEdit(window).lines.size());
    case EM_LINEFROMCHAR:
    case EM_LINEINDEX: {
        const EditLayout layout = LayOutEdit(window);
        const int count = static_cast<int>(layout.lines.size());
        if (message == EM_LINEFROMCHAR) {
            const size_t at = static_cast<int>(wParam) == -1 ? std::min(state.selStart, state.selEnd) : wParam;
            return LineOfOffset(layout, at);
        }
        const int line = static_cast<int>(wParam) == -1 ? LineOfOffset(layout, state.selEnd) : static_cast<int>(wParam);
        if (!multiline) return line == 0 ? 0 : -1;
        return line >= 0 && line < count ? static_cast<LRESULT>(layout.lines[line].start) : -1;
    }
    case EM_LINESCROLL:
        if (!multiline) return FALSE;
        ScrollEditTo(window, LayOutEdit(window), state.top + static_cast<int>(lParam));
        return TRUE;
    case EM_SCROLL:
    case WM_VSCROLL: {
        if (!multiline) return FALSE;
        const EditLayout layout = LayOutEdit(window);
        int top = layout.view.top;
        switch (LOWORD(wParam)) {
        case SB_LINEUP: --top; break;
        case SB_LINEDOWN: ++top; break;
        case SB_PAGEUP: top -= layout.view.page; break;
        case SB_PAGEDOWN: top += layout.view.page; break;
        case SB_TOP: top = 0; break;
        case SB_BOTTOM: top = layout.view.count; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: top = HIWORD(wParam); break;
        default: return message == EM_SCROLL ? FALSE : 0;
        }
        const int moved = ScrollEditTo(window, layout, top);
        return message == EM_SCROLL ? MAKELONG(static_cast<WORD>(moved), TRUE) : 0;
    }
    case EM_SCROLLCARET: {
        if (!multiline) {
            ScrollEditToCaret(window);
            return TRUE;
        }
        const EditLayout layout = LayOutEdit(window);
        const int line = LineOfOffset(layout, state.selEnd);
        if (line < layout.view.top) ScrollEditTo(window, layout, line);
        else if (line >= layout.view.top + layout.view.page) ScrollEditTo(window, layout, line - layout.view.page + 1);
        return TRUE;
    }
    case WM_KEYDOWN:
        if (StepFromBuddy(window, wParam)) return 0;
        return DefWindowProcW(window, message, wParam, lParam);
    case EM_CANUNDO: return state.canUndo;
    case EM_EMPTYUNDOBUFFER:
        state.canUndo = false;
        state.undoText.clear();
        return 0;
    case EM_UNDO:
    case WM_UNDO: {
        if (!state.canUndo || (StyleOf(window) & ES_READONLY)) return FALSE;
        std::u16string replaced = std::exchange(state.undoText, u"");
        const DWORD anchor = state.undoAnchor, caret = state.undoCaret;
        const std::u16string current = FindQuiet(window)->text;
        const DWORD start = std::min(state.selStart, state.selEnd), end = std::max(state.selStart, state.selEnd);
        // Undoing is itself undone by the next Ctrl+Z.
        RememberForUndo(window, current, start, end, std::u16string::npos);
        SetWindowTextW(window, replaced.c_str());
        if (multiline) NotifyParent(window, EN_CHANGE);
        SendMessageW(window, EM_SETSEL, anchor, caret);
        SendMessageW(window, EM_SCROLLCARET, 0, 0);
        return TRUE;
    }
    // A multi-line field that wants Return keeps Enter from its dialog.
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        const MSG* msg = reinterpret_cast<const MSG*>(lParam);
        if (multiline && (StyleOf(window) & ES_WANTRETURN) && msg != nullptr && msg->message == WM_KEYDOWN &&
            msg->wParam == VK_RETURN)
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    case WM_PAINT: PaintEdit(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
void RememberForUndo(HWND edit, const std::u16string& text, DWORD anchor, DWORD caret, size_t typedTo)
{
    if (ClassNameOf(edit) != WC_EDITW) return;
    auto& state = StateOf<EditState>(edit);
    // Characters typed one after another are undone together, as one change.
    const bool continues = typedTo != std::u16string::npos && state.canUndo && state.typedTo + 1 == typedTo;
    state.typedTo = typedTo;
    state.personsChange = true;
    if (continues) return;
    state.canUndo = true;
    state.undoText = text;
    state.undoAnchor = anchor;
    state.undoCaret = caret;
}

EditLayout LayOutEdit(HWND edit)
{
    EditLayout layout;
    auto w = FindQuiet(edit);
    if (!w) return layout;
    const DWORD style = w->style;
    const WCHAR mask = (style & ES_PASSWORD) ? StateOf<EditState>(edit).passwordChar : 0;
    layout.shown = mask != 0 ? std::u16string(w->text.size(), mask) : w->text;
    RECT r = {};
    GetClientRect(edit, &r);
    HDC dc = GetDC(edit);
    SIZE size = {};
    GetTextExtentPoint32W(dc, u"Ag", 2, &size);
    layout.lineHeight = std::max<int>(1, size.cy);
    if (!(style & ES_MULTILINE)) {
        const LONG top = (r.bottom - layout.lineHeight) / 2;
        layout.text = {r.left + 3, top, r.right - 2, top + layout.lineHeight};
        // Scrolled sideways, the line shows from its first character in view.
        const size_t first = std::min(StateOf<EditState>(edit).first, layout.shown.size());
        layout.lines.push_back({first, layout.shown.size(), layout.shown.size()});
        layout.view = {1, 1, 0};
        ReleaseDC(edit, dc);
        return layout;
    }
    layout.bar = (style & WS_VSCROLL) != 0;
    layout.barArea = layout.bar ? VerticalBarArea(edit) : RECT{};
    layout.text = {r.left + 3, r.top + 2, (layout.bar ? layout.barArea.left : r.right) - 2, r.bottom - 1};
    layout.lines = LayOutLines(dc, layout.shown, std::max<LONG>(1, layout.text.right - layout.text.left),
                               !(style & ES_AUTOHSCROLL));
    ReleaseDC(edit, dc);
    const int count = static_cast<int>(layout.lines.size());
    const int page = std::max(1, static_cast<int>(layout.text.bottom - layout.text.top) / layout.lineHeight);
    layout.view = {count, page, std::clamp(StateOf<EditState>(edit).top, 0, std::max(0, count - page))};
    return layout;
}

int LineOfOffset(const EditLayout& layout, size_t offset)
{
    int line = 0;
    for (int i = 0; i < static_cast<int>(layout.lines.size()); ++i)
        if (layout.lines[i].start <= offset) line = i;
    return line;
}

POINT PointOfOffset(HWND edit, const EditLayout& layout, size_t offset)
{
    const int line = LineOfOffset(layout, offset);
    const LineSpan& span = layout.lines[line];
    const size_t upTo = std::clamp(offset, span.start, span.end);
    HDC dc = GetDC(edit);
    SIZE size = {};
    GetTextExtentPoint32W(dc, layout.shown.c_str() + span.start, static_cast<int>(upTo - span.start), &size);
    ReleaseDC(edit, dc);
    return POINT{layout.text.left + size.cx, layout.text.top + (line - layout.view.top) * layout.lineHeight};
}

size_t OffsetAtPoint(HWND edit, const EditLayout& layout, POINT at)
{
    const int row = at.y < layout.text.top ? -1 : (at.y - layout.text.top) / layout.lineHeight;
    const int line = std::clamp(layout.view.top + row, 0, static_cast<int>(layout.lines.size()) - 1);
    const LineSpan& span = layout.lines[line];
    HDC dc = GetDC(edit);
    // The boundary between characters nearest the point.
    size_t best = span.start;
    LONG bestDistance = std::abs(at.x - layout.text.left);
    for (size_t end = span.start + 1; end <= span.end; ++end) {
        SIZE size = {};
        GetTextExtentPoint32W(dc, layout.shown.c_str() + span.start, static_cast<int>(end - span.start), &size);
        const LONG distance = std::abs(at.x - (layout.text.left + size.cx));
        if (distance < bestDistance) best = end, bestDistance = distance;
        if (layout.text.left + size.cx > at.x) break;
    }
    ReleaseDC(edit, dc);
    return best;
}

}  // namespace qvui
