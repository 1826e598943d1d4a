// Colour correction, inversion, the 180-degree turn, the emptiness test and the dither curves.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "composition.h"

namespace render {
namespace {

using Rgb = std::array<BYTE, 3>;

// Checks the colour and plane functions against fixed numbers. Most colour cases start from the
// settings built here, which leave a pixel as it is, and change just the fields under test; gammas
// count in tenths, so 10 means 1.0. The correcting, inverting and turning functions work in place
// and return 1 when done, or 0 in the refusal cases tried here, so results are read back from the
// buffers passed in.
settings::ColorSettings Neutral() { return {1, 0, 0, 10, 10, 10, 0, 0, 0}; }

// The pixel comes in by value, so the in-place correction changes this copy and the caller's input
// stays usable as the expected value.
Rgb Correct(const settings::ColorSettings& colour, Rgb pixel)
{
    EXPECT_EQ(ColourCorrect(colour, &pixel[0], &pixel[1], &pixel[2], 1), 1);
    return pixel;
}

TEST(ColourCorrection, NeutralSettingsAndPureWhiteOrBlackChangeNothing)
{
    // Brightness 100 alone would lift black to 255, so black staying 0 shows that the pixel is
    // passed over, not merely mapped to itself.
    settings::ColorSettings extreme = {1, 100, -100, 100, 30, 10, 100, -100, 55};
    for (int v = 0; v < 256; v += 5) {
        const Rgb pixel = {BYTE(v), BYTE(255 - v), BYTE(v / 2)};
        EXPECT_EQ(Correct(Neutral(), pixel), pixel);
    }
    for (const Rgb pixel : {Rgb{255, 255, 255}, Rgb{0, 0, 0}}) EXPECT_EQ(Correct(extreme, pixel), pixel);
}

TEST(ColourCorrection, EachAdjustmentGivesItsNumbers)
{
    struct Case { const char* name; settings::ColorSettings colour; Rgb in; Rgb want; };
    // Every row gets its own neutral copy, so no change leaks from one case into the next.
    auto with = [](auto change) { settings::ColorSettings c = Neutral(); change(c); return c; };
    // Brightness adds 255 * b / 100 with the fraction dropped: -50 gives -127. Hue h scales its
    // own channel by 1 + h/100 and the other two by 1 - h/200: hue_r 100 takes 200 to 400, cut to
    // 255, and the others to 100.
    const Case kCases[] = {
        {"brightness 100 adds 255", with([](auto& c) { c.brightness = 100; }), {1, 128, 254}, {255, 255, 255}},
        {"brightness -50 subtracts 127", with([](auto& c) { c.brightness = -50; }), {200, 127, 100}, {73, 0, 0}},
        {"brightness beyond the range is cut", with([](auto& c) { c.brightness = -1000; }), {254, 1, 1}, {0, 0, 0}},
        {"contrast 100 is a step at 128", with([](auto& c) { c.contrast = 100; }), {127, 128, 1}, {0, 255, 0}},
        {"contrast -100 flattens to the middle", with([](auto& c) { c.contrast = -100; }), {1, 200, 127}, {127, 128, 127}},
        {"contrast 50", with([](auto& c) { c.contrast = 50; }), {100, 140, 30}, {61, 157, 0}},
        {"contrast -50", with([](auto& c) { c.contrast = -50; }), {1, 254, 128}, {75, 179, 127}},
        {"gamma_r 2.0 maps 128 to 181", with([](auto& c) { c.gamma_r = 20; }), {128, 128, 128}, {181, 128, 128}},
        {"gamma 3.0, 1.5, 10.0", with([](auto& c) { c.gamma_r = 30; c.gamma_g = 15; c.gamma_b = 100; }),
         {64, 200, 10}, {161, 217, 184}},
        {"gamma above 10.0 is cut", with([](auto& c) { c.gamma_b = 5000; }), {64, 64, 10}, {64, 64, 184}},
        {"hue_r 100", with([](auto& c) { c.hue_r = 100; }), {200, 200, 200}, {255, 100, 100}},
        {"hue_g -40", with([](auto& c) { c.hue_g = -40; }), {100, 100, 100}, {120, 60, 120}},
        {"hue beyond the range is cut", with([](auto& c) { c.hue_b = 1 << 30; }), {100, 100, 100}, {50, 50, 200}},
        // Steps run in order: brightness 20 (+51), then gamma 2.0 on red: 100 + 51 = 151 -> 196.
        {"brightness then gamma", with([](auto& c) { c.brightness = 20; c.gamma_r = 20; }), {100, 100, 100},
         {196, 151, 151}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Correct(c.colour, c.in), c.want);
    }
}

TEST(ColourCorrection, CurvesAreBuiltOnceAndAppliedToEveryPixel)
{
    settings::ColorSettings colour = Neutral();
    colour.gamma_g = 20;
    std::vector<BYTE> red(1000, 10), green(1000, 128), blue(1000, 10);
    green[999] = 255, red[999] = 255, blue[999] = 255;  // white is skipped
    ASSERT_EQ(ColourCorrect(colour, red.data(), green.data(), blue.data(), 1000), 1);
    EXPECT_EQ(green[0], 181);
    EXPECT_EQ(green[998], 181);
    EXPECT_EQ(green[999], 255);
    // A missing channel or a zero count is refused with 0.
    EXPECT_EQ(ColourCorrect(colour, nullptr, green.data(), blue.data(), 1000), 0);
    EXPECT_EQ(ColourCorrect(colour, red.data(), green.data(), blue.data(), 0), 0);
}

TEST(GammaCurve, EndsAndNeutral)
{
    BYTE curve[256];
    GammaCurve(10, curve);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(curve[i], i);
    GammaCurve(25, curve);
    EXPECT_EQ(curve[0], 0);
    // 255 * (3/255)^(1/2.5) is about 43.1, rounded to 43.
    EXPECT_EQ(curve[3], 43);
    EXPECT_EQ(curve[255], 255);
}

TEST(PlaneOperations, InvertTurnAndEmptiness)
{
    std::vector<BYTE> red = {0, 255, 10}, green = {1, 2, 3}, blue = {200, 100, 0};
    ASSERT_EQ(InvertChannels(red.data(), green.data(), blue.data(), 3), 1);
    EXPECT_EQ(red, (std::vector<BYTE>{255, 0, 245}));
    EXPECT_EQ(green, (std::vector<BYTE>{254, 253, 252}));
    EXPECT_EQ(blue, (std::vector<BYTE>{55, 155, 255}));

    std::vector<BYTE> odd = {1, 2, 3, 4, 5};
    ASSERT_EQ(TurnPlane(odd.data(), 5), 1);
    EXPECT_EQ(odd, (std::vector<BYTE>{5, 4, 3, 2, 1}));
    std::vector<BYTE> plane(kPlaneBytes, 0);
    // A single marked byte must travel from the first place of a full plane to the last.
    plane[0] = 7;
    ASSERT_EQ(TurnPlane(plane.data(), kPlaneBytes), 1);
    EXPECT_EQ(plane[kPlaneBytes - 1], 7);
    EXPECT_EQ(plane[0], 0);

    // Every length turns as a reversal does, words and the bytes between them alike.
    for (DWORD length : {1u, 2u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 1000u, 65537u, 2u * 65536u + 23u}) {
        std::vector<BYTE> turned(length);
        // k * 7 alone repeats every 256 bytes, so whole blocks put in the wrong place would still
        // compare equal; k / 251 breaks that repetition.
        for (DWORD k = 0; k < length; ++k) turned[k] = static_cast<BYTE>(k * 7 + k / 251);
        // Taken before the turn, which overwrites its input.
        std::vector<BYTE> reversed(turned.rbegin(), turned.rend());
        ASSERT_EQ(TurnPlane(turned.data(), length), 1);
        EXPECT_TRUE(turned == reversed) << length;
    }

    std::vector<BYTE> empty(19, 0);
    EXPECT_EQ(IsNonEmpty(empty.data(), 19), 0);
    empty[18] = 1;  // beyond the last whole word
    EXPECT_EQ(IsNonEmpty(empty.data(), 19), 1);
    // The set byte sits at index 18, just past this length, and must not be counted.
    EXPECT_EQ(IsNonEmpty(empty.data(), 18), 0);
    EXPECT_EQ(IsNonEmpty(nullptr, 19), 0);
    EXPECT_EQ(TurnPlane(nullptr, 5), 0);
    EXPECT_EQ(InvertChannels(red.data(), green.data(), blue.data(), 0), 0);
}

TEST(DitherCurves, AdjustEachChannelAndSkipWhiteAndBlack)
{
    settings::DitherSettings dither = {};
    dither.adjust[0] = 20;
    dither.adjust[1] = 10;
    dither.adjust[2] = 30;
    // The last pixel has red alone: it is not black, so its red still goes through the curve while
    // the zeros stay 0.
    std::vector<BYTE> red = {128, 255, 0, 128}, green = {128, 255, 0, 0}, blue = {64, 255, 0, 0};
    ASSERT_EQ(ApplyDitherCurves(dither, red.data(), green.data(), blue.data(), 4), 1);
    EXPECT_EQ(red, (std::vector<BYTE>{181, 255, 0, 181}));
    EXPECT_EQ(green, (std::vector<BYTE>{128, 255, 0, 0}));
    EXPECT_EQ(blue, (std::vector<BYTE>{161, 255, 0, 0}));
    // Values outside 1.0 .. 3.0 are cut to it.
    dither.adjust[0] = 0;
    // 300 is cut to 30, a gamma of 3.0, so 64 gives 161 as above; the 0 for red is cut to 10,
    // which leaves 128 alone.
    dither.adjust[2] = 300;
    red = {128}, green = {1}, blue = {64};
    ASSERT_EQ(ApplyDitherCurves(dither, red.data(), green.data(), blue.data(), 1), 1);
    EXPECT_EQ(red[0], 128);
    EXPECT_EQ(blue[0], 161);
}

}  // namespace
}  // namespace render
