/*
 * Exercises the file functions on a test machine root: opening, sharing, deleting, moving,
 * copying, positioned transfers, folders and the queue of changes left for a restart. The tests
 * share small helpers that open, fill and read back a file, and they check the last error beside
 * the result. Where a rule must hold between programs, or a test needs a mount of its own, a
 * forked child does the work and reports through its exit code. Some steps reach around the API to
 * the host file system, to set permissions or count descriptors.
 */
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qvplat/restart.h"
#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "winreg.h"

namespace {

const char16_t* const kFile = u"C:\\Windows\\Temp\\data.bin";
// Asks for the right to delete and nothing else, to test FILE_SHARE_DELETE apart from reading and
// writing.
constexpr DWORD kDeleteAccess = 0x00010000;

// Runs `body` in a forked process and returns its exit code: a second process on the same root.
int InChild(const std::function<int()>& body)
{
    pid_t child = fork();
    // _exit skips destructors and exit handlers, so the child neither runs the parent's test
    // teardown nor closes its handles in an orderly way. The test of a crashed holder depends on
    // that.
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // An exit code carries 8 bits, enough for the error numbers passed here, such as 32 for a
    // sharing violation. Death by a signal gives -1, which no exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Adds helpers that work on kFile unless a test passes another name.
class FileTest : public qvtest::SysRootTest {
protected:
    HANDLE Open(DWORD access, DWORD share, DWORD creation, DWORD flags = 0, const char16_t* name = kFile)
    {
        return CreateFileW(name, access, share, nullptr, creation, flags, nullptr);
    }
    // Replaces whatever file had the name. It opens without sharing, so it fails while another
    // handle to the file is open, and it closes its own handle so that the tests start without a
    // holder. A failed assertion leaves only this helper, not the calling test.
    void MakeFile(const std::string& text, const char16_t* name = kFile)
    {
        HANDLE file = Open(GENERIC_WRITE, 0, CREATE_ALWAYS, 0, name);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr));
        CloseHandle(file);
    }
    // Returns at most the first 256 bytes, and "<missing>" whenever the file cannot be opened,
    // whatever the cause. It shares reading and writing but still fails beside a handle that
    // shares nothing, so tests close such handles first.
    std::string Contents(const char16_t* name = kFile)
    {
        HANDLE file = Open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, name);
        if (file == INVALID_HANDLE_VALUE) return "<missing>";
        char buffer[256];
        DWORD got = 0;
        ReadFile(file, buffer, sizeof(buffer), &got, nullptr);
        CloseHandle(file);
        return std::string(buffer, got);
    }
};

TEST_F(FileTest, CreationDispositions)
{
    struct Case {
        const char* name;
        bool exists;
        DWORD creation;
        bool opens;
        // Compared on success as well, since a successful open can still report
        // ERROR_ALREADY_EXISTS.
        DWORD error;
        std::string contentsAfter;
    };
    const Case kCases[] = {
        {"create new, free name", false, CREATE_NEW, true, ERROR_SUCCESS, ""},
        {"create new, taken name", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
        {"create always, free name", false, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
        {"create always, taken name", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {"open existing, free name", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, "<missing>"},
        {"open existing, taken name", true, OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
        {"open always, free name", false, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        {"open always, taken name", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
        {"truncate existing, free name", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, "<missing>"},
        {"truncate existing, taken name", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
        {"unknown disposition", true, 9, false, ERROR_INVALID_PARAMETER, "old"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Clears what the row before left behind; failure is expected when there is no file.
        DeleteFileW(kFile);
        if (c.exists) MakeFile("old");
        // A value that no row expects, so the successful rows prove that the call itself sets the
        // last error to zero.
        SetLastError(12345);
        HANDLE file = Open(GENERIC_READ | GENERIC_WRITE, 0, c.creation);
        // Read before any other call can change it.
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        // The handle shares nothing, so Contents could not open the file while it is open.
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        EXPECT_EQ(Contents(), c.contentsAfter);
    }
    SetLastError(0);
    // A missing folder on the way is told apart from a missing file in an existing folder.
    EXPECT_EQ(Open(GENERIC_WRITE, 0, CREATE_NEW, 0, u"C:\\No\\Such\\Folder\\x.txt"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A folder cannot be opened like a file, and the refusal is one of access, not of absence.
    EXPECT_EQ(Open(GENERIC_READ, 0, OPEN_EXISTING, 0, u"C:\\Windows"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileTest, SharingModesWithinOneProcess)
{
    MakeFile("old");
    struct Case {
        const char* name;
        // Sharing is checked both ways: the second access must be allowed by the first share mode,
        // and the first access by the second. With R|W held, a second open that shares only
        // reading fails although the first shares everything.
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    };
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    const Case kCases[] = {
        {"two readers sharing read", R, SR, R, SR, true},
        {"reader refusing to share", R, 0, R, SR, false},
        {"writer needs share write from the reader", R, SR, W, SR | SW, false},
        {"writer allowed by the reader", R, SR | SW, W, SR | SW, true},
        {"second refuses the access the first holds", R | W, SR | SW, R, SR, false},
        {"attribute-only opens never conflict", 0, 0, 0, 0, true},
        {"delete access needs share delete", R, SR, kDeleteAccess, SR | SW | SD, false},
        {"delete access allowed", R, SR | SD, kDeleteAccess, SR | SW | SD, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Stays open during the second open, since a claim lasts only as long as its handle.
        HANDLE first = Open(c.firstAccess, c.firstShare, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(c.secondAccess, c.secondShare, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
        // The error is read at once, before CloseHandle can touch it.
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        else
            CloseHandle(second);
        CloseHandle(first);
    }
}

TEST_F(FileTest, SharingHoldsBetweenProcessesAndEndsWithACrashedHolder)
{
    MakeFile("old");
    HANDLE mine = Open(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(mine, INVALID_HANDLE_VALUE);
    // The child makes an open of its own, so the claim it meets is the parent's. The error number
    // comes back as the exit code.
    EXPECT_EQ(InChild([] {
                  HANDLE other = CreateFileW(kFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
                  return other == INVALID_HANDLE_VALUE ? int(GetLastError()) : 0;
              }),
              ERROR_SHARING_VIOLATION);
    // Both sides read and share reading, so this open must succeed across processes.
    EXPECT_EQ(InChild([] {
                  HANDLE other = CreateFileW(kFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
                  return other == INVALID_HANDLE_VALUE ? int(GetLastError()) : 0;
              }),
              0);
    // Released first, or the child's open without sharing would fail against it.
    CloseHandle(mine);

    // The child opens without sharing and dies without closing; its claim dies with it.
    EXPECT_EQ(InChild([] {
                  HANDLE other = CreateFileW(kFile, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                  return other == INVALID_HANDLE_VALUE ? 1 : 0;
              }),
              0);
    // Sharing nothing and asking to read and write, this open would fail against any claim left
    // over from the child.
    HANDLE again = Open(GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(FileTest, DeleteAndMoveRespectOpenHandlesAndReadOnly)
{
    MakeFile("old");
    // Shares reading but not deletion, which is what blocks both the deletion and the move.
    HANDLE holder = Open(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(DeleteFileW(kFile));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileW(kFile, u"C:\\Windows\\Temp\\moved.bin"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(holder);

    // With deletion shared, the file can be renamed while this handle is still open.
    holder = Open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    EXPECT_TRUE(MoveFileW(kFile, u"C:\\Windows\\Temp\\moved.bin"));
    CloseHandle(holder);
    // Asks in another case than the one the file was moved to, since names ignore case.
    EXPECT_EQ(Contents(u"c:\\windows\\temp\\MOVED.BIN"), "old");

    // The move took kFile away, so this makes a second file for the two replacement attempts.
    MakeFile("new");
    EXPECT_FALSE(MoveFileExW(u"C:\\Windows\\Temp\\moved.bin", kFile, 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExW(u"C:\\Windows\\Temp\\moved.bin", kFile, MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Contents(), "old");

    EXPECT_TRUE(SetFileAttributesW(kFile, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(kFile) & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Open(GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(kFile));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The attribute has to go first, as a read-only file refuses deletion.
    EXPECT_TRUE(SetFileAttributesW(kFile, FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(kFile));
    EXPECT_FALSE(DeleteFileW(kFile));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A file whose rights deny the caller even its reading is not read-only: deleting it, or
    // putting another in its place, asks only the folder, as on Windows.
    for (bool replace : {false, true}) {
        MakeFile("old");
        // Done on the host path, because the API's attributes cannot take away the right to read.
        ASSERT_EQ(chmod(qvplat::HostPath(kFile).c_str(), 0), 0);
        EXPECT_EQ(GetFileAttributesW(kFile) & FILE_ATTRIBUTE_READONLY, 0u);
        if (replace) {
            MakeFile("new", u"C:\\Windows\\Temp\\moved.bin");
            EXPECT_TRUE(MoveFileExW(u"C:\\Windows\\Temp\\moved.bin", kFile, MOVEFILE_REPLACE_EXISTING));
            // Readable again, since the replacement brought its own permissions with it.
            EXPECT_EQ(Contents(), "new");
        }
        EXPECT_TRUE(DeleteFileW(kFile)) << GetLastError();
        EXPECT_EQ(GetFileAttributesW(kFile), INVALID_FILE_ATTRIBUTES);
    }
    // The folder itself is missing here, hence a different error from that of a missing file.
    EXPECT_EQ(GetFileAttributesW(u"C:\\Nowhere\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Descriptors of this process that still refer to the host file `host`, deleted or not.
int DescriptorsOn(const std::string& host)
{
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    // -1 cannot be mistaken for a count of zero, so a failure here fails the checks.
    if (folder == nullptr) return -1;
    while (dirent* entry = readdir(folder)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator; the text is built from the returned length instead.
        ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        if (length <= 0) continue;
        const std::string to(target, size_t(length));
        // Linux appends " (deleted)" to the link of an open file whose name is gone, and those are
        // the descriptors the large-file test looks for.
        if (to == host || to == host + " (deleted)") ++count;
    }
    closedir(folder);
    return count;
}

// A large file gives its storage back after DeleteFileW returns: the name must still be gone at
// once, free for a new file, and nothing of this process may keep the old file alive for good.
TEST_F(FileTest, ALargeDeletedFileIsGoneAtOnceAndLetGoOf)
{
    const std::string host = qvplat::HostPath(kFile);
    // 3 << 20 is 3145728 bytes, or 3 MiB.
    const std::string large(3 << 20, 'x');
    for (int round = 0; round < 3; ++round) {
        MakeFile(large);
        // Starts from zero, so a descriptor seen later comes from the deletion or the fresh file.
        ASSERT_EQ(DescriptorsOn(host), 0);
        EXPECT_TRUE(DeleteFileW(kFile));
        EXPECT_EQ(GetFileAttributesW(kFile), INVALID_FILE_ATTRIBUTES);
        EXPECT_FALSE(DeleteFileW(kFile));
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        // CREATE_NEW succeeds only on a free name, which proves that the old file no longer holds
        // it.
        HANDLE fresh = Open(GENERIC_WRITE, 0, CREATE_NEW);
        ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
        CloseHandle(fresh);
        // Empty contents show that the new file has none of the old data.
        EXPECT_EQ(Contents(), "");
        EXPECT_TRUE(DeleteFileW(kFile));
        // Letting go may happen after DeleteFileW has returned, so the test polls every 5
        // milliseconds and gives up after 60 seconds.
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (DescriptorsOn(host) != 0 && std::chrono::steady_clock::now() < ceiling)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(DescriptorsOn(host), 0) << "round " << round;
    }

    // A refused deletion holds nothing and leaves the file whole.
    MakeFile(large);
    HANDLE holder = Open(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(kFile));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // The one descriptor is the holder's own; the refused deletion must not have kept a second.
    EXPECT_EQ(DescriptorsOn(host), 1);
    CloseHandle(holder);
    // Contents reads no more than 256 bytes, so only the start is compared.
    EXPECT_EQ(Contents(), large.substr(0, 256));
    EXPECT_TRUE(DeleteFileW(kFile));
}

TEST_F(FileTest, DeleteOnCloseAndCopy)
{
    // The deletion at close needs FILE_SHARE_DELETE here for nothing but later opens; the name
    // stays visible until the handle is closed.
    HANDLE temporary = Open(GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(temporary, INVALID_HANDLE_VALUE);
    EXPECT_NE(GetFileAttributesW(kFile), INVALID_FILE_ATTRIBUTES);
    CloseHandle(temporary);
    EXPECT_EQ(GetFileAttributesW(kFile), INVALID_FILE_ATTRIBUTES);

    MakeFile("payload");
    const char16_t* copy = u"C:\\Windows\\Temp\\copy.bin";
    // TRUE refuses an existing target: the first copy finds the name free, the second does not.
    EXPECT_TRUE(CopyFileW(kFile, copy, TRUE));
    EXPECT_EQ(Contents(copy), "payload");
    EXPECT_FALSE(CopyFileW(kFile, copy, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(CopyFileA("C:\\Windows\\Temp\\none.bin", "C:\\Windows\\Temp\\x.bin", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A copy that runs out of room leaves no part of itself under its name, new or replaced (the
// disk here: a small file system of a mount namespace of the copying process's own).
TEST_F(FileTest, ACopyOntoAFullDiskIsWholeOrAbsent)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    // 262144 bytes against a disk of 128 KiB, so the copy must run out of room partway.
    const std::string big(256 * 1024, 'x');
    MakeFile(big);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Full", nullptr));
    const std::string disk = qvplat::HostPath(u"C:\\Full");
    // The mount lives in the child's namespace and vanishes with the child, which leaves nothing
    // to unmount.
    const int code = InChild([&] {
        // The new namespace is made private before mounting, or the mount could spread back to the
        // parent's. 99 asks for a skip rather than a failure.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=128k") != 0)
            return 99;
        // Each failure adds a separate power of two, so the sum tells which checks failed: 5 means
        // 1 and 4. The largest sum, 31, cannot be confused with 99.
        int failures = 0;
        // New: refused, and nothing under the name or beside it.
        failures += CopyFileW(kFile, u"C:\\Full\\new.bin", FALSE) ? 1 : 0;
        // Must follow the copy directly, while its error is still the last one.
        failures += GetLastError() == ERROR_DISK_FULL ? 0 : 2;
        // Replacing: the old file stays whole.
        HANDLE old = CreateFileW(u"C:\\Full\\old.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        DWORD written = 0;
        WriteFile(old, "old", 3, &written, nullptr);
        CloseHandle(old);
        // FALSE permits replacing, so only the lack of room can stop this copy.
        failures += CopyFileW(kFile, u"C:\\Full\\old.bin", FALSE) ? 4 : 0;
        failures += Contents(u"C:\\Full\\old.bin") == "old" ? 0 : 8;
        int entries = 0;
        // Counts the entries other than . and .., to find a partial copy left under another name.
        if (DIR* folder = opendir(disk.c_str())) {
            while (dirent* entry = readdir(folder)) entries += entry->d_name[0] != '.' || std::strlen(entry->d_name) > 2;
            closedir(folder);
        }
        failures += entries == 1 ? 0 : 16;  // old.bin only
        return failures;
    });
    if (code == 99) GTEST_SKIP() << "no file system can be mounted here";
    EXPECT_EQ(code, 0) << "1 copied, 2 not reported as a full disk, 4 replaced, 8 old file changed, 16 leftovers";
}

TEST_F(FileTest, PointerSizeAndPositionedTransfers)
{
    MakeFile("0123456789");
    HANDLE file = Open(GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(file), DWORD(FILE_TYPE_DISK));
    // Starts nonzero, to show that the call really writes the high half.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);

    // 10 bytes less 3 gives position 7, so the next read returns the last three bytes.
    EXPECT_EQ(SetFilePointer(file, -3, nullptr, FILE_END), 7u);
    char buffer[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "789");
    EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &got, nullptr));  // end of file: success, nothing read
    EXPECT_EQ(got, 0u);

    // 10 - 11 is below zero, so the move is refused.
    EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

    // The structure gives the offset for a transfer, independent of where the file pointer stands.
    OVERLAPPED at = {};
    at.Offset = 2;
    // Turns the contents into 01AB456789; four bytes from offset 1 are then 1AB4.
    EXPECT_TRUE(WriteFile(file, "AB", 2, nullptr, &at));
    at.Offset = 1;
    EXPECT_TRUE(ReadFile(file, buffer, 4, &got, &at));
    EXPECT_EQ(std::string(buffer, got), "1AB4");
    // Unlike the plain read at the end of the file above, a read at an offset beyond it fails with
    // an error.
    at.Offset = 50;
    EXPECT_FALSE(ReadFile(file, buffer, 4, &got, &at));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);

    LARGE_INTEGER to;
    // SetEndOfFile cuts at the file pointer, so the pointer is first put at 4; the first four
    // bytes, 01AB, remain.
    to.QuadPart = 4;
    EXPECT_TRUE(SetFilePointerEx(file, to, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(file));
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 4);
    FILETIME written = {};
    EXPECT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    // File times count units of 100 nanoseconds from 1601, so a zero high half would mean the
    // first seven minutes of that year.
    EXPECT_NE(written.dwHighDateTime, 0u);
    CloseHandle(file);
    EXPECT_EQ(Contents(), "01AB");

    // Opened for reading only, so the write must be refused by the handle's rights.
    HANDLE reader = Open(GENERIC_READ, 0, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(reader, "x", 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(reader);
}

TEST_F(FileTest, FoldersAndCurrentDirectory)
{
    EXPECT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr));
    // The same folder in another case, so it already exists.
    EXPECT_FALSE(CreateDirectoryW(u"c:\\DATA", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA("C:\\Missing\\Data", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(u"C:\\data"), DWORD(FILE_ATTRIBUTE_DIRECTORY));

    EXPECT_TRUE(SetCurrentDirectoryW(u"c:\\data"));
    // A relative name, which must land in the folder made current on the line before.
    MakeFile("here", u"note.txt");
    EXPECT_EQ(Contents(u"C:\\Data\\note.txt"), "here");
    WCHAR buffer[MAX_PATH];
    LPWSTR part = nullptr;
    // C:\data\note.txt has 16 characters. The folder keeps the case given to SetCurrentDirectoryW,
    // not the one on disk, and the part pointer leads to the last component inside the buffer.
    EXPECT_EQ(GetFullPathNameW(u"sub\\..\\note.txt", MAX_PATH, buffer, &part), 16u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\data\\note.txt");
    EXPECT_EQ(std::u16string(part), u"note.txt");
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Data\\note.txt"));
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Nowhere"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Data"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // Leaves the folder before it is removed, so that it is no longer the current one.
    EXPECT_TRUE(SetCurrentDirectoryW(u"C:\\"));
    EXPECT_TRUE(DeleteFileA("C:\\Data\\note.txt"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\Data"));
}

// The restart queue holds pairs of source and target; a deletion's target is empty, and two
// deletions in a row stay two deletions.
TEST_F(FileTest, TheRestartQueueKeepsEveryDeletionsEmptyTarget)
{
    // A null target with the delay flag queues a deletion. The files need not exist, as nothing is
    // looked up until the restart.
    EXPECT_TRUE(MoveFileExW(u"C:\\a.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(MoveFileExW(u"C:\\b.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(MoveFileExW(u"C:\\c.tmp", u"C:\\c.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    EXPECT_TRUE(MoveFileExW(u"C:\\d.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    WCHAR value[256] = {};
    DWORD size = sizeof value, type = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
    // An entry is the source with its zero, then the target with its zero; for a deletion the
    // target is the zero alone. The literal's own terminator supplies the last zero, which closes
    // the list, so sizeof has to include it.
    const char16_t kWant[] = u"\\??\\C:\\a.dll\0\0\\??\\C:\\b.dll\0\0\\??\\C:\\c.tmp\0\\??\\C:\\c.dll\0"
                             u"\\??\\C:\\d.dll\0\0";
    // Both strings are built with explicit lengths, because a comparison that stopped at the first
    // zero would see only one name.
    EXPECT_EQ(std::u16string(value, size / sizeof(WCHAR)), std::u16string(kWant, sizeof kWant / sizeof(WCHAR)));
}

// Programs queueing at once each keep their entries: the list is read and written back as one
// change, never over another program's entry.
TEST_F(FileTest, ProgramsQueueingAtOnceLoseNoEntry)
{
    // 4 programs of 25 entries leave 100 deletions in the queue.
    constexpr int kPrograms = 4, kEach = 25;
    std::vector<pid_t> children;
    for (int program = 0; program < kPrograms; ++program) {
        pid_t child = fork();
        if (child == 0) {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "C:\\q" + std::to_string(program) + "_" + std::to_string(i) + ".dll";
                // The name is plain ASCII, so widening it character by character is enough.
                if (!MoveFileExW(std::u16string(name.begin(), name.end()).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
                    _exit(1);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    // All children must have finished before the list is read, or entries still to come would look
    // lost.
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // Room for 3200 characters; the longest entry here has 16 characters and two zeros, so 100
    // entries take at most 1800.
    std::vector<WCHAR> value(kPrograms * kEach * 32);
    DWORD size = DWORD(value.size() * sizeof(WCHAR)), type = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<LPBYTE>(value.data()),
                               &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const std::u16string list(value.data(), size / sizeof(WCHAR));
    for (int program = 0; program < kPrograms; ++program)
        for (int i = 0; i < kEach; ++i) {
            const std::string name = "\\??\\C:\\q" + std::to_string(program) + "_" + std::to_string(i) + ".dll";
            // Order between programs is left open, so each name is searched for on its own; the
            // zero makes the match reach the end of the entry.
            EXPECT_NE(list.find(std::u16string(name.begin(), name.end()) + u'\0'), std::u16string::npos) << name;
        }
}

// A restart carries out the queue in its order and empties it: renames replace their targets,
// deletions take files and empty folders; a folder that is not empty stays and is reported.
TEST_F(FileTest, TheRestartCarriesOutTheQueue)
{
    // Asks only whether the value exists, with no buffer, because an emptied queue is expected to
    // have no value at all.
    auto queued = [] {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                          &key) != ERROR_SUCCESS)
            return false;
        const bool found =
            RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
        return found;
    };
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Gone", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Kept", nullptr));
    MakeFile("in use", u"C:\\Gone\\a.dll");
    MakeFile("new", u"C:\\c.tmp");
    MakeFile("old", u"C:\\c.dll");
    MakeFile("other", u"C:\\Kept\\other.txt");
    // The order matters: the file in C:\Gone is deleted before the folder, which can be removed
    // only once empty. The missing file shows that an entry with nothing to delete does not make
    // the restart report failure.
    for (auto [from, to] : std::initializer_list<std::pair<LPCWSTR, LPCWSTR>>{{u"C:\\Gone\\a.dll", nullptr},
                                                                              {u"C:\\Gone", nullptr},
                                                                              {u"C:\\Missing.dll", nullptr},
                                                                              {u"C:\\c.tmp", u"C:\\c.dll"}})
        ASSERT_TRUE(MoveFileExW(from, to, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    // Runs the queue within the test, in place of a real restart.
    EXPECT_TRUE(qvplat::RestartMachineFiles());
    EXPECT_EQ(GetFileAttributesW(u"C:\\Gone"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Contents(u"C:\\c.dll"), "new");
    EXPECT_EQ(Contents(u"C:\\c.tmp"), "<missing>");
    EXPECT_FALSE(queued());

    ASSERT_TRUE(MoveFileExW(u"C:\\Kept", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // The folder still holds other.txt, so the result is false; yet the queue is emptied, and the
    // entry is not tried again at the next restart.
    EXPECT_FALSE(qvplat::RestartMachineFiles());
    EXPECT_EQ(Contents(u"C:\\Kept\\other.txt"), "other");
    EXPECT_FALSE(queued());
}

}  // namespace
