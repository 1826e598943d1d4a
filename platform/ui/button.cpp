// Buttons: push, check, three-state and radio buttons (an automatic radio button unchecks the
// rest of its group), group boxes and owner-drawn buttons.
#include <algorithm>

#include "controls.h"

namespace qvui {
namespace {

// What each button window keeps between messages. The image handle is merely stored here, not
// freed.
struct ButtonState : ControlState {
    UINT check = BST_UNCHECKED;
    HANDLE image = nullptr;
};

bool IsRadio(DWORD style)
{
    // The type is a number in the low bits, not a set of flags, so it is masked out and compared
    // whole.
    DWORD kind = style & BS_TYPEMASK;
    return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
}

// An automatic radio button unchecks the other radio buttons of its group: the siblings from
// the last WS_GROUP item at or before it up to the next WS_GROUP item.
void CheckInGroup(HWND button)
{
    auto w = FindQuiet(button);
    auto parent = w ? FindQuiet(w->parent) : nullptr;
    if (!parent) return;
    // A copy, because the messages sent below can run code that changes the parent's children.
    const auto kids = parent->children;
    size_t at = std::find(kids.begin(), kids.end(), button) - kids.begin();
    // With WS_GROUP on children 0 and 3, a button at 1 gives start 0 and end 3, so children 0 to 2
    // are visited.
    size_t start = at;
    while (start > 0 && !(StyleOf(kids[start]) & WS_GROUP)) --start;
    size_t end = at + 1;
    while (end < kids.size() && !(StyleOf(kids[end]) & WS_GROUP)) ++end;
    for (size_t i = start; i < end; ++i) {
        // The class is checked first, as the same style bits mean other things to other controls.
        // Radio buttons that are not automatic keep their mark.
        if (kids[i] != button && ClassNameOf(kids[i]) == WC_BUTTONW && (StyleOf(kids[i]) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            SendMessageW(kids[i], BM_SETCHECK, BST_UNCHECKED, 0);
    }
    // BM_SETCHECK only stores the mark; it neither notifies the parent nor walks the group again.
    SendMessageW(button, BM_SETCHECK, BST_CHECKED, 0);
}

}  // namespace

LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& state = StateOf<ButtonState>(window);
    const DWORD style = StyleOf(window);
    const DWORD kind = style & BS_TYPEMASK;
    switch (message) {
    case BM_GETCHECK: return state.check;
    case BM_SETCHECK:
        // These kinds carry no mark, so the message leaves them unchanged.
        if (kind != BS_PUSHBUTTON && kind != BS_DEFPUSHBUTTON && kind != BS_GROUPBOX && kind != BS_OWNERDRAW)
            state.check = static_cast<UINT>(wParam);
        return 0;
    case BM_GETSTATE: return state.check;
    // Only the low 16 bits, the button's own styles, are replaced; window styles such as
    // WS_VISIBLE and WS_GROUP stay.
    case BM_SETSTYLE: SetWindowLongPtrW(window, GWL_STYLE, (style & ~0xFFFFu) | LOWORD(wParam)); return 0;
    case BM_SETIMAGE: {
        // The previous handle goes back to the caller, who can then release it.
        HANDLE previous = state.image;
        state.image = reinterpret_cast<HANDLE>(lParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case BM_CLICK:
        if (!IsWindowEnabled(window) || kind == BS_GROUPBOX) return 0;
        // Only the automatic kinds change their own mark; the others leave that to the parent. The
        // three-state kind cycles 0, 1, 2, 0.
        if (kind == BS_AUTOCHECKBOX) state.check = state.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        if (kind == BS_AUTO3STATE) state.check = (state.check + 1) % 3;
        if (kind == BS_AUTORADIOBUTTON) CheckInGroup(window);
        // Sent after the mark is stored, so a handler that asks for BM_GETCHECK sees the new
        // state.
        NotifyParent(window, BN_CLICKED);
        return 0;
    case WM_GETDLGCODE:
        if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (kind == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (IsRadio(style)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        return kind == BS_GROUPBOX ? DLGC_STATIC : DLGC_BUTTON;
    case WM_KEYDOWN:
        // Space takes the same path as a click, including the test for a disabled window.
        if (wParam == VK_SPACE) SendMessageW(window, BM_CLICK, 0, 0);
        return 0;
    case WM_PAINT: PaintButton(window); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace qvui
