// The program's start: which libraries it finds, whom it asks, how it reads its command line and
// when it refuses to run.
#include "startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common.h"
#include "profile.h"
#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "qvui.h"
#include "sysroot_fixture.h"

namespace {

constexpr char16_t kLimited[] = u"プリンター設定情報を更新する権限が制限されています。よろしいですか？";
constexpr char16_t kNoRights[] = u"プリンター設定情報を更新する権限はありません。表示のみになりますがよろしいですか？";
constexpr char16_t kNoLibraries[] = u"ZMC25CT.dllとZMC26CT.dllが両方見つかりません。処理を終了します。";

// System is a folder Startup searches. Current stands for C:\Work, the current folder, which
// Startup must leave unsearched, so a library there counts as missing.
enum Where { Nowhere, System, Current };

// One start and what it must lead to. The startMode of a row that does not start is not compared,
// because the loop goes on to the next row first.
struct Case {
    const char* name;
    Where usb, net;
    bool admin;
    const char* userTab;  // nullptr: no key
    // Scripted for each row, even where no box is due: with IDCANCEL in "no warning at start", an
    // unwanted question would end the start and fail the row.
    int answer;           // the button of the question, if one comes
    const char16_t* arguments;
    bool otherCopy;
    bool starts;
    INT16 startMode;
    const char16_t* box;  // the one box shown, or nullptr
};

// The arguments are compared as one text without regard to case: "-S" gives mode 1, while "-s -t"
// matches no option, so it starts normally and still refuses a second copy.
const Case kCases[] = {
    {"plain start", System, System, true, nullptr, IDOK, u"", false, true, 0, nullptr},
    {"tray only", System, System, true, "0", IDOK, u"-S", false, true, 1, nullptr},
    {"selection tab", System, Nowhere, true, nullptr, IDOK, u"-i", false, true, 2, nullptr},
    {"two options are neither", System, System, true, nullptr, IDOK, u"-s -t", false, true, 0, nullptr},
    {"second copy refused", System, System, true, nullptr, IDOK, u"-s", true, false, 1, nullptr},
    {"two options refuse a second copy", System, System, true, nullptr, IDOK, u"-s -t", true, false, 0, nullptr},
    {"-T allows a second copy", System, System, true, nullptr, IDOK, u"-T", true, true, 0, nullptr},
    {"network library only in the current folder", System, Current, true, nullptr, IDOK, u"", false, true, 0, nullptr},
    {"both only in the current folder", Current, Current, true, nullptr, IDOK, u"", false, false, 0, kNoLibraries},
    {"no library", Nowhere, Nowhere, true, nullptr, IDOK, u"", false, false, 0, kNoLibraries},
    {"no rights asked", System, System, false, nullptr, IDOK, u"", false, true, 0, kNoRights},
    {"limited rights asked", System, System, false, "1", IDOK, u"", false, true, 0, kLimited},
    {"cancel ends", System, System, false, "1", IDCANCEL, u"", false, false, 0, kLimited},
    {"no warning at start", System, System, false, "C", IDCANCEL, u"", false, true, 0, nullptr},
};

class StartupTest : public qvtest::SysRootTest {
protected:
    void Place(Where where, const char* file)
    {
        if (where == Nowhere) return;
        const std::u16string folder = where == System ? SystemFolder() : u"C:\\Work";
        const std::string host = qvplat::HostPath(folder + u"\\" + std::u16string(file, file + strlen(file)));
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        // The built library has the same stem with another ending: ZMC25CT.dll is copied from
        // ZMC25CT.so.
        const std::string built = std::string(file).substr(0, std::string(file).find('.')) + ".so";
        std::filesystem::copy_file(std::filesystem::path(qvtest::BinDir()) / built, host,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::u16string SystemFolder()
    {
        char buffer[256] = {};
        GetSystemDirectoryA(buffer, 255);
        return std::u16string(buffer, buffer + strlen(buffer));
    }
    // The settings file, in the case's own system root (never beside the test program).
    std::string IniHost()
    {
        // Takes the same steps as Startup, so both arrive at one file: a program C:\Dir\x.exe
        // gives C:\QVStatus\x.ini.
        char program[MAX_PATH + 1] = {};
        GetModuleFileNameA(nullptr, program, MAX_PATH);
        std::string name = program;
        name = name.substr(name.find_last_of('\\') + 1);
        name = Main::SettingsFolder + "\\" + name.substr(0, name.find_last_of('.')) + ".ini";
        return qvplat::HostPath(std::u16string(name.begin(), name.end()));
    }
    // Must be set before Startup, which builds MonitorIniFile from it. It is a global, so TearDown
    // clears it for the tests that follow.
    void SetUp() override { Main::SettingsFolder = "C:\\QVStatus"; }
    void TearDown() override { Main::SettingsFolder.clear(); }
};

TEST_F(StartupTest, ChecksAndCommandLine)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row: a row that expects a missing library must not find the one an
        // earlier row placed.
        qvtest::TempSysRoot root;
        qvui::ResetResponder();
        Place(c.usb, "ZMC25CT.dll");
        Place(c.net, "ZMC26CT.dll");
        const std::string work = qvplat::HostPath(u"C:\\Work");
        std::filesystem::create_directories(work);
        ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
        std::filesystem::create_directories(std::filesystem::path(IniHost()).parent_path());
        std::ofstream ini(IniHost());
        ini << "[MEDIASETTING]\r\nCARDTYPE=2\r\n";
        if (c.userTab) ini << "[ADMIN]\r\nUSERTAB=" << c.userTab << "\r\n";
        ini.close();
        qvplat::SetSystemSetting("Administrator", c.admin ? "1" : "0");
        qvui::ScriptMessageBox({c.answer, 0, false});
        // Made under the name Startup uses for its own mark, and kept open until Startup has
        // returned, since a named mutex lasts only while some handle to it is open.
        HANDLE other = c.otherCopy ? CreateMutexW(nullptr, FALSE, u"QV4100StatusTool.Instance") : nullptr;
        // Both start with values that differ from the expected ones, so the checks below prove
        // that Startup read the card type (0 to 2) and reset the sequence number (9 to 0).
        Common::Values.CardType = 0;
        Common::NetSequenceNumber = 9;

        EXPECT_EQ(Main::Startup(c.arguments), c.starts);
        // Startup keeps its mark after a successful start. If it stayed, the next call would take
        // itself for the first copy at once, and the rows with another copy would not be refused.
        Main::ReleaseInstance();
        if (other) CloseHandle(other);

        const auto boxes = qvui::MessageBoxes();
        if (c.box == nullptr) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.box);
            EXPECT_EQ(boxes[0].caption, Main::kBoxCaption);
            // This compares addresses, not text. It works because the table's rows point to the
            // kNoLibraries array itself.
            EXPECT_EQ(boxes[0].type,
                      c.box == kNoLibraries ? UINT(MB_OK | MB_ICONERROR) : UINT(MB_OKCANCEL | MB_ICONQUESTION));
        }
        // A refused start returns part way, for example before IsAdministrator is set when no
        // library is found, so the values below would be left from an earlier row.
        if (!c.starts) continue;
        EXPECT_EQ(Main::StartMode, c.startMode);
        EXPECT_EQ(Main::UsbLibraryPresent, c.usb == System ? -1 : 0);
        EXPECT_EQ(Main::NetLibraryPresent, c.net == System ? -1 : 0);
        EXPECT_EQ(Main::IsAdministrator, c.admin ? -1 : 0);
        EXPECT_EQ(Common::Values.CardType, 2);
        EXPECT_EQ(Common::NetSequenceNumber, 0);
        EXPECT_EQ(Main::MonitorIniFile.substr(Main::MonitorIniFile.size() - 4), ".ini");
        EXPECT_EQ(qvplat::HostPath(std::u16string(Main::MonitorIniFile.begin(), Main::MonitorIniFile.end())),
                  IniHost());
    }
}

// The libraries are bound by the full path where start-up found them: a real network library
// planted in the current folder is never loaded, even though the plain name would find one.
TEST_F(StartupTest, LibrariesAreBoundOnlyFromTheSystemFolder)
{
    const std::filesystem::path bin(qvtest::BinDir());
    // Takes the built name and the installed name separately, and replaces a file that is already
    // there.
    auto install = [&](const char* built, const std::u16string& folder, const char16_t* name) {
        const std::string host = qvplat::HostPath(folder + u"\\" + name);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::filesystem::copy_file(bin / built, host, std::filesystem::copy_options::overwrite_existing);
    };
    install("ZMC25CT.so", SystemFolder(), u"ZMC25CT.dll");
    install("ZNT25UX.so", SystemFolder(), u"ZNT25UX.dll");  // what the USB library imports
    install("ZMC26CT.so", u"C:\\Work", u"ZMC26CT.dll");
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
    qvplat::SetSystemSetting("Administrator", "1");
    qvui::ResetResponder();

    // With "-t" the check for another copy is skipped, so a copy running on the same machine
    // cannot make this start fail.
    ASSERT_TRUE(Main::Startup(u"-t"));
    Main::ReleaseInstance();
    EXPECT_EQ(Main::UsbLibraryPresent, -1);
    EXPECT_EQ(Main::NetLibraryPresent, 0);
    EXPECT_NE(Common::UsbFunction("QVCMD_TestUnitReady"), nullptr);
    // GetModuleHandleW finds only modules already loaded, so it has to follow the UsbFunction
    // call, which binds the library. The full path shows which folder it came from.
    HMODULE usb = GetModuleHandleW((SystemFolder() + u"\\ZMC25CT.dll").c_str());
    EXPECT_NE(usb, nullptr) << "the USB library is not the system folder's";
    try {
        // Expected to throw. The line after it is reached only if a library was bound, and an
        // error other than a missing file fails the test too.
        Common::NetFunction("P_Connect");
        ADD_FAILURE() << "the network library was bound from the current folder";
    } catch (const LibraryError& error) {
        EXPECT_TRUE(error.FileMissing());
    }
    EXPECT_EQ(GetModuleHandleW(u"C:\\Work\\ZMC26CT.dll"), nullptr);
    // Loaded modules belong to the whole process, so they are let go here and not left to later
    // tests.
    Common::UnloadLibraries();
}

}  // namespace
