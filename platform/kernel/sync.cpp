/*
 * Implements the Win32 event, mutex and semaphore calls. Events and mutexes with a non-empty name
 * go to the objects of shared_sync.h; those without one, and semaphores named or not, are the
 * KernelObject classes below. Setting, resetting or pulsing an event and releasing a mutex try the
 * shared object first and turn to the local one on -1. These calls change state under WaitLock()
 * and, where that can end a wait, call NotifyWaiters() before letting the lock go. An owned mutex
 * is also listed in its thread's ownedMutexes, from which AbandonMutexes() frees it when the
 * thread ends.
 */
#include "kernel.h"
#include "shared_sync.h"

namespace qvplat::kernel {
namespace {

class EventObject final : public KernelObject {
public:
    EventObject(bool manualReset, bool signaled) : manualReset(manualReset), signaled(signaled) {}
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return signaled; }
    // Taking a manual-reset event leaves it signalled; an auto-reset one is used up by the first
    // wait.
    void Acquire() override
    {
        if (!manualReset) signaled = false;
    }
    WaitEnder Ender() const override { return {WaitEnder::Act, 0}; }

    const bool manualReset;
    bool signaled;
};

class MutexObject final : public KernelObject {
public:
    bool IsWaitable() const override { return true; }
    // True for the owner as well, so a thread can wait again on a mutex it holds without blocking
    // itself.
    bool IsSignaled() const override { return owner == 0 || owner == WaiterThread().id; }
    void Acquire() override
    {
        ThreadObject& thread = WaiterThread();
        // The first take lists the mutex for the thread, by weak reference so that the list
        // doesn't keep it alive; repeats just count. Created owned and then waited on once, it has
        // recursion 2 and needs two releases.
        if (owner != thread.id) {
            owner = thread.id;
            thread.ownedMutexes.push_back(weak_from_this());
        }
        ++recursion;
    }
    // Reads and clears the flag, so one abandonment is reported to one taker.
    bool TakeAbandoned() override
    {
        const bool was = abandoned;
        abandoned = false;
        return was;
    }
    WaitEnder Ender() const override { return owner != 0 ? WaitEnder{WaitEnder::Thread, owner} : WaitEnder{WaitEnder::Act, 0}; }

    DWORD owner = 0;
    DWORD recursion = 0;
    bool abandoned = false;
};

class SemaphoreObject final : public KernelObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : count(count), maximum(maximum) {}
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return count > 0; }
    // Has no check of its own: called with the count at 0 it would leave -1, so IsSignaled() must
    // hold first.
    void Acquire() override { --count; }
    WaitEnder Ender() const override { return {WaitEnder::Act, 0}; }

    LONG count;
    const LONG maximum;
};

// Changes an event's state under the wait lock and hands it to the waiters.
BOOL ChangeEvent(HANDLE handle, bool signal, bool pulse)
{
    if (int shared = ChangeSharedEvent(handle, signal, pulse); shared >= 0) return shared;
    std::shared_ptr<EventObject> event = LookupHandleAs<EventObject>(handle);
    if (!event) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(WaitLock());
    event->signaled = signal;
    // The waiters must be told while signaled is still true; clearing a pulse first would leave
    // them nothing to take.
    if (signal) NotifyWaiters();
    // A pulse releases only the threads waiting at this moment (one for an auto-reset event).
    if (pulse) event->signaled = false;
    return TRUE;
}

}  // namespace

// Needs WaitLock() held and the waiters notified afterwards, as FinishThread() does.
void AbandonMutexes(ThreadObject& thread)
{
    for (const std::weak_ptr<KernelObject>& owned : thread.ownedMutexes) {
        // Shared mutexes are dealt with first because the cast below doesn't check the type. A
        // mutex already destroyed gives a null pointer and is skipped.
        if (AbandonSharedMutex(owned.lock(), thread)) continue;
        auto mutex = std::static_pointer_cast<MutexObject>(owned.lock());
        if (!mutex || mutex->owner != thread.id) continue;
        mutex->owner = 0;
        mutex->recursion = 0;
        mutex->abandoned = true;
    }
    thread.ownedMutexes.clear();
}

}  // namespace qvplat::kernel

using namespace qvplat;
using namespace qvplat::kernel;

QVAPI HANDLE CreateEventW(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (name != nullptr && name[0] != 0) return CreateSharedEvent(name, manualReset != FALSE, initialState != FALSE);
    return CreateSyncObject<EventObject>(
        name, [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); });
}

QVAPI HANDLE OpenEventW(DWORD /*access*/, BOOL /*inherit*/, LPCWSTR name)
{
    if (name != nullptr && name[0] != 0) return OpenSharedEvent(name);
    return OpenSyncObject<EventObject>(name);
}

QVAPI BOOL SetEvent(HANDLE event) { return ChangeEvent(event, true, false); }

QVAPI BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, false, false); }

QVAPI BOOL PulseEvent(HANDLE event) { return ChangeEvent(event, true, true); }

QVAPI HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL initialOwner, LPCWSTR name)
try {
    if (name != nullptr && name[0] != 0) return CreateSharedMutex(name, initialOwner != FALSE);
    std::shared_ptr<MutexObject> created;
    HANDLE handle = CreateSyncObject<MutexObject>(name, [&] {
        created = std::make_shared<MutexObject>();
        return created;
    });
    // An existing named mutex is opened as it is; only a new one starts owned by its creator.
    if (handle != nullptr && created && initialOwner) {
        // Acquire() rather than a bare owner assignment, so that the mutex joins ownedMutexes and
        // is abandoned if its creator ends.
        std::lock_guard<std::recursive_mutex> guard(WaitLock());
        created->Acquire();
    }
    return handle;
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI HANDLE OpenMutexW(DWORD /*access*/, BOOL /*inherit*/, LPCWSTR name)
{
    if (name != nullptr && name[0] != 0) return OpenSharedMutex(name);
    return OpenSyncObject<MutexObject>(name);
}

QVAPI BOOL ReleaseMutex(HANDLE handle)
{
    if (int shared = ReleaseSharedMutex(handle); shared >= 0) return shared;
    std::shared_ptr<MutexObject> mutex = LookupHandleAs<MutexObject>(handle);
    if (!mutex) return FALSE;
    std::shared_ptr<ThreadObject> self = CurrentThread();
    std::lock_guard<std::recursive_mutex> guard(WaitLock());
    // A free mutex has owner 0, which is no thread's id, so one release too many fails here too.
    if (mutex->owner != self->id) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--mutex->recursion == 0) {
        mutex->owner = 0;
        std::erase_if(self->ownedMutexes, [&](const auto& owned) { return owned.lock() == mutex; });
        NotifyWaiters();
    }
    return TRUE;
}

QVAPI HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES /*attributes*/, LONG initialCount, LONG maximumCount,
                              LPCWSTR name)
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateSyncObject<SemaphoreObject>(
        name, [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); });
}

QVAPI HANDLE OpenSemaphoreW(DWORD /*access*/, BOOL /*inherit*/, LPCWSTR name)
{
    return OpenSyncObject<SemaphoreObject>(name);
}

QVAPI BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount)
{
    std::shared_ptr<SemaphoreObject> semaphore = LookupHandleAs<SemaphoreObject>(handle);
    if (!semaphore) return FALSE;
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> guard(WaitLock());
    // Subtracting keeps the test from overflowing, as count + releaseCount could. At count 1 of 2,
    // releasing 2 fails because 2 > 1, and the count stays as it was.
    if (releaseCount > semaphore->maximum - semaphore->count) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previousCount != nullptr) *previousCount = semaphore->count;
    semaphore->count += releaseCount;
    NotifyWaiters();
    return TRUE;
}
