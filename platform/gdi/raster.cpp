// The drawing core's shapes: clipping, solid fills, cosmetic lines, path filling and stroking
// through FreeType's rasteriser (thresholded to aliased pixels, as GDI fills), and bitmap copies.
#include "qvplat/raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace qvplat::raster {

namespace {

// Rectangles are half-open. Disjoint or inverted input gives all zeros, so a caller can test for
// emptiness by comparing left with right alone.
RECTL Intersect(const RECTL& a, const RECTL& b)
{
    RECTL r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) r = {0, 0, 0, 0};
    return r;
}

// FreeType's library object for outlines; the rasteriser and stroker are not reentrant per
// library, so their use is serialised.
struct OutlineLibrary {
    std::mutex lock;
    FT_Library library = nullptr;
    // library starts null, and FillSpans and StrokeSpans refuse to draw while it is.
    OutlineLibrary() { FT_Init_FreeType(&library); }
};
OutlineLibrary& Outlines()
{
    static OutlineLibrary* outlines = new OutlineLibrary;
    return *outlines;
}

// Joins the rasteriser's spans into runs of pixels at least half covered. For a straight edge
// through a pixel that is exactly "the pixel's centre lies inside", GDI's rule, so the result
// stays aliased while FreeType keeps the fill rules exact.
struct SpanJoin {
    const SpanSink* sink;
    LONG left, top, rows;
    LONG y = 0, start = 0, end = 0;
    bool open = false;
    // Sends the pending run. The last one has no successor to push it out, so RenderOutline calls
    // this once more after rendering.
    void Flush()
    {
        if (open) (*sink)(y, start, end);
        open = false;
    }
    // FreeType calls this with y counted upwards from the box's bottom: with 10 rows, y = 0 is row
    // top + 9. It splits a row where coverage changes, so touching spans are merged: x = 3 length
    // 2 and x = 5 length 4, both covered, leave as one run of 6 pixels.
    static void Receive(int y, int count, const FT_Span* spans, void* user)
    {
        SpanJoin& join = *static_cast<SpanJoin*>(user);
        LONG row = join.top + (join.rows - 1 - y);
        for (int i = 0; i < count; ++i) {
            if (spans[i].coverage < 128) continue;
            LONG l = join.left + spans[i].x, r = l + spans[i].len;
            if (join.open && join.y == row && join.end == l) {
                join.end = r;
                continue;
            }
            join.Flush();
            join.y = row, join.start = l, join.end = r, join.open = true;
        }
    }
};

// Renders the outline (26.6 units, y downward from `box`'s top-left) and sends its spans.
bool RenderOutline(FT_Library library, FT_Outline& outline, const RECTL& box, const SpanSink& sink)
{
    LONG width = box.right - box.left, rows = box.bottom - box.top;
    if (width <= 0 || rows <= 0) return true;
    // The rasteriser's spans hold 16-bit positions.
    if (width > 32767 || rows > 32767) return false;
    // FreeType's y axis points up; flip into rows.
    for (int i = 0; i < outline.n_points; ++i)
        outline.points[i].y = static_cast<FT_Pos>(rows) * 64 - outline.points[i].y;
    SpanJoin join{&sink, box.left, box.top, rows};
    FT_Raster_Params params = {};
    // Direct mode sends spans to the callback instead of filling a bitmap, and clip_box keeps them
    // inside the box, so Receive need not clip.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = &SpanJoin::Receive;
    params.user = &join;
    params.clip_box = {0, 0, width, rows};
    // On failure some spans may already have reached the sink.
    if (FT_Outline_Render(library, &outline, &params) != 0) return false;
    join.Flush();
    return true;
}

// The figures as a FreeType outline relative to `origin`, in 26.6 units.
struct OutlineData {
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> contours;
};

// Coordinates become 1/64 pixel units relative to the origin, so 1.5 turns into 96. A figure of
// one point encloses nothing and is skipped.
bool BuildOutline(const std::vector<Figure>& figures, double originX, double originY, OutlineData& data)
{
    for (const Figure& figure : figures) {
        if (figure.points.size() < 2) continue;
        for (const PointD& p : figure.points) {
            data.points.push_back({static_cast<FT_Pos>(std::lround((p.x - originX) * 64)),
                                   static_cast<FT_Pos>(std::lround((p.y - originY) * 64))});
            data.tags.push_back(FT_CURVE_TAG_ON);
        }
        // Contours store the index of their last point as a short, so the count is checked before
        // the cast.
        if (data.points.size() > 32767) return false;
        data.contours.push_back(static_cast<short>(data.points.size() - 1));
    }
    return true;
}

// Finds the pixels the figures can touch: 2.3 to 7.8 with no margin gives 2 to 9, one spare pixel
// on the far side. A NaN or infinite coordinate returns false, while no points at all give an
// empty box and true.
bool Bounds(const std::vector<Figure>& figures, double margin, const RECTL& limit, RECTL& box)
{
    double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
    for (const Figure& figure : figures)
        for (const PointD& p : figure.points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
    if (minX > maxX) {
        box = {0, 0, 0, 0};
        return true;
    }
    // Keeps the cast to LONG, and the + 1 after it, within range.
    auto clampL = [](double v) { return static_cast<LONG>(std::clamp(v, -1e9, 1e9)); };
    RECTL shape = {clampL(std::floor(minX - margin)), clampL(std::floor(minY - margin)),
                   clampL(std::ceil(maxX + margin)) + 1, clampL(std::ceil(maxY + margin)) + 1};
    box = Intersect(shape, limit);
    return true;
}

// The outline only borrows the vectors in data, so FT_Outline_Done must not be called on it.
// RenderOutline flips the y values in place, so data can be rendered once.
bool FillOutline(FT_Library library, OutlineData& data, FillMode mode, const RECTL& box, const SpanSink& sink)
{
    if (data.contours.empty()) return true;
    FT_Outline outline = {};
    outline.n_points = static_cast<short>(data.points.size());
    outline.n_contours = static_cast<short>(data.contours.size());
    outline.points = data.points.data();
    outline.tags = data.tags.data();
    outline.contours = data.contours.data();
    outline.flags = mode == FillMode::Alternate ? FT_OUTLINE_EVEN_ODD_FILL : 0;
    return RenderOutline(library, outline, box, sink);
}

}  // namespace

Clip::Clip(const Canvas& canvas, const RECTL& bounds) : bounds_(Intersect({0, 0, canvas.width, canvas.height}, bounds))
{
}

Clip::Clip(const Canvas& canvas, const RECTL& bounds, std::vector<RECTL> rects)
    : bounds_(Intersect({0, 0, canvas.width, canvas.height}, bounds)), complex_(true), rects_(std::move(rects))
{
    // Shrinks bounds_ to what the rectangles cover, so the loops that walk Bounds() skip the rest.
    // Empty rectangles are left out, as they would stretch the cover; if none remains, the clip is
    // empty.
    RECTL cover = {0, 0, 0, 0};
    bool any = false;
    for (const RECTL& r : rects_) {
        if (r.left >= r.right || r.top >= r.bottom) continue;
        cover = any ? RECTL{std::min(cover.left, r.left), std::min(cover.top, r.top), std::max(cover.right, r.right),
                            std::max(cover.bottom, r.bottom)}
                    : r;
        any = true;
    }
    bounds_ = any ? Intersect(bounds_, cover) : RECTL{0, 0, 0, 0};
}

bool Clip::Empty() const
{
    return bounds_.left >= bounds_.right || bounds_.top >= bounds_.bottom;
}

bool Clip::Contains(LONG x, LONG y) const
{
    bool inside = false;
    Spans(y, x, x + 1, [&](LONG, LONG, LONG) { inside = true; });
    return inside;
}

// The callback gets the part of the run that the clip lets through, so the code inside makes no
// bounds check of its own. The pixel's low byte is stored first.
void PaintSpans(const Canvas& canvas, const Clip& clip, uint32_t pixel, int mix, LONG y, LONG left, LONG right)
{
    clip.Spans(y, left, right, [&](LONG row, LONG l, LONG r) {
        BYTE* p = canvas.Pixel(l, row);
        if (mix == kMixCopy) {
            BYTE b0 = static_cast<BYTE>(pixel), b1 = static_cast<BYTE>(pixel >> 8), b2 = static_cast<BYTE>(pixel >> 16);
            const size_t bytes = static_cast<size_t>(r - l) * 3;
            // A glyph's runs are a few pixels each: cheaper written than handed to memset.
            if (r - l <= 8) {
                for (; l < r; ++l, p += 3) p[0] = b0, p[1] = b1, p[2] = b2;
                return;
            }
            if (b0 == b1 && b1 == b2) {
                std::memset(p, b0, bytes);
                return;
            }
            // One pixel, then what is written so far copied behind itself until the span is full.
            p[0] = b0, p[1] = b1, p[2] = b2;
            // The copied length doubles, so source and target never overlap: for 10 pixels, 3
            // bytes are written, then 3, 6, 12 and finally the 6 left over.
            for (size_t done = 3; done < bytes; done *= 2)
                std::memcpy(p + done, p, std::min(done, bytes - done));
            return;
        }
        if (mix == kMixNop) return;
        for (LONG x = l; x < r; ++x, p += 3)
            WritePixel(p, ApplyMix(mix, pixel, ReadPixel(p)));
    });
}

void FillRect(const Canvas& canvas, const Clip& clip, const RECTL& rect, uint32_t pixel, int mix)
{
    RECTL r = Intersect(rect, clip.Bounds());
    const bool gray = (pixel & 0xFF) == ((pixel >> 8) & 0xFF) && (pixel & 0xFF) == ((pixel >> 16) & 0xFF);
    // A colour that is not one byte thrice takes several copies to make a row: through a plain
    // clip the first row is made and the others copied from it.
    if (mix == kMixCopy && !gray && clip.Plain() && r.left < r.right && r.top < r.bottom) {
        // Reading the first row back works only because a plain clip paints all of it; under a
        // complex clip it could have gaps that would be copied down.
        PaintSpans(canvas, clip, pixel, mix, r.top, r.left, r.right);
        const BYTE* first = canvas.Pixel(r.left, r.top);
        const size_t bytes = static_cast<size_t>(r.right - r.left) * 3;
        for (LONG y = r.top + 1; y < r.bottom; ++y) std::memcpy(canvas.Pixel(r.left, y), first, bytes);
        return;
    }
    for (LONG y = r.top; y < r.bottom; ++y)
        PaintSpans(canvas, clip, pixel, mix, y, r.left, r.right);
}

// The end point is left out unless lastPixel is set, so joined lines do not draw a shared point
// twice: 0 to 5 has steps 0 to 4. Distances are 64-bit, since two LONG coordinates can differ by
// more than a LONG holds.
void DrawLine(const Canvas& canvas, const Clip& clip, LONG x0, LONG y0, LONG x1, LONG y1, uint32_t pixel, int mix,
              bool lastPixel)
{
    if (clip.Empty()) return;
    LONGLONG dx = std::llabs(static_cast<LONGLONG>(x1) - x0), dy = std::llabs(static_cast<LONGLONG>(y1) - y0);
    LONGLONG sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    bool xMajor = dx >= dy;
    LONGLONG major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    LONGLONG steps = major + (lastPixel ? 1 : 0);
    if (steps == 0) return;
    // Only the steps whose major coordinate lies within the clip's bounds are walked, so a wild
    // coordinate costs nothing.
    const RECTL& b = clip.Bounds();
    LONGLONG start = xMajor ? x0 : y0, step = xMajor ? sx : sy;
    LONGLONG low = xMajor ? b.left : b.top, high = (xMajor ? b.right : b.bottom) - 1;
    // Step numbers at which the line enters and leaves the bounds. Going left from 100 with bounds
    // 0 to 50, high is 49, so the walk runs from step 51 to 100, then is capped by the line's own
    // length.
    LONGLONG first = step > 0 ? low - start : start - high, last = step > 0 ? high - start : start - low;
    first = std::max<LONGLONG>(first, 0);
    last = std::min<LONGLONG>(last, steps - 1);
    if (first > last) return;
    // A level line is one span of its row: the same pixels, each written once.
    if (xMajor && minor == 0) {
        const LONGLONG a = x0 + sx * first, z = x0 + sx * last;
        PaintSpans(canvas, clip, pixel, mix, y0, static_cast<LONG>(std::min(a, z)),
                   static_cast<LONG>(std::max(a, z)) + 1);
        return;
    }
    // An upright line through a plain clip: its pixels a row apart, nothing to round or clip.
    if (!xMajor && minor == 0 && mix == kMixCopy && clip.Plain()) {
        // Only the y range was narrowed above, so x still needs its own test.
        if (x0 < b.left || x0 >= b.right) return;
        for (LONGLONG i = first; i <= last; ++i) WritePixel(canvas.Pixel(x0, static_cast<LONG>(y0 + sy * i)), pixel);
        return;
    }
    // With dx = 5 and dy = 2 the offsets for steps 0 to 4 are 0, 0, 1, 1, 2. i and minor can each
    // need 32 bits and the product is doubled, hence the 128-bit sum.
    for (LONGLONG i = first; i <= last; ++i) {
        // The minor coordinate rounded to the nearest pixel, as the midpoint rule places it.
        LONGLONG offset = major == 0 || minor == 0
                              ? 0
                              : static_cast<LONGLONG>((static_cast<__int128>(2) * i * minor + major) / (2 * major));
        LONGLONG x = xMajor ? x0 + sx * i : x0 + sx * offset;
        LONGLONG y = xMajor ? y0 + sy * offset : y0 + sy * i;
        // The walk was limited along the major axis only; the minor coordinate may be outside, and
        // must be tested before the cast to LONG.
        if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) continue;
        clip.Spans(static_cast<LONG>(y), static_cast<LONG>(x), static_cast<LONG>(x) + 1, [&](LONG row, LONG l, LONG) {
            BYTE* p = canvas.Pixel(l, row);
            WritePixel(p, mix == kMixCopy ? pixel : ApplyMix(mix, pixel, ReadPixel(p)));
        });
    }
}

// Appends the points after p0, which the caller already has in out. p0 is taken by value because
// PathFigures passes the vector's own last element, which growth would invalidate. The last step
// has t = 1 and lands exactly on p3.
void FlattenBezier(PointD p0, PointD p1, PointD p2, PointD p3, std::vector<PointD>& out)
{
    double length = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
                    std::hypot(p3.x - p2.x, p3.y - p2.y);
    // The control polygon is never shorter than the curve, so up to the cap of 256 steps the
    // chords average at most two pixels: a length of 30 gives 15 steps.
    int steps = std::clamp(static_cast<int>(std::ceil(length / 2)), 1, 256);
    for (int i = 1; i <= steps; ++i) {
        double t = static_cast<double>(i) / steps, u = 1 - t;
        double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        out.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
}

// False means the figures could not be rendered; finding nothing inside limit is success. The
// outline is built from the box's top-left corner because RenderOutline expects that origin.
bool FillSpans(const std::vector<Figure>& figures, FillMode mode, const RECTL& limit, const SpanSink& sink)
{
    RECTL box;
    if (!Bounds(figures, 0, limit, box)) return false;
    if (box.left >= box.right) return true;
    OutlineData data;
    if (!BuildOutline(figures, box.left, box.top, data)) return false;
    OutlineLibrary& outlines = Outlines();
    // Held while the sink runs, so a sink must not call FillSpans or StrokeSpans: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> guard(outlines.lock);
    if (outlines.library == nullptr) return false;
    return FillOutline(outlines.library, data, mode, box, sink);
}

bool FillPath(const Canvas& canvas, const Clip& clip, const std::vector<Figure>& figures, FillMode mode, uint32_t pixel,
              int mix)
{
    return FillSpans(figures, mode, clip.Bounds(),
                     [&](LONG y, LONG l, LONG r) { PaintSpans(canvas, clip, pixel, mix, y, l, r); });
}

bool StrokeSpans(const std::vector<Figure>& figures, const Pen& pen, const RECTL& limit, const SpanSink& sink)
{
    // Written as a negation so that NaN is refused too.
    if (!(pen.width > 0) || !std::isfinite(pen.width)) return false;
    RECTL box;
    // The margin is the full width, twice what a straight edge needs, and grows with the miter
    // limit because mitred corners reach out beyond the edge.
    double margin = pen.width * std::max(1.0, pen.join == LineJoin::Miter ? pen.miterLimit : 1.0);
    if (!Bounds(figures, margin, limit, box)) return false;
    if (box.left >= box.right) return true;
    OutlineLibrary& outlines = Outlines();
    std::lock_guard<std::mutex> guard(outlines.lock);
    if (outlines.library == nullptr) return false;
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(outlines.library, &stroker) != 0) return false;
    FT_Stroker_LineCap cap = pen.cap == LineCap::Round    ? FT_STROKER_LINECAP_ROUND
                             : pen.cap == LineCap::Square ? FT_STROKER_LINECAP_SQUARE
                                                          : FT_STROKER_LINECAP_BUTT;
    FT_Stroker_LineJoin join = pen.join == LineJoin::Round   ? FT_STROKER_LINEJOIN_ROUND
                               : pen.join == LineJoin::Bevel ? FT_STROKER_LINEJOIN_BEVEL
                                                             : FT_STROKER_LINEJOIN_MITER_FIXED;
    // The stroker takes a radius in 1/64 pixels, half the width times 64: width 3 gives 96, or 1.5
    // pixels. The miter limit is 16.16 fixed point.
    FT_Stroker_Set(stroker, static_cast<FT_Fixed>(pen.width * 32), cap, join,
                   static_cast<FT_Fixed>(std::max(1.0, pen.miterLimit) * 65536));
    auto at = [&](const PointD& p) {
        return FT_Vector{static_cast<FT_Pos>(std::lround((p.x - box.left) * 64)),
                         static_cast<FT_Pos>(std::lround((p.y - box.top) * 64))};
    };
    bool ok = true;
    for (const Figure& figure : figures) {
        if (figure.points.empty()) continue;
        FT_Vector start = at(figure.points[0]);
        // The last argument marks an open path, which gets caps; a closed one is joined end to
        // start by FT_Stroker_EndSubPath.
        if (FT_Stroker_BeginSubPath(stroker, &start, figure.closed ? 0 : 1) != 0) {
            ok = false;
            break;
        }
        for (size_t i = 1; i < figure.points.size(); ++i) {
            FT_Vector to = at(figure.points[i]);
            FT_Stroker_LineTo(stroker, &to);
        }
        if (figure.points.size() == 1) {
            // A lone point still gets its caps.
            FT_Vector to = start;
            // One unit is 1/64 pixel: enough to give the segment a direction without a visible
            // length.
            to.x += 1;
            FT_Stroker_LineTo(stroker, &to);
        }
        FT_Stroker_EndSubPath(stroker);
    }
    FT_UInt pointCount = 0, contourCount = 0;
    if (ok) ok = FT_Stroker_GetCounts(stroker, &pointCount, &contourCount) == 0 && pointCount < 32767;
    if (ok && contourCount > 0) {
        FT_Outline outline = {};
        if (FT_Outline_New(outlines.library, pointCount, static_cast<FT_Int>(contourCount), &outline) == 0) {
            // FT_Outline_New sets the counts to the full capacity, but FT_Stroker_Export appends
            // after them, so they start at zero.
            outline.n_points = 0;
            outline.n_contours = 0;
            FT_Stroker_Export(stroker, &outline);
            // Borders of a stroke can overlap at joins and crossings; under the even-odd rule
            // those places would be holes.
            outline.flags &= ~FT_OUTLINE_EVEN_ODD_FILL;
            ok = RenderOutline(outlines.library, outline, box, sink);
            FT_Outline_Done(outlines.library, &outline);
        } else {
            ok = false;
        }
    }
    // Once the stroker exists, control has to end here to free it, which is why errors above set
    // ok instead of returning.
    FT_Stroker_Done(stroker);
    return ok;
}

bool StrokePath(const Canvas& canvas, const Clip& clip, const std::vector<Figure>& figures, const Pen& pen,
                uint32_t pixel, int mix)
{
    // Wider pens go through the stroker; from one pixel down, each segment is a plain DrawLine,
    // and caps, joins and miter limit have no effect.
    if (pen.width > 1) {
        return StrokeSpans(figures, pen, clip.Bounds(),
                           [&](LONG y, LONG l, LONG r) { PaintSpans(canvas, clip, pixel, mix, y, l, r); });
    }
    // Rounds halves upward on both sides of zero: 2.5 gives 3 and -2.5 gives -2. The clamp keeps
    // the cast in range.
    auto round = [](double v) { return static_cast<LONG>(std::clamp(std::floor(v + 0.5), -1e9, 1e9)); };
    for (const Figure& figure : figures) {
        const auto& pts = figure.points;
        for (size_t i = 1; i < pts.size(); ++i)
            DrawLine(canvas, clip, round(pts[i - 1].x), round(pts[i - 1].y), round(pts[i].x), round(pts[i].y), pixel,
                     mix);
        // With two points the closing line would only retrace the first, which matters for mixes
        // that read the target.
        if (figure.closed && pts.size() > 2)
            DrawLine(canvas, clip, round(pts.back().x), round(pts.back().y), round(pts[0].x), round(pts[0].y), pixel,
                     mix);
    }
    return true;
}

void CopyRect(const Canvas& dst, const Clip& clip, const RECTL& dstRect, const Canvas& src, LONG srcX, LONG srcY)
{
    // Keep the source inside its canvas by narrowing the destination with it (in 64 bits: the
    // two rectangles may lie any distance apart).
    const LONGLONG dx = LONGLONG{srcX} - dstRect.left, dy = LONGLONG{srcY} - dstRect.top;
    const RECTL& b = clip.Bounds();
    // dx and dy lead from a target pixel to its source. With dstRect.left 10 and srcX -4, dx is
    // -14, so the left edge moves to 14, which reads source column 0.
    const LONGLONG left = std::max({LONGLONG{dstRect.left}, -dx, LONGLONG{b.left}});
    const LONGLONG top = std::max({LONGLONG{dstRect.top}, -dy, LONGLONG{b.top}});
    const LONGLONG right = std::min({LONGLONG{dstRect.right}, src.width - dx, LONGLONG{b.right}});
    const LONGLONG bottom = std::min({LONGLONG{dstRect.bottom}, src.height - dy, LONGLONG{b.bottom}});
    if (left >= right || top >= bottom) return;
    const RECTL r = {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                     static_cast<LONG>(bottom)};
    bool same = dst.scan0 == src.scan0;
    // Copy rows in the order that does not overwrite rows still to be read.
    bool upward = same && dy < 0;
    for (LONG i = 0; i < r.bottom - r.top; ++i) {
        // Moving content down by 2 rows has dy = -2, so the bottom row goes first; memmove covers
        // sideways overlap within a row.
        LONG y = upward ? r.bottom - 1 - i : r.top + i;
        clip.Spans(y, r.left, r.right, [&](LONG row, LONG l, LONG rr) {
            std::memmove(dst.Pixel(l, row), src.Pixel(static_cast<LONG>(l + dx), static_cast<LONG>(row + dy)),
                         static_cast<size_t>(rr - l) * 3);
        });
    }
}

void StretchRect(const Canvas& dst, const Clip& clip, const RECTL& dstRect, const Canvas& src, const RECTL& srcRect,
                 int mode)
{
    StretchRect(dst, clip, WideRect{dstRect.left, dstRect.top, dstRect.right, dstRect.bottom}, src, srcRect, mode);
}

void StretchRect(const Canvas& dst, const Clip& clip, const WideRect& dstRect, const Canvas& src, const RECTL& srcRect,
                 int mode)
{
    // Signed extents: a negative one marks a mirrored axis, and the signs are removed further down
    // once the flips are known.
    LONGLONG dw = dstRect.right - dstRect.left;
    LONGLONG dh = dstRect.bottom - dstRect.top;
    LONGLONG sw = static_cast<LONGLONG>(srcRect.right) - srcRect.left;
    LONGLONG sh = static_cast<LONGLONG>(srcRect.bottom) - srcRect.top;
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return;
    // Mirroring: one axis flipped in either rectangle (both flipped cancel out).
    bool flipX = (dw < 0) != (sw < 0), flipY = (dh < 0) != (sh < 0);
    const LONGLONG dl = std::min(dstRect.left, dstRect.right), dt = std::min(dstRect.top, dstRect.bottom);
    LONG sl = static_cast<LONG>(std::min<LONGLONG>(srcRect.left, srcRect.right));
    LONG st = static_cast<LONG>(std::min<LONGLONG>(srcRect.top, srcRect.bottom));
    dw = std::llabs(dw), dh = std::llabs(dh), sw = std::llabs(sw), sh = std::llabs(sh);
    const RECTL& b = clip.Bounds();
    // Only the part inside the clip is walked, so a huge target costs no more than what is
    // visible, and the resulting coordinates fit a LONG.
    const LONGLONG vl = std::max<LONGLONG>(dl, b.left), vt = std::max<LONGLONG>(dt, b.top);
    const LONGLONG vr = std::min<LONGLONG>(dl + dw, b.right), vb = std::min<LONGLONG>(dt + dh, b.bottom);
    if (vl >= vr || vt >= vb) return;
    const RECTL visible = {static_cast<LONG>(vl), static_cast<LONG>(vt), static_cast<LONG>(vr), static_cast<LONG>(vb)};
    // Source range [first, last) of destination column (row) i.
    auto range = [](LONGLONG i, LONGLONG dn, LONGLONG sn, bool flip, LONGLONG& first, LONGLONG& last) {
        // Both sides may span 2^32: the products need 128 bits.
        __int128 j = flip ? dn - 1 - i : i;
        // Shrinking 10 source pixels to 4 gives target 1 the range 2 to 5, end excluded.
        first = static_cast<LONGLONG>(j * sn / dn);
        // Enlarging can give an empty range, so at least one pixel is kept: with 2 stretched to 4,
        // target 0 gets 0 to 1 rather than 0 to 0.
        last = std::max(first + 1, static_cast<LONGLONG>((j + 1) * sn / dn));
    };
    // Positions outside the source report inside as false; their 0 is not a colour, so callers
    // must test the flag first.
    auto sample = [&](LONGLONG sx, LONGLONG sy, bool& inside) -> uint32_t {
        LONGLONG x = sl + sx, y = st + sy;
        inside = x >= 0 && y >= 0 && x < src.width && y < src.height;
        return inside ? ReadPixel(src.Pixel(static_cast<LONG>(x), static_cast<LONG>(y))) : 0;
    };
    if (mode != kStretchHalftone && mode != kStretchAnd && mode != kStretchOr) {
        // One source pixel per target pixel: the source columns are worked out once.
        std::vector<LONG> columns(static_cast<size_t>(visible.right - visible.left));
        for (LONG x = visible.left; x < visible.right; ++x) {
            LONGLONG x0, x1;
            range(x - dl, dw, sw, flipX, x0, x1);
            LONGLONG sx = sl + x0;
            // -1 marks a column outside the source; its target pixels are left as they were, like
            // the rows skipped below.
            columns[static_cast<size_t>(x - visible.left)] = sx >= 0 && sx < src.width ? static_cast<LONG>(sx) : -1;
        }
        for (LONG y = visible.top; y < visible.bottom; ++y) {
            LONGLONG y0, y1;
            range(y - dt, dh, sh, flipY, y0, y1);
            LONGLONG sy = st + y0;
            if (sy < 0 || sy >= src.height) continue;
            const BYTE* from = src.Pixel(0, static_cast<LONG>(sy));
            clip.Spans(y, visible.left, visible.right, [&](LONG row, LONG l, LONG r) {
                BYTE* out = dst.Pixel(l, row);
                for (LONG x = l; x < r; ++x, out += 3) {
                    LONG sx = columns[static_cast<size_t>(x - visible.left)];
                    if (sx < 0) continue;
                    const BYTE* in = from + static_cast<intptr_t>(sx) * 3;
                    out[0] = in[0], out[1] = in[1], out[2] = in[2];
                }
            });
        }
        return;
    }
    for (LONG y = visible.top; y < visible.bottom; ++y) {
        LONGLONG y0, y1;
        range(y - dt, dh, sh, flipY, y0, y1);
        if (mode != kStretchHalftone && mode != kStretchAnd && mode != kStretchOr) y1 = y0 + 1;
        clip.Spans(y, visible.left, visible.right, [&](LONG row, LONG l, LONG r) {
            BYTE* out = dst.Pixel(l, row);
            for (LONG x = l; x < r; ++x, out += 3) {
                LONGLONG x0, x1;
                range(x - dl, dw, sw, flipX, x0, x1);
                if (mode != kStretchHalftone && mode != kStretchAnd && mode != kStretchOr) x1 = x0 + 1;
                uint32_t sums[3] = {0, 0, 0};
                // Neutral starting values: all ones for AND, zero for OR, so the first pixel comes
                // through unchanged.
                uint32_t merged = mode == kStretchAnd ? 0xFFFFFF : 0;
                uint32_t count = 0;
                bool any = false;
                for (LONGLONG sy = y0; sy < y1; ++sy)
                    for (LONGLONG sx = x0; sx < x1; ++sx) {
                        bool inside;
                        uint32_t v = sample(sx, sy, inside);
                        if (!inside) continue;
                        any = true;
                        // Only pixels inside the source count, so an average at its edge is not
                        // darkened by missing ones.
                        ++count;
                        if (mode == kStretchAnd)
                            merged &= v;
                        else if (mode == kStretchOr)
                            merged |= v;
                        else if (mode == kStretchHalftone) {
                            sums[0] += v & 0xFF, sums[1] += (v >> 8) & 0xFF, sums[2] += v >> 16;
                        } else {
                            merged = v;
                        }
                    }
                if (!any) continue;
                // Adding half the count rounds to nearest: 10 and 11 sum to 21, and (21 + 1) / 2
                // gives 11. The test of any above also rules out a division by zero.
                if (mode == kStretchHalftone)
                    merged = (sums[0] + count / 2) / count | ((sums[1] + count / 2) / count) << 8 |
                             ((sums[2] + count / 2) / count) << 16;
                WritePixel(out, merged);
            }
        });
    }
}

}  // namespace qvplat::raster
