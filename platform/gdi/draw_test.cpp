/*
 * Checks the drawing calls by painting tiny bitmaps and comparing single pixels, or counts of
 * pixels, with values that can be worked out by hand. Bitmaps create, lock and free their own
 * surface through the engine, while brushes, clips, paths, translations and fonts are handed to
 * the fixture, which deletes them after the test body. A 24-bit bitmap starts white, so a white
 * pixel usually means that a call left it alone. The engine's call record and its injected
 * failures belong to the whole process, so a test that uses them relies on the teardown to reset
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvgdi.h"
#include "windows.h"

namespace {

// An engine bitmap of 24 bits per pixel, white, with pixel access.
class Bitmap {
public:
    // A line size of 0 lets the engine round rows up to 4 bytes: 5 pixels of 24 bits take 15 bytes
    // and get a stride of 16. Other formats are not filled here and keep the engine's zeros, so a
    // new mask has all its bits clear.
    Bitmap(LONG width, LONG height, ULONG format = BMF_24BPP, FLONG flags = BMF_TOPDOWN)
    {
        handle_ = reinterpret_cast<HSURF>(EngCreateBitmap({width, height}, 0, format, flags, nullptr));
        object_ = EngLockSurface(handle_);
        if (format == BMF_24BPP) Fill(0xFFFFFF);
    }
    // The unlock must come first: it reads the handle out of the surface object, which the delete
    // destroys.
    ~Bitmap()
    {
        EngUnlockSurface(object_);
        EngDeleteSurface(handle_);
    }
    SURFOBJ* operator->() const { return object_; }
    SURFOBJ* Object() const { return object_; }
    // Holds for 24-bit surfaces only, and checks no bounds. Rows are stepped by lDelta and not by
    // width times 3, because of the padding: at width 5, pixel (2, 1) is at byte 16 + 6 = 22.
    BYTE* At(LONG x, LONG y) const
    {
        return static_cast<BYTE*>(object_->pvScan0) + static_cast<intptr_t>(y) * object_->lDelta + x * 3;
    }
    // The first byte in memory is the lowest of the value, so 0x0000FF is stored as FF 00 00.
    ULONG Get(LONG x, LONG y) const { return At(x, y)[0] | At(x, y)[1] << 8 | At(x, y)[2] << 16; }
    void Set(LONG x, LONG y, ULONG v) const
    {
        At(x, y)[0] = static_cast<BYTE>(v), At(x, y)[1] = static_cast<BYTE>(v >> 8);
        At(x, y)[2] = static_cast<BYTE>(v >> 16);
    }
    void Fill(ULONG v) const
    {
        for (LONG y = 0; y < object_->sizlBitmap.cy; ++y)
            for (LONG x = 0; x < object_->sizlBitmap.cx; ++x)
                Set(x, y, v);
    }
    // Visits pixels by coordinate, so the padding at the end of a row is not counted.
    int Count(ULONG v) const
    {
        int n = 0;
        for (LONG y = 0; y < object_->sizlBitmap.cy; ++y)
            for (LONG x = 0; x < object_->sizlBitmap.cx; ++x)
                n += Get(x, y) == v;
        return n;
    }

private:
    HSURF handle_;
    // Points into the engine's own surface and is valid only until handle_ is deleted.
    SURFOBJ* object_;
};

constexpr ULONG kWhite = 0xFFFFFF;

// Path coordinates are fixed point with 4 fraction bits, so whole pixels are multiplied by 16:
// Fix(2, 5) is {32, 80}.
POINTFIX Fix(LONG x, LONG y)
{
    return {x * 16, y * 16};
}

class DrawTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the body early. By then the body's local bitmaps are gone, so
    // a pattern brush is deleted after the bitmap it was made from.
    void TearDown() override
    {
        for (const void* o : objects_)
            QvGdiDeleteObject(o);
        QvGdiClearFailures();
        // Recording stops before the record is cleared, so nothing can be added in between. Left
        // on, it would carry entries into the next test.
        QvGdiSetRecording(false);
        QvGdiClearCalls();
    }
    // Takes over the object until teardown and returns the same pointer, so a creating call can be
    // wrapped in place.
    template <typename T>
    T* Keep(T* object)
    {
        objects_.push_back(object);
        return object;
    }
    std::vector<const void*> objects_;
};

TEST_F(DrawTest, BitBltAppliesTernaryOperationsBrushesAndMasks)
{
    Bitmap source(4, 1);
    // The factors 1 to 4 cause no carry between bytes (0x30 * 4 is 0xC0), and the three bytes of a
    // pixel differ, so swapped channels show up.
    for (LONG x = 0; x < 4; ++x)
        source.Set(x, 0, 0x102030 * (x + 1));
    Bitmap pattern(2, 1);
    pattern.Set(0, 0, 0x0000FF), pattern.Set(1, 0, 0x00FF00);
    BRUSHOBJ* solid = Keep(QvGdiNewBrush(0x00F0F0));
    BRUSHOBJ* patterned = Keep(QvGdiNewPatternBrush(pattern.Object()));
    struct Case {
        const char* name;
        // The low byte is the operation where the mask is 1, the high byte where it is 0. The
        // table repeats one byte in both halves, so these cases need no mask.
        ROP4 rop;
        BRUSHOBJ* brush;
        // The brush origin shifts the pattern: with origin 1, target column 0 takes pattern column
        // -1, which wraps round to column 1, 0x00FF00.
        POINTL origin;
        bool swap;
        ULONG expect[4];
    } cases[] = {
        {"SRCCOPY", 0xCCCC, nullptr, {0, 0}, false, {0x102030, 0x204060, 0x306090, 0x4080C0}},
        {"SRCCOPY swapped", 0xCCCC, nullptr, {0, 0}, true, {0x302010, 0x604020, 0x906030, 0xC08040}},
        {"PATCOPY solid", 0xF0F0, solid, {0, 0}, false, {0x00F0F0, 0x00F0F0, 0x00F0F0, 0x00F0F0}},
        {"PATCOPY pattern", 0xF0F0, patterned, {0, 0}, false, {0x0000FF, 0x00FF00, 0x0000FF, 0x00FF00}},
        {"PATCOPY origin 1", 0xF0F0, patterned, {1, 0}, false, {0x00FF00, 0x0000FF, 0x00FF00, 0x0000FF}},
        {"SRCAND", 0x8888, nullptr, {0, 0}, false, {0x102030, 0x204060, 0x306090, 0x4080C0}},
        {"DSTINVERT", 0x5555, nullptr, {0, 0}, false, {0, 0, 0, 0}},
        {"BLACKNESS", 0x0000, nullptr, {0, 0}, false, {0, 0, 0, 0}},
        {"MERGECOPY", 0xC0C0, solid, {0, 0}, false, {0x002030, 0x004060, 0x006090, 0x0080C0}},
    };
    for (const Case& c : cases) {
        // A new white target for each case, because SRCAND and DSTINVERT read the destination:
        // white AND source gives the source, and white inverted gives 0.
        Bitmap target(4, 1);
        RECTL rect = {0, 0, 4, 1};
        POINTL from = {0, 0};
        XLATEOBJ* xlate = c.swap ? Keep(QvGdiNewXlate(true)) : nullptr;
        POINTL origin = c.origin;
        ASSERT_TRUE(EngBitBlt(target.Object(), source.Object(), nullptr, nullptr, xlate, &rect, &from, nullptr, c.brush,
                              &origin, c.rop))
            << c.name;
        for (LONG x = 0; x < 4; ++x)
            EXPECT_EQ(target.Get(x, 0), c.expect[x]) << c.name << " x=" << x;
    }

    // A mask picks the foreground operation (source copy) where its bit is 1, the background
    // (leave the target) where it is 0.
    Bitmap mask(4, 1, BMF_1BPP);
    // The leftmost pixel is the highest bit, so 0xA0 selects columns 0 and 2. The byte is written
    // directly because Set works on 3-byte pixels.
    static_cast<BYTE*>(mask->pvScan0)[0] = 0xA0;  // 1010
    Bitmap target(4, 1);
    RECTL rect = {0, 0, 4, 1};
    POINTL from = {0, 0}, maskAt = {0, 0};
    // 0xAACC is source copy (CC) under mask bits of 1 and keep the destination (AA) under bits of
    // 0.
    ASSERT_TRUE(EngBitBlt(target.Object(), source.Object(), mask.Object(), nullptr, nullptr, &rect, &from, &maskAt,
                          nullptr, nullptr, 0xAACC));
    EXPECT_EQ(target.Get(0, 0), 0x102030u);
    EXPECT_EQ(target.Get(1, 0), kWhite);
    EXPECT_EQ(target.Get(2, 0), 0x306090u);
    EXPECT_EQ(target.Get(3, 0), kWhite);

    // A source operation without a source, or a surface of another format, is refused.
    EXPECT_FALSE(EngBitBlt(target.Object(), nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, nullptr,
                           nullptr, 0xCCCC));
    Bitmap eight(4, 1, BMF_8BPP);
    EXPECT_FALSE(EngBitBlt(eight.Object(), source.Object(), nullptr, nullptr, nullptr, &rect, &from, nullptr, nullptr,
                           nullptr, 0xCCCC));
}

TEST_F(DrawTest, CopiesAreClippedToTheClipAndTheSource)
{
    Bitmap source(3, 3);
    source.Fill(0x000000);
    Bitmap target(6, 6);
    CLIPOBJ* clip = Keep(QvGdiNewClip({{0, 0, 2, 6}, {4, 0, 6, 6}}));
    RECTL rect = {0, 0, 6, 6};
    POINTL from = {0, 0};
    ASSERT_TRUE(EngCopyBits(target.Object(), source.Object(), clip, nullptr, &rect, &from));
    // Only the source's 3x3 exists; of it, columns 0-1 are inside the clip.
    EXPECT_EQ(target.Count(0), 6);
    // Column 2 is in the source but falls in the gap of the clip; row 3 is in the clip but below
    // the source's three rows.
    EXPECT_EQ(target.Get(2, 0), kWhite);
    EXPECT_EQ(target.Get(0, 3), kWhite);

    // Source and target far apart in 32-bit terms: nothing of the source reaches the target.
    RECTL far = {-2000000000, 0, 6, 6};
    // Target column 0 would read source column 2000000000 + 2000000000 = 4000000000, which does
    // not fit in a LONG. The call still succeeds, and the count of 6 from the first copy stays as
    // it was.
    POINTL farSource = {2000000000, 0};
    ASSERT_TRUE(EngCopyBits(target.Object(), source.Object(), nullptr, nullptr, &far, &farSource));
    EXPECT_EQ(target.Count(0), 6);

    // An overlapping copy within one surface moves the pixels, not a smear.
    Bitmap strip(5, 1);
    for (LONG x = 0; x < 5; ++x)
        strip.Set(x, 0, static_cast<ULONG>(x));
    RECTL moved = {1, 0, 5, 1};
    // Pixels 0 1 2 3 4 become 0 0 1 2 3. Copying from left to right in place would carry the first
    // pixel along and give all zeros.
    ASSERT_TRUE(EngCopyBits(strip.Object(), strip.Object(), nullptr, nullptr, &moved, &from));
    for (LONG x = 1; x < 5; ++x)
        EXPECT_EQ(strip.Get(x, 0), static_cast<ULONG>(x - 1));
}

TEST_F(DrawTest, StretchesByModeAndRecordsWhatWasAsked)
{
    Bitmap source(4, 2);
    source.Fill(0x000000);
    // Column 1 is white in both rows, so target pixel 0 covers a 2x2 block of two black and two
    // white pixels. AND gives black, OR gives white, dropping pixels keeps the black column 0, and
    // averaging gives 127.5, rounded up to 0x80.
    source.Set(1, 0, kWhite), source.Set(1, 1, kWhite);
    struct Case {
        ULONG mode;
        ULONG expect;
    } cases[] = {{BLACKONWHITE, 0}, {WHITEONBLACK, kWhite}, {COLORONCOLOR, 0}, {HALFTONE, 0x808080}};
    QvGdiSetRecording(true);
    for (const Case& c : cases) {
        Bitmap target(2, 1);
        RECTL to = {0, 0, 2, 1}, from = {0, 0, 4, 2};
        // Neutral settings: a gamma of 10000 stands for 1.0, so the expected colours are not
        // shifted, yet the values still show in the recorded detail.
        COLORADJUSTMENT ca = {sizeof(ca), 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};
        POINTL origin = {3, 4};
        ASSERT_TRUE(EngStretchBlt(target.Object(), source.Object(), nullptr, nullptr, nullptr, &ca, &origin, &to, &from,
                                  nullptr, c.mode));
        EXPECT_EQ(target.Get(0, 0), c.expect) << c.mode;
    }
    // The record also holds the calls that create, lock and free the bitmaps, so the stretches are
    // filtered out before they are counted.
    std::vector<QvGdiCall> calls;
    for (const QvGdiCall& call : QvGdiCalls())
        if (call.function == "EngStretchBlt") calls.push_back(call);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].function, "EngStretchBlt");
    EXPECT_EQ(calls[3].detail,
              "mode=4 dst=0,0,2,1 src=0,0,4,2 ca=gamma=10000,10000,10000 white=10000 black=0 origin=3,4");

    // A mirrored target flips the picture; an injected failure is the call's result.
    Bitmap row(2, 1);
    // Left is greater than right, which asks for a mirror image: source columns black, white
    // arrive as white, black.
    RECTL mirrored = {2, 0, 0, 1}, from = {0, 0, 2, 1};
    ASSERT_TRUE(EngStretchBlt(row.Object(), source.Object(), nullptr, nullptr, nullptr, nullptr, nullptr, &mirrored,
                              &from, nullptr, COLORONCOLOR));
    EXPECT_EQ(row.Get(0, 0), kWhite);
    EXPECT_EQ(row.Get(1, 0), 0u);
    // Only the visible part of an enormous target is worked out: the right half of the source.
    Bitmap wide(4, 1);
    // The expected result is white, so the target starts in another colour to prove that its
    // pixels were written.
    wide.Fill(0x123456);
    // The target is 4000000000 wide for 2 source columns. Visible column 0 lies 2000000000 in,
    // exactly half way, so all four visible pixels come from source column 1.
    RECTL huge = {-2000000000, 0, 2000000000, 1};
    ASSERT_TRUE(EngStretchBlt(wide.Object(), source.Object(), nullptr, nullptr, nullptr, nullptr, nullptr, &huge,
                              &from, nullptr, HALFTONE));
    EXPECT_EQ(wide.Get(0, 0), kWhite);
    EXPECT_EQ(wide.Get(3, 0), kWhite);
    // Where the source rectangle leaves the bitmap the target keeps its pixels, translated or not.
    for (bool swap : {false, true}) {
        Bitmap half(4, 1);
        half.Fill(0x123456);
        // Source columns 2 to 5 are asked for but the bitmap ends at 3, so only target columns 0
        // and 1 are written. The rest must stay 0x123456 even with the swap, which would otherwise
        // turn them into 0x563412.
        RECTL to = {0, 0, 4, 1}, beyond = {2, 0, 6, 1};
        XLATEOBJ* xlate = swap ? Keep(QvGdiNewXlate(true)) : nullptr;
        source.Set(2, 0, 0x0000FF);
        ASSERT_TRUE(EngStretchBlt(half.Object(), source.Object(), nullptr, nullptr, xlate, nullptr, nullptr, &to,
                                  &beyond, nullptr, COLORONCOLOR));
        EXPECT_EQ(half.Get(0, 0), swap ? 0xFF0000u : 0x0000FFu);
        EXPECT_EQ(half.Get(2, 0), 0x123456u);
        EXPECT_EQ(half.Get(3, 0), 0x123456u);
    }
    // One injected failure is used up by the next call of that name; the bitmaps' own cleanup
    // calls have other names and are not affected.
    QvGdiFailNext("EngStretchBlt");
    EXPECT_FALSE(EngStretchBlt(row.Object(), source.Object(), nullptr, nullptr, nullptr, nullptr, nullptr, &mirrored,
                               &from, nullptr, COLORONCOLOR));
}

// A stretch of one pixel to one is written straight onto the target; it must come out as the
// general way makes it, which a mask of all ones forces: every mode, translated or not, clipped,
// with the source partly outside its bitmap.
TEST_F(DrawTest, PixelForPixelStretchesMatchTheGeneralWay)
{
    Bitmap source(7, 5);
    for (LONG y = 0; y < 5; ++y)
        for (LONG x = 0; x < 7; ++x)
            source.Set(x, y, static_cast<ULONG>(0x10203 * (x + 1) + 0x300501 * y));
    Bitmap ones(9, 6, BMF_1BPP);
    // Sets the row padding too, which does no harm. With all bits 1 the mask lets every pixel
    // through, so it changes the route taken and not the expected picture.
    std::memset(ones->pvBits, 0xFF, ones->cjBits);
    POINTL maskAt = {0, 0};
    // In the second case target x is source x + 3, so target columns 1 and 2 have no source, nor
    // has row 5. The clip then leaves columns 5 to 7 of rows 2 and 3, just 6 pixels. In the third
    // case the target starts at -3, so column 0 shows source column 3.
    struct Case {
        RECTL to, from;
        bool clipped;
    } cases[] = {{{0, 0, 7, 5}, {0, 0, 7, 5}, false},
                 {{1, 1, 8, 6}, {-2, 1, 5, 6}, true},
                 {{-3, 0, 4, 3}, {0, 2, 7, 5}, false}};
    for (const Case& c : cases)
        for (ULONG mode : {COLORONCOLOR, HALFTONE, BLACKONWHITE})
            for (bool swap : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.to.left << " " << mode << " " << swap);
                XLATEOBJ* xlate = swap ? Keep(QvGdiNewXlate(true)) : nullptr;
                CLIPOBJ* clip = c.clipped ? Keep(QvGdiNewClip({{0, 0, 3, 6}, {5, 2, 9, 4}})) : nullptr;
                Bitmap direct(9, 6), general(9, 6);
                RECTL to = c.to, from = c.from;
                ASSERT_TRUE(EngStretchBlt(direct.Object(), source.Object(), nullptr, clip, xlate, nullptr, nullptr, &to,
                                          &from, nullptr, mode));
                ASSERT_TRUE(EngStretchBlt(general.Object(), source.Object(), ones.Object(), clip, xlate, nullptr,
                                          nullptr, &to, &from, &maskAt, mode));
                for (LONG y = 0; y < 6; ++y)
                    for (LONG x = 0; x < 9; ++x) ASSERT_EQ(direct.Get(x, y), general.Get(x, y)) << x << "," << y;
                // Two untouched bitmaps would also be equal. Fewer than 54 (9 * 6) white pixels
                // proves that something was drawn.
                EXPECT_LT(direct.Count(kWhite), 54);
            }
}

TEST_F(DrawTest, ParallelogramAlphaTransparentAndGradientBlits)
{
    Bitmap source(2, 2);
    source.Set(0, 0, 0x0000FF), source.Set(1, 0, 0x00FF00), source.Set(0, 1, 0xFF0000), source.Set(1, 1, 0);
    // A quarter turn: the source's top edge runs down the target's right side.
    Bitmap turned(2, 2);
    // The corners are where the source's top left, top right and bottom left go; the fourth
    // follows from them as (0, 2).
    POINTFIX corners[3] = {Fix(2, 0), Fix(2, 2), Fix(0, 0)};
    RECTL all = {0, 0, 2, 2};
    ASSERT_TRUE(EngPlgBlt(turned.Object(), source.Object(), nullptr, nullptr, nullptr, nullptr, nullptr, corners, &all,
                          nullptr, HALFTONE));
    EXPECT_EQ(turned.Get(1, 0), 0x0000FFu);
    EXPECT_EQ(turned.Get(1, 1), 0x00FF00u);
    EXPECT_EQ(turned.Get(0, 0), 0xFF0000u);

    Bitmap blended(2, 2);
    // A constant alpha of 128 out of 255 leaves 127/255 of the white target, so black blends to
    // 0x7F while a full channel stays 0xFF.
    BLENDOBJ half = {{AC_SRC_OVER, 0, 128, 0}};
    ASSERT_TRUE(EngAlphaBlend(blended.Object(), source.Object(), nullptr, nullptr, &all, &all, &half));
    EXPECT_EQ(blended.Get(1, 1), 0x7F7F7Fu);
    EXPECT_EQ(blended.Get(0, 0), 0x7F7FFFu);

    Bitmap keyed(2, 2);
    // Source pixel (1, 0) has the key colour 0x00FF00 and is skipped, so the white below it
    // remains.
    ASSERT_TRUE(EngTransparentBlt(keyed.Object(), source.Object(), nullptr, nullptr, &all, &all, 0x00FF00, 0));
    EXPECT_EQ(keyed.Get(1, 0), kWhite);
    EXPECT_EQ(keyed.Get(0, 0), 0x0000FFu);

    // Gradients: vertex colours are RGB in 16 bits; the translation orders them for the surface.
    Bitmap ramp(5, 1);
    TRIVERTEX ends[2] = {{0, 0, 0, 0, 0, 0}, {5, 1, 0xFF00, 0x8000, 0, 0}};
    GRADIENT_RECT mesh = {0, 1};
    ASSERT_TRUE(
        EngGradientFill(ramp.Object(), nullptr, nullptr, ends, 2, &mesh, 1, nullptr, nullptr, GRADIENT_FILL_RECT_H));
    EXPECT_EQ(ramp.Get(0, 0), 0u);
    // The last pixel has the full end colour although the vertex is at x = 5. Without a
    // translation red goes into the low byte: red 0xFF00 and green 0x8000 give 0x0080FF.
    EXPECT_EQ(ramp.Get(4, 0), 0x0080FFu);
    // Wild rectangles cost only their visible rows.
    TRIVERTEX wild[2] = {{-2000000000, -2000000000, 0, 0, 0, 0}, {2000000000, 2000000000, 0xFF00, 0xFF00, 0xFF00, 0}};
    ASSERT_TRUE(EngGradientFill(ramp.Object(), nullptr, nullptr, wild, 2, &mesh, 1, nullptr, nullptr,
                                GRADIENT_FILL_RECT_V));
    RECTL everywhere = {-2000000000, -2000000000, 2000000000, 2000000000};
    ASSERT_TRUE(EngAlphaBlend(blended.Object(), source.Object(), nullptr, nullptr, &everywhere, &all, &half));
    // Index 7 is beyond the two vertices passed, so the call must refuse the mesh.
    GRADIENT_RECT bad = {0, 7};
    EXPECT_FALSE(
        EngGradientFill(ramp.Object(), nullptr, nullptr, ends, 2, &bad, 1, nullptr, nullptr, GRADIENT_FILL_RECT_H));
}

TEST_F(DrawTest, LinesPathsAndPaint)
{
    Bitmap target(10, 10);
    BRUSHOBJ* black = Keep(QvGdiNewBrush(0));
    ASSERT_TRUE(EngLineTo(target.Object(), nullptr, black, 0, 0, 5, 0, nullptr, 13));
    EXPECT_EQ(target.Count(0), 5);  // the last pixel is not drawn

    // Two nested squares drawn the same way round: alternate leaves the hole, winding fills it.
    PATHOBJ* squares = Keep(QvGdiNewPath(
        {{{Fix(0, 0), Fix(8, 0), Fix(8, 8), Fix(0, 8)}, true}, {{Fix(2, 2), Fix(6, 2), Fix(6, 6), Fix(2, 6)}, true}}));
    // The outer square covers 8 * 8 = 64 pixels and the inner 4 * 4 = 16, so leaving the hole
    // gives 64 - 16 = 48.
    for (auto [options, filled] : {std::pair{FP_ALTERNATEMODE, 48}, std::pair{FP_WINDINGMODE, 64}}) {
        Bitmap t(10, 10);
        ASSERT_TRUE(EngFillPath(t.Object(), squares, nullptr, black, nullptr, 13, options));
        EXPECT_EQ(t.Count(0), filled) << options;
    }
    // A geometric pen 4 pixels wide with flat ends.
    Bitmap stroked(20, 10);
    PATHOBJ* line = Keep(QvGdiNewPath({{{Fix(2, 5), Fix(18, 5)}, false}}));
    LINEATTRS geometric = {LA_GEOMETRIC, JOIN_MITER, ENDCAP_BUTT, {}, 10, 0, nullptr, {}};
    // The pen reaches 2 pixels to either side of y = 5, covering rows 3 to 6. Flat ends add no
    // length, so the stroke is 16 * 4 = 64 pixels.
    geometric.elWidth.e = 4;
    ASSERT_TRUE(EngStrokePath(stroked.Object(), line, nullptr, nullptr, black, nullptr, &geometric, 13));
    EXPECT_EQ(stroked.Count(0), 64);
    // Fill and stroke: the outline in one brush around the inside in another.
    Bitmap both(10, 10);
    BRUSHOBJ* red = Keep(QvGdiNewBrush(0x0000FF));
    PATHOBJ* box = Keep(QvGdiNewPath({{{Fix(1, 1), Fix(8, 1), Fix(8, 8), Fix(1, 8)}, true}}));
    ASSERT_TRUE(
        EngStrokeAndFillPath(both.Object(), box, nullptr, nullptr, black, nullptr, red, nullptr, 13, FP_ALTERNATEMODE));
    EXPECT_EQ(both.Get(1, 1), 0u);
    EXPECT_EQ(both.Get(4, 4), 0x0000FFu);
    EXPECT_EQ(both.Get(0, 0), kWhite);
    // Paint fills exactly the clip, and XOR twice gives the picture back.
    Bitmap painted(6, 6);
    CLIPOBJ* clip = Keep(QvGdiNewClip({{1, 1, 3, 3}, {4, 4, 6, 5}}));
    ASSERT_TRUE(EngPaint(painted.Object(), clip, red, nullptr, 13));
    // The clip's rectangles hold 2 * 2 and 2 * 1 pixels, 6 in all.
    EXPECT_EQ(painted.Count(0x0000FF), 6);
    // Mix 7 is XOR, here of red onto red: the 6 painted pixels become 0 and the 30 outside the
    // clip stay white. 0xFFFF00 would appear only if red had been XORed onto white.
    ASSERT_TRUE(EngPaint(painted.Object(), clip, red, nullptr, 7));
    EXPECT_EQ(painted.Count(kWhite), 36 - 6);
    EXPECT_EQ(painted.Count(0xFFFFFF ^ 0x0000FF), 0);
}

TEST_F(DrawTest, TextOutDrawsGlyphsAtTheirBaselines)
{
    LOGFONTW logFont = {};
    // A negative height asks for the size of the characters themselves, without the cell's
    // internal leading.
    logFont.lfHeight = -24;
    logFont.lfWeight = 400;
    std::u16string face = u"Arial";
    // The structure was zeroed, so the name stays terminated after its five characters are copied.
    std::copy(face.begin(), face.end(), reinterpret_cast<char16_t*>(logFont.lfFaceName));
    FONTOBJ* font = Keep(QvGdiNewFont(logFont));
    ASSERT_NE(font, nullptr);
    LONG ascent = 0;
    SIZE size = QvGdiMeasure(font, u"Card カード", &ascent);
    EXPECT_GT(size.cx, 50);
    // The string is placed by its baseline, so adding the ascent puts the top of the cell at row
    // 10.
    STROBJ* text = Keep(QvGdiNewString(font, u"Card カード", {10, 10 + ascent}));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->cGlyphs, 8u);
    Bitmap target(200, 50);
    BRUSHOBJ* black = Keep(QvGdiNewBrush(0));
    BRUSHOBJ* grey = Keep(QvGdiNewBrush(0xC0C0C0));
    RECTL opaque = {5, 5, 15, 15};
    // The empty rectangle ends the list. The first one is a rule of 90 * 1 pixels drawn in the
    // text colour.
    RECTL extra[2] = {{10, 40, 100, 41}, {0, 0, 0, 0}};
    QvGdiSetRecording(true);
    ASSERT_TRUE(EngTextOut(target.Object(), text, font, nullptr, extra, &opaque, black, grey, nullptr, 13));
    // Recording was switched on just before the call, so its entry is the first. The three kana
    // appear as question marks in the recorded text.
    EXPECT_EQ(QvGdiCalls().at(0).detail, "text=\"Card ???\" brush=0 opaque=5,5,15,15 origin=null mix=0xd");
    int inked = target.Count(0);
    // 90 of these pixels belong to the rule; the other 150 must come from glyphs.
    EXPECT_GT(inked, 150 + 90);
    // The opaque rectangle has 100 pixels, but the text starts inside it at (10, 10) and may cover
    // some of them.
    EXPECT_GT(target.Count(0xC0C0C0), 40);
    // Every pixel is ink, the opaque grey or untouched white: text is not anti-aliased.
    EXPECT_EQ(inked + target.Count(0xC0C0C0) + target.Count(kWhite), 200 * 50);
    // Nothing lands above the cell or beyond the measured width.
    for (LONG y = 0; y < 50; ++y)
        for (LONG x = 0; x < 200; ++x)
            if (target.Get(x, y) == 0 && y < 40) {
                // Rows from 40 down are left out of this check because the rule lies there and
                // reaches x = 100 whatever the text's width.
                EXPECT_GE(y, 10);
                EXPECT_LT(x, 10 + size.cx + 2);
            }
}

}  // namespace
