// The built-in controls with their messages and notifications: buttons (push, check, radio, group
// box, owner-drawn), static, edit, combo box, list box (with its folder listing), scroll bar,
// up-down, trackbar, progress bar, tab control and list view.
#include <algorithm>
#include <cmath>
#include <utility>

#include "image.h"
#include "ui.h"
#include "qvutf16.h"

namespace qvui {
namespace {

template <typename T>
T& StateOf(HWND window)
{
    auto w = FindQuiet(window);
    if (!w->control) w->control = std::make_unique<T>();
    return static_cast<T&>(*w->control);
}

DWORD StyleOf(HWND window)
{
    auto w = FindQuiet(window);
    return w ? w->style : 0;
}

void NotifyCode(HWND control, NMHDR* header)
{
    auto w = FindQuiet(control);
    if (!w || w->parent == nullptr) return;
    header->hwndFrom = control;
    header->idFrom = static_cast<UINT_PTR>(w->id);
    SendMessageW(w->parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

LRESULT NotifyResult(HWND control, NMHDR* header)
{
    auto w = FindQuiet(control);
    if (!w || w->parent == nullptr) return 0;
    header->hwndFrom = control;
    header->idFrom = static_cast<UINT_PTR>(w->id);
    return SendMessageW(w->parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// ---- buttons ----------------------------------------------------------------------------------
struct ButtonState : ControlState {
    UINT check = BST_UNCHECKED;
    HANDLE image = nullptr;
};

bool IsRadio(DWORD style)
{
    DWORD kind = style & BS_TYPEMASK;
    return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

// An automatic radio button unchecks the other radio buttons of its group: the siblings from
// the last WS_GROUP item at or before it up to the next WS_GROUP item.
void CheckInGroup(HWND button)
{
    auto w = FindQuiet(button);
    auto parent = w ? FindQuiet(w->parent) : nullptr;
    if (!parent) return;
    const auto kids = parent->children;
    size_t at = std::find(kids.begin(), kids.end(), button) - kids.begin();
    size_t start = at;
    while (start > 0 && !(StyleOf(kids[start]) & WS_GROUP)) --start;
    size_t end = at + 1;
    while (end < kids.size() && !(StyleOf(kids[end]) & WS_GROUP)) ++end;
    for (size_t i = start; i < end; ++i) {
        if (kids[i] != button && ClassNameOf(kids[i]) == WC_BUTTONW && (StyleOf(kids[i]) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            SendMessageW(kids[i], BM_SETCHECK, BST_UNCHECKED, 0);
    }
    SendMessageW(button, BM_SETCHECK, BST_CHECKED, 0);
}

LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<ButtonState>(window);
    const DWORD style = StyleOf(window);
    const DWORD kind = style & BS_TYPEMASK;
    switch (message) {
    case BM_GETCHECK: return state.check;
    case BM_SETCHECK:
        if (kind != BS_PUSHBUTTON && kind != BS_DEFPUSHBUTTON && kind != BS_GROUPBOX && kind != BS_OWNERDRAW)
            state.check = static_cast<UINT>(wParam);
        return 0;
    case BM_GETSTATE: return state.check;
    case BM_SETSTYLE: SetWindowLongPtrW(window, GWL_STYLE, (style & ~0xFFFFu) | LOWORD(wParam)); return 0;
    case BM_SETIMAGE: {
        HANDLE previous = state.image;
        state.image = reinterpret_cast<HANDLE>(lParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case BM_CLICK:
        if (!IsWindowEnabled(window) || kind == BS_GROUPBOX) return 0;
        if (kind == BS_AUTOCHECKBOX) state.check = state.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        if (kind == BS_AUTO3STATE) state.check = (state.check + 1) % 3;
        if (kind == BS_AUTORADIOBUTTON) CheckInGroup(window);
        NotifyParent(window, BN_CLICKED);
        return 0;
    case WM_GETDLGCODE:
        if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (kind == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (IsRadio(style)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        return kind == BS_GROUPBOX ? DLGC_STATIC : DLGC_BUTTON;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE) SendMessageW(window, BM_CLICK, 0, 0);
        return 0;
    case WM_PAINT: PaintButton(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// ---- statics ----------------------------------------------------------------------------------
struct StaticState : ControlState {
    HANDLE image = nullptr;
    bool ownsImage = false;  // loaded for the control by its dialog template
    ~StaticState() override
    {
        if (ownsImage) ReleaseImage(image);
    }
};

LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<StaticState>(window);
    switch (message) {
    case STM_SETICON:
    case STM_SETIMAGE: {
        HANDLE previous = state.image;
        if (state.ownsImage) {
            ReleaseImage(previous);
            previous = nullptr;
            state.ownsImage = false;
        }
        state.image = reinterpret_cast<HANDLE>(message == STM_SETICON ? wParam : lParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETICON:
    case STM_GETIMAGE: return reinterpret_cast<LRESULT>(state.image);
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_LBUTTONDOWN:
        // Only a static that asks for it tells its parent of a click.
        if (StyleOf(window) & SS_NOTIFY) NotifyParent(window, STN_CLICKED);
        return 0;
    case WM_PAINT: PaintStatic(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// ---- edit fields ------------------------------------------------------------------------------
struct EditState : ControlState {
    UINT limit = 0x7FFFFFFE;
    DWORD selStart = 0, selEnd = 0;  // the anchor and the caret
    WCHAR passwordChar = u'●';  // what a password field shows for each character
    int top = 0;                // a multi-line field's first line in view
    size_t first = 0;           // a single-line field's first character in view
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
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_PAINT: PaintEdit(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// ---- lists (list box and combo box) -----------------------------------------------------------
struct ListItem {
    std::u16string text;
    LPARAM data = 0;
    int height = 0;  // an item of a list whose items differ in height
};

struct ListState : ControlState {
    std::vector<ListItem> items;
    int current = -1;
    std::u16string editText;  // a combo box's edit field
    UINT limit = 0;
    int itemHeight = 0;  // 0: the height the list's font gives
    // An owner-drawn list without LBS_HASSTRINGS keeps what a program adds as the item's data,
    // never as a text, and finds items by that value.
    bool strings = true;
    int top = 0;  // a list box's first item in view
    HWND dropDown = nullptr;  // a combo box's list while it is open
    DWORD editAnchor = 0, editCaret = 0;  // the selection in a combo box's edit field
};

bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix)
{
    return text.size() >= prefix.size() && qv::EqualsNoCase(std::u16string_view(text).substr(0, prefix.size()), prefix);
}

// Searches from the item after `start` to the end, then from the top; -1 starts at the top.
int FindItem(const ListState& state, WPARAM start, LPARAM key, bool exact)
{
    const auto text = reinterpret_cast<LPCWSTR>(key);
    if (state.strings && text == nullptr) return -1;
    const int count = static_cast<int>(state.items.size());
    const int first = static_cast<int>(start) < 0 || static_cast<int>(start) >= count ? 0 : static_cast<int>(start) + 1;
    for (int n = 0; n < count; ++n) {
        const ListItem& item = state.items[(first + n) % count];
        const bool match = !state.strings ? item.data == key
                           : exact        ? qv::EqualsNoCase(item.text, text)
                                          : StartsWithNoCase(item.text, text);
        if (match) return (first + n) % count;
    }
    return -1;
}

// An item added by LB_ADDSTRING or LB_INSERTSTRING: a text, or the data of a list without strings.
ListItem NewItem(const ListState& state, LPARAM added)
{
    if (!state.strings) return ListItem{u"", added};
    const auto text = reinterpret_cast<LPCWSTR>(added);
    return ListItem{text != nullptr ? text : u"", 0};
}

int Insert(ListState& state, int index, ListItem item, bool sorted)
{
    // A list without strings has nothing to sort by.
    if (sorted && state.strings) {
        index = 0;
        while (index < static_cast<int>(state.items.size()) && lstrcmpiW(state.items[index].text.c_str(), item.text.c_str()) <= 0)
            ++index;
    } else if (index < 0 || index > static_cast<int>(state.items.size())) {
        if (index >= 0) return -1;
        index = static_cast<int>(state.items.size());
    }
    state.items.insert(state.items.begin() + index, std::move(item));
    if (state.current >= index) ++state.current;
    return index;
}

// LB_DIR: the rows of a folder listing through the file layer (FindFirstFileW, the drives).
LRESULT ListDirectory(ListState& state, UINT kinds, LPCWSTR pattern, bool sorted)
{
    int last = LB_ERR;
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (pattern != nullptr && ((kinds & DDL_EXCLUSIVE) == 0 || (kinds & ~(DDL_EXCLUSIVE | DDL_DRIVES)) != 0)) {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(pattern, &found);
        if (find == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND) {
                SetLastError(error);
                return LB_ERR;
            }
        } else {
            do {
                const std::u16string name = reinterpret_cast<const char16_t*>(found.cFileName);
                const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (folder ? (kinds & DDL_DIRECTORY) == 0 || name == u"." : (kinds & DDL_EXCLUSIVE) != 0) continue;
                const std::u16string row = folder ? u"[" + name + u"]" : name;
                last = Insert(state, -1, ListItem{row}, sorted);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
    }
    if (kinds & DDL_DRIVES) {
        const DWORD drives = GetLogicalDrives();
        for (int letter = 0; letter < 26; ++letter) {
            if ((drives & (1u << letter)) == 0) continue;
            const char16_t row[] = {u'[', u'-', char16_t(u'a' + letter), u'-', u']', 0};
            last = Insert(state, -1, ListItem{row}, sorted);
        }
    }
    SetLastError(last == LB_ERR ? error : ERROR_SUCCESS);
    return last;
}

// The messages list boxes and combo boxes share, by their LB_ numbers; -2 when not one of them.
LRESULT ListMessage(ListState& state, UINT message, WPARAM wParam, LPARAM lParam, bool sorted, bool* handled)
{
    *handled = true;
    const int count = static_cast<int>(state.items.size());
    const int index = static_cast<int>(wParam);
    switch (message) {
    case LB_ADDSTRING: return Insert(state, -1, NewItem(state, lParam), sorted);
    case LB_INSERTSTRING: return Insert(state, index, NewItem(state, lParam), false);
    case LB_DELETESTRING:
        if (index < 0 || index >= count) return LB_ERR;
        state.items.erase(state.items.begin() + index);
        if (state.current == index) state.current = -1;
        else if (state.current > index) --state.current;
        return count - 1;
    case LB_RESETCONTENT:
        state.items.clear();
        state.current = -1;
        return 0;
    case LB_GETCOUNT: return count;
    case LB_GETCURSEL: return state.current;
    case LB_SETCURSEL:
        if (index < 0 || index >= count) {
            state.current = -1;
            return index == -1 ? 0 : LB_ERR;
        }
        state.current = index;
        return index;
    case LB_GETTEXT:
        if (index < 0 || index >= count || lParam == 0) return LB_ERR;
        std::copy(state.items[index].text.begin(), state.items[index].text.end(), reinterpret_cast<LPWSTR>(lParam));
        reinterpret_cast<LPWSTR>(lParam)[state.items[index].text.size()] = 0;
        return static_cast<LRESULT>(state.items[index].text.size());
    case LB_GETTEXTLEN:
        if (index < 0 || index >= count) return LB_ERR;
        return static_cast<LRESULT>(state.items[index].text.size());
    case LB_FINDSTRING: return FindItem(state, wParam, lParam, false);
    case LB_FINDSTRINGEXACT: return FindItem(state, wParam, lParam, true);
    case LB_SELECTSTRING: {
        int found = FindItem(state, wParam, lParam, false);
        if (found >= 0) state.current = found;
        return found;
    }
    case LB_DIR: return ListDirectory(state, static_cast<UINT>(wParam), reinterpret_cast<LPCWSTR>(lParam), sorted);
    case LB_GETITEMDATA:
        if (index < 0 || index >= count) return LB_ERR;
        return state.items[index].data;
    case LB_SETITEMDATA:
        if (index < 0 || index >= count) return LB_ERR;
        state.items[index].data = lParam;
        return TRUE;
    default: *handled = false; return 0;
    }
}

constexpr DWORD kOwnerDrawn = LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE;

// The height of a line of the list's font; a plain list's rows have a pixel of space above and below.
int FontItemHeight(HWND list)
{
    HDC dc = GetDC(list);
    // Until its dialog gives the list its font (after making it), the dialog's own stands for it.
    const HWND parent = GetParent(list);
    if (SendMessageW(list, WM_GETFONT, 0, 0) == 0 && parent != nullptr) {
        const auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(parent, WM_GETFONT, 0, 0));
        if (font != nullptr) SelectObject(dc, font);
    }
    SIZE size = {};
    GetTextExtentPoint32W(dc, u"Ag", 2, &size);
    ReleaseDC(list, dc);
    return (StyleOf(list) & kOwnerDrawn) ? size.cy : size.cy + 2;
}

// Asks the parent how high an owner-drawn item is (WM_MEASUREITEM), offering the font's height.
// Windows keeps a list box's item between 1 and 255 pixels high.
int MeasureItem(HWND list, int index, LPARAM data)
{
    RECT client = {};
    GetClientRect(list, &client);
    MEASUREITEMSTRUCT measure = {};
    measure.CtlType = ODT_LISTBOX;
    measure.CtlID = static_cast<UINT>(GetDlgCtrlID(list));
    measure.itemID = static_cast<UINT>(index);
    measure.itemWidth = static_cast<UINT>(std::max<LONG>(client.right, 0));
    measure.itemHeight = static_cast<UINT>(FontItemHeight(list));
    measure.itemData = static_cast<ULONG_PTR>(data);
    SendMessageW(GetParent(list), WM_MEASUREITEM, measure.CtlID, reinterpret_cast<LPARAM>(&measure));
    return static_cast<int>(std::clamp<UINT>(measure.itemHeight, 1, 255));
}

// Scrolls a list box as little as shows item `index` whole.
void ShowListItem(HWND list, int index)
{
    auto& state = StateOf<ListState>(list);
    const ListLayout layout = LayOutListBox(list);
    if (index < layout.view.top) {
        state.top = index;
    } else if (index >= layout.view.top + layout.shown) {
        // The first item from which the rows down to `index` fit.
        int first = index, used = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, index, 0));
        const int room = layout.rows.bottom - layout.rows.top;
        while (first > 0) {
            const int height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, first - 1, 0));
            if (used + height > room) break;
            used += height;
            --first;
        }
        StateOf<ListState>(list).top = first;
    }
}

LRESULT ListBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<ListState>(window);
    const DWORD style = StyleOf(window);
    const bool variable = (style & LBS_OWNERDRAWVARIABLE) != 0;
    const int index = static_cast<int>(wParam);
    state.strings = !(style & kOwnerDrawn) || (style & LBS_HASSTRINGS);
    switch (message) {
    case WM_CREATE:
        // A list of items of one height asks for it once, as it is made.
        if (style & LBS_OWNERDRAWFIXED) state.itemHeight = MeasureItem(window, 0, 0);
        return 0;
    case LB_GETITEMHEIGHT:
        if (variable) {
            if (index < 0 || index >= static_cast<int>(state.items.size())) return LB_ERR;
            if (state.items[index].height > 0) return state.items[index].height;
        }
        return state.itemHeight > 0 ? state.itemHeight : FontItemHeight(window);
    case LB_SETITEMHEIGHT: {
        const int height = LOWORD(lParam);
        if (height <= 0 || height > 255) return LB_ERR;
        if (!variable) state.itemHeight = height;
        else if (index >= 0 && index < static_cast<int>(state.items.size())) state.items[index].height = height;
        else return LB_ERR;
        return 0;
    }
    case LB_GETTOPINDEX: return LayOutListBox(window).view.top;
    case LB_SETTOPINDEX:
        if (index < 0 || index >= static_cast<int>(state.items.size())) return LB_ERR;
        state.top = index;
        state.top = LayOutListBox(window).view.top;
        return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT: PaintListBox(window); return 0;
    default: break;
    }
    bool handled = false;
    const LRESULT result = ListMessage(state, message, wParam, lParam, (style & LBS_SORT) != 0, &handled);
    if (!handled) return DefWindowProcW(window, message, wParam, lParam);
    // Selecting an item scrolls it into view.
    if ((message == LB_SETCURSEL || message == LB_SELECTSTRING) && result >= 0) ShowListItem(window, static_cast<int>(result));
    if (variable && (message == LB_ADDSTRING || message == LB_INSERTSTRING) && result >= 0) {
        // Each item of a list of varying heights is measured as it is added; the parent may
        // change the list while it answers.
        const int height = MeasureItem(window, static_cast<int>(result), lParam);
        auto& now = StateOf<ListState>(window);
        if (result < static_cast<LRESULT>(now.items.size())) now.items[result].height = height;
    }
    return result;
}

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

// ---- a combo box's drop-down list -------------------------------------------------------------
// While open, the list is a top-level window of its own under the combo box (on a display a
// window the window manager leaves alone, holding the pointer so that a click anywhere else
// closes it); the combo box keeps the focus and its keys move the list's selection.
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

namespace {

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

// ---- up-down ----------------------------------------------------------------------------------
struct UpDownState : ControlState {
    int low = 100, high = 0;  // the control's own default range, reversed as on Windows
    int position = 0;
    int base = 10;
    HWND buddy = nullptr;
};

void ShowPosition(HWND window, UpDownState& state)
{
    if (state.buddy == nullptr || !(StyleOf(window) & UDS_SETBUDDYINT)) return;
    WCHAR text[32];
    wsprintfW(text, state.base == 16 ? u"0x%04X" : u"%d", state.position);
    SetWindowTextW(state.buddy, text);
}

// Reads the buddy's text back: false when it is not a number inside the range.
bool ReadBuddy(UpDownState& state, int* value)
{
    if (state.buddy == nullptr) return false;
    WCHAR text[64];
    GetWindowTextW(state.buddy, text, 64);
    LPWSTR end = nullptr;
    long v = qv_wcstol(text, &end, state.base);
    if (end == text || *end != 0) return false;
    const int lo = std::min(state.low, state.high), hi = std::max(state.low, state.high);
    if (v < lo || v > hi) return false;
    *value = static_cast<int>(v);
    return true;
}

LRESULT UpDownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<UpDownState>(window);
    auto clamp = [&](int v) { return std::clamp(v, std::min(state.low, state.high), std::max(state.low, state.high)); };
    switch (message) {
    case WM_CREATE:
        if (StyleOf(window) & UDS_AUTOBUDDY) state.buddy = GetWindow(window, GW_HWNDPREV);
        return 0;
    case UDM_SETRANGE:
        state.low = static_cast<short>(HIWORD(lParam));
        state.high = static_cast<short>(LOWORD(lParam));
        return 0;
    case UDM_SETRANGE32: state.low = static_cast<int>(wParam), state.high = static_cast<int>(lParam); return 0;
    case UDM_GETRANGE: return MAKELONG(state.high, state.low);
    case UDM_GETRANGE32:
        if (wParam) *reinterpret_cast<int*>(wParam) = state.low;
        if (lParam) *reinterpret_cast<int*>(lParam) = state.high;
        return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        int previous = state.position;
        state.position = clamp(message == UDM_SETPOS ? static_cast<short>(LOWORD(lParam)) : static_cast<int>(lParam));
        ShowPosition(window, state);
        return previous;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
        bool ok = true;
        if (state.buddy != nullptr && (StyleOf(window) & UDS_SETBUDDYINT)) ok = ReadBuddy(state, &state.position);
        if (message == UDM_GETPOS32) {
            if (lParam) *reinterpret_cast<BOOL*>(lParam) = !ok;
            return state.position;
        }
        return MAKELONG(state.position, ok ? 0 : 1);
    }
    case UDM_SETBUDDY: {
        HWND previous = state.buddy;
        state.buddy = reinterpret_cast<HWND>(wParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(state.buddy);
    case UDM_SETBASE: {
        int previous = state.base;
        if (wParam != 10 && wParam != 16) return 0;
        state.base = static_cast<int>(wParam);
        return previous;
    }
    case UDM_GETBASE: return state.base;
    case WM_PAINT: PaintUpDown(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// ---- trackbar and progress bar ----------------------------------------------------------------
struct RangeState : ControlState {
    int low = 0, high = 100;
    int position = 0;
    int step = 10;
    // A scroll bar's thumb being dragged: where the pointer took it, and the value it shows.
    bool dragging = false;
    int grip = 0;
    int tracked = 0;
};

// Tells a scroll bar's parent of the user's move; the parent moves the bar.
void TellScroll(HWND bar, int code, int position = 0)
{
    const UINT scroll = (StyleOf(bar) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    SendMessageW(GetParent(bar), scroll, MAKELONG(code, position), reinterpret_cast<LPARAM>(bar));
}

LRESULT TrackbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<RangeState>(window);
    switch (message) {
    case TBM_GETPOS: return state.position;
    case TBM_GETRANGEMIN: return state.low;
    case TBM_GETRANGEMAX: return state.high;
    case TBM_SETRANGE:
        state.low = static_cast<short>(LOWORD(lParam)), state.high = static_cast<short>(HIWORD(lParam));
        state.position = std::clamp(state.position, state.low, state.high);
        return 0;
    case TBM_SETRANGEMIN: state.low = static_cast<int>(lParam); return 0;
    case TBM_SETRANGEMAX: state.high = static_cast<int>(lParam); return 0;
    case TBM_SETPOS: state.position = std::clamp(static_cast<int>(lParam), state.low, state.high); return 0;
    case TBM_SETPAGESIZE: state.step = static_cast<int>(lParam); return 0;
    case TBM_SETLINESIZE: return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
        // The keys a user moves the thumb with; the owner hears of it as a horizontal scroll.
        int position = state.position, code = 0;
        switch (wParam) {
        case VK_LEFT: position -= 1, code = TB_LINEUP; break;
        case VK_RIGHT: position += 1, code = TB_LINEDOWN; break;
        case VK_PRIOR: position -= state.step, code = TB_PAGEUP; break;
        case VK_NEXT: position += state.step, code = TB_PAGEDOWN; break;
        case VK_HOME: position = state.low, code = TB_TOP; break;
        case VK_END: position = state.high, code = TB_BOTTOM; break;
        default: return DefWindowProcW(window, message, wParam, lParam);
        }
        state.position = std::clamp(position, state.low, state.high);
        SendMessageW(GetParent(window), WM_HSCROLL, static_cast<WPARAM>(code), reinterpret_cast<LPARAM>(window));
        return 0;
    }
    case WM_PAINT: PaintTrackbar(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// A scroll bar keeps its range and position; the parent hears of the user's keys and moves it.
LRESULT ScrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<RangeState>(window);
    switch (message) {
    case SBM_GETPOS: return state.position;
    case SBM_SETPOS: {
        const int previous = state.position;
        state.position = std::clamp(static_cast<int>(wParam), state.low, state.high);
        return previous;
    }
    case SBM_SETRANGE:
        state.low = static_cast<int>(wParam), state.high = std::max(static_cast<int>(wParam), static_cast<int>(lParam));
        state.position = std::clamp(state.position, state.low, state.high);
        return TRUE;
    case SBM_GETRANGE:
        if (wParam != 0) *reinterpret_cast<LPINT>(wParam) = state.low;
        if (lParam != 0) *reinterpret_cast<LPINT>(lParam) = state.high;
        return TRUE;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: {
        // A click on an arrow is a line, on the track beside the thumb a page; the thumb itself
        // is dragged, which the program hears as the thumb's position.
        if (StyleOf(window) & SBS_VERT) return 0;
        const ScrollBarParts parts = PartsOfScrollBar(window);
        const int x = static_cast<short>(LOWORD(lParam));
        RECT r = {};
        GetClientRect(window, &r);
        int code = SB_PAGERIGHT;
        if (x < parts.button) code = SB_LINELEFT;
        else if (x >= r.right - parts.button) code = SB_LINERIGHT;
        else if (x < parts.thumb) code = SB_PAGELEFT;
        else if (x < parts.thumb + parts.button) {
            state.dragging = true, state.grip = x - parts.thumb, state.tracked = state.position;
            return 0;
        }
        TellScroll(window, code);
        TellScroll(window, SB_ENDSCROLL);
        return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
        if (!state.dragging) return 0;
        const ScrollBarParts parts = PartsOfScrollBar(window);
        RECT r = {};
        GetClientRect(window, &r);
        const int track = std::max(1, static_cast<int>(r.right) - 3 * parts.button);
        const int at = static_cast<short>(LOWORD(lParam)) - state.grip - parts.button;
        state.tracked = std::clamp(state.low + static_cast<int>(std::lround(static_cast<double>(at) * (state.high - state.low) / track)),
                                   state.low, state.high);
        if (message == WM_LBUTTONUP) state.dragging = false;
        const int tracked = state.tracked;
        TellScroll(window, message == WM_MOUSEMOVE ? SB_THUMBTRACK : SB_THUMBPOSITION, tracked);
        if (message == WM_LBUTTONUP) TellScroll(window, SB_ENDSCROLL);
        return 0;
    }
    case WM_KEYDOWN: {
        int code = -1;
        switch (wParam) {
        case VK_LEFT: code = SB_LINELEFT; break;
        case VK_RIGHT: code = SB_LINERIGHT; break;
        case VK_PRIOR: code = SB_PAGELEFT; break;
        case VK_NEXT: code = SB_PAGERIGHT; break;
        case VK_HOME: code = SB_LEFT; break;
        case VK_END: code = SB_RIGHT; break;
        default: return DefWindowProcW(window, message, wParam, lParam);
        }
        TellScroll(window, code);
        TellScroll(window, SB_ENDSCROLL);
        return 0;
    }
    case WM_PAINT: PaintScrollBar(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<RangeState>(window);
    int previous = state.position;
    switch (message) {
    case PBM_SETRANGE:
        state.low = LOWORD(lParam), state.high = HIWORD(lParam);
        return MAKELONG(state.low, state.high);
    case PBM_SETRANGE32: state.low = static_cast<int>(wParam), state.high = static_cast<int>(lParam); return 0;
    case PBM_GETRANGE: return wParam ? state.low : state.high;
    case PBM_SETPOS: state.position = std::clamp(static_cast<int>(wParam), state.low, state.high); return previous;
    case PBM_DELTAPOS:
        state.position = std::clamp(state.position + static_cast<int>(wParam), state.low, state.high);
        return previous;
    case PBM_SETSTEP: {
        int old = state.step;
        state.step = static_cast<int>(wParam);
        return old;
    }
    case PBM_STEPIT:
        state.position += state.step;
        if (state.position > state.high) state.position = state.low + (state.position - state.high);
        return previous;
    case PBM_GETPOS: return state.position;
    case WM_PAINT: PaintProgressBar(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// ---- tab control ------------------------------------------------------------------------------
// One line of tabs; when they are wider than the control, the strip shows from tab `first` on and
// a pair of arrows at its right end scrolls it a tab at a time, as selecting a tab scrolls it
// into view.
struct TabState : ControlState {
    std::vector<std::pair<std::u16string, LPARAM>> items;
    int current = -1;
    int first = 0;
};

constexpr int kTabStripLeft = 2;

std::vector<int> TabWidths(HWND window, const TabState& state)
{
    std::vector<int> widths;
    HDC dc = GetDC(window);
    for (const auto& item : state.items) {
        SIZE size = {};
        GetTextExtentPoint32W(dc, item.first.c_str(), static_cast<int>(item.first.size()), &size);
        widths.push_back(size.cx + 16);
    }
    ReleaseDC(window, dc);
    return widths;
}

int ClientWidth(HWND window)
{
    RECT r = {};
    GetClientRect(window, &r);
    return r.right;
}

bool Overflows(HWND window, const std::vector<int>& widths)
{
    int total = kTabStripLeft;
    for (int width : widths) total += width;
    return total > ClientWidth(window);
}

// Where the tabs may show: the whole width, or the width left of the arrows.
int StripEnd(HWND window, const std::vector<int>& widths)
{
    return ClientWidth(window) - (Overflows(window, widths) ? 2 * kTabArrowWidth : 0);
}

RECT TabPlace(const TabState& state, const std::vector<int>& widths, int index)
{
    int x = kTabStripLeft;
    for (int i = state.first; i < index; ++i) x += widths[i];
    for (int i = index; i < state.first; ++i) x -= widths[i];
    return RECT{x, index == state.current ? 0 : 2, x + widths[index], kTabStripHeight};
}

// The last tab fully in view ends the scrolling: the right arrow has nothing more to show.
int LastFirst(HWND window, const std::vector<int>& widths)
{
    const int end = StripEnd(window, widths);
    int first = static_cast<int>(widths.size()) - 1, used = kTabStripLeft + (first >= 0 ? widths[first] : 0);
    while (first > 0 && used + widths[first - 1] <= end) used += widths[--first];
    return std::max(first, 0);
}

void ScrollTabs(HWND window, int first)
{
    auto& state = StateOf<TabState>(window);
    const std::vector<int> widths = TabWidths(window, state);
    state.first = Overflows(window, widths) ? std::clamp(first, 0, LastFirst(window, widths)) : 0;
}

void ShowTab(HWND window, int index)
{
    auto& state = StateOf<TabState>(window);
    const std::vector<int> widths = TabWidths(window, state);
    if (!Overflows(window, widths) || index < 0 || index >= static_cast<int>(widths.size())) {
        state.first = 0;
        return;
    }
    if (index < state.first) state.first = index;
    const int end = StripEnd(window, widths);
    while (state.first < index && TabPlace(state, widths, index).right > end) ++state.first;
}

// A click on the strip: an arrow scrolls it, a tab in view is selected as the user selects it.
void ClickTabs(HWND window, int x, int y)
{
    const std::vector<int> widths = TabWidths(window, StateOf<TabState>(window));
    if (y < 0 || y >= kTabStripHeight) return;
    const int end = StripEnd(window, widths);
    if (x >= end) {
        const int first = StateOf<TabState>(window).first;
        ScrollTabs(window, x < end + kTabArrowWidth ? first - 1 : first + 1);
        return;
    }
    int hit = -1;
    for (int i = 0; i < static_cast<int>(widths.size()); ++i) {
        const RECT place = TabPlace(StateOf<TabState>(window), widths, i);
        if (x >= place.left && x < place.right) hit = i;
    }
    if (hit < 0 || hit == StateOf<TabState>(window).current) return;
    NMHDR header = {window, static_cast<UINT_PTR>(GetDlgCtrlID(window)), TCN_SELCHANGING};
    if (NotifyResult(window, &header) != 0) return;
    SendMessageW(window, TCM_SETCURSEL, hit, 0);
    header.code = TCN_SELCHANGE;
    NotifyResult(window, &header);
}

LRESULT TabProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<TabState>(window);
    const int index = static_cast<int>(wParam);
    const int count = static_cast<int>(state.items.size());
    switch (message) {
    case TCM_GETITEMCOUNT: return count;
    case TCM_INSERTITEMW: {
        auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        if (item == nullptr) return -1;
        int at = std::clamp(index, 0, count);
        state.items.insert(state.items.begin() + at,
                           {(item->mask & TCIF_TEXT) && item->pszText ? item->pszText : u"",
                            (item->mask & TCIF_PARAM) ? item->lParam : 0});
        if (state.current < 0) state.current = 0;
        else if (state.current >= at && count > 0) ++state.current;
        return at;
    }
    case TCM_SETITEMW:
    case TCM_GETITEMW: {
        auto* item = reinterpret_cast<TCITEMW*>(lParam);
        if (item == nullptr || index < 0 || index >= count) return FALSE;
        auto& entry = state.items[index];
        if (message == TCM_SETITEMW) {
            if ((item->mask & TCIF_TEXT) && item->pszText) entry.first = item->pszText;
            if (item->mask & TCIF_PARAM) entry.second = item->lParam;
        } else {
            if ((item->mask & TCIF_TEXT) && item->pszText) lstrcpynW(item->pszText, entry.first.c_str(), item->cchTextMax);
            if (item->mask & TCIF_PARAM) item->lParam = entry.second;
        }
        return TRUE;
    }
    case TCM_DELETEITEM:
        if (index < 0 || index >= count) return FALSE;
        state.items.erase(state.items.begin() + index);
        if (state.current >= static_cast<int>(state.items.size())) state.current = static_cast<int>(state.items.size()) - 1;
        ScrollTabs(window, state.first);
        return TRUE;
    case TCM_DELETEALLITEMS: state.items.clear(), state.current = -1, state.first = 0; return TRUE;
    case TCM_GETCURSEL: return state.current;
    case TCM_SETCURSEL: {
        int previous = state.current;
        if (index < 0 || index >= count) return -1;
        state.current = index;
        ShowTab(window, index);
        return previous;
    }
    case TCM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (r == nullptr || index < 0 || index >= count) return FALSE;
        *r = TabPlace(state, TabWidths(window, state), index);
        return TRUE;
    }
    case TCM_ADJUSTRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (r != nullptr) {
            if (wParam) r->left -= 4, r->top -= 24, r->right += 4, r->bottom += 4;
            else r->left += 4, r->top += 24, r->right -= 4, r->bottom -= 4;
        }
        return 0;
    }
    // The arrows' scrolling: a tab at a time, or to the tab in the high word.
    case WM_HSCROLL:
        if (LOWORD(wParam) == SB_THUMBPOSITION) ScrollTabs(window, static_cast<short>(HIWORD(wParam)));
        else if (LOWORD(wParam) == SB_LINELEFT) ScrollTabs(window, state.first - 1);
        else if (LOWORD(wParam) == SB_LINERIGHT) ScrollTabs(window, state.first + 1);
        return 0;
    case WM_LBUTTONDOWN:
        ClickTabs(window, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        return 0;
    case WM_PAINT: PaintTabControl(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// ---- list view --------------------------------------------------------------------------------
struct ListViewItem {
    std::vector<std::u16string> texts;
    UINT state = 0;
    LPARAM param = 0;
};

struct ListViewColumn {
    std::u16string title;
    int width = 0;
    int format = LVCFMT_LEFT;
};

struct ListViewState : ControlState {
    std::vector<ListViewColumn> columns;
    std::vector<ListViewItem> items;
    DWORD extendedStyle = 0;
    int top = 0;  // the first item in view
};

// Changes an item's state with LVN_ITEMCHANGING/LVN_ITEMCHANGED. The parent may change the list
// again from inside the notification, so nothing is held across it.
bool ChangeState(HWND window, int index, UINT state, UINT mask)
{
    auto& list = StateOf<ListViewState>(window);
    if (index < 0 || index >= static_cast<int>(list.items.size())) return false;
    const UINT old = list.items[index].state;
    const UINT updated = (old & ~mask) | (state & mask);
    if (updated == old) return true;
    NMLISTVIEW change = {};
    change.hdr.code = LVN_ITEMCHANGING;
    change.iItem = index;
    change.uOldState = old;
    change.uNewState = updated;
    change.uChanged = LVIF_STATE;
    change.lParam = list.items[index].param;
    if (NotifyResult(window, &change.hdr) != 0) return false;
    auto& again = StateOf<ListViewState>(window);
    if (index >= static_cast<int>(again.items.size())) return false;
    // In single-selection mode, selecting one item deselects the others.
    if ((updated & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (StyleOf(window) & LVS_SINGLESEL)) {
        for (int i = 0; i < static_cast<int>(again.items.size()); ++i) {
            if (i != index && (StateOf<ListViewState>(window).items[i].state & LVIS_SELECTED))
                ChangeState(window, i, 0, LVIS_SELECTED);
        }
    }
    auto& now = StateOf<ListViewState>(window);
    if (index >= static_cast<int>(now.items.size())) return false;
    now.items[index].state = (now.items[index].state & ~mask) | (state & mask);
    change.hdr.code = LVN_ITEMCHANGED;
    change.uNewState = now.items[index].state;
    NotifyCode(window, &change.hdr);
    return true;
}

LRESULT ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& list = StateOf<ListViewState>(window);
    const int index = static_cast<int>(wParam);
    const int count = static_cast<int>(list.items.size());
    switch (message) {
    case LVM_GETITEMCOUNT: return count;
    case LVM_INSERTCOLUMNW: {
        auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
        if (column == nullptr) return -1;
        int at = std::clamp(index, 0, static_cast<int>(list.columns.size()));
        list.columns.insert(list.columns.begin() + at, {(column->mask & LVCF_TEXT) && column->pszText ? column->pszText : u"",
                                                        (column->mask & LVCF_WIDTH) ? column->cx : 60,
                                                        (column->mask & LVCF_FMT) ? column->fmt : LVCFMT_LEFT});
        return at;
    }
    case LVM_GETCOLUMNW: {
        auto* column = reinterpret_cast<LVCOLUMNW*>(lParam);
        if (column == nullptr || index < 0 || index >= static_cast<int>(list.columns.size())) return FALSE;
        const ListViewColumn& kept = list.columns[index];
        if ((column->mask & LVCF_TEXT) && column->pszText && column->cchTextMax > 0)
            lstrcpynW(column->pszText, kept.title.c_str(), column->cchTextMax);
        if (column->mask & LVCF_WIDTH) column->cx = kept.width;
        if (column->mask & LVCF_FMT) column->fmt = kept.format;
        if (column->mask & LVCF_SUBITEM) column->iSubItem = index;
        return TRUE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD previous = list.extendedStyle;
        DWORD mask = wParam != 0 ? static_cast<DWORD>(wParam) : ~0u;
        list.extendedStyle = (previous & ~mask) | (static_cast<DWORD>(lParam) & mask);
        if ((list.extendedStyle & LVS_EX_CHECKBOXES) && !(previous & LVS_EX_CHECKBOXES)) {
            for (auto& item : list.items) {
                if ((item.state & LVIS_STATEIMAGEMASK) == 0) item.state |= INDEXTOSTATEIMAGEMASK(1);
            }
        }
        return previous;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return list.extendedStyle;
    case LVM_INSERTITEMW: {
        auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (item == nullptr) return -1;
        ListViewItem entry;
        entry.texts.push_back((item->mask & LVIF_TEXT) && item->pszText ? item->pszText : u"");
        if (item->mask & LVIF_PARAM) entry.param = item->lParam;
        if (item->mask & LVIF_STATE) entry.state = item->state & item->stateMask;
        if ((list.extendedStyle & LVS_EX_CHECKBOXES) && (entry.state & LVIS_STATEIMAGEMASK) == 0)
            entry.state |= INDEXTOSTATEIMAGEMASK(1);
        int at = std::clamp(item->iItem, 0, count);
        list.items.insert(list.items.begin() + at, std::move(entry));
        return at;
    }
    case LVM_SETITEMW:
    case LVM_SETITEMTEXTW: {
        auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        const int at = message == LVM_SETITEMW ? (item ? item->iItem : -1) : index;
        if (item == nullptr || at < 0 || at >= count || item->iSubItem < 0) return FALSE;
        if (message == LVM_SETITEMTEXTW || (item->mask & LVIF_TEXT)) {
            auto& texts = list.items[at].texts;
            if (texts.size() <= static_cast<size_t>(item->iSubItem)) texts.resize(item->iSubItem + 1);
            texts[item->iSubItem] = item->pszText ? item->pszText : u"";
        }
        if (message == LVM_SETITEMW && (item->mask & LVIF_PARAM)) list.items[at].param = item->lParam;
        if (message == LVM_SETITEMW && (item->mask & LVIF_STATE)) return ChangeState(window, at, item->state, item->stateMask);
        return TRUE;
    }
    case LVM_GETITEMW:
    case LVM_GETITEMTEXTW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        const int at = message == LVM_GETITEMW ? (item ? item->iItem : -1) : index;
        if (item == nullptr || at < 0 || at >= count || item->iSubItem < 0) return message == LVM_GETITEMW ? FALSE : 0;
        const auto& texts = list.items[at].texts;
        std::u16string text = static_cast<size_t>(item->iSubItem) < texts.size() ? texts[item->iSubItem] : u"";
        if ((message == LVM_GETITEMTEXTW || (item->mask & LVIF_TEXT)) && item->pszText && item->cchTextMax > 0)
            lstrcpynW(item->pszText, text.c_str(), item->cchTextMax);
        if (message == LVM_GETITEMTEXTW) return lstrlenW(item->pszText ? item->pszText : u"");
        if (item->mask & LVIF_PARAM) item->lParam = list.items[at].param;
        if (item->mask & LVIF_STATE) item->state = list.items[at].state & item->stateMask;
        return TRUE;
    }
    case LVM_SETITEMSTATE: {
        auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (item == nullptr) return FALSE;
        if (index == -1) {
            for (int i = 0; i < count; ++i) ChangeState(window, i, item->state, item->stateMask);
            return TRUE;
        }
        return ChangeState(window, index, item->state, item->stateMask);
    }
    case LVM_GETITEMSTATE:
        if (index < 0 || index >= count) return 0;
        return list.items[index].state & static_cast<UINT>(lParam);
    case LVM_GETNEXTITEM:
        for (int i = index + 1; i < count; ++i) {
            if ((static_cast<UINT>(lParam) & LVNI_SELECTED) == 0 || (list.items[i].state & LVIS_SELECTED)) return i;
        }
        return -1;
    case LVM_DELETEITEM:
        if (index < 0 || index >= count) return FALSE;
        list.items.erase(list.items.begin() + index);
        return TRUE;
    case LVM_DELETEALLITEMS: list.items.clear(), list.top = 0; return TRUE;
    case LVM_GETTOPINDEX: return LayOutListView(window).view.top;
    case LVM_GETCOUNTPERPAGE: return LayOutListView(window).shown;
    case LVM_ENSUREVISIBLE:
        if (index < 0 || index >= count) return FALSE;
        ShowListViewItem(window, index);
        return TRUE;
    case WM_VSCROLL: {
        const ListLayout layout = LayOutListView(window);
        int top = layout.view.top;
        switch (LOWORD(wParam)) {
        case SB_LINEUP: --top; break;
        case SB_LINEDOWN: ++top; break;
        case SB_PAGEUP: top -= layout.shown; break;
        case SB_PAGEDOWN: top += layout.shown; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: top = HIWORD(wParam); break;
        default: return 0;
        }
        list.top = std::clamp(top, 0, std::max(0, layout.view.count - layout.view.page));
        return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_PAINT: PaintListView(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

void Register(LPCWSTR name, WNDPROC proc, int extra = 0)
{
    auto c = std::make_shared<WindowClass>();
    c->name = name;
    c->proc = proc;
    c->windowExtra = extra;
    c->builtIn = true;
    AddBuiltInClass(c);
}

}  // namespace

ListLayout LayOutListBox(HWND list)
{
    ListLayout layout;
    auto w = FindQuiet(list);
    if (!w) return layout;
    const int count = static_cast<int>(StateOf<ListState>(list).items.size());
    RECT r = {};
    GetClientRect(list, &r);
    // A plain list's rows begin a pixel lower than an owner-drawn list's.
    const int inset = (w->style & kOwnerDrawn) ? 1 : 2;
    layout.rows = {r.left + 1, r.top + inset, r.right - 1, r.bottom - inset};
    layout.rowHeight = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    // The items that fit from the last one up: the most the list can scroll.
    auto fitting = [&](int from, int step) {
        int shown = 0, used = 0;
        for (int i = from; i >= 0 && i < count; i += step, ++shown) {
            used += static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, i, 0));
            if (used > layout.rows.bottom - layout.rows.top) break;
        }
        return std::max(1, shown);
    };
    const int lastTop = std::max(0, count - fitting(count - 1, -1));
    const int top = std::clamp(StateOf<ListState>(list).top, 0, lastTop);
    // The bar's page is what fits at the end, so that its thumb reaches the bottom there.
    layout.view = {count, lastTop > 0 ? count - lastTop : std::max(count, 1), top};
    layout.shown = fitting(top, 1);
    layout.bar = (w->style & WS_VSCROLL) && lastTop > 0;
    if (layout.bar) {
        layout.barArea = VerticalBarArea(list);
        layout.rows.right = layout.barArea.left;
    }
    return layout;
}

ListLayout LayOutListView(HWND list)
{
    ListLayout layout;
    auto w = FindQuiet(list);
    if (!w) return layout;
    const auto& state = StateOf<ListViewState>(list);
    const int count = static_cast<int>(state.items.size());
    RECT r = {};
    GetClientRect(list, &r);
    HDC dc = GetDC(list);
    SIZE size = {};
    GetTextExtentPoint32W(dc, u"Ag", 2, &size);
    ReleaseDC(list, dc);
    const bool header = (w->style & LVS_TYPEMASK) == LVS_REPORT && !(w->style & LVS_NOCOLUMNHEADER);
    layout.rows = {r.left + 1, r.top + 1 + (header ? size.cy + 6 : 0), r.right - 1, r.bottom - 1};
    layout.rowHeight = std::max<int>(1, size.cy + 4);
    const int fits = std::max(1, static_cast<int>(layout.rows.bottom - layout.rows.top) / layout.rowHeight);
    const int lastTop = std::max(0, count - fits);
    layout.view = {count, fits, std::clamp(state.top, 0, lastTop)};
    layout.shown = fits;
    // A list view shows its bar whenever it has more items than fit.
    layout.bar = lastTop > 0;
    if (layout.bar) {
        layout.barArea = VerticalBarArea(list);
        layout.rows.right = layout.barArea.left;
    }
    return layout;
}

int ListViewItemAt(HWND list, POINT at)
{
    const ListLayout layout = LayOutListView(list);
    if (!PtInRect(&layout.rows, at)) return -1;
    const int index = layout.view.top + (at.y - layout.rows.top) / layout.rowHeight;
    return index < layout.view.count ? index : -1;
}

void ShowListViewItem(HWND list, int index)
{
    const ListLayout layout = LayOutListView(list);
    auto& state = StateOf<ListViewState>(list);
    if (index < layout.view.top) state.top = index;
    else if (index >= layout.view.top + layout.shown) state.top = index - layout.shown + 1;
}

int ListBoxItemAt(HWND list, POINT at)
{
    const ListLayout layout = LayOutListBox(list);
    if (!PtInRect(&layout.rows, at)) return -1;
    int y = layout.rows.top;
    for (int i = layout.view.top; i < layout.view.count; ++i) {
        y += static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, i, 0));
        if (at.y < y) return i;
    }
    return -1;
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

ScrollBarParts PartsOfScrollBar(HWND bar)
{
    const auto& state = StateOf<RangeState>(bar);
    RECT r = {};
    GetClientRect(bar, &r);
    ScrollBarParts parts;
    parts.button = std::min<int>(r.bottom, r.right / 3);
    const int track = r.right - 3 * parts.button;
    parts.thumb = parts.button + (state.high > state.low ? static_cast<int>(static_cast<long long>(state.position - state.low) *
                                                                            track / (state.high - state.low))
                                                         : 0);
    return parts;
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

bool TabStripScrolls(HWND tabControl)
{
    return ClassNameOf(tabControl) == WC_TABCONTROLW &&
           Overflows(tabControl, TabWidths(tabControl, StateOf<TabState>(tabControl)));
}

void RegisterControlClasses()
{
    Register(u"#32770", DefDlgProcW, 32);
    Register(WC_BUTTONW, ButtonProc);
    Register(WC_STATICW, StaticProc);
    Register(WC_EDITW, EditProc);
    Register(WC_COMBOBOXW, ComboBoxProc);
    Register(WC_LISTBOXW, ListBoxProc);
    Register(kDropDownClass, DropDownProc);
    Register(UPDOWN_CLASSW, UpDownProc);
    Register(TRACKBAR_CLASSW, TrackbarProc);
    Register(WC_SCROLLBARW, ScrollBarProc);
    Register(PROGRESS_CLASSW, ProgressProc);
    Register(WC_TABCONTROLW, TabProc);
    RegisterHtmlViewClass();
    Register(WC_LISTVIEWW, ListViewProc);
}

void SetTemplateImage(HWND control, HANDLE image)
{
    SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
    StateOf<StaticState>(control).ownsImage = image != nullptr;
}

// Checking a list view item the way a click on its box does.
bool SetListViewCheck(HWND window, int index, bool checked)
{
    return ChangeState(window, index, INDEXTOSTATEIMAGEMASK(checked ? 2 : 1), LVIS_STATEIMAGEMASK);
}

}  // namespace qvui

QVAPI void InitCommonControls(void) { qvui::EnsureBuiltInClasses(); }

QVAPI BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init)
{
    if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
    qvui::EnsureBuiltInClasses();
    return TRUE;
}
