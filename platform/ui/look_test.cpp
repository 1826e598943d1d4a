// How windows paint themselves, read back from their pictures: texts wrapped as people read
// them, list views with their header and every column, owner-drawn list boxes, focus
// rectangles, and a picture painted only where it is dirty.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commctrl.h"
#include "paint.h"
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
