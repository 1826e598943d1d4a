// Print areas: clearing image planes and filling the PO plane with its energy profile.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "composition.h"

namespace render {
namespace {

size_t At(LONG row, LONG column) { return static_cast<size_t>(row) * kPlaneColumns + column; }

// The area sits in slot 2 with the slots before it unused, so the tests also show that unused
// slots are passed over, not taken as the end of the list.
settings::AreaSettings OneArea(LONG left, LONG top, LONG width, LONG height, LONG plane, LONG side = 1)
{
    settings::AreaSettings areas = {};
    areas.flag = 1;
    areas.area[2] = {1, left, top, width, height, plane, side};
    areas.a1_lv1 = 225;
    areas.a1_lv2 = 160;
    areas.a1_lv3 = 100;
    return areas;
}

// The rectangle of bytes equal to `value`, or all -1 when there is none.
struct Box { LONG top = -1, left = -1, bottom = -1, right = -1; size_t count = 0; };
// The count shows whether the box is solid: it equals rows times columns only when no byte inside
// differs.
Box BoxOf(const std::vector<BYTE>& plane, BYTE value)
{
    Box box;
    for (LONG r = 0; r < kPlaneRows; ++r)
        for (LONG c = 0; c < kPlaneColumns; ++c) {
            if (plane[At(r, c)] != value) continue;
            // The first match sets all four edges; otherwise the starting -1 would win every
            // minimum.
            if (box.count++ == 0) box.top = r, box.left = c, box.bottom = r, box.right = c;
            box.top = std::min(box.top, r), box.left = std::min(box.left, c);
            box.bottom = std::max(box.bottom, r), box.right = std::max(box.right, c);
        }
    return box;
}

TEST(AreaMasks, ClearModeRectangles)
{
    struct Case { const char* name; settings::AreaSettings areas; int side; Box want; };
    // For the widened PO area, 200 - 12 = 188 and 1 + 24 = 25 rows reach row 212, while 100 - 8 =
    // 92 and 50 + 16 = 66 columns reach column 157. Near the corner the start is held at 0 and the
    // 34 rows and 26 columns remain. A left of -5 with width 10 leaves columns 0 to 4. INT_MIN
    // plus INT_MAX is -1, so that area ends before the card begins.
    const Case kCases[] = {
        {"YMCK area of one row", OneArea(100, 200, 50, 1, 2), 1, {200, 100, 200, 149, 50}},
        {"PO area widened by 12 rows and 8 columns", OneArea(100, 200, 50, 1, 1), 1, {188, 92, 212, 157, 25 * 66}},
        {"widened area at the corner keeps its size", OneArea(3, 5, 10, 10, 1), 1, {0, 0, 33, 25, 34 * 26}},
        {"widened area stops at the last row and column", OneArea(2060, 1320, 100, 100, 1), 1,
         {1308, 2052, 1327, 2071, 20 * 20}},
        {"negative left does not wrap into the row above", OneArea(-5, 10, 10, 2, 2), 1, {10, 0, 11, 4, 10}},
        {"area of the other side", OneArea(100, 200, 50, 1, 2, 2), 1, {}},
        {"huge coordinates", OneArea(INT_MAX, INT_MAX, INT_MAX, INT_MAX, 2), 1, {}},
        {"huge size from the origin", OneArea(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 2), 1, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Filled with 9 so that each zero found afterwards was written by the call.
        std::vector<BYTE> plane(kPlaneBytes, 9);
        // The result is 1 even when no area matches the side.
        ASSERT_EQ(ApplyAreaMasks(c.areas, plane.data(), kPlaneBytes, AreaMode::Clear, c.side), 1);
        const Box box = BoxOf(plane, 0);
        EXPECT_EQ(box.top, c.want.top);
        EXPECT_EQ(box.left, c.want.left);
        EXPECT_EQ(box.bottom, c.want.bottom);
        EXPECT_EQ(box.right, c.want.right);
        EXPECT_EQ(box.count, c.want.count);
    }
}

TEST(AreaMasks, FillModeEnergyProfile)
{
    // Ten rows at E1, then a fall from E2 to E3: row 10 + d gets 160 - 60 x d / 20.
    std::vector<BYTE> plane(kPlaneBytes, 0);
    settings::AreaSettings areas = OneArea(7, 0, 3, 30, 1);
    areas.area[5] = {1, 500, 500, 10, 10, 2, 1};  // YMCK areas get no PO ink
    ASSERT_EQ(ApplyAreaMasks(areas, plane.data(), kPlaneBytes, AreaMode::Fill, 1), 1);
    // The fall covers 30 - 10 = 20 rows. Row 29 has d = 19, so 160 - 60 x 19 / 20 = 103; the third
    // energy, 100, is not reached inside the area.
    const struct { LONG row; BYTE want; } kRows[] = {{0, 225}, {9, 225}, {10, 160}, {20, 130}, {29, 103}, {30, 0}};
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(plane[At(r.row, 6)], 0);
        EXPECT_EQ(plane[At(r.row, 7)], r.want);
        EXPECT_EQ(plane[At(r.row, 9)], r.want);
        EXPECT_EQ(plane[At(r.row, 10)], 0);
    }
    EXPECT_EQ(plane[At(505, 505)], 0);

    // An area lower than ten rows still gets ten rows of E1; one at the bottom stops at the card's edge.
    std::vector<BYTE> low(kPlaneBytes, 0);
    // The first ten rows do not depend on the height, so rows 100 to 109 are filled. The fall
    // would start at row 110, past the area's end at 101, so its loop does not run.
    ASSERT_EQ(ApplyAreaMasks(OneArea(0, 100, 1, 1, 1), low.data(), kPlaneBytes, AreaMode::Fill, 1), 1);
    EXPECT_EQ(BoxOf(low, 225).count, 10u);
    EXPECT_EQ(BoxOf(low, 225).bottom, 109);
    std::vector<BYTE> bottom(kPlaneBytes, 0);
    ASSERT_EQ(ApplyAreaMasks(OneArea(-4, 1325, 10, 50, 1), bottom.data(), kPlaneBytes, AreaMode::Fill, 1), 1);
    // Rows 1325 to 1327 remain above the bottom edge, and columns -4 to 5 are cut to 0 to 5.
    EXPECT_EQ(BoxOf(bottom, 225).count, 3u * 6u);
}

TEST(AreaMasks, MissingPlane)
{
    EXPECT_EQ(ApplyAreaMasks(OneArea(0, 0, 1, 1, 2), nullptr, kPlaneBytes, AreaMode::Clear, 1), 0);
}

}  // namespace
}  // namespace render
