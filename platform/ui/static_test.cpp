// Labels that the user clicks and that their parent colours: SS_NOTIFY clicks, and the background
// brush and text colour a parent answers WM_CTLCOLORSTATIC with, with the border and sunken edge,
// as a picture of the window shows them.
#include <gtest/gtest.h>

#include <vector>

#include "commctrl.h"
#include "qvui.h"
#include "sysroot_fixture.h"
#include "windows.h"

namespace {

constexpr int kNotifying = 10, kPlain = 11, kColoured = 12, kOdd = 13;
constexpr COLORREF kCellColour = RGB(0, 200, 0);
constexpr COLORREF kInk = RGB(255, 0, 0);

struct Heard {
    std::vector<std::pair<int, int>> commands;  // id, code
    std::vector<LPARAM> senders;
    HBRUSH brush = nullptr;
} gHeard;

LRESULT ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        gHeard.commands.push_back({LOWORD(wParam), HIWORD(wParam)});
        gHeard.senders.push_back(lParam);
        return 0;
    }
    if (message == WM_CTLCOLORSTATIC) {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (id == kColoured) {
            SetTextColor(reinterpret_cast<HDC>(wParam), kInk);
            return reinterpret_cast<LRESULT>(gHeard.brush);
        }
        // Not a brush: the label is left unfilled.
        if (id == kOdd) return 1;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class StaticLabelTest : public qvtest::SysRootTest {};

TEST_F(StaticLabelTest, ANotifyingLabelReportsClicksAndItsParentColoursIt)
{
    WNDCLASSEXW c = {};
    c.cbSize = sizeof c;
    c.lpfnWndProc = ParentProc;
    c.lpszClassName = u"QvLabelParent";
    ASSERT_NE(RegisterClassExW(&c), 0);
    gHeard = {};
    gHeard.brush = CreateSolidBrush(kCellColour);
    HWND parent = CreateWindowExW(0, u"QvLabelParent", u"labels", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    auto label = [&](int id, DWORD style, int x, const char16_t* text) {
        return CreateWindowExW(0, WC_STATICW, text, WS_CHILD | WS_VISIBLE | style, x, 10, 40, 30, parent,
                               reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
    };
    HWND notifying = label(kNotifying, SS_NOTIFY | SS_CENTER, 10, u"");
    HWND plain = label(kPlain, SS_CENTER, 60, u"");
    HWND coloured = label(kColoured, SS_NOTIFY | SS_CENTER | WS_BORDER, 110, u"MMMM");
    label(kOdd, SS_CENTER, 160, u"");

    // Only a label with SS_NOTIFY tells its parent, and a disabled one cannot be clicked.
    EXPECT_TRUE(qvui::Click(notifying));
    EXPECT_TRUE(qvui::Click(plain));
    EnableWindow(coloured, FALSE);
    EXPECT_FALSE(qvui::Click(coloured));
    EXPECT_EQ(gHeard.commands, (std::vector<std::pair<int, int>>{{kNotifying, STN_CLICKED}}));
    EXPECT_EQ(gHeard.senders, (std::vector<LPARAM>{reinterpret_cast<LPARAM>(notifying)}));
    EnableWindow(coloured, TRUE);

    // The parent's brush fills the label inside its single-line border, its text takes the ink.
    qvui::WindowPicture flat;
    ASSERT_TRUE(qvui::Picture(parent, flat));
    const int left = 3 + 110, top = 3 + 22 + 10;  // the frame and caption bar of the picture
    EXPECT_EQ(flat.At(left + 2, top + 2), kCellColour);
    EXPECT_EQ(flat.At(left + 37, top + 27), kCellColour);
    EXPECT_EQ(flat.At(left, top), RGB(100, 100, 100));
    EXPECT_EQ(flat.At(left + 39, top + 29), RGB(100, 100, 100));
    bool inked = false;
    for (int y = top; y < top + 30; ++y)
        for (int x = left; x < left + 40; ++x) inked |= flat.At(x, y) == kInk;
    EXPECT_TRUE(inked);
    // An answer that is not a brush leaves the label as its parent drew it.
    EXPECT_EQ(flat.At(3 + 160 + 5, top + 5), flat.At(3 + 60 + 5, top + 5));

    // Sunken: a shadow along the top and left inside the border, light along the bottom and right.
    SetWindowLongW(coloured, GWL_STYLE, GetWindowLongW(coloured, GWL_STYLE) | SS_SUNKEN);
    qvui::WindowPicture sunken;
    ASSERT_TRUE(qvui::Picture(parent, sunken));
    EXPECT_EQ(sunken.At(left + 1, top + 10), RGB(160, 160, 160));
    EXPECT_EQ(sunken.At(left + 10, top + 1), RGB(160, 160, 160));
    EXPECT_EQ(sunken.At(left + 38, top + 10), RGB(255, 255, 255));
    EXPECT_EQ(sunken.At(left + 10, top + 28), RGB(255, 255, 255));
    EXPECT_EQ(sunken.At(left + 2, top + 2), kCellColour);
    DestroyWindow(parent);
    DeleteObject(gHeard.brush);
}

}  // namespace
