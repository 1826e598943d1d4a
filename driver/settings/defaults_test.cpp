/*
 * Checks the default working copy and the public fields rebuilt from it at raw byte offsets
 * instead of through the struct members, so a moved field shows up as a failure. One test compares
 * the whole block with an image built from a table of offsets. Others write private fields or
 * options into a default block, call BuildPublicFields again and read the public part. The last
 * tests cover the table accessors, which take the same block as a WorkingCopy.
 */
#include <gtest/gtest.h>

#include "settings_test_util.h"
#include "sysroot_fixture.h"
#include "tables.h"

using namespace settings_test;

namespace {

// Offsets count from the start of the working copy, so those from 23320 on lie in
// PrinterPrivateData. Smaller sizes store only the low bytes of the value.
struct Field {
    size_t offset;
    int size;  // 1, 2 or 4 bytes
    LONG value;
};

// Every non-zero byte of a default working copy, by offset; everything else must be zero.
std::vector<BYTE> ExpectedDefaultImage()
{
    // The device name at offset 0 and the unit values from 23148 on are not listed and so are
    // expected to be zero. A few entries with value 0, such as dmCollate at 100 and the two tray
    // indexes, are spelled out although the image starts zeroed.
    std::vector<Field> fields = {
        // public part
        {64, 2, 0x401}, {66, 2, 0x100}, {68, 2, 220}, {70, 2, 23100}, {72, 4, 0x200AF4F},
        {76, 2, 2}, {78, 2, 256}, {80, 2, 875}, {82, 2, 560}, {84, 2, 100}, {86, 2, 1}, {88, 2, 14},
        {90, 2, 600}, {92, 2, 2}, {94, 2, 1}, {96, 2, 600}, {98, 2, 1}, {100, 2, 0}, {180, 4, 1}, {196, 4, 1},
        // head and job flags
        {220, 4, 1}, {224, 4, 2}, {228, 4, 256}, {236, 1, 16}, {241, 1, 1}, {243, 1, 8},
        // print areas, energies
        {8856, 4, 80}, {8860, 4, 225}, {8864, 4, 160}, {8868, 4, 160},
        // colour, look-up table, dither, UV print
        {8884, 4, 10}, {8888, 4, 10}, {8892, 4, 10}, {8912, 4, -1},
        {18260, 4, 1}, {18272, 4, 20}, {18276, 4, 20}, {18280, 4, 20}, {18296, 4, 1},
        // encode, laminate mode
        {23136, 1, 255}, {23137, 1, 255}, {23139, 1, 1}, {23141, 1, 1}, {23188, 1, 255},
        // paper settings and public-field sources
        {23192, 4, 256}, {23196, 4, 1}, {23200, 4, 14}, {23204, 4, 2}, {23208, 4, 1}, {23232, 4, 560},
        {23236, 4, 875}, {23240, 4, 3}, {23244, 4, 1}, {23248, 4, 1}, {23252, 4, 1}, {23284, 4, 1},
        {23292, 4, 1}, {23296, 4, 1}, {23316, 4, LONG(0x28116119)},
        // COLORADJUSTMENT
        {23256, 2, 24}, {23262, 2, 10000}, {23264, 2, 10000}, {23266, 2, 10000}, {23270, 2, 10000},
        // PrinterPrivateData: DEVHTINFO then options and trays
        {23320, 4, 2}, {23324, 4, 7},
        {23332, 4, 6810}, {23336, 4, 3050}, {23344, 4, 2260}, {23348, 4, 6550}, {23356, 4, 1810}, {23360, 4, 500},
        {23368, 4, 2000}, {23372, 4, 2450}, {23376, 4, 65534}, {23380, 4, 5210}, {23384, 4, 2100},
        {23392, 4, 4750}, {23396, 4, 5100}, {23404, 4, 3324}, {23408, 4, 3474}, {23412, 4, 10000},
        {23416, 4, 10000}, {23420, 4, 10000}, {23424, 4, 10000},
        {23428, 4, 1422}, {23432, 4, 952}, {23436, 4, 787}, {23440, 4, 495}, {23444, 4, 324}, {23448, 4, 248},
        {23456, 4, 1}, {23460, 4, 1}, {23464, 4, 1}, {23468, 4, 1}, {23472, 4, 0}, {23476, 4, 0},
    };
    // 244 and 4436 are the starts of the front and back sides. The inner offsets are mode 0,
    // k_mode 1, uv_mode 16, uv_text 20 and position 4184.
    for (size_t side : {size_t(244), size_t(4436)}) {
        fields.push_back({side + 0, 1, 3});
        fields.push_back({side + 1, 1, 17});
        fields.push_back({side + 16, 1, 16});
        fields.push_back({side + 20, 4, 0x010101});
        fields.push_back({side + 4184, 1, 1});
    }
    // 8632 is the first print area, just behind the flag at 8628, and 28 is the size of one area.
    // The last area's plane is at 8632 + 196 + 20 = 8848.
    for (size_t i = 0; i < 8; ++i) {
        fields.push_back({8632 + 28 * i + 20, 4, -1});  // ink
        fields.push_back({8632 + 28 * i + 24, 4, -1});  // side
    }
    // The 18 tuning bytes from ymc_level to uv_speedB, with the reserved bytes among them.
    for (size_t offset = 23112; offset <= 23129; ++offset) fields.push_back({offset, 1, 255});

    std::vector<BYTE> image(settings::kWorkingCopySize, 0);
    for (const Field& f : fields) {
        if (f.size == 1) Put<BYTE>(image.data(), f.offset, BYTE(f.value));
        if (f.size == 2) Put<WORD>(image.data(), f.offset, WORD(f.value));
        if (f.size == 4) Put<LONG>(image.data(), f.offset, f.value);
    }
    // dmFormName at offset 102 carries the name of the paper row.
    PutText(image.data(), 102, u"Standard");
    return image;
}

TEST(DefaultBlock, MatchesTheLayoutByteForByte)
{
    qvtest::TempSysRoot root;
    std::vector<BYTE> block = DefaultBlock();
    std::vector<BYTE> expected = ExpectedDefaultImage();
    // The size has to be asserted before the loop, which indexes both vectors by the length of the
    // block.
    ASSERT_EQ(block.size(), 23480u);
    // ASSERT stops at the first wrong byte, so a shifted field gives one message with its offset
    // instead of thousands.
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_EQ(block[i], expected[i]) << "first difference at offset " << i;
    // dmSize plus dmDriverExtra is the length of the block that travels: 220 + 23100.
    // PrinterPrivateData is not counted.
    EXPECT_EQ(At<WORD>(block.data(), 68) + At<WORD>(block.data(), 70), 23320);
    EXPECT_EQ(At<DWORD>(block.data(), 23316), 0x28116119u);
}

// dmDeviceName holds 32 characters including the NUL, so 40 characters are cut to 31. Offset 62 is
// the last of the 32 and must be zero in each case.
TEST(DefaultBlock, DeviceNameIsCutAtTheCommaAndTo31Characters)
{
    qvtest::TempSysRoot root;
    struct Case {
        const char* name;
        std::u16string printer;
        std::u16string device;
    } cases[] = {
        {"server part kept, comma ends", u"\\\\host\\Card,LocalOnly", u"\\\\host\\Card"},
        {"40 characters", std::u16string(40, u'P'), std::u16string(31, u'P')},
        {"no name", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> block = DefaultBlock(c.printer.c_str());
        EXPECT_EQ(TextAt(block.data(), 0, 32), c.device);
        EXPECT_EQ(At<WCHAR>(block.data(), 62), 0);
    }
}

// The expected masks start from 0x2002F0F; an offered n-up adds 0x40 and an offered collate adds
// 0x8000. In the nup column 1 is DMNUP_SYSTEM and 2 is DMNUP_ONEUP.
TEST(DefaultBlock, PublicFieldsFollowTheFeatureModes)
{
    struct Case {
        const char* name;
        DWORD nupOption, collateOption, collate;
        DWORD fields, nup;
        short dmCollate;
    } cases[] = {
        {"defaults: n-up and collate offered", 1, 1, 1, 0x200AF4F, 1, 1},
        {"n-up not offered", 0, 1, 0, 0x200AF0F, 2, 0},
        {"collate not offered drops the setting", 1, 0, 1, 0x2002F4F, 1, 0},
        {"option index outside the list selects the first mode", 7, 9, 1, 0x2002F0F, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> block = DefaultBlock();
        Put<DWORD>(block.data(), 23456, c.nupOption);
        Put<DWORD>(block.data(), 23464, c.collateOption);
        Put<DWORD>(block.data(), 23228, c.collate);
        // Rebuilds the public part in place from the options just written. The null printer name
        // only leaves the device name empty, which this test does not look at.
        settings::BuildPublicFields(reinterpret_cast<settings::WorkingCopy*>(block.data()), nullptr, nullptr);
        EXPECT_EQ(At<DWORD>(block.data(), 72), c.fields);
        EXPECT_EQ(At<DWORD>(block.data(), 180), c.nup);
        EXPECT_EQ(At<short>(block.data(), 100), c.dmCollate);
    }
}

// Code 9 stays visible in dmPaperSize, while the size 875 by 560 and the name come from the first
// paper row. It is not the custom code, so the custom size fields are not used.
TEST(DefaultBlock, UnknownCardCodeAndResolutionFallBackToTheFirstRows)
{
    std::vector<BYTE> block = DefaultBlock();
    Put<DWORD>(block.data(), 23192, 9);     // no such card
    Put<DWORD>(block.data(), 23244, 0);     // 300 dpi
    settings::BuildPublicFields(reinterpret_cast<settings::WorkingCopy*>(block.data()), nullptr, nullptr);
    EXPECT_EQ(At<short>(block.data(), 78), 9);
    EXPECT_EQ(At<short>(block.data(), 80), 875);
    EXPECT_EQ(At<short>(block.data(), 82), 560);
    EXPECT_EQ(TextAt(block.data(), 102, 32), u"Standard");
    EXPECT_EQ(At<short>(block.data(), 90), 300);
    EXPECT_EQ(At<short>(block.data(), 96), 300);

    // 77 lies outside the two-row table and must give row 0, 300 dpi. BuildPublicFields clears the
    // public part first, so the 300 is written anew and not left over from the call above.
    Put<DWORD>(block.data(), 23244, 77);
    settings::BuildPublicFields(reinterpret_cast<settings::WorkingCopy*>(block.data()), nullptr, nullptr);
    EXPECT_EQ(At<short>(block.data(), 90), 300);
}

TEST(Tables, AccessorsAnswerFromTheRows)
{
    std::vector<BYTE> block = DefaultBlock();
    auto& copy = *reinterpret_cast<settings::WorkingCopy*>(block.data());
    EXPECT_EQ(settings::PaperCount(), 1);
    EXPECT_EQ(settings::PaperIndexOfCode(256), 0);
    EXPECT_EQ(settings::PaperIndexOfCode(1), -1);
    EXPECT_EQ(settings::MediaIndexOfCode(1), 0);
    EXPECT_EQ(settings::SourceIndexOfCode(14), 0);
    EXPECT_EQ(settings::ResolutionCount(), 2);
    EXPECT_EQ(settings::LandscapeAngle(copy), 90u);
    EXPECT_EQ(settings::DuplexOffered(copy), 0u) << "no turnover unit";
    // The duplex answer depends on the turnover unit in the block, so setting this one field
    // changes it from 0 to 1.
    copy.devmode.units.turnover = 1;
    EXPECT_EQ(settings::DuplexOffered(copy), 1u);
    copy.devmode.landscapeRotation = 1;
    EXPECT_EQ(settings::LandscapeAngle(copy), 270u);

    DWORD width = 0, length = 0;
    // For the custom row the size comes from the block: the width follows the new 123, while the
    // length is still the default 875.
    copy.devmode.customWidth = 123;
    settings::PaperSizeOfIndex(copy, 0, &width, &length);
    EXPECT_EQ(width, 123u);
    EXPECT_EQ(length, 875u);
}

// Both trays start with index 0, so the same card counts once. Index 5 has no row in the one-row
// table, which leaves tray 1 as the only source. Once tray 1 is unknown too, the count is 0 and no
// names are written.
TEST(Tables, LoadedCardTypesAreDistinctTrayTwoFirstAndIgnoreUnknownIndexes)
{
    std::vector<BYTE> block = DefaultBlock();
    auto& copy = *reinterpret_cast<settings::WorkingCopy*>(block.data());
    int indexes[2] = {-1, -1};
    EXPECT_EQ(settings::LoadedCardTypes(copy, indexes), 1);
    EXPECT_EQ(indexes[0], 0);
    copy.priv.tray2CardType = 5;
    EXPECT_EQ(settings::LoadedCardTypes(copy, indexes), 1);
    copy.priv.tray1CardType = 0xFFFFFFFF;
    EXPECT_EQ(settings::LoadedCardTypes(copy, indexes), 0);
    WCHAR slots[128];
    EXPECT_EQ(settings::LoadedCardTypeNames(copy, slots, 128), 0);
}

}  // namespace
