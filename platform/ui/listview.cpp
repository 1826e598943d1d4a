// List views: columns, items with their states (selection, focus, check boxes) and the
// LVN_ITEMCHANGING/LVN_ITEMCHANGED notices of each change.
#include <algorithm>

#include "controls.h"

namespace qvui {
namespace {

// Keeps a list view's columns, items and scroll position in a ListViewState and answers its
// messages. LVM_SETITEMW, LVM_SETITEMSTATE and SetListViewCheck change an item's state through
// ChangeState, which asks the parent first and tells it afterwards. LayOutListView works out the
// rows and scroll bars afresh from the state and the window, and scrolling, hit testing and
// ShowListViewItem start from its result. The stored scroll position may lie out of range; the
// layout clamps it when read.
struct ListViewItem {
    // Index 0 is the label, the rest are the sub-items. It may be shorter than the columns; a read
    // past its end gives an empty text.
    std::vector<std::u16string> texts;
    // Selection and focus bits, with the check box as a state image in bits 12 to 15: 1 unchecked,
    // 2 checked.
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
    int top = 0;   // the first item in view
    int left = 0;  // the steps the columns are scrolled left by
};

// Changes an item's state with LVN_ITEMCHANGING/LVN_ITEMCHANGED. The parent may change the list
// again from inside the notification, so nothing is held across it.
bool ChangeState(HWND window, int index, UINT state, UINT mask)
{
    auto& list = StateOf<ListViewState>(window);
    if (index < 0 || index >= static_cast<int>(list.items.size())) return false;
    const UINT old = list.items[index].state;
    // Bits outside mask keep their value: focused and selected (3) with mask LVIS_SELECTED and
    // state 0 gives focused (1).
    const UINT updated = (old & ~mask) | (state & mask);
    if (updated == old) return true;
    NMLISTVIEW change = {};
    change.hdr.code = LVN_ITEMCHANGING;
    change.iItem = index;
    change.uOldState = old;
    change.uNewState = updated;
    change.uChanged = LVIF_STATE;
    change.lParam = list.items[index].param;
    // A nonzero answer from the parent refuses the change before anything is stored.
    if (NotifyResult(window, &change.hdr) != 0) return false;
    auto& again = StateOf<ListViewState>(window);
    if (index >= static_cast<int>(again.items.size())) return false;
    // In single-selection mode, selecting one item deselects the others.
    if ((updated & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (StyleOf(window) & LVS_SINGLESEL)) {
        // The others are told to drop their selection before this item gains its own. The nested
        // call clears the bit, so it does not come into this branch again.
        for (int i = 0; i < static_cast<int>(again.items.size()); ++i) {
            if (i != index && (StateOf<ListViewState>(window).items[i].state & LVIS_SELECTED))
                ChangeState(window, i, 0, LVIS_SELECTED);
        }
    }
    auto& now = StateOf<ListViewState>(window);
    if (index >= static_cast<int>(now.items.size())) return false;
    // Worked out from the state as it is now, not from updated, so bits outside mask that the
    // parent changed during the notices survive.
    now.items[index].state = (now.items[index].state & ~mask) | (state & mask);
    change.hdr.code = LVN_ITEMCHANGED;
    change.uNewState = now.items[index].state;
    NotifyCode(window, &change.hdr);
    return true;
}

// Where a scroll message moves the first row (or sideways step) shown, by its code (the codes
// of WM_HSCROLL have the values of WM_VSCROLL's: left is up); -1 for a code that moves nothing.
int ScrolledTo(const ScrollView& view, int page, WPARAM wParam)
{
    int at = view.top;
    switch (LOWORD(wParam)) {
    case SB_LINEUP: --at; break;
    case SB_LINEDOWN: ++at; break;
    case SB_PAGEUP: at -= page; break;
    case SB_PAGEDOWN: at += page; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: at = HIWORD(wParam); break;
    default: return -1;
    }
    // With 20 rows and 8 to a page the last top is 12, so a page down from 10 stops there. The
    // clamp never gives a negative value, which leaves -1 free for codes that move nothing.
    return std::clamp(at, 0, std::max(0, view.count - view.page));
}

}  // namespace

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
        // Turning check boxes on gives items without a state image the unchecked one, as
        // LVM_INSERTITEMW does for later items; no notices are sent.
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
            // Setting sub-item 2 of an item with one text grows it to three, the one between left
            // empty.
            if (texts.size() <= static_cast<size_t>(item->iSubItem)) texts.resize(item->iSubItem + 1);
            texts[item->iSubItem] = item->pszText ? item->pszText : u"";
        }
        if (message == LVM_SETITEMW && (item->mask & LVIF_PARAM)) list.items[at].param = item->lParam;
        // Last, because the notices may change the list. Text and param are already stored even if
        // the parent refuses the state and this returns false.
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
        // The search starts after the given item, so -1 begins at item 0. Flags other than
        // LVNI_SELECTED are ignored.
        for (int i = index + 1; i < count; ++i) {
            if ((static_cast<UINT>(lParam) & LVNI_SELECTED) == 0 || (list.items[i].state & LVIS_SELECTED)) return i;
        }
        return -1;
    case LVM_DELETEITEM:
        if (index < 0 || index >= count) return FALSE;
        // Selection lives in the items, so no index needs moving; a top now out of range is
        // clamped by the next layout.
        list.items.erase(list.items.begin() + index);
        return TRUE;
    case LVM_DELETEALLITEMS: list.items.clear(), list.top = 0; return TRUE;
    case LVM_GETTOPINDEX: return LayOutListView(window).view.top;
    case LVM_GETCOUNTPERPAGE: return LayOutListView(window).shown;
    case LVM_ENSUREVISIBLE:
        if (index < 0 || index >= count) return FALSE;
        ShowListViewItem(window, index);
        return TRUE;
    case WM_VSCROLL:
    case WM_HSCROLL: {
        const ListLayout layout = LayOutListView(window);
        const bool upright = message == WM_VSCROLL;
        // Starts from the clamped position the layout gives, not the stored one, so a step after
        // deletions moves from what is in view.
        const int at = ScrolledTo(upright ? layout.view : layout.side, upright ? layout.shown : layout.side.page, wParam);
        if (at >= 0) (upright ? list.top : list.left) = at;
        return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_PAINT: PaintListView(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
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
    const bool report = (w->style & LVS_TYPEMASK) == LVS_REPORT;
    const bool header = report && !(w->style & LVS_NOCOLUMNHEADER);
    // One pixel all round is the border. With text 16 high the header takes 22, so rows start at
    // 23 and are 20 high. DrawListView uses the same additions of 6 and 4, and the two must agree
    // or clicks miss the rows drawn.
    layout.rows = {r.left + 1, r.top + 1 + (header ? size.cy + 6 : 0), r.right - 1, r.bottom - 1};
    layout.rowHeight = std::max<int>(1, size.cy + 4);
    int columnsWidth = 0;
    if (report)
        for (const ListViewColumn& column : state.columns) columnsWidth += std::max(0, column.width);
    // A list view shows its upright bar whenever it has more items than fit, and its bar along
    // the bottom when its columns are wider than it; each bar takes room from the other's way.
    const auto fitting = [&](bool sideBar) {
        // The rows must still be the full area when fitting and wider run; trimming them first
        // would take a bar's width off twice.
        const int bottom = layout.rows.bottom - (sideBar ? kScrollBarWidth : 0);
        return std::max(1, static_cast<int>(bottom - layout.rows.top) / layout.rowHeight);
    };
    const auto wider = [&](bool bar) {
        return columnsWidth > static_cast<int>(layout.rows.right - layout.rows.left) - (bar ? kScrollBarWidth : 0);
    };
    layout.bar = count > fitting(false);
    layout.sideBar = wider(layout.bar);
    // The bar along the bottom can cost the row that made everything fit: ten items in room for
    // exactly ten rows then need the upright bar too, which narrows the width in turn.
    if (layout.sideBar && !layout.bar) {
        layout.bar = count > fitting(true);
        layout.sideBar = wider(layout.bar);
    }
    const int fits = fitting(layout.sideBar);
    // A top of 25 with 30 items and 10 in view becomes 20; with fewer items than fit it is 0.
    layout.view = {count, fits, std::clamp(state.top, 0, std::max(0, count - fits))};
    layout.shown = fits;
    if (layout.bar) {
        layout.barArea = VerticalBarArea(list);
        layout.rows.right = layout.barArea.left;
    }
    if (layout.sideBar) {
        layout.rows.bottom -= kScrollBarWidth;
        if (layout.bar) layout.barArea.bottom = layout.rows.bottom;
        layout.sideBarArea = {layout.rows.left, layout.rows.bottom, layout.rows.right, r.bottom - 1};
        const int shownWidth = static_cast<int>(layout.rows.right - layout.rows.left);
        // Steps round up and the page rounds down, so the last position reaches the columns' right
        // edge. Were a step 10 pixels, columns 95 wide in a space of 48 would give 10 steps, a
        // page of 4 and a last position of 6.
        const int steps = (columnsWidth + kSideStep - 1) / kSideStep, page = std::max(1, shownWidth / kSideStep);
        layout.side = {steps, page, std::clamp(state.left, 0, std::max(0, steps - page))};
    }
    return layout;
}

// Gives -1 on the border, header and bars and below the last item. With rows starting at 23, 20
// high, and item 4 on top, y 70 is (70 - 23) / 20 = 2 rows down, item 6.
int ListViewItemAt(HWND list, POINT at)
{
    const ListLayout layout = LayOutListView(list);
    if (!PtInRect(&layout.rows, at)) return -1;
    const int index = layout.view.top + (at.y - layout.rows.top) / layout.rowHeight;
    return index < layout.view.count ? index : -1;
}

// Scrolls no further than needed: with 10 rows from 0 in view, item 12 sets the top to 3, making
// it the last whole row; an item already in view moves nothing.
void ShowListViewItem(HWND list, int index)
{
    const ListLayout layout = LayOutListView(list);
    auto& state = StateOf<ListViewState>(list);
    if (index < layout.view.top) state.top = index;
    else if (index >= layout.view.top + layout.shown) state.top = index - layout.shown + 1;
}

// Checking a list view item the way a click on its box does.
bool SetListViewCheck(HWND window, int index, bool checked)
{
    // Going through ChangeState gives the parent its notices and the chance to refuse, which
    // returns false.
    return ChangeState(window, index, INDEXTOSTATEIMAGEMASK(checked ? 2 : 1), LVIS_STATEIMAGEMASK);
}

}  // namespace qvui
