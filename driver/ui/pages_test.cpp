// The pages' rules, each page shown on its own with a session whose settings the case sets.
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "qvui.h"
#include "res/resource.h"
#include "ui_test_fixture.h"
#include "uisession.h"

namespace {

// Shows one property page at a time as a child of a bare dialog window and checks it against a
// session's working settings. Open builds the session, lets the case change its devmode and
// creates the page, which reads those settings as it starts. The case then works the controls and
// sends PSN_KILLACTIVE through Notify, which makes the page store what its controls say, and Dm
// reads the result. ProfileTest adds the Setup page's save and load buttons, with a profile on
// disk carrying settings from one session to the next. Close ends a round, and Open calls it
// first.
class PageTest : public ui_test::CardPrinterTest {
protected:
    void TearDown() override
    {
        // The windows and the session go before the base fixture's teardown, since both were made
        // while its setup was in force.
        Close();
        ui_test::CardPrinterTest::TearDown();
    }
    // Shows page `templateId` with the settings `prepare` leaves in the working copy.
    HWND Open(int templateId, DLGPROC proc, const std::function<void(settings::CardDevMode&)>& prepare)
    {
        // Lets a case call Open repeatedly, in a loop for instance, with the previous page and
        // session released first.
        Close();
        DOCUMENTPROPERTYHEADER header = PromptHeader();
        session_ = ui::CreateUiSession(&header, nullptr);
        EXPECT_NE(session_, nullptr);
        // Must run before the page is created: the page fills its controls from the working copy
        // during WM_INITDIALOG, so a later change would not show in them.
        prepare(session_->working->devmode);
        // The page receives the address of this record as its WM_INITDIALOG parameter, and the
        // record's own lParam leads on to the session. It is a member so that it outlives the
        // call.
        record_.lParam = reinterpret_cast<LPARAM>(session_);
        // Takes the place of the property sheet as the page's parent.
        host_ = CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 0, 0, 700, 700, nullptr, nullptr, nullptr,
                                nullptr);
        page_ = CreateDialogParamW(ui::PluginModule(), MAKEINTRESOURCEW(templateId), host_, proc,
                                   reinterpret_cast<LPARAM>(&record_));
        EXPECT_NE(page_, nullptr);
        ShowWindow(page_, SW_SHOW);
        return page_;
    }
    void Close()
    {
        // Destroying the host takes the page with it. The session is freed afterwards because the
        // page procedures look it up for messages that may still arrive while the windows go down.
        if (host_ != nullptr) DestroyWindow(host_);
        if (session_ != nullptr) ui::FreeUiSession(session_);
        // Cleared handles make a second Close harmless, as when TearDown follows a case that
        // closed its own page.
        host_ = page_ = nullptr;
        session_ = nullptr;
    }
    // Sends a sheet notification the way a property sheet would. The result is the page's message
    // result: for PSN_KILLACTIVE, 0 lets the page be left and 1 holds the user on it.
    LRESULT Notify(UINT code)
    {
        PSHNOTIFY notify = {{host_, 0, code}, 0};
        return SendMessageW(page_, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
    }
    HWND Item(int id) { return GetDlgItem(page_, id); }
    bool On(int id) { return qvui::Checked(Item(id)); }
    bool Usable(int id) { return IsWindowEnabled(Item(id)) != FALSE; }
    // The reference points into the current session and dies with the next Open or Close, so a
    // case that needs the values later has to copy them.
    settings::CardDevMode& Dm() { return session_->working->devmode; }

    ui::UiSession* session_ = nullptr;
    PROPSHEETPAGEW record_ = {};
    HWND host_ = nullptr;
    HWND page_ = nullptr;
};

TEST_F(PageTest, SetupPageTakesLeadingDigitsAndKeepsTheUpperJobFlags)
{
    // Digits are read up to the first other character, so "12ab" gives 12. "abc" has no digits and
    // "0" is too small, so both are refused and the count stays at 1.
    struct Case {
        const char16_t* typed;
        bool accepted;
        DWORD copies;
    } cases[] = {{u"12ab", true, 12}, {u"abc", false, 1}, {u"0", false, 1}, {u"999", true, 999}};
    for (const Case& c : cases) {
        Open(IDD_SETUP, ui::SetupPageProc, [](settings::CardDevMode& dm) {
            dm.units.turnover = 0;
            // With no turnover unit, an accepted page clears the low bits 0x03 and keeps the rest,
            // so 0xA3 becomes 0xA0. A refused page stores nothing and leaves 0xA3.
            dm.jobFlags = 0xA3;
        });
        EXPECT_FALSE(Usable(IDC_TURN_AFTER_LOAD));
        EXPECT_FALSE(On(IDC_TURN_AFTER_LOAD));
        qvui::Type(Item(IDC_COPIES), c.typed);
        EXPECT_EQ(Notify(PSN_KILLACTIVE), c.accepted ? 0 : 1);
        EXPECT_EQ(Dm().copies, c.copies);
        EXPECT_EQ(Dm().jobFlags, c.accepted ? 0xA0 : 0xA3);
    }
}

TEST_F(PageTest, PrintPageEnablesEraseAndTheBackSideByTheSidesModes)
{
    // Side 16 prints the front alone and 32 both sides. On the front alone, mode 2 enables the
    // erase control while 1 and 17 do not. With both sides, 1 and 3 leave it disabled and 19 with
    // 18 enables it.
    struct Case {
        BYTE side, modeA, modeB;
        bool erase;
    } cases[] = {{16, 1, 3, false}, {16, 2, 3, true}, {16, 17, 3, false}, {32, 1, 3, false}, {32, 19, 18, true}};
    for (const Case& c : cases) {
        Open(IDD_PRINT, ui::PrintPageProc, [&](settings::CardDevMode& dm) {
            dm.units.turnover = 1;
            dm.side = c.side;
            dm.sideA.mode = c.modeA;
            dm.sideB.mode = c.modeB;
        });
        // The side and front mode are added to the failure text, since the loop would not
        // otherwise tell which row failed.
        EXPECT_EQ(Usable(IDC_FRONT_ERASE), c.erase) << int(c.side) << " " << int(c.modeA);
        EXPECT_EQ(qvui::Selection(Item(IDC_FRONT_MODE)).empty(), false);
        EXPECT_EQ(Usable(IDC_BACK_MODE), c.side == 32);
    }
}

TEST_F(PageTest, PrintPageResinKChoicesRoundTrip)
{
    // Resin mode 17 is shown as extraction with both the text and underlay boxes checked, and
    // leaving the page untouched must give 17 again.
    Open(IDD_PRINT, ui::PrintPageProc, [](settings::CardDevMode& dm) { dm.sideA.k_mode = 17; });
    EXPECT_TRUE(On(IDC_FRONT_EXTRACT) && On(IDC_FRONT_TEXT) && On(IDC_FRONT_UNDERLAY));
    Notify(PSN_KILLACTIVE);
    EXPECT_EQ(Dm().sideA.k_mode, 17);
    // Split has no use for the text box, which is disabled, and is stored as 64.
    ASSERT_TRUE(qvui::Click(Item(IDC_FRONT_SPLIT)));
    EXPECT_FALSE(Usable(IDC_FRONT_TEXT));
    Notify(PSN_KILLACTIVE);
    EXPECT_EQ(Dm().sideA.k_mode, 64);
    // Going back to extraction on the same page brings text and underlay back checked, not the
    // choice for everything.
    ASSERT_TRUE(qvui::Click(Item(IDC_FRONT_EXTRACT)));
    EXPECT_TRUE(On(IDC_FRONT_TEXT) && On(IDC_FRONT_UNDERLAY) && !On(IDC_FRONT_ALL));
    // Unchecking "印刷" stores side 0 and drops the back-first bit.
    Dm().jobFlags = 0x12;
    ASSERT_TRUE(qvui::Click(Item(IDC_PRINT_ON)));
    EXPECT_FALSE(Usable(IDC_FRONT_MODE));
    Notify(PSN_KILLACTIVE);
    EXPECT_EQ(Dm().side, 0);
    EXPECT_EQ(Dm().jobFlags, 0x02);
}

TEST_F(PageTest, PrintPageWithoutTurnoverPrintsOneSideAndShowsTheSettingsFlag)
{
    // Asks for both sides without the unit that turns the card, so leaving the page has to bring
    // side 32 down to 16. The tuning box is disabled as well, yet it must still show the stored
    // flag, and that flag must still be 1 afterwards.
    Open(IDD_PRINT, ui::PrintPageProc, [](settings::CardDevMode& dm) {
        dm.units.turnover = 0;
        dm.units.setting = 0;
        dm.tuning.flag = 1;
        dm.side = 32;
    });
    EXPECT_FALSE(Usable(IDC_BOTH_SIDES));
    EXPECT_FALSE(Usable(IDC_BACK_MODE));
    EXPECT_FALSE(Usable(IDC_TUNING_ON));
    EXPECT_TRUE(On(IDC_TUNING_ON));
    Notify(PSN_KILLACTIVE);
    EXPECT_EQ(Dm().side, 16);
    EXPECT_EQ(Dm().tuning.flag, 1u);
}

TEST_F(PageTest, EncodePageFollowsTheInstalledUnits)
{
    // IC 49 with a turnover unit but no contact encoder: contact unchecked, 33 stored.
    Open(IDD_ENCODE, ui::EncodePageProc, [](settings::CardDevMode& dm) {
        // Clears the units the session started with, so that just the ones named next count as
        // installed.
        dm.units = {};
        dm.units.turnover = 1;
        dm.units.ic_conless = 1;
        // 49 is 0x31: contactless 0x20, contact 0x10 and turn 0x01. Refusing contact leaves 0x21,
        // which is 33.
        dm.IC = 49;
    });
    EXPECT_TRUE(On(IDC_IC_CONTACTLESS) && On(IDC_IC_TURN));
    EXPECT_FALSE(On(IDC_IC_CONTACT) || Usable(IDC_IC_CONTACT));
    EXPECT_FALSE(Usable(IDC_MAGNETIC));
    Notify(PSN_KILLACTIVE);
    EXPECT_EQ(Dm().IC, 33);
    EXPECT_EQ(Dm().encode.sequence, 1);  // needs both IC and magnetic encoding

    // Without a turnover unit the turn boxes are refused; only a JIS magnetic unit leaves the
    // inline method disabled and its value as stored.
    Open(IDD_ENCODE, ui::EncodePageProc, [](settings::CardDevMode& dm) {
        dm.units = {};
        dm.units.ms_jis = 1;
        dm.units.ic_contact = 1;
        // 17 is contact 0x10 plus turn 0x01 here, and the magnetic 17 is likewise 16 plus 1. Both
        // lose the 1 because the turn boxes are refused, so 16 is stored for each.
        dm.IC = 17;
        dm.magnetic = 17;
        dm.encode.inlineMethod = 3;
        dm.encode.security = 1;
        dm.encode.sequence = 4;
    });
    EXPECT_FALSE(Usable(IDC_IC_TURN) || Usable(IDC_MAG_TURN));
    EXPECT_TRUE(Usable(IDC_RETRY));
    EXPECT_FALSE(Usable(IDC_INLINE));
    EXPECT_TRUE(On(IDC_MAG_FIRST));
    Notify(PSN_KILLACTIVE);
    EXPECT_EQ(Dm().IC, 16);
    EXPECT_EQ(Dm().magnetic, 16);
    EXPECT_EQ(Dm().encode.inlineMethod, 3);
    EXPECT_EQ(Dm().encode.sequence, 4);
    // Unchecking magnetic encoding refuses security and the magnetic-first order.
    ASSERT_TRUE(qvui::Click(Item(IDC_MAGNETIC)));
    EXPECT_FALSE(On(IDC_MAG_SECURITY) || On(IDC_MAG_FIRST) || Usable(IDC_RETRY));
    Notify(PSN_KILLACTIVE);
    EXPECT_EQ(Dm().magnetic, 0);
    EXPECT_EQ(Dm().encode.security, 0);
    EXPECT_EQ(Dm().encode.sequence, 1);
}

TEST_F(PageTest, ListsWithoutSelectionKeepTheStoredValue)
{
    Open(IDD_LAMINATE, ui::LaminatePageProc, [](settings::CardDevMode& dm) {
        dm.units.laminate = 1;
        dm.units.laminateMode = 7;  // in no row of the list
    });
    EXPECT_TRUE(qvui::Selection(Item(IDC_LAMINATE_MODE)).empty());
    Notify(PSN_KILLACTIVE);
    // With no row selected there is nothing to take from the list, so the old 7 must come back
    // rather than a default.
    EXPECT_EQ(Dm().units.laminateMode, 7);
    // Once a row is chosen its own value replaces the 7; the row with this text stands for 0.
    ASSERT_TRUE(qvui::Select(Item(IDC_LAMINATE_MODE), u"Laminate"));
    Notify(PSN_KILLACTIVE);
    EXPECT_EQ(Dm().units.laminateMode, 0);
}

TEST_F(PageTest, DevicePageMagneticEncodersNeedTheTurnoverUnit)
{
    Open(IDD_DEVICE, ui::DevicePageProc, [](settings::CardDevMode& dm) {
        dm.units = {};
        dm.units.ms_jis = 1;
    });
    EXPECT_TRUE(On(IDC_UNIT_TURNOVER));  // a magnetic encoder implies it
    // The two magnetic encoders exclude each other, so choosing ISO clears JIS while the turnover
    // unit stays checked.
    ASSERT_TRUE(qvui::Click(Item(IDC_UNIT_MG_ISO)));
    EXPECT_TRUE(On(IDC_UNIT_MG_ISO) && !On(IDC_UNIT_MG_JIS) && On(IDC_UNIT_TURNOVER));
    // The dependency also works the other way: taking the turnover unit off removes both magnetic
    // encoders.
    ASSERT_TRUE(qvui::Click(Item(IDC_UNIT_TURNOVER)));
    EXPECT_FALSE(On(IDC_UNIT_MG_ISO) || On(IDC_UNIT_MG_JIS));
    // The two contact encoders share one field, where 2 means JIS. The second click therefore has
    // to clear the first, and neither click brings the turnover unit back.
    ASSERT_TRUE(qvui::Click(Item(IDC_UNIT_IC_ISO)));
    ASSERT_TRUE(qvui::Click(Item(IDC_UNIT_IC_JIS)));
    EXPECT_FALSE(On(IDC_UNIT_IC_ISO));
    Notify(PSN_KILLACTIVE);
    EXPECT_EQ(Dm().units.ic_contact, 2u);
    EXPECT_EQ(Dm().units.turnover, 0u);
}

TEST_F(PageTest, HelpGoesToTheHelpFileWithThePagesList)
{
    Open(IDD_ENCODE, ui::EncodePageProc, [](settings::CardDevMode&) {});
    qvui::ResetResponder();
    // Imitates F1 pressed on the magnetic box: the page gets the control's window in hItemHandle
    // and is expected to pass that window on to the help call.
    HELPINFO info = {sizeof(HELPINFO), HELPINFO_WINDOW, IDC_MAGNETIC, Item(IDC_MAGNETIC), 0, {0, 0}};
    SendMessageW(page_, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    auto help = qvui::HelpCalls();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].window, Item(IDC_MAGNETIC));
    EXPECT_EQ(help[0].command, static_cast<UINT>(HELP_WM_HELP));
    // The expected ending is 12 characters long, so the length test keeps the subtraction from
    // wrapping round on a shorter path.
    EXPECT_TRUE(help[0].file.size() > 11 && help[0].file.substr(help[0].file.size() - 12) == u"\\ZNT25PD.HLP");
    ASSERT_GE(help[0].ids.size(), 2u);
    // WinHelp takes this list as pairs of control id and help context id, so these two numbers are
    // the first pair of the Encode page's list.
    EXPECT_EQ(help[0].ids[0], 3402u);
    EXPECT_EQ(help[0].ids[1], 301u);
}

// ---- printer profiles -------------------------------------------------------------------------
constexpr char16_t kProfile[] = u"C:\\Users\\Public\\card.dat";

// Works the Setup page's profile buttons with scripted dialogs. Save needs a Setup page already
// open, while Load opens its own, so what a load yields can come from the file and the prepared
// settings but not from the page that saved.
class ProfileTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        qvui::ResetResponder();
        // CreateDirectoryW makes one level at a time, so the parent comes first. The results are
        // ignored because the directories may already exist.
        CreateDirectoryW(u"C:\\Users", nullptr);
        CreateDirectoryW(u"C:\\Users\\Public", nullptr);
    }
    // Settings away from the defaults, every one acceptable to a profile.
    static void Prepare(settings::CardDevMode& dm)
    {
        // Both sides are printed here so that the back-first bit 0x10 in 0x12 can survive a load,
        // which drops it otherwise.
        dm.side = 32, dm.jobFlags = 0x12;
        dm.units.turnover = 1, dm.units.remedy = 1, dm.units.ic_contact = 2, dm.units.setting = 1;
        dm.sideA.mode = 19, dm.sideB.mode = 1, dm.sideA.k_mode = 33, dm.sideB.ksec = 1, dm.sideB.ksec_value = 7;
        dm.sideA.uv_mode = 19, dm.sideA.uv_text = 0x123456, dm.sideB.backcolor = 0xFFFFFF;
        dm.sideA.position = dm.sideB.position = 1;
        dm.magnetic = 17, dm.IC = 49, dm.encode.retry = 2, dm.encode.sequence = 4, dm.units.laminateMode = 1;
        dm.area.flag = 1, dm.area.area[0] = {1, 10, 20, 30, 40, 1, 2}, dm.area.a1_lv1 = 200;
        dm.color = {1, -100, 100, 25, 10, 100, -7, 0, 100};
        dm.lut.flag = 1, dm.lut.index = 1;
        // The sizes are in bytes and include the terminator: six characters and a null take 14
        // bytes, and the twelve characters of the path with their null take 26.
        std::memcpy(dm.lut.name[1], u"ルックアップ", 14);
        std::memcpy(dm.lut.file[1], u"C:\\lut\\a.LUT", 26);
        dm.dither.adjust[0] = dm.dither.adjust[1] = dm.dither.adjust[2] = 30;
        dm.uv.print = 3, dm.uv.image[2] = {1, u"uv", u"C:\\uv.bmp", 236, 100, 2};
        dm.tuning.flag = 1, dm.tuning.ymc_level = 6, dm.tuning.cd_temp = 10, dm.tuning.cd_speed = 4, dm.tuning.rt_temp = 4;
    }
    // The dialog's answer is scripted first because the click runs the dialog. The return value
    // tells that the button could be clicked, not that a file was written; a failed save shows in
    // the message boxes.
    bool Save()
    {
        qvui::ScriptFileDialog(qvui::CommonDialog::Save, kProfile);
        return qvui::Click(Item(IDC_SAVE_PROFILE));
    }
    // Loads the profile into a fresh session with the default settings.
    void Load(const std::function<void(settings::CardDevMode&)>& prepare = [](settings::CardDevMode&) {})
    {
        Open(IDD_SETUP, ui::SetupPageProc, prepare);
        // Taken once the page is open but before the file is read, so a refused load can be
        // compared byte for byte with the state it started from.
        before_ = Dm();
        // Clearing comes before the scripting, so that the message boxes read afterwards belong to
        // this load.
        qvui::ResetResponder();
        qvui::ScriptFileDialog(qvui::CommonDialog::Open, kProfile);
        // Answers the question whether to load the settings. A refused file brings a further box,
        // which Last then returns.
        qvui::ScriptMessageBox({IDYES});
        // A failed assertion here ends Load alone; the calling case goes on.
        ASSERT_TRUE(qvui::Click(Item(IDC_LOAD_PROFILE)));
    }
    // Gives the text of the latest message box, or an empty string when none was shown.
    std::u16string Last()
    {
        auto boxes = qvui::MessageBoxes();
        return boxes.empty() ? u"" : boxes.back().text;
    }
    // Changes one key of the saved file. A null value removes the key, which is how cases test for
    // missing entries.
    void Edit(const char16_t* section, const char16_t* key, const char16_t* value)
    {
        ASSERT_TRUE(WritePrivateProfileStringW(section, key, value, kProfile));
    }

    settings::CardDevMode before_;
};

TEST_F(ProfileTest, SaveThenLoadReproducesTheSettings)
{
    Open(IDD_SETUP, ui::SetupPageProc, Prepare);
    // Typed without leaving the page, so the 12 found in the file shows that saving takes over the
    // page's controls first.
    qvui::Type(Item(IDC_COPIES), u"12");
    ASSERT_TRUE(Save());
    EXPECT_TRUE(qvui::MessageBoxes().empty());
    EXPECT_EQ(GetPrivateProfileIntW(u"Setup", u"copies", 0, kProfile), 12u);
    WCHAR text[64] = {};
    GetPrivateProfileStringW(u"Device", u"printer", u"", text, 64, kProfile);
    EXPECT_EQ(std::u16string(text), u"QV-4100 Card Printer Driver");
    // A copy, because Load closes the session that Dm refers to.
    const settings::CardDevMode saved = Dm();

    Load();
    // Exactly one box means the question was asked and no complaint about the file followed.
    EXPECT_TRUE(qvui::MessageBoxes().size() == 1 && qvui::MessageBoxes()[0].type == (MB_ICONQUESTION | MB_YESNO | MB_SETFOREGROUND));
    const settings::CardDevMode& dm = Dm();
    EXPECT_EQ(std::memcmp(&dm.sideA, &saved.sideA, sizeof(dm.sideA)), 0);
    EXPECT_EQ(std::memcmp(&dm.sideB, &saved.sideB, sizeof(dm.sideB)), 0);
    // Areas out of use keep no more than their flag; the energies come back as saved.
    EXPECT_EQ(std::memcmp(&dm.area.area[0], &saved.area.area[0], sizeof(dm.area.area[0])), 0);
    EXPECT_EQ(dm.area.area[1].inUse, 0u);
    EXPECT_EQ(std::memcmp(&dm.area.a0_lv, &saved.area.a0_lv, 4 * sizeof(DWORD)), 0);
    EXPECT_EQ(std::memcmp(&dm.color, &saved.color, sizeof(dm.color)), 0);
    EXPECT_EQ(std::memcmp(&dm.lut, &saved.lut, sizeof(dm.lut)), 0);
    EXPECT_EQ(std::memcmp(&dm.uv, &saved.uv, sizeof(dm.uv)), 0);
    // The reserved fields come back as zero from a load, so they are cleared in the copy before
    // the bytes are compared.
    settings::PrinterTuning tuning = saved.tuning;
    tuning.reserved0 = tuning.reserved1[0] = tuning.reserved1[1] = 0;
    EXPECT_EQ(std::memcmp(&dm.tuning, &tuning, sizeof(tuning)), 0);
    EXPECT_EQ(std::memcmp(&dm.encode, &saved.encode, sizeof(dm.encode)), 0);
    EXPECT_EQ(std::memcmp(dm.dither.adjust, saved.dither.adjust, sizeof(dm.dither.adjust)), 0);
    // Compares ten DWORDs from turnover onwards in one go, so it depends on the order and size of
    // the fields in the units structure.
    EXPECT_EQ(std::memcmp(&dm.units.turnover, &saved.units.turnover, sizeof(DWORD) * 10), 0);
    EXPECT_EQ(dm.units.mayEdit, 0u);
    EXPECT_EQ(dm.jobFlags, 0x12);
    EXPECT_EQ(dm.copies, 12u);
    // Loading has to update the open page as well as the settings, or leaving it would store the
    // old text again.
    EXPECT_EQ(qvui::Text(Item(IDC_COPIES)), u"12");
    EXPECT_TRUE(On(IDC_TURN_AFTER_LOAD));
    EXPECT_EQ(dm.magnetic, 17);
}

TEST_F(ProfileTest, NamesOutsideTheCodePageSurviveAndAnsiProfilesStillLoad)
{
    const std::u16string lutFile = u"C:\\Users\\Jürgen\\Été\\lut.csv";
    const std::u16string lutName = u"Jürgen ½";
    Open(IDD_SETUP, ui::SetupPageProc, [&](settings::CardDevMode& dm) {
        dm.lut.flag = 1, dm.lut.index = 1;
        // No terminator is copied, so the strings end correctly only because the rest of each
        // array is zero.
        std::copy(lutFile.begin(), lutFile.end(), dm.lut.file[1]);
        std::copy(lutName.begin(), lutName.end(), dm.lut.name[1]);
    });
    ASSERT_TRUE(Save());
    // FF FE is the UTF-16 little-endian byte order mark. The profile functions keep writing
    // Unicode to a file that starts with it, which preserves characters outside the ANSI code
    // page.
    std::ifstream saved(qvplat::HostPath(kProfile), std::ios::binary);
    EXPECT_EQ(saved.get(), 0xFF);
    EXPECT_EQ(saved.get(), 0xFE);
    Load();
    EXPECT_EQ(std::u16string(Dm().lut.file[1]), lutFile);
    EXPECT_EQ(std::u16string(Dm().lut.name[1]), lutName);

    // The same profile in the ANSI code page, as saved before: every section copied into a new
    // file, which the profile functions make in that code page.
    std::vector<WCHAR> names(4096), body(8192);
    GetPrivateProfileSectionNamesW(names.data(), DWORD(names.size()), kProfile);
    std::vector<std::pair<std::u16string, std::vector<WCHAR>>> sections;
    // The names follow one another, each ended by a null, and an empty name ends the list.
    for (const WCHAR* name = names.data(); *name != 0; name += std::u16string(name).size() + 1) {
        const DWORD length = GetPrivateProfileSectionW(name, body.data(), DWORD(body.size()), kProfile);
        // The returned length leaves out the final null. Two more characters take in the closing
        // nulls, even for an empty section, and the section writer needs them to find the end.
        sections.emplace_back(name, std::vector<WCHAR>(body.begin(), body.begin() + length + 2));
    }
    // Without the deletion the writes would go into the existing file with its Unicode mark, and
    // no ANSI profile would be made.
    ASSERT_TRUE(DeleteFileW(kProfile));
    for (const auto& [name, lines] : sections) ASSERT_TRUE(WritePrivateProfileSectionW(name.c_str(), lines.data(), kProfile));
    // The names copied over had characters the code page lacks, so they are replaced by katakana,
    // which it can hold.
    Edit(u"LUT", u"name_1", u"カード");
    Edit(u"LUT", u"file_1", u"C:\\lut\\カード.csv");
    std::ifstream ansi(qvplat::HostPath(kProfile), std::ios::binary);
    // A section bracket as the very first byte shows that the file has no byte order mark.
    EXPECT_EQ(ansi.get(), '[');
    Load();
    EXPECT_TRUE(Last().empty() || Last() == u"ファイルから設定を読み込みますか?");
    EXPECT_EQ(std::u16string(Dm().lut.file[1]), u"C:\\lut\\カード.csv");
    EXPECT_EQ(std::u16string(Dm().lut.name[1]), u"カード");
}

TEST_F(ProfileTest, OneBadValueAppliesNothing)
{
    struct Case {
        // Most rows carry a value the loader must refuse, such as 1000 copies where 999 is
        // accepted, while the null for the LUT index removes that key altogether.
        const char16_t *section, *key, *value;
    } cases[] = {{u"Setup", u"copies", u"1000"},  {u"Setup", u"card", u"255"},     {u"LUT", u"index", nullptr},
                 {u"Area", u"a1_lv2", u"255"},    {u"Printer", u"cd_temp", u"6"}, {u"Color", u"brightness", u"201"},
                 {u"UV", u"textA", u"16777215"},  {u"Unit", u"turnover", u"2"},   {u"Setup", u"load_r", u"1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        // Every round saves a valid profile anew, so the one edited key is the sole reason for a
        // refusal.
        Open(IDD_SETUP, ui::SetupPageProc, [](settings::CardDevMode&) {});
        ASSERT_TRUE(Save());
        Edit(c.section, c.key, c.value);
        // Starts from settings far from those in the file, so even a partly applied profile would
        // differ from the snapshot.
        Load(Prepare);
        EXPECT_EQ(Last(), u"このファイル形式は、無効です。");
        EXPECT_EQ(GetFocus(), Item(IDC_LOAD_PROFILE));
        EXPECT_EQ(std::memcmp(&Dm(), &before_, sizeof(before_)), 0);
    }
}

TEST_F(ProfileTest, LoadingKeepsTheWrittenQuirks)
{
    Open(IDD_SETUP, ui::SetupPageProc, [](settings::CardDevMode&) {});
    ASSERT_TRUE(Save());
    // The file holds 100 where the settings have an index of -1, and loading turns it back into
    // -1.
    EXPECT_EQ(GetPrivateProfileIntW(u"LUT", u"index", 0, kProfile), 100u);
    // Unlike the LUT index, a missing brightness does not make the file invalid.
    Edit(u"Color", u"brightness", nullptr);
    // 16 is the back-first bit 0x10, but this profile prints one side, so loading has to drop it
    // again.
    Edit(u"Print", u"b_first", u"16");
    Edit(u"UV", u"position_menu", u"2");
    Load(Prepare);
    EXPECT_TRUE(Last().empty() || Last() == u"ファイルから設定を読み込みますか?");
    EXPECT_EQ(Dm().color.brightness, -100);
    EXPECT_EQ(Dm().lut.index, -1);
    EXPECT_EQ(Dm().jobFlags & 0x10, 0);  // only with both sides printed
    EXPECT_EQ(Dm().position_menu, 2);
    EXPECT_EQ(Dm().sideA.position, 0);  // the Setup page's rule for position menu 2
}

TEST_F(ProfileTest, UnitsComeFromAProfileOnlyForWhoMayConfigureThem)
{
    Open(IDD_SETUP, ui::SetupPageProc, [](settings::CardDevMode& dm) {
        dm.units.turnover = 1, dm.units.setting = 1, dm.units.ic_conless = 1;
    });
    ASSERT_TRUE(Save());
    // Takes the administrator's rights away between saving and loading. The file says 1 for all
    // three units and the session says 0, so zeros afterwards mean that the file's units were
    // passed over.
    qvplat::SetSystemSetting("Administrator", "0");
    Load([](settings::CardDevMode& dm) { dm.units.turnover = 0, dm.units.setting = 0, dm.units.ic_conless = 0; });
    EXPECT_EQ(Dm().units.turnover, 0u);
    EXPECT_EQ(Dm().units.setting, 0u);
    EXPECT_EQ(Dm().units.ic_conless, 0u);
    Edit(u"Unit", u"setting", u"3");  // still checked
    Load();
    EXPECT_EQ(Last(), u"このファイル形式は、無効です。");
    qvplat::SetSystemSetting("Administrator", "1");
    // Makes the file valid again, so that the rights are what decides the last load.
    Edit(u"Unit", u"setting", u"1");
    Load();
    EXPECT_EQ(Dm().units.setting, 1u);
    EXPECT_EQ(Dm().units.ic_conless, 1u);
}

TEST_F(ProfileTest, SavingWhereNoFileCanBeMadeCreatesNone)
{
    Open(IDD_SETUP, ui::SetupPageProc, [](settings::CardDevMode&) {});
    // SetUp does not create this directory, so the file cannot be made. The dialog is scripted
    // directly because Save would name the usual profile.
    qvui::ScriptFileDialog(qvui::CommonDialog::Save, u"C:\\missing\\card.dat");
    ASSERT_TRUE(qvui::Click(Item(IDC_SAVE_PROFILE)));
    EXPECT_EQ(Last(), u"ファイルを作成できません。");
    EXPECT_EQ(GetFocus(), Item(IDC_SAVE_PROFILE));
    EXPECT_EQ(GetFileAttributesW(u"C:\\missing\\card.dat"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
