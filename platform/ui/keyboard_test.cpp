// Dialogs by keyboard: Enter and the default button, the focus given back after a modal box,
// the tab order of property sheets and radio groups, a combo box's keys, an edit field's keys.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "commctrl.h"
#include "qvui.h"
#include "sheet_test.h"
#include "sysroot_fixture.h"
#include "testdata/resource.h"
#include "ui.h"
#include "windows.h"

namespace {

class DialogKeysTest : public qvtest::SysRootTest {
protected:
    void SetUp() override { qvui::ResetResponder(); }
};

// What the dialog heard: its buttons' clicks, by id. A click on 設定... may open a modal box.
enum class SubDialog { Nothing, MessageBox, DialogBox };
struct KeysHeard {
    std::vector<int> clicks;
    SubDialog opens = SubDialog::Nothing;
};
KeysHeard* gKeysHeard = nullptr;

INT_PTR CALLBACK ClosingProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    // A sub-dialog that closes itself as soon as its modal loop runs.
    if (message == WM_INITDIALOG) PostMessageW(dialog, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), 0);
    if (message == WM_COMMAND) EndDialog(dialog, IDCANCEL);
    return message == WM_INITDIALOG;
}

INT_PTR CALLBACK KeysProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) return TRUE;
    if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED || gKeysHeard == nullptr) return FALSE;
    gKeysHeard->clicks.push_back(LOWORD(wParam));
    if (LOWORD(wParam) == IDC_SETUP && gKeysHeard->opens == SubDialog::MessageBox) MessageBoxW(dialog, u"設定", u"キー", MB_OK);
    if (LOWORD(wParam) == IDC_SETUP && gKeysHeard->opens == SubDialog::DialogBox)
        DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE), dialog, ClosingProc, 0);
    return TRUE;
}

// Runs what is queued on this thread through the dialog's keyboard, as a program's loop does.
void RunQueue(HWND dialog)
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// A key as the display delivers it: to the control with the focus, followed by the characters
// it types when they reach that control.
struct Stroke {
    UINT key;
    bool alt = false;
    std::u16string typed = u"";
};

void Press(HWND dialog, const Stroke& stroke)
{
    const HWND focus = GetFocus();
    PostMessageW(focus, stroke.alt ? WM_SYSKEYDOWN : WM_KEYDOWN, stroke.key, 0);
    for (char16_t c : stroke.typed) PostMessageW(focus, WM_CHAR, c, 0);
    RunQueue(dialog);
}

// The dialog with every control, on this thread.
struct KeysDialog {
    KeysHeard heard;
    HWND dialog = nullptr;
    KeysDialog()
    {
        gKeysHeard = &heard;
        dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_KEYS), nullptr, KeysProc, 0);
        ShowWindow(dialog, SW_SHOW);
        RunQueue(dialog);
    }
    ~KeysDialog()
    {
        DestroyWindow(dialog);
        RunQueue(nullptr);
        gKeysHeard = nullptr;
    }
    HWND Item(int id) const { return GetDlgItem(dialog, id); }
    DWORD Kind(int id) const { return GetWindowLongW(Item(id), GWL_STYLE) & BS_TYPEMASK; }
};

std::u16string TextOf(HWND window)
{
    WCHAR text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

TEST_F(DialogKeysTest, EnterPressesTheFocusedPushButtonElseTheDefaultOne)
{
    struct Case {
        const char* where;
        int focus;
        std::vector<int> pressed;
        std::u16string typed;  // what Enter types where it reaches the control
        std::u16string text;   // the focused control's text after
    };
    const Case cases[] = {
        {"an edit field", IDC_NAME, {IDOK}, u"", u""},
        {"Cancel", IDCANCEL, {IDCANCEL}, u"", u"キャンセル"},
        {"a button that opens a sub-dialog", IDC_SETUP, {IDC_SETUP}, u"", u"設定..."},
        {"a multi-line field that wants Return", IDC_NOTE, {}, u"\r", u"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        KeysDialog keys;
        SetFocus(keys.Item(c.focus));
        // The default frame is on the focused push button, else on the dialog's default.
        const bool onPushButton = c.focus == IDCANCEL || c.focus == IDC_SETUP;
        EXPECT_EQ(keys.Kind(IDOK), onPushButton ? BS_PUSHBUTTON : BS_DEFPUSHBUTTON);
        if (onPushButton) {
            EXPECT_EQ(keys.Kind(c.focus), BS_DEFPUSHBUTTON);
        }
        Press(keys.dialog, {VK_RETURN, false, c.typed});
        EXPECT_EQ(keys.heard.clicks, c.pressed);
        EXPECT_EQ(TextOf(keys.Item(c.focus)), c.text);
        // The focus leaving the push button takes the frame back to the default.
        SetFocus(keys.Item(IDC_NAME));
        EXPECT_EQ(keys.Kind(IDOK), BS_DEFPUSHBUTTON);
        EXPECT_EQ(keys.Kind(IDCANCEL), BS_PUSHBUTTON);
        EXPECT_EQ(keys.Kind(IDC_SETUP), BS_PUSHBUTTON);
    }
    // A program's new default takes the frame and Enter.
    KeysDialog keys;
    SetFocus(keys.Item(IDC_NAME));
    SendMessageW(keys.dialog, DM_SETDEFID, IDC_SETUP, 0);
    EXPECT_EQ(LOWORD(SendMessageW(keys.dialog, DM_GETDEFID, 0, 0)), IDC_SETUP);
    EXPECT_EQ(keys.Kind(IDC_SETUP), BS_DEFPUSHBUTTON);
    EXPECT_EQ(keys.Kind(IDOK), BS_PUSHBUTTON);
    Press(keys.dialog, {VK_RETURN});
    EXPECT_EQ(keys.heard.clicks, std::vector<int>{IDC_SETUP});
}

TEST_F(DialogKeysTest, FocusReturnsToTheControlThatHadItWhenAModalBoxCloses)
{
    struct Case {
        const char* what;
        SubDialog opens;
        int focus;
        Stroke stroke;
    };
    const Case cases[] = {
        {"a message box opened by Enter", SubDialog::MessageBox, IDC_SETUP, {VK_RETURN}},
        {"a dialog box opened by Space", SubDialog::DialogBox, IDC_SETUP, {VK_SPACE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeysDialog keys;
        keys.heard.opens = c.opens;
        SetFocus(keys.Item(c.focus));
        Press(keys.dialog, c.stroke);
        ASSERT_EQ(keys.heard.clicks, std::vector<int>{IDC_SETUP});
        EXPECT_TRUE(IsWindowEnabled(keys.dialog));
        EXPECT_EQ(GetFocus(), keys.Item(c.focus));
        EXPECT_EQ(keys.Kind(c.focus), BS_DEFPUSHBUTTON);
    }
    // A window made active again gets back the control that last had the focus in it.
    KeysDialog first, second;
    SetFocus(first.Item(IDC_NOTE));
    SetActiveWindow(second.dialog);
    SetFocus(second.Item(IDC_KIND));
    SetActiveWindow(first.dialog);
    EXPECT_EQ(GetFocus(), first.Item(IDC_NOTE));
}

// Shift+Tab's move, which IsDialogMessage makes of Shift+Tab (the shift key is the display's).
void ShiftTab(HWND dialog)
{
    SendMessageW(dialog, WM_NEXTDLGCTL, TRUE, 0);
    RunQueue(dialog);
}

TEST_F(DialogKeysTest, TabEntersARadioGroupAtItsCheckedButtonAndChangesNoChoice)
{
    struct Case {
        int checked;  // 0: none
        int entered;
    };
    for (const Case& c : {Case{0, IDC_RED}, Case{IDC_GREEN, IDC_GREEN}, Case{IDC_BLUE, IDC_BLUE}}) {
        SCOPED_TRACE(c.checked);
        KeysDialog keys;
        if (c.checked != 0) CheckRadioButton(keys.dialog, IDC_RED, IDC_BLUE, c.checked);
        SetFocus(keys.Item(IDC_NOTE));
        Press(keys.dialog, {VK_TAB});
        EXPECT_EQ(GetFocus(), keys.Item(c.entered));
        for (int id : {IDC_RED, IDC_GREEN, IDC_BLUE})
            EXPECT_EQ(IsDlgButtonChecked(keys.dialog, id), id == c.checked ? BST_CHECKED : BST_UNCHECKED) << id;
        // On past the group: the combo box, then the push buttons.
        Press(keys.dialog, {VK_TAB});
        EXPECT_EQ(GetFocus(), keys.Item(IDC_KIND));
        Press(keys.dialog, {VK_TAB});
        EXPECT_EQ(GetFocus(), keys.Item(IDC_SETUP));
        // Back: Shift+Tab enters the group at the same button, and leaves it for the control
        // before the group, wherever in the group the checked button is.
        ShiftTab(keys.dialog);
        ShiftTab(keys.dialog);
        EXPECT_EQ(GetFocus(), keys.Item(c.entered));
        ShiftTab(keys.dialog);
        EXPECT_EQ(GetFocus(), keys.Item(IDC_NOTE));
        EXPECT_TRUE(keys.heard.clicks.empty());
    }
}

TEST_F(DialogKeysTest, TheArrowsMoveASliderAlongItsLength)
{
    struct Case {
        const char* keys;
        UINT key;
        int position;  // from 5 of 0..10, a line being 1 and a page 2
    };
    const Case cases[] = {
        {"Left", VK_LEFT, 4}, {"Up", VK_UP, 4},       {"Right", VK_RIGHT, 6}, {"Down", VK_DOWN, 6},
        {"PgUp", VK_PRIOR, 3}, {"PgDn", VK_NEXT, 7}, {"Home", VK_HOME, 0},   {"End", VK_END, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        KeysDialog keys;
        HWND slider = keys.Item(IDC_LEVEL);
        SendMessageW(slider, TBM_SETRANGE, FALSE, MAKELONG(0, 10));
        SendMessageW(slider, TBM_SETPAGESIZE, 0, 2);
        SendMessageW(slider, TBM_SETPOS, TRUE, 5);
        SetFocus(slider);
        Press(keys.dialog, {c.key});
        EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), c.position);
        // The key stayed with the slider: the focus did not move on.
        EXPECT_EQ(GetFocus(), slider);
    }
}

// Alt+F4 closes the window whichever control has the focus: a dialog as its close box does,
// through Cancel; another window is destroyed.
TEST_F(DialogKeysTest, AltF4ClosesTheWindowFromAnyControl)
{
    for (int focus : {IDC_NAME, IDC_KIND, IDC_RED, IDC_SETUP, IDC_LEVEL}) {
        SCOPED_TRACE(focus);
        KeysDialog keys;
        SetFocus(keys.Item(focus));
        Press(keys.dialog, {VK_F4, true});
        EXPECT_EQ(keys.heard.clicks, std::vector<int>{IDCANCEL});
    }
    WNDCLASSEXW plain = {};
    plain.cbSize = sizeof plain;
    plain.lpfnWndProc = DefWindowProcW;
    plain.lpszClassName = u"QvKeysPlain";
    RegisterClassExW(&plain);
    HWND window = CreateWindowExW(0, plain.lpszClassName, u"窓", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    HWND field = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 4, 4, 100, 20, window, nullptr,
                                 nullptr, nullptr);
    SetFocus(field);
    PostMessageW(field, WM_SYSKEYDOWN, VK_F4, 0);
    RunQueue(nullptr);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(DialogKeysTest, AnEditableDropDownKeepsTheItemTheKeysChoose)
{
    struct Case {
        const char* keys;
        std::vector<Stroke> strokes;
        std::u16string chosen;
    };
    const Case cases[] = {
        {"Alt+Down, Down, Enter", {{VK_DOWN, true}, {VK_DOWN}, {VK_RETURN, false, u"\r"}}, u"c"},
        {"F4, Up, Enter", {{VK_F4}, {VK_UP}, {VK_RETURN, false, u"\r"}}, u"a"},
        {"Alt+Down, Alt+Up", {{VK_DOWN, true}, {VK_DOWN}, {VK_UP, true}}, u"c"},
        {"Down on the closed list", {{VK_DOWN}}, u"c"},
        {"Alt+Down, Down, Escape", {{VK_DOWN, true}, {VK_DOWN}, {VK_ESCAPE}}, u"b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        KeysDialog keys;
        HWND combo = keys.Item(IDC_KIND);
        for (LPCWSTR item : {u"a", u"b", u"c"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        SendMessageW(combo, CB_SETCURSEL, 1, 0);
        SetFocus(combo);
        for (const Stroke& s : c.strokes) Press(keys.dialog, s);
        EXPECT_EQ(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
        EXPECT_EQ(TextOf(combo), c.chosen);
        const std::u16string items = u"abc";
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), static_cast<LRESULT>(items.find(c.chosen)));
        // The keys that worked the list pressed no button.
        EXPECT_TRUE(keys.heard.clicks.empty());
    }
}

TEST_F(DialogKeysTest, EditFieldsSelectAWordUndoAndTakeThePastesFirstLine)
{
    KeysDialog keys;
    HWND name = keys.Item(IDC_NAME), note = keys.Item(IDC_NOTE);
    RECT client = {};
    GetClientRect(name, &client);
    const LPARAM left = MAKELPARAM(3, client.bottom / 2), beyond = MAKELPARAM(client.right - 3, client.bottom / 2);
    // A double click selects the word under the pointer with the spaces after it; past the end,
    // the last word.
    struct Click {
        LPARAM at;
        DWORD start, end;
    };
    // The display makes a second quick click a double click only where the class asks for them.
    WNDCLASSEXW edit = {};
    edit.cbSize = sizeof edit;
    ASSERT_TRUE(GetClassInfoExW(nullptr, WC_EDITW, &edit));
    EXPECT_TRUE(edit.style & CS_DBLCLKS);
    for (const Click& c : {Click{left, 0, 4}, Click{beyond, 4, 7}}) {
        SetWindowTextW(name, u"ABC DEF");
        PostMessageW(name, WM_LBUTTONDOWN, MK_LBUTTON, c.at);
        PostMessageW(name, WM_LBUTTONUP, 0, c.at);
        PostMessageW(name, WM_LBUTTONDBLCLK, MK_LBUTTON, c.at);
        PostMessageW(name, WM_LBUTTONUP, 0, c.at);
        RunQueue(keys.dialog);
        DWORD start = 0, end = 0;
        SendMessageW(name, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }

    // Ctrl+Z takes back the characters typed one after another, and again brings them back;
    // a program's text cannot be undone.
    SetWindowTextW(name, u"x");
    EXPECT_FALSE(SendMessageW(name, EM_CANUNDO, 0, 0));
    SendMessageW(name, EM_SETSEL, 1, 1);
    SetFocus(name);
    Press(keys.dialog, {'A', false, u"ab"});
    EXPECT_EQ(TextOf(name), u"xab");
    Press(keys.dialog, {'Z', false, u"\x1A"});
    EXPECT_EQ(TextOf(name), u"x");
    Press(keys.dialog, {'Z', false, u"\x1A"});
    EXPECT_EQ(TextOf(name), u"xab");

    // Pasted into a one-line field, a text of several lines gives its first line.
    SetWindowTextW(note, u"ABC\tDEF\r\nGHI");
    SendMessageW(note, EM_SETSEL, 0, -1);
    SendMessageW(note, WM_COPY, 0, 0);
    SetWindowTextW(name, u"");
    SendMessageW(name, WM_PASTE, 0, 0);
    EXPECT_EQ(TextOf(name), u"ABC\tDEF");
    // A multi-line field takes every line.
    SetWindowTextW(note, u"");
    SendMessageW(note, WM_PASTE, 0, 0);
    EXPECT_EQ(TextOf(note), u"ABC\tDEF\r\nGHI");
}

// ---- property sheets, on a thread of their own ----------------------------------------------
HWND FocusOf(HWND window)
{
    HWND focus = nullptr;
    qvui::RunOn(window, [&] { focus = GetFocus(); });
    return focus;
}

// Tab pressed where the focus is; the control it moved to (nullptr when it did not move).
HWND TabOn(HWND sheet)
{
    const HWND before = FocusOf(sheet);
    if (!qvui::Key(before, VK_TAB)) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (HWND now = FocusOf(sheet);; now = FocusOf(sheet)) {
        if (now != before) return now;
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

INT_PTR CALLBACK SheetPageProc(HWND page, UINT message, WPARAM, LPARAM lParam)
{
    // The last page has no control the keyboard can reach.
    if (message == WM_INITDIALOG && GetDlgItem(page, IDC_AGREE) != nullptr) EnableWindow(GetDlgItem(page, IDC_AGREE), FALSE);
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == PSN_SETACTIVE) {
        const bool last = GetDlgItem(page, IDC_AGREE) != nullptr;
        PropSheet_SetWizButtons(GetParent(page), last ? PSWIZB_BACK | PSWIZB_FINISH : PSWIZB_NEXT);
    }
    return FALSE;
}

INT_PTR RunSheet(DWORD flags, const std::function<void(HWND)>& user) { return RunTestSheet(SheetPageProc, flags, u"順序", user); }

int IdOf(HWND window)
{
    int id = 0;
    qvui::RunOn(window, [&] { id = GetDlgCtrlID(window); });
    return id;
}

TEST_F(DialogKeysTest, SheetsTabThroughThePageThenTheirButtonsInOrder)
{
    constexpr int kTabStrip = 0x3020;
    struct Case {
        const char* kind;
        DWORD flags;
        int first;               // where the focus starts
        std::vector<int> stops;  // where Tab takes it, round to the start
    };
    const Case cases[] = {
        // Apply is disabled until a page changes: no stop.
        {"property sheet", 0, kTabStrip, {IDC_NUMBER, IDOK, IDCANCEL, kTabStrip}},
        // Back is disabled on the first page; the tab strip is hidden.
        {"wizard", PSH_WIZARD, IDC_NUMBER, {ID_WIZNEXT, IDCANCEL, IDC_NUMBER}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        RunSheet(c.flags, [&](HWND sheet) {
            EXPECT_EQ(IdOf(FocusOf(sheet)), c.first);
            std::vector<int> stops;
            for (size_t i = 0; i < c.stops.size(); ++i) stops.push_back(IdOf(TabOn(sheet)));
            EXPECT_EQ(stops, c.stops);
            qvui::PressButton(sheet, IDCANCEL);
        });
    }
}

TEST_F(DialogKeysTest, EnterPressesNextThenFinishInAWizard)
{
    const INT_PTR result = RunSheet(PSH_WIZARD, [](HWND sheet) {
        const HWND page = qvui::CurrentPage(sheet);
        EXPECT_TRUE(qvui::Key(qvui::FindControl(sheet, IDC_NUMBER), VK_RETURN));
        // Next took the wizard to its last page, where Finish is the default and has the focus.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (qvui::CurrentPage(sheet) == page && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const HWND finish = qvui::FindControl(sheet, ID_WIZFINISH);
        ASSERT_NE(finish, nullptr);
        LRESULT defaultId = 0;
        qvui::RunOn(sheet, [&] { defaultId = SendMessageW(sheet, DM_GETDEFID, 0, 0); });
        EXPECT_EQ(LOWORD(defaultId), ID_WIZFINISH);
        EXPECT_EQ(GetWindowLongW(finish, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        // The focus left with the page it was on; a page without controls hands it to Finish.
        EXPECT_EQ(FocusOf(sheet), finish);
        EXPECT_TRUE(qvui::Key(finish, VK_RETURN));
        // Queued after Enter: Cancel, for a wizard that Enter left open.
        qvui::Key(qvui::FindControl(sheet, IDCANCEL), VK_SPACE);
    });
    EXPECT_EQ(result, 1);
}

// Two sheets opened together: the second opens a caption's height lower and further right.
TEST_F(DialogKeysTest, SheetsOpenedTogetherCascade)
{
    RunTestSheet(SheetPageProc, 0, u"一枚目", [](HWND first) {
        RunTestSheet(SheetPageProc, 0, u"二枚目", [&](HWND second) {
            RECT a = {}, b = {};
            GetWindowRect(first, &a);
            GetWindowRect(second, &b);
            EXPECT_GT(b.left, a.left);
            EXPECT_GT(b.top, a.top);
            qvui::PressButton(second, IDCANCEL);
        });
        qvui::PressButton(first, IDCANCEL);
    });
}

TEST_F(DialogKeysTest, EscapeClosesAMessageBoxOnlyWithCancelOrOkAlone)
{
    struct Case {
        UINT type;
        int escaped;  // 0: Escape leaves the box open
    };
    for (const Case& c : {Case{MB_OK, IDOK}, Case{MB_OKCANCEL, IDCANCEL}, Case{MB_YESNO, 0}, Case{MB_YESNOCANCEL, IDCANCEL}}) {
        SCOPED_TRACE(c.type);
        qvui::ScriptMessageBox({0, 0, true});
        std::promise<int> done;
        std::thread ui([&] { done.set_value(MessageBoxW(nullptr, u"続けますか?", u"質問", c.type)); });
        HWND box = qvui::WaitForWindowTitled(u"質問");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(qvui::Key(qvui::FindControl(box, c.type == MB_OK ? IDOK : c.type == MB_OKCANCEL ? IDOK : IDYES), VK_ESCAPE));
        // Queued after Escape: No, when the box is still there to take it.
        if (c.escaped == 0) {
            EXPECT_TRUE(qvui::Key(qvui::FindControl(box, IDNO), VK_SPACE));
        }
        EXPECT_EQ(done.get_future().get(), c.escaped != 0 ? c.escaped : IDNO);
        ui.join();
    }
}

// A program that pumps its window's messages itself while it waits, from inside the loop of a
// message box open over that window (a timer's handler, say): Enter and Escape typed in the box
// meanwhile still answer the box.
struct NestedPump {
    HWND window = nullptr;
    UINT key = 0;
    bool pumped = false;
} gNestedPump;

INT_PTR CALLBACK PumpingProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    if (message != WM_APP) return message == WM_INITDIALOG;
    // Run by the box's loop: the box is open, its default button has the focus.
    const HWND box = GetActiveWindow();
    PostMessageW(GetFocus(), WM_KEYDOWN, gNestedPump.key, 0);
    MSG msg;
    while (IsWindowVisible(box) && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    gNestedPump.pumped = true;
    // A box the key did not answer is answered with No.
    if (IsWindowVisible(box)) PostMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
    return TRUE;
}

TEST_F(DialogKeysTest, AMessageBoxTakesEnterAndEscapeWhileItsOwnerPumpsMessages)
{
    struct Case {
        const char* keys;
        UINT key;
        int answer;
    };
    for (const Case& c : {Case{"Enter", VK_RETURN, IDYES}, Case{"Escape", VK_ESCAPE, IDCANCEL}}) {
        SCOPED_TRACE(c.keys);
        qvui::ScriptMessageBox({0, 0, true});
        HWND owner = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_KEYS), nullptr, PumpingProc, 0);
        ShowWindow(owner, SW_SHOW);
        gNestedPump = {owner, c.key, false};
        PostMessageW(owner, WM_APP, 0, 0);
        EXPECT_EQ(MessageBoxW(owner, u"プリンターが接続されていません。", u"ステータス", MB_YESNOCANCEL), c.answer);
        EXPECT_TRUE(gNestedPump.pumped);
        DestroyWindow(owner);
        RunQueue(nullptr);
    }
}

}  // namespace
