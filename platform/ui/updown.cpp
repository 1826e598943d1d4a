// Up-down controls: a value inside a range, shown in (and read back from) the buddy's text,
// stepped by the arrow buttons (held, they repeat, faster as the accelerations say) and, with
// UDS_ARROWKEYS, by the buddy's Up and Down keys.
#include <algorithm>
#include <vector>

#include "controls.h"
#include "qvplat/timescale.h"
#include "qvutf16.h"

namespace qvui {
namespace {

struct UpDownState : ControlState {
    int low = 100, high = 0;  // the control's own default range, reversed as on Windows
    int position = 0;
    int base = 10;
    HWND buddy = nullptr;
    // How far a step goes after a button has been held so many seconds.
    std::vector<UDACCEL> accelerations = {{0, 1}, {2, 5}, {5, 20}};
    // The arrow button held (+1 up, -1 down, 0 none), when it went down (scaled milliseconds)
    // and whether the pointer is still over it.
    int held = 0;
    ULONGLONG heldSince = 0;
    bool over = false;
};

constexpr UINT_PTR kRepeatTimer = 0x5544;

// One step as a person makes it: the parent may change or refuse it (UDN_DELTAPOS), then the
// value moves and the parent hears of it as a scroll.
void Step(HWND window, int direction, int size)
{
    auto w = FindQuiet(window);
    if (!w) return;
    int low = 0, high = 0;
    SendMessageW(window, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
    BOOL failed = FALSE;
    const int position = static_cast<int>(SendMessageW(window, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&failed)));
    NMUPDOWN change = {};
    change.hdr = {window, static_cast<UINT_PTR>(w->id), static_cast<UINT>(UDN_DELTAPOS)};
    change.iPos = position;
    change.iDelta = (low <= high ? direction : -direction) * size;
    if (SendMessageW(w->parent, WM_NOTIFY, change.hdr.idFrom, reinterpret_cast<LPARAM>(&change))) return;
    const int next = std::clamp(position + change.iDelta, std::min(low, high), std::max(low, high));
    SendMessageW(window, UDM_SETPOS32, 0, next);
    InvalidateRect(window, nullptr, TRUE);
    const UINT scroll = (StyleOf(window) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
    SendMessageW(w->parent, scroll, MAKEWPARAM(SB_THUMBPOSITION, next), reinterpret_cast<LPARAM>(window));
}

// The arrow under a point of the control: +1 the upper half, -1 the lower.
int ArrowAt(HWND window, LPARAM point)
{
    RECT r = {};
    GetClientRect(window, &r);
    return static_cast<short>(HIWORD(point)) < r.bottom / 2 ? 1 : -1;
}

// The step a button held so long makes: the last acceleration whose time has come.
int HeldStepSize(const UpDownState& state)
{
    const ULONGLONG seconds = (qvplat::ScaledMillisecondsSinceStart() - state.heldSince) / 1000;
    int size = 1;
    for (const UDACCEL& a : state.accelerations)
        if (a.nSec <= seconds) size = static_cast<int>(a.nInc);
    return size;
}

void Press(HWND window, LPARAM point)
{
    auto& state = StateOf<UpDownState>(window);
    state.held = ArrowAt(window, point);
    state.heldSince = qvplat::ScaledMillisecondsSinceStart();
    state.over = true;
    SetCapture(window);
    SetTimer(window, kRepeatTimer, kRepeatDelayMs, nullptr);
    Step(window, state.held, HeldStepSize(state));
}

void Release(HWND window)
{
    auto& state = StateOf<UpDownState>(window);
    if (state.held == 0) return;
    state.held = 0;
    KillTimer(window, kRepeatTimer);
    if (GetCapture() == window) ReleaseCapture();
    auto w = FindQuiet(window);
    const UINT scroll = (StyleOf(window) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
    if (w) SendMessageW(w->parent, scroll, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(window));
}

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
    case UDM_SETACCEL: {
        const auto* table = reinterpret_cast<const UDACCEL*>(lParam);
        if (table == nullptr || wParam == 0) return FALSE;
        state.accelerations.assign(table, table + wParam);
        return TRUE;
    }
    case UDM_GETACCEL: {
        auto* out = reinterpret_cast<UDACCEL*>(lParam);
        const size_t count = std::min<size_t>(wParam, state.accelerations.size());
        if (out != nullptr) std::copy_n(state.accelerations.begin(), count, out);
        return static_cast<LRESULT>(state.accelerations.size());
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: Press(window, lParam); return 0;
    case WM_MOUSEMOVE: {
        // Off its arrow the held button stops repeating, back on it goes on.
        RECT r = {};
        GetClientRect(window, &r);
        const POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        state.over = state.held != 0 && PtInRect(&r, at) && ArrowAt(window, lParam) == state.held;
        return 0;
    }
    case WM_LBUTTONUP: Release(window); return 0;
    case WM_TIMER:
        if (wParam != kRepeatTimer || state.held == 0) return 0;
        SetTimer(window, kRepeatTimer, kRepeatIntervalMs, nullptr);
        if (state.over) Step(window, state.held, HeldStepSize(state));
        return 0;
    case WM_PAINT: PaintUpDown(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool StepFromBuddy(HWND buddy, WPARAM key)
{
    if (key != VK_UP && key != VK_DOWN) return false;
    auto w = FindQuiet(buddy);
    auto parent = w ? FindQuiet(w->parent) : nullptr;
    if (!parent) return false;
    for (HWND sibling : std::vector<HWND>(parent->children)) {
        if (ClassNameOf(sibling) != UPDOWN_CLASSW || !(StyleOf(sibling) & UDS_ARROWKEYS) ||
            StateOf<UpDownState>(sibling).buddy != buddy)
            continue;
        if (IsWindowEnabled(sibling)) Step(sibling, key == VK_UP ? 1 : -1, 1);
        return true;
    }
    return false;
}

}  // namespace qvui
