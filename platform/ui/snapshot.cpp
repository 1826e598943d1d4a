// Pictures of windows: a top-level window with its frame, caption and every visible child drawn
// the way the user would see them, written as a PNG file.
#include <png.h>

#include <cstdio>
#include <utility>

#include "paint.h"
#include "qvui.h"
#include "ui.h"
#include "qvplat/threadown.h"

namespace qvui {
namespace {

bool WritePng(const Image& image, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // The picture's pixels are blue, green, red.
        png_set_bgr(png);
        for (int y = 0; y < image.height; ++y)
            png_write_row(png, const_cast<png_bytep>(image.pixels.data() + static_cast<size_t>(y) * image.width * 3));
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    return std::fclose(file) == 0 && ok;
}

// Where a window's client area lies on its top-level window's picture.
RECT PlaceOnPicture(HWND window, HWND root)
{
    POINT origin = {0, 0}, rootOrigin = {0, 0};
    ClientToScreen(window, &origin);
    ClientToScreen(root, &rootOrigin);
    RECT client = {};
    GetClientRect(window, &client);
    const Border border = BorderOf(root);
    const LONG left = origin.x - rootOrigin.x + border.side, top = origin.y - rootOrigin.y + border.top;
    return {left, top, left + client.right, top + client.bottom};
}

bool Reaches(HWND window, const RECT& dirty)
{
    const RECT place = PlaceOnPicture(window, GetAncestor(window, GA_ROOT));
    return place.left < dirty.right && dirty.left < place.right && place.top < dirty.bottom && dirty.top < place.bottom;
}

// Makes `window` and every visible window below it paint themselves, each parent before its
// children and children in z-order; with a dirty rectangle only the windows that reach into it.
void PaintTree(HWND window, const RECT* dirty)
{
    auto w = FindQuiet(window);
    if (!w || !(w->style & WS_VISIBLE)) return;
    if (dirty == nullptr || Reaches(window, *dirty)) SendMessageW(window, WM_PAINT, 0, 0);
    for (HWND child : std::vector<HWND>(w->children)) PaintTree(child, dirty);
}

constexpr COLORREF kFrameColor = RGB(100, 100, 100);
constexpr COLORREF kActiveCaption = RGB(43, 87, 154), kInactiveCaption = RGB(191, 205, 219);

// The frame and caption bar around the client area, which a top-level window's picture shows.
// The frame's colour under the client area waits for the surface (FillSurfaceLater).
void PaintFrame(Image* surface, HWND root)
{
    const int width = surface->width, height = surface->height;
    const Border border = BorderOf(root);
    HDC frame = CreateCompatibleDC(nullptr);
    SelectObject(frame, surface);
    // The caption bar covers all of the frame above the client area but its outer line.
    const RECT captionBar = {1, 1, width - 1, border.top};
    if (border.caption) {
        FillSolid(frame, RECT{0, 0, width, 1}, kFrameColor);
        FillSolid(frame, RECT{0, 1, 1, border.top}, kFrameColor);
        FillSolid(frame, RECT{width - 1, 1, width, border.top}, kFrameColor);
    } else {
        FillSolid(frame, RECT{0, 0, width, border.top}, kFrameColor);
    }
    FillSolid(frame, RECT{0, border.top, border.side, height - border.side}, kFrameColor);
    FillSolid(frame, RECT{width - border.side, border.top, width, height - border.side}, kFrameColor);
    FillSolid(frame, RECT{0, height - border.side, width, height}, kFrameColor);
    if (!border.caption) {
        DeleteDC(frame);
        return;
    }
    // The caption bar of the window the person works in stands out; the others' are pale.
    const bool active = GetForegroundWindow() == root;
    FillSolid(frame, captionBar, active ? kActiveCaption : kInactiveCaption);
    // The caption in the dialogs' own weight: the Japanese face has no bold of its own, and one
    // thickened stroke by stroke runs the strokes of a kanji together at this size.
    SelectObject(frame, DialogFont(u"MS UI Gothic", 9, FW_NORMAL));
    const COLORREF ink = active ? RGB(255, 255, 255) : RGB(70, 70, 70);
    SetTextColor(frame, ink);
    SetBkMode(frame, TRANSPARENT);
    std::u16string caption(static_cast<size_t>(std::max(0, GetWindowTextLengthW(root))) + 1, u'\0');
    caption.resize(static_cast<size_t>(std::max(0, GetWindowTextW(root, caption.data(), static_cast<int>(caption.size())))));
    const bool minimizeBox = border.minimizeBox;
    RECT title = {kFrame + 6, kFrame, width - (minimizeBox ? kMinimizeBoxLeft : kCloseBoxLeft) - 4, kFrame + kCaption};
    DrawTextW(frame, caption.c_str(), static_cast<int>(caption.size()), &title,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    RECT close = {width - kCloseBoxLeft, kFrame, width - kFrame, kFrame + kCaption};
    DrawTextW(frame, u"×", 1, &close, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The minimise box left of it: a bar low in its square.
    if (minimizeBox) FillSolid(frame, RECT{width - 44, kFrame + 14, width - 34, kFrame + 16}, ink);
    DeleteDC(frame);
}

// The picture of `window`'s top-level window; nullptr when it has none. With `dirty` (on the
// picture) only what lies inside it is painted. The texts drawn go to `texts` when given.
// A window is drawn again and again at one size: the memory of the last picture released on this
// thread serves the next, which so costs no fresh pages (a fault for each of them).
QV_THREAD_OWN(std::vector<BYTE> tSpare)

Image* RenderPart(HWND window, const RECT* dirty, std::vector<PictureText>* texts)
{
    HWND root = GetAncestor(window, GA_ROOT);
    RECT client = {};
    if (root == nullptr || !GetClientRect(root, &client) || client.right <= 0 || client.bottom <= 0) return nullptr;
    const Border border = BorderOf(root);
    Image* surface = NewImage(0, 0);
    surface->width = client.right + 2 * border.side;
    surface->height = client.bottom + border.top + border.side;
    surface->pixels.swap(tSpare);
    // No clearing: the frame is painted over every pixel first.
    surface->pixels.resize(static_cast<size_t>(surface->width) * surface->height * 3);
    PaintFrame(surface, root);
    BeginSurface(surface, root, dirty, texts);
    FillSurfaceLater({border.side, border.top, surface->width - border.side, surface->height - border.side}, kFrameColor);
    PaintTree(root, dirty);
    EndSurface();
    return surface;
}

}  // namespace

Image* Render(HWND window)
{
    return RenderPart(window, nullptr, nullptr);
}

Image* Render(HWND window, const RECT& dirty)
{
    return RenderPart(window, &dirty, nullptr);
}

Image* RenderPicture(HWND window) { return Render(window); }

Border BorderOf(HWND topLevel)
{
    if (ClassNameOf(topLevel) == kDropDownClass) return Border{1, 1, false};
    Border border;
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(topLevel, GWL_STYLE));
    border.minimizeBox = (style & WS_SYSMENU) && (style & WS_MINIMIZEBOX) && !(style & WS_CHILD);
    return border;
}

void ReleaseRender(Image* picture)
{
    if (picture == nullptr) return;
    if (picture->pixels.capacity() > tSpare.capacity()) tSpare.swap(picture->pixels);
    ReleaseImage(picture);
}

bool Snapshot(HWND window, const std::string& pngPath)
{
    bool written = false;
    RunOnWindowThread(window, [&] {
        Image* surface = Render(window);
        written = surface != nullptr && WritePng(*surface, pngPath);
        ReleaseRender(surface);
    });
    return written;
}

bool Picture(HWND window, WindowPicture& picture)
{
    picture = {};
    RunOnWindowThread(window, [&] {
        Image* surface = RenderPart(window, nullptr, &picture.texts);
        if (surface == nullptr) return;
        picture.width = surface->width;
        picture.height = surface->height;
        picture.rgb = surface->pixels;
        // The surface's pixels are blue, green, red.
        for (size_t at = 0; at + 2 < picture.rgb.size(); at += 3) std::swap(picture.rgb[at], picture.rgb[at + 2]);
        ReleaseRender(surface);
    });
    return picture.width > 0;
}

}  // namespace qvui
