// A program's own start: its command line names it by its Windows path, its start-up record, the
// WOW64 answer from the root's settings, the input-idle wait.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "winuser.h"

namespace {

class StartupTest : public qvtest::SysRootTest {};

TEST_F(StartupTest, TheCommandLineBeginsWithTheProgramQuoted)
{
    const std::u16string line = GetCommandLineW();
    const std::u16string program = qvplat::WindowsPath(std::filesystem::read_symlink("/proc/self/exe").string());
    ASSERT_GE(line.size(), program.size() + 2);
    EXPECT_EQ(line.substr(0, program.size() + 2), u"\"" + program + u"\"");
    EXPECT_EQ(GetCommandLineW(), GetCommandLineW());  // one buffer for the process
}

TEST_F(StartupTest, StartUpRecordWow64AndInputIdle)
{
    STARTUPINFOW startup;
    std::memset(&startup, 0xA5, sizeof(startup));
    GetStartupInfoW(&startup);
    EXPECT_EQ(startup.cb, sizeof(STARTUPINFOW));
    EXPECT_EQ(startup.dwFlags, 0u);

    BOOL wow64 = TRUE;
    EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);
    ASSERT_TRUE(qvplat::SetSystemSetting("Wow64", "1"));
    EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_TRUE(wow64);
    EXPECT_FALSE(IsWow64Process(GetCurrentProcess(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    EXPECT_EQ(WaitForInputIdle(GetCurrentProcess(), INFINITE), 0u);
    EXPECT_EQ(WaitForInputIdle(nullptr, INFINITE), WAIT_FAILED);
}

}  // namespace
