// List boxes tell their parent when they take and lose the focus, with or without LBS_NOTIFY,
// before anything a click on them selects.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "commctrl.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

// Builds a parent window with two list boxes, one with LBS_NOTIFY and one without, moves the focus
// between them by call and by click, and compares the WM_COMMAND notices the parent recorded, in
// their order, with the expected list.
class ListBoxFocusTest : public qvtest::SysRootTest {};

// A global because a window procedure is a plain function with no access to the test object.
std::vector<std::pair<int, int>> gCommands;  // id, code

LRESULT ListParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) gCommands.push_back({LOWORD(wParam), HIWORD(wParam)});
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(ListBoxFocusTest, FocusComesAndGoesWithNoticesBeforeTheClicksSelection)
{
    WNDCLASSEXW c = {};
    c.cbSize = sizeof(c);
    c.lpfnWndProc = ListParentProc;
    c.lpszClassName = u"QvListBoxFocusParent";
    RegisterClassExW(&c);
    HWND parent = CreateWindowExW(0, u"QvListBoxFocusParent", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 300, 300, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    auto list = [&](int id, DWORD style, int y) {
        HWND made = CreateWindowExW(0, WC_LISTBOXW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, y, 100, 80, parent,
                                    reinterpret_cast<HMENU>(LONG_PTR(id)), nullptr, nullptr);
        for (LPCWSTR item : {u"USB001", u"USB002"}) SendMessageW(made, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        return made;
    };
    HWND ports = list(1, LBS_NOTIFY, 0), plain = list(2, 0, 100);
    // Notices sent while the windows were being made do not belong to the sequence.
    gCommands.clear();
    SetFocus(plain);
    // The click at x 10, y 5 falls on the first row, so the other list should lose the focus
    // before item 0 is selected.
    SendMessageW(ports, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(10, 5));
    SetFocus(parent);
    const std::vector<std::pair<int, int>> expected = {
        {2, LBN_SETFOCUS}, {2, LBN_KILLFOCUS}, {1, LBN_SETFOCUS}, {1, LBN_SELCHANGE}, {1, LBN_KILLFOCUS}};
    EXPECT_EQ(gCommands, expected);
    EXPECT_EQ(SendMessageW(ports, LB_GETCURSEL, 0, 0), 0);
    DestroyWindow(parent);
}

}  // namespace
