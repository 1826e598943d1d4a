#include <mutex>
#include <new>

#include "kernel.h"

namespace {

// The section's own fields mirror Windows' for code that inspects them (OwningThread holds the
// owner's thread id, RecursionCount its depth); the lock itself sits behind DebugInfo.
std::recursive_mutex& LockOf(LPCRITICAL_SECTION section)
{
    auto* lock = static_cast<std::recursive_mutex*>(__atomic_load_n(&section->DebugInfo, __ATOMIC_ACQUIRE));
    if (lock != nullptr) return *lock;
    // A zero-filled section (a static one nobody initialised) gets its lock on first use.
    auto* fresh = new std::recursive_mutex;
    void* expected = nullptr;
    if (__atomic_compare_exchange_n(&section->DebugInfo, &expected, fresh, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return *fresh;
    delete fresh;
    return *static_cast<std::recursive_mutex*>(expected);
}

HANDLE OwnerValue(DWORD threadId) { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(threadId)); }

void Entered(LPCRITICAL_SECTION section)
{
    __atomic_store_n(&section->OwningThread, OwnerValue(qvplat::kernel::HostThreadId()), __ATOMIC_RELAXED);
    __atomic_add_fetch(&section->RecursionCount, 1, __ATOMIC_RELAXED);
}

}  // namespace

QVAPI void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    if (section == nullptr) return;
    *section = CRITICAL_SECTION{};
    section->LockCount = -1;
    // Without memory for it now the lock is made on first use, like a zero-filled section's.
    section->DebugInfo = new (std::nothrow) std::recursive_mutex;
}

QVAPI BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount)
{
    InitializeCriticalSection(section);
    if (section != nullptr) section->SpinCount = spinCount;
    return TRUE;
}

QVAPI void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    if (section == nullptr) return;
    LockOf(section).lock();
    Entered(section);
}

QVAPI BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    if (section == nullptr || !LockOf(section).try_lock()) return FALSE;
    Entered(section);
    return TRUE;
}

// Leaving a section the caller does not hold is ignored: unlocking another thread's lock would
// break it for everyone.
QVAPI void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    if (section == nullptr) return;
    const HANDLE self = OwnerValue(qvplat::kernel::HostThreadId());
    if (__atomic_load_n(&section->OwningThread, __ATOMIC_RELAXED) != self ||
        __atomic_load_n(&section->RecursionCount, __ATOMIC_RELAXED) <= 0)
        return;
    if (__atomic_sub_fetch(&section->RecursionCount, 1, __ATOMIC_RELAXED) == 0)
        __atomic_store_n(&section->OwningThread, nullptr, __ATOMIC_RELAXED);
    LockOf(section).unlock();
}

QVAPI void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    if (section == nullptr) return;
    delete static_cast<std::recursive_mutex*>(__atomic_exchange_n(&section->DebugInfo, nullptr, __ATOMIC_ACQ_REL));
    section->OwningThread = nullptr;
    section->RecursionCount = 0;
}
