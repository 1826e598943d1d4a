// A port page's wait for the network or a device: the work on a thread of its own, the page's
// thread meanwhile painting and taking input on the sheet under the wait pointer, a line on the
// page saying what it waits for once the wait has lasted, and the sheet's Cancel ending the wait
// at once; or, for what fills a page as it is shown, the page shown at once and filled in when
// the work reports.
#include <atomic>
#include <memory>

#include "commctrl.h"
#include "portui.h"

namespace {

// How long a wait goes on under the pointer alone before its line shows.
constexpr UINT kWaitLineMs = 1000;
// A poll's pause, and the template of the window of a wait that has no sheet to show it on.
constexpr DWORD kPollMs = 100;
constexpr int kWaitWindow = 103;

// Set while a port page waits for its work (one sheet at a time), and once its Cancel came.
bool busy = false;
bool cancelled = false;

// Keys and characters, mouse buttons and the wheel, and the caption bar's commands.
bool IsInput(UINT message)
{
    return (message >= WM_KEYDOWN && message <= 0x109) || (message > WM_MOUSEMOVE && message <= 0x20E) ||
           message == WM_SYSCOMMAND;
}

// Lets go of a worker's thread. One whose work has ended is about to leave and is waited for; one
// still at its work (a printer that keeps its answer, a wait cancelled) is left to end on its own,
// and since it then runs the library's code after the sheet's caller may have unloaded it, the
// library stays loaded for the rest of the process.
void LetGo(HANDLE thread, bool workEnded)
{
    if (workEnded) {
        WaitForSingleObject(thread, INFINITE);
    } else if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&PmModule), &module);
    }
    CloseHandle(thread);
}

// How the thread's wait for its work ended.
enum class WaitEnd { Ended, Cancelled, Quit };

// Runs the thread's messages until `ended` or a cancel (PmCancelWait) under the wait pointer. Input
// counts only for `root` and its controls; past a second `line` says `whatId` and `shown` shows.
WaitEnd RunWait(HWND root, HWND line, HWND shown, UINT whatId, const std::function<bool()>& ended)
{
    const HCURSOR pointer = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    const UINT_PTR timer = shown != nullptr ? SetTimer(nullptr, 0, kWaitLineMs, nullptr) : 0;
    busy = true;
    cancelled = false;
    bool quit = false;
    int quitCode = 0;
    MSG msg;
    while (!cancelled && !ended()) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            quit = true;
            quitCode = int(msg.wParam);
            break;
        }
        if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == timer) {
            KillTimer(nullptr, timer);
            WCHAR text[128] = {};
            LoadStringW(PmModule(), whatId, text, 128);
            if (line != nullptr) SetWindowTextW(line, text);
            ShowWindow(shown, shown == line ? SW_SHOWNA : SW_SHOW);
            continue;
        }
        // Input for other windows is dropped, as it would be behind a modal window. The root's own
        // keys and buttons act: Cancel, Esc and the close box end the wait.
        if (IsInput(msg.message) && (root == nullptr || (msg.hwnd != root && !IsChild(root, msg.hwnd)))) continue;
        if (root == nullptr || !IsDialogMessageW(root, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (timer != 0) KillTimer(nullptr, timer);
    if (shown != nullptr) ShowWindow(shown, SW_HIDE);
    busy = false;
    SetCursor(pointer);
    const WaitEnd end = quit ? WaitEnd::Quit : cancelled ? WaitEnd::Cancelled : WaitEnd::Ended;
    cancelled = false;
    // A quit leaves the work unfinished as a cancel does, and is the caller's loop's to end.
    if (quit) PostQuitMessage(quitCode);
    return end;
}

// A page's wait: false on the sheet's Cancel (the sheet is then cancelled once the page's current
// notification has returned) or a quit (the sheet left to it).
bool WaitOnPage(HWND page, UINT whatId, const std::function<bool()>& ended)
{
    const HWND sheet = GetAncestor(page, GA_ROOT), line = GetDlgItem(page, IDC_PM_WAIT);
    const WaitEnd end = RunWait(sheet, line, line, whatId, ended);
    if (end == WaitEnd::Cancelled) PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    return end == WaitEnd::Ended;
}

struct BusyWork {
    std::function<void()> work;
    DWORD waiter;
    std::atomic<bool> done{false};
};

DWORD WINAPI RunBusyWork(LPVOID parameter)
{
    std::unique_ptr<std::shared_ptr<BusyWork>> owned(static_cast<std::shared_ptr<BusyWork>*>(parameter));
    const std::shared_ptr<BusyWork> job = *owned;
    job->work();
    job->done = true;
    // Wakes the page's thread from its wait for a message (a thread message: the page may be gone).
    PostThreadMessageW(job->waiter, WM_NULL, 0, 0);
    return 0;
}

// Starts the job's work on a thread of its own; nullptr when there is no thread to spare.
HANDLE StartBusyWork(const std::shared_ptr<BusyWork>& job)
{
    job->waiter = GetCurrentThreadId();
    auto* shared = new std::shared_ptr<BusyWork>(job);
    HANDLE thread = CreateThread(nullptr, 0, RunBusyWork, shared, 0, nullptr);
    if (thread == nullptr) delete shared;
    return thread;
}

// The window of a wait that has no sheet yet: its Cancel, Esc and close box end the wait.
INT_PTR CALLBACK WaitWindowProc(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) return TRUE;
    if ((message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE) {
        PmCancelWait();
        return TRUE;
    }
    return FALSE;
}

// The page's message that its reading has ended.
constexpr UINT kReadingDone = WM_APP + 1;

struct Reading {
    std::function<void()> work;  // the worker's
    std::function<void()> done;  // the page's thread's
    HWND page;
    UINT whatId;
    HANDLE thread = nullptr;
    CRITICAL_SECTION lock = {};
    bool pageGone = false;  // under `lock`: the worker then no longer posts to the page
    bool reported = false;  // the page's thread's
    std::atomic<bool> workEnded{false};
    Reading(std::function<void()> w, std::function<void()> d, HWND p, UINT what)
        : work(std::move(w)), done(std::move(d)), page(p), whatId(what)
    {
        InitializeCriticalSection(&lock);
    }
    ~Reading() { DeleteCriticalSection(&lock); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
};

// The readings started on this thread, let go of after its sheet has closed; each is shared with
// its worker. A plain pointer: a thread-local object with a destructor would keep the library
// loaded until the thread ends.
struct ReadingLink {
    std::shared_ptr<Reading> reading;
    ReadingLink* next;
};
thread_local ReadingLink* tReadings = nullptr;

Reading* ReadingOf(HWND page) { return reinterpret_cast<Reading*>(GetWindowLongPtrW(page, GWLP_USERDATA)); }

DWORD WINAPI RunReading(LPVOID parameter)
{
    std::unique_ptr<std::shared_ptr<Reading>> owned(static_cast<std::shared_ptr<Reading>*>(parameter));
    const std::shared_ptr<Reading> reading = *owned;
    reading->work();
    reading->workEnded = true;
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

HMODULE PmModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&PmModule), &module);
    return module;
}

void PmStartReading(HWND page, UINT whatId, std::function<void()> work, std::function<void()> done)
{
    auto reading = std::make_shared<Reading>(std::move(work), std::move(done), page, whatId);
    auto* shared = new std::shared_ptr<Reading>(reading);
    reading->thread = CreateThread(nullptr, 0, RunReading, shared, 0, nullptr);
    if (reading->thread == nullptr) {
        delete shared;
        // No thread to spare: read on the page's thread, as a page that cannot do better.
        reading->work();
        reading->done();
        return;
    }
    tReadings = new ReadingLink{reading, tReadings};
    SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reading.get()));
}

bool PmFinishReading(HWND page)
{
    Reading* reading = ReadingOf(page);
    if (reading == nullptr || reading->reported) return true;
    // The reading's report, posted to the page, fills it within the wait.
    if (!WaitOnPage(page, reading->whatId, [page] { return ReadingOf(page) == nullptr || ReadingOf(page)->reported; }))
        return false;
    Report(page);
    return true;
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
    while (ReadingLink* link = tReadings) {
        tReadings = link->next;
        LetGo(link->reading->thread, link->reading->workEnded);
        delete link;
    }
}

bool PmPageBusy() { return busy; }

void PmCancelWait()
{
    cancelled = true;
    // A cancel sent to the page is run within the wait's GetMessage, which goes on waiting for a
    // posted message.
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

bool PmWhileBusy(HWND page, UINT whatId, std::function<void()> work)
{
    auto job = std::make_shared<BusyWork>();
    job->work = std::move(work);
    HANDLE thread = StartBusyWork(job);
    if (thread == nullptr) {
        job->work();
        return true;
    }
    const bool done = WaitOnPage(page, whatId, [&job] { return job->done.load(); });
    LetGo(thread, job->done);
    return done;
}

PmPollEnd PmPollApart(HWND owner, UINT whatId, ULONGLONG limitMs, std::function<bool()> poll)
{
    // Shared with the worker, which a cancelled wait leaves to end on its own.
    struct Polling {
        std::function<bool()> poll;
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        PmPollEnd end = PmPollEnd::Cancelled;  // the worker's until it has ended
        explicit Polling(std::function<bool()> p) : poll(std::move(p)) {}
        ~Polling()
        {
            if (stop != nullptr) CloseHandle(stop);
        }
        Polling(const Polling&) = delete;
        Polling& operator=(const Polling&) = delete;
    };
    auto polling = std::make_shared<Polling>(std::move(poll));
    // By the clock, so that a poll that comes late never stretches the wait.
    const ULONGLONG giveUp = GetTickCount64() + limitMs;
    auto job = std::make_shared<BusyWork>();
    job->work = [polling, giveUp] {
        for (;;) {
            if (polling->poll()) {
                polling->end = PmPollEnd::Ready;
                return;
            }
            if (GetTickCount64() >= giveUp) {
                polling->end = PmPollEnd::TimedOut;
                return;
            }
            // A cancel wakes the worker at once, so that it lets go of what it polls.
            if (polling->stop == nullptr) {
                Sleep(kPollMs);
            } else if (WaitForSingleObject(polling->stop, kPollMs) != WAIT_TIMEOUT) {
                return;
            }
        }
    };
    HANDLE thread = StartBusyWork(job);
    if (thread == nullptr) {
        job->work();
        return polling->end;
    }
    // The window shows once the wait has lasted; until then the wait pointer alone says it.
    const HWND window = CreateDialogParamW(PmModule(), MAKEINTRESOURCEW(kWaitWindow), owner, WaitWindowProc, 0);
    const WaitEnd end = RunWait(window, window != nullptr ? GetDlgItem(window, IDC_PM_WAIT) : nullptr, window, whatId,
                                [&job] { return job->done.load(); });
    if (window != nullptr) DestroyWindow(window);
    if (end != WaitEnd::Ended && polling->stop != nullptr) SetEvent(polling->stop);
    const bool done = job->done;
    LetGo(thread, done);
    return done && end == WaitEnd::Ended ? polling->end : PmPollEnd::Cancelled;
}
