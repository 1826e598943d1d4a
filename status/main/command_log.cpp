// The command log dialog SubForm ("コマンドログ"): the current USB printer's command log written
// into a file the operator chooses, then shown in Notepad. The maintenance tab's button that opens
// it stays hidden.
#include <memory>
#include <string>

#include "bound_calls.h"
#include "common.h"
#include "conversions.h"
#include "file_choice.h"
#include "main_form.h"
#include "page_controls.h"
#include "processthreadsapi.h"
#include "res/other.h"
#include "res/resource.h"
#include "startup.h"
#include "tab_units.h"
#include "winuser.h"

namespace {

// The folder list's width as the dialog lays it out: 2100 twips.
constexpr int kFolderWidth = 2100 / 15;
constexpr size_t kPathRoom = 1025;
constexpr size_t kLongestPath = (kPathRoom - 1) / 2 - 1;

std::unique_ptr<FileChoice> choice;

int Ask(HWND dialog, const char16_t* text, UINT type)
{
    return Main::ShowBox(dialog, text, type);
}

// Notepad from the system folder, by its full name, with the log file as its one argument: what
// runs does not depend on the path, and a path with blanks stays one argument. A failed start is
// not reported.
void StartNotepad(const std::u16string& path)
{
    if (path.find(u'"') != std::u16string::npos) return;  // no file name holds one
    const std::u16string program = Common::FromAnsi(Main::SystemFolder) + u"\\NOTEPAD.exe";
    std::u16string line = u"NOTEPAD.exe \"" + path;
    // A backslash before the closing quote would escape it.
    for (size_t n = line.size(); n > 0 && line[n - 1] == u'\\'; --n) line += u'\\';
    line += u'"';
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESHOWWINDOW;
    start.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(reinterpret_cast<LPCWSTR>(program.c_str()), reinterpret_cast<LPWSTR>(line.data()), nullptr,
                        nullptr, FALSE, 0, nullptr, nullptr, &start, &started))
        return;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

INT32 WriteLogFile(const std::u16string& path)
{
    // A path the library's buffer cannot hold is a failed write.
    if (path.size() > kLongestPath) return -1;
    alignas(char16_t) BYTE name[kPathRoom] = {};
    Common::ToUtf16Bytes(path, name);
    const Common::UsbAddress address = Common::CurrentUsbAddress;
    try {
        return QV_USB(QVCMD_GetLogMessageAsFile)(address.hostAdapter, address.deviceIndex,
                                                  reinterpret_cast<LPCWSTR>(name));
    } catch (const LibraryError&) {
        return 0;
    }
}

void WriteLog(HWND dialog)
{
    const std::u16string path = PageControls::TrimBlanks(PageControls::Text(GetDlgItem(dialog, IDC_TEXT5)));
    HANDLE existing = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        CloseHandle(existing);
        if (Ask(dialog, u"すでに存在するファイルに上書きします。", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    }
    if (Ask(dialog, u"ログデータをファイルに書き込みます。", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
    // The printer may be slow to give its log: apart from the window, under the wait's sign. A
    // read cancelled goes on alone to its end; its file is not shown.
    const auto result = std::make_shared<INT32>(0);
    const Main::WaitEnd end =
        Main::WaitApart(u"ログデータを取得しています。", [result, path] { *result = WriteLogFile(path); });
    if (end == Main::WaitEnd::Ended) return;
    if (end == Main::WaitEnd::Cancelled) {
        EndDialog(dialog, IDCANCEL);
        return;
    }
    if (*result < 0)
        Ask(dialog, u"ログデータを取得できません。", MB_OK | MB_ICONEXCLAMATION);
    else if (*result == 0)
        Ask(dialog, u"ログデータがありません。", MB_OK);
    else
        StartNotepad(path);
    EndDialog(dialog, IDOK);
}

bool reading = false;

INT_PTR CALLBACK SubFormProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_INITDIALOG:
            choice = std::make_unique<FileChoice>(
                FileChoice::Ids{IDC_DRIVE5, IDC_VIEW5, IDC_DIR5, IDC_HSCROLL5, IDC_FILE5, IDC_TEXT5},
                u"*.LOG;*.CSV;*.TXT");
            choice->Open(dialog, ProgramFolderText(), kFolderWidth);
            return TRUE;
        case WM_DESTROY:
            choice.reset();
            return FALSE;
        case WM_COMMAND:
            // The dialog answers while its read waits for the printer, but neither starts another
            // nor closes under it: its Esc and close box end the wait, as the sign's Cancel does.
            if (reading && LOWORD(wParam) == IDCANCEL) Main::CancelWait();
            if (reading && (HIWORD(wParam) == BN_CLICKED || LOWORD(wParam) == IDCANCEL)) return TRUE;
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_CMD5_0 + 0) {
                reading = true;
                WriteLog(dialog);
                reading = false;
                return TRUE;
            }
            if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDC_CMD5_0 + 1 || LOWORD(wParam) == IDCANCEL)) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            break;
        default:
            break;
    }
    return choice && choice->Message(message, wParam, lParam) ? TRUE : FALSE;
}

}  // namespace

namespace Other {

void ShowCommandLog()
{
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(Main::MainWindow, GWLP_HINSTANCE));
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SUBFORM), Main::MainWindow, SubFormProc, 0);
}

}  // namespace Other
