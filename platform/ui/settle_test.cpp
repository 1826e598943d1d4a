// The test driver's actions come back once the window has handled what they caused: work the
// window handed to a thread of its own that reports back, whatever that thread pauses in before
// it reports, and a pause of the window's own under way when the action comes (which would refuse
// it, as the status monitor refuses clicks during its pauses); never later than that, however a
// thread that waits for the user or a peer waits. A window on its own thread, as the programs'
// windows are.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "qvplat/timescale.h"
#include "qvui.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "winsock2.h"
#include "ws2tcpip.h"

namespace {

constexpr int kWorkButton = 1;   // hands a slow job to a thread, which posts its result
constexpr int kPauseButton = 2;  // pauses (pumping) before it writes its result
constexpr int kWriteButton = 3;  // writes at once, refused during a pause
constexpr int kWaitButton = 4;   // starts a thread that waits for the user for ever
constexpr int kLaterButton = 5;  // leaves its result to a timer of its own
constexpr int kPollButton = 6;   // starts a poll that sets its timer again at every tick
constexpr int kWorkerButton = 7;  // starts the worker of the case under test
constexpr int kAnswerButton = 8;  // the user's answer to a worker that waits for it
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

// A worker that pauses in one way or another, then reports to the window or just ends.
enum class Pause { Sleep, TimedWait, HostSleep, SocketReadWithTimeOut, UserAnswer, SocketReadWithoutEnd };
struct WorkerCase {
    const char* name;
    Pause pause;
    bool reports;
};

// The pause that ends by itself: long enough in real time that a window's thread is at rest well
// before it ends.
constexpr int kPauseRealMs = 60;
DWORD PauseMs() { return DWORD(kPauseRealMs / qvplat::TimeScale()); }

void PrintTo(const WorkerCase& c, std::ostream* out) { *out << c.name; }

const WorkerCase* gCase = nullptr;
HWND gWindow = nullptr;
HANDLE gAnswer = nullptr;
SOCKET gSocket = INVALID_SOCKET;
std::atomic<bool> gPauseOver{false};
HANDLE gWorker = nullptr;

DWORD WINAPI Worker(LPVOID)
{
    char byte;
    switch (gCase->pause) {
        case Pause::Sleep: Sleep(PauseMs()); break;
        case Pause::TimedWait: WaitForSingleObject(gNeverSet, PauseMs()); break;
        case Pause::HostSleep: std::this_thread::sleep_for(std::chrono::milliseconds(kPauseRealMs)); break;
        case Pause::SocketReadWithTimeOut: {
            const DWORD timeout = PauseMs();
            setsockopt(gSocket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
            recv(gSocket, &byte, 1, 0);
            break;
        }
        case Pause::UserAnswer: WaitForSingleObject(gAnswer, INFINITE); break;
        case Pause::SocketReadWithoutEnd: recv(gSocket, &byte, 1, 0); break;
    }
    gPauseOver = true;
    if (gCase->reports) PostMessageW(gWindow, kWorkDone, 0, 0);
    return 0;
}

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
                case kWorkerButton: gWorker = CreateThread(nullptr, 0, Worker, nullptr, 0, nullptr); break;
                case kAnswerButton: SetEvent(gAnswer); break;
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
            for (int id : {kWorkButton, kPauseButton, kWriteButton, kWaitButton, kLaterButton, kPollButton,
                           kWorkerButton, kAnswerButton})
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

namespace {

const WorkerCase kWorkerCases[] = {
    {"SleepThenReport", Pause::Sleep, true},
    {"Sleep", Pause::Sleep, false},
    {"TimedWaitThenReport", Pause::TimedWait, true},
    {"TimedWait", Pause::TimedWait, false},
    {"HostSleepThenReport", Pause::HostSleep, true},
    {"HostSleep", Pause::HostSleep, false},
    {"SocketReadWithTimeOutThenReport", Pause::SocketReadWithTimeOut, true},
    {"SocketReadWithTimeOut", Pause::SocketReadWithTimeOut, false},
    {"UserAnswerThenReport", Pause::UserAnswer, true},
    {"UserAnswer", Pause::UserAnswer, false},
    {"SocketReadWithoutEndThenReport", Pause::SocketReadWithoutEnd, true},
    {"SocketReadWithoutEnd", Pause::SocketReadWithoutEnd, false},
};

class SettleWorkerTest : public SettleTest, public ::testing::WithParamInterface<WorkerCase> {
protected:
    void SetUp() override
    {
        SettleTest::SetUp();
        gCase = &GetParam();
        gWindow = window_;
        gPauseOver = false;
        gWorker = nullptr;
        gAnswer = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        gSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(gSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        int length = sizeof address_;
        getsockname(gSocket, reinterpret_cast<sockaddr*>(&address_), &length);
    }
    void TearDown() override
    {
        // The user answers, the peer sends: a worker still waiting ends.
        SetEvent(gAnswer);
        SOCKET peer = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sendto(peer, "x", 1, 0, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        if (gWorker != nullptr) {
            WaitForSingleObject(gWorker, INFINITE);
            CloseHandle(gWorker);
        }
        closesocket(peer);
        closesocket(gSocket);
        CloseHandle(gAnswer);
        SettleTest::TearDown();
    }

    sockaddr_in address_ = {};
};

TEST_P(SettleWorkerTest, AClickComesBackAfterTheWorkersReportAndNeverWaitsForAWaitWithoutEnd)
{
    ASSERT_TRUE(qvui::Click(Control(kWorkerButton)));
    const bool waitsForOthers = GetParam().pause == Pause::UserAnswer || GetParam().pause == Pause::SocketReadWithoutEnd;
    if (waitsForOthers) {
        EXPECT_FALSE(gPauseOver);
        EXPECT_EQ(Label(), u"");
    } else {
        EXPECT_TRUE(gPauseOver);
        EXPECT_EQ(Label(), GetParam().reports ? u"worked" : u"");
    }
    if (GetParam().pause != Pause::UserAnswer) return;
    // The user's answer wakes the worker: that click comes back once the worker has gone on.
    ASSERT_TRUE(qvui::Click(Control(kAnswerButton)));
    EXPECT_TRUE(gPauseOver);
    EXPECT_EQ(Label(), GetParam().reports ? u"worked" : u"");
}

INSTANTIATE_TEST_SUITE_P(Workers, SettleWorkerTest, ::testing::ValuesIn(kWorkerCases),
                         [](const ::testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.name); });

}  // namespace
