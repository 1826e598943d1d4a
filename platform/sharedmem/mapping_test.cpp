/*
 * Exercises file mappings: memory shared by name between processes, its end with its last holder,
 * views of a file on disk, and the error given for each refused request. InChild supplies the
 * second process by forking and hands its result back as an exit code. The two cases on named
 * memory use the same name, so each counts on nothing holding it when the case starts.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "sysroot_fixture.h"
#include "windows.h"

namespace {

const char16_t* const kName = u"Local\\QvSharedCounters";

// The body's return value travels as an exit status, which keeps only its low eight bits, so
// bodies return small numbers naming the step that failed. A gtest expectation inside the body
// would be recorded in the child's copy of memory and lost. A child ended by a signal gives -1,
// which cannot pass for the 0 of success.
int InChild(const std::function<int()>& body)
{
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MappingTest : public qvtest::SysRootTest {};

TEST_F(MappingTest, NamedMemoryIsSeenByTwoProcesses)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, kName);
    ASSERT_NE(mapping, nullptr);
    // Creation succeeds for a new name and for an existing one; only the last error tells them
    // apart, so it is read before another mapping call can change it.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // A length of 0 maps the whole section. The volatile pointer makes the later check read the
    // memory again after the child has written to it.
    auto* shared = static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared[0], 0);
    // With four-byte LONGs, index 1023 covers bytes 4092 to 4095, the last of the 4096.
    EXPECT_EQ(shared[1023], 0);  // zero-filled when new
    shared[0] = 41;

    // The child finds the name, sees the parent's value and leaves one of its own.
    EXPECT_EQ(InChild([] {
                  HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, kName);
                  if (again == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
                  auto* view = static_cast<volatile LONG*>(MapViewOfFile(again, FILE_MAP_WRITE, 0, 0, 4096));
                  if (view == nullptr || view[0] != 41) return 2;
                  view[0] = 42;
                  HANDLE opened = OpenFileMappingW(FILE_MAP_READ, FALSE, kName);
                  auto* second = static_cast<volatile LONG*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
                  // The child leaves its handles and views open, so the parent's later check that
                  // the name is free also relies on process exit releasing them.
                  return second != nullptr && second[0] == 42 ? 0 : 3;
              }),
              0);
    EXPECT_EQ(shared[0], 42);

    EXPECT_TRUE(UnmapViewOfFile(const_cast<LONG*>(shared)));
    // The first call ended the view, so the same address no longer belongs to one.
    EXPECT_FALSE(UnmapViewOfFile(const_cast<LONG*>(shared)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    CloseHandle(mapping);

    // Once every holder is gone the name is free and the memory starts afresh.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kName), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, kName);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* fresh = static_cast<LONG*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    EXPECT_EQ(fresh[0], 0);
    UnmapViewOfFile(fresh);
    CloseHandle(mapping);
}

TEST_F(MappingTest, LeftoversOfACrashedProcessDoNotSurvive)
{
    EXPECT_EQ(InChild([] {
                  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, kName);
                  auto* view = static_cast<LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
                  if (view == nullptr) return 1;
                  view[0] = 7;
                  return 0;  // exits holding the handle and the view
              }),
              0);
    // InChild has already waited for the child's end, so this lookup does not race with its exit.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kName), nullptr);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, kName);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* view = static_cast<LONG*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // A 7 here would mean that the dead process's memory had been handed out again.
    EXPECT_EQ(view[0], 0);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
}

TEST_F(MappingTest, ViewsOfAFileAndRefusedRequests)
{
    HANDLE file = CreateFileW(u"C:\\Windows\\Temp\\mapped.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "card", 4, &written, nullptr);

    // A size of 0 takes the file's current length, so the four bytes must be written first.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, "card", 4), 0);
    view[0] = 'C';
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    char back[4] = {};
    // The write left the file position at 4; without the rewind the read would start at the end
    // and leave the buffer zeroed.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, back, 4, &written, nullptr);
    EXPECT_EQ(std::memcmp(back, "Card", 4), 0);

    struct Case {
        const char* name;
        std::function<void*()> call;
        DWORD error;
    };
    HANDLE readOnly = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    // The file is four bytes long, so a five-byte view overruns it, and offset 1 is not a multiple
    // of the allocation granularity. The last case passes a mapping's handle where a file's is
    // expected.
    const Case kCases[] = {
        {"write view of a read-only mapping", [&] { return MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0); }, ERROR_ACCESS_DENIED},
        {"view past the end", [&] { return MapViewOfFile(readOnly, FILE_MAP_READ, 0, 0, 5); }, ERROR_ACCESS_DENIED},
        {"unaligned offset", [&] { return MapViewOfFile(readOnly, FILE_MAP_READ, 0, 1, 1); }, ERROR_MAPPED_ALIGNMENT},
        {"missing name", [] { return OpenFileMappingW(FILE_MAP_READ, FALSE, u"QvNoSuchSection"); }, ERROR_FILE_NOT_FOUND},
        {"memory without a size", [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, u"QvEmpty"); },
         ERROR_INVALID_PARAMETER},
        {"bad protection", [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0x80, 0, 16, nullptr); }, ERROR_INVALID_PARAMETER},
        {"not a file handle", [&] { return CreateFileMappingW(readOnly, nullptr, PAGE_READONLY, 0, 0, nullptr); }, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The first two cases expect the same code, so a value left by one could otherwise satisfy
        // the next.
        SetLastError(0);
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    CloseHandle(readOnly);
    CloseHandle(file);
}

}  // namespace
