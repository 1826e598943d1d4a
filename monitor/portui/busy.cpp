// A port page's wait for the network or a device: the work on a thread of its own, the page's
// thread meanwhile painting and taking input on the page under the wait pointer; or, for what
// fills a page as it is shown, the page shown at once and filled in when the work reports.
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

// The page's message that its reading has ended.
constexpr UINT kReadingDone = WM_APP + 1;

struct Reading {
    std::function<void()> work;  // the worker's
    std::function<void()> done;  // the page's thread's
    HWND page;
    HANDLE thread = nullptr;
    CRITICAL_SECTION lock = {};
    bool pageGone = false;  // under `lock`: the worker then no longer posts to the page
    bool reported = false;  // the page's thread's
    Reading* next = nullptr;
};

// The readings started on this thread, freed after its sheet has closed. A plain pointer: a
// thread-local object with a destructor would keep the library loaded until the thread ends.
thread_local Reading* tReadings = nullptr;

Reading* ReadingOf(HWND page) { return reinterpret_cast<Reading*>(GetWindowLongPtrW(page, GWLP_USERDATA)); }

DWORD WINAPI RunReading(LPVOID parameter)
{
    auto* reading = static_cast<Reading*>(parameter);
    reading->work();
    // Under the lock the page is still there: its end takes the same lock before it goes.
    EnterCriticalSection(&reading->lock);
    if (!reading->pageGone) PostMessageW(reading->page, kReadingDone, 0, 0);
    LeaveCriticalSection(&reading->lock);
    return 0;
}

// Fills the page from its ended reading, once.
void Report(HWND page)
{
    Reading* reading = ReadingOf(page);
    if (reading == nullptr || reading->reported) return;
    reading->reported = true;
    // The worker's results are seen whole after its lock.
    EnterCriticalSection(&reading->lock);
    LeaveCriticalSection(&reading->lock);
    reading->done();
}

}  // namespace

void PmStartReading(HWND page, std::function<void()> work, std::function<void()> done)
{
    auto* reading = new Reading{std::move(work), std::move(done), page};
    InitializeCriticalSection(&reading->lock);
    reading->thread = CreateThread(nullptr, 0, RunReading, reading, 0, nullptr);
    if (reading->thread == nullptr) {
        // No thread to spare: read on the page's thread, as a page that cannot do better.
        reading->work();
        reading->done();
        DeleteCriticalSection(&reading->lock);
        delete reading;
        return;
    }
    reading->next = tReadings;
    tReadings = reading;
    SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reading));
}

void PmFinishReading(HWND page)
{
    Reading* reading = ReadingOf(page);
    if (reading == nullptr || reading->reported) return;
    const HANDLE thread = reading->thread;
    if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) PmWhileBusy(page, [thread] { WaitForSingleObject(thread, INFINITE); });
    Report(page);
}

bool PmReadingMessage(HWND page, UINT message)
{
    if (message == kReadingDone) {
        Report(page);
        return true;
    }
    if (message == WM_DESTROY) {
        if (Reading* reading = ReadingOf(page)) {
            EnterCriticalSection(&reading->lock);
            reading->pageGone = true;
            LeaveCriticalSection(&reading->lock);
            SetWindowLongPtrW(page, GWLP_USERDATA, 0);
        }
    }
    return false;
}

void PmJoinReadings()
{
    while (Reading* reading = tReadings) {
        tReadings = reading->next;
        WaitForSingleObject(reading->thread, INFINITE);
        CloseHandle(reading->thread);
        DeleteCriticalSection(&reading->lock);
        delete reading;
    }
}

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

