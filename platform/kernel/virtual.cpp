// Whole regions of pages: VirtualAlloc and VirtualFree for committed read-write memory. Regions
// of a few megabytes and more ask the kernel for huge pages where it gives them on request, so a
// large table read at random costs fewer address-translation misses.
#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "qvplat/boundary.h"
#include "windows.h"

namespace {

constexpr SIZE_T kHugePage = SIZE_T{2} << 20;

// The length of every region handed out, by its address: VirtualFree is given the address only,
// and an address that is not a region's start is refused rather than unmapping a stranger's pages.
struct Regions {
    std::mutex lock;
    std::map<void*, SIZE_T> lengths;
};

Regions& AllRegions()
{
    static Regions* regions = new Regions;
    return *regions;
}

// A mapping of `length` bytes starting on a huge-page boundary: the slack before and after the
// boundary is given back at once.
void* MapAligned(SIZE_T length)
{
    const SIZE_T mapped = length + kHugePage;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + mapped, used = aligned + length;
    if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

QVAPI LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD allocationType, DWORD protect)
try {
    // Only what callers here ask for: a fresh committed region, readable and writable.
    if (address != nullptr || bytes == 0 || (allocationType & MEM_COMMIT) == 0 ||
        (allocationType & ~DWORD{MEM_COMMIT | MEM_RESERVE}) != 0 || protect != PAGE_READWRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const SIZE_T page = 4096;
    if (bytes > SIZE_MAX - kHugePage - page) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const SIZE_T length = (bytes + page - 1) & ~(page - 1);
    void* region = nullptr;
    if (length >= kHugePage) {
        region = MapAligned(length);
        if (region != nullptr) madvise(region, length, MADV_HUGEPAGE);  // a hint: refused, pages stay small
    } else {
        region = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) region = nullptr;
    }
    if (region == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        Regions& regions = AllRegions();
        std::lock_guard<std::mutex> hold(regions.lock);
        regions.lengths[region] = length;
    } catch (...) {
        munmap(region, length);
        throw;
    }
    return region;
} catch (...) {
    return qvplat::Failed<LPVOID>(nullptr);
}

QVAPI BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD freeType)
try {
    if (address == nullptr || bytes != 0 || freeType != MEM_RELEASE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SIZE_T length = 0;
    {
        Regions& regions = AllRegions();
        std::lock_guard<std::mutex> hold(regions.lock);
        auto found = regions.lengths.find(address);
        if (found == regions.lengths.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        length = found->second;
        regions.lengths.erase(found);
    }
    munmap(address, length);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}
