// Tab 9, "その他": the printer's built-in test print and the download of a firmware or printer
// data file, both for a USB printer only; the user rights dialog for administrators; the
// program's name and version. The command log's button stays hidden: the log is not offered.
#include <initializer_list>
#include <memory>
#include <string>

#include "bound_calls.h"
#include "common.h"
#include "conversions.h"
#include "error_table.h"
#include "file_choice.h"
#include "main_form.h"
#include "page_controls.h"
#include "profile.h"
#include "res/other.h"
#include "res/resource.h"
#include "startup.h"
#include "tab_units.h"
#include "winuser.h"

namespace Other {

namespace {

constexpr int kRightTestPrint = 10;
constexpr int kRightDownload = 11;
// What the library takes: 511 characters and the terminating zero, in a 1025-byte buffer.
constexpr size_t kPathRoom = 1025;
constexpr size_t kLongestPath = (kPathRoom - 1) / 2 - 1;

// The files the list offers, and the only ones sent.
constexpr char16_t kDownloadPattern[] = u"*.PRF;*.CFG;*.TBL;*.LMF";

FileChoice& Choice()
{
    static FileChoice choice({IDC_DRIVE6, IDC_VIEW6, IDC_DIR6, IDC_HSCROLL6, IDC_FILE6, IDC_TEXT6}, kDownloadPattern);
    return choice;
}

// Whether the file name (not a folder on its way) ends in one of the offered extensions, in any
// case: a typed name may not send the printer a file of another kind.
bool OfferedExtension(const std::u16string& path)
{
    const size_t dot = path.rfind(u'.');
    const size_t separator = path.find_last_of(u"\\/:");
    if (dot == std::u16string::npos || (separator != std::u16string::npos && dot < separator)) return false;
    std::u16string extension = path.substr(dot);
    for (char16_t& c : extension)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    const std::u16string patterns = std::u16string(kDownloadPattern) + u";";
    return extension.size() == 4 && patterns.find(u"*" + extension + u";") != std::u16string::npos;
}

HWND Item(int id)
{
    return GetDlgItem(Main::TabPage(9), id);
}

void Show(std::initializer_list<int> ids, bool shown)
{
    for (int id : ids)
        ShowWindow(Item(id), shown ? SW_SHOW : SW_HIDE);
}

void Box(const std::u16string& text, UINT type)
{
    Main::ShowBox(Main::MainWindow, text, type);
}

bool Granted(int item)
{
    return PROFILE::UserRights[item] != 0 || Main::IsAdministrator != 0;
}

void RunTestPrint()
{
    INT16 side = -1;
    if (IsDlgButtonChecked(Main::TabPage(9), IDC_OPT6_0 + 0) == BST_CHECKED)
        side = 0;
    else if (IsDlgButtonChecked(Main::TabPage(9), IDC_OPT6_0 + 1) == BST_CHECKED)
        side = 1;
    if (side < 0) return;
    // The printer may keep its answer for a while: apart from the window.
    const auto result = std::make_shared<INT32>(0);
    const Main::WaitEnd end =
        Main::WaitApart(u"テスト印刷を開始しています。", [result, side] { *result = SendTestPrint(side); });
    // A wait cancelled has nothing to tell.
    if (end != Main::WaitEnd::Done) return;
    if (*result != 0) Box(Error::ActionFailureText(u"テスト印刷を開始できません。", *result), MB_OK | MB_ICONEXCLAMATION);
}

void RunDownload()
{
    const std::u16string path = PageControls::TrimBlanks(PageControls::Text(Item(IDC_TEXT6)));
    if (CheckReadFile(path) != 0) return;
    struct Download {
        alignas(char16_t) BYTE name[kPathRoom] = {};
        Common::UsbAddress address;
        INT32 result = 0;
        bool begun = false;
    };
    const auto download = std::make_shared<Download>();
    Common::ToUtf16Bytes(path, download->name);
    download->address = Common::CurrentUsbAddress;
    // The wait's sign brings the wait pointer. Cancel stops the download before its transfer and
    // between its tries; a transfer once begun is not cut short, since it would leave the printer
    // with part of the file: the Cancel then only stops a try that would follow it.
    const Main::WaitEnd end = Main::WaitApart(u"ファームウェアをダウンロードしています。", [download] {
        try {
            Common::UsbAttempts([&download] {
                const Common::UncutStep transfer(u"ファームウェアの転送中は中止できません。転送が終わるまでお待ちください。");
                // Not begun: the last try's result stands.
                if (!transfer.Begun()) return download->result;
                download->begun = true;
                download->result = QV_USB(QVCMD_UpdateFirmware)(download->address.hostAdapter,
                                                                download->address.deviceIndex,
                                                                reinterpret_cast<LPCWSTR>(download->name), 0);
                return download->result;
            });
        } catch (const LibraryError&) {
            download->result = ResultNotFound;
        }
    });
    // Nothing sent: nothing to tell.
    if (end != Main::WaitEnd::Done || !download->begun) return;
    if (download->result != 0) {
        Box(Error::ActionFailureText(u"ファームウェアをダウンロードできません。", download->result),
            MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    Box(u"ファームウェアを更新しました｡新しいファームウェアでプリンターを動作させるには､\r"
        u"プリンターの電源を入れなおしてください。",
        MB_OK | MB_ICONINFORMATION);
}

}  // namespace

INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return Choice().Message(message, wParam, lParam) ? TRUE : FALSE;
}

void InitControls()
{
    Choice().Open(Main::TabPage(9), ProgramFolderText(), 0);
    // The command log is not offered.
    Show({IDC_FRAME6_0 + 1, IDC_LABEL6_1, IDC_CMD6_1}, false);
}

void ArrangeControls()
{
    CheckDlgButton(Main::TabPage(9), IDC_OPT6_0 + 0, BST_CHECKED);
    CheckDlgButton(Main::TabPage(9), IDC_OPT6_0 + 1, BST_UNCHECKED);
    const bool usb = Common::ConnectionKind != Common::kConnectionNet;
    Show({IDC_FRAME6_0 + 0, IDC_OPT6_0 + 0, IDC_OPT6_0 + 1, IDC_CMD6_0}, usb && Granted(kRightTestPrint));
    Show({IDC_FRAME6_0 + 2, IDC_DRIVE6, IDC_VIEW6, IDC_FILE6, IDC_HSCROLL6, IDC_TEXT6, IDC_CMD6_2},
         usb && Granted(kRightDownload));
    Show({IDC_FRAME6_0 + 5, IDC_CMD6_3}, Main::IsAdministrator != 0);
}

void RunCommand(int index)
{
    if (index == 0) RunTestPrint();
    if (index == 2) RunDownload();
}

INT32 SendTestPrint(INT16 side)
{
    const Common::UsbAddress address = Common::CurrentUsbAddress;
    try {
        return Common::UsbAttempts([&] {
            return QV_USB(QVCMD_SendDiagnostic)(address.hostAdapter, address.deviceIndex, 1, side == 0 ? 7 : 23, 1);
        });
    } catch (const LibraryError&) {
        return ResultNotFound;
    }
}

INT16 CheckReadFile(const std::u16string& path)
{
    Common::Host().PumpMessages();
    if (!OfferedExtension(path) || path.size() > kLongestPath) {
        Box(PageControls::TrimBlanks(path).empty() ? u"読み取りファイルが指定されていません。" : u"読み取りファイル名が正しくありません。",
            MB_OK | MB_ICONERROR);
        return -1;
    }
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return 0;
    }
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            Box(u"指定ファイルがありません。", MB_OK | MB_ICONQUESTION);
            return 1;
        case ERROR_INVALID_NAME:
            Box(u"読み取りファイル名が正しくありません。", MB_OK | MB_ICONERROR);
            return -1;
        default:
            // A file that is there but cannot be opened (no access, a folder, in use): the
            // download stops without a message of its own.
            return -1;
    }
}

void DriveChanged()
{
    Choice().DriveChanged();
}

void DirectoryChanged()
{
    Choice().DirectoryChanged();
}

void FileClicked()
{
    Choice().FileClicked();
}

void FileListEvent()
{
    Choice().FileClicked();
}

void ScrollDirectoryList()
{
    Choice().ScrollDirectoryList();
}

}  // namespace Other
