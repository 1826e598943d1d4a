// How windows paint themselves, read back from their pictures: texts wrapped as people read
// them, list views with their header and every column, owner-drawn list boxes, focus
// rectangles, and a picture painted only where it is dirty.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "commctrl.h"
#include "paint.h"
#include "ui.h"
#include "qvui.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

constexpr int kLeft = 3, kTop = 3 + 22;  // the picture's frame and caption bar

class LookTest : public qvtest::SysRootTest {
protected:
    void TearDown() override
    {
        if (parent_ != nullptr) DestroyWindow(parent_);
        qvtest::SysRootTest::TearDown();
    }
    HWND Parent(WNDPROC proc = DefWindowProcW)
    {
        WNDCLASSEXW c = {};
        c.cbSize = sizeof c;
        c.lpfnWndProc = proc;
        c.lpszClassName = u"QvLookParent";
        UnregisterClassW(c.lpszClassName, nullptr);
        RegisterClassExW(&c);
        parent_ = CreateWindowExW(0, u"QvLookParent", u"look", WS_POPUP | WS_VISIBLE, 0, 0, 420, 300, nullptr, nullptr,
                                  nullptr, nullptr);
        SendMessageW(parent_, WM_SETFONT, reinterpret_cast<WPARAM>(CreateFontW(-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial")), 0);
        return parent_;
    }
    HWND Control(LPCWSTR cls, const char16_t* text, DWORD style, RECT at, int id = 10)
    {
        HWND control = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, at.left, at.top, at.right - at.left,
                                       at.bottom - at.top, parent_, reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
        SendMessageW(control, WM_SETFONT, SendMessageW(parent_, WM_GETFONT, 0, 0), 0);
        return control;
    }
    std::vector<qvui::PictureText> Texts()
    {
        qvui::WindowPicture picture;
        EXPECT_TRUE(qvui::Picture(parent_, picture));
        return picture.texts;
    }
    HWND parent_ = nullptr;
};

std::vector<std::u16string> Strings(const std::vector<qvui::PictureText>& texts)
{
    std::vector<std::u16string> strings;
    for (const auto& t : texts) strings.push_back(t.text);
    return strings;
}

TEST_F(LookTest, StaticTextsBreakAtWordsAndAtEveryKindOfLineEnd)
{
    Parent();
    struct Case {
        const char* name;
        const char16_t* text;
        int width;
        std::vector<std::u16string> lines;
    };
    const Case cases[] = {
        {"words", u"alpha beta gamma delta", 90, {u"alpha beta", u"gamma delta"}},
        {"a word wider than the line", u"a verylongwordthatdoesnotfit b", 60, {u"a", u"verylongwordthatdoesnotfit", u"b"}},
        {"line ends", u"one\rtwo\r\nthree\nfour", 300, {u"one", u"two", u"three", u"four"}},
        {"empty line kept", u"one\r\n\r\nthree", 300, {u"one", u"three"}},
        {"access key", u"&Print && go", 300, {u"Print & go"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND label = Control(WC_STATICW, c.text, SS_LEFT, RECT{10, 10, 10 + c.width, 200});
        const std::vector<qvui::PictureText> texts = Texts();
        EXPECT_EQ(Strings(texts), c.lines);
        for (size_t i = 1; i < texts.size(); ++i) EXPECT_GT(texts[i].rect.top, texts[i - 1].rect.top);
        DestroyWindow(label);
    }
    // The empty line between "one" and "three" takes its height.
    HWND label = Control(WC_STATICW, u"one\r\n\r\nthree", SS_LEFT, RECT{10, 10, 300, 200});
    const std::vector<qvui::PictureText> spaced = Texts();
    ASSERT_EQ(spaced.size(), 2u);
    const LONG lineHeight = spaced[0].rect.bottom - spaced[0].rect.top;
    EXPECT_EQ(spaced[1].rect.top - spaced[0].rect.top, 2 * lineHeight);
    DestroyWindow(label);
}

TEST_F(LookTest, JapaneseBreaksBetweenCharactersButNotBeforeClosingMarks)
{
    Parent();
    const std::u16string text = u"プリンターが接続されていません。もう一度確認してください。";
    HWND label = Control(WC_STATICW, text.c_str(), SS_LEFT, RECT{10, 10, 100, 250});
    const std::vector<qvui::PictureText> texts = Texts();
    ASSERT_GT(texts.size(), 2u);
    std::u16string joined;
    for (const auto& t : texts) {
        EXPECT_NE(t.text.front(), u'。');
        joined += t.text;
    }
    EXPECT_EQ(joined, text);
    DestroyWindow(label);
}

TEST_F(LookTest, ReportListViewsDrawTheirHeaderAndEveryColumn)
{
    Parent();
    HWND list = Control(WC_LISTVIEWW, u"", LVS_REPORT | WS_BORDER, RECT{10, 10, 410, 200});
    const char16_t* titles[] = {u"Name", u"X", u"Y", u"Ink", u"Side"};
    for (int i = 0; i < 5; ++i) {
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = 70;
        column.pszText = const_cast<LPWSTR>(titles[i]);
        ASSERT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column)), i);
    }
    const std::vector<std::vector<std::u16string>> rows = {{u"first", u"1.00", u"2.00", u"PO", u"Front"},
                                                            {u"second", u"3.00", u"4.00", u"K", u"Back"}};
    for (int r = 0; r < 2; ++r) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = r;
        item.pszText = const_cast<LPWSTR>(rows[r][0].c_str());
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        for (int sub = 1; sub < 5; ++sub) {
            LVITEMW cell = {};
            cell.iSubItem = sub;
            cell.pszText = const_cast<LPWSTR>(rows[r][sub].c_str());
            SendMessageW(list, LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&cell));
        }
    }
    const std::vector<qvui::PictureText> texts = Texts();
    std::vector<std::u16string> expected(std::begin(titles), std::end(titles));
    for (const auto& row : rows) expected.insert(expected.end(), row.begin(), row.end());
    ASSERT_EQ(Strings(texts), expected);
    // Each column starts 70 pixels right of the one before; the header above the rows.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const RECT& title = texts[i].rect;
        EXPECT_EQ(title.left, kLeft + 10 + 1 + 70 * i + 6);
        for (int r = 0; r < 2; ++r) {
            const RECT& cell = texts[5 + 5 * r + i].rect;
            EXPECT_EQ(cell.left, title.left);
            EXPECT_GE(cell.top, title.bottom);
        }
    }
    EXPECT_LT(texts[5].rect.top, texts[10].rect.top);

    // Without a header the rows start at the top.
    SetWindowLongPtrW(list, GWL_STYLE, GetWindowLongPtrW(list, GWL_STYLE) | LVS_NOCOLUMNHEADER);
    const std::vector<qvui::PictureText> bare = Texts();
    ASSERT_EQ(Strings(bare), std::vector<std::u16string>(expected.begin() + 5, expected.end()));
    EXPECT_LT(bare[0].rect.top, texts[5].rect.top);
}

struct OwnerDraw {
    std::vector<MEASUREITEMSTRUCT> measured;
    std::vector<DRAWITEMSTRUCT> drawn;
    std::vector<std::u16string> drawnTexts;
    UINT answer = 17;
} gOwner;

LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_MEASUREITEM) {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        gOwner.measured.push_back(*measure);
        measure->itemHeight = gOwner.answer + measure->itemID;
        return TRUE;
    }
    if (message == WM_DRAWITEM) {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        gOwner.drawn.push_back(*item);
        WCHAR text[64] = {};
        if (GetWindowLongPtrW(item->hwndItem, GWL_STYLE) & LBS_HASSTRINGS)
            SendMessageW(item->hwndItem, LB_GETTEXT, item->itemID, reinterpret_cast<LPARAM>(text));
        else
            wsprintfW(text, u"data %d", static_cast<int>(item->itemData));
        TextOutW(item->hDC, item->rcItem.left, item->rcItem.top, text, lstrlenW(text));
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(LookTest, OwnerDrawnListBoxesAskTheirParentToMeasureAndDrawEachItem)
{
    Parent(OwnerProc);
    // One height for every item, asked for once as the list is made; items without strings are
    // the values added, whatever they are.
    gOwner = {};
    HWND fixed = Control(WC_LISTBOXW, u"", LBS_OWNERDRAWFIXED | WS_BORDER, RECT{10, 10, 200, 150}, 21);
    ASSERT_EQ(gOwner.measured.size(), 1u);
    EXPECT_EQ(gOwner.measured[0].CtlType, UINT(ODT_LISTBOX));
    EXPECT_EQ(gOwner.measured[0].CtlID, 21u);
    for (LPARAM data : {LPARAM(7), LPARAM(0x12345678), LPARAM(9)}) SendMessageW(fixed, LB_ADDSTRING, 0, data);
    EXPECT_EQ(gOwner.measured.size(), 1u);
    EXPECT_EQ(SendMessageW(fixed, LB_GETITEMDATA, 1, 0), 0x12345678);
    EXPECT_EQ(SendMessageW(fixed, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), 9), 2);
    EXPECT_EQ(SendMessageW(fixed, LB_GETITEMHEIGHT, 0, 0), 17);
    SendMessageW(fixed, LB_SETCURSEL, 1, 0);
    std::vector<qvui::PictureText> texts = Texts();
    EXPECT_EQ(Strings(texts), (std::vector<std::u16string>{u"data 7", u"data 305419896", u"data 9"}));
    ASSERT_EQ(gOwner.drawn.size(), 3u);
    for (UINT i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const DRAWITEMSTRUCT& item = gOwner.drawn[i];
        EXPECT_EQ(item.CtlType, UINT(ODT_LISTBOX));
        EXPECT_EQ(item.itemID, i);
        EXPECT_EQ(item.hwndItem, fixed);
        EXPECT_EQ(item.rcItem.top, LONG(1 + 17 * i));
        EXPECT_EQ(item.rcItem.bottom - item.rcItem.top, 17);
        EXPECT_EQ((item.itemState & ODS_SELECTED) != 0, i == 1);
    }
    DestroyWindow(fixed);

    // Items of their own heights, each measured as it is added; a list with strings keeps them.
    gOwner = {};
    HWND variable = Control(WC_LISTBOXW, u"", LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS, RECT{10, 10, 200, 150}, 22);
    EXPECT_TRUE(gOwner.measured.empty());
    for (LPCWSTR text : {u"one", u"two", u"three"}) SendMessageW(variable, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    ASSERT_EQ(gOwner.measured.size(), 3u);
    EXPECT_EQ(gOwner.measured[2].itemID, 2u);
    EXPECT_EQ(SendMessageW(variable, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"two")), 1);
    texts = Texts();
    EXPECT_EQ(Strings(texts), (std::vector<std::u16string>{u"one", u"two", u"three"}));
    ASSERT_EQ(gOwner.drawn.size(), 3u);
    EXPECT_EQ(gOwner.drawn[1].rcItem.top, 1 + 17);
    EXPECT_EQ(gOwner.drawn[2].rcItem.top, 1 + 17 + 18);
    EXPECT_EQ(gOwner.drawn[2].rcItem.bottom, 1 + 17 + 18 + 19);
}

TEST_F(LookTest, TheFocusedControlShowsItsFocusRectangle)
{
    Parent();
    HWND first = Control(WC_BUTTONW, u"OK", BS_PUSHBUTTON, RECT{10, 10, 110, 40}, 1);
    HWND second = Control(WC_BUTTONW, u"Cancel", BS_PUSHBUTTON, RECT{120, 10, 220, 40}, 2);
    SetFocus(first);
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(parent_, picture));
    // The dotted rectangle three pixels inside the focused button: every other pixel inverted.
    const COLORREF face = picture.At(kLeft + 10 + 50, kTop + 10 + 1);
    const COLORREF dotted = picture.At(kLeft + 10 + 3, kTop + 10 + 3);
    EXPECT_EQ(dotted, RGB(255 - GetRValue(face), 255 - GetGValue(face), 255 - GetBValue(face)));
    EXPECT_EQ(picture.At(kLeft + 10 + 4, kTop + 10 + 3), face);
    EXPECT_EQ(picture.At(kLeft + 120 + 3, kTop + 10 + 3), face);
    SetFocus(second);
    ASSERT_TRUE(qvui::Picture(parent_, picture));
    EXPECT_EQ(picture.At(kLeft + 10 + 3, kTop + 10 + 3), face);
    EXPECT_EQ(picture.At(kLeft + 120 + 3, kTop + 10 + 3), dotted);
}

// A control the keyboard reaches shows that it has the focus even where it shows nothing chosen:
// an empty list box, a scroll bar.
TEST_F(LookTest, AnEmptyListAndAScrollBarShowTheFocus)
{
    Parent();
    HWND list = Control(WC_LISTBOXW, u"", WS_BORDER | WS_TABSTOP, RECT{10, 10, 150, 90}, 1);
    HWND bar = Control(WC_SCROLLBARW, u"", WS_TABSTOP, RECT{10, 100, 150, 117}, 2);
    HWND elsewhere = Control(WC_BUTTONW, u"OK", BS_PUSHBUTTON, RECT{200, 10, 300, 40}, 3);
    for (HWND control : {list, bar}) {
        SetFocus(elsewhere);
        qvui::WindowPicture before, after;
        ASSERT_TRUE(qvui::Picture(parent_, before));
        SetFocus(control);
        ASSERT_TRUE(qvui::Picture(parent_, after));
        RECT r = {};
        GetWindowRect(control, &r);
        MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&r), 2);
        int changed = 0;
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) changed += before.At(kLeft + x, kTop + y) != after.At(kLeft + x, kTop + y);
        EXPECT_GT(changed, 10) << (control == list ? "list" : "scroll bar");
    }
}

// Disabled behind a modal box, a window keeps its looks: its controls are not drawn grey.
TEST_F(LookTest, AWindowDisabledBehindAModalBoxKeepsItsLooks)
{
    Parent();
    Control(WC_BUTTONW, u"最小化", BS_PUSHBUTTON, RECT{10, 10, 110, 40}, 1);
    Control(WC_STATICW, u"状態", SS_LEFT, RECT{10, 50, 110, 70}, 2);
    qvui::WindowPicture enabled, disabled;
    ASSERT_TRUE(qvui::Picture(parent_, enabled));
    EnableWindow(parent_, FALSE);
    ASSERT_TRUE(qvui::Picture(parent_, disabled));
    EXPECT_TRUE(enabled.rgb == disabled.rgb);
}

int gPaints = 0;
LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) ++gPaints;
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(LookTest, ADirtyPartIsPaintedAsTheWholePictureShowsIt)
{
    Parent();
    Control(WC_STATICW, u"left label", SS_LEFT, RECT{10, 10, 150, 40});
    Control(WC_BUTTONW, u"right", BS_PUSHBUTTON, RECT{200, 100, 300, 130});
    WNDCLASSEXW c = {};
    c.cbSize = sizeof c;
    c.lpfnWndProc = CountingProc;
    c.lpszClassName = u"QvCounted";
    RegisterClassExW(&c);
    CreateWindowExW(0, u"QvCounted", u"", WS_CHILD | WS_VISIBLE, 10, 200, 50, 50, parent_, nullptr, nullptr, nullptr);
    qvui::Image* whole = qvui::Render(parent_);
    ASSERT_NE(whole, nullptr);
    gPaints = 0;
    const RECT dirty = {kLeft + 190, kTop + 90, kLeft + 260, kTop + 120};
    qvui::Image* part = qvui::Render(parent_, dirty);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(gPaints, 0);  // a window outside the dirty part is not asked to paint
    ASSERT_EQ(part->width, whole->width);
    for (LONG y = dirty.top; y < dirty.bottom; ++y)
        for (LONG x = dirty.left; x < dirty.right; ++x) {
            const size_t at = (static_cast<size_t>(y) * whole->width + x) * 3;
            ASSERT_TRUE(std::equal(whole->pixels.begin() + at, whole->pixels.begin() + at + 3, part->pixels.begin() + at))
                << x << "," << y;
        }
    DeleteObject(whole);
    DeleteObject(part);
}

}  // namespace

// ---- fields and lists that scroll -------------------------------------------------------------
namespace {

LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

void Click(HWND control, int x, int y)
{
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
    SendMessageW(control, WM_LBUTTONUP, 0, At(x, y));
}

void Drag(HWND control, POINT from, POINT to)
{
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, At(from.x, from.y));
    SendMessageW(control, WM_MOUSEMOVE, MK_LBUTTON, At((from.x + to.x) / 2, (from.y + to.y) / 2));
    SendMessageW(control, WM_MOUSEMOVE, MK_LBUTTON, At(to.x, to.y));
    SendMessageW(control, WM_LBUTTONUP, 0, At(to.x, to.y));
}

void Wheel(HWND control, int notches) { SendMessageW(control, WM_MOUSEWHEEL, MAKEWPARAM(0, -notches * WHEEL_DELTA), 0); }

void Key(HWND control, WPARAM key) { SendMessageW(control, WM_KEYDOWN, key, 1); }

LRESULT FirstLine(HWND edit) { return SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0); }

std::pair<DWORD, DWORD> Selection(HWND edit)
{
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

int TextWidthIn(HWND window, const std::u16string& text)
{
    HDC dc = GetDC(window);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ReleaseDC(window, dc);
    return size.cx;
}

}  // namespace

TEST_F(LookTest, AMultiLineFieldWrapsAtWordsAndScrollsWithItsBarWheelAndKeys)
{
    Parent();
    std::u16string text = u"The quick brown fox jumps over the lazy dog again and again.\r\nSecond paragraph\rthird\n";
    for (int i = 0; i < 12; ++i) text += u"line " + std::u16string(1, char16_t(u'a' + i)) + u" of the licence\r\n";
    text += u"プリンターが接続されていません。もう一度確認してください。";
    const RECT place = {10, 10, 150, 100};
    HWND edit = Control(WC_EDITW, text.c_str(), ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER, place);
    const int width = place.right - place.left, height = place.bottom - place.top;
    const LONG textRight = kLeft + place.left + width - 1 - 17 - 2;

    // Every line drawn is whole words (or Japanese characters) within the part left of the bar.
    const std::vector<qvui::PictureText> first = Texts();
    const int page = static_cast<int>(first.size());
    const int count = static_cast<int>(SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
    ASSERT_GT(page, 2);
    ASSERT_GT(count, page + 5);
    EXPECT_EQ(first[0].text, u"The quick brown");
    for (const auto& line : first) {
        SCOPED_TRACE(std::string(line.text.begin(), line.text.end()));
        EXPECT_LE(line.rect.right, textRight);
        const size_t at = text.find(line.text);
        ASSERT_NE(at, std::u16string::npos);
        EXPECT_TRUE(at == 0 || text[at - 1] == u' ' || text[at - 1] == u'\n' || text[at - 1] == u'\r');
        const size_t after = at + line.text.size();
        EXPECT_TRUE(after == text.size() || text[after] == u' ' || text[after] == u'\r' || text[after] == u'\n');
    }
    // CR, LF and CRLF each end a line.
    std::vector<std::u16string> all;
    for (int i = 0; i < count; ++i) {
        const LRESULT start = SendMessageW(edit, EM_LINEINDEX, i, 0);
        const LRESULT next = i + 1 < count ? SendMessageW(edit, EM_LINEINDEX, i + 1, 0) : LRESULT(text.size());
        std::u16string line = text.substr(start, next - start);
        while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r' || line.back() == u' ')) line.pop_back();
        all.push_back(line);
    }
    EXPECT_NE(std::find(all.begin(), all.end(), u"Second paragraph"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), u"third"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), u"line a of the"), all.end());
    for (const auto& line : all) EXPECT_NE(line.front(), u'。');

    // The bar: a thumb at the top of its track.
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(parent_, picture));
    const int barX = kLeft + place.left + width - 1 - 9;
    EXPECT_EQ(picture.At(barX, kTop + place.top + 1 + 17 + 3), RGB(205, 205, 205));
    EXPECT_EQ(picture.At(barX, kTop + place.top + height - 1 - 17 - 3), RGB(240, 240, 240));

    // Wheel, the down arrow, the track below the thumb, then the thumb dragged to the bottom.
    Wheel(edit, 1);
    EXPECT_EQ(FirstLine(edit), 3);
    EXPECT_EQ(Texts()[0].text, all[3]);
    Click(edit, width - 9, height - 5);
    EXPECT_EQ(FirstLine(edit), 4);
    Wheel(edit, -5);
    EXPECT_EQ(FirstLine(edit), 0);
    Click(edit, width - 9, height - 1 - 17 - 2);
    EXPECT_EQ(FirstLine(edit), page);
    Wheel(edit, -5);
    Drag(edit, POINT{width - 9, 1 + 17 + 2}, POINT{width - 9, height + 40});
    EXPECT_EQ(FirstLine(edit), count - page);
    const std::vector<qvui::PictureText> last = Texts();
    EXPECT_EQ(last.back().text, all.back());
    EXPECT_EQ(static_cast<int>(last.size()), page);

    // The keys move the caret and the view keeps it in sight, read-only as the field is.
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, 0);
    SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    EXPECT_EQ(FirstLine(edit), 0);
    Key(edit, VK_NEXT);
    EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0), page);
    EXPECT_GE(FirstLine(edit), 1);
    for (int i = 0; i < count; ++i) Key(edit, VK_DOWN);
    EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0), count - 1);
    EXPECT_EQ(FirstLine(edit), count - page);
    Key(edit, VK_HOME);
    EXPECT_EQ(Selection(edit).first, DWORD(SendMessageW(edit, EM_LINEINDEX, count - 1, 0)));
    for (int i = 0; i < count; ++i) Key(edit, VK_UP);
    EXPECT_EQ(FirstLine(edit), 0);

    // The program's own scrolling.
    EXPECT_EQ(SendMessageW(edit, EM_LINESCROLL, 0, 2), TRUE);
    EXPECT_EQ(FirstLine(edit), 2);
    EXPECT_EQ(SendMessageW(edit, EM_SCROLL, SB_PAGEDOWN, 0), MAKELONG(page, TRUE));
    EXPECT_EQ(FirstLine(edit), 2 + page);
    SetWindowTextW(edit, u"short");
    EXPECT_EQ(FirstLine(edit), 0);
    EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), 1);
}

TEST_F(LookTest, TheFocusedFieldShowsItsCaretAndTheMousePlacesItAndSelects)
{
    Parent();
    const RECT place = {10, 10, 210, 34};
    HWND edit = Control(WC_EDITW, u"abcdef", WS_BORDER, place);
    const int mid = (place.bottom - place.top) / 2;
    const int caretX = 3 + TextWidthIn(edit, u"abc");
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 3, 3);
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(parent_, picture));
    EXPECT_EQ(picture.At(kLeft + place.left + caretX, kTop + place.top + mid), RGB(0, 0, 0));
    EXPECT_EQ(picture.At(kLeft + place.left + caretX, kTop + place.top + 3), RGB(255, 255, 255));
    // Without the focus there is no caret.
    SetFocus(parent_);
    ASSERT_TRUE(qvui::Picture(parent_, picture));
    EXPECT_EQ(picture.At(kLeft + place.left + caretX, kTop + place.top + mid), RGB(255, 255, 255));

    // A click puts the caret at the nearest gap between characters and takes the focus.
    Click(edit, 3 + TextWidthIn(edit, u"abcd") + 1, mid);
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(4), DWORD(4)));
    // Dragging leftwards selects from the press to the pointer; the selected part shows white on blue.
    Drag(edit, POINT{3 + TextWidthIn(edit, u"abcd"), mid}, POINT{3 + TextWidthIn(edit, u"ab"), mid});
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(2), DWORD(4)));
    EXPECT_EQ(Strings(Texts()), (std::vector<std::u16string>{u"ab", u"cd", u"ef"}));
    ASSERT_TRUE(qvui::Picture(parent_, picture));
    EXPECT_EQ(picture.At(kLeft + place.left + 3 + TextWidthIn(edit, u"ab") + 1, kTop + place.top + mid - 5),
              RGB(0, 120, 215));
    // The caret is at the pointer's end: Shift+Right moves that end.
    EXPECT_EQ(LOWORD(SendMessageW(edit, EM_GETSEL, 0, 0)), 4);
    EXPECT_EQ(HIWORD(SendMessageW(edit, EM_GETSEL, 0, 0)), 2);
    // Typing replaces the selection.
    SendMessageW(edit, WM_CHAR, u'X', 1);
    EXPECT_EQ(Strings(Texts()), (std::vector<std::u16string>{u"abXef"}));

    // In a multi-line field a click picks the line under the pointer.
    HWND lines = Control(WC_EDITW, u"one\r\ntwo\r\nthree\r\nfour", ES_MULTILINE | WS_BORDER, RECT{220, 10, 400, 200}, 12);
    HDC dc = GetDC(lines);
    SIZE size = {};
    GetTextExtentPoint32W(dc, u"Ag", 2, &size);
    ReleaseDC(lines, dc);
    Click(lines, 3 + TextWidthIn(lines, u"th"), 2 + 2 * size.cy + size.cy / 2);
    EXPECT_EQ(Selection(lines), std::make_pair(DWORD(10 + 2), DWORD(10 + 2)));
    Key(lines, VK_DOWN);
    EXPECT_EQ(SendMessageW(lines, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0), 3);
    Key(lines, VK_END);
    EXPECT_EQ(Selection(lines).first, DWORD(lstrlenW(u"one\r\ntwo\r\nthree\r\nfour")));
}

TEST_F(LookTest, AListBoxWithMoreItemsThanFitScrollsAndKeepsItsSelectionInView)
{
    Parent();
    const RECT place = {10, 10, 150, 90};
    HWND list = Control(WC_LISTBOXW, u"", LBS_NOTIFY | WS_VSCROLL | WS_BORDER, place);
    const int width = place.right - place.left, height = place.bottom - place.top;
    for (int i = 0; i < 20; ++i) {
        const std::u16string item = u"item " + std::u16string(1, char16_t(u'A' + i));
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    const int row = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    const int shown = (height - 4) / row;
    ASSERT_GT(shown, 2);
    // Only the rows that fit are drawn, left of the bar.
    std::vector<qvui::PictureText> texts = Texts();
    ASSERT_GE(texts.size(), size_t(shown));
    EXPECT_LE(texts.size(), size_t(shown + 1));
    EXPECT_EQ(texts[0].text, u"item A");
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(parent_, picture));
    EXPECT_EQ(picture.At(kLeft + place.left + width - 1 - 9, kTop + place.top + 1 + 17 + 3), RGB(205, 205, 205));

    // Selecting an item scrolls it into view at the bottom; the top one at the top.
    SendMessageW(list, LB_SETCURSEL, 15, 0);
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 15 - shown + 1);
    SendMessageW(list, LB_SETCURSEL, 2, 0);
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 2);
    // The keys move the selection and the view follows; the wheel scrolls the view only.
    SetFocus(list);
    Key(list, VK_END);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 19);
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 20 - shown);
    EXPECT_EQ(Texts().back().text, u"item T");
    Key(list, VK_PRIOR);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 19 - shown);
    Wheel(list, -1);
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 19 - shown - 3);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 19 - shown);
    Key(list, VK_HOME);
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0);

    // The bar: an arrow a line, the track a page, the thumb dragged to the end.
    Click(list, width - 9, height - 5);
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 1);
    Click(list, width - 9, height - 1 - 17 - 2);
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 1 + shown);
    SendMessageW(list, LB_SETTOPINDEX, 0, 0);
    Drag(list, POINT{width - 9, 1 + 17 + 2}, POINT{width - 9, height + 30});
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 20 - shown);

    // A click picks the item shown under it, which the parent hears of.
    SendMessageW(list, LB_SETTOPINDEX, 5, 0);
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 5);
    Click(list, 20, 2 + row + row / 2);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 6);
    EXPECT_EQ(Texts()[0].text, u"item F");
    EXPECT_EQ(SendMessageW(list, LB_SETTOPINDEX, 20, 0), LB_ERR);
}

TEST_F(LookTest, AnOwnerDrawnListDrawsFromItsFirstItemInView)
{
    Parent(OwnerProc);
    gOwner = {};
    gOwner.answer = 20;
    HWND list = Control(WC_LISTBOXW, u"", LBS_OWNERDRAWFIXED | WS_VSCROLL | WS_BORDER, RECT{10, 10, 200, 92}, 21);
    for (LPARAM data = 0; data < 10; ++data) SendMessageW(list, LB_ADDSTRING, 0, data);
    SendMessageW(list, LB_SETCURSEL, 7, 0);
    gOwner.drawn.clear();
    Texts();
    ASSERT_EQ(gOwner.drawn.size(), 4u);  // 80 pixels hold four rows of 20
    EXPECT_EQ(gOwner.drawn[0].itemID, 4u);
    EXPECT_EQ(gOwner.drawn[0].rcItem.top, 1);
    EXPECT_EQ(gOwner.drawn[3].itemID, 7u);
    EXPECT_EQ(gOwner.drawn[0].rcItem.right, 200 - 10 - 1 - 17);
    Click(list, 20, 1 + 20 + 5);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 5);
}

TEST_F(LookTest, AListViewWithMoreItemsThanFitScrollsToItsFocusedItem)
{
    Parent();
    const RECT place = {10, 10, 250, 110};
    HWND list = Control(WC_LISTVIEWW, u"", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER, place);
    const int width = place.right - place.left, height = place.bottom - place.top;
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 100;
    column.pszText = const_cast<LPWSTR>(u"Name");
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    for (int i = 0; i < 30; ++i) {
        const std::u16string name = u"row " + std::u16string(1, char16_t(u'A' + i));
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(name.c_str());
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    const int perPage = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    ASSERT_GT(perPage, 2);
    ASSERT_LT(perPage, 30);
    std::vector<qvui::PictureText> texts = Texts();
    ASSERT_GE(texts.size(), size_t(1 + perPage));
    EXPECT_EQ(texts[1].text, u"row A");
    EXPECT_LE(texts.size(), size_t(2 + perPage));

    EXPECT_TRUE(SendMessageW(list, LVM_ENSUREVISIBLE, 25, FALSE));
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 25 - perPage + 1);
    // A click on the first row in view picks the item shown there, under the header.
    const RECT first = texts[1].rect;
    const int headerAndBorder = first.top - kTop - place.top;
    Click(list, 30, headerAndBorder + 3);
    const int top = static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, top, LVIS_SELECTED), LVIS_SELECTED);
    // Up from the first row in view scrolls the list a row; End goes to the last item.
    SetFocus(list);
    Key(list, VK_UP);
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), top - 1);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, top, LVIS_SELECTED), 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, top - 1, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
    Key(list, VK_END);
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 30 - perPage);
    EXPECT_EQ(Texts().back().text, u"row ^");  // 'A' + 29
    // The bar's thumb, at the bottom now, dragged to the top; the wheel scrolls three rows.
    Drag(list, POINT{width - 9, height - 1 - 17 - 3}, POINT{width - 9, -50});
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 0);
    EXPECT_EQ(Texts()[1].text, u"row A");
    Wheel(list, -1);
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 0);
    Wheel(list, 1);
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 3);
}

// Columns wider than the list view: a bar along its bottom scrolls them sideways, by its arrows,
// its thumb and the Left and Right keys, until the last column shows whole.
TEST_F(LookTest, AListViewWhoseColumnsAreWiderThanItScrollsThemSideways)
{
    Parent();
    const RECT place = {10, 10, 220, 110};
    HWND list = Control(WC_LISTVIEWW, u"", LVS_REPORT | LVS_SINGLESEL | WS_BORDER, place);
    const int width = place.right - place.left, height = place.bottom - place.top;
    const char16_t* titles[] = {u"", u"X", u"Y", u"W", u"H", u"インク", u"面"};
    for (int i = 0; i < 7; ++i) {
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = i == 0 ? 17 : 75;
        column.pszText = const_cast<LPWSTR>(titles[i]);
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    for (int r = 0; r < 2; ++r) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = r;
        item.pszText = const_cast<LPWSTR>(u"");
        SendMessageW(list, LVM_INSERTITEMW, r, reinterpret_cast<LPARAM>(&item));
        LVITEMW cell = {};
        cell.iSubItem = 6;
        cell.pszText = const_cast<LPWSTR>(r == 0 ? u"表" : u"裏");
        SendMessageW(list, LVM_SETITEMTEXTW, r, reinterpret_cast<LPARAM>(&cell));
    }
    const auto find = [](const std::vector<qvui::PictureText>& texts, const std::u16string& text) {
        const auto it = std::find_if(texts.begin(), texts.end(), [&](const qvui::PictureText& t) { return t.text == text; });
        return it != texts.end() ? std::optional<RECT>(it->rect) : std::nullopt;
    };
    const int listRight = kLeft + place.right - 1;
    const auto x = find(Texts(), u"X");
    ASSERT_TRUE(x);
    EXPECT_FALSE(find(Texts(), u"面")) << "the last column shows before the list is scrolled";
    // The bar's track, below the rows, in the face colour; the rows keep clear of it.
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(parent_, picture));
    EXPECT_EQ(picture.At(kLeft + place.left + width / 2, kTop + place.top + height - 1 - 8), RGB(240, 240, 240));
    EXPECT_EQ(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), (height - 2 - 17 - (x->bottom - x->top + 6)) / (x->bottom - x->top + 4));

    // The right arrow at the bar's right end: a step of 8 pixels; Left takes it back.
    Click(list, width - 1 - 8, height - 1 - 8);
    EXPECT_EQ(find(Texts(), u"X")->left, x->left - 8);
    Key(list, VK_LEFT);
    EXPECT_EQ(find(Texts(), u"X")->left, x->left);
    // The thumb dragged to the far right: the last column whole against the right edge.
    Drag(list, POINT{30, height - 1 - 8}, POINT{width + 200, height - 1 - 8});
    const auto side = find(Texts(), u"面"), front = find(Texts(), u"表"), back = find(Texts(), u"裏");
    ASSERT_TRUE(side && front && back);
    EXPECT_LE(side->right, listRight);
    EXPECT_GT(side->left, kLeft + place.left);
    EXPECT_EQ(front->left, side->left);
    // Right at the end goes no further.
    Key(list, VK_RIGHT);
    EXPECT_EQ(find(Texts(), u"面")->left, side->left);
}

// A read-only field shows its text as an open one does, in black, on the dialog's face colour;
// only a disabled field is greyed.
TEST_F(LookTest, AReadOnlyFieldShowsItsTextInBlackOnTheFaceColour)
{
    Parent();
    struct Case {
        const char* kind;
        DWORD style;
        bool enabled;
        COLORREF back, ink;
    };
    const Case cases[] = {
        {"open", 0, true, RGB(255, 255, 255), RGB(0, 0, 0)},
        {"read-only", ES_READONLY, true, RGB(240, 240, 240), RGB(0, 0, 0)},
        {"read-only multi-line", ES_READONLY | ES_MULTILINE, true, RGB(240, 240, 240), RGB(0, 0, 0)},
        {"disabled", 0, false, RGB(240, 240, 240), RGB(160, 160, 160)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        HWND field = Control(WC_EDITW, u"■", WS_BORDER | c.style, RECT{10, 10, 200, 40}, 40);
        EnableWindow(field, c.enabled);
        qvui::WindowPicture picture;
        ASSERT_TRUE(qvui::Picture(parent_, picture));
        ASSERT_FALSE(picture.texts.empty());
        const RECT text = picture.texts.back().rect;
        EXPECT_EQ(picture.At(kLeft + 190, kTop + 25), c.back);
        // The square's middle is solid ink.
        EXPECT_EQ(picture.At((text.left + text.right) / 2, (text.top + text.bottom) / 2), c.ink);
        DestroyWindow(field);
    }
}

// A single-line field without ES_AUTOHSCROLL cannot scroll: a typed character that would not fit
// its width is refused and its parent hears EN_MAXTEXT; a field that scrolls takes it all.
namespace {

std::vector<WORD> gFieldNotes;
LRESULT FieldParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && LOWORD(wParam) == 40) gFieldNotes.push_back(HIWORD(wParam));
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

TEST_F(LookTest, ASingleLineFieldThatCannotScrollTakesNoMoreThanItsWidthShows)
{
    Parent(FieldParentProc);
    const RECT place = {10, 10, 90, 34};
    const std::u16string typed = u"abcdefghijklmnopqrstuvwxyz0123456789";
    struct Case {
        DWORD style;
        bool limited;
    };
    for (const Case& c : {Case{WS_BORDER, true}, Case{WS_BORDER | ES_PASSWORD, true}, Case{WS_BORDER | ES_AUTOHSCROLL, false}}) {
        SCOPED_TRACE(c.style);
        gFieldNotes.clear();
        HWND edit = Control(WC_EDITW, u"", c.style, place, 40);
        SetFocus(edit);
        for (char16_t ch : typed) SendMessageW(edit, WM_CHAR, ch, 1);
        const std::u16string text = qvui::Text(edit);
        const size_t count = std::count(gFieldNotes.begin(), gFieldNotes.end(), WORD(EN_MAXTEXT));
        if (!c.limited) {
            EXPECT_EQ(text, typed);
            EXPECT_EQ(count, 0u);
            DestroyWindow(edit);
            continue;
        }
        // What was typed up to the first refused character, nothing after it, and every refusal heard.
        ASSERT_FALSE(text.empty());
        ASSERT_LT(text.size(), typed.size());
        EXPECT_EQ(text, typed.substr(0, text.size()));
        EXPECT_EQ(count, typed.size() - text.size());
        const char16_t mask = (c.style & ES_PASSWORD) ? static_cast<char16_t>(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0)) : 0;
        auto shown = [&](size_t n) { return mask != 0 ? std::u16string(n, mask) : typed.substr(0, n); };
        EXPECT_LE(TextWidthIn(edit, shown(text.size())), place.right - place.left - 6);
        EXPECT_GT(TextWidthIn(edit, shown(text.size() + 1)), place.right - place.left - 10);
        // Deleting makes room again.
        SendMessageW(edit, EM_SETSEL, 2, -1);
        SendMessageW(edit, WM_CHAR, 8, 1);
        SendMessageW(edit, WM_CHAR, u'!', 1);
        EXPECT_EQ(qvui::Text(edit), typed.substr(0, 2) + u"!");
        DestroyWindow(edit);
    }
}

// ---- a combo box's drop-down list -------------------------------------------------------------
namespace {

std::vector<WORD> gComboNotes;
LRESULT ComboParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && LOWORD(wParam) == 30) gComboNotes.push_back(HIWORD(wParam));
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) gComboNotes.push_back(0xFFFF);
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

TEST_F(LookTest, AComboBoxOpensItsListUnderItsFieldAndChoosesByMouseOrKeys)
{
    Parent(ComboParentProc);
    const RECT place = {20, 30, 170, 110};
    HWND combo = Control(WC_COMBOBOXW, u"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, place, 30);
    for (const char16_t* item : {u"English", u"日本語", u"中文", u"Deutsch", u"Français", u"Italiano", u"Español", u"Nederlands"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    SetFocus(combo);
    const int field = qvui::ComboFieldHeight(combo);

    // A click on the field opens the list: the parent hears CBN_DROPDOWN, the list lies right
    // under the field, as wide, with the combo box's choice selected and a bar for the rest.
    gComboNotes.clear();
    Click(combo, 140, field / 2);
    ASSERT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
    EXPECT_EQ(gComboNotes, std::vector<WORD>{CBN_DROPDOWN});
    HWND list = qvui::DropDownOf(combo);
    ASSERT_NE(list, nullptr);
    RECT listPlace = {}, comboPlace = {};
    GetWindowRect(list, &listPlace);
    GetWindowRect(combo, &comboPlace);
    const qvui::Border outer = qvui::BorderOf(parent_), own = qvui::BorderOf(list);
    EXPECT_FALSE(own.caption);
    EXPECT_EQ(listPlace.left + own.side, comboPlace.left + outer.side);
    EXPECT_EQ(listPlace.top + own.top, comboPlace.top + field + outer.top);
    EXPECT_EQ(listPlace.right - listPlace.left, comboPlace.right - comboPlace.left);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(list, picture));
    ASSERT_GE(picture.texts.size(), 3u);
    EXPECT_EQ(picture.texts[0].text, u"English");
    EXPECT_EQ(picture.texts[1].text, u"日本語");
    EXPECT_LT(picture.texts.size(), 8u);  // the rest lies below the bar's thumb
    EXPECT_EQ(picture.height, (listPlace.bottom - listPlace.top) + 2);

    // The pointer over an item selects it in the list only; letting the button go chooses it.
    const int row = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    gComboNotes.clear();
    SendMessageW(list, WM_MOUSEMOVE, 0, At(20, 2 + row + row / 2));
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    Click(list, 20, 2 + 2 * row + row / 2);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(gComboNotes, (std::vector<WORD>{CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
    EXPECT_EQ(Strings(Texts()), std::vector<std::u16string>{u"中文"});

    // Alt+Down opens it, the arrows move in it, Enter chooses; through the dialog's keyboard
    // Enter and Escape belong to the open list, not to the dialog's buttons.
    gComboNotes.clear();
    SendMessageW(combo, WM_SYSKEYDOWN, VK_DOWN, 1);
    list = qvui::DropDownOf(combo);
    ASSERT_NE(list, nullptr);
    Key(combo, VK_DOWN);
    Key(combo, VK_DOWN);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 4);
    MSG enter = {combo, WM_KEYDOWN, VK_RETURN, 1, 0, {}};
    EXPECT_TRUE(IsDialogMessageW(parent_, &enter));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 4);
    EXPECT_EQ(gComboNotes, (std::vector<WORD>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));

    // End scrolls the list to its last item; Escape closes it and the choice stays.
    gComboNotes.clear();
    Key(combo, VK_F4);
    list = qvui::DropDownOf(combo);
    ASSERT_NE(list, nullptr);
    Key(combo, VK_END);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 7);
    EXPECT_GT(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0);
    MSG escape = {combo, WM_KEYDOWN, VK_ESCAPE, 1, 0, {}};
    EXPECT_TRUE(IsDialogMessageW(parent_, &escape));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 4);
    EXPECT_EQ(gComboNotes, (std::vector<WORD>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));
    // With the list closed Escape is the dialog's again.
    gComboNotes.clear();
    EXPECT_TRUE(IsDialogMessageW(parent_, &escape));
    EXPECT_EQ(gComboNotes, std::vector<WORD>{0xFFFF});

    // A click outside the open list closes it unchosen, as losing the focus does.
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    list = qvui::DropDownOf(combo);
    ASSERT_NE(list, nullptr);
    gComboNotes.clear();
    SendMessageW(list, WM_MOUSEMOVE, 0, At(20, 2 + row / 2));
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, At(20, -40));
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 4);
    EXPECT_EQ(gComboNotes, (std::vector<WORD>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    list = qvui::DropDownOf(combo);
    SetFocus(parent_);
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
}

TEST_F(LookTest, ACaptionBarShowsAMinimizeBoxOnlyWhereTheStyleAsksForIt)
{
    Parent();
    for (const bool box : {true, false}) {
        SCOPED_TRACE(box);
        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | (box ? WS_MINIMIZEBOX : 0);
        HWND window = CreateWindowExW(0, u"QvLookParent", u"box", style, 0,
                                      0, 300, 100, nullptr, nullptr, nullptr, nullptr);
        qvui::WindowPicture picture;
        ASSERT_TRUE(qvui::Picture(window, picture));
        const COLORREF bar = picture.At(picture.width - 60, 4);
        // The box's bar low in its square, white on the caption's blue; the close box beside it.
        EXPECT_EQ(picture.At(picture.width - 40, 3 + 14), box ? RGB(255, 255, 255) : bar);
        EXPECT_EQ(picture.At(picture.width - 40, 3 + 5), bar);
        DestroyWindow(window);
    }
}

// A caption's kanji stay legible: drawn in the dialogs' weight, 開 keeps the gaps between its
// strokes (a stroke-by-stroke thickened bold filled nine tenths of its box, a solid block).
TEST_F(LookTest, ACaptionsKanjiKeepTheGapsBetweenTheirStrokes)
{
    Parent();
    HWND window = CreateWindowExW(0, u"QvLookParent", u"開く", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, 0,
                                  300, 100, nullptr, nullptr, nullptr, nullptr);
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(window, picture));
    DestroyWindow(window);
    // 開, the first character, in the caption bar from its text's left margin.
    const COLORREF bar = picture.At(4, 4);
    int left = 99, right = -1, top = 99, bottom = -1, ink = 0;
    for (int y = 3; y < 3 + 22; ++y) {
        for (int x = 3 + 6; x < 3 + 6 + 12; ++x) {
            if (picture.At(x, y) == bar) continue;
            ++ink;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    ASSERT_GT(ink, 0) << "no caption drawn";
    const int box = (right - left + 1) * (bottom - top + 1);
    EXPECT_GE(box - ink, box / 4) << ink << " of " << box << " pixels inked";
}

// A combo box with an edit field (CBS_DROPDOWN) takes typed text as an edit field does: the parent
// hears CBN_EDITUPDATE and CBN_EDITCHANGE, the list's choice no longer stands, the text obeys
// CB_LIMITTEXT and the clipboard; a click on the field places the caret without opening the list.
// Every combo box tells its parent when it gains and loses the focus.
TEST_F(LookTest, AnEditableComboBoxTakesTypedTextAndTellsOfItsFocus)
{
    Parent(ComboParentProc);
    const RECT place = {20, 30, 170, 110};
    HWND combo = Control(WC_COMBOBOXW, u"", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, place, 30);
    for (const char16_t* item : {u"10.0.0.1", u"10.0.0.2"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    gComboNotes.clear();
    SetFocus(combo);
    EXPECT_EQ(gComboNotes, std::vector<WORD>{CBN_SETFOCUS});

    // The choice is shown selected, so the first character typed replaces it.
    gComboNotes.clear();
    for (char16_t c : std::u16string(u"192.168.0.9")) SendMessageW(combo, WM_CHAR, c, 1);
    WCHAR text[64] = {};
    GetWindowTextW(combo, text, 64);
    EXPECT_EQ(std::u16string(text), u"192.168.0.9");
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    ASSERT_EQ(gComboNotes.size(), 22u);
    EXPECT_EQ(gComboNotes[0], CBN_EDITUPDATE);
    EXPECT_EQ(gComboNotes[1], CBN_EDITCHANGE);
    // The focused field shows its text and, after it, the caret.
    EXPECT_EQ(Strings(Texts()), std::vector<std::u16string>{u"192.168.0.9"});
    const int field = qvui::ComboFieldHeight(combo);
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(parent_, picture));
    EXPECT_EQ(picture.At(kLeft + place.left + 3 + TextWidthIn(combo, u"192.168.0.9"), kTop + place.top + field / 2), RGB(0, 0, 0));

    // Backspace, Home and Delete edit where the caret is; Up and Down still step the list.
    SendMessageW(combo, WM_CHAR, 8, 1);
    Key(combo, VK_HOME);
    Key(combo, VK_DELETE);
    GetWindowTextW(combo, text, 64);
    EXPECT_EQ(std::u16string(text), u"92.168.0.");
    Key(combo, VK_DOWN);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    GetWindowTextW(combo, text, 64);
    EXPECT_EQ(std::u16string(text), u"10.0.0.1");

    // A click left of the arrow puts the caret between the characters it hits and leaves the
    // list closed; the clipboard copies from it and pastes into it, within its limit.
    Click(combo, 3 + TextWidthIn(combo, u"10.0") + 1, field / 2);
    EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
    EXPECT_EQ(HIWORD(SendMessageW(combo, CB_GETEDITSEL, 0, 0)), 4);
    SendMessageW(combo, WM_CHAR, 1, 1);  // Ctrl+A
    SendMessageW(combo, WM_CHAR, 3, 1);  // Ctrl+C
    SendMessageW(combo, CB_LIMITTEXT, 12, 0);
    SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(-1, -1));
    SendMessageW(combo, WM_CHAR, 0x16, 1);  // Ctrl+V
    GetWindowTextW(combo, text, 64);
    EXPECT_EQ(std::u16string(text), u"10.0.0.110.0");
    // A click on the arrow opens the list.
    RECT client = {};
    GetClientRect(combo, &client);
    Click(combo, client.right - 8, field / 2);
    EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);

    // The focus leaves: the open list closes, then the parent hears of the focus.
    gComboNotes.clear();
    SetFocus(parent_);
    EXPECT_EQ(gComboNotes, (std::vector<WORD>{CBN_SELENDCANCEL, CBN_CLOSEUP, CBN_KILLFOCUS}));

    // A list-only combo box takes no typed text, but tells of its focus too.
    HWND listOnly = Control(WC_COMBOBOXW, u"", CBS_DROPDOWNLIST | WS_TABSTOP, RECT{200, 30, 350, 110}, 30);
    SendMessageW(listOnly, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"one"));
    SendMessageW(listOnly, CB_SETCURSEL, 0, 0);
    gComboNotes.clear();
    SetFocus(listOnly);
    SendMessageW(listOnly, WM_CHAR, u'x', 1);
    GetWindowTextW(listOnly, text, 64);
    EXPECT_EQ(std::u16string(text), u"one");
    EXPECT_EQ(SendMessageW(listOnly, CB_GETEDITSEL, 0, 0), CB_ERR);
    SetFocus(combo);
    EXPECT_EQ(gComboNotes, (std::vector<WORD>{CBN_SETFOCUS, CBN_KILLFOCUS, CBN_SETFOCUS}));

    // Reached with Tab in a dialog, the editable one has its whole text selected, ready to be
    // typed over.
    HWND dialog = CreateWindowExW(0, u"#32770", u"tabs", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    HWND first = CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | WS_TABSTOP, 10, 10, 100, 80,
                                 dialog, reinterpret_cast<HMENU>(INT_PTR(1)), nullptr, nullptr);
    HWND typed = CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN | WS_TABSTOP, 150, 10, 100, 80,
                                 dialog, reinterpret_cast<HMENU>(INT_PTR(2)), nullptr, nullptr);
    SetWindowTextW(typed, u"NET001");
    SetFocus(first);
    MSG tab = {first, WM_KEYDOWN, VK_TAB, 1, 0, {}};
    EXPECT_TRUE(IsDialogMessageW(dialog, &tab));
    EXPECT_EQ(GetFocus(), typed);
    DWORD start = 9, end = 9;
    SendMessageW(typed, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(DWORD(0), DWORD(6)));
    DestroyWindow(dialog);
}

// A single-line field with ES_AUTOHSCROLL whose text is wider than it scrolls sideways a
// character at a time so that the caret stays in view, and back when the caret goes home; a
// click lands on the character shown under it.
TEST_F(LookTest, ASingleLineFieldScrollsSidewaysToKeepItsCaretInView)
{
    Parent();
    const RECT place = {10, 10, 90, 34};
    HWND edit = Control(WC_EDITW, u"", WS_BORDER | ES_AUTOHSCROLL, place);
    SetFocus(edit);
    const std::u16string typed = u"abcdefghijklmnopqrstuvwxyz0123456789";
    for (char16_t c : typed) SendMessageW(edit, WM_CHAR, c, 1);
    ASSERT_EQ(Texts().size(), 1u);
    const std::u16string shown = Texts()[0].text;
    // The end is shown, the start is not, and the caret after the last character is inside the box.
    EXPECT_EQ(shown.substr(shown.size() - 3), u"789");
    EXPECT_NE(shown.substr(0, 3), u"abc");
    const int mid = (place.bottom - place.top) / 2;
    const int caretX = 3 + TextWidthIn(edit, shown);
    ASSERT_LT(caretX, place.right - place.left - 2);
    qvui::WindowPicture picture;
    ASSERT_TRUE(qvui::Picture(parent_, picture));
    EXPECT_EQ(picture.At(kLeft + place.left + caretX, kTop + place.top + mid), RGB(0, 0, 0));
    // Wider than the box by a few characters at most: the shown part fills it.
    EXPECT_GT(TextWidthIn(edit, u"x" + shown), place.right - place.left - 6);

    // A click at the left edge puts the caret before the first character shown.
    const size_t first = typed.size() - shown.size();
    Click(edit, 3, mid);
    EXPECT_EQ(Selection(edit), std::make_pair(DWORD(first), DWORD(first)));
    // Home shows the start again.
    Key(edit, VK_HOME);
    EXPECT_EQ(Texts()[0].text.substr(0, 3), u"abc");
    // Deleting from the end brings back what fits.
    SendMessageW(edit, EM_SETSEL, 10, typed.size());
    SendMessageW(edit, WM_CHAR, 8, 1);
    EXPECT_EQ(Strings(Texts()), std::vector<std::u16string>{u"abcdefghij"});
    // A program's text starts at its beginning.
    SetWindowTextW(edit, typed.c_str());
    EXPECT_EQ(Texts()[0].text.substr(0, 3), u"abc");
}
