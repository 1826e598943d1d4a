// Named events and mutexes between two processes: this test and a copy of itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "child_process.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

constexpr WCHAR kReady[] = u"Global\\QvCrossReady";
constexpr WCHAR kGo[] = u"QvCrossGo";
constexpr WCHAR kMutex[] = u"Local\\QvCrossMutex";

// Run by NamedObjectsCrossProcesses in the child: takes the mutex, says so through the event,
// and ends still holding it once told to go.
TEST(SharedSyncHelper, DISABLED_Child)
{
    if (std::getenv("QV_SHARED_SYNC_CHILD") == nullptr) GTEST_SKIP() << "helper of NamedObjectsCrossProcesses";
    HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, kReady);
    ASSERT_NE(ready, nullptr);
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, kGo);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutex);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    SetEvent(ready);
    ASSERT_EQ(WaitForSingleObject(go, INFINITE), WAIT_OBJECT_0);
    std::printf("CHILD-DONE\n");
    std::fflush(stdout);
    std::_Exit(0);  // ends with the mutex held
}

// The other process's start and end take real time, which a loaded machine (and the sanitizer
// build) stretches far beyond a scaled 20 s: ten scaled minutes are still seconds at the test scale.
constexpr DWORD kOtherProcessMs = 600000;

class SharedSyncTest : public qvtest::SysRootTest {};

TEST_F(SharedSyncTest, NamedObjectsCrossProcesses)
{
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, kReady), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kReady);
    ASSERT_NE(ready, nullptr);
    qvtest::ChildProcess child("platform_kernel_test",
                               {"--gtest_filter=SharedSyncHelper.DISABLED_Child", "--gtest_also_run_disabled_tests"},
                               {{"QV_SHARED_SYNC_CHILD", "1"}});
    ASSERT_EQ(WaitForSingleObject(ready, kOtherProcessMs), WAIT_OBJECT_0) << "signalled by the other process";

    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"QvCrossMutex");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "owned by the other process";
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"QvCrossMutex"), nullptr) << "a name of another type";

    HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, kGo);
    ASSERT_NE(go, nullptr);
    SetEvent(go);
    EXPECT_FALSE(child.WaitForLine("CHILD-DONE").empty());
    EXPECT_EQ(WaitForSingleObject(mutex, kOtherProcessMs), static_cast<DWORD>(WAIT_ABANDONED_0)) << "its owner ended";
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(child.Stop(), 0);
    CloseHandle(go);
    CloseHandle(mutex);
    CloseHandle(ready);
    // With every holder gone the name is free again.
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, kReady), nullptr);
}

}  // namespace
