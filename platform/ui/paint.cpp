// User-mode GDI for painting windows: device contexts on a window's picture or on a bitmap,
// brushes, fonts, copies and text, all drawn through the drawing core the graphics engine uses.
#include <cmath>
#include <map>
#include <set>

#include "image.h"
#include "paint.h"
#include "qvplat/raster.h"
#include "ui.h"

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
std::set<Dc*> gDcs;
std::set<Brush*> gBrushes;

Dc* DcOf(HDC handle)
{
    std::lock_guard<std::mutex> hold(gGdiLock);
    auto* dc = reinterpret_cast<Dc*>(handle);
    return gDcs.count(dc) ? dc : nullptr;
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

raster::Canvas CanvasOf(Image* image)
{
    if (image == nullptr || image->pixels.empty()) return {};
    return {image->pixels.data(), image->width * 3, image->width, image->height};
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

// The picture a window paints on while a snapshot is taken on this thread.
thread_local Image* tSurface = nullptr;
thread_local HWND tSurfaceRoot = nullptr;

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

std::shared_ptr<raster::Font> RasterFont(HFONT font)
{
    FontInfo info = FontOf(font);
    raster::FontRequest request;
    request.face = info.face;
    request.height = -(info.pointSize * 96 + 36) / 72;
    request.weight = info.weight;
    return raster::Font::Create(request);
}

void BeginSurface(Image* surface, HWND root)
{
    tSurface = surface;
    tSurfaceRoot = root;
}

void EndSurface()
{
    tSurface = nullptr;
    tSurfaceRoot = nullptr;
}

// A context on `window`'s place in the picture being taken, clipped to the window.
HDC WindowDc(HWND window)
{
    auto* dc = new Dc;
    RECT rect = {};
    GetClientRect(window, &rect);
    if (tSurface != nullptr) {
        POINT origin = {0, 0}, rootOrigin = {0, 0};
        ClientToScreen(window, &origin);
        ClientToScreen(tSurfaceRoot, &rootOrigin);
        dc->target = tSurface;
        dc->origin = {origin.x - rootOrigin.x + kFrame, origin.y - rootOrigin.y + kFrame + kCaption};
    } else {
        dc->scratch = NewImage(std::max(1L, static_cast<long>(rect.right)), std::max(1L, static_cast<long>(rect.bottom)));
        dc->target = dc->scratch;
    }
    dc->clip = {dc->origin.x, dc->origin.y, dc->origin.x + rect.right, dc->origin.y + rect.bottom};
    auto w = FindQuiet(window);
    dc->font = w ? w->font : nullptr;
    // A child's picture never spills over its parent's.
    for (auto p = w; p && p->parent != nullptr; p = FindQuiet(p->parent)) {
        RECT parentRect;
        GetClientRect(p->parent, &parentRect);
        POINT po = {0, 0}, ro = {0, 0};
        ClientToScreen(p->parent, &po);
        if (tSurfaceRoot) ClientToScreen(tSurfaceRoot, &ro);
        LONG left = po.x - ro.x + (tSurface ? kFrame : 0), top = po.y - ro.y + (tSurface ? kFrame + kCaption : 0);
        dc->clip.left = std::max(dc->clip.left, left);
        dc->clip.top = std::max(dc->clip.top, top);
        dc->clip.right = std::min(dc->clip.right, left + parentRect.right);
        dc->clip.bottom = std::min(dc->clip.bottom, top + parentRect.bottom);
    }
    return Register(dc);
}

void DrawImage(HDC handle, const Image* image, int x, int y)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || image == nullptr || dc->target == nullptr) return;
    raster::Clip clip = ClipOf(dc);
    raster::Canvas canvas = CanvasOf(dc->target);
    for (int row = 0; row < image->height; ++row) {
        for (int col = 0; col < image->width; ++col) {
            if (!image->opaque.empty() && !image->opaque[static_cast<size_t>(row) * image->width + col]) continue;
            LONG px = x + col + dc->origin.x, py = y + row + dc->origin.y;
            if (!clip.Contains(px, py)) continue;
            const BYTE* p = image->pixels.data() + (static_cast<size_t>(row) * image->width + col) * 3;
            raster::WritePixel(canvas.Pixel(px, py), raster::ReadPixel(p));
        }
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

QVAPI HDC BeginPaint(HWND window, LPPAINTSTRUCT paint)
{
    if (!IsWindow(window) || paint == nullptr) return nullptr;
    *paint = {};
    paint->hdc = WindowDc(window);
    GetClientRect(window, &paint->rcPaint);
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
    if (dc->bkMode == OPAQUE) {
        SIZE size = font->Measure(view);
        FillSolid(handle, RECT{x, y, x + size.cx, y + font->Metrics().height}, dc->back);
    }
    font->Draw(CanvasOf(dc->target), ClipOf(dc), x + dc->origin.x, y + dc->origin.y, view,
               raster::PixelFromColor(dc->text));
    return TRUE;
}

// Lines are broken at "\n" and, with DT_WORDBREAK, where the next character would not fit.
QVAPI int DrawTextW(HDC handle, LPCWSTR text, int count, LPRECT rect, UINT format)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || text == nullptr || rect == nullptr) return 0;
    auto font = RasterFont(dc->font);
    if (!font) return 0;
    std::u16string all = count < 0 ? std::u16string(text) : std::u16string(text, count);
    std::vector<std::u16string> lines;
    std::u16string line;
    const LONG width = rect->right - rect->left;
    for (char16_t c : all) {
        if (c == u'\r') continue;
        if (c == u'\n' && !(format & DT_SINGLELINE)) {
            lines.push_back(line);
            line.clear();
            continue;
        }
        if ((format & DT_WORDBREAK) && !line.empty() && font->Measure(line + c).cx > width) {
            lines.push_back(line);
            line.clear();
        }
        line += c;
    }
    lines.push_back(line);
    const LONG lineHeight = font->Metrics().height;
    LONG y = rect->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
    }
    for (const auto& l : lines) {
        // An ampersand marks the next character as the access key: it is not drawn.
        std::u16string shown;
        for (size_t i = 0; i < l.size(); ++i) {
            if (l[i] == u'&' && !(format & DT_NOPREFIX)) {
                if (i + 1 < l.size() && l[i + 1] == u'&') shown += u'&', ++i;
                continue;
            }
            shown += l[i];
        }
        LONG w = font->Measure(shown).cx;
        LONG x = rect->left;
        if (format & DT_CENTER) x = rect->left + (width - w) / 2;
        else if (format & DT_RIGHT) x = rect->right - w;
        TextOutW(handle, x, y, shown.c_str(), static_cast<int>(shown.size()));
        y += lineHeight;
    }
    return y - rect->top;
}

QVAPI COLORREF GetPixel(HDC handle, int x, int y)
{
    Dc* dc = DcOf(handle);
    if (dc == nullptr || dc->target == nullptr) return CLR_INVALID;
    LONG px = x + dc->origin.x, py = y + dc->origin.y;
    if (px < 0 || py < 0 || px >= dc->target->width || py >= dc->target->height) return CLR_INVALID;
    const BYTE* p = dc->target->pixels.data() + (static_cast<size_t>(py) * dc->target->width + px) * 3;
    return RGB(p[2], p[1], p[0]);
}
