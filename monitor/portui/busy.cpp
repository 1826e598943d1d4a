// A port page's wait for the network or a device: the work on a thread of its own, the page's
// thread meanwhile painting and taking input on the page under the wait pointer.
#include "portui.h"

namespace {

// Set while a port page waits for its work (one sheet at a time).
bool busy = false;

// Keys and characters, mouse buttons and the wheel, and the caption bar's commands.
bool IsInput(UINT message)
{
    return (message >= WM_KEYDOWN && message <= 0x109) || (message > WM_MOUSEMOVE && message <= 0x20E) ||
           message == WM_SYSCOMMAND;
}

struct BusyWork {
    const std::function<void()>* work;
    HWND page;
    volatile LONG done;
};

DWORD WINAPI RunBusyWork(LPVOID parameter)
{
    auto* job = static_cast<BusyWork*>(parameter);
    (*job->work)();
    InterlockedExchange(&job->done, 1);
    // Wakes the page's thread from its wait for a message.
    PostMessageW(job->page, WM_NULL, 0, 0);
    return 0;
}

}  // namespace

bool PmPageBusy() { return busy; }

void PmWhileBusy(HWND page, const std::function<void()>& work)
{
    BusyWork job = {&work, page, 0};
    HANDLE thread = CreateThread(nullptr, 0, RunBusyWork, &job, 0, nullptr);
    if (thread == nullptr) {
        work();
        return;
    }
    const HCURSOR pointer = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    const HWND sheet = GetAncestor(page, GA_ROOT);
    busy = true;
    bool quit = false;
    int quitCode = 0;
    MSG msg;
    while (!quit && job.done == 0) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            quit = true;
            quitCode = int(msg.wParam);
            break;
        }
        // Input for anything but the page itself (the sheet's buttons and tabs, other windows) is
        // dropped, as it would be behind a modal window.
        if (IsInput(msg.message) && msg.hwnd != page && !IsChild(page, msg.hwnd)) continue;
        if (!IsDialogMessageW(sheet, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    busy = false;
    SetCursor(pointer);
    if (quit) PostQuitMessage(quitCode);
}

