// Up-down controls as a person uses them: an arrow button held repeats its step and speeds up as
// its accelerations say; with UDS_ARROWKEYS the buddy's Up and Down keys step the value.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "commctrl.h"
#include "pump_test.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

class UpDownTest : public qvtest::SysRootTest {};

std::vector<int> gDeltas;  // each UDN_DELTAPOS's step
// Holds the low word of each WM_VSCROLL the parent receives. Like gDeltas it outlives a single
// test, so whoever reads it clears it before sending input.
std::vector<WORD> gScrollCodes;

LRESULT SpinParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Returning 0 lets the step go ahead with iDelta unchanged, because Step gives up on any other
    // answer. The size is recorded before the value moves.
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == UDN_DELTAPOS) {
        gDeltas.push_back(reinterpret_cast<NMUPDOWN*>(lParam)->iDelta);
        return 0;
    }
    if (message == WM_VSCROLL) gScrollCodes.push_back(LOWORD(wParam));
    return DefWindowProcW(window, message, wParam, lParam);
}

struct Spin {
    HWND parent = nullptr, buddy = nullptr, upDown = nullptr;
};

// Gives back a vertical up-down with its edit buddy in a hidden parent, range 0 to 1000, showing
// 0. Registering the class a second time fails and is ignored, since the first registration still
// serves.
Spin MakeSpin(DWORD style)
{
    WNDCLASSEXW c = {};
    c.cbSize = sizeof(c);
    c.lpfnWndProc = SpinParentProc;
    c.lpszClassName = u"QvSpinParent";
    RegisterClassExW(&c);
    Spin s;
    s.parent = CreateWindowExW(0, u"QvSpinParent", u"", WS_OVERLAPPED, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
    s.buddy = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 60, 20, s.parent,
                              reinterpret_cast<HMENU>(LONG_PTR(1)), nullptr, nullptr);
    s.upDown = CreateWindowExW(0, UPDOWN_CLASSW, u"", WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | style, 60, 0, 16, 20,
                               s.parent, reinterpret_cast<HMENU>(LONG_PTR(2)), nullptr, nullptr);
    // The buddy has to be set before the position: ShowPosition writes only to a buddy it knows,
    // so this order is what puts "0" into the edit.
    SendMessageW(s.upDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(s.buddy), 0);
    SendMessageW(s.upDown, UDM_SETRANGE32, 0, 1000);
    SendMessageW(s.upDown, UDM_SETPOS32, 0, 0);
    return s;
}

// Reads the number as a person sees it, from the buddy's text and not through UDM_GETPOS32. An
// empty text gives -1, which the range used here can't produce.
int Value(const Spin& s)
{
    WCHAR text[32] = {};
    GetWindowTextW(s.buddy, text, 32);
    std::string digits;
    for (const WCHAR* c = text; *c != 0; ++c) digits += static_cast<char>(*c);
    return digits.empty() ? -1 : std::stoi(digits);
}

TEST_F(UpDownTest, AHeldArrowRepeatsAndSpeedsUpAsItsAccelerationsSay)
{
    Spin s = MakeSpin(0);
    const UDACCEL accelerations[] = {{0, 1}, {1, 10}};
    EXPECT_TRUE(SendMessageW(s.upDown, UDM_SETACCEL, 2, reinterpret_cast<LPARAM>(accelerations)));
    // One slot more than the table has, to show that UDM_GETACCEL answers with the table's size,
    // 2, and not with the room offered.
    UDACCEL back[3] = {};
    EXPECT_EQ(SendMessageW(s.upDown, UDM_GETACCEL, 3, reinterpret_cast<LPARAM>(back)), 2);
    EXPECT_EQ(back[1].nInc, 10u);

    gDeltas.clear();
    gScrollCodes.clear();
    // At y = 3 in a control 20 high the point is above the middle (3 < 10), so ArrowAt gives +1.
    // The press steps at once, before any timer.
    SendMessageW(s.upDown, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(8, 3));  // the upper arrow
    EXPECT_EQ(Value(s), 1);
    // Held, it goes on by one, then (a second on) by ten.
    EXPECT_TRUE(PumpUntil([&] { return Value(s) >= 40; })) << Value(s);
    SendMessageW(s.upDown, WM_LBUTTONUP, 0, MAKELONG(8, 3));
    ASSERT_GE(gDeltas.size(), 3u);
    EXPECT_EQ(gDeltas.front(), 1);
    EXPECT_EQ(gDeltas.back(), 10);
    // The time held only grows until the release, so the step size can go from 1 to 10 but not
    // back.
    EXPECT_TRUE(std::is_sorted(gDeltas.begin(), gDeltas.end()));
    for (int delta : gDeltas) EXPECT_TRUE(delta == 1 || delta == 10) << delta;
    EXPECT_EQ(gScrollCodes.back(), SB_ENDSCROLL);
    EXPECT_EQ(std::count(gScrollCodes.begin(), gScrollCodes.end(), SB_THUMBPOSITION), static_cast<long>(gDeltas.size()));
    DestroyWindow(s.parent);
}

TEST_F(UpDownTest, TheBuddysArrowKeysStepOnlyWithArrowKeysStyle)
{
    for (const bool arrowKeys : {true, false}) {
        SCOPED_TRACE(arrowKeys ? "UDS_ARROWKEYS" : "without");
        Spin s = MakeSpin(arrowKeys ? UDS_ARROWKEYS : 0);
        SendMessageW(s.upDown, UDM_SETPOS32, 0, 5);
        gDeltas.clear();
        SendMessageW(s.buddy, WM_KEYDOWN, VK_UP, 0);
        SendMessageW(s.buddy, WM_KEYDOWN, VK_UP, 0);
        SendMessageW(s.buddy, WM_KEYDOWN, VK_DOWN, 0);
        // With the style, 5 + 1 + 1 - 1 = 6. Without it StepFromBuddy finds no up-down to step, so
        // the value stays 5 and the parent is not asked.
        EXPECT_EQ(Value(s), arrowKeys ? 6 : 5);
        EXPECT_EQ(gDeltas, arrowKeys ? (std::vector<int>{1, 1, -1}) : std::vector<int>{});
        DestroyWindow(s.parent);
    }
}

}  // namespace
