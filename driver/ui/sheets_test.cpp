// The property sheets as a user drives them: the document sheet's six pages, OK and Cancel, the
// refused copies, permissions, the device sheet's store and broadcast, the administrator rules
// and the device page's clean-up.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "qvui.h"
#include "qvplat/settings.h"
#include "res/resource.h"
#include "ui_test_fixture.h"
#include "uisession.h"

namespace {

using ui_test::At;
using ui_test::Put;

constexpr DWORD kPrompt = DM_PROMPT | DM_COPY;

class SheetTest : public ui_test::CardPrinterTest {
protected:
    SheetTest() { units_ = {{u"Unit_Turnover", 1}, {u"Unit_MGISO", 1}}; }
    void SetUp() override
    {
        ui_test::CardPrinterTest::SetUp();
        qvui::ResetResponder();
    }

    // Runs DrvDocumentProperties on a thread of its own, as an application's dialog would, and
    // lets `user` act on the sheet once it shows.
    LONG RunDocumentSheet(DWORD mode, std::vector<BYTE>& out, const std::function<void(HWND)>& user)
    {
        in_ = DefaultDevMode();
        return RunSheet(
            [&] {
                return DrvDocumentProperties(nullptr, printer_, Name(), reinterpret_cast<PDEVMODEW>(out.data()),
                                             reinterpret_cast<PDEVMODEW>(in_.data()), mode);
            },
            user);
    }
    // Opens a sheet with the document pages by `open` on a thread of its own and lets `user` act
    // on it once it shows.
    LONG RunSheet(const std::function<LONG()>& open, const std::function<void(HWND)>& user)
    {
        auto result = std::async(std::launch::async, open);
        HWND sheet = qvui::WaitForWindow([](HWND w) { return qvui::FindControl(w, IDC_COPIES) != nullptr; });
        EXPECT_NE(sheet, nullptr);
        if (sheet != nullptr) user(sheet);
        // A case that stopped half-way leaves the sheet open: close it rather than wait forever.
        // Posted, not sent: the sheet may be closing already, and a send to its thread would then
        // wait for a thread that no longer pumps messages.
        if (sheet != nullptr) PostMessageW(sheet, WM_CLOSE, 0, 0);
        return result.get();
    }
    // Opens the device sheet by `open` on a thread of its own, checks its caption and presses OK;
    // answers what `open` answered. The driver's part of the settings is stored by then.
    BOOL OkDeviceSheet(BOOL (*open)(HWND, HANDLE), const std::u16string& caption)
    {
        auto result = std::async(std::launch::async, [&] { return open(nullptr, printer_); });
        HWND sheet = qvui::WaitForWindow([](HWND w) { return qvui::FindControl(w, IDC_DEVICE_SHEET_NOTE) != nullptr; });
        EXPECT_NE(sheet, nullptr);
        if (sheet != nullptr) {
            EXPECT_EQ(qvui::Text(sheet), caption);
            EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        }
        const BOOL answer = result.get();
        BYTE data[200];
        DWORD type = 0, needed = 0;
        EXPECT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"Private DevMode"), &type, data, sizeof(data), &needed),
                  0u);
        EXPECT_EQ(needed, 160u);
        return answer;
    }
    HWND Page(HWND sheet, int index)
    {
        EXPECT_TRUE(qvui::SwitchPage(sheet, index));
        return qvui::CurrentPage(sheet);
    }

    std::vector<BYTE> in_;
};

std::vector<std::u16string> TabTexts(HWND sheet)
{
    std::vector<std::u16string> texts;
    HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    qvui::RunOn(tab, [&] {
        for (int i = 0; i < SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0); ++i) texts.push_back(qvui::TabText(tab, i));
    });
    return texts;
}

TEST_F(SheetTest, DocumentSheetReturnsExactlyWhatTheUserChose)
{
    std::vector<BYTE> out(settings::kCardDevModeSize, 0xAB);
    LONG result = RunDocumentSheet(kPrompt, out, [&](HWND sheet) {
        EXPECT_EQ(TabTexts(sheet), (std::vector<std::u16string>{u"セットアップ", u"印刷", u"エンコード", u"ラミネート",
                                                                 u"装置構成", u"バージョン"}));
        HWND setup = qvui::CurrentPage(sheet);
        // Copies 0 is refused with its message; the sheet and the page stay.
        ASSERT_TRUE(qvui::Type(qvui::FindControl(setup, IDC_COPIES), u"0"));
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        auto boxes = qvui::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, u"[発行枚数]に入力できる値は 1 から 999 までです。");
        EXPECT_EQ(boxes[0].caption, std::u16string(ui_test::kPrinter));
        EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR | MB_SETFOREGROUND));
        EXPECT_TRUE(IsWindow(sheet));
        EXPECT_EQ(qvui::CurrentPage(sheet), setup);
        EXPECT_FALSE(qvui::SwitchPage(sheet, 1));

        ASSERT_TRUE(qvui::Type(qvui::FindControl(setup, IDC_COPIES), u"5"));
        ASSERT_TRUE(qvui::Click(qvui::FindControlByText(setup, u"縦")));
        HWND print = Page(sheet, 1);
        ASSERT_TRUE(qvui::Tick(qvui::FindControlByText(print, u"両面印刷"), true));
        ASSERT_TRUE(qvui::Select(qvui::FindControl(print, IDC_FRONT_MODE), u"5. K+UV"));
        EXPECT_FALSE(qvui::Enabled(qvui::FindControl(print, IDC_FRONT_EXTRACT)));  // resin K only for YMCK
        HWND encode = Page(sheet, 2);
        ASSERT_TRUE(qvui::Tick(qvui::FindControlByText(encode, u"磁気エンコード"), true));
        EXPECT_TRUE(qvui::Enabled(qvui::FindControl(encode, IDC_RETRY)));
        EXPECT_FALSE(qvui::Enabled(qvui::FindControl(encode, IDC_IC_CONTACTLESS)));  // no IC unit
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
    });
    EXPECT_EQ(result, CPSUI_OK);

    std::vector<BYTE> expected(settings::kWorkingCopySize);
    ASSERT_EQ(settings::GetSettings(expected.data(), reinterpret_cast<DEVMODEW*>(in_.data()), printer_, ui_test::kPrinter,
                                    0x1008),
              1u);
    Put<DWORD>(expected.data(), 23208, 5);
    Put<DWORD>(expected.data(), 220, 5);
    Put<DWORD>(expected.data(), 23204, 1);
    Put<DWORD>(expected.data(), 224, 1);
    Put<BYTE>(expected.data(), 236, 32);
    Put<BYTE>(expected.data(), 244, 18);
    Put<BYTE>(expected.data(), 238, 16);
    settings::BuildPublicFields(reinterpret_cast<settings::WorkingCopy*>(expected.data()), printer_, ui_test::kPrinter);
    for (size_t i = 0; i < settings::kCardDevModeSize; ++i) ASSERT_EQ(out[i], expected[i]) << "byte " << i;
    EXPECT_EQ(reinterpret_cast<DEVMODEW*>(out.data())->dmCopies, 5);
    EXPECT_EQ(reinterpret_cast<DEVMODEW*>(out.data())->dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_TRUE(qvui::Broadcasts().empty());  // document sheets store nothing
}

bool IsPng(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char signature[8] = {};
    file.read(signature, 8);
    return file && std::string(signature + 1, 3) == "PNG";
}

// Pictures of every page and of a message box, kept in the build folder for people to look at.
TEST_F(SheetTest, SnapshotsShowEveryPageAndAMessageBox)
{
    const std::string folder = qvtest::BinDir() + "/../snapshots";
    std::filesystem::create_directories(folder);
    std::vector<BYTE> out(settings::kCardDevModeSize, 0);
    const char* names[] = {"setup", "print", "encode", "laminate", "device", "version"};
    RunDocumentSheet(kPrompt, out, [&](HWND sheet) {
        for (int i = 0; i < 6; ++i) {
            Page(sheet, i);
            const std::string path = folder + "/driver-page-" + names[i] + ".png";
            EXPECT_TRUE(qvui::Snapshot(sheet, path)) << path;
            EXPECT_TRUE(IsPng(path)) << path;
        }
        Page(sheet, 0);
        qvui::MessageBoxAnswer manual;
        manual.manual = true;
        qvui::ScriptMessageBox(manual);
        qvui::Type(qvui::FindControl(qvui::CurrentPage(sheet), IDC_COPIES), u"0");
        auto pressed = std::async(std::launch::async, [&] { return qvui::PressButton(sheet, IDOK); });
        HWND box = qvui::WaitForWindowTitled(ui_test::kPrinter);
        ASSERT_NE(box, nullptr);
        const std::string path = folder + "/driver-message-box.png";
        EXPECT_TRUE(qvui::Snapshot(box, path));
        EXPECT_TRUE(IsPng(path));
        EXPECT_TRUE(qvui::PressButton(box, IDOK));
        EXPECT_TRUE(pressed.get());
        EXPECT_TRUE(IsWindow(sheet));  // 0 was refused
        EXPECT_TRUE(qvui::PressButton(sheet, IDCANCEL));
    });
}

TEST_F(SheetTest, CancelLeavesTheOutputUntouched)
{
    std::vector<BYTE> out(settings::kCardDevModeSize, 0xAB);
    LONG result = RunDocumentSheet(kPrompt, out, [&](HWND sheet) {
        qvui::Type(qvui::FindControl(qvui::CurrentPage(sheet), IDC_COPIES), u"7");
        Page(sheet, 1);
        EXPECT_TRUE(qvui::PressButton(sheet, IDCANCEL));
    });
    EXPECT_EQ(result, CPSUI_CANCEL);
    EXPECT_EQ(out, std::vector<BYTE>(settings::kCardDevModeSize, 0xAB));
}

TEST_F(SheetTest, WithoutPermissionTheHelpListedControlsAreDisabled)
{
    std::vector<BYTE> out(settings::kCardDevModeSize, 0);
    RunDocumentSheet(kPrompt | DM_NOPERMISSION, out, [&](HWND sheet) {
        HWND setup = qvui::CurrentPage(sheet);
        for (int id : {IDC_PORTRAIT, IDC_LANDSCAPE, IDC_COPIES, IDC_TURN_AFTER_LOAD})
            EXPECT_FALSE(qvui::Enabled(qvui::FindControl(setup, id))) << id;
        EXPECT_TRUE(qvui::Enabled(qvui::FindControl(setup, IDC_COPIES_SPIN)));  // not in the list
        HWND print = Page(sheet, 1);
        for (int id : {IDC_PRINT_ON, IDC_FRONT_MODE, IDC_AREA_ON, IDC_TUNING_ON})
            EXPECT_FALSE(qvui::Enabled(qvui::FindControl(print, id))) << id;
        HWND version = Page(sheet, 5);
        EXPECT_EQ(qvui::Text(qvui::FindControl(version, IDC_VERSION_NUMBER)), u"Version 9.10");
        EXPECT_TRUE(qvui::PressButton(sheet, IDCANCEL));
    });
}

TEST_F(SheetTest, DeviceSheetStoresThePrivatePartAndBroadcastsOnce)
{
    EXPECT_TRUE(OkDeviceSheet(PrinterProperties, u"デバイスの設定のプロパティ"));
    DWORD type = 0, needed = 0, permission = 0;
    EXPECT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"Permission"), &type, reinterpret_cast<LPBYTE>(&permission),
                              sizeof(permission), &needed),
              0u);
    EXPECT_EQ(permission, 1u);
    auto broadcasts = qvui::Broadcasts();
    ASSERT_EQ(broadcasts.size(), 1u);
    EXPECT_EQ(broadcasts[0].message, static_cast<UINT>(WM_DEVMODECHANGE));
    EXPECT_EQ(broadcasts[0].text, std::u16string(ui_test::kPrinter));
    EXPECT_EQ(broadcasts[0].timeout, 300u);
    EXPECT_EQ(broadcasts[0].flags, static_cast<UINT>(SMTO_ABORTIFHUNG));
}

// An application's DocumentPropertiesW: the print system's sheet, named after the printer, holds
// the driver's pages, and the driver's result reaches the application through it.
TEST_F(SheetTest, PrintSystemsDocumentSheetNamesThePrinterAndPassesTheResultOn)
{
    EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, Name(), nullptr, nullptr, 0), 23320);
    const DWORD prompt = DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER;
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        in_ = DefaultDevMode();
        std::vector<BYTE> out(settings::kCardDevModeSize, 0xAB);
        const LONG result = RunSheet(
            [&] {
                return DocumentPropertiesW(nullptr, printer_, Name(), reinterpret_cast<PDEVMODEW>(out.data()),
                                           reinterpret_cast<PDEVMODEW>(in_.data()), prompt);
            },
            [&](HWND sheet) {
                EXPECT_EQ(qvui::Text(sheet), std::u16string(ui_test::kPrinter) + u" 印刷設定");
                EXPECT_EQ(TabTexts(sheet).size(), 6u);
                ASSERT_TRUE(qvui::Type(qvui::FindControl(qvui::CurrentPage(sheet), IDC_COPIES), u"4"));
                EXPECT_TRUE(qvui::PressButton(sheet, ok ? IDOK : IDCANCEL));
            });
        if (!ok) {
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_EQ(out, std::vector<BYTE>(settings::kCardDevModeSize, 0xAB));
            continue;
        }
        EXPECT_EQ(result, IDOK);
        // Exactly what the driver makes of the same settings with four copies, without a sheet.
        std::vector<BYTE> four = DefaultDevMode(), expected(settings::kCardDevModeSize, 0);
        reinterpret_cast<DEVMODEW*>(four.data())->dmCopies = 4;
        reinterpret_cast<DEVMODEW*>(four.data())->dmFields |= DM_COPIES;
        ASSERT_EQ(DocumentPropertiesW(nullptr, printer_, Name(), reinterpret_cast<PDEVMODEW>(expected.data()),
                                      reinterpret_cast<PDEVMODEW>(four.data()), DM_IN_BUFFER | DM_OUT_BUFFER),
                  IDOK);
        EXPECT_EQ(reinterpret_cast<DEVMODEW*>(out.data())->dmCopies, 4);
        EXPECT_TRUE(out == expected);
    }
}

TEST_F(SheetTest, PrintSystemsDocumentPropertiesRefuseWhatTheyCannotServe)
{
    std::u16string unknown = u"No such printer";
    std::vector<BYTE> out(settings::kCardDevModeSize, 0xCD);
    struct Case {
        HANDLE printer;
        LPWSTR name;
        PDEVMODEW out, in;
        DWORD mode;
        LONG want;
        DWORD error;
    } cases[] = {
        {nullptr, Name(), nullptr, nullptr, 0, 23320, 0},  // the printer named instead of opened
        {nullptr, unknown.data(), nullptr, nullptr, 0, -1, ERROR_INVALID_PRINTER_NAME},
        {printer_, Name(), nullptr, nullptr, DM_OUT_BUFFER, -1, ERROR_INVALID_PARAMETER},
        {printer_, Name(), reinterpret_cast<PDEVMODEW>(out.data()), nullptr, DM_OUT_BUFFER | DM_IN_BUFFER, -1,
         ERROR_INVALID_PARAMETER},
        {reinterpret_cast<HANDLE>(0x5151), nullptr, nullptr, nullptr, 0, -1, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(DocumentPropertiesW(nullptr, c.printer, c.name, c.out, c.in, c.mode), c.want) << c.mode;
        if (c.error != 0) {
            EXPECT_EQ(GetLastError(), c.error) << c.mode;
        }
    }
    EXPECT_EQ(out, std::vector<BYTE>(settings::kCardDevModeSize, 0xCD));
    // Without a prompt the printer's settings are filled in as the driver reads them.
    ASSERT_EQ(
        DocumentPropertiesW(nullptr, printer_, Name(), reinterpret_cast<PDEVMODEW>(out.data()), nullptr, DM_OUT_BUFFER),
        IDOK);
    EXPECT_EQ(At<DWORD>(out.data(), 23316), settings::DEVMODE_SIGNATURE);
}

// The print system's printer properties: the driver's device page beneath a sheet named after the
// printer; the driver stores its part at OK, and the print system writes nothing of its own.
TEST_F(SheetTest, PrintSystemsPrinterPropertiesNameThePrinterAndStoreThroughTheDriver)
{
    HMODULE spooler = LoadLibraryW(u"winspool.drv");
    ASSERT_NE(spooler, nullptr);
    // By the print system's export: this program carries the driver's own of the same name.
    auto properties =
        reinterpret_cast<BOOL (*)(HWND, HANDLE)>(reinterpret_cast<void*>(GetProcAddress(spooler, "PrinterProperties")));
    ASSERT_NE(properties, nullptr);
    EXPECT_TRUE(OkDeviceSheet(properties, std::u16string(ui_test::kPrinter) + u"のプロパティ"));
    BYTE data[200];
    DWORD type = 0, needed = 0;
    EXPECT_NE(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"Permission"), &type, data, sizeof(data), &needed), 0u);
    EXPECT_EQ(qvui::Broadcasts().size(), 1u);
    FreeLibrary(spooler);
}

TEST_F(SheetTest, DeviceSheetOpensOnOlderSystemsToo)
{
    struct Case {
        const char *major, *minor;
    } cases[] = {{"4", "0"}, {"5", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.major) + "." + c.minor);
        ASSERT_TRUE(qvplat::SetSystemSetting("OsMajor", c.major));
        ASSERT_TRUE(qvplat::SetSystemSetting("OsMinor", c.minor));
        ASSERT_LT(settings::OsClass(), 104);
        auto result = std::async(std::launch::async, [&] { return PrinterProperties(nullptr, printer_); });
        HWND sheet = qvui::WaitForWindow([](HWND w) { return qvui::FindControl(w, IDC_DEVICE_SHEET_NOTE) != nullptr; });
        ASSERT_NE(sheet, nullptr) << "no device sheet";
        EXPECT_EQ(qvui::Text(sheet), u"デバイスの設定のプロパティ");
        EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        EXPECT_TRUE(result.get());
    }
}

TEST_F(SheetTest, OnlyAnAdministratorOrAFilteredAdministratorMayChangeTheUnits)
{
    struct Case {
        const char* administrator;
        const char* elevation;
        bool mayEdit;
    } cases[] = {{"0", "1", false}, {"0", "3", true}, {"1", "1", true}};
    for (const Case& c : cases) {
        qvplat::SetSystemSetting("Administrator", c.administrator);
        qvplat::SetSystemSetting("ElevationType", c.elevation);
        std::vector<BYTE> out(settings::kCardDevModeSize, 0);
        RunDocumentSheet(kPrompt, out, [&](HWND sheet) {
            HWND device = Page(sheet, 4);
            for (int id : {IDC_UNIT_TURNOVER, IDC_UNIT_MG_JIS, IDC_UNIT_LAMINATOR, IDC_UNIT_SETTINGS})
                EXPECT_EQ(qvui::Enabled(qvui::FindControl(device, id)), c.mayEdit) << c.administrator << c.elevation;
            EXPECT_TRUE(qvui::PressButton(sheet, IDOK));
        });
        EXPECT_EQ(At<DWORD>(out.data(), 23144), c.mayEdit ? 1u : 0u);
    }
}

// The device page's clean-up when it is left, driven on a page of its own.
TEST_F(SheetTest, DevicePageCleanUpKeepsTheSettingsConsistentWithTheUnits)
{
    DOCUMENTPROPERTYHEADER header = {};
    header.cbSize = sizeof(header);
    header.hPrinter = printer_;
    header.pszPrinterName = Name();
    header.fMode = kPrompt;
    struct Case {
        std::vector<int> boxes;  // ticked unit boxes
        BYTE side, jobFlags, magnetic, ic, wait, sequence;
        BYTE wantSide, wantJobFlags, wantMagnetic, wantIc, wantWait, wantSequence;
    } cases[] = {
        // No turnover unit: one side, no job flags, no magnetic, no IC turn.
        {{IDC_UNIT_IC_CONTACTLESS}, 32, 0x12, 17, 0x21, 1, 4, 16, 0, 0, 0x20, 1, 1},
        // Nothing at all: wait and sequence reset.
        {{}, 16, 0, 16, 0x10, 1, 4, 16, 0, 0, 0, 0, 1},
        // Everything kept.
        {{IDC_UNIT_TURNOVER, IDC_UNIT_IC_ISO, IDC_UNIT_MG_ISO}, 32, 0x12, 17, 0x11, 1, 4, 32, 0x12, 17, 0x11, 1, 4},
        // A contact unit gone: IC 0x11 becomes 1, which counts as none.
        {{IDC_UNIT_TURNOVER, IDC_UNIT_MG_JIS}, 32, 0x02, 16, 0x11, 1, 4, 32, 0x02, 16, 0, 1, 1},
    };
    HWND sheet = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 600, 600, nullptr, nullptr, nullptr, nullptr);
    for (const Case& c : cases) {
        ui::UiSession* session = ui::CreateUiSession(&header, nullptr);
        ASSERT_NE(session, nullptr);
        settings::CardDevMode& dm = session->working->devmode;
        dm.side = c.side, dm.jobFlags = c.jobFlags, dm.magnetic = c.magnetic, dm.IC = c.ic;
        dm.encode.wait = c.wait, dm.encode.sequence = c.sequence;
        PROPSHEETPAGEW record = {};
        record.lParam = reinterpret_cast<LPARAM>(session);
        HWND page = CreateDialogParamW(ui::PluginModule(), MAKEINTRESOURCEW(IDD_DEVICE), sheet, ui::DevicePageProc,
                                       reinterpret_cast<LPARAM>(&record));
        ASSERT_NE(page, nullptr);
        for (int id = IDC_UNIT_TURNOVER; id <= IDC_UNIT_SETTINGS; ++id) CheckDlgButton(page, id, BST_UNCHECKED);
        for (int id : c.boxes) CheckDlgButton(page, id, BST_CHECKED);
        PSHNOTIFY leave = {{nullptr, 0, PSN_KILLACTIVE}, 0};
        EXPECT_EQ(SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&leave)), 0);
        EXPECT_EQ(dm.side, c.wantSide);
        EXPECT_EQ(dm.jobFlags, c.wantJobFlags);
        EXPECT_EQ(dm.magnetic, c.wantMagnetic);
        EXPECT_EQ(dm.IC, c.wantIc);
        EXPECT_EQ(dm.encode.wait, c.wantWait);
        EXPECT_EQ(dm.encode.sequence, c.wantSequence);
        DestroyWindow(page);
        ui::FreeUiSession(session);
    }
    DestroyWindow(sheet);
}

TEST_F(SheetTest, EntryPointsCheckTheirArgumentsBeforeAnyPrinterAccess)
{
    EXPECT_EQ(DrvDocumentProperties(nullptr, nullptr, nullptr, nullptr, nullptr, 0), 23320);
    SetLastError(0);
    EXPECT_EQ(DrvDocumentProperties(nullptr, nullptr, nullptr, nullptr, nullptr, DM_COPY), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DrvDocumentProperties(nullptr, nullptr, nullptr, nullptr, nullptr, DM_MODIFY), -1);
    // A DEVMODE too short to be one opens no sheet.
    std::vector<BYTE> shortIn = DefaultDevMode();
    reinterpret_cast<DEVMODEW*>(shortIn.data())->dmSize = 10;
    std::vector<BYTE> untouched(settings::kCardDevModeSize, 0xCD);
    SetLastError(0);
    EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, Name(), reinterpret_cast<PDEVMODEW>(untouched.data()),
                                    reinterpret_cast<PDEVMODEW>(shortIn.data()), DM_PROMPT | DM_COPY | DM_MODIFY),
              -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(untouched, std::vector<BYTE>(settings::kCardDevModeSize, 0xCD));
    // Without a sheet the callback completes the caller's DEVMODE and reports its size.
    std::vector<BYTE> out(settings::kCardDevModeSize, 0);
    DOCUMENTPROPERTYHEADER merge = {};
    merge.cbSize = sizeof(merge);
    merge.hPrinter = printer_;
    merge.pszPrinterName = Name();
    merge.pdmOut = reinterpret_cast<PDEVMODEW>(out.data());
    merge.fMode = DM_COPY;
    EXPECT_EQ(DrvDocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&merge)), IDOK);
    EXPECT_EQ(merge.cbOut, 23320u);
    EXPECT_EQ(At<DWORD>(out.data(), 23316), settings::DEVMODE_SIGNATURE);
    // A header naming no printer gets a read-only session without a name.
    DOCUMENTPROPERTYHEADER header = {};
    header.cbSize = sizeof(header);
    header.fMode = kPrompt;
    ui::UiSession* session = ui::CreateUiSession(&header, nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->mayChange, 0u);
    EXPECT_EQ(session->printerName[0], 0);
    EXPECT_EQ(session->pageCount, 6u);
    EXPECT_EQ(session->itemError, 256u);
    EXPECT_TRUE(ui::IsUiSession(session));
    ui::FreeUiSession(session);
    EXPECT_FALSE(ui::IsUiSession(nullptr));
    // A fresh root is a current Windows: the pages take the modern paths (PSM_CHANGED, property pages).
    EXPECT_EQ(settings::OsClass(), 207);
}

}  // namespace
