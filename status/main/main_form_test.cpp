// The status monitor as its user meets it, against the emulated USB printer: the window and its
// tabs, the refresh before a tab shows, the confirmations and the warning without a printer, the
// tray icon and its menu, the poll that brings a printer fault onto the status tab, and pictures
// of the window.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "commctrl.h"
#include "profile.h"
#include "res/condition_set.h"
#include "res/other.h"
#include "res/printer_select.h"
#include "window_fixture.h"

namespace {

TEST_F(MainFormTest, TabsConfirmationsAndTheTray)
{
    ASSERT_NE(Start(), nullptr);
    EXPECT_TRUE(IsWindowVisible(window_));
    EXPECT_EQ(qvui::Text(Item(IDC_LABEL0_1)), u"レディ");
    EXPECT_EQ(Status_Display::PrinterPicture, "\\P_READY.gif");
    EXPECT_EQ(PageColour(), 0xC0FFC0u);
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_main.png"));

    // Choosing a tab runs the refresh sequence, which reads the tab's pages.
    ClearReceived();
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), 1));
    EXPECT_EQ(Main::ShownTab, 1);
    EXPECT_EQ(PageReads(), (std::vector<std::pair<int, int>>{{0x1A, 0x28}, {0x1A, 0x2A}}));

    // "表示" asks first; Cancel reads nothing, OK refreshes.
    ClearReceived();
    qvui::ScriptMessageBox({IDCANCEL, 0, false});
    ASSERT_TRUE(qvui::Click(Item(IDC_CMD_SHOW)));
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(qvui::MessageBoxes()[0].text, u"プリンターの設定を表示します。");
    EXPECT_EQ(qvui::MessageBoxes()[0].caption, Main::kBoxCaption);
    EXPECT_EQ(qvui::MessageBoxes()[0].type, UINT(MB_OKCANCEL | MB_ICONQUESTION));
    EXPECT_TRUE(PageReads().empty());
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(Item(IDC_CMD_SHOW)));
    EXPECT_EQ(PageReads().size(), 2u);
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(Item(IDC_CMD_SET)));
    EXPECT_EQ(qvui::MessageBoxes().back().text, u"プリンターの設定を変更します。");

    // The tray: the icon with its tip, the menu only while the window is hidden.
    const auto icons = qvui::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].callbackMessage, 0x200u);
    // The program's own icon.
    EXPECT_EQ(icons[0].icon, LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_STATUSTOOL)));
    EXPECT_NE(icons[0].icon, LoadIconW(nullptr, IDI_INFORMATION));
    EXPECT_FALSE(icons[0].tip.empty());
    const size_t menus = qvui::PopupMenus().size();
    ASSERT_TRUE(qvui::ClickTrayIcon(WM_RBUTTONDOWN));
    EXPECT_EQ(qvui::PopupMenus().size(), menus);
    ASSERT_TRUE(qvui::Click(Item(IDC_CMDM)));
    EXPECT_FALSE(IsWindowVisible(window_));
    qvui::ScriptPopupMenu(IDM_OPEN);
    ASSERT_TRUE(qvui::ClickTrayIcon(WM_RBUTTONDOWN));
    ASSERT_EQ(qvui::PopupMenus().size(), menus + 1);
    const qvui::PopupMenuRecord menu = qvui::PopupMenus().back();
    EXPECT_EQ(menu.items, (std::vector<std::u16string>{u"開く(&O)", u"", u"バージョン情報(&A)"}));
    EXPECT_EQ(menu.defaultItem, 0);
    // "開く" opens the window on the status tab.
    EXPECT_TRUE(Until([] { return Main::WindowVisible(); }));
    EXPECT_EQ(Main::SelectedTab(), 0);

    // The close box asks; No leaves the program and its icon running, Yes ends it.
    qvui::ScriptMessageBox({IDNO, 0, false});
    PostMessageW(window_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(Until([] {
        return !qvui::MessageBoxes().empty() && qvui::MessageBoxes().back().text == u"プログラムを終了します。";
    }));
    EXPECT_EQ(qvui::TrayIcons().size(), 1u);
    qvui::ScriptMessageBox({IDYES, 0, false});
    PostMessageW(window_, WM_CLOSE, 0, 0);
    ASSERT_EQ(run_.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(run_.get(), 0);
    EXPECT_TRUE(qvui::TrayIcons().empty());
    // Closed by the user, the administrator's choice of printer is saved, in the case's own
    // system root.
    const std::string iniHost =
        qvplat::HostPath(std::u16string(Main::MonitorIniFile.begin(), Main::MonitorIniFile.end()));
    EXPECT_EQ(iniHost.rfind(root_.Path(), 0), 0u) << iniHost;
    std::ifstream ini(iniHost);
    const std::string text((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_NE(text.find("PRINTER="), std::string::npos) << text;
}

TEST_F(MainFormTest, ButtonsWarnWithoutAPrinter)
{
    printer_.reset();
    ASSERT_NE(Start(), nullptr);
    EXPECT_EQ(qvui::Text(Item(IDC_LABEL0_1)), kNoPrinter);
    // The caption shows whole: its lines, broken as the label draws them, fit the label.
    qvui::RunOn(window_, [this] {
        HWND label = Item(IDC_LABEL0_1);
        RECT client = {};
        GetClientRect(label, &client);
        HDC dc = GetDC(label);
        HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
        // The label breaks its line where the next character would not fit.
        int lines = 1;
        LONG lineHeight = 0;
        std::u16string line;
        for (char16_t c : std::u16string(kNoPrinter)) {
            SIZE size = {};
            const std::u16string longer = line + c;
            GetTextExtentPoint32W(dc, longer.c_str(), int(longer.size()), &size);
            lineHeight = std::max(lineHeight, size.cy);
            if (size.cx > client.right && !line.empty()) {
                ++lines;
                line = std::u16string(1, c);
            } else {
                line = longer;
            }
        }
        SelectObject(dc, previous);
        ReleaseDC(label, dc);
        EXPECT_GT(lineHeight, 0);
        EXPECT_LE(lines * lineHeight, client.bottom) << lines << " lines";
    });
    EXPECT_EQ(PageColour(), 0xFFC0FFu);
    EXPECT_TRUE(Status_Display::RibbonPicture.empty());
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), 2));
    ASSERT_TRUE(qvui::Click(Item(IDC_CMD_SHOW)));
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), 9));
    ASSERT_TRUE(qvui::Click(Item(IDC_CMD6_0)));
    // The user-rights dialog needs no printer.
    PostMessageW(Item(IDC_CMD6_3), BM_CLICK, 0, 0);
    HWND rights = qvui::WaitForWindowTitled(u"管理者設定");
    ASSERT_NE(rights, nullptr);
    ASSERT_TRUE(qvui::Click(qvui::FindControlByText(rights, u"閉じる")));
    ASSERT_TRUE(Until([&] { return !IsWindow(rights); }));
    const auto boxes = qvui::MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.text, kNoPrinter);
        EXPECT_EQ(box.type, UINT(MB_OK | MB_ICONEXCLAMATION));
    }
}

TEST_F(MainFormTest, ThePollBringsAFaultOntoTheStatusTab)
{
    ASSERT_NE(Start(u"-s"), nullptr);
    EXPECT_FALSE(IsWindowVisible(window_));
    Model().SetPrinterError(qvemu::senses::kCardLoadFailure);
    // A fault brings the hidden window up on the status tab.
    ASSERT_TRUE(Until([] { return Main::WindowVisible(); }));
    ASSERT_TRUE(Until([this] { return qvui::Text(Item(IDC_LABEL0_1)).rfind(u"プリンターエラー(", 0) == 0; }));
    EXPECT_EQ(Main::SelectedTab(), 0);
    EXPECT_EQ(Status_Display::PrinterPicture, "\\P_ERROR.gif");
    EXPECT_EQ(Status_Display::PrinterTextColor, RGB(0xFF, 0, 0));
    EXPECT_EQ(PageColour(), 0xFFC0FFu);
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_status_fault.png"));

    // Mended, the next poll shows the printer ready again.
    Model().SetPrinterError(std::nullopt);
    ASSERT_TRUE(Until([this] { return qvui::Text(Item(IDC_LABEL0_1)) == u"レディ"; }));
    EXPECT_EQ(PageColour(), 0xC0FFC0u);
}

}  // namespace

namespace {

struct DrawCase {
    const char* name;
    INT16 printers;
    INT32 code, detail;
    INT16 laminatorUnit;
    INT32 laminatorCode, laminatorDetail;
    const char16_t* captionStart;
    const char* picture;
    const char* laminatorPicture;
    DWORD pageColour;
};

TEST_F(MainFormTest, TheStatusTabDrawsTheStoredValues)
{
    ASSERT_NE(Start(), nullptr);
    HoldPoll();  // the poll would read the printer again
    const INT32 cardOut = INT32(0xFEFD3000u);
    const DrawCase cases[] = {
        {"no printer", 0, 0, 0, 1, 0, 0, kNoPrinter, "\\P_ERROR.gif", "", 0xFFC0FF},
        {"printing", 1, 0, 61, 0, 0, 0, u"印刷中", "\\P_RUN.gif", "", 0xFFFFC0},
        {"ready", 1, 0, 0, 0, 0, 0, u"レディ", "\\P_READY.gif", "", 0xC0FFC0},
        {"card out", 1, cardOut, 0, 0, 0, 0, u"プリンターエラー(0102D000) :\rカードがなくなりました。", "\\P_ERROR.gif",
         "", 0xFFC0FF},
        {"laminating beside a ready printer", 1, 0, 0, 1, 0, 18, u"レディ", "\\P_READY.gif", "\\L_RUN.gif", 0xFFFFC0},
        {"laminator fault", 1, 0, 0, 2, cardOut, 0, u"レディ", "\\P_READY.gif", "\\L_ERROR.gif", 0xFFC0FF},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string caption;
        qvui::RunOn(window_, [&] {
            Common::PrinterCount = c.printers;
            Common::LastStatusCode = c.code;
            Common::LastStatusDetail = c.detail;
            Common::Identity.LaminatorUnit = c.laminatorUnit;
            Common::LaminatorStatusCode = c.laminatorCode;
            Common::LaminatorStatusDetail = c.laminatorDetail;
            Status_Display::ShowStatus();
        });
        EXPECT_EQ(qvui::Text(Item(IDC_LABEL0_1)).rfind(c.captionStart, 0), 0u) << qvui::Text(Item(IDC_LABEL0_1)).size();
        EXPECT_EQ(Status_Display::PrinterPicture, c.picture);
        EXPECT_EQ(Status_Display::LaminatorPicture, c.laminatorPicture);
        EXPECT_EQ(qvui::Visible(Item(IDC_PIC0_5, false)), *c.laminatorPicture != 0);
        EXPECT_EQ(PageColour(), c.pageColour);
    }
    // The last case's printer is ready: blue; without a printer the text is red.
    EXPECT_EQ(Status_Display::PrinterTextColor, RGB(0, 0, 0xFF));
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_status_laminator_fault.png"));
}

TEST_F(MainFormTest, TheMediaPanelAndTheJobLists)
{
    ASSERT_NE(Start(), nullptr);
    HoldPoll();
    auto draw = [this](const std::function<void(PrinterValues&)>& set) {
        qvui::RunOn(window_, [&] {
            Common::PrinterCount = 1;
            Common::LastStatusCode = Common::LastStatusDetail = 0;
            set(Common::Values);
            Status_Display::ShowStatus();
        });
    };
    RECT bar = {};
    GetClientRect(Item(IDC_PIC0_1), &bar);
    const int usable = bar.right * 15 - 60;

    draw([](PrinterValues& v) {
        v.InkLevel = 25;
        v.FilmLevel = 10;
        v.InkRibbonType = 3;
        v.CleaningCount = 999;
        v.InkRibbonCount = 125;
    });
    EXPECT_EQ(qvui::Text(Item(IDC_LABEL0_3_0)), u"50");
    EXPECT_EQ(Status_Display::InkFillTwips, int(std::nearbyint(usable / 2.0)));
    EXPECT_EQ(qvui::Text(Item(IDC_LABEL0_4_0)), u"100");
    EXPECT_EQ(Status_Display::RibbonPicture, "\\K.gif");
    EXPECT_EQ(qvui::Text(Item(IDC_LABEL0_5_1)), u" 125");
    EXPECT_EQ(Status_Display::StatusPagePath, Main::ProgramFolder + "\\LOGO.gif");

    for (INT16 level : {INT16(51), INT16(-1)}) {
        draw([&](PrinterValues& v) {
            v.InkLevel = level;
            v.InkRibbonType = 252;
            v.CleaningCount = 1000;
        });
        EXPECT_EQ(Status_Display::InkFillTwips, -1);
        EXPECT_EQ(qvui::Text(Item(IDC_LABEL0_3_0)), u"");
        EXPECT_EQ(Status_Display::RibbonPicture, "\\INKUNK.gif");
        EXPECT_EQ(Status_Display::StatusPagePath, Main::ProgramFolder + "\\CLEANING.gif");
    }
    // The page loaded is the one named, and its colour is set again after the load.
    EXPECT_EQ(std::u16string(
                  reinterpret_cast<const char16_t*>(SendMessageW(Item(IDC_WEBBROWSER1, false), HVM_GETLOCATION, 0, 0))),
              std::u16string(Status_Display::StatusPagePath.begin(), Status_Display::StatusPagePath.end()));
    EXPECT_EQ(PageColour(), 0xC0FFC0u);

    // Three jobs, the operator picks the second: the next drawing keeps the choice.
    auto jobs = [](int n) {
        Common::Owners.JobOwnerCount = INT16(n);
        Common::Owners.JobOwnerNames.clear();
        Common::Owners.JobDocumentNames.clear();
        for (int e = 0; e < n; ++e) {
            Common::Owners.JobOwnerNames.push_back(u"user" + std::u16string(1, char16_t(u'0' + e)));
            Common::Owners.JobDocumentNames.push_back(u"card" + std::u16string(1, char16_t(u'0' + e)));
        }
    };
    draw([&](PrinterValues&) { jobs(3); });
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_COMBO2_1), 1));
    EXPECT_EQ(qvui::Selection(Item(IDC_COMBO2_0)), u"user1");
    draw([&](PrinterValues&) {});
    EXPECT_EQ(qvui::Selection(Item(IDC_COMBO2_1)), u"card1");
    draw([&](PrinterValues&) { jobs(2); });
    EXPECT_EQ(qvui::Selection(Item(IDC_COMBO2_1)), u"card0");
    draw([&](PrinterValues&) { jobs(0); });
    EXPECT_FALSE(qvui::Enabled(Item(IDC_COMBO2_0)));
}

TEST_F(MainFormTest, EveryTenthTickPollsAndTheTrayOpensTheWindow)
{
    ASSERT_NE(Start(u"-S"), nullptr);
    HoldPoll();
    qvui::RunOn(window_, [] {
        Main::PollTicks = 0;
    });
    auto statusReads = [this] {
        int n = 0;
        for (const auto& r : Received())
            n += r.command.cdb[0] == 0x00;  // TEST UNIT READY opens each poll
        return n;
    };
    ClearReceived();
    for (int tick = 1; tick < 10; ++tick)
        qvui::RunOn(window_, [] { Main::Poll(); });
    EXPECT_EQ(statusReads(), 0);
    qvui::RunOn(window_, [] { Main::Poll(); });
    EXPECT_EQ(statusReads(), 1);
    EXPECT_EQ(Main::PollTicks, 0);

    // Hidden in the tray: a double click opens the window on the status tab.
    EXPECT_FALSE(Main::WindowVisible());
    ASSERT_TRUE(qvui::ClickTrayIcon(WM_LBUTTONDBLCLK));
    EXPECT_TRUE(Main::WindowVisible());
    EXPECT_EQ(Main::SelectedTab(), 0);
    EXPECT_EQ(qvui::Text(Item(IDC_LABEL0_1)), u"レディ");
}

TEST_F(MainFormTest, ASystemShutdownEndsWithoutAskingOrSaving)
{
    ASSERT_NE(Start(), nullptr);
    const std::string ini = qvplat::HostPath(std::u16string(Main::MonitorIniFile.begin(), Main::MonitorIniFile.end()));
    std::filesystem::remove(ini);
    PostMessageW(window_, 0x0016 /* WM_ENDSESSION */, TRUE, 0);
    ASSERT_EQ(run_.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(run_.get(), 0);
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    EXPECT_TRUE(qvui::TrayIcons().empty());
    EXPECT_FALSE(std::filesystem::exists(ini));
}

}  // namespace

// The properties tab shows what the identification and the log read found, and only the
// values it can name.
TEST_F(MainFormTest, ThePropertiesTabShowsTheIdentificationAndTheCounters)
{
    qvemu::PrinterUnits units;
    units.magneticEncoder = 2;
    units.contactlessIc = false;
    units.securityLock = true;
    units.extraUnit = 1;  // the contact IC reader
    Model().SetUnits(units);
    ASSERT_NE(Start(), nullptr);
    HoldPoll();
    qvui::RunOn(window_, [] {
        // Stale counters: the tab's read must replace them with the printer's.
        Common::Values.IssueCount = Common::Values.ErrorCount = Common::Values.HeadPrintCount = 77;
    });
    auto label = [](int n) { return qvui::Text(GetDlgItem(Main::TabPage(5), IDC_LABEL5_0 + n)); };
    ClearReceived();
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), 5));
    std::vector<std::u16string> versions;
    qvui::RunOn(window_, [&] {
        for (const std::string* v : {&Common::Identity.PrinterVersion, &Common::Identity.ConfigVersion,
                                     &Common::Identity.TableVersion, &Common::Identity.LaminatorVersion})
            versions.push_back(u" " + std::u16string(v->begin(), v->end()));
    });
    EXPECT_NE(versions[0], u" ");
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(label(n), versions[size_t(n - 2)]) << n;
    const std::pair<int, std::u16string> shown[] = {
        {6, u"JIS"}, {7, u"ISO"}, {8, u"なし"}, {9, u"あり"}, {10, u"あり"}, {11, u"なし"}, {30, u"あり"},
        {31, u"あり"}, {32, u" 0"}, {34, u" 0"}, {36, u" 0"}, {12, u" 0"}, {13, u" 0"}};
    for (const auto& [n, text] : shown) EXPECT_EQ(label(n), text) << n;
    EXPECT_EQ(PageReads(), (std::vector<std::pair<int, int>>{{0x1A, 0x28}}));
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_properties.png"));

    // Unknown encoder and laminator values leave their labels; a negative counter has no blank.
    qvui::RunOn(window_, [] {
        Common::Identity.MagEncoderUnit = 3;
        Common::Identity.LaminatorUnit = 3;
        Common::Identity.ContactlessIcUnit = 5;
        Common::Identity.PrinterVersion.clear();
        Common::Values.IssueCount = 1250;
        Common::Values.ErrorCount = -3;
        Printer_Property::ShowProperties();
    });
    EXPECT_EQ(label(6), u"JIS");
    EXPECT_EQ(label(31), u"あり");
    EXPECT_EQ(label(8), u"あり");
    EXPECT_EQ(label(2), u" ");
    EXPECT_EQ(label(32), u" 1250");
    EXPECT_EQ(label(36), u"-3");

    // Without a printer every value label is emptied, the captions stay.
    qvui::RunOn(window_, [] {
        ForgetPrinter();
        Printer_Property::ShowProperties();
    });
    for (int n : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 30, 31, 32, 34, 36, 12, 13}) EXPECT_EQ(label(n), u"") << n;
    EXPECT_EQ(qvui::Text(GetDlgItem(Main::TabPage(5), IDC_CAPTION5_0 + 2)), u"プリンター");
}

// The media tab shows the ribbon the printer reports and the media in use, and writes the film
// and thickness to the printer while the material stays with the status monitor.
TEST_F(MainFormTest, TheMediaTabShowsTheRibbonAndWritesTheMedia)
{
    Model().SetRibbonKind(6);
    ASSERT_NE(Start(), nullptr);
    HoldPoll();
    qvui::RunOn(window_, [] {
        Common::Values.CardType = 2;
    });
    auto page = [](int id) { return GetDlgItem(Main::TabPage(4), id); };
    auto selected = [&](int n) { return int(SendMessageW(page(IDC_COMBO4_0 + n), CB_GETCURSEL, 0, 0)); };
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), 4));
    EXPECT_EQ(qvui::Text(page(IDC_LABEL4_0)), u" K-UV-K");
    INT32 count = 0;
    std::string batch;
    INT16 film = 0, thickness = 0;
    qvui::RunOn(window_, [&] {
        count = Common::Values.InkRibbonCount;
        batch = Common::Values.InkRibbonBatch;
        film = Common::Values.FilmType;
        thickness = Common::Values.CardThickness;
    });
    const std::string countText = " " + std::to_string(count);
    EXPECT_EQ(qvui::Text(page(IDC_LABEL4_0 + 1)), std::u16string(countText.begin(), countText.end()));
    std::u16string batchText = u" ";
    for (char c : batch) batchText += char16_t(static_cast<unsigned char>(c));
    EXPECT_EQ(qvui::Text(page(IDC_LABEL4_0 + 2)), batchText);
    EXPECT_EQ(selected(0), 2);  // HR-PET-G
    // A value the list cannot show leaves it without a choice.
    auto entry = [](INT16 value) { return value == 0 ? 0 : value == 2 ? 1 : -1; };
    EXPECT_EQ(selected(1), entry(film)) << film;
    EXPECT_EQ(selected(2), entry(thickness)) << thickness;
    EXPECT_TRUE(qvui::Snapshot(window_, Snapshots() + "/statusmonitor_media.png"));

    // Choosing PET-G, the thin cards and the 750 film and applying: the material recolours the
    // grids and is saved, the film and thickness reach the printer's page.
    qvui::RunOn(window_, [&] {
        SendMessageW(page(IDC_COMBO4_0), CB_SETCURSEL, 1, 0);
        SendMessageW(page(IDC_COMBO4_0 + 1), CB_SETCURSEL, 1, 0);
        SendMessageW(page(IDC_COMBO4_0 + 2), CB_SETCURSEL, 1, 0);
    });
    ClearReceived();
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(page(IDC_CMD_SET)));
    EXPECT_EQ(qvui::MessageBoxes().back().text, u"プリンターの設定を変更します。");
    bool selected28 = false;
    for (const auto& r : Received()) selected28 |= r.command.cdb[0] == 0x15;
    EXPECT_TRUE(selected28);
    qvui::RunOn(window_, [&] {
        EXPECT_EQ(Common::Values.CardType, 1);
        Common::Values.FilmType = Common::Values.CardThickness = 0;
        Common::ReadTabData();
        film = Common::Values.FilmType;
        thickness = Common::Values.CardThickness;
    });
    EXPECT_EQ(film, 2);
    EXPECT_EQ(thickness, 2);
    std::ifstream ini(qvplat::HostPath(std::u16string(Main::MonitorIniFile.begin(), Main::MonitorIniFile.end())));
    const std::string text((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_NE(text.find("CARDTYPE=1"), std::string::npos) << text;

    // Without a printer the labels are empty and the lists show nothing and are shut.
    qvui::RunOn(window_, [] {
        ForgetPrinter();
        Media_Detail::ShowSettings();
    });
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(qvui::Text(page(IDC_LABEL4_0 + n)), u"") << n;
        EXPECT_EQ(selected(n), -1) << n;
        EXPECT_FALSE(IsWindowEnabled(page(IDC_COMBO4_0 + n))) << n;
    }
}

namespace {

// Puts values into the printer's page 28h as a host would (select layout offsets).
void SetSettingsPage(qvemu::PrinterModel& model, const std::vector<std::pair<size_t, uint8_t>>& bytes)
{
    std::vector<uint8_t> data(32, 0xFF);
    data[0] = 0x28;
    data[1] = 0x1E;
    for (const auto& [at, value] : bytes)
        data[at] = value;
    auto lock = model.Lock();
    model.ModeSelect(0x28, true, data);
}

// Answers the first MODE SELECT busy, as a printer that is just finishing a card does, after
// running `atBusy`.
class BusyOnFirstSelect : public qvemu::UsbCommandHandler {
public:
    BusyOnFirstSelect(std::shared_ptr<qvemu::UsbCommandHandler> inner, qvemu::PrinterModel& model,
                      std::function<void()> atBusy)
        : inner_(std::move(inner)), model_(model), atBusy_(std::move(atBusy))
    {
    }
    qvemu::UsbCommandResult Execute(const qvemu::UsbCommand& command) override
    {
        if (command.cdb[0] == 0x15 && armed_.exchange(false)) {
            atBusy_();
            // A failed status whose sense says busy, as the printer itself answers.
            auto lock = model_.Lock();
            model_.SetPendingSense(qvemu::senses::kNotReadyBusy);
            qvemu::UsbCommandResult busy;
            busy.status = 0x08;
            return busy;
        }
        return inner_->Execute(command);
    }

private:
    std::shared_ptr<qvemu::UsbCommandHandler> inner_;
    qvemu::PrinterModel& model_;
    std::function<void()> atBusy_;
    std::atomic<bool> armed_{true};
};

// While a write waits for the printer and retries, a key that turns the tab leaves it where it is
// and a click on "表示" waits for the write: the retried write sends the settings the tab holds,
// not the bytes of a page read meanwhile, and the page is read only afterwards.
TEST_F(MainFormTest, AClickDuringAWriteStartsNoOtherPrinterOperation)
{
    SetSettingsPage(Model(), {{4, 3}, {5, 2}, {6, 3}, {13, 5}, {17, 1}, {23, 4}});
    ASSERT_NO_FATAL_FAILURE(StartOnTab(2));
    HWND tabs = Item(IDC_SSTAB1);
    HWND show = GetDlgItem(Main::TabPage(2), IDC_CMD_SHOW);
    bool answered = false;
    Emulator().SetUsbHandler(std::make_shared<BusyOnFirstSelect>(printer_->observer, Model(), [&, tabs, show] {
        // Handed to the window's thread while the write is under way; bounded only so that a
        // window that does not answer fails instead of waiting.
        answered = SendMessageTimeoutW(tabs, WM_KEYDOWN, VK_LEFT, 1, SMTO_NORMAL, 20000, nullptr) != 0 &&
                   SendMessageTimeoutW(show, BM_CLICK, 0, 0, SMTO_NORMAL, 20000, nullptr) != 0;
    }));
    ClearReceived();
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(GetDlgItem(Main::TabPage(2), IDC_CMD_SET)));
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    HoldPoll();

    EXPECT_TRUE(answered) << "the window did not answer during the write";
    EXPECT_EQ(Main::SelectedTab(), 2);
    EXPECT_EQ(Main::ShownTab, 2);
    // The two questions: no failure.
    ASSERT_EQ(qvui::MessageBoxes().size(), 2u);
    EXPECT_EQ(qvui::MessageBoxes()[1].text, u"プリンターの設定を表示します。");
    // Between the busy select and its retry nothing is read; after it, the page is.
    std::vector<uint8_t> sent;
    int selects = 0;
    bool readBetween = false, readAfter = false;
    for (const auto& r : Received()) {
        if (r.command.cdb[0] == 0x15) {
            sent = r.command.dataOut;
            ++selects;
        }
        if (r.command.cdb[0] == 0x1A) (selects == 1 ? readBetween : readAfter) |= selects > 0;
    }
    EXPECT_EQ(selects, 2);
    EXPECT_FALSE(readBetween);
    EXPECT_TRUE(readAfter);
    ASSERT_GE(sent.size(), 24u);
    EXPECT_EQ(sent[0], 0x28);
    EXPECT_EQ(sent[4], 3);
    EXPECT_EQ(sent[5], 2);
    EXPECT_EQ(sent[6], 3);
    EXPECT_EQ(sent[13], 5);
    EXPECT_EQ(sent[17], 1);
    EXPECT_EQ(sent[23], 4);
}

// Holds whoever passes it, once armed, until the test lets them go.
class Gate {
public:
    void Pass()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!holding_) return;
        ++held_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return !holding_; });
    }
    void Hold()
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        holding_ = true;
        held_ = 0;
    }
    // Waits (a guard only) until someone is held.
    bool Holds()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [this] { return held_ > 0; });
    }
    void Release()
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int held_ = 0;
};

// A printer that keeps its reply back while the gate holds (a printer that went away answers
// only when the host's time is up).
class HeldReplies : public qvemu::UsbCommandHandler {
public:
    explicit HeldReplies(std::shared_ptr<qvemu::UsbCommandHandler> inner) : inner_(std::move(inner)) {}
    qvemu::UsbCommandResult Execute(const qvemu::UsbCommand& command) override
    {
        gate.Pass();
        return inner_->Execute(command);
    }
    Gate gate;

private:
    std::shared_ptr<qvemu::UsbCommandHandler> inner_;
};

// The window with the printer's replies held back from the moment the tab is changed by a key
// straight into the queue, as the display gives it (the test driver's own actions wait until the
// window's thread is at rest).
class HeldReplyTest : public MainFormTest {
protected:
    void TearDown() override
    {
        // A failure must not leave the printer holding when the window is closed.
        if (held_) held_->gate.Release();
        MainFormTest::TearDown();
    }
    void ChangeTabWhileHeld()
    {
        ASSERT_NE(Start(), nullptr);
        HoldPoll();
        held_ = std::make_shared<HeldReplies>(printer_->observer);
        Emulator().SetUsbHandler(held_);
        qvui::RunOn(window_, [] { SetWindowTextW(Caption(), u"?"); });
        ClearReceived();
        held_->gate.Hold();
        ASSERT_TRUE(PostMessageW(Item(IDC_SSTAB1), WM_KEYDOWN, VK_RIGHT, 1));
        ASSERT_TRUE(held_->gate.Holds());
    }
    // The window on tab `tab` with the printer's replies held back from its next poll (the only
    // thing that asks the printer meanwhile).
    void PollWhileHeld(int tab = 0)
    {
        ASSERT_NE(Start(), nullptr);
        if (tab != 0) {
            ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), tab));
        }
        held_ = std::make_shared<HeldReplies>(printer_->observer);
        Emulator().SetUsbHandler(held_);
        qvui::RunOn(window_, [] { SetWindowTextW(Caption(), u"?"); });
        ClearReceived();
        held_->gate.Hold();
        ASSERT_TRUE(held_->gate.Holds());
    }
    // Closed while the reply is held, the window goes at once; the program ends when the read
    // does, and then saves the printer chosen.
    void ExpectClosedWhileHeld()
    {
        qvui::ScriptMessageBox({IDYES, 0, false});
        PostMessageW(window_, WM_CLOSE, 0, 0);
        bool gone = false;
        for (int i = 0; i < 3000 && !gone; ++i) {
            gone = FindWindowW(nullptr, kCaption) == nullptr;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        held_->gate.Release();
        EXPECT_TRUE(gone) << "the window stayed while the printer held its reply";
        ASSERT_EQ(run_.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(run_.get(), 0);
        EXPECT_TRUE(qvui::TrayIcons().empty());
        std::ifstream ini(qvplat::HostPath(std::u16string(Main::MonitorIniFile.begin(), Main::MonitorIniFile.end())));
        const std::string text((std::istreambuf_iterator<char>(ini)), {});
        EXPECT_NE(text.find("PRINTER="), std::string::npos) << text;
    }
    // A caption of the tab the key turns to, which only the printer's reply fills.
    static HWND Caption() { return GetDlgItem(Main::TabPage(1), IDC_LABEL1_3_0 + 3); }

    std::shared_ptr<HeldReplies> held_;
};

// While the reply is held the window answers (and so paints); once it comes, the tab shows what
// the printer holds.
TEST_F(HeldReplyTest, TheWindowAnswersWhileAChangeOfTabWaitsForThePrinter)
{
    ChangeTabWhileHeld();
    // Asked of the window's thread, bounded only so that a window that does not answer fails
    // instead of waiting with it.
    DWORD_PTR shown = 0;
    const bool answered = SendMessageTimeoutW(Item(IDC_SSTAB1), TCM_GETCURSEL, 0, 0, SMTO_NORMAL, 20000, &shown) != 0;
    if (answered) {
        EXPECT_EQ(shown, 1u);
        EXPECT_TRUE(IsWindowVisible(Main::TabPage(1)));
        WCHAR text[8] = {};
        EXPECT_TRUE(SendMessageTimeoutW(Caption(), WM_GETTEXT, 8, LPARAM(text), SMTO_NORMAL, 20000, nullptr));
        EXPECT_EQ(std::u16string(text), u"?");  // nothing read yet
    }
    held_->gate.Release();
    EXPECT_TRUE(answered) << "the window did not answer while the printer held its reply";
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay() && Main::ShownTab == 1; }));
    HoldPoll();
    EXPECT_EQ(PageReads(), (std::vector<std::pair<int, int>>{{0x1A, 0x28}, {0x1A, 0x2A}}));
    EXPECT_NE(qvui::Text(Caption()), u"?");
    EXPECT_FALSE(qvui::Text(Caption()).empty());
}

TEST_F(HeldReplyTest, TheWindowClosesWhileAChangeOfTabWaitsForThePrinter)
{
    ChangeTabWhileHeld();
    ExpectClosedWhileHeld();
}

// Started with the printer holding its replies from the first, the window comes while they are
// held (as it comes with a printer that answers), says that it looks for printers and never that
// none is attached, for as long as the printer keeps its replies (past the search's time-outs
// too); the printer is listed once it answers.
TEST_F(HeldReplyTest, TheStartShowsTheWindowWhileThePrinterHoldsItsReplies)
{
    held_ = std::make_shared<HeldReplies>(printer_->observer);
    Emulator().SetUsbHandler(held_);
    held_->gate.Hold();
    run_ = std::async(std::launch::async, [] { return Main::Run(GetModuleHandleW(nullptr), u""); });
    ASSERT_TRUE(held_->gate.Holds());
    std::u16string panel, afterTimeOut;
    LRESULT rows = -1;
    bool stillLooking = false;
    {
        // The window's thread waits for the printer meanwhile: read without waiting for it to rest.
        const qvui::WhileAtWork atWork;
        window_ = qvui::WaitForWindowTitled(kCaption, 60000);
        if (window_ != nullptr) {
            panel = qvui::Text(GetDlgItem(window_, IDC_LABEL0_1));
            rows = SendMessageW(GetDlgItem(window_, IDC_COMBO0), CB_GETCOUNT, 0, 0);
            // The search's probe of the printer times out meanwhile: the printer is still looked
            // for, not absent (a guard, in real time).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!(stillLooking = Common::PrinterUnanswered.load()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            afterTimeOut = qvui::Text(GetDlgItem(window_, IDC_LABEL0_1));
        }
    }
    held_->gate.Release();
    ASSERT_NE(window_, nullptr) << "no window while the printer held its replies";
    EXPECT_EQ(panel, Status_Display::kSearching);
    EXPECT_EQ(rows, 0) << "a printer list that says there is none";
    EXPECT_TRUE(stillLooking);
    EXPECT_EQ(afterTimeOut, Status_Display::kSearching);

    ASSERT_TRUE(Until([] { return Main::DrawnStatus.printerCount == 1 && !Common::PauseUnderWay() && Common::PrinterCount == 1; }))
        << "the printer was not listed once it answered";
    EXPECT_EQ(qvui::Text(Item(IDC_COMBO0)), u"USB:Unit" + qv::Utf16FromUtf8(std::to_string(kIndex + 1)));
    EXPECT_NE(qvui::Text(Item(IDC_LABEL0_1)), Status_Display::kSearching);
}

// A tab chosen during the start's search, its strip scrolled to it and its page clicked, stays as
// the user left it once the printer answers: the tab the window started on is not chosen again,
// the strip not scrolled back (a click on where a tab was seen would land on another), and the
// folder list keeps its rows, its highlight and the path it showed; the tab's own refresh follows.
TEST_F(HeldReplyTest, ATabChosenDuringTheStartsSearchStaysAsTheUserLeftIt)
{
    held_ = std::make_shared<HeldReplies>(printer_->observer);
    Emulator().SetUsbHandler(held_);
    held_->gate.Hold();
    run_ = std::async(std::launch::async, [] { return Main::Run(GetModuleHandleW(nullptr), u""); });
    ASSERT_TRUE(held_->gate.Holds());
    HWND tabs = nullptr, folders = nullptr, path = nullptr;
    // Where the first tab lies, the folder list's rows and highlight, the path box.
    struct Seen {
        LONG firstTabLeft = 0;
        std::vector<std::u16string> rows;
        LRESULT highlighted = -1;
        std::u16string path;
    };
    auto look = [&] {
        Seen seen;
        qvui::RunOn(window_, [&] {
            RECT place = {};
            SendMessageW(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&place));
            seen.firstTabLeft = place.left;
            seen.highlighted = SendMessageW(folders, LB_GETCURSEL, 0, 0);
            for (int row = 0; row < int(SendMessageW(folders, LB_GETCOUNT, 0, 0)); ++row) {
                std::u16string text(size_t(SendMessageW(folders, LB_GETTEXTLEN, WPARAM(row), 0)) + 1, u'\0');
                SendMessageW(folders, LB_GETTEXT, WPARAM(row), reinterpret_cast<LPARAM>(text.data()));
                text.pop_back();
                seen.rows.push_back(text);
            }
        });
        seen.path = qvui::Text(path);
        return seen;
    };
    Seen before;
    bool searching = false;
    {
        const qvui::WhileAtWork atWork;
        window_ = qvui::WaitForWindowTitled(kCaption, 60000);
        if (window_ != nullptr) {
            tabs = GetDlgItem(window_, IDC_SSTAB1);
            // The strip's arrow, as the user clicks it to bring "その他" into view.
            for (int i = 0; i < 3; ++i)
                SendMessageTimeoutW(tabs, WM_HSCROLL, SB_LINERIGHT, 0, SMTO_NORMAL, 20000, nullptr);
            qvui::SelectIndex(tabs, 9);
            folders = qvui::FindControl(Main::TabPage(9), IDC_DIR6);
            path = qvui::FindControl(Main::TabPage(9), IDC_TEXT6);
            // A click on a folder only highlights it.
            qvui::SelectIndex(folders, 1);
            before = look();
            searching = held_->gate.Holds();
        }
    }
    held_->gate.Release();
    ASSERT_NE(window_, nullptr) << "no window while the printer held its replies";
    ASSERT_NE(folders, nullptr);
    EXPECT_TRUE(searching) << "the search had ended before the tab was chosen";
    EXPECT_LT(before.firstTabLeft, 0) << "the strip did not scroll";
    EXPECT_GT(before.rows.size(), 2u);
    EXPECT_EQ(before.highlighted, 1);

    // The window's own values are read only once no reads run apart from it.
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay() && Common::PrinterCount == 1 && Main::ShownTab == 9; }))
        << "the tab shown: " << Main::ShownTab;
    ASSERT_TRUE(qvui::Settle(window_));
    const Seen after = look();
    EXPECT_EQ(Main::SelectedTab(), 9);
    EXPECT_TRUE(qvui::Visible(Main::TabPage(9)));
    EXPECT_FALSE(qvui::Visible(Item(IDC_LABEL0_1))) << "the status tab shows through the page";
    EXPECT_EQ(after.firstTabLeft, before.firstTabLeft) << "the strip scrolled back";
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_EQ(after.highlighted, before.highlighted);
    EXPECT_EQ(after.path, before.path);
}

// The poll of a known printer that keeps its reply back: meanwhile the window answers, and
// "更新" asks its question at once (the search it starts waits for the poll); the reply, once it
// comes, is drawn.
TEST_F(HeldReplyTest, TheWindowAnswersWhileThePollWaitsForThePrinter)
{
    PollWhileHeld();
    Model().SetPrinterError(qvemu::senses::kCardLoadFailure);
    qvui::ScriptMessageBox({IDCANCEL, 0, false});
    // Asked of the window's thread straight, bounded only so that a window that does not answer
    // fails instead of waiting with it.
    const bool clicked = SendMessageTimeoutW(Item(IDC_CMD0_2), BM_CLICK, 0, 0, SMTO_NORMAL, 20000, nullptr) != 0;
    WCHAR text[16] = {};
    const bool answered =
        SendMessageTimeoutW(Item(IDC_LABEL0_1), WM_GETTEXT, 16, LPARAM(text), SMTO_NORMAL, 20000, nullptr) != 0;
    const size_t boxes = qvui::MessageBoxes().size();
    held_->gate.Release();
    EXPECT_TRUE(clicked && answered) << "the window did not answer while the poll waited for the printer";
    EXPECT_EQ(std::u16string(text), u"レディ");  // drawn only once the reply has come
    EXPECT_EQ(boxes, 1u);                        // the question, at once
    EXPECT_TRUE(Until([this] { return qvui::Text(Item(IDC_LABEL0_1)).rfind(u"プリンターエラー(", 0) == 0; }));
    EXPECT_TRUE(Until([] {
        for (const auto& box : qvui::MessageBoxes())
            if (box.text == u"接続しているプリンターを検索します。") return true;
        return false;
    }));
}

// A tab chosen meanwhile shows at once, and its own refresh follows the poll.
TEST_F(HeldReplyTest, TheWindowTurnsItsTabWhileThePollWaitsForThePrinter)
{
    PollWhileHeld();
    DWORD_PTR shown = 0;
    const bool turned =
        SendMessageTimeoutW(Item(IDC_SSTAB1), WM_KEYDOWN, VK_RIGHT, 1, SMTO_NORMAL, 20000, nullptr) != 0 &&
        SendMessageTimeoutW(Item(IDC_SSTAB1), TCM_GETCURSEL, 0, 0, SMTO_NORMAL, 20000, &shown) != 0;
    const bool pageShown = IsWindowVisible(Main::TabPage(1));
    WCHAR text[16] = {};
    SendMessageTimeoutW(GetDlgItem(window_, IDC_LABEL0_1), WM_GETTEXT, 16, LPARAM(text), SMTO_NORMAL, 20000, nullptr);
    held_->gate.Release();
    EXPECT_TRUE(turned) << "the window did not answer while the poll waited for the printer";
    EXPECT_EQ(std::u16string(text), u"レディ");  // the poll was still waiting
    EXPECT_EQ(shown, 1u);
    EXPECT_TRUE(pageShown);
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay() && Main::ShownTab == 1; }));
    HoldPoll();
    EXPECT_NE(qvui::Text(Caption()), u"?");
    EXPECT_EQ(Item(IDC_LABEL0_1), nullptr);  // the status tab's controls stay hidden
}

// A choice made on a page meanwhile (the address mode of the printer-selection tab) is made once
// the poll has ended instead of being lost.
TEST_F(HeldReplyTest, AChoiceMadeWhileThePollWaitsIsMadeAfterIt)
{
    PollWhileHeld(7);
    HWND address = GetDlgItem(Main::TabPage(7), IDC_TEXT7 + 1);
    const bool fixed = IsWindowEnabled(address) != FALSE;
    // The other mode's option, clicked as the mouse does.
    HWND option = GetDlgItem(Main::TabPage(7), IDC_OPTION7_2 + (fixed ? 0 : 1));
    const bool clicked = SendMessageTimeoutW(option, BM_CLICK, 0, 0, SMTO_NORMAL, 20000, nullptr) != 0;
    WCHAR text[16] = {};
    SendMessageTimeoutW(GetDlgItem(window_, IDC_LABEL0_1), WM_GETTEXT, 16, LPARAM(text), SMTO_NORMAL, 20000, nullptr);
    held_->gate.Release();
    EXPECT_TRUE(clicked) << "the window did not answer while the poll waited for the printer";
    EXPECT_EQ(std::u16string(text), u"レディ");  // the poll was still waiting
    EXPECT_TRUE(Until([&] { return (IsWindowEnabled(address) != FALSE) != fixed; }));
}

TEST_F(HeldReplyTest, TheWindowClosesWhileThePollWaitsForThePrinter)
{
    PollWhileHeld();
    ExpectClosedWhileHeld();
}

Gate& SearchGate()
{
    static Gate gate;
    return gate;
}

// The window without a printer, whose poll searches for one every two seconds, waiting for the
// network's answers: the search is held until the test releases it.
class SearchingTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        printer_.reset();
        Main::BeforeReadingApart = [] { SearchGate().Pass(); };
    }
    void TearDown() override
    {
        SearchGate().Release();
        MainFormTest::TearDown();
        Main::BeforeReadingApart = nullptr;
    }
    void StartAndHoldTheSearch(bool hidden)
    {
        ASSERT_NE(Start(), nullptr);
        if (hidden) {
            ASSERT_TRUE(qvui::Click(Item(IDC_CMDM)));
        }
        SearchGate().Hold();
        ASSERT_TRUE(SearchGate().Holds());
    }
};

// Meanwhile the window answers, a tab chosen shows at once, and "更新" asks its question at once
// (the search it starts would wait for the poll's).
TEST_F(SearchingTest, TheWindowAnswersTurnsItsTabAndKeepsAClick)
{
    StartAndHoldTheSearch(false);
    // Asked of the window's thread straight, bounded only so that a window that does not answer
    // fails instead of waiting with it.
    HWND tabs = Item(IDC_SSTAB1);
    qvui::ScriptMessageBox({IDCANCEL, 0, false});
    const bool clicked = SendMessageTimeoutW(Item(IDC_CMD0_2), BM_CLICK, 0, 0, SMTO_NORMAL, 20000, nullptr) != 0;
    const bool turned = SendMessageTimeoutW(tabs, WM_KEYDOWN, VK_RIGHT, 1, SMTO_NORMAL, 20000, nullptr) != 0;
    DWORD_PTR shown = 0;
    if (turned) SendMessageTimeoutW(tabs, TCM_GETCURSEL, 0, 0, SMTO_NORMAL, 20000, &shown);
    const bool pageShown = IsWindowVisible(Main::TabPage(1));
    const size_t boxes = qvui::MessageBoxes().size();
    SearchGate().Release();
    EXPECT_TRUE(clicked && turned) << "the window did not answer while the poll searched";
    EXPECT_EQ(shown, 1u);
    EXPECT_TRUE(pageShown);
    EXPECT_EQ(boxes, 1u);  // the question, at once

    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay() && Main::ShownTab == 1; }));
    EXPECT_EQ(Main::SelectedTab(), 1);
    ASSERT_TRUE(Until([] { return !qvui::MessageBoxes().empty(); }));
    EXPECT_EQ(qvui::MessageBoxes().back().text, u"接続しているプリンターを検索します。");
}

// A double click on the tray icon meanwhile opens the window once the search has ended.
TEST_F(SearchingTest, TheTrayIconKeepsADoubleClick)
{
    StartAndHoldTheSearch(true);
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_TRUE(SendMessageTimeoutW(Main::TrayWindow, Main::kTrayCallback, 0, WM_LBUTTONDBLCLK, SMTO_NORMAL, 20000, nullptr));
    SearchGate().Release();
    EXPECT_TRUE(Until([] { return Main::WindowVisible(); }));
}

// The actions that read the printer afresh without a sign of their own, each with the printer
// holding its reply: the tray's double click (opens the window on the status tab). Meanwhile the
// window answers and keeps another click (a second double click, a tab chosen, which shows at
// once); once the reply comes, what the action draws is what the printer holds. (A printer chosen
// in a list waits under the sign: ChosenPrinterTest.)
struct HeldAction {
    const char* name;
    int tab;     // the tab shown before; -1: the window hidden in the tray
    int marker;  // a control that only the action's reads fill
    void (*act)();
};

void PrintTo(const HeldAction& action, std::ostream* out)
{
    *out << action.name;
}

HWND TabSeven(int id)
{
    return GetDlgItem(Main::TabPage(7), id);
}

const HeldAction kHeldActions[] = {
    {"TrayDoubleClick", -1, IDC_LABEL0_1,
     [] { PostMessageW(Main::TrayWindow, Main::kTrayCallback, 0, WM_LBUTTONDBLCLK); }},
};

class HeldActionTest : public HeldReplyTest, public ::testing::WithParamInterface<HeldAction> {};

TEST_P(HeldActionTest, TheWindowAnswersWhileTheActionWaitsForThePrinter)
{
    const HeldAction& c = GetParam();
    ASSERT_NE(Start(), nullptr);
    if (c.tab < 0) {
        ASSERT_TRUE(qvui::Click(Item(IDC_CMDM)));
    } else {
        ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), c.tab));
    }
    HoldPoll();
    HWND marker = c.tab < 0 ? GetDlgItem(window_, c.marker) : TabSeven(c.marker);
    qvui::RunOn(window_, [marker] { SetWindowTextW(marker, u"?"); });
    held_ = std::make_shared<HeldReplies>(printer_->observer);
    Emulator().SetUsbHandler(held_);
    held_->gate.Hold();
    c.act();
    ASSERT_TRUE(held_->gate.Holds());

    // Asked of the window's thread straight, bounded only so that a window that does not answer
    // fails instead of waiting with it.
    WCHAR text[16] = {};
    const bool answered = SendMessageTimeoutW(marker, WM_GETTEXT, 16, LPARAM(text), SMTO_NORMAL, 20000, nullptr) != 0;
    bool kept = false;
    DWORD_PTR shown = 0;
    if (c.tab < 0) {
        kept = SendMessageTimeoutW(Main::TrayWindow, Main::kTrayCallback, 0, WM_LBUTTONDBLCLK, SMTO_NORMAL, 20000,
                                   nullptr) != 0;
    } else {
        HWND tabs = Item(IDC_SSTAB1);
        kept = SendMessageTimeoutW(tabs, WM_KEYDOWN, VK_RIGHT, 1, SMTO_NORMAL, 20000, nullptr) != 0 &&
               SendMessageTimeoutW(tabs, TCM_GETCURSEL, 0, 0, SMTO_NORMAL, 20000, &shown) != 0;
    }
    const bool pageShown = c.tab < 0 || IsWindowVisible(Main::TabPage(c.tab + 1));
    const bool visible = IsWindowVisible(window_);
    held_->gate.Release();
    EXPECT_TRUE(answered && kept) << "the window did not answer while the printer held its reply";
    EXPECT_EQ(std::u16string(text), u"?");  // nothing read yet
    if (c.tab < 0) {
        EXPECT_FALSE(visible);  // it opens on what the reads bring
    } else {
        EXPECT_EQ(shown, DWORD_PTR(c.tab + 1));
        EXPECT_TRUE(pageShown);
    }

    const int tabAfter = c.tab < 0 ? 0 : c.tab + 1;
    ASSERT_TRUE(Until([tabAfter] {
        return !Common::PauseUnderWay() && Main::WindowVisible() && Main::ShownTab == tabAfter;
    }));
    HoldPoll();
    const std::u16string drawn = qvui::Text(marker);
    EXPECT_NE(drawn, u"?");
    if (c.tab < 0) {
        EXPECT_EQ(drawn, u"レディ");
    } else {
        // Drawn from what was read: drawing the values again changes nothing.
        qvui::RunOn(window_, [] { PrinterSelect::ShowSettings(); });
        EXPECT_EQ(qvui::Text(marker), drawn);
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, HeldActionTest, ::testing::ValuesIn(kHeldActions),
                         [](const ::testing::TestParamInfo<HeldAction>& info) { return info.param.name; });

// The sign of a wait, known by its line.
HWND SignSaying(const std::u16string& line)
{
    return qvui::WaitForWindow([&line](HWND w) {
        HWND label = GetDlgItem(w, IDC_WAIT_LABEL1);
        return label != nullptr && qvui::Text(label) == line;
    });
}

// Clicks on buttons that act while the poll's read is held, after a change of tab that waits for
// that read: each is answered at once (the sign that the window waits for the printer, with its
// Cancel), none in silence; once the printer answers each asks its question, in their order, none
// dropped. Esc on the sign lets the kept clicks go, and says so by closing it.
TEST_F(HeldReplyTest, EveryClickDuringAHeldPollIsAnsweredAndNoneDropped)
{
    PollWhileHeld();
    const std::vector<int> clicks = {IDC_CMD_SHOW, IDC_CMD_SHOW, IDC_CMD_SHOW, IDC_CMD_SET, IDC_CMD_SHOW};
    for (size_t i = 0; i < clicks.size(); ++i)
        qvui::ScriptMessageBox({IDCANCEL, 0, false});
    std::vector<bool> answered;
    {
        const qvui::WhileAtWork atWork;
        ASSERT_TRUE(PostMessageW(Item(IDC_SSTAB1), WM_KEYDOWN, VK_RIGHT, 1));
        for (int id : clicks) {
            // Bounded only so that a window that does not answer fails instead of waiting with it.
            const bool clicked = SendMessageTimeoutW(GetDlgItem(Main::TabPage(1), id), BM_CLICK, 0, 0, SMTO_NORMAL,
                                                     20000, nullptr) != 0;
            answered.push_back(clicked && SignSaying(u"プリンターの応答を待っています。") != nullptr);
        }
    }
    const size_t boxesWhileHeld = qvui::MessageBoxes().size();
    held_->gate.Release();
    EXPECT_EQ(answered, std::vector<bool>(clicks.size(), true)) << "a click went unanswered";
    EXPECT_EQ(boxesWhileHeld, 0u);

    ASSERT_TRUE(Until([&] { return qvui::MessageBoxes().size() >= clicks.size() && !Common::PauseUnderWay(); }))
        << "clicks were dropped: " << qvui::MessageBoxes().size() << " asked of " << clicks.size();
    std::vector<std::u16string> asked;
    for (const auto& box : qvui::MessageBoxes()) asked.push_back(box.text);
    const std::u16string show = u"プリンターの設定を表示します。", set = u"プリンターの設定を変更します。";
    EXPECT_EQ(asked, (std::vector<std::u16string>{show, show, show, set, show}));
}

// Esc on the sign of kept clicks lets them go: nothing is asked once the printer answers.
TEST_F(HeldReplyTest, EscOnTheSignOfKeptClicksLetsThemGo)
{
    PollWhileHeld();
    HWND sign = nullptr;
    {
        const qvui::WhileAtWork atWork;
        ASSERT_TRUE(PostMessageW(Item(IDC_SSTAB1), WM_KEYDOWN, VK_RIGHT, 1));
        SendMessageTimeoutW(GetDlgItem(Main::TabPage(1), IDC_CMD_SHOW), BM_CLICK, 0, 0, SMTO_NORMAL, 20000, nullptr);
        sign = SignSaying(u"プリンターの応答を待っています。");
        if (sign != nullptr) SendMessageTimeoutW(sign, WM_COMMAND, IDCANCEL, 0, SMTO_NORMAL, 20000, nullptr);
    }
    const bool closed = sign != nullptr && !IsWindow(sign);
    held_->gate.Release();
    ASSERT_NE(sign, nullptr);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    HoldPoll();
    EXPECT_TRUE(qvui::MessageBoxes().empty());
}

// A button that acts, clicked during the start's search, neither tells that no printer is
// attached nor looks at the list the search is writing: the window answers with the sign that it
// waits for the printer, and the click asks its question once the printer is listed. (The
// thread stage's build finds a look at the list while the search writes it.)
TEST_F(HeldReplyTest, AClickDuringTheStartsSearchWaitsForTheListItWrites)
{
    held_ = std::make_shared<HeldReplies>(printer_->observer);
    Emulator().SetUsbHandler(held_);
    held_->gate.Hold();
    run_ = std::async(std::launch::async, [] { return Main::Run(GetModuleHandleW(nullptr), u""); });
    ASSERT_TRUE(held_->gate.Holds());
    constexpr size_t kClicks = 4;
    for (size_t i = 0; i < kClicks; ++i)
        qvui::ScriptMessageBox({IDCANCEL, 0, false});
    bool signed_ = false;
    {
        const qvui::WhileAtWork atWork;
        window_ = qvui::WaitForWindowTitled(kCaption, 60000);
        if (window_ != nullptr) {
            SendMessageTimeoutW(GetDlgItem(window_, IDC_CMD0_1), BM_CLICK, 0, 0, SMTO_NORMAL, 20000, nullptr);
            signed_ = SignSaying(u"プリンターの応答を待っています。") != nullptr;
        }
    }
    const std::vector<qvui::MessageBoxRecord> whileHeld = qvui::MessageBoxes();
    held_->gate.Release();
    ASSERT_NE(window_, nullptr) << "no window while the printer held its replies";
    // More clicks as the printer answers, while the search may still be writing its list: nothing
    // orders them after its writes, so the thread stage's build finds a look at the list then.
    for (size_t i = 1; i < kClicks; ++i)
        PostMessageW(GetDlgItem(window_, IDC_CMD0_1), BM_CLICK, 0, 0);
    EXPECT_TRUE(signed_) << "no sign that the window waits for the printer";
    for (const auto& box : whileHeld) ADD_FAILURE() << "told while the printer held: " << qv::Utf8FromUtf16(box.text);
    ASSERT_TRUE(Until([] { return qvui::MessageBoxes().size() >= kClicks && !Common::PauseUnderWay(); }))
        << qvui::MessageBoxes().size() << " asked of " << kClicks;
    for (const auto& box : qvui::MessageBoxes())
        EXPECT_EQ(qv::Utf8FromUtf16(box.text), "発行枚数を初期化します。");
}

// The actions the user waits for, "設定", "表示", the searches of "更新" and of the selection tab's
// "検索", the counter's reset, the clock's setting (which asks nothing), the test print, the
// firmware download and the switch of IPsec off inside "設定", with the printer's work held before
// it reaches the printer: the poll's reads that the action came during, the poll's reads begun
// while its question was open (answered only then), or the action's own work (the poll
// stopped). The question comes at once; the window then shows the wait
// pointer and, past a second, the sign with its Cancel, and takes a Tab meanwhile. Cancel ends
// the wait at once, and once the work held has ended nothing of the action has reached the
// printer; clicked again and let through, the action does what it does with a printer that
// answers at once.
Gate& WorkGate()
{
    static Gate gate;
    return gate;
}

struct WaitedAction {
    const char* name;
    int tab;
    int button;
    const char16_t* question;  // nullptr: none
    uint8_t sent;              // the command the action sends once it goes ahead
    bool ownWork;  // the action's own work is held, not the poll's reads
    const char16_t* told = nullptr;  // the message it ends with once it has gone ahead
    void (*prepare)(qvemu::PrinterModel&) = nullptr;  // before the window starts
    void (*choose)() = nullptr;  // on the tab, before the click
    // The poll's reads are held from inside the action's question, which is answered only then.
    bool pollInTheQuestion = false;
};

void PrintTo(const WaitedAction& action, std::ostream* out)
{
    *out << action.name;
}

constexpr char16_t kFirmwareFile[] = u"C:\\fw\\QV4100.PRF";
constexpr char16_t kFirmwareUpdated[] =
    u"ファームウェアを更新しました｡新しいファームウェアでプリンターを動作させるには､\r"
    u"プリンターの電源を入れなおしてください。";

void MakeFirmwareFile(qvemu::PrinterModel&)
{
    const std::string host = qvplat::HostPath(kFirmwareFile);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << std::string(70000, '\x5A');
}

void ChooseFirmwareFile()
{
    EXPECT_TRUE(qvui::Type(GetDlgItem(Main::TabPage(9), IDC_TEXT6), kFirmwareFile));
}

void IPsecOn(qvemu::PrinterModel& model)
{
    const auto lock = model.Lock();
    model.WriteBuffer(2, 0xA0, {1, 0, 0, 0});
}

void ChooseIPsecOff()
{
    EXPECT_TRUE(qvui::Click(GetDlgItem(Main::TabPage(7), IDC_OPTION7_3)));
}

const WaitedAction kWaitedActions[] = {
    {"SetAfterThePoll", 1, IDC_CMD_SET, u"プリンターの設定を変更します。", 0x15, false},
    {"ShowAfterThePoll", 1, IDC_CMD_SHOW, u"プリンターの設定を表示します。", 0x1A, false},
    {"SearchAfterThePoll", 0, IDC_CMD0_2, u"接続しているプリンターを検索します。", 0x12, false},
    {"ResetAfterThePoll", 0, IDC_CMD0_1, u"発行枚数を初期化します。", 0x4C, false},
    {"SetApart", 1, IDC_CMD_SET, u"プリンターの設定を変更します。", 0x15, true},
    {"ShowApart", 1, IDC_CMD_SHOW, u"プリンターの設定を表示します。", 0x1A, true},
    {"ResetApart", 0, IDC_CMD0_1, u"発行枚数を初期化します。", 0x4C, true},
    {"SearchApart", 0, IDC_CMD0_2, u"接続しているプリンターを検索します。", 0x12, true},
    {"FindAfterThePoll", 7, IDC_COMMAND7_1, u"接続しているプリンターを検索します。", 0x12, false},
    {"FindApart", 7, IDC_COMMAND7_1, u"接続しているプリンターを検索します。", 0x12, true},
    {"ClockAfterThePoll", 7, IDC_COMMAND7_3, nullptr, 0x3B, false},
    {"ClockApart", 7, IDC_COMMAND7_3, nullptr, 0x3B, true},
    {"TestPrintAfterThePoll", 9, IDC_CMD6_0, u"テスト印刷を開始します。", 0x1D, false},
    {"DownloadAfterThePoll", 9, IDC_CMD6_2, u"ファームウェアをダウンロードします。", 0x3B, false, kFirmwareUpdated,
     MakeFirmwareFile, ChooseFirmwareFile},
    {"TestPrintApart", 9, IDC_CMD6_0, u"テスト印刷を開始します。", 0x1D, true},
    {"DownloadApart", 9, IDC_CMD6_2, u"ファームウェアをダウンロードします。", 0x3B, true, kFirmwareUpdated,
     MakeFirmwareFile, ChooseFirmwareFile},
    // The switch of IPsec off comes before the page's write, which a Cancel of it leaves unsent.
    {"IPsecOffApart", 7, IDC_CMD_SET, u"プリンターの設定を変更します。", 0x3B, true, nullptr, IPsecOn, ChooseIPsecOff},
    {"SetAfterThePollInItsQuestion", 1, IDC_CMD_SET, u"プリンターの設定を変更します。", 0x15, false, nullptr, nullptr,
     nullptr, true},
    {"ShowAfterThePollInItsQuestion", 1, IDC_CMD_SHOW, u"プリンターの設定を表示します。", 0x1A, false, nullptr, nullptr,
     nullptr, true},
    {"TestPrintAfterThePollInItsQuestion", 9, IDC_CMD6_0, u"テスト印刷を開始します。", 0x1D, false, nullptr, nullptr,
     nullptr, true},
    {"ResetAfterThePollInItsQuestion", 0, IDC_CMD0_1, u"発行枚数を初期化します。", 0x4C, false, nullptr, nullptr, nullptr,
     true},
    {"FindAfterThePollInItsQuestion", 7, IDC_COMMAND7_1, u"接続しているプリンターを検索します。", 0x12, false, nullptr,
     nullptr, nullptr, true},
};

// A window whose work apart from it the case holds at WorkGate (Main::BeforeReadingApart).
class GatedWorkTest : public MainFormTest {
protected:
    // Starts the poll now, its reads held at the gate; false when they did not come.
    bool HoldThePollsReads()
    {
        WorkGate().Hold();
        qvui::RunOn(window_, [] {
            Main::PollTicks = 18;
            Common::Host().EnableTimer1(true);
        });
        return WorkGate().Holds();
    }
    void TearDown() override
    {
        WorkGate().Release();
        MainFormTest::TearDown();
        Main::BeforeReadingApart = nullptr;
    }
};

class WaitedActionTest : public GatedWorkTest, public ::testing::WithParamInterface<WaitedAction> {
protected:
    HWND Button()
    {
        const WaitedAction& a = GetParam();
        return a.tab == 0 ? GetDlgItem(window_, a.button) : GetDlgItem(Main::TabPage(a.tab), a.button);
    }
    size_t Asked()
    {
        size_t asked = 0;
        for (const auto& box : qvui::MessageBoxes())
            asked += GetParam().question != nullptr && box.text == GetParam().question;
        return asked;
    }
    bool Sent(uint8_t command)
    {
        for (const auto& r : Received())
            if (r.command.cdb[0] == command) return true;
        return false;
    }
    // Holds the work, clicks the button, answers the question and returns the sign once it shows,
    // having seen the wait pointer and a Tab taken meanwhile.
    HWND ClickAndWait()
    {
        const WaitedAction& a = GetParam();
        const qvui::WhileAtWork atWork;
        const size_t asked = Asked();
        WorkGate().Hold();
        if (a.ownWork || a.pollInTheQuestion) {
            HoldPoll();
        } else {
            qvui::RunOn(window_, [] { Common::Host().EnableTimer1(true); });
            EXPECT_TRUE(WorkGate().Holds()) << "the poll did not read";
        }
        ClearReceived();
        if (a.pollInTheQuestion) {
            qvui::ScriptMessageBox({0, 0, true});
            PostMessageW(Button(), BM_CLICK, 0, 0);
            HWND question = qvui::WaitForWindowTitled(Main::kBoxCaption);
            EXPECT_NE(question, nullptr) << "no question";
            // The next tick polls, inside the question's own loop.
            qvui::RunOn(window_, [] {
                Main::PollTicks = 18;
                Common::Host().EnableTimer1(true);
            });
            EXPECT_TRUE(WorkGate().Holds()) << "the poll did not read";
            EXPECT_TRUE(qvui::Click(GetDlgItem(question, IDOK)));
        } else {
            if (a.question != nullptr) qvui::ScriptMessageBox({IDOK, 0, false});
            PostMessageW(Button(), BM_CLICK, 0, 0);
        }
        if (a.question != nullptr) {
            EXPECT_TRUE(Until([&] { return Asked() > asked; })) << "no question";
        }
        if (a.ownWork) {
            EXPECT_TRUE(WorkGate().Holds()) << "the action did not start its work";
        }
        HWND sign = qvui::WaitForWindow([](HWND w) {
            HWND label = GetDlgItem(w, IDC_WAIT_LABEL1);
            return label != nullptr && qvui::Text(label) != u"印刷中かオフライン動作中です。終了後に保存します。";
        });
        EXPECT_NE(sign, nullptr) << "no sign of the wait";
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
        // The sign took the focus: the user goes back to the window.
        HWND focus = Item(IDC_SSTAB1);
        qvui::RunOn(window_, [&] { SetFocus(focus); });
        PostMessageW(focus, WM_KEYDOWN, VK_TAB, 1);
        EXPECT_TRUE(Until([&] { return GetFocus() != focus; })) << "the Tab was not taken during the wait";
        return sign;
    }
};

TEST_P(WaitedActionTest, CancelEndsTheWaitAndTheActionGoesAheadOnceThePrinterAnswers)
{
    const WaitedAction& a = GetParam();
    if (a.prepare != nullptr) a.prepare(Model());
    ASSERT_NE(Start(), nullptr);
    if (a.tab != 0) {
        ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), a.tab));
    }
    if (a.choose != nullptr) a.choose();
    const auto page28 = Model().ModeSelectData(0x28);
    Main::BeforeReadingApart = [] { WorkGate().Pass(); };
    HWND sign = ClickAndWait();
    ASSERT_NE(sign, nullptr);
    {
        const qvui::WhileAtWork atWork;
        EXPECT_TRUE(qvui::PressButton(sign, IDCANCEL));
        // Ended while the work is still held.
        EXPECT_TRUE(Until([&] { return !IsWindow(sign) && GetCursor() != LoadCursorW(nullptr, IDC_WAIT); }));
        EXPECT_EQ(Main::ShownTab, a.tab);
    }
    WorkGate().Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    HoldPoll();
    EXPECT_FALSE(Sent(a.sent)) << "the cancelled action reached the printer";
    for (uint8_t write : {0x15, 0x3B, 0x1D, 0x4C}) EXPECT_FALSE(Sent(write)) << "written: " << int(write);
    EXPECT_EQ(Model().ModeSelectData(0x28), page28);

    // Let through once it waits again: the action ends as with a printer that answers at once.
    sign = ClickAndWait();
    ASSERT_NE(sign, nullptr);
    WorkGate().Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    HoldPoll();
    EXPECT_TRUE(Sent(a.sent));
    EXPECT_FALSE(IsWindow(sign));
    // Neither a failure nor a printer reported missing.
    std::vector<std::u16string> boxes;
    for (const auto& box : qvui::MessageBoxes())
        if (a.question == nullptr || box.text != a.question) boxes.push_back(box.text);
    EXPECT_EQ(boxes, a.told != nullptr ? std::vector<std::u16string>{a.told} : std::vector<std::u16string>{});
    EXPECT_EQ(Main::ShownTab, a.tab);
}

INSTANTIATE_TEST_SUITE_P(Actions, WaitedActionTest, ::testing::ValuesIn(kWaitedActions),
                         [](const ::testing::TestParamInfo<WaitedAction>& info) { return info.param.name; });

// A sub-dialog or a message box with the poll's reads begun inside its own loop: closed while the
// printer still holds its reply, it goes at once and gives the window back (its caller goes on),
// instead of staying open under the reads until the printer answers.
struct ModalLoop {
    const char* name;
    int tab;
    int button;
    const char16_t* title;  // nullptr: the monitor's message box
    bool noPrinter = false;  // the poll searches for printers (and finds the one again)
};

void PrintTo(const ModalLoop& loop, std::ostream* out)
{
    *out << loop.name;
}

const ModalLoop kModalLoops[] = {
    {"CommandLog", 9, IDC_CMD6_1, u"コマンドログ"},
    {"UserRights", 9, IDC_CMD6_3, u"管理者設定"},
    {"ResetQuestion", 0, IDC_CMD0_1, nullptr},
    {"UserRightsWithoutAPrinter", 9, IDC_CMD6_3, u"管理者設定", true},
};

class ModalLoopTest : public GatedWorkTest, public ::testing::WithParamInterface<ModalLoop> {};

TEST_P(ModalLoopTest, ClosedWhileThePollInsideItWaitsItGivesTheWindowBack)
{
    const ModalLoop& loop = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartOnTab(loop.tab));
    if (loop.noPrinter) qvui::RunOn(window_, [] { Common::PrinterCount = 0; });
    Main::BeforeReadingApart = [] { WorkGate().Pass(); };
    HWND owner = loop.tab == 0 ? window_ : Main::TabPage(loop.tab);
    if (loop.title == nullptr) qvui::ScriptMessageBox({0, 0, true});
    PostMessageW(owner, WM_COMMAND, WPARAM(MAKELONG(loop.button, BN_CLICKED)), LPARAM(GetDlgItem(owner, loop.button)));
    HWND opened = qvui::WaitForWindowTitled(loop.title != nullptr ? loop.title : Main::kBoxCaption);
    ASSERT_NE(opened, nullptr);
    bool back = false;
    bool stillHeld = false;
    {
        const qvui::WhileAtWork atWork;
        EXPECT_TRUE(HoldThePollsReads()) << "the poll did not read";
        PostMessageW(opened, WM_COMMAND, IDCANCEL, 0);
        // Bounded only so that a loop held open fails instead of waiting with it.
        back = Until([&] { return !IsWindow(opened) && IsWindowEnabled(window_); });
        stillHeld = Common::PauseUnderWay();
    }
    WorkGate().Release();
    EXPECT_TRUE(back) << "the window stayed disabled under the poll's reads";
    EXPECT_TRUE(stillHeld);
    EXPECT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    // The poll lists what its search found once it has ended.
    if (loop.noPrinter) {
        EXPECT_TRUE(Until([] {
            return Common::PrinterCount == 1 && SendMessageW(GetDlgItem(Main::MainWindow, IDC_COMBO0), CB_GETCOUNT, 0, 0) == 1;
        }));
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, ModalLoopTest, ::testing::ValuesIn(kModalLoops),
                         [](const ::testing::TestParamInfo<ModalLoop>& info) { return info.param.name; });

// The printer list holds the poll while it has the focus. Told while the reads of a poll begun
// inside a question still go on apart from the window, the list's word that it took the focus is
// taken at once: kept for after the reads, it came after the list had lost the focus again, and
// the poll stayed held for good.
struct ApartThreadsEnded {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};
ApartThreadsEnded& ThreadsEnded()
{
    static ApartThreadsEnded ended;
    return ended;
}
// Lives as long as the thread of work apart that made it: its end comes after all the thread
// does, its word to the window included.
struct ApartThreadEnd {
    ~ApartThreadEnd()
    {
        const std::lock_guard<std::mutex> hold(ThreadsEnded().lock);
        ++ThreadsEnded().count;
        ThreadsEnded().changed.notify_all();
    }
};

// The selection list's choices made while the poll reads apart from the window are made after
// the reads, in their order and on the rows chosen: a registered address's row, then "Delete
// Printer", which asks about deleting that address.
TEST_F(GatedWorkTest, TheListsChoicesMadeWhileThePollReadsAreMadeAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    HWND page = Main::TabPage(7);
    HWND list = GetDlgItem(page, IDC_COMBO7_1);
    // The address, registered by a search that finds nothing there.
    ASSERT_TRUE(qvui::Type(list, u"127.0.0.9"));
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(GetDlgItem(page, IDC_COMMAND7_1)));
    qvui::ResetResponder();
    Main::BeforeReadingApart = [] { WorkGate().Pass(); };
    const qvui::WhileAtWork atWork;
    ASSERT_TRUE(HoldThePollsReads()) << "the poll did not read";
    const auto row = [&](const char16_t* text) {
        return int(SendMessageW(list, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(text)));
    };
    constexpr char16_t kQuestion[] = u"127.0.0.9 このプリンターを削除します。";
    // Answered Cancel: the address stays registered.
    qvui::ScriptMessageBox({IDCANCEL, 0, false});
    EXPECT_TRUE(qvui::SelectIndex(list, row(u"127.0.0.9")));
    EXPECT_TRUE(qvui::SelectIndex(list, row(u"Delete Printer")));
    for (const auto& box : qvui::MessageBoxes()) ADD_FAILURE() << "asked during the reads: " << qv::Utf8FromUtf16(box.text);
    WorkGate().Release();
    EXPECT_TRUE(Until([&] {
        for (const auto& box : qvui::MessageBoxes())
            if (box.text == kQuestion) return true;
        return false;
    }));
    EXPECT_EQ(qvui::MessageBoxes().size(), 1u);
}

TEST_F(GatedWorkTest, ThePrinterListsFocusHoldsThePollOnlyWhileItLasts)
{
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    HWND page = Main::TabPage(7);
    HWND list = GetDlgItem(page, IDC_COMBO7_1);
    HWND find = GetDlgItem(page, IDC_COMMAND7_1);
    ThreadsEnded().count = 0;
    Main::BeforeReadingApart = [] {
        thread_local ApartThreadEnd end;
        (void)end;
        WorkGate().Pass();
    };
    const qvui::WhileAtWork atWork;
    // The poll's reads begin inside the search's question, which is then declined.
    qvui::ScriptMessageBox({0, 0, true});
    PostMessageW(find, BM_CLICK, 0, 0);
    HWND question = qvui::WaitForWindowTitled(Main::kBoxCaption);
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(HoldThePollsReads()) << "the poll did not read";
    PostMessageW(question, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(Until([&] { return !IsWindow(question); }));
    // The list takes the focus while the reads are held, and loses it once they have ended,
    // before the window has heard of their end.
    qvui::RunOn(window_, [&] { SetFocus(list); });
    qvui::RunOn(window_, [&] {
        WorkGate().Release();
        std::unique_lock<std::mutex> hold(ThreadsEnded().lock);
        ThreadsEnded().changed.wait(hold, [] { return ThreadsEnded().count > 0; });
        hold.unlock();
        SetFocus(find);
    });
    WorkGate().Hold();
    EXPECT_TRUE(WorkGate().Holds()) << "the poll stayed held after the list had lost the focus";
}

// A sub-dialog's own Esc during its wait for the printer ends the wait at once, as the sign's
// Cancel does, with nothing read from the printer (the IPsec chooser's is in IPsecDownloadWaitTest).
struct SubDialogWait {
    const char* name;
    int tab;
    int opener;
    const char16_t* title;
    int field;  // typed into first (0: none)
    const char16_t* typed;
    int button;
    const char16_t* waiting;  // the sign's line
    bool staysOpen;           // the dialog stays for another try, or closes on the Cancel
};

void PrintTo(const SubDialogWait& wait, std::ostream* out)
{
    *out << wait.name;
}

const SubDialogWait kSubDialogWaits[] = {
    {"IPv6Settings", 7, IDC_COMMAND7_4, u"IPv6 設定", 0, nullptr, IDC_V6_CMD1 + 1, u"プリンターの設定を読み込んでいます。",
     true},
    {"CommandLog", 9, IDC_CMD6_1, u"コマンドログ", IDC_TEXT5, u"C:\\QVStatus\\command.log", IDC_CMD5_0,
     u"ログデータを取得しています。", false},
};

class SubDialogWaitTest : public GatedWorkTest, public ::testing::WithParamInterface<SubDialogWait> {};

TEST_P(SubDialogWaitTest, ItsEscEndsTheWait)
{
    const SubDialogWait& w = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartOnTab(w.tab));
    HWND page = Main::TabPage(w.tab);
    PostMessageW(page, WM_COMMAND, WPARAM(MAKELONG(w.opener, BN_CLICKED)), LPARAM(GetDlgItem(page, w.opener)));
    HWND dialog = qvui::WaitForWindowTitled(w.title);
    ASSERT_NE(dialog, nullptr);
    if (w.field != 0) {
        ASSERT_TRUE(qvui::Type(GetDlgItem(dialog, w.field), w.typed));
    }
    ClearReceived();
    Main::BeforeReadingApart = [] { WorkGate().Pass(); };
    {
        const qvui::WhileAtWork atWork;
        WorkGate().Hold();
        qvui::ScriptMessageBox({IDOK, 0, false});
        PostMessageW(GetDlgItem(dialog, w.button), BM_CLICK, 0, 0);
        EXPECT_TRUE(WorkGate().Holds()) << "the dialog's work did not start";
        HWND sign = SignSaying(w.waiting);
        ASSERT_NE(sign, nullptr) << "no sign of the wait";
        HWND button = GetDlgItem(dialog, w.button);
        PostMessageW(button, WM_KEYDOWN, VK_ESCAPE, 1);
        // At once, the printer's work still held.
        EXPECT_TRUE(Until([&] { return !IsWindow(sign) && GetCursor() != LoadCursorW(nullptr, IDC_WAIT); }))
            << "the dialog's Esc did not end the wait";
        EXPECT_EQ(qvui::Visible(dialog), w.staysOpen);
    }
    WorkGate().Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    EXPECT_TRUE(Received().empty()) << "the printer was asked after the Cancel";
    if (w.staysOpen) PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_TRUE(Until([&] { return !IsWindow(dialog); }));
}

INSTANTIATE_TEST_SUITE_P(Dialogs, SubDialogWaitTest, ::testing::ValuesIn(kSubDialogWaits),
                         [](const ::testing::TestParamInfo<SubDialogWait>& info) { return info.param.name; });

// The IPsec key download from the selection tab's dialogs waits apart from the window. Held before
// its transfer, its chooser answers but neither closes nor starts another, and a Cancel ends the
// wait at once with nothing sent (the chooser stays for another try). Once its first buffer is on
// the way a Cancel is refused with a word why: the download goes on to its end, as with a printer
// that answers at once, and sets the mode.
class IPsecDownloadWaitTest : public MainFormTest {
protected:
    void TearDown() override
    {
        WorkGate().Release();
        if (held_) held_->gate.Release();
        MainFormTest::TearDown();
        Main::BeforeReadingApart = nullptr;
    }
    std::shared_ptr<HeldReplies> held_;
};

TEST_F(IPsecDownloadWaitTest, CancelBeforeTheTransferSendsNothingAndOneUnderWayGoesOn)
{
    constexpr char16_t kKeyFile[] = u"C:\\keys\\psk.key";
    const std::string host = qvplat::HostPath(kKeyFile);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << "secret";
    ASSERT_NO_FATAL_FAILURE(StartOnTab(7));
    HWND page = Main::TabPage(7);
    ASSERT_TRUE(qvui::Click(GetDlgItem(page, IDC_OPTION7_3 + 1)));
    auto formClosed = std::async(std::launch::async, [&] { return qvui::Click(GetDlgItem(page, IDC_COMMAND7_2)); });
    HWND form = qvui::WaitForWindowTitled(u"IPSec設定");
    ASSERT_NE(form, nullptr);
    auto chooserClosed = std::async(std::launch::async, [&] { return qvui::Click(GetDlgItem(form, IDC_SEC_COMMAND1)); });
    HWND chooser = qvui::WaitForWindowTitled(u"証明書ファイルの選択");
    ASSERT_NE(chooser, nullptr);
    HWND path = GetDlgItem(chooser, IDC_SUB_TEXT5);
    ASSERT_TRUE(qvui::Type(path, kKeyFile));
    const auto sent = [this] {
        for (const auto& r : Received())
            if (r.command.cdb[0] == 0x3B) return true;
        return false;
    };
    const auto signSaying = [](const char16_t* line) {
        return qvui::WaitForWindow([line](HWND w) {
            HWND label = GetDlgItem(w, IDC_WAIT_LABEL1);
            return label != nullptr && qvui::Text(label) == line;
        });
    };
    constexpr char16_t kWaiting[] = u"IP Secの鍵データをダウンロードしています。";
    qvui::ResetResponder();
    ClearReceived();
    Main::BeforeReadingApart = [] { WorkGate().Pass(); };
    WorkGate().Hold();
    PostMessageW(GetDlgItem(chooser, IDC_SUB_CMD5), BM_CLICK, 0, 0);
    ASSERT_TRUE(WorkGate().Holds()) << "the download did not start its work";
    HWND sign = signSaying(kWaiting);
    ASSERT_NE(sign, nullptr) << "no sign of the wait";
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
    {
        const qvui::WhileAtWork atWork;
        // The chooser answers, and its own Esc ends the wait as the sign's Cancel does, without
        // closing it under the download.
        qvui::RunOn(chooser, [&] { SetFocus(path); });
        PostMessageW(path, WM_KEYDOWN, VK_TAB, 1);
        EXPECT_TRUE(Until([&] { return GetFocus() != path; })) << "the Tab was not taken during the wait";
        PostMessageW(path, WM_KEYDOWN, VK_ESCAPE, 1);
        EXPECT_TRUE(Until([&] { return !IsWindow(sign) && GetCursor() != LoadCursorW(nullptr, IDC_WAIT); }));
        EXPECT_TRUE(IsWindow(chooser));
    }
    WorkGate().Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    EXPECT_FALSE(sent()) << "the cancelled download reached the printer";
    EXPECT_FALSE(Model().Buffer(0x80).has_value());
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    ASSERT_TRUE(qvui::Visible(chooser));

    // The printer holds its reply to the key's buffer.
    Main::BeforeReadingApart = nullptr;
    held_ = std::make_shared<HeldReplies>(printer_->observer);
    Emulator().SetUsbHandler(held_);
    held_->gate.Hold();
    PostMessageW(GetDlgItem(chooser, IDC_SUB_CMD5), BM_CLICK, 0, 0);
    ASSERT_TRUE(held_->gate.Holds()) << "the download did not reach the printer";
    sign = signSaying(kWaiting);
    ASSERT_NE(sign, nullptr) << "no sign of the wait";
    {
        const qvui::WhileAtWork atWork;
        EXPECT_TRUE(qvui::PressButton(sign, IDCANCEL));
        EXPECT_TRUE(Until([&] {
            return qvui::Text(GetDlgItem(sign, IDC_WAIT_LABEL1)) ==
                       u"鍵データの転送中は中止できません。転送が終わるまでお待ちください。" &&
                   !qvui::Enabled(GetDlgItem(sign, IDCANCEL));
        })) << "the Cancel was not refused with its reason";
    }
    held_->gate.Release();
    EXPECT_TRUE(chooserClosed.get());
    EXPECT_FALSE(IsWindow(sign));
    EXPECT_EQ(Model().Buffer(0x80), (std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't', 0}));
    EXPECT_EQ(Model().Buffer(0xA0), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    EXPECT_TRUE(qvui::Click(GetDlgItem(form, IDC_SEC_COMMAND2)));
    EXPECT_TRUE(formClosed.get());
    EXPECT_TRUE(qvui::Checked(GetDlgItem(page, IDC_OPTION7_4)));
}

// "更新" that finds the printers changed refreshes the status tab after the search, its reads held
// by the printer: the user waits for them as for the search, with the sign and its Cancel.
// Cancelled, the list found stands and the next poll draws the status; let through, the tab shows
// the status read.
TEST_F(MainFormTest, TheRefreshAfterAnUpdateThatChangedThePrintersWaitsWithTheSign)
{
    struct Reset {
        ~Reset()
        {
            WorkGate().Release();
            Main::BeforeReadingApart = nullptr;
        }
    } reset;
    ASSERT_NE(Start(), nullptr);
    HoldPoll();
    HWND statusList = Item(IDC_COMBO0, false);
    const auto rows = [statusList] { return SendMessageW(statusList, CB_GETCOUNT, 0, 0); };
    ASSERT_EQ(rows(), 1);
    auto second = std::make_unique<qvtest::EmulatedPrinter>(5);
    ASSERT_TRUE(second->attached);
    // The search is the first work apart from the window, the refresh the second.
    static std::atomic<int> works{0};
    Main::BeforeReadingApart = [] {
        if (++works == 2) WorkGate().Pass();
    };
    const auto update = [&] {
        works = 0;
        WorkGate().Hold();
        qvui::ScriptMessageBox({IDOK, 0, false});
        PostMessageW(Item(IDC_CMD0_2), BM_CLICK, 0, 0);
        EXPECT_TRUE(WorkGate().Holds()) << "no refresh after the search";
        HWND sign = SignSaying(u"プリンターの設定を読み込んでいます。");
        EXPECT_NE(sign, nullptr) << "no sign of the refresh";
        return sign;
    };
    HWND sign = update();
    ASSERT_NE(sign, nullptr);
    {
        const qvui::WhileAtWork atWork;
        EXPECT_TRUE(qvui::PressButton(sign, IDCANCEL));
        EXPECT_TRUE(Until([&] { return !IsWindow(sign) && GetCursor() != LoadCursorW(nullptr, IDC_WAIT); }));
        EXPECT_EQ(rows(), 2);
        EXPECT_EQ(Main::ShownTab, 0);
    }
    WorkGate().Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    HoldPoll();
    EXPECT_EQ(Common::PrinterCount, 2);
    EXPECT_EQ(rows(), 2);
    qvui::RunOn(window_, [] {
        Main::PollTicks = 18;
        Main::Poll();
    });
    EXPECT_EQ(qvui::Text(Item(IDC_LABEL0_1)), u"レディ");
    EXPECT_TRUE(Until([] { return Main::DrawnStatus.printerCount == 2; }));

    // Let through: the tab shows the status read, as with a printer that answers at once.
    second.reset();
    sign = update();
    ASSERT_NE(sign, nullptr);
    {
        const qvui::WhileAtWork atWork;
        qvui::RunOn(window_, [] { SetWindowTextW(GetDlgItem(Main::MainWindow, IDC_LABEL0_1), u"?"); });
    }
    WorkGate().Release();
    EXPECT_TRUE(Until([] {
        return Main::DrawnStatus.printerCount == 1 &&
               qvui::Text(GetDlgItem(Main::MainWindow, IDC_LABEL0_1)) == u"レディ";
    }));
    HoldPoll();
    EXPECT_FALSE(IsWindow(sign));
    EXPECT_EQ(rows(), 1);
    for (const auto& box : qvui::MessageBoxes())
        EXPECT_EQ(box.text, u"接続しているプリンターを検索します。");
}

// Another printer chosen in either list, its reads held: the window shows the wait's sign and takes
// a Tab; Cancel ends the wait at once and leaves the printer before current,
// both lists showing it, and the values read from it as they were, also once the held reads have
// ended. Let through, the printer chosen is current and read.
struct ChosenPrinter {
    const char* name;
    int tab;
    int list;
};

void PrintTo(const ChosenPrinter& choice, std::ostream* out)
{
    *out << choice.name;
}

const ChosenPrinter kChosenPrinters[] = {
    {"StatusList", 0, IDC_COMBO0},
    {"SelectionList", 7, IDC_COMBO7_1},
};

class ChosenPrinterTest : public GatedWorkTest, public ::testing::WithParamInterface<ChosenPrinter> {};

TEST_P(ChosenPrinterTest, CancelLeavesThePrinterBeforeCurrent)
{
    const ChosenPrinter& c = GetParam();
    ASSERT_NE(Start(), nullptr);
    qvtest::EmulatedPrinter second(5);
    ASSERT_TRUE(second.attached);
    qvui::ScriptMessageBox({IDOK, 0, false});
    ASSERT_TRUE(qvui::Click(Item(IDC_CMD0_2)));
    ASSERT_TRUE(Until([] { return Common::PrinterCount == 2 && !Common::PauseUnderWay(); }));
    if (c.tab != 0) {
        ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), c.tab));
    }
    HoldPoll();
    HWND owner = c.tab == 0 ? window_ : Main::TabPage(c.tab);
    HWND list = GetDlgItem(owner, c.list);
    HWND otherList = c.tab == 0 ? GetDlgItem(Main::TabPage(7), IDC_COMBO7_1) : Item(IDC_COMBO0, false);
    const auto row = [](HWND l) { return SendMessageW(l, CB_GETCURSEL, 0, 0); };
    ASSERT_EQ(Main::CurrentPrinterIndex, 0);
    const Common::UsbAddress before = Common::CurrentUsbAddress;
    ASSERT_NE(before.deviceIndex, 5);
    const std::string nameBefore = Main::CurrentPrinterName;
    const Common::PrinterIdentity readFrom = Common::TabReadFrom;
    Main::BeforeReadingApart = [] { WorkGate().Pass(); };
    const auto choose = [&] {
        const qvui::WhileAtWork atWork;
        WorkGate().Hold();
        // Chosen as the list tells its owner, by the queue.
        PostMessageW(list, CB_SETCURSEL, 1, 0);
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(c.list, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        EXPECT_TRUE(WorkGate().Holds()) << "the printer chosen was not read";
        HWND sign = SignSaying(u"プリンターの設定を読み込んでいます。");
        EXPECT_NE(sign, nullptr) << "no sign of the wait";
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
        HWND focus = Item(IDC_SSTAB1);
        qvui::RunOn(window_, [&] { SetFocus(focus); });
        PostMessageW(focus, WM_KEYDOWN, VK_TAB, 1);
        EXPECT_TRUE(Until([&] { return GetFocus() != focus; })) << "the Tab was not taken during the wait";
        return sign;
    };
    HWND sign = choose();
    ASSERT_NE(sign, nullptr);
    {
        const qvui::WhileAtWork atWork;
        EXPECT_TRUE(qvui::PressButton(sign, IDCANCEL));
        // At once, the printer still holding its reply.
        EXPECT_TRUE(Until([&] { return !IsWindow(sign) && row(list) == 0 && row(otherList) == 0; }));
        EXPECT_EQ(Main::ShownTab, c.tab);
    }
    WorkGate().Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    HoldPoll();
    EXPECT_EQ(Main::CurrentPrinterIndex, 0);
    EXPECT_EQ(Common::CurrentUsbAddress.deviceIndex, before.deviceIndex);
    EXPECT_EQ(Main::CurrentPrinterName, nameBefore);
    EXPECT_TRUE(Common::StillCurrent(readFrom)) << "the values shown are not those of the printer current";
    EXPECT_EQ(row(list), 0);
    EXPECT_EQ(row(otherList), 0);
    for (const auto& box : qvui::MessageBoxes())
        EXPECT_EQ(box.text, u"接続しているプリンターを検索します。");

    // Let through: the printer chosen is current, read from it.
    sign = choose();
    ASSERT_NE(sign, nullptr);
    WorkGate().Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay() && Main::CurrentPrinterIndex == 1; }));
    HoldPoll();
    EXPECT_FALSE(IsWindow(sign));
    EXPECT_EQ(Common::CurrentUsbAddress.deviceIndex, 5);
    if (c.tab == 7) {
        EXPECT_TRUE(Common::StillCurrent(Common::TabReadFrom));
    }
    for (const auto& box : qvui::MessageBoxes())
        EXPECT_EQ(box.text, u"接続しているプリンターを検索します。");
}

INSTANTIATE_TEST_SUITE_P(Lists, ChosenPrinterTest, ::testing::ValuesIn(kChosenPrinters),
                         [](const ::testing::TestParamInfo<ChosenPrinter>& info) { return info.param.name; });

// A search cancelled while it waits for a second printer's reply, the list already emptied and
// half found again: once the search has ended, the printer list and both of the window's lists are
// as before the click, an address the selection tab's "検索" registered for the search is let go
// again and one that "Delete Printer" let go is registered again. Let through, the search lists
// both printers (and keeps the address it registered, drops the one it deleted).
struct CancelledSearch {
    const char* name;
    int tab;
    int button;               // 0: "Delete Printer" chosen after a registered address's row
    const char16_t* typed;    // on the selection tab, into its list's edit field
    const char16_t* question;
};

void PrintTo(const CancelledSearch& search, std::ostream* out)
{
    *out << search.name;
}

const CancelledSearch kCancelledSearches[] = {
    {"Update", 0, IDC_CMD0_2, nullptr, u"接続しているプリンターを検索します。"},
    {"FindATypedAddress", 7, IDC_COMMAND7_1, u"127.0.0.9", u"127.0.0.9 このプリンターを追加します。"},
    {"DeleteARegisteredAddress", 7, 0, nullptr, u"127.0.0.9 このプリンターを削除します。"},
};

class CancelledSearchTest : public MainFormTest, public ::testing::WithParamInterface<CancelledSearch> {};

TEST_P(CancelledSearchTest, LeavesThePrinterListAsItWas)
{
    const CancelledSearch& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartOnTab(c.tab));
    HWND statusList = Item(IDC_COMBO0, false);
    HWND page = Main::TabPage(7);
    HWND selectionList = GetDlgItem(page, IDC_COMBO7_1);
    HWND button = c.tab == 0 ? Item(c.button) : GetDlgItem(Main::TabPage(c.tab), c.button);
    const auto registered = [] {
        for (const RegisteredAddress& slot : PROFILE::RegisteredAddressTable)
            if (slot.length == 4 && slot.address[0] == 127 && slot.address[3] == 9) return true;
        return false;
    };
    if (c.button == 0) {
        // The address to delete, registered by a search that finds nothing there.
        ASSERT_TRUE(qvui::Type(selectionList, u"127.0.0.9"));
        qvui::ScriptMessageBox({IDOK, 0, false});
        ASSERT_TRUE(qvui::Click(GetDlgItem(page, IDC_COMMAND7_1)));
        ASSERT_TRUE(registered());
        qvui::ResetResponder();
    }
    const bool registeredBefore = registered();
    const INT16 typedBefore = Common::TypedAddressLength;
    const auto rows = [](HWND list) { return SendMessageW(list, CB_GETCOUNT, 0, 0); };
    const LRESULT statusRows = rows(statusList);
    const LRESULT selectionRows = rows(selectionList);
    const std::vector<std::string> listed = Common::Lists.combo7;
    ASSERT_EQ(Common::PrinterCount, 1);

    qvtest::EmulatedPrinter second(5);
    ASSERT_TRUE(second.attached);
    const auto held = std::make_shared<HeldReplies>(second.observer);
    second.emulator.SetUsbHandler(held);
    const auto search = [&] {
        if (c.typed != nullptr) {
            EXPECT_TRUE(qvui::Type(selectionList, c.typed));
        }
        held->gate.Hold();
        if (c.button == 0) {
            const auto row = [&](const char16_t* text) {
                return SendMessageW(selectionList, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(text));
            };
            EXPECT_TRUE(qvui::SelectIndex(selectionList, int(row(u"127.0.0.9"))));
            qvui::ScriptMessageBox({IDOK, 0, false});
            // Chosen as the list tells its page, by the queue: the search waits meanwhile.
            PostMessageW(selectionList, CB_SETCURSEL, WPARAM(row(u"Delete Printer")), 0);
            PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_COMBO7_1, CBN_SELCHANGE), reinterpret_cast<LPARAM>(selectionList));
        } else {
            qvui::ScriptMessageBox({IDOK, 0, false});
            PostMessageW(button, BM_CLICK, 0, 0);
        }
        EXPECT_TRUE(held->gate.Holds()) << "the search did not reach the second printer";
        HWND sign = SignSaying(u"接続しているプリンターを検索しています。");
        EXPECT_NE(sign, nullptr) << "no sign of the search";
        return sign;
    };
    HWND sign = search();
    {
        const qvui::WhileAtWork atWork;
        EXPECT_TRUE(qvui::PressButton(sign, IDCANCEL));
        EXPECT_TRUE(Until([&] { return !IsWindow(sign); }));
        EXPECT_EQ(rows(statusList), statusRows);
    }
    held->gate.Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    HoldPoll();
    EXPECT_EQ(registered(), registeredBefore);
    EXPECT_EQ(Common::TypedAddressLength, typedBefore);
    EXPECT_EQ(Main::ShownTab, c.tab);
    EXPECT_EQ(Common::Lists.combo7, listed);
    EXPECT_EQ(rows(statusList), statusRows);
    EXPECT_EQ(rows(selectionList), selectionRows);
    EXPECT_NE(qvui::Text(selectionList), u"Scan Printer...");
    EXPECT_EQ(Common::PrinterCount, 1);
    ASSERT_EQ(Common::Printers.size(), 1u);
    EXPECT_EQ(Common::Printers[0].DeviceIndex, kIndex);

    sign = search();
    held->gate.Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay() && Common::PrinterCount == 2; }));
    HoldPoll();
    EXPECT_FALSE(IsWindow(sign));
    EXPECT_EQ(rows(statusList), 2);
    EXPECT_EQ(registered(), c.typed != nullptr);
    for (const auto& box : qvui::MessageBoxes())
        EXPECT_EQ(box.text, c.question);
}

INSTANTIATE_TEST_SUITE_P(Searches, CancelledSearchTest, ::testing::ValuesIn(kCancelledSearches),
                         [](const ::testing::TestParamInfo<CancelledSearch>& info) { return info.param.name; });

// A firmware transfer once begun is not cut short, since it would leave the printer with part of
// the file: a Cancel while the printer holds its reply to a chunk keeps the wait and says why; the
// download then ends and is told as with a printer that answers at once.
TEST_F(HeldReplyTest, AFirmwareTransferOnceBegunIsNotCutShort)
{
    MakeFirmwareFile(Model());
    ASSERT_NE(Start(), nullptr);
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), 9));
    ChooseFirmwareFile();
    HoldPoll();
    held_ = std::make_shared<HeldReplies>(printer_->observer);
    Emulator().SetUsbHandler(held_);
    HWND sign = nullptr;
    {
        const qvui::WhileAtWork atWork;
        held_->gate.Hold();
        qvui::ScriptMessageBox({IDOK, 0, false});
        PostMessageW(GetDlgItem(Main::TabPage(9), IDC_CMD6_2), BM_CLICK, 0, 0);
        ASSERT_TRUE(held_->gate.Holds());  // the first chunk is on its way
        sign = SignSaying(u"ファームウェアをダウンロードしています。");
        ASSERT_NE(sign, nullptr);
        EXPECT_TRUE(qvui::PressButton(sign, IDCANCEL));
        EXPECT_TRUE(Until([&] {
            return qvui::Text(GetDlgItem(sign, IDC_WAIT_LABEL1)) ==
                   u"ファームウェアの転送中は中止できません。転送が終わるまでお待ちください。";
        }));
        EXPECT_FALSE(qvui::Enabled(GetDlgItem(sign, IDCANCEL)));
        // Esc on the window does not end it either (the wait has taken it once the window's
        // thread answers again).
        EXPECT_TRUE(SendMessageTimeoutW(window_, WM_COMMAND, IDCANCEL, 0, SMTO_NORMAL, 20000, nullptr));
        EXPECT_TRUE(qvui::RunOn(window_, [] {}));
        EXPECT_TRUE(IsWindow(sign));
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
    }
    held_->gate.Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    EXPECT_FALSE(IsWindow(sign));
    EXPECT_EQ(Model().FirmwareChunks().size(), 2u);
    EXPECT_EQ(Model().FirmwareImage(), qvemu::Bytes(70000, 0x5A));
    ASSERT_FALSE(qvui::MessageBoxes().empty());
    EXPECT_EQ(qvui::MessageBoxes().back().text, kFirmwareUpdated);
}

// A test print clicked while the maintenance tab just chosen is read goes ahead once the tab has
// been arranged: with the side its options then show (one-sided), not with none.
TEST_F(HeldReplyTest, ATestPrintClickedDuringTheTabsRefreshPrintsTheSideShown)
{
    ASSERT_NO_FATAL_FAILURE(StartOnTab(8));
    held_ = std::make_shared<HeldReplies>(printer_->observer);
    Emulator().SetUsbHandler(held_);
    {
        const qvui::WhileAtWork atWork;
        held_->gate.Hold();
        ASSERT_TRUE(PostMessageW(Item(IDC_SSTAB1), WM_KEYDOWN, VK_RIGHT, 1));
        ASSERT_TRUE(held_->gate.Holds());
        qvui::ScriptMessageBox({IDOK, 0, false});
        EXPECT_TRUE(SendMessageTimeoutW(GetDlgItem(Main::TabPage(9), IDC_CMD6_0), BM_CLICK, 0, 0, SMTO_NORMAL, 20000,
                                        nullptr));
    }
    held_->gate.Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay() && Main::ShownTab == 9; }));
    EXPECT_TRUE(Until([this] { return !Model().LastDiagnostic().empty(); }));
    EXPECT_EQ(Model().LastDiagnostic(), (qvemu::Bytes{1, 0, 0, 7, 0, 1, 0, 0, 0, 0, 0}));
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(qvui::MessageBoxes()[0].text, u"テスト印刷を開始します。");
}

// Answers every SEND DIAGNOSTIC busy, the second once the gate lets it through.
class BusyDiagnostics : public qvemu::UsbCommandHandler {
public:
    BusyDiagnostics(std::shared_ptr<qvemu::UsbCommandHandler> inner, qvemu::PrinterModel& model)
        : inner_(std::move(inner)), model_(model)
    {
    }
    qvemu::UsbCommandResult Execute(const qvemu::UsbCommand& command) override
    {
        if (command.cdb[0] != 0x1D) return inner_->Execute(command);
        if (++tries == 2) gate.Pass();
        auto lock = model_.Lock();
        model_.SetPendingSense(qvemu::senses::kNotReadyBusy);
        qvemu::UsbCommandResult busy;
        busy.status = 0x08;
        return busy;
    }
    Gate gate;
    std::atomic<int> tries{0};

private:
    std::shared_ptr<qvemu::UsbCommandHandler> inner_;
    qvemu::PrinterModel& model_;
};

// A test print that a busy printer refused is tried again a second later; cancelled between its
// tries, it makes no further try and tells nothing.
TEST_F(MainFormTest, ACancelledTestPrintMakesNoFurtherTry)
{
    ASSERT_NO_FATAL_FAILURE(StartOnTab(9));
    const auto busy = std::make_shared<BusyDiagnostics>(printer_->observer, Model());
    Emulator().SetUsbHandler(busy);
    {
        const qvui::WhileAtWork atWork;
        busy->gate.Hold();
        qvui::ScriptMessageBox({IDOK, 0, false});
        PostMessageW(GetDlgItem(Main::TabPage(9), IDC_CMD6_0), BM_CLICK, 0, 0);
        EXPECT_TRUE(busy->gate.Holds());
        HWND sign = SignSaying(u"テスト印刷を開始しています。");
        EXPECT_NE(sign, nullptr);
        EXPECT_TRUE(qvui::PressButton(sign, IDCANCEL));
        EXPECT_TRUE(Until([&] { return !IsWindow(sign); }));
    }
    busy->gate.Release();
    ASSERT_TRUE(Until([] { return !Common::PauseUnderWay(); }));
    EXPECT_EQ(busy->tries, 2);
    ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
    EXPECT_EQ(qvui::MessageBoxes()[0].text, u"テスト印刷を開始します。");
}

// A search while the question is open that replaces the printer the tab was read from, or finds
// none, refuses the write (or the test print) with the warning
// and sends nothing.
TEST_F(MainFormTest, AWriteGoesOnlyToThePrinterItWasReadFrom)
{
    struct Case {
        int tab;
        int button;
        bool another;
        uint8_t command;  // what must not reach the other printer
    };
    const Case kCases[] = {{2, IDC_CMD_SET, true, 0x15},
                           {2, IDC_CMD_SET, false, 0x15},
                           {9, IDC_CMD6_0, true, 0x1D},
                           {0, IDC_CMD0_1, true, 0x4C}};
    for (const Case& c : kCases) {
        const bool another = c.another;
        SCOPED_TRACE(testing::Message() << "tab " << c.tab << (another ? ", another printer" : ", no printer"));
        if (!printer_) printer_ = std::make_unique<qvtest::EmulatedPrinter>(kIndex);
        ASSERT_TRUE(printer_->attached);
        qvui::ResetResponder();
        window_ = nullptr;
        ASSERT_NE(Start(), nullptr);
        // A tab shown starts the poll again: held after, so that no read of the printer about to
        // go runs beside the search.
        ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), c.tab));
        HoldPoll();

        qvui::ScriptMessageBox({0, 0, true});
        HWND button = c.tab == 0 ? Item(c.button) : GetDlgItem(Main::TabPage(c.tab), c.button);
        auto click = std::async(std::launch::async, [button] { return qvui::Click(button); });
        HWND question = qvui::WaitForWindowTitled(Main::kBoxCaption);
        ASSERT_NE(question, nullptr);
        printer_.reset();
        std::unique_ptr<qvtest::EmulatedPrinter> other;
        if (another) {
            other = std::make_unique<qvtest::EmulatedPrinter>(kIndex + 2);
            ASSERT_TRUE(other->attached);
        }
        qvui::RunOn(window_, [] { Main::RescanPrinters(); });
        INT16 count = 0;
        qvui::RunOn(window_, [&] { count = Common::PrinterCount; });
        EXPECT_EQ(count, another ? 1 : 0);
        ASSERT_TRUE(qvui::Click(GetDlgItem(question, IDOK)));
        EXPECT_TRUE(click.get());

        const auto boxes = qvui::MessageBoxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text, kNoPrinter);
        EXPECT_EQ(boxes[1].type, UINT(MB_OK | MB_ICONEXCLAMATION));
        if (other) {
            for (const auto& r : other->emulator.recorder().UsbCommands())
                EXPECT_NE(r.command.cdb[0], c.command);
        }
        // The next case starts its own window.
        qvui::ScriptMessageBox({IDYES, 0, false});
        PostMessageW(window_, WM_CLOSE, 0, 0);
        ASSERT_EQ(run_.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        run_.get();
        other.reset();
    }
}

// Cancelling the wait for a busy printer on the media tab leaves the material, its entry in the
// settings file and the printer as they were.
TEST_F(MainFormTest, ACancelledMediaWriteChangesNothing)
{
    ASSERT_NE(Start(), nullptr);
    HoldPoll();
    qvui::RunOn(window_, [] {
        Common::Values.CardType = 2;
        PROFILE::WriteCardType(2);
    });
    auto page = [](int id) { return GetDlgItem(Main::TabPage(4), id); };
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), 4));
    // A poll of the busy printer would pause, and refuse the click meanwhile.
    HoldPoll();
    qvui::RunOn(window_, [&] { SendMessageW(page(IDC_COMBO4_0), CB_SETCURSEL, 1, 0); });
    Model().SetBusy(true);
    ClearReceived();
    qvui::ScriptMessageBox({IDOK, 0, false});
    auto click = std::async(std::launch::async, [&] { return qvui::Click(page(IDC_CMD_SET)); });
    HWND wait = qvui::WaitForWindow([](HWND w) { return GetDlgItem(w, IDC_WAIT_LABEL1) != nullptr; });
    ASSERT_NE(wait, nullptr);
    {
        // The write waits for the printer apart from the window: Cancel is pressed during that work.
        const qvui::WhileAtWork atWork;
        EXPECT_TRUE(qvui::PressButton(wait, IDCANCEL));
    }
    EXPECT_TRUE(click.get());
    Model().SetBusy(false);
    for (const auto& r : Received())
        EXPECT_NE(r.command.cdb[0], 0x15);
    INT16 material = -1;
    qvui::RunOn(window_, [&] { material = Common::Values.CardType; });
    EXPECT_EQ(material, 2);
    std::ifstream ini(qvplat::HostPath(std::u16string(Main::MonitorIniFile.begin(), Main::MonitorIniFile.end())));
    const std::string text((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_NE(text.find("CARDTYPE=2"), std::string::npos) << text;
}

// The poll comes back when the printer list of tab 7 loses the focus, and when the window is
// hidden while the list holds it.
TEST_F(MainFormTest, ThePollComesBackAfterThePrinterListHadTheFocus)
{
    ASSERT_NE(Start(), nullptr);
    ASSERT_TRUE(qvui::SelectIndex(Item(IDC_SSTAB1), 7));
    HWND list = GetDlgItem(Main::TabPage(7), IDC_COMBO7_1);
    auto notify = [&](WORD code) {
        qvui::RunOn(window_, [&] {
            SendMessageW(Main::TabPage(7), WM_COMMAND, WPARAM(MAKELONG(IDC_COMBO7_1, code)), reinterpret_cast<LPARAM>(list));
        });
    };
    auto polled = [this] {
        for (const auto& r : Received())
            if (r.command.cdb[0] == 0x00) return true;
        return false;
    };
    notify(CBN_SETFOCUS);
    ClearReceived();
    notify(CBN_KILLFOCUS);
    EXPECT_TRUE(Until(polled));

    notify(CBN_SETFOCUS);
    ClearReceived();
    ASSERT_TRUE(qvui::Click(Item(IDC_CMDM)));
    EXPECT_TRUE(Until(polled));
}

// A requested end is carried out when the window is activated, and the poll meanwhile shows no
// box of its own.
TEST_F(MainFormTest, ARequestedEndComesWithTheActivation)
{
    ASSERT_NE(Start(), nullptr);
    qvui::RunOn(window_, [] {
        Main::EndFlag = -1;
        Main::PollTicks = 18;
        Main::Poll();
    });
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    PostMessageW(window_, WM_ACTIVATE, WA_ACTIVE, 0);
    ASSERT_EQ(run_.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(run_.get(), 0);
    EXPECT_TRUE(qvui::TrayIcons().empty());
}

// A second copy, refused, asks the running one for its window: a window started in the tray
// comes forward on the status tab.
TEST_F(MainFormTest, TheShowRequestOfASecondCopyBringsTheWindowForward)
{
    ASSERT_NE(Start(u"-s"), nullptr);
    EXPECT_FALSE(IsWindowVisible(window_));
    HANDLE request = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"QV4100StatusTool.ShowRequest");
    ASSERT_NE(request, nullptr);
    SetEvent(request);
    CloseHandle(request);
    EXPECT_TRUE(Until([] { return Main::WindowVisible(); }));
    EXPECT_EQ(Main::SelectedTab(), 0);
}

}  // namespace
