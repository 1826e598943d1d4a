// The test driver's actions come back once the window has handled what they caused: work the
// window handed to a thread of its own that reports back, and a pause of the window's own under
// way when the action comes (which would refuse it, as the status monitor refuses clicks during
// its pauses). A window on its own thread, as the programs' windows are.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "qvui.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

constexpr int kWorkButton = 1;   // hands a slow job to a thread, which posts its result
constexpr int kPauseButton = 2;  // pauses (pumping) before it writes its result
constexpr int kWriteButton = 3;  // writes at once, refused during a pause
constexpr int kWaitButton = 4;   // starts a thread that waits for the user for ever
constexpr int kLaterButton = 5;  // leaves its result to a timer of its own
constexpr int kPollButton = 6;   // starts a poll that sets its timer again at every tick
constexpr int kLabel = 10;
constexpr UINT kWorkDone = WM_APP + 1;
constexpr UINT kStartPause = WM_APP + 2;
constexpr UINT_PTR kPauseTimer = 7;
constexpr UINT_PTR kLaterTimer = 8;
constexpr UINT_PTR kPollTimer = 9;

std::atomic<bool> gPaused{false};
HANDLE gNeverSet = nullptr;

void SetLabel(HWND window, LPCWSTR text) { SetWindowTextW(GetDlgItem(window, kLabel), text); }

DWORD WINAPI SlowJob(LPVOID parameter)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PostMessageW(static_cast<HWND>(parameter), kWorkDone, 0, 0);
    return 0;
}

DWORD WINAPI WaitsForUser(LPVOID) { return WaitForSingleObject(gNeverSet, INFINITE); }

// Work of the window's own that waits for its timer while the window goes on answering.
void Pause(HWND window)
{
    gPaused = true;
    SetTimer(window, kPauseTimer, 300, nullptr);
    bool over = false;
    while (!over) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(int(msg.wParam));
                return;
            }
            if (msg.message == WM_TIMER && msg.wParam == kPauseTimer) over = true;
            else DispatchMessageW(&msg);
        }
        over = over || !IsWindow(window);
        if (!over) WaitMessage();
    }
    KillTimer(window, kPauseTimer);
    gPaused = false;
    SetLabel(window, u"paused");
}

LRESULT CALLBACK WorkingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kWorkButton: CloseHandle(CreateThread(nullptr, 0, SlowJob, window, 0, nullptr)); break;
                case kPauseButton: Pause(window); break;
                case kWriteButton:
                    if (!gPaused) SetLabel(window, u"written");
                    break;
                case kWaitButton: CloseHandle(CreateThread(nullptr, 0, WaitsForUser, nullptr, 0, nullptr)); break;
                case kLaterButton: SetTimer(window, kLaterTimer, 5000, nullptr); break;
                case kPollButton: SetTimer(window, kPollTimer, 200, nullptr); break;
            }
            return 0;
        case WM_TIMER:
            if (wParam == kLaterTimer) {
                KillTimer(window, kLaterTimer);
                SetLabel(window, u"later");
            }
            if (wParam == kPollTimer) {
                KillTimer(window, kPollTimer);
                SetTimer(window, kPollTimer, 200, nullptr);
            }
            return 0;
        case kWorkDone: SetLabel(window, u"worked"); return 0;
        case kStartPause: Pause(window); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class SettleTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        gNeverSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::promise<HWND> made;
        thread_ = std::thread([&made] {
            WNDCLASSEXW c = {};
            c.cbSize = sizeof(c);
            c.lpfnWndProc = WorkingProc;
            c.lpszClassName = u"QvSettleWindow";
            RegisterClassExW(&c);
            HWND top = CreateWindowExW(0, u"QvSettleWindow", u"settle", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 300, 200,
                                       nullptr, nullptr, nullptr, nullptr);
            for (int id : {kWorkButton, kPauseButton, kWriteButton, kWaitButton, kLaterButton, kPollButton})
                CreateWindowExW(0, u"Button", u"b", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, id * 20, 50, 20, top,
                                reinterpret_cast<HMENU>(LONG_PTR(id)), nullptr, nullptr);
            CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 100, 0, 100, 20, top,
                            reinterpret_cast<HMENU>(LONG_PTR(kLabel)), nullptr, nullptr);
            made.set_value(top);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
        });
        window_ = made.get_future().get();
    }
    void TearDown() override
    {
        SetEvent(gNeverSet);
        PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
        CloseHandle(gNeverSet);
    }
    HWND Control(int id) { return qvui::FindControl(window_, id); }
    std::u16string Label() { return qvui::Text(Control(kLabel)); }

    HWND window_ = nullptr;
    std::thread thread_;
};

TEST_F(SettleTest, AClickComesBackOnceTheWorkItHandedOnHasReportedBack)
{
    ASSERT_TRUE(qvui::Click(Control(kWorkButton)));
    EXPECT_EQ(Label(), u"worked");
}

TEST_F(SettleTest, AnActionWaitsForAPauseUnderWayAndThePauseForItsEnd)
{
    // A pause the window started by itself (a poll's), under way when the user acts.
    PostMessageW(window_, kStartPause, 0, 0);
    ASSERT_TRUE(qvui::Click(Control(kWriteButton)));
    EXPECT_EQ(Label(), u"written");
    // A pause the action itself started.
    ASSERT_TRUE(qvui::Click(Control(kPauseButton)));
    EXPECT_EQ(Label(), u"paused");
}

TEST_F(SettleTest, AThreadWaitingForTheUserLeavesTheWindowAtRest)
{
    ASSERT_TRUE(qvui::Click(Control(kWaitButton)));
    ASSERT_TRUE(qvui::Click(Control(kWriteButton)));
    EXPECT_EQ(Label(), u"written");
}

// What the user asked for during a pause is often taken afterwards on a timer the window sets:
// an action waits for the first tick of a timer it caused to be set, but not for a poll that
// goes on setting its timer again.
TEST_F(SettleTest, AnActionWaitsForATimerItSetButNotForAPollThatGoesOn)
{
    ASSERT_TRUE(qvui::Click(Control(kLaterButton)));
    EXPECT_EQ(Label(), u"later");
    ASSERT_TRUE(qvui::Click(Control(kPollButton)));
    ASSERT_TRUE(qvui::Click(Control(kWriteButton)));
    EXPECT_EQ(Label(), u"written");
}

}  // namespace
