// The launcher's initialisation file: where it is, how its lines and sections are read, how
// command lines are completed, and the uninstall commands taken from the registry.
#include <filesystem>
#include <fstream>

#include "launcherini.h"
#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "qvutf16.h"

namespace {

using launcher::LauncherIni;

// Both paths end in a backslash so that a component's key name can be appended directly. The tests
// store different commands under the two, so the command that comes back shows which registry view
// was searched.
constexpr char16_t kUninstall[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char16_t kUninstall64[] = u"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Creates the missing parent folders first. The stream is a temporary that closes at the end of
// its statement, so the file is complete before anything reads it; binary mode keeps \r\n and NUL
// bytes as given.
void WriteBytes(const std::u16string& windowsPath, const std::string& bytes)
{
    const std::string host = qvplat::HostPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
}

// Low byte first and no byte order mark: u'A' becomes 41 00 and U+30BB becomes BB 30. A test that
// wants a mark has to put it in the text.
std::string Utf16Bytes(const std::u16string& text)
{
    std::string bytes;
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes;
}

// Type and size go to the registry unchanged, so a test can store text without its terminator or a
// value that is no text. A failing ASSERT_EQ leaves only this helper, not the test that called it.
void SetUninstallValue(const std::u16string& key, DWORD type, const void* data, DWORD size)
{
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(handle, u"UninstallString", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(handle);
}

void SetUninstallString(const std::u16string& key, const std::u16string& text)
{
    // The registry counts bytes and the terminator belongs to the data: three characters are
    // stored as (3 + 1) * 2 = 8 bytes.
    SetUninstallValue(key, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

class LauncherIniTest : public qvtest::SysRootTest {
protected:
    // The file as the launcher in C:\QVSetup reads it.
    int Read(const std::string& bytes, bool is64BitWindows = false)
    {
        // This must be the path BuildIniPath derives from the command line below: folder
        // C:\QVSetup, name setup, hence C:\QVSetup\setup.ini. A second Read in one test replaces
        // the file but goes on using the same ini_.
        WriteBytes(u"C:\\QVSetup\\setup.ini", bytes);
        EXPECT_EQ(launcher::BuildIniPath(ini_, u"\"C:\\QVSetup\\setup.exe\""), 1);
        return launcher::ReadLauncherIni(ini_, is64BitWindows);
    }
    const std::u16string& Slot(int process, int language) { return ini_.processTable[process][language]; }

    LauncherIni ini_;
};

TEST_F(LauncherIniTest, TheFileIsNamedAfterTheProgramBesideIt)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", nullptr));
    // Gives the bare "setup.exe" case its expected folder, C:\Work, since that line names none.
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
    // A disk whose folder has blanks and a dot, its launcher started by an unquoted line.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Disk v1.2", nullptr));
    HANDLE program = CreateFileW(u"C:\\Disk v1.2\\setup.exe", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    ASSERT_NE(program, INVALID_HANDLE_VALUE);
    CloseHandle(program);
    // A file named as the folder's first word: the system never takes it for the program.
    HANDLE first = CreateFileW(u"C:\\Disk", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    CloseHandle(first);
    struct Case {
        const char16_t* line;
        const char16_t* folder;  // nullptr: no program named
        const char16_t* name;
    } cases[] = {
        {u"\"C:\\QVSetup\\setup.exe\" /x", u"C:\\QVSetup", u"setup"},
        {u"C:\\QVSetup\\setup.exe /x", u"C:\\QVSetup", u"setup"},
        {u"\"D:\\Disk 1\\Setup.exe\"", u"D:\\Disk 1", u"Setup"},
        // Started without quotes from a folder with blanks.
        {u"D:\\Disk 1\\Setup.exe /x", u"D:\\Disk 1", u"Setup"},
        {u"D:\\Disk 1\\Setup.EXE", u"D:\\Disk 1", u"Setup"},
        // Without its closing quote the path ends at the first blank.
        {u"\"D:\\Disk 1\\Setup.exe", u"D:", u"Disk"},
        // A dot in a folder's name is no extension.
        {u"C:\\Setup.v2\\setup", u"C:\\Setup.v2", u"setup"},
        // Unquoted, without ".exe": the words up to the program the system started.
        {u"C:\\Disk v1.2\\setup", u"C:\\Disk v1.2", u"setup"},
        {u"C:\\Disk v1.2\\setup /x y", u"C:\\Disk v1.2", u"setup"},
        {u"setup.exe", u"C:\\Work", u"setup"},
        {u"", nullptr, nullptr},
        {u"\"\" /x", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.line));
        // A fresh structure for each line, so that no name from an earlier case can satisfy the
        // checks.
        LauncherIni ini;
        const int built = launcher::BuildIniPath(ini, c.line);
        EXPECT_EQ(built, c.folder != nullptr ? 1 : 0);
        // After a 0 the names are not checked; callers can't count on their content.
        if (c.folder == nullptr) continue;
        EXPECT_EQ(ini.programFolder, c.folder);
        EXPECT_EQ(ini.programName, c.name);
        EXPECT_EQ(ini.iniPath, std::u16string(c.folder) + u"\\" + c.name + u".ini");
    }
    // With a program "C:\Disk.exe" the system starts that one for the same line.
    ASSERT_TRUE(MoveFileW(u"C:\\Disk", u"C:\\Disk.exe"));
    LauncherIni ini;
    // The same line gave C:\Disk v1.2\setup.ini in the table, so the result depends on the files
    // present. The rename therefore has to stay after the loop.
    ASSERT_EQ(launcher::BuildIniPath(ini, u"C:\\Disk v1.2\\setup"), 1);
    EXPECT_EQ(ini.iniPath, u"C:\\Disk.ini");
}

TEST_F(LauncherIniTest, SectionsGiveTitlesLicencesAndCompletedCommandLines)
{
    // Both keys must exist before Read, because ReadLauncherIni already looks the commands up
    // while it fills the table.
    SetUninstallString(std::u16string(kUninstall) + u"QVMonitor", u"\"C:\\Program Files\\QV\\unins000.exe\" /x");
    SetUninstallString(std::u16string(kUninstall64) + u"QVMonitor", u"C:\\QV64\\uninstall.exe");
    // The lines of a process section go to languages 0, 1 and 2 in turn, and a fourth is dropped.
    // In [Process-0] the empty line and the ";" line use up no language, so manual-j.exe becomes
    // language 1. A leading backslash means "take as it stands": \Z:\bin\drvinst /j gives
    // Z:\bin\drvinst /j, while drvinst.exe gets the launcher's folder and quotes. "05" counts as
    // 5, and [title-e] leaves the title of [Title-E] alone.
    const std::u16string text =
        u"; the launcher's file\r\n"
        u"[Title-E]\r\nQV-4100 Setup\r\n12,Arial\r\nnot a third line\r\n"
        u"[Title-J]\r\nQV-4100 セットアップ\r\n"
        u"[License-E]\r\nlicence.txt\r\nignored.txt\r\n"
        u"[Process-1]\r\ndrvinst.exe /usb /q\r\n\\Z:\\bin\\drvinst /j\r\n     \r\n"
        u"[Process-3]\r\n\"net inst.exe\" /lan\r\n\"open quote.exe\r\n  plain.exe  \r\nfourth.exe\r\n"
        u"[Process-0]\r\nmanual.exe\r\n\r\n;\r\nmanual-j.exe\r\n"
        u"[Process-20]\r\ntwenty.exe\r\n"
        u"[Process-x]\r\nex.exe\r\n"
        u"[Process-05]\r\nmonitor.exe\r\n"
        u"[Other]\r\nother.exe\r\n"
        u"[title-e]\r\nlower case\r\n"
        u"[Process-6]\r\nQVMonitor\r\nQVMonitor\r\nNoSuchKey\r\n"
        u"[Process-9]\r\n\\Z:\\my tools\\clean.exe /all\r\n"
        u"[Process-19]\r\nlast.exe";  // no line feed: the line is lost
    ASSERT_EQ(Read(Utf16Bytes(text)), 1);
    EXPECT_EQ(ini_.title[0], u"QV-4100 Setup");
    EXPECT_EQ(ini_.titleFont[0], u"12,Arial");
    EXPECT_EQ(ini_.title[1], u"QV-4100 セットアップ");
    // [Title-J] has a single line, so its title is set and its font stays empty.
    EXPECT_EQ(ini_.titleFont[1], u"");
    EXPECT_EQ(ini_.title[2], u"");
    EXPECT_EQ(ini_.licencePath[0], u"C:\\QVSetup\\licence.txt");
    EXPECT_EQ(ini_.licencePath[1], u"");

    struct Case {
        int process, language;
        const char16_t* want;
    } cases[] = {
        {1, 0, u"\"C:\\QVSetup\\drvinst.exe\" /usb /q"},
        {1, 1, u"Z:\\bin\\drvinst /j"},
        {1, 2, u""},
        {3, 0, u"\"C:\\QVSetup\\net inst.exe\" /lan"},
        {3, 1, u"\"C:\\QVSetup\\open quote.exe\""},
        {3, 2, u"\"C:\\QVSetup\\plain.exe\""},
        {0, 0, u"\"C:\\QVSetup\\manual.exe\""},
        {0, 1, u"\"C:\\QVSetup\\manual-j.exe\""},
        {5, 0, u"\"C:\\QVSetup\\monitor.exe\""},
        {6, 0, u"\"C:\\Program Files\\QV\\unins000.exe\" /x"},
        {6, 1, u"\"C:\\Program Files\\QV\\unins000.exe\" /x"},
        {6, 2, u""},
        // Taken as it stands, but with its program path quoted: it holds a blank.
        {9, 0, u"\"Z:\\my tools\\clean.exe\" /all"},
        {19, 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "process " << c.process << " language " << c.language);
        EXPECT_EQ(Slot(c.process, c.language), c.want);
        // HasCommand has to agree with the slot: 1 for a text, 0 for an empty one. *c.want is the
        // first character of the expected text, which is 0 just when that text is empty.
        EXPECT_EQ(launcher::HasCommand(ini_, c.process, c.language), *c.want != 0 ? 1 : 0);
    }
    // Valid process numbers are 0 to 19, so [Process-20] lies one past the table. Looking through
    // every slot shows that its line was dropped and not stored under another number.
    for (int n = 0; n < launcher::kProcessCount; ++n)
        for (int k = 0; k < launcher::kLanguageCount; ++k)
            EXPECT_EQ(Slot(n, k).find(u"twenty"), std::u16string::npos) << n;
    // The key name is kept although its lookup found nothing and slot (6, 2) is empty.
    EXPECT_EQ(ini_.uninstallKey6[2], u"NoSuchKey");

    // On 64-bit Windows the keys are looked up in the 32-bit programs' view.
    ASSERT_EQ(Read(Utf16Bytes(text), true), 1);
    // No quotes here, unlike the command from the other view: this program path holds no blank.
    EXPECT_EQ(Slot(6, 0), u"C:\\QV64\\uninstall.exe");
    // A component removed in the meantime loses its command; installed again, it gets it back.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::u16string(kUninstall64) + u"QVMonitor").c_str()), ERROR_SUCCESS);
    // With the key gone the call must both answer 0 and empty the slot, or the old command would
    // still be offered.
    EXPECT_EQ(launcher::RefreshUninstallCommand(ini_, 6, 0, true), 0);
    EXPECT_EQ(Slot(6, 0), u"");
    // Installing again is played by switching to the other view, whose QVMonitor key was never
    // deleted.
    EXPECT_EQ(launcher::RefreshUninstallCommand(ini_, 6, 0, false), 1);
    EXPECT_EQ(Slot(6, 0), u"\"C:\\Program Files\\QV\\unins000.exe\" /x");
}

TEST_F(LauncherIniTest, LinesSplitAfter256CharactersAndAByteOrderMarkHidesTheFirstHeader)
{
    // Exactly kLineCharacters characters, the longest piece that is kept as one line.
    const std::u16string longLine(256, u'a');
    // One line of 256 + 44 = 300 characters: the first 256 become the title and the remaining 44
    // count as the next line, the font. The lines end in \n alone, so no \r is needed.
    ASSERT_EQ(Read(Utf16Bytes(u"[Title-E]\n" + longLine + std::u16string(44, u'b') + u"\n")), 1);
    EXPECT_EQ(ini_.title[0], longLine);
    EXPECT_EQ(ini_.titleFont[0], std::u16string(44, u'b'));

    // The mark becomes part of the first line, which then is no [Title-E] header, and "English"
    // belongs to no section. title[0] still held the 256 characters of the read before, so finding
    // it empty also shows that a read clears old values.
    ASSERT_EQ(Read(Utf16Bytes(u"\xFEFF[Title-E]\r\nEnglish\r\n[Title-J]\r\nJapanese\r\n")), 1);
    EXPECT_EQ(ini_.title[0], u"");
    EXPECT_EQ(ini_.title[1], u"Japanese");
}

TEST_F(LauncherIniTest, AMissingOrGarbledFileGivesAClearResult)
{
    LauncherIni ini;
    ASSERT_EQ(launcher::BuildIniPath(ini, u"C:\\QVSetup\\setup.exe"), 1);
    // BuildIniPath succeeds without the file; only reading notices that no setup.ini was written
    // in this test.
    EXPECT_EQ(launcher::ReadLauncherIni(ini, false), 0);

    std::string noise;
    // A fixed seed gives the same bytes in every run, so a failure can be repeated. The uint32_t
    // product wraps modulo 2^32, which is well defined, and bits 16 to 23 of each value become one
    // byte.
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245 + 12345;
        noise.push_back(static_cast<char>(seed >> 16));
    }
    // The NUL bytes need the explicit length 6, as a plain literal would stop at the first one.
    // The texts try a number too large for an int, a missing number, a missing bracket and lines
    // far beyond 256 characters; the last [Title-E] has no line after it, so the title stays empty
    // there too.
    const std::string cases[] = {
        "",
        "\x01",  // half a character
        std::string("\n\0\n\0\n\0", 6),
        Utf16Bytes(u"[Process-99999999999999999999]\nx.exe\n[Process-]\ny.exe\n[Process-3\nz.exe\n"),
        Utf16Bytes(u"[Process-2]\n" + std::u16string(5000, u'"') + u"\n"),
        Utf16Bytes(u"[License-E]\n" + std::u16string(3000, u'x') + u"\n[Title-E]\n"),
        noise,
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        // Bad content is no failure: the result is 1 as long as the file can be opened and closed.
        ASSERT_EQ(Read(bytes), 1);
        EXPECT_EQ(ini_.title[0], u"");
    }
}

TEST_F(LauncherIniTest, UninstallStringsMustBeTextThatFits)
{
    const std::u16string key = std::u16string(kUninstall) + u"QVColour";
    // The REG_EXPAND_SZ case expands this variable. It belongs to the whole process, so it is
    // removed again after the loop.
    SetEnvironmentVariableW(u"QV_TEST_FOLDER", u"C:\\Disk 1");
    // Three characters without a NUL, stored as 6 bytes; the lookup must end the text itself to
    // return "abc".
    const char16_t unterminated[] = {u'a', u'b', u'c'};
    const DWORD number = 7;
    struct Case {
        const char* name;
        DWORD type;
        std::u16string text;  // for REG_SZ and REG_EXPAND_SZ
        const void* raw;      // else these bytes
        DWORD size;
        std::u16string want;  // empty: not found
    } cases[] = {
        {"text", REG_SZ, u"C:\\u.exe /x", nullptr, 0, u"C:\\u.exe /x"},
        // Expanded, and a program path with a blank quoted so that it names one program.
        {"expandable text", REG_EXPAND_SZ, u"%QV_TEST_FOLDER%\\u.exe /x", nullptr, 0, u"\"C:\\Disk 1\\u.exe\" /x"},
        {"a path with a blank", REG_SZ, u"C:\\Program Files\\QV\\u.exe /x", nullptr, 0,
         u"\"C:\\Program Files\\QV\\u.exe\" /x"},
        {"a quoted path", REG_SZ, u"\"C:\\Program Files\\u.exe\" /x", nullptr, 0, u"\"C:\\Program Files\\u.exe\" /x"},
        {"259 characters fit", REG_SZ, std::u16string(259, u'x'), nullptr, 0, std::u16string(259, u'x')},
        {"260 characters do not", REG_SZ, std::u16string(260, u'x'), nullptr, 0, u""},
        {"stored without its terminator", REG_SZ, u"", unterminated, sizeof(unterminated), u"abc"},
        {"a number", REG_DWORD, u"", &number, sizeof(number), u""},
    };
    // Each case overwrites the same value, type included, so no cleaning up is needed in between.
    // The limit is 260 characters with the terminator: 259 fit, 260 do not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.raw != nullptr) SetUninstallValue(key, c.type, c.raw, c.size);
        else SetUninstallValue(key, c.type, c.text.c_str(), static_cast<DWORD>((c.text.size() + 1) * 2));
        // A text no case expects, so that a failed lookup is seen to empty the slot and not merely
        // to leave it alone.
        std::u16string slot = u"previous";
        EXPECT_EQ(launcher::LookupUninstallString(u"QVColour", slot, false), c.want.empty() ? 0 : 1);
        EXPECT_EQ(slot, c.want);
    }
    SetEnvironmentVariableW(u"QV_TEST_FOLDER", nullptr);
    std::u16string slot = u"previous";
    EXPECT_EQ(launcher::LookupUninstallString(u"Missing", slot, false), 0);
    EXPECT_EQ(slot, u"");
    slot = u"previous";
    // An empty key name differs from a missing key: the answer is 0 in both cases, but here the
    // slot keeps its old text.
    EXPECT_EQ(launcher::LookupUninstallString(u"", slot, false), 0);
    EXPECT_EQ(slot, u"previous");
}

}  // namespace
