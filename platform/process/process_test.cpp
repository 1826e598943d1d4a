#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qvplat/sysroot.h"
#include "qvutf16.h"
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

    // A program of the root at `path` that ends with `code` plus its number of arguments.
    static void Program(const std::u16string& path, int code)
    {
        const std::filesystem::path host = qvplat::HostPath(path);
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host) << "#!/bin/sh\nexit $((" << code << " + $#))\n";
        std::filesystem::permissions(host, std::filesystem::perms::owner_all);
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

// As Windows reads a command line without an application name: ".exe" goes after a name without
// extension, and an unquoted path is tried at each blank in turn, shortest first.
TEST_F(ProcessTest, CommandLinesFindTheirProgramAsWindowsDoes)
{
    Program(u"C:\\Disk v1.2\\setup.exe", 10);
    Program(u"C:\\Tools\\run.cmd", 40);
    // A file without extension is never the program of a name without one.
    Program(u"C:\\Disk", 20);
    struct Case {
        const char16_t* line;
        DWORD code;  // ~0u: not started
    };
    const Case kCases[] = {
        {u"C:\\Disk v1.2\\setup", 10},
        {u"C:\\Disk v1.2\\setup.exe", 10},
        {u"\"C:\\Disk v1.2\\setup\"", 10},
        {u"C:\\Disk v1.2\\setup a \"b c\"", 12},
        {u"\"C:\\Disk v1.2\\setup.exe\" a", 11},
        {u"C:\\Tools\\run.cmd x", 41},
        {u"C:\\Tools\\run", ~0u},
        {u"C:\\Disk", ~0u},
        {u"\"C:\\Disk v1.2\"", ~0u},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.line));
        EXPECT_EQ(Run(c.line), c.code);
    }
    // A shorter prefix that names a program wins, as on Windows.
    Program(u"C:\\Disk.exe", 30);
    EXPECT_EQ(Run(u"C:\\Disk v1.2\\setup"), 31u);
    EXPECT_EQ(Run(u"\"C:\\Disk v1.2\\setup\""), 10u);
}

// The started program reads its command line as it was given, not rebuilt from its arguments.
TEST_F(ProcessTest, TheChildReadsTheCommandLineItWasGiven)
{
    const std::u16string program = u"C:\\Disk v1.2\\echo.exe";
    const std::filesystem::path host = qvplat::HostPath(program);
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), host);
    const std::string lineFile = qvplat::HostPath(u"C:\\line.txt");
    setenv("QV_TEST_LINE_FILE", lineFile.c_str(), 1);
    const std::u16string line = u"C:\\Disk v1.2\\echo  --gtest_filter=ProcessChild.*";
    EXPECT_EQ(Run(line), 0u);
    unsetenv("QV_TEST_LINE_FILE");
    std::ifstream written(lineFile);
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(qv::Utf16FromUtf8(text), line);
}

// Run only as the child of the test above: writes its own command line.
TEST(ProcessChild, WritesItsCommandLine)
{
    const char* file = std::getenv("QV_TEST_LINE_FILE");
    if (file == nullptr) GTEST_SKIP() << "only as a started child";
    std::ofstream(file) << qv::Utf8FromUtf16(GetCommandLineW());
}

}  // namespace
