// Text output: tilde strings that match a capture form become magnetic, IC or user-data records
// instead of print; other text is drawn, and black text and text in the side's UV text colour
// are also copied into the surface's extra layers for the page composition.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hooks.h"

namespace render {

namespace {

constexpr int kBlackTextLayer = 1;
constexpr int kUnderTextLayer = 2;
constexpr int kUvTextLayer = 4;

bool MagneticOn(const settings::CardDevMode& dm)
{
    return dm.magnetic == 16 || dm.magnetic == 17;
}
bool Ic1On(const settings::CardDevMode& dm)
{
    return dm.IC == 16 || dm.IC == 17 || dm.IC == 48 || dm.IC == 49;
}
bool Ic0On(const settings::CardDevMode& dm)
{
    return dm.IC == 32 || dm.IC == 33 || dm.IC == 48 || dm.IC == 49;
}

// The JIS form: half-width katakana shifted out (0Eh) into A1h..DFh, everything else shifted in
// (0Fh) as its low byte; at most 69 bytes.
std::vector<BYTE> JisBytes(std::u16string_view data)
{
    constexpr size_t kMax = 69;
    std::vector<BYTE> out;
    bool shifted = false;
    for (char16_t c : data.substr(0, std::min(data.size(), kMax))) {
        if (out.size() >= kMax) break;
        if (c >= 0xFF61 && c <= 0xFF9F) {
            if (!shifted) {
                out.push_back(0x0E);
                shifted = true;
                if (out.size() >= kMax) break;
            }
            out.push_back(static_cast<BYTE>(((c & 0xFF) - 0x40) | 0x80));
        } else {
            if (shifted) {
                out.push_back(0x0F);
                shifted = false;
                if (out.size() >= kMax) break;
            }
            out.push_back(static_cast<BYTE>(c));
        }
    }
    return out;
}

std::vector<BYTE> LowBytes(std::u16string_view data, size_t limit)
{
    std::vector<BYTE> out;
    for (char16_t c : data.substr(0, std::min(data.size(), limit)))
        out.push_back(static_cast<BYTE>(c));
    return out;
}

struct Capture {
    bool matched = false;
    DWORD type = 0;
    std::vector<BYTE> payload;
};

Capture QuestionForm(std::u16string_view s, const settings::CardDevMode& dm)
{
    const bool inlineQuestion = dm.encode.inlineMethod == 1 && MagneticOn(dm);
    std::u16string_view data = s.substr(3);
    struct Row {
        char16_t selector;
        DWORD type;
        size_t limit;
        bool (*allowed)(const settings::CardDevMode&, bool);
    };
    static const Row kRows[] = {
        {u'1', jobstream::JR_MAG_TRACK1, 76, [](const settings::CardDevMode&, bool q) { return q; }},
        {u'2', jobstream::JR_MAG_TRACK2, 37, [](const settings::CardDevMode&, bool q) { return q; }},
        {u'3', jobstream::JR_MAG_TRACK3, 104, [](const settings::CardDevMode&, bool q) { return q; }},
        {u'4', jobstream::JR_IC1_DATA, SIZE_MAX, [](const settings::CardDevMode& d, bool) { return Ic1On(d); }},
        {u'5', jobstream::JR_IC0_DATA, SIZE_MAX, [](const settings::CardDevMode& d, bool) { return Ic0On(d); }},
        {u'6', jobstream::JR_MAG_TRACK1_B, 69, [](const settings::CardDevMode&, bool q) { return q; }},
        {u'7', jobstream::JR_MAG_TRACK3_B, 69, [](const settings::CardDevMode&, bool q) { return q; }},
        {u'8', jobstream::JR_MAG_TRACK1_C, 79, [](const settings::CardDevMode&, bool q) { return q; }},
        {u'9', jobstream::JR_MAG_TRACK3_C, 79, [](const settings::CardDevMode&, bool q) { return q; }},
        {u'?', jobstream::JR_MAG_CONTROL, SIZE_MAX, [](const settings::CardDevMode& d, bool) { return MagneticOn(d); }},
        {u'@', jobstream::JR_USER_DATA, SIZE_MAX, [](const settings::CardDevMode&, bool) { return true; }},
    };
    Capture capture;
    if (s[2] == u'0') {
        if (!MagneticOn(dm)) return capture;
        return {true, jobstream::JR_MAG_JIS, JisBytes(data)};
    }
    for (const Row& row : kRows)
        if (row.selector == s[2]) {
            if (!row.allowed(dm, inlineQuestion)) return capture;
            return {true, row.type, LowBytes(data, row.limit)};
        }
    return capture;
}

// "~" track, start sentinel, data, end sentinel.
Capture SentinelForm(std::u16string_view s)
{
    Capture capture;
    if (s.size() < 5) return capture;
    constexpr char16_t kDel = 0x7F;
    struct Row {
        char16_t track, start, end;
        DWORD type;
        size_t limit;
    };
    static const Row kRows[] = {
        {u'1', u'%', u'?', jobstream::JR_MAG_TRACK1, 76},   {u'1', kDel, kDel, jobstream::JR_MAG_TRACK1_B, 69},
        {u'2', u';', u'?', jobstream::JR_MAG_TRACK2, 37},   {u'3', u';', u'?', jobstream::JR_MAG_TRACK3, 104},
        {u'3', u'%', u'?', jobstream::JR_MAG_TRACK3_C, 79}, {u'3', kDel, kDel, jobstream::JR_MAG_TRACK3_B, 69},
    };
    std::u16string_view data = s.substr(3, s.size() - 4);
    for (const Row& row : kRows) {
        if (row.track != s[1] || row.start != s[2] || row.end != s.back()) continue;
        // A track-1 string too long for its standard record goes in the long form.
        if (row.type == jobstream::JR_MAG_TRACK1 && data.size() > 76)
            return {true, jobstream::JR_MAG_TRACK1_C, LowBytes(data, 79)};
        return {true, row.type, LowBytes(data, row.limit)};
    }
    return capture;
}

Capture EqualsForm(std::u16string_view s)
{
    Capture capture;
    if (s[2] != u'=') return capture;
    std::u16string_view data = s.substr(3);
    switch (s[1]) {
        case u'1':
            return {true, jobstream::JR_MAG_TRACK1, LowBytes(data, 76)};
        case u'2':
            return {true, jobstream::JR_MAG_TRACK2, LowBytes(data, 37)};
        case u'3':
            return {true, jobstream::JR_MAG_TRACK3, LowBytes(data, 104)};
        default:
            return capture;
    }
}

// A layer-0 rectangle and its copies in the other layers, byte by byte.
struct LayerBox {
    BYTE* bits;
    LONG stride, layerRows;
    RECTL box;
    BYTE* Row(int layer, LONG y) const
    {
        return bits + (static_cast<intptr_t>(layer) * layerRows + y) * stride + static_cast<intptr_t>(box.left) * 3;
    }
    size_t RowBytes() const { return static_cast<size_t>(box.right - box.left) * 3; }
};

// Where the text can draw: its background box, opaque and extra rectangles, widened by the
// widest glyph for overhangs.
RECTL TextBounds(STROBJ* string, FONTOBJ* font, RECTL* extra, RECTL* opaque)
{
    RECTL box = string->rclBkGround;
    auto add = [&box](const RECTL& r) {
        box.left = std::min({box.left, r.left, r.right}), box.right = std::max({box.right, r.left, r.right});
        box.top = std::min({box.top, r.top, r.bottom}), box.bottom = std::max({box.bottom, r.top, r.bottom});
    };
    if (opaque != nullptr) add(*opaque);
    for (RECTL* r = extra; r != nullptr && (r->left != r->right || r->top != r->bottom); ++r)
        add(*r);
    LONG margin = font != nullptr ? static_cast<LONG>(std::min<ULONG>(font->cxMax, 4096)) : 0;
    margin = std::max<LONG>(margin, box.bottom - box.top);
    return {box.left - margin, box.top - margin, box.right + margin, box.bottom + margin};
}

// The text's bounds inside the clip and layer 0.
RECTL TextBox(const CardPdev& pdev, STROBJ* string, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque)
{
    RECTL box = TextBounds(string, font, extra, opaque);
    RECTL limit = pdev.layerRect;
    if (clip != nullptr && clip->iDComplexity != DC_TRIVIAL) {
        limit.left = std::max(limit.left, clip->rclBounds.left), limit.top = std::max(limit.top, clip->rclBounds.top);
        limit.right = std::min(limit.right, clip->rclBounds.right);
        limit.bottom = std::min(limit.bottom, clip->rclBounds.bottom);
    }
    box = {std::max(box.left, limit.left), std::max(box.top, limit.top), std::min(box.right, limit.right),
           std::min(box.bottom, limit.bottom)};
    if (box.left >= box.right || box.top >= box.bottom) box = {0, 0, 0, 0};
    return box;
}

// The side's UV text colour as a colour index of the surface, when this page takes UV from text.
bool UvTextColour(const CardPdev& pdev, ULONG* colour)
{
    const settings::CardDevMode& dm = Settings(pdev).devmode;
    int sideNumber = 1;
    int pageCase = PageCaseOf(dm, pdev.pageNumber, &sideNumber);
    if (pageCase != 5 && pageCase != 6 && pageCase != 7) return false;
    const settings::SideSettings& side = sideNumber == 1 ? dm.sideA : dm.sideB;
    if (side.uv_mode != 17 && side.uv_mode != 19) return false;
    // The setting holds red, green, blue in bytes 0..2; the palette decides the index's order.
    DWORD rgb = side.uv_text & 0xFFFFFF;
    *colour = pdev.colourMode == kColourRGB ? rgb : ((rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16));
    return true;
}

enum class Layering { Black, Uv };

// The rows of one layer never overlap another's, and every byte is stored whether it changes or
// not, so that the compiler moves whole vectors: a page of text rows byte by byte was a good part
// of drawing the card. Black text (any byte that is not white) goes to the black text layer, what
// was under it to the under-text layer, and layer 0 keeps it over what was there.
void SplitBlackTextRow(BYTE* __restrict page, const BYTE* __restrict before, BYTE* __restrict black,
                       BYTE* __restrict under, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        const BYTE drawn = page[i];
        const bool ink = drawn != 0xFF;
        under[i] = ink ? before[i] : under[i];
        black[i] = ink ? drawn : black[i];
        page[i] = ink ? drawn : before[i];
    }
}

// UV text goes to the UV text layer only: layer 0 gets back what was there.
void SplitUvTextRow(BYTE* __restrict page, const BYTE* __restrict before, BYTE* __restrict uv, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        const BYTE drawn = page[i];
        uv[i] = drawn != 0xFF ? drawn : uv[i];
        page[i] = before[i];
    }
}

BOOL LayeredText(CardPdev& pdev, Layering kind, SURFOBJ* target, STROBJ* string, FONTOBJ* font, CLIPOBJ* clip,
                 RECTL* extra, RECTL* opaque, BRUSHOBJ* foreground, BRUSHOBJ* opaqueBrush, POINTL* origin, MIX mix)
{
    LayerBox layers{static_cast<BYTE*>(target->pvScan0), target->lDelta, pdev.bandHeight,
                    TextBox(pdev, string, font, clip, extra, opaque)};
    const LONG rows = layers.box.bottom - layers.box.top;
    if (rows <= 0 || target->lDelta <= 0)
        return EngTextOut(target, string, font, clip, extra, opaque, foreground, opaqueBrush, origin, mix);
    const size_t rowBytes = layers.RowBytes();
    std::unique_ptr<BYTE[]> saved(new (std::nothrow) BYTE[rowBytes * static_cast<size_t>(rows)]);
    if (saved == nullptr) {
        if (kind == Layering::Uv) return FALSE;
        return EngTextOut(target, string, font, clip, extra, opaque, foreground, opaqueBrush, origin, mix);
    }
    for (LONG y = 0; y < rows; ++y) {
        BYTE* row = layers.Row(0, layers.box.top + y);
        std::memcpy(&saved[static_cast<size_t>(y) * rowBytes], row, rowBytes);
        std::memset(row, 0xFF, rowBytes);
    }
    BOOL drawn = EngTextOut(target, string, font, clip, extra, opaque, foreground, opaqueBrush, origin, mix);
    if (drawn && kind == Layering::Black) {
        OpenLayerRows(pdev, kBlackTextLayer, layers.box.top, layers.box.bottom);
        OpenLayerRows(pdev, kUnderTextLayer, layers.box.top, layers.box.bottom);
    }
    if (drawn && kind == Layering::Uv) OpenLayerRows(pdev, kUvTextLayer, layers.box.top, layers.box.bottom);
    for (LONG y = 0; y < rows; ++y) {
        const LONG at = layers.box.top + y;
        const BYTE* before = &saved[static_cast<size_t>(y) * rowBytes];
        if (!drawn) {
            std::memcpy(layers.Row(0, at), before, rowBytes);
            continue;
        }
        if (kind == Layering::Black)
            SplitBlackTextRow(layers.Row(0, at), before, layers.Row(kBlackTextLayer, at),
                              layers.Row(kUnderTextLayer, at), rowBytes);
        else
            SplitUvTextRow(layers.Row(0, at), before, layers.Row(kUvTextLayer, at), rowBytes);
    }
    return drawn;
}

}  // namespace

int CaptureText(CardPdev& pdev, std::u16string_view s)
{
    if (s.size() < 4 || s[0] != u'~') return 0;
    const settings::CardDevMode& dm = Settings(pdev).devmode;
    Capture capture;
    if (s[1] == u'?')
        capture = QuestionForm(s, dm);
    else if (dm.encode.inlineMethod == 2)
        capture = SentinelForm(s);
    else if (dm.encode.inlineMethod == 3)
        capture = EqualsForm(s);
    if (!capture.matched) return 0;
    if (pdev.outputSuppressed) return 1;
    return WriteRecord(pdev, capture.payload.data(), static_cast<DWORD>(capture.payload.size()), capture.type) ? 1 : -1;
}

}  // namespace render

using namespace render;

BOOL DrvTextOut(SURFOBJ* target, STROBJ* string, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque,
                BRUSHOBJ* foreground, BRUSHOBJ* opaqueBrush, POINTL* origin, MIX mix)
{
    CardPdev* pdev = HookContext(target);
    if (pdev == nullptr)
        return EngTextOut(target, string, font, clip, extra, opaque, foreground, opaqueBrush, origin, mix);
    if (!BandActive(*pdev) || pdev->surfaceKind != 1 || target->hsurf != pdev->surface) return TRUE;
    POINTL relative = origin != nullptr ? BandRelative(*pdev, *origin) : POINTL{0, 0};
    POINTL* bandOrigin = origin != nullptr ? &relative : nullptr;
    if (string != nullptr && string->pwszOrg != nullptr) {
        std::u16string_view text(reinterpret_cast<const char16_t*>(string->pwszOrg), string->cGlyphs);
        int captured = CaptureText(*pdev, text);
        // A card whose data could not be written must not print as if it had been encoded.
        if (captured != 0) return captured > 0 ? TRUE : FALSE;
    }
    if (string != nullptr) {
        const RECTL bounds = TextBounds(string, font, extra, opaque);
        OpenRowsFor(*pdev, target, clip, &bounds);
    }
    if (string == nullptr || foreground == nullptr)
        return EngTextOut(target, string, font, clip, extra, opaque, foreground, opaqueBrush, bandOrigin, mix);
    ULONG uvColour = 0;
    if (foreground->iSolidColor == 0)
        return LayeredText(*pdev, Layering::Black, target, string, font, clip, extra, opaque, foreground, opaqueBrush,
                           bandOrigin, mix);
    if (UvTextColour(*pdev, &uvColour) && foreground->iSolidColor == uvColour)
        return LayeredText(*pdev, Layering::Uv, target, string, font, clip, extra, opaque, foreground, opaqueBrush,
                           bandOrigin, mix);
    return EngTextOut(target, string, font, clip, extra, opaque, foreground, opaqueBrush, bandOrigin, mix);
}
