// List boxes: their rows (of one height, or each its own when owner-drawn), what is in view and
// where an item lies.
#include <algorithm>

#include "controls.h"

namespace qvui {
namespace {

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

}  // namespace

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
    // A list box tells its parent of the focus whatever its style, as a combo box does.
    case WM_SETFOCUS:
        NotifyParent(window, LBN_SETFOCUS);
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_KILLFOCUS:
        DefWindowProcW(window, message, wParam, lParam);
        NotifyParent(window, LBN_KILLFOCUS);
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

}  // namespace qvui
