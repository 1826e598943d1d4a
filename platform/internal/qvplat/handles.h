// Kernel objects behind HANDLE values. Every platform area that hands out a HANDLE (events,
// threads, files, mappings, pipes, processes, ...) derives its object from KernelObject and
// registers it here, so CloseHandle and the wait functions work on all of them alike.
#pragma once

#include <memory>
#include <mutex>

#include "windows.h"

namespace qvplat {

class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject() = default;

    // Waitable objects override these three. IsSignaled and Acquire are called with the wait
    // lock (WaitLock()) held; Acquire consumes the signal of an auto-reset object or takes
    // ownership of a mutex for the calling thread.
    virtual bool IsWaitable() const { return false; }
    virtual bool IsSignaled() const { return false; }
    virtual void Acquire() {}
    // True when the object was a mutex abandoned by its owner (WAIT_ABANDONED).
    virtual bool TakeAbandoned() { return false; }
    // Called once when the last handle to the object is closed.
    virtual void OnLastHandleClosed() {}
};

// Registers an object and returns a new handle to it (never NULL or INVALID_HANDLE_VALUE).
QVCPP HANDLE NewHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or nullptr (with ERROR_INVALID_HANDLE set) for a bad handle.
QVCPP std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// One lock and one condition serve every wait: an object that becomes signalled calls
// NotifyWaiters() after changing its state under WaitLock().
QVCPP std::recursive_mutex& WaitLock();
QVCPP void NotifyWaiters();

}  // namespace qvplat
