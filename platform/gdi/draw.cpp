// The graphics engine's drawing on 24-bit surfaces: blits with ternary raster operations, brushes
// and masks, stretching, parallelogram blits, alpha and transparent blits, gradients, lines,
// paths, painting and text, all through the shared drawing core. Every call is recorded (in
// recording mode) with its main arguments, so tests can see what a driver asked for.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine_internal.h"
#include "objects.h"
#include "windows.h"

namespace raster = qvplat::raster;
using qvgdi::Format;

namespace {

// Accepts a surface only if it is 24 bits per pixel, has memory and has a positive size; on false
// the canvas is left as it was. The row step lDelta is passed on with its sign, so a surface whose
// rows run upwards in memory works the same way. The drawing calls below run this before they
// touch a pixel and return FALSE when it fails.
bool SurfaceCanvas(const SURFOBJ* surface, raster::Canvas& canvas)
{
    if (surface == nullptr || surface->iBitmapFormat != BMF_24BPP || surface->pvScan0 == nullptr ||
        surface->sizlBitmap.cx <= 0 || surface->sizlBitmap.cy <= 0)
        return false;
    canvas = {static_cast<BYTE*>(surface->pvScan0), surface->lDelta, surface->sizlBitmap.cx, surface->sizlBitmap.cy};
    return true;
}

// Turns a clip object into the form the drawing core takes. No clip, or a trivial one, means the
// whole canvas. A complex clip brings its rectangle list if Find knows the object; otherwise, as
// for a plain rectangular clip, the bounding rectangle alone limits the drawing.
raster::Clip ClipOf(const raster::Canvas& canvas, CLIPOBJ* clip)
{
    if (clip == nullptr || clip->iDComplexity == DC_TRIVIAL) return raster::Clip(canvas);
    if (clip->iDComplexity == DC_COMPLEX)
        if (qvgdi::ClipObject* own = qvgdi::Find<qvgdi::ClipObject>(clip))
            return raster::Clip(canvas, clip->rclBounds, own->rects);
    return raster::Clip(canvas, clip->rclBounds);
}

// This and the three formatters after it accept null, because the calls build their record text
// before they check their arguments.
std::string Rect(const RECTL* r)
{
    return r == nullptr ? "null" : Format("%d,%d,%d,%d", r->left, r->top, r->right, r->bottom);
}
std::string Point(const POINTL* p)
{
    return p == nullptr ? "null" : Format("%d,%d", p->x, p->y);
}
std::string Adjustment(const COLORADJUSTMENT* ca)
{
    return ca == nullptr ? "null"
                         : Format("gamma=%u,%u,%u white=%u black=%u", ca->caRedGamma, ca->caGreenGamma, ca->caBlueGamma,
                                  ca->caReferenceWhite, ca->caReferenceBlack);
}
std::string Brush(const BRUSHOBJ* brush)
{
    return brush == nullptr ? "null" : Format("%#x", brush->iSolidColor);
}

// A colour translation resolved once per call: the engine's own red-blue exchange is applied
// directly, a foreign one through XLATEOBJ_iXlate.
class Translator {
public:
    // Sorts the translation into one of three cases: none, the engine's own object with its swap
    // flag, or a foreign object kept by pointer. The foreign pointer is borrowed, so a Translator
    // must not outlive the call it was made for.
    explicit Translator(XLATEOBJ* xlate)
    {
        if (xlate == nullptr || (xlate->flXlate & XO_TRIVIAL)) return;
        trivial_ = false;
        if (const qvgdi::XlateObject* own = qvgdi::Find<qvgdi::XlateObject>(xlate))
            swap_ = own->swap;
        else
            foreign_ = xlate;
    }
    // An own object that does not swap counts as trivial too, which lets such calls take the plain
    // copy paths.
    bool Trivial() const { return trivial_ || (foreign_ == nullptr && !swap_); }
    // The engine's own translation: none or the red-blue exchange.
    bool Own() const { return foreign_ == nullptr; }
    bool Swaps() const { return !trivial_ && swap_; }
    // Translates one pixel and drops whatever lies above the low 24 bits. The exchange keeps the
    // middle byte and trades the outer two: 0x112233 becomes 0x332211.
    uint32_t operator()(uint32_t c) const
    {
        if (foreign_ != nullptr) return XLATEOBJ_iXlate(foreign_, c) & 0xFFFFFF;
        return swap_ ? (c & 0xFF00) | (c & 0xFF) << 16 | ((c >> 16) & 0xFF) : c & 0xFFFFFF;
    }

private:
    bool trivial_ = true, swap_ = false;
    XLATEOBJ* foreign_ = nullptr;
};

// A brush's colour at a device pixel, from its origin.
struct BrushSampler {
    // Set only for a pattern brush with pixels; while it is null, `solid` is the colour
    // everywhere. The pointer is borrowed from the brush object.
    const qvgdi::BrushObject* pattern = nullptr;
    uint32_t solid = 0;
    POINTL origin = {0, 0};
    BrushSampler(BRUSHOBJ* brush, const POINTL* brushOrigin)
    {
        if (brush == nullptr) return;
        solid = brush->iSolidColor & 0xFFFFFF;
        // A solid colour of 0xFFFFFFFF marks a brush that is not solid. If no pattern can be found
        // for it, or the pattern has no pixels, the sampler falls back to colour 0; without that
        // reset the masked marker would paint as 0xFFFFFF. Ruling out empty patterns here also
        // leaves At a pattern with pixels to index.
        if (brush->iSolidColor == 0xFFFFFFFF) {
            pattern = qvgdi::Find<qvgdi::BrushObject>(brush);
            if (pattern != nullptr && pattern->pattern.empty()) pattern = nullptr;
            if (pattern == nullptr) solid = 0;
        }
        if (brushOrigin != nullptr) origin = *brushOrigin;
    }
    bool Solid() const { return pattern == nullptr; }
    // Repeats the pattern in both directions from the origin. The remainder takes the sign of the
    // dividend in C++, so positions left of or above the origin need the width or height added:
    // with origin 3 and width 8, x = 0 gives -3 and then column 5. The subtraction is done in 64
    // bits so that distant origins do not overflow.
    uint32_t At(LONG x, LONG y) const
    {
        if (pattern == nullptr) return solid;
        LONG px = static_cast<LONG>((static_cast<LONGLONG>(x) - origin.x) % pattern->width);
        LONG py = static_cast<LONG>((static_cast<LONGLONG>(y) - origin.y) % pattern->height);
        if (px < 0) px += pattern->width;
        if (py < 0) py += pattern->height;
        return pattern->pattern[static_cast<size_t>(py) * pattern->width + px];
    }
};

// Paints spans with a brush through a foreground mix (R2 code in the mix's low byte).
void PaintBrushSpan(const raster::Canvas& canvas, const raster::Clip& clip, const BrushSampler& brush, int mix, LONG y,
                    LONG left, LONG right)
{
    // The sixteen R2 codes run from 1 to 16; a mix of 0 or any other value outside that range is
    // painted as a plain copy.
    if (mix < 1 || mix > 16) mix = raster::kMixCopy;
    if (brush.Solid()) {
        raster::PaintSpans(canvas, clip, brush.solid, mix, y, left, right);
        return;
    }
    // A pattern has to be sampled pixel by pixel. The clip hands back only the visible pieces of
    // the span, and the pointer advances three bytes per pixel along with x.
    clip.Spans(y, left, right, [&](LONG row, LONG l, LONG r) {
        BYTE* p = canvas.Pixel(l, row);
        for (LONG x = l; x < r; ++x, p += 3)
            raster::WritePixel(p, raster::ApplyMix(mix, brush.At(x, row), raster::ReadPixel(p)));
    });
}

// The rows of `rect` that can be visible, for loops over a rectangle from outside.
void VisibleRows(const raster::Clip& clip, const RECTL& rect, LONG& top, LONG& bottom)
{
    // When the rectangle and the clip share no rows, top ends up at or below bottom and the
    // callers' loops do not run. Columns are not limited here; clip.Spans does that for each row.
    top = std::max(rect.top, clip.Bounds().top);
    bottom = std::min(rect.bottom, clip.Bounds().bottom);
}

// Expects an ordered rectangle, since one with top below bottom would paint no rows; the callers
// pass it through Ordered first.
void PaintBrushRect(const raster::Canvas& canvas, const raster::Clip& clip, const BrushSampler& brush, int mix,
                    const RECTL& rect)
{
    LONG top, bottom;
    VisibleRows(clip, rect, top, bottom);
    for (LONG y = top; y < bottom; ++y)
        PaintBrushSpan(canvas, clip, brush, mix, y, rect.left, rect.right);
}

// Evaluates a ternary raster operation on all 24 bits at once. Bit i of the code is the result for
// pattern, source and destination bits equal to bits 2, 1 and 0 of i, so each set bit adds one AND
// term to the result. In 0xCC bits 2, 3, 6 and 7 are set, exactly those where the source bit is 1,
// so the result is the source; 0xF0 gives the pattern in the same way.
uint32_t Rop3(BYTE rop, uint32_t p, uint32_t s, uint32_t d)
{
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (rop & (1 << i)) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r & 0xFFFFFF;
}
// The source matters if flipping its bit changes some result, so the entries with source 1 are
// shifted down by two onto those with source 0 (mask 0x33) and compared. For 0xCC the difference
// under the mask is 0x33, so the source is used; for 0xF0 it is 0, so it is not.
bool UsesSource(BYTE rop)
{
    return ((rop >> 2) ^ rop) & 0x33;
}

// A read-only view of a source surface of 24 or 32 bits per pixel.
struct Source {
    const BYTE* scan0 = nullptr;
    LONG stride = 0, width = 0, height = 0, bytes = 0;
    // Other pixel formats, missing memory and empty sizes are refused. Some fields may already be
    // filled when this returns false, so the view may be used only after a true result.
    bool Open(const SURFOBJ* surface)
    {
        if (surface == nullptr || surface->pvScan0 == nullptr) return false;
        bytes = surface->iBitmapFormat == BMF_24BPP ? 3 : surface->iBitmapFormat == BMF_32BPP ? 4 : 0;
        if (bytes == 0) return false;
        scan0 = static_cast<const BYTE*>(surface->pvScan0);
        stride = surface->lDelta, width = surface->sizlBitmap.cx, height = surface->sizlBitmap.cy;
        return width > 0 && height > 0;
    }
    // Does no range check: the caller must keep x and y inside the width and height. The row
    // product is computed at pointer width, and a negative stride steps backwards through memory.
    const BYTE* At(LONG x, LONG y) const { return scan0 + static_cast<intptr_t>(y) * stride + x * bytes; }
    uint32_t Pixel(LONG x, LONG y) const { return raster::ReadPixel(At(x, y)); }
    // A 24-bit source has no alpha byte and counts as fully opaque.
    BYTE Alpha(LONG x, LONG y) const { return bytes == 4 ? At(x, y)[3] : 255; }
    // The 24-bit canvas of a 24-bit source (StretchRect reads it).
    raster::Canvas Canvas() const { return {const_cast<BYTE*>(scan0), stride, width, height}; }
};

// How far a source or mask lies from the target, wide enough for any two coordinates.
struct Offset {
    LONGLONG x, y;
};
// The result is added to a target coordinate to get the source coordinate. With target left 10 and
// source point 3 the offset is -7, so target column 12 reads source column 5.
Offset Between(LONG fromX, LONG fromY, LONG toX, LONG toY)
{
    return {LONGLONG{toX} - fromX, LONGLONG{toY} - fromY};
}

// A 1-bit mask surface.
struct Mask {
    const BYTE* scan0 = nullptr;
    LONG stride = 0, width = 0, height = 0;
    // A false result makes the callers draw as if no mask had been given, which covers both a null
    // mask and one that is not 1 bit per pixel.
    bool Open(const SURFOBJ* surface)
    {
        if (surface == nullptr || surface->iBitmapFormat != BMF_1BPP || surface->pvScan0 == nullptr) return false;
        scan0 = static_cast<const BYTE*>(surface->pvScan0);
        stride = surface->lDelta, width = surface->sizlBitmap.cx, height = surface->sizlBitmap.cy;
        return true;
    }
    // Positions outside the mask read as 0 and so select the background operation. The highest bit
    // of a byte is its leftmost pixel: x = 10 is found in byte 1 under 0x80 >> 2, that is 0x20.
    bool Bit(LONGLONG x, LONGLONG y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        return scan0[static_cast<intptr_t>(y) * stride + (x >> 3)] & (0x80 >> (x & 7));
    }
};

// The shared body of the blits: target pixels of `rect` (clipped) become the ROP of pattern,
// source pixel (from `source` at `offset`, translated) and destination, chosen per pixel by
// the mask. Source pixels outside the source leave their target pixels alone.
void Blit(const raster::Canvas& target, const raster::Clip& clip, const RECTL& rect, const Source* source,
          Offset offset, const Translator& translate, const Mask* mask, Offset maskOffset, const BrushSampler& brush,
          ROP4 rop4)
{
    // The low byte of the ROP4 applies where the mask bit is 1, the next byte where it is 0.
    // Without a mask both are made equal, so the shortcuts below may compare them without caring
    // whether a mask exists.
    BYTE fore = static_cast<BYTE>(rop4), back = static_cast<BYTE>(rop4 >> 8);
    if (mask == nullptr) back = fore;
    RECTL r = rect;
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    // Both operations are tested, because a masked blit may need the source in just one of them.
    bool needsSource = UsesSource(fore) || UsesSource(back);
    if (needsSource && source == nullptr) return;
    bool plainCopy = needsSource && fore == 0xCC && back == 0xCC;
    bool trivialXlate = translate.Trivial();
    if (needsSource) {
        // Only where the source exists; every bound then fits the target's own coordinates.
        const LONGLONG left = std::max<LONGLONG>(r.left, -offset.x), top = std::max<LONGLONG>(r.top, -offset.y);
        // Target column x reads source column x + offset.x, so the usable columns run from
        // -offset.x up to width - offset.x. With offset -7 and a source 10 wide, a target range of
        // 0 to 20 shrinks to 7 to 17, which reads source columns 0 to 9. The 64-bit values fit
        // LONG again once they are limited by the target rectangle.
        const LONGLONG right = std::min<LONGLONG>(r.right, source->width - offset.x);
        const LONGLONG bottom = std::min<LONGLONG>(r.bottom, source->height - offset.y);
        if (left >= right || top >= bottom) return;
        r = {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right), static_cast<LONG>(bottom)};
    }
    // With 0xCC in both bytes the mask cannot change the outcome, so the whole rectangle can be
    // copied without looking at it. A 32-bit source or a real translation has to go through the
    // pixel loop below.
    if (plainCopy && trivialXlate && source->bytes == 3) {
        raster::CopyRect(target, clip, r, source->Canvas(), static_cast<LONG>(r.left + offset.x),
                         static_cast<LONG>(r.top + offset.y));
        return;
    }
    // 0xF0 yields the pattern alone, so with a one-colour brush it comes down to a plain fill that
    // reads neither source nor destination.
    bool solidFill = !needsSource && fore == back && fore == 0xF0 && brush.Solid();
    if (solidFill) {
        raster::FillRect(target, clip, r, brush.solid);
        return;
    }
    const RECTL& b = clip.Bounds();
    LONG top = std::max(r.top, b.top), bottom = std::min(r.bottom, b.bottom);
    // Two surfaces are taken as the same when their first rows start at the same address. A
    // negative offset.y means that a target row reads a row above it: with -2, row 5 reads row 3,
    // so the rows are handled from the bottom up and row 3 is read before it is itself replaced.
    bool same = source != nullptr && source->scan0 == target.scan0;
    // Holds one clipped span of translated source pixels. The span is read completely before its
    // first pixel is written, so a sideways overlap within it does not read pixels that were just
    // changed. The buffer is reused from row to row to save allocations.
    std::vector<uint32_t> row;
    for (LONG i = 0; i < bottom - top; ++i) {
        // Overlapping copies within one surface read rows before they are overwritten.
        LONG y = same && offset.y < 0 ? bottom - 1 - i : top + i;
        clip.Spans(y, r.left, r.right, [&](LONG yy, LONG l, LONG rr) {
            if (needsSource) {
                row.resize(static_cast<size_t>(rr - l));
                for (LONG x = l; x < rr; ++x)
                    row[x - l] =
                        translate(source->Pixel(static_cast<LONG>(x + offset.x), static_cast<LONG>(yy + offset.y)));
            }
            BYTE* p = target.Pixel(l, yy);
            for (LONG x = l; x < rr; ++x, p += 3) {
                BYTE rop = mask == nullptr || mask->Bit(x + maskOffset.x, yy + maskOffset.y) ? fore : back;
                // If neither operation depends on the source its value makes no difference, so 0
                // stands in and `row` stays untouched.
                uint32_t s = needsSource ? row[x - l] : 0;
                raster::WritePixel(p, Rop3(rop, brush.At(x, yy), s, raster::ReadPixel(p)));
            }
        });
    }
}

// Puts the corners of a rectangle in order, so that a mirrored one covers the same area with left
// <= right and top <= bottom. The mirroring itself is lost, so code that needs it must keep the
// original rectangle.
RECTL Ordered(const RECTL& r)
{
    return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

// The low byte of a MIX holds the foreground mode, the one the brush painting here uses. A MIX of
// 0x0D0D gives 13.
int MixOf(MIX mix)
{
    return static_cast<int>(mix & 0xFF);
}

// The source rectangle stretched (mode, mirroring) onto the target rectangle, of which only the
// visible part is made, in a fresh canvas `pixels` owns. It starts as a copy of the target, so
// target pixels whose source pixel does not exist keep what they show; the translation is
// applied to the source first for that reason.
bool StretchSource(const raster::Canvas& target, const Source& source, XLATEOBJ* xlate, const RECTL& sourceRect,
                   const RECTL& targetRect, const RECTL& visible, ULONG mode, std::vector<BYTE>& pixels,
                   raster::Canvas& out)
{
    // `visible` must not be empty and must lie inside the target canvas, because its size sets the
    // buffer and its corner is where the copy of the target starts. StretchCommon makes sure of
    // both.
    const LONG w = visible.right - visible.left, h = visible.bottom - visible.top;
    if (source.bytes != 3) return false;
    raster::Canvas from = source.Canvas();
    RECTL fromRect = sourceRect;
    std::vector<BYTE> translated;
    Translator translate(xlate);
    // The allocations sit together in this block, so running out of memory returns false before a
    // single target pixel has changed.
    try {
        pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
        if (!translate.Trivial()) {
            // Only the part of the source the rectangle covers, translated.
            const LONG l = std::clamp<LONG>(std::min(sourceRect.left, sourceRect.right), 0, source.width);
            const LONG r = std::clamp<LONG>(std::max(sourceRect.left, sourceRect.right), 0, source.width);
            const LONG t = std::clamp<LONG>(std::min(sourceRect.top, sourceRect.bottom), 0, source.height);
            const LONG b = std::clamp<LONG>(std::max(sourceRect.top, sourceRect.bottom), 0, source.height);
            if (l >= r || t >= b) return true;
            translated.resize(static_cast<size_t>(r - l) * static_cast<size_t>(b - t) * 3);
            raster::Canvas part = {translated.data(), (r - l) * 3, r - l, b - t};
            for (LONG y = t; y < b; ++y)
                for (LONG x = l; x < r; ++x)
                    raster::WritePixel(part.Pixel(x - l, y - t), translate(source.Pixel(x, y)));
            // From here `from` points into `translated`, which therefore has to live until
            // StretchRect has finished; that is why the vector is declared outside the try block.
            from = part;
            // Moves the rectangle by the part's corner without sorting or trimming it. A mirrored
            // 15 to 5 with l = 5 becomes 10 to 0 and still mirrors, and a rectangle that starts at
            // -2 keeps its two columns outside the source, so the scale does not change.
            fromRect = {sourceRect.left - l, sourceRect.top - t, sourceRect.right - l, sourceRect.bottom - t};
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    out = {pixels.data(), w * 3, w, h};
    raster::CopyRect(out, raster::Clip(out), {0, 0, w, h}, target, visible.left, visible.top);
    // The full target rectangle in the coordinates of the small canvas, often reaching past its
    // edges. A target of 100 to 300 with 150 to 200 visible becomes -50 to 150 on a canvas 50
    // wide, which keeps the scale of the whole stretch while only the visible part is made. The
    // 64-bit fields hold the difference of any two LONG values.
    raster::WideRect into = {LONGLONG{targetRect.left} - visible.left, LONGLONG{targetRect.top} - visible.top,
                             LONGLONG{targetRect.right} - visible.left, LONGLONG{targetRect.bottom} - visible.top};
    // Modes other than the three named here, COLORONCOLOR among them, are drawn as kStretchDelete.
    int stretchMode = mode == BLACKONWHITE   ? raster::kStretchAnd
                      : mode == WHITEONBLACK ? raster::kStretchOr
                      : mode == HALFTONE     ? raster::kStretchHalftone
                                             : raster::kStretchDelete;
    raster::StretchRect(out, raster::Clip(out), into, from, fromRect, stretchMode);
    return true;
}

// The bytes a canvas's rows span.
std::pair<const BYTE*, const BYTE*> Extent(const BYTE* scan0, LONG stride, LONG height)
{
    // With a negative stride the last row has the lowest address, so both ends are compared. For
    // stride -12 and three rows the range runs from scan0 - 24 up to, but not including, scan0 +
    // 12.
    const BYTE* last = scan0 + static_cast<intptr_t>(height - 1) * stride;
    const BYTE* low = std::min(scan0, last);
    return {low, std::max(scan0, last) + std::abs(static_cast<intptr_t>(stride))};
}

// A stretch that maps pixel to pixel without mirroring, copied without a mask: each visible
// pixel whose source pixel exists takes it, translated, which is what every stretch mode makes of
// one pixel; so it is written straight away instead of through a stretched copy of the target.
// False (nothing drawn) for any other stretch, which takes the general way.
bool CopyPixelForPixel(const raster::Canvas& canvas, const raster::Clip& clip, const Source& src, XLATEOBJ* xlate,
                       const RECTL& to, const RECTL& from, const RECTL& visible, bool masked, ROP4 rop4)
{
    const Translator translate(xlate);
    // A mask, another raster operation, a 32-bit source or a foreign translation is left to the
    // general way, as the loop below can only copy bytes or exchange red and blue.
    if (masked || rop4 != 0xCCCC || src.bytes != 3 || !translate.Own()) return false;
    // A reversed rectangle would mean mirroring. Testing both for strict order also keeps out
    // empty ones before the sizes are compared.
    if (to.left >= to.right || to.top >= to.bottom || from.left >= from.right || from.top >= from.bottom) return false;
    if (LONGLONG{to.right} - to.left != LONGLONG{from.right} - from.left ||
        LONGLONG{to.bottom} - to.top != LONGLONG{from.bottom} - from.top)
        return false;
    // A source lying in the target's own memory is read before it is written only by the
    // general way.
    const auto target = Extent(canvas.scan0, canvas.stride, canvas.height);
    const auto source = Extent(src.scan0, src.stride, src.height);
    // The two half-open address ranges overlap exactly when each starts before the other ends.
    // Passing this test is what makes the __restrict pointers below valid, and it lets rows be
    // copied in any order.
    if (source.first < target.second && target.first < source.second) return false;
    // Added to a target coordinate, these give the source coordinate.
    const LONGLONG dx = LONGLONG{from.left} - to.left, dy = LONGLONG{from.top} - to.top;
    const bool swap = translate.Swaps();
    if (visible.top >= visible.bottom || visible.left >= visible.right) return true;  // nothing shows
    // Rows are written apart from each other: a page-sized picture goes to a few threads.
    qvgdi::FillInParts(
        visible.top, visible.bottom, static_cast<size_t>(visible.right - visible.left) * 3, [&](LONG first, LONG end) {
            // Parts may run at the same time, so the body only reads shared state and writes just
            // the rows from first up to end. Anything added here must keep to that.
            for (LONG y = first; y < end; ++y) {
                const LONGLONG sy = y + dy;
                // Rows with no source row leave the target as it is, just as missing columns do in
                // the span below.
                if (sy < 0 || sy >= src.height) continue;
                clip.Spans(y, visible.left, visible.right, [&](LONG row, LONG l, LONG r) {
                    // Cuts the span to columns whose source column exists: left + dx must be at
                    // least 0 and right + dx at most the source width.
                    const LONGLONG left = std::max<LONGLONG>(l, -dx), right = std::min<LONGLONG>(r, src.width - dx);
                    if (left >= right) return;
                    BYTE* __restrict out = canvas.Pixel(static_cast<LONG>(left), row);
                    const BYTE* __restrict in = src.At(static_cast<LONG>(left + dx), static_cast<LONG>(sy));
                    const size_t count = static_cast<size_t>(right - left);
                    if (!swap) {
                        std::memcpy(out, in, count * 3);
                        return;
                    }
                    // Exchanges the first and third byte of each pixel, the same result Translator
                    // gives for a swap but without assembling the pixel value.
                    for (size_t k = 0; k < count; ++k) {
                        out[3 * k] = in[3 * k + 2];
                        out[3 * k + 1] = in[3 * k + 1];
                        out[3 * k + 2] = in[3 * k];
                    }
                });
            }
        });
    return true;
}

// The shared body of both stretching calls. It limits the work to the visible part, tries the
// direct pixel-for-pixel copy, and otherwise has StretchSource build a 24-bit picture of that
// part, which Blit then combines with brush, mask and target. The original rectangles are handed
// on unsorted because their order carries the mirroring; the sorted one serves clipping and the
// mask position.
bool StretchCommon(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
                   RECTL* sourceRect, POINTL* maskPoint, ULONG mode, BRUSHOBJ* brush, ROP4 rop4)
{
    raster::Canvas canvas;
    Source src;
    if (!SurfaceCanvas(target, canvas) || targetRect == nullptr || sourceRect == nullptr || !src.Open(source))
        return false;
    const RECTL r = Ordered(*targetRect);
    const raster::Clip clipping = ClipOf(canvas, clip);
    const RECTL& b = clipping.Bounds();
    const RECTL visible = {std::max(r.left, b.left), std::max(r.top, b.top), std::min(r.right, b.right),
                           std::min(r.bottom, b.bottom)};
    // A stretch that is clipped away completely is a success, not an error, and ends before any
    // buffer is made.
    if (visible.left >= visible.right || visible.top >= visible.bottom) return true;
    Mask m;
    const bool masked = m.Open(mask);
    if (CopyPixelForPixel(canvas, clipping, src, xlate, *targetRect, *sourceRect, visible, masked, rop4)) return true;
    std::vector<BYTE> pixels;
    raster::Canvas stretched;
    if (!StretchSource(canvas, src, xlate, *sourceRect, *targetRect, visible, mode, pixels, stretched)) return false;
    // Wraps the stretched picture as a source for Blit. Its memory belongs to `pixels`, which must
    // stay alive until the blit is done.
    Source temp;
    temp.scan0 = stretched.scan0, temp.stride = stretched.stride, temp.width = stretched.width;
    temp.height = stretched.height, temp.bytes = 3;
    Offset maskOffset =
        Between(r.left, r.top, maskPoint != nullptr ? maskPoint->x : 0, maskPoint != nullptr ? maskPoint->y : 0);
    // Column visible.left of the target is column 0 of the picture, hence the offset back to 0,0.
    // The translation is empty because StretchSource has already applied it, and a second red-blue
    // exchange would undo the first. The brush gets no origin, so its pattern starts at 0,0 of the
    // target.
    Blit(canvas, clipping, visible, &temp, Between(visible.left, visible.top, 0, 0), Translator(nullptr),
         masked ? &m : nullptr, maskOffset, BrushSampler(brush, nullptr), rop4);
    return true;
}

// Nearest-pixel mapping of source rectangle `s` onto target rectangle `d` (both ordered):
// `pixel(p, sx, sy)` for every visible target pixel whose source pixel exists.
template <typename Fn>
void ForEachMapped(const raster::Canvas& canvas, const raster::Clip& clip, const RECTL& d, const RECTL& s,
                   const Source& src, Fn&& pixel)
{
    const LONGLONG dw = LONGLONG{d.right} - d.left, dh = LONGLONG{d.bottom} - d.top;
    const LONGLONG sw = LONGLONG{s.right} - s.left, sh = LONGLONG{s.bottom} - s.top;
    // Leaves before the divisions below, since an empty target rectangle would make dw or dh zero.
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    LONG top, bottom;
    VisibleRows(clip, d, top, bottom);
    for (LONG y = top; y < bottom; ++y)
        clip.Spans(y, d.left, d.right, [&](LONG yy, LONG l, LONG r) {
            // Scales the distance from the target's edge and rounds down. Ten source pixels on
            // four target pixels give 0, 2, 5 and 7. The product is taken in 64 bits before the
            // division, and the distance is not negative because the spans stay inside the target
            // rectangle.
            LONG sy = static_cast<LONG>(s.top + (LONGLONG{yy} - d.top) * sh / dh);
            if (sy < 0 || sy >= src.height) return;
            BYTE* p = canvas.Pixel(l, yy);
            for (LONG x = l; x < r; ++x, p += 3) {
                LONG sx = static_cast<LONG>(s.left + (LONGLONG{x} - d.left) * sw / dw);
                // The source rectangle may reach beyond the surface; target pixels mapped there
                // are skipped and keep their colour.
                if (sx >= 0 && sx < src.width) pixel(p, sx, sy);
            }
        });
}

}  // namespace

// Checks the arguments, works out how far source and mask lie from the target rectangle, and
// leaves the drawing to Blit. A true result from EnterCall ends this and the other calls with
// FALSE before anything is drawn.
QVAPI BOOL EngBitBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
                     POINTL* sourcePoint, POINTL* maskPoint, BRUSHOBJ* brush, POINTL* brushOrigin, ROP4 rop4)
{
    if (qvgdi::EnterCall("EngBitBlt",
                         Format("rop=%#x dst=%s src=%s mask=%s brush=%s origin=%s", rop4, Rect(targetRect).c_str(),
                                Point(sourcePoint).c_str(), mask != nullptr ? "yes" : "no", Brush(brush).c_str(),
                                Point(brushOrigin).c_str())))
        return FALSE;
    raster::Canvas canvas;
    if (!SurfaceCanvas(target, canvas) || targetRect == nullptr) return FALSE;
    Source src;
    // A source counts only together with its starting point. Operations that use just brush and
    // destination go on without one, while those that read the source fail on the next line.
    bool haveSource = src.Open(source) && sourcePoint != nullptr;
    if ((UsesSource(static_cast<BYTE>(rop4)) || UsesSource(static_cast<BYTE>(rop4 >> 8))) && !haveSource) return FALSE;
    RECTL r = Ordered(*targetRect);
    Offset offset = haveSource ? Between(r.left, r.top, sourcePoint->x, sourcePoint->y) : Offset{0, 0};
    Mask m;
    bool masked = m.Open(mask);
    // Without a mask point the mask's upper-left pixel falls on the upper-left corner of the
    // target rectangle.
    Offset maskOffset =
        Between(r.left, r.top, maskPoint != nullptr ? maskPoint->x : 0, maskPoint != nullptr ? maskPoint->y : 0);
    // With no usable mask the low operation is repeated in both bytes: 0xF0 * 0x101 is 0xF0F0, so
    // a background operation left in the second byte has no effect.
    Blit(canvas, ClipOf(canvas, clip), r, haveSource ? &src : nullptr, offset, Translator(xlate), masked ? &m : nullptr,
         maskOffset, BrushSampler(brush, brushOrigin), masked ? rop4 : (rop4 & 0xFF) * 0x101);
    return TRUE;
}

// A blit fixed to 0xCCCC, the plain source copy, with neither mask nor brush. Unlike EngBitBlt it
// cannot do without a source and a source point.
QVAPI BOOL EngCopyBits(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
                       POINTL* sourcePoint)
{
    if (qvgdi::EnterCall("EngCopyBits", Format("dst=%s src=%s", Rect(targetRect).c_str(), Point(sourcePoint).c_str())))
        return FALSE;
    raster::Canvas canvas;
    Source src;
    if (!SurfaceCanvas(target, canvas) || !src.Open(source) || targetRect == nullptr || sourcePoint == nullptr)
        return FALSE;
    RECTL r = Ordered(*targetRect);
    Blit(canvas, ClipOf(canvas, clip), r, &src, Between(r.left, r.top, sourcePoint->x, sourcePoint->y),
         Translator(xlate), nullptr, {0, 0}, BrushSampler(nullptr, nullptr), 0xCCCC);
    return TRUE;
}

// With a mask it uses 0xAACC: 0xCC copies the stretched source where the mask bit is 1, and 0xAA
// keeps the destination where it is 0. Without one, 0xCCCC copies everywhere and opens the way to
// the direct copy in StretchCommon.
QVAPI BOOL EngStretchBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                         COLORADJUSTMENT* adjustment, POINTL* halftoneOrigin, RECTL* targetRect, RECTL* sourceRect,
                         POINTL* maskPoint, ULONG mode)
{
    if (qvgdi::EnterCall("EngStretchBlt", Format("mode=%u dst=%s src=%s ca=%s origin=%s", mode,
                                                 Rect(targetRect).c_str(), Rect(sourceRect).c_str(),
                                                 Adjustment(adjustment).c_str(), Point(halftoneOrigin).c_str())))
        return FALSE;
    return StretchCommon(target, source, mask, clip, xlate, targetRect, sourceRect, maskPoint, mode, nullptr,
                         mask != nullptr ? 0xAACC : 0xCCCC);
}

// Like EngStretchBlt, but the caller chooses the operation and may supply a brush. Without a mask
// the low byte of the ROP4 is repeated, so 0xCC becomes 0xCCCC and can still take the direct copy.
QVAPI BOOL EngStretchBltROP(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                            COLORADJUSTMENT* adjustment, POINTL* halftoneOrigin, RECTL* targetRect, RECTL* sourceRect,
                            POINTL* maskPoint, ULONG mode, BRUSHOBJ* brush, ROP4 rop4)
{
    if (qvgdi::EnterCall("EngStretchBltROP", Format("mode=%u rop=%#x dst=%s src=%s ca=%s origin=%s", mode, rop4,
                                                    Rect(targetRect).c_str(), Rect(sourceRect).c_str(),
                                                    Adjustment(adjustment).c_str(), Point(halftoneOrigin).c_str())))
        return FALSE;
    return StretchCommon(target, source, mask, clip, xlate, targetRect, sourceRect, maskPoint, mode, brush,
                         mask != nullptr ? rop4 : (rop4 & 0xFF) * 0x101);
}

// Fills the target parallelogram span by span and maps each pixel's centre back to the source, so
// the target has no gaps however the picture is sheared or enlarged. One source pixel is taken for
// each target pixel, with no averaging.
QVAPI BOOL EngPlgBlt(SURFOBJ* target, SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate,
                     COLORADJUSTMENT* adjustment, POINTL* brushOrigin, POINTFIX* corners, RECTL* sourceRect,
                     POINTL* maskPoint, ULONG mode)
{
    if (qvgdi::EnterCall("EngPlgBlt", Format("mode=%u src=%s ca=%s origin=%s", mode, Rect(sourceRect).c_str(),
                                             Adjustment(adjustment).c_str(), Point(brushOrigin).c_str())))
        return FALSE;
    raster::Canvas canvas;
    Source src;
    if (!SurfaceCanvas(target, canvas) || !src.Open(source) || corners == nullptr || sourceRect == nullptr)
        return FALSE;
    (void)maskPoint;
    Mask m;
    bool masked = m.Open(mask);
    // Corners: upper-left, upper-right, lower-left of the target parallelogram (28.4).
    double x0 = corners[0].x / 16.0, y0 = corners[0].y / 16.0;
    // Edge vectors from the upper-left corner: u along the top, v down the left side. Dividing by
    // 16 turns 28.4 fixed point into pixels, so 24 becomes 1.5.
    double ux = corners[1].x / 16.0 - x0, uy = corners[1].y / 16.0 - y0;
    double vx = corners[2].x / 16.0 - x0, vy = corners[2].y / 16.0 - y0;
    double det = ux * vy - uy * vx;
    // The determinant is the signed area of the parallelogram. One that has collapsed to a line or
    // a point covers nothing, so the call succeeds without drawing, and the divisions by det below
    // are kept away from zero.
    if (std::fabs(det) < 1e-9) return TRUE;
    RECTL s = *sourceRect;
    double sw = static_cast<double>(s.right) - s.left, sh = static_cast<double>(s.bottom) - s.top;
    // The fourth corner is not passed in; it is the upper-left corner plus both edge vectors. The
    // corners are listed around the outline so that the edges do not cross.
    raster::Figure shape{{{x0, y0}, {x0 + ux, y0 + uy}, {x0 + ux + vx, y0 + uy + vy}, {x0 + vx, y0 + vy}}, true};
    raster::Clip clipping = ClipOf(canvas, clip);
    Translator translate(xlate);
    (void)mode;
    return raster::FillSpans(
               {shape}, raster::FillMode::Winding, clipping.Bounds(),
               [&](LONG y, LONG l, LONG r) {
                   // FillSpans is given only the bounds of the clip; this second step applies its
                   // separate rectangles.
                   clipping.Spans(y, l, r, [&](LONG yy, LONG ll, LONG rr) {
                       for (LONG x = ll; x < rr; ++x) {
                           double px = x + 0.5 - x0, py = yy + 0.5 - y0;
                           // Solves for the position within the parallelogram, 0 to 1 along each
                           // edge. With edges (4,0) and (0,2) from 0,0, det is 8 and pixel 1,0 has
                           // its centre at 1.5,0.5, so u = 0.375 and v = 0.25; a source 8 wide is
                           // then read at column 3.
                           double u = (px * vy - py * vx) / det, v = (ux * py - uy * px) / det;
                           // Rounding can put u slightly outside its range. The upper limit just
                           // under 1 stops a pixel on the far edge from reading the column one
                           // past the source rectangle.
                           LONG sx = s.left + static_cast<LONG>(std::floor(std::clamp(u, 0.0, 0.999999) * sw));
                           LONG sy = s.top + static_cast<LONG>(std::floor(std::clamp(v, 0.0, 0.999999) * sh));
                           if (sw < 0) sx -= 1;
                           if (sh < 0) sy -= 1;
                           if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
                           // The mask is looked up at the source position, counted from the source
                           // rectangle's corner, so it is sheared and scaled together with the
                           // picture. A clear bit leaves the target pixel alone.
                           if (masked && !m.Bit(sx - s.left, sy - s.top)) continue;
                           uint32_t value = src.Pixel(sx, sy);
                           raster::WritePixel(canvas.Pixel(x, yy), translate(value));
                       }
                   });
               })
               ? TRUE
               : FALSE;
}

// Blends the source over the target with nearest-pixel scaling through ForEachMapped. The constant
// alpha applies to the whole picture and, for 32-bit sources marked AC_SRC_ALPHA, is multiplied
// with each pixel's own alpha.
QVAPI BOOL EngAlphaBlend(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
                         RECTL* sourceRect, BLENDOBJ* blend)
{
    if (qvgdi::EnterCall("EngAlphaBlend",
                         Format("dst=%s src=%s alpha=%d format=%d", Rect(targetRect).c_str(), Rect(sourceRect).c_str(),
                                blend != nullptr ? blend->BlendFunction.SourceConstantAlpha : -1,
                                blend != nullptr ? blend->BlendFunction.AlphaFormat : -1)))
        return FALSE;
    raster::Canvas canvas;
    Source src;
    if (!SurfaceCanvas(target, canvas) || !src.Open(source) || targetRect == nullptr || sourceRect == nullptr ||
        blend == nullptr)
        return FALSE;
    Translator translate(xlate);
    uint32_t constant = blend->BlendFunction.SourceConstantAlpha;
    // Per-pixel alpha needs both the flag and a source with a fourth byte; a 24-bit source with
    // the flag set is blended with the constant alone.
    bool perPixel = (blend->BlendFunction.AlphaFormat & AC_SRC_ALPHA) && src.bytes == 4;
    ForEachMapped(canvas, ClipOf(canvas, clip), Ordered(*targetRect), Ordered(*sourceRect), src,
                  [&](BYTE* p, LONG sx, LONG sy) {
                      uint32_t value = translate(src.Pixel(sx, sy));
                      // Per-pixel alpha sources are premultiplied, as AC_SRC_ALPHA bitmaps are.
                      uint32_t alpha = perPixel ? src.Alpha(sx, sy) * constant / 255 : constant;
                      for (int c = 0; c < 3; ++c) {
                          uint32_t sc = (value >> (8 * c)) & 0xFF;
                          // Premultiplied colours already contain their alpha, so they are scaled
                          // only by the constant. Otherwise the two shares are added and rounded
                          // to the nearest value by the 127: source 200 over target 100 at alpha
                          // 128 is (25600 + 12700 + 127) / 255 = 150.
                          uint32_t out = perPixel ? sc * constant / 255 + p[c] * (255 - alpha) / 255
                                                  : (sc * alpha + p[c] * (255 - alpha) + 127) / 255;
                          // A source whose colours exceed their alpha can push the sum past 255:
                          // colour 255 with alpha 0 over 200 gives 455. The limit keeps that from
                          // wrapping round when it is stored in a byte.
                          p[c] = static_cast<BYTE>(std::min<uint32_t>(out, 255));
                      }
                  });
    return TRUE;
}

// Copies with nearest-pixel scaling and skips one colour. Only the low 24 bits of the given colour
// are compared, and the comparison comes before the translation, since an exchanged value would no
// longer match.
QVAPI BOOL EngTransparentBlt(SURFOBJ* target, SURFOBJ* source, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* targetRect,
                             RECTL* sourceRect, ULONG transparentColor, ULONG reserved)
{
    if (qvgdi::EnterCall("EngTransparentBlt", Format("dst=%s src=%s transparent=%#x", Rect(targetRect).c_str(),
                                                     Rect(sourceRect).c_str(), transparentColor)))
        return FALSE;
    (void)reserved;
    raster::Canvas canvas;
    Source src;
    if (!SurfaceCanvas(target, canvas) || !src.Open(source) || targetRect == nullptr || sourceRect == nullptr)
        return FALSE;
    Translator translate(xlate);
    ForEachMapped(canvas, ClipOf(canvas, clip), Ordered(*targetRect), Ordered(*sourceRect), src,
                  [&](BYTE* p, LONG sx, LONG sy) {
                      uint32_t value = src.Pixel(sx, sy);
                      // The transparent colour is one of the source's own indexes.
                      if (value != (transparentColor & 0xFFFFFF)) raster::WritePixel(p, translate(value));
                  });
    return TRUE;
}

QVAPI BOOL EngGradientFill(SURFOBJ* target, CLIPOBJ* clip, XLATEOBJ* xlate, TRIVERTEX* vertices, ULONG vertexCount,
                           PVOID mesh, ULONG meshCount, RECTL* extents, POINTL* ditherOrigin, ULONG mode)
{
    if (qvgdi::EnterCall("EngGradientFill", Format("mode=%u vertices=%u meshes=%u origin=%s", mode, vertexCount,
                                                   meshCount, Point(ditherOrigin).c_str())))
        return FALSE;
    (void)extents;
    raster::Canvas canvas;
    if (!SurfaceCanvas(target, canvas) || vertices == nullptr || mesh == nullptr) return FALSE;
    if (mode > GRADIENT_FILL_TRIANGLE) return FALSE;
    raster::Clip clipping = ClipOf(canvas, clip);
    // Vertex colours are 16-bit RGB; the translation maps RGB (COLORREF order) to the surface.
    Translator translate(xlate);
    // Keeps the upper 8 bits of each 16-bit channel, so 0x8000 becomes 128 and 0xFF00 becomes 255,
    // and packs red into the lowest byte. The clamp takes care of interpolated values that
    // rounding has pushed slightly out of range.
    auto colour = [&](double r, double g, double b) {
        auto c8 = [](double v) { return static_cast<uint32_t>(std::clamp(v / 256.0, 0.0, 255.0)); };
        return translate(c8(r) | c8(g) << 8 | c8(b) << 16);
    };
    // Meshes are drawn in order, so later ones cover earlier ones. An index beyond the vertex
    // array ends the call with FALSE, and the meshes drawn up to then stay on the surface.
    for (ULONG m = 0; m < meshCount; ++m) {
        if (mode == GRADIENT_FILL_TRIANGLE) {
            const GRADIENT_TRIANGLE& t = static_cast<const GRADIENT_TRIANGLE*>(mesh)[m];
            if (t.Vertex1 >= vertexCount || t.Vertex2 >= vertexCount || t.Vertex3 >= vertexCount) return FALSE;
            const TRIVERTEX &a = vertices[t.Vertex1], &b = vertices[t.Vertex2], &c = vertices[t.Vertex3];
            const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y;
            double det = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy);
            // The determinant is twice the signed area. A triangle without area is skipped, which
            // also avoids dividing by zero below; either direction of the corners works because
            // the sign cancels out in the weights.
            if (det == 0) continue;
            raster::Figure shape{{{ax, ay}, {bx, by}, {cx, cy}}, true};
            raster::FillSpans({shape}, raster::FillMode::Winding, clipping.Bounds(), [&](LONG y, LONG l, LONG r) {
                clipping.Spans(y, l, r, [&](LONG yy, LONG ll, LONG rr) {
                    for (LONG x = ll; x < rr; ++x) {
                        double px = x + 0.5, py = yy + 0.5;
                        // Weights of the three corners at the pixel's centre; each is 1 at its own
                        // corner, 0 on the opposite side, and together they make 1. For corners
                        // 0,0 and 4,0 and 0,4, pixel 1,1 has its centre at 1.5,1.5 and gets 0.25,
                        // 0.375 and 0.375.
                        double wa = ((by - cy) * (px - cx) + (cx - bx) * (py - cy)) / det;
                        double wb = ((cy - ay) * (px - cx) + (ax - cx) * (py - cy)) / det;
                        double wc = 1 - wa - wb;
                        raster::WritePixel(canvas.Pixel(x, yy), colour(wa * a.Red + wb * b.Red + wc * c.Red,
                                                                       wa * a.Green + wb * b.Green + wc * c.Green,
                                                                       wa * a.Blue + wb * b.Blue + wc * c.Blue));
                    }
                });
            });
            continue;
        }
        const GRADIENT_RECT& g = static_cast<const GRADIENT_RECT*>(mesh)[m];
        if (g.UpperLeft >= vertexCount || g.LowerRight >= vertexCount) return FALSE;
        const TRIVERTEX &a = vertices[g.UpperLeft], &b = vertices[g.LowerRight];
        // The two vertices may be any pair of opposite corners. The rectangle is sorted for
        // drawing, while a and b keep their roles as the start and end of the colour run.
        RECTL r = Ordered({a.x, a.y, b.x, b.y});
        bool horizontal = mode == GRADIENT_FILL_RECT_H;
        const LONGLONG span = horizontal ? LONGLONG{r.right} - r.left : LONGLONG{r.bottom} - r.top;
        if (span <= 0) continue;
        LONG top, bottom;
        VisibleRows(clipping, r, top, bottom);
        for (LONG y = top; y < bottom; ++y)
            clipping.Spans(y, r.left, r.right, [&](LONG yy, LONG l, LONG rr) {
                for (LONG x = l; x < rr; ++x) {
                    // From vertex a's colour at its edge to b's at the other.
                    const LONGLONG pos = horizontal ? (a.x <= b.x ? LONGLONG{x} - a.x : LONGLONG{a.x} - 1 - x)
                                                    : (a.y <= b.y ? LONGLONG{yy} - a.y : LONGLONG{a.y} - 1 - yy);
                    // Dividing by span - 1 gives the first pixel exactly a's colour and the last
                    // exactly b's. With a.x = 0 and b.x = 5, column 4 has t = 4 / 4 = 1; with the
                    // two exchanged, column 4 has position 0 and so a's colour. A run of one pixel
                    // takes a's colour instead of dividing by zero.
                    double t = span > 1 ? static_cast<double>(pos) / (span - 1) : 0;
                    raster::WritePixel(canvas.Pixel(x, yy),
                                       colour(a.Red + t * (b.Red - a.Red), a.Green + t * (b.Green - a.Green),
                                              a.Blue + t * (b.Blue - a.Blue)));
                }
            });
    }
    return TRUE;
}

// Draws the line in a single colour, the brush's colour at the starting point. The sampler gets no
// origin, so a pattern is counted from 0,0 of the surface.
QVAPI BOOL EngLineTo(SURFOBJ* target, CLIPOBJ* clip, BRUSHOBJ* brush, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* bounds,
                     MIX mix)
{
    if (qvgdi::EnterCall("EngLineTo",
                         Format("%d,%d-%d,%d brush=%s mix=%#x", x1, y1, x2, y2, Brush(brush).c_str(), mix)))
        return FALSE;
    (void)bounds;
    raster::Canvas canvas;
    if (!SurfaceCanvas(target, canvas) || brush == nullptr) return FALSE;
    BrushSampler sampler(brush, nullptr);
    raster::DrawLine(canvas, ClipOf(canvas, clip), x1, y1, x2, y2, sampler.At(x1, y1), MixOf(mix));
    return TRUE;
}

namespace {

// Translates line attributes into a pen for the drawing core. Caps and joins that are not named
// here become round.
raster::Pen PenOf(const LINEATTRS* line)
{
    raster::Pen pen;
    if (line == nullptr || !(line->fl & LA_GEOMETRIC)) return pen;  // cosmetic: one pixel
    // The width is a union; geometric lines use its floating-point member, which is why this comes
    // after the test for LA_GEOMETRIC.
    pen.width = line->elWidth.e;
    pen.cap = line->iEndCap == ENDCAP_SQUARE ? raster::LineCap::Square
              : line->iEndCap == ENDCAP_BUTT ? raster::LineCap::Flat
                                             : raster::LineCap::Round;
    pen.join = line->iJoin == JOIN_BEVEL   ? raster::LineJoin::Bevel
               : line->iJoin == JOIN_MITER ? raster::LineJoin::Miter
                                           : raster::LineJoin::Round;
    // A limit of 1 or less, including an unset 0, is replaced by 10, the usual GDI default.
    pen.miterLimit = line->eMiterLimit > 1 ? line->eMiterLimit : 10;
    return pen;
}

// Strokes figures with any brush. StrokePath takes one colour, so it serves solid brushes and thin
// pens, the latter using the brush's colour at 0,0. A wide pen with a pattern brush is turned into
// spans instead, and PaintBrushSpan samples the pattern for each pixel.
bool Stroke(const raster::Canvas& canvas, const raster::Clip& clip, const std::vector<raster::Figure>& figures,
            const LINEATTRS* line, const BrushSampler& brush, int mix)
{
    raster::Pen pen = PenOf(line);
    // PaintBrushSpan checks the mix itself, but StrokePath receives it directly, so an
    // out-of-range value is replaced here for both ways.
    if (mix < 1 || mix > 16) mix = raster::kMixCopy;
    if (brush.Solid() || pen.width <= 1) return raster::StrokePath(canvas, clip, figures, pen, brush.At(0, 0), mix);
    return raster::StrokeSpans(figures, pen, clip.Bounds(),
                               [&](LONG y, LONG l, LONG r) { PaintBrushSpan(canvas, clip, brush, mix, y, l, r); });
}

// Without FP_WINDINGMODE the figures are filled by the alternate rule. FillSpans limits the work
// to the clip's bounds, and PaintBrushSpan then applies the full clip to each span.
bool Fill(const raster::Canvas& canvas, const raster::Clip& clip, const std::vector<raster::Figure>& figures,
          FLONG options, const BrushSampler& brush, int mix)
{
    raster::FillMode mode = options & FP_WINDINGMODE ? raster::FillMode::Winding : raster::FillMode::Alternate;
    return raster::FillSpans(figures, mode, clip.Bounds(),
                             [&](LONG y, LONG l, LONG r) { PaintBrushSpan(canvas, clip, brush, mix, y, l, r); });
}

}  // namespace

// Path and brush are required, but the line attributes may be null, which PenOf turns into its
// default pen.
QVAPI BOOL EngStrokePath(SURFOBJ* target, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* transform, BRUSHOBJ* brush,
                         POINTL* brushOrigin, LINEATTRS* line, MIX mix)
{
    if (qvgdi::EnterCall("EngStrokePath",
                         Format("brush=%s origin=%s mix=%#x", Brush(brush).c_str(), Point(brushOrigin).c_str(), mix)))
        return FALSE;
    (void)transform;
    raster::Canvas canvas;
    if (!SurfaceCanvas(target, canvas) || path == nullptr || brush == nullptr) return FALSE;
    return Stroke(canvas, ClipOf(canvas, clip), qvgdi::PathFigures(path), line, BrushSampler(brush, brushOrigin),
                  MixOf(mix));
}

QVAPI BOOL EngFillPath(SURFOBJ* target, PATHOBJ* path, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix,
                       FLONG options)
{
    if (qvgdi::EnterCall("EngFillPath", Format("brush=%s origin=%s mix=%#x options=%u", Brush(brush).c_str(),
                                               Point(brushOrigin).c_str(), mix, options)))
        return FALSE;
    raster::Canvas canvas;
    if (!SurfaceCanvas(target, canvas) || path == nullptr || brush == nullptr) return FALSE;
    return Fill(canvas, ClipOf(canvas, clip), qvgdi::PathFigures(path), options, BrushSampler(brush, brushOrigin),
                MixOf(mix));
}

// Fills first and strokes second, so the outline lies on top of the fill. A failed fill ends the
// call without stroking. The given mix applies to the fill alone, the outline is painted as a
// copy, and both brushes share one origin.
QVAPI BOOL EngStrokeAndFillPath(SURFOBJ* target, PATHOBJ* path, CLIPOBJ* clip, XFORMOBJ* transform,
                                BRUSHOBJ* strokeBrush, LINEATTRS* line, BRUSHOBJ* fillBrush, POINTL* brushOrigin,
                                MIX fillMix, FLONG options)
{
    if (qvgdi::EnterCall("EngStrokeAndFillPath",
                         Format("stroke=%s fill=%s origin=%s mix=%#x options=%u", Brush(strokeBrush).c_str(),
                                Brush(fillBrush).c_str(), Point(brushOrigin).c_str(), fillMix, options)))
        return FALSE;
    (void)transform;
    raster::Canvas canvas;
    if (!SurfaceCanvas(target, canvas) || path == nullptr || strokeBrush == nullptr || fillBrush == nullptr)
        return FALSE;
    raster::Clip clipping = ClipOf(canvas, clip);
    std::vector<raster::Figure> figures = qvgdi::PathFigures(path);
    // Filling closes a figure in any case; closing them here gives the outline its last edge as
    // well, so that it matches the filled area.
    for (raster::Figure& f : figures)
        f.closed = true;
    if (!Fill(canvas, clipping, figures, options, BrushSampler(fillBrush, brushOrigin), MixOf(fillMix))) return FALSE;
    return Stroke(canvas, clipping, figures, line, BrushSampler(strokeBrush, brushOrigin), raster::kMixCopy);
}

// Paints the clip region itself, which with no clip or a trivial one is the entire surface.
QVAPI BOOL EngPaint(SURFOBJ* target, CLIPOBJ* clip, BRUSHOBJ* brush, POINTL* brushOrigin, MIX mix)
{
    if (qvgdi::EnterCall("EngPaint",
                         Format("brush=%s origin=%s mix=%#x", Brush(brush).c_str(), Point(brushOrigin).c_str(), mix)))
        return FALSE;
    raster::Canvas canvas;
    if (!SurfaceCanvas(target, canvas) || brush == nullptr) return FALSE;
    raster::Clip clipping = ClipOf(canvas, clip);
    BrushSampler sampler(brush, brushOrigin);
    const RECTL& b = clipping.Bounds();
    for (LONG y = b.top; y < b.bottom; ++y)
        PaintBrushSpan(canvas, clipping, sampler, MixOf(mix), y, b.left, b.right);
    return TRUE;
}

QVAPI BOOL EngTextOut(SURFOBJ* target, STROBJ* string, FONTOBJ* font, CLIPOBJ* clip, RECTL* extra, RECTL* opaque,
                      BRUSHOBJ* foreground, BRUSHOBJ* opaqueBrush, POINTL* origin, MIX mix)
{
    // Looked up only to record the text. The drawing below goes through the STROBJ enumeration, so
    // a string that Find does not know is recorded as empty text.
    qvgdi::StringObject* own = qvgdi::Find<qvgdi::StringObject>(string);
    std::string text;
    // Characters beyond ASCII are recorded as '?', one for each UTF-16 unit.
    if (own != nullptr)
        for (char16_t c : own->text)
            text += c < 0x80 ? static_cast<char>(c) : '?';
    if (qvgdi::EnterCall("EngTextOut",
                         Format("text=\"%s\" brush=%s opaque=%s origin=%s mix=%#x", text.c_str(),
                                Brush(foreground).c_str(), Rect(opaque).c_str(), Point(origin).c_str(), mix)))
        return FALSE;
    raster::Canvas canvas;
    qvgdi::FontObject* face = qvgdi::Find<qvgdi::FontObject>(font);
    if (!SurfaceCanvas(target, canvas) || string == nullptr || foreground == nullptr || face == nullptr) return FALSE;
    raster::Clip clipping = ClipOf(canvas, clip);
    // The background has to come before the glyphs or it would cover them. It needs both the
    // rectangle and its brush, and it is painted as a copy whatever the text's mix is.
    if (opaque != nullptr && opaqueBrush != nullptr) {
        PaintBrushRect(canvas, clipping, BrushSampler(opaqueBrush, origin), raster::kMixCopy, Ordered(*opaque));
    }
    BrushSampler fore(foreground, origin);
    int foreMix = MixOf(mix);
    // Starts the enumeration from the beginning, in case the string has already been partly
    // enumerated.
    STROBJ_vEnumStart(string);
    ULONG count = 0;
    GLYPHPOS* glyphs = nullptr;
    BOOL more;
    do {
        // Glyphs arrive in batches, and the result says whether more follow. The batch is drawn
        // before that result is tested, so the last one, which comes with FALSE, is not lost.
        more = STROBJ_bEnum(string, &count, &glyphs);
        for (ULONG i = 0; i < count && glyphs != nullptr; ++i) {
            // The glyph handle is used as the character code for the font's lookup.
            const raster::Glyph& glyph = face->font->GlyphOf(static_cast<char16_t>(glyphs[i].hg));
            // The position is the glyph's origin and y grows downwards, so glyph.top is
            // subtracted: with the origin at row 100 and a top of 12, the glyph's first row is 88.
            LONG left = glyphs[i].ptl.x + glyph.left, top = glyphs[i].ptl.y - glyph.top;
            glyph.Spans(left, top,
                        [&](LONG row, LONG l, LONG r) { PaintBrushSpan(canvas, clipping, fore, foreMix, row, l, r); });
        }
    } while (more);
    // Extra rectangles (underline, strike-out) end with an empty one.
    for (RECTL* r = extra; r != nullptr && (r->left != r->right || r->top != r->bottom); ++r) {
        // Painted with the text's own brush and mix. The list must end with a rectangle that has
        // neither width nor height; one that is empty in a single direction draws nothing but does
        // not stop the loop.
        PaintBrushRect(canvas, clipping, fore, foreMix, Ordered(*r));
    }
    return TRUE;
}
