// Named events and mutexes shared by the processes of the system root (shared_sync.cpp).
#pragma once

#include <memory>

#include "kernel.h"

namespace qvplat::kernel {

HANDLE CreateSharedEvent(LPCWSTR name, bool manualReset, bool initialState);
HANDLE OpenSharedEvent(LPCWSTR name);
HANDLE CreateSharedMutex(LPCWSTR name, bool initialOwner);
HANDLE OpenSharedMutex(LPCWSTR name);
// -1 when the handle is not a shared object; otherwise the call's BOOL result.
int ChangeSharedEvent(HANDLE handle, bool signal, bool pulse);
int ReleaseSharedMutex(HANDLE handle);
// Gives up a shared mutex the exiting thread owns; false when `object` is not one. With WaitLock().
bool AbandonSharedMutex(const std::shared_ptr<KernelObject>& object, const ThreadObject& thread);

}  // namespace qvplat::kernel
