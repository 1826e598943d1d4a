// The pages' rules, each page shown on its own with a session whose settings the case sets.
#include "qvui.h"
#include "res/resource.h"
#include "ui_test_fixture.h"
#include "uisession.h"

namespace {

class PageTest : public ui_test::CardPrinterTest {
protected:
    void TearDown() override
    {
        Close();
        ui_test::CardPrinterTest::TearDown();
    }
    // Shows page `templateId` with the settings `prepare` leaves in the working copy.
    HWND Open(int templateId, DLGPROC proc, const std::function<void(settings::CardDevMode&)>& prepare)
    {
        Close();
        DOCUMENTPROPERTYHEADER header = PromptHeader();
        session_ = ui::CreateUiSession(&header, nullptr);
        EXPECT_NE(session_, nullptr);
        prepare(session_->working->devmode);
        record_.lParam = reinterpret_cast<LPARAM>(session_);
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
        if (host_ != nullptr) DestroyWindow(host_);
        if (session_ != nullptr) ui::FreeUiSession(session_);
        host_ = page_ = nullptr;
        session_ = nullptr;
    }
    LRESULT Notify(UINT code)
    {
        PSHNOTIFY notify = {{host_, 0, code}, 0};
        return SendMessageW(page_, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
    }
    HWND Item(int id) { return GetDlgItem(page_, id); }
    bool On(int id) { return qvui::Checked(Item(id)); }
    bool Usable(int id) { return IsWindowEnabled(Item(id)) != FALSE; }
    settings::CardDevMode& Dm() { return session_->working->devmode; }

    ui::UiSession* session_ = nullptr;
    PROPSHEETPAGEW record_ = {};
    HWND host_ = nullptr;
    HWND page_ = nullptr;
};

TEST_F(PageTest, SetupPageTakesLeadingDigitsAndKeepsTheUpperJobFlags)
{
    struct Case {
        const char16_t* typed;
        bool accepted;
        DWORD copies;
    } cases[] = {{u"12ab", true, 12}, {u"abc", false, 1}, {u"0", false, 1}, {u"999", true, 999}};
    for (const Case& c : cases) {
        Open(IDD_SETUP, ui::SetupPageProc, [](settings::CardDevMode& dm) {
            dm.units.turnover = 0;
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
        EXPECT_EQ(Usable(IDC_FRONT_ERASE), c.erase) << int(c.side) << " " << int(c.modeA);
        EXPECT_EQ(qvui::Selection(Item(IDC_FRONT_MODE)).empty(), false);
        EXPECT_EQ(Usable(IDC_BACK_MODE), c.side == 32);
    }
}

TEST_F(PageTest, PrintPageResinKChoicesRoundTrip)
{
    Open(IDD_PRINT, ui::PrintPageProc, [](settings::CardDevMode& dm) { dm.sideA.k_mode = 17; });
    EXPECT_TRUE(On(IDC_FRONT_EXTRACT) && On(IDC_FRONT_TEXT) && On(IDC_FRONT_UNDERLAY));
    Notify(PSN_KILLACTIVE);
    EXPECT_EQ(Dm().sideA.k_mode, 17);
    ASSERT_TRUE(qvui::Click(Item(IDC_FRONT_SPLIT)));
    EXPECT_FALSE(Usable(IDC_FRONT_TEXT));
    Notify(PSN_KILLACTIVE);
    EXPECT_EQ(Dm().sideA.k_mode, 64);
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
        dm.units = {};
        dm.units.turnover = 1;
        dm.units.ic_conless = 1;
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
    EXPECT_EQ(Dm().units.laminateMode, 7);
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
    ASSERT_TRUE(qvui::Click(Item(IDC_UNIT_MG_ISO)));
    EXPECT_TRUE(On(IDC_UNIT_MG_ISO) && !On(IDC_UNIT_MG_JIS) && On(IDC_UNIT_TURNOVER));
    ASSERT_TRUE(qvui::Click(Item(IDC_UNIT_TURNOVER)));
    EXPECT_FALSE(On(IDC_UNIT_MG_ISO) || On(IDC_UNIT_MG_JIS));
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
    HELPINFO info = {sizeof(HELPINFO), HELPINFO_WINDOW, IDC_MAGNETIC, Item(IDC_MAGNETIC), 0, {0, 0}};
    SendMessageW(page_, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    auto help = qvui::HelpCalls();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].window, Item(IDC_MAGNETIC));
    EXPECT_EQ(help[0].command, static_cast<UINT>(HELP_WM_HELP));
    EXPECT_TRUE(help[0].file.size() > 11 && help[0].file.substr(help[0].file.size() - 12) == u"\\ZNT25PD.HLP");
    ASSERT_GE(help[0].ids.size(), 2u);
    EXPECT_EQ(help[0].ids[0], 3402u);
    EXPECT_EQ(help[0].ids[1], 301u);
}

}  // namespace
