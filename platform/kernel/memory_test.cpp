/*
 * Exercises the Global, Local, Heap and Virtual memory functions through their exported interface.
 * The tests check zero filling, content kept across resizing, lock counting, and refusal of
 * pointers or requests that do not fit. Failed calls are followed by checks that the block
 * concerned is still usable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "windows.h"

namespace {

bool AllZero(const void* data, SIZE_T size)
{
    const auto* bytes = static_cast<const BYTE*>(data);
    return std::all_of(bytes, bytes + size, [](BYTE b) { return b == 0; });
}

TEST(GlobalMemory, ZeroInitFillsWithZeros)
{
    // Dirty the allocator first so a zero fill is not luck.
    for (int i = 0; i < 8; ++i) {
        HGLOBAL dirty = GlobalAlloc(GMEM_FIXED, 4096);
        std::memset(dirty, 0xA5, 4096);
        GlobalFree(dirty);
    }
    // GPTR gives a fixed block, whose handle is its pointer, and GHND a moveable one; GlobalLock
    // lets the same steps serve both.
    for (UINT flags : {UINT(GPTR), UINT(GHND)}) {
        SCOPED_TRACE(flags);
        HGLOBAL memory = GlobalAlloc(flags, 4096);
        ASSERT_NE(memory, nullptr);
        void* data = GlobalLock(memory);
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(AllZero(data, 4096));
        EXPECT_EQ(GlobalSize(memory), 4096u);
        // A non-zero pattern shows exactly where the old content ends after growing: byte 4095
        // must still be 0x5A, while bytes 4096 to 8191 must be zero.
        std::memset(data, 0x5A, 4096);
        GlobalUnlock(memory);
        // GMEM_MOVEABLE here permits the fixed block to move, so `grown` may differ from `memory`
        // and replaces it from now on.
        HGLOBAL grown = GlobalReAlloc(memory, 8192, GMEM_MOVEABLE | GMEM_ZEROINIT);
        ASSERT_NE(grown, nullptr);
        data = GlobalLock(grown);
        EXPECT_EQ(static_cast<BYTE*>(data)[4095], 0x5A);
        EXPECT_TRUE(AllZero(static_cast<BYTE*>(data) + 4096, 4096));
        GlobalUnlock(grown);
        EXPECT_EQ(GlobalFree(grown), nullptr);
    }
}

TEST(GlobalMemory, MoveableHandleIsLockedIntoAPointer)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 16);
    void* data = GlobalLock(memory);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(data, memory);
    // The second lock raises the count to 2. The unlocks below take it to 1 (TRUE), then to 0
    // (FALSE with ERROR_SUCCESS), and the third finds nothing to release (ERROR_NOT_LOCKED), so
    // only the error tells the last two apart.
    EXPECT_EQ(GlobalLock(memory), data);
    EXPECT_TRUE(GlobalUnlock(memory)) << "locked twice";
    EXPECT_FALSE(GlobalUnlock(memory));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(GlobalUnlock(memory));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    // GlobalFree returns its argument on failure and null on success.
    EXPECT_NE(GlobalFree(data), nullptr) << "the pointer of a moveable block is not its handle";
    EXPECT_EQ(GlobalFree(memory), nullptr);
}

TEST(GlobalMemory, ForeignOrFreedBlocksAreRefused)
{
    int onStack = 0;
    HLOCAL local = LocalAlloc(LPTR, 8);
    ASSERT_EQ(LocalFree(local), nullptr);
    for (void* bad : {static_cast<void*>(&onStack), static_cast<void*>(local)}) {
        SetLastError(0);
        EXPECT_EQ(GlobalFree(bad), bad);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(GlobalSize(bad), 0u);
        // Heap and Global blocks share one registry, so the same pointers are unknown here too.
        EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, bad));
    }
    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 16);
    // Growing from 16 bytes to 1 MiB without GMEM_MOVEABLE fails even if the storage could have
    // been extended in place; the block keeps its size.
    EXPECT_EQ(GlobalReAlloc(fixed, 1 << 20, 0), nullptr) << "a fixed block may not move unless allowed";
    EXPECT_EQ(GlobalSize(fixed), 16u);
    GlobalFree(fixed);
}

TEST(Heap, ZeroedBlocksResizeAndKeepTheirContent)
{
    HANDLE heap = GetProcessHeap();
    auto* data = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(AllZero(data, 100));
    EXPECT_EQ(HeapSize(heap, 0, data), 100u);
    data[99] = 7;
    // The refused resize must leave the block valid, as the next line reads it through the old
    // pointer.
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, data, 1 << 20), nullptr);
    EXPECT_EQ(data[99], 7);
    // Only the added bytes are zeroed, so byte 99 keeps its 7 and the zeros start at byte 100.
    data = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, data, 1 << 20));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[99], 7);
    EXPECT_TRUE(AllZero(data + 100, (1 << 20) - 100));
    EXPECT_EQ(HeapSize(heap, 0, data), static_cast<SIZE_T>(1 << 20));
    EXPECT_TRUE(HeapFree(heap, 0, data));
    // GetProcessHeap returns the only heap handle that is accepted.
    EXPECT_EQ(HeapAlloc(reinterpret_cast<HANDLE>(0x1234), 0, 8), nullptr);
}

}  // namespace

namespace {

TEST(VirtualMemory, RegionsAreZeroedWritableAndFreedOnce)
{
    // Less than a typical page, 4096 bytes, and 5 MiB.
    for (SIZE_T bytes : {SIZE_T{1}, SIZE_T{4096}, SIZE_T{5} << 20}) {
        SCOPED_TRACE(bytes);
        auto* region = static_cast<BYTE*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(region, nullptr);
        EXPECT_TRUE(AllZero(region, bytes));
        std::memset(region, 0xA5, bytes);  // every byte asked for can be written
        EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
        SetLastError(0);
        // A second release must find the region gone and fail instead of unmapping whatever lies
        // there.
        EXPECT_FALSE(VirtualFree(region, 0, MEM_RELEASE));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    }
}

TEST(VirtualMemory, RequestsItCannotServeAreRefused)
{
    BYTE local = 0;
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
    // Asking for a particular address is refused.
    EXPECT_EQ(VirtualAlloc(&local, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    // Reserving without committing is refused, as is read-only protection on the next line.
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READONLY), nullptr);
    // The largest SIZE_T; rounding it up to a page would wrap round to 0.
    EXPECT_EQ(VirtualAlloc(nullptr, ~SIZE_T{0}, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));

    auto* region = static_cast<BYTE*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(region, nullptr);
    EXPECT_FALSE(VirtualFree(region + 4096, 0, MEM_RELEASE));  // not a region's start
    EXPECT_FALSE(VirtualFree(region, 8192, MEM_RELEASE));      // a release names no length
    EXPECT_FALSE(VirtualFree(&local, 0, MEM_RELEASE));
    // Succeeds only if the refused releases above left the region alone.
    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
}

}  // namespace
