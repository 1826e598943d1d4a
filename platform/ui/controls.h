// What the built-in controls' files share: a control keeps its state in its window, tells its
// parent through WM_COMMAND and WM_NOTIFY, and is registered under its class name with its
// procedure.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui.h"

namespace qvui {

template <typename T>
T& StateOf(HWND window)
{
    auto w = FindQuiet(window);
    if (!w->control) w->control = std::make_unique<T>();
    return static_cast<T&>(*w->control);
}

DWORD StyleOf(HWND window);
// A mouse button held on a control's arrow or channel repeats its step after a delay, then at
// a steady rate.
constexpr UINT kRepeatDelayMs = 500;
constexpr UINT kRepeatIntervalMs = 100;
// WM_NOTIFY to the control's parent, the header's sender filled in; the second gives the answer.
void NotifyCode(HWND control, NMHDR* header);
LRESULT NotifyResult(HWND control, NMHDR* header);

// ---- the procedures, one file each ------------------------------------------------------------
LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ListBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DropDownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT UpDownProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT TrackbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ScrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT TabProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The buddy of an up-down control with UDS_ARROWKEYS: its Up and Down keys step the up-down.
// False when `buddy` has no such up-down or the key is another.
bool StepFromBuddy(HWND buddy, WPARAM key);

// ---- the items of list boxes and combo boxes (listitems.cpp) ----------------------------------
struct ListItem {
    std::u16string text;
    LPARAM data = 0;
    int height = 0;  // an item of a list whose items differ in height
};

struct ListState : ControlState {
    std::vector<ListItem> items;
    int current = -1;
    std::u16string editText;  // a combo box's edit field
    UINT limit = 0;
    int itemHeight = 0;  // 0: the height the list's font gives
    // An owner-drawn list without LBS_HASSTRINGS keeps what a program adds as the item's data,
    // never as a text, and finds items by that value.
    bool strings = true;
    int top = 0;  // a list box's first item in view
    HWND dropDown = nullptr;  // a combo box's list while it is open
    DWORD editAnchor = 0, editCaret = 0;  // the selection in a combo box's edit field
};

// Searches from the item after `start` to the end, then from the top; -1 starts at the top.
int FindItem(const ListState& state, WPARAM start, LPARAM key, bool exact);
// The messages list boxes and combo boxes share, by their LB_ numbers.
LRESULT ListMessage(ListState& state, UINT message, WPARAM wParam, LPARAM lParam, bool sorted, bool* handled);

// ---- a value inside a range: trackbars, scroll bars and progress bars -------------------------
struct RangeState : ControlState {
    int low = 0, high = 100;
    int position = 0;
    int step = 10;
    // A scroll bar's thumb being dragged: where the pointer took it, and the value it shows.
    bool dragging = false;
    int grip = 0;
    int tracked = 0;
};

}  // namespace qvui
