// One message queue per thread: posted messages, messages sent from other threads (run only while
// the owning thread pumps or waits in a send of its own), timers on the scaled clock, and the
// broadcast of WM_DEVMODECHANGE and its kind.
#include <algorithm>
#include <map>
#include <optional>

#include "display.h"
#include "qvplat/guard.h"
#include "qvplat/settle.h"
#include "qvplat/timescale.h"
#include "qvui.h"
#include "ui.h"
#include "qvutf16.h"
#include "qvplat/threadown.h"

namespace qvui {
namespace {

struct ThreadQueue;

struct SentMessage {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    bool abandoned = false;  // the sender stopped waiting
    std::shared_ptr<ThreadQueue> sender;
};

struct Timer {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    ULONGLONG due;
};

struct ThreadQueue {
    DWORD threadId = 0;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> inbox;
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
    // Asleep in GetMessage for want of input (a pause of its own that waits for a message in
    // WaitMessage is work under way; under lock); inside the handling of a message, nested so
    // many deep (counted only for a test driver: qvplat/settle.h).
    bool waiting = false;
    std::atomic<int> handling{0};
    // Owner thread only.
    std::vector<Timer> timers;
    int inSend = 0;
};

// The test driver's calls on a window's thread travel as this message, which no procedure sees.
constexpr UINT kRunMessage = 0xFFFFFFF0u;

std::mutex gQueuesLock;
auto& gQueues = *new std::map<DWORD, std::shared_ptr<ThreadQueue>>;
UINT_PTR gNextTimerId = 0x7FF0;

std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId, bool create)
{
    std::lock_guard<std::mutex> hold(gQueuesLock);
    auto found = gQueues.find(threadId);
    if (found != gQueues.end()) return found->second;
    if (!create) return nullptr;
    auto queue = std::make_shared<ThreadQueue>();
    queue->threadId = threadId;
    gQueues[threadId] = queue;
    return queue;
}

// The calling thread's queue, made on first use and retired when the thread ends: messages sent
// to it later fail instead of waiting for a thread that is gone.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder()
    {
        if (!queue) return;
        std::deque<std::shared_ptr<SentMessage>> pending;
        {
            std::lock_guard<std::mutex> hold(queue->lock);
            queue->alive = false;
            pending.swap(queue->inbox);
        }
        for (auto& sent : pending) {
            std::lock_guard<std::mutex> hold(sent->sender->lock);
            sent->done = true;
            sent->sender->wake.notify_all();
        }
        std::lock_guard<std::mutex> hold(gQueuesLock);
        gQueues.erase(queue->threadId);
    }
};
QV_THREAD_OWN(QueueHolder tQueue)

ThreadQueue& MyQueue()
{
    if (!tQueue.queue) tQueue.queue = QueueOf(GetCurrentThreadId(), true);
    return *tQueue.queue;
}

std::shared_ptr<ThreadQueue> MyQueuePtr()
{
    MyQueue();
    return tQueue.queue;
}

DWORD Now() { return static_cast<DWORD>(qvplat::ScaledMillisecondsSinceStart()); }

}  // namespace

HandlingMark::HandlingMark() : counted_(qvplat::settle::Driven())
{
    if (counted_) ++MyQueue().handling;
}
HandlingMark::~HandlingMark()
{
    if (counted_) --MyQueue().handling;
}

namespace {

// Runs the messages other threads sent to this one. True when any ran.
bool RunSentMessages()
{
    ThreadQueue& queue = MyQueue();
    bool ran = false;
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            if (queue.inbox.empty()) return ran;
            sent = queue.inbox.front();
            queue.inbox.pop_front();
        }
        ran = true;
        LRESULT result = 0;
        auto window = FindQuiet(sent->window);
        {
            const HandlingMark handling;
            if (sent->message == kRunMessage) {
                (*reinterpret_cast<const std::function<void()>*>(sent->lParam))();
            } else if (window) {
                ++queue.inSend;
                result = CallProc(window, sent->message, sent->wParam, sent->lParam);
                --queue.inSend;
            }
        }
        std::lock_guard<std::mutex> hold(sent->sender->lock);
        sent->result = result;
        sent->done = true;
        sent->sender->wake.notify_all();
    }
}

bool Matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax)
{
    if (window == reinterpret_cast<HWND>(-1)) {
        if (msg.hwnd != nullptr) return false;
    } else if (window != nullptr && msg.hwnd != window && !IsDescendant(window, msg.hwnd)) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0) return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

// Takes the next message for GetMessageW/PeekMessageW without waiting: the messages sent to the
// thread are run, then a posted message or the quit is taken. Painting comes next and timers last
// (TakeTimer), as in Windows.
bool TakeMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, bool remove)
{
    ThreadQueue& queue = MyQueue();
    RunSentMessages();
    // The display's events become the messages they make on their way out of the queue, in order.
    for (;;) {
        MSG raw;
        {
            std::lock_guard<std::mutex> hold(queue.lock);
            auto it = std::find_if(queue.posted.begin(), queue.posted.end(),
                                   [&](const MSG& m) { return Matches(m, window, filterMin, filterMax); });
            if (it == queue.posted.end() || it->message != kDisplayInput) break;
            raw = *it;
            queue.posted.erase(it);
        }
        MSG made;
        if (!TakeDisplayInput(raw, &made)) continue;
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.posted.push_front(made);
    }
    {
        std::lock_guard<std::mutex> hold(queue.lock);
        for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
            if (!Matches(*it, window, filterMin, filterMax)) continue;
            *msg = *it;
            if (remove) queue.posted.erase(it);
            return true;
        }
        if (queue.quit) {
            *msg = {nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, Now(), {0, 0}};
            if (remove) queue.quit = false;
            return true;
        }
    }
    return false;
}

// A timer that is due, without running anything else. `idleLoop`: taken by GetMessage, the
// thread's own loop, rather than by a pause of its own that looks for messages.
bool TakeTimer(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, bool remove, bool idleLoop = false)
{
    ThreadQueue& queue = MyQueue();
    const ULONGLONG now = qvplat::ScaledMillisecondsSinceStart();
    Timer* due = nullptr;
    for (Timer& t : queue.timers) {
        if (t.due <= now && (due == nullptr || t.due < due->due)) {
            MSG candidate = {t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), Now(), {0, 0}};
            if (Matches(candidate, window, filterMin, filterMax)) due = &t;
        }
    }
    if (due != nullptr) {
        *msg = {due->window, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), Now(), {0, 0}};
        // A timer that fell behind fires once, not once for every period it missed.
        if (remove) due->due = now + std::max<UINT>(due->elapse, 1);
        if (remove && idleLoop && qvplat::settle::Driven()) qvplat::settle::TimerTicked(due->window, due->id);
        return true;
    }
    return false;
}

// Sleeps until something arrives or the next timer is due. `idle`: the thread has nothing else to
// do meanwhile (GetMessage), rather than waiting for a message in the middle of work of its own.
void WaitForInput(bool idle)
{
    ThreadQueue& queue = MyQueue();
    ULONGLONG next = ~0ULL;
    for (const Timer& t : queue.timers) next = std::min(next, t.due);
    std::unique_lock<std::mutex> hold(queue.lock);
    auto ready = [&] { return !queue.inbox.empty() || !queue.posted.empty() || queue.quit; };
    const ULONGLONG now = qvplat::ScaledMillisecondsSinceStart();
    if (next != ~0ULL && next <= now) return;
    if (ready()) return;
    if (idle) {
        queue.waiting = true;
        if (qvplat::settle::Driven()) {
            hold.unlock();
            qvplat::settle::QueueIdle();
            hold.lock();
        }
    }
    if (next == ~0ULL) {
        queue.wake.wait(hold, ready);
    } else {
        queue.wake.wait_until(hold, qvplat::RealDeadline(static_cast<DWORD>(std::min<ULONGLONG>(next - now, 0x7FFFFFFF))),
                              ready);
    }
    queue.waiting = false;
}

bool PostTo(DWORD threadId, const MSG& msg)
{
    auto queue = QueueOf(threadId, false);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    std::lock_guard<std::mutex> hold(queue->lock);
    if (!queue->alive) return false;
    queue->posted.push_back(msg);
    if (qvplat::settle::Driven()) qvplat::settle::Queued();
    queue->wake.notify_all();
    return true;
}

// A send to a window of another thread: queued there and waited for, running the messages sent
// to this thread meanwhile so that two threads sending to each other do not deadlock.
bool SendAcross(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                LRESULT* result)
{
    auto target = QueueOf(window->threadId, false);
    if (!target) return false;
    auto sent = std::make_shared<SentMessage>();
    sent->window = window->handle;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->sender = MyQueuePtr();
    {
        std::lock_guard<std::mutex> hold(target->lock);
        if (!target->alive) return false;
        target->inbox.push_back(sent);
        if (qvplat::settle::Driven()) qvplat::settle::Queued();
        target->wake.notify_all();
    }
    const auto deadline = qvplat::RealDeadline(timeout);
    ThreadQueue& mine = MyQueue();
    for (;;) {
        RunSentMessages();
        std::unique_lock<std::mutex> hold(mine.lock);
        if (sent->done) {
            *result = sent->result;
            return true;
        }
        if (!mine.inbox.empty()) continue;
        if (mine.wake.wait_until(hold, deadline) == std::cv_status::timeout && !sent->done && mine.inbox.empty()) {
            hold.unlock();
            std::lock_guard<std::mutex> holdTarget(target->lock);
            auto& inbox = target->inbox;
            inbox.erase(std::remove(inbox.begin(), inbox.end(), sent), inbox.end());
            sent->abandoned = true;
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
    }
}

bool Send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, LRESULT* result)
{
    auto window = Find(handle);
    if (!window) return false;
    if (window->threadId == GetCurrentThreadId()) {
        *result = CallProc(window, message, wParam, lParam);
        return true;
    }
    return SendAcross(window, message, wParam, lParam, timeout, result);
}

std::mutex gBroadcastLock;
auto& gBroadcasts = *new std::vector<BroadcastRecord>;

void Broadcast(UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout)
{
    BroadcastRecord record;
    record.message = message;
    record.wParam = wParam;
    record.flags = flags;
    record.timeout = timeout;
    if ((message == WM_DEVMODECHANGE) && lParam != 0) record.text = reinterpret_cast<LPCWSTR>(lParam);
    {
        std::lock_guard<std::mutex> hold(gBroadcastLock);
        gBroadcasts.push_back(record);
    }
    for (HWND top : TopLevelWindows()) {
        LRESULT ignored = 0;
        Send(top, message, wParam, lParam, timeout, &ignored);
    }
}

}  // namespace

std::vector<BroadcastRecord> Broadcasts()
{
    std::lock_guard<std::mutex> hold(gBroadcastLock);
    return gBroadcasts;
}

void ClearBroadcasts()
{
    std::lock_guard<std::mutex> hold(gBroadcastLock);
    gBroadcasts.clear();
}

bool RunOnWindowThread(HWND handle, const std::function<void()>& call)
{
    auto window = Find(handle);
    if (!window) return false;
    if (window->threadId == GetCurrentThreadId()) {
        call();
        return true;
    }
    LRESULT ignored = 0;
    return SendAcross(window, kRunMessage, 0, reinterpret_cast<LPARAM>(&call), INFINITE, &ignored);
}

void EnsureThreadQueue() { MyQueue(); }

void KillTimersOf(HWND window)
{
    if (qvplat::settle::Driven()) qvplat::settle::TimerGone(window, 0, true);
    auto& timers = MyQueue().timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
                 timers.end());
}

bool RunModalLoop(HWND dialog, const std::function<bool()>& done)
{
    MSG msg;
    while (!done()) {
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (dialog == nullptr || !IsWindow(dialog) || !IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

}  // namespace qvui

using namespace qvui;

qvplat::settle::QueueState qvplat::settle::QueueStateOf(DWORD threadId)
{
    qvplat::settle::QueueState state;
    auto queue = QueueOf(threadId, false);
    if (!queue) return state;
    state.exists = true;
    for (HWND top : TopLevelWindows()) {
        auto w = FindQuiet(top);
        if (w && w->threadId == threadId) state.ownsWindows = true;
    }
    std::lock_guard<std::mutex> hold(queue->lock);
    state.idle = queue->waiting;
    state.empty = queue->posted.empty() && queue->inbox.empty();
    state.handling = queue->handling > 0;
    return state;
}

QVAPI LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == HWND_BROADCAST) {
        Broadcast(message, wParam, lParam, 0, INFINITE);
        return 0;
    }
    LRESULT result = 0;
    Send(window, message, wParam, lParam, INFINITE, &result);
    return result;
}

QVAPI LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                                  PDWORD_PTR result)
{
    if (window == HWND_BROADCAST) {
        Broadcast(message, wParam, lParam, flags, timeout);
        if (result != nullptr) *result = 0;
        return TRUE;
    }
    LRESULT answer = 0;
    if (!Send(window, message, wParam, lParam, timeout, &answer)) return 0;
    if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
    return TRUE;
}

QVAPI BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == nullptr) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
    if (window == HWND_BROADCAST) {
        for (HWND top : TopLevelWindows()) PostMessageW(top, message, wParam, lParam);
        return TRUE;
    }
    auto w = Find(window);
    if (!w) return FALSE;
    return PostTo(w->threadId, {window, message, wParam, lParam, Now(), {0, 0}});
}

QVAPI BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostTo(threadId, {nullptr, message, wParam, lParam, Now(), {0, 0}});
}

QVAPI void PostQuitMessage(int exitCode)
{
    ThreadQueue& queue = MyQueue();
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.quit = true;
    queue.quitCode = exitCode;
    queue.wake.notify_all();
}

QVAPI BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax)
{
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    qvplat::guard::Pumping();
    // What the messages sent meanwhile change is painted before the thread sleeps: a sent message
    // that arrives while it paints wakes it again (WaitForInput returns at once), so it is run
    // and painted in the next round rather than left for whatever input comes next.
    while (!TakeMessage(msg, window, filterMin, filterMax, true)) {
        DisplayIdle();
        if (TakeTimer(msg, window, filterMin, filterMax, true, true)) break;
        WaitForInput(true);
    }
    return msg->message != WM_QUIT;
}

QVAPI BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove)
{
    if (msg == nullptr) return FALSE;
    qvplat::guard::Pumping();
    if (TakeMessage(msg, window, filterMin, filterMax, (remove & PM_REMOVE) != 0)) return TRUE;
    DisplayIdle();
    return TakeTimer(msg, window, filterMin, filterMax, (remove & PM_REMOVE) != 0);
}

QVAPI BOOL WaitMessage(void)
{
    DisplayIdle();
    WaitForInput(false);
    return TRUE;
}

QVAPI BOOL TranslateMessage(const MSG* msg)
{
    // A key from the display brings the characters it typed; they come next, before anything else
    // queued. The test driver delivers its characters itself.
    if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    const std::u16string text = TakeKeyText();
    ThreadQueue& queue = MyQueue();
    std::lock_guard<std::mutex> hold(queue.lock);
    const UINT character = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    for (auto c = text.rbegin(); c != text.rend(); ++c)
        queue.posted.push_front({msg->hwnd, character, static_cast<WPARAM>(*c), msg->lParam, msg->time, msg->pt});
    return TRUE;
}

QVAPI LRESULT DispatchMessageW(const MSG* msg)
{
    if (msg == nullptr) return 0;
    const HandlingMark handling;
    std::optional<qvplat::settle::Ticking> ticking;
    if (msg->message == WM_TIMER) ticking.emplace(msg->hwnd, msg->wParam);
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    auto window = FindQuiet(msg->hwnd);
    if (!window || window->threadId != GetCurrentThreadId()) return 0;
    return CallProc(window, msg->message, msg->wParam, msg->lParam);
}

QVAPI BOOL InSendMessage(void) { return MyQueue().inSend > 0; }
QVAPI BOOL ReplyMessage(LRESULT) { return FALSE; }

QVAPI UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    if (window != nullptr) {
        auto w = Find(window);
        if (!w || w->threadId != GetCurrentThreadId()) return 0;
    }
    elapse = std::max<UINT>(elapse, USER_TIMER_MINIMUM);
    ThreadQueue& queue = MyQueue();
    auto& timers = queue.timers;
    if (window == nullptr) id = ++gNextTimerId;
    if (qvplat::settle::Driven()) qvplat::settle::TimerSet(window, id);
    const ULONGLONG due = qvplat::ScaledMillisecondsSinceStart() + elapse;
    for (Timer& t : timers) {
        if (t.window == window && t.id == id) {
            t = {window, id, elapse, proc, due};
            return window == nullptr ? id : 1;
        }
    }
    timers.push_back({window, id, elapse, proc, due});
    return window == nullptr ? id : (id != 0 ? id : 1);
}

QVAPI BOOL KillTimer(HWND window, UINT_PTR id)
{
    ThreadQueue& queue = MyQueue();
    auto& timers = queue.timers;
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers.end()) return FALSE;
    timers.erase(it);
    if (qvplat::settle::Driven()) qvplat::settle::TimerGone(window, id, false);
    return TRUE;
}

QVAPI UINT RegisterWindowMessageW(LPCWSTR name)
{
    static std::mutex lock;
    static auto& names = *new std::map<std::u16string, UINT>;
    if (name == nullptr) return 0;
    std::u16string key(name);
    for (auto& c : key) c = qv::UpperChar(c);
    std::lock_guard<std::mutex> hold(lock);
    auto found = names.find(key);
    if (found != names.end()) return found->second;
    UINT id = 0xC000 + static_cast<UINT>(names.size());
    names[key] = id;
    return id;
}
