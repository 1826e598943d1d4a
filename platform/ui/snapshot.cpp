// Pictures of windows: a top-level window with its frame, caption and every visible child drawn
// the way the user would see them, written as a PNG file.
#include <png.h>

#include <cstdio>
#include <utility>

#include "paint.h"
#include "qvui.h"
#include "ui.h"

namespace qvui {
namespace {

constexpr COLORREF kFace = RGB(240, 240, 240);
constexpr COLORREF kBorder = RGB(122, 122, 122);
constexpr COLORREF kLight = RGB(220, 220, 220);
constexpr COLORREF kText = RGB(0, 0, 0);
constexpr COLORREF kGrey = RGB(160, 160, 160);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kAccent = RGB(0, 120, 215);

std::u16string TextOf(HWND window)
{
    WCHAR text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

void Frame(HDC dc, const RECT& r, COLORREF color)
{
    Line(dc, r.left, r.top, r.right - 1, r.top, color);
    Line(dc, r.right - 1, r.top, r.right - 1, r.bottom - 1, color);
    Line(dc, r.right - 1, r.bottom - 1, r.left, r.bottom - 1, color);
    Line(dc, r.left, r.bottom - 1, r.left, r.top, color);
}

void Text(HDC dc, const std::u16string& text, RECT r, UINT format, COLORREF color)
{
    SetTextColor(dc, color);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

int TextHeight(HDC dc)
{
    SIZE size = {};
    GetTextExtentPoint32W(dc, u"Ag", 2, &size);
    return size.cy;
}

void Arrow(HDC dc, int cx, int cy, bool down, COLORREF color)
{
    for (int i = 0; i < 4; ++i) {
        int y = down ? cy - 2 + i : cy + 1 - i;
        Line(dc, cx - 3 + i, y, cx + 4 - i, y, color);
    }
}

void PaintButton(HWND window, HDC dc, const RECT& r, DWORD style, bool enabled)
{
    const DWORD kind = style & BS_TYPEMASK;
    const COLORREF ink = enabled ? kText : kGrey;
    const std::u16string text = TextOf(window);
    const int boxTop = (r.bottom - 13) / 2;
    switch (kind) {
    case BS_GROUPBOX: {
        const int th = TextHeight(dc);
        RECT box = {r.left, r.top + th / 2, r.right, r.bottom};
        Frame(dc, box, kLight);
        if (!text.empty()) {
            SIZE size = {};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            FillSolid(dc, RECT{8, 0, 8 + size.cx + 4, th}, kFace);
            Text(dc, text, RECT{10, 0, r.right, th}, DT_LEFT | DT_SINGLELINE, ink);
        }
        return;
    }
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE: {
        RECT box = {0, boxTop, 13, boxTop + 13};
        FillSolid(dc, box, enabled ? kWhite : kFace);
        Frame(dc, box, enabled ? RGB(51, 51, 51) : kGrey);
        const LRESULT check = SendMessageW(window, BM_GETCHECK, 0, 0);
        if (check == BST_CHECKED) {
            for (int k = 0; k < 2; ++k) {
                Line(dc, 3, boxTop + 6 + k, 5, boxTop + 8 + k, ink);
                Line(dc, 5, boxTop + 8 + k, 10, boxTop + 3 + k, ink);
            }
        } else if (check == BST_INDETERMINATE) {
            FillSolid(dc, RECT{3, boxTop + 3, 10, boxTop + 10}, ink);
        }
        Text(dc, text, RECT{17, 0, r.right, r.bottom}, DT_LEFT | DT_VCENTER | DT_SINGLELINE, ink);
        return;
    }
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
        const double cy = boxTop + 6.5;
        Disc(dc, 6.5, cy, 6.5, enabled ? RGB(51, 51, 51) : kGrey);
        Disc(dc, 6.5, cy, 5.5, enabled ? kWhite : kFace);
        if (SendMessageW(window, BM_GETCHECK, 0, 0) == BST_CHECKED) Disc(dc, 6.5, cy, 3, ink);
        Text(dc, text, RECT{17, 0, r.right, r.bottom}, DT_LEFT | DT_VCENTER | DT_SINGLELINE, ink);
        return;
    }
    case BS_OWNERDRAW: {
        auto w = FindQuiet(window);
        DRAWITEMSTRUCT item = {};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(w->id);
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = enabled ? 0 : ODS_DISABLED;
        item.hwndItem = window;
        item.hDC = dc;
        item.rcItem = r;
        SendMessageW(w->parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
        return;
    }
    default: {
        FillSolid(dc, r, enabled ? RGB(225, 225, 225) : RGB(204, 204, 204));
        Frame(dc, r, kind == BS_DEFPUSHBUTTON && enabled ? kAccent : RGB(173, 173, 173));
        Text(dc, text, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE, ink);
        return;
    }
    }
}

void PaintStatic(HWND window, HDC dc, const RECT& r, DWORD style, bool enabled)
{
    switch (style & SS_TYPEMASK) {
    case SS_ICON:
    case SS_BITMAP: {
        const Image* image = ImageOf(reinterpret_cast<HANDLE>(SendMessageW(window, STM_GETIMAGE, IMAGE_BITMAP, 0)));
        if (image != nullptr) DrawImage(dc, image, (style & SS_CENTERIMAGE) ? (r.right - image->width) / 2 : 0, 0);
        return;
    }
    case SS_ETCHEDHORZ:
        Line(dc, 0, 0, r.right, 0, kGrey);
        Line(dc, 0, 1, r.right, 1, kWhite);
        return;
    case SS_ETCHEDFRAME:
    case SS_BLACKFRAME: Frame(dc, r, kGrey); return;
    default: break;
    }
    // The parent may colour a label: a brush for its background, the context's text colour.
    COLORREF ink = enabled ? kText : kGrey;
    const HWND parent = GetParent(window);
    const auto brush = parent != nullptr ? reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORSTATIC,
                                                                                   reinterpret_cast<WPARAM>(dc),
                                                                                   reinterpret_cast<LPARAM>(window)))
                                         : nullptr;
    if (IsBrush(brush)) {
        FillRect(dc, &r, brush);
        if (enabled) ink = GetTextColor(dc);
    }
    if (style & WS_BORDER) Frame(dc, r, RGB(100, 100, 100));
    if (style & SS_SUNKEN) {
        // A sunken edge: shadow above and left, light below and right, inside any border.
        const int in = (style & WS_BORDER) ? 1 : 0;
        const RECT e = {r.left + in, r.top + in, r.right - in, r.bottom - in};
        Line(dc, e.left, e.top, e.right - 1, e.top, kGrey);
        Line(dc, e.left, e.top, e.left, e.bottom - 1, kGrey);
        Line(dc, e.left, e.bottom - 1, e.right - 1, e.bottom - 1, kWhite);
        Line(dc, e.right - 1, e.top, e.right - 1, e.bottom - 1, kWhite);
    }
    UINT format = DT_WORDBREAK;
    if ((style & SS_TYPEMASK) == SS_CENTER) format |= DT_CENTER;
    if ((style & SS_TYPEMASK) == SS_RIGHT) format |= DT_RIGHT;
    Text(dc, TextOf(window), r, format, ink);
}

void PaintField(HDC dc, const RECT& r, const std::u16string& text, bool enabled, int rightSpace = 0,
                COLORREF back = CLR_INVALID)
{
    FillSolid(dc, r, back != CLR_INVALID ? back : enabled ? kWhite : kFace);
    Frame(dc, r, enabled ? kBorder : RGB(204, 204, 204));
    Text(dc, text, RECT{r.left + 3, r.top, r.right - rightSpace - 2, r.bottom}, DT_LEFT | DT_VCENTER | DT_SINGLELINE,
         enabled ? kText : kGrey);
}

// A single-line field in the colour its parent answers, as Windows asks: WM_CTLCOLOREDIT for
// an open field, WM_CTLCOLORSTATIC for a shut or read-only one. A password shows its character.
void PaintEdit(HWND window, HDC dc, const RECT& r, const std::u16string& text, bool open)
{
    COLORREF back = CLR_INVALID;
    const LRESULT brush = SendMessageW(GetParent(window), open ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC,
                                       reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window));
    if (brush != 0 && !BrushColor(reinterpret_cast<HBRUSH>(brush), back)) back = CLR_INVALID;
    const WCHAR mask = static_cast<WCHAR>(SendMessageW(window, EM_GETPASSWORDCHAR, 0, 0));
    PaintField(dc, r, mask != 0 ? std::u16string(text.size(), mask) : text, open, 0, back);
}

// A multi-line field shows its lines from the top; a read-only one keeps black text on the face.
void PaintMultilineField(HDC dc, const RECT& r, const std::u16string& text, bool enabled, bool readOnly)
{
    FillSolid(dc, r, enabled && !readOnly ? kWhite : kFace);
    Frame(dc, r, enabled ? kBorder : RGB(204, 204, 204));
    const int height = TextHeight(dc);
    LONG top = r.top + 2;
    for (size_t start = 0; start <= text.size() && top + height <= r.bottom - 1;) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        Text(dc, line, RECT{r.left + 3, top, r.right - 2, top + height}, DT_LEFT | DT_SINGLELINE, enabled ? kText : kGrey);
        top += height;
        start = end + 1;
    }
}

void PaintCombo(HWND window, HDC dc, RECT r, bool enabled)
{
    // The closed combo box shows its edit field's height only.
    r.bottom = std::min<LONG>(r.bottom, TextHeight(dc) + 8);
    PaintField(dc, r, TextOf(window), enabled, 17);
    Line(dc, r.right - 18, r.top + 1, r.right - 18, r.bottom - 1, kLight);
    Arrow(dc, r.right - 9, (r.top + r.bottom) / 2, true, enabled ? kText : kGrey);
}

void PaintListBox(HWND window, HDC dc, const RECT& r, bool enabled)
{
    FillSolid(dc, r, kWhite);
    Frame(dc, r, kBorder);
    const int count = static_cast<int>(SendMessageW(window, LB_GETCOUNT, 0, 0));
    const int current = static_cast<int>(SendMessageW(window, LB_GETCURSEL, 0, 0));
    const int h = TextHeight(dc) + 2;
    for (int i = 0, y = 2; i < count && y < r.bottom; ++i, y += h) {
        WCHAR text[512] = {};
        if (SendMessageW(window, LB_GETTEXTLEN, i, 0) < 512) SendMessageW(window, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
        if (i == current) FillSolid(dc, RECT{2, y, r.right - 2, y + h}, kAccent);
        Text(dc, text, RECT{4, y, r.right - 2, y + h}, DT_LEFT | DT_SINGLELINE, i == current ? kWhite : (enabled ? kText : kGrey));
    }
}

void PaintTab(HWND window, HDC dc, const RECT& r)
{
    const int count = static_cast<int>(SendMessageW(window, TCM_GETITEMCOUNT, 0, 0));
    const int current = static_cast<int>(SendMessageW(window, TCM_GETCURSEL, 0, 0));
    const int headerHeight = kTabStripHeight;
    Frame(dc, RECT{r.left, r.top + headerHeight - 1, r.right, r.bottom}, kLight);
    for (int i = 0; i < count; ++i) {
        WCHAR text[128] = {};
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 128;
        SendMessageW(window, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        RECT tab = {};
        SendMessageW(window, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&tab));
        // A tab scrolled off to the left is not drawn; one that runs under the arrows is cut by them.
        if (tab.left < 0 || tab.left >= r.right) continue;
        FillSolid(dc, tab, i == current ? kWhite : kFace);
        Frame(dc, RECT{tab.left, tab.top, tab.right, tab.bottom + (i == current ? 1 : 0)}, kLight);
        if (i == current) Line(dc, tab.left + 1, tab.bottom - 1, tab.right - 1, tab.bottom - 1, kWhite);
        Text(dc, text, tab, DT_CENTER | DT_VCENTER | DT_SINGLELINE, kText);
    }
    if (!TabStripScrolls(window)) return;
    // The arrow pair at the strip's right end, over whatever tab runs under it.
    const int left = r.right - 2 * kTabArrowWidth, height = headerHeight - 4;
    FillSolid(dc, RECT{left, 0, r.right, headerHeight - 1}, kFace);
    for (int side = 0; side < 2; ++side) {
        const RECT button = {left + side * kTabArrowWidth, 1, left + (side + 1) * kTabArrowWidth, 1 + height};
        FillSolid(dc, button, RGB(225, 225, 225));
        Frame(dc, button, RGB(173, 173, 173));
        const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
        for (int i = 0; i < 4; ++i) {
            const int x = side == 0 ? cx + 1 - i : cx - 2 + i;
            Line(dc, x, cy - 3 + i, x, cy + 4 - i, kText);
        }
    }
}

void PaintListView(HWND window, HDC dc, const RECT& r, bool enabled)
{
    FillSolid(dc, r, kWhite);
    Frame(dc, r, kBorder);
    const bool checks = (SendMessageW(window, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES) != 0;
    const int count = static_cast<int>(SendMessageW(window, LVM_GETITEMCOUNT, 0, 0));
    const int h = TextHeight(dc) + 4;
    for (int i = 0, y = 2; i < count && y < r.bottom; ++i, y += h) {
        int x = 4;
        if (checks) {
            RECT box = {x, y + (h - 13) / 2, x + 13, y + (h - 13) / 2 + 13};
            Frame(dc, box, RGB(51, 51, 51));
            if (((SendMessageW(window, LVM_GETITEMSTATE, i, LVIS_STATEIMAGEMASK) >> 12) & 0xF) == 2)
                FillSolid(dc, RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, kText);
            x += 18;
        }
        for (int sub = 0; sub < 4; ++sub) {
            WCHAR text[256] = {};
            LVITEMW item = {};
            item.iSubItem = sub;
            item.pszText = text;
            item.cchTextMax = 256;
            SendMessageW(window, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
            Text(dc, text, RECT{x, y, x + 110, y + h}, DT_LEFT | DT_VCENTER | DT_SINGLELINE, enabled ? kText : kGrey);
            x += 114;
        }
    }
}

void PaintRange(HWND window, HDC dc, const RECT& r, bool progress)
{
    int low = 0, high = 100, position = 0;
    if (progress) {
        low = static_cast<int>(SendMessageW(window, PBM_GETRANGE, TRUE, 0));
        high = static_cast<int>(SendMessageW(window, PBM_GETRANGE, FALSE, 0));
        position = static_cast<int>(SendMessageW(window, PBM_GETPOS, 0, 0));
    } else {
        low = static_cast<int>(SendMessageW(window, TBM_GETRANGEMIN, 0, 0));
        high = static_cast<int>(SendMessageW(window, TBM_GETRANGEMAX, 0, 0));
        position = static_cast<int>(SendMessageW(window, TBM_GETPOS, 0, 0));
    }
    const int span = high > low ? high - low : 1;
    const int at = static_cast<int>(static_cast<long long>(position - low) * (r.right - 4) / span);
    if (progress) {
        FillSolid(dc, r, RGB(230, 230, 230));
        Frame(dc, r, RGB(188, 188, 188));
        FillSolid(dc, RECT{1, 1, 1 + std::max(0, at), r.bottom - 1}, RGB(6, 176, 37));
    } else {
        const int mid = r.bottom / 2;
        FillSolid(dc, RECT{4, mid - 2, r.right - 4, mid + 2}, kLight);
        FillSolid(dc, RECT{at, mid - 8, at + 8, mid + 8}, kAccent);
    }
}

// A horizontal scroll bar: the two arrow buttons and the thumb at its position in the range.
void PaintScrollBar(HWND window, HDC dc, const RECT& r, bool enabled)
{
    const ScrollBarParts parts = PartsOfScrollBar(window);
    const int button = parts.button;
    FillSolid(dc, r, RGB(240, 240, 240));
    Frame(dc, r, RGB(188, 188, 188));
    Frame(dc, RECT{0, 0, button, r.bottom}, RGB(173, 173, 173));
    Frame(dc, RECT{r.right - button, 0, r.right, r.bottom}, RGB(173, 173, 173));
    const COLORREF arrow = enabled ? kText : kGrey;
    Text(dc, u"<", RECT{0, 0, button, r.bottom}, DT_CENTER | DT_VCENTER | DT_SINGLELINE, arrow);
    Text(dc, u">", RECT{r.right - button, 0, r.right, r.bottom}, DT_CENTER | DT_VCENTER | DT_SINGLELINE, arrow);
    FillSolid(dc, RECT{parts.thumb + 1, 2, parts.thumb + button - 1, r.bottom - 2}, RGB(205, 205, 205));
}

void PaintUpDown(HDC dc, const RECT& r, bool enabled)
{
    const int mid = r.bottom / 2;
    FillSolid(dc, r, RGB(225, 225, 225));
    Frame(dc, RECT{r.left, r.top, r.right, mid + 1}, RGB(173, 173, 173));
    Frame(dc, RECT{r.left, mid, r.right, r.bottom}, RGB(173, 173, 173));
    Arrow(dc, r.right / 2, mid / 2, false, enabled ? kText : kGrey);
    Arrow(dc, r.right / 2, mid + (r.bottom - mid) / 2, true, enabled ? kText : kGrey);
}

void PaintWindow(HWND window)
{
    auto w = FindQuiet(window);
    if (!w || !(w->style & WS_VISIBLE)) return;
    HDC dc = WindowDc(window);
    RECT r = {};
    GetClientRect(window, &r);
    const std::u16string kind = w->windowClass->name;
    const bool enabled = IsWindowEnabled(window) && (w->parent == nullptr || IsWindowEnabled(w->parent) || kind == u"#32770");
    if (kind == u"#32770") FillSolid(dc, r, kFace);
    else if (kind == WC_BUTTONW) PaintButton(window, dc, r, w->style, enabled);
    else if (kind == WC_STATICW) PaintStatic(window, dc, r, w->style, enabled);
    else if (kind == WC_EDITW && (w->style & ES_MULTILINE)) PaintMultilineField(dc, r, w->text, enabled, w->style & ES_READONLY);
    else if (kind == WC_EDITW) PaintEdit(window, dc, r, w->text, enabled && !(w->style & ES_READONLY));
    else if (kind == WC_COMBOBOXW) PaintCombo(window, dc, r, enabled);
    else if (kind == WC_LISTBOXW) PaintListBox(window, dc, r, enabled);
    else if (kind == WC_TABCONTROLW) PaintTab(window, dc, r);
    else if (kind == WC_LISTVIEWW) PaintListView(window, dc, r, enabled);
    else if (kind == PROGRESS_CLASSW) PaintRange(window, dc, r, true);
    else if (kind == TRACKBAR_CLASSW) PaintRange(window, dc, r, false);
    else if (kind == WC_SCROLLBARW) PaintScrollBar(window, dc, r, enabled);
    else if (kind == UPDOWN_CLASSW) PaintUpDown(dc, r, enabled);
    else {
        // A window of the program's own class paints itself.
        SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        SendMessageW(window, WM_PAINT, 0, 0);
    }
    DeleteDC(dc);
    for (HWND child : std::vector<HWND>(w->children)) PaintWindow(child);
}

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

// The picture of `window`'s top-level window; nullptr when it has none. The caller releases it.
Image* Render(HWND window)
{
    HWND root = GetAncestor(window, GA_ROOT);
    RECT client = {};
    if (root == nullptr || !GetClientRect(root, &client) || client.right <= 0 || client.bottom <= 0) return nullptr;
    const int width = client.right + 2 * kFrame, height = client.bottom + 2 * kFrame + kCaption;
    Image* surface = NewImage(width, height);
    BeginSurface(surface, root);
    // The frame and caption bar, drawn on the picture itself.
    HDC frame = CreateCompatibleDC(nullptr);
    SelectObject(frame, surface);
    FillSolid(frame, RECT{0, 0, width, height}, RGB(100, 100, 100));
    FillSolid(frame, RECT{1, 1, width - 1, kCaption + kFrame}, RGB(43, 87, 154));
    SelectObject(frame, DialogFont(u"MS UI Gothic", 9, 700));
    const std::u16string caption = TextOf(root);
    Text(frame, caption, RECT{kFrame + 6, kFrame, width - 30, kFrame + kCaption}, DT_LEFT | DT_VCENTER | DT_SINGLELINE,
         kWhite);
    Text(frame, u"×", RECT{width - 26, kFrame, width - kFrame, kFrame + kCaption}, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
         kWhite);
    DeleteDC(frame);
    PaintWindow(root);
    EndSurface();
    return surface;
}

}  // namespace

Image* RenderPicture(HWND window) { return Render(window); }

bool Snapshot(HWND window, const std::string& pngPath)
{
    bool written = false;
    RunOnWindowThread(window, [&] {
        Image* surface = Render(window);
        written = surface != nullptr && WritePng(*surface, pngPath);
        if (surface != nullptr) ReleaseImage(surface);
    });
    return written;
}

bool Picture(HWND window, WindowPicture& picture)
{
    picture = {};
    RunOnWindowThread(window, [&] {
        Image* surface = Render(window);
        if (surface == nullptr) return;
        picture.width = surface->width;
        picture.height = surface->height;
        picture.rgb = surface->pixels;
        // The surface's pixels are blue, green, red.
        for (size_t at = 0; at + 2 < picture.rgb.size(); at += 3) std::swap(picture.rgb[at], picture.rgb[at + 2]);
        ReleaseImage(surface);
    });
    return picture.width > 0;
}

}  // namespace qvui
