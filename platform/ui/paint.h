// What the window system's painting shares: the picture a snapshot draws windows on, and the
// drawing steps the controls' painters use.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "image.h"
#include "qvplat/raster.h"
#include "qvui.h"
#include "winuser.h"

namespace qvui {

// A top-level window's picture has a frame and a caption bar around its client area; a combo
// box's drop-down list only a thin frame.
constexpr int kFrame = 3;
constexpr int kCaption = 22;
struct Border {
    int side = kFrame;              // left, right and bottom
    int top = kFrame + kCaption;    // above the client area
    bool caption = true;
    bool minimizeBox = false;  // left of the close box on the caption bar
};
// The caption bar's boxes, from the picture's right edge.
constexpr int kCloseBoxLeft = 26;
constexpr int kMinimizeBoxLeft = 52;
QVCPP Border BorderOf(HWND topLevel);
// The class of a combo box's drop-down list.
constexpr char16_t kDropDownClass[] = u"ComboLBox";

COLORREF SystemColor(int index);
std::shared_ptr<qvplat::raster::Font> RasterFont(HFONT font);
// While a surface is set, window contexts of this thread draw on it at their place below `root`,
// only inside `dirty` (on the surface) when given; the texts drawn on it go to `texts` when given.
void BeginSurface(Image* surface, HWND root, const RECT* dirty = nullptr, std::vector<PictureText>* texts = nullptr);
// Fills `rect` of the surface with `color` when something first draws on or reads that part;
// never, when a fill covering all of it comes first.
void FillSurfaceLater(const RECT& rect, COLORREF color);
void EndSurface();
// The picture of `window`'s top-level window: its frame and caption bar, then every visible
// window painting itself (WM_PAINT), parents before children. nullptr when it has none; the
// caller releases it (ReleaseImage). With `dirty` (on the picture) only the windows that reach
// into it paint, and only inside it: a caller copies that part and nothing else.
QVCPP Image* Render(HWND window);
QVCPP Image* Render(HWND window, const RECT& dirty);
// Releases a picture Render made; its memory serves this thread's next one.
QVCPP void ReleaseRender(Image* picture);
// What the display puts for a whole repaint of a top-level window (as when it is first shown):
// its picture as X pixels (0x00RRGGBB, rows top-down) in `pixels`, whose memory is reused.
// False when the window has no picture.
QVCPP bool RenderDisplayPixels(HWND top, std::vector<uint32_t>& pixels, int& width, int& height);
HDC WindowDc(HWND window);
// The picture of `window`'s top-level window, as a snapshot draws it; nullptr when it has none.
// The caller releases it.
Image* RenderPicture(HWND window);
void DrawImage(HDC dc, const Image* image, int x, int y);
// A brush that CreateSolidBrush or GetSysColorBrush made (not a colour index or another value).
bool IsBrush(HGDIOBJ object);
void FillSolid(HDC dc, const RECT& rect, COLORREF color);
// The colour of a solid brush; false for anything else.
bool BrushColor(HBRUSH brush, COLORREF& color);
void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF color);
void Disc(HDC dc, double cx, double cy, double radius, COLORREF color);
// A line of a text as laid out: it shows [start, end) and the next line starts at `next` (the
// blanks at a wrap and the line break lie between).
struct LineSpan {
    size_t start = 0, end = 0, next = 0;
};
// The lines of `text` in the context's font: one per CR, LF or CRLF, each wrapped at `width`
// when `wrap`, by the rules DrawTextW's DT_WORDBREAK follows. Always at least one line.
std::vector<LineSpan> LayOutLines(HDC dc, std::u16string_view text, LONG width, bool wrap);

}  // namespace qvui
