/*
 * Checks that the monitor's settings pass correctly between the globals and its INI file: a test
 * writes the file or sets globals, calls PROFILE, then compares the values read or the file that
 * results. The fixture gives PROFILE a Windows path, while the tests open the same file by its
 * host path. The settings are globals that keep their values from step to step, so the order
 * within a test matters wherever a write builds on what the last read left.
 */
#include "profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common.h"
#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"

namespace {

class ProfileTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        Main::MonitorIniFile = "C:\\Program Files\\QV\\QV4100StatusTool.ini";
        // Nonzero stands for an administrator. With 0 the PROFILE writers leave the file alone, so
        // the tests that write need this.
        Main::IsAdministrator = -1;
        std::filesystem::create_directories(std::filesystem::path(HostFile()).parent_path());
        Common::PrinterCount = 0;
    }
    std::string HostFile() { return qvplat::HostPath(u"C:\\Program Files\\QV\\QV4100StatusTool.ini"); }
    // Opening the stream truncates the file, so no key of an earlier case survives. The temporary
    // stream closes at the end of the statement, before PROFILE opens the file.
    void WriteFile(const std::string& text) { std::ofstream(HostFile()) << text; }
    std::string ReadFile()
    {
        std::ifstream in(HostFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The key's line as the file holds it, blanks included.
    std::string RawLine(const std::string& key)
    {
        const std::string text = ReadFile();
        // The first match in the whole text wins, whatever its section, so the key must be unique
        // and not the tail of a longer key.
        const size_t at = text.find(key + "=");
        if (at == std::string::npos) return {};
        return text.substr(at, text.find_first_of("\r\n", at) - at);
    }
    std::string Value(const char* section, const char* key)
    {
        char buffer[256] = {};
        // The default text tells a missing key from one with an empty value.
        GetPrivateProfileStringA(section, key, "<none>", buffer, sizeof buffer, Main::MonitorIniFile.c_str());
        return buffer;
    }
};

// One character decides: CARDTYPE=12 gives 1, and IPTYPE=60 counts as 6, which is family 1. An
// empty file, or a first character that is no digit as in x1, gives 0.
TEST_F(ProfileTest, CardTypeAndSearchFamilyReadTheFirstCharacter)
{
    struct Case {
        const char* file;
        INT16 cardType;
        INT16 family;
    };
    const Case kCases[] = {
        {"", 0, 0},
        {"[MEDIASETTING]\nCARDTYPE=2\n[PRINTERSETTING]\nIPTYPE=6\n", 2, 1},
        {"[MEDIASETTING]\nCARDTYPE=12\n[PRINTERSETTING]\nIPTYPE=60\n", 1, 1},
        {"[MEDIASETTING]\nCARDTYPE=x1\n[PRINTERSETTING]\nIPTYPE=4\n", 0, 0},
        {"[MEDIASETTING]\nCARDTYPE=7\n", 7, 0},  // no material of the media tab, yet read as it is
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        WriteFile(c.file);
        // No case expects 99, so a read that left the variable untouched would fail even where 0
        // is expected.
        INT16 cardType = 99;
        PROFILE::ReadCardType(cardType);
        EXPECT_EQ(cardType, c.cardType);
        EXPECT_EQ(PROFILE::ReadSearchFamily(), c.family);
    }
}

// Slots 3, 4 and 8 are well formed and move up to 0, 1 and 2. Slot 1 has a part above 255, slot 5
// a family other than 4 or 6, and slot 6 a part of 70000. The length kept is in bytes, 4 or 16.
TEST_F(ProfileTest, RegisteredAddressesArePackedAndGarbledOnesDropped)
{
    WriteFile(
        "[IPREGISTRY]\n"
        "IPTABLE1=4,300.1.1.1\n"
        "IPTABLE3=4,192.168.0.10\n"
        "IPTABLE4=6,FE80::1\n"
        "IPTABLE5=5,1.2.3.4\n"
        "IPTABLE6=4,1.2.70000.4\n"
        "IPTABLE8=4,10.0.0.1\n");
    PROFILE::ReadRegisteredAddresses();
    const RegisteredAddress* table = PROFILE::RegisteredAddressTable;
    EXPECT_EQ(table[0].length, 4);
    EXPECT_EQ(std::vector<BYTE>(table[0].address, table[0].address + 4), (std::vector<BYTE>{192, 168, 0, 10}));
    EXPECT_EQ(table[1].length, 16);
    EXPECT_EQ(table[1].address[0], 0xFE);
    EXPECT_EQ(table[1].address[15], 1);
    // An overflowing part does not end the reading: the entry after it is kept.
    EXPECT_EQ(table[2].length, 4);
    EXPECT_EQ(table[2].address[0], 10);
    EXPECT_EQ(table[3].length, 0);

    // Slots 3 and 8 were in the file before. Were they not removed, the next read would list their
    // addresses twice.
    PROFILE::WriteRegisteredAddresses();
    EXPECT_EQ(Value("IPREGISTRY", "IPTABLE0"), "4,192.168.0.10");
    EXPECT_EQ(Value("IPREGISTRY", "IPTABLE1"), "6,FE80::1");
    EXPECT_EQ(Value("IPREGISTRY", "IPTABLE2"), "4,10.0.0.1");
    for (const char* key : {"IPTABLE3", "IPTABLE5", "IPTABLE8", "IPTABLE9"})
        EXPECT_EQ(Value("IPREGISTRY", key), "<none>");
}

// Each character is one item number: 1c grants 1 and 12, while F, which would be 15, grants
// nothing.
TEST_F(ProfileTest, UserRightsAreHexadecimalDigits)
{
    struct Case {
        const char* usertab;
        std::vector<int> granted;
    };
    const Case kCases[] = {
        {"0147", {0, 1, 4, 7}}, {"1c", {1, 12}}, {"F", {}}, {"1, 4", {1, 4}},  // blanks and commas grant nothing
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.usertab);
        WriteFile(std::string("[ADMIN]\nUSERTAB=") + c.usertab + "\n");
        PROFILE::ReadUserRights();
        std::vector<int> granted;
        for (int i = 0; i < kUserRightsItems; ++i)
            if (PROFILE::UserRights[i]) granted.push_back(i);
        EXPECT_EQ(granted, c.granted);
    }

    // Items 1 and 4 are still granted from the last case, so adding 10 and 12 gives 14AC.
    PROFILE::UserRights[10] = 1;
    PROFILE::UserRights[12] = 1;
    PROFILE::WriteUserRights();
    EXPECT_EQ(Value("ADMIN", "USERTAB"), "14AC");
    for (INT16& right : PROFILE::UserRights)
        right = 0;
    PROFILE::WriteUserRights();
    EXPECT_EQ(Value("ADMIN", "USERTAB"), "<none>");
}

// The right is changed before the refused write, so that a write which went through would alter
// the file.
TEST_F(ProfileTest, OnlyAnAdministratorWrites)
{
    WriteFile("[MEDIASETTING]\nCARDTYPE=1\n[ADMIN]\nUSERTAB=1\n");
    Main::IsAdministrator = 0;
    PROFILE::WriteCardType(2);
    PROFILE::UserRights[3] = 1;
    PROFILE::WriteUserRights();
    PROFILE::WriteRegisteredAddresses();
    EXPECT_EQ(ReadFile(), "[MEDIASETTING]\nCARDTYPE=1\n[ADMIN]\nUSERTAB=1\n");
    Main::IsAdministrator = -1;
    PROFILE::WriteCardType(2);
    EXPECT_EQ(Value("MEDIASETTING", "CARDTYPE"), "2");
}

TEST_F(ProfileTest, LastPrinterIsWrittenForItsConnection)
{
    Main::CurrentPrinterName = "USB:Unit1";
    Common::PrinterCount = 1;
    Common::ConnectionKind = Common::kConnectionUsb;
    Common::CurrentUsbAddress = {0, 3};
    PROFILE::WritePrinterSetting();
    EXPECT_EQ(Value("PRINTERSETTING", "PRINTER"), "USB:Unit1");
    EXPECT_EQ(RawLine("SLOT"), "SLOT= 0");
    EXPECT_EQ(RawLine("SCSI"), "SCSI= 3");

    Main::CurrentPrinterName = "NET:QV4100";
    Common::ConnectionKind = Common::kConnectionNet;
    Common::CurrentNetIsIPv6 = -1;
    const BYTE address[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    std::memcpy(Common::CurrentNetAddress, address, 16);
    PROFILE::WritePrinterSetting();
    EXPECT_EQ(Value("PRINTERSETTING", "PRINTER"), "NET:QV4100");
    EXPECT_EQ(Value("PRINTERSETTING", "IPTYPE"), "6");
    EXPECT_EQ(Value("PRINTERSETTING", "IPADDRESS"), "FE80::2");
    EXPECT_EQ(RawLine("SCSI"), "SCSI= 3");  // the other pair keeps what it held
    EXPECT_EQ(PROFILE::ReadSearchFamily(), 1);
    EXPECT_EQ(PROFILE::ReadLastPrinter(), "NET:QV4100");

    // No printer listed: nothing is written.
    Common::PrinterCount = 0;
    Main::CurrentPrinterName = "USB:Unit2";
    PROFILE::WritePrinterSetting();
    EXPECT_EQ(Value("PRINTERSETTING", "PRINTER"), "NET:QV4100");
}

}  // namespace
