// The drawing hooks, text capture and layered text as an application's drawing reaches them
// through the driver host.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "qvgdi.h"
#include "qvgdihost.h"
#include "qvplat/sysroot.h"
#include "render_fixture.h"

namespace rendertest {
namespace {

using namespace jobstream;

std::u16string DriverPath()
{
    return qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25GD.dll");
}

// The struct starts zeroed, so the copied face name ends with a null without one being written.
// The name must therefore stay below the 32 characters of lfFaceName, which nothing here checks. A
// negative height asks for the character height, a positive one for the cell height.
LOGFONTW Font(LONG height, const std::u16string& face = u"Arial")
{
    LOGFONTW font = {};
    font.lfHeight = height;
    font.lfWeight = FW_NORMAL;
    std::copy(face.begin(), face.end(), reinterpret_cast<char16_t*>(font.lfFaceName));
    return font;
}

// SetUp only loads the driver. A test first edits copy_, then calls Enable, which stores those
// settings and enables the host, so an edit made after Enable does not reach the stored copy.
// Tests that run several settings pair Enable with host_.Disable in their loop.
class DrawTest : public PrinterTest {
protected:
    void SetUp() override
    {
        PrinterTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, while TearDown still runs.
        ASSERT_TRUE(host_.Load(DriverPath()));
    }
    // Runs after a test left early by an ASSERT as well, so it undoes what the test may have left
    // behind: kept objects, an enabled host and the engine's recording. The recording and its list
    // live outside the fixture and would otherwise carry over into the next test.
    void TearDown() override
    {
        for (const void* o : objects_)
            QvGdiDeleteObject(o);
        host_.Disable();
        QvGdiSetRecording(false);
        QvGdiClearCalls();
        PrinterTest::TearDown();
    }
    void Enable()
    {
        // The settings are stored before the host is enabled with the printer's name, so that they
        // are in place by then. A failed ASSERT on the next line leaves this helper only; the
        // calling test goes on.
        StoreSettings();
        ASSERT_TRUE(host_.Enable(kPrinter));
    }
    // Hands back the pointer it is given and notes it for TearDown, which deletes it. A test must
    // not delete a kept object itself, or it would be deleted twice.
    template <typename T>
    T* Keep(T* object)
    {
        objects_.push_back(object);
        return object;
    }
    // The engine calls of one function made while `body` ran.
    static std::vector<std::string> Calls(const char* function, const std::function<void()>& body)
    {
        // The old list goes first, so that only calls made by the body are counted. Recording is a
        // plain on/off switch: a Calls nested in another's body would clear the outer list and
        // leave recording off.
        QvGdiClearCalls();
        QvGdiSetRecording(true);
        body();
        QvGdiSetRecording(false);
        std::vector<std::string> details;
        // The details are copied out as strings, so a result stays valid when a later Calls clears
        // the list. Calls to other engine functions are dropped, which means a test sees nothing
        // of them.
        for (const QvGdiCall& call : QvGdiCalls())
            if (call.function == function) details.push_back(call.detail);
        return details;
    }
    // The cast is unchecked: Fn has to be the PFN_ type of the same hook as the INDEX_ value, or
    // the call goes through a wrong signature.
    template <typename Fn>
    Fn Entry(ULONG index)
    {
        return reinterpret_cast<Fn>(host_.Function(index));
    }
    // The surface bitmap holds five layers of equal size, so one layer is a fifth of its height.
    // The tests address them as 0 to 4.
    LONG LayerHeight() const { return host_.Surface()->sizlBitmap.cy / 5; }
    const BYTE* Pixel(int layer, LONG x, LONG y) const { return SeenPixel(host_.Surface(), layer, x, y); }
    // White and Black read the same in either byte order of the surface; tests for other colours
    // must take the order into account.
    bool White(int layer, LONG x, LONG y) const
    {
        const BYTE* p = Pixel(layer, x, y);
        return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
    }
    // Visits every pixel of one layer and adds up the test's true results, so two layers can be
    // compared by number without comparing positions.
    int Count(int layer, const std::function<bool(const BYTE*)>& test) const
    {
        int n = 0;
        for (LONG y = 0; y < LayerHeight(); ++y)
            for (LONG x = 0; x < host_.Surface()->sizlBitmap.cx; ++x)
                n += test(Pixel(layer, x, y));
        return n;
    }
    static bool Black(const BYTE* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }

    QvDriverHost host_;
    std::vector<const void*> objects_;
};

// The caller always passes COLORONCOLOR (3); HALFTONE is 4. Settings 1 and 2 force one mode on all
// three hooks, while 0 and 3 keep 3 for the stretches and give 4 for EngPlgBlt.
TEST_F(DrawTest, StretchModesFollowTheSetting)
{
    struct Case {
        DWORD setting;
        const char* stretch;  // the mode EngStretchBlt gets for a caller's COLORONCOLOR
        const char* plg;      // and EngPlgBlt
    } cases[] = {{0, "mode=3", "mode=4"}, {1, "mode=3", "mode=3"}, {2, "mode=4", "mode=4"}, {3, "mode=3", "mode=4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        copy_.devmode.stretchMode = c.setting;
        Enable();
        // With null bits the engine allocates the bitmap's memory itself. The handle has to be
        // locked to get the SURFOBJ the hooks take, and unlocked again before it is deleted at the
        // end of the case.
        HSURF handle = reinterpret_cast<HSURF>(EngCreateBitmap({8, 8}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr));
        SURFOBJ* source = EngLockSurface(handle);
        RECTL to = {0, 0, 4, 4}, from = {0, 0, 8, 8};
        auto stretch = Entry<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt);
        auto stretchRop = Entry<PFN_DrvStretchBltROP>(INDEX_DrvStretchBltROP);
        auto plg = Entry<PFN_DrvPlgBlt>(INDEX_DrvPlgBlt);
        // POINTFIX coordinates have four fraction bits, so 64 is 4 pixels: the parallelogram is
        // the same 4 x 4 square as the target rectangle of the two stretches.
        POINTFIX corners[3] = {{0, 0}, {64, 0}, {0, 64}};
        auto s = Calls("EngStretchBlt", [&] {
            EXPECT_TRUE(stretch(host_.Surface(), source, nullptr, nullptr, nullptr, nullptr, nullptr, &to, &from,
                                nullptr, COLORONCOLOR));
        });
        // 0xCCCC is SRCCOPY for both foreground and background, so this call asks for the same
        // plain copy as the one before and must get the same mode.
        auto r = Calls("EngStretchBltROP", [&] {
            EXPECT_TRUE(stretchRop(host_.Surface(), source, nullptr, nullptr, nullptr, nullptr, nullptr, &to, &from,
                                   nullptr, COLORONCOLOR, nullptr, 0xCCCC));
        });
        auto p = Calls("EngPlgBlt", [&] {
            EXPECT_TRUE(plg(host_.Surface(), source, nullptr, nullptr, nullptr, nullptr, nullptr, corners, &from,
                            nullptr, COLORONCOLOR));
        });
        // Exactly one engine call per hook. These are ASSERTs because the first element is read
        // next.
        ASSERT_EQ(s.size(), 1u);
        ASSERT_EQ(r.size(), 1u);
        ASSERT_EQ(p.size(), 1u);
        // Six characters cover "mode=" and its digit; the rest of the detail is left to the
        // searches below.
        EXPECT_EQ(s[0].substr(0, 6), c.stretch);
        EXPECT_EQ(r[0].substr(0, 6), c.stretch);
        EXPECT_EQ(p[0].substr(0, 6), c.plg);
        // A caller without a colour adjustment gets the driver's own; StretchBltROP passes the
        // caller's through, none included.
        EXPECT_NE(s[0].find("ca=gamma=10000,10000,10000 white=10000 black=0"), std::string::npos);
        EXPECT_NE(p[0].find("ca=gamma=10000,10000,10000 white=10000"), std::string::npos);
        EXPECT_NE(r[0].find("ca=null"), std::string::npos);
        EngUnlockSurface(source);
        EngDeleteSurface(handle);
        host_.Disable();
    }
}

// Copying is passed on as a stretch at scale 1, cut to the part that the source really covers.
// Target and source must be cut by the same amount, or the picture would be scaled.
TEST_F(DrawTest, CopyBitsBecomesAClippedStretch)
{
    copy_.devmode.stretchMode = 3;
    Enable();
    // The cases rest on this size of 80 x 200. From x = 60 only 20 columns are left, so a target
    // 100 wide shrinks to 0..20 with source 60..80. From x = -10 the first ten target columns have
    // no source: the target starts at 10, the source at 0, both 20 wide.
    HSURF handle = reinterpret_cast<HSURF>(EngCreateBitmap({80, 200}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr));
    SURFOBJ* source = EngLockSurface(handle);
    auto copy = Entry<PFN_DrvCopyBits>(INDEX_DrvCopyBits);
    struct Case {
        const char* name;
        RECTL target;
        POINTL from;
        const char* want;  // the EngStretchBlt detail, or "" for nothing drawn
    } cases[] = {
        {"right edge clipped", {0, 0, 100, 50}, {60, 0}, "mode=3 dst=0,0,20,50 src=60,0,80,50"},
        {"negative x", {0, 0, 30, 10}, {-10, 0}, "mode=3 dst=10,0,30,10 src=0,0,20,10"},
        {"negative y", {0, 0, 10, 10}, {0, -5}, "mode=3 dst=0,5,10,10 src=0,0,10,5"},
        {"bottom edge clipped", {0, 0, 10, 10}, {0, 195}, "mode=3 dst=0,0,10,5 src=0,195,10,200"},
        {"at the width", {0, 0, 10, 10}, {80, 0}, ""},
        {"beyond the height", {0, 0, 10, 10}, {0, 250}, ""},
        {"inverted, not mirrored", {30, 10, 0, 0}, {0, 0}, "mode=3 dst=0,0,30,10 src=0,0,30,10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook takes pointers to non-const data, so each case passes copies and the table
        // stays as written.
        RECTL target = c.target;
        POINTL from = c.from;
        auto calls = Calls("EngStretchBlt",
                           [&] { EXPECT_TRUE(copy(host_.Surface(), source, nullptr, nullptr, &target, &from)); });
        // With no overlap nothing is drawn, yet the hook must still report success, as the
        // EXPECT_TRUE inside the call checks.
        if (*c.want == 0) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            // Only as much as the case spells out is compared, since the detail goes on with
            // further fields. One of them is the brush origin, for which CopyBits has no
            // parameter, so the driver has to supply 0,0.
            EXPECT_EQ(calls[0].substr(0, std::strlen(c.want)), c.want);
            EXPECT_NE(calls[0].find("origin=0,0"), std::string::npos);
        }
    }
    EngUnlockSurface(source);
    EngDeleteSurface(handle);
}

// The hooks must pass the caller's origin on as it is, negative or null included, both for the
// driver's surface and for one that it does not own.
TEST_F(DrawTest, BrushOriginsAndForeignSurfaces)
{
    Enable();
    auto blt = Entry<PFN_DrvBitBlt>(INDEX_DrvBitBlt);
    BRUSHOBJ* brush = Keep(QvGdiNewBrush(0x123456));
    PATHOBJ* path = Keep(QvGdiNewPath({{{{0, 0}, {64, 0}, {64, 64}}, true}}));
    RECTL rect = {0, 0, 4, 4};
    TRIVERTEX corners[2] = {{0, 0, 0, 0, 0, 0}, {4, 4, 0, 0, 0, 0}};
    GRADIENT_RECT mesh = {0, 1};
    // Every hook that takes a brush or dither origin, and the engine call it makes.
    struct Hook {
        // The name selects the recorded engine call, and the function hides the hooks' different
        // parameter lists behind the one argument that varies, the origin.
        const char* engine;
        std::function<BOOL(POINTL*)> call;
    } hooks[] = {
        {"EngBitBlt",
         [&](POINTL* o) {
             // 0xF0F0 is PATCOPY, which paints with the brush and needs no source; that is why the
             // source surface may be null.
             return blt(host_.Surface(), nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, brush, o, 0xF0F0);
         }},
        {"EngPaint",
         [&](POINTL* o) { return Entry<PFN_DrvPaint>(INDEX_DrvPaint)(host_.Surface(), nullptr, brush, o, 13); }},
        {"EngFillPath",
         [&](POINTL* o) {
             return Entry<PFN_DrvFillPath>(INDEX_DrvFillPath)(host_.Surface(), path, nullptr, brush, o, 13,
                                                              FP_WINDINGMODE);
         }},
        {"EngStrokePath",
         [&](POINTL* o) {
             // Mix 13, here and in the other path and paint hooks, is R2_COPYPEN: the brush colour
             // replaces what is there.
             return Entry<PFN_DrvStrokePath>(INDEX_DrvStrokePath)(host_.Surface(), path, nullptr, nullptr, brush, o,
                                                                  nullptr, 13);
         }},
        {"EngStrokeAndFillPath",
         [&](POINTL* o) {
             return Entry<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath)(
                 host_.Surface(), path, nullptr, nullptr, brush, nullptr, brush, o, 13, FP_ALTERNATEMODE);
         }},
        {"EngGradientFill",
         [&](POINTL* o) {
             return Entry<PFN_DrvGradientFill>(INDEX_DrvGradientFill)(host_.Surface(), nullptr, nullptr, corners, 2,
                                                                      &mesh, 1, &rect, o, GRADIENT_FILL_RECT_H);
         }},
    };
    struct Case {
        POINTL* origin;
        const char* want;
    };
    POINTL inside = {5, 7}, negative = {-3, 7};
    for (const Hook& hook : hooks)
        for (const Case& c :
             {Case{&inside, "origin=5,7"}, Case{&negative, "origin=-3,7"}, Case{nullptr, "origin=null"}}) {
            // One call per hook is required, so a hook that split its drawing or fell back to
            // another engine function would fail here.
            auto calls = Calls(hook.engine, [&] { EXPECT_TRUE(hook.call(c.origin)); });
            ASSERT_EQ(calls.size(), 1u) << hook.engine;
            EXPECT_NE(calls[0].find(c.want), std::string::npos) << calls[0];
        }
    // A surface the driver does not own is drawn by the engine as asked, without an error.
    HSURF handle = reinterpret_cast<HSURF>(EngCreateBitmap({4, 4}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr));
    SURFOBJ* foreign = EngLockSurface(handle);
    // A marker value: if it is still there after the call, nothing on the way set an error for the
    // foreign surface.
    SetLastError(1234);
    POINTL origin = {9, 9};
    auto b = Calls("EngBitBlt", [&] {
        EXPECT_TRUE(blt(foreign, nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, brush, &origin, 0xF0F0));
    });
    EXPECT_EQ(GetLastError(), 1234u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(b[0].find("origin=9,9"), std::string::npos);
    // 0x56 is the low byte of the brush colour 0x123456, which shows that the engine really
    // painted and was not merely called.
    EXPECT_EQ(static_cast<BYTE*>(foreign->pvScan0)[0], 0x56);
    EngUnlockSurface(foreign);
    EngDeleteSurface(handle);
}

// ---- text capture -------------------------------------------------------------------------------

struct CaptureCase {
    // One text and the three settings that decide whether it becomes a record. Type 0 means that
    // no record may appear and the text must be drawn; the payload is then not looked at.
    const char* name;
    std::u16string text;
    BYTE magnetic, ic, inlineMethod;
    DWORD type;                 // 0: printed, not captured
    std::vector<BYTE> payload;  // when captured
};

std::vector<BYTE> Bytes(const std::string& s)
{
    return std::vector<BYTE>(s.begin(), s.end());
}

TEST_F(DrawTest, CaptureFormsFollowTheirSettings)
{
    // Eighty digits after the selector, of which the track 1 record keeps 76.
    const std::u16string track80 = u"~?1" + std::u16string(80, u'7');
    // The 78 characters between % and ? stay whole, but arrive as JR_MAG_TRACK1_C instead of
    // JR_MAG_TRACK1.
    const std::u16string sentinel78 = u"~1%" + std::u16string(78, u'A') + u"?";
    // DEL serves as both start and end sentinel in the track 3 case and is not part of the
    // payload.
    const std::u16string del = u"\x7F";
    // In the "~?" form the third character is the selector and the rest is data: "~?2123" puts 123
    // on track 2. In the JIS case U+FF71 and U+FF72 become 0xB1 and 0xB2, wrapped in shift-out
    // 0x0E and shift-in 0x0F, before the plain A. Its literal is split because the A would
    // otherwise be read as another hex digit of the escape.
    const CaptureCase cases[] = {
        {"user data", u"~?@hello", 0, 0, 0, JR_USER_DATA, Bytes("hello")},
        {"too short", u"~?@", 0, 0, 0, 0, {}},
        {"IC1 on", u"~?4ABC", 0, 16, 0, JR_IC1_DATA, Bytes("ABC")},
        {"IC1 with IC0 setting", u"~?4ABC", 0, 32, 0, 0, {}},
        {"IC0 on", u"~?5XY", 0, 48, 0, JR_IC0_DATA, Bytes("XY")},
        {"track 1 cut at 76", track80, 16, 0, 1, JR_MAG_TRACK1, std::vector<BYTE>(76, '7')},
        {"track 1 needs inline 1", track80, 16, 0, 2, 0, {}},
        {"track 1 needs magnetic", track80, 0, 0, 1, 0, {}},
        {"track 2", u"~?2123", 17, 0, 1, JR_MAG_TRACK2, Bytes("123")},
        {"track 3 B", u"~?7ZZ", 16, 0, 1, JR_MAG_TRACK3_B, Bytes("ZZ")},
        {"control", u"~??ctl", 16, 0, 0, JR_MAG_CONTROL, Bytes("ctl")},
        {"control off", u"~??ctl", 0, 0, 0, 0, {}},
        {"JIS shifts",
         u"~?0\xFF71\xFF72"
         u"A",
         16,
         0,
         0,
         JR_MAG_JIS,
         {0x0E, 0xB1, 0xB2, 0x0F, 0x41}},
        {"unknown selector", u"~?Xabc", 16, 16, 1, 0, {}},
        {"sentinel track 1", u"~1%ABC?", 0, 0, 2, JR_MAG_TRACK1, Bytes("ABC")},
        {"sentinel without end", u"~1%ABC", 0, 0, 2, 0, {}},
        {"sentinel DEL track 3", u"~3" + del + u"XY" + del, 0, 0, 2, JR_MAG_TRACK3_B, Bytes("XY")},
        {"sentinel long track 1", sentinel78, 0, 0, 2, JR_MAG_TRACK1_C, std::vector<BYTE>(78, 'A')},
        {"sentinel form with inline 3", u"~1%ABC?", 0, 0, 3, 0, {}},
        {"equals track 2", u"~2=12345", 0, 0, 3, JR_MAG_TRACK2, Bytes("12345")},
        {"equals needs =", u"~2:12345", 0, 0, 3, 0, {}},
        {"inline off", u"~2=12345", 16, 0, 0, 0, {}},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier jobs are dropped so that LastJobRecords can only find this case's job. The three
        // settings are written in every round, as copy_ keeps the values of the round before.
        QvClearSpooledJobs();
        copy_.devmode.side = 0;  // nothing but the records under test
        copy_.devmode.magnetic = c.magnetic;
        copy_.devmode.IC = c.ic;
        copy_.devmode.encode.inlineMethod = c.inlineMethod;
        Enable();
        std::vector<std::string> drawn;
        ASSERT_TRUE(host_.PrintDocument(u"capture", 1, [&](SURFOBJ*, int) {
            // TextOut must succeed whether the text is captured or printed; only the recorded
            // engine calls tell the two apart.
            drawn = Calls("EngTextOut", [&] { EXPECT_TRUE(host_.TextOut(10, 10, c.text, Font(-20), 0x0000FF)); });
        }));
        std::vector<Record> records = LastJobRecords();
        // Skips the records that frame a job and stops at the first other one. For a text that is
        // not captured there must be none at all.
        auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) {
            return r.head.type != JR_JOB_HEADER && r.head.type != JR_SETTING_LIST && r.head.type != JR_PAGE_END &&
                   r.head.type != JR_JOB_END;
        });
        if (c.type == 0) {
            EXPECT_EQ(found, records.end());
            EXPECT_EQ(drawn.size(), 1u);  // printed as text
        } else {
            // Must be an ASSERT, since the iterator is dereferenced next. Leaving here skips the
            // Disable below, which TearDown makes up for.
            ASSERT_NE(found, records.end());
            EXPECT_EQ(found->head.type, c.type);
            EXPECT_EQ(found->payload, c.payload);
            EXPECT_TRUE(drawn.empty());
        }
        host_.Disable();
    }
}

TEST_F(DrawTest, CaptureWhoseRecordCannotBeWrittenFailsTheText)
{
    copy_.devmode.side = 0;
    Enable();
    ASSERT_TRUE(host_.StartDoc(u"capture"));
    ASSERT_TRUE(host_.StartPage());
    // Set only after the document and page have started, so that their own writes succeed and the
    // failure falls on the captured text.
    QvSetWriteFault({QvWriteFault::Fail, 0, true, ERROR_WRITE_FAULT});
    // A record too long for the output buffer goes to the spooler at once, and fails there.
    std::u16string big = u"~?@" + std::u16string(70000, u'x');
    EXPECT_FALSE(host_.TextOut(0, 0, big, Font(-10), 0));
    // The fault is taken away before the document ends, so neither that nor a later test runs into
    // it.
    QvSetWriteFault({});
    host_.EndDoc(true);
}

// ---- layered text -------------------------------------------------------------------------------

TEST_F(DrawTest, BlackTextGoesToTheBlackLayersAndUvTextOnlyToTheUvLayer)
{
    // Both byte orders of the surface: the UV text colour is compared in the palette's order.
    for (DWORD pixelOrder : {0u, 1u}) {
        SCOPED_TRACE(pixelOrder);
        QvClearSpooledJobs();
        const bool rgb = pixelOrder == 0;
        // A pixel of this application colour, in the surface's byte order.
        auto is = [rgb](COLORREF c) {
            // The colour is taken apart as a COLORREF, red in the low byte, and compared with the
            // pixel's first and third byte swapped when pixelOrder is 1. Both captures are copies,
            // so the returned test can outlive this call.
            return [rgb, c](const BYTE* p) {
                const BYTE r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
                return rgb ? p[0] == r && p[1] == g && p[2] == b : p[0] == b && p[1] == g && p[2] == r;
            };
        };
        copy_.devmode.pixelOrder = pixelOrder;
        copy_.devmode.side = 16;
        copy_.devmode.sideA.mode = 17;  // YMC + UV, UV from text
        copy_.devmode.sideA.uv_mode = 17;
        // As a COLORREF this is RGB(255, 0, 0), the colour in which the UV text is drawn below.
        copy_.devmode.sideA.uv_text = 0x0000FF;  // red in byte 0, then green, then blue
        Enable();
        ASSERT_TRUE(host_.StartDoc(u"layers"));
        ASSERT_TRUE(host_.StartPage());
        // The blue has to reach beyond the text on every side: each black pixel then has blue
        // under it, and the blue count of layer 2 can equal the black count.
        ASSERT_TRUE(host_.FillRect({0, 0, 200, 60}, RGB(0, 0, 255)));
        ASSERT_TRUE(host_.TextOut(10, 10, u"Black", Font(-30), RGB(0, 0, 0)));
        int black0 = Count(0, Black), black1 = Count(1, Black);
        // Without a lower bound the equalities that follow would also hold if no text had been
        // drawn at all. The limit of 50 further down does the same for the UV and green text.
        EXPECT_GT(black0, 100);
        EXPECT_EQ(black1, black0);
        // Under the text, layer 2 keeps the blue that was there; elsewhere the layers stay white.
        EXPECT_EQ(Count(2, is(RGB(0, 0, 255))), black0);
        // (5, 5) lies inside the blue rectangle but left of and above the text, so layer 0 is
        // coloured there while layer 1 is untouched.
        EXPECT_TRUE(White(1, 5, 5));
        EXPECT_FALSE(White(0, 5, 5));

        // Text in the UV text colour lands in layer 4 only.
        ASSERT_TRUE(host_.TextOut(10, 100, u"UV", Font(-30), RGB(255, 0, 0)));
        int uv = Count(4, is(RGB(255, 0, 0)));
        EXPECT_GT(uv, 50);
        EXPECT_EQ(Count(0, is(RGB(255, 0, 0))), 0);
        // Other colours print as they are and touch no extra layer.
        ASSERT_TRUE(host_.TextOut(10, 150, u"Green", Font(-30), RGB(0, 255, 0)));
        EXPECT_GT(Count(0, is(RGB(0, 255, 0))), 50);
        // Still the count taken after the black text: neither the UV nor the green text added to
        // the black layer.
        EXPECT_EQ(Count(1, Black), black0);
        EXPECT_EQ(Count(4, is(RGB(0, 255, 0))), 0);
        ASSERT_TRUE(host_.SendPage());
        ASSERT_TRUE(host_.EndDoc());
        // The UV plane is made of exactly the UV text.
        std::vector<Record> records = LastJobRecords();
        auto plane =
            std::find_if(records.begin(), records.end(), [](const Record& r) { return r.head.type == JR_UV_PLANE; });
        ASSERT_NE(plane, records.end());
        // A plane has one byte per printer pixel, 255 for ink, so its count can be set against the
        // pixels counted on layer 4. Comparing numbers leaves out where on the plane the text
        // lands.
        EXPECT_EQ(std::count(plane->payload.begin(), plane->payload.end(), 255), uv);
        host_.Disable();
    }
}

// ---- a drawn page through composition -----------------------------------------------------------

uint64_t Digest(const std::vector<BYTE>& bytes)
{
    // Each byte is XORed in and the sum multiplied, wrapping modulo 2^64, so the order of the
    // bytes matters. The start value and the multiplier are part of the digest expected below;
    // changing either changes that number.
    uint64_t h = 1469598103934665603ull;
    for (BYTE b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// One-sided YMCK with K from black text, the planes neither corrected nor masked.
void BlackFromText(settings::WorkingCopy& copy)
{
    copy.devmode.side = 16;
    copy.devmode.sideA.mode = 3;
    copy.devmode.sideA.k_mode = 16;
    copy.devmode.color.flag = 0;
    copy.devmode.lut.flag = 0;
    copy.devmode.area.flag = 0;
}

TEST_F(DrawTest, DrawnPageComposesIntoItsPlanes)
{
    BlackFromText(copy_);
    Enable();
    // Stops the test early if the width differs, because the checks below use surface coordinates
    // directly as plane coordinates.
    ASSERT_EQ(host_.Surface()->sizlBitmap.cx, 2072);  // landscape: surface and plane coincide
    // A photo: a 64 x 32 DIB (bottom-up B, G, R) with a blue ramp, stretched ten times.
    std::vector<BYTE> photo(64 * 3 * 32);
    // A row is 64 x 3 = 192 bytes, already a multiple of four, so the DIB needs no padding. All
    // rows are alike, so the bottom-up order does not affect the expected values.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            BYTE* p = &photo[(static_cast<size_t>(y) * 64 + x) * 3];
            p[0] = static_cast<BYTE>(x * 4), p[1] = 0x40, p[2] = 0x10;
        }
    // Stay at -1 until a black pixel is found on layer 1, where black text goes. The search runs
    // inside the drawing callback, while the page is still on the surface.
    LONG textX = -1, textY = -1;
    ASSERT_TRUE(host_.PrintDocument(u"page", 1, [&](SURFOBJ*, int) {
        EXPECT_TRUE(host_.StretchDIBits({1000, 600, 1640, 920}, {0, 0, 64, 32}, 64, 32, photo.data()));
        EXPECT_TRUE(host_.FillRect({100, 100, 300, 200}, RGB(255, 0, 0)));
        EXPECT_TRUE(host_.FrameRect({50, 50, 600, 400}, RGB(0, 0, 255)));
        EXPECT_TRUE(host_.LineTo(50, 500, 900, 500, RGB(0, 128, 0)));
        EXPECT_TRUE(host_.TextOut(120, 300, u"QV-4100 カード", Font(-48, u"ＭＳ ゴシック"), RGB(0, 0, 0)));
        // A pixel of the text, to find in the planes.
        for (LONG y = 300; y < 360 && textX < 0; ++y)
            for (LONG x = 120; x < 600 && textX < 0; ++x)
                if (Black(Pixel(1, x, y))) textX = x, textY = y;
    }));
    // A negative position would be used as an index into the planes.
    ASSERT_GE(textX, 0);
    std::vector<Record> records = LastJobRecords();
    std::map<DWORD, std::vector<BYTE>> planes;
    // Keyed by type, so a second record of one type would replace the first; with one page of one
    // side each plane comes once.
    for (const Record& r : records)
        planes[r.head.type] = r.payload;
    // A missing plane gives an empty entry here and fails the size check, which keeps the
    // unchecked indexing below within the planes.
    for (DWORD type : {JR_PLANE_1, JR_PLANE_2, JR_PLANE_3, JR_PLANE_K})
        ASSERT_EQ(planes[type].size(), kPlaneBytes);
    auto at = [&](DWORD type, LONG x, LONG y) { return planes[type][static_cast<size_t>(y) * kPlaneColumns + x]; };
    // Ink: yellow from blue, magenta from green, cyan from red (all inverted).
    struct Expect {
        const char* what;
        LONG x, y;
        // Ink is 255 minus light. The photo's right end at x = 1639 comes from source column (1639
        // - 1000) / 10 = 63, whose blue is 63 x 4 = 252, leaving yellow 3. The line's green of 128
        // leaves magenta 127.
        BYTE yellow, magenta, cyan, black;
    } expects[] = {
        {"white", 10, 10, 0, 0, 0, 0},
        {"red rectangle", 150, 150, 255, 255, 0, 0},
        {"blue frame", 300, 50, 0, 255, 255, 0},
        {"green line", 400, 500, 255, 127, 255, 0},
        {"black text: K only", textX, textY, 0, 0, 0, 255},
        {"photo's left", 1000, 700, 255, 255 - 0x40, 255 - 0x10, 0},
        {"photo's right", 1639, 700, 255 - 252, 255 - 0x40, 255 - 0x10, 0},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(at(JR_PLANE_1, e.x, e.y), e.yellow);
        EXPECT_EQ(at(JR_PLANE_2, e.x, e.y), e.magenta);
        EXPECT_EQ(at(JR_PLANE_3, e.x, e.y), e.cyan);
        EXPECT_EQ(at(JR_PLANE_K, e.x, e.y), e.black);
    }
    // The whole page, fixed fonts and all, comes out the same on every machine.
    std::vector<BYTE> all;
    // The planes are joined in this fixed order, since the digest depends on it. It tells only
    // that some byte changed; the points checked above help to find where.
    for (DWORD type : {JR_PLANE_1, JR_PLANE_2, JR_PLANE_3, JR_PLANE_K})
        all.insert(all.end(), planes[type].begin(), planes[type].end());
    EXPECT_EQ(Digest(all), 14509912787151366040ull);
}

// Black text a page left on the text layers is no part of the next page's K, even under black
// the next page draws there and where the next page's text reaches rows above and below it.
TEST_F(DrawTest, TextOfAPageStaysOutOfTheNext)
{
    BlackFromText(copy_);
    Enable();
    // Prints a fresh job and returns the K plane of its pages in the order of their records.
    // Clearing the old jobs keeps one run's planes out of the next.
    const auto blackPlanes = [&](int pages, const std::function<void(int)>& draw) {
        QvClearSpooledJobs();
        EXPECT_TRUE(host_.PrintDocument(u"pages", pages, [&](SURFOBJ*, int page) { draw(page); }));
        std::vector<std::vector<BYTE>> planes;
        for (const Record& r : LastJobRecords())
            if (r.head.type == JR_PLANE_K) planes.push_back(r.payload);
        return planes;
    };
    // The black rectangle covers x 550 to 900 and y 250 to 400, over the place where the first
    // page writes "Old", and the two texts lie above and below it. Old text left on the text layer
    // would thus meet black on the page and sit between rows in use.
    const auto later = [&] {
        EXPECT_TRUE(host_.TextOut(100, 100, u"New", Font(-40), RGB(0, 0, 0)));
        EXPECT_TRUE(host_.TextOut(100, 500, u"New", Font(-40), RGB(0, 0, 0)));
        EXPECT_TRUE(host_.FillRect({550, 250, 900, 400}, RGB(0, 0, 0)));  // black, but no text
    };
    // The reference: the same drawing as a job's only page, with no page before it in the job.
    const std::vector<std::vector<BYTE>> alone = blackPlanes(1, [&](int) { later(); });
    const std::vector<std::vector<BYTE>> both = blackPlanes(2, [&](int page) {
        if (page == 1)
            EXPECT_TRUE(host_.TextOut(600, 300, u"Old", Font(-40), RGB(0, 0, 0)));
        else
            later();
    });
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_EQ(both.size(), 2u);
    // An empty K plane on both sides would make the comparison below pass without proving
    // anything.
    EXPECT_NE(std::count(alone[0].begin(), alone[0].end(), 255), 0);
    EXPECT_TRUE(both[1] == alone[0]) << "the first page's text reached the second page's K";
    // The first page holds only "Old", so its K must differ from the reference; otherwise there
    // might have been nothing to leak into the second page.
    EXPECT_FALSE(both[0] == alone[0]);
}

}  // namespace
}  // namespace rendertest
