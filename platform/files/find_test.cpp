/*
 * Checks folder searches against a small tree that is built anew for each test. Most tests go
 * through List, which runs a whole search and returns the names as one string, so that a
 * comparison covers both the matches and their order. The last test turns to drive letters and
 * volume information, and uses List to see that a search on an empty drive fails in the same way.
 */
#include <set>
#include <string>

#include "qvplat/settings.h"
#include "sysroot_fixture.h"
#include "windows.h"
#include "qvutf16.h"

namespace {

class FindTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Cards", nullptr));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Cards\\Sub", nullptr));
        // The names differ in what the patterns test: the case of an extension, no extension at
        // all, and one digit against two for "?".
        for (const char16_t* name : {u"C:\\Cards\\front.BMP", u"C:\\Cards\\back.bmp", u"C:\\Cards\\README",
                                     u"C:\\Cards\\log1.txt", u"C:\\Cards\\log22.txt"}) {
            HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            // Opened without sharing, so the handle must be closed before a test opens the file
            // again.
            CloseHandle(file);
        }
    }

    // Every name FindFirstFileW/FindNextFileW list for a pattern, joined in listing order.
    std::string List(const char16_t* pattern, DWORD* error = nullptr)
    {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(pattern, &data);
        if (find == INVALID_HANDLE_VALUE) {
            if (error) *error = GetLastError();
            return "<none>";
        }
        std::string names;
        // The first entry comes with the handle, so it is added before FindNextFileW is asked for
        // another.
        do {
            names += (names.empty() ? "" : " ") + qv::Utf8FromUtf16(data.cFileName);
        } while (FindNextFileW(find, &data));
        // Read before FindClose, which could change the last error.
        if (error) *error = GetLastError();
        EXPECT_TRUE(FindClose(find));
        return names;
    }
};

TEST_F(FindTest, WildcardPatterns)
{
    struct Case {
        const char16_t* pattern;
        std::string names;
    };
    // The order ignores case, so README stands between log22.txt and Sub. "*." lists names without
    // an extension, and also "." and "..", which end in a dot; the drive root has neither of those
    // two.
    const Case kCases[] = {
        {u"C:\\Cards\\*", ". .. back.bmp front.BMP log1.txt log22.txt README Sub"},
        {u"C:\\Cards\\*.*", ". .. back.bmp front.BMP log1.txt log22.txt README Sub"},
        {u"C:\\Cards\\*.bmp", "back.bmp front.BMP"},
        {u"c:/cards/LOG?.TXT", "log1.txt"},
        {u"C:\\Cards\\log*.txt", "log1.txt log22.txt"},
        {u"C:\\Cards\\*.", ". .. README Sub"},
        {u"C:\\Cards\\readme", "README"},
        {u"C:\\*.", "Cards Windows"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.pattern));
        DWORD error = 0;
        EXPECT_EQ(List(c.pattern, &error), c.names);
        // A search that found something must end because the list ran out, not through another
        // failure.
        EXPECT_EQ(error, ERROR_NO_MORE_FILES);
    }
}

TEST_F(FindTest, ReportsWhatItDidNotFind)
{
    DWORD error = 0;
    // The folder exists but nothing matches, unlike the next case, where the folder itself is
    // missing.
    EXPECT_EQ(List(u"C:\\Cards\\*.doc", &error), "<none>");
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(List(u"C:\\Nowhere\\*", &error), "<none>");
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
    // Nothing follows the last separator, so there is no name to look for, although the folder has
    // entries.
    EXPECT_EQ(List(u"C:\\Cards\\", &error), "<none>");
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST_F(FindTest, EntriesCarryAttributesAndAnsiNames)
{
    HANDLE file = CreateFileW(u"C:\\Cards\\back.bmp", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    // Gives the file a size that the listing must report.
    WriteFile(file, "12345", 5, &written, nullptr);
    CloseHandle(file);

    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("C:\\Cards\\B*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "back.bmp");
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // "B*" matches back.bmp alone, so the second call finds the list used up.
    EXPECT_FALSE(FindNextFileA(find, &data));
    FindClose(find);

    WIN32_FIND_DATAW wide;
    // Without a wildcard the folder itself is the entry, not what it contains.
    find = FindFirstFileW(u"C:\\Cards\\sub", &wide);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(wide.dwFileAttributes, DWORD(FILE_ATTRIBUTE_DIRECTORY));
    FindClose(find);
}

// The drives of the root: C: and the host's Z: are there; a drive without a medium is listed but
// answers "not ready"; a letter without a folder is no drive.
TEST_F(FindTest, DrivesAndTheirVolumes)
{
    qvplat::SetSystemSetting("DrivesWithoutMedium", "d");
    qvplat::SetSystemSetting("VolumeLabelC", "SYSTEM");
    const DWORD drives = GetLogicalDrives();
    // Bit 0 stands for A:, so C: is bit 2, D: bit 3 and Z: bit 25; Q:, bit 16, must be clear.
    EXPECT_EQ(drives & ((1u << 2) | (1u << 3) | (1u << 25)), (1u << 2) | (1u << 3) | (1u << 25));
    EXPECT_EQ(drives & (1u << 16), 0u);

    WCHAR label[32] = {}, system[16] = {};
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(u"c:\\", label, 32, &serial, nullptr, nullptr, system, 16));
    EXPECT_EQ(std::u16string(label), u"SYSTEM");
    EXPECT_EQ(std::u16string(system), u"NTFS");
    ASSERT_TRUE(GetVolumeInformationW(u"Z:\\", label, 32, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(std::u16string(label), u"");
    // "SYSTEM" needs 7 units with its terminator, and only 3 are offered.
    EXPECT_FALSE(GetVolumeInformationW(u"C:\\", label, 3, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_LENGTH));
    EXPECT_FALSE(GetVolumeInformationW(u"D:\\", label, 32, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
    // No error pointer is passed, so the next line reads the last error that the failed search
    // left.
    EXPECT_EQ(List(u"D:\\*"), "<none>");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
    EXPECT_FALSE(GetVolumeInformationW(u"Q:\\", label, 32, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // A folder below the root is not accepted as a volume name.
    EXPECT_FALSE(GetVolumeInformationW(u"C:\\Cards", label, 32, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
}

}  // namespace
