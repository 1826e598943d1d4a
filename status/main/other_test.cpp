// Tab 9, the maintenance tab, and its two dialogs, driven as a user against the emulated USB
// printer: the groups each user and connection sees, the test print, the firmware download with
// its file choice, the user rights and the command log.
#include <sys/stat.h>

#include <algorithm>

#include "profile.h"
#include "res/other.h"
#include "window_fixture.h"
#include "qvutf16.h"

namespace {

using Bytes = std::vector<uint8_t>;

class MaintenanceTabTest : public MainFormTest {
protected:
    HWND Control(int id) { return qvui::FindControl(window_, id, false); }
    bool Shown(int id) { return qvui::Visible(Control(id)); }
    // Writes a file of the system root.
    static void WriteFile(const std::u16string& path, const Bytes& data)
    {
        const std::string host = qvplat::HostPath(path);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    std::vector<std::u16string> Rows(int id)
    {
        std::vector<std::u16string> rows;
        HWND list = Control(id);
        const bool combo = id == IDC_DRIVE6 || id == IDC_DRIVE5;
        qvui::RunOn(window_, [&] {
            const int count = int(SendMessageW(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
            for (int i = 0; i < count; ++i) {
                char16_t text[600] = {};
                SendMessageW(list, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
                rows.push_back(text);
            }
        });
        return rows;
    }
    int Sent(uint8_t opcode)
    {
        int count = 0;
        for (const auto& r : Received()) count += r.command.cdb[0] == opcode;
        return count;
    }
    std::u16string LastBox() { return qvui::MessageBoxes().empty() ? u"" : qvui::MessageBoxes().back().text; }
    UINT LastIcon() { return qvui::MessageBoxes().empty() ? 0 : qvui::MessageBoxes().back().type & MB_ICONMASK; }
};

// What each user sees on the tab: the test print and the download for a USB printer (or none)
// by the rights 10 and 11, the rights button for administrators only, never the command log.
TEST_F(MaintenanceTabTest, TheGroupsFollowTheConnectionAndTheUsersRights)
{
    StartOnTab(9);
    for (int id : {IDC_CMD6_0, IDC_OPT6_0, IDC_OPT6_0 + 1, IDC_CMD6_2, IDC_DRIVE6, IDC_DIR6, IDC_FILE6, IDC_TEXT6,
                   IDC_HSCROLL6, IDC_CMD6_3, IDC_LABEL6_2_0})
        EXPECT_TRUE(Shown(id)) << id;
    for (int id : {IDC_CMD6_1, IDC_LABEL6_1, IDC_FRAME6_0 + 1}) EXPECT_FALSE(Shown(id)) << id;
    EXPECT_TRUE(qvui::Checked(Control(IDC_OPT6_0)));
    EXPECT_EQ(qvui::Text(Control(IDC_LABEL6_2_0 + 1)), u"Version 1.10");
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_maintenance.png"));

    struct Case {
        INT16 administrator, testRight, downloadRight, kind;
        bool testPrint, download;
    } const cases[] = {
        {-1, 0, 0, Common::kConnectionUsb, true, true},   {0, 1, 0, Common::kConnectionUsb, true, false},
        {0, 0, 1, -1, false, true},                       {0, 0, 0, Common::kConnectionUsb, false, false},
        {-1, 1, 1, Common::kConnectionNet, false, false}, {0, 1, 1, Common::kConnectionNet, false, false},
    };
    for (const Case& c : cases) {
        qvui::RunOn(window_, [&] {
            CheckRadioButton(Main::TabPage(9), IDC_OPT6_0, IDC_OPT6_0 + 1, IDC_OPT6_0 + 1);
            Main::IsAdministrator = c.administrator;
            PROFILE::UserRights[10] = c.testRight;
            PROFILE::UserRights[11] = c.downloadRight;
            Common::ConnectionKind = c.kind;
            Other::ArrangeControls();
        });
        const std::string what = "case " + std::to_string(&c - cases);
        for (int id : {IDC_FRAME6_0 + 0, IDC_OPT6_0, IDC_OPT6_0 + 1, IDC_CMD6_0}) EXPECT_EQ(Shown(id), c.testPrint) << what;
        for (int id : {IDC_FRAME6_0 + 2, IDC_DRIVE6, IDC_DIR6, IDC_FILE6, IDC_HSCROLL6, IDC_TEXT6, IDC_CMD6_2})
            EXPECT_EQ(Shown(id), c.download) << what;
        EXPECT_EQ(Shown(IDC_CMD6_3), c.administrator != 0) << what;
        EXPECT_TRUE(qvui::Checked(Control(IDC_OPT6_0))) << what;
        EXPECT_FALSE(qvui::Checked(Control(IDC_OPT6_0 + 1))) << what;
    }
    qvui::RunOn(window_, [] {
        Main::IsAdministrator = -1;
        Common::ConnectionKind = Common::kConnectionUsb;
    });
}

// The test print is the printer's own diagnostic, one- or two-sided; a printer that stays busy is
// asked three times and then reported; without a printer nothing is asked or sent.
TEST_F(MaintenanceTabTest, TheTestPrintRunsThePrintersDiagnostic)
{
    StartOnTab(9);
    ClearReceived();
    qvui::ScriptMessageBox({IDCANCEL, 0, false});
    ASSERT_TRUE(qvui::Click(Control(IDC_CMD6_0)));
    EXPECT_EQ(LastBox(), u"テスト印刷を開始します。");
    EXPECT_EQ(Sent(0x1D), 0);

    // Type 1; the code's bit 4 (two-sided 23, one-sided 7) travels on its own; a count of one.
    const std::pair<int, Bytes> sides[] = {{IDC_OPT6_0 + 1, {1, 0, 1, 7, 0, 1, 0, 0, 0, 0, 0}},
                                           {IDC_OPT6_0, {1, 0, 0, 7, 0, 1, 0, 0, 0, 0, 0}}};
    for (const auto& [option, diagnostic] : sides) {
        ASSERT_TRUE(qvui::Click(Control(option)));
        qvui::ResetResponder();
        qvui::ScriptMessageBox({IDOK, 0, false});
        ASSERT_TRUE(qvui::Click(Control(IDC_CMD6_0)));
        EXPECT_EQ(Model().LastDiagnostic(), diagnostic);
        EXPECT_EQ(qvui::MessageBoxes().size(), 1u);  // success says nothing
    }

    ClearReceived();
    Model().SetBusy(true);
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(Control(IDC_CMD6_0)));
    Model().SetBusy(false);
    EXPECT_EQ(Sent(0x1D), 3);
    EXPECT_EQ(LastBox(), u"テスト印刷を開始できません。\r詳細：プリンターがビジー状態です");
    EXPECT_EQ(LastIcon(), UINT(MB_ICONEXCLAMATION));

    ClearReceived();
    qvui::ResetResponder();
    qvui::RunOn(window_, [] { Common::PrinterCount = 0; });
    for (int button : {IDC_CMD6_0, IDC_CMD6_2}) {
        ASSERT_TRUE(qvui::Click(Control(button)));
        EXPECT_EQ(LastBox(), kNoPrinter);
    }
    EXPECT_EQ(qvui::MessageBoxes().size(), 2u);
    EXPECT_TRUE(Received().empty());
}

// The download sends the file chosen in the lists, or a typed one with any three-letter
// extension; a missing, unnamed or badly named file is refused with its message and one that
// cannot be opened without one, before anything is sent; a file the library cannot read is
// reported with its code.
TEST_F(MaintenanceTabTest, TheDownloadSendsTheChosenFileAndRefusesBadOnes)
{
    Bytes firmware(70000);
    for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = uint8_t(i * 7 + 3);
    WriteFile(u"C:\\fw\\QV4100.PRF", firmware);
    WriteFile(u"C:\\fw\\empty.CFG", {});
    WriteFile(u"C:\\fw\\notes.txt", {1});
    WriteFile(u"C:\\fw\\data.BIN", {9, 8, 7});
    std::filesystem::create_directories(qvplat::HostPath(u"C:\\fw\\folder.TBL"));
    StartOnTab(9);

    ASSERT_TRUE(qvui::Select(Control(IDC_DRIVE6), u"c:"));
    ASSERT_TRUE(OpenFolder(Control(IDC_DIR6), u"  fw"));
    EXPECT_EQ(Rows(IDC_FILE6), (std::vector<std::u16string>{u"empty.CFG", u"QV4100.PRF"}));
    EXPECT_EQ(qvui::Text(Control(IDC_TEXT6)), u"c:\\fw\\empty.CFG");
    ASSERT_TRUE(qvui::Select(Control(IDC_FILE6), u"QV4100.PRF"));
    EXPECT_EQ(qvui::Text(Control(IDC_TEXT6)), u"c:\\fw\\QV4100.PRF");

    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(Control(IDC_CMD6_2)));
    EXPECT_EQ(qvui::MessageBoxes()[0].text, u"ファームウェアをダウンロードします。");
    EXPECT_EQ(Model().FirmwareImage(), firmware);
    EXPECT_EQ(Model().FirmwareChunks().size(), 2u);
    EXPECT_EQ(LastBox(), u"ファームウェアを更新しました｡新しいファームウェアでプリンターを動作させるには､\r"
                         u"プリンターの電源を入れなおしてください。");
    EXPECT_EQ(LastIcon(), UINT(MB_ICONINFORMATION));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));

    const std::u16string longName = u"c:\\fw\\" + std::u16string(510, u'a') + u".PRF";
    const std::u16string library = u"ファームウェアをダウンロードできません。\r詳細：DLLで障害が発生しました。ファイルの読み取りに失敗しました。";
    const struct {
        std::u16string typed, message;
        UINT icon;
    } refused[] = {
        {u"   ", u"読み取りファイルが指定されていません。", MB_ICONERROR},
        {u"c:\\fw\\QV4100", u"読み取りファイル名が正しくありません。", MB_ICONERROR},
        {u"c:\\fw\\QV4100.PRFX", u"読み取りファイル名が正しくありません。", MB_ICONERROR},
        {u"c:\\fw\\QV4100.PR", u"読み取りファイル名が正しくありません。", MB_ICONERROR},
        {u"c:\\fw\\*.PRF", u"読み取りファイル名が正しくありません。", MB_ICONERROR},
        // Only the offered kinds are sent, and the extension is the file name's own.
        {u"c:\\fw\\data.BIN", u"読み取りファイル名が正しくありません。", MB_ICONERROR},
        {u"c:\\fw.PRF\\QV4100", u"読み取りファイル名が正しくありません。", MB_ICONERROR},
        {u"c:\\fw.PRF\\QV4100.BIN", u"読み取りファイル名が正しくありません。", MB_ICONERROR},
        {u"c:\\fw\\QV4100.PRF.BIN", u"読み取りファイル名が正しくありません。", MB_ICONERROR},
        {longName, u"読み取りファイル名が正しくありません。", MB_ICONERROR},
        {u"c:\\fw\\missing.PRF", u"指定ファイルがありません。", MB_ICONQUESTION},
        {u"c:\\gone\\missing.PRF", u"指定ファイルがありません。", MB_ICONQUESTION},
        {u"c:\\fw\\empty.CFG", library, MB_ICONEXCLAMATION},
    };
    ClearReceived();
    for (const auto& r : refused) {
        qvui::ResetResponder();
        ASSERT_TRUE(qvui::Type(Control(IDC_TEXT6), r.typed));
        qvui::ScriptMessageBox({IDOK, 0, false});
        ASSERT_TRUE(qvui::Click(Control(IDC_CMD6_2)));
        EXPECT_EQ(qvui::MessageBoxes().size(), 2u) << qv::Utf8FromUtf16(r.typed);
        EXPECT_EQ(LastBox(), r.message) << qv::Utf8FromUtf16(r.typed);
        EXPECT_EQ(LastIcon(), r.icon) << qv::Utf8FromUtf16(r.typed);
    }
    // A name that is there but cannot be opened as a file stops after the question, unannounced.
    qvui::ResetResponder();
    ASSERT_TRUE(qvui::Type(Control(IDC_TEXT6), u"c:\\fw\\folder.TBL"));
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(Control(IDC_CMD6_2)));
    EXPECT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(LastBox(), u"ファームウェアをダウンロードします。");
    EXPECT_EQ(Sent(0x3B), 0);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));

    // Blanks around a typed name are cut; the offered extensions are taken in any case.
    WriteFile(u"C:\\fw\\data.lmf", {9, 8, 7});
    ASSERT_TRUE(qvui::Type(Control(IDC_TEXT6), u"  c:\\fw\\data.lmf "));
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(Control(IDC_CMD6_2)));
    EXPECT_EQ(Model().FirmwareImage(), (Bytes{9, 8, 7}));
}

// The file choice: a drive's label is shown and cut off again when it is chosen, a drive without a
// medium is refused and changes nothing, a folder without matching files leaves the folder and a
// backslash, and the scroll bar moves the folder list sideways inside its frame.
TEST_F(MaintenanceTabTest, TheFileChoiceFollowsDrivesFoldersAndTheScrollBar)
{
    qvplat::SetSystemSetting("DrivesWithoutMedium", "A");
    qvplat::SetSystemSetting("VolumeLabelC", "SYSTEM");
    std::filesystem::create_directories(qvplat::HostPath(u"C:\\Empty Folder"));
    WriteFile(u"C:\\Empty Folder\\readme.txt", {1});
    StartOnTab(9);
    const std::u16string programFolder = [] {
        std::u16string text;
        for (char c : Main::ProgramFolder) text += char16_t(static_cast<unsigned char>(c));
        return text;
    }();
    EXPECT_EQ(Rows(IDC_DRIVE6), (std::vector<std::u16string>{u"a:", u"c: [SYSTEM]", u"z:"}));
    EXPECT_EQ(qvui::Selection(Control(IDC_DRIVE6)), u"z:");
    EXPECT_EQ(qvui::Text(Control(IDC_TEXT6)), programFolder + u"\\");

    ASSERT_TRUE(qvui::Select(Control(IDC_DRIVE6), u"c: [SYSTEM]"));
    ASSERT_FALSE(Rows(IDC_DIR6).empty());
    EXPECT_EQ(Rows(IDC_DIR6)[0], u"c:\\");
    ASSERT_TRUE(OpenFolder(Control(IDC_DIR6), u"  Empty Folder"));
    EXPECT_EQ(qvui::Selection(Control(IDC_DIR6)), u"  Empty Folder");
    EXPECT_TRUE(Rows(IDC_FILE6).empty());
    EXPECT_EQ(qvui::Text(Control(IDC_TEXT6)), u"c:\\Empty Folder\\");

    qvui::ResetResponder();
    ASSERT_TRUE(qvui::Select(Control(IDC_DRIVE6), u"a:"));
    EXPECT_EQ(LastBox(), u"デバイスが準備されていません。");
    EXPECT_EQ(LastIcon(), UINT(MB_ICONEXCLAMATION));
    EXPECT_EQ(qvui::Selection(Control(IDC_DIR6)), u"  Empty Folder");
    EXPECT_EQ(qvui::Selection(Control(IDC_DRIVE6)), u"c: [SYSTEM]");
    EXPECT_EQ(qvui::Text(Control(IDC_TEXT6)), u"c:\\Empty Folder\\");

    // Back to the drive's root: a folder that ends in a backslash gets no second one.
    ASSERT_TRUE(qvui::SelectIndex(Control(IDC_DIR6), 0));
    PressKey(Control(IDC_DIR6), VK_RETURN);
    EXPECT_EQ(qvui::Text(Control(IDC_TEXT6)), u"c:\\");

    auto place = [&] {
        RECT r = {};
        HWND list = Control(IDC_DIR6);
        qvui::RunOn(window_, [&] {
            GetWindowRect(list, &r);
            POINT corner = {r.left, r.top};
            ScreenToClient(GetParent(list), &corner);
            r = {corner.x, corner.y, corner.x + (r.right - r.left), 0};
        });
        return r;
    };
    const RECT start = place();
    EXPECT_EQ(start.left, 0);
    const std::pair<UINT, int> moves[] = {{VK_RIGHT, 1}, {VK_END, 10}, {VK_LEFT, 9}, {VK_HOME, 0}};
    for (const auto& move : moves) {
        // Named apart: clang 14 lets no lambda capture a structured binding.
        const UINT key = move.first;
        const int value = move.second;
        ASSERT_TRUE(qvui::Key(Control(IDC_HSCROLL6), key));
        HWND bar = Control(IDC_HSCROLL6);
        ASSERT_TRUE(Until([&] { return SendMessageW(bar, SBM_GETPOS, 0, 0) == value; })) << value;
        const RECT now = place();
        EXPECT_EQ(now.left, -10 * value);
        EXPECT_EQ(now.right - now.left, start.right - start.left + 10 * value);
    }
}

// The folder list walked as a person walks it: a click or an arrow key only highlights a folder,
// while the file list and the path box stay with the open one; Enter or a double click opens it.
TEST_F(MaintenanceTabTest, AFolderOpensOnEnterOrADoubleClickNotOnAClickOrAnArrow)
{
    WriteFile(u"C:\\Aa\\one.PRF", {1});
    WriteFile(u"C:\\Bb\\two.PRF", {2});
    StartOnTab(9);
    ASSERT_TRUE(qvui::Select(Control(IDC_DRIVE6), u"c:"));
    HWND folders = Control(IDC_DIR6);
    const std::u16string root = qvui::Text(Control(IDC_TEXT6));
    ASSERT_EQ(root, u"c:\\");
    const std::vector<std::u16string> rootRows = Rows(IDC_DIR6);
    const auto at = [&](const std::u16string& row) {
        return int(std::find(rootRows.begin(), rootRows.end(), row) - rootRows.begin());
    };
    ASSERT_EQ(at(u"  Bb"), at(u"  Aa") + 1);

    ASSERT_TRUE(qvui::Select(folders, u"  Aa"));
    PressKey(folders, VK_DOWN);
    EXPECT_EQ(qvui::Selection(folders), u"  Bb");
    EXPECT_EQ(qvui::Text(Control(IDC_TEXT6)), root);
    EXPECT_TRUE(Rows(IDC_FILE6).empty());
    EXPECT_EQ(Rows(IDC_DIR6), rootRows);

    PressKey(folders, VK_RETURN);
    EXPECT_EQ(Rows(IDC_DIR6), (std::vector<std::u16string>{u"c:\\", u"  Bb"}));
    EXPECT_EQ(Rows(IDC_FILE6), (std::vector<std::u16string>{u"two.PRF"}));
    EXPECT_EQ(qvui::Text(Control(IDC_TEXT6)), u"c:\\Bb\\two.PRF");

    // A double click on the drive's row goes back up.
    qvui::RunOn(window_, [&] {
        const int row = int(SendMessageW(folders, LB_GETITEMHEIGHT, 0, 0));
        SendMessageW(folders, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(8, row / 2));
    });
    EXPECT_EQ(Rows(IDC_DIR6), rootRows);
    EXPECT_EQ(qvui::Text(Control(IDC_TEXT6)), root);
}

// The user rights dialog: opened by an administrator with or without a printer, it shows the rights
// held, "閉じる" changes nothing, "設定" stores the ticked items (5 and 6 always as 0) and an empty
// choice removes USERTAB from the settings file.
TEST_F(MaintenanceTabTest, TheUserRightsDialogStoresTheTickedRights)
{
    StartOnTab(9);
    auto iniText = [] {
        std::ifstream ini(qvplat::HostPath(std::u16string(Main::MonitorIniFile.begin(), Main::MonitorIniFile.end())));
        return std::string((std::istreambuf_iterator<char>(ini)), {});
    };
    auto rights = [&] {
        std::string held;
        qvui::RunOn(window_, [&] {
            for (int item = 0; item < kUserRightsItems; ++item) held += char('0' + PROFILE::UserRights[item]);
        });
        return held;
    };
    auto open = [&] {
        PostMessageW(Control(IDC_CMD6_3), BM_CLICK, 0, 0);
        return qvui::WaitForWindowTitled(u"管理者設定");
    };
    auto close = [&](HWND form, int button) {
        EXPECT_TRUE(qvui::Click(qvui::FindControl(form, button)));
        EXPECT_TRUE(Until([&] { return !IsWindow(form); }));
    };
    qvui::RunOn(window_, [] {
        for (int item = 0; item < kUserRightsItems; ++item) PROFILE::UserRights[item] = 0;
        for (int item : {0, 5, 6, 11}) PROFILE::UserRights[item] = 1;
        PROFILE::WriteUserRights();
    });
    const std::string before = iniText();
    EXPECT_NE(before.find("USERTAB=056B"), std::string::npos) << before;

    HWND form = open();
    ASSERT_NE(form, nullptr);
    for (int item = 0; item < kUserRightsItems; ++item) {
        HWND box = qvui::FindControl(form, IDC_CHECK1_0 + item);
        if (item == 5 || item == 6) {
            EXPECT_EQ(box, nullptr) << item;
            continue;
        }
        EXPECT_EQ(qvui::Checked(box), item == 0 || item == 11) << item;
    }
    EXPECT_TRUE(qvui::Snapshot(form, Snapshots() + "/statusmonitor_user_rights.png"));
    EXPECT_TRUE(qvui::Tick(qvui::FindControl(form, IDC_CHECK1_0 + 12), true));
    close(form, IDC_ADMIN_CMD1_0 + 1);
    EXPECT_EQ(rights(), "1000011000010");
    EXPECT_EQ(iniText(), before);

    form = open();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(qvui::Checked(qvui::FindControl(form, IDC_CHECK1_0 + 12)));
    EXPECT_TRUE(qvui::Tick(qvui::FindControl(form, IDC_CHECK1_0 + 12), true));
    EXPECT_TRUE(qvui::Tick(qvui::FindControl(form, IDC_CHECK1_0 + 0), false));
    EXPECT_TRUE(qvui::Tick(qvui::FindControl(form, IDC_CHECK1_0 + 7), true));
    close(form, IDC_ADMIN_CMD1_0 + 0);
    EXPECT_EQ(rights(), "0000000100011");
    EXPECT_NE(iniText().find("USERTAB=7BC"), std::string::npos) << iniText();

    // No printer is needed; every box cleared removes the key.
    qvui::RunOn(window_, [] { Common::PrinterCount = 0; });
    form = open();
    ASSERT_NE(form, nullptr);
    for (int item : {7, 11, 12}) EXPECT_TRUE(qvui::Tick(qvui::FindControl(form, IDC_CHECK1_0 + item), false));
    close(form, IDC_ADMIN_CMD1_0 + 0);
    EXPECT_EQ(rights(), "0000000000000");
    EXPECT_EQ(iniText().find("USERTAB"), std::string::npos) << iniText();
}

// The command log dialog, opened as its hidden button would open it: the log of the printer is
// written into the chosen file after the questions (an existing file first asks to be replaced)
// and shown in Notepad, which gets the path as one argument; no log data or a failed write is
// said so and starts nothing.
TEST_F(MaintenanceTabTest, TheCommandLogIsWrittenAndShownInNotepad)
{
    // A Notepad of the system folder that notes each argument it was started with on a line.
    const std::string noted = qvplat::SysRoot() + "/notepad-arguments";
    const std::string notepad = qvplat::HostPath(u"C:\\Windows\\System32\\NOTEPAD");
    std::filesystem::create_directories(std::filesystem::path(notepad).parent_path());
    std::ofstream(notepad) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << noted << ".part'\n"
                           << "mv '" << noted << ".part' '" << noted << "'\n";
    chmod(notepad.c_str(), 0755);
    WriteFile(u"C:\\logs\\old log.txt", {'x'});
    StartOnTab(9);
    auto open = [&] {
        PostMessageW(Main::TabPage(9), WM_COMMAND, WPARAM(MAKELONG(IDC_CMD6_1, BN_CLICKED)), 0);
        return qvui::WaitForWindowTitled(u"コマンドログ");
    };
    auto starts = [] {
        std::ifstream log(qvplat::SysRoot() + "/.qv/process.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            if (line.find("NOTEPAD") != std::string::npos) lines.push_back(line.substr(line.find("line=") + 5));
        return lines;
    };
    auto logFile = [](const std::u16string& path) {
        std::ifstream file(qvplat::HostPath(path), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };

    HWND form = open();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(qvui::Selection(qvui::FindControl(form, IDC_DRIVE5)), u"z:");
    RECT list = {};
    GetWindowRect(qvui::FindControl(form, IDC_DIR5), &list);
    EXPECT_EQ(list.right - list.left, 140);  // 2100 twips
    EXPECT_TRUE(qvui::Snapshot(form, Snapshots() + "/statusmonitor_command_log.png"));
    ASSERT_TRUE(qvui::Select(qvui::FindControl(form, IDC_DRIVE5), u"c:"));
    ASSERT_TRUE(OpenFolder(qvui::FindControl(form, IDC_DIR5), u"  logs"));
    HWND path = qvui::FindControl(form, IDC_TEXT5);
    EXPECT_EQ(qvui::Text(path), u"c:\\logs\\old log.txt");

    // "No" to replacing the file, then "Cancel" to writing: the dialog stays as it was.
    ClearReceived();
    qvui::ScriptMessageBox({IDNO, 0, false});
    ASSERT_TRUE(qvui::Click(qvui::FindControl(form, IDC_CMD5_0)));
    EXPECT_EQ(LastBox(), u"すでに存在するファイルに上書きします。");
    qvui::ScriptMessageBox({IDYES, 0, false});
    qvui::ScriptMessageBox({IDCANCEL, 0, false});
    ASSERT_TRUE(qvui::Click(qvui::FindControl(form, IDC_CMD5_0)));
    EXPECT_EQ(LastBox(), u"ログデータをファイルに書き込みます。");
    EXPECT_TRUE(IsWindow(form));
    EXPECT_EQ(qvui::Text(path), u"c:\\logs\\old log.txt");
    EXPECT_EQ(logFile(u"C:\\logs\\old log.txt"), "x");
    EXPECT_TRUE(Received().empty());

    qvui::ScriptMessageBox({IDYES, 0, false});
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(qvui::FindControl(form, IDC_CMD5_0)));
    EXPECT_TRUE(Until([&] { return !IsWindow(form); }));
    EXPECT_EQ(logFile(u"C:\\logs\\old log.txt").rfind("QV-4100 command log", 0), 0u);
    EXPECT_EQ(starts(), (std::vector<std::string>{"NOTEPAD.exe \"c:\\logs\\old log.txt\""}));
    ASSERT_TRUE(Until([&] { return std::filesystem::exists(noted); }));
    EXPECT_EQ(logFile(qvplat::WindowsPath(noted)), "c:\\logs\\old log.txt\n");

    // A printer without log data, then a file that cannot be written: said so, no Notepad.
    const struct {
        bool logged;
        std::u16string typed, message;
        UINT icon;
    } unshown[] = {{false, u" c:\\logs\\new.LOG ", u"ログデータがありません。", 0},
                   {true, u"c:\\nowhere\\x.LOG", u"ログデータを取得できません。", MB_ICONEXCLAMATION}};
    for (const auto& u : unshown) {
        if (!u.logged) Model().ClearCommandLog();
        form = open();
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(qvui::Type(qvui::FindControl(form, IDC_TEXT5), u.typed));
        qvui::ResetResponder();
        qvui::ScriptMessageBox({IDOK, 0, false});
        ASSERT_TRUE(qvui::Click(qvui::FindControl(form, IDC_CMD5_0)));
        EXPECT_TRUE(Until([&] { return !IsWindow(form); }));
        ASSERT_EQ(qvui::MessageBoxes().size(), 2u);
        EXPECT_EQ(qvui::MessageBoxes()[0].text, u"ログデータをファイルに書き込みます。");
        EXPECT_EQ(LastBox(), u.message);
        EXPECT_EQ(LastIcon(), u.icon);
    }
    EXPECT_FALSE(std::filesystem::exists(qvplat::HostPath(u"C:\\logs\\new.LOG")));
    EXPECT_EQ(starts().size(), 1u);

    // "キャンセル" closes it; without a printer it does not open.
    form = open();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(qvui::Click(qvui::FindControl(form, IDC_CMD5_0 + 1)));
    EXPECT_TRUE(Until([&] { return !IsWindow(form); }));
    qvui::ResetResponder();
    qvui::RunOn(window_, [] { Common::PrinterCount = 0; });
    qvui::RunOn(window_, [] { Main::TabButton(9, 1); });
    EXPECT_EQ(LastBox(), kNoPrinter);
    EXPECT_EQ(qvui::MessageBoxes().size(), 1u);
}

}  // namespace
