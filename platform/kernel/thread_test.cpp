/*
 * Tests threads made by CreateThread, from start to exit code, and thread-local slots. The thread
 * routines get a Shared on the test's stack: they report through its fields and block on its event
 * until the test sets it, which lets a test hold a thread in a known state. A test must therefore
 * wait for the thread to end before its Shared goes out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "windows.h"

namespace {

struct Shared {
    // Manual-reset, so it can be set before a thread starts and stays set for later ones.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> ran{0};
    // Not atomic: the test reads it after waiting for the thread to end.
    DWORD seenId = 0;
    ~Shared() { CloseHandle(go); }
};

DWORD WaitThenReturn(LPVOID parameter)
{
    auto* shared = static_cast<Shared*>(parameter);
    shared->seenId = GetCurrentThreadId();
    // Raised before the wait, so a test that sees it knows the routine is running.
    ++shared->ran;
    WaitForSingleObject(shared->go, INFINITE);
    return 42;
}

void LeaveEarly(DWORD code) { ExitThread(code); }

DWORD ExitFromInside(LPVOID)
{
    LeaveEarly(7);
    // Reached only if ExitThread() came back; the exit code would then be 1 and not 7.
    return 1;
}

TEST(Threads, HandleSignalsAtExitWithTheExitCode)
{
    Shared shared;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &WaitThenReturn, &shared, 0, &id);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // The real exit code is withheld until the thread has ended.
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
    SetEvent(shared.go);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(shared.seenId, id);
    CloseHandle(thread);

    // Asks for a small stack and passes no place for the id, which is optional.
    thread = CreateThread(nullptr, 64 * 1024, &ExitFromInside, nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(thread);
}

// An exception from a thread's routine ends only that thread, with the error it stands for.
TEST(Threads, ExceptionEndsOnlyItsThread)
{
    struct Case {
        const char* name;
        LPTHREAD_START_ROUTINE routine;
        DWORD want;
    };
    const Case cases[] = {
        {"no memory", [](LPVOID) -> DWORD { throw std::bad_alloc(); }, ERROR_NOT_ENOUGH_MEMORY},
        {"out of range", [](LPVOID) -> DWORD { throw std::out_of_range("index"); }, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE thread = CreateThread(nullptr, 0, c.routine, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, c.want);
        CloseHandle(thread);
    }
}

TEST(Threads, SuspendedThreadRunsOnlyWhenResumed)
{
    Shared shared;
    // Set in advance, so once resumed the routine runs straight through.
    SetEvent(shared.go);
    HANDLE thread = CreateThread(nullptr, 0, &WaitThenReturn, &shared, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 100), WAIT_TIMEOUT);
    EXPECT_EQ(shared.ran, 0);
    // The result is the suspend count before the call: 1 here, and 0 below, where nothing is left
    // to resume.
    EXPECT_EQ(ResumeThread(thread), 1u);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(shared.ran, 1);
    EXPECT_EQ(ResumeThread(thread), 0u);
    CloseHandle(thread);
}

TEST(Threads, TerminateOnlyWhereItIsSafe)
{
    Shared shared;
    HANDLE suspended = CreateThread(nullptr, 0, &WaitThenReturn, &shared, CREATE_SUSPENDED, nullptr);
    // The thread never reached its routine, so it is cancelled: it ends without running it and
    // keeps the 9 given here.
    EXPECT_TRUE(TerminateThread(suspended, 9));
    ASSERT_EQ(WaitForSingleObject(suspended, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(suspended, &code);
    EXPECT_EQ(code, 9u);
    EXPECT_EQ(shared.ran, 0);

    HANDLE running = CreateThread(nullptr, 0, &WaitThenReturn, &shared, 0, nullptr);
    while (shared.ran == 0) Sleep(1);
    // The routine has begun, so termination is refused and the thread carries on until its event
    // is set.
    EXPECT_FALSE(TerminateThread(running, 9));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    SetEvent(shared.go);
    WaitForSingleObject(running, INFINITE);
    CloseHandle(suspended);
    CloseHandle(running);
}

TEST(ThreadLocalStorage, ValuesArePerThreadAndClearedWithTheSlot)
{
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    // Its address serves as a value that is surely not null; the number is never used.
    int mine = 0;
    ASSERT_TRUE(TlsSetValue(slot, &mine));
    // A slot set in one thread reads as null in another.
    std::thread([&] { EXPECT_EQ(TlsGetValue(slot), nullptr); }).join();
    EXPECT_EQ(TlsGetValue(slot), &mine);
    ASSERT_TRUE(TlsFree(slot));
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    std::vector<DWORD> slots;
    // The cap ends the loop even if slots never ran out; the check below then fails.
    for (DWORD next; (next = TlsAlloc()) != TLS_OUT_OF_INDEXES && slots.size() < 5000;) slots.push_back(next);
    EXPECT_LT(slots.size(), 5000u) << "slots never run out";
    EXPECT_EQ(TlsGetValue(slot), nullptr) << "the freed slot, handed out again, starts empty";
    for (DWORD used : slots) TlsFree(used);
}

}  // namespace
