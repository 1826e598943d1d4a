#include "qvplat/sysroot.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "child_process.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "qvutf16.h"

namespace {

class PathMappingTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root_.Path() + "/c/Program Files/QV Card/Data");
        std::ofstream(root_.Path() + "/c/Program Files/QV Card/Data/Settings.INI") << "x";
    }
    void TearDown() override { qvplat::SetCurrentWindowsDirectory(u"C:\\"); }
    std::string Root(const std::string& tail) { return root_.Path() + tail; }
};

TEST_F(PathMappingTest, MapsWindowsPathsIntoTheRoot)
{
    qvplat::SetCurrentWindowsDirectory(u"C:\\Program Files");
    struct Case {
        const char16_t* windows;
        std::string host;  // relative to the root unless it starts with '='
    };
    const Case kCases[] = {
        {u"C:\\Windows\\System32\\x.dll", "/c/Windows/System32/x.dll"},
        {u"c:/windows/SYSTEM32/x.dll", "/c/Windows/System32/x.dll"},
        {u"C:\\PROGRAM FILES\\qv card\\DATA\\settings.ini", "/c/Program Files/QV Card/Data/Settings.INI"},
        {u"C:\\program files\\QV Card\\New Folder\\Missing.txt", "/c/Program Files/QV Card/New Folder/Missing.txt"},
        {u"C:\\Windows\\..\\..\\..\\Windows\\.\\Temp", "/c/Windows/Temp"},
        {u"\\\\?\\C:\\Windows", "/c/Windows"},
        {u"D:\\data", "/d/data"},
        {u"qv card\\data", "/c/Program Files/QV Card/Data"},
        {u"..\\Windows", "/c/Windows"},
        {u"\\Windows", "/c/Windows"},
        {u"C:", "/c/Program Files"},
        {u"Z:\\usr\\bin", "=/usr/bin"},
        {u"Z:\\", "=/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.windows));
        std::string want = c.host[0] == '=' ? c.host.substr(1) : Root(c.host);
        EXPECT_EQ(qvplat::HostPath(c.windows), want);
    }
}

TEST_F(PathMappingTest, RefusesNamesItCannotMap)
{
    struct Case {
        const char16_t* windows;
        DWORD error;
    };
    const Case kCases[] = {
        {u"\\\\server\\share\\file", ERROR_BAD_NETPATH},
        {u"\\\\?\\UNC\\server\\share", ERROR_BAD_NETPATH},
        {u"\\\\.\\COM1", ERROR_INVALID_NAME},
        {u"C:\\Temp\\NUL", ERROR_INVALID_NAME},
        {u"C:\\Temp\\lpt1.txt", ERROR_INVALID_NAME},
        {u"C:\\Temp\\a*b", ERROR_INVALID_NAME},
        {u"C:\\Temp\\a:stream", ERROR_INVALID_NAME},
        {u"C:\\Temp\\a|b", ERROR_INVALID_NAME},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.windows));
        SetLastError(0);
        EXPECT_EQ(qvplat::HostPath(c.windows), "");
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(PathMappingTest, WindowsPathIsTheReverse)
{
    EXPECT_EQ(qvplat::WindowsPath(Root("/c/Windows/System32/ZNT25GD.so")), u"C:\\Windows\\System32\\ZNT25GD.so");
    EXPECT_EQ(qvplat::WindowsPath(Root("/c")), u"C:\\");
    EXPECT_EQ(qvplat::WindowsPath(Root("/c/Windows/../Users/./x")), u"C:\\Users\\x");
    EXPECT_EQ(qvplat::WindowsPath("/usr/lib/x.so"), u"Z:\\usr\\lib\\x.so");
    std::u16string module = u"C:\\Program Files\\QV Card\\Data\\Settings.INI";
    EXPECT_EQ(qvplat::WindowsPath(qvplat::HostPath(module)), module);
}

TEST_F(PathMappingTest, RootIsReadAtEveryCallAndCreatedWithItsFolders)
{
    std::string first = qvplat::SysRoot();
    qvtest::TempSysRoot second;
    std::filesystem::remove_all(second.Path());
    EXPECT_EQ(qvplat::SysRoot(), second.Path());
    EXPECT_NE(first, second.Path());
    EXPECT_TRUE(std::filesystem::is_directory(second.Path() + "/c/Windows/System32"));
    EXPECT_TRUE(std::filesystem::is_directory(second.Path() + "/c/Windows/Temp"));
    EXPECT_EQ(qvplat::SysRootFile(".qv/registry/store"), second.Path() + "/.qv/registry/store");
    EXPECT_TRUE(std::filesystem::is_directory(second.Path() + "/.qv/registry"));
}

// The root's bookkeeping is its owner's alone: its folders are made so, and one a root made
// before left open to others is closed at the next use.
TEST_F(PathMappingTest, TheBookkeepingIsClosedToOtherUsers)
{
    auto mode = [](const std::string& path) {
        struct stat info;
        return lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 01000u;
    };
    qvtest::TempSysRoot fresh;
    std::filesystem::remove_all(fresh.Path());
    qvplat::SysRootFile(".qv/services/x.status");
    EXPECT_EQ(mode(fresh.Path() + "/.qv"), 0700u);
    EXPECT_EQ(mode(fresh.Path() + "/.qv/services"), 0700u);
    ASSERT_EQ(chmod((fresh.Path() + "/.qv").c_str(), 0755), 0);
    qvplat::SysRoot();
    EXPECT_EQ(mode(fresh.Path() + "/.qv"), 0700u);
    // A made folder of the bookkeeping's, and one made before open to others.
    EXPECT_TRUE(qvplat::MakeOwnFolder(fresh.Path() + "/.qv/record"));
    EXPECT_EQ(mode(fresh.Path() + "/.qv/record"), 0700u);
    ASSERT_EQ(chmod((fresh.Path() + "/.qv/record").c_str(), 0775), 0);
    EXPECT_TRUE(qvplat::MakeOwnFolder(fresh.Path() + "/.qv/record"));
    EXPECT_EQ(mode(fresh.Path() + "/.qv/record"), 0700u);
    std::ofstream(fresh.Path() + "/.qv/file") << "x";
    EXPECT_FALSE(qvplat::MakeOwnFolder(fresh.Path() + "/.qv/file"));
}

// A program still running when its machine is deleted (a service that is ending) must not leave a
// fresh, empty machine behind; a root it never used is still made on first use.
TEST_F(PathMappingTest, ARemovedRootThisProcessUsedStaysRemoved)
{
    qvtest::TempSysRoot used;
    ASSERT_EQ(qvplat::SysRoot(), used.Path());
    std::filesystem::remove_all(used.Path());
    EXPECT_EQ(qvplat::SysRoot(), used.Path());
    const std::string status = qvplat::SysRootFile(".qv/services/x.status");
    EXPECT_EQ(status, used.Path() + "/.qv/services/x.status");
    EXPECT_FALSE(std::filesystem::exists(used.Path()));
    EXPECT_EQ(fopen(status.c_str(), "wb"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(used.Path()));
}

// ---- the default root ------------------------------------------------------------------------

constexpr char kRootUser[] = "QV_TEST_ROOT_USER";

// A program started without QV_SYSROOT as the user QV_TEST_ROOT_USER names: it tells the root it
// was given, its errors on its output too.
TEST(DefaultRootProgram, Runs)
{
    const char* user = std::getenv(kRootUser);
    if (user == nullptr) GTEST_SKIP() << "a program the default root's case starts";
    const auto uid = static_cast<uid_t>(std::strtoul(user, nullptr, 10));
    ASSERT_EQ(dup2(1, 2), 2);
    ASSERT_EQ(setgid(uid), 0);
    ASSERT_EQ(setuid(uid), 0);
    const std::string root = qvplat::SysRoot();
    std::printf("root %s\n", root.c_str());
    std::fflush(stdout);
}

// Without QV_SYSROOT a program's root is /tmp/qv-sysroot-<uid>, in a folder every user may write
// to: it is used only when it is a folder of the user's own that nobody else may write to (made so
// when missing); any other ends the program with a clear error, nothing of the root touched.
TEST(DefaultRoot, IsUsedOnlyWhenItIsTheUsersOwnAndClosedToOthersWrites)
{
    if (geteuid() != 0) GTEST_SKIP() << "a root of another user's takes root rights to make";
    namespace fs = std::filesystem;
    // A user without a default root on this machine.
    uid_t user = 40000 + static_cast<uid_t>(getpid() % 20000);
    while (fs::exists(fs::symlink_status("/tmp/qv-sysroot-" + std::to_string(user)))) ++user;
    const std::string root = "/tmp/qv-sysroot-" + std::to_string(user);
    const std::string elsewhere = root + ".elsewhere";
    auto folder = [&](const std::string& path, uid_t owner, mode_t mode) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        bool used;
    };
    const Case cases[] = {
        {"missing", [] {}, true},
        {"the user's, closed to others", [&] { folder(root, user, 0755); }, true},
        {"another user's", [&] { folder(root, 0, 0755); }, false},
        {"the user's, open to everyone's writes", [&] { folder(root, user, 0777); }, false},
        {"the user's, open to its group's writes", [&] { folder(root, user, 0775); }, false},
        {"a link to a folder of the user's", [&] {
             folder(elsewhere, user, 0700);
             fs::create_symlink(elsewhere, root);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::remove_all(elsewhere);
        c.make();
        qvtest::ChildProcess program("platform_files_test", {"--gtest_filter=DefaultRootProgram.Runs"},
                                     {{"QV_SYSROOT", ""}, {kRootUser, std::to_string(user)}});
        const int status = program.Stop(120);
        const std::vector<std::string> lines = program.Lines();
        const bool told = std::find(lines.begin(), lines.end(), "root " + root) != lines.end();
        if (c.used) {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(told);
            struct stat info;
            ASSERT_EQ(lstat(root.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, user);
            EXPECT_EQ(info.st_mode & 022, 0u);
            EXPECT_TRUE(fs::is_directory(root + "/c/Windows/System32"));
            continue;
        }
        EXPECT_EQ(status, EXIT_FAILURE);
        EXPECT_FALSE(told);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(root) != std::string::npos && line.find("QV_SYSROOT") != std::string::npos;
        })) << "no clear error";
        EXPECT_TRUE(fs::is_empty(root)) << "the root was used";
    }
    fs::remove_all(root);
    fs::remove_all(elsewhere);
}

// A test program started by hand, without the QV_ADAPTERS ctest gives every test, lists only the
// adapters tests own all the same.
TEST(TestProgram, StartedByHandListsOnlyTheAdaptersTestsOwn)
{
    if (getenv("QV_ADAPTERS_PROBE") != nullptr) {
        const char* adapters = getenv("QV_ADAPTERS");
        std::printf("adapters=%s\n", adapters != nullptr ? adapters : "none");
        return;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "env -u QV_ADAPTERS QV_ADAPTERS_PROBE=1 '" + self +
                                "' --gtest_filter=TestProgram.StartedByHandListsOnlyTheAdaptersTestsOwn";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string said;
    char block[256];
    for (size_t n; (n = fread(block, 1, sizeof block, child)) > 0;) said.append(block, n);
    EXPECT_EQ(pclose(child), 0) << said;
    EXPECT_NE(said.find("adapters=lo,qvhost0\n"), std::string::npos) << said;
}

}  // namespace
