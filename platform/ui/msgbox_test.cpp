// Message boxes and dialogs as a person meets them: every line of a box's text shown, the box
// and the dialogs placed over their owner, an icon of its own for each kind of message, the
// caption bar of the window in use set apart, and access keys underlined.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <vector>

#include "qvui.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

constexpr int kCaptionTop = 3 + 22;  // the picture's frame and caption bar above the client area

class MessageBoxTest : public qvtest::SysRootTest {
protected:
    void SetUp() override { qvui::ResetResponder(); }
    void TearDown() override
    {
        for (HWND window : windows_) DestroyWindow(window);
        qvtest::SysRootTest::TearDown();
    }
    // A plain top-level window with a caption, shown.
    HWND Owner(int x, int y, int width, int height)
    {
        static const ATOM kind = [] {
            WNDCLASSEXW c = {};
            c.cbSize = sizeof c;
            c.lpfnWndProc = DefWindowProcW;
            c.lpszClassName = u"QvBoxOwner";
            return RegisterClassExW(&c);
        }();
        EXPECT_NE(kind, 0);
        HWND window = CreateWindowExW(0, u"QvBoxOwner", u"owner", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, x, y, width,
                                      height, nullptr, nullptr, nullptr, nullptr);
        ShowWindow(window, SW_SHOW);
        windows_.push_back(window);
        return window;
    }
    // Opens a message box; `look` runs on another thread while it is open, then the box is closed.
    void WithBox(HWND owner, const std::u16string& text, UINT type, const std::function<void(HWND)>& look)
    {
        qvui::ScriptMessageBox({0, 0, true});
        auto looked = std::async(std::launch::async, [&] {
            HWND box = qvui::WaitForWindowTitled(u"箱");
            EXPECT_NE(box, nullptr);
            if (box == nullptr) return;
            look(box);
            qvui::PressButton(box, IDOK);
        });
        MessageBoxW(owner, text.c_str(), u"箱", type);
        looked.get();
    }
    std::vector<HWND> windows_;
};

RECT Place(HWND window)
{
    RECT r = {};
    GetWindowRect(window, &r);
    return r;
}

POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Every line of the text is drawn whole: after a lone CR as after LF and CRLF, and a line longer
// than the box may be wraps at word boundaries. The box grows to hold them all.
TEST_F(MessageBoxTest, ShowsEveryLineOfItsText)
{
    std::u16string longLine;
    for (int i = 0; i < 4; ++i)
        longLine += u"This sentence is long enough that the box wraps it at a word boundary rather than letting it "
                    u"run off the screen, the way a person would like to read it on any desktop at all. ";
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<std::u16string> lines;  // the whole lines that must be drawn
    };
    const Case cases[] = {
        {"CR", u"入力された値が正しくありません。\r詳細：IP アドレスを確認してください。",
         {u"入力された値が正しくありません。", u"詳細：IP アドレスを確認してください。"}},
        {"LF", u"one\ntwo\nthree", {u"one", u"two", u"three"}},
        {"CRLF and CR", u"first\r\nsecond\rthird", {u"first", u"second", u"third"}},
        {"long", longLine, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithBox(nullptr, c.text, MB_OK | MB_ICONERROR, [&](HWND box) {
            qvui::WindowPicture picture;
            EXPECT_TRUE(qvui::Picture(box, picture));
            LONG lineHeight = 0;
            std::u16string all;
            for (const qvui::PictureText& t : picture.texts) {
                if (t.text == u"OK") continue;
                if (lineHeight == 0) lineHeight = t.rect.bottom - t.rect.top;
                // Drawn whole: as high as a line, inside the picture.
                EXPECT_EQ(t.rect.bottom - t.rect.top, lineHeight) << std::string(t.text.begin(), t.text.end());
                EXPECT_LE(t.rect.bottom, picture.height);
                all += t.text;
            }
            for (const std::u16string& line : c.lines) {
                bool drawn = false;
                for (const qvui::PictureText& t : picture.texts) drawn = drawn || t.text == line;
                EXPECT_TRUE(drawn) << "a line is missing";
            }
            if (c.lines.empty()) {
                // The line longer than the screen: every word of it, on the screen.
                std::u16string words;
                for (char16_t ch : c.text)
                    if (ch != u' ') words += ch;
                std::u16string drawnWords;
                for (char16_t ch : all)
                    if (ch != u' ') drawnWords += ch;
                EXPECT_EQ(drawnWords, words);
                EXPECT_LE(picture.width, GetSystemMetrics(SM_CXSCREEN));
            }
        });
    }
}

// A message box opens centred on its owner, on the screen without one. A dialog whose template
// gives no position opens centred on its owner too; one that gives a position opens there, counted
// from the owner's client area; DS_CENTER centres it on the screen.
TEST_F(MessageBoxTest, BoxesAndDialogsOpenOverTheirOwner)
{
    const HWND owner = Owner(300, 200, 700, 500);
    const POINT ownerCentre = Centre(Place(owner));
    WithBox(owner, u"over the owner", MB_OK, [&](HWND box) {
        const POINT centre = Centre(Place(box));
        EXPECT_NEAR(centre.x, ownerCentre.x, 1);
        EXPECT_NEAR(centre.y, ownerCentre.y, 1);
    });
    WithBox(nullptr, u"on the screen", MB_OK, [&](HWND box) {
        const POINT centre = Centre(Place(box));
        EXPECT_NEAR(centre.x, GetSystemMetrics(SM_CXSCREEN) / 2, 30);
        EXPECT_NEAR(centre.y, GetSystemMetrics(SM_CYSCREEN) / 2, 30);
    });

    // A template without controls: style, extended style, no items, place and size in dialog units,
    // no menu, the dialog class, an empty title.
    auto dialog = [&](DWORD style, short x, short y) {
        std::vector<DWORD> words(8, 0);
        BYTE* p = reinterpret_cast<BYTE*>(words.data());
        const short place[4] = {x, y, 100, 60};
        std::memcpy(p, &style, 4);
        std::memcpy(p + 10, place, sizeof place);
        HWND made = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(words.data()), owner, nullptr, 0);
        windows_.push_back(made);
        return made;
    };
    const DWORD popup = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    const POINT unplaced = Centre(Place(dialog(popup, 0, 0)));
    EXPECT_NEAR(unplaced.x, ownerCentre.x, 1);
    EXPECT_NEAR(unplaced.y, ownerCentre.y, 1);
    const RECT placed = Place(dialog(popup, 20, 10));
    POINT origin = {0, 0};
    ClientToScreen(owner, &origin);
    EXPECT_GT(placed.left, origin.x);
    EXPECT_GT(placed.top, origin.y);
    EXPECT_LT(placed.left, origin.x + 60);
    const POINT centred = Centre(Place(dialog(popup | DS_CENTER, 0, 0)));
    EXPECT_NEAR(centred.x, GetSystemMetrics(SM_CXSCREEN) / 2, 30);
    EXPECT_NEAR(centred.y, GetSystemMetrics(SM_CYSCREEN) / 2, 30);
}

// An error, a question, a warning and information each show an icon of their own.
TEST_F(MessageBoxTest, EachKindOfMessageHasItsOwnIcon)
{
    std::set<std::vector<BYTE>> icons;
    for (const UINT kind : {MB_ICONERROR, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONINFORMATION}) {
        WithBox(nullptr, u"kind", MB_OK | kind, [&](HWND box) {
            qvui::WindowPicture picture;
            EXPECT_TRUE(qvui::Picture(box, picture));
            // The icon's square at the top left of the client area.
            std::vector<BYTE> icon;
            for (int y = kCaptionTop + 24; y < kCaptionTop + 56; ++y)
                for (int x = 3 + 24; x < 3 + 56; ++x) {
                    const COLORREF pixel = picture.At(x, y);
                    icon.insert(icon.end(), {GetRValue(pixel), GetGValue(pixel), GetBValue(pixel)});
                }
            icons.insert(icon);
        });
    }
    EXPECT_EQ(icons.size(), 4u);
}

// The caption bar of the window in use is drawn apart from the others': a window that loses that
// place to another one is drawn inactive, and active again when it comes back.
TEST_F(MessageBoxTest, OnlyTheActiveWindowsCaptionIsDrawnActive)
{
    const HWND first = Owner(0, 0, 300, 200);
    const HWND second = Owner(400, 0, 300, 200);
    auto caption = [](HWND window) {
        qvui::WindowPicture picture;
        EXPECT_TRUE(qvui::Picture(window, picture));
        return picture.At(10, 12);
    };
    const COLORREF active = caption(second);
    const COLORREF inactive = caption(first);
    EXPECT_NE(active, inactive);
    SetActiveWindow(first);
    EXPECT_EQ(caption(first), active);
    EXPECT_EQ(caption(second), inactive);
}

// A label's and a button's access key is underlined: the same text without the mark draws the
// same characters, the mark adds a line under the one it marks alone.
TEST_F(MessageBoxTest, AccessKeysAreUnderlined)
{
    const HWND window = Owner(0, 0, 300, 200);
    HFONT font = CreateFontW(-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
    for (const char16_t* kind : {u"Static", u"Button"}) {
        SCOPED_TRACE(std::string(kind, kind + 6));
        HWND marked = CreateWindowExW(0, kind, u"&Save", WS_CHILD | WS_VISIBLE, 10, 10, 80, 24, window, nullptr, nullptr,
                                      nullptr);
        SendMessageW(marked, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
        qvui::WindowPicture withMark, without;
        ASSERT_TRUE(qvui::Picture(window, withMark));
        SetWindowTextW(marked, u"Save");
        ASSERT_TRUE(qvui::Picture(window, without));
        DestroyWindow(marked);
        int firstRow = -1, lastRow = -1, left = withMark.width, right = -1;
        for (int y = 0; y < withMark.height; ++y)
            for (int x = 0; x < withMark.width; ++x)
                if (withMark.At(x, y) != without.At(x, y)) {
                    if (firstRow < 0) firstRow = y;
                    lastRow = y;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(firstRow, 0) << "no underline";
        EXPECT_EQ(firstRow, lastRow) << "more than a line changed";
        // Under the "S" alone.
        EXPECT_LT(right - left, 12);
    }
}

}  // namespace
