/*
 * These tests call DrvQueryJobAttributes on a simulated printer and compare the returned record
 * with the settings and print processor capabilities set up beforehand. The fixture keeps a
 * complete default DEVMODE, which tests change by byte offset, and fills each output record with
 * 0x77 first, so a field the driver left alone reads 0x77777777. Capabilities, private printer
 * values and the system version have to be set before the query, since the driver reads them
 * during the call.
 */
#include "ui_test_fixture.h"

using namespace ui_test;

namespace {

class JobAttributes : public CardPrinterTest {
protected:
    // The 64 bytes of 0xEE behind the 23320 byte DEVMODE act as a guard that reveals a write past
    // its end.
    std::vector<BYTE> devmode_ = std::vector<BYTE>(23320 + 64, 0xEE);

    void SetUp() override
    {
        CardPrinterTest::SetUp();
        std::vector<BYTE> defaults = DefaultDevMode();
        std::memcpy(devmode_.data(), defaults.data(), defaults.size());
    }
    PDEVMODEW Dm() { return reinterpret_cast<PDEVMODEW>(devmode_.data()); }
    // Checks the return value itself and hands back the record, so callers only compare fields.
    ATTRIBUTE_INFO_4 Query(BOOL want, PDEVMODEW devmode, DWORD level = 4)
    {
        ATTRIBUTE_INFO_4 info;
        std::memset(&info, 0x77, sizeof(info));
        EXPECT_EQ(DrvQueryJobAttributes(printer_, devmode, level, reinterpret_cast<LPBYTE>(&info)), want);
        return info;
    }
};

TEST_F(JobAttributes, DefaultSettings)
{
    SetCaps({1, 0x812B, REVERSE_PRINT | BOOKLET_PRINT, 100});
    ATTRIBUTE_INFO_4 a = Query(TRUE, Dm());
    EXPECT_EQ(a.dwJobNumberOfPagesPerSide, 1u);
    EXPECT_EQ(a.dwDrvNumberOfPagesPerSide, 1u);
    EXPECT_EQ(a.dwNupBorderFlags, DWORD(NO_BORDER_PRINT));
    EXPECT_EQ(a.dwJobPageOrderFlags, 0u);
    EXPECT_EQ(a.dwDrvPageOrderFlags, 0u);
    EXPECT_EQ(a.dwJobNumberOfCopies, 1u);
    EXPECT_EQ(a.dwDrvNumberOfCopies, 1u);
    EXPECT_EQ(a.dwColorOptimization, 0u);
    EXPECT_EQ(a.dmPrintQuality, 600);
    EXPECT_EQ(a.dmYResolution, 600);
    // From class 203 on (the default machine is 10.0).
    EXPECT_EQ(a.dwNupDirection, 1u);
    EXPECT_EQ(a.dwBookletFlags, 0u);
    EXPECT_EQ(a.dwDuplexFlags, 2u);
    EXPECT_EQ(a.dwScalingPercentX, 100u);
    EXPECT_EQ(a.dwScalingPercentY, 100u);
    EXPECT_EQ(devmode_[23320], 0xEE) << "nothing written past the caller's DEVMODE";
}

// Each row sets the private n-up, border, order, booklet and collate fields, then checks how pages
// and copies are divided. All rows share one DEVMODE, so every field that varies is written again
// on each pass.
TEST_F(JobAttributes, NupPageOrderAndCopiesCases)
{
    struct Case {
        const char* name;
        DWORD nup, border, pageOrder, booklet, copies, collate;
        // 1 leaves n-up to the settings; 2 asks for one-up and overrides a stored 4.
        DWORD nupDm;     // dmNup of the given DEVMODE
        DWORD copiesLimit, pageFlags;
        // In borderFlags 0 means a border and 1 none, as in BORDER_PRINT and NO_BORDER_PRINT.
        DWORD jobNup, borderFlags, jobOrder, jobCopies, drvCopies;
    } cases[] = {
        {"4-up with border", 4, 1, 0, 0, 1, 0, 1, 100, 3, 4, 0, 0, 1, 1},
        {"4-up without border", 4, 0, 0, 0, 1, 0, 1, 100, 3, 4, 1, 0, 1, 1},
        {"4-up but one-up asked", 4, 1, 0, 0, 1, 0, 2, 100, 3, 1, 1, 0, 1, 1},
        {"reverse order offered", 0, 0, 1, 0, 1, 0, 1, 100, 3, 1, 1, 1, 1, 1},
        {"reverse order not offered", 0, 0, 1, 0, 1, 0, 1, 100, 2, 1, 1, 0, 1, 1},
        {"booklet needs duplex", 0, 0, 0, 1, 1, 0, 1, 100, 3, 1, 1, 0, 1, 1},
        {"collated copies", 0, 0, 0, 0, 5, 1, 1, 100, 3, 1, 1, 0, 5, 1},
        {"uncollated copies", 0, 0, 0, 0, 5, 0, 1, 100, 3, 1, 1, 0, 5, 999},
        {"copies above the limit", 0, 0, 0, 0, 500, 1, 1, 100, 3, 1, 1, 0, 500, 500},
        {"copies at the limit", 0, 0, 0, 0, 100, 1, 1, 100, 3, 1, 1, 0, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetCaps({1, 0x812B, c.pageFlags, c.copiesLimit});
        Put<DWORD>(devmode_.data(), 23212, c.nup);
        Put<DWORD>(devmode_.data(), 23216, c.border);
        Put<DWORD>(devmode_.data(), 23220, c.pageOrder);
        Put<DWORD>(devmode_.data(), 23224, c.booklet);
        Put<DWORD>(devmode_.data(), 23228, c.collate);
        // This replaces the whole dmFields word, so the given DEVMODE does not announce duplex,
        // which the booklet row relies on.
        Put<DWORD>(devmode_.data(), 72, DM_COPIES);
        Put<short>(devmode_.data(), 86, short(c.copies));
        Put<DWORD>(devmode_.data(), 180, c.nupDm);
        // No row has a collate value of 9, so the check at the end proves that the driver wrote
        // the field.
        Put<short>(devmode_.data(), 100, 9);
        ATTRIBUTE_INFO_4 a = Query(TRUE, Dm());
        EXPECT_EQ(a.dwJobNumberOfPagesPerSide, c.jobNup);
        EXPECT_EQ(a.dwDrvNumberOfPagesPerSide, 1u);
        EXPECT_EQ(a.dwNupBorderFlags, c.borderFlags);
        EXPECT_EQ(a.dwJobPageOrderFlags, c.jobOrder);
        EXPECT_EQ(a.dwJobNumberOfCopies, c.jobCopies);
        EXPECT_EQ(a.dwDrvNumberOfCopies, c.drvCopies);
        EXPECT_EQ(At<short>(devmode_.data(), 100), short(c.collate)) << "dmCollate set to the collate setting";
    }
}

TEST_F(JobAttributes, FeaturesNotOfferedOrNoPrintProcessorKeepTheCallersFields)
{
    SetCaps({1, 0x812B, 3, 100});
    // With none of the three features in mode 2, Fill is skipped although the capabilities could
    // be read.
    SetPrivate(23456, 0);
    SetPrivate(23460, 0);
    SetPrivate(23468, 0);  // copies mode 3: not the print processor's
    ATTRIBUTE_INFO_4 a = Query(FALSE, Dm());
    EXPECT_EQ(a.dwJobNumberOfPagesPerSide, 0x77777777u);
    EXPECT_EQ(a.dwJobNumberOfCopies, 0x77777777u);
    EXPECT_EQ(a.dwColorOptimization, 0u) << "the copy back still runs";
    EXPECT_EQ(a.dmPrintQuality, 600);

    // One feature is handed to the processor again, so this time only the unreadable capabilities
    // keep the fields as they were.
    SetPrivate(23456, 1);
    SetCaps({2, 0x812B, 3, 100});  // another level: capabilities unavailable
    a = Query(FALSE, Dm());
    EXPECT_EQ(a.dwJobNumberOfPagesPerSide, 0x77777777u);
}

// Copies in mode 3 go unchanged into both counts, without regard to the processor's limit, and the
// stored collate value reaches dmCollate.
TEST_F(JobAttributes, CopiesNotOfferedResetsCollateAndModeThreePassesCopies)
{
    SetCaps({1, 0x812B, 3, 100});
    Put<DWORD>(devmode_.data(), 72, DM_COPIES);
    Put<short>(devmode_.data(), 86, 4);
    Put<DWORD>(devmode_.data(), 23228, 1);
    SetPrivate(23468, 0);  // copies mode 3, n-up and page order still mode 2
    ATTRIBUTE_INFO_4 a = Query(TRUE, Dm());
    EXPECT_EQ(a.dwJobNumberOfCopies, 4u);
    EXPECT_EQ(a.dwDrvNumberOfCopies, 4u);
    EXPECT_EQ(At<short>(devmode_.data(), 100), 1);
}

// The records take 28, 32 and 36 bytes. Level 2 adds the colour optimization at offset 28, and
// level 3 adds the print quality at offset 32.
TEST_F(JobAttributes, LevelsCopyBackOnlyTheirFields)
{
    SetCaps({1, 0x812B, 3, 100});
    for (DWORD level : {1u, 2u, 3u}) {
        SCOPED_TRACE(level);
        BYTE info[64];
        std::memset(info, 0x77, sizeof(info));
        EXPECT_TRUE(DrvQueryJobAttributes(printer_, Dm(), level, info));
        size_t size = level == 1 ? 28 : level == 2 ? 32 : 36;
        EXPECT_EQ(info[size], 0x77) << "nothing past the level's record";
        EXPECT_EQ(At<DWORD>(info, 0), 1u);
        if (level >= 2) {
            EXPECT_EQ(At<DWORD>(info, 28), 0u);
        }
        if (level == 3) {
            EXPECT_EQ(At<short>(info, 32), 600);
        }
    }
}

TEST_F(JobAttributes, ArgumentErrorsAndNoDevMode)
{
    SetCaps({1, 0x812B, 3, 100});
    BYTE info[64];
    // Cleared so that an old error code cannot satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(DrvQueryJobAttributes(printer_, Dm(), 5, info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
    EXPECT_FALSE(DrvQueryJobAttributes(printer_, Dm(), 1, nullptr));
    // The level and buffer are valid here, so it is the printer name query that fails.
    EXPECT_FALSE(DrvQueryJobAttributes(reinterpret_cast<HANDLE>(0x1234), Dm(), 1, info));

    // Without a DEVMODE the copies and resolution come from the merged settings, and no collate
    // value is written back.
    ATTRIBUTE_INFO_4 a = Query(TRUE, nullptr);
    EXPECT_EQ(a.dwJobNumberOfCopies, 1u);
    EXPECT_EQ(a.dmPrintQuality, 600);
}

// Version 5.1 falls below class 203. The query still succeeds, but direction and scaling keep the
// 0x77 fill.
TEST_F(JobAttributes, BelowClass203TheCallersLevelFourFieldsStay)
{
    SetCaps({1, 0x812B, 3, 100});
    qvplat::SetSystemSetting("OsMajor", "5");
    qvplat::SetSystemSetting("OsMinor", "1");
    ATTRIBUTE_INFO_4 a = Query(TRUE, Dm());
    EXPECT_EQ(a.dwNupDirection, 0x77777777u);
    EXPECT_EQ(a.dwScalingPercentX, 0x77777777u);
    EXPECT_EQ(a.dwScalingPercentY, 0x77777777u);
}

}  // namespace
