// User-mode GDI for painting windows: device contexts on a window's picture or on a bitmap,
// brushes, fonts, copies and text, all drawn through the drawing core the graphics engine uses.
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "image.h"
#include "paint.h"
#include "qvplat/raster.h"
#include "ui.h"
#include "qvplat/threadown.h"

namespace qvui {
namespace {

namespace raster = qvplat::raster;

struct Brush {
    COLORREF color;
    bool stock;
};

struct Dc {
    Image* target = nullptr;  // the picture drawn on
    Image* ownBitmap = nullptr;  // a memory context's initial 1x1 bitmap
    POINT origin = {0, 0};    // where the context's (0, 0) lies on the picture
    RECTL clip = {0, 0, 0, 0};
    COLORREF text = 0, back = 0xFFFFFF;
    int bkMode = OPAQUE;
    HFONT font = nullptr;
    HBRUSH brush = nullptr;
    bool memory = false;
    Image* scratch = nullptr;  // a window context outside a picture draws here
};

std::mutex gGdiLock;
auto& gDcs = *new std::set<Dc*>;
auto& gBrushes = *new std::set<Brush*>;

// Counts the contexts deleted: a context this thread found stays good while it is unchanged.
std::atomic<uint64_t> gDcsDeleted{0};

Dc* DcOf(HDC handle)
{
    // Painting asks for the context it draws with at every step.
    thread_local Dc* tLastDc = nullptr;
    thread_local uint64_t tLastDcSeen = 0;
    auto* dc = reinterpret_cast<Dc*>(handle);
    const uint64_t deleted = gDcsDeleted.load(std::memory_order_acquire);
    if (dc != nullptr && dc == tLastDc && deleted == tLastDcSeen) return dc;
    std::lock_guard<std::mutex> hold(gGdiLock);
    if (!gDcs.count(dc)) return nullptr;
    tLastDc = dc;
    tLastDcSeen = gDcsDeleted.load(std::memory_order_relaxed);
    return dc;
}

Brush* BrushOf(HGDIOBJ handle)
{
    std::lock_guard<std::mutex> hold(gGdiLock);
    auto* brush = static_cast<Brush*>(handle);
    return gBrushes.count(brush) ? brush : nullptr;
}

HDC Register(Dc* dc)
{
    std::lock_guard<std::mutex> hold(gGdiLock);
    gDcs.insert(dc);
    return reinterpret_cast<HDC>(dc);
}

thread_local Image* tSurface = nullptr;
// The surface's background under the root's client area, put off until something draws there:
// the root nearly always erases all of it first, and then it is never drawn at all.
thread_local RECTL tPendingBack = {};
thread_local COLORREF tPendingColor = 0;

bool IsEmpty(const RECTL& r) { return r.right <= r.left || r.bottom <= r.top; }

raster::Canvas RawCanvasOf(Image* image)
{
    if (image == nullptr || image->pixels.empty()) return {};
    return {image->pixels.data(), image->width * 3, image->width, image->height};
}

void PutPendingBack()
{
    if (IsEmpty(tPendingBack)) return;
    const raster::Canvas canvas = RawCanvasOf(tSurface);
    raster::FillRect(canvas, raster::Clip(canvas, tPendingBack), tPendingBack, raster::PixelFromColor(tPendingColor));
    tPendingBack = {};
}

// Every access to a picture's pixels goes through here, so the background put off is there
// before anything reads or draws over part of it.
raster::Canvas CanvasOf(Image* image)
{
    if (image != nullptr && image == tSurface) PutPendingBack();
    return RawCanvasOf(image);
}

raster::Clip ClipOf(Dc* dc)
{
    raster::Canvas canvas = CanvasOf(dc->target);
    return raster::Clip(canvas, dc->clip);
}

RECTL Placed(Dc* dc, int left, int top, int right, int bottom)
{
    return {left + dc->origin.x, top + dc->origin.y, right + dc->origin.x, bottom + dc->origin.y};
}

// The picture a window paints on while a snapshot is taken on this thread (tSurface), the part
// of it being painted (all of it when not `tDirtyPart`) and where the texts drawn on it are kept.
thread_local HWND tSurfaceRoot = nullptr;
// Where the root's client area lies, asked once for every window a picture paints.
thread_local Border tSurfaceBorder;
thread_local POINT tSurfaceRootOrigin = {0, 0};
thread_local bool tDirtyPart = false;
thread_local RECTL tDirty = {};
thread_local std::vector<PictureText>* tTexts = nullptr;

RECTL Intersect(const RECTL& a, const RECTL& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Keeps a text drawn on the surface with the part of the surface it covers.
void RecordText(Dc* dc, std::u16string_view text, const RECTL& placed)
{
    if (tTexts == nullptr || dc->target != tSurface || text.empty()) return;
    const RECTL shown = Intersect(placed, dc->clip);
    if (IsEmpty(shown)) return;
    tTexts->push_back({std::u16string(text), RECT{shown.left, shown.top, shown.right, shown.bottom}});
}

}  // namespace

COLORREF SystemColor(int index)
{
    switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_GRAYTEXT: return RGB(160, 160, 160);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    default: return RGB(240, 240, 240);
    }
}

// The LOGFONT height of a font's size on the screen's 96 dots an inch: the character height, negative.
LONG CharacterHeight(const FontInfo& info)
{
    return -(info.pointSize * 96 + 36) / 72;
}

std::shared_ptr<raster::Font> RasterFont(HFONT font)
{
    // Painting draws and measures text in a few fonts again and again: the last ones this thread
    // asked for are kept by what they are (a deleted font's handle may come back as another one).
    struct Kept {
        FontInfo info;
        std::shared_ptr<raster::Font> font;
    };
    QV_THREAD_OWN(std::array<Kept, 4> tKept)
    thread_local size_t tNextKept = 0;
    const FontInfo& info = FontInfoOf(font);
    for (const Kept& kept : tKept)
        if (kept.font && kept.info.pointSize == info.pointSize && kept.info.weight == info.weight &&
            kept.info.face == info.face)
            return kept.font;
    raster::FontRequest request;
    request.face = info.face;
    request.height = CharacterHeight(info);
    request.weight = info.weight;
    std::shared_ptr<raster::Font> made = raster::Font::Create(request);
    if (made) tKept[tNextKept++ % tKept.size()] = {info, made};
    return made;
}

void BeginSurface(Image* surface, HWND root, const RECT* dirty, std::vector<PictureText>* texts)
{
    tSurface = surface;
    tPendingBack = {};
    tSurfaceRoot = root;
    tSurfaceBorder = BorderOf(root);
    tSurfaceRootOrigin = {0, 0};
    ClientToScreen(root, &tSurfaceRootOrigin);
    tDirtyPart = dirty != nullptr;
    if (dirty != nullptr) tDirty = {dirty->left, dirty->top, dirty->right, dirty->bottom};
    tTexts = texts;
}

void FillSurfaceLater(const RECT& rect, COLORREF color)
{
    PutPendingBack();
    tPendingBack = {rect.left, rect.top, rect.right, rect.bottom};
    tPendingColor = color;
}

void EndSurface()
{
    PutPendingBack();
    tSurface = nullptr;
    tSurfaceRoot = nullptr;
    tDirtyPart = false;
    tTexts = nullptr;
}

// A context on `window`'s place in the picture being taken, clipped to the window.
HDC WindowDc(HWND window)
{
    auto* dc = new Dc;
    // The window and its parents, each with where its client area lies on the screen: one walk
    // up, as every window of a picture asks for a context.
    struct Link {
        std::shared_ptr<Window> window;
        POINT origin;
    };
    std::vector<Link> chain;
    POINT origin = {0, 0};
    for (auto p = FindQuiet(window); p; p = p->parent != nullptr ? FindQuiet(p->parent) : nullptr) {
        origin.x += p->rect.left;
        origin.y += p->rect.top;
        chain.push_back({p, {}});
    }
    for (Link& link : chain) {
        link.origin = origin;
        origin.x -= link.window->rect.left;
        origin.y -= link.window->rect.top;
    }
    auto sizeOf = [](const Window& w) { return SIZE{w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}; };
    const SIZE size = chain.empty() ? SIZE{0, 0} : sizeOf(*chain.front().window);
    const POINT at = chain.empty() ? POINT{0, 0} : chain.front().origin;
    if (tSurface != nullptr) {
        dc->target = tSurface;
        dc->origin = {at.x - tSurfaceRootOrigin.x + tSurfaceBorder.side, at.y - tSurfaceRootOrigin.y + tSurfaceBorder.top};
    } else {
        dc->scratch = NewImage(std::max(1L, static_cast<long>(size.cx)), std::max(1L, static_cast<long>(size.cy)));
        dc->target = dc->scratch;
    }
    dc->clip = {dc->origin.x, dc->origin.y, dc->origin.x + size.cx, dc->origin.y + size.cy};
    dc->font = chain.empty() ? nullptr : chain.front().window->font;
    // A child's picture never spills over its parent's.
    const Border border = tSurface != nullptr ? tSurfaceBorder : Border{};
    const POINT rootOrigin = tSurfaceRoot != nullptr ? tSurfaceRootOrigin : POINT{0, 0};
    for (size_t i = 1; i < chain.size(); ++i) {
        const SIZE parentSize = sizeOf(*chain[i].window);
        const LONG left = chain[i].origin.x - rootOrigin.x + (tSurface ? border.side : 0);
        const LONG top = chain[i].origin.y - rootOrigin.y + (tSurface ? border.top : 0);
        dc->clip.left = std::max(dc->clip.left, left);
        dc->clip.top = std::max(dc->clip.top, top);
        dc->clip.right = std::min(dc->clip.right, left + parentSize.cx);
        dc->clip.bottom = std::min(dc->clip.bottom, top + parentSize.cy);
    }
    if (tSurface != nullptr && tDirtyPart) dc->clip = Intersect(dc->clip, tDirty);
    return Register(dc);
}

void DrawImage(HDC handle, const Image* image, int x, int y)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || image == nullptr || dc->target == nullptr) return;
    raster::Clip clip = ClipOf(dc);
    raster::Canvas canvas = CanvasOf(dc->target);
    const LONG left = x + dc->origin.x, top = y + dc->origin.y;
    // Row by row, only the parts the clip lets through; a masked image skips its holes.
    for (int row = 0; row < image->height; ++row) {
        const size_t rowStart = static_cast<size_t>(row) * image->width;
        clip.Spans(top + row, left, left + image->width, [&](LONG py, LONG l, LONG r) {
            const size_t from = rowStart + static_cast<size_t>(l - left);
            if (image->opaque.empty()) {
                std::memcpy(canvas.Pixel(l, py), image->pixels.data() + from * 3, static_cast<size_t>(r - l) * 3);
                return;
            }
            const BYTE* opaque = image->opaque.data() + from;
            for (LONG px = l; px < r;) {
                if (!opaque[px - l]) {
                    ++px;
                    continue;
                }
                LONG end = px + 1;
                while (end < r && opaque[end - l])
                    ++end;
                std::memcpy(canvas.Pixel(px, py), image->pixels.data() + (from + static_cast<size_t>(px - l)) * 3,
                            static_cast<size_t>(end - px) * 3);
                px = end;
            }
        });
    }
}

bool IsBrush(HGDIOBJ object)
{
    return BrushOf(object) != nullptr;
}

void FillSolid(HDC handle, const RECT& rect, COLORREF color)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || dc->target == nullptr) return;
    // A fill over all of the background put off makes it needless.
    if (dc->target == tSurface && !IsEmpty(tPendingBack)) {
        const RECTL filled = Intersect(dc->clip, Placed(dc, rect.left, rect.top, rect.right, rect.bottom));
        if (filled.left <= tPendingBack.left && filled.top <= tPendingBack.top && filled.right >= tPendingBack.right &&
            filled.bottom >= tPendingBack.bottom)
            tPendingBack = {};
    }
    raster::FillRect(CanvasOf(dc->target), ClipOf(dc), Placed(dc, rect.left, rect.top, rect.right, rect.bottom),
                     raster::PixelFromColor(color));
}

bool BrushColor(HBRUSH handle, COLORREF& color)
{
    const Brush* brush = BrushOf(handle);
    if (brush == nullptr) return false;
    color = brush->color;
    return true;
}

void Line(HDC handle, int x0, int y0, int x1, int y1, COLORREF color)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || dc->target == nullptr) return;
    raster::DrawLine(CanvasOf(dc->target), ClipOf(dc), x0 + dc->origin.x, y0 + dc->origin.y, x1 + dc->origin.x,
                     y1 + dc->origin.y, raster::PixelFromColor(color));
}

void Disc(HDC handle, double cx, double cy, double radius, COLORREF color)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || dc->target == nullptr) return;
    raster::Figure figure;
    for (int i = 0; i < 32; ++i) {
        double a = i * 3.14159265358979 * 2 / 32;
        figure.points.push_back({cx + dc->origin.x + radius * std::cos(a), cy + dc->origin.y + radius * std::sin(a)});
    }
    raster::FillPath(CanvasOf(dc->target), ClipOf(dc), {figure}, raster::FillMode::Winding, raster::PixelFromColor(color));
}

}  // namespace qvui

using namespace qvui;

// The context covers what is to be painted now; the window's background is erased first
// (WM_ERASEBKGND), and fErase tells the window when nothing erased it.
QVAPI HDC BeginPaint(HWND window, LPPAINTSTRUCT paint)
{
    if (!IsWindow(window) || paint == nullptr) return nullptr;
    *paint = {};
    paint->hdc = WindowDc(window);
    if (const Dc* dc = DcOf(paint->hdc)) {
        const RECTL& clip = dc->clip;
        paint->rcPaint = {clip.left - dc->origin.x, clip.top - dc->origin.y, clip.right - dc->origin.x,
                          clip.bottom - dc->origin.y};
        if (IsEmpty(clip)) paint->rcPaint = {};
    }
    paint->fErase = SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) == 0;
    return paint->hdc;
}

QVAPI BOOL EndPaint(HWND, const PAINTSTRUCT* paint)
{
    if (paint != nullptr) DeleteDC(paint->hdc);
    return TRUE;
}

QVAPI HDC GetDC(HWND window)
{
    if (window != nullptr && !IsWindow(window)) return nullptr;
    if (window == nullptr) {
        auto* dc = new Dc;
        dc->scratch = NewImage(1, 1);
        dc->target = dc->scratch;
        dc->clip = {0, 0, 1, 1};
        return Register(dc);
    }
    return WindowDc(window);
}

QVAPI int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc); }

QVAPI HDC CreateCompatibleDC(HDC)
{
    auto* dc = new Dc;
    dc->memory = true;
    dc->ownBitmap = NewImage(1, 1);
    dc->target = dc->ownBitmap;
    dc->clip = {0, 0, 1, 1};
    return Register(dc);
}

QVAPI BOOL DeleteDC(HDC handle)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr) return FALSE;
    {
        std::lock_guard<std::mutex> hold(gGdiLock);
        gDcs.erase(dc);
        gDcsDeleted.fetch_add(1, std::memory_order_release);
    }
    if (dc->ownBitmap) ReleaseImage(dc->ownBitmap);
    if (dc->scratch) ReleaseImage(dc->scratch);
    delete dc;
    return TRUE;
}

QVAPI HGDIOBJ SelectObject(HDC handle, HGDIOBJ object)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || object == nullptr) return nullptr;
    if (BrushOf(object) != nullptr) {
        HBRUSH previous = dc->brush;
        dc->brush = static_cast<HBRUSH>(object);
        return previous;
    }
    if (const Image* image = ImageOf(object)) {
        if (!dc->memory || image->icon) return nullptr;
        HGDIOBJ previous = dc->target;
        dc->target = const_cast<Image*>(image);
        dc->clip = {0, 0, image->width, image->height};
        return previous;
    }
    // Anything else is a font handle of the window system.
    HFONT previous = dc->font;
    dc->font = static_cast<HFONT>(object);
    return previous;
}

QVAPI BOOL DeleteObject(HGDIOBJ object)
{
    if (Brush* brush = BrushOf(object)) {
        if (brush->stock) return TRUE;
        std::lock_guard<std::mutex> hold(gGdiLock);
        gBrushes.erase(brush);
        delete brush;
        return TRUE;
    }
    return ReleaseImage(object);
}

QVAPI int GetObjectW(HGDIOBJ object, int size, LPVOID out)
{
    if (IsDialogFont(object)) {
        if (out == nullptr || size < static_cast<int>(sizeof(LOGFONTW))) return 0;
        const FontInfo info = FontOf(static_cast<HFONT>(object));
        LOGFONTW font = {};
        font.lfHeight = CharacterHeight(info);
        font.lfWeight = info.weight;
        lstrcpynW(font.lfFaceName, info.face.c_str(), LF_FACESIZE);
        *static_cast<LOGFONTW*>(out) = font;
        return sizeof(LOGFONTW);
    }
    const Image* image = ImageOf(object);
    if (image == nullptr || out == nullptr || size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bitmap = {};
    bitmap.bmWidth = image->width;
    bitmap.bmHeight = image->height;
    bitmap.bmWidthBytes = (image->width * 3 + 1) & ~1;
    bitmap.bmPlanes = 1;
    bitmap.bmBitsPixel = 24;
    *static_cast<BITMAP*>(out) = bitmap;
    return sizeof(BITMAP);
}

QVAPI HBITMAP CreateCompatibleBitmap(HDC, int width, int height)
{
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return nullptr;
    return static_cast<HBITMAP>(static_cast<HANDLE>(NewImage(width, height)));
}

QVAPI HBRUSH CreateSolidBrush(COLORREF color)
{
    auto* brush = new Brush{color, false};
    std::lock_guard<std::mutex> hold(gGdiLock);
    gBrushes.insert(brush);
    return reinterpret_cast<HBRUSH>(brush);
}

QVAPI HBRUSH GetSysColorBrush(int index)
{
    // The system's brushes live as long as the process.
    static auto* stock = new std::map<int, Brush*>;
    std::lock_guard<std::mutex> hold(gGdiLock);
    auto& brush = (*stock)[index];
    if (brush == nullptr) {
        brush = new Brush{SystemColor(index), true};
        gBrushes.insert(brush);
    }
    return reinterpret_cast<HBRUSH>(brush);
}

QVAPI DWORD GetSysColor(int index) { return SystemColor(index); }

QVAPI int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
    Brush* b = BrushOf(brush);
    // A brush may also be given as a system colour index plus one.
    COLORREF color = b != nullptr ? b->color : SystemColor(static_cast<int>(reinterpret_cast<ULONG_PTR>(brush)) - 1);
    if (rect == nullptr || DcOf(dc) == nullptr) return 0;
    FillSolid(dc, *rect, color);
    return 1;
}

QVAPI BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop)
{
    Dc* d = DcOf(dst);
    Dc* s = DcOf(src);
    if (d == nullptr || d->target == nullptr || width <= 0 || height <= 0) return FALSE;
    if (rop == SRCCOPY) {
        if (s == nullptr || s->target == nullptr) return FALSE;
        raster::CopyRect(CanvasOf(d->target), ClipOf(d), Placed(d, x, y, x + width, y + height), CanvasOf(s->target),
                         srcX + s->origin.x, srcY + s->origin.y);
        return TRUE;
    }
    if (rop == PATCOPY) {
        Brush* b = BrushOf(d->brush);
        FillSolid(dst, RECT{x, y, x + width, y + height}, b != nullptr ? b->color : RGB(255, 255, 255));
        return TRUE;
    }
    return FALSE;
}

QVAPI int SetDIBitsToDevice(HDC handle, int x, int y, DWORD width, DWORD height, int srcX, int srcY, UINT startScan,
                            UINT scanLines, const void* bits, const BITMAPINFO* info, UINT)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || dc->target == nullptr || bits == nullptr || info == nullptr) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount != 24 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) return 0;
    const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const LONG stride = ((h.biWidth * 3 + 3) / 4) * 4;
    raster::Canvas source{const_cast<BYTE*>(static_cast<const BYTE*>(bits)), stride, h.biWidth, static_cast<LONG>(scanLines)};
    // Bottom-up bitmaps: the source's first stored row is the picture's last.
    if (h.biHeight > 0) {
        source.scan0 += static_cast<size_t>(scanLines - 1) * stride;
        source.stride = -stride;
    }
    const LONG sourceTop = h.biHeight > 0 ? rows - static_cast<LONG>(startScan) - static_cast<LONG>(scanLines) : startScan;
    const LONG firstRow = srcY - sourceTop;
    if (firstRow < 0 || firstRow >= static_cast<LONG>(scanLines)) return 0;
    const LONG copyRows = std::min<LONG>(height, static_cast<LONG>(scanLines) - firstRow);
    const LONG copyCols = std::min<LONG>(width, h.biWidth - srcX);
    if (copyRows <= 0 || copyCols <= 0) return 0;
    raster::CopyRect(CanvasOf(dc->target), ClipOf(dc), Placed(dc, x, y, x + copyCols, y + copyRows), source, srcX, firstRow);
    return static_cast<int>(copyRows);
}

QVAPI COLORREF SetTextColor(HDC handle, COLORREF color)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr) return CLR_INVALID;
    COLORREF previous = dc->text;
    dc->text = color;
    return previous;
}

QVAPI COLORREF GetTextColor(HDC handle)
{
    Dc* dc = DcOf(handle);
    return dc != nullptr ? dc->text : CLR_INVALID;
}

QVAPI COLORREF SetBkColor(HDC handle, COLORREF color)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr) return CLR_INVALID;
    COLORREF previous = dc->back;
    dc->back = color;
    return previous;
}

QVAPI int SetBkMode(HDC handle, int mode)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}

QVAPI BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int count, LPSIZE size)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || text == nullptr || size == nullptr || count < 0) return FALSE;
    auto font = RasterFont(dc->font);
    if (!font) return FALSE;
    *size = font->Measure(std::u16string_view(text, count));
    size->cy = font->Metrics().height;
    return TRUE;
}

QVAPI BOOL TextOutW(HDC handle, int x, int y, LPCWSTR text, int count)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || text == nullptr || count < 0 || dc->target == nullptr) return FALSE;
    auto font = RasterFont(dc->font);
    if (!font) return FALSE;
    std::u16string_view view(text, count);
    const bool recorded = tTexts != nullptr && dc->target == tSurface;
    const LONG width = dc->bkMode == OPAQUE || recorded ? font->Measure(view).cx : 0;
    const LONG height = font->Metrics().height;
    if (dc->bkMode == OPAQUE) FillSolid(handle, RECT{x, y, x + width, y + height}, dc->back);
    font->Draw(CanvasOf(dc->target), ClipOf(dc), x + dc->origin.x, y + dc->origin.y, view,
               raster::PixelFromColor(dc->text));
    if (recorded) RecordText(dc, view, Placed(dc, x, y, x + width, y + height));
    return TRUE;
}

namespace {

// Characters of Japanese and Chinese text: a line may break between any two of them.
bool IsWide(char16_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Marks that never begin a line and brackets that never end one, in Japanese text as in Latin.
bool NeverStartsLine(char16_t c)
{
    return std::u16string_view(u"、。，．・：；？！ー～…‥」』）］｝〕〉》】ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ゛゜,.:;!?)]}%")
               .find(c) != std::u16string_view::npos;
}

bool NeverEndsLine(char16_t c)
{
    return std::u16string_view(u"「『（［｛〔〈《【([{").find(c) != std::u16string_view::npos;
}

// Whether a line may break between text[at - 1] and text[at]: after blanks, and between the
// characters of Japanese or Chinese text; never inside a word.
bool BreaksBefore(std::u16string_view text, size_t at)
{
    const char16_t before = text[at - 1], here = text[at];
    if (IsBlank(here)) return false;
    if (IsBlank(before)) return true;
    if (!IsWide(before) && !IsWide(here)) return false;
    return !NeverStartsLine(here) && !NeverEndsLine(before);
}

std::u16string_view WithoutTrailingBlanks(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Breaks a paragraph into lines no wider than `width` where BreaksBefore allows it; the blanks
// at a break are not drawn. A word wider than the line gets a line of its own and is cut.
// `offset` is where the paragraph starts in the text the spans count in.
void WrapParagraph(raster::Font& font, std::u16string_view text, LONG width, size_t offset, std::vector<LineSpan>& lines)
{
    size_t start = 0;
    for (;;) {
        size_t end = std::u16string_view::npos;
        for (size_t at = start + 1; at <= text.size(); ++at) {
            if (at < text.size() && !BreaksBefore(text, at)) continue;
            const bool fits = font.Measure(WithoutTrailingBlanks(text.substr(start, at - start))).cx <= width;
            if (!fits && end != std::u16string_view::npos) break;
            end = at;
            if (!fits) break;
        }
        if (end == std::u16string_view::npos) end = text.size();
        const size_t drawn = start + WithoutTrailingBlanks(text.substr(start, end - start)).size();
        size_t next = end;
        while (next < text.size() && IsBlank(text[next])) ++next;
        lines.push_back({offset + start, offset + drawn, offset + next});
        start = next;
        if (start >= text.size()) return;
    }
}

// The lines of a text: one per CR, LF or CRLF, each wrapped at `width` when `wrap`.
std::vector<LineSpan> SpansOf(raster::Font& font, std::u16string_view text, LONG width, bool wrap)
{
    std::vector<LineSpan> lines;
    size_t start = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != u'\r' && text[at] != u'\n') continue;
        size_t next = at + 1;
        if (at + 1 < text.size() && text[at] == u'\r' && text[at + 1] == u'\n') ++next;
        if (wrap && at > start) WrapParagraph(font, text.substr(start, at - start), width, start, lines);
        else lines.push_back({start, at, at});
        // The last line of a paragraph ends where its line break begins.
        lines.back().next = std::min(next, text.size());
        if (at == text.size()) lines.back().next = text.size();
        start = next;
        at = next - 1;
    }
    return lines;
}

// A text as DrawTextW shows it: the access-key marks taken out unless DT_NOPREFIX ("&&" shows
// one ampersand), and where the character a single "&" marks (the first) ends up; npos for none.
struct ShownText {
    std::u16string text;
    size_t key = std::u16string::npos;
};

ShownText Shown(const std::u16string& all, UINT format)
{
    if (format & DT_NOPREFIX) return {all};
    ShownText shown;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] != u'&') {
            shown.text += all[i];
            continue;
        }
        if (i + 1 < all.size() && all[i + 1] == u'&') {
            shown.text += u'&', ++i;
            continue;
        }
        if (shown.key == std::u16string::npos && i + 1 < all.size()) shown.key = shown.text.size();
    }
    return shown;
}

// A line DrawTextW shows: its characters and the one to underline in it (npos for none).
struct ShownLine {
    std::u16string text;
    size_t key = std::u16string::npos;
};

// The lines DrawTextW shows: one per CR, LF or CRLF unless DT_SINGLELINE, each wrapped with
// DT_WORDBREAK.
std::vector<ShownLine> LinesOf(raster::Font& font, const std::u16string& all, LONG width, UINT format)
{
    const ShownText shown = Shown(all, format);
    std::vector<ShownLine> lines;
    if (format & DT_SINGLELINE) {
        ShownLine line;
        for (size_t i = 0; i < shown.text.size(); ++i) {
            if (i == shown.key) line.key = line.text.size();
            if (shown.text[i] != u'\r') line.text += shown.text[i];
        }
        lines.push_back(line);
        return lines;
    }
    for (const LineSpan& span : SpansOf(font, shown.text, width, (format & DT_WORDBREAK) != 0)) {
        ShownLine line{shown.text.substr(span.start, span.end - span.start)};
        if (shown.key != std::u16string::npos && shown.key >= span.start && shown.key < span.end)
            line.key = shown.key - span.start;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// The text is cut at the rectangle unless DT_NOCLIP.
std::vector<LineSpan> qvui::LayOutLines(HDC handle, std::u16string_view text, LONG width, bool wrap)
{
    Dc* dc = DcOf(handle);
    auto font = dc != nullptr ? RasterFont(dc->font) : nullptr;
    if (!font) return {LineSpan{0, text.size(), text.size()}};
    return SpansOf(*font, text, width, wrap);
}

// With DT_CALCRECT nothing is drawn: the rectangle is fitted to the lines (as wide as the widest,
// as high as all of them) and their height answered. The character an access key marks is
// underlined wherever the text is drawn, so every control that shows its caption this way shows
// its mnemonic.
QVAPI int DrawTextW(HDC handle, LPCWSTR text, int count, LPRECT rect, UINT format)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || text == nullptr || rect == nullptr) return 0;
    auto font = RasterFont(dc->font);
    if (!font) return 0;
    const std::u16string all = count < 0 ? std::u16string(text) : std::u16string(text, count);
    const LONG width = rect->right - rect->left;
    const std::vector<ShownLine> lines = LinesOf(*font, all, width, format);
    const raster::TextMetrics metrics = font->Metrics();
    const LONG lineHeight = metrics.height;
    if (format & DT_CALCRECT) {
        LONG widest = 0;
        for (const ShownLine& line : lines) widest = std::max(widest, font->Measure(line.text).cx);
        rect->right = rect->left + widest;
        rect->bottom = rect->top + lineHeight * static_cast<LONG>(lines.size());
        return rect->bottom - rect->top;
    }
    LONG y = rect->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
    }
    const RECTL kept = dc->clip;
    if (!(format & DT_NOCLIP)) dc->clip = Intersect(kept, Placed(dc, rect->left, rect->top, rect->right, rect->bottom));
    for (const ShownLine& line : lines) {
        std::vector<LONG> advances;
        const LONG w = font->Measure(line.text, &advances).cx;
        LONG x = rect->left;
        if (format & DT_CENTER) x = rect->left + (width - w) / 2;
        else if (format & DT_RIGHT) x = rect->right - w;
        TextOutW(handle, x, y, line.text.c_str(), static_cast<int>(line.text.size()));
        if (line.key < line.text.size() && line.key < advances.size()) {
            LONG left = x;
            for (size_t i = 0; i < line.key; ++i) left += advances[i];
            const LONG under = std::min(y + metrics.ascent + 1, y + lineHeight - 1);
            FillSolid(handle, RECT{left, under, left + std::max<LONG>(1, advances[line.key]), under + 1},
                      dc->text);
        }
        y += lineHeight;
    }
    dc->clip = kept;
    return y - rect->top;
}

// A dotted rectangle that inverts every other pixel of its edge, so that drawing it twice takes it away.
QVAPI BOOL DrawFocusRect(HDC handle, const RECT* rect)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || rect == nullptr || dc->target == nullptr) return FALSE;
    const raster::Canvas canvas = CanvasOf(dc->target);
    const raster::Clip clip = ClipOf(dc);
    const RECTL r = Placed(dc, rect->left, rect->top, rect->right, rect->bottom);
    if (IsEmpty(r)) return TRUE;
    auto invert = [&](LONG x, LONG y) {
        if (((x - r.left) + (y - r.top)) % 2 != 0 || !clip.Contains(x, y)) return;
        BYTE* pixel = canvas.Pixel(x, y);
        for (int k = 0; k < 3; ++k) pixel[k] = static_cast<BYTE>(~pixel[k]);
    };
    for (LONG x = r.left; x < r.right; ++x) {
        invert(x, r.top);
        if (r.bottom - 1 > r.top) invert(x, r.bottom - 1);
    }
    for (LONG y = r.top + 1; y < r.bottom - 1; ++y) {
        invert(r.left, y);
        if (r.right - 1 > r.left) invert(r.right - 1, y);
    }
    return TRUE;
}

QVAPI COLORREF GetPixel(HDC handle, int x, int y)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || dc->target == nullptr) return CLR_INVALID;
    LONG px = x + dc->origin.x, py = y + dc->origin.y;
    if (px < 0 || py < 0 || px >= dc->target->width || py >= dc->target->height) return CLR_INVALID;
    if (dc->target == tSurface) PutPendingBack();
    const BYTE* p = dc->target->pixels.data() + (static_cast<size_t>(py) * dc->target->width + px) * 3;
    return RGB(p[2], p[1], p[0]);
}
