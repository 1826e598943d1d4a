// How the built-in controls look. Each control paints itself on WM_PAINT, between BeginPaint and
// EndPaint, so that a picture of a window and the window on a display show the same pixels.
// A control reads its state through its own messages, as a program would.
#include <algorithm>
#include <string>
#include <vector>

#include "image.h"
#include "paint.h"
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
    std::u16string text(static_cast<size_t>(std::max(0, GetWindowTextLengthW(window))) + 1, u'\0');
    text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(window, text.data(), static_cast<int>(text.size())))));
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

int TextWidth(HDC dc, const std::u16string& text)
{
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

void Arrow(HDC dc, int cx, int cy, bool down, COLORREF color)
{
    for (int i = 0; i < 4; ++i) {
        int y = down ? cy - 2 + i : cy + 1 - i;
        Line(dc, cx - 3 + i, y, cx + 4 - i, y, color);
    }
}

// The same arrow pointing left or right.
void SideArrow(HDC dc, int cx, int cy, bool right, COLORREF color)
{
    for (int i = 0; i < 4; ++i) {
        int x = right ? cx - 2 + i : cx + 1 - i;
        Line(dc, x, cy - 3 + i, x, cy + 4 - i, color);
    }
}

// A control under a disabled parent control looks disabled too; a window disabled while its modal
// box is up keeps its looks.
bool LooksEnabled(HWND window)
{
    const HWND parent = GetAncestor(window, GA_PARENT);
    return IsWindowEnabled(window) &&
           (parent == nullptr || GetAncestor(parent, GA_PARENT) == nullptr || IsWindowEnabled(parent));
}

bool Focused(HWND window) { return GetFocus() == window; }

// The dotted rectangle around a text of `width` drawn left-aligned in `area` and centred upright.
void FocusAroundText(HDC dc, const RECT& area, int width)
{
    const int height = TextHeight(dc);
    const int top = area.top + (area.bottom - area.top - height) / 2;
    const RECT around = {area.left - 1, top - 1, std::min<LONG>(area.right, area.left + width + 1), top + height + 1};
    DrawFocusRect(dc, &around);
}

// Runs `paint` on the context BeginPaint gives for the control's client area.
template <typename Painter>
void Painted(HWND window, Painter paint)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc == nullptr) return;
    RECT r = {};
    GetClientRect(window, &r);
    paint(dc, r);
    EndPaint(window, &ps);
}

void DrawButton(HWND window, HDC dc, const RECT& r)
{
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const bool enabled = LooksEnabled(window);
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
        const RECT label = {17, 0, r.right, r.bottom};
        Text(dc, text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE, ink);
        if (Focused(window)) FocusAroundText(dc, label, TextWidth(dc, WithoutPrefix(text)));
        return;
    }
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
        const double cy = boxTop + 6.5;
        Disc(dc, 6.5, cy, 6.5, enabled ? RGB(51, 51, 51) : kGrey);
        Disc(dc, 6.5, cy, 5.5, enabled ? kWhite : kFace);
        if (SendMessageW(window, BM_GETCHECK, 0, 0) == BST_CHECKED) Disc(dc, 6.5, cy, 3, ink);
        const RECT label = {17, 0, r.right, r.bottom};
        Text(dc, text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE, ink);
        if (Focused(window)) FocusAroundText(dc, label, TextWidth(dc, WithoutPrefix(text)));
        return;
    }
    case BS_OWNERDRAW: {
        DRAWITEMSTRUCT item = {};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(GetDlgCtrlID(window));
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = (enabled ? 0 : ODS_DISABLED) | (Focused(window) ? ODS_FOCUS : 0);
        item.hwndItem = window;
        item.hDC = dc;
        item.rcItem = r;
        SendMessageW(GetParent(window), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
        return;
    }
    default: {
        FillSolid(dc, r, enabled ? RGB(225, 225, 225) : RGB(204, 204, 204));
        Frame(dc, r, kind == BS_DEFPUSHBUTTON && enabled ? kAccent : RGB(173, 173, 173));
        Text(dc, text, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE, ink);
        if (Focused(window)) {
            const RECT inside = {r.left + 3, r.top + 3, r.right - 3, r.bottom - 3};
            DrawFocusRect(dc, &inside);
        }
        return;
    }
    }
}

void DrawStatic(HWND window, HDC dc, const RECT& r)
{
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const DWORD kind = style & SS_TYPEMASK;
    switch (kind) {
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
    const bool enabled = LooksEnabled(window);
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
    // Texts wrap at word boundaries, except the styles that keep one line.
    UINT format = kind == SS_SIMPLE || kind == SS_LEFTNOWORDWRAP ? 0 : DT_WORDBREAK;
    if (kind == SS_CENTER) format |= DT_CENTER;
    if (kind == SS_RIGHT) format |= DT_RIGHT;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    Text(dc, TextOf(window), r, format, ink);
}

void DrawField(HDC dc, const RECT& r, const std::u16string& text, bool enabled, int rightSpace = 0,
               COLORREF back = CLR_INVALID)
{
    FillSolid(dc, r, back != CLR_INVALID ? back : enabled ? kWhite : kFace);
    Frame(dc, r, enabled ? kBorder : RGB(204, 204, 204));
    Text(dc, text, RECT{r.left + 3, r.top, r.right - rightSpace - 2, r.bottom},
         DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, enabled ? kText : kGrey);
}

// Where the focused field's selection lies on the text as shown; empty without the focus (a
// field hides its selection when it loses the focus).
struct Marked {
    size_t start = 0, end = 0, caret = 0;
    bool focused = false;
};

Marked MarkedOf(HWND edit, size_t length)
{
    Marked marked;
    marked.focused = Focused(edit);
    if (!marked.focused) return marked;
    DWORD start = 0, end = 0;
    const LRESULT packed = SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    marked.start = std::min<size_t>(start, length);
    marked.end = std::min<size_t>(end, length);
    marked.caret = std::min<size_t>(HIWORD(packed) == start ? start : end, length);
    return marked;
}

// One line of a field: its plain parts in `ink`, its selected part white on the accent colour.
void EditLine(HDC dc, const std::u16string& shown, const LineSpan& span, const Marked& marked, RECT place, COLORREF ink)
{
    size_t from = std::clamp(marked.start, span.start, span.end), to = std::clamp(marked.end, span.start, span.end);
    if (from == to) from = to = span.end;  // nothing selected: the line in one piece
    const size_t pieces[4] = {span.start, from, to, span.end};
    LONG x = place.left;
    for (int k = 0; k < 3; ++k) {
        if (pieces[k + 1] <= pieces[k]) continue;
        const std::u16string piece = shown.substr(pieces[k], pieces[k + 1] - pieces[k]);
        const int width = TextWidth(dc, piece);
        const bool selected = k == 1;
        if (selected) FillSolid(dc, RECT{x, place.top, std::min<LONG>(x + width, place.right), place.bottom}, kAccent);
        Text(dc, piece, RECT{x, place.top, place.right, place.bottom}, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX,
             selected ? kWhite : ink);
        x += width;
    }
}

// The steady caret of the focused field: a line the text's height before the character it
// stands at.
void Caret(HWND edit, HDC dc, const EditLayout& layout, const Marked& marked)
{
    if (!marked.focused) return;
    const int line = LineOfOffset(layout, marked.caret);
    if (line < layout.view.top || line >= layout.view.top + layout.view.page) return;
    const POINT at = PointOfOffset(edit, layout, marked.caret);
    if (at.x > layout.text.right) return;
    Line(dc, at.x, at.y, at.x, at.y + layout.lineHeight - 1, kText);
}

// A field's lines from its first line in view, the selection and the caret on them.
void EditLines(HWND edit, HDC dc, const EditLayout& layout, COLORREF ink)
{
    const Marked marked = MarkedOf(edit, layout.shown.size());
    for (int i = layout.view.top; i < static_cast<int>(layout.lines.size()) && i < layout.view.top + layout.view.page; ++i) {
        const LONG top = layout.text.top + (i - layout.view.top) * layout.lineHeight;
        EditLine(dc, layout.shown, layout.lines[i], marked, RECT{layout.text.left, top, layout.text.right, top + layout.lineHeight},
                 ink);
    }
    Caret(edit, dc, layout, marked);
}

// A plain list's rows from the first in view, cut at the bottom of the list.
void DrawListBoxRows(HWND window, HDC dc, const ListLayout& layout, bool enabled)
{
    const int count = static_cast<int>(SendMessageW(window, LB_GETCOUNT, 0, 0));
    const int current = static_cast<int>(SendMessageW(window, LB_GETCURSEL, 0, 0));
    const int h = TextHeight(dc) + 2;
    const LONG right = layout.rows.right - 1;
    for (int i = layout.view.top, y = layout.rows.top; i < count && y < layout.rows.bottom; ++i, y += h) {
        WCHAR text[512] = {};
        if (SendMessageW(window, LB_GETTEXTLEN, i, 0) < 512)
            SendMessageW(window, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
        const RECT row = {2, y, right, y + h};
        if (i == current) FillSolid(dc, row, kAccent);
        Text(dc, text, RECT{4, y, right, y + h}, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX,
             i == current ? kWhite : (enabled ? kText : kGrey));
        if (i == current && Focused(window)) DrawFocusRect(dc, &row);
    }
    // Without a selection (an empty list too) the focus shows on the first row in view.
    if (current < 0 && Focused(window)) {
        const RECT row = {2, layout.rows.top, right, std::min<LONG>(layout.rows.top + h, layout.rows.bottom)};
        DrawFocusRect(dc, &row);
    }
}

// An owner-drawn list: the parent draws every item in its place, top to bottom, at the height it
// gave when asked; the list keeps its border.
void DrawOwnerDrawnRows(HWND window, HDC dc, const RECT& r, const ListLayout& layout, bool enabled)
{
    const int count = static_cast<int>(SendMessageW(window, LB_GETCOUNT, 0, 0));
    const int current = static_cast<int>(SendMessageW(window, LB_GETCURSEL, 0, 0));
    const UINT id = static_cast<UINT>(GetDlgCtrlID(window));
    for (int i = layout.view.top, y = layout.rows.top; i < count && y < layout.rows.bottom; ++i) {
        const int height = static_cast<int>(SendMessageW(window, LB_GETITEMHEIGHT, i, 0));
        DRAWITEMSTRUCT item = {};
        item.CtlType = ODT_LISTBOX;
        item.CtlID = id;
        item.itemID = static_cast<UINT>(i);
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = (i == current ? ODS_SELECTED : 0) | (i == current && Focused(window) ? ODS_FOCUS : 0) |
                         (enabled ? 0 : ODS_DISABLED);
        item.hwndItem = window;
        item.hDC = dc;
        item.rcItem = {1, y, layout.rows.right, y + height};
        item.itemData = static_cast<ULONG_PTR>(SendMessageW(window, LB_GETITEMDATA, i, 0));
        SendMessageW(GetParent(window), WM_DRAWITEM, id, reinterpret_cast<LPARAM>(&item));
        y += height;
    }
    Frame(dc, r, kBorder);
}

void DrawTabs(HWND window, HDC dc, const RECT& r)
{
    const int count = static_cast<int>(SendMessageW(window, TCM_GETITEMCOUNT, 0, 0));
    const int current = static_cast<int>(SendMessageW(window, TCM_GETCURSEL, 0, 0));
    const int headerHeight = kTabStripHeight;
    Frame(dc, RECT{r.left, r.top + headerHeight - 1, r.right, r.bottom}, kLight);
    for (int i = 0; i < count; ++i) {
        const std::u16string text = TabText(window, i);
        RECT tab = {};
        SendMessageW(window, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&tab));
        // A tab scrolled off to the left is not drawn; one that runs under the arrows is cut by them.
        if (tab.left < 0 || tab.left >= r.right) continue;
        FillSolid(dc, tab, i == current ? kWhite : kFace);
        Frame(dc, RECT{tab.left, tab.top, tab.right, tab.bottom + (i == current ? 1 : 0)}, kLight);
        if (i == current) Line(dc, tab.left + 1, tab.bottom - 1, tab.right - 1, tab.bottom - 1, kWhite);
        Text(dc, text, tab, DT_CENTER | DT_VCENTER | DT_SINGLELINE, kText);
        if (i == current && Focused(window)) {
            const RECT inside = {tab.left + 3, tab.top + 3, tab.right - 3, tab.bottom - 2};
            DrawFocusRect(dc, &inside);
        }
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

struct Column {
    std::u16string title;
    int width = 0;
    UINT align = DT_LEFT;
};

std::vector<Column> ColumnsOf(HWND window)
{
    std::vector<Column> columns;
    for (int i = 0;; ++i) {
        WCHAR text[256] = {};
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.pszText = text;
        column.cchTextMax = 256;
        if (!SendMessageW(window, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column))) break;
        const int justify = column.fmt & LVCFMT_JUSTIFYMASK;
        const UINT align = justify == LVCFMT_RIGHT ? DT_RIGHT : justify == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
        columns.push_back({text, column.cx, align});
    }
    return columns;
}

std::u16string CellText(HWND window, int item, int sub)
{
    WCHAR text[256] = {};
    LVITEMW cell = {};
    cell.iSubItem = sub;
    cell.pszText = text;
    cell.cchTextMax = 256;
    SendMessageW(window, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&cell));
    return text;
}

// A report list: the header with every column's title, then a row per item with every column's
// text cut at the column's edge. A selected row shows as Windows shows it: in the accent colour
// while the list has the focus, grey when it keeps its selection shown without it.
void DrawListView(HWND window, HDC dc, const RECT& r)
{
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const bool enabled = LooksEnabled(window);
    const bool focused = Focused(window);
    FillSolid(dc, r, kWhite);
    const DWORD extended = static_cast<DWORD>(SendMessageW(window, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    const bool checks = (extended & LVS_EX_CHECKBOXES) != 0;
    const bool report = (style & LVS_TYPEMASK) == LVS_REPORT;
    std::vector<Column> columns = report ? ColumnsOf(window) : std::vector<Column>{};
    // A list without columns (or not in report view) shows each item's label only.
    if (columns.empty()) columns.push_back({u"", std::max<int>(r.right - 2, 0), DT_LEFT});
    const int textHeight = TextHeight(dc);
    const ListLayout layout = LayOutListView(window);
    // Columns scrolled sideways start left of the border.
    const int firstX = 1 - layout.side.top * kSideStep;
    int y = 1;
    if (report && !(style & LVS_NOCOLUMNHEADER)) {
        const int headerHeight = textHeight + 6;
        FillSolid(dc, RECT{1, 1, r.right - 1, 1 + headerHeight}, kWhite);
        int x = firstX;
        for (const Column& column : columns) {
            Text(dc, column.title, RECT{x + 6, 1, x + column.width - 6, 1 + headerHeight},
                 column.align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, enabled ? kText : kGrey);
            x += column.width;
            Line(dc, x - 1, 1, x - 1, headerHeight, kLight);
        }
        Line(dc, 1, headerHeight, r.right - 2, headerHeight, kLight);
        y += headerHeight;
    }
    const int count = static_cast<int>(SendMessageW(window, LVM_GETITEMCOUNT, 0, 0));
    const int h = textHeight + 4;
    const bool fullRow = (extended & LVS_EX_FULLROWSELECT) != 0;
    for (int i = layout.view.top; i < count && y < r.bottom; ++i, y += h) {
        const UINT state = static_cast<UINT>(SendMessageW(window, LVM_GETITEMSTATE, i, LVIS_SELECTED | LVIS_FOCUSED));
        const bool shownSelected = (state & LVIS_SELECTED) && (focused || (style & LVS_SHOWSELALWAYS));
        int x = firstX;
        RECT label = {x, y, x + columns[0].width, y + h};
        if (checks) {
            RECT box = {x + 4, y + (h - 13) / 2, x + 17, y + (h - 13) / 2 + 13};
            Frame(dc, box, RGB(51, 51, 51));
            if (((SendMessageW(window, LVM_GETITEMSTATE, i, LVIS_STATEIMAGEMASK) >> 12) & 0xF) == 2)
                FillSolid(dc, RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, kText);
            label.left += 18;
        }
        if (fullRow) label.right = r.right - 1;
        if (shownSelected) FillSolid(dc, label, focused ? kAccent : kLight);
        for (size_t sub = 0; sub < columns.size(); ++sub) {
            const bool inSelection = shownSelected && focused && (sub == 0 || fullRow);
            const int left = sub == 0 ? label.left : x;
            Text(dc, CellText(window, i, static_cast<int>(sub)), RECT{left + 6, y, x + columns[sub].width - 6, y + h},
                 columns[sub].align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
                 !enabled ? kGrey : inSelection ? kWhite : kText);
            x += columns[sub].width;
        }
        if (focused && (state & LVIS_FOCUSED)) DrawFocusRect(dc, &label);
    }
    // The bars lie over the rows' ends, the corner between them in the face colour.
    if (layout.bar) DrawVerticalBar(dc, layout.barArea, layout.view, enabled);
    if (layout.sideBar) DrawHorizontalBar(dc, layout.sideBarArea, layout.side, enabled);
    if (layout.bar && layout.sideBar)
        FillSolid(dc, RECT{layout.barArea.left, layout.sideBarArea.top, layout.barArea.right, layout.sideBarArea.bottom}, kFace);
    Frame(dc, r, kBorder);
}

void DrawRange(HWND window, HDC dc, const RECT& r, bool progress)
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
        if (Focused(window)) DrawFocusRect(dc, &r);
    }
}

}  // namespace

std::u16string WithoutPrefix(const std::u16string& text)
{
    std::u16string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') shown += u'&', ++i;
            continue;
        }
        shown += text[i];
    }
    return shown;
}

void PaintButton(HWND button)
{
    Painted(button, [&](HDC dc, const RECT& r) { DrawButton(button, dc, r); });
}

void PaintStatic(HWND label)
{
    Painted(label, [&](HDC dc, const RECT& r) { DrawStatic(label, dc, r); });
}

// A field in the colour its parent answers, as Windows asks: WM_CTLCOLOREDIT for an open field,
// WM_CTLCOLORSTATIC for a shut or read-only one, which shows on the face colour. A read-only
// field keeps its text black and its frame: only a disabled one is greyed. A multi-line field
// shows its lines from the first in view, with its scroll bar.
void PaintEdit(HWND edit)
{
    Painted(edit, [&](HDC dc, const RECT& r) {
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(edit, GWL_STYLE));
        const bool enabled = LooksEnabled(edit);
        const bool open = enabled && !(style & ES_READONLY);
        COLORREF back = open ? kWhite : kFace;
        // A multi-line field keeps its own colours; a single-line one takes its parent's.
        const bool multiline = (style & ES_MULTILINE) != 0;
        if (!multiline) {
            const LRESULT brush = SendMessageW(GetParent(edit), open ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC,
                                               reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(edit));
            COLORREF answered = CLR_INVALID;
            if (brush != 0 && BrushColor(reinterpret_cast<HBRUSH>(brush), answered)) back = answered;
        }
        FillSolid(dc, r, back);
        Frame(dc, r, enabled ? kBorder : RGB(204, 204, 204));
        const EditLayout layout = LayOutEdit(edit);
        EditLines(edit, dc, layout, enabled ? kText : kGrey);
        if (layout.bar) DrawVerticalBar(dc, layout.barArea, layout.view, enabled);
    });
}

void PaintComboBox(HWND combo)
{
    Painted(combo, [&](HDC dc, RECT r) {
        const bool enabled = LooksEnabled(combo);
        const bool listOnly = (GetWindowLongPtrW(combo, GWL_STYLE) & 3) == CBS_DROPDOWNLIST;
        // The closed combo box shows its edit field's height only.
        r.bottom = ComboFieldHeight(combo);
        const bool choiceSelected = listOnly && Focused(combo);
        // An edit field with the focus shows its selection and caret as an edit field does.
        const bool typing = !listOnly && Focused(combo);
        DrawField(dc, r, choiceSelected || typing ? std::u16string() : TextOf(combo), enabled, 17);
        if (typing) {
            const std::u16string text = TextOf(combo);
            DWORD start = 0, end = 0;
            const LRESULT packed =
                SendMessageW(combo, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
            Marked marked;
            marked.focused = true;
            marked.start = std::min<size_t>(start, text.size());
            marked.end = std::min<size_t>(end, text.size());
            marked.caret = std::min<size_t>(HIWORD(packed), text.size());
            const int height = TextHeight(dc);
            const LONG top = r.top + (r.bottom - r.top - height) / 2;
            const RECT line = {r.left + 3, top, r.right - 19, top + height};
            EditLine(dc, text, LineSpan{0, text.size(), text.size()}, marked, line, enabled ? kText : kGrey);
            const LONG x = line.left + TextWidth(dc, text.substr(0, marked.caret));
            if (x < line.right) Line(dc, x, line.top, x, line.bottom - 1, kText);
        }
        if (choiceSelected) {
            // A list-only box with the focus shows its choice selected.
            const RECT choice = {r.left + 2, r.top + 2, r.right - 19, r.bottom - 2};
            FillSolid(dc, choice, kAccent);
            Text(dc, TextOf(combo), RECT{r.left + 3, r.top, r.right - 19, r.bottom},
                 DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, kWhite);
            DrawFocusRect(dc, &choice);
        }
        Line(dc, r.right - 18, r.top + 1, r.right - 18, r.bottom - 1, kLight);
        Arrow(dc, r.right - 9, (r.top + r.bottom) / 2, true, enabled ? kText : kGrey);
    });
}

void PaintListBox(HWND list)
{
    Painted(list, [&](HDC dc, const RECT& r) {
        const bool enabled = LooksEnabled(list);
        FillSolid(dc, r, kWhite);
        const ListLayout layout = LayOutListBox(list);
        if (GetWindowLongPtrW(list, GWL_STYLE) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) {
            DrawOwnerDrawnRows(list, dc, r, layout, enabled);
        } else {
            Frame(dc, r, kBorder);
            DrawListBoxRows(list, dc, layout, enabled);
        }
        if (layout.bar) DrawVerticalBar(dc, layout.barArea, layout.view, enabled);
    });
}

void PaintTabControl(HWND tabs)
{
    Painted(tabs, [&](HDC dc, const RECT& r) { DrawTabs(tabs, dc, r); });
}

void PaintListView(HWND list)
{
    Painted(list, [&](HDC dc, const RECT& r) { DrawListView(list, dc, r); });
}

void PaintProgressBar(HWND bar)
{
    Painted(bar, [&](HDC dc, const RECT& r) { DrawRange(bar, dc, r, true); });
}

void PaintTrackbar(HWND bar)
{
    Painted(bar, [&](HDC dc, const RECT& r) { DrawRange(bar, dc, r, false); });
}

// A horizontal scroll bar: the two arrow buttons and the thumb at its position in the range.
void PaintScrollBar(HWND bar)
{
    Painted(bar, [&](HDC dc, const RECT& r) {
        const ScrollBarParts parts = PartsOfScrollBar(bar);
        const int button = parts.button;
        FillSolid(dc, r, RGB(240, 240, 240));
        Frame(dc, r, RGB(188, 188, 188));
        Frame(dc, RECT{0, 0, button, r.bottom}, RGB(173, 173, 173));
        Frame(dc, RECT{r.right - button, 0, r.right, r.bottom}, RGB(173, 173, 173));
        const COLORREF arrow = LooksEnabled(bar) ? kText : kGrey;
        Text(dc, u"<", RECT{0, 0, button, r.bottom}, DT_CENTER | DT_VCENTER | DT_SINGLELINE, arrow);
        Text(dc, u">", RECT{r.right - button, 0, r.right, r.bottom}, DT_CENTER | DT_VCENTER | DT_SINGLELINE, arrow);
        const RECT thumb = {parts.thumb + 1, 2, parts.thumb + button - 1, r.bottom - 2};
        FillSolid(dc, thumb, RGB(205, 205, 205));
        // A bar the keyboard reached shows it on its thumb.
        if (Focused(bar)) DrawFocusRect(dc, &thumb);
    });
}

// A control's own vertical bar: two arrow buttons and, when there is more than fits, the thumb
// at the first line in view, as long as the part in view is of the whole.
namespace {

// A bar's arrows, upright or on its side, and its thumb.
void DrawBar(HDC dc, const RECT& bar, const VerticalBarParts& parts, bool enabled, bool sideways)
{
    FillSolid(dc, bar, kFace);
    const COLORREF ink = enabled && parts.movable ? kText : kGrey;
    for (const bool last : {false, true}) {
        const RECT& button = last ? parts.down : parts.up;
        Frame(dc, button, RGB(173, 173, 173));
        const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
        if (sideways) SideArrow(dc, cx, cy, last, ink);
        else Arrow(dc, cx, cy, last, ink);
    }
    if (!parts.movable) return;
    const RECT thumb = sideways ? RECT{parts.thumb.left + 1, bar.top + 2, parts.thumb.right - 1, bar.bottom - 2}
                                : RECT{bar.left + 2, parts.thumb.top + 1, bar.right - 2, parts.thumb.bottom - 1};
    FillSolid(dc, thumb, RGB(205, 205, 205));
}

}  // namespace

void DrawVerticalBar(HDC dc, const RECT& bar, const ScrollView& view, bool enabled)
{
    DrawBar(dc, bar, PartsOfVerticalBar(bar, view), enabled, false);
}

void DrawHorizontalBar(HDC dc, const RECT& bar, const ScrollView& view, bool enabled)
{
    DrawBar(dc, bar, PartsOfHorizontalBar(bar, view), enabled, true);
}

void PaintUpDown(HWND upDown)
{
    Painted(upDown, [&](HDC dc, const RECT& r) {
        const COLORREF ink = LooksEnabled(upDown) ? kText : kGrey;
        const int mid = r.bottom / 2;
        FillSolid(dc, r, RGB(225, 225, 225));
        Frame(dc, RECT{r.left, r.top, r.right, mid + 1}, RGB(173, 173, 173));
        Frame(dc, RECT{r.left, mid, r.right, r.bottom}, RGB(173, 173, 173));
        Arrow(dc, r.right / 2, mid / 2, false, ink);
        Arrow(dc, r.right / 2, mid + (r.bottom - mid) / 2, true, ink);
    });
}

}  // namespace qvui
