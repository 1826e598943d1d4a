// Error diffusion of a luminance plane into dots.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "composition.h"

namespace render {
namespace {

std::vector<BYTE> Diffuse(const std::vector<BYTE>& luminance)
{
    std::vector<BYTE> out(kPlaneBytes, 77);
    ErrorDiffuse(luminance.data(), out.data());
    return out;
}

size_t At(LONG row, LONG column) { return static_cast<size_t>(row) * kPlaneColumns + column; }

TEST(ErrorDiffusion, ConstantPlanes)
{
    std::vector<BYTE> out = Diffuse(std::vector<BYTE>(kPlaneBytes, 255));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](BYTE b) { return b == 255; }));
    out = Diffuse(std::vector<BYTE>(kPlaneBytes, 0));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](BYTE b) { return b == 0; }));
    // 128 is not above the threshold: the first two lines, which get no error, are all dots.
    out = Diffuse(std::vector<BYTE>(kPlaneBytes, 128));
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 2 * kPlaneColumns, [](BYTE b) { return b == 0; }));
}

TEST(ErrorDiffusion, GathersTheTwelveEarlierNeighbours)
{
    // Constant 100: lines 0 and 1 are dots with error 100 each. On line 2 the edge columns get no
    // error; column 2 gathers 4800 / 48 = 100 (200 > 128: no dot, error -55); column 3 gathers
    // (7 x 45 + 5 x 400 + 3 x 400 + 200) / 48 = 77 (177: no dot, error -78); column 4 gathers
    // (7 x 22 + 5 x 245 + 1200 + 200) / 48 = 57 (157: no dot).
    std::vector<BYTE> out = Diffuse(std::vector<BYTE>(kPlaneBytes, 100));
    EXPECT_EQ(out[At(2, 0)], 0);
    EXPECT_EQ(out[At(2, 1)], 0);
    EXPECT_EQ(out[At(2, 2)], 255);
    EXPECT_EQ(out[At(2, 3)], 255);
    EXPECT_EQ(out[At(2, 4)], 255);
    EXPECT_EQ(out[At(2, kPlaneColumns - 1)], 0);
    // Over the plane the share of dots follows the luminance.
    const double noDots = std::count(out.begin(), out.end(), 255) / double(kPlaneBytes);
    EXPECT_NEAR(noDots, 100.0 / 255.0, 0.01);
}

}  // namespace
}  // namespace render
