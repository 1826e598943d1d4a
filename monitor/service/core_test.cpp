// Library core, headers, the null-session pipe list and the wait over many handles.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "jvrt.h"
#include "qvplat/settings.h"
#include "sysroot_fixture.h"

namespace {

// Adds nothing to the base fixture; it names this suite and gives ManyWaitTest a class to derive
// from.
class CoreTest : public qvtest::SysRootTest {};

// The library keeps its own error code per thread, beside the Win32 last error. Setting or reading
// one must not disturb the other, so a caller can fetch both after a failure.
TEST_F(CoreTest, ErrorCodeIsPerThreadAndKeepsTheWindowsError)
{
    EXPECT_EQ(RtjvGetCoreVersion(), 0x8010u);
    std::thread([] { EXPECT_EQ(RtjvGetLastError(), 0u) << "a new thread starts at 0"; }).join();
    // The Win32 error is set first, so the checks below can show whether a library call overwrote
    // it.
    SetLastError(ERROR_BROKEN_PIPE);
    CjvSetLastError(JVERR_PIPE_READ);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_PIPE_READ));
    // Read once more because fetching the library code can also touch it: a successful
    // TlsGetValue, for instance, resets the Win32 error to 0.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    std::thread([] {
        CjvSetLastError(JVERR_TIMEOUT);
        EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_TIMEOUT));
    }).join();
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_PIPE_READ));
    ASSERT_NE(CjvGetTlsStruct(), nullptr);
    CjvFreeTlsThread();
    EXPECT_EQ(RtjvGetLastError(), 0u) << "a freed slot starts again at 0";
}

// Allocation gives the block its first reference and AddRef a second, so it takes two frees to
// release it. Calls answer 1 on success and 0 for a block the heap does not hold.
TEST_F(CoreTest, RefCountHeapKeepsABlockUntilItsLastReference)
{
    JV_REFCOUNT_ALLOC* heap = CjvRefCountHeapInit();
    ASSERT_NE(heap, nullptr);
    void* kept = CjvRefCountHeapAlloc(heap, 64);
    void* other = CjvRefCountHeapAlloc(heap, 16);
    ASSERT_NE(kept, nullptr);
    std::memset(kept, 0x5A, 64);
    EXPECT_EQ(CjvRefCountHeapAddRef(heap, kept), 1);
    EXPECT_EQ(CjvRefCountHeapFree(heap, kept), 1);
    EXPECT_EQ(static_cast<BYTE*>(kept)[63], 0x5A) << "still alive after the first free";
    EXPECT_EQ(CjvRefCountHeapFree(heap, kept), 1);
    // From here kept is used only as a number to look up. Its memory is gone, so the test must not
    // read through it again.
    EXPECT_EQ(CjvRefCountHeapFree(heap, kept), 0) << "a third free finds nothing";
    EXPECT_EQ(CjvRefCountHeapAddRef(heap, kept), 0);
    int local = 0;
    EXPECT_EQ(CjvRefCountHeapFree(heap, &local), 0) << "a block of no heap";
    // A null heap is accepted with 1 but releases nothing: the AddRef on other two lines down
    // still finds it.
    EXPECT_EQ(CjvRefCountHeapFree(nullptr, other), 1);
    EXPECT_EQ(CjvRefCountHeapAddRef(heap, nullptr), 1);
    EXPECT_EQ(CjvRefCountHeapAddRef(heap, other), 1);
    EXPECT_EQ(CjvRefCountHeapDestroy(heap), 1) << "frees the block that still has references";
    EXPECT_EQ(CjvRefCountHeapDestroy(nullptr), 1);
}

// Major 3 and 4 give class 0, major 5 gives 10, 20 or 30 for minor 0, 1 or 2, and the remaining
// rows give 40. The 2.0 row shows that an unlisted low major also lands in 40.
TEST_F(CoreTest, OperatingSystemClasses)
{
    struct Case {
        const char* major;
        const char* minor;
        DWORD want;
    };
    const Case cases[] = {{"3", "51", 0}, {"4", "0", 0}, {"5", "0", 10}, {"5", "1", 20},
                          {"5", "2", 30}, {"6", "0", 40}, {"10", "0", 40}, {"2", "0", 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.major) + "." + c.minor);
        // The settings change between rows within one process, so the rows pass only if the
        // version is worked out again on each call, not remembered from the first.
        qvplat::SetSystemSetting("OsMajor", c.major);
        qvplat::SetSystemSetting("OsMinor", c.minor);
        EXPECT_EQ(CjvGetOsVersion(), c.want);
    }
}

// Sizes count characters and include the terminator. A result that does not fit is cut and still
// reported as 1.
TEST_F(CoreTest, ModuleNameAndFolderAreCutToTheBuffer)
{
    WCHAR name[MAX_PATH];
    WCHAR folder[MAX_PATH];
    ASSERT_EQ(CjvGetModuleName(name, MAX_PATH), 1);
    ASSERT_EQ(CjvGetModuleDir(folder, MAX_PATH), 1);
    EXPECT_EQ(std::u16string(name), u"ZNT25PM_RT");
    const std::u16string dir(folder);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), u'\\');
    EXPECT_EQ(dir.find(u"ZNT25PM_RT"), std::u16string::npos);

    // One cell more than the size passed below, so the fifth stays as a marker for writes past the
    // end.
    WCHAR small[5];
    std::fill(std::begin(small), std::end(small), u'#');
    ASSERT_EQ(CjvGetModuleName(small, 4), 1);
    EXPECT_EQ(std::u16string(small), u"ZNT");
    EXPECT_EQ(small[4], u'#') << "nothing written beyond the size given";
    ASSERT_EQ(CjvGetModuleDir(small, 3), 1);
    EXPECT_EQ(qv_wcslen(small), 2u);
}

// Both conversions return blocks that the caller releases with free. A null input gives an
// allocated empty string, so the result needs no special case.
TEST_F(CoreTest, AnsiConversionsUseTheCodePage)
{
    const char16_t text[] = u"プリンター";
    char* narrow = CjvW2A(text);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(std::strlen(narrow), 10u) << "two bytes a character in code page 932";
    WCHAR* wide = CjvA2W(narrow);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), text);
    free(narrow);
    free(wide);
    wide = CjvA2W(nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 0);
    free(wide);
}

TEST_F(CoreTest, HeadersAreCheckedByMagicsAndSize)
{
    JV_MSG_HEADER header;
    CjvInitMsgHeader(&header);
    EXPECT_EQ(CjvCheckMsgHeader(&header), 1);
    // One more than the real 692 bytes, with both magics still right, so only the size can cause
    // the refusal.
    header.headerSize = 693;
    EXPECT_EQ(CjvCheckMsgHeader(&header), 0);
    EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_BAD_HEADER));
    JV_SERVER_REGISTER_RESPONSE response;
    CjvInitMsgResponseHeader(&response);
    EXPECT_EQ(CjvCheckMsgResponseHeader(&response), 1);
    // The raw bytes pin the little-endian wire order: 0x9AC30500 is stored as 00 05 C3 9A, so byte
    // 0 is 00 and byte 3 is 9A.
    BYTE raw[536];
    std::memcpy(raw, &response, sizeof(raw));
    EXPECT_EQ(raw[0], 0x00);
    EXPECT_EQ(raw[3], 0x9A);
    EXPECT_EQ(raw[532 + 2], 0xC4) << "tail magic 0x9AC40500 at 532";
    response.magicTail = 0;
    EXPECT_EQ(CjvCheckMsgResponseHeader(&response), 0);
}

// Takes the array length instead of stopping at the first null. For "A\0" N is 3: the letter, the
// null ending the entry and the literal's own null ending the list.
template <size_t N>
std::u16string Multi(const char16_t (&text)[N])
{
    return std::u16string(text, N);
}

TEST_F(CoreTest, NullSessionPipeListIsEditedInPlace)
{
    constexpr WCHAR kKey[] = u"SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\parameters";
    EXPECT_EQ(CjvSetupNullPipe(u"QV-4100UPMMRivIZPipe"), 0) << "no list to change";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The literal's implicit null is the second one that closes a REG_MULTI_SZ, and sizeof counts
    // it.
    const char16_t initial[] = u"COMNAP\0SQL\\QUERY\0";
    ASSERT_EQ(RegSetValueExW(key, u"NullSessionPipes", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(initial),
                             sizeof(initial)),
              ERROR_SUCCESS);
    // Returns the whole value with its terminators, turning the byte size into UTF-16 units, so a
    // missing or extra null makes the comparison fail.
    auto list = [&] {
        BYTE data[512] = {};
        DWORD size = sizeof(data);
        DWORD type = 0;
        RegQueryValueExW(key, u"NullSessionPipes", nullptr, &type, data, &size);
        return std::u16string(reinterpret_cast<const char16_t*>(data), size / 2);
    };
    EXPECT_EQ(CjvSetupNullPipe(u"QV-4100UPMMRivIZPipe"), 1);
    EXPECT_EQ(CjvSetupNullPipe(u"QV-4100UPMMRivIZPipe"), 1);
    EXPECT_EQ(list(), Multi(u"COMNAP\0SQL\\QUERY\0QV-4100UPMMRivIZPipe\0")) << "listed once";
    EXPECT_EQ(CjvUnsetupNullPipe(u"COMNAP"), 1);
    EXPECT_EQ(list(), Multi(u"SQL\\QUERY\0QV-4100UPMMRivIZPipe\0"));
    EXPECT_EQ(CjvUnsetupNullPipe(u"comnap"), 1) << "not listed (names compare with case)";
    EXPECT_EQ(list(), Multi(u"SQL\\QUERY\0QV-4100UPMMRivIZPipe\0"));
    RegCloseKey(key);
}

TEST_F(CoreTest, NotSupportedEntriesAnswerZero)
{
    using Entry = DWORD (*)(ULONG_PTR);
    // Found as linked: a LoadLibrary/FreeLibrary pair would end with a detach notification.
    HMODULE module = GetModuleHandleW(u"ZNT25PM_RT.dll");
    ASSERT_NE(module, nullptr);
    for (const char* name : {"RtjvPMCloseEvent", "RtjvPMFreeJobInfo", "RtjvPMOpenServerShutdownEventW"}) {
        SCOPED_TRACE(name);
        auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        ASSERT_NE(entry, nullptr);
        // Cleared in each round, or the code left by the previous entry would satisfy the check.
        CjvSetLastError(0);
        EXPECT_EQ(entry(1), 0u);
        EXPECT_EQ(RtjvGetLastError(), static_cast<DWORD>(JVERR_NOT_SUPPORTED));
    }
    EXPECT_EQ(RtjvGetSockClientAddressW(1, 2, 3, 4), 0u);
    EXPECT_EQ(CjvServerProcEx(17), 5678u);
}

// ---- the wait over many handles ---------------------------------------------------------------

class ManyWaitTest : public CoreTest {
protected:
    void Make(size_t count, bool manual = true)
    {
        for (size_t i = 0; i < count; ++i) handles_.push_back(CreateEventW(nullptr, manual, FALSE, nullptr));
    }
    // Closes the handles but leaves them in the vector, so a test that calls it midway must clear
    // handles_ before the next TearDown.
    void TearDown() override
    {
        for (HANDLE handle : handles_) CloseHandle(handle);
    }
    DWORD Wait(BOOL all, DWORD milliseconds)
    {
        return CjvWaitForMultipleObjects(static_cast<DWORD>(handles_.size()), handles_.data(), all, milliseconds);
    }
    std::vector<HANDLE> handles_;
};

TEST_F(ManyWaitTest, AnyReportsTheIndexInTheCallersArray)
{
    // One Win32 wait takes at most 64 handles. 64 just fits, 65 is the first count over it, and
    // 100 leaves a larger remainder.
    for (size_t count : {64u, 65u, 100u}) {
        SCOPED_TRACE(count);
        TearDown();
        handles_.clear();
        Make(count, false);
        EXPECT_EQ(Wait(FALSE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
        const size_t index = count - 1;
        SetEvent(handles_[index]);
        EXPECT_EQ(Wait(FALSE, INFINITE), WAIT_OBJECT_0 + index);
        EXPECT_EQ(WaitForSingleObject(handles_[index], 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "the auto-reset event was taken once, by the wait that reported it";
    }
    // Two signalled: the lower index wins; the other signal is left for the next wait.
    SetEvent(handles_[70]);
    // These are the 100 events of the last round. Index 70 was set first and lies beyond the first
    // 64, so neither signalling order nor grouping may decide the winner.
    SetEvent(handles_[3]);
    EXPECT_EQ(Wait(FALSE, 0), WAIT_OBJECT_0 + 3);
    EXPECT_EQ(Wait(FALSE, 0), WAIT_OBJECT_0 + 70);
}

TEST_F(ManyWaitTest, AllWaitsForEveryHandle)
{
    // Manual-reset events stay signalled through the wait that times out, so the second wait lacks
    // only event 99.
    Make(100);
    for (size_t i = 0; i < 99; ++i) SetEvent(handles_[i]);
    EXPECT_EQ(Wait(TRUE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    std::thread late([&] {
        Sleep(50);
        SetEvent(handles_[99]);
    });
    EXPECT_EQ(Wait(TRUE, INFINITE), WAIT_OBJECT_0);
    late.join();
}

TEST_F(ManyWaitTest, AbandonedMutexAndBadHandles)
{
    Make(70);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    std::thread([&] { WaitForSingleObject(mutex, INFINITE); }).join();  // ends owning it
    handles_.push_back(mutex);
    EXPECT_EQ(Wait(FALSE, 0), WAIT_ABANDONED_0 + 70);
    // An abandoned mutex still passes to the thread that waited, so this thread owns it now and
    // can release it.
    ReleaseMutex(mutex);
    handles_.back() = reinterpret_cast<HANDLE>(0x7FF0);
    EXPECT_EQ(Wait(FALSE, 0), WAIT_FAILED);
    // Puts the real mutex back, so TearDown closes it and not the made-up value.
    handles_.back() = mutex;
}

}  // namespace
