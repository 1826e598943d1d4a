/*
 * Tests the stored settings, GetSettings and the spooler and registry queries against a test
 * printer that each fixture test gets anew from SetUp. A typical test builds a default block,
 * changes bytes at fixed offsets, stores the DEVMODE through SetPrinterW and the private part as
 * printer data, then reads both back into a working copy. The first 23320 bytes of a block are the
 * DEVMODE and the last 160 the private part. Because unusable storage silently becomes defaults,
 * tests write values that differ from the defaults, so a fallback shows up in the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "printer_fixture.h"
#include "qvplat/settings.h"
#include "settings_test_util.h"
#include "sysroot_fixture.h"
#include "tables.h"
#include "qvutf16.h"

using namespace settings_test;

namespace {

constexpr char16_t kPrinter[] = u"QV-4100 Card Printer";

// A printer of the card driver on a USB port, with no driver module loaded: its default DEVMODE
// is what the test stores.
class Storage : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        qvtest::TestPrinter printer;
        printer.name = kPrinter;
        printer.uiModule = u"C:\\nowhere\\none.dll";
        // Unit_Remedy is left out so that an absent value can be checked, and the 2 tells the
        // contact unit from the ones set to 1.
        printer.units = {{u"Unit_Turnover", 1}, {u"Unit_ICContact", 2}, {u"Unit_Lock", 1}, {u"Unit_Laminate", 1}};
        ASSERT_TRUE(qvtest::AddTestPrinter(printer));
        PRINTER_DEFAULTSW all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer_, &all));
    }
    void TearDown() override { ClosePrinter(printer_); }

    // Reads the level 2 data, exchanges the DEVMODE pointer and writes it all back, because
    // SetPrinterW at level 2 sets the other printer fields too. The pointer refers to the by-value
    // parameter, which lives until the call is done.
    void StoreDefaultDevMode(std::vector<BYTE> devmode)
    {
        std::vector<BYTE> info(sizeof(PRINTER_INFO_2W) * 4);
        DWORD needed = 0;
        GetPrinterW(printer_, 2, nullptr, 0, &needed);
        info.resize(needed);
        ASSERT_TRUE(GetPrinterW(printer_, 2, info.data(), needed, &needed));
        auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        p2->pDevMode = AsDevMode(devmode);
        ASSERT_TRUE(SetPrinterW(printer_, 2, info.data(), 0));
    }
    // Takes any size, unlike WriteStoredSettings with its fixed 160 bytes, so that lengths the
    // reader must refuse can be stored.
    void StorePrivate(const BYTE* data, DWORD size)
    {
        ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(u"Private DevMode"), REG_BINARY,
                                  const_cast<LPBYTE>(data), size),
                  0u);
    }
    std::vector<BYTE> Read()
    {
        std::vector<BYTE> copy(settings::kWorkingCopySize);
        settings::ReadStoredSettings(reinterpret_cast<settings::WorkingCopy*>(copy.data()), printer_, kPrinter);
        return copy;
    }

    HANDLE printer_ = nullptr;
};

// Each half travels its own way, the private part by WriteStoredSettings and the DEVMODE by
// SetPrinterW, and reading has to join them into the same block.
TEST_F(Storage, RoundTripThroughTheDefaultDevModeAndPrivateDevMode)
{
    std::vector<BYTE> block = DefaultBlock(kPrinter);
    // The default is 16, so a 32 that comes back can only be the stored one.
    Put<BYTE>(block.data(), 236, 32);          // both sides
    Put<DWORD>(block.data(), 23468, 0);        // copies option
    // The last DWORD of the block: 23476 + 4 = 23480. Such a value must come back unchanged, as
    // reading stored settings does no range check.
    Put<DWORD>(block.data(), 23476, 5);        // tray 1 card type, outside the table
    ASSERT_TRUE(settings::WriteStoredSettings(reinterpret_cast<settings::WorkingCopy*>(block.data()), printer_,
                                              kPrinter));
    StoreDefaultDevMode(std::vector<BYTE>(block.begin(), block.begin() + 23320));

    DWORD type = 0, needed = 0;
    // Larger than the 160 bytes expected, so a value stored too long would show in needed instead
    // of failing the read.
    BYTE stored[200];
    ASSERT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"Private DevMode"), &type, stored, sizeof(stored), &needed),
              0u);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(needed, 160u);
    EXPECT_EQ(std::memcmp(stored, block.data() + 23320, 160), 0);

    EXPECT_EQ(Read(), block);
}

TEST_F(Storage, DefaultsReadTheUnitsOfThePrintersPort)
{
    std::vector<BYTE> copy = Read();  // nothing stored yet: defaults
    // The checked offsets are 23148 + 4 * (unit number - 1): contact unit 4 gives 23160, lock unit
    // 7 gives 23172.
    EXPECT_EQ(At<DWORD>(copy.data(), 23148), 1u);  // turnover
    EXPECT_EQ(At<DWORD>(copy.data(), 23152), 0u);  // remedy: no value
    EXPECT_EQ(At<DWORD>(copy.data(), 23160), 2u);  // JIS contact encoder
    EXPECT_EQ(At<DWORD>(copy.data(), 23172), 0u);  // the lock unit is never read
    EXPECT_EQ(At<DWORD>(copy.data(), 23176), 1u);  // laminate
    EXPECT_EQ(settings::DuplexOffered(*reinterpret_cast<settings::WorkingCopy*>(copy.data())), 1u);
}

// Each case spoils one thing and leaves the rest valid; the reader must then drop the good half
// along with the bad one.
TEST_F(Storage, AnythingBrokenFallsBackToDefaultsEntirely)
{
    // 159 bytes read without error and fail on the length, 161 do not fit the 160-byte buffer. In
    // the DEVMODE, offset 66 is the driver version, 70 dmDriverExtra and 23316 the signature.
    struct Case {
        const char* name;
        std::function<void(std::vector<BYTE>& devmode)> breakDevMode;
        DWORD privateSize;
    } cases[] = {
        {"private part of 159 bytes", [](auto&) {}, 159},
        {"private part of 161 bytes", [](auto&) {}, 161},
        {"other driver version", [](auto& d) { Put<WORD>(d.data(), 66, 0x101); }, 160},
        {"broken signature", [](auto& d) { Put<DWORD>(d.data(), 23316, 0); }, 160},
        {"foreign size", [](auto& d) { Put<WORD>(d.data(), 70, 100); }, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> block = DefaultBlock(kPrinter);
        // One non-default value goes into each half, 32 for 16 in the DEVMODE and 0 for 1 in the
        // private part, so that either half leaking through would be seen.
        Put<BYTE>(block.data(), 236, 32);
        Put<DWORD>(block.data(), 23456, 0);
        std::vector<BYTE> devmode(block.begin(), block.begin() + 23320);
        c.breakDevMode(devmode);
        StoreDefaultDevMode(devmode);
        std::vector<BYTE> priv(block.begin() + 23320, block.end());
        priv.resize(c.privateSize, 0);
        StorePrivate(priv.data(), c.privateSize);
        std::vector<BYTE> copy = Read();
        EXPECT_EQ(copy[236], 16);
        EXPECT_EQ(At<DWORD>(copy.data(), 23456), 1u);
        EXPECT_EQ(At<DWORD>(copy.data(), 23148), 1u) << "units of the port";
    }
}

// The same stored pair is read under two system versions: 6.0 gives class 203 or 204 and the
// foreign name is accepted, 5.1 gives 104, the name is compared and defaults come back.
TEST_F(Storage, AnotherPrintersBlockIsKeptFromClass203On)
{
    std::vector<BYTE> block = DefaultBlock(u"Other");
    Put<BYTE>(block.data(), 236, 32);
    StoreDefaultDevMode(std::vector<BYTE>(block.begin(), block.begin() + 23320));
    StorePrivate(block.data() + 23320, 160);
    struct Case {
        const char* major;
        const char* minor;
        BYTE side;
    } cases[] = {{"6", "0", 32}, {"5", "1", 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major);
        qvplat::SetSystemSetting("OsMajor", c.major);
        qvplat::SetSystemSetting("OsMinor", c.minor);
        EXPECT_EQ(Read()[236], c.side);
    }
}

// Leaves no NUL anywhere in the text range, the state in which an unterminated field would run
// into the next one.
TEST_F(Storage, StoredTextFieldsAreTerminated)
{
    std::vector<BYTE> block = DefaultBlock(kPrinter);
    for (size_t i = 8916; i < 18260; i += 2) Put<WCHAR>(block.data(), i, u'x');
    StoreDefaultDevMode(std::vector<BYTE>(block.begin(), block.begin() + 23320));
    StorePrivate(block.data() + 23320, 160);
    std::vector<BYTE> copy = Read();
    EXPECT_EQ(TextAt(copy.data(), 8916, 32).size(), 31u);
    // The field at 9940 + 520 * 15 = 17740 ends at 17740 + 520 = 18260, where the filled range
    // stops, so the last field is covered too.
    EXPECT_EQ(TextAt(copy.data(), 9940 + 520 * 15, 260).size(), 259u);
}

TEST_F(Storage, GetSettingsHandsOutByFlags)
{
    std::vector<BYTE> out(settings::kWorkingCopySize, 0xEE);
    EXPECT_EQ(settings::GetSettings(nullptr, nullptr, printer_, kPrinter, 0), 23480u);

    EXPECT_EQ(settings::GetSettings(out.data(), nullptr, printer_, kPrinter, 0x0002), 1u);
    EXPECT_EQ(At<DWORD>(out.data(), 23316), 0x28116119u);
    EXPECT_EQ(out[23320], 0xEE) << "the device mode form stops at 23320 bytes";

    EXPECT_EQ(settings::GetSettings(out.data(), nullptr, printer_, kPrinter, 0x1000), 1u);
    EXPECT_EQ(At<DWORD>(out.data(), 23320), 2u) << "HTFlags of PrinterPrivateData";

    // An older, smaller DEVMODE comes back as it was given, whatever was merged.
    std::vector<BYTE> small(156 + 8, 0);
    // 156 bytes of dmSize are fewer than the 220 of the driver's public part, which selects the
    // path that returns the input. With 8 extra bytes the whole is 164.
    std::memcpy(small.data(), DefaultBlock(kPrinter).data(), 156);
    Put<WORD>(small.data(), 68, 156);
    Put<WORD>(small.data(), 70, 8);
    Put<DWORD>(small.data(), 72, DM_COPIES);
    Put<short>(small.data(), 86, 9);
    // Falls in the 8 extra bytes, 156 to 163, to show that they come back too.
    Put<DWORD>(small.data(), 160, 0xABCD);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(settings::GetSettings(out.data(), AsDevMode(small), printer_, kPrinter, 0x000A), 1u);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), out.begin()));
    // First byte after 156 + 8: nothing may be written past the size the caller gave.
    EXPECT_EQ(out[164], 0xEE);
}

// A DEVMODE whose dmSize does not even cover its own header (dmFields starts at 72) is no
// DEVMODE: validation, merge and GetSettings refuse it without reading past the header.
TEST_F(Storage, DevModeShorterThanItsHeaderIsRefused)
{
    for (WORD size = 0; size < 72; ++size) {
        SCOPED_TRACE(size);
        auto header = std::make_unique<BYTE[]>(72);  // exactly the header: the sanitizer sees any read beyond
        std::memcpy(header.get(), DefaultBlock(kPrinter).data(), 72);
        Put<WORD>(header.get(), 68, size);
        Put<WORD>(header.get(), 70, 23100);
        auto* dm = reinterpret_cast<DEVMODEW*>(header.get());

        // Cleared so that an error left by an earlier call cannot pass the check.
        SetLastError(0);
        // 0x3F is all six validation bits together.
        EXPECT_EQ(settings::ValidateDevMode(dm, kPrinter), 0x3Fu);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

        std::vector<BYTE> working = DefaultBlock(kPrinter);
        Put<DWORD>(working.data(), 23208, 5);
        const std::vector<BYTE> before = working;
        SetLastError(0);
        EXPECT_FALSE(settings::MergeDevMode(reinterpret_cast<settings::WorkingCopy*>(working.data()), dm, printer_,
                                            kPrinter, 0x3F));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(working, before);

        // The three sets pair each merge flag with an output flag: 0x0008 with 0x0002, 0x0008 with
        // 0x1000, and 0x2000 with 0x1000.
        for (DWORD flags : {0x000Au, 0x1008u, 0x3000u}) {
            std::vector<BYTE> out(settings::kWorkingCopySize, 0xEE);
            SetLastError(0);
            EXPECT_EQ(settings::GetSettings(out.data(), dm, printer_, kPrinter, flags), 0u) << flags;
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), std::ptrdiff_t(out.size())) << "output untouched";
        }
    }
    // Without a merge the input is not looked at.
    std::vector<BYTE> out(settings::kWorkingCopySize);
    // Its dmSize of 0 would be refused in a merge, but 0x0002 alone asks for none.
    std::vector<BYTE> empty(72, 0);
    EXPECT_EQ(settings::GetSettings(out.data(), AsDevMode(empty), printer_, kPrinter, 0x0002), 1u);
}

// Shows the pages-per-sheet value kept when the print processor offers it and reset to 0 when it
// does not, or when its capabilities cannot be used.
TEST_F(Storage, PrintProcessorCapabilitiesGateTheNupMerge)
{
    std::vector<BYTE> input = DefaultBlock(kPrinter);
    Put<DWORD>(input.data(), 23212, 4);  // 4 pages per sheet
    Put<DWORD>(input.data(), 23220, 1);  // reverse order
    std::vector<BYTE> out(settings::kWorkingCopySize);

    ASSERT_EQ(settings::GetSettings(out.data(), AsDevMode(input), printer_, kPrinter, 0x1008), 1u);
    EXPECT_EQ(At<DWORD>(out.data(), 23212), 4u);
    EXPECT_EQ(At<DWORD>(out.data(), 23220), 1u);

    Put<DWORD>(input.data(), 23212, 3);  // not offered by the print processor
    ASSERT_EQ(settings::GetSettings(out.data(), AsDevMode(input), printer_, kPrinter, 0x1008), 1u);
    EXPECT_EQ(At<DWORD>(out.data(), 23212), 0u);

    // The options would offer 4 pages, since bit 3 of 0xFFFF is set, so only the level of 2 can be
    // what turns the values down.
    PRINTPROCESSOR_CAPS_1 level2 = {2, 0xFFFF, 1, 10};
    ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(u"PrintProcCaps_NT EMF 1.006"), REG_BINARY,
                              reinterpret_cast<LPBYTE>(&level2), sizeof(level2)),
              0u);
    Put<DWORD>(input.data(), 23212, 4);
    ASSERT_EQ(settings::GetSettings(out.data(), AsDevMode(input), printer_, kPrinter, 0x1008), 1u);
    EXPECT_EQ(At<DWORD>(out.data(), 23212), 0u);
    EXPECT_EQ(At<DWORD>(out.data(), 23220), 0u);
}

TEST_F(Storage, PrintProcessorSettingsOfAnOwnBlockAreRangeChecked)
{
    // Values above 1 fall back to 0. The two field masks differ by 0x8000, DM_COLLATE: with it
    // set, the dmCollate of 0 overrides the private 1.
    struct Case {
        const char* name;
        size_t offset;
        DWORD value;
        DWORD fields;  // dmFields of the input
        bool rawOnly;
        DWORD want;
    } cases[] = {
        {"border 1", 23216, 1, 0x2002F4F, false, 1},
        {"border 2", 23216, 2, 0x2002F4F, false, 0},
        {"page order 2", 23220, 2, 0x2002F4F, false, 0},
        {"booklet 1", 23224, 1, 0x2002F4F, false, 1},
        {"booklet 5", 23224, 5, 0x2002F4F, false, 0},
        {"collate without DM_COLLATE", 23228, 1, 0x2002F4F, false, 1},
        {"collate 2 without DM_COLLATE", 23228, 2, 0x2002F4F, false, 0},
        {"collate with DM_COLLATE comes from dmCollate", 23228, 1, 0x200AF4F, false, 0},
        {"raw-only printer: no print processor", 23216, 1, 0x2002F4F, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD needed = 0;
        GetPrinterW(printer_, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        ASSERT_TRUE(GetPrinterW(printer_, 2, info.data(), needed, &needed));
        auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        // The attribute stays with the printer between cases, so it is cleared as deliberately as
        // it is set.
        p2->Attributes = c.rawOnly ? (p2->Attributes | PRINTER_ATTRIBUTE_RAW_ONLY)
                                   : (p2->Attributes & ~DWORD(PRINTER_ATTRIBUTE_RAW_ONLY));
        p2->pDevMode = nullptr;
        ASSERT_TRUE(SetPrinterW(printer_, 2, info.data(), 0));

        std::vector<BYTE> input = DefaultBlock(kPrinter);
        Put<DWORD>(input.data(), 72, c.fields);
        Put<short>(input.data(), 100, 0);  // dmCollate
        Put<DWORD>(input.data(), c.offset, c.value);
        std::vector<BYTE> out(settings::kWorkingCopySize);
        ASSERT_EQ(settings::GetSettings(out.data(), AsDevMode(input), printer_, kPrinter, 0x1008), 1u);
        EXPECT_EQ(At<DWORD>(out.data(), c.offset), c.want);
    }
}

TEST_F(Storage, PrinterQueriesAnswerTheirFieldOrFail)
{
    WCHAR directory[MAX_PATH] = {};
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory),
                                           sizeof(directory), &needed));
    const std::u16string versioned = std::u16string(directory) + u"\\3";
    const DWORD directoryBytes = needed;  // the directory and its terminator, no room for the suffix

    using settings::PrinterQuery;
    // size is what the query is told, while the buffer is 520 bytes throughout. At 16 bytes 8
    // characters fit, so the printer name is cut to QV-4100 and its NUL.
    struct Case {
        const char* name;
        PrinterQuery what;
        DWORD size;
        bool ok;
        std::u16string text;  // for text answers
        HANDLE printer = nullptr;  // nullptr: the test printer
    } cases[] = {
        {"driver name", PrinterQuery::DriverName, 520, true, u"QV-4100"},
        {"printer name", PrinterQuery::PrinterName, 520, true, kPrinter},
        {"printer name cut to the buffer", PrinterQuery::PrinterName, 16, true, u"QV-4100"},
        {"print processor", PrinterQuery::PrintProcessor, 520, true, u"winprint"},
        {"driver directory with version", PrinterQuery::DriverDirectory, 520, true, versioned},
        {"driver directory without room for the version", PrinterQuery::DriverDirectory, directoryBytes, false, u""},
        {"help file absent", PrinterQuery::HelpFile, 520, false, u""},
        {"no default DEVMODE stored", PrinterQuery::DefaultDevMode, 520, false, u""},
        {"attributes in 3 bytes", PrinterQuery::Attributes, 3, false, u""},
        {"unknown handle", PrinterQuery::DriverName, 520, false, u"", reinterpret_cast<HANDLE>(0x1234)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A terminator that was not written would leave 0xEE behind the text and spoil the
        // comparison.
        std::vector<BYTE> buffer(520, 0xEE);
        EXPECT_EQ(settings::QueryPrinter(c.printer ? c.printer : printer_, c.what, buffer.data(), c.size), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(buffer.data())), c.text);
        }
    }

    DWORD attributes = 0;
    ASSERT_TRUE(settings::QueryPrinter(printer_, PrinterQuery::Attributes, &attributes, sizeof(attributes)));
    EXPECT_TRUE(attributes & PRINTER_ATTRIBUTE_LOCAL);

    // The default DEVMODE is cut to the caller's buffer.
    std::vector<BYTE> block = DefaultBlock(kPrinter);
    StoreDefaultDevMode(std::vector<BYTE>(block.begin(), block.begin() + 23320));
    std::vector<BYTE> devmode(300, 0xEE);
    // Only 256 of 23320 bytes arrive, yet the header goes on claiming 23100 extra bytes.
    ASSERT_TRUE(settings::QueryPrinter(printer_, PrinterQuery::DefaultDevMode, devmode.data(), 256));
    EXPECT_EQ(At<WORD>(devmode.data(), 70), 23100);
    EXPECT_EQ(devmode[256], 0xEE);
}

TEST_F(Storage, OpenPrinterForModes)
{
    BYTE data[4] = {1, 2, 3, 4};
    struct Case {
        int mode;
        bool opens;
        bool mayWrite;
    } cases[] = {{1, true, true}, {2, true, false}, {0, false, false}, {3, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A non-null start shows that a refused mode sets the handle to null itself.
        HANDLE printer = reinterpret_cast<HANDLE>(0x1);
        EXPECT_EQ(settings::OpenPrinterFor(kPrinter, c.mode, &printer), c.opens);
        if (!c.opens) {
            EXPECT_EQ(printer, nullptr);
            continue;
        }
        // Writing printer data needs administer rights, which tells the full access of mode 1 from
        // the plain open of mode 2.
        EXPECT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"Probe"), REG_BINARY, data, 4) == ERROR_SUCCESS,
                  c.mayWrite);
        EXPECT_TRUE(settings::ClosePrinterHandle(printer));
    }
    HANDLE printer = nullptr;
    EXPECT_FALSE(settings::OpenPrinterFor(u"Nobody", 2, &printer));
}

TEST_F(Storage, UnitsComeFromTheNetworkMonitorWhenTheUsbMonitorHasNone)
{
    qvtest::TestPrinter net;
    net.name = u"Net Card";
    net.port = u"QVNET_1";
    net.monitor = qvtest::kNetworkMonitor;
    net.uiModule = u"C:\\nowhere\\none.dll";
    net.units = {{u"Unit_Remedy", 1}, {u"Unit_MGISO", 1}};
    ASSERT_TRUE(qvtest::AddTestPrinter(net));
    // Unit 1 of Net Card is under neither monitor and gives 0. The form with host and comma is
    // trimmed to Net Card, and 0 and 9 lie outside the unit numbers 1 to 8.
    struct Case {
        LPCWSTR printer;
        int unit;
        BYTE want;
    } cases[] = {
        {u"Net Card", 2, 1}, {u"Net Card", 5, 1}, {u"Net Card", 1, 0}, {u"\\\\host\\Net Card,x", 2, 1},
        {kPrinter, 1, 1},    {kPrinter, 7, 1},    {kPrinter, 4, 2},    {kPrinter, 0, 0},
        {kPrinter, 9, 0},    {u"Missing", 1, 0},  {nullptr, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.printer ? qv::Utf8FromUtf16(c.printer) : "null") << " unit " << c.unit);
        EXPECT_EQ(settings::ReadUnitValue(c.printer, c.unit), c.want);
    }
}

TEST_F(Storage, OverlongPortNameReadsNoUnits)
{
    HKEY key = nullptr;
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + std::u16string(kPrinter);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key), 0);
    std::u16string port(200, u'P');
    // The unit is stored under the full 200-character port name, so the 0 below comes from the
    // length limit and not from a missing value.
    ASSERT_TRUE(qvtest::WritePortUnits(qvtest::kUsbMonitor, port, {{u"Unit_Turnover", 1}}));
    // With the terminator this makes 201 * 2 = 402 bytes, above the 255 that a port name may take.
    RegSetValueExW(key, u"Port", 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                   static_cast<DWORD>((port.size() + 1) * 2));
    RegCloseKey(key);
    EXPECT_EQ(settings::ReadUnitValue(kPrinter, 1), 0);
}

TEST(OsClass, FollowsVersionPlatformAndProductType)
{
    qvtest::TempSysRoot root;
    // Besides the listed versions the cases cover the fallbacks: platform 0 under 4.0 and product
    // types 0 and 7 give -1, 5.3 gives 104 like 5.1, a 6.3 server gives 207, and so does major 2.
    struct Case {
        int major, minor, platform, product;
        LONG want;
    } cases[] = {
        {3, 51, 2, 1, 101}, {4, 0, 2, 1, 102},  {4, 10, 1, 1, 2},   {4, 0, 0, 1, -1},   {5, 0, 2, 3, 103},
        {5, 1, 2, 1, 104},  {5, 3, 2, 1, 104},  {5, 2, 2, 1, 201},  {5, 2, 2, 2, 202},  {5, 2, 2, 3, 202},
        {6, 0, 2, 1, 203},  {6, 0, 2, 3, 204},  {6, 1, 2, 1, 205},  {6, 1, 2, 2, 206},  {6, 2, 2, 1, 207},
        {6, 2, 2, 3, 208},  {6, 3, 2, 3, 207},  {10, 0, 2, 1, 207}, {2, 0, 2, 1, 207},  {6, 1, 2, 0, -1},
        {5, 2, 2, 7, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " platform " << c.platform << " product "
                                        << c.product);
        qvplat::SetSystemSetting("OsMajor", std::to_string(c.major));
        qvplat::SetSystemSetting("OsMinor", std::to_string(c.minor));
        qvplat::SetSystemSetting("PlatformId", std::to_string(c.platform));
        qvplat::SetSystemSetting("ProductType", std::to_string(c.product));
        EXPECT_EQ(settings::OsClass(), c.want);
    }
}

}  // namespace
