// Page composition through the driver as GDI drives it: a test writes the surface's bits
// directly (the page and its text layers), prints, and reads the planes back from the job stream.
#include <algorithm>
#include <cstring>
#include <functional>

#include "composition.h"
#include "compose_test_util.h"
#include "qvgdihost.h"
#include "qvplat/sysroot.h"
#include "render_fixture.h"

namespace rendertest {
namespace {

using namespace jobstream;
using render::kPlaneBytes;
using render::kPlaneColumns;
using render::kPlaneRows;

// These short names let a test spell out the records of a whole job in order: {H, Y, M, C, E, J}
// is one page of three colour planes between the job header and the job end. The tests change
// copy_.devmode, print through the hosted driver, compare the record types with such a list, and
// then probe single pixels of the planes. One wrong or misplaced record fails the comparison even
// when the planes themselves are right.
constexpr DWORD H = JR_JOB_HEADER, Y = JR_PLANE_1, M = JR_PLANE_2, C = JR_PLANE_3, K = JR_PLANE_K,
                A = JR_AREA_PLANE, U = JR_UV_PLANE, X = JR_ERASE_PLANE, F = JR_FILE_ERROR, E = JR_PAGE_END,
                J = JR_JOB_END;

// The surface of one page: layer k, row, column; bytes red, green, blue.
struct Canvas {
    SURFOBJ* surface;
    // The surface stacks five layers of equal height, the page as layer 0 above layers 1 to 4, so
    // one layer has a fifth of the bitmap's rows.
    LONG LayerHeight() const { return surface->sizlBitmap.cy / 5; }
    BYTE* At(int layer, LONG row, LONG column) const
    {
        return static_cast<BYTE*>(surface->pvBits) + (size_t(layer) * LayerHeight() + row) * surface->lDelta +
               size_t(column) * 3;
    }
    // Nothing is clipped here: the rectangle must lie inside one layer, since rows past its end
    // would land in the next layer. The bottom row passed to OpenLayerRows is exclusive, as in the
    // loop below.
    void Fill(int layer, LONG top, LONG left, LONG height, LONG width, BYTE r, BYTE g, BYTE b) const
    {
        // A text layer takes the rows as the driver's own text output does.
        if (layer > 0)
            render::OpenLayerRows(*reinterpret_cast<render::CardPdev*>(surface->dhpdev), layer, top, top + height);
        for (LONG i = top; i < top + height; ++i)
            for (LONG j = left; j < left + width; ++j) {
                BYTE* p = At(layer, i, j);
                p[0] = r, p[1] = g, p[2] = b;
            }
    }
};

// The coloured test page: an orange block, black text (with the layer that text capture
// fills), a black block drawn as a shape, and UV-coloured text.
void ColouredPage(SURFOBJ* surface, int)
{
    // The tests probe these rectangles by row and column: orange covers rows 100 to 199 and
    // columns 100 to 299, text rows 300 to 319, the shape rows 500 to 519, and the UV text rows
    // 400 to 409 with columns 100 to 109. The text is black in both layer 0 and layer 1, the shape
    // in layer 0 only, and that difference is what separates text black from all black.
    const Canvas canvas{surface};
    canvas.Fill(0, 100, 100, 100, 200, 200, 100, 50);
    canvas.Fill(0, 300, 100, 20, 100, 0, 0, 0);
    canvas.Fill(1, 300, 100, 20, 100, 0, 0, 0);
    canvas.Fill(0, 500, 100, 20, 100, 0, 0, 0);
    // The near-black colour 1, 2, 3 does not reach the UV plane as a level: UvSources expects 255
    // for these pixels.
    canvas.Fill(4, 400, 100, 10, 10, 1, 2, 3);
}

BYTE PlaneAt(const Record& record, LONG row, LONG column)
{
    // A plane holds one byte per pixel, row after row. The checked at() makes a short payload or a
    // bad position throw instead of reading past the end.
    return record.payload.at(size_t(row) * kPlaneColumns + column);
}

class ComposeTest : public PrinterTest {
protected:
    void SetUp() override
    {
        PrinterTest::SetUp();
        // The tables are released before and after a test because they are not owned by this
        // fixture; a table loaded for one test must not serve the next.
        render::ReleaseLookUpTables();
        ASSERT_TRUE(host_.Load(qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25GD.dll")));
    }
    void TearDown() override
    {
        render::ReleaseLookUpTables();
        PrinterTest::TearDown();
    }
    // Prints `pages` pages of the current settings; the records of the job.
    std::vector<Record> Print(int pages, const std::function<void(SURFOBJ*, int)>& draw = ColouredPage)
    {
        // The order matters: old jobs go first so that the last job is the one printed here, and
        // the settings are stored before Enable so that the driver starts with this test's values.
        // Changes to copy_ reach a job only through this call.
        QvClearSpooledJobs();
        StoreSettings();
        EXPECT_TRUE(host_.Enable(kPrinter));
        EXPECT_TRUE(host_.PrintDocument(u"compose", pages, draw));
        host_.Disable();
        return LastJobRecords();
    }
    static const Record* Find(const std::vector<Record>& records, DWORD type, int nth = 0)
    {
        // nth counts from 0 and drops only on a matching type, because && skips the decrement
        // otherwise. Find(records, C, 1) therefore gives the second C record. The pointer refers
        // into the caller's vector, which must outlive it.
        for (const Record& r : records)
            if (r.head.type == type && nth-- == 0) return &r;
        return nullptr;
    }
    void Side(settings::SideSettings& side, BYTE mode, BYTE k = 16, BYTE uv = 16, DWORD ksec = 0)
    {
        // Only these four fields are written. Rotate, position and backcolor keep what a test set
        // earlier, so they may be set before or after this call.
        side.mode = mode, side.k_mode = k, side.uv_mode = uv, side.ksec = ksec;
    }
    QvDriverHost host_;
};

// The expected lists show how pages are grouped. With K and UV pages on, pages 1 to 3 make one
// group, Y M C from the first, K from the second and U from the third. Page 4 then opens a new
// group that ends with Y M C alone, since no further pages follow it.
TEST_F(ComposeTest, PageCasesWriteTheirRecords)
{
    struct Case {
        const char* name;
        BYTE side, mode, k, uv;
        DWORD ksec;
        BYTE backMode;
        int pages;
        std::vector<DWORD> want;
    };
    // With k at 64 the K record comes from the following page. That is why "K page only" expects U
    // before K: the UV text belongs to the first page and is sent with it, while the other YMCK+UV
    // cases send K first.
    const Case kCases[] = {
        {"YMC", 16, 1, 16, 16, 0, 1, 1, {H, Y, M, C, E, J}},
        {"YMCK", 16, 3, 16, 16, 0, 1, 1, {H, Y, M, C, K, E, J}},
        {"YMCK with security erase", 16, 3, 16, 16, 1, 1, 1, {H, Y, M, C, K, X, E, J}},
        {"K from the luminance, with erase", 16, 2, 16, 16, 1, 1, 1, {H, K, X, E, J}},
        {"YMC+UV", 16, 17, 16, 17, 0, 1, 1, {H, Y, M, C, U, E, J}},
        {"K+UV", 16, 18, 16, 17, 0, 1, 1, {H, K, U, E, J}},
        {"YMCK+UV", 16, 19, 16, 17, 0, 1, 1, {H, Y, M, C, K, U, E, J}},
        {"YMCK+UV, K and UV pages", 16, 19, 64, 64, 0, 1, 4, {H, Y, M, C, K, U, E, Y, M, C, E, J}},
        {"YMCK+UV, UV page only", 16, 19, 16, 64, 0, 1, 2, {H, Y, M, C, K, U, E, J}},
        {"YMCK+UV, K page only", 16, 19, 64, 17, 0, 1, 2, {H, Y, M, C, U, K, E, J}},
        {"K+UV, UV page", 16, 18, 16, 64, 0, 1, 2, {H, K, U, E, J}},
        {"two sides, front K page, back YMC", 32, 3, 64, 16, 0, 1, 3, {H, Y, M, C, K, E, Y, M, C, E, J}},
        {"any other printing side prints both groups", 48, 1, 16, 16, 0, 2, 2, {H, Y, M, C, E, K, E, J}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        copy_.devmode.side = c.side;
        Side(copy_.devmode.sideA, c.mode, c.k, c.uv, c.ksec);
        // The back keeps the default K and UV sources. Its mode matters in the cases that print a
        // second side, such as side 48, where page 1 prints as YMC and page 2 as K.
        Side(copy_.devmode.sideB, c.backMode);
        EXPECT_EQ(Types(Print(c.pages)), c.want);
    }
}

TEST_F(ComposeTest, BlankPagesSendOnlyWhatMustBeSent)
{
    Side(copy_.devmode.sideA, 3, 16, 16, 1);
    // Mode 3 with security erase would send Y, M, C, K and X for a drawn page. With nothing drawn,
    // only the job header, page end and job end remain.
    EXPECT_EQ(Types(Print(1, nullptr)), (std::vector<DWORD>{H, E, J}));
    // A UV plane goes with its page case even when nothing prints UV.
    Side(copy_.devmode.sideA, 17, 16, 16);
    std::vector<Record> records = Print(1);
    EXPECT_EQ(Types(records), (std::vector<DWORD>{H, Y, M, C, U, E, J}));
    const Record* uv = Find(records, U);
    ASSERT_NE(uv, nullptr);
    EXPECT_TRUE(std::all_of(uv->payload.begin(), uv->payload.end(), [](BYTE b) { return b == 0; }));
}

// The K setting decides which black pixels go to the K plane and what stays under them in colour.
// Under 16 and 17 the shape gets no K and prints as 255 in all three colours; under 32 and 33 it
// is treated like text.
TEST_F(ComposeTest, BlackSources)
{
    struct Pixel { BYTE k, y, m, c; };
    struct Case { const char* name; BYTE k; bool colouredUnder; Pixel text, shape; };
    const Case kCases[] = {
        {"K from text, colour removed", 16, false, {255, 0, 0, 0}, {0, 255, 255, 255}},
        {"K from text over a white underlay", 17, false, {255, 255, 255, 255}, {0, 255, 255, 255}},
        {"K from text over a coloured underlay", 17, true, {255, 205, 155, 55}, {0, 255, 255, 255}},
        {"K from all black, colour removed", 32, false, {255, 0, 0, 0}, {255, 0, 0, 0}},
        {"K from all black, colour kept", 33, false, {255, 255, 255, 255}, {255, 255, 255, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Side(copy_.devmode.sideA, 3, c.k);
        std::vector<Record> records = Print(1, [&](SURFOBJ* surface, int page) {
            ColouredPage(surface, page);
            // Layer 2 supplies the colour under the text when k is 17. Left unfilled, the text
            // stays 255 in Y, M and C; filled with 200, 100, 50 it gives cyan 55, magenta 155 and
            // yellow 205, each 255 minus its channel.
            if (c.colouredUnder) Canvas{surface}.Fill(2, 300, 100, 20, 100, 200, 100, 50);
        });
        const Record *y = Find(records, Y), *m = Find(records, M), *cy = Find(records, C), *k = Find(records, K);
        ASSERT_TRUE(y && m && cy && k);
        const auto check = [&](LONG row, LONG column, Pixel want) {
            EXPECT_EQ(PlaneAt(*k, row, column), want.k);
            EXPECT_EQ(PlaneAt(*y, row, column), want.y);
            EXPECT_EQ(PlaneAt(*m, row, column), want.m);
            EXPECT_EQ(PlaneAt(*cy, row, column), want.c);
        };
        check(310, 150, c.text);
        check(510, 150, c.shape);
        check(150, 150, {0, 205, 155, 55});  // the orange block: yellow from blue, cyan from red
        check(10, 10, {0, 0, 0, 0});
    }

    // A K page's black comes from the page's luminance, dot by dot.
    Side(copy_.devmode.sideA, 2);
    const std::vector<Record> records = Print(1);
    const Record* k = Find(records, K);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(PlaneAt(*k, 310, 150), 255);
    EXPECT_EQ(PlaneAt(*k, 510, 150), 255);
    EXPECT_EQ(PlaneAt(*k, 10, 10), 0);
    // Rows 100 to 199 hold nothing but the orange block, so the dots counted across the full width
    // come from its 100 by 200 pixels.
    const size_t dots = std::count(k->payload.begin() + 100 * kPlaneColumns, k->payload.begin() + 200 * kPlaneColumns, 255);
    EXPECT_GT(dots, 0u);  // the orange block (luminance 174 after the dither curves) is partly dotted
    EXPECT_LT(dots, 100u * 200u);
}

// The expected plane is built with the renderer's own DitherCurves and ErrorDiffuse. The test
// therefore pins what composition feeds them and how it uses the result, and not the curves or the
// diffusion themselves.
TEST_F(ComposeTest, KPageIsTheDiffusedLuminanceOfEveryPixel)
{
    // Every pixel different, so that any pixel a pass takes wrongly (a channel, a column at the
    // end of a run, a rounding of the quotient) changes the diffusion from there on.
    const auto noisy = [](SURFOBJ* surface, int) {
        const Canvas canvas{surface};
        uint32_t state = 12345;
        for (LONG i = 0; i < kPlaneRows; ++i)
            for (LONG j = 0; j < kPlaneColumns; ++j) {
                BYTE* p = canvas.At(0, i, j);
                for (int c = 0; c < 3; ++c) {
                    state = state * 1103515245u + 12345u;
                    // The shift and cast take bits 23 to 30 of the state. The expectation below
                    // replays this sequence, so seed, step, shift and the order of row, column and
                    // channel must stay the same in both places.
                    p[c] = BYTE(state >> 23);
                }
            }
    };
    struct Case { const char* name; DWORD adjust[3]; };
    const Case kCases[] = {{"straight curves", {10, 10, 10}}, {"every curve", {20, 20, 20}}, {"one curve", {10, 30, 10}}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Side(copy_.devmode.sideA, 2);
        std::copy(c.adjust, c.adjust + 3, copy_.devmode.dither.adjust);
        const std::vector<Record> records = Print(1, noisy);
        const Record* k = Find(records, K);
        ASSERT_NE(k, nullptr);

        BYTE curves[3][256];
        bool used[3];
        render::DitherCurves(copy_.devmode.dither, curves, used);
        std::vector<BYTE> luminance(kPlaneBytes), dots(kPlaneBytes);
        // Restarting from the same seed reproduces the page's bytes without keeping a copy. The
        // index n runs through rows and then columns just as the drawing loops do.
        uint32_t state = 12345;
        for (size_t n = 0; n < kPlaneBytes; ++n) {
            int sum = 0;
            for (int channel = 0; channel < 3; ++channel) {
                state = state * 1103515245u + 12345u;
                sum += (channel == 0 ? 30 : channel == 1 ? 59 : 11) * curves[channel][BYTE(state >> 23)];
            }
            // The weights add up to 100 and the division truncates. A quotient of 250 or more
            // becomes full white: a sum of 24999 gives 249 and stays, while 25000 gives 250 and
            // becomes 255.
            luminance[n] = BYTE(sum / 100 >= 250 ? 255 : sum / 100);
        }
        render::ErrorDiffuse(luminance.data(), dots.data());
        // Diffusion works on brightness, where 255 is white, but a plane stores ink, where 255 is
        // a black dot, so the result is inverted before comparing.
        for (BYTE& dot : dots) dot = BYTE(255 - dot);
        ASSERT_EQ(k->payload.size(), dots.size());
        EXPECT_TRUE(k->payload == dots);
    }
}

TEST_F(ComposeTest, UvSources)
{
    composetest::WriteWinFile(u"C:\\uv\\square.bmp", [] {
        // 10 x 10 white, 24 bits.
        std::vector<BYTE> file(54 + 32 * 10, 0xFF);
        std::fill(file.begin(), file.begin() + 54, 0);
        const BYTE head[] = {'B', 'M', BYTE(file.size()), BYTE(file.size() >> 8), 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
                             40, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 1, 0, 24, 0};
        std::memcpy(file.data(), head, sizeof(head));
        return file;
    }());
    settings::UvImage& image = copy_.devmode.uv.image[0];
    image.inUse = 1;
    // copy() writes no terminator, so the path ends at the zeros already in the field. The limit
    // of kPathText - 1 keeps the last character free for one.
    std::u16string(u"C:\\uv\\square.bmp").copy(image.file, settings::kPathText - 1);
    image.left = 50, image.top = 60, image.side = 1;

    struct Case { const char* name; BYTE uv; bool text, picture; };
    const Case kCases[] = {
        {"from text", 17, true, false}, {"from images", 18, false, true}, {"from both", 19, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Side(copy_.devmode.sideA, 17, 16, c.uv);
        const std::vector<Record> records = Print(1);
        const Record* uv = Find(records, U);
        ASSERT_NE(uv, nullptr);
        EXPECT_EQ(PlaneAt(*uv, 405, 105), c.text ? 255 : 0);
        EXPECT_EQ(PlaneAt(*uv, 65, 55), c.picture ? 255 : 0);
        // Text and picture are 10 by 10 pixels each and do not overlap, so the exact count is 100
        // for one source and 200 for both. A pixel placed elsewhere would break the count even if
        // the probes above pass.
        EXPECT_EQ(size_t(std::count(uv->payload.begin(), uv->payload.end(), 255)), (c.text + c.picture) * 100u);
    }

    // The UV page: its luminance, with the side's background colour giving none.
    Side(copy_.devmode.sideA, 17, 16, 64);
    copy_.devmode.sideA.backcolor = 0xFFFFFF;
    const std::vector<Record> records = Print(2, [](SURFOBJ* surface, int page) {
        if (page == 2) {
            Canvas{surface}.Fill(0, 700, 700, 5, 5, 128, 128, 128);
            Canvas{surface}.Fill(0, 800, 800, 5, 5, 200, 100, 50);
        }
    });
    // Page 1 is left blank and sends no colour planes; page 2 is its UV page, so the two share one
    // page end.
    EXPECT_EQ(Types(records), (std::vector<DWORD>{H, U, E, J}));
    const Record* uv = Find(records, U);
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(PlaneAt(*uv, 702, 702), 128);
    // The luminance is (30 * 200 + 59 * 100 + 11 * 50) / 100 = 124.5, truncated to 124.
    EXPECT_EQ(PlaneAt(*uv, 802, 802), 124);
    EXPECT_EQ(PlaneAt(*uv, 10, 10), 0);
}

TEST_F(ComposeTest, TurnedSidesAndUvPositions)
{
    // In these cases value holds the position in the second byte and print minus 1 in the low
    // byte. Turning the side swaps positions 1 and 2: position 1 with print 2 becomes 0x201, and
    // position 2 with print 1 becomes 0x100.
    struct Case { const char* name; DWORD orientation, rotate; BYTE position; DWORD print; bool turned; DWORD value; };
    const Case kCases[] = {
        {"front as drawn", 2, 0, 1, 1, false, 0x100},
        {"front turned: position 1 becomes 2", 2, 1, 1, 2, true, 0x201},
        {"front turned: position 0 stays", 2, 1, 0, 3, true, 0x002},
        {"front turned: position 2 becomes 1", 2, 1, 2, 1, true, 0x100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        copy_.devmode.orientation = c.orientation;
        copy_.devmode.sideA.rotate = c.rotate;
        copy_.devmode.sideA.position = c.position;
        copy_.devmode.uv.print = c.print;
        Side(copy_.devmode.sideA, 17, 16, 17);
        const std::vector<Record> records = Print(1);
        const Record *uv = Find(records, U), *y = Find(records, Y);
        ASSERT_TRUE(uv && y);
        EXPECT_EQ(uv->head.value, c.value);
        // A turned side is rotated by 180 degrees, so both the row and the column are mirrored.
        // Checking a UV pixel here and a yellow one below shows that the planes turn together.
        const LONG row = c.turned ? kPlaneRows - 1 - 405 : 405, column = c.turned ? kPlaneColumns - 1 - 105 : 105;
        EXPECT_EQ(PlaneAt(*uv, row, column), 255);
        EXPECT_EQ(PlaneAt(*y, c.turned ? kPlaneRows - 1 - 150 : 150, c.turned ? kPlaneColumns - 1 - 150 : 150), 205);
    }

    // A landscape back is turned when its rotate setting is 0; a portrait back when it is 1.
    copy_.devmode.side = 32;
    copy_.devmode.sideA.rotate = 0;
    Side(copy_.devmode.sideA, 1);
    Side(copy_.devmode.sideB, 1);
    for (DWORD orientation : {DWORD(2), DWORD(1)}) {
        SCOPED_TRACE(orientation);
        copy_.devmode.orientation = orientation;
        copy_.devmode.sideB.rotate = orientation == 2 ? 0 : 1;
        const std::vector<Record> records = Print(2, [](SURFOBJ* surface, int) {
            Canvas{surface}.Fill(0, 0, 0, 1, 1, 0, 0, 0);  // the top-left pixel
        });
        const Record *front = Find(records, C, 0), *back = Find(records, C, 1);
        ASSERT_TRUE(front && back);
        // Portrait pages are turned by 90 degrees: the top-left pixel is plane row 1327, column 0.
        const size_t first = orientation == 2 ? 0 : size_t(kPlaneRows - 1) * kPlaneColumns;
        EXPECT_EQ(front->payload[first], 255);
        // Turning a plane by 180 degrees reverses its byte order, so index i moves to kPlaneBytes
        // - 1 - i. In landscape the pixel goes from the first byte to the last; in portrait it
        // goes from the start of the last row to the end of the first.
        EXPECT_EQ(back->payload[kPlaneBytes - 1 - first], 255);
        EXPECT_EQ(std::count(back->payload.begin(), back->payload.end(), 255), 1);
    }
}

TEST_F(ComposeTest, PrintAreasClearImageInkAndFillThePoPlane)
{
    copy_.devmode.side = 32;
    Side(copy_.devmode.sideA, 3, 64);
    Side(copy_.devmode.sideB, 17, 16, 17);
    copy_.devmode.area.flag = 1;
    // After the in-use flag come left, top, width, height, the kind of area (2 for YMCK, 1 for PO)
    // and the side (1 front, 2 back). The third area thus covers rows 400 to 404 of the UV text,
    // which leaves row 407 printed.
    copy_.devmode.area.area[0] = {1, 120, 110, 50, 50, 2, 1};  // YMCK area on the front
    copy_.devmode.area.area[1] = {1, 400, 400, 20, 30, 1, 1};  // PO area on the front
    copy_.devmode.area.area[2] = {1, 100, 400, 10, 5, 2, 2};   // YMCK area on the back, over the UV text
    copy_.devmode.sideB.rotate = 1;                             // the back as drawn
    const std::vector<Record> records = Print(3);
    // The area plane precedes K because the front's K comes from page 2, whereas the area goes out
    // with page 1. Page 3 is the back.
    EXPECT_EQ(Types(records), (std::vector<DWORD>{H, Y, M, C, A, K, E, Y, M, C, U, E, J}));
    const Record *y = Find(records, Y), *area = Find(records, A), *uv = Find(records, U);
    ASSERT_TRUE(y && area && uv);
    EXPECT_EQ(PlaneAt(*y, 130, 130), 0);    // cleared
    EXPECT_EQ(PlaneAt(*y, 170, 130), 205);  // below the area
    EXPECT_EQ(PlaneAt(*area, 400, 400), 225);
    EXPECT_EQ(PlaneAt(*area, 410, 419), 160);
    // The area is 20 wide and 30 high, so column 419 is its last column and row 430 the first row
    // below it.
    EXPECT_EQ(PlaneAt(*area, 430, 400), 0);
    EXPECT_EQ(PlaneAt(*uv, 402, 105), 0);   // cleared on the back
    EXPECT_EQ(PlaneAt(*uv, 407, 105), 255);
}

TEST_F(ComposeTest, ColourCorrectionAndLookUpTable)
{
    std::string curves;
    // The file holds one value per line, 256 for each of four planes in the order Y, M, C, K. C is
    // shifted by 3, K is halved and the other two are left unchanged, so a table applied to the
    // wrong plane shows up in the probes.
    for (int plane = 0; plane < 4; ++plane)
        for (int i = 0; i < 256; ++i) curves += std::to_string(plane == 2 ? (i + 3) % 256 : plane == 3 ? i / 2 : i) + "\n";
    composetest::WriteWinFile(u"C:\\luts\\page.csv", curves);
    std::u16string(u"C:\\luts\\page.csv").copy(copy_.devmode.lut.file[5], settings::kPathText - 1);
    copy_.devmode.lut.flag = 1;
    copy_.devmode.lut.index = 5;
    copy_.devmode.color.flag = 1;
    copy_.devmode.color.gamma_r = 20;  // red 200 -> 226
    Side(copy_.devmode.sideA, 3, 16);
    const std::vector<Record> records = Print(2);
    EXPECT_EQ(Types(records), (std::vector<DWORD>{H, Y, M, C, K, E, Y, M, C, K, E, J}));
    const Record *y = Find(records, Y), *c = Find(records, C), *k = Find(records, K);
    ASSERT_TRUE(y && c && k);
    // Colour correction comes before the table: red 200 becomes 226, which is cyan 29, and the
    // table's shift makes it 32. Full black 255 is halved to 127 in K.
    EXPECT_EQ(PlaneAt(*c, 150, 150), 255 - 226 + 3);
    EXPECT_EQ(PlaneAt(*y, 150, 150), 205);
    EXPECT_EQ(PlaneAt(*k, 310, 150), 127);
}

TEST_F(ComposeTest, FileErrorsStopTheDocumentsComposition)
{
    std::u16string(u"C:\\luts\\gone.csv").copy(copy_.devmode.lut.file[2], settings::kPathText - 1);
    copy_.devmode.lut.flag = 1;
    copy_.devmode.lut.index = 2;
    copy_.devmode.tuning.flag = 1;
    copy_.devmode.tuning.ymc_level = 3;
    Side(copy_.devmode.sideA, 1);
    const DWORD S = JR_SETTING_LIST;
    std::vector<Record> records = Print(2);
    // The error is sent once, ahead of the first page end. Both pages then send no planes, yet
    // each still gets its page end, and the setting list from the tuning values is sent as well.
    EXPECT_EQ(Types(records), (std::vector<DWORD>{H, S, F, E, E, J}));
    const Record* error = Find(records, F);
    ASSERT_NE(error, nullptr);
    FileErrorPayload payload;
    // The size is asserted before the copy so that a short payload cannot be read past its end.
    ASSERT_EQ(error->payload.size(), sizeof(payload));
    std::memcpy(&payload, error->payload.data(), sizeof(payload));
    EXPECT_EQ(payload.code, render::kLutOpenFailed);
    EXPECT_EQ(std::u16string(payload.path), u"C:\\luts\\gone.csv");
    EXPECT_TRUE(std::all_of(std::begin(payload.reserved), std::end(payload.reserved), [](BYTE b) { return b == 0; }));

    // An image error wins over a table error and names the image; the next document starts afresh.
    settings::UvImage& image = copy_.devmode.uv.image[0];
    image.inUse = 1;
    std::u16string(u"C:\\uv\\missing.bmp").copy(image.file, settings::kPathText - 1);
    image.side = 1;
    Side(copy_.devmode.sideA, 17, 16, 18);
    // The missing table is still selected here, so both errors are present and the record has to
    // choose between them.
    records = Print(1);
    EXPECT_EQ(Types(records), (std::vector<DWORD>{H, S, F, E, J}));
    std::memcpy(&payload, Find(records, F)->payload.data(), sizeof(payload));
    EXPECT_EQ(payload.code, render::kImageOpenFailed);
    EXPECT_EQ(std::u16string(payload.path), u"C:\\uv\\missing.bmp");
}

TEST_F(ComposeTest, ErasePlaneIsThePatternOfThePrintedBlackWithThePatternFile)
{
    WCHAR folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    composetest::WriteWinFile(std::u16string(folder, length) + u"\\SPOOL\\DRIVERS\\X64\\3\\ZNT25PD.ks",
                              std::vector<BYTE>{0x81, 0, 0x42});
    Side(copy_.devmode.sideA, 3, 16, 16, 1);
    const std::vector<Record> records = Print(1);
    const Record *k = Find(records, K), *erase = Find(records, X);
    ASSERT_TRUE(k && erase);
    std::vector<BYTE> want(kPlaneBytes);
    // The pattern is built from the K record of the same job, that is, from the black as sent. The
    // file's bytes are then ORed over the start of the plane, and bytes beyond its three stay as
    // the pattern made them.
    render::BuildErasePattern(want.data(), k->payload.data(), kPlaneBytes, render::EraseDirection::Landscape);
    want[0] |= 0x81;
    want[2] |= 0x42;
    EXPECT_EQ(erase->payload, want);
    // This rules out an erase plane that merely repeats the black.
    EXPECT_NE(erase->payload, k->payload);
}

// FNV-1a over the whole stream.
uint64_t Digest(const std::vector<BYTE>& bytes)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (BYTE b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    return hash;
}

TEST_F(ComposeTest, ColouredTestCardMatchesItsGoldenStream)
{
    copy_.devmode.side = 32;
    Side(copy_.devmode.sideA, 19, 16, 17, 1);
    Side(copy_.devmode.sideB, 3, 32);
    copy_.devmode.area.flag = 1;
    // This PO area lies on the back, so A is expected in the second page only. It follows K there,
    // as K comes from the same page and not from a later one.
    copy_.devmode.area.area[0] = {1, 600, 300, 200, 100, 1, 2};
    copy_.devmode.color.flag = 1;
    copy_.devmode.color.contrast = 30;
    copy_.devmode.color.hue_g = 20;
    QvClearSpooledJobs();
    StoreSettings();
    ASSERT_TRUE(host_.Enable(kPrinter));
    ASSERT_TRUE(host_.PrintDocument(u"test card", 2, ColouredPage));
    host_.Disable();
    const std::vector<BYTE> stream = LastJobBytes();
    // Both results start with failing values, so the checks below pass only if ReadStream sets
    // them.
    ReadError error = ReadError::UnknownType;
    bool complete = false;
    const std::vector<Record> records = ReadStream(stream.data(), stream.size(), &error, &complete);
    EXPECT_EQ(error, ReadError::None);
    EXPECT_TRUE(complete);
    EXPECT_EQ(Types(records), (std::vector<DWORD>{H, Y, M, C, K, X, U, E, Y, M, C, K, A, E, J}));
    // The digest covers headers and payloads alike, so a change to one byte of the job fails here.
    // The record list is compared first to show whether the structure changed too, and the actual
    // digest is printed in hex on failure.
    EXPECT_EQ(Digest(stream), 0xc816a86b898db78bull) << std::hex << Digest(stream);
}

}  // namespace
}  // namespace rendertest
