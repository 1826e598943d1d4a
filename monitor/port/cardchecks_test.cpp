// The checks before printing: ribbon panels, encoder units and the UV overlap scan with its
// neighbourhoods, reserved regions and plane corners.
#include <gtest/gtest.h>

#include <cstring>

#include "card_stream.h"
#include "engine.h"

namespace pmtest {
namespace {

using namespace jobstream;

// In the mask, 1 stands for the colour planes, 2 for black, 4 for UV and 8 for the area plane.
// Black is in every mask, so a refusal must come from the bit added to it.
TEST(RibbonCheck, RibbonByteAgainstPlaneBits)
{
    constexpr EngineCode no = kCodeRibbonSpecification;
    struct Case {
        BYTE ribbon;
        EngineCode black, colour, area, uv;
    };
    // Ribbons 1, 6, 7 and 0xFF take the default branch and give 0 whatever the planes. The others
    // give a positive verdict or the refusal: ribbon 5 refuses only bit 8, so 2 | 8 fails while 2
    // | 4 still gives 2.
    const Case kCases[] = {
        {1, 0, 0, 0, 0}, {6, 0, 0, 0, 0}, {7, 0, 0, 0, 0}, {0xFF, 0, 0, 0, 0},
        {3, 1, no, no, no}, {0, 2, 2, no, no}, {4, 2, 2, no, no}, {2, 2, 2, 2, no}, {5, 2, 2, no, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.ribbon));
        EXPECT_EQ(PmRibbonVerdict(c.ribbon, 2), c.black);
        EXPECT_EQ(PmRibbonVerdict(c.ribbon, 2 | 1), c.colour);
        EXPECT_EQ(PmRibbonVerdict(c.ribbon, 2 | 8), c.area);
        EXPECT_EQ(PmRibbonVerdict(c.ribbon, 2 | 4), c.uv);
    }
}

// Record bit 8 needs magnetic unit 1 (ISO), bit 4 magnetic unit 2 (JIS), bit 1 the contact unit
// and bit 2 the contactless one. On success the verdict is the mask of bits that were checked, so
// it equals the records passed in.
TEST(UnitCheck, UnitsAgainstDataRecords)
{
    constexpr EngineCode noMag = kCodeMagneticEncoderMissing, noIc = kCodeIcEncoderMissing;
    struct Case {
        const char* name;
        BYTE magnetic, contact, contactless;
        DWORD records;
        EngineCode want;
        bool control = false;  // the magnetic bits come from a magnetic-control record
    };
    // Mask 0xC depends on the control flag: with it either magnetic unit will do, without it one
    // unit byte would have to be 1 and 2 at once, so both encoders are refused. With several units
    // missing the magnetic code wins, since that test returns first.
    const Case kCases[] = {
        {"no data records", 0, 0, 0, 0, 0},
        {"ISO on ISO", 1, 0, 0, 8, 8},
        {"ISO on JIS", 2, 0, 0, 8, noMag},
        {"JIS on JIS", 2, 0, 0, 4, 4},
        {"JIS without encoder", 0, 0, 0, 4, noMag},
        {"magnetic control on ISO", 1, 0, 0, 0xC, 0xC, true},
        {"magnetic control on JIS", 2, 0, 0, 0xC, 0xC, true},
        {"magnetic control without encoder", 0, 0, 0, 0xC, noMag, true},
        {"JIS and ISO tracks on ISO", 1, 0, 0, 0xC, noMag},
        {"JIS and ISO tracks on JIS", 2, 0, 0, 0xC, noMag},
        {"contact IC", 0, 1, 0, 1, 1},
        {"contact IC missing", 0, 0, 1, 1, noIc},
        {"contactless IC", 0, 0, 1, 2, 2},
        {"contactless IC missing", 0, 1, 0, 2, noIc},
        {"magnetic checked before IC", 0, 0, 0, 8 | 1, noMag},
        {"everything present", 1, 1, 1, 8 | 2 | 1, 8 | 2 | 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The verdict reads entries 0, 1 and 3; entry 2 plays no part in it.
        BYTE units[8] = {c.magnetic, c.contact, 0, c.contactless, 0, 0, 0, 0};
        EXPECT_EQ(PmUnitsVerdict(units, c.records, c.control), c.want);
    }
}

// A side of planes made from whole payloads; freed with the side.
class OverlapTest : public ::testing::Test {
protected:
    // Tests that build a second side call PmFreeSide themselves first: assigning over a filled
    // slot would lose its buffer, and a plane left behind would change the next verdict.
    void TearDown() override { PmFreeSide(&side_); }

    static SideRecord Plane(DWORD type, const std::vector<BYTE>& pixels)
    {
        // Same layout as a record held by the engine: header first, pixels behind it, in
        // GlobalAlloc memory like the engine's own blank planes, because PmFreeSide releases it.
        DWORD size = kPlaneBytes + sizeof(JobRecordHeader);
        auto* copy = static_cast<BYTE*>(GlobalAlloc(GPTR, size));
        JobRecordHeader head = {type, kPlaneBytes, 0, 0, 0};
        std::memcpy(copy, &head, sizeof(head));
        // Copies a whole plane whatever the vector's size, so the vector must hold at least
        // kPlaneBytes.
        std::memcpy(copy + sizeof(head), pixels.data(), kPlaneBytes);
        return {copy, size};
    }
    void Uv(BYTE selection, BYTE position, const std::vector<BYTE>& pixels)
    {
        side_.uvPlane = Plane(JR_UV_PLANE, pixels);
        side_.uvSelection = selection;
        side_.uvPosition = position;
    }
    static BYTE At(const SideRecord& plane, int row, int column)
    {
        return plane.data[sizeof(JobRecordHeader) + row * kPlaneColumns + column];
    }
    // The pixels of the plane that are zero, within rows and columns [first, last].
    static std::vector<std::pair<int, int>> Cleared(const SideRecord& plane, int first, int lastRow, int lastColumn)
    {
        // `first` is the lower bound for rows and columns alike. Pixels are collected row by row,
        // the order Square uses, so the two lists can be compared directly.
        std::vector<std::pair<int, int>> cleared;
        for (int r = first; r <= lastRow; ++r)
            for (int c = first; c <= lastColumn; ++c)
                if (At(plane, r, c) == 0) cleared.push_back({r, c});
        return cleared;
    }
    // No pixel starts at zero, so a zero found after the check was cleared by it.
    static std::vector<BYTE> Full(BYTE value = 1) { return std::vector<BYTE>(kPlaneBytes, value); }

    SideRecords side_ = {};
};

// Both bounds are inclusive: Square(98, 102, 98, 102) lists 25 pixels.
std::vector<std::pair<int, int>> Square(int firstRow, int lastRow, int firstColumn, int lastColumn)
{
    std::vector<std::pair<int, int>> square;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = firstColumn; c <= lastColumn; ++c) square.push_back({r, c});
    return square;
}

TEST_F(OverlapTest, SelectionOneClearsUvAroundEachBlackPixel)
{
    side_.planeK = Plane(JR_PLANE_K, PlaneWith({{100, 100}}));
    Uv(1, 0, Full());
    EXPECT_EQ(PmCheckUvOverlap(&side_), 1);
    // The neighbourhood reaches two pixels each way, so black at (100, 100) clears rows and
    // columns 98 to 102. The wider window also shows that the pixels around the square stay.
    EXPECT_EQ(Cleared(side_.uvPlane, 90, 110, 110), Square(98, 102, 98, 102));
}

TEST_F(OverlapTest, NeighbourhoodIsClippedAtThePlanesCorners)
{
    const int lastRow = kPlaneRows - 1, lastColumn = kPlaneColumns - 1;
    side_.planeK = Plane(JR_PLANE_K, PlaneWith({{0, 0}, {lastRow, lastColumn}, {0, lastColumn}}));
    Uv(1, 0, Full());
    EXPECT_EQ(PmCheckUvOverlap(&side_), 1);
    EXPECT_EQ(Cleared(side_.uvPlane, 0, 5, 5), Square(0, 2, 0, 2));
    int cleared = 0;
    // Counting over the whole plane catches a neighbourhood that runs on into the next row:
    // growing (0, lastColumn) past the edge would also clear (3, 0) and raise the count.
    for (int r = 0; r < static_cast<int>(kPlaneRows); ++r)
        for (int c = 0; c < static_cast<int>(kPlaneColumns); ++c) cleared += At(side_.uvPlane, r, c) == 0;
    EXPECT_EQ(cleared, 27);  // three clipped 3 x 3 corners
    EXPECT_EQ(At(side_.uvPlane, lastRow - 2, lastColumn - 2), 0);
    EXPECT_EQ(At(side_.uvPlane, lastRow - 3, lastColumn), 1);
    EXPECT_EQ(At(side_.uvPlane, 2, lastColumn - 2), 0);
    EXPECT_EQ(At(side_.uvPlane, 3, lastColumn - 2), 1);
}

TEST_F(OverlapTest, SelectionOneClearsColourAroundUvAndTheReservedRegion)
{
    side_.plane1 = Plane(JR_PLANE_1, Full(9));
    side_.plane2 = Plane(JR_PLANE_2, Full(9));
    side_.plane3 = Plane(JR_PLANE_3, Full(9));
    side_.planeK = Plane(JR_PLANE_K, Full(5));
    // The black plane's reserved corner is emptied before black is grown over the UV plane, so UV
    // well inside that corner would survive. The pixel at (700, 700) lies outside it and is
    // cleared.
    Uv(1, 0x10, PlaneWith({{700, 700}}));
    EXPECT_EQ(PmCheckUvOverlap(&side_), 1);
    // The UV plane gave way to the black plane everywhere first, so no colour is cleared.
    EXPECT_EQ(At(side_.plane1, 700, 700), 9);
    // Black and colour keep the printer's corner free.
    for (const SideRecord* plane : {&side_.planeK, &side_.plane1, &side_.plane2, &side_.plane3}) {
        // Position 0x10 reserves rows 36 to 103 and columns 1528 to 1987, both ends included; row
        // 35 and column 1988 are the first pixels beyond.
        EXPECT_EQ(At(*plane, 36, 1528), 0);
        EXPECT_EQ(At(*plane, 103, 1987), 0);
        EXPECT_NE(At(*plane, 35, 1528), 0);
        EXPECT_NE(At(*plane, 103, 1988), 0);
    }

    // Without a black plane the UV pixel survives and clears the colours around itself. Position
    // 0x20 selects the other corner, rows 1223 to 1290 and columns 84 to 543.
    PmFreeSide(&side_);
    side_.plane1 = Plane(JR_PLANE_1, Full(9));
    side_.plane2 = Plane(JR_PLANE_2, Full(9));
    side_.plane3 = Plane(JR_PLANE_3, Full(9));
    Uv(1, 0x20, PlaneWith({{700, 700}}));
    EXPECT_EQ(PmCheckUvOverlap(&side_), 1);
    for (const SideRecord* plane : {&side_.plane1, &side_.plane2, &side_.plane3}) {
        EXPECT_EQ(Cleared(*plane, 690, 710, 710), Square(698, 702, 698, 702));
        EXPECT_EQ(At(*plane, 1223, 84), 0);
        EXPECT_EQ(At(*plane, 1290, 543), 0);
        EXPECT_EQ(At(*plane, 1222, 84), 9);
    }
}

// With selection 0 the check returns 2 where the UV plane needs a pass of its own and 1 where it
// can share one, and leaves the pixels alone in both cases.
TEST_F(OverlapTest, SelectionZeroOnlyChecks)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> black, uv;
        BYTE position;
        EngineCode want;
    };
    // Columns 100 and 103 are three apart, just out of reach; 100 and 102 still meet. In the last
    // case row 1300 lies ten rows beyond the region ending at 1290, so the black pixel does not
    // count.
    const Case kCases[] = {
        {"apart", {{100, 100}}, {{100, 103}}, 0, 1},
        {"within two columns", {{100, 100}}, {{100, 102}}, 0, 2},
        {"within two rows", {{100, 100}}, {{98, 101}}, 0, 2},
        {"corner pixels", {{0, 0}}, {{2, 2}}, 0, 2},
        {"black in the reserved region", {{40, 1600}}, {{900, 900}}, 0x10, 2},
        {"reserved region only counts with a UV position", {{40, 1600}}, {{900, 900}}, 0, 1},
        {"other corner's region", {{1300, 100}}, {{900, 900}}, 0x20, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> black(kPlaneBytes, 0), uv(kPlaneBytes, 0);
        for (auto [r, col] : c.black) black[r * kPlaneColumns + col] = 1;
        for (auto [r, col] : c.uv) uv[r * kPlaneColumns + col] = 1;
        PmFreeSide(&side_);
        side_.planeK = Plane(JR_PLANE_K, black);
        Uv(0, c.position, uv);
        EXPECT_EQ(PmCheckUvOverlap(&side_), c.want);
        // The 20 steps over the record header, so this comparison depends on
        // sizeof(JobRecordHeader) being 20.
        EXPECT_EQ(std::memcmp(side_.uvPlane.data + 20, uv.data(), kPlaneBytes), 0);  // nothing changed
    }
}

TEST_F(OverlapTest, SelectionZeroWithColourPlanes)
{
    // Colours are scanned only when all three planes are present, so the two without ink are
    // attached as well. The pixel at (500, 500) meets UV at (502, 498), exactly two rows and two
    // columns away.
    side_.plane1 = Plane(JR_PLANE_1, PlaneWith({{500, 500}}));
    side_.plane2 = Plane(JR_PLANE_2, PlaneWith({}));
    side_.plane3 = Plane(JR_PLANE_3, PlaneWith({}));
    Uv(0, 0, PlaneWith({{502, 498}}));
    EXPECT_EQ(PmCheckUvOverlap(&side_), 2);
    PmFreeSide(&side_);
    side_.plane1 = Plane(JR_PLANE_1, PlaneWith({{500, 500}}));
    side_.plane2 = Plane(JR_PLANE_2, PlaneWith({}));
    // Ink in the third plane alone is enough: (1250, 300) falls in the corner reserved for
    // position 0x20, while the UV pixel is far from any colour.
    side_.plane3 = Plane(JR_PLANE_3, PlaneWith({{1250, 300}}));
    Uv(0, 0x20, PlaneWith({{900, 900}}));
    EXPECT_EQ(PmCheckUvOverlap(&side_), 2);  // colour in the reserved region
}

// Presence is judged by record size, not by ink, so blank planes are enough to trigger these
// answers.
TEST_F(OverlapTest, PlaneCombinationsDecideWithoutScanning)
{
    // UV with an area plane, or area with security erase, cannot go together.
    side_.areaPlane = Plane(JR_AREA_PLANE, PlaneWith({}));
    side_.erasePlane = Plane(JR_ERASE_PLANE, PlaneWith({}));
    EXPECT_EQ(PmCheckUvOverlap(&side_), kCodeRibbonSpecification);
    PmFreeSide(&side_);
    side_.areaPlane = Plane(JR_AREA_PLANE, PlaneWith({}));
    EXPECT_EQ(PmCheckUvOverlap(&side_), 0);
    // The area plane is still attached here, and it is refused together with UV before the
    // selection is looked at.
    Uv(0, 0, Full());
    EXPECT_EQ(PmCheckUvOverlap(&side_), kCodeRibbonSpecification);
    PmFreeSide(&side_);
    Uv(1, 0, Full());
    EXPECT_EQ(PmCheckUvOverlap(&side_), 1);  // UV alone
    side_.planeK = Plane(JR_PLANE_K, Full());
    // Any selection other than 0 or 1 returns 2 before a pixel is read. With selection 1 this full
    // black plane would have cleared the whole UV plane.
    side_.uvSelection = 2;
    EXPECT_EQ(PmCheckUvOverlap(&side_), 2);
    EXPECT_EQ(At(side_.uvPlane, 10, 10), 1);  // selection 2 clears nothing
}

}  // namespace
}  // namespace pmtest
