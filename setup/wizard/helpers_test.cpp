/*
 * Runs the file, version, service and device helpers against a scratch system root and checks the
 * results both through the helpers and on the host's disk. Tests plant files under the root's "c"
 * folder, call the helpers with the matching "C:\" paths and read the files back. Version tests
 * put ready-built modules with known version numbers in place of plain text files. Replacements
 * that wait for a restart are checked in the queue of pending renames, since no restart takes
 * place.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "paths.h"
#include "setupapi.h"
#include "sysroot_fixture.h"
#include "wizard_fixture.h"
#include "winreg.h"
#include "qvutf16.h"

namespace {

namespace fs = std::filesystem;

class HelpersTest : public qvtest::SysRootTest {
protected:
    // The host's path of a file that the helpers see on drive C: "Target/a.dll" is their
    // C:\Target\a.dll.
    fs::path Host(const char* relative) { return fs::path(root_.Path()) / "c" / relative; }
    // Makes the parent folders too, so writing "Target/b.dll" also provides the target folder. An
    // existing file is replaced.
    void Write(const char* relative, const std::string& text)
    {
        fs::create_directories(Host(relative).parent_path());
        std::ofstream(Host(relative), std::ios::binary) << text;
    }
    // A missing file reads as empty text, so comparing with a non-empty text also proves that the
    // file is there.
    std::string Read(const char* relative)
    {
        std::ifstream in(Host(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(HelpersTest, PathsJoinAndTrim)
{
    // Any run of backslashes at the folder's end becomes one separator, while a run at the name's
    // end shrinks to one and is kept.
    struct Case {
        const char16_t* folder;
        const char16_t* name;
        const char16_t* want;
    } const kCases[] = {
        {u"C:\\a", u"b.dll", u"C:\\a\\b.dll"},
        {u"C:\\a\\", u"b.dll", u"C:\\a\\b.dll"},
        {u"C:\\a\\\\\\", u"b.dll", u"C:\\a\\b.dll"},
        {u"C:\\a", u"sub\\\\", u"C:\\a\\sub\\"},
    };
    for (const Case& c : kCases) {
        WCHAR out[MAX_PATH] = {};
        ASSERT_EQ(JoinPath(out, MAX_PATH, c.folder, c.name), 1);
        EXPECT_EQ(std::u16string(out), c.want);
    }
    WCHAR out[MAX_PATH] = {};
    // A buffer without room and a missing folder are refused.
    EXPECT_EQ(JoinPath(out, 0, u"C:\\a", u"b"), 0);
    EXPECT_EQ(JoinPath(out, MAX_PATH, nullptr, u"b"), 0);
    WCHAR folder[MAX_PATH] = u"C:\\Windows\\";
    // The same buffer is both input and output here: the folder must be read before the result
    // overwrites it. Unlike JoinPath, the result has no backslash at its end.
    ASSERT_EQ(CombinePath(folder, u"\\System32\\Drivers\\", folder), 1);
    EXPECT_EQ(std::u16string(folder), u"C:\\Windows\\System32\\Drivers");
    EXPECT_EQ(CombinePath(u"", u"x", out), 0);
    EXPECT_EQ(std::u16string(FileNamePart(u"C:\\a\\b.sys")), u"b.sys");
    // A name without any folder comes back whole.
    EXPECT_EQ(std::u16string(FileNamePart(u"b.sys")), u"b.sys");
    ASSERT_EQ(DriversFolder(out), 1);
    EXPECT_EQ(std::u16string(out), u"C:\\Windows\\System32\\Drivers");
}

TEST_F(HelpersTest, CopyListsByPolicy)
{
    Write("Disk/a.dll", "new a");
    Write("Disk/b.dll", "new b");
    // Written after its source, so the source is not newer. Should both times be equal, the
    // comparison gives 0 and the target is kept as well.
    Write("Target/b.dll", "old b");
    FileList files = {u"a.dll", u"b.dll"};
    // Policy 2 by time: the target written last is kept; a missing target is always copied.
    ASSERT_EQ(CopyFileList(u"C:\\Disk", u"C:\\Target", files, kCopyIfTimeNewer, 0), 1);
    EXPECT_EQ(Read("Target/a.dll"), "new a");
    EXPECT_EQ(Read("Target/b.dll"), "old b");
    ASSERT_EQ(CopyFileList(u"C:\\Disk", u"C:\\Target", files, kCopyAlways, 0), 1);
    EXPECT_EQ(Read("Target/b.dll"), "new b");
    // Policy 1 by version: the files here carry none, so an existing target fails the name.
    EXPECT_EQ(CopyFileList(u"C:\\Disk", u"C:\\Target", files, kCopyIfVersionNewer, 1), 0);
    // A missing source stops at once without the continue flag, and goes on with it.
    FileList missing = {u"none.dll", u"c.dll"};
    // The source of the second name exists, so only the failure of the first can keep it from
    // being copied.
    Write("Disk/c.dll", "c");
    EXPECT_EQ(CopyFileList(u"C:\\Disk", u"C:\\Target", missing, kCopyAlways, 0), 0);
    EXPECT_FALSE(fs::exists(Host("Target/c.dll")));
    // The later name arrives, yet the result still tells of the failed one.
    EXPECT_EQ(CopyFileList(u"C:\\Disk", u"C:\\Target", missing, kCopyAlways, 1), 0);
    EXPECT_TRUE(fs::exists(Host("Target/c.dll")));
    // Only the last level of the target folder is made.
    EXPECT_EQ(CopyFileList(u"C:\\Disk", u"C:\\No\\Such", files, kCopyAlways, 0), 0);
    ASSERT_EQ(CopyFileListToSystem(u"C:\\Disk", {u"a.dll"}, kCopyAlways, 0), 1);
    EXPECT_EQ(Read("Windows/System32/a.dll"), "new a");
}

// Three versions of one module: older than the package, the package's own, newer.
class VersionedFilesTest : public HelpersTest {
protected:
    // Puts a built module under the name a test needs, over any file already there.
    void Place(const char* relative, const char* module)
    {
        fs::create_directories(Host(relative).parent_path());
        fs::copy_file(fs::path(qvtest::BinDir()) / module, Host(relative), fs::copy_options::overwrite_existing);
    }
    // 0 stands for a file that is missing or has no version, which no expected value here equals.
    static DWORD High(LPCWSTR file)
    {
        DWORD high = 0, low = 0;
        return GetFileVersionNumbers(file, &high, &low) ? high : 0;
    }
};
// In order of version these are 1.0, 9.10 and 99.0.
constexpr char kOld[] = "setup_version_1_0.so";
constexpr char kPackage[] = "ZNT25PM.so";
constexpr char kNew[] = "setup_version_99_0.so";

TEST_F(VersionedFilesTest, PolicyOneReplacesOnlyOlderFiles)
{
    Place("Disk/older.dll", kPackage);
    Place("Target/older.dll", kOld);
    Place("Disk/newer.dll", kPackage);
    Place("Target/newer.dll", kNew);
    Place("Disk/equal.dll", kPackage);
    Place("Target/equal.dll", kPackage);
    std::ofstream(Host("Target/equal.dll"), std::ios::app) << "mark";  // shows whether it was copied over
    // The oldest module on purpose: without a target its version does not matter.
    Place("Disk/missing.dll", kOld);
    // The result is 1 although two of the four targets are kept.
    ASSERT_EQ(CopyFileList(u"C:\\Disk", u"C:\\Target", {u"older.dll", u"newer.dll", u"equal.dll", u"missing.dll"},
                           kCopyIfVersionNewer, 0),
              1);
    EXPECT_EQ(High(u"C:\\Target\\older.dll"), 0x9000Au);  // 9.10 replaced 1.0
    EXPECT_EQ(High(u"C:\\Target\\newer.dll"), 0x630000u);  // 99.0 kept
    // Bytes added behind the module leave its version readable, so the two still compare as equal.
    // A copy would have removed the mark.
    const std::string equal = Read("Target/equal.dll");
    EXPECT_EQ(equal.substr(equal.size() - 4), "mark");
    EXPECT_EQ(High(u"C:\\Target\\missing.dll"), 0x10000u);
    // A version against a file without one cannot be compared: the name fails.
    Write("Target/plain.dll", "no version");
    // Even the highest version does not win here: the comparison gives 255, not 1.
    Place("Disk/plain.dll", kNew);
    EXPECT_EQ(CopyFileList(u"C:\\Disk", u"C:\\Target", {u"plain.dll"}, kCopyIfVersionNewer, 0), 0);
    EXPECT_EQ(Read("Target/plain.dll"), "no version");
}

TEST_F(VersionedFilesTest, VersionComparisons)
{
    Place("old.dll", kOld);
    Place("package.dll", kPackage);
    Place("new.dll", kNew);
    Write("plain.dll", "no version");
    // `low` starts at 1 so that the 0 expected below must have been written by the call.
    DWORD high = 0, low = 1;
    ASSERT_EQ(GetFileVersionNumbers(u"C:\\package.dll", &high, &low), 1);
    EXPECT_EQ(high, 0x9000Au);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(GetFileVersionNumbers(u"C:\\plain.dll", &high, &low), 0);
    EXPECT_EQ(GetFileVersionNumbers(u"C:\\missing.dll", &high, &low), 0);

    // `files` is the result wanted of CompareFileVersions, `products` that of
    // CompareProductVersions, which takes `first` as the target. They part only where a version
    // cannot be read.
    struct Case {
        const char16_t* first;
        const char16_t* second;
        int files, products;
    } const kCases[] = {
        {u"C:\\new.dll", u"C:\\package.dll", 1, 1},
        {u"C:\\old.dll", u"C:\\package.dll", -1, -1},
        {u"C:\\package.dll", u"C:\\package.dll", 0, 0},
        {u"C:\\plain.dll", u"C:\\package.dll", 255, -1},    // a target without a version is replaced
        {u"C:\\package.dll", u"C:\\plain.dll", 255, 1},     // a source without one never replaces
        {u"C:\\missing.dll", u"C:\\package.dll", 255, -1},
        {u"C:\\package.dll", u"C:\\missing.dll", 255, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.first) + " " + qv::Utf8FromUtf16(c.second));
        EXPECT_EQ(CompareFileVersions(c.first, c.second), c.files);
        EXPECT_EQ(CompareProductVersions(c.first, c.second), c.products);
    }
}

TEST_F(HelpersTest, UnversionedFilesAreAlwaysCopiedOver)
{
    Write("t.dll", "t");
    Write("s.dll", "s");
    // Neither file has a version; the target's lack of one is found first and decides.
    EXPECT_EQ(CompareProductVersions(u"C:\\t.dll", u"C:\\s.dll"), -1);
    EXPECT_EQ(CompareProductVersions(u"C:\\missing.dll", u"C:\\s.dll"), -1);
    EXPECT_EQ(CompareFileVersions(u"C:\\t.dll", u"C:\\s.dll"), 255);
    // Both files are one byte long, so the contents and not the sizes tell them apart.
    EXPECT_EQ(FilesEqual(u"C:\\t.dll", u"C:\\s.dll"), 0);
    Write("u.dll", "t");
    EXPECT_EQ(FilesEqual(u"C:\\t.dll", u"C:\\u.dll"), 1);
}

TEST_F(HelpersTest, LateReplacementAndDeletionAreQueuedForTheRestart)
{
    Write("Disk/new.dll", "new");
    Write("Windows/System32/x.dll", "old");
    // Nothing holds this target: the function queues the move without first trying to replace the
    // file at once.
    ASSERT_EQ(ReplaceAtRestart(u"C:\\Windows\\System32\\x.dll", u"C:\\Disk\\new.dll"), 1);
    Write("Windows/System32/y.dll", "y");
    ASSERT_EQ(ReplaceAtRestart(u"C:\\Windows\\System32\\y.dll", nullptr), 1);
    EXPECT_EQ(ReplaceAtRestart(u"", u"C:\\Disk\\new.dll"), 1);
    // The queue holds pairs of source and target, each ended by a null; an empty target stands for
    // a deletion.
    std::u16string pending = qvtest::PendingRenames();
    // The new file waits beside its target, not in the user's temporary folder.
    const size_t target = pending.find(u"\\??\\C:\\Windows\\System32\\x.dll");
    ASSERT_NE(target, std::u16string::npos);
    // The entry for x.dll was queued first, so its staged source starts at 0 and ends before the
    // null in front of the target.
    const std::u16string staged = pending.substr(0, target - 1);
    EXPECT_EQ(staged.rfind(u"\\??\\C:\\Windows\\System32\\", 0), 0u) << qv::Utf8FromUtf16(staged);
    // The prefix checked above is 24 characters long, so no further backslash means that the
    // staged file lies directly in the target's folder.
    EXPECT_EQ(staged.find(u'\\', 24), std::u16string::npos);
    // The explicit length keeps the nulls in the search text: 29 characters of path, then the
    // path's end, the empty target and the end of the list.
    EXPECT_NE(pending.find(std::u16string(u"\\??\\C:\\Windows\\System32\\y.dll\0\0", 32)), std::u16string::npos);
    // Queuing left the file itself in place, so it can still be deleted at once.
    EXPECT_EQ(DeleteFileOrFolder(u"C:\\Windows\\System32\\y.dll"), 1);
    EXPECT_EQ(DeleteFileOrFolder(u"C:\\Windows\\System32\\y.dll"), 1);  // gone counts as deleted
}

TEST_F(HelpersTest, ListNamesStayInTheirFolderAndFilesInUseWaitForTheRestart)
{
    Write("Disk/a.dll", "new a");
    Write("Escaped.dll", "mine");
    // The ways out of the folder: the parent by either slash, a drive prefix, the parent itself,
    // and a subfolder.
    for (const char16_t* name : {u"..\\Escaped.dll", u"../Escaped.dll", u"C:Escaped.dll", u"..", u"sub\\a.dll"}) {
        SCOPED_TRACE(qv::Utf8FromUtf16(name));
        EXPECT_EQ(CopyFileList(u"C:\\Disk", u"C:\\Target", {name}, kCopyAlways, 0), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
        EXPECT_EQ(DeleteDriverFile(u"C:\\Target", name, kDeleteRetry, nullptr), 0);
    }
    EXPECT_EQ(Read("Escaped.dll"), "mine");

    // A target held open gets the new file at the restart, and the caller learns of it.
    Write("Target/a.dll", "old a");
    // The handle shares reading only, so the copy cannot open the target for writing and ends in a
    // sharing violation.
    HANDLE held = CreateFileW(u"C:\\Target\\a.dll", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    int restart = 0;
    // A queued replacement counts as success; only `restart` shows that the old file is still in
    // use.
    EXPECT_EQ(CopyFileList(u"C:\\Disk", u"C:\\Target", {u"a.dll"}, kCopyAlways, 0, &restart), 1);
    CloseHandle(held);
    EXPECT_EQ(restart, 1);
    EXPECT_EQ(Read("Target/a.dll"), "old a");
    EXPECT_NE(qvtest::PendingRenames().find(std::u16string(u"\\??\\C:\\Target\\a.dll\0", 20)), std::u16string::npos);
}

// Hardware ids match whole: a device whose id only begins with the one asked for is another.
TEST_F(HelpersTest, HardwareIdsMatchWhole)
{
    qvtest::PlantDevice(u"USB\\VID_0000&PID_00010\\1", u"Other printer",
                        std::u16string(u"USB\\VID_0000&PID_00010&REV_0100\0\0", 34), 1);
    // The planted id goes on with one more digit, PID_00010, so a search for a mere beginning
    // would find it.
    EXPECT_EQ(IsDevicePresent(nullptr, u"VID_0000&PID_0001", nullptr, 1), 0);
    // Finding nothing to remove is a success too, so only the next check shows that the device was
    // spared.
    EXPECT_EQ(RemoveLanDevices(nullptr, nullptr, u"VID_0000&PID_0001", 0, 1), 1);
    EXPECT_EQ(IsDevicePresent(u"Other printer", nullptr, nullptr, 1), 1);
    qvtest::PlantDevice(u"USB\\VID_0000&PID_0001\\1", u"QV LAN driver",
                        std::u16string(u"USB\\VID_0000&PID_0001\0\0", 23), 1);
    // The id is asked for without its "USB\" in front and still matches.
    EXPECT_EQ(IsDevicePresent(nullptr, u"VID_0000&PID_0001", nullptr, 1), 1);
    EXPECT_EQ(RemoveLanDevices(nullptr, nullptr, u"VID_0000&PID_0001", 0, 1), 1);
    EXPECT_EQ(IsDevicePresent(u"QV LAN driver", nullptr, nullptr, 1), 0);
    EXPECT_EQ(IsDevicePresent(u"Other printer", nullptr, nullptr, 1), 1);
}

TEST_F(HelpersTest, ServicesAndDevices)
{
    // A service that is not given or not registered fails with 0 at once; -1 is kept for one that
    // did not reach its state in time.
    EXPECT_EQ(ChangeServiceState(nullptr, 1, 5), 0);
    EXPECT_EQ(ChangeServiceState(u"NoSuchService", 1, 5), 0);
    EXPECT_EQ(ChangeServiceState(u"NoSuchService", 0, -1), 0);

    const auto plant = qvtest::PlantDevice;
    // The last argument tells whether the device is plugged in. The explicit lengths keep the
    // nulls that end the list of ids.
    plant(u"USB\\VID_0000&PID_0001\\1", u"QV LAN driver", std::u16string(u"USB\\VID_0000&PID_0001&REV_0100\0\0", 33), 1);
    plant(u"ROOT\\NET\\0000", u"Other device", std::u16string(u"ROOT\\OTHER\0\0", 12), 1);
    plant(u"USB\\VID_0000&PID_0002\\1", u"Unplugged", std::u16string(u"USB\\VID_0000&PID_0002\0\0", 23), 0);
    // A description matches in any letter case, and where an id is given as well both must fit:
    // the last row has the right description but a wrong id. With `allClasses` 0 only USB devices
    // count.
    struct Case {
        const char16_t* description;
        const char16_t* id;
        int allClasses, want;
    } const kCases[] = {
        {u"QV LAN driver", u"VID_0000&PID_0001", 1, 1},
        {u"qv lan DRIVER", nullptr, 0, 1},
        {nullptr, u"VID_0000&PID_0001", 0, 1},
        {u"Other device", u"ROOT\\OTHER", 0, 0},  // not a USB device
        {u"Other device", u"ROOT\\OTHER", 1, 1},
        {u"Unplugged", nullptr, 1, 0},
        {u"QV LAN driver", u"VID_0000&PID_0009", 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.description ? c.description : u"-"));
        EXPECT_EQ(IsDevicePresent(c.description, c.id, nullptr, c.allClasses), c.want);
    }

    // Removal takes present and absent devices, the driver file and the copied INF.
    Write("Disk/QVLAN.inf", "[Version]\n");
    Write("Windows/System32/Drivers/QVLAN.sys", "sys");
    WCHAR copied[256] = {};
    ASSERT_TRUE(SetupCopyOEMInfW(u"C:\\Disk\\QVLAN.inf", nullptr, 1, 0, copied, 256, nullptr, nullptr));
    EXPECT_EQ(std::u16string(copied), u"C:\\Windows\\Inf\\oem0.inf");
    LanDriverRecord record = {u"C:\\Disk\\", u"QVLAN.sys", u"QVLAN.inf", u"", u"", 0, 0};
    EXPECT_EQ(RemoveLanDevices(u"QV LAN driver", &record, u"VID_0000&PID_0001", kDeleteRetry | kRemoveInfCopies, 1), 1);
    EXPECT_EQ(record.dependFolder, nullptr);
    EXPECT_EQ(IsDevicePresent(nullptr, u"VID_0000&PID_0001", nullptr, 1), 0);
    // The device that fits neither the description nor the id is still there.
    EXPECT_EQ(IsDevicePresent(u"Other device", nullptr, nullptr, 1), 1);
    EXPECT_FALSE(fs::exists(Host("Windows/System32/Drivers/QVLAN.sys")));
    EXPECT_FALSE(fs::exists(Host("Windows/Inf/oem0.inf")));
}

}  // namespace
