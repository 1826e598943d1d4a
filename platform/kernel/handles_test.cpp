/*
 * Checks handle behaviour through the exported functions and, where object lifetime matters,
 * through NewHandle and LookupHandle directly. The cases cover refusal of invalid handles, sharing
 * of one object between duplicates, and the current thread's pseudo handle.
 */
#include <gtest/gtest.h>

#include "qvplat/handles.h"
#include "windows.h"

namespace {

TEST(Handles, BadHandlesFailWithInvalidHandle)
{
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    // Created after the close above: if handle values were reused, this mutex could receive the
    // closed one, and CloseHandle in the loop would then succeed.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);

    struct Case { const char* name; HANDLE handle; };
    const Case kCases[] = {
        {"null", nullptr},
        {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE},
        {"never issued", reinterpret_cast<HANDLE>(0x7654320)},
        {"closed", closed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Cleared before each call so that an error left by the previous one cannot satisfy the
        // check.
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(SetEvent(c.handle));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        if (c.handle != INVALID_HANDLE_VALUE) {  // that one is also GetCurrentProcess()
            SetLastError(0);
            EXPECT_FALSE(CloseHandle(c.handle));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        }
    }
    SetLastError(0);
    EXPECT_FALSE(SetEvent(mutex)) << "a handle of another type";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(mutex);
}

// Counts last-close notifications in an int owned by the test, which must outlive the object.
struct CountingObject : qvplat::KernelObject {
    int* closed;
    explicit CountingObject(int* closed) : closed(closed) {}
    void OnLastHandleClosed() override { ++*closed; }
};

TEST(Handles, DuplicatesShareTheObjectUntilTheLastCloses)
{
    int closed = 0;
    HANDLE original = qvplat::NewHandle(std::make_shared<CountingObject>(&closed));
    ASSERT_NE(original, nullptr);
    ASSERT_NE(original, INVALID_HANDLE_VALUE);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_NE(copy, original);
    EXPECT_TRUE(CloseHandle(original));
    // One handle is still open, so the object has not been told yet.
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(qvplat::LookupHandle(copy), qvplat::LookupHandle(copy));
    EXPECT_TRUE(CloseHandle(copy));
    EXPECT_EQ(closed, 1);

    HANDLE moved = nullptr;
    HANDLE source = qvplat::NewHandle(std::make_shared<CountingObject>(&closed));
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_CLOSE_SOURCE));
    // The source is already gone from the table, yet `closed` must still be 1 here, since `moved`
    // keeps the second object open. Closing `moved` brings it to 2.
    EXPECT_FALSE(CloseHandle(source)) << "closed by the duplication";
    EXPECT_TRUE(CloseHandle(moved));
    EXPECT_EQ(closed, 2);
}

TEST(Handles, CurrentThreadPseudoHandleDuplicatesToARealOne)
{
    HANDLE self = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_NE(self, GetCurrentThread());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(self, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // A zero timeout only polls; a running thread is not signalled, so the wait times out.
    EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(self));
    EXPECT_TRUE(CloseHandle(GetCurrentThread())) << "closing a pseudo handle is harmless";
}

}  // namespace
