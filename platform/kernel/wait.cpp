/*
 * Blocks threads on kernel objects until these are signaled or time runs out. A single
 * process-wide lock guards the queue of waiters and the acquiring of objects. A thread first tries
 * to take its objects itself, and otherwise queues a record on its own stack and sleeps on the
 * shared condition. NotifyWaiters then acquires on behalf of queued threads, marks their records
 * done and unlinks them, so a woken thread has only to return its result. Objects that need
 * polling are also retried by the waiting thread itself.
 */
#include <algorithm>
#include <list>

#include "kernel.h"
#include "qvplat/settle.h"
#include "qvplat/timescale.h"
#include "qvwait.h"

namespace qvplat {
namespace {

// One blocked call. It lives on the waiting thread's stack while the queue holds a bare pointer to
// it, so it must be off the queue before that call returns. Other threads write it under the wait
// lock.
struct Waiter {
    // Shared ownership keeps the objects alive for the whole wait, even if a handle is closed
    // meanwhile.
    std::vector<std::shared_ptr<KernelObject>> objects;
    bool waitAll = false;
    bool unending = false;  // without time-out
    kernel::ThreadObject* thread = nullptr;
    // Once true, the objects have already been acquired and result is final; trying again would
    // consume them twice.
    bool done = false;
    DWORD result = WAIT_FAILED;
};

struct WaitState {
    // Recursive because acquiring an object under this lock may call NotifyWaiters, which locks it
    // again.
    std::recursive_mutex lock;
    std::condition_variable_any condition;
    std::list<Waiter*> waiters;  // first come, first served
    // The thread that TrySatisfy is acquiring for, which need not be the running one; null outside
    // such an attempt.
    kernel::ThreadObject* satisfyingFor = nullptr;
    bool inPass = false;
    bool passAgain = false;
};

// Never destroyed: threads that exit while the process ends still signal their objects.
WaitState& State()
{
    static WaitState* state = new WaitState;
    return *state;
}

// Acquires the objects of `waiter` if its wait is satisfied now. With the wait lock held.
bool TrySatisfy(Waiter& waiter)
{
    WaitState& state = State();
    kernel::ThreadObject* previous = state.satisfyingFor;
    state.satisfyingFor = waiter.thread;
    const DWORD count = static_cast<DWORD>(waiter.objects.size());
    if (waiter.waitAll) {
        // Every object is checked before the first is acquired, so a wait for all never holds just
        // some of them.
        waiter.done = std::all_of(waiter.objects.begin(), waiter.objects.end(),
                                  [](const auto& object) { return object->IsSignaled(); });
        if (waiter.done) {
            waiter.result = WAIT_OBJECT_0;
            // All objects are acquired and their abandoned marks taken, but only the first marked
            // index is reported: with 1 and 2 abandoned out of three, the result is
            // WAIT_ABANDONED_0 + 1.
            for (DWORD i = 0; i < count; ++i) {
                waiter.objects[i]->Acquire();
                if (waiter.objects[i]->TakeAbandoned() && waiter.result == WAIT_OBJECT_0)
                    waiter.result = WAIT_ABANDONED_0 + i;
            }
        }
    } else {
        // The lowest index wins and the loop stops there: if objects 1 and 2 are both signaled, 1
        // is acquired and 2 stays untouched.
        for (DWORD i = 0; i < count && !waiter.done; ++i) {
            if (!waiter.objects[i]->TryAcquire()) continue;
            waiter.result = (waiter.objects[i]->TakeAbandoned() ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
            waiter.done = true;
        }
    }
    // Put back rather than cleared, so that a nested attempt leaves the outer one's thread in
    // place.
    state.satisfyingFor = previous;
    return waiter.done;
}

}  // namespace

std::recursive_mutex& WaitLock() { return State().lock; }

void NotifyWaiters()
{
    WaitState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    // An Acquire that signals something else lands here again; the outer pass repeats instead.
    if (state.inPass) {
        // The lock is held for the whole pass, so only a nested call on the same thread gets here.
        // Walking the list now could erase the entry the outer loop stands on.
        state.passAgain = true;
        return;
    }
    state.inPass = true;
    // Starts over from the front after a nested signal, since a waiter already passed over may be
    // satisfiable now.
    do {
        state.passAgain = false;
        for (auto waiter = state.waiters.begin(); waiter != state.waiters.end();) {
            if (TrySatisfy(**waiter)) {
                if ((*waiter)->unending && settle::Driven()) settle::Woken((*waiter)->thread->id);
                // The record stays valid after this, as its thread cannot return before it gets
                // the lock back.
                waiter = state.waiters.erase(waiter);
            } else {
                ++waiter;
            }
        }
    } while (state.passAgain);
    state.inPass = false;
    // Threads suspended at their start share the condition too.
    state.condition.notify_all();
}

// A snapshot taken under the wait lock: waits with a time-out are left out, and each entry lists
// one ender per object, in the order of the wait.
std::vector<settle::WaitWithoutEnd> settle::WaitsWithoutEnd()
{
    WaitState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    std::vector<WaitWithoutEnd> found;
    for (const Waiter* waiter : state.waiters) {
        if (!waiter->unending || waiter->done) continue;
        WaitWithoutEnd wait{waiter->thread->id, {}};
        for (const auto& object : waiter->objects) wait.enders.push_back(object->Ender());
        found.push_back(std::move(wait));
    }
    return found;
}

namespace kernel {

// Lets an object find out who is acquiring it when the signaling thread does the work for a
// sleeping one. It takes no lock itself, so call it with the wait lock held.
ThreadObject& WaiterThread()
{
    ThreadObject* waiter = State().satisfyingFor;
    return waiter != nullptr ? *waiter : *CurrentThread();
}

// To be waited on with WaitLock. Wake-ups are broadcast to all users, so each must recheck its own
// state.
std::condition_variable_any& WaitCondition() { return State().condition; }

}  // namespace kernel
}  // namespace qvplat

using namespace qvplat;

namespace {

// Checks every handle before queueing anything, so a bad one fails the call with no object
// acquired.
DWORD WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD maximum)
try {
    if (count == 0 || count > maximum || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Waiter waiter;
    waiter.waitAll = waitAll != FALSE;
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<KernelObject> object = LookupHandle(handles[i]);
        if (!object || !object->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Waiting for all of an object twice would consume it twice.
        if (waiter.waitAll &&
            std::find(waiter.objects.begin(), waiter.objects.end(), object) != waiter.objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        waiter.objects.push_back(std::move(object));
    }
    std::shared_ptr<kernel::ThreadObject> self = kernel::CurrentThread();
    waiter.thread = self.get();
    // Fixed before the lock is taken, so time spent getting the lock counts towards the time-out.
    // At a scale of 0.01, 2000 ms end after 20 real ms.
    const auto deadline = RealDeadline(milliseconds);

    WaitState& state = State();
    std::unique_lock<std::recursive_mutex> lock(state.lock);
    if (TrySatisfy(waiter)) return waiter.result;
    // A zero time-out is a single try and never enters the queue.
    if (milliseconds == 0) return WAIT_TIMEOUT;
    waiter.unending = milliseconds == INFINITE;
    state.waiters.push_back(&waiter);
    // One such object is enough to make the whole wait poll.
    const bool polling = std::any_of(waiter.objects.begin(), waiter.objects.end(),
                                     [](const auto& object) { return object->NeedsPolling(); });
    while (!waiter.done) {
        if (polling) {
            // Another process's signal is looked for every millisecond.
            const auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
            state.condition.wait_until(lock, next);
            // NotifyWaiters may have finished this wait during the sleep, and has then unlinked it
            // too; hence the look at done before trying again.
            if (!waiter.done && TrySatisfy(waiter)) {
                if (waiter.unending && settle::Driven()) settle::Woken(waiter.thread->id);
                state.waiters.remove(&waiter);
            }
            // Tested after the last try, so a signal found right at the deadline still wins over
            // the time-out.
            if (!waiter.done && milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) {
                state.waiters.remove(&waiter);
                return WAIT_TIMEOUT;
            }
        } else if (milliseconds == INFINITE) {
            // A wake-up meant for another waiter, or a spurious one, just goes round the loop
            // again.
            state.condition.wait(lock);
        } else if (state.condition.wait_until(lock, deadline) == std::cv_status::timeout && !waiter.done) {
            // Reached only if the wait is still unsatisfied with the lock held again. Had it been
            // satisfied at the last moment, reporting a time-out would lose the acquired objects.
            state.waiters.remove(&waiter);
            return WAIT_TIMEOUT;
        }
    }
    return waiter.result;
} catch (...) {
    return qvplat::Failed(WAIT_FAILED);
}

}  // namespace

QVAPI DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return WaitForObjects(count, handles, waitAll, milliseconds, MAXIMUM_WAIT_OBJECTS);
}

QVAPI DWORD QvWaitForManyObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return WaitForObjects(count, handles, waitAll, milliseconds, QV_MAXIMUM_MANY_WAIT_OBJECTS);
}

QVAPI DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    // With one handle the index is 0, so success is plain WAIT_OBJECT_0 or WAIT_ABANDONED_0.
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
