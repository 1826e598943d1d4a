/*
 * Exercises the raster routines on small in-memory 24-bit canvases and checks the pixels they
 * leave: fills, lines, paths, strokes, copies, stretches and text. The tests draw on a TestCanvas
 * that starts out white, passing its Canvas and a Clip to the routine, then read the result back
 * through At, Picture or Count, where y = 0 is the top row. No canvas is shared between tests, but
 * steps within a test often build on pixels left by earlier ones. The font tests also depend on
 * particular font files being found on the machine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvplat/raster.h"

namespace {

using namespace qvplat::raster;

// A small B,G,R canvas, bottom-up like a DIB so negative strides are exercised.
struct TestCanvas {
    std::vector<BYTE> bits;
    Canvas canvas;
    TestCanvas(LONG width, LONG height, BYTE fill = 0xFF)
    {
        // Rows are padded to a multiple of four bytes: six pixels take 18 bytes and get a stride
        // of 20.
        LONG stride = (width * 3 + 3) & ~3;
        bits.assign(static_cast<size_t>(stride) * height, fill);
        // Row 0 is the last one in the buffer and the negative stride walks back towards its
        // start, so height must be at least 1. The canvas points into bits, so a copied TestCanvas
        // would still draw into the original's buffer.
        canvas = {bits.data() + static_cast<size_t>(stride) * (height - 1), -stride, width, height};
    }
    uint32_t At(LONG x, LONG y) const { return ReadPixel(canvas.Pixel(x, y)); }
    // The rows as text: '#' where the pixel is `ink`, '.' elsewhere.
    std::string Picture(uint32_t ink) const
    {
        std::string out;
        for (LONG y = 0; y < canvas.height; ++y) {
            for (LONG x = 0; x < canvas.width; ++x)
                out += At(x, y) == ink ? '#' : '.';
            out += '\n';
        }
        return out;
    }
    // Goes through At, so row padding, which holds the fill byte too, never enters the count.
    int Count(uint32_t ink) const
    {
        int n = 0;
        for (LONG y = 0; y < canvas.height; ++y)
            for (LONG x = 0; x < canvas.width; ++x)
                n += At(x, y) == ink;
        return n;
    }
};

constexpr uint32_t kBlack = 0;
// Equals three bytes of the default 0xFF fill, so an untouched pixel compares equal to it.
constexpr uint32_t kWhite = 0xFFFFFF;

TEST(RasterTest, FillsThroughComplexClipAndMixes)
{
    TestCanvas t(6, 4);
    Clip clip(t.canvas, {0, 0, 6, 4}, {{0, 0, 2, 2}, {4, 2, 6, 4}});
    // The rectangle overshoots the canvas on every side, so only the clip's two 2x2 boxes bound
    // the result.
    FillRect(t.canvas, clip, {-10, -10, 100, 100}, kBlack);
    EXPECT_EQ(t.Picture(kBlack), "##....\n##....\n....##\n....##\n");
    // XOR twice restores; NOT inverts; COPY of a colour keeps its byte order.
    FillRect(t.canvas, Clip(t.canvas), {0, 0, 1, 1}, 0x123456, kMixXor);
    EXPECT_EQ(t.At(0, 0), 0x123456u);
    FillRect(t.canvas, Clip(t.canvas), {0, 0, 1, 1}, 0x123456, kMixXor);
    EXPECT_EQ(t.At(0, 0), kBlack);
    FillRect(t.canvas, Clip(t.canvas), {0, 0, 1, 1}, 0, kMixNot);
    EXPECT_EQ(t.At(0, 0), kWhite);
    FillRect(t.canvas, Clip(t.canvas), {5, 0, 6, 1}, PixelFromColor(0x0000FF));  // red COLORREF
    // The top row is the last 20 bytes of the buffer; pixel 5 starts 15 bytes into it, and its
    // third byte is at +2.
    EXPECT_EQ(t.bits[t.bits.size() - ((6 * 3 + 3) & ~3) + 15 + 2], 0xFF);        // stored B,G,R: R last
    EXPECT_EQ(PixelFromColor(0x0000FF, true), 0x0000FFu);
}

TEST(RasterTest, CosmeticLinesLeaveTheirLastPixelAndSurviveWildCoordinates)
{
    TestCanvas t(5, 5);
    DrawLine(t.canvas, Clip(t.canvas), 0, 0, 4, 0, kBlack);
    // The final true asks for the end pixel as well, hence the ink at (4,4). With a slope of 3/4,
    // x = 1 gives y = 1.75 and lands on row 2, while the tie at x = 2, y = 2.5, goes down to row
    // 3.
    DrawLine(t.canvas, Clip(t.canvas), 0, 1, 4, 4, kBlack, kMixCopy, true);
    EXPECT_EQ(t.Picture(kBlack), "####.\n#....\n.#...\n..##.\n....#\n");
    TestCanvas wild(5, 5);
    // The ends are 4,000,000,000 apart, more than a signed 32-bit value holds, so the line code
    // must not compute the span in 32 bits.
    DrawLine(wild.canvas, Clip(wild.canvas), -2000000000, 2, 2000000000, 2, kBlack);
    DrawLine(wild.canvas, Clip(wild.canvas), 3, 2000000000, 3, -2000000000, kBlack);
    EXPECT_EQ(wild.Picture(kBlack), "...#.\n...#.\n#####\n...#.\n...#.\n");
}

std::vector<Figure> Squares(bool sameDirection)
{
    Figure outer{{{0, 0}, {8, 0}, {8, 8}, {0, 8}}, true};
    Figure inner{{{2, 2}, {6, 2}, {6, 6}, {2, 6}}, true};
    // Same square walked the other way round, which flips the sign it adds to the winding number.
    if (!sameDirection) inner.points = {{2, 2}, {2, 6}, {6, 6}, {6, 2}};
    return {outer, inner};
}

TEST(RasterTest, FillModesDecideTheHoles)
{
    // The outer square covers 8x8 = 64 pixels and the inner 4x4 = 16. Alternate counts crossings,
    // so the inner area is even and stays empty whatever the direction. Winding sums directions: 1
    // + 1 = 2 fills the inner area, 1 - 1 = 0 leaves a hole.
    struct Case {
        bool sameDirection;
        FillMode mode;
        int filled;
    } cases[] = {
        {true, FillMode::Alternate, 64 - 16},
        {false, FillMode::Alternate, 64 - 16},
        {true, FillMode::Winding, 64},
        {false, FillMode::Winding, 64 - 16},
    };
    for (const Case& c : cases) {
        TestCanvas t(10, 10);
        ASSERT_TRUE(FillPath(t.canvas, Clip(t.canvas), Squares(c.sameDirection), c.mode, kBlack));
        EXPECT_EQ(t.Count(kBlack), c.filled) << c.sameDirection << static_cast<int>(c.mode);
        EXPECT_EQ(t.At(0, 0), kBlack);
        EXPECT_EQ(t.At(8, 8), kWhite);  // right and bottom edges are exclusive
    }
}

TEST(RasterTest, FillsAreAliasedAndClipped)
{
    TestCanvas t(10, 10);
    Figure triangle{{{0, 0}, {10, 0}, {0, 10}}, true};
    ASSERT_TRUE(FillPath(t.canvas, Clip(t.canvas, {0, 0, 10, 5}), {triangle}, FillMode::Winding, kBlack));
    for (LONG y = 0; y < 10; ++y)
        for (LONG x = 0; x < 10; ++x) {
            uint32_t v = t.At(x, y);
            EXPECT_TRUE(v == kBlack || v == kWhite);  // never a grey edge pixel
            if (y >= 5) {
                EXPECT_EQ(v, kWhite);
            }
        }
    EXPECT_EQ(t.At(0, 4), kBlack);
    EXPECT_EQ(t.At(9, 1), kWhite);  // centre (9.5, 1.5) lies outside
    // A pixel is filled when its centre is inside: (8.5, 0.5) sums to 9, short of the slanted edge
    // where x + y = 10.
    EXPECT_EQ(t.At(8, 0), kBlack);
}

TEST(RasterTest, WidePensStrokeAroundThePath)
{
    TestCanvas t(20, 10);
    Pen pen{4, LineCap::Flat, LineJoin::Miter};
    ASSERT_TRUE(StrokePath(t.canvas, Clip(t.canvas), {Figure{{{2, 5}, {18, 5}}, false}}, pen, kBlack));
    // Width 4 centred on y = 5 covers rows 3 to 6, and flat caps stop at the end points, giving
    // columns 2 to 17.
    EXPECT_EQ(t.Count(kBlack), 16 * 4);
    EXPECT_EQ(t.At(2, 3), kBlack);
    EXPECT_EQ(t.At(17, 6), kBlack);
    EXPECT_EQ(t.At(1, 5), kWhite);
    EXPECT_EQ(t.At(10, 7), kWhite);
    // A cosmetic pen closes a closed figure with lines.
    TestCanvas box(4, 4);
    // The points end at (0,3), so the left column between the corners can only come from the
    // closing line.
    StrokePath(box.canvas, Clip(box.canvas), {Figure{{{0, 0}, {3, 0}, {3, 3}, {0, 3}}, true}}, Pen{}, kBlack);
    EXPECT_EQ(box.Picture(kBlack), "####\n#..#\n#..#\n####\n");
}

TEST(RasterTest, CopiesOverlapAndStretches)
{
    TestCanvas t(4, 1);
    for (LONG x = 0; x < 4; ++x)
        WritePixel(t.canvas.Pixel(x, 0), static_cast<uint32_t>(x + 1));
    // Source and destination overlap by two pixels. 1 2 3 4 must become 1 1 2 3; a plain
    // left-to-right copy would smear the first pixel into 1 1 1 1.
    CopyRect(t.canvas, Clip(t.canvas), {1, 0, 4, 1}, t.canvas, 0, 0);
    EXPECT_EQ(t.At(1, 0), 1u);
    EXPECT_EQ(t.At(3, 0), 3u);
    // A source partly outside its canvas copies only what exists.
    TestCanvas d(4, 1);
    // t now holds 1 1 2 3, so reading from x = 2 yields just 2 and 3, and the right half of d
    // keeps its white fill.
    CopyRect(d.canvas, Clip(d.canvas), {0, 0, 4, 1}, t.canvas, 2, 0);
    EXPECT_EQ(d.At(0, 0), 2u);
    EXPECT_EQ(d.At(2, 0), kWhite);

    TestCanvas src(4, 1);
    uint32_t values[] = {0x0F0F0F, 0x030303, 0x101010, 0x202020};
    for (LONG x = 0; x < 4; ++x)
        WritePixel(src.canvas.Pixel(x, 0), values[x]);
    // Halving the width merges source pixels in pairs. Per byte, AND gives 0F & 03 = 03 and 10 &
    // 20 = 00, OR gives 0F and 30, delete keeps the first of each pair, and halftone averages: (15
    // + 3) / 2 = 9 and (16 + 32) / 2 = 24, which is 0x18.
    struct Case {
        int mode;
        RECTL dst;
        uint32_t first, second;
    } cases[] = {
        {kStretchAnd, {0, 0, 2, 1}, 0x030303, 0x000000},    {kStretchOr, {0, 0, 2, 1}, 0x0F0F0F, 0x303030},
        {kStretchDelete, {0, 0, 2, 1}, 0x0F0F0F, 0x101010}, {kStretchHalftone, {0, 0, 2, 1}, 0x090909, 0x181818},
        {kStretchDelete, {2, 0, 0, 1}, 0x101010, 0x0F0F0F},  // mirrored
    };
    for (const Case& c : cases) {
        TestCanvas out(2, 1);
        StretchRect(out.canvas, Clip(out.canvas), c.dst, src.canvas, {0, 0, 4, 1}, c.mode);
        EXPECT_EQ(out.At(0, 0), c.first) << c.mode;
        EXPECT_EQ(out.At(1, 0), c.second) << c.mode;
    }
}

TEST(RasterTest, FontsFollowTheHeightRuleAndCoverJapanese)
{
    // A negative height sets the em size, so the cell may be taller than 20; the positive height
    // below sets the whole cell, internal leading included.
    auto font = Font::Create({u"Arial", -20});
    ASSERT_NE(font, nullptr);
    EXPECT_NE(font->File().find("DejaVuSans.ttf"), std::string::npos);
    EXPECT_GE(font->Metrics().height, 20);
    EXPECT_GT(font->Metrics().internalLeading, 0);
    auto cell = Font::Create({u"Arial", 20});
    EXPECT_EQ(cell->Metrics().height, 20);
    EXPECT_LT(cell->Metrics().height - cell->Metrics().internalLeading, 20);  // the em is smaller than the cell
    EXPECT_EQ(Font::Create({u"Arial", -20}), font);                           // cached

    auto gothic = Font::Create({u"ＭＳ ゴシック", -16});
    ASSERT_NE(gothic, nullptr);
    EXPECT_NE(gothic->File().find("ipag.ttf"), std::string::npos);
    // A fixed-pitch Japanese face: full-width characters take twice the half-width advance.
    std::vector<LONG> advances;
    gothic->Measure(u"Aカ", &advances);
    ASSERT_EQ(advances.size(), 2u);
    EXPECT_EQ(advances[1], 2 * advances[0]);
    // The Latin face falls back to the Japanese font for what it lacks, not to an empty box.
    const Glyph& kana = font->GlyphOf(u'カ');
    // U+E000 is a private-use code point, used here to obtain the glyph for a missing character.
    // The kana reference is read after this lookup, so it has to stay valid across it.
    const Glyph& missing = font->GlyphOf(0xE000);
    EXPECT_NE(kana.bits, missing.bits);
    // A Chinese face draws the simplified characters the Japanese font lacks.
    auto chinese = Font::Create({u"SimSun", -16});
    ASSERT_NE(chinese, nullptr);
    EXPECT_NE(chinese->File().find("wqy-microhei"), std::string::npos);
    EXPECT_NE(chinese->GlyphOf(u'择').bits, chinese->GlyphOf(0xE000).bits);

    // Every face draws what another face has rather than an empty box: simplified Chinese in a
    // Japanese or Latin face, kana in a Chinese one.
    const struct {
        const char16_t* face;
        LONG weight;
        char16_t character;
    } fallbacks[] = {{u"MS UI Gothic", 700, u'软'}, {u"ＭＳ Ｐゴシック", 400, u'协'}, {u"Arial", 400, u'议'},
                     {u"SimSun", 400, u'カ'}};
    for (const auto& f : fallbacks) {
        // Adds the character code to any failure message, showing which table row broke.
        SCOPED_TRACE(static_cast<int>(f.character));
        auto face = Font::Create({f.face, -12, f.weight});
        ASSERT_NE(face, nullptr);
        const Glyph& glyph = face->GlyphOf(f.character);
        EXPECT_NE(glyph.bits, face->GlyphOf(0xE000).bits);
        EXPECT_GT(glyph.advance, 0);
    }

    // Bold text is blacker; drawn text stays 1-bit and inside its measured box.
    auto draw = [](Font& f, std::u16string_view text, int* inked, LONG* right) {
        TestCanvas t(200, 40);
        f.Draw(t.canvas, Clip(t.canvas), 5, 5, text, kBlack);
        *inked = t.Count(kBlack);
        *right = 0;
        for (LONG y = 0; y < 40; ++y)
            for (LONG x = 0; x < 200; ++x) {
                uint32_t v = t.At(x, y);
                EXPECT_TRUE(v == kBlack || v == kWhite);
                if (v == kBlack) *right = std::max(*right, x);
            }
    };
    int regular = 0, heavy = 0;
    LONG right = 0, heavyRight = 0;
    draw(*font, u"Hello カード", &regular, &right);
    draw(*Font::Create({u"Arial", -20, 700}), u"Hello カード", &heavy, &heavyRight);
    // Guards the comparisons after it, since a blank drawing would also pass the width check.
    EXPECT_GT(regular, 100);
    EXPECT_GT(heavy, regular);
    // Text starts at x = 5, so that offset is added to the measured width.
    EXPECT_LE(right, 5 + font->Measure(u"Hello カード").cx);
}

TEST(RasterTest, UnderlinedTextDrawsItsBar)
{
    auto plain = Font::Create({u"Arial", -20});
    FontRequest request{u"Arial", -20};
    request.underline = true;
    auto underlined = Font::Create(request);
    TestCanvas a(100, 30), b(100, 30);
    plain->Draw(a.canvas, Clip(a.canvas), 0, 0, u"ab", kBlack);
    underlined->Draw(b.canvas, Clip(b.canvas), 0, 0, u"ab", kBlack);
    // A bar one pixel thick and as wide as the text adds at least cx pixels, because "ab" has no
    // descenders for it to overlap. The - 1 turns the strict comparison into "at least cx more".
    EXPECT_GT(b.Count(kBlack), a.Count(kBlack) + plain->Measure(u"ab").cx - 1);
}

}  // namespace
