// Window state read from threads other than the window's own while that thread changes it, as a
// worker watches the page its sheet's thread shows (a data race a thread sanitizer build reports).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "sysroot_fixture.h"
#include "windows.h"
#include "winuser.h"

namespace {

class WindowStateTest : public qvtest::SysRootTest {};

TEST_F(WindowStateTest, AnyThreadReadsWhatTheWindowsThreadChanges)
{
    std::promise<std::pair<HWND, HWND>> made;
    std::atomic<bool> done{false};
    std::thread owner([&] {
        HWND top = CreateWindowExW(0, u"#32770", u"shown", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr, nullptr,
                                   nullptr, nullptr);
        HWND label = CreateWindowExW(0, u"Static", u"0", WS_CHILD, 10, 10, 80, 20, top, nullptr, nullptr, nullptr);
        made.set_value({top, label});
        // The page's thread shows and hides, renames, moves and adds while the other looks on.
        for (int round = 0; !done; ++round) {
            ShowWindow(label, round % 2 ? SW_SHOW : SW_HIDE);
            ShowWindow(top, round % 3 ? SW_SHOW : SW_HIDE);
            SetWindowTextW(top, round % 2 ? u"shown" : u"renamed");
            MoveWindow(label, round % 7, 10, 80, 20, FALSE);
            HWND extra = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 1, 1, top, nullptr, nullptr, nullptr);
            DestroyWindow(extra);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
        DestroyWindow(top);
    });
    const auto [top, label] = made.get_future().get();
    int seen = 0;
    for (int i = 0; i < 20000; ++i) {
        seen += IsWindowVisible(label) ? 1 : 0;
        seen += (GetWindowLongW(label, GWL_STYLE) & WS_CHILD) != 0 ? 0 : 1000000;
        RECT place = {};
        GetWindowRect(label, &place);
        seen += place.right - place.left == 80 ? 0 : 1000000;
        FindWindowW(nullptr, u"renamed");
        GetWindow(top, GW_CHILD);
        EnumChildWindows(top, [](HWND, LPARAM) { return TRUE; }, 0);
    }
    done = true;
    owner.join();
    EXPECT_LT(seen, 1000000) << "a window's style or size read wrong";
}

}  // namespace
