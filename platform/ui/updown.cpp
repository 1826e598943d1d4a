// Up-down controls: a value inside a range, shown in (and read back from) the buddy's text.
#include <algorithm>

#include "controls.h"
#include "qvutf16.h"

namespace qvui {
namespace {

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

}  // namespace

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

}  // namespace qvui
