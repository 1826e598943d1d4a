// The engine's drawing objects and the enumeration services drivers call on them.
#include "objects.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "qvgdi.h"
#include "windows.h"

namespace qvgdi {

namespace {

// Owns the engine's objects, keyed by the address of the public record inside each rather than of
// the object itself. The lock guards the map and the counter, not the objects' contents.
struct Registry {
    std::mutex lock;
    std::map<const void*, std::unique_ptr<Object>> objects;
    ULONG uniq = 1;
};
Registry& Objects()
{
    // Allocated once and never freed, so objects can still be looked up or deleted while other
    // statics are being destroyed at exit.
    static Registry* registry = new Registry;
    return *registry;
}

template <typename T, typename Record>
Record* Register(std::unique_ptr<T> object, Record T::*record)
{
    Registry& registry = Objects();
    std::lock_guard<std::mutex> guard(registry.lock);
    // The key is taken before the move; ownership changes hands but the object stays at its
    // address, so the record pointer remains good. Callers must free it with QvGdiDeleteObject,
    // never with delete.
    Record* pointer = &((*object).*record);
    registry.objects[pointer] = std::move(object);
    return pointer;
}

// Takes the registry's lock itself, and that mutex is not recursive, so the QvGdiNew functions
// call it before Register and not under the lock.
ULONG NextUniq()
{
    Registry& registry = Objects();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.uniq++;
}

}  // namespace

// Compares addresses and does not read the record, so a driver's own structure can be passed. The
// lock ends with the call: the object must not be deleted while the result is in use.
Object* FindObject(const void* record)
{
    if (record == nullptr) return nullptr;
    Registry& registry = Objects();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.objects.find(record);
    return it == registry.objects.end() ? nullptr : it->second.get();
}

std::vector<qvplat::raster::Figure> PathFigures(PATHOBJ* path)
{
    using qvplat::raster::PointD;
    std::vector<qvplat::raster::Figure> out;
    // Coordinates are 28.4 fixed point: 40 becomes 2.5 pixels.
    auto at = [](const POINTFIX& p) { return PointD{p.x / 16.0, p.y / 16.0}; };
    if (PathObject* own = Find<PathObject>(path)) {
        for (const PathFigure& figure : own->figures) {
            if (figure.points.empty()) continue;
            qvplat::raster::Figure f;
            f.closed = figure.closed;
            f.points.push_back(at(figure.points[0]));
            if (figure.beziers) {
                // Each curve starts at the last point already flattened. Points come in threes
                // after the first, so 7 points make two curves (i = 1 and 4), and a leftover that
                // does not fill a triple is ignored.
                for (size_t i = 1; i + 2 < figure.points.size(); i += 3)
                    qvplat::raster::FlattenBezier(f.points.back(), at(figure.points[i]), at(figure.points[i + 1]),
                                                  at(figure.points[i + 2]), f.points);
            } else {
                for (size_t i = 1; i < figure.points.size(); ++i)
                    f.points.push_back(at(figure.points[i]));
            }
            out.push_back(std::move(f));
        }
        return out;
    }
    // A path the engine did not make is read through its enumeration (as lines).
    if (path == nullptr) return out;
    PATHOBJ_vEnumStart(path);
    PATHDATA data;
    BOOL more;
    // The last batch arrives together with FALSE, so the body has to run before the result is
    // tested.
    do {
        more = PATHOBJ_bEnum(path, &data);
        // A subpath may span several batches and then continues the current figure; out.empty()
        // makes sure there is one to append to.
        if (data.flags & PD_BEGINSUBPATH || out.empty()) out.emplace_back();
        for (ULONG i = 0; i < data.count; ++i)
            out.back().points.push_back(at(data.pptfx[i]));
        if (data.flags & PD_CLOSEFIGURE) out.back().closed = true;
    } while (more);
    return out;
}

}  // namespace qvgdi

using namespace qvgdi;

QVCPP CLIPOBJ* QvGdiNewClip(const std::vector<RECTL>& rects)
{
    auto clip = std::make_unique<ClipObject>();
    clip->object.iUniq = NextUniq();
    clip->rects = rects;
    // No rectangles means no clipping: trivial complexity and bounds up to the largest coordinate.
    // One rectangle is fully described by its bounds; with more, the bounds are their union and
    // the driver has to enumerate them.
    if (rects.empty()) {
        clip->object.iDComplexity = DC_TRIVIAL;
        clip->object.rclBounds = {0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
    } else {
        RECTL bounds = rects[0];
        for (const RECTL& r : rects) {
            bounds.left = std::min(bounds.left, r.left), bounds.top = std::min(bounds.top, r.top);
            bounds.right = std::max(bounds.right, r.right), bounds.bottom = std::max(bounds.bottom, r.bottom);
        }
        clip->object.rclBounds = bounds;
        clip->object.iDComplexity = rects.size() == 1 ? DC_RECT : DC_COMPLEX;
    }
    clip->object.iFComplexity = rects.size() > 1 ? FC_COMPLEX : FC_RECT;
    clip->object.iMode = TC_RECTANGLES;
    return Register(std::move(clip), &ClipObject::object);
}

QVCPP BRUSHOBJ* QvGdiNewBrush(ULONG solidColor)
{
    auto brush = std::make_unique<BrushObject>();
    brush->object.iSolidColor = solidColor;
    return Register(std::move(brush), &BrushObject::object);
}

QVCPP BRUSHOBJ* QvGdiNewPatternBrush(SURFOBJ* pattern)
{
    if (pattern == nullptr || pattern->iBitmapFormat != BMF_24BPP || pattern->sizlBitmap.cx <= 0 ||
        pattern->sizlBitmap.cy <= 0)
        return nullptr;
    auto brush = std::make_unique<BrushObject>();
    brush->object.iSolidColor = 0xFFFFFFFF;
    brush->width = pattern->sizlBitmap.cx;
    brush->height = pattern->sizlBitmap.cy;
    for (LONG y = 0; y < brush->height; ++y) {
        // lDelta is signed, so the same formula reads bitmaps stored in either direction. Pixels
        // are copied, so the pattern surface need not outlive the brush.
        const BYTE* row = static_cast<const BYTE*>(pattern->pvScan0) + static_cast<intptr_t>(y) * pattern->lDelta;
        for (LONG x = 0; x < brush->width; ++x)
            brush->pattern.push_back(qvplat::raster::ReadPixel(row + x * 3));
    }
    return Register(std::move(brush), &BrushObject::object);
}

QVCPP XLATEOBJ* QvGdiNewXlate(bool swapRedBlue)
{
    auto xlate = std::make_unique<XlateObject>();
    xlate->object.iUniq = NextUniq();
    // XO_TRIVIAL lets a driver copy pixels without calling XLATEOBJ_iXlate.
    xlate->object.flXlate = swapRedBlue ? 0 : XO_TRIVIAL;
    xlate->swap = swapRedBlue;
    return Register(std::move(xlate), &XlateObject::object);
}

QVCPP PATHOBJ* QvGdiNewPath(const std::vector<QvGdiFigure>& figures)
{
    auto path = std::make_unique<PathObject>();
    for (const QvGdiFigure& figure : figures) {
        path->figures.push_back({figure.points, figure.closed, figure.beziers});
        path->object.cCurves += static_cast<ULONG>(figure.points.size());
    }
    return Register(std::move(path), &PathObject::object);
}

QVCPP FONTOBJ* QvGdiNewFont(const LOGFONTW& logFont)
{
    qvplat::raster::FontRequest request;
    size_t length = 0;
    while (length < LF_FACESIZE && logFont.lfFaceName[length] != 0)
        ++length;
    request.face.assign(reinterpret_cast<const char16_t*>(logFont.lfFaceName), length);
    request.height = logFont.lfHeight;
    request.weight = logFont.lfWeight == 0 ? 400 : logFont.lfWeight;
    request.italic = logFont.lfItalic != 0;
    request.underline = logFont.lfUnderline != 0;
    request.strikeOut = logFont.lfStrikeOut != 0;
    auto font = std::make_unique<FontObject>();
    font->font = qvplat::raster::Font::Create(request);
    if (font->font == nullptr) return nullptr;
    font->logFont = logFont;
    font->object.iUniq = NextUniq();
    font->object.cxMax = static_cast<ULONG>(font->font->Metrics().maxWidth);
    font->object.sizLogResPpi = {96, 96};
    return Register(std::move(font), &FontObject::object);
}

// The origin lies on the baseline. Each UTF-16 unit becomes one glyph whose handle is the unit
// itself, so a surrogate pair gives two.
QVCPP STROBJ* QvGdiNewString(FONTOBJ* fontObject, std::u16string_view text, POINTL origin,
                             const std::vector<LONG>* advances)
{
    FontObject* font = Find<FontObject>(fontObject);
    if (font == nullptr) return nullptr;
    auto string = std::make_unique<StringObject>();
    string->text.assign(text);
    std::vector<LONG> own;
    font->font->Measure(text, &own);
    LONG x = origin.x;
    qvplat::raster::TextMetrics metrics = font->font->Metrics();
    for (size_t i = 0; i < text.size(); ++i) {
        string->glyphs.push_back({static_cast<HGLYPH>(text[i]), nullptr, {x, origin.y}});
        // A caller's advance wins where there is one, else the measured one: from x = 100 with
        // advances {10} and measured {7, 8}, the glyphs stand at 100 and 110 and the run ends at
        // 118.
        x += advances != nullptr && i < advances->size() ? (*advances)[i] : own[i];
    }
    string->object.cGlyphs = static_cast<ULONG>(text.size());
    // The record points into the object's own glyphs and text, so neither may be resized after
    // this.
    string->object.pgp = string->glyphs.data();
    string->object.pwszOrg = reinterpret_cast<LPWSTR>(string->text.data());
    // Negative advances can end the run left of its origin, hence min and max.
    string->object.rclBkGround = {std::min(origin.x, x), origin.y - metrics.ascent, std::max(origin.x, x),
                                  origin.y + metrics.descent};
    return Register(std::move(string), &StringObject::object);
}

QVCPP SIZE QvGdiMeasure(FONTOBJ* fontObject, std::u16string_view text, LONG* ascent)
{
    FontObject* font = Find<FontObject>(fontObject);
    if (font == nullptr) return {0, 0};
    if (ascent != nullptr) *ascent = font->font->Metrics().ascent;
    return font->font->Measure(text);
}

QVCPP void QvGdiDeleteObject(const void* object)
{
    // Declared before the guard, so it is destroyed after the lock is released and the object's
    // destructor runs outside it. An unknown or null pointer is ignored.
    std::unique_ptr<Object> gone;
    Registry& registry = Objects();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.objects.find(object);
    if (it == registry.objects.end()) return;
    gone = std::move(it->second);
    registry.objects.erase(it);
}

// The requested type, order and limit are ignored: rectangles come in stored order. Rewinds, so it
// must precede each new pass of CLIPOBJ_bEnum.
QVAPI ULONG CLIPOBJ_cEnumStart(CLIPOBJ* clipObject, BOOL, ULONG, ULONG, ULONG)
{
    ClipObject* clip = Find<ClipObject>(clipObject);
    if (clip == nullptr) return 0xFFFFFFFF;
    clip->next = 0;
    return static_cast<ULONG>(clip->rects.size());
}

QVAPI BOOL CLIPOBJ_bEnum(CLIPOBJ* clipObject, ULONG size, ULONG* buffer)
{
    ClipObject* clip = Find<ClipObject>(clipObject);
    if (clip == nullptr || buffer == nullptr || size < sizeof(ENUMRECTS)) return FALSE;
    ENUMRECTS* out = reinterpret_cast<ENUMRECTS*>(buffer);
    // ENUMRECTS already holds one rectangle, and the rest of the buffer adds more: 32 bytes beyond
    // it make room for 3. Five rectangles then come as 3 with TRUE and 2 with FALSE. The inner min
    // below keeps the subtraction from wrapping under zero.
    size_t room = 1 + (size - sizeof(ENUMRECTS)) / sizeof(RECTL);
    size_t count = std::min(room, clip->rects.size() - std::min(clip->next, clip->rects.size()));
    for (size_t i = 0; i < count; ++i)
        out->arcl[i] = clip->rects[clip->next + i];
    out->c = static_cast<ULONG>(count);
    clip->next += count;
    return clip->next < clip->rects.size();
}

QVAPI ULONG XLATEOBJ_iXlate(XLATEOBJ* xlateObject, ULONG color)
{
    XlateObject* xlate = Find<XlateObject>(xlateObject);
    if (xlate == nullptr || !xlate->swap) return color;
    return (color & 0xFF00) | (color & 0xFF) << 16 | ((color >> 16) & 0xFF);
}

QVAPI VOID PATHOBJ_vEnumStart(PATHOBJ* pathObject)
{
    if (PathObject* path = Find<PathObject>(pathObject)) path->next = 0;
}

QVAPI BOOL PATHOBJ_bEnum(PATHOBJ* pathObject, PATHDATA* data)
{
    PathObject* path = Find<PathObject>(pathObject);
    if (data == nullptr) return FALSE;
    *data = {};
    if (path == nullptr || path->next >= path->figures.size()) return FALSE;
    PathFigure& figure = path->figures[path->next++];
    // A call returns one whole figure, so the begin and end flags are both set. pptfx points into
    // the path, which must outlive its use.
    data->flags =
        PD_BEGINSUBPATH | PD_ENDSUBPATH | (figure.closed ? PD_CLOSEFIGURE : 0) | (figure.beziers ? PD_BEZIERS : 0);
    data->count = static_cast<ULONG>(figure.points.size());
    data->pptfx = figure.points.data();
    return path->next < path->figures.size();
}

QVAPI VOID STROBJ_vEnumStart(STROBJ* stringObject)
{
    if (StringObject* string = Find<StringObject>(stringObject)) string->enumerated = false;
}

QVAPI BOOL STROBJ_bEnum(STROBJ* stringObject, ULONG* count, GLYPHPOS** glyphs)
{
    StringObject* string = Find<StringObject>(stringObject);
    if (string == nullptr || count == nullptr || glyphs == nullptr) return FALSE;
    *count = string->enumerated ? 0 : static_cast<ULONG>(string->glyphs.size());
    *glyphs = string->glyphs.data();
    // The run goes out in a single batch, so the result is FALSE even on success; until
    // STROBJ_vEnumStart, further calls report a count of 0.
    string->enumerated = true;
    return FALSE;
}
