// Trackbars: a thumb on a channel, moved inside a range by the keys and the mouse; the parent hears
// of each move as a scroll (WM_HSCROLL, or WM_VSCROLL for TBS_VERT) with the trackbar's codes.
#include <algorithm>
#include <cmath>

#include "controls.h"

namespace qvui {
namespace {

constexpr UINT_PTR kPagingTimer = 0x5442;
constexpr int kThumbLength = 8;  // along the channel; the thumb is drawn from its offset on

struct TrackbarState : ControlState {
    int low = 0, high = 100;
    int position = 0;
    int page = 10;
    int line = 1;
    // The button held on the thumb (dragging, with the pointer `grip` into the thumb) or on the
    // channel beside it (paging towards the pointer at `pointer`, -1 or +1 a page each time).
    bool dragging = false;
    int grip = 0;
    int paging = 0;
    int pointer = 0;
};

bool Vertical(HWND window) { return (StyleOf(window) & TBS_VERT) != 0; }

// The length the thumb's offset runs over, as the trackbar is painted.
int Travel(HWND window)
{
    RECT r = {};
    GetClientRect(window, &r);
    return std::max<int>(1, (Vertical(window) ? r.bottom : r.right) - 4);
}

int ThumbOffset(HWND window, const TrackbarState& state)
{
    const int span = state.high > state.low ? state.high - state.low : 1;
    return static_cast<int>(static_cast<long long>(state.position - state.low) * Travel(window) / span);
}

int Along(HWND window, LPARAM point)
{
    return Vertical(window) ? static_cast<short>(HIWORD(point)) : static_cast<short>(LOWORD(point));
}

void Tell(HWND window, int code, int position = 0)
{
    SendMessageW(GetParent(window), Vertical(window) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, position),
                 reinterpret_cast<LPARAM>(window));
}

void MoveTo(HWND window, int position)
{
    auto& state = StateOf<TrackbarState>(window);
    state.position = std::clamp(position, state.low, state.high);
    InvalidateRect(window, nullptr, TRUE);
}

// A page towards the pointer held on the channel; false once the thumb has reached it.
bool PageTowardsPointer(HWND window)
{
    auto& state = StateOf<TrackbarState>(window);
    const int thumb = ThumbOffset(window, state);
    const bool beyond = state.paging < 0 ? state.pointer < thumb : state.pointer >= thumb + kThumbLength;
    if (!beyond) return false;
    MoveTo(window, state.position + state.paging * state.page);
    Tell(window, state.paging < 0 ? TB_PAGEUP : TB_PAGEDOWN);
    return true;
}

void MouseDown(HWND window, LPARAM point)
{
    auto& state = StateOf<TrackbarState>(window);
    SetFocus(window);
    SetCapture(window);
    const int at = Along(window, point), thumb = ThumbOffset(window, state);
    if (at >= thumb && at < thumb + kThumbLength) {
        state.dragging = true;
        state.grip = at - thumb;
        return;
    }
    state.paging = at < thumb ? -1 : 1;
    state.pointer = at;
    PageTowardsPointer(window);
    SetTimer(window, kPagingTimer, kRepeatDelayMs, nullptr);
}

void MouseMove(HWND window, LPARAM point)
{
    auto& state = StateOf<TrackbarState>(window);
    if (state.paging != 0) state.pointer = Along(window, point);
    if (!state.dragging) return;
    const int span = state.high - state.low;
    const int offset = Along(window, point) - state.grip;
    const int position =
        std::clamp(state.low + static_cast<int>(std::lround(static_cast<double>(offset) * span / Travel(window))), state.low,
                   state.high);
    if (position == state.position) return;
    MoveTo(window, position);
    Tell(window, TB_THUMBTRACK, position);
}

void MouseUp(HWND window)
{
    auto& state = StateOf<TrackbarState>(window);
    if (!state.dragging && state.paging == 0) return;
    const bool dragged = state.dragging;
    state.dragging = false;
    state.paging = 0;
    KillTimer(window, kPagingTimer);
    if (GetCapture() == window) ReleaseCapture();
    if (dragged) Tell(window, TB_THUMBPOSITION, state.position);
    Tell(window, TB_ENDTRACK);
}

}  // namespace

LRESULT TrackbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<TrackbarState>(window);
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
    case TBM_SETPAGESIZE: {
        const int previous = state.page;
        state.page = static_cast<int>(lParam);
        return previous;
    }
    case TBM_SETLINESIZE: {
        const int previous = state.line;
        state.line = static_cast<int>(lParam);
        return previous;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
        // The keys a user moves the thumb with; Up and Down move it as Left and Right do.
        int position = state.position, code = 0;
        switch (wParam) {
        case VK_LEFT:
        case VK_UP: position -= state.line, code = TB_LINEUP; break;
        case VK_RIGHT:
        case VK_DOWN: position += state.line, code = TB_LINEDOWN; break;
        case VK_PRIOR: position -= state.page, code = TB_PAGEUP; break;
        case VK_NEXT: position += state.page, code = TB_PAGEDOWN; break;
        case VK_HOME: position = state.low, code = TB_TOP; break;
        case VK_END: position = state.high, code = TB_BOTTOM; break;
        default: return DefWindowProcW(window, message, wParam, lParam);
        }
        MoveTo(window, position);
        Tell(window, code);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: MouseDown(window, lParam); return 0;
    case WM_MOUSEMOVE: MouseMove(window, lParam); return 0;
    case WM_LBUTTONUP: MouseUp(window); return 0;
    case WM_TIMER:
        if (wParam != kPagingTimer) return 0;
        // Held on the channel, the thumb pages on until it reaches the pointer.
        if (state.paging != 0 && PageTowardsPointer(window)) SetTimer(window, kPagingTimer, kRepeatIntervalMs, nullptr);
        else KillTimer(window, kPagingTimer);
        return 0;
    case WM_PAINT: PaintTrackbar(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace qvui
