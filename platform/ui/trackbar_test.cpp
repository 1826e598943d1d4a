// Trackbars under the mouse: the thumb dragged follows the pointer and reports where it is while
// it moves and where it was let go; a press on the channel pages towards the pointer, and goes on
// paging while the button is held until the thumb reaches it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "commctrl.h"
#include "pump_test.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

class TrackbarMouseTest : public qvtest::SysRootTest {};

struct Scroll {
    UINT message;
    WORD code, position;
    int shown;  // the trackbar's own position as the parent hears of the move
    bool operator==(const Scroll& o) const
    {
        return message == o.message && code == o.code && position == o.position && shown == o.shown;
    }
};
std::vector<Scroll> gScrolls;

LRESULT TrackParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HSCROLL || message == WM_VSCROLL) {
        const int shown = static_cast<int>(SendMessageW(reinterpret_cast<HWND>(lParam), TBM_GETPOS, 0, 0));
        gScrolls.push_back({message, LOWORD(wParam), HIWORD(wParam), shown});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(TrackbarMouseTest, ThumbFollowsTheDragAndTheChannelPagesTowardsThePointer)
{
    WNDCLASSEXW c = {};
    c.cbSize = sizeof(c);
    c.lpfnWndProc = TrackParentProc;
    c.lpszClassName = u"QvTrackParent";
    RegisterClassExW(&c);
    HWND parent = CreateWindowExW(0, u"QvTrackParent", u"", WS_OVERLAPPED, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    // 100 pixels wide: the thumb of position p is drawn from 2p to 2p + 8 over a range of 0..48.
    HWND bar = CreateWindowExW(0, TRACKBAR_CLASSW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 100, 20, parent,
                               reinterpret_cast<HMENU>(LONG_PTR(5)), nullptr, nullptr);
    SendMessageW(bar, TBM_SETRANGE, FALSE, MAKELONG(0, 48));
    SendMessageW(bar, TBM_SETPAGESIZE, 0, 5);
    SendMessageW(bar, TBM_SETPOS, TRUE, 10);
    auto mouse = [&](UINT message, int x) { SendMessageW(bar, message, MK_LBUTTON, MAKELONG(x, 10)); };
    auto position = [&] { return static_cast<int>(SendMessageW(bar, TBM_GETPOS, 0, 0)); };

    gScrolls.clear();
    mouse(WM_LBUTTONDOWN, 24);  // four pixels into the thumb
    EXPECT_EQ(GetFocus(), bar);
    mouse(WM_MOUSEMOVE, 24);  // not moved: nothing to tell
    mouse(WM_MOUSEMOVE, 46);
    mouse(WM_MOUSEMOVE, 300);  // beyond the end: the end
    mouse(WM_LBUTTONUP, 300);
    mouse(WM_MOUSEMOVE, 30);  // no longer held
    std::vector<Scroll> expected = {{WM_HSCROLL, TB_THUMBTRACK, 21, 21},
                                    {WM_HSCROLL, TB_THUMBTRACK, 48, 48},
                                    {WM_HSCROLL, TB_THUMBPOSITION, 48, 48},
                                    {WM_HSCROLL, TB_ENDTRACK, 0, 48}};
    EXPECT_EQ(gScrolls, expected);
    EXPECT_EQ(position(), 48);

    // Held on the channel left of the thumb: a page at once, then more until the thumb (from 2p
    // to 2p + 8) is no longer right of the pointer at 10: 43, 38, ... 8, 3.
    gScrolls.clear();
    mouse(WM_LBUTTONDOWN, 10);
    EXPECT_EQ(position(), 43);
    EXPECT_TRUE(PumpUntil([&] { return position() == 3; })) << position();
    mouse(WM_LBUTTONUP, 10);
    expected.clear();
    for (int p = 43; p >= 3; p -= 5) expected.push_back({WM_HSCROLL, TB_PAGEUP, 0, p});
    expected.push_back({WM_HSCROLL, TB_ENDTRACK, 0, 3});
    EXPECT_EQ(gScrolls, expected);

    // A click right of the thumb pages once the other way when let go at once.
    gScrolls.clear();
    mouse(WM_LBUTTONDOWN, 90);
    mouse(WM_LBUTTONUP, 90);
    expected = {{WM_HSCROLL, TB_PAGEDOWN, 0, 8}, {WM_HSCROLL, TB_ENDTRACK, 0, 8}};
    EXPECT_EQ(gScrolls, expected);
    DestroyWindow(parent);
}

}  // namespace
