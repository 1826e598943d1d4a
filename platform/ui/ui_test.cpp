// The window system: queues and cross-thread sends, timers inside modal loops, controls,
// dialogs from compiled resources, property sheets and the responder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "commctrl.h"
#include "commdlg.h"
#include "compstui.h"
#include "qvui.h"
#include "securitybaseapi.h"
#include "qvplat/settings.h"
#include "sheet_test.h"
#include "sysroot_fixture.h"
#include "testdata/resource.h"
#include "windows.h"
#include "qvutf16.h"

namespace {

class WindowSystemTest : public qvtest::SysRootTest {
protected:
    void SetUp() override { qvui::ResetResponder(); }
};

// A window class whose procedure answers WM_USER with the thread it runs on and counts timers.
std::atomic<int> gTimerCount{0};
LRESULT ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER) return static_cast<LRESULT>(GetCurrentThreadId()) + static_cast<LRESULT>(wParam);
    if (message == WM_TIMER) {
        ++gTimerCount;
        return 0;
    }
    if (message == WM_USER + 1) {
        // Sends back to the window's creator while the creator waits in its own send.
        return SendMessageW(reinterpret_cast<HWND>(lParam), WM_USER, 1, 0);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeProbe()
{
    static ATOM atom = [] {
        WNDCLASSEXW c = {};
        c.cbSize = sizeof(c);
        c.lpfnWndProc = ProbeProc;
        c.lpszClassName = u"QvProbe";
        return RegisterClassExW(&c);
    }();
    EXPECT_NE(atom, 0);
    return CreateWindowExW(0, u"QvProbe", u"probe", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

// A thread that owns a window and pumps until told to quit.
struct PumpingThread {
    std::promise<HWND> made;
    std::thread thread;
    DWORD threadId = 0;
    PumpingThread()
    {
        std::future<HWND> window = made.get_future();
        thread = std::thread([this] {
            threadId = GetCurrentThreadId();
            made.set_value(MakeProbe());
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
        hwnd = window.get();
    }
    ~PumpingThread()
    {
        PostMessageW(hwnd, WM_QUIT, 0, 0);
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        thread.join();
    }
    HWND hwnd;
};

TEST_F(WindowSystemTest, SendToAnotherThreadRunsThereWhileItPumps)
{
    PumpingThread other;
    ASSERT_NE(other.hwnd, nullptr);
    const DWORD otherThread = GetWindowThreadProcessId(other.hwnd, nullptr);
    EXPECT_NE(otherThread, GetCurrentThreadId());
    EXPECT_EQ(SendMessageW(other.hwnd, WM_USER, 5, 0), static_cast<LRESULT>(otherThread) + 5);

    // The other thread sends back to a window of this one while this one waits: no deadlock.
    HWND mine = MakeProbe();
    EXPECT_EQ(SendMessageW(other.hwnd, WM_USER + 1, 0, reinterpret_cast<LPARAM>(mine)),
              static_cast<LRESULT>(GetCurrentThreadId()) + 1);
    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeoutW(other.hwnd, WM_USER, 2, 0, SMTO_ABORTIFHUNG, 1000, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(otherThread) + 2);
    DestroyWindow(mine);
}

TEST_F(WindowSystemTest, SendToAThreadThatDoesNotPumpTimesOut)
{
    std::promise<HWND> made;
    std::promise<void> release;
    std::thread idle([&] {
        made.set_value(MakeProbe());
        release.get_future().wait();
    });
    HWND window = made.get_future().get();
    DWORD_PTR answer = 7;
    SetLastError(0);
    EXPECT_FALSE(SendMessageTimeoutW(window, WM_USER, 0, 0, SMTO_ABORTIFHUNG, 300, &answer));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(answer, 7u);
    release.set_value();
    idle.join();
}

TEST_F(WindowSystemTest, TimersAndPostedMessagesRunInsideAModalMessageBox)
{
    HWND owner = MakeProbe();
    gTimerCount = 0;
    ASSERT_NE(SetTimer(owner, 1, 100, nullptr), 0u);
    qvui::MessageBoxAnswer answer;
    answer.button = IDNO;
    answer.afterMs = 550;
    qvui::ScriptMessageBox(answer);
    EXPECT_EQ(MessageBoxW(owner, u"続けますか?", u"確認", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_GE(gTimerCount.load(), 1);
    EXPECT_TRUE(IsWindowEnabled(owner));  // the box gave its owner back
    KillTimer(owner, 1);

    auto boxes = qvui::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"確認");
    EXPECT_EQ(boxes[0].text, u"続けますか?");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(boxes[0].answer, IDNO);
    // Unscripted boxes are answered with their default button.
    EXPECT_EQ(MessageBoxW(nullptr, u"x", u"y", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    DestroyWindow(owner);
}

TEST_F(WindowSystemTest, ThreadTimersCallTheirProcedure)
{
    static int calls = 0;
    calls = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
    ASSERT_NE(id, 0u);
    MSG msg;
    while (calls < 2 && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_EQ(calls, 2);
}

// A top-level window of its own class whose procedure watches what its controls tell it.
HWND MakeParent(WNDPROC proc, LPCWSTR className, DWORD style)
{
    WNDCLASSEXW c = {};
    c.cbSize = sizeof(c);
    c.lpfnWndProc = proc;
    c.lpszClassName = className;
    RegisterClassExW(&c);
    return CreateWindowExW(0, className, u"", WS_OVERLAPPED | style, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
}

HWND MakeControl(LPCWSTR cls, DWORD style, HWND parent, int id)
{
    return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 20, parent,
                           reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id)), nullptr, nullptr);
}

TEST_F(WindowSystemTest, ListBoxFindStringMatchesPrefixesFromAfterTheStart)
{
    HWND parent = MakeProbe();
    HWND list = MakeControl(WC_LISTBOXW, 0, parent, 1);
    for (LPCWSTR item : {u"Apple", u"apricot", u"Banana", u"app", u"Cherry"})
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    struct Case {
        int start;
        LPCWSTR text;
        LRESULT found;
    } cases[] = {
        {-1, u"ap", 0},  {0, u"ap", 1},     {1, u"AP", 3},   {3, u"ap", 0},     {-1, u"apple", 0},
        {-1, u"b", 2},   {-1, u"cherry", 4}, {-1, u"x", LB_ERR}, {-1, u"Apples", LB_ERR}, {99, u"Ch", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessageW(list, LB_FINDSTRING, static_cast<WPARAM>(c.start), reinterpret_cast<LPARAM>(c.text)), c.found)
            << qv::Utf8FromUtf16(c.text) << " from " << c.start;
    }
    EXPECT_EQ(SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"APP")), 3);
    DestroyWindow(parent);
}

// A folder listed into a list box through the file layer: files by pattern, "[folder]" rows,
// "[-c-]" drive rows, and the error of a folder that cannot be listed.
TEST_F(WindowSystemTest, ListBoxListsAFolderItsSubfoldersAndTheDrives)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Data\\Old", nullptr));
    for (LPCWSTR name : {u"C:\\Data\\b.PRF", u"C:\\Data\\a.prf", u"C:\\Data\\c.txt"}) {
        HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    qvplat::SetSystemSetting("DrivesWithoutMedium", "A");
    HWND parent = MakeProbe();
    HWND list = MakeControl(WC_LISTBOXW, LBS_SORT, parent, 1);
    auto rows = [&] {
        std::string all;
        const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            WCHAR text[300] = {};
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
            all += (all.empty() ? "" : " ") + qv::Utf8FromUtf16(text);
        }
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        return all;
    };
    auto dir = [&](UINT kinds, LPCWSTR pattern) { return SendMessageW(list, LB_DIR, kinds, reinterpret_cast<LPARAM>(pattern)); };
    EXPECT_EQ(dir(DDL_READWRITE, u"C:\\Data\\*.PRF"), 1);
    EXPECT_EQ(rows(), "a.prf b.PRF");
    EXPECT_EQ(dir(DDL_DIRECTORY | DDL_EXCLUSIVE, u"C:\\Data\\*"), 1);
    EXPECT_EQ(rows(), "[..] [Old]");
    EXPECT_EQ(dir(DDL_DIRECTORY, u"C:\\Data\\*"), 1);  // "Old", listed last, sorts second
    EXPECT_EQ(rows(), "[..] [Old] a.prf b.PRF c.txt");
    // Drives: those of the root, Z: (the host) and a drive without a medium, which is listed.
    EXPECT_GE(dir(DDL_DRIVES | DDL_EXCLUSIVE, u"*"), 2);
    EXPECT_EQ(rows(), "[-a-] [-c-] [-z-]");
    // Nothing matching, a missing folder and a drive without a medium tell themselves apart.
    EXPECT_EQ(dir(DDL_READWRITE, u"C:\\Data\\*.LMF"), LB_ERR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(dir(DDL_READWRITE, u"C:\\Nowhere\\*.PRF"), LB_ERR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(dir(DDL_READWRITE, u"A:\\*.PRF"), LB_ERR);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(rows(), "");
    // A combo box lists the same way.
    HWND combo = MakeControl(WC_COMBOBOXW, CBS_DROPDOWNLIST, parent, 2);
    EXPECT_EQ(SendMessageW(combo, CB_DIR, DDL_READWRITE, reinterpret_cast<LPARAM>(u"C:\\Data\\*.txt")), 0);
    DestroyWindow(parent);
}

// A single line of tabs wider than its control scrolls: the arrows at its right end move it a tab at
// a time (no further than the last tab shows whole), a selection scrolls its tab into view, and a
// click on a tab in view selects it as the user does, asking the parent first.
std::vector<UINT>* gTabNotes = nullptr;
LRESULT TabParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY && gTabNotes) gTabNotes->push_back(reinterpret_cast<NMHDR*>(lParam)->code);
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WindowSystemTest, AnOverflowingTabStripScrollsToEveryTab)
{
    HWND parent = MakeParent(TabParentProc, u"QvTabParent", 0);
    ASSERT_NE(parent, nullptr);
    HWND tabs = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, parent,
                                reinterpret_cast<HMENU>(LONG_PTR(7)), nullptr, nullptr);
    HWND few = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE, 0, 120, 200, 100, parent,
                               reinterpret_cast<HMENU>(LONG_PTR(8)), nullptr, nullptr);
    for (int i = 0; i < 10; ++i) {
        std::u16string caption = u"Caption ";
        caption += char16_t(u'0' + i);
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = caption.data();
        SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
        if (i < 2) SendMessageW(few, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    auto place = [](HWND control, int i) {
        RECT r = {};
        EXPECT_TRUE(SendMessageW(control, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r)));
        return r;
    };
    const int arrows = 200 - 2 * 17;
    auto click = [&](int x) { SendMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(x, 8)); };
    EXPECT_EQ(place(tabs, 0).left, 2);
    EXPECT_GT(place(tabs, 9).right, 200);

    // Selecting the last tab brings it whole into view left of the arrows; the right arrow has
    // nothing more to show. The arrows select nothing.
    std::vector<UINT> notes;
    gTabNotes = &notes;
    SendMessageW(tabs, TCM_SETCURSEL, 9, 0);
    const RECT last = place(tabs, 9);
    EXPECT_LE(last.right, arrows);
    EXPECT_GE(last.left, 2);
    EXPECT_LT(place(tabs, 0).right, 2);
    click(arrows + 17 + 5);
    EXPECT_EQ(place(tabs, 9).left, last.left);
    // The left arrow shows one tab more on the left.
    int shown = 0;
    while (shown < 9 && place(tabs, shown).left < 2) ++shown;
    click(arrows + 5);
    EXPECT_EQ(place(tabs, shown - 1).left, 2);
    EXPECT_EQ(place(tabs, 9).left, last.left + (place(tabs, shown).left - 2));

    // A click on a tab in view selects it, after the parent was asked.
    click(place(tabs, shown).left + 3);
    gTabNotes = nullptr;
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), shown);
    EXPECT_EQ(notes, (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));

    // The arrows' scroll code to the start; a strip that fits never scrolls.
    SendMessageW(tabs, WM_HSCROLL, MAKELONG(SB_THUMBPOSITION, 0), 0);
    EXPECT_EQ(place(tabs, 0).left, 2);
    SendMessageW(few, TCM_SETCURSEL, 1, 0);
    SendMessageW(few, WM_HSCROLL, MAKELONG(SB_THUMBPOSITION, 1), 0);
    EXPECT_EQ(place(few, 0).left, 2);
    DestroyWindow(parent);
}

// A scroll bar keeps its range and position, and a user's keys reach its parent as scroll codes;
// the program's pointer is the arrow until it sets another.
std::vector<std::pair<UINT, WPARAM>>* gScrolls = nullptr;
LRESULT ScrollParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if ((message == WM_HSCROLL || message == WM_VSCROLL) && gScrolls) gScrolls->push_back({message, wParam});
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WindowSystemTest, ScrollBarReportsKeysToItsParentAndThePointerCanBeChanged)
{
    HWND parent = MakeParent(ScrollParentProc, u"QvScrollParent", 0);
    ASSERT_NE(parent, nullptr);
    HWND bar = MakeControl(WC_SCROLLBARW, SBS_HORZ, parent, 1);
    HWND column = MakeControl(WC_SCROLLBARW, SBS_VERT, parent, 2);
    EXPECT_TRUE(SendMessageW(bar, SBM_SETRANGE, 0, 10));
    EXPECT_EQ(SendMessageW(bar, SBM_SETPOS, 12, TRUE), 0);
    EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 10);
    int low = -1, high = -1;
    SendMessageW(bar, SBM_GETRANGE, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
    EXPECT_EQ(std::make_pair(low, high), std::make_pair(0, 10));
    std::vector<std::pair<UINT, WPARAM>> scrolls;
    gScrolls = &scrolls;
    SendMessageW(bar, WM_KEYDOWN, VK_LEFT, 0);
    SendMessageW(column, WM_KEYDOWN, VK_NEXT, 0);
    gScrolls = nullptr;
    const std::vector<std::pair<UINT, WPARAM>> expected = {{WM_HSCROLL, SB_LINELEFT}, {WM_HSCROLL, SB_ENDSCROLL},
                                                           {WM_VSCROLL, SB_PAGERIGHT}, {WM_VSCROLL, SB_ENDSCROLL}};
    EXPECT_EQ(scrolls, expected);
    // The parent moves the bar: a key alone leaves it where it was.
    EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 10);
    DestroyWindow(parent);

    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW), wait = LoadCursorW(nullptr, IDC_WAIT);
    EXPECT_NE(arrow, wait);
    EXPECT_EQ(GetCursor(), arrow);
    SetCursor(wait);
    EXPECT_EQ(GetCursor(), wait);
    EXPECT_EQ(SetCursor(nullptr), wait);
    EXPECT_EQ(GetCursor(), arrow);
}

// The mouse on a scroll bar: an arrow is a line, the track beside the thumb a page, and the thumb
// dragged reports where it is taken while it moves and where it is let go.
TEST_F(WindowSystemTest, ScrollBarReportsTheMouseOnArrowsTrackAndThumb)
{
    HWND parent = MakeParent(ScrollParentProc, u"QvScrollMouseParent", 0);
    ASSERT_NE(parent, nullptr);
    HWND bar = MakeControl(WC_SCROLLBARW, SBS_HORZ, parent, 1);  // 100 x 20: arrows 20 wide, track 40
    SendMessageW(bar, SBM_SETRANGE, 0, 10);
    SendMessageW(bar, SBM_SETPOS, 5, TRUE);  // the thumb from x 40 to 60
    std::vector<std::pair<UINT, WPARAM>> scrolls;
    gScrolls = &scrolls;
    auto mouse = [&](UINT message, int x) { SendMessageW(bar, message, MK_LBUTTON, MAKELONG(x, 10)); };
    for (int x : {5, 95, 25, 70}) mouse(WM_LBUTTONDOWN, x);
    mouse(WM_LBUTTONDOWN, 45);
    mouse(WM_MOUSEMOVE, 65);
    mouse(WM_LBUTTONUP, 25);
    mouse(WM_MOUSEMOVE, 90);  // no longer dragged
    gScrolls = nullptr;
    std::vector<std::pair<UINT, WPARAM>> expected;
    for (WPARAM code : {SB_LINELEFT, SB_LINERIGHT, SB_PAGELEFT, SB_PAGERIGHT})
        expected.insert(expected.end(), {{WM_HSCROLL, code}, {WM_HSCROLL, SB_ENDSCROLL}});
    expected.insert(expected.end(), {{WM_HSCROLL, MAKELONG(SB_THUMBTRACK, 10)},
                                     {WM_HSCROLL, MAKELONG(SB_THUMBPOSITION, 0)},
                                     {WM_HSCROLL, SB_ENDSCROLL}});
    EXPECT_EQ(scrolls, expected);
    EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 5);
    DestroyWindow(parent);
}

struct Notes {
    std::vector<std::pair<int, int>> commands;  // id, code
};
Notes* gNotes = nullptr;

INT_PTR RecordingDialogProc(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND && gNotes) gNotes->commands.push_back({LOWORD(wParam), HIWORD(wParam)});
    return message == WM_INITDIALOG;
}

TEST_F(WindowSystemTest, DialogFromCompiledTemplateKeepsIdsTextsStylesAndGroups)
{
    Notes notes;
    gNotes = &notes;
    HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE), nullptr, RecordingDialogProc, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(qvui::Text(dialog), u"見本");
    EXPECT_EQ(qvui::Text(GetDlgItem(dialog, IDCANCEL)), u"キャンセル");
    // An id written as a sum is the sum (1001 + 200 is 1201; or-ed it would be 1001 again).
    EXPECT_NE(GetDlgItem(dialog, 1201), nullptr);
    EXPECT_EQ(GetWindowLongW(GetDlgItem(dialog, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongW(GetDlgItem(dialog, IDC_NUMBER), GWL_STYLE) & (ES_NUMBER | WS_BORDER), ES_NUMBER);
    // Positions are dialog units of the template's 9-point font.
    RECT r;
    GetWindowRect(GetDlgItem(dialog, IDOK), &r);
    RECT d;
    GetWindowRect(dialog, &d);
    RECT expected = {90, 100, 140, 114};
    MapDialogRect(dialog, &expected);
    EXPECT_EQ(r.left - d.left, expected.left);
    EXPECT_EQ(r.bottom - r.top, expected.bottom - expected.top);

    // An automatic radio button clears only its own group.
    ShowWindow(dialog, SW_SHOW);
    ASSERT_TRUE(qvui::Click(GetDlgItem(dialog, IDC_RED)));
    ASSERT_TRUE(qvui::Click(GetDlgItem(dialog, IDC_LARGE)));
    ASSERT_TRUE(qvui::Click(GetDlgItem(dialog, IDC_BLUE)));
    EXPECT_FALSE(qvui::Checked(GetDlgItem(dialog, IDC_RED)));
    EXPECT_TRUE(qvui::Checked(GetDlgItem(dialog, IDC_BLUE)));
    EXPECT_TRUE(qvui::Checked(GetDlgItem(dialog, IDC_LARGE)));
    EXPECT_FALSE(qvui::Checked(GetDlgItem(dialog, IDC_SMALL)));
    EXPECT_EQ(notes.commands.back(), (std::pair<int, int>{IDC_BLUE, BN_CLICKED}));

    // The user cannot reach a disabled control, nor type letters into a number field.
    EnableWindow(GetDlgItem(dialog, IDC_AGREE), FALSE);
    EXPECT_FALSE(qvui::Click(GetDlgItem(dialog, IDC_AGREE)));
    EXPECT_FALSE(qvui::Checked(GetDlgItem(dialog, IDC_AGREE)));
    EXPECT_FALSE(qvui::Type(GetDlgItem(dialog, IDC_NUMBER), u"1a"));
    SendDlgItemMessageW(dialog, IDC_NAME, EM_LIMITTEXT, 3, 0);
    notes.commands.clear();
    EXPECT_TRUE(qvui::Type(GetDlgItem(dialog, IDC_NAME), u"abcdef"));
    EXPECT_EQ(qvui::Text(GetDlgItem(dialog, IDC_NAME)), u"abc");
    EXPECT_EQ(notes.commands.back(), (std::pair<int, int>{IDC_NAME, EN_CHANGE}));

    // The up-down control writes its buddy and reads a typed value back.
    HWND spin = GetDlgItem(dialog, IDC_SPIN);
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDC_NUMBER)), 0);
    SendMessageW(spin, UDM_SETRANGE32, 1, 999);
    SendMessageW(spin, UDM_SETPOS32, 0, 1500);
    EXPECT_EQ(qvui::Text(GetDlgItem(dialog, IDC_NUMBER)), u"999");
    qvui::Type(GetDlgItem(dialog, IDC_NUMBER), u"12");
    EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 12);

    // A sorted drop-down combo box: typed text selects the matching row only.
    HWND combo = GetDlgItem(dialog, IDC_KIND);
    for (LPCWSTR item : {u"b", u"a", u"c"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    EXPECT_TRUE(qvui::Select(combo, u"c"));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
    EXPECT_TRUE(qvui::Type(combo, u"zz"));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(qvui::Text(combo), u"zz");
    gNotes = nullptr;
    DestroyWindow(dialog);
}

// Colours its name field as a dialog that marks a locked field does.
HBRUSH gFieldBrush = nullptr;
INT_PTR ColouringDialogProc(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) return TRUE;
    const bool colour = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORSTATIC;
    if (!colour || reinterpret_cast<HWND>(lParam) != GetDlgItem(dialog, IDC_NAME)) return FALSE;
    return reinterpret_cast<INT_PTR>(gFieldBrush);
}

TEST_F(WindowSystemTest, PasswordFieldsShowTheirCharacterAndFieldsTheirOwnersColour)
{
    gFieldBrush = CreateSolidBrush(RGB(192, 255, 255));
    HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE), nullptr, ColouringDialogProc, 0);
    ASSERT_NE(dialog, nullptr);
    HWND name = GetDlgItem(dialog, IDC_NAME);
    EXPECT_EQ(SendMessageW(name, EM_GETPASSWORDCHAR, 0, 0), 0);
    SetWindowLongPtrW(name, GWL_STYLE, GetWindowLongPtrW(name, GWL_STYLE) | ES_PASSWORD);
    EXPECT_EQ(SendMessageW(name, EM_GETPASSWORDCHAR, 0, 0), u'●');
    SendMessageW(name, EM_SETPASSWORDCHAR, u'*', 0);
    EXPECT_EQ(SendMessageW(name, EM_GETPASSWORDCHAR, 0, 0), u'*');
    // No character: the text shows as it is and the field is no password field any more.
    SendMessageW(name, EM_SETPASSWORDCHAR, 0, 0);
    EXPECT_EQ(GetWindowLongPtrW(name, GWL_STYLE) & ES_PASSWORD, 0);

    // The owner's brush is the answer to both colour questions, whatever DWLP_MSGRESULT holds.
    HDC dc = CreateCompatibleDC(nullptr);
    for (UINT message : {UINT(WM_CTLCOLOREDIT), UINT(WM_CTLCOLORSTATIC)})
        EXPECT_EQ(SendMessageW(dialog, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(name)),
                  reinterpret_cast<LRESULT>(gFieldBrush));
    DeleteDC(dc);
    ShowWindow(dialog, SW_SHOW);
    EnableWindow(name, FALSE);
    const std::string folder = qvtest::BinDir() + "/../snapshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(qvui::Snapshot(dialog, folder + "/platform_fields.png"));
    DestroyWindow(dialog);
    DeleteObject(gFieldBrush);
    gFieldBrush = nullptr;
}

INT_PTR EndingDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

TEST_F(WindowSystemTest, KeyboardEndsAModalDialogWithItsDefaultOrCancelButton)
{
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
        std::promise<INT_PTR> done;
        std::thread ui([&] {
            done.set_value(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE), nullptr, EndingDialogProc, 0));
        });
        HWND dialog = qvui::WaitForWindowTitled(u"見本");
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(qvui::Key(qvui::FindControl(dialog, IDC_AGREE), key));
        EXPECT_EQ(done.get_future().get(), key == VK_RETURN ? IDOK : IDCANCEL);
        ui.join();
    }
}

// A list view whose parent ticks item 1 whenever item 0 gets ticked, from inside the
// notification, and counts the notifications.
struct ListViewNotes {
    int changed = 0;
    HWND list = nullptr;
} gListViewNotes;

LRESULT ListViewParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        auto* change = reinterpret_cast<NMLISTVIEW*>(lParam);
        if (change->hdr.code == LVN_ITEMCHANGED) {
            ++gListViewNotes.changed;
            if (change->iItem == 0 && ListView_GetCheckState(change->hdr.hwndFrom, 0) == 1)
                ListView_SetCheckState(change->hdr.hwndFrom, 1, TRUE);
        }
        if (change->hdr.code == LVN_ITEMCHANGING && change->iItem == 2) return TRUE;  // item 2 is locked
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WindowSystemTest, ListViewCheckBoxesSurviveChangesMadeInsideTheirNotification)
{
    HWND parent = MakeParent(ListViewParentProc, u"QvListParent", WS_VISIBLE);
    HWND list = MakeControl(WC_LISTVIEWW, LVS_REPORT, parent, 5);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    for (int i = 0; i < 3; ++i) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(u"row");
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    gListViewNotes = {};
    EXPECT_EQ(ListView_GetCheckState(list, 0), 0u);
    ASSERT_TRUE(qvui::TickItem(list, 0, true));
    EXPECT_EQ(ListView_GetCheckState(list, 0), 1u);
    EXPECT_EQ(ListView_GetCheckState(list, 1), 1u);
    EXPECT_EQ(gListViewNotes.changed, 2);
    EXPECT_FALSE(qvui::TickItem(list, 2, true));  // refused in LVN_ITEMCHANGING
    EXPECT_EQ(ListView_GetCheckState(list, 2), 0u);
    DestroyWindow(parent);
}

TEST_F(WindowSystemTest, ResourcesAreReadFromTheModuleThatCarriesThem)
{
    WCHAR text[64];
    ASSERT_GT(LoadStringW(nullptr, IDS_MODULE, text, 64), 0);
    EXPECT_EQ(std::u16string(text), u"program");
    HMODULE library = LoadLibraryW(u"qvui_resmodule.dll");
    ASSERT_NE(library, nullptr);
    ASSERT_GT(LoadStringW(library, IDS_MODULE, text, 64), 0);
    EXPECT_EQ(std::u16string(text), u"library");
    EXPECT_EQ(LoadStringW(library, IDS_GREETING, text, 64), 0);
    EXPECT_EQ(FindResourceW(library, MAKEINTRESOURCEW(IDD_SAMPLE), RT_DIALOG), nullptr);
    FreeLibrary(library);

    // Japanese text, quotes and escapes stay exact; a short buffer truncates; 0 gives a pointer.
    ASSERT_GT(LoadStringW(nullptr, IDS_GREETING, text, 64), 0);
    EXPECT_EQ(std::u16string(text), u"こんにちは、\"世界\"\nline two");
    EXPECT_EQ(LoadStringW(nullptr, IDS_GREETING, text, 4), 3);
    EXPECT_EQ(std::u16string(text), u"こんに");
    const WCHAR* inside = nullptr;
    EXPECT_EQ(LoadStringW(nullptr, IDS_LAST_OF_BLOCK, reinterpret_cast<LPWSTR>(&inside), 0), 4);
    EXPECT_EQ(std::u16string(inside, 4), u"last");
    EXPECT_EQ(LoadStringW(nullptr, 203, text, 64), 0);  // a gap in the block

    HRSRC dialog = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE), RT_DIALOG);
    ASSERT_NE(dialog, nullptr);
    const auto* bytes = static_cast<const WORD*>(LockResource(LoadResource(nullptr, dialog)));
    EXPECT_EQ(bytes[0], 1);  // DLGTEMPLATEEX
    EXPECT_EQ(bytes[1], 0xFFFF);
    EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_SAMPLE)), nullptr);
    HBITMAP bitmap = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_SAMPLE));
    BITMAP info = {};
    EXPECT_EQ(GetObjectW(bitmap, sizeof(info), &info), static_cast<int>(sizeof(info)));
    EXPECT_EQ(info.bmWidth, 16);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(999)), nullptr);
}

// Two pages: page one refuses to be left while its number is empty.
struct SheetNotes {
    std::vector<std::pair<int, UINT>> notifications;  // page, code
} gSheetNotes;

INT_PTR PageProc(HWND page, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
        return TRUE;
    }
    if (message == WM_COMMAND) {
        SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
        return TRUE;
    }
    if (message != WM_NOTIFY) return FALSE;
    const int which = static_cast<int>(GetWindowLongPtrW(page, DWLP_USER));
    const UINT code = reinterpret_cast<NMHDR*>(lParam)->code;
    gSheetNotes.notifications.push_back({which, code});
    if (code == PSN_KILLACTIVE && which == 1 && GetWindowTextLengthW(GetDlgItem(page, IDC_NUMBER)) == 0) {
        SetWindowLongPtrW(page, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    return FALSE;
}

INT_PTR RunTwoPageSheet(const std::function<void(HWND)>& user) { return RunTestSheet(PageProc, 0, u"試験", user); }

TEST_F(WindowSystemTest, PropertySheetKeepsARefusingPageAndAppliesEveryCreatedPage)
{
    gSheetNotes = {};
    INT_PTR result = RunTwoPageSheet([](HWND sheet) {
        EXPECT_FALSE(qvui::SwitchPage(sheet, 1));  // the number is empty
        EXPECT_FALSE(qvui::Enabled(GetDlgItem(sheet, ID_APPLY_NOW)));
        HWND page = qvui::CurrentPage(sheet);
        EXPECT_TRUE(qvui::Type(qvui::FindControl(page, IDC_NUMBER), u"7"));
        EXPECT_TRUE(qvui::Enabled(qvui::FindControl(sheet, ID_APPLY_NOW)));
        EXPECT_TRUE(qvui::SwitchPage(sheet, 1));
        EXPECT_TRUE(qvui::Click(qvui::FindControlByText(sheet, u"同意する")));
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    });
    EXPECT_EQ(result, 1);
    using P = std::pair<int, UINT>;
    std::vector<P> expected = {{1, PSN_SETACTIVE}, {1, PSN_KILLACTIVE}, {1, PSN_KILLACTIVE}, {2, PSN_SETACTIVE},
                               {2, PSN_KILLACTIVE}, {1, PSN_APPLY},     {2, PSN_APPLY}};
    EXPECT_EQ(gSheetNotes.notifications, expected);

    gSheetNotes = {};
    result = RunTwoPageSheet([](HWND sheet) { EXPECT_TRUE(qvui::PressButton(sheet, IDCANCEL)); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(gSheetNotes.notifications, (std::vector<P>{{1, PSN_SETACTIVE}, {1, PSN_QUERYCANCEL}, {1, PSN_RESET}}));
}

// A wizard whose second page is a progress page driven by a worker thread, as an installer runs.
std::atomic<HWND> gWizardProgress{nullptr};
INT_PTR WizardPageProc(HWND page, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        const LPARAM which = reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam;
        SetWindowLongPtrW(page, DWLP_USER, which);
        if (which == 2) {
            HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE, 7, 30, 200, 14, page, nullptr,
                                       nullptr, nullptr);
            gWizardProgress = bar;
        }
        return TRUE;
    }
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == PSN_SETACTIVE) {
        const bool progress = GetWindowLongPtrW(page, DWLP_USER) == 2;
        // The progress page starts with every button off; its worker turns Finish on.
        PropSheet_SetWizButtons(GetParent(page), progress ? 0 : PSWIZB_NEXT);
    }
    return FALSE;
}

TEST_F(WindowSystemTest, AWorkerThreadDrivesAWizardsProgressPage)
{
    gWizardProgress = nullptr;
    PROPSHEETPAGEW pages[2] = {};
    HPROPSHEETPAGE handles[2];
    for (int i = 0; i < 2; ++i) {
        pages[i].dwSize = sizeof(PROPSHEETPAGEW);
        pages[i].pszTemplate = MAKEINTRESOURCEW(i == 0 ? IDD_PAGE_ONE : IDD_PAGE_TWO);
        pages[i].pfnDlgProc = WizardPageProc;
        pages[i].lParam = i + 1;
        handles[i] = CreatePropertySheetPageW(&pages[i]);
    }
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_WIZARD;
    header.pszCaption = u"導入";
    header.nPages = 2;
    header.phpage = handles;
    std::promise<INT_PTR> done;
    std::thread ui([&] { done.set_value(PropertySheetW(&header)); });
    HWND sheet = qvui::WaitForWindowTitled(u"導入");
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(qvui::Visible(qvui::FindControl(sheet, ID_WIZFINISH)));
    ASSERT_TRUE(qvui::PressButton(sheet, ID_WIZNEXT));
    ASSERT_NE(gWizardProgress.load(), nullptr);
    std::thread worker([&] {
        // The worker reaches the page's controls by sent messages and window calls, and the
        // sheet by posted messages; it may not destroy what it does not own.
        EXPECT_FALSE(DestroyWindow(gWizardProgress));
        EnableWindow(gWizardProgress, FALSE);
        SendMessageW(gWizardProgress, PBM_SETRANGE32, 0, 4);
        for (int step = 1; step <= 4; ++step) SendMessageW(gWizardProgress, PBM_SETPOS, step, 0);
        PropSheet_SetWizButtons(sheet, PSWIZB_FINISH);
    });
    worker.join();
    HWND finish = qvui::FindControl(sheet, ID_WIZFINISH, false);
    qvui::WaitForWindow([&](HWND) { return qvui::Enabled(finish) && qvui::Visible(finish); });
    EXPECT_EQ(SendMessageW(gWizardProgress, PBM_GETPOS, 0, 0), 4);
    EXPECT_FALSE(qvui::Enabled(gWizardProgress));
    EXPECT_TRUE(qvui::PressButton(sheet, ID_WIZFINISH));
    EXPECT_EQ(done.get_future().get(), 1);
    ui.join();
}

TEST_F(WindowSystemTest, CommonDialogsHelpAndBroadcastsAreRecorded)
{
    WCHAR file[MAX_PATH] = {};
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.lpstrFilter = u"Profiles\0*.ini\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    EXPECT_FALSE(GetOpenFileNameW(&ofn));  // unscripted: cancelled
    qvui::ScriptFileDialog(qvui::CommonDialog::Open, u"C:\\cards\\a.ini");
    EXPECT_TRUE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(std::u16string(file), u"C:\\cards\\a.ini");
    EXPECT_EQ(ofn.nFileOffset, 9);
    auto dialogs = qvui::CommonDialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].filter, u"Profiles|*.ini");
    EXPECT_FALSE(dialogs[0].accepted);

    const DWORD ids[] = {3102, 101, 3104, 102, 0, 0};
    WinHelpW(nullptr, u"C:\\help.hlp", HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(ids));
    auto help = qvui::HelpCalls();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].ids, (std::vector<DWORD>{3102, 101, 3104, 102}));

    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(u"QV-4100"), SMTO_ABORTIFHUNG, 300,
                        &answer);
    auto broadcasts = qvui::Broadcasts();
    ASSERT_EQ(broadcasts.size(), 1u);
    EXPECT_EQ(broadcasts[0].text, u"QV-4100");
    EXPECT_EQ(broadcasts[0].timeout, 300u);
}

TEST_F(WindowSystemTest, TokenElevationComesFromTheRootsUserSettings)
{
    struct Case {
        const char* elevation;
        DWORD type;
    } cases[] = {{"", TokenElevationTypeDefault}, {"3", TokenElevationTypeLimited}, {"2", TokenElevationTypeFull},
                 {"9", TokenElevationTypeDefault}};
    for (const Case& c : cases) {
        qvplat::SetSystemSetting("ElevationType", c.elevation);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        DWORD type = 0, size = 0;
        EXPECT_TRUE(GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &size));
        EXPECT_EQ(type, c.type) << c.elevation;
        CloseHandle(token);
    }
    HANDLE noQuery = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), 0, &noQuery));
    DWORD type = 0, size = 0;
    EXPECT_FALSE(GetTokenInformation(noQuery, TokenElevationType, &type, sizeof(type), &size));
    CloseHandle(noQuery);
}

// The common property sheet with callers beneath its opener, as the print system runs a driver's
// sheet: a caller that refuses its start leaves no page behind; a page's result reaches the caller
// that added it, then the opener, which learns it by that caller's handle; callers leave before
// the caller that added them.
struct ComSheetNotes {
    std::vector<std::string> events;
    HANDLE child = nullptr;  // the handle the accepting caller is known by
    HANDLE page = nullptr;   // what it got back for its page
    PFNCOMPROPSHEET call = nullptr;
    HANDLE reportedBy = nullptr;  // who the opener heard the result from
} gCom;

INT_PTR ReportingPageProc(HWND, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == PSN_APPLY)
        gCom.call(gCom.child, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(gCom.page), CPSUI_OK);
    return message == WM_INITDIALOG;
}

LONG AddedPage(PPROPSHEETUI_INFO info, int templateId, DLGPROC proc)
{
    PROPSHEETPAGEW page = {};
    page.dwSize = sizeof(page);
    page.pszTemplate = MAKEINTRESOURCEW(templateId);
    page.pfnDlgProc = proc;
    return static_cast<LONG>(info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                                   reinterpret_cast<LPARAM>(&page), 0) != 0);
}

LONG RefusingUi(PPROPSHEETUI_INFO info, LPARAM)
{
    if (info->Reason == PROPSHEETUI_REASON_INIT) {
        EXPECT_EQ(AddedPage(info, IDD_PAGE_ONE, PageProc), 1);
        return -1;
    }
    if (info->Reason == PROPSHEETUI_REASON_DESTROY) gCom.events.push_back("refusing left");
    return 1;
}

LONG AcceptingUi(PPROPSHEETUI_INFO info, LPARAM lParam)
{
    switch (info->Reason) {
        case PROPSHEETUI_REASON_INIT: {
            EXPECT_EQ(info->lParamInit, 42);
            gCom.child = info->hComPropSheet;
            gCom.call = info->pfnComPropSheet;
            PROPSHEETPAGEW page = {};
            page.dwSize = sizeof(page);
            page.pszTemplate = MAKEINTRESOURCEW(IDD_PAGE_TWO);
            page.pfnDlgProc = ReportingPageProc;
            gCom.page = reinterpret_cast<HANDLE>(info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW,
                                                                       reinterpret_cast<LPARAM>(&page), 0));
            return gCom.page != nullptr ? 1 : -1;
        }
        case PROPSHEETUI_REASON_SET_RESULT:
            gCom.events.push_back("accepting told " +
                                  std::to_string(reinterpret_cast<PSETRESULT_INFO>(lParam)->Result));
            return 1;
        case PROPSHEETUI_REASON_DESTROY:
            gCom.events.push_back("accepting left");
            return 1;
        default:
            ADD_FAILURE() << "reason " << info->Reason << " asked of a caller beneath";
            return -1;
    }
}

LONG OpeningUi(PPROPSHEETUI_INFO info, LPARAM lParam)
{
    switch (info->Reason) {
        case PROPSHEETUI_REASON_INIT: {
            auto add = [&](PFNPROPSHEETUI callback, LPARAM init) {
                return info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PFNPROPSHEETUIW,
                                             reinterpret_cast<LPARAM>(callback), init);
            };
            EXPECT_EQ(add(RefusingUi, 7), 0);
            return add(AcceptingUi, 42) != 0 ? 1 : -1;
        }
        case PROPSHEETUI_REASON_GET_INFO_HEADER: {
            auto* header = reinterpret_cast<PPROPSHEETUI_INFO_HEADER>(lParam);
            header->Flags = PSUIHDRF_NOAPPLYNOW;
            header->pTitle = const_cast<LPWSTR>(u"共通");
            return 1;
        }
        case PROPSHEETUI_REASON_SET_RESULT: {
            auto* result = reinterpret_cast<PSETRESULT_INFO>(lParam);
            gCom.reportedBy = result->hSetResult;
            gCom.events.push_back("opener told " + std::to_string(result->Result));
            info->Result = static_cast<ULONG_PTR>(result->Result);
            return 1;
        }
        case PROPSHEETUI_REASON_DESTROY:
            gCom.events.push_back("opener left");
            return 1;
        default:
            return -1;
    }
}

TEST_F(WindowSystemTest, CommonSheetRunsCallersAddedBeneathItsOpener)
{
    gCom = {};
    std::promise<std::pair<LONG, DWORD>> done;
    std::thread ui([&] {
        DWORD result = CPSUI_CANCEL;
        const LONG shown = CommonPropertySheetUIW(nullptr, OpeningUi, 0, &result);
        done.set_value({shown, result});
    });
    HWND sheet = qvui::WaitForWindowTitled(u"共通");
    ASSERT_NE(sheet, nullptr);
    HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    LRESULT pages = 0;
    qvui::RunOn(tab, [&] { pages = SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0); });
    EXPECT_EQ(pages, 1);  // the refusing caller's page went with it
    EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    const auto [shown, result] = done.get_future().get();
    ui.join();
    EXPECT_EQ(shown, CPSUI_OK);
    EXPECT_EQ(result, static_cast<DWORD>(CPSUI_OK));
    EXPECT_EQ(gCom.reportedBy, gCom.child);
    EXPECT_EQ(gCom.events, (std::vector<std::string>{"refusing left", "accepting told 1", "opener told 1",
                                                     "accepting left", "opener left"}));
}

}  // namespace
