/*
 * Tests events, mutexes, semaphores, critical sections and interlocked calls through the Win32
 * functions. Waits with a timeout of 0 serve as polls: they show whether an object is signalled
 * and, if it is, take it as a real wait would, so the order of the checks matters. Ownership
 * belongs to a thread, so checks from a non-owner's side run in a short std::thread joined at
 * once. Most tests leave their handles to a local Handles, which outlives the threads using them
 * because those are joined first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sysroot_fixture.h"
#include "windows.h"

namespace {

// Closes the handles a test made, whatever way it ends.
struct Handles {
    std::vector<HANDLE> all;
    HANDLE Add(HANDLE handle)
    {
        // A null handle fails the test but doesn't stop it, so the calls after it still run.
        EXPECT_NE(handle, nullptr);
        all.push_back(handle);
        return handle;
    }
    ~Handles()
    {
        for (HANDLE handle : all) CloseHandle(handle);
    }
};

// Passes no name, so the event is the in-process kind and no system root is needed.
HANDLE Event(Handles& handles, bool manual, bool signaled)
{
    return handles.Add(CreateEventW(nullptr, manual, signaled, nullptr));
}

TEST(Events, AutoResetWakesOnceManualResetStays)
{
    Handles h;
    HANDLE autoEvent = Event(h, false, true);
    HANDLE manualEvent = Event(h, true, true);
    // The first poll uses up the auto-reset event's signal and the second finds none, while the
    // manual-reset event answers both and needs ResetEvent() to stop.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manualEvent));
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_TIMEOUT);
}

TEST(Events, PulseReleasesWaitersAndLeavesTheEventReset)
{
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        Handles h;
        HANDLE event = Event(h, manual, false);
        // Counts successful waits alone, so a wait that failed can't pass for a release.
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 2; ++i)
            waiters.emplace_back([&] {
                if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++released;
            });
        // A pulse reaches only threads already waiting, so keep pulsing until both got one.
        for (int i = 0; i < 5000 && released < 2; ++i) {
            // A pulse frees both waiters of a manual-reset event but one of an auto-reset event,
            // which therefore takes at least two pulses.
            PulseEvent(event);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (auto& waiter : waiters) waiter.join();
        EXPECT_EQ(released, 2);
        // The last pulse must not linger as a signal, even if nobody was waiting for it.
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    }
}

TEST(Waits, HandleCountOutsideOneToSixtyFourIsRefused)
{
    Handles h;
    std::vector<HANDLE> events;
    // All 65 events are signalled, so the refusal below can come from the count and not from an
    // unsignalled event.
    for (int i = 0; i < MAXIMUM_WAIT_OBJECTS + 1; ++i) events.push_back(Event(h, true, true));

    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, events.data(), TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Cleared again so that the error checked next comes from the zero-count call and not from the
    // one before.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(0, events.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, events.data(), TRUE, 0), WAIT_OBJECT_0);
}

TEST(Waits, AnyReportsTheLowestSignalledIndex)
{
    Handles h;
    HANDLE events[3] = {Event(h, false, false), Event(h, false, true), Event(h, false, true)};
    // Events 1 and 2 are both signalled. The first wait takes index 1 and leaves 2 alone, the
    // second takes 2, and the third finds nothing.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Waits, AllTakesNothingUntilEverythingIsSignalled)
{
    Handles h;
    HANDLE events[2] = {Event(h, false, true), Event(h, false, false)};
    // Event 1 is not signalled, so this wait fails and must leave event 0's signal in place; the
    // next line proves it by taking that signal.
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0) << "a failed wait-all consumed a signal";

    // Starts as a failure code, so the check after the join passes only if the waiter stored a
    // result.
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForMultipleObjects(2, events, TRUE, INFINITE); });
    // Works whether or not the waiter is already blocked, because an auto-reset event keeps its
    // signal until a wait takes it.
    SetEvent(events[0]);
    SetEvent(events[1]);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT) << "both signals consumed";

    // A wait for all refuses the same handle given twice.
    HANDLE twice[2] = {events[0], events[0]};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Mutexes, OwnershipIsRecursiveAndOnlyTheOwnerReleases)
{
    Handles h;
    HANDLE mutex = h.Add(CreateMutexW(nullptr, TRUE, nullptr));
    // Created owned, the mutex has recursion 1; this wait by its owner makes it 2, hence the two
    // releases below.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);

    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(mutex));
        // Read inside the thread because the last error is kept per thread.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    }).join();

    EXPECT_TRUE(ReleaseMutex(mutex));
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT) << "still held once"; }).join();
    EXPECT_TRUE(ReleaseMutex(mutex));
    // The mutex is free by now, and even its former owner can't release it again.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST(Mutexes, OwnerExitingAbandonsTheMutexToTheNextWaiter)
{
    Handles h;
    HANDLE mutex = h.Add(CreateMutexW(nullptr, FALSE, nullptr));
    HANDLE quiet = Event(h, false, false);
    // The thread ends while owning the mutex. Its exit handling runs before join() returns, so the
    // mutex is already abandoned when the wait below starts.
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();

    HANDLE both[2] = {quiet, mutex};
    // The mutex is at index 1 and the event at index 0 stays unsignalled, so the result is the
    // abandoned base plus 1.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_ABANDONED_0 + 1);
    EXPECT_TRUE(ReleaseMutex(mutex)) << "the abandoned mutex now belongs to the waiter";
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(Semaphores, CountStaysWithinItsMaximum)
{
    Handles h;
    HANDLE semaphore = h.Add(CreateSemaphoreW(nullptr, 1, 2, nullptr));
    LONG previous = -1;
    // The count goes from 1 to 2, the maximum, and the value before the change is handed back. The
    // next release would make 3 and is refused.
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Exactly two waits succeed, which shows that the two refused releases added nothing.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

    struct Case { LONG initial, maximum; };
    // In turn: a maximum of zero, a negative start, and a start above the maximum.
    for (const Case& c : {Case{0, 0}, Case{-1, 2}, Case{3, 2}}) {
        SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
        EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

// Named objects belong to the system root, which every process of it shares.
class NamedObjects : public qvtest::SysRootTest {};

TEST_F(NamedObjects, SameNameOpensTheSameObject)
{
    Handles h;
    HANDLE first = h.Add(CreateEventW(nullptr, TRUE, FALSE, u"QvKernelTestEvent"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Asks for an auto-reset, signalled event but gets the existing one, whose type and state stay
    // as they were.
    HANDLE second = h.Add(CreateEventW(nullptr, FALSE, TRUE, u"QvKernelTestEvent"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE opened = h.Add(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"QvKernelTestEvent"));
    SetEvent(first);
    // Were the event auto-reset, this wait would use up the signal and the one on `opened` would
    // time out.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0) << "manual reset, as first created";

    // The name is held by an event, so a mutex can't be created under it.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"QvKernelTestEvent"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"QvKernelTestMissing"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Kept out of Handles because it is closed here, and the destructor would close it a second
    // time.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, u"QvKernelTestGone");
    CloseHandle(semaphore);
    EXPECT_EQ(OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"QvKernelTestGone"), nullptr)
        << "the name goes with the last handle";
}

TEST(CriticalSections, ExcludeOtherThreadsAndNest)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    // Tried from another thread because the owner would simply enter once more.
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); }).join();
    LeaveCriticalSection(&section);
    std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)) << "still entered once"; }).join();
    LeaveCriticalSection(&section);

    // `plain` is an ordinary variable guarded by the section, `counted` is raised outside it by
    // the interlocked call. 4 threads of 10000 rounds give 40000 each; a lost update would leave
    // less.
    LONG plain = 0;
    LONG volatile counted = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&section);
                ++plain;
                LeaveCriticalSection(&section);
                InterlockedIncrement(&counted);
            }
        });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(plain, 40000);
    EXPECT_EQ(counted, 40000);
    DeleteCriticalSection(&section);
}

TEST(Interlocked, CompareExchangeReturnsTheValueItFound)
{
    LONG volatile value = 5;
    // The new value comes before the expected one: 5 is not 4, so nothing is stored, and the 5
    // found is returned.
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 4), 5);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 5), 5);
    EXPECT_EQ(value, 9);
    // Returns the old 9 and leaves 12, whereas the decrement returns the new value, 11.
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    EXPECT_EQ(InterlockedDecrement(&value), 11);
}

}  // namespace
