// UV overlay images: the bitmap formats, placement on the page, the colour key and every error.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "composition.h"
#include "compose_test_util.h"
#include "sysroot_fixture.h"

namespace render {
namespace {

using composetest::WriteWinFile;

// A bitmap file built for a test; pixel(x, y) (y from the top) is a palette index, a 0xRRGGBB
// colour or, for 16 and 32 bits, the stored word.
struct Bmp {
    LONG width = 10, height = 10;
    WORD bits = 24;
    DWORD compression = 0;
    // Goes into the head as given and is not derived from the palette, so the indexed files built
    // here carry 0 even when their palette is shorter than the bit depth allows.
    DWORD coloursUsed = 0;
    // Only the size field changes with this. The bytes are still laid out as for a 40-byte head,
    // so another value gives a head that contradicts its file, which the refusal cases need.
    DWORD infoSize = 40;
    bool topDown = false;        // rows stored top first, under a negative height
    std::vector<DWORD> masks;    // red, green, blue bit fields, after the information head
    std::vector<DWORD> palette;  // 0xRRGGBB
    std::function<DWORD(LONG, LONG)> pixel = [](LONG, LONG) { return 0xFFFFFFu; };

    // Lays out the 14-byte file head, the information head, masks, palette and pixel rows in that
    // order. Nothing is checked, so a test can build contradictory files, and a head field that is
    // not written here stays 0.
    std::vector<BYTE> Build() const
    {
        // A row is rounded up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 + 31)
        // / 32 = 8 words, so 32 bytes with 2 of padding. Taking the maximum with 0 keeps a
        // negative width from becoming a huge unsigned size.
        const size_t stride = (size_t(std::max<LONG>(width, 0)) * bits + 31) / 32 * 4;
        // The two heads take 14 + 40 = 54 bytes, and each mask and palette entry takes 4 more
        // before the pixels start.
        const DWORD offset = 54 + 4 * static_cast<DWORD>(masks.size() + palette.size());
        const size_t rows = size_t(std::max<LONG>(height, 0));
        std::vector<BYTE> file(offset + stride * rows, 0);
        auto put32 = [&](size_t at, DWORD v) { for (int k = 0; k < 4; ++k) file[at + k] = BYTE(v >> (8 * k)); };
        file[0] = 'B', file[1] = 'M';
        put32(2, static_cast<DWORD>(file.size()));
        put32(10, offset);
        put32(14, infoSize);
        put32(18, static_cast<DWORD>(width));
        // Only the stored number turns negative for top-down files; the row count used below stays
        // positive.
        put32(22, static_cast<DWORD>(topDown ? -height : height));
        file[26] = 1;
        file[28] = static_cast<BYTE>(bits);
        put32(30, compression);
        put32(46, coloursUsed);
        for (size_t k = 0; k < masks.size(); ++k) put32(54 + 4 * k, masks[k]);
        // Written low byte first, 0xRRGGBB lands as blue, green, red, 0, which is the byte order
        // of a bitmap palette entry.
        for (size_t k = 0; k < palette.size(); ++k) put32(54 + 4 * (masks.size() + k), palette[k]);
        for (size_t y = 0; y < rows; ++y) {
            // `y` counts from the top of the picture, so in a bottom-up file row 0 goes into the
            // last stored row. The pixel callback therefore never needs to know the storage order.
            BYTE* row = file.data() + offset + (topDown ? y : rows - 1 - y) * stride;
            for (LONG x = 0; x < width; ++x) {
                const DWORD v = pixel(x, static_cast<LONG>(y));
                switch (bits) {
                case 32: put32(size_t(row - file.data()) + 4 * size_t(x), v); break;
                case 24: {
                    BYTE* p = row + 3 * x;
                    p[0] = BYTE(v), p[1] = BYTE(v >> 8), p[2] = BYTE(v >> 16);
                    break;
                }
                case 16: row[2 * x] = BYTE(v), row[2 * x + 1] = BYTE(v >> 8); break;
                case 8: row[x] = BYTE(v); break;
                // Two pixels share a byte, the left one in the high nibble: x = 0 shifts by 4, x =
                // 1 by 0. Combining with OR relies on the buffer having been filled with zeros.
                case 4: row[x / 2] |= BYTE((v & 15) << ((x & 1) ? 0 : 4)); break;
                // The leftmost pixel is the top bit: x = 0 shifts by 7, and x = 9 lands in byte 1
                // shifted by 6.
                case 1: row[x / 8] |= BYTE((v & 1) << (7 - x % 8)); break;
                // Depths such as 0 or 2 write no pixels; their rows stay zero, which is enough for
                // files that are to be skipped or refused.
                default: break;
                }
            }
        }
        return file;
    }
};

// Repeats one value in all three colour bytes, so 100 gives 0x646464. `v` must stay within 0..255,
// or it carries into the next colour.
DWORD Grey(int v) { return DWORD(v) * 0x010101u; }

// Each test gets fresh settings and a plane filled with 7, describes its images with Image or
// Entry, draws, and then looks at single dots and at the number of bytes that no longer hold 7. A
// dot drawn with the value 7 would go uncounted, so the tests choose colours that avoid it.
class OverlayTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        dm_ = std::make_unique<settings::CardDevMode>();
        uv_.assign(kPlaneBytes, 7);
    }
    // Entry `k` shows `path` at (left, top) on `side`.
    void Entry(int k, const std::u16string& path, LONG left = 0, LONG top = 0, LONG side = 1)
    {
        settings::UvImage& image = dm_->uv.image[k];
        // Clearing the entry first also supplies the terminator: `copy` below adds none, and it
        // stops one short of the field's end.
        image = {};
        image.inUse = 1;
        path.copy(image.file, settings::kPathText - 1);
        image.left = left;
        image.top = top;
        image.side = side;
    }
    // The file name follows the entry number, so entry 0 uses a.bmp and entry 2 uses c.bmp. A
    // second call for the same entry writes to the same path, which the table-driven tests rely
    // on.
    void Image(int k, const Bmp& bmp, LONG left = 0, LONG top = 0, LONG side = 1)
    {
        const std::u16string path = u"C:\\images\\" + std::u16string(1, char16_t(u'a' + k)) + u".bmp";
        WriteWinFile(path, bmp.Build());
        Entry(k, path, left, top, side);
    }
    // The defaults stand for a landscape page and side 1. The answer is 0 or the error code of an
    // image that failed.
    DWORD Draw(LONG orientation = 2, int side = 1)
    {
        return DrawUvImages(*dm_, orientation, uv_.data(), kPlaneBytes, side);
    }
    // The plane is stored row by row in landscape form whatever the page orientation, so portrait
    // tests must work out the turned position themselves.
    BYTE& Plane(LONG row, LONG column) { return uv_[size_t(row) * kPlaneColumns + column]; }
    // How many bytes the drawing changed from the fill value.
    size_t Changed() const { return kPlaneBytes - std::count(uv_.begin(), uv_.end(), BYTE(7)); }

    std::unique_ptr<settings::CardDevMode> dm_;
    std::vector<BYTE> uv_;
};

TEST_F(OverlayTest, WhiteSquarePrintsUvUnlessItIsTheBackgroundColour)
{
    Image(0, Bmp{});
    ASSERT_EQ(Draw(), 0u);
    EXPECT_EQ(Plane(0, 0), 255);
    EXPECT_EQ(Plane(9, 9), 255);
    EXPECT_EQ(Plane(10, 0), 7);
    EXPECT_EQ(Plane(0, 10), 7);
    EXPECT_EQ(Changed(), 100u);

    // White reads the same in either colour order, so this case does not depend on how the setting
    // orders its bytes; PixelFormats covers that.
    dm_->sideA.backcolor = 0xFFFFFF;
    uv_.assign(kPlaneBytes, 7);
    ASSERT_EQ(Draw(), 0u);
    EXPECT_EQ(Plane(0, 0), 0);  // written over, not combined
    EXPECT_EQ(Plane(9, 9), 0);
    // The count stays at 10 * 10 because dots in the key colour are written as 0, which also
    // differs from the fill value.
    EXPECT_EQ(Changed(), 100u);
}

TEST_F(OverlayTest, PlacementOnThePage)
{
    Bmp gradient;
    // Over 10 by 10 pixels the values run from 100 to 199 without repeating, so one byte tells
    // exactly which source pixel landed there.
    gradient.pixel = [](LONG x, LONG y) { return Grey(100 + 10 * y + x); };  // never the fill value 7
    // Each `want` triple is plane row, plane column and expected value; `changed` is the number of
    // dots left after cutting the image at the page edges.
    struct Case { const char* name; LONG left, top, orientation; std::vector<std::array<LONG, 3>> want; size_t changed; };
    // Landscape puts pixel (x, y) at row top + y, column left + x. Portrait puts it at row 1327 -
    // (left + x), column top + y, so x = 9 lands in row 1318 with value 109. At (-3, -2) the first
    // visible pixel is x = 3, y = 2, giving 123, and 7 columns by 8 rows remain, which is 56 dots.
    const Case kCases[] = {
        {"landscape origin", 0, 0, 2, {{0, 0, 100}, {9, 9, 199}, {2, 5, 125}}, 100},
        {"portrait lands at the bottom of the plane", 0, 0, 1, {{1327, 0, 100}, {1318, 0, 109}, {1327, 9, 190}}, 100},
        {"cut at the right edge", 2070, 0, 2, {{0, 2070, 100}, {0, 2071, 101}, {9, 2071, 191}}, 20},
        {"cut at the bottom edge", 5, 1325, 2, {{1325, 5, 100}, {1327, 14, 129}}, 30},
        {"negative position is cut, not wrapped", -3, -2, 2, {{0, 0, 123}, {7, 6, 199}}, 56},
        {"wholly off the page", 2072, 0, 2, {}, 0},
        {"portrait width ends at 1328", 1325, 0, 1, {{2, 0, 100}, {0, 9, 192}}, 30},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        uv_.assign(kPlaneBytes, 7);
        Image(0, gradient, c.left, c.top);
        ASSERT_EQ(Draw(c.orientation), 0u);
        for (const auto& w : c.want) EXPECT_EQ(Plane(w[0], w[1]), w[2]) << w[0] << "," << w[1];
        EXPECT_EQ(Changed(), c.changed);
    }
}

TEST_F(OverlayTest, PixelFormats)
{
    // Compression 3 is the bit-field form, with the three masks stored right behind the
    // information head. The bitmap is taken by value, so the caller's one is left alone.
    auto fields = [](Bmp bmp, std::vector<DWORD> masks) {
        bmp.compression = 3;
        bmp.masks = std::move(masks);
        return bmp;
    };
    // Makes a one-row bitmap as wide as the pixel list. The callback keeps its own copy of the
    // list, because it is called long after this helper has returned.
    auto make = [](WORD bits, std::vector<DWORD> pixels, std::vector<DWORD> palette = {}) {
        Bmp bmp;
        bmp.bits = bits;
        bmp.width = static_cast<LONG>(pixels.size());
        bmp.height = 1;
        bmp.palette = palette;
        bmp.pixel = [pixels](LONG x, LONG) { return pixels[size_t(x)]; };
        return bmp;
    };
    std::vector<DWORD> greys16;
    for (int k = 0; k < 16; ++k) greys16.push_back(Grey(10 * k));
    const DWORD keyRgb = 0x123456;  // red 12h, green 34h, blue 56h
    // The same colour as the setting stores it, with red in the low byte. The two constants
    // differ, so a comparison that forgot to swap the bytes would fail the key cases.
    const DWORD keySetting = 0x563412;
    struct Case { const char* name; Bmp bmp; DWORD backcolor; std::vector<int> want; };
    // The expected values agree with weights of 30, 59 and 11 per cent, cut to whole numbers: full
    // red is 255 * 30 / 100 = 76, green 150, blue 28. Five-bit fields are first widened to eight
    // bits, so 15 of 31 becomes 123. In the 1-bit cases with a key, the other entry prints 255
    // although its palette colour is black.
    const Case kCases[] = {
        {"16 bits: five bits per colour", make(16, {31u << 10, 31u << 5, 31u, 0x7FFF, 15u << 10 | 15u << 5 | 15u}), 0,
         {76, 150, 28, 255, 123}},
        {"24 bits", make(24, {0xFF0000, 0x00FF00, 0x0000FF, 0x808080}), 0, {76, 150, 28, 128}},
        {"32 bits", make(32, {0xFF0000, 0x00FF00, keyRgb}), keySetting, {76, 150, 0}},
        {"8 bits with a 16-entry palette; an index beyond it prints nothing", make(8, {3, 15, 200}, greys16), 0,
         {30, 150, 0}},
        {"8 bits: the key is tested on the palette colour", make(8, {0, 1}, {keyRgb, Grey(90)}), keySetting, {0, 90}},
        {"4 bits of odd width: the last nibble is padding", make(4, {1, 2, 3}, greys16), 0, {10, 20, 30, 7}},
        {"1 bit, entry 1 is the key: entry 0 prints", make(1, {0, 1, 0}, {0x000000, keyRgb}), keySetting,
         {255, 0, 255}},
        {"1 bit, entry 0 is the key: entry 1 prints", make(1, {0, 1, 1}, {keyRgb, 0x000000}), keySetting,
         {0, 255, 255}},
        {"1 bit without the key: palette colours as they are", make(1, {0, 1}, {Grey(40), Grey(200)}), 0, {40, 200}},
        {"16-bit fields 5-6-5",
         fields(make(16, {31u << 11, 63u << 5, 31u, 0xFFFF, 32u << 5}), {0xF800, 0x07E0, 0x001F}), 0,
         {76, 150, 28, 255, 76}},
        {"16-bit fields 5-5-5 read as the plain form", fields(make(16, {31u << 10, 0x7FFF}), {0x7C00, 0x03E0, 0x001F}),
         0, {76, 255}},
        {"32-bit fields in the plain order", fields(make(32, {0xFF0000, 0x0000FF}), {0xFF0000, 0xFF00, 0xFF}), 0,
         {76, 28}},
        {"32-bit fields, red in the low byte, key tested", fields(make(32, {0xFF, 0xFF0000, 0x563412}),
                                                                 {0xFF, 0xFF00, 0xFF0000}),
         keySetting, {76, 28, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        uv_.assign(kPlaneBytes, 7);
        // Set for every case, since the same settings object serves the whole table and a key
        // would otherwise carry over.
        dm_->sideA.backcolor = c.backcolor;
        Image(0, c.bmp);
        ASSERT_EQ(Draw(), 0u);
        for (size_t x = 0; x < c.want.size(); ++x) EXPECT_EQ(Plane(0, LONG(x)), c.want[x]) << "column " << x;
    }
}

// Two outcomes are told apart: a skipped file answers 0 and leaves `failingImage` alone, while a
// refused one answers kImageNotBitmap and records its entry. Neither changes a dot.
TEST_F(OverlayTest, FilesThatAreSkippedOrRefused)
{
    auto with = [](auto change) { Bmp bmp; change(bmp); return bmp.Build(); };
    // Shortens the bytes only; the sizes stored in the heads still describe the whole file.
    auto cut = [](std::vector<BYTE> bytes, size_t size) { bytes.resize(size); return bytes; };
    // Overwrites four bytes, low byte first, without changing the file's length. The offsets used
    // below are 2 for the file size, 10 for the pixel offset, 14 for the head size, 18 for the
    // width, 22 for the height and 30 for the compression.
    auto patch = [](std::vector<BYTE> bytes, size_t at, DWORD v) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = BYTE(v >> (8 * k));
        return bytes;
    };
    // 54 bytes of heads plus 10 rows of 32 bytes make 374. A stored file size of 374 - 40 = 334
    // therefore ends inside the pixels.
    const std::vector<BYTE> plain = Bmp{}.Build();
    const std::vector<BYTE> indexed = with([](Bmp& b) { b.bits = 8; b.palette = {0xFFFFFF}; b.pixel = [](LONG, LONG) { return 0u; }; });
    struct Case { const char* name; std::vector<BYTE> file; DWORD want; };
    const Case kCases[] = {
        {"24 bits with colours used", with([](Bmp& b) { b.coloursUsed = 256; }), 0},
        {"2 bits per pixel", with([](Bmp& b) { b.bits = 2; }), 0},
        {"height 0", with([](Bmp& b) { b.height = 0; }), 0},
        {"width 0", with([](Bmp& b) { b.width = 0; }), 0},
        {"type is not BM", patch(plain, 0, 0x0000584D), kImageNotBitmap},
        {"file head cut short", cut(plain, 10), kImageNotBitmap},
        {"information head cut short", cut(plain, 30), kImageNotBitmap},
        {"palette image with a 108-byte head", patch(indexed, 14, 108), kImageNotBitmap},
        {"palette image with a 12-byte core head", patch(indexed, 14, 12), kImageNotBitmap},
        {"24 bits with a 12-byte core head", patch(plain, 14, 12), kImageNotBitmap},
        {"pixel data cut short", cut(plain, plain.size() - 3), kImageNotBitmap},  // 2 bytes are row padding
        {"pixel data offset beyond the file", patch(plain, 10, 0x7FFFFFF0), kImageNotBitmap},
        {"file size in the head short of the pixels", patch(plain, 2, DWORD(plain.size() - 40)), kImageNotBitmap},
        {"height beyond any file", patch(plain, 22, 0x7FFFFFFF), kImageNotBitmap},
        {"width beyond any file", patch(plain, 18, 0x7FFFFFFF), kImageNotBitmap},
        {"8 bits run-length encoded", patch(indexed, 30, 1), kImageNotBitmap},
        {"4 bits run-length encoded", with([](Bmp& b) { b.bits = 4; b.compression = 2; b.palette = {0xFFFFFF}; }),
         kImageNotBitmap},
        {"JPEG inside", with([](Bmp& b) { b.bits = 0; b.compression = 4; }), kImageNotBitmap},
        {"PNG inside", with([](Bmp& b) { b.bits = 0; b.compression = 5; }), kImageNotBitmap},
        {"an unknown compression", patch(plain, 30, 7), kImageNotBitmap},
        {"bit fields on 24 bits", with([](Bmp& b) { b.compression = 3; b.masks = {0xFF0000, 0xFF00, 0xFF}; }),
         kImageNotBitmap},
        {"bit fields without their masks", with([](Bmp& b) { b.bits = 16; b.compression = 3; }), kImageNotBitmap},
        {"bit fields with an empty mask",
         with([](Bmp& b) { b.bits = 16; b.compression = 3; b.masks = {0x7C00, 0, 0x1F}; }), kImageNotBitmap},
        {"bit fields with a broken mask",
         with([](Bmp& b) { b.bits = 32; b.compression = 3; b.masks = {0xFF0000, 0xF0F0, 0xFF}; }), kImageNotBitmap},
        {"bit fields wider than the pixel",
         with([](Bmp& b) { b.bits = 16; b.compression = 3; b.masks = {0x1F0000, 0x7E0, 0x1F}; }), kImageNotBitmap},
        {"top-down and too short for its rows", cut(with([](Bmp& b) { b.topDown = true; }), 54 + 32 * 9),
         kImageNotBitmap},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        uv_.assign(kPlaneBytes, 7);
        // 99 is no entry used here, so it shows whether the drawing touched the field: a skip must
        // leave it, and a refusal must replace it with 0, the entry's index.
        dm_->failingImage = 99;
        WriteWinFile(u"C:\\images\\case.bmp", c.file);
        Entry(0, u"C:\\images\\case.bmp");
        EXPECT_EQ(Draw(), c.want);
        // Holds for the cut files too: the top-down one still has nine whole rows, yet none of
        // them may be drawn, so the length has to be checked before the first dot is written.
        EXPECT_EQ(Changed(), 0u);
        EXPECT_EQ(dm_->failingImage, c.want == 0 ? 99u : 0u);
    }
}

// Rows stored top first (a negative height) give the same picture as rows stored bottom first.
TEST_F(OverlayTest, TopDownRowsAreDrawnTheRightWayUp)
{
    for (WORD bits : {WORD(24), WORD(8)}) {
        SCOPED_TRACE(bits);
        Bmp bmp;
        bmp.bits = bits;
        // At 7 by 5 both depths need row padding (21 bytes become 24, 7 become 8), and unequal
        // sides would reveal swapped axes.
        bmp.width = 7;
        bmp.height = 5;
        if (bits == 8)
            for (int k = 0; k < 64; ++k) bmp.palette.push_back(Grey(100 + k));
        // Both depths give the grey 100 + 10 * y + x. For 8 bits that goes through the palette,
        // whose 64 entries cover the largest index, 10 * 4 + 6 = 46.
        bmp.pixel = [bits](LONG x, LONG y) { return bits == 8 ? DWORD(10 * y + x) : Grey(100 + 10 * y + x); };
        uv_.assign(kPlaneBytes, 7);
        Image(0, bmp, 3, 4);
        ASSERT_EQ(Draw(), 0u);
        const std::vector<BYTE> bottomUp = uv_;
        bmp.topDown = true;
        uv_.assign(kPlaneBytes, 7);
        Image(0, bmp, 3, 4);
        ASSERT_EQ(Draw(), 0u);
        EXPECT_EQ(Plane(4, 3), 100);
        // Row 8, column 9 is the image's last pixel, x = 6 and y = 4 after the offset (3, 4),
        // hence 100 + 40 + 6.
        EXPECT_EQ(Plane(8, 9), 146);
        EXPECT_EQ(Changed(), 35u);
        EXPECT_TRUE(uv_ == bottomUp);
    }
}

TEST_F(OverlayTest, EntriesOfTheListAndTheLastFailure)
{
    Image(0, Bmp{});                                  // drawn
    Entry(1, u"C:\\images\\missing.bmp");         // fails
    Image(2, Bmp{}, 100, 100, 2);                     // the back's
    Entry(3, u"\\\\.\\PhysicalDrive0");           // a device is never opened
    Image(5, Bmp{}, 200, 200);                        // after the end of the list
    // A failing entry does not stop the list: entry 3 is still tried after entry 1 fails, and
    // `failingImage` names the later one. Entry 4 was never filled, so the list ends there and
    // entry 5 is not reached.
    EXPECT_EQ(Draw(), kImageOpenFailed);
    EXPECT_EQ(dm_->failingImage, 3u);
    EXPECT_EQ(Plane(0, 0), 255);
    EXPECT_EQ(Plane(100, 100), 7);
    EXPECT_EQ(Plane(200, 200), 7);

    uv_.assign(kPlaneBytes, 7);
    // Drawing the back passes over the entries of side 1, so their failures are not reported and
    // the answer is 0.
    EXPECT_EQ(Draw(2, 2), 0u);
    EXPECT_EQ(Plane(100, 100), 255);
    EXPECT_EQ(Changed(), 100u);

    // Entries 1 to 3 are still in use, but the list ends at the first empty entry, so not even
    // their failures show.
    dm_->uv.image[0].inUse = 0;  // an empty first entry means no images
    uv_.assign(kPlaneBytes, 7);
    EXPECT_EQ(Draw(), 0u);
    EXPECT_EQ(Changed(), 0u);
}

}  // namespace
}  // namespace render
