// The security-erase pattern: mirrored runs of inked lines within strips, and the pattern file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "composition.h"
#include "compose_test_util.h"
#include "sysroot_fixture.h"

namespace render {
namespace {

size_t At(LONG row, LONG column) { return static_cast<size_t>(row) * kPlaneColumns + column; }

// Line l of a landscape strip is plane row l; each line gets its own bit at column 5 of strip 0.
std::vector<BYTE> RowsWithBits(LONG first, LONG count)
{
    std::vector<BYTE> black(kPlaneBytes, 0);
    for (LONG k = 0; k < count; ++k) black[At(first + k, 5)] = BYTE(1u << (k % 8));
    return black;
}

std::vector<BYTE> Build(const std::vector<BYTE>& black, EraseDirection direction)
{
    std::vector<BYTE> erase(kPlaneBytes, 0xEE);
    BuildErasePattern(erase.data(), black.data(), kPlaneBytes, direction);
    return erase;
}

TEST(ErasePattern, RunsAreMirroredAndTheirHalvesExchanged)
{
    // One inked line mirrors onto itself.
    std::vector<BYTE> one = RowsWithBits(10, 1);
    EXPECT_EQ(Build(one, EraseDirection::Landscape), one);

    // Four lines: 10 and 13 hold both their bits, 11 and 12 likewise (too short for the swap).
    std::vector<BYTE> erase = Build(RowsWithBits(10, 4), EraseDirection::Landscape);
    EXPECT_EQ(erase[At(10, 5)], 0x01 | 0x08);
    EXPECT_EQ(erase[At(13, 5)], 0x01 | 0x08);
    EXPECT_EQ(erase[At(11, 5)], 0x02 | 0x04);
    EXPECT_EQ(erase[At(12, 5)], 0x02 | 0x04);
    EXPECT_EQ(erase[At(9, 5)], 0);
    EXPECT_EQ(erase[At(14, 5)], 0);

    // Eight lines s..s+7: s, s+3, s+4, s+7 share one set of four lines, the others the other.
    erase = Build(RowsWithBits(20, 8), EraseDirection::Landscape);
    for (LONG k : {0, 3, 4, 7}) EXPECT_EQ(erase[At(20 + k, 5)], 0x01 | 0x08 | 0x10 | 0x80) << k;
    for (LONG k : {1, 2, 5, 6}) EXPECT_EQ(erase[At(20 + k, 5)], 0x02 | 0x04 | 0x20 | 0x40) << k;

    // Nine lines: q = 2, so the ninth line keeps its mirror image only.
    erase = Build(RowsWithBits(20, 9), EraseDirection::Landscape);
    EXPECT_EQ(erase[At(28, 5)], 0x01);
    EXPECT_EQ(erase[At(20, 5)], 0x01 | 0x10);
}

TEST(ErasePattern, StripsBoundRunsAndEdgesStayAsDrawn)
{
    // Landscape: a run of rows in strip 0 (columns 0-119) does not reach strip 1's columns, and
    // columns 2040-2071 are in no strip.
    std::vector<BYTE> black(kPlaneBytes, 0);
    black[At(10, 119)] = 1;
    black[At(11, 120)] = 2;
    black[At(10, 2050)] = 4;
    black[At(12, 2050)] = 8;
    std::vector<BYTE> erase = Build(black, EraseDirection::Landscape);
    EXPECT_EQ(erase, black);

    // Portrait: lines are columns within bands of 120 rows; a run of columns 3-4 in rows 0-119.
    std::fill(black.begin(), black.end(), 0);
    black[At(0, 3)] = 1;
    black[At(119, 4)] = 2;
    black[At(120, 3)] = 4;   // next band: a run of its own
    black[At(1325, 3)] = 8;  // rows 1320-1327 are in no strip
    black[At(1325, 4)] = 16;
    erase = Build(black, EraseDirection::Portrait);
    EXPECT_EQ(erase[At(0, 3)], 1);
    EXPECT_EQ(erase[At(0, 4)], 1);
    EXPECT_EQ(erase[At(119, 3)], 2);
    EXPECT_EQ(erase[At(119, 4)], 2);
    EXPECT_EQ(erase[At(120, 3)], 4);
    EXPECT_EQ(erase[At(120, 4)], 0);
    EXPECT_EQ(erase[At(1325, 3)], 8);
    EXPECT_EQ(erase[At(1325, 4)], 16);
}

class PatternFileTest : public qvtest::SysRootTest {
protected:
    std::u16string PatternPath()
    {
        WCHAR folder[MAX_PATH] = {};
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        return std::u16string(folder, length) + u"\\SPOOL\\DRIVERS\\X64\\3\\ZNT25PD.ks";
    }
    std::vector<BYTE> Add(std::vector<BYTE> erase)
    {
        std::vector<BYTE> scratch(kPlaneBytes, 0x5A);
        AddErasePatternFile(erase.data(), scratch.data(), kPlaneBytes);
        return erase;
    }
};

TEST_F(PatternFileTest, PatternIsOredOverThePlaneUpToItsLength)
{
    std::vector<BYTE> erase(kPlaneBytes, 0);
    erase[0] = 0x10;
    erase[kPlaneBytes - 1] = 0x20;
    EXPECT_EQ(Add(erase), erase);  // no file: nothing added

    composetest::WriteWinFile(PatternPath(), std::vector<BYTE>{0x01, 0x02, 0x03});
    std::vector<BYTE> got = Add(erase);
    EXPECT_EQ(got[0], 0x11);
    EXPECT_EQ(got[1], 0x02);
    EXPECT_EQ(got[2], 0x03);
    EXPECT_EQ(got[3], 0x00);  // beyond a short file: the scratch was cleared, nothing added
    EXPECT_EQ(got[kPlaneBytes - 1], 0x20);

    std::vector<BYTE> longer(kPlaneBytes + 100, 0x40);
    composetest::WriteWinFile(PatternPath(), longer);
    got = Add(erase);
    EXPECT_EQ(got[0], 0x50);
    EXPECT_EQ(got[kPlaneBytes - 1], 0x60);
}

}  // namespace
}  // namespace render
