// What the kernel area's files share: the thread objects, the thread a wait is being satisfied
// for, and the creation of (optionally named) synchronisation objects.
#pragma once

#include <condition_variable>
#include <vector>

#include "qvplat/boundary.h"
#include "qvplat/handles.h"

namespace qvplat::kernel {

// A thread as the wait functions see it: signalled once it has exited. Every thread that calls
// into the kernel gets one, whether or not CreateThread started it. Members are guarded by
// WaitLock().
class ThreadObject final : public KernelObject {
public:
    bool IsWaitable() const override { return true; }
    bool IsSignaled() const override { return exited; }
    WaitEnder Ender() const override { return {WaitEnder::Thread, id}; }

    DWORD id = 0;
    bool exited = false;
    DWORD exitCode = 0;         // final once exited; until then what the thread will report
    DWORD suspendCount = 0;
    bool started = false;       // the start routine has been entered
    bool cancelled = false;     // terminated while still suspended, before it started
    std::vector<std::weak_ptr<KernelObject>> ownedMutexes;
};

// The calling thread's object, made on first use.
std::shared_ptr<ThreadObject> CurrentThread();
// The host's id of the calling thread (what GetCurrentThreadId returns).
DWORD HostThreadId();
// The thread an acquisition is made for: the waiter while a signal is handed over, otherwise
// the calling thread. Only with WaitLock() held.
ThreadObject& WaiterThread();
// The condition every wait sleeps on (with WaitLock()); NotifyWaiters() wakes it.
std::condition_variable_any& WaitCondition();
// Gives up the mutexes of an exiting thread, marking them abandoned. With WaitLock() held.
void AbandonMutexes(ThreadObject& thread);

// Creates an event, mutex or semaphore; named ones are shared within the process. These two are
// the exported create and open functions' bodies, so they are their exception boundary.
template <typename T>
HANDLE CreateSyncObject(LPCWSTR name, const std::function<std::shared_ptr<KernelObject>()>& create)
try {
    if (name == nullptr || name[0] == 0) {
        HANDLE handle = NewHandle(create());
        if (handle != nullptr) SetLastError(ERROR_SUCCESS);
        return handle;
    }
    return CreateNamedHandle(name, [](const KernelObject& o) { return dynamic_cast<const T*>(&o) != nullptr; },
                             create);
} catch (...) {
    return Failed(nullptr);
}

template <typename T>
HANDLE OpenSyncObject(LPCWSTR name)
try {
    if (name == nullptr || name[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return OpenNamedHandle(name, [](const KernelObject& o) { return dynamic_cast<const T*>(&o) != nullptr; });
} catch (...) {
    return Failed(nullptr);
}

}  // namespace qvplat::kernel
