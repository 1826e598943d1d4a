/*
 * Checks that the Windows calls for version, administrator state, languages and names answer from
 * the settings file of the current root. The tests run on the fixture's root, change
 * .qv/system.ini by writing it whole or through SetSystemSetting, and then ask the public
 * functions. Because the settings are cached between calls, several steps also prove that a change
 * is seen by the very next call. The rest covers defaults, record sizes and buffer lengths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

class Machine : public qvtest::SysRootTest {
protected:
    // Replaces the whole file, so settings left out of the text fall back to their defaults. The
    // temporary stream closes at the end of its statement, so the bytes are in the file before the
    // next call reads it.
    void WriteSettings(const std::string& text)
    {
        std::string path = qvplat::SysRootFile(".qv/system.ini");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
};

TEST_F(Machine, DefaultsOfAFreshRoot)
{
    OSVERSIONINFOEXW info = {};
    // The extended size is what makes GetVersionExW fill the service pack and product type too.
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwBuildNumber, 19045u);
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(info.wProductType, VER_NT_WORKSTATION);
    EXPECT_EQ(info.szCSDVersion[0], u'\0');
    EXPECT_TRUE(IsUserAnAdmin());
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0411);
    EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
    EXPECT_EQ(GetUserDefaultLCID(), 0x0411u);
    EXPECT_EQ(GetACP(), 932u);
}

TEST_F(Machine, SettingsAreRereadWhenTheFileChanges)
{
    WriteSettings("[System]\nOsMajor=5\nOsMinor=1\nServicePack=Service Pack 3\nProductType=3\nAdministrator=0\n"
                  "SystemLanguage=0x0804\nBogus=12x\n");
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(std::u16string(info.szCSDVersion), u"Service Pack 3");
    EXPECT_EQ(info.wServicePackMajor, 3);
    EXPECT_EQ(info.wProductType, VER_NT_SERVER);
    EXPECT_FALSE(IsUserAnAdmin());
    EXPECT_EQ(GetSystemDefaultUILanguage(), 0x0804);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0804);  // follows the system language unless set
    EXPECT_EQ(qvplat::SystemSettingInt("Bogus", 9), 9);  // not wholly a number

    // A change between two steps of a test is seen at once, also one of the same size and time.
    const std::string path = qvplat::SysRootFile(".qv/system.ini");
    // Kept so that the second write can be given the time of the first.
    const auto firstTime = std::filesystem::last_write_time(path);
    WriteSettings("[System]\nOsMajor=6\nOsMinor=1\nServicePack=Service Pack 3\nProductType=3\nAdministrator=1\n"
                  "SystemLanguage=0x0804\nBogus=12x\n");
    // The new text has the same length (5 became 6, 0 became 1) and was written into the same
    // file, so with the old time the stamp matches the cached one. Only the rule that a recently
    // changed file is read again brings out the new values.
    std::filesystem::last_write_time(path, firstTime);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_TRUE(IsUserAnAdmin());

    // Decimal here and hexadecimal above: numbers are parsed with base 0, which takes both.
    ASSERT_TRUE(qvplat::SetSystemSetting("UserLanguage", "1033"));
    EXPECT_EQ(GetUserDefaultLangID(), 1033);
    EXPECT_EQ(qvplat::SystemSetting("osmajor", ""), "6");  // keys without case, others kept
    // A line break in a key or value would start another line in the file, so both are refused.
    EXPECT_FALSE(qvplat::SetSystemSetting("Bad\nKey", "1"));
    EXPECT_FALSE(qvplat::SetSystemSetting("Key", "line\nbreak"));

    // Another root is another machine.
    qvtest::TempSysRoot other;
    // The path of the settings file is now a different one, which drops the cached 1033 and brings
    // back the default.
    EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
}

TEST_F(Machine, VersionRecordSizes)
{
    OSVERSIONINFOW plain = {};
    plain.dwOSVersionInfoSize = sizeof(plain);
    EXPECT_TRUE(GetVersionExW(&plain));
    struct {
        OSVERSIONINFOEXW info;
        BYTE guard[8];
    } record = {};
    record.info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    // A marker just past the plain record; it must survive a call that declares only the plain
    // size.
    record.info.wProductType = 0xEE;
    EXPECT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&record.info)));
    EXPECT_EQ(record.info.wProductType, 0xEE);  // the plain record's caller owns nothing past it

    OSVERSIONINFOEXW wrong = {};
    // Four bytes more than the extended record matches neither accepted size.
    wrong.dwOSVersionInfoSize = sizeof(wrong) + 4;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&wrong)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(Machine, NamesAndTheirBufferRules)
{
    ASSERT_TRUE(qvplat::SetSystemSetting("UserName", "山田"));
    ASSERT_TRUE(qvplat::SetSystemSetting("ComputerName", "CARDHOST"));

    WCHAR wide[16];
    // Room for the two characters but not for the terminator, so the call asks for 3.
    DWORD size = 2;
    SetLastError(0);
    EXPECT_FALSE(GetUserNameW(wide, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 3u);
    size = 16;
    EXPECT_TRUE(GetUserNameW(wide, &size));
    EXPECT_EQ(size, 3u);  // with the terminator
    EXPECT_EQ(std::u16string(wide), u"山田");

    char ansi[16];
    size = 4;
    EXPECT_FALSE(GetUserNameA(ansi, &size));
    EXPECT_EQ(size, 5u);  // two double-byte characters in code page 932
    // Passes on the 5 that the failed call stored, which is exactly enough.
    EXPECT_TRUE(GetUserNameA(ansi, &size));
    EXPECT_STREQ(ansi, "\x8e\x52\x93\x63");

    // The name has eight letters and needs nine places. The failed call stores 9, which the next
    // call uses.
    size = 8;
    SetLastError(0);
    EXPECT_FALSE(GetComputerNameW(wide, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 9u);
    EXPECT_TRUE(GetComputerNameW(wide, &size));
    EXPECT_EQ(size, 8u);  // without the terminator
    EXPECT_EQ(std::u16string(wide), u"CARDHOST");
}

}  // namespace
