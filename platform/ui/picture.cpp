// Picture files (GIF through libgif, BMP as a DIB) and the HTML view stand-in that shows one.
#include <gif_lib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "image.h"
#include "paint.h"
#include "qvpicture.h"
#include "qvplat/sysroot.h"
#include "ui.h"

namespace qvui {

namespace {

// Reads the first frame of a GIF, or failing that a BMP, into an image handle, and runs a window
// class that paints such a picture over a solid background. A navigate message only stores the
// path and posts a second message; handling that one loads the file, resets margins and colours
// and then tells the parent. Each window's state is made at WM_CREATE and owns its picture until
// another load replaces it or the state is destroyed.
Image* DecodeGif(const std::string& hostPath)
{
    int error = 0;
    GifFileType* gif = DGifOpenFileName(hostPath.c_str(), &error);
    if (gif == nullptr) return nullptr;
    // Closes the GIF on every return path. `frame` and `map` below point into it, so the pixels
    // are copied out before it goes.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> hold(gif, [](GifFileType* g) {
        int closeError = 0;
        DGifCloseFile(g, &closeError);
    });
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) return nullptr;
    const int width = gif->SWidth, height = gif->SHeight;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return nullptr;
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (map == nullptr) return nullptr;
    GraphicsControlBlock control = {};
    // Stays in force when the frame has no graphics control block: no pixel index equals it, so
    // nothing is left out as transparent.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, 0, &control);
    Image* image = NewImage(width, height);
    // Every pixel starts as not opaque, and only those the frame really draws are set to 1 below.
    image->opaque.assign(size_t(width) * height, 0);
    const GifImageDesc& d = frame.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
            const int px = d.Left + x, py = d.Top + y;
            // A frame may reach past the GIF's screen. On a screen 100 wide, a frame at Left 90
            // with Width 20 loses its columns from x = 10 on.
            if (px < 0 || py < 0 || px >= width || py >= height) continue;
            const int index = frame.RasterBits[size_t(y) * d.Width + x];
            if (index == control.TransparentColor || index >= map->ColorCount) continue;
            const GifColorType c = map->Colors[index];
            BYTE* p = &image->pixels[(size_t(py) * width + px) * 3];
            p[0] = c.Blue;
            p[1] = c.Green;
            p[2] = c.Red;
            image->opaque[size_t(py) * width + px] = 1;
        }
    }
    return image;
}

HANDLE DecodeBmp(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), {});
    // A file that can't be opened gives no bytes and fails here too. The DIB starts after the
    // 14-byte file header.
    if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M') return nullptr;
    return DecodeDib(bytes.data() + 14, DWORD(bytes.size() - 14), false);
}

struct HtmlViewState : ControlState {
    std::u16string location;
    std::u16string pending;
    HANDLE picture = nullptr;
    COLORREF background = RGB(255, 255, 255);  // as GDI takes it
    DWORD bodyColor = 0xFFFFFF;
    int marginLeft = 8;
    int marginTop = 8;
    ~HtmlViewState() override
    {
        if (picture) ReleaseImage(picture);
    }
};

constexpr UINT kLoadPending = WM_USER + 0x3FF;

HtmlViewState* ViewOf(HWND window)
{
    auto w = FindQuiet(window);
    return w ? dynamic_cast<HtmlViewState*>(w->control.get()) : nullptr;
}

// Reads leading digits only: "12px" gives 12, while null, "" and "-5" give 0.
int Pixels(const char16_t* value)
{
    int n = 0;
    for (; value != nullptr && *value >= u'0' && *value <= u'9'; ++value)
        n = n * 10 + (*value - u'0');
    return n;
}

LRESULT CALLBACK HtmlViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        if (auto w = FindQuiet(window)) w->control = std::make_unique<HtmlViewState>();
        return 0;
    }
    HtmlViewState* view = ViewOf(window);
    if (view == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case HVM_NAVIGATE:
            // Copied, because the posted message runs after the caller has returned. A second
            // navigate before then replaces the path.
            view->pending = lParam ? reinterpret_cast<const char16_t*>(lParam) : u"";
            PostMessageW(window, kLoadPending, 0, 0);
            return TRUE;
        case kLoadPending: {
            if (view->picture) ReleaseImage(view->picture);
            view->picture = QvLoadPictureFile(reinterpret_cast<LPCWSTR>(view->pending.c_str()));
            // Set even when the load failed. Until this point HVM_GETLOCATION still answers with
            // the former path.
            view->location = view->pending;
            view->marginLeft = view->marginTop = 8;
            view->background = RGB(255, 255, 255);
            view->bodyColor = 0xFFFFFF;
            InvalidateRect(window, nullptr, TRUE);
            // Sent last, so the parent finds the new location and can set margins and colour
            // without the resets above undoing them. `view` isn't used afterwards, since the
            // parent may do anything to the window meanwhile.
            SendMessageW(GetParent(window), WM_COMMAND,
                         WPARAM((GetDlgCtrlID(window) & 0xFFFF) | (HVN_DOCUMENTCOMPLETE << 16)),
                         reinterpret_cast<LPARAM>(window));
            return 0;
        }
        case HVM_SETBODYSTYLE: {
            const std::u16string name = wParam ? reinterpret_cast<const char16_t*>(wParam) : u"";
            const char16_t* value = reinterpret_cast<const char16_t*>(lParam);
            if (name == u"marginLeft") view->marginLeft = Pixels(value);
            if (name == u"marginTop") view->marginTop = Pixels(value);
            InvalidateRect(window, nullptr, TRUE);
            return TRUE;
        }
        case HVM_SETBODYCOLOR:
            view->bodyColor = DWORD(lParam) & 0xFFFFFF;
            // A COLORREF has red in its low byte, the message has it in the high one: 0xFF8000
            // becomes RGB(255, 128, 0).
            view->background = RGB((lParam >> 16) & 0xFF, (lParam >> 8) & 0xFF, lParam & 0xFF);
            InvalidateRect(window, nullptr, TRUE);
            return TRUE;
        case HVM_GETLOCATION:
            // The pointer leads into the view's own string and holds only until the next load.
            return view->location.empty() ? 0 : reinterpret_cast<LRESULT>(view->location.c_str());
        case HVM_GETBODYCOLOR:
            return LRESULT(view->bodyColor);
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT r = {};
            GetClientRect(window, &r);
            FillSolid(dc, r, view->background);
            if (view->picture) DrawImage(dc, ImageOf(view->picture), view->marginLeft, view->marginTop);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            // WM_PAINT fills the whole client area itself, so there is nothing to erase.
            return TRUE;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

void RegisterHtmlViewClass()
{
    auto c = std::make_shared<WindowClass>();
    c->name = QV_HTMLVIEW_CLASS;
    c->proc = HtmlViewProc;
    c->builtIn = true;
    AddBuiltInClass(c);
}

}  // namespace qvui

// The content decides the format, not the file's extension. Exceptions end here as nullptr and
// don't reach the caller.
QVAPI HBITMAP QvLoadPictureFile(LPCWSTR path)
try {
    if (path == nullptr) return nullptr;
    const std::string host = qvplat::HostPath(path);
    HANDLE image = qvui::DecodeGif(host);
    if (image == nullptr) image = qvui::DecodeBmp(host);
    return static_cast<HBITMAP>(image);
} catch (...) {
    return nullptr;
}
