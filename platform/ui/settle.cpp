// The test driver's settled wait: the records it keeps while a driver is attached, and its
// verdict on a window's thread and the work that thread handed on. The rules are in
// qvplat/settle.h.
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "qvplat/settle.h"
#include "qvplat/threadown.h"

namespace qvplat::settle {

std::atomic<bool> gDriven{false};

namespace {

struct Started {
    DWORD creator;
    unsigned long long order;  // its start, or its latest wake from a rest
};

// A timer set as work for later (after the mark `order`) whose tick the thread has not yet taken
// in GetMessage.
struct Fresh {
    HWND window;
    UINT_PTR id;
    unsigned long long order;
};

struct Records {
    std::mutex lock;
    std::condition_variable idle;
    std::map<DWORD, Started> started;  // threads running their routines
    std::map<DWORD, std::vector<Fresh>> fresh;
    std::set<DWORD> restingOutside;
};

// Never destroyed: threads end while the process exits.
Records& Kept()
{
    static Records* records = new Records;
    return *records;
}

// The order of starts, wakes and timers; and a count of every change that can end a rest or
// queue work, by which a verdict pieced together from several looks is known to hold for one
// moment.
std::atomic<unsigned long long> gOrder{0};
std::atomic<unsigned long long> gChanges{0};

// Timers whose tick the calling thread handles.
QV_THREAD_OWN(std::vector<std::pair<HWND, UINT_PTR>> tTicking)

void Changed() { gChanges.fetch_add(1, std::memory_order_acq_rel); }

// What the threads of the process do at one moment, as far as the verdict needs it.
class Verdict {
public:
    Verdict(std::vector<WaitWithoutEnd> waits, std::set<DWORD> outside)
        : outside_(std::move(outside))
    {
        for (WaitWithoutEnd& wait : waits) waits_[wait.thread] = std::move(wait.enders);
    }

    // The thread waits for the act of someone else, for good as far as its own work goes.
    bool Waits(DWORD thread)
    {
        if (outside_.count(thread) != 0) return true;
        auto wait = waits_.find(thread);
        if (wait == waits_.end()) return false;
        if (!visiting_.insert(thread).second) return true;  // threads waiting for each other
        bool resting = true;
        for (const WaitEnder& ender : wait->second) {
            if (ender.kind == WaitEnder::Work ||
                (ender.kind == WaitEnder::Thread && ender.thread != thread && !Rests(ender.thread))) {
                resting = false;
                break;
            }
        }
        visiting_.erase(thread);
        return resting;
    }

    // Waits, or sleeps in GetMessage with nothing queued.
    bool Rests(DWORD thread)
    {
        if (Waits(thread)) return true;
        const QueueState queue = QueueStateOf(thread);
        return queue.exists && queue.idle && queue.empty;
    }

private:
    std::map<DWORD, std::vector<WaitEnder>> waits_;
    std::set<DWORD> outside_;
    std::set<DWORD> visiting_;
};

// The window's thread idle, and the work it handed on since the mark at rest or ended: its report
// is posted before it ends, so it is queued, or taken, by the time the work is seen gone.
bool Settled(DWORD windowThread, unsigned long long since)
{
    Records& kept = Kept();
    std::vector<WaitWithoutEnd> waits = WaitsWithoutEnd();
    std::vector<DWORD> workers;
    bool timerDue = false;
    std::set<DWORD> outside;
    {
        std::lock_guard<std::mutex> hold(kept.lock);
        outside = kept.restingOutside;
        std::vector<DWORD> starters = {windowThread};
        std::set<DWORD> seen = {windowThread};
        while (!starters.empty()) {
            const DWORD starter = starters.back();
            starters.pop_back();
            for (const auto& [id, started] : kept.started) {
                if (started.creator != starter || !seen.insert(id).second) continue;
                if (started.order > since) workers.push_back(id);
                starters.push_back(id);
            }
        }
        auto fresh = kept.fresh.find(windowThread);
        if (fresh != kept.fresh.end())
            timerDue = std::any_of(fresh->second.begin(), fresh->second.end(),
                                   [since](const Fresh& f) { return f.order > since; });
    }
    Verdict now(std::move(waits), std::move(outside));
    for (DWORD worker : workers)
        if (!now.Rests(worker)) return false;
    // A window's thread whose windows are all gone (a worker that showed a dialog and closed
    // it), or that waits for someone else's act, has nothing left to settle. Otherwise nothing
    // may be queued, no timer set as work for later may be waiting for its tick, and the thread
    // sleeps in GetMessage or runs code of its own outside the handling of any message (where it
    // takes the driver's next call only from a loop of its own, with no message half handled).
    const QueueState queue = QueueStateOf(windowThread);
    if (!queue.exists || !queue.ownsWindows || now.Waits(windowThread)) return true;
    if (!queue.empty || timerDue) return false;
    return queue.idle || !queue.handling;
}

}  // namespace

void Attach(bool attached)
{
    Records& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (gDriven.load() == attached) return;
    if (!attached) {
        kept.started.clear();
        kept.fresh.clear();
        kept.restingOutside.clear();
    }
    gDriven = attached;
}

void ThreadStarted(DWORD creator)
{
    Records& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.started[GetCurrentThreadId()] = {creator, ++gOrder};
    Changed();
}

void ThreadEnded(DWORD thread)
{
    Records& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.started.erase(thread);
    kept.fresh.erase(thread);
    Changed();
}

void Woken(DWORD thread)
{
    Records& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    auto found = kept.started.find(thread);
    if (found != kept.started.end()) found->second.order = ++gOrder;
    Changed();
}

void Queued() { Changed(); }

void QueueIdle()
{
    Records& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.idle.notify_all();
}

void TimerSet(HWND window, UINT_PTR id)
{
    // Set again during its own tick: a poll going on.
    if (std::find(tTicking.begin(), tTicking.end(), std::make_pair(window, id)) != tTicking.end()) return;
    Records& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    std::vector<Fresh>& fresh = kept.fresh[GetCurrentThreadId()];
    auto found = std::find_if(fresh.begin(), fresh.end(), [&](const Fresh& f) { return f.window == window && f.id == id; });
    if (found != fresh.end())
        found->order = ++gOrder;
    else
        fresh.push_back({window, id, ++gOrder});
    Changed();
}

void TimerGone(HWND window, UINT_PTR id, bool anyId)
{
    Records& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    auto found = kept.fresh.find(GetCurrentThreadId());
    if (found == kept.fresh.end()) return;
    std::vector<Fresh>& fresh = found->second;
    fresh.erase(std::remove_if(fresh.begin(), fresh.end(),
                               [&](const Fresh& f) { return f.window == window && (anyId || f.id == id); }),
                fresh.end());
}

void TimerTicked(HWND window, UINT_PTR id) { TimerGone(window, id, false); }

Ticking::Ticking(HWND window, UINT_PTR id) : counted_(Driven())
{
    if (counted_) tTicking.emplace_back(window, id);
}

Ticking::~Ticking()
{
    if (counted_) tTicking.pop_back();
}

RestingOutside::RestingOutside(bool resting) : counted_(resting && Driven())
{
    if (!counted_) return;
    Records& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.restingOutside.insert(GetCurrentThreadId());
}

RestingOutside::~RestingOutside()
{
    if (!counted_) return;
    Records& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    kept.restingOutside.erase(GetCurrentThreadId());
    Changed();
}

unsigned long long Mark() { return gOrder.load(); }

bool WaitUntilSettled(DWORD thread, unsigned long long since, DWORD timeoutMs)
{
    // A window of the calling thread is served as the driver's calls are: nothing to wait for.
    if (thread == 0 || thread == GetCurrentThreadId()) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Records& kept = Kept();
    for (;;) {
        const unsigned long long changes = gChanges.load(std::memory_order_acquire);
        if (Settled(thread, since)) {
            // Nothing ended a rest or queued work while the verdict was made: it held throughout.
            if (gChanges.load(std::memory_order_acquire) == changes) return true;
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // A thread that ends, or starts to rest, is not announced: the short period covers it.
        std::unique_lock<std::mutex> hold(kept.lock);
        kept.idle.wait_until(hold, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
    }
}

}  // namespace qvplat::settle
