/*
 * Checks the string-returning environment and folder functions against a test machine root: the
 * sizes they return, the texts and the last errors. The root comes from the shared fixture, while
 * variables set through SetEnvironmentVariableW belong to the running process. For that reason the
 * test that overrides TEMP and TMP works in a forked child and reports through its exit code.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "qvplat/settings.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

class EnvironmentTest : public qvtest::SysRootTest {};

// The string-returning functions share one convention: the length without terminator when the
// text fits, else the size needed including it, with nothing written.
TEST_F(EnvironmentTest, BufferSizeConventions)
{
    SetEnvironmentVariableW(u"QV_TEST_VALUE", u"abcd");  // a variable of this test alone
    struct Case {
        const char* name;
        // Puts buffer and size in one order, since GetTempPathW and GetCurrentDirectoryW take the
        // size first.
        std::function<DWORD(LPWSTR, DWORD)> call;
        std::u16string text;
    };
    // The variable row asks in lower case for a name set in upper case, so it also checks that
    // case is ignored.
    const Case kCases[] = {
        {"GetSystemDirectoryW", [](LPWSTR b, DWORD n) { return GetSystemDirectoryW(b, n); }, u"C:\\Windows\\System32"},
        {"GetWindowsDirectoryW", [](LPWSTR b, DWORD n) { return GetWindowsDirectoryW(b, n); }, u"C:\\Windows"},
        {"GetSystemWindowsDirectoryW", [](LPWSTR b, DWORD n) { return GetSystemWindowsDirectoryW(b, n); }, u"C:\\Windows"},
        {"GetTempPathW", [](LPWSTR b, DWORD n) { return GetTempPathW(n, b); }, u"C:\\Users\\user\\AppData\\Local\\Temp\\"},
        {"GetCurrentDirectoryW", [](LPWSTR b, DWORD n) { return GetCurrentDirectoryW(n, b); }, u"C:\\"},
        {"GetEnvironmentVariableW", [](LPWSTR b, DWORD n) { return GetEnvironmentVariableW(u"qv_test_value", b, n); }, u"abcd"},
        {"GetFullPathNameW", [](LPWSTR b, DWORD n) { return GetFullPathNameW(u"C:/a/./b", n, b, nullptr); }, u"C:\\a\\b"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WCHAR buffer[MAX_PATH];
        // For C:\Windows the length is 10: a size of 10 must answer 11, and a size of 11 must
        // answer 10.
        const DWORD length = DWORD(c.text.size());
        // A marker that survives only if the refused call leaves the buffer alone.
        buffer[0] = u'#';
        EXPECT_EQ(c.call(buffer, length), length + 1);  // no room for the terminator
        EXPECT_EQ(buffer[0], u'#');
        EXPECT_EQ(c.call(nullptr, 0), length + 1);
        EXPECT_EQ(c.call(buffer, length + 1), length);
        EXPECT_EQ(std::u16string(buffer), c.text);
    }
    char ansi[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryA(ansi, 5), 20u);
    EXPECT_EQ(GetSystemDirectoryA(ansi, MAX_PATH), 19u);
    EXPECT_STREQ(ansi, "C:\\Windows\\System32");
}

TEST_F(EnvironmentTest, MachineVariablesNameFoldersOfTheRoot)
{
    // Has to precede the expansion: the user's folders expected below contain this name.
    qvplat::SetSystemSetting("UserName", "Operator");
    WCHAR buffer[MAX_PATH];
    DWORD expanded = ExpandEnvironmentStringsW(u"%SystemRoot%\\x;%windir%;%TEMP%;%tmp%;%USERPROFILE%;%APPDATA%;%ProgramFiles%",
                                               buffer, MAX_PATH);
    // Unlike the functions above, this one counts the terminator on success too.
    EXPECT_EQ(expanded, DWORD(qv_wcslen(buffer) + 1));
    EXPECT_EQ(std::u16string(buffer),
              u"C:\\Windows\\x;C:\\Windows;C:\\Users\\Operator\\AppData\\Local\\Temp;"
              u"C:\\Users\\Operator\\AppData\\Local\\Temp;C:\\Users\\Operator;"
              u"C:\\Users\\Operator\\AppData\\Roaming;C:\\Program Files");
    // An unknown name and a lone percent sign stay as written: 24 characters and the terminator
    // make 25.
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%NO_SUCH_VARIABLE%%;100%", buffer, MAX_PATH), 25u);
    EXPECT_EQ(std::u16string(buffer), u"%NO_SUCH_VARIABLE%%;100%");
    // Too small for the 10 characters of C:\Windows, so the size needed, 11, comes back.
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%windir%", buffer, 3), 11u);

    EXPECT_EQ(GetEnvironmentVariableW(u"QV_SURELY_UNSET", buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

// Variables set by the process stay in the process, so this runs in a child of its own.
TEST_F(EnvironmentTest, SetVariablesOverrideTheMachineOnes)
{
    // A failed expectation in the child would not reach the parent's results, so the exit code
    // names the step that failed.
    pid_t child = fork();
    if (child == 0) {
        WCHAR buffer[MAX_PATH];
        if (!SetEnvironmentVariableW(u"Temp", u"D:\\Scratch")) _exit(1);
        GetTempPathW(MAX_PATH, buffer);
        if (std::u16string(buffer) != u"C:\\Users\\user\\AppData\\Local\\Temp\\") _exit(2);  // TMP comes first
        // D:\Scratch has 10 characters; the backslash added at the end makes 11.
        if (!SetEnvironmentVariableW(u"TMP", u"D:\\Scratch") || GetTempPathW(MAX_PATH, buffer) != 11) _exit(3);
        if (std::u16string(buffer) != u"D:\\Scratch\\") _exit(4);
        // A null value removes the variable, and the machine's own TMP must not show through
        // again.
        if (!SetEnvironmentVariableW(u"TMP", nullptr) || GetEnvironmentVariableW(u"TMP", buffer, MAX_PATH) != 0) _exit(5);
        _exit(GetLastError() == ERROR_ENVVAR_NOT_FOUND ? 0 : 6);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step";
}

TEST_F(EnvironmentTest, TempFileNames)
{
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    EXPECT_TRUE(std::filesystem::is_directory(root_.Path() + "/c/Users/user/AppData/Local/Temp"));

    WCHAR name[MAX_PATH];
    // Three characters of the prefix are used, followed by the number in hexadecimal.
    EXPECT_EQ(GetTempFileNameW(u"C:\\Windows\\Temp", u"QVPRINT", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(std::u16string(name), u"C:\\Windows\\Temp\\QVP1A2B.tmp");
    EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);  // a given number creates nothing

    // Zero lets the function choose a number and create the file, so the second call finds the
    // first name taken and must choose another.
    UINT first = GetTempFileNameW(temp, u"qv", 0, name);
    ASSERT_NE(first, 0u);
    std::u16string firstName = name;
    EXPECT_EQ(firstName.rfind(temp, 0), 0u);
    EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
    UINT second = GetTempFileNameW(temp, u"qv", 0, name);
    EXPECT_NE(second, 0u);
    EXPECT_NE(std::u16string(name), firstName);

    EXPECT_EQ(GetTempFileNameW(u"C:\\No\\Such", u"qv", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

}  // namespace
