// The graphics driver as GDI drives it: loaded by the driver host, printing documents into the
// spooler, read back with the job-stream reader.
#include <algorithm>
#include <cstring>
#include <memory>

#include "qvgdi.h"
#include "qvgdihost.h"
#include "qvplat/sysroot.h"
#include "render_fixture.h"

namespace rendertest {
namespace {

using namespace jobstream;

// Drives the built driver DLL end to end and checks what it reports to GDI and what it spools.
// Most tests edit copy_, call Enable to store it and create the device context, print through
// host_, then compare the record types or payload bytes of the last spooled job. Two go around the
// host's enable path and call driver entry points directly, to reach arguments the host would not
// pass. Settings must be in copy_ before Enable, since that is where they are stored. Tests that
// loop over cases disable the context and clear the spooler between them where a leftover could
// mislead.
std::u16string DriverPath() { return qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25GD.dll"); }

// Adds a loaded driver to the printer fixture. The printer is created first and the DLL loaded
// second; no device context exists until a test calls Enable.
class DriverTest : public PrinterTest {
protected:
    void SetUp() override
    {
        PrinterTest::SetUp();
        ASSERT_TRUE(host_.Load(DriverPath()));
    }
    // Stores copy_ before the context is created, so later edits to copy_ have no effect until the
    // next Enable. A null devmode means the test supplies no application settings.
    void Enable(const DEVMODEW* devmode = nullptr)
    {
        StoreSettings();
        ASSERT_TRUE(host_.Enable(kPrinter, devmode));
    }
    QvDriverHost host_;
};

// Built on PrinterTest rather than DriverTest, so the test loads the DLL itself and calls its
// exports without the host in between.
TEST_F(PrinterTest, DriverEnableChecksTheEngineVersionAndTableSize)
{
    HMODULE module = LoadLibraryW(DriverPath().c_str());
    ASSERT_NE(module, nullptr);
    auto enable = reinterpret_cast<PFN_DrvEnableDriver>(GetProcAddress(module, "DrvEnableDriver"));
    auto query = reinterpret_cast<PFN_DrvQueryDriverInfo>(GetProcAddress(module, "DrvQueryDriverInfo"));
    ASSERT_NE(enable, nullptr);
    ASSERT_NE(query, nullptr);
    EXPECT_NE(GetProcAddress(module, "DrvDisableDriver"), nullptr);

    DRVENABLEDATA data = {};
    SetLastError(0);
    // Each refusal sits one step below the accepted call: version 0x30100 against 0x30101, then
    // size 15 against 16. The error code is checked after both.
    EXPECT_FALSE(enable(0x30100, sizeof(data), &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DRIVER_LEVEL));
    EXPECT_FALSE(enable(0x30101, 15, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DRIVER_LEVEL));
    ASSERT_TRUE(enable(0x30101, 16, &data));
    EXPECT_EQ(data.iDriverVersion, 0x30101u);
    // The table leads with the driver's own lifecycle, in GDI's order.
    ASSERT_GE(data.c, 5u);
    const ULONG kLead[] = {INDEX_DrvDisableDriver, INDEX_DrvEnablePDEV, INDEX_DrvResetPDEV, INDEX_DrvCompletePDEV,
                           INDEX_DrvDisablePDEV};
    // GDI finds driver functions by iFunc, not by position, so this pins the order of the first
    // five entries and leaves the rest of the table open.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(data.pdrvfn[i].iFunc, kLead[i]);

    // needed is 4 whenever the mode is supported, even if the buffer is short or absent, so a
    // caller can size its retry. For another mode it stays 0.
    struct Case { const char* name; DWORD mode; DWORD size; bool buffer; BOOL want; DWORD error; DWORD needed; };
    const Case kCases[] = {
        {"user mode", DRVQUERY_USERMODE, 4, true, TRUE, 0, 4},
        {"two-byte buffer", DRVQUERY_USERMODE, 2, true, FALSE, ERROR_INSUFFICIENT_BUFFER, 4},
        {"no buffer", DRVQUERY_USERMODE, 4, false, FALSE, ERROR_INSUFFICIENT_BUFFER, 4},
        {"other mode", 2, 4, true, FALSE, ERROR_INVALID_PARAMETER, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A start value that differs from the expected 1 shows that the driver really wrote the
        // answer.
        DWORD answer = 0xEEEE;
        DWORD needed = 0;
        // Cleared for each case, so an error left by the previous one cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(query(c.mode, c.buffer ? &answer : nullptr, c.size, &needed), c.want);
        EXPECT_EQ(needed, c.needed);
        if (c.want) {
            EXPECT_EQ(answer, 1u);
        } else {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    FreeLibrary(module);
}

// One row of settings with the device figures they must produce. The stride is the width times 3
// bytes, rounded up to a multiple of 4: 661 * 3 = 1983 gives 1984, and 1033 * 3 = 3099 gives 3100.
// aspectXY is the diagonal of the two equal resolutions, cut to an integer: 300 * 1.414 gives 424.
struct Geometry {
    const char* name;
    DWORD orientation;  // settings: 1 portrait, 2 landscape
    DWORD resolution;   // ResolutionTable index
    BYTE fullBleed;
    LONG physWidth, physHeight;
    ULONG horzRes, vertRes, horzSize, vertSize, dpi, aspectXY;
    LONG fontHeight;
    LONG lineBytes;     // surface stride; band width = stride / 3
};
// Without full bleed the pixel size doubles from 300 to 600 dpi. With it the size is 1328 by 2072
// at both, and only the dpi-dependent figures change. Landscape swaps width and height throughout.
const Geometry kGeometries[] = {
    {"portrait 300", 1, 0, 0, 661, 1033, 661, 1033, 56, 87, 300, 424, -42, 1984},
    {"portrait 600", 1, 1, 0, 1322, 2066, 1322, 2066, 56, 87, 600, 848, -84, 3968},
    {"landscape 300", 2, 0, 0, 1033, 661, 1033, 661, 87, 56, 300, 424, -42, 3100},
    {"landscape 600", 2, 1, 0, 2066, 1322, 2066, 1322, 87, 56, 600, 848, -84, 6200},
    {"portrait 300 full bleed", 1, 0, 1, 1328, 2072, 1328, 2072, 56, 87, 300, 424, -42, 3984},
    {"portrait 600 full bleed", 1, 1, 1, 1328, 2072, 1328, 2072, 56, 87, 600, 848, -84, 3984},
    {"landscape 300 full bleed", 2, 0, 1, 2072, 1328, 2072, 1328, 87, 56, 300, 424, -42, 6216},
    {"landscape 600 full bleed", 2, 1, 1, 2072, 1328, 2072, 1328, 87, 56, 600, 848, -84, 6216},
};

TEST_F(DriverTest, DeviceCapabilitiesAndSurfaceFollowOrientationResolutionAndBleed)
{
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(g.name);
        copy_.devmode.orientation = g.orientation;
        copy_.devmode.resolution = g.resolution;
        copy_.devmode.fullBleed = g.fullBleed;
        Enable();
        const GDIINFO& gdi = host_.GdiInfo();
        EXPECT_EQ(gdi.ulVersion, 0x400u);
        EXPECT_EQ(gdi.ulTechnology, 2u);
        EXPECT_EQ(gdi.szlPhysSize.cx, g.physWidth);
        EXPECT_EQ(gdi.szlPhysSize.cy, g.physHeight);
        EXPECT_EQ(gdi.ulHorzRes, g.horzRes);
        EXPECT_EQ(gdi.ulVertRes, g.vertRes);
        EXPECT_EQ(gdi.ulHorzSize, g.horzSize);
        EXPECT_EQ(gdi.ulVertSize, g.vertSize);
        EXPECT_EQ(gdi.ulLogPixelsX, g.dpi);
        EXPECT_EQ(gdi.ulLogPixelsY, g.dpi);
        EXPECT_EQ(gdi.ulAspectX, g.dpi);
        EXPECT_EQ(gdi.ulAspectXY, g.aspectXY);
        // The step grows with the resolution: 300 / 50 = 6 and 600 / 50 = 12.
        EXPECT_EQ(gdi.denStyleStep, static_cast<LONG>(g.dpi / 50));
        EXPECT_EQ(gdi.cBitsPixel, 24u);
        EXPECT_EQ(gdi.ulNumColors, 0xFFFFFFu);
        EXPECT_EQ(gdi.ulHTOutputFormat, 6u);
        EXPECT_EQ(gdi.flHTFlags, 2u);
        EXPECT_EQ(gdi.ulHTPatternSize, 7u);
        EXPECT_EQ(gdi.ciDevice.Red.x, 6810);
        EXPECT_EQ(gdi.ciDevice.Cyan.Y, 0);  // the driver's own colour data, not the settings' copy
        EXPECT_EQ(gdi.ciDevice.MagentaInYellowDye, 248);

        const DEVINFO& dev = host_.DevInfo();
        // Only these two bits are pinned; other capability bits may be set without failing the
        // test.
        EXPECT_EQ(dev.flGraphicsCaps & 0x2010u, 0x2010u);
        EXPECT_EQ(dev.iDitherFormat, 5u);
        EXPECT_EQ(dev.lfDefaultFont.lfHeight, g.fontHeight);
        EXPECT_EQ(dev.lfDefaultFont.lfCharSet, 128);
        EXPECT_EQ(dev.lfDefaultFont.lfPitchAndFamily, 0x11);
        EXPECT_EQ(std::u16string(dev.lfDefaultFont.lfFaceName), u"ＭＳ 明朝");
        EXPECT_EQ(std::u16string(dev.lfAnsiVarFont.lfFaceName), u"Helvetica");
        EXPECT_EQ(dev.lfAnsiFixFont.lfPitchAndFamily, 0x31);
        EXPECT_EQ(QvGdiPaletteMode(dev.hpalDefault), static_cast<ULONG>(PAL_RGB));

        QvGdiSurfaceInfo surface;
        ASSERT_TRUE(QvGdiGetSurfaceInfo(host_.Surface()->hsurf, &surface));
        EXPECT_EQ(surface.lineBytes, g.lineBytes);
        // Integer division drops the row padding: 1984 / 3 = 661, the printable width again.
        EXPECT_EQ(surface.size.cx, g.lineBytes / 3);
        // The five layers are stacked in one bitmap, so its height is five page heights: 5 * 1033
        // = 5165 rows for portrait at 300 dpi.
        EXPECT_EQ(surface.size.cy, 5 * static_cast<LONG>(g.vertRes));
        EXPECT_EQ(surface.format, static_cast<ULONG>(BMF_24BPP));
        EXPECT_EQ(surface.flags & BMF_TOPDOWN, static_cast<FLONG>(BMF_TOPDOWN));
        EXPECT_EQ(surface.hooks, 0x3A5FFu);
        EXPECT_FALSE(surface.banding);
        EXPECT_EQ(host_.Surface()->dhpdev, host_.Context());
        // Each context is released before the next case is enabled, so the live object count after
        // the loop covers all eight cases.
        host_.Disable();
    }
    EXPECT_EQ(QvGdiLiveObjects(), 0);
}

TEST_F(DriverTest, BlueGreenRedPixelOrderGivesABgrPalette)
{
    // The geometry test expects PAL_RGB with this setting left alone; here only the pixel order
    // changes.
    copy_.devmode.pixelOrder = 1;
    Enable();
    EXPECT_EQ(QvGdiPaletteMode(host_.DevInfo().hpalDefault), static_cast<ULONG>(PAL_BGR));
}

// What a page drew on any layer is gone at the next page start: layer 0 is white, and the text
// layers hold no drawn rows (so they count as white); drawing that reaches a text layer again
// finds the rows it takes white, even rows between two drawings.
TEST_F(DriverTest, StartPageLeavesEveryLayerWhite)
{
    copy_.devmode.resolution = 0;
    Enable();
    const SURFOBJ* surface = host_.Surface();
    const LONG width = surface->sizlBitmap.cx, layerHeight = surface->sizlBitmap.cy / render::kLayers;
    const size_t layerBytes = static_cast<size_t>(surface->lDelta) * layerHeight;
    const BYTE* bits = static_cast<const BYTE*>(surface->pvBits);
    // Rows are counted from the top of the given layer, and bottom is exclusive. Whole strides are
    // compared, so padding bytes must be 0xFF too. An empty range counts as white, which the
    // checks around the drawn rows rely on.
    auto whiteRows = [&](int layer, LONG top, LONG bottom) {
        const BYTE* from = bits + (static_cast<size_t>(layer) * layerHeight + top) * surface->lDelta;
        const BYTE* to = bits + (static_cast<size_t>(layer) * layerHeight + bottom) * surface->lDelta;
        return std::count(from, to, BYTE{0xFF}) == to - from;
    };
    ASSERT_TRUE(host_.StartDoc(u"white"));
    ASSERT_TRUE(host_.StartPage());
    // The three channels are equal, so the stored bytes are 0x12 whatever the pixel order. Filling
    // the whole bitmap dirties every layer before the next page starts.
    ASSERT_TRUE(host_.FillRect({0, 0, width, surface->sizlBitmap.cy}, RGB(0x12, 0x12, 0x12)));  // all five layers
    for (int layer = 1; layer < render::kLayers; ++layer) {
        EXPECT_EQ(DrawnRows(surface, layer).top, 0) << layer;
        EXPECT_EQ(DrawnRows(surface, layer).bottom, layerHeight) << layer;
        // The expected count uses width * 3 per row, not the stride, so padding bytes must not
        // have taken the fill colour.
        EXPECT_EQ(std::count(bits + layer * layerBytes, bits + (layer + 1) * layerBytes, BYTE{0x12}),
                  static_cast<std::ptrdiff_t>(width) * 3 * layerHeight)
            << layer;
    }
    ASSERT_TRUE(host_.SendPage());
    ASSERT_TRUE(host_.StartPage());
    // Layer 0 is checked in memory, because it has to be white itself. The text layers are checked
    // by their row spans only, since their memory may still hold the old page.
    EXPECT_TRUE(whiteRows(0, 0, layerHeight));
    for (int layer = 1; layer < render::kLayers; ++layer)
        EXPECT_GE(DrawnRows(surface, layer).top, DrawnRows(surface, layer).bottom) << layer << ": no drawn rows";
    // Two bars on layer 3, far apart: the rows between them join the drawn rows white.
    ASSERT_TRUE(host_.FillRect({0, 3 * layerHeight + 100, width, 3 * layerHeight + 110}, RGB(0, 0, 0)));
    ASSERT_TRUE(host_.FillRect({0, 3 * layerHeight + 300, width, 3 * layerHeight + 310}, RGB(0, 0, 0)));
    const render::RowSpan drawn = DrawnRows(surface, 3);
    // The span must cover both bars, rows 100 to 310, but may be wider. That is why the bounds are
    // inequalities and the rows outside the bars are checked for white as well.
    EXPECT_LE(drawn.top, 100);
    EXPECT_GE(drawn.bottom, 310);
    EXPECT_TRUE(whiteRows(3, drawn.top, 100));
    EXPECT_TRUE(whiteRows(3, 110, 300));
    EXPECT_TRUE(whiteRows(3, 310, drawn.bottom));
    // Row 100 belongs to the first bar, so this proves the bar was drawn and that whiteRows can
    // fail.
    EXPECT_FALSE(whiteRows(3, 100, 101));
    ASSERT_TRUE(host_.SendPage());
    ASSERT_TRUE(host_.EndDoc());
}

// Card settings for both sides, the number of blank pages printed, and the record types the
// spooled job must then hold, in order.
struct Sequence {
    const char* name;
    BYTE side;
    BYTE frontMode, frontK, frontUv;
    BYTE backMode, backK, backUv;
    int pages;
    std::vector<DWORD> want;
};

TEST_F(DriverTest, BlankDocumentsFollowTheCardSideGrouping)
{
    const DWORD H = JR_JOB_HEADER, E = JR_PAGE_END, J = JR_JOB_END;
    const DWORD U = JR_UV_PLANE;  // a UV page sends its plane even when blank
    // A page end closes a card side, not a page. With frontK 64 a side takes two pages, so two
    // pages give one E, and three give two because the unfinished card is closed at the end. With
    // frontK 17 each page closes its own side. Adding the UV page makes a side of three pages,
    // with U ahead of its E. With side 0 the pages are not grouped, even though frontK is 64. A
    // document with no pages spools nothing, not even a header.
    const Sequence kSequences[] = {
        {"one side, two pages", 16, 3, 17, 16, 3, 17, 16, 2, {H, E, E, J}},
        {"one side, K page, complete card", 16, 3, 64, 16, 3, 17, 16, 2, {H, E, J}},
        {"one side, K page, group cut short", 16, 3, 64, 16, 3, 17, 16, 1, {H, E, J}},
        {"one side, K page, second card cut short", 16, 3, 64, 16, 3, 17, 16, 3, {H, E, E, J}},
        {"one side, K and UV pages", 16, 19, 64, 64, 3, 17, 16, 3, {H, U, E, J}},
        {"two sides, one page each", 32, 3, 17, 16, 3, 17, 16, 2, {H, E, E, J}},
        {"two sides, back group missing", 32, 3, 17, 16, 3, 17, 16, 1, {H, E, J}},
        {"two sides, back UV page cut short", 32, 3, 17, 16, 17, 17, 64, 2, {H, E, E, J}},
        {"two sides, back UV page", 32, 3, 17, 16, 17, 17, 64, 3, {H, E, U, E, J}},
        {"printing off", 0, 3, 64, 16, 3, 17, 16, 2, {H, E, E, J}},
        {"no pages", 16, 3, 17, 16, 3, 17, 16, 0, {}},
    };
    for (const Sequence& s : kSequences) {
        SCOPED_TRACE(s.name);
        // Without this, a case that spools nothing would read the previous case's job as its own.
        QvClearSpooledJobs();
        // copy_ keeps its values from one case to the next, so every field the table varies is set
        // again.
        copy_.devmode.side = s.side;
        copy_.devmode.sideA.mode = s.frontMode;
        copy_.devmode.sideA.k_mode = s.frontK;
        copy_.devmode.sideA.uv_mode = s.frontUv;
        copy_.devmode.sideB.mode = s.backMode;
        copy_.devmode.sideB.k_mode = s.backK;
        copy_.devmode.sideB.uv_mode = s.backUv;
        Enable();
        ASSERT_TRUE(host_.PrintDocument(u"blank", s.pages));
        EXPECT_EQ(Types(LastJobRecords()), s.want);
        host_.Disable();
    }
}

TEST_F(DriverTest, JobHeaderCarriesTheSettings)
{
    // jobFlags is split up in the header. In the second case 0x13 turns side 32 into 33 and gives
    // 0x1001; in the third 0x10 alone leaves side at 32 and gives 0x1000. The other inputs arrive
    // unchanged.
    struct Case { const char* name; DWORD copies; BYTE side, jobFlags, headerByte, magnetic, ic; JobHeaderPayload want; };
    const Case kCases[] = {
        {"defaults", 1, 16, 0, 0, 0, 0, {1, 16, 0, 0, 0, 0, 0, 0}},
        {"copies, both sides, all flags", 999, 32, 0x13, 7, 17, 49, {999, 33, 7, 17, 49, 0x1001, 0, 0}},
        {"back first only", 5, 32, 0x10, 0, 16, 32, {5, 32, 0, 16, 32, 0x1000, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QvClearSpooledJobs();
        copy_.devmode.copies = c.copies;
        copy_.devmode.side = c.side;
        copy_.devmode.jobFlags = c.jobFlags;
        copy_.devmode.jobHeaderByte = c.headerByte;
        copy_.devmode.magnetic = c.magnetic;
        copy_.devmode.IC = c.ic;
        Enable();
        ASSERT_TRUE(host_.PrintDocument(u"header", 1));
        std::vector<Record> records = LastJobRecords();
        ASSERT_FALSE(records.empty());
        ASSERT_EQ(records[0].head.type, static_cast<DWORD>(JR_JOB_HEADER));
        // The size is asserted first, so the comparison below cannot read past the end of the
        // payload.
        ASSERT_EQ(records[0].payload.size(), sizeof(JobHeaderPayload));
        EXPECT_EQ(std::memcmp(records[0].payload.data(), &c.want, sizeof(c.want)), 0);
        host_.Disable();
    }
}

TEST_F(DriverTest, ApplicationCopiesAreMergedIntoTheJobHeader)
{
    StoreSettings();
    settings::WorkingCopy application = copy_;
    // Changed after the settings were stored, and only in the public part of the DEVMODE, so the 4
    // in the header must come from the application's copy.
    application.devmode.dm.dmCopies = 4;
    ASSERT_TRUE(host_.Enable(kPrinter, &application.devmode.dm));
    ASSERT_TRUE(host_.PrintDocument(u"copies", 1));
    std::vector<Record> records = LastJobRecords();
    ASSERT_FALSE(records.empty());
    JobHeaderPayload header;
    std::memcpy(&header, records[0].payload.data(), sizeof(header));
    EXPECT_EQ(header.copies, 4u);
}

// A DEVMODE whose dmSize does not cover its own header makes no device context.
TEST_F(DriverTest, DevModeShorterThanItsHeaderIsRefused)
{
    StoreSettings();
    // Calling the driver's function straight from its table hands it the short DEVMODE exactly as
    // built here.
    auto enablePdev = reinterpret_cast<PFN_DrvEnablePDEV>(host_.Function(INDEX_DrvEnablePDEV));
    ASSERT_NE(enablePdev, nullptr);
    std::u16string name = kPrinter;
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    // Covers every size from 0 to 71; 72 is the first that covers the header.
    for (WORD dmSize = 0; dmSize < 72; ++dmSize) {
        SCOPED_TRACE(dmSize);
        auto header = std::make_unique<BYTE[]>(72);  // exactly the header: the sanitizer sees any read beyond
        std::memcpy(header.get(), &copy_.devmode.dm, 72);
        // Offset 68 is dmSize in a DEVMODEW: 64 bytes of device name, then two WORDs. Only this
        // field differs from a valid header.
        std::memcpy(header.get() + 68, &dmSize, 2);
        auto* dm = reinterpret_cast<DEVMODEW*>(header.get());
        GDIINFO gdiInfo = {};
        DEVINFO devInfo = {};
        SetLastError(0);
        DHPDEV context = enablePdev(dm, nullptr, 0, nullptr, sizeof(gdiInfo), &gdiInfo, sizeof(devInfo), &devInfo,
                                    nullptr, name.data(), printer);
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        // If a size is wrongly accepted, its context is released so that the remaining sizes can
        // still be tried.
        if (context != nullptr) reinterpret_cast<PFN_DrvDisablePDEV>(host_.Function(INDEX_DrvDisablePDEV))(context);
    }
    ClosePrinter(printer);
}

TEST_F(DriverTest, ComposedPagesCarryTheirSettingList)
{
    // Printing off with the magnetic encoder on: each page sends the encoder's settings only.
    copy_.devmode.side = 0;
    copy_.devmode.magnetic = 16;
    copy_.devmode.encode.retry = 2;
    copy_.devmode.encode.sequence = 4;
    Enable();
    ASSERT_TRUE(host_.PrintDocument(u"settings", 2));
    std::vector<Record> records = LastJobRecords();
    const std::vector<DWORD> want = {JR_JOB_HEADER, JR_SETTING_LIST, JR_PAGE_END, JR_SETTING_LIST, JR_PAGE_END,
                                     JR_JOB_END};
    ASSERT_EQ(Types(records), want);
    // Two entries of four bytes, each ending in its setting's value: the first in the retry count
    // 2, the second in the sequence 4.
    const std::vector<BYTE> list = {'(', 2, 1, 2, 0xF1, 2, 1, 4};
    EXPECT_EQ(records[1].payload, list);
}

TEST_F(DriverTest, ResetAfterTheLastPageStillEndsTheJob)
{
    copy_.devmode.sideA.k_mode = 64;  // two pages per card
    Enable();
    ASSERT_TRUE(host_.StartDoc(u"reset"));
    ASSERT_TRUE(host_.StartPage());
    ASSERT_TRUE(host_.SendPage());
    // The reset falls when one of the side's two pages has been sent, so the open group has to
    // survive into the new context for EndDoc to close it.
    ASSERT_TRUE(host_.Reset(nullptr));
    ASSERT_TRUE(host_.EndDoc());
    // The card's K page never came: its side is closed before the job ends.
    const std::vector<DWORD> want = {JR_JOB_HEADER, JR_PAGE_END, JR_JOB_END};
    EXPECT_EQ(Types(LastJobRecords()), want);
}

TEST_F(DriverTest, ResetBetweenPagesKeepsTheDocumentGoing)
{
    copy_.devmode.sideA.k_mode = 64;
    Enable();
    ASSERT_TRUE(host_.StartDoc(u"reset"));
    ASSERT_TRUE(host_.StartPage());
    // No SendPage came before this, so the first page is cut off by the reset itself rather than
    // finished.
    ASSERT_TRUE(host_.Reset(nullptr));  // the page is still open
    ASSERT_TRUE(host_.StartPage());
    ASSERT_TRUE(host_.SendPage());
    ASSERT_TRUE(host_.EndDoc());
    // One header; the second page completes the card's group across the reset.
    const std::vector<DWORD> want = {JR_JOB_HEADER, JR_PAGE_END, JR_JOB_END};
    EXPECT_EQ(Types(LastJobRecords()), want);
}

TEST_F(DriverTest, FailedWriteEndsTheDocumentAndTheNextDocumentPrints)
{
    Enable();
    // The fault is armed after Enable, so it hits the document's output and not the creation of
    // the context.
    QvSetWriteFault({QvWriteFault::Fail, 0, false, ERROR_WRITE_FAULT});
    SetLastError(0);
    EXPECT_FALSE(host_.PrintDocument(u"fails", 2));
    std::vector<QvSpooledJob> jobs = QvSpooledJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].aborted);
    // Not even the job header reached the spooler.
    EXPECT_TRUE(jobs[0].data.empty());
    // GDI stopped at the first page: the failure was not taken as a printed page.
    EXPECT_EQ(jobs[0].pages, 1u);

    // Printed on the same context, with no Disable or Enable in between, so the driver must have
    // dropped the failed document's state by itself. A full job with its own header shows that it
    // did.
    ASSERT_TRUE(host_.PrintDocument(u"prints", 1));
    const std::vector<DWORD> want = {JR_JOB_HEADER, JR_PAGE_END, JR_JOB_END};
    EXPECT_EQ(Types(LastJobRecords()), want);
}

}  // namespace
}  // namespace rendertest
