#include <atomic>
#include <memory>
#include <mutex>

#include "qvplat/boundary.h"
#include "windows.h"
#include "qvplat/threadown.h"

namespace {

// As many slots as Windows offers (64 plus 1024 expansion slots).
constexpr DWORD kSlotCount = 1088;

// A slot's generation is 0 while free and changes at every TlsAlloc; a thread's value counts only
// if it was stored under the slot's current generation, so a freed and reallocated slot reads
// as NULL in every thread, as Windows clears it.
struct Slots {
    std::mutex lock;
    ULONGLONG nextGeneration = 1;
    std::atomic<ULONGLONG> generation[kSlotCount] = {};
};

Slots& AllSlots()
{
    static Slots* slots = new Slots;
    return *slots;
}

struct ThreadValue {
    LPVOID value = nullptr;
    ULONGLONG generation = 0;
};

QV_THREAD_OWN(std::unique_ptr<ThreadValue[]> tValues)

ULONGLONG LiveGeneration(DWORD index)
{
    if (index >= kSlotCount) return 0;
    return AllSlots().generation[index].load();
}

}  // namespace

QVAPI DWORD TlsAlloc(void)
{
    Slots& slots = AllSlots();
    std::lock_guard<std::mutex> guard(slots.lock);
    for (DWORD index = 0; index < kSlotCount; ++index) {
        if (slots.generation[index].load() == 0) {
            slots.generation[index] = slots.nextGeneration++;
            return index;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

QVAPI BOOL TlsFree(DWORD index)
{
    Slots& slots = AllSlots();
    std::lock_guard<std::mutex> guard(slots.lock);
    if (LiveGeneration(index) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    slots.generation[index] = 0;
    return TRUE;
}

// Sets ERROR_SUCCESS on success, so that a stored NULL can be told from a failure.
QVAPI LPVOID TlsGetValue(DWORD index)
{
    const ULONGLONG generation = LiveGeneration(index);
    if (generation == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    if (!tValues || tValues[index].generation != generation) return nullptr;
    return tValues[index].value;
}

QVAPI BOOL TlsSetValue(DWORD index, LPVOID value)
try {
    const ULONGLONG generation = LiveGeneration(index);
    if (generation == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!tValues) tValues = std::make_unique<ThreadValue[]>(kSlotCount);
    tValues[index] = ThreadValue{value, generation};
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}
