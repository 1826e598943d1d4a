// The launcher as its user meets it: start-up checks and language, the agreement, the menu's
// choices and the command lines they start (read back from the root's record of started
// programs), the removal commands of installed components, the marker-file wait, a picture of
// every dialog in every language, and the program itself.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "launcher.h"
#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "qvplat/text.h"
#include "qvui.h"
#include "res/resource.h"
#include "sysroot_fixture.h"
#include "qvutf16.h"

namespace {

// The tests run RunLauncher on a second thread and play the user on the test's own thread, finding
// its windows by caption and clicking their controls. Each test gets its own system root, in which
// the fixture writes a setup.ini, licence texts and a helper program that logs its arguments. A
// test then compares that log, the text and state of the controls, and the launcher's exit code
// with what it expects. Start must come before any window is looked for, and Finish collects the
// exit code at the end. Where a dialog replaces one with the same caption, the old window has to
// be gone before the new one is searched for.
constexpr char16_t kFolder[] = u"C:\\QVSetup";
constexpr char16_t kMenu[] = u"Card Printer";
constexpr char16_t kAgreementE[] = u"Software License Agreement";
constexpr char16_t kAgreementJ[] = u"ソフトウェア使用許諾契約書";
constexpr char16_t kAgreementC[] = u"软件许可协议";
constexpr char16_t kUninstall[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// On 64-bit Windows the keys of 32-bit programs are kept under Wow6432Node, so the cases that
// simulate it register their components here.
constexpr char16_t kUninstall64[] = u"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string Host(const std::u16string& windowsPath) { return qvplat::HostPath(windowsPath); }

// Parent folders are made on the way. A file meant to be started also needs the execute
// permission, because the helpers are shell scripts in spite of their .exe names.
void WriteFile(const std::u16string& windowsPath, const std::string& bytes, bool program = false)
{
    const std::string host = Host(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
    if (program) chmod(host.c_str(), 0755);
}

std::string Utf16Bytes(const std::u16string& text)
{
    std::string bytes;
    // Low byte first and without a byte order mark: Q (U+0051) becomes 51 00, and カ (U+30AB)
    // becomes AB 30.
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes;
}

// A file that does not exist gives an empty list, so a test can read the log even when no program
// was started.
std::vector<std::string> Lines(const std::string& hostPath)
{
    std::vector<std::string> lines;
    std::ifstream in(hostPath);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every process's three command lines run the helper "run" with the process number and the
// language; the removals are the registry's commands, which run it with "u" and the number.
std::u16string IniText(bool english = true, bool japanese = true, bool chinese = true)
{
    std::u16string text;
    if (english) text += u"[Title-E]\r\nQV-4100 Card Printer Setup\r\n-24,Arial\r\n";
    if (japanese) text += u"[Title-J]\r\nQV-4100 カードプリンター セットアップ\r\n-24,MS UI Gothic\r\n";
    if (chinese) text += u"[Title-C]\r\nQV-4100 Card Printer\r\n-24,SimSun\r\n";
    text += u"[License-E]\r\nlicence-e.txt\r\n[License-J]\r\nlicence-j.txt\r\n[License-C]\r\nlicence-c.txt\r\n";
    // Numbers 6, 8 and 18 are left to the lines below, and 15 gets no section at all, which the
    // USB driver cases depend on. Process 11 in Japanese, for example, becomes "run.exe p11-j".
    for (int n : {0, 1, 2, 3, 4, 5, 7, 9, 10, 11, 12, 13, 14, 17}) {
        const std::u16string number = qv::Utf16FromUtf8(std::to_string(n));
        text += u"[Process-" + number + u"]\r\nrun.exe p" + number + u"\r\nrun.exe p" + number + u"-j\r\nrun.exe p" +
                number + u"-c\r\n";
    }
    // These sections hold names of uninstall keys instead of command lines. They must match the
    // keys that AllInstalled registers, or the removal boxes stay disabled.
    text += u"[Process-6]\r\nQVMonitor\r\nQVMonitor\r\nQVMonitor\r\n";
    text += u"[Process-8]\r\nQVManual\r\nQVManual\r\nQVManual\r\n";
    text += u"[Process-18]\r\nQVColour\r\nQVColour\r\nQVColour\r\n";
    return text;
}

class LauncherTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        // Leftovers of an earlier test's dialogs are dropped before the launcher runs. The
        // language is set to US English, so tests that do not change it meet the English
        // agreement.
        qvui::ResetResponder();
        qvplat::SetSystemSetting("SystemLanguage", "0x0409");
        runLog_ = root_.Path() + "/runs.log";
        // It ends as a setup host whose wizard was finished (1), or as run-status says.
        runStatus_ = root_.Path() + "/run-status";
        // The script appends its arguments as one line to the log, so the log shows both which
        // programs ran and in what order. Its status falls back to 1 when no status file exists,
        // because RunDriverWizard takes only 1 as finished.
        WriteFile(std::u16string(kFolder) + u"\\run.exe",
                  "#!/bin/sh\necho \"$*\" >> '" + runLog_ + "'\nexit $(cat '" + runStatus_ + "' 2>/dev/null || echo 1)\n",
                  true);
        WriteFile(std::u16string(kFolder) + u"\\licence-e.txt", "Licence terms.\r\nSecond line.");
        // LoadLicenceText converts from the ANSI code page, so the Japanese text is stored in that
        // encoding and not in UTF-16. No Chinese licence is written; a later test relies on its
        // box staying empty.
        WriteFile(std::u16string(kFolder) + u"\\licence-j.txt", qvplat::AnsiFromWide(u"使用許諾の条件"));
        WriteIni(IniText());
    }
    void WriteIni(const std::u16string& text) { WriteFile(std::u16string(kFolder) + u"\\setup.ini", Utf16Bytes(text)); }
    void Installed(const std::u16string& key, const std::u16string& command, bool view64 = false)
    {
        HKEY handle = nullptr;
        const std::u16string path = (view64 ? kUninstall64 : kUninstall) + key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                                  nullptr),
                  ERROR_SUCCESS);
        // The registry counts bytes, and a REG_SZ value includes its terminator: a command of 10
        // characters is stored as 22 bytes.
        RegSetValueExW(handle, u"UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * 2));
        RegCloseKey(handle);
    }
    // The helper gets "u" and the process number, so the log tells a removal started from the
    // registry (u6) from a command line of the file (p6).
    void AllInstalled(bool view64 = false)
    {
        Installed(u"QVMonitor", u"\"C:\\QVSetup\\run.exe\" u6", view64);
        Installed(u"QVManual", u"\"C:\\QVSetup\\run.exe\" u8", view64);
        Installed(u"QVColour", u"\"C:\\QVSetup\\run.exe\" u18", view64);
    }

    void Start()
    {
        // RunLauncher blocks in its modal dialogs, so it needs a thread of its own while the test
        // clicks. The command line names a program in C:\QVSetup, where the fixture has put
        // setup.ini.
        run_ = std::async(std::launch::async, [] {
            return launcher::RunLauncher(GetModuleHandleW(nullptr), u"\"C:\\QVSetup\\setup.exe\"");
        });
    }
    // The launcher's exit code. A case that stopped half-way leaves a dialog open: each is closed
    // by a posted WM_CLOSE rather than waited for.
    int Finish()
    {
        // The launcher may open another dialog after one is closed, so the search is repeated
        // every 50 ms until the run has ended.
        while (run_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            for (const char16_t* caption : {kMenu, kAgreementE, kAgreementJ, kAgreementC}) {
                if (HWND open = FindWindowW(nullptr, caption)) PostMessageW(open, WM_CLOSE, 0, 0);
            }
        }
        return run_.get();
    }
    HWND Agreement(const char16_t* caption = kAgreementE) { return qvui::WaitForWindowTitled(caption); }
    // The menu shown after `previous` (which closes first).
    HWND Menu(HWND previous = nullptr)
    {
        // Every menu has the same caption, so a search made too early could return the one that is
        // just closing. The wait is limited to 6000 pauses of 10 ms, about a minute.
        for (int i = 0; previous != nullptr && IsWindow(previous) && i < 6000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return qvui::WaitForWindowTitled(kMenu);
    }
    HWND AgreeAndOpenMenu()
    {
        HWND agreement = Agreement();
        EXPECT_NE(agreement, nullptr);
        if (agreement == nullptr) return nullptr;
        // OK is disabled until "agree" is clicked, so the order of these two steps matters.
        EXPECT_TRUE(qvui::Click(Item(agreement, IDC_AGREE)));
        EXPECT_TRUE(qvui::PressButton(agreement, IDOK));
        return Menu(agreement);
    }
    static HWND Item(HWND window, int id) { return qvui::FindControl(window, id, false); }
    std::vector<std::string> Runs() { return Lines(runLog_); }
    // The command lines started, as the root's record of started programs holds them.
    std::vector<std::string> Started()
    {
        std::vector<std::string> lines;
        // Each record line also carries other fields, such as the inherit flag checked elsewhere;
        // the command is what follows "line=", which is 5 characters long.
        for (const std::string& line : Lines(qvplat::SysRootFile(".qv/process.log")))
            lines.push_back(line.substr(line.find("line=") + 5));
        return lines;
    }

    std::string runLog_, runStatus_;
    // Holds the exit code of the running launcher. Reading it with get() empties the future, so
    // each Start is followed by one Finish.
    std::future<int> run_;
};

TEST(LauncherVersion, WindowsCodes)
{
    qvtest::TempSysRoot root;
    // Platform 1 is the Windows 9x line, where only major version 4 has a code, and 2 is the NT
    // line. Platform 0 gives 0 whatever the version: the last case pairs it with 10.0, which would
    // be 70 on NT.
    struct Case {
        int platform, major, minor, code;
    } cases[] = {{1, 4, 10, 10}, {1, 5, 0, 0},  {2, 3, 51, 0},  {2, 4, 0, 40},  {2, 5, 0, 50},  {2, 5, 1, 51},
                 {2, 5, 2, 52},  {2, 6, 0, 60}, {2, 6, 1, 61},  {2, 6, 2, 62},  {2, 6, 3, 63},  {2, 10, 0, 70},
                 {0, 10, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.platform << " " << c.major << "." << c.minor);
        qvplat::SetSystemSetting("PlatformId", std::to_string(c.platform));
        qvplat::SetSystemSetting("OsMajor", std::to_string(c.major));
        qvplat::SetSystemSetting("OsMinor", std::to_string(c.minor));
        EXPECT_EQ(launcher::GetWindowsCode(), c.code);
    }
    // A fresh root counts as plain 32-bit Windows, so the first answer is 0 until the setting is
    // changed.
    EXPECT_EQ(launcher::IsWow64(), 0);
    qvplat::SetSystemSetting("Wow64", "1");
    EXPECT_EQ(launcher::IsWow64(), 1);
}

TEST(LauncherTitleFont, HeightCommaFace)
{
    qvtest::TempSysRoot root;
    HWND window = CreateWindowExW(0, u"#32770", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    // A child window's menu argument is its control id; ApplyTitleFont finds the title through it.
    HWND title = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 50, 20, window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_TITLE)), nullptr, nullptr);
    ASSERT_NE(title, nullptr);
    // "16" has no comma, so the whole text is the height and the face stays empty. "Arial,12"
    // fails because the height must come first, and the long number fails on passing 65535.
    struct Case {
        const char16_t* text;
        bool font;
    } cases[] = {{u"-24,Arial", true}, {u"16", true},          {u"12x,MS UI Gothic", true}, {u"", false},
                 {u"0,Arial", false},  {u"Arial,12", false},   {u",Arial", false},           {u"99999999999999,Arial", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(c.text));
        // The font of the previous case is taken off first. When no font is made, the control must
        // then still report none, which the comparison with a null handle below proves.
        SendMessageW(title, WM_SETFONT, 0, FALSE);
        HFONT font = launcher::ApplyTitleFont(window, IDC_TITLE, c.text);
        EXPECT_EQ(font != nullptr, c.font);
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(title, WM_GETFONT, 0, 0)), font);
    }
    DestroyWindow(window);
}

TEST_F(LauncherTest, StartUpRefusalsShowTheirMessageAndEndWithOne)
{
    // The version cases use an empty file because that check comes before the file is read. The
    // case without titles expects the English message on a Japanese system, since that refusal has
    // no Japanese wording. With only a Japanese title, an English system has no language to fall
    // back to and is refused as well.
    struct Case {
        const char* name;
        const char* language;
        const char* osMinor;
        const char16_t* ini;  // nullptr: no file
        const char16_t* message;
    } cases[] = {
        {"Windows 8", "0x0409", "2", u"", u"Cannot perform this program in running Windows."},
        {"Vista, Japanese", "0x0411", "0", u"", u"このプログラムは、実行中のWindowsでは動作しません。"},
        {"Vista, Chinese", "0x0804", "0", u"", u"Cannot perform this program in running Windows."},
        {"no file", "0x0409", "1", nullptr, u"Cannot open an initialization file."},
        {"no file, Japanese", "0x0411", "1", nullptr, u"初期化ファイルを開けません。"},
        {"no title", "0x0411", "1", u"[Process-1]\r\nrun.exe\r\n", u"Cannot open an initialization file."},
        {"English system, Japanese title only", "0x0409", "1", u"[Title-J]\r\nタイトル\r\n",
         u"Cannot open an initialization file."},
    };
    // With major version 6 fixed, the minor number decides: 0 and 2 give the refused codes 60 and
    // 62, while 1 gives 61 and lets the run get as far as the file.
    qvplat::SetSystemSetting("OsMajor", "6");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Message boxes collect in the responder, so it is cleared for each case; the count of
        // exactly one would fail otherwise.
        qvui::ResetResponder();
        qvplat::SetSystemSetting("SystemLanguage", c.language);
        qvplat::SetSystemSetting("OsMinor", c.osMinor);
        std::filesystem::remove(Host(std::u16string(kFolder) + u"\\setup.ini"));
        if (c.ini != nullptr) WriteIni(c.ini);
        Start();
        EXPECT_EQ(Finish(), 1);
        ASSERT_EQ(qvui::MessageBoxes().size(), 1u);
        EXPECT_EQ(qvui::MessageBoxes()[0].text, c.message);
        // The caption is the program's name taken from the command line, without folder or
        // extension.
        EXPECT_EQ(qvui::MessageBoxes()[0].caption, u"setup");
        EXPECT_EQ(qvui::MessageBoxes()[0].type, static_cast<UINT>(MB_OK));
    }
    EXPECT_TRUE(Started().empty());
}

TEST_F(LauncherTest, TheSystemLanguageChoosesTheDialogsAmongTheTitledOnes)
{
    // 0x0404 is Chinese too, but not the id the launcher looks for, so it gets English. Japanese
    // without its title also falls back to English. With a single title there is nothing to
    // choose, so the list and its group are hidden.
    struct Case {
        const char* language;
        bool english, japanese, chinese;
        const char16_t* caption;
        bool list;
    } cases[] = {
        {"0x0409", true, true, true, kAgreementE, true},   {"0x0411", true, true, true, kAgreementJ, true},
        {"0x0804", true, true, true, kAgreementC, true},   {"0x0404", true, true, true, kAgreementE, true},
        {"0x0411", true, false, true, kAgreementE, true},  {"0x0409", true, false, false, kAgreementE, false},
        {"0x0804", false, false, true, kAgreementC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.language << c.english << c.japanese << c.chinese);
        qvplat::SetSystemSetting("SystemLanguage", c.language);
        WriteIni(IniText(c.english, c.japanese, c.chinese));
        Start();
        HWND agreement = Agreement(c.caption);
        ASSERT_NE(agreement, nullptr);
        EXPECT_EQ(qvui::Visible(Item(agreement, IDC_AGREEMENT_LANGUAGE)), c.list);
        EXPECT_EQ(qvui::Visible(Item(agreement, IDC_AGREEMENT_LANGUAGE_GROUP)), c.list);
        if (c.caption == kAgreementC) {
            EXPECT_EQ(qvui::Text(Item(agreement, IDC_LICENCE)), u"");  // its licence file is missing
        }
        // Refusing the agreement is a normal end, so the exit code is 0 and not the 1 of a failed
        // start.
        EXPECT_TRUE(qvui::PressButton(agreement, IDCANCEL));
        EXPECT_EQ(Finish(), 0);
    }
    EXPECT_TRUE(Started().empty());
}

TEST_F(LauncherTest, TheAgreementMustBeAcceptedBeforeTheMenu)
{
    Start();
    HWND agreement = Agreement();
    ASSERT_NE(agreement, nullptr);
    EXPECT_EQ(qvui::Text(Item(agreement, IDC_LICENCE)), u"Licence terms.\r\nSecond line.");
    EXPECT_TRUE(qvui::Checked(Item(agreement, IDC_DISAGREE)));
    EXPECT_FALSE(qvui::Checked(Item(agreement, IDC_AGREE)));
    EXPECT_FALSE(qvui::Enabled(Item(agreement, IDOK)));
    EXPECT_TRUE(qvui::Click(Item(agreement, IDC_AGREE)));
    EXPECT_TRUE(qvui::Enabled(Item(agreement, IDOK)));
    EXPECT_TRUE(qvui::Click(Item(agreement, IDC_DISAGREE)));
    EXPECT_FALSE(qvui::Enabled(Item(agreement, IDOK)));
    // Choosing the language it already shows changes nothing; another one shows it again.
    EXPECT_TRUE(qvui::Select(Item(agreement, IDC_AGREEMENT_LANGUAGE), u"English"));
    // The selection sent a command, but ChosenLanguage answered -1 for the current language, so
    // the window is still the same one.
    EXPECT_TRUE(IsWindow(agreement));
    EXPECT_TRUE(qvui::Select(Item(agreement, IDC_AGREEMENT_LANGUAGE), u"Japanese"));
    HWND japanese = Agreement(kAgreementJ);
    ASSERT_NE(japanese, nullptr);
    EXPECT_EQ(qvui::Text(Item(japanese, IDC_LICENCE)), u"使用許諾の条件");
    // The agreement in another language is a new dialog, so it starts again with "disagree" and a
    // disabled OK.
    EXPECT_FALSE(qvui::Enabled(Item(japanese, IDOK)));
    PostMessageW(japanese, WM_CLOSE, 0, 0);  // closing it declines
    EXPECT_EQ(Finish(), 0);
    EXPECT_TRUE(Started().empty());
}

TEST_F(LauncherTest, MenuChoicesStartTheirCommandLinesInOrder)
{
    // The expected numbers follow from the state: 64-bit adds 10 to the driver processes, so the
    // USB install runs 1 + 10 = p11 and the Ethernet uninstall runs 4 + 10 = p14. The order
    // differs by interface: the monitor comes last over USB and before the driver over Ethernet.
    // The install cases need ticks for monitor, manual and colour because installed components are
    // not preset; on removal the same components are already ticked and run without being listed.
    struct Case {
        const char* name;
        bool wow64, usb, install;
        std::vector<std::pair<int, bool>> ticks;  // after choosing interface and action
        std::vector<std::string> runs;
        int programsEnd = 1;  // 0: as a setup host whose wizard did not finish
    } cases[] = {
        {"USB install, 64-bit",
         true, true, true,
         {{IDC_INSTALL_MONITOR, true}, {IDC_INSTALL_MANUAL, true}, {IDC_INSTALL_COLOUR, true}},
         {"p7", "p11", "p17", "p5"}},
        {"USB install of the USB driver instead, 32-bit",
         false, true, true,
         {{IDC_INSTALL_DRIVER, false}, {IDC_INSTALL_USB_DRIVER, true}, {IDC_INSTALL_MANUAL, true}},
         {"p7"}},  // process 15 has no command: choosing the USB driver starts nothing
        {"Ethernet install, 32-bit",
         false, false, true,
         {{IDC_INSTALL_MONITOR, true}, {IDC_INSTALL_MANUAL, true}, {IDC_INSTALL_COLOUR, true}},
         {"p7", "p5", "p3", "p17"}},
        // A driver wizard that did not finish (refused for a pending restart, cancelled) ends the
        // sequence: nothing after it builds on a driver that is not there.
        {"USB install whose wizard did not finish",
         true, true, true,
         {{IDC_INSTALL_MONITOR, true}, {IDC_INSTALL_MANUAL, true}, {IDC_INSTALL_COLOUR, true}},
         {"p7", "p11"}, 0},
        {"Ethernet install whose wizard did not finish",
         false, false, true,
         {{IDC_INSTALL_MONITOR, true}, {IDC_INSTALL_MANUAL, true}, {IDC_INSTALL_COLOUR, true}},
         {"p7", "p5", "p3"}, 0},
        {"USB uninstall, 32-bit",
         false, true, false,
         {{IDC_UNINSTALL_DRIVER, true}, {IDC_CLEAN_UP, true}},
         {"p2", "u18", "u6", "p9", "u8"}},
        {"Ethernet uninstall, 64-bit",
         true, false, false,
         {{IDC_UNINSTALL_DRIVER, true}, {IDC_UNINSTALL_COLOUR, false}},
         {"p14", "u6", "u8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(runLog_);
        // The helper reads this file each time it ends, so the value applies to every program of
        // the case; only the driver wizard's result changes the sequence.
        std::ofstream(runStatus_) << c.programsEnd << "\n";
        qvplat::SetSystemSetting("Wow64", c.wow64 ? "1" : "0");
        // The components must be registered in the part of the registry that belongs to the
        // simulated system, before the launcher looks for them.
        AllInstalled(c.wow64);
        Start();
        HWND menu = AgreeAndOpenMenu();
        ASSERT_NE(menu, nullptr);
        // Interface and action are chosen before the ticks, because either click recomputes all
        // boxes and would undo them.
        if (!c.usb) {
            EXPECT_TRUE(qvui::Click(Item(menu, IDC_ETHERNET)));
        }
        if (!c.install) {
            EXPECT_TRUE(qvui::Click(Item(menu, IDC_UNINSTALL)));
        }
        for (const auto& [id, on] : c.ticks) {
            // "Printer Driver" under Install is clicked, as its own handler answers the click.
            if (id == IDC_INSTALL_DRIVER) {
                EXPECT_TRUE(qvui::Click(Item(menu, id)));
            } else {
                EXPECT_TRUE(qvui::Tick(Item(menu, id), on)) << id;
            }
        }
        EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
        // The launcher shows the menu again only after the whole sequence has run, so once this
        // window appears the log is complete.
        HWND again = Menu(menu);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(qvui::Click(Item(again, IDC_EXIT)));
        EXPECT_EQ(Finish(), 0);
        EXPECT_EQ(Runs(), c.runs);
    }
    // The command lines as the file completed them and the registry gave them.
    const std::vector<std::string> started = Started();
    ASSERT_FALSE(started.empty());
    // The record grows over all cases, so its first line is the manual of the first one. The file
    // says only "run.exe p7"; the folder and the quotes were added when it was read.
    EXPECT_EQ(started.front(), "\"C:\\QVSetup\\run.exe\" p7");
    EXPECT_NE(std::find(started.begin(), started.end(), "\"C:\\QVSetup\\run.exe\" u18"), started.end());
    // None of them is handed the launcher's handles.
    for (const std::string& line : Lines(qvplat::SysRootFile(".qv/process.log")))
        EXPECT_NE(line.find(" inherit=0 "), std::string::npos) << line;
}

// Escape on the menu ends the program as Exit does, starting nothing.
TEST_F(LauncherTest, EscapeOnTheMenuExits)
{
    Start();
    HWND menu = AgreeAndOpenMenu();
    ASSERT_NE(menu, nullptr);
    // The dialog manager turns Escape into a command with IDCANCEL, which the menu ends with
    // IDC_EXIT.
    EXPECT_TRUE(qvui::Key(Item(menu, IDC_NEXT), VK_ESCAPE));
    // Ended by the key itself, not by Finish's closing of what is left open (a guard only).
    EXPECT_EQ(run_.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(Finish(), 0);
    EXPECT_TRUE(Runs().empty());
}

TEST_F(LauncherTest, TheMenuOffersWhatIsInstalledForRemovalAndTheRestForInstallation)
{
    // Only the monitor is registered, so one run shows both sides: a component offered for removal
    // and others offered for installation.
    Installed(u"QVMonitor", u"\"C:\\QVSetup\\run.exe\" u6");
    Start();
    HWND menu = AgreeAndOpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(qvui::Text(Item(menu, IDC_TITLE)), u"QV-4100 Card Printer Setup");
    EXPECT_TRUE(qvui::Checked(Item(menu, IDC_USB)));
    EXPECT_TRUE(qvui::Checked(Item(menu, IDC_INSTALL)));
    struct Box {
        int id;
        bool enabled, checked;
    };
    const auto expectBoxes = [&](HWND window, std::initializer_list<Box> boxes) {
        for (const Box& b : boxes) {
            EXPECT_EQ(qvui::Enabled(Item(window, b.id)), b.enabled) << b.id;
            EXPECT_EQ(qvui::Checked(Item(window, b.id)), b.checked) << b.id;
        }
    };
    // The status monitor is installed; nothing else is; process 15 has no command.
    expectBoxes(menu, {{IDC_INSTALL_DRIVER, true, true}, {IDC_INSTALL_MONITOR, true, false},
                       {IDC_INSTALL_MANUAL, true, true}, {IDC_INSTALL_COLOUR, true, true},
                       {IDC_INSTALL_USB_DRIVER, false, false}, {IDC_UNINSTALL_DRIVER, false, false},
                       {IDC_UNINSTALL_MONITOR, false, false}, {IDC_CLEAN_UP, false, false}});
    // Unticking "Printer Driver" offers the USB driver even without a command for it.
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_INSTALL_DRIVER)));
    expectBoxes(menu, {{IDC_INSTALL_DRIVER, true, false}, {IDC_INSTALL_USB_DRIVER, true, false}});
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_UNINSTALL)));
    // The driver was never installed in this run, so its removal box is enabled but not ticked.
    // Manual and colour data have no uninstall entry and are disabled altogether.
    expectBoxes(menu, {{IDC_INSTALL_DRIVER, false, false}, {IDC_INSTALL_MANUAL, false, false},
                       {IDC_UNINSTALL_DRIVER, true, false}, {IDC_UNINSTALL_MONITOR, true, true},
                       {IDC_UNINSTALL_MANUAL, false, false}, {IDC_UNINSTALL_COLOUR, false, false},
                       {IDC_CLEAN_UP, true, false}});

    // Installing the printer driver over USB...
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_INSTALL)));
    // Ticks the driver and unticks the other two, which the menu had preset; otherwise p7 and p17
    // would run as well. The monitor is already unticked because it is installed.
    for (int id : {IDC_INSTALL_DRIVER, IDC_INSTALL_MANUAL, IDC_INSTALL_COLOUR})
        EXPECT_TRUE(qvui::Tick(Item(menu, id), id == IDC_INSTALL_DRIVER));
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
    HWND again = Menu(menu);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Runs(), std::vector<std::string>{"p1"});
    // ...brings the menu back with the driver done for USB, not for Ethernet; the choices stay.
    EXPECT_TRUE(qvui::Checked(Item(again, IDC_INSTALL)));
    // The manual is ticked again although it was unticked before: the new menu works its presets
    // out afresh, and nothing has registered a manual.
    expectBoxes(again, {{IDC_INSTALL_DRIVER, true, false}, {IDC_INSTALL_MANUAL, true, true}});
    EXPECT_TRUE(qvui::Click(Item(again, IDC_UNINSTALL)));
    expectBoxes(again, {{IDC_UNINSTALL_DRIVER, true, true}});
    EXPECT_TRUE(qvui::Click(Item(again, IDC_ETHERNET)));
    expectBoxes(again, {{IDC_UNINSTALL_DRIVER, true, false}});
    EXPECT_TRUE(qvui::Click(Item(again, IDC_INSTALL)));
    // The USB driver box stays disabled for two reasons here: Ethernet is selected, and the
    // printer driver is ticked.
    expectBoxes(again, {{IDC_INSTALL_DRIVER, true, true}, {IDC_INSTALL_USB_DRIVER, false, false}});

    // The manual button opens the manual and comes back.
    EXPECT_TRUE(qvui::Click(Item(again, IDC_OPEN_MANUAL)));
    HWND third = Menu(again);
    ASSERT_NE(third, nullptr);
    // The interface is kept in the launcher's state and not in the window, so it outlives the menu
    // in which it was chosen.
    EXPECT_TRUE(qvui::Checked(Item(third, IDC_ETHERNET)));
    PostMessageW(third, WM_CLOSE, 0, 0);  // closing counts as Exit
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(Runs(), (std::vector<std::string>{"p1", "p0"}));
}

TEST_F(LauncherTest, AnUninstallerThatHandsOnItsWorkIsWaitedForThroughItsMarkerFile)
{
    // The status monitor's uninstaller leaves a helper at work that holds the marker in the
    // system folder for a while; the clean-up must start only after it is gone.
    const std::string marker = Host(u"C:\\Windows\\System32\\QVMonitor.tmp");
    std::filesystem::create_directories(std::filesystem::path(marker).parent_path());
    // The script ends at once and leaves a background shell that removes the marker after 0.3
    // seconds and then logs "helper-done". Its output is redirected so that it does not hold on to
    // the script's own streams.
    WriteFile(std::u16string(kFolder) + u"\\monuninst.exe",
              "#!/bin/sh\necho u6 >> '" + runLog_ + "'\n: > '" + marker + "'\n(sleep 0.3; rm -f '" + marker +
                  "'; echo helper-done >> '" + runLog_ + "') > /dev/null 2>&1 &\n",
              true);
    // This replaces the usual run.exe removal command for the monitor, so the script itself logs
    // the u6.
    Installed(u"QVMonitor", u"C:\\QVSetup\\monuninst.exe");
    Start();
    HWND menu = AgreeAndOpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_UNINSTALL)));
    EXPECT_TRUE(qvui::Tick(Item(menu, IDC_CLEAN_UP), true));
    EXPECT_TRUE(qvui::Click(Item(menu, IDC_NEXT)));
    HWND again = Menu(menu);
    ASSERT_NE(again, nullptr);
    // The uninstaller has already ended when the helper is still at work, so only the marker wait
    // can put "helper-done" ahead of the clean-up's p9.
    EXPECT_EQ(Runs(), (std::vector<std::string>{"u6", "helper-done", "p9"}));
    EXPECT_TRUE(qvui::Click(Item(again, IDC_EXIT)));
    EXPECT_EQ(Finish(), 0);

    // A marker nobody removes holds the launcher only for its rounds; other processes have none.
    launcher::LauncherState state;
    // Index 0 is English, the language passed below. No dialog is needed, since the wait uses
    // nothing from the state but the key.
    state.ini.uninstallKey8[0] = u"Stuck";
    WriteFile(u"C:\\Windows\\System32\\Stuck.tmp", "");
    // The file is never removed, so this call takes all 50 rounds, about 30 seconds, and still
    // answers 1. Process 9 has no uninstall key, so the next call answers 0 without waiting.
    EXPECT_EQ(launcher::WaitForMarkerFile(state, 8, 0), 1);
    EXPECT_EQ(launcher::WaitForMarkerFile(state, 9, 0), 0);
}

TEST_F(LauncherTest, EveryDialogInEveryLanguageAsAPicture)
{
    const std::string folder = qvtest::BinDir() + "/../snapshots";
    std::filesystem::create_directories(folder);
    Start();
    struct Step {
        const char16_t* caption;
        const char* file;
        const char16_t* next;  // the language chosen next
    };
    HWND shown = nullptr;
    // The language chosen in one step opens the dialog of the next, so the order of the steps is
    // fixed. The last step chooses none and leaves the Chinese agreement open to be accepted.
    for (const Step& s : {Step{kAgreementE, "launcher-agreement-en.png", u"Japanese"},
                          Step{kAgreementJ, "launcher-agreement-ja.png", u"Chinese"},
                          Step{kAgreementC, "launcher-agreement-zh.png", nullptr}}) {
        for (int i = 0; shown != nullptr && IsWindow(shown) && i < 6000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        shown = Agreement(s.caption);
        ASSERT_NE(shown, nullptr) << s.file;
        EXPECT_TRUE(qvui::Snapshot(shown, folder + "/" + s.file));
        if (s.next != nullptr) {
            EXPECT_TRUE(qvui::Select(Item(shown, IDC_AGREEMENT_LANGUAGE), s.next));
        }
    }
    EXPECT_TRUE(qvui::Click(Item(shown, IDC_AGREE)));
    EXPECT_TRUE(qvui::PressButton(shown, IDOK));
    // The menu takes over the agreement's language, so this round starts in Chinese and goes back
    // to English. All three menus share one caption, which is why each is awaited through Menu
    // with the window before it.
    for (const Step& s : {Step{kMenu, "launcher-menu-zh.png", u"Japanese"},
                          Step{kMenu, "launcher-menu-ja.png", u"English"},
                          Step{kMenu, "launcher-menu-en.png", nullptr}}) {
        shown = Menu(shown);
        ASSERT_NE(shown, nullptr) << s.file;
        EXPECT_TRUE(qvui::Snapshot(shown, folder + "/" + s.file));
        if (s.next != nullptr) {
            EXPECT_TRUE(qvui::Select(Item(shown, IDC_MENU_LANGUAGE), s.next));
        }
    }
    // The English wording confirms that the last language change reached the controls and not only
    // the state.
    EXPECT_EQ(qvui::Text(Item(shown, IDC_NEXT)), u"Next >");
    EXPECT_TRUE(qvui::Click(Item(shown, IDC_EXIT)));
    EXPECT_EQ(Finish(), 0);
}

TEST_F(LauncherTest, TheProgramStartedFromItsFolderEndsWithOneWithoutItsFile)
{
    // From a folder with blanks, started by lines the system completes: quoted or not, with or
    // without ".exe".
    const std::u16string folder = u"C:\\Disk v1.2";
    const std::string program = Host(folder + u"\\setup.exe");
    std::filesystem::create_directories(Host(folder));
    // The built program is linked into the folder under the name setup.exe, so the command lines
    // can start it from there. No setup.ini is put beside it, which leads to the exit code 1.
    std::filesystem::create_symlink(qvtest::BinDir() + "/setup", program);
    // The lines are copied into a string of their own because CreateProcessW needs a buffer it may
    // write to. For an unquoted line with blanks it tries longer and longer beginnings, first
    // "C:\Disk" and then "C:\Disk v1.2\setup". The dot in the folder name must not be taken for an
    // extension.
    for (std::u16string line : {u"\"C:\\Disk v1.2\\setup.exe\"", u"\"C:\\Disk v1.2\\setup\"", u"C:\\Disk v1.2\\setup",
                                u"C:\\Disk v1.2\\setup.exe /x"}) {
        SCOPED_TRACE(qv::Utf8FromUtf16(line));
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started = {};
        ASSERT_TRUE(
            CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
        // The exit code is final only after the process has ended, so the wait comes before it is
        // read.
        ASSERT_EQ(WaitForSingleObject(started.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD exitCode = 0;
        EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &exitCode));
        EXPECT_EQ(exitCode, 1u);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
}

}  // namespace
