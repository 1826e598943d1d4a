#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

    // Starts a program as CreateProcessW is asked to and waits for its end: its exit code, with
    // `error` 0; or, when it did not start, ~0u with `error` as CreateProcessW set it.
    static DWORD RunToEnd(LPCWSTR application, std::u16string line, LPCWSTR folder, DWORD& error)
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        SetLastError(0);
        error = 0;
        if (!CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process)) {
            error = GetLastError();
            return ~0u;
        }
        DWORD code = ~0u;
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

// A child begins as a new process does, with no signal blocked and none ignored, whatever the
// thread that starts it blocks (a program that leaves its stop signals to one thread blocks them
// in every other) or the process ignores.
TEST_F(ProcessTest, AChildBeginsWithNoSignalBlockedOrIgnored)
{
    DWORD code = ~0u;
    std::thread([&code] {
        sigset_t stops;
        sigemptyset(&stops);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        const auto previous = signal(SIGUSR2, SIG_IGN);
        // The C library's own signals (32 and 33), which it leaves ignored in every child it
        // spawns, aside.
        code = Run(u"Z:\\bin\\sh -c \"exec awk '/^SigBlk:/ && $2 !~ /^0+$/ || /^SigIgn:/ && $2 !~ /^0+[01][08]0000000$/ "
                   u"{ exit 1 }' /proc/self/status\"");
        signal(SIGUSR2, previous);
    }).join();
    EXPECT_EQ(code, 0u);
}

// The record of started programs is the test driver's: kept where its fixture made it, never
// begun on a root nobody drives.
TEST_F(ProcessTest, OnlyADrivenRootRecordsTheProgramsStarted)
{
    const std::string log = root_.ProcessLog();
    EXPECT_EQ(Run(u"Z:\\bin\\sh -c \"exit 7\""), 7u);
    std::ifstream kept(log);
    std::string line;
    ASSERT_TRUE(std::getline(kept, line));
    EXPECT_NE(line.find("inherit=0 line=Z:\\bin\\sh -c \"exit 7\""), std::string::npos) << line;
    std::filesystem::remove(log);
    EXPECT_EQ(Run(u"Z:\\bin\\sh -c \"exit 7\""), 7u);
    EXPECT_FALSE(std::filesystem::exists(log));
}

// Starts a process that waits to be killed under id `pid`, which must be free, in the test's own
// process namespace (the kernel's next id is set there); 0 when the test cannot choose ids.
pid_t StartUnder(pid_t pid)
{
    // Only in a namespace of the test's own (the machine's first has a fixed number): the
    // machine's ids are not the test's to steer.
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/self/ns/pid", error) == "pid:[4026531836]" || error) return 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        if (!(last << pid - 1 << std::flush)) return 0;
        last.close();
        const pid_t started = fork();
        if (started == 0)
            for (;;) pause();
        if (started == pid) return started;
        // Another process of the namespace took the id first.
        kill(started, SIGKILL);
        waitpid(started, nullptr, 0);
    }
    return 0;
}

// An ended process is never signalled through a handle of it: its id may be another process's by
// then, which TerminateProcess leaves running, failing with ERROR_ACCESS_DENIED as for any ended
// process; so does a handle of OpenProcess.
TEST_F(ProcessTest, AnEndedProcesssIdIsNeverSignalled)
{
    std::u16string line = u"Z:\\bin\\sleep 30";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    const HANDLE opened = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child.dwProcessId);
    ASSERT_NE(opened, nullptr) << GetLastError();
    ASSERT_TRUE(TerminateProcess(child.hProcess, 9));
    ASSERT_EQ(WaitForSingleObject(child.hProcess, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(opened, INFINITE), WAIT_OBJECT_0);
    const pid_t other = StartUnder(static_cast<pid_t>(child.dwProcessId));
    if (other == 0) GTEST_SKIP() << "process ids cannot be chosen here (not root in a process namespace of its own)";
    for (const HANDLE handle : {child.hProcess, opened}) {
        SetLastError(0);
        EXPECT_FALSE(TerminateProcess(handle, 1));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the process that took the id was ended";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
    EXPECT_EQ(code, 9u);
    CloseHandle(opened);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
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
        // The child's runtime splits the line as it stands: the unquoted path is two words of it.
        {u"C:\\Disk v1.2\\setup", 11},
        {u"C:\\Disk v1.2\\setup.exe", 11},
        {u"\"C:\\Disk v1.2\\setup\"", 10},
        {u"C:\\Disk v1.2\\setup a \"b c\"", 13},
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

// Where a program named without a path is found, in Windows' order: the starter's own folder,
// its current directory, the system folder, the old 16-bit system folder, the Windows folder,
// then PATH as the starter set it; an application name is found against the current directory
// alone. A folder named as the program is refused (ERROR_ACCESS_DENIED), and so is a command line
// past the longest Windows takes (ERROR_INVALID_PARAMETER).
TEST_F(ProcessTest, ProgramsAreSearchedForAsWindowsSearches)
{
    // Each program ends with its own number, so that the test sees which one of a name ran.
    const struct {
        const char16_t* path;
        int code;
    } kPrograms[] = {
        {u"C:\\Work\\incurrent.exe", 10},
        {u"C:\\Work\\both.exe", 11},
        {u"C:\\Windows\\System32\\both.exe", 12},
        {u"C:\\Windows\\System32\\insystem.exe", 13},
        {u"C:\\Windows\\System\\inold.exe", 14},
        {u"C:\\Windows\\System\\late.exe", 15},
        {u"C:\\Windows\\inwindows.exe", 16},
        {u"C:\\Windows\\late.exe", 17},
        {u"C:\\Tools\\inpath.exe", 18},
        {u"C:\\Tools\\late.exe", 19},
        {u"C:\\Work\\noext", 20},
        {u"C:\\Work\\Sub\\below.exe", 21},
    };
    for (const auto& program : kPrograms) Program(program.path, program.code);
    std::filesystem::create_directories(qvplat::HostPath(u"C:\\Work\\folder.exe"));
    // Both are this process's own: they are given back at the end for the tests after this one.
    WCHAR folder[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, folder), 0u);
    std::u16string path(32767, u'\0');
    path.resize(GetEnvironmentVariableW(u"PATH", path.data(), static_cast<DWORD>(path.size())));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
    ASSERT_TRUE(SetEnvironmentVariableW(u"PATH", u"C:\\Nowhere;;\"C:\\Tools\""));
    struct Case {
        const char16_t* application;  // null: none
        std::u16string line;
        DWORD code;   // what the program ended with (its number plus its arguments)
        DWORD error;  // not started: why
    };
    const Case kCases[] = {
        {nullptr, u"incurrent", 10, 0},
        {nullptr, u"both", 11, 0},
        {nullptr, u"insystem a", 14, 0},
        {nullptr, u"inold.exe", 14, 0},
        {nullptr, u"late", 15, 0},
        {nullptr, u"inwindows", 16, 0},
        {nullptr, u"inpath", 18, 0},
        {nullptr, u"\"inpath\" a b", 20, 0},
        {nullptr, u"Sub\\below", 21, 0},
        {nullptr, u"nowhere", 0, ERROR_FILE_NOT_FOUND},
        // ".exe" goes after a name without extension; a name with one is taken as it is.
        {nullptr, u"noext", 0, ERROR_FILE_NOT_FOUND},
        {nullptr, u"C:\\Work", 0, ERROR_ACCESS_DENIED},
        {nullptr, u"folder.exe", 0, ERROR_FILE_NOT_FOUND},
        {u"incurrent.exe", u"x", 10, 0},
        {u"Sub\\below.exe", u"x", 21, 0},
        {u"insystem.exe", u"x", 0, ERROR_FILE_NOT_FOUND},
        {u"incurrent", u"x", 0, ERROR_FILE_NOT_FOUND},
        {u"noext", u"x", 20, 0},
        {u"C:\\Work\\folder.exe", u"x", 0, ERROR_ACCESS_DENIED},
        {nullptr, u"incurrent " + std::u16string(32766 - 10, u'a'), 11, 0},
        {nullptr, u"incurrent " + std::u16string(32767 - 10, u'a'), 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.line.substr(0, 40)));
        DWORD error = 0;
        const DWORD code = RunToEnd(c.application, c.line, nullptr, error);
        EXPECT_EQ(error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(code, c.code);
        }
    }
    SetCurrentDirectoryW(folder);
    SetEnvironmentVariableW(u"PATH", path.empty() ? nullptr : path.c_str());
}

// What a program file must be for CreateProcessW to start it, and where and with which arguments
// the child starts: a file cut short or text is no program (ERROR_BAD_EXE_FORMAT) and one without
// the right to run it is refused (ERROR_ACCESS_DENIED), both before anything runs; the child runs
// in the folder it was given and reads its arguments as Windows' C runtime splits its line.
TEST_F(ProcessTest, ProgramsStartAsWindowsStartsThem)
{
    std::string whole;
    {
        std::ifstream file("/bin/true", std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(whole.size(), 600u);
    const std::string seen = qvplat::HostPath(u"C:\\seen.txt");
    // Lists its arguments in brackets, then the folder it runs in.
    const std::string echo = "#!/bin/sh\n{ for a; do printf '[%s]' \"$a\"; done; echo; pwd; } > '" + seen + "'\n";
    auto place = [](const std::u16string& path, const std::string& bytes, std::filesystem::perms perms) {
        const std::filesystem::path host = qvplat::HostPath(path);
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
        std::filesystem::permissions(host, perms);
    };
    const auto runnable = std::filesystem::perms::owner_all, readable = std::filesystem::perms::owner_read;
    place(u"C:\\Windows\\System32\\argecho.exe", echo, runnable);
    place(u"C:\\dir\\argecho.exe", echo, runnable);
    place(u"C:\\Bad\\third.exe", whole.substr(0, whole.size() / 3), runnable);
    place(u"C:\\Bad\\short.exe", whole.substr(0, 200), runnable);
    place(u"C:\\Bad\\text.exe", "not a program\r\n", runnable);
    place(u"C:\\Bad\\closed.exe", whole, readable);
    place(u"C:\\Bad\\whole.exe", whole, runnable);
    // Programs run through an interpreter that is itself text, or not to be run.
    place(u"C:\\Bad\\textrun.exe", "#!" + qvplat::HostPath(u"C:\\Bad\\text.exe") + "\n", runnable);
    place(u"C:\\Bad\\closedrun.exe", "#!" + qvplat::HostPath(u"C:\\Bad\\closed.exe") + "\n", runnable);
    std::filesystem::create_directories(qvplat::HostPath(u"C:\\Work dir"));
    const std::string root = std::filesystem::canonical(qvplat::HostPath(u"C:\\")).string();
    struct Case {
        const char16_t* application;  // null: none
        const char16_t* line;
        const char16_t* folder;       // null: none
        DWORD error;                  // 0: started
        std::string seen;             // what the child listed, its folder after a blank line
    };
    const Case kCases[] = {
        {nullptr, u"C:\\Bad\\third.exe", nullptr, ERROR_BAD_EXE_FORMAT, ""},
        {nullptr, u"C:\\Bad\\short.exe", nullptr, ERROR_BAD_EXE_FORMAT, ""},
        {nullptr, u"C:\\Bad\\text.exe", nullptr, ERROR_BAD_EXE_FORMAT, ""},
        {u"C:\\Bad\\text.exe", u"text", nullptr, ERROR_BAD_EXE_FORMAT, ""},
        {nullptr, u"C:\\Bad\\closed.exe", nullptr, ERROR_ACCESS_DENIED, ""},
        {nullptr, u"C:\\Bad\\textrun.exe", nullptr, ERROR_BAD_EXE_FORMAT, ""},
        {nullptr, u"C:\\Bad\\closedrun.exe", nullptr, ERROR_ACCESS_DENIED, ""},
        {nullptr, u"C:\\Bad\\missing.exe", nullptr, ERROR_FILE_NOT_FOUND, ""},
        {u"C:\\Bad\\missing.exe", u"missing", u"C:\\Work dir", ERROR_FILE_NOT_FOUND, ""},
        {nullptr, u"C:\\Bad\\whole.exe", nullptr, 0, ""},
        {nullptr, u"C:\\Bad\\whole.exe", u"C:\\No such folder", ERROR_DIRECTORY, ""},
        {nullptr, u"argecho a", u"C:\\Work dir", 0, "[a]\n" + root + "/Work dir"},
        {nullptr, u"argecho \"a\"\"b\" c", nullptr, 0, "[a\"b][c]"},
        {nullptr, u"argecho a\\\\\"b c\" d\\\"e", nullptr, 0, "[a\\b c][d\"e]"},
        {nullptr, u"\"argecho\"x y", nullptr, 0, "[y]"},
        {u"C:\\dir\\argecho.exe", u"\"C:\\dir\\\" a b", nullptr, 0, "[a][b]"},
        {u"C:\\dir\\argecho.exe", u" a b", nullptr, 0, "[a][b]"},
        {u"C:\\dir\\argecho.exe", u"", nullptr, 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.line));
        std::filesystem::remove(seen);
        DWORD error = 0;
        RunToEnd(c.application, c.line, c.folder, error);
        EXPECT_EQ(error, c.error);
        if (c.error != 0 || c.line == std::u16string(u"C:\\Bad\\whole.exe")) continue;
        std::ifstream written(seen);
        std::string listed, folder;
        std::getline(written, listed);
        std::getline(written, folder);
        const size_t blank = c.seen.find('\n');
        EXPECT_EQ(listed, c.seen.substr(0, blank));
        if (blank != std::string::npos) {
            EXPECT_EQ(folder, c.seen.substr(blank + 1));
        }
    }
}

// The started program reads its command line as it was given, not rebuilt from its arguments (the
// application name when there is none), and starts in the folder it was given.
TEST_F(ProcessTest, TheChildReadsTheCommandLineAndFolderItWasGiven)
{
    const std::u16string program = u"C:\\Disk v1.2\\echo.exe";
    const std::filesystem::path host = qvplat::HostPath(program);
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), host);
    std::filesystem::create_directories(qvplat::HostPath(u"C:\\Work dir\\sub"));
    const std::string seenFile = qvplat::HostPath(u"C:\\seen.txt");
    setenv("QV_TEST_SEEN_FILE", seenFile.c_str(), 1);
    // What the child wrote: its command line, then its current directory.
    auto run = [&](LPCWSTR application, const char16_t* line, LPCWSTR folder) {
        std::filesystem::remove(seenFile);
        std::u16string written = line != nullptr ? line : u"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(application, line != nullptr ? written.data() : nullptr, nullptr, nullptr, FALSE, 0,
                            nullptr, folder, &startup, &process))
            return std::string("not started: ") + std::to_string(GetLastError());
        EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        std::ifstream seen(seenFile);
        return std::string((std::istreambuf_iterator<char>(seen)), std::istreambuf_iterator<char>());
    };
    const char16_t* const line = u"C:\\Disk v1.2\\echo  --gtest_filter=ProcessChild.*";
    EXPECT_EQ(run(nullptr, line, nullptr), qv::Utf8FromUtf16(line) + "\nC:\\");
    EXPECT_EQ(run(nullptr, line, u"C:\\Work dir\\sub\\..\\"), qv::Utf8FromUtf16(line) + "\nC:\\Work dir");
    // Started by its application name alone, the child finds no filter and runs every test of
    // this program; the filter travels in the environment instead.
    setenv("GTEST_FILTER", "ProcessChild.*", 1);
    EXPECT_EQ(run(program.c_str(), nullptr, u"C:\\Work dir"), qv::Utf8FromUtf16(program) + "\nC:\\Work dir");
    unsetenv("GTEST_FILTER");
    unsetenv("QV_TEST_SEEN_FILE");
}

// Run only as the child of the test above: writes its own command line and current directory.
TEST(ProcessChild, WritesItsCommandLineAndFolder)
{
    const char* file = std::getenv("QV_TEST_SEEN_FILE");
    if (file == nullptr) GTEST_SKIP() << "only as a started child";
    WCHAR folder[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, folder), 0u);
    std::ofstream(file) << qv::Utf8FromUtf16(GetCommandLineW()) << "\n" << qv::Utf8FromUtf16(folder);
}

}  // namespace
