// Trackbars: a thumb on a channel, moved inside a range; the parent hears of each move as a
// scroll.
#include <algorithm>

#include "controls.h"

namespace qvui {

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

}  // namespace qvui
