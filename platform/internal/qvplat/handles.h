// Kernel objects behind HANDLE values. Every platform area that hands out a HANDLE (events,
// threads, files, mappings, pipes, processes, ...) derives its object from KernelObject and
// registers it here, so CloseHandle and the wait functions work on all of them alike.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "windows.h"

namespace qvplat {

// Who ends a wait without time-out for an object, as the test driver's settled wait judges it
// (qvplat/settle.h): work under way that ends by itself (a process, a device), an act of another
// that may never come (an event, a semaphore), or the work of one thread (the thread itself, a
// mutex's owner).
struct WaitEnder {
    enum Kind { Work, Act, Thread } kind = Work;
    DWORD thread = 0;
};

class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject() = default;

    // Waitable objects override these. IsSignaled, Acquire and TakeAbandoned are called with the
    // wait lock (WaitLock()) held, possibly on another thread than the waiter's: a thread that
    // signals an object hands it straight to the threads already waiting for it (this is what
    // makes PulseEvent and wait-all exact). Acquire consumes the signal of an auto-reset object
    // or takes ownership of a mutex for the waiting thread. None of them may block.
    virtual bool IsWaitable() const { return false; }
    virtual bool IsSignaled() const { return false; }
    virtual void Acquire() {}
    // True when the object was a mutex abandoned by its owner (WAIT_ABANDONED).
    virtual bool TakeAbandoned() { return false; }
    // Takes the object if it is signalled, in one step (objects shared with other processes,
    // whose state can change between IsSignaled and Acquire, override it).
    virtual bool TryAcquire()
    {
        if (!IsSignaled()) return false;
        Acquire();
        return true;
    }
    // Objects that another process signals, which no NotifyWaiters of this process announces.
    virtual bool NeedsPolling() const { return false; }
    // With the wait lock held.
    virtual WaitEnder Ender() const { return {}; }
    // Called once when the last handle to the object is closed, outside every platform lock.
    virtual void OnLastHandleClosed() {}
};

// Registers an object and returns a new handle to it (never NULL or INVALID_HANDLE_VALUE).
QVCPP HANDLE NewHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or nullptr (with ERROR_INVALID_HANDLE set) for a bad handle.
// GetCurrentThread()'s pseudo handle gives the calling thread; GetCurrentProcess()'s gives
// nullptr, because its value is INVALID_HANDLE_VALUE, which callers mostly pass by mistake.
QVCPP std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    std::shared_ptr<KernelObject> object = LookupHandle(handle);
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(object);
    if (object && !typed) SetLastError(ERROR_INVALID_HANDLE);
    return typed;
}

// Named objects (events, mutexes, semaphores, mappings) share one namespace per process; names
// are compared with case, as Windows does. CreateNamedHandle returns a new handle to the object
// of that name when one exists and `sameType` accepts it (ERROR_ALREADY_EXISTS set), otherwise
// to the object `create` makes (ERROR_SUCCESS set). A name held by another type of object gives
// nullptr with ERROR_INVALID_HANDLE. `create` runs under the handle table's lock and must not
// call back into it. A name is free again once the last handle to its object is closed.
using KernelObjectTypeCheck = std::function<bool(const KernelObject&)>;
QVCPP HANDLE CreateNamedHandle(const std::u16string& name, const KernelObjectTypeCheck& sameType,
                               const std::function<std::shared_ptr<KernelObject>()>& create);
// A new handle to the named object; nullptr with ERROR_FILE_NOT_FOUND when there is none.
QVCPP HANDLE OpenNamedHandle(const std::u16string& name, const KernelObjectTypeCheck& sameType);

// One lock and one condition serve every wait: an object that becomes signalled calls
// NotifyWaiters() after changing its state (with WaitLock() held or not). Never wait for a
// kernel object while holding WaitLock().
QVCPP std::recursive_mutex& WaitLock();
QVCPP void NotifyWaiters();

}  // namespace qvplat
