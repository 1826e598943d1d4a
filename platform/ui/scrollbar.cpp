// Scroll bar controls: a range and a position; the parent hears of the user's keys and mouse
// and moves the bar itself.
#include <algorithm>
#include <cmath>

#include "controls.h"

namespace qvui {
namespace {

// Tells a scroll bar's parent of the user's move; the parent moves the bar.
void TellScroll(HWND bar, int code, int position = 0)
{
    const UINT scroll = (StyleOf(bar) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    SendMessageW(GetParent(bar), scroll, MAKELONG(code, position), reinterpret_cast<LPARAM>(bar));
}

}  // namespace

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

}  // namespace qvui
