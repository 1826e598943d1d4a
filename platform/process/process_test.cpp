#include <gtest/gtest.h>

#include "sysroot_fixture.h"
#include "windows.h"

namespace {

class ProcessTest : public qvtest::SysRootTest {
protected:
    // Runs a command line and answers its exit code (or ~0u when it did not start).
    static DWORD Run(std::u16string line, bool terminate = false)
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return ~0u;
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
        if (terminate) {
            EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
            EXPECT_TRUE(TerminateProcess(process.hProcess, 9));
        }
        EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return code;
    }
};

TEST_F(ProcessTest, StartsWaitsAndEnds)
{
    EXPECT_EQ(Run(u"Z:\\bin\\sh -c \"exit 7\""), 7u);
    EXPECT_EQ(Run(u"Z:\\bin\\sh.exe -c \"test \\\"a b\\\" = 'a b' && exit 3\""), 3u) << "quotes and .exe";
    EXPECT_EQ(Run(u"Z:\\bin\\sleep 30", true), 9u);
    EXPECT_EQ(Run(u"C:\\Windows\\NoSuchProgram.exe"), ~0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
