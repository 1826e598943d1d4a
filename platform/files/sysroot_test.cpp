#include "qvplat/sysroot.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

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
