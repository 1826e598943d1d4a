// The one drawing core behind GDI: the graphics engine's drawing functions and the user-mode
// drawing of windows and controls both paint through it, so a page and a dialog look alike.
// Everything works on 24-bit surfaces; results are aliased (no anti-aliasing), as GDI draws.
//
// Pixels are written as the three low bytes of a 32-bit pixel value, lowest byte first: on a
// DIB (B, G, R in memory) that is 0x00RRGGBB, see PixelFromColor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "windows.h"

namespace qvplat::raster {

// A 24-bit surface: row y starts at scan0 + y * stride (stride is negative for bottom-up).
struct Canvas {
    BYTE* scan0 = nullptr;
    LONG stride = 0;
    LONG width = 0;
    LONG height = 0;
    BYTE* Pixel(LONG x, LONG y) const { return scan0 + static_cast<intptr_t>(y) * stride + x * 3; }
};

// An application colour (COLORREF layout, 0x00BBGGRR) as a pixel value of a B,G,R surface,
// or of an R,G,B one when `rgbOrder`.
inline uint32_t PixelFromColor(uint32_t colorref, bool rgbOrder = false)
{
    uint32_t r = colorref & 0xFF, g = (colorref >> 8) & 0xFF, b = (colorref >> 16) & 0xFF;
    return rgbOrder ? (r | g << 8 | b << 16) : (b | g << 8 | r << 16);
}
inline uint32_t ReadPixel(const BYTE* p)
{
    return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16;
}
inline void WritePixel(BYTE* p, uint32_t value)
{
    p[0] = static_cast<BYTE>(value);
    p[1] = static_cast<BYTE>(value >> 8);
    p[2] = static_cast<BYTE>(value >> 16);
}

// A foreground mix as the R2_* codes number them (1 black ... 13 copy pen ... 16 white).
enum Mix : int { kMixBlack = 1, kMixNot = 6, kMixXor = 7, kMixNop = 11, kMixCopy = 13, kMixWhite = 16 };
// `pen` mixed onto `dst` bit by bit.
inline uint32_t ApplyMix(int mix, uint32_t pen, uint32_t dst)
{
    uint32_t code = static_cast<uint32_t>(mix - 1) & 15;
    uint32_t result = 0;
    if (code & 8) result |= pen & dst;
    if (code & 4) result |= pen & ~dst;
    if (code & 2) result |= ~pen & dst;
    if (code & 1) result |= ~pen & ~dst;
    return result & 0xFFFFFF;
}

// Where drawing may land: the canvas, narrowed to a bounding rectangle and, when a list is given,
// to the union of its (non-overlapping) rectangles. Right and bottom edges are exclusive.
class QVCPP Clip {
public:
    Clip() = default;
    explicit Clip(const Canvas& canvas) : bounds_{0, 0, canvas.width, canvas.height} {}
    Clip(const Canvas& canvas, const RECTL& bounds);
    Clip(const Canvas& canvas, const RECTL& bounds, std::vector<RECTL> rects);
    const RECTL& Bounds() const { return bounds_; }
    bool Empty() const;
    // No list of rectangles: what lies inside the bounds is drawn.
    bool Plain() const { return !complex_; }
    // Calls `span(y, left, right)` for each visible piece of [left, right) on row y.
    template <typename Fn>
    void Spans(LONG y, LONG left, LONG right, Fn&& span) const
    {
        if (y < bounds_.top || y >= bounds_.bottom) return;
        if (left < bounds_.left) left = bounds_.left;
        if (right > bounds_.right) right = bounds_.right;
        if (left >= right) return;
        if (!complex_) {
            span(y, left, right);
            return;
        }
        for (const RECTL& r : rects_) {
            if (y < r.top || y >= r.bottom) continue;
            LONG l = left > r.left ? left : r.left, rr = right < r.right ? right : r.right;
            if (l < rr) span(y, l, rr);
        }
    }
    bool Contains(LONG x, LONG y) const;

private:
    RECTL bounds_ = {0, 0, 0, 0};
    bool complex_ = false;
    std::vector<RECTL> rects_;
};

// Row spans, in device pixels, of some shape; what the fills produce before painting.
using SpanSink = std::function<void(LONG y, LONG left, LONG right)>;

// Paints spans with a solid pixel value through a mix.
QVCPP void PaintSpans(const Canvas& canvas, const Clip& clip, uint32_t pixel, int mix, LONG y, LONG left, LONG right);

QVCPP void FillRect(const Canvas& canvas, const Clip& clip, const RECTL& rect, uint32_t pixel, int mix = kMixCopy);

// A cosmetic (one pixel wide) line from (x0, y0) to (x1, y1), without its last pixel unless
// `lastPixel`, as GDI draws LineTo.
QVCPP void DrawLine(const Canvas& canvas, const Clip& clip, LONG x0, LONG y0, LONG x1, LONG y1, uint32_t pixel,
                    int mix = kMixCopy, bool lastPixel = false);

// Paths: figures of points in device pixels, fractions allowed (pixel (x, y) covers
// [x, x+1) x [y, y+1)). Curves are flattened by the caller with FlattenBezier.
struct PointD {
    double x = 0, y = 0;
};
struct Figure {
    std::vector<PointD> points;
    bool closed = true;
};
enum class FillMode { Alternate, Winding };

// Appends the flattened cubic Bezier from p0 through the control points to p3 (p0 not included).
QVCPP void FlattenBezier(PointD p0, PointD p1, PointD p2, PointD p3, std::vector<PointD>& out);

// The spans of the pixels whose centres lie inside the figures (all taken as closed), under the
// fill mode, limited to `limit`. False when the rasteriser fails (no spans were sent).
QVCPP bool FillSpans(const std::vector<Figure>& figures, FillMode mode, const RECTL& limit, const SpanSink& sink);
QVCPP bool FillPath(const Canvas& canvas, const Clip& clip, const std::vector<Figure>& figures, FillMode mode,
                    uint32_t pixel, int mix = kMixCopy);

// A geometric pen of `width` pixels along the figures (open ones capped, closed ones joined).
enum class LineCap { Round, Square, Flat };
enum class LineJoin { Round, Bevel, Miter };
struct Pen {
    double width = 1;
    LineCap cap = LineCap::Round;
    LineJoin join = LineJoin::Round;
    double miterLimit = 10;
};
QVCPP bool StrokeSpans(const std::vector<Figure>& figures, const Pen& pen, const RECTL& limit, const SpanSink& sink);
// Cosmetic pens (width <= 1) draw each segment with DrawLine (the last point of an open figure
// left out); wider pens fill the stroke's outline.
QVCPP bool StrokePath(const Canvas& canvas, const Clip& clip, const std::vector<Figure>& figures, const Pen& pen,
                      uint32_t pixel, int mix = kMixCopy);

// Copies src's [srcX, srcY ...] onto dst's `dstRect` (same size), clipped; overlapping copies
// within one canvas come out right.
QVCPP void CopyRect(const Canvas& dst, const Clip& clip, const RECTL& dstRect, const Canvas& src, LONG srcX, LONG srcY);
// Stretch modes as SetStretchBltMode numbers them.
enum StretchMode : int { kStretchAnd = 1, kStretchOr = 2, kStretchDelete = 3, kStretchHalftone = 4 };
// Maps src's `srcRect` onto dst's `dstRect`; a rectangle with right < left (or bottom < top)
// mirrors that axis. Shrinking merges the dropped pixels by the mode (AND, OR, dropped or
// averaged); growing repeats pixels.
QVCPP void StretchRect(const Canvas& dst, const Clip& clip, const RECTL& dstRect, const Canvas& src,
                       const RECTL& srcRect, int mode = kStretchDelete);
// The same with a target given in 64 bits (a rectangle moved relative to a canvas may leave the
// 32-bit range).
struct WideRect {
    LONGLONG left, top, right, bottom;
};
QVCPP void StretchRect(const Canvas& dst, const Clip& clip, const WideRect& dstRect, const Canvas& src,
                       const RECTL& srcRect, int mode = kStretchDelete);

// ---- text ---------------------------------------------------------------------------------------
// Fonts come from fixed font files shipped by Debian packages (a Latin face and a Japanese face);
// no machine-dependent lookup. The face name picks the family (Japanese names, "Gothic" or
// "Mincho" faces take the Japanese font; fixed-pitch faces take the monospaced one); characters
// the chosen file lacks fall back to the Japanese font.
struct FontRequest {
    std::u16string face;  // as in LOGFONT; empty picks the default sans-serif face
    LONG height = -12;    // LOGFONT rule: < 0 character (em) height, > 0 cell height, 0 default
    LONG weight = 400;    // FW_NORMAL 400, FW_BOLD 700
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};

struct TextMetrics {
    LONG height = 0;  // ascent + descent
    LONG ascent = 0;
    LONG descent = 0;
    LONG averageWidth = 0;
    LONG maxWidth = 0;
    LONG internalLeading = 0;
};

// One glyph's 1-bit image: `pitch` bytes per row, most significant bit first; (left, top) is
// where its top-left pixel goes relative to the pen position on the baseline (top is upward).
struct Glyph {
    LONG left = 0, top = 0, width = 0, rows = 0, pitch = 0;
    LONG advance = 0;
    std::vector<BYTE> bits;
    // The runs Spans finds, placed at (0, 0): worked out once when the glyph is made, as text is
    // drawn with the same glyphs over and over.
    struct Run {
        LONG y, left, right;
    };
    std::vector<Run> runs;
    bool Bit(LONG x, LONG y) const { return bits[y * pitch + (x >> 3)] & (0x80 >> (x & 7)); }
    // Calls `span(y, left, right)` for each run of set pixels, placed with its top-left at (x, y).
    template <typename Fn>
    void Spans(LONG x, LONG y, Fn&& span) const
    {
        for (LONG gy = 0; gy < rows; ++gy) {
            LONG gx = 0;
            while (gx < width) {
                if (!Bit(gx, gy)) {
                    ++gx;
                    continue;
                }
                LONG start = gx;
                while (gx < width && Bit(gx, gy))
                    ++gx;
                span(y + gy, x + start, x + gx);
            }
        }
    }
};

class QVCPP Font {
public:
    // Never null once the fonts are installed; null when no font file can be opened.
    static std::shared_ptr<Font> Create(const FontRequest& request);
    virtual ~Font() = default;
    virtual const FontRequest& Request() const = 0;
    virtual TextMetrics Metrics() const = 0;
    // The glyph of a UTF-16 code unit (a missing one is the font's notdef glyph); kept cached.
    virtual const Glyph& GlyphOf(char16_t c) = 0;
    // Pen advances of each character, and their sum.
    virtual SIZE Measure(std::u16string_view text, std::vector<LONG>* advances = nullptr) = 0;
    // Draws `text` with its pen starting at (x, y): y is the baseline when `baseline`, else the
    // top of the character cell. `advances` (optional, one per character) overrides the
    // font's own spacing, as ExtTextOut's lpDx does. Underline and strike-out included.
    virtual void Draw(const Canvas& canvas, const Clip& clip, LONG x, LONG y, std::u16string_view text, uint32_t pixel,
                      bool baseline = false, const LONG* advances = nullptr) = 0;
    // The file the face was loaded from (for tests and diagnostics).
    virtual std::string File() const = 0;
};

}  // namespace qvplat::raster
