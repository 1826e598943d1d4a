// Windows of the window system itself for the desktop test, each in a situation a program meets:
//   qvuiprobe worker-text   a window whose label a worker thread changes while the window's own
//                           thread is painting; the label reads "before", then "after"
//   qvuiprobe message ICON  a message box over an owner window, its text a line and a detail line
//                           after a lone CR; ICON is error, question, warning or information
// Each runs until its window is closed. The windows appear on the X display DISPLAY names.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "windows.h"
#include "winuser.h"

namespace {

constexpr int kLabel = 100;
HANDLE gPainting = nullptr;

// A child that tells the worker when its window's thread paints it, and takes its time there:
// what the worker changes meanwhile arrives while that thread is busy painting.
LRESULT CALLBACK SlowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT) return DefWindowProcW(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    if (WaitForSingleObject(gPainting, 0) != WAIT_OBJECT_0) {
        SetEvent(gPainting);
        Sleep(300);
    }
    EndPaint(window, &paint);
    return 0;
}

LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND Frame(LPCWSTR caption, int x, int y, int width, int height)
{
    WNDCLASSEXW frame = {};
    frame.cbSize = sizeof frame;
    frame.lpfnWndProc = FrameProc;
    frame.lpszClassName = u"QvProbeFrame";
    frame.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    RegisterClassExW(&frame);
    return CreateWindowExW(0, u"QvProbeFrame", caption, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, x, y, width, height,
                           nullptr, nullptr, nullptr, nullptr);
}

int Pump()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

int WorkerText()
{
    gPainting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WNDCLASSEXW slow = {};
    slow.cbSize = sizeof slow;
    slow.lpfnWndProc = SlowProc;
    slow.lpszClassName = u"QvProbeSlow";
    RegisterClassExW(&slow);
    HWND frame = Frame(u"worker text", 100, 100, 300, 120);
    HWND label = CreateWindowExW(0, u"STATIC", u"before", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20, frame,
                                 reinterpret_cast<HMENU>(static_cast<LONG_PTR>(kLabel)), nullptr, nullptr);
    CreateWindowExW(0, u"QvProbeSlow", u"", WS_CHILD | WS_VISIBLE, 10, 40, 50, 20, frame, nullptr, nullptr, nullptr);
    std::thread worker([label] {
        WaitForSingleObject(gPainting, INFINITE);
        SetWindowTextW(label, u"after");
    });
    ShowWindow(frame, SW_SHOW);
    const int result = Pump();
    worker.join();
    return result;
}

int Message(const std::string& kind)
{
    UINT icon = 0;
    if (kind == "error") icon = MB_ICONERROR;
    else if (kind == "question") icon = MB_ICONQUESTION;
    else if (kind == "warning") icon = MB_ICONEXCLAMATION;
    else if (kind == "information") icon = MB_ICONINFORMATION;
    else return 2;
    HWND owner = Frame(u"owner", 40, 60, 700, 500);
    ShowWindow(owner, SW_SHOW);
    MessageBoxW(owner, u"プリンターに接続できません。\r詳細：USB ケーブルがつながっているか確かめてください。", u"probe",
                MB_OK | icon);
    DestroyWindow(owner);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "worker-text") == 0) return WorkerText();
    if (argc >= 3 && std::strcmp(argv[1], "message") == 0) return Message(argv[2]);
    std::fprintf(stderr, "usage: qvuiprobe worker-text | message error|question|warning|information\n");
    return 2;
}
