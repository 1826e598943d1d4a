// Progress bars.
#include <algorithm>

#include "controls.h"

namespace qvui {

// Answers the PBM_ messages from the range, position and step in the window's RangeState and
// leaves the drawing to PaintProgressBar. Setting or moving the position clamps it to the range,
// while stepping wraps round at the top.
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
        // The excess carries over: in the range 0 to 100, position 95 with step 10 reaches 105 and
        // becomes 5.
        if (state.position > state.high) state.position = state.low + (state.position - state.high);
        return previous;
    case PBM_GETPOS: return state.position;
    case WM_PAINT: PaintProgressBar(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace qvui
