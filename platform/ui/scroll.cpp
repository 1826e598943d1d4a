// The scroll bars a scrolling control draws inside its own border (an edit field or a list box
// with WS_VSCROLL, a list view, whose columns may also run past its right edge): where their parts
// lie and what the mouse does on them. The control keeps the first line (or step sideways) it
// shows; a bar only tells it which to show next. A horizontal bar is the vertical one turned on
// its side.
#include <algorithm>
#include <cmath>

#include "ui.h"

namespace qvui {
namespace {

// The bar whose thumb is being dragged, and where on the thumb the pointer took it.
thread_local struct {
    HWND control = nullptr;
    int grip = 0;
    bool sideways = false;
} tDrag;

int ClampTop(const ScrollView& view, int top) { return std::clamp(top, 0, std::max(0, view.count - view.page)); }

RECT Turned(const RECT& r) { return {r.top, r.left, r.bottom, r.right}; }

// The mouse on a bar, in the bar's own sense: `lParam` and `bar` as an upright bar has them.
bool BarMouse(HWND control, UINT message, LPARAM lParam, const RECT& bar, const ScrollView& view, int* top,
              bool sideways);

}  // namespace

RECT VerticalBarArea(HWND control)
{
    RECT r = {};
    GetClientRect(control, &r);
    return RECT{std::max<LONG>(r.left + 1, r.right - 1 - kScrollBarWidth), r.top + 1, std::max<LONG>(r.left + 1, r.right - 1),
                std::max<LONG>(r.top + 1, r.bottom - 1)};
}

VerticalBarParts PartsOfVerticalBar(const RECT& bar, const ScrollView& view)
{
    VerticalBarParts parts;
    const int height = bar.bottom - bar.top;
    const int button = std::min(kScrollBarWidth, height / 2);
    parts.up = {bar.left, bar.top, bar.right, bar.top + button};
    parts.down = {bar.left, bar.bottom - button, bar.right, bar.bottom};
    const int track = std::max(0, height - 2 * button);
    parts.movable = view.count > view.page && view.page > 0;
    if (!parts.movable) {
        parts.thumb = {bar.left, parts.up.bottom, bar.right, parts.up.bottom};
        return parts;
    }
    const int length = std::min(track, std::max(8, static_cast<int>(static_cast<long long>(track) * view.page / view.count)));
    parts.travel = track - length;
    const int range = view.count - view.page;
    const int at = static_cast<int>(static_cast<long long>(parts.travel) * ClampTop(view, view.top) / range);
    parts.thumb = {bar.left, parts.up.bottom + at, bar.right, parts.up.bottom + at + length};
    return parts;
}

VerticalBarParts PartsOfHorizontalBar(const RECT& bar, const ScrollView& view)
{
    VerticalBarParts parts = PartsOfVerticalBar(Turned(bar), view);
    parts.up = Turned(parts.up), parts.down = Turned(parts.down), parts.thumb = Turned(parts.thumb);
    return parts;
}

bool VerticalBarMouse(HWND control, UINT message, LPARAM lParam, const RECT& bar, const ScrollView& view, int* top)
{
    return BarMouse(control, message, lParam, bar, view, top, false);
}

bool HorizontalBarMouse(HWND control, UINT message, LPARAM lParam, const RECT& bar, const ScrollView& view, int* left)
{
    return BarMouse(control, message, MAKELPARAM(HIWORD(lParam), LOWORD(lParam)), Turned(bar), view, left, true);
}

namespace {

bool BarMouse(HWND control, UINT message, LPARAM lParam, const RECT& bar, const ScrollView& view, int* top, bool sideways)
{
    *top = view.top;
    const POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const VerticalBarParts parts = PartsOfVerticalBar(bar, view);
    const bool dragging = tDrag.control == control && tDrag.sideways == sideways;
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (!PtInRect(&bar, at)) return false;
        if (!parts.movable) return true;
        if (PtInRect(&parts.up, at)) *top = view.top - 1;
        else if (PtInRect(&parts.down, at)) *top = view.top + 1;
        else if (at.y < parts.thumb.top) *top = view.top - view.page;
        else if (at.y >= parts.thumb.bottom) *top = view.top + view.page;
        else {
            tDrag = {control, at.y - parts.thumb.top, sideways};
            SetCapture(control);
        }
        *top = ClampTop(view, *top);
        return true;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        if (!dragging) return false;
        if (parts.movable && parts.travel > 0) {
            const int moved = at.y - tDrag.grip - parts.up.bottom;
            *top = ClampTop(view, static_cast<int>(std::lround(static_cast<double>(moved) * (view.count - view.page) / parts.travel)));
        }
        if (message == WM_LBUTTONUP) {
            tDrag = {};
            if (GetCapture() == control) ReleaseCapture();
        }
        return true;
    default: return false;
    }
}

}  // namespace

int WheelLines(WPARAM wParam) { return -3 * static_cast<short>(HIWORD(wParam)) / WHEEL_DELTA; }

}  // namespace qvui
