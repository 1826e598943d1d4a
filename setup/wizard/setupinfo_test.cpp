/*
 * Runs SetupInformation, and the SetupIniReader under it, against small setup files on a test
 * disk. The fixture writes the shared file before each test, and tests that need other content
 * overwrite it before they load. The expected positions, folders and versions follow from the
 * shared text, so a change to one of its entries can move results in several tests.
 */
#include "setupinfo.h"

#include <gtest/gtest.h>

#include "wizard_fixture.h"
#include "qvutf16.h"

namespace {

// The OS index sits in bits 8-15, as Load expects: 6 is XP, 24 is Win1064 and 10 is VISTA.
constexpr int kXp = 6 << 8, kWin10x64 = 24 << 8, kVista = 10 << 8;

// Two models for Windows 10 x64 (one only for XP), three monitors (one only for XP), two LAN
// drivers.
const char kIni[] = R"([Information]
Version=1.30
License=License.txt
Products=QV-4100

[OS]
Entry=3
OS1=XP,2003
OS2=Win1064, "Win10"
OS3=VISTA
W2K=2000,Win10

[ShareOS]
VER3=W2K

[DiskInfo]
Entry=2
1=Disk 1,Disk1
2=Disk 2,\Drivers2

[WDM]
Entry=2
Name1=QV LAN driver,LanSection
Name2=Old LAN driver,OldLanSection

[PortMonitor]
Entry=3
Flag=1
Name1=QV-4100U Port,UsbMonSection,1,2
Name2=QV-4100N Port,NetMonSection
Name3=XP Port,XpMonSection

[PrinterDriver]
Entry=2
LimitText=40
Name1=QV-4100 Card Printer,ModelSection,3,1,2,9
Name2=QV-4100 XP only,XpModelSection,1

[ModelSection]
OS2=Model64,1:Drivers
W2K=yes

[XpModelSection]
OS1=ModelXp,1:

[Model64]
InfFile=QV4100.inf
DriverFile=ZNT25GD.dll
UserInterfaceFile=ZNT25UI.dll
DataType=RAW
HardwareID="USBPRINT\QV-4100"
Manufacturer=Varnel
DriverVer= 06/21/2006,2.0.1
ExpandedFile=5
CheckInf=0
DependFiles=ModelDepends,2:
PrinterOptionUI=PrinterOption
LangMonName=QV Language Monitor
LangMonFile=ZNT25LM.dll
LangMonDependFiles=LangDepends,1:\Lang
PProcessorName=QVProc
PProcessorFile=ZNT25PP.dll
PProcDependFiles=ProcDepends,bad

[ModelDepends]
ZNT25RES.dll=1
ZNT25HLP.dll=1

[LangDepends]
ZNT25LMR.dll=

[ProcDepends]
ZNT25PPR.dll=

[PrinterOption]
ServiceName=QVOptionService
OptionUIFile=QVOPT.exe

[UsbMonSection]
OS2=UsbMon64,1:Monitor

[UsbMon64]
PortMonFile=ZNT25PM.dll
PortMonInf=ZNT25PM.inf
PortMonDependFiles=UsbDepends,1:Monitor
PortMonOptionUI=UsbOption
PortMonDependFilesSys32=UsbSys32,2:

[UsbDepends]
ZNT25PM_RT64.dll=

[UsbSys32]
ZMC25CT64.dll=

[UsbOption]
ServiceName=ZNT25PM_SV
OptionUIFile=ZNT25PM_SV.exe

[NetMonSection]
OS2=NetMon64,1:Monitor

[NetMon64]
PortMonFile=ZNT26PM.dll

[XpMonSection]
OS1=XpMon,1:

[LanSection]
OS2=Lan64,1:Lan

[Lan64]
WDMInf=QVLAN.inf
WDMFile=QVLAN.sys
WDMIDs=VID_0000&PID_0001

[OldLanSection]
OS1=OldLan,1:
)";

class SetupInformationTest : public qvtest::SetupDiskTest {
protected:
    void SetUp() override
    {
        SetupDiskTest::SetUp();
        WriteDiskFile("QVSetup.ini", kIni);
        // A failed ASSERT in SetUp keeps the test body from running with a null module.
        ASSERT_NE(Wizard(), nullptr);
    }
    // Gives null a visible text, since building a string from a null pointer is undefined and a
    // failed check could not show it.
    std::u16string S(LPCWSTR text) { return text != nullptr ? text : u"(null)"; }
};

TEST_F(SetupInformationTest, TablesHoldWhatExistsForTheRunningSystem)
{
    SetupInformation info(Wizard());
    ASSERT_EQ(info.Load(kWin10x64, u"QVSetup.ini"), 1);
    // Win1064 stands in the second OS list, so from here on only entries with an OS2 value count.
    EXPECT_EQ(info.OsIndex(), 2);
    EXPECT_EQ(S(info.Products()), u"QV-4100");
    EXPECT_EQ(S(info.LicensePath()), u"C:\\Setup\\License.txt");
    EXPECT_EQ(info.LimitText(), 40);
    EXPECT_EQ(info.MonitorFlag(), 1);
    ASSERT_EQ(info.ModelCount(), 1);  // the XP model has no entry for this system
    EXPECT_EQ(S(info.ModelName(0)), u"QV-4100 Card Printer");
    // Name1 lists monitors 3, 1, 2 and 9: 3 is XP only and 9 does not exist.
    ASSERT_EQ(info.MonitorCount(0), 2);
    // Monitor 3 comes first in the model's list but is dropped, so position 0 belongs to monitor
    // 1.
    EXPECT_EQ(info.MonitorEntryNumber(0, 0), 1);
    EXPECT_EQ(S(info.MonitorName(0, 0)), u"QV-4100U Port");
    EXPECT_EQ(S(info.MonitorName(0, 1)), u"QV-4100N Port");
    // The first monitor refers to LAN drivers 1 and 2, but 2 has only an OS1 value. The second
    // monitor refers to none.
    ASSERT_EQ(info.LanDriverCount(0, 0), 1);
    EXPECT_EQ(S(info.LanDriverName(0, 0, 0)), u"QV LAN driver");
    EXPECT_EQ(info.LanDriverCount(0, 1), 0);
    EXPECT_EQ(S(info.DriverServiceName(0)), u"QVOptionService");
    EXPECT_EQ(S(info.MonitorServiceName(0, 0)), u"ZNT25PM_SV");
    // VER3 names the key W2K, and the model's section has W2K=yes. The file has no Share64OS
    // section, so the 64-bit question below gets 0.
    EXPECT_EQ(info.HasShareDriver(3, 0, 0), 1);
    EXPECT_EQ(info.GetShareOsIndex(3, 0, 0), 5);  // the first known name of W2K
    EXPECT_EQ(info.HasShareDriver(3, 0, 1), 0);
    // Out of range positions answer nothing.
    EXPECT_EQ(info.ModelName(-1), nullptr);
    // The model has two monitors, so position 2 is the first one past the end.
    EXPECT_EQ(info.MonitorName(0, 2), nullptr);
    EXPECT_EQ(info.LanDriverName(0, 1, 0), nullptr);
}

// Both lists name XP, the second in lower case, so this covers the comparison without case as well
// as the order. Without a PrinterDriver section the load still succeeds, with no models.
TEST_F(SetupInformationTest, TheLastMatchingOsListWins)
{
    WriteDiskFile("QVSetup.ini", "[OS]\nEntry=2\nOS1=XP,2003\nOS2=xp\n");
    SetupInformation info(Wizard());
    ASSERT_EQ(info.Load(kXp, u"QVSetup.ini"), 1);
    EXPECT_EQ(info.OsIndex(), 2);
    EXPECT_EQ(info.ModelCount(), 0);
}

TEST_F(SetupInformationTest, VersionsAndOsCodesThatLoad)
{
    // Versions compare as text, so 1.4 is refused next to 1.30 while 1.2 and a missing version
    // load. OS indexes 0 and 25 lie just outside the range, and the last case shows that the low
    // byte of the code is ignored.
    struct Case {
        const char* version;
        int osCode;
        int want;
    } const kCases[] = {
        {"Version=1.30", kXp, 1}, {"Version=1.2", kXp, 1}, {"", kXp, 1},         {"Version=1.4", kXp, 0},
        {"Version=2.0", kXp, 0},  {"", 0, 0},              {"", 25 << 8, 0},     {"", (24 << 8) | 0xFF, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.version) + " os " + std::to_string(c.osCode));
        WriteDiskFile("QVSetup.ini", std::string("[Information]\n") + c.version + "\n");
        // Each case needs a new object, because a loaded one would keep its reader.
        SetupInformation info(Wizard());
        EXPECT_EQ(info.Load(c.osCode, u"QVSetup.ini"), c.want);
    }
}

TEST_F(SetupInformationTest, AMissingOrBrokenFileLoadsEmpty)
{
    // Entry=99999 is cut to 255 rounds and Entry=-5 to none. The value ",,,," has an empty section
    // field, so the entry does not count.
    for (const char* text : {"", "\xFF\xFE[", "[PrinterDriver]\nEntry=99999\nName1=,,,,\n", "[DiskInfo]\nEntry=-5\n"}) {
        WriteDiskFile("QVSetup.ini", text);
        SetupInformation info(Wizard());
        ASSERT_EQ(info.Load(kWin10x64, u"QVSetup.ini"), 1);
        EXPECT_EQ(info.ModelCount(), 0);
        EXPECT_EQ(info.ReadDriverEntry(0), 0);
    }
    SetupInformation info(Wizard());
    // A file that does not exist reads as one without values, so Load returns 1. That result says
    // nothing about content; the empty tables do.
    EXPECT_EQ(info.Load(kWin10x64, u"Missing.ini"), 1);
    EXPECT_EQ(info.ModelCount(), 0);
}

TEST_F(SetupInformationTest, DriverEntryWithFoldersListsAndVersion)
{
    SetupInformation info(Wizard());
    ASSERT_EQ(info.Load(kWin10x64, u"QVSetup.ini"), 1);
    ASSERT_EQ(info.ReadDriverEntry(0), 1);
    const DriverEntry& d = info.Driver();
    EXPECT_EQ(d.driverName, u"QV-4100 Card Printer");
    EXPECT_EQ(d.driverFolder.path, u"C:\\Setup\\Disk1\\Drivers\\");
    EXPECT_EQ(d.driverFolder.disk, 1);
    EXPECT_EQ(d.infFile, u"QV4100.inf");
    EXPECT_EQ(d.hardwareId, u"USBPRINT\\QV-4100");
    EXPECT_EQ(d.dataType, u"RAW");
    EXPECT_EQ(d.checkInf, 0);
    // The file says ExpandedFile=5, and flags come out as 0 or 1.
    EXPECT_EQ(d.expandedFile, 1);
    EXPECT_EQ(d.driverDate.wYear, 2006);
    EXPECT_EQ(d.driverDate.wMonth, 6);
    EXPECT_EQ(d.driverDate.wDay, 21);
    // "2.0.1" has three parts, so the lowest 16 bits stay 0.
    EXPECT_EQ(d.driverVersion, (UINT64(2) << 48) | (UINT64(0) << 32) | (UINT64(1) << 16));
    // "2:" is disk 2's own folder, which begins with a backslash: the wizard's drive.
    EXPECT_EQ(d.dependFolder.path, u"C:\\Drivers2\\");
    // Each name has 12 characters and its NUL, which makes 26 for two. The length must be given,
    // because a plain literal would end at the first NUL.
    EXPECT_EQ(d.dependFiles, std::u16string(u"ZNT25RES.dll\0ZNT25HLP.dll\0", 26));
    EXPECT_EQ(d.printerOption.programFile, u"QVOPT.exe");
    EXPECT_EQ(d.langMonFolder.path, u"C:\\Lang\\");  // "1:\Lang": the wizard's drive
    EXPECT_EQ(d.langMonDependFiles, std::u16string(u"ZNT25LMR.dll\0", 13));
    // A disk reference without a number gives no folder.
    EXPECT_EQ(d.processorFolder.path, u"");
    EXPECT_EQ(d.processorFolder.disk, 0);
    EXPECT_EQ(d.processorDependFiles, std::u16string(u"ZNT25PPR.dll\0", 13));
}

// Reads a full entry and then a sparse one through the same object, so anything left over from the
// first would show up in the second.
TEST_F(SetupInformationTest, EntryReadsForgetTheEntryReadBefore)
{
    SetupInformation info(Wizard());
    ASSERT_EQ(info.Load(kWin10x64, u"QVSetup.ini"), 1);
    ASSERT_EQ(info.ReadMonitorEntry(0, 0), 1);
    EXPECT_EQ(info.Monitor().displayName, u"QV-4100U Port");
    EXPECT_EQ(info.Monitor().folder.path, u"C:\\Setup\\Disk1\\Monitor\\");
    EXPECT_EQ(info.Monitor().infFile, u"ZNT25PM.inf");
    EXPECT_EQ(info.Monitor().option.serviceName, u"ZNT25PM_SV");
    EXPECT_EQ(info.Monitor().sys32Files, std::u16string(u"ZMC25CT64.dll\0", 14));
    // The section has no CheckInf key, so this is the default.
    EXPECT_EQ(info.Monitor().checkInf, 1);
    ASSERT_EQ(info.ReadMonitorEntry(0, 1), 1);
    EXPECT_EQ(info.Monitor().displayName, u"QV-4100N Port");
    // The second monitor's section holds only PortMonFile, so the other texts and lists must be
    // empty.
    EXPECT_EQ(info.Monitor().infFile, u"");
    EXPECT_EQ(info.Monitor().option.serviceName, u"");
    EXPECT_EQ(info.Monitor().sys32Files, u"");
    // Position 5 is beyond the two monitors of this model.
    EXPECT_EQ(info.ReadMonitorEntry(0, 5), 0);
    ASSERT_EQ(info.ReadLanDriverEntry(0, 0, 0), 1);
    EXPECT_EQ(info.LanDriver().hardwareIds, u"VID_0000&PID_0001");
    EXPECT_EQ(info.LanDriver().folder.path, u"C:\\Setup\\Disk1\\Lan\\");

    // Switching to XP: the other model, and its entry keeps nothing of the Windows 10 one.
    ASSERT_EQ(info.ReadDriverEntry(0), 1);
    // The second Load gets no name and works on the reader of the first one.
    ASSERT_EQ(info.Load(kXp, nullptr), 1);
    ASSERT_EQ(info.ModelCount(), 1);
    EXPECT_EQ(std::u16string(info.ModelName(0)), u"QV-4100 XP only");
    ASSERT_EQ(info.ReadDriverEntry(0), 1);
    // "1:" has nothing after the colon and gives the folder of disk 1 itself.
    EXPECT_EQ(info.Driver().driverFolder.path, u"C:\\Setup\\Disk1\\");
    // The OS1 value names ModelXp, a section the file does not have, so the read succeeds with
    // empty texts and default flags.
    EXPECT_EQ(info.Driver().infFile, u"");
    EXPECT_EQ(info.Driver().dependFiles, u"");
    EXPECT_EQ(info.Driver().checkInf, 1);
}

TEST_F(SetupInformationTest, FieldsOfAValue)
{
    // GetField works on the text it is given, so the reader needs no file here.
    SetupIniReader reader;
    struct Case {
        const char16_t* value;
        int n;
        const char16_t* want;
    } const kCases[] = {
        {u"a,b,c", 2, u"b"},         {u"a,b,c", 0, u"a"},          {u"a,b", 3, u""},
        {u"  'x y'  ,b", 1, u"x y"}, {u"\"a,b\"", 1, u"a"},       {u"\"a,b\"", 2, u"b"},
        {u"", 1, u""},              {u"a,,c", 2, u""},
    };
    // Field 0 reads like field 1, and a field past the end is empty. Quotes do not protect a
    // comma: "a,b" in quotes still splits into a and b, each without its quote.
    for (const Case& c : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.value));
        EXPECT_EQ(std::u16string(reader.GetField(c.value, c.n)), c.want);
    }
    EXPECT_EQ(SetupIniReader::FieldCount(u""), 0);
    EXPECT_EQ(SetupIniReader::FieldCount(u"a"), 1);
    // A trailing comma adds an empty last field, while an empty value has no fields at all.
    EXPECT_EQ(SetupIniReader::FieldCount(u"a,b,"), 3);
    std::u16string longField(400, u'x');
    // Fields are cut at 255 characters, not refused.
    EXPECT_EQ(std::u16string(reader.GetField(longField.c_str(), 1)).size(), 255u);
}

TEST_F(SetupInformationTest, LongValuesReadAsEmptyAndLongKeyListsGrow)
{
    std::string keys;
    // The 600 names with their NULs take 7090 characters, more than the 4095 at which a single
    // value already reads as empty, so the key list cannot share that limit.
    for (int i = 0; i < 600; ++i) keys += "File" + std::to_string(i) + ".dll=\n";
    WriteDiskFile("QVSetup.ini", "[Long]\nValue=" + std::string(5000, 'v') + "\nShort=" + std::string(4095, 's') +
                                     "\n[Many]\n" + keys);
    SetupIniReader reader;
    ASSERT_TRUE(reader.Create(Wizard(), u"QVSetup.ini"));
    EXPECT_EQ(std::u16string(reader.GetText(u"Long", u"Value")), u"");
    EXPECT_EQ(std::u16string(reader.GetText(u"Long", u"Short")), u"");  // 4095 fills the buffer too
    int count = 0;
    // Counts the names of the double-NUL list, one text and its NUL at a time.
    for (LPCWSTR name = reader.GetSectionKeys(u"Many"); *name != 0; name += lstrlenW(name) + 1) ++count;
    EXPECT_EQ(count, 600);
}

TEST_F(SetupInformationTest, LicenseText)
{
    WriteDiskFile("License.txt", "Terms\r\nof use");
    SetupInformation info(Wizard());
    // VISTA is in the third OS list, for which the file has no entries; the license does not
    // depend on the OS.
    ASSERT_EQ(info.Load(kVista, u"QVSetup.ini"), 1);
    EXPECT_EQ(info.HasLicenseFile(), 1);
    // The file goes away after Load, and the next call must notice it although the stored path is
    // unchanged.
    std::filesystem::remove(disk_ / "License.txt");
    EXPECT_EQ(info.HasLicenseFile(), 0);
}

}  // namespace
