// A property sheet's tab strip from the keyboard: the arrows, Home and End on the focused strip
// turn the pages as clicks on the tabs do, so a page that refuses to be left stays.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "commctrl.h"
#include "qvui.h"
#include "sysroot_fixture.h"
#include "testdata/resource.h"
#include "windows.h"

namespace {

class TabKeysTest : public qvtest::SysRootTest {
protected:
    void SetUp() override { qvui::ResetResponder(); }
};

// Page 1 refuses to be left while its number is empty. Notices are read once the sheet ended;
// the count of refusals is read while it runs.
std::vector<std::pair<int, UINT>> gNotices;
std::atomic<int> gRefusals{0};

INT_PTR NoticePageProc(HWND page, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
        return TRUE;
    }
    if (message != WM_NOTIFY) return FALSE;
    const int which = static_cast<int>(GetWindowLongPtrW(page, DWLP_USER));
    const UINT code = reinterpret_cast<NMHDR*>(lParam)->code;
    gNotices.push_back({which, code});
    if (code == PSN_KILLACTIVE && which == 1 && GetWindowTextLengthW(GetDlgItem(page, IDC_NUMBER)) == 0) {
        ++gRefusals;
        SetWindowLongPtrW(page, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    return FALSE;
}

bool Eventually(const std::function<bool()>& done)
{
    return qvui::WaitForWindow([&](HWND) { return done(); }, 30000) != nullptr;
}

TEST_F(TabKeysTest, ArrowsHomeAndEndOnTheStripTurnPagesAsClicksDo)
{
    gNotices.clear();
    gRefusals = 0;
    PROPSHEETPAGEW pages[3] = {};
    HPROPSHEETPAGE handles[3];
    for (int i = 0; i < 3; ++i) {
        pages[i].dwSize = sizeof(PROPSHEETPAGEW);
        pages[i].pszTemplate = MAKEINTRESOURCEW(i == 0 ? IDD_PAGE_ONE : IDD_PAGE_TWO);
        pages[i].pfnDlgProc = NoticePageProc;
        pages[i].lParam = i + 1;
        handles[i] = CreatePropertySheetPageW(&pages[i]);
    }
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof(header);
    header.pszCaption = u"頁";
    header.nPages = 3;
    header.phpage = handles;
    std::promise<INT_PTR> done;
    std::thread ui([&] { done.set_value(PropertySheetW(&header)); });
    HWND sheet = qvui::WaitForWindowTitled(u"頁");
    ASSERT_NE(sheet, nullptr);
    HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    auto shown = [&] { return static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0)); };

    // Refused: the first page stays, and so does its tab.
    qvui::Key(tab, VK_RIGHT);
    EXPECT_TRUE(Eventually([&] { return gRefusals == 1; }));
    EXPECT_EQ(shown(), 0);
    EXPECT_TRUE(qvui::Type(qvui::FindControl(qvui::CurrentPage(sheet), IDC_NUMBER), u"7"));
    qvui::Key(tab, VK_RIGHT);
    EXPECT_TRUE(Eventually([&] { return shown() == 1; }));
    qvui::Key(tab, VK_END);
    EXPECT_TRUE(Eventually([&] { return shown() == 2; }));
    // The ends do not wrap round: Right on the last tab does nothing, Home goes to the first.
    qvui::Key(tab, VK_RIGHT);
    qvui::Key(tab, VK_HOME);
    EXPECT_TRUE(Eventually([&] { return shown() == 0; }));
    qvui::Key(tab, VK_LEFT);
    EXPECT_TRUE(qvui::PressButton(sheet, IDCANCEL));
    EXPECT_EQ(done.get_future().get(), 0);
    ui.join();
    using N = std::pair<int, UINT>;
    const std::vector<N> expected = {{1, PSN_SETACTIVE}, {1, PSN_KILLACTIVE}, {1, PSN_KILLACTIVE}, {2, PSN_SETACTIVE},
                                     {2, PSN_KILLACTIVE}, {3, PSN_SETACTIVE}, {3, PSN_KILLACTIVE}, {1, PSN_SETACTIVE},
                                     {1, PSN_QUERYCANCEL}, {1, PSN_RESET}, {2, PSN_RESET}, {3, PSN_RESET}};
    EXPECT_EQ(gNotices, expected);
}

}  // namespace
