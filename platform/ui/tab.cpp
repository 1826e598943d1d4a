// Tab controls: one line of tabs; when they are wider than the control, the strip shows from tab
// `first` on and a pair of arrows at its right end scrolls it a tab at a time, as selecting a tab
// scrolls it into view.
#include <algorithm>

#include "controls.h"

namespace qvui {
namespace {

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
    if (hit < 0) return;
    SetFocus(window);
    SelectTabAsUser(window, hit);
}

// The keys on a focused strip: the arrows move to the tab beside, Home and End to the first and
// the last; the ends do not wrap round.
bool KeyTabs(HWND window, WPARAM key)
{
    const auto& state = StateOf<TabState>(window);
    const int count = static_cast<int>(state.items.size());
    int wanted = state.current;
    switch (key) {
    case VK_LEFT: wanted = state.current - 1; break;
    case VK_RIGHT: wanted = state.current + 1; break;
    case VK_HOME: wanted = 0; break;
    case VK_END: wanted = count - 1; break;
    default: return false;
    }
    if (wanted >= 0 && wanted < count) SelectTabAsUser(window, wanted);
    return true;
}

}  // namespace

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
    case WM_KEYDOWN:
        if (KeyTabs(window, wParam)) return 0;
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_PAINT: PaintTabControl(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool SelectTabAsUser(HWND tabControl, int index)
{
    const auto& state = StateOf<TabState>(tabControl);
    if (index < 0 || index >= static_cast<int>(state.items.size())) return false;
    if (index == state.current) return true;
    NMHDR header = {tabControl, static_cast<UINT_PTR>(GetDlgCtrlID(tabControl)), TCN_SELCHANGING};
    if (NotifyResult(tabControl, &header) != 0) return false;
    SendMessageW(tabControl, TCM_SETCURSEL, index, 0);
    header.code = TCN_SELCHANGE;
    NotifyResult(tabControl, &header);
    return true;
}

bool TabStripScrolls(HWND tabControl)
{
    return ClassNameOf(tabControl) == WC_TABCONTROLW &&
           Overflows(tabControl, TabWidths(tabControl, StateOf<TabState>(tabControl)));
}

}  // namespace qvui
