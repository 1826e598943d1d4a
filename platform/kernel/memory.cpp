#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "qvplat/boundary.h"
#include "windows.h"

namespace {

// Every block the Global, Local and Heap functions hand out is recorded, so that a stale or
// foreign pointer or handle is refused instead of corrupting the allocator.
struct Block {
    void* data = nullptr;
    SIZE_T size = 0;
    bool moveable = false;
    UINT lockCount = 0;
};

struct Blocks {
    std::mutex lock;
    // Keyed by the data pointer of fixed blocks and by the Block itself for moveable ones (its
    // address is the handle); both are live allocations, so the keys never collide.
    std::unordered_map<const void*, Block*> byKey;
};

Blocks& AllBlocks()
{
    static Blocks* blocks = new Blocks;
    return *blocks;
}

const void* KeyOf(const Block* block) { return block->moveable ? static_cast<const void*>(block) : block->data; }

Block* FindLocked(Blocks& blocks, const void* key)
{
    auto found = blocks.byKey.find(key);
    return found == blocks.byKey.end() ? nullptr : found->second;
}

// Runs `use` on the block behind `key` with the registry locked; without one, sets `error` and
// returns `failed`.
template <typename Result, typename Use>
Result WithBlock(const void* key, DWORD error, Result failed, Use use)
{
    Blocks& blocks = AllBlocks();
    std::lock_guard<std::mutex> guard(blocks.lock);
    Block* block = FindLocked(blocks, key);
    if (block == nullptr) {
        SetLastError(error);
        return failed;
    }
    return use(*block);
}

// Allocates a block; returns its key (pointer or handle) or nullptr with the error set.
void* Allocate(SIZE_T bytes, bool moveable, bool zero)
{
    void* data = zero ? std::calloc(1, bytes == 0 ? 1 : bytes) : std::malloc(bytes == 0 ? 1 : bytes);
    if (data == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* block = new Block{data, bytes, moveable, 0};
    Blocks& blocks = AllBlocks();
    std::lock_guard<std::mutex> guard(blocks.lock);
    blocks.byKey.emplace(KeyOf(block), block);
    return const_cast<void*>(KeyOf(block));
}

bool Release(const void* key)
{
    Block* block;
    {
        Blocks& blocks = AllBlocks();
        std::lock_guard<std::mutex> guard(blocks.lock);
        block = FindLocked(blocks, key);
        if (block == nullptr) return false;
        blocks.byKey.erase(key);
    }
    std::free(block->data);
    delete block;
    return true;
}

// Resizes a block. A fixed block may move only when `mayMove`; a moveable one keeps its handle
// and moves unless it is locked and `mayMove` is not given. Returns the (possibly new) key.
void* Resize(const void* key, SIZE_T bytes, bool mayMove, bool zero)
{
    Blocks& blocks = AllBlocks();
    std::lock_guard<std::mutex> guard(blocks.lock);
    Block* block = FindLocked(blocks, key);
    if (block == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const SIZE_T oldSize = block->size;
    if (bytes <= oldSize) {
        block->size = bytes;  // shrinking keeps the storage, so it never moves
        return const_cast<void*>(key);
    }
    if (!mayMove && (!block->moveable || block->lockCount > 0)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* data = std::realloc(block->data, bytes);
    if (data == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (zero) std::memset(static_cast<BYTE*>(data) + oldSize, 0, bytes - oldSize);
    if (!block->moveable) blocks.byKey.erase(key);
    block->data = data;
    block->size = bytes;
    blocks.byKey[KeyOf(block)] = block;
    return const_cast<void*>(KeyOf(block));
}

// The one heap there is; its handle is only compared, never dereferenced.
char processHeap;

bool IsProcessHeap(HANDLE heap)
{
    if (heap == &processHeap) return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

}  // namespace

QVAPI HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
try {
    return Allocate(bytes, (flags & GMEM_MOVEABLE) != 0, (flags & GMEM_ZEROINIT) != 0);
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags)
try {
    return Resize(memory, bytes, (flags & GMEM_MOVEABLE) != 0, (flags & GMEM_ZEROINIT) != 0);
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI HGLOBAL GlobalFree(HGLOBAL memory)
{
    if (memory == nullptr || Release(memory)) return nullptr;
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
}

QVAPI LPVOID GlobalLock(HGLOBAL memory)
{
    return WithBlock(memory, ERROR_INVALID_HANDLE, LPVOID{}, [](Block& block) {
        if (block.moveable) ++block.lockCount;
        return block.data;
    });
}

// TRUE while the block stays locked; FALSE with ERROR_SUCCESS once it is unlocked.
QVAPI BOOL GlobalUnlock(HGLOBAL memory)
{
    return WithBlock(memory, ERROR_INVALID_HANDLE, FALSE, [](Block& block) {
        if (block.moveable && block.lockCount == 0) {
            SetLastError(ERROR_NOT_LOCKED);
            return FALSE;
        }
        if (block.moveable && --block.lockCount > 0) return TRUE;
        SetLastError(ERROR_SUCCESS);
        return FALSE;
    });
}

QVAPI SIZE_T GlobalSize(HGLOBAL memory)
{
    return WithBlock(memory, ERROR_INVALID_HANDLE, SIZE_T{0}, [](Block& block) { return block.size; });
}

QVAPI HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }

QVAPI HLOCAL LocalFree(HLOCAL memory) { return GlobalFree(memory); }

QVAPI HANDLE GetProcessHeap(void) { return &processHeap; }

QVAPI LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
try {
    if (!IsProcessHeap(heap)) return nullptr;
    return Allocate(bytes, false, (flags & HEAP_ZERO_MEMORY) != 0);
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes)
try {
    if (!IsProcessHeap(heap)) return nullptr;
    if (memory == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Resize(memory, bytes, (flags & HEAP_REALLOC_IN_PLACE_ONLY) == 0, (flags & HEAP_ZERO_MEMORY) != 0);
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI BOOL HeapFree(HANDLE heap, DWORD /*flags*/, LPVOID memory)
{
    if (!IsProcessHeap(heap)) return FALSE;
    if (memory == nullptr || Release(memory)) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

QVAPI SIZE_T HeapSize(HANDLE heap, DWORD /*flags*/, LPCVOID memory)
{
    constexpr SIZE_T kFailed = static_cast<SIZE_T>(-1);
    if (!IsProcessHeap(heap)) return kFailed;
    return WithBlock(memory, ERROR_INVALID_PARAMETER, kFailed, [](Block& block) { return block.size; });
}
