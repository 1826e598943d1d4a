// Tab 8, "ロック": whether the printer's security lock is on, and its four operations (lock,
// unlock, set and delete the password). Unlike the other tabs it calls the control libraries'
// lock operations itself; the lock state comes from the command layer's read of the tab.
#include <memory>
#include <string>

#include "bound_calls.h"
#include "common.h"
#include "error_table.h"
#include "main_form.h"
#include "page_controls.h"
#include "profile.h"
#include "res/resource.h"
#include "res/security_lock.h"
#include "scan.h"
#include "startup.h"
#include "tab_units.h"
#include "winnls.h"

namespace SecurityLock_Set {

namespace {

using namespace PageControls;

constexpr int kTab = 8;
constexpr int kPasswordMax = 8;
// A password box that cannot be typed in is coloured so (00BBGGRR).
constexpr COLORREF kLockedColour = 0x00FFFFC0;

enum Operation { kLock = 0, kUnlock = 1, kSetPassword = 2, kDeletePassword = 3 };
// The printer's code of each operation, by option button.
constexpr int kOperationCodes[] = {0x23, 0x22, 0x20, 0x21};

HWND Page()
{
    return Main::TabPage(kTab);
}

HWND Item(int id)
{
    return GetDlgItem(Page(), id);
}

HWND Box(int n)
{
    return Item(IDC_TEXT9_2_0 + n);
}

HWND OperationButton(int n)
{
    return Item(IDC_OPT9_0 + n);
}

bool MayOperate()
{
    return PROFILE::UserRights[9] != 0 || Main::IsAdministrator != 0;
}

// Each operation starts from empty boxes: a password is typed anew every time.
void OpenBoxes(bool first, bool second)
{
    EnableWindow(Box(0), first ? TRUE : FALSE);
    EnableWindow(Box(1), second ? TRUE : FALSE);
    for (int n : {0, 1}) {
        SetText(Box(n), u"");
        InvalidateRect(Box(n), nullptr, TRUE);
    }
}

void SelectOnly(int operation)
{
    for (int n = 0; n < 4; ++n)
        Check(OperationButton(n), n == operation);
}

int SelectedOperation()
{
    for (int n = 0; n < 4; ++n)
        if (Checked(OperationButton(n))) return n;
    return -1;
}

// Whichever button is selected decides which boxes open.
void SelectOperation()
{
    const int operation = SelectedOperation();
    if (operation < 0) return;
    OpenBoxes(operation != kLock, operation == kSetPassword);
}

// The password as the printer takes it, wiped once the call is made.
struct Password {
    BYTE bytes[kPasswordMax] = {};
    int length = 0;
    ~Password()
    {
        volatile BYTE* p = bytes;
        for (int i = 0; i < kPasswordMax; ++i)
            p[i] = 0;
    }
};

// One ANSI byte per character. False for a character that has no single-byte code (it would
// reach the printer as another password than the one typed).
bool PasswordBytes(const std::u16string& text, Password& password)
{
    BYTE* bytes = password.bytes;
    int& length = password.length;
    for (char16_t c : text) {
        if (length == kPasswordMax) return false;
        char ansi[4] = {};
        const int n =
            WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(&c), 1, ansi, sizeof ansi, nullptr, nullptr);
        char16_t back = 0;
        if (n != 1 || MultiByteToWideChar(CP_ACP, 0, ansi, 1, reinterpret_cast<LPWSTR>(&back), 1) != 1 || back != c)
            return false;
        bytes[length++] = BYTE(ansi[0]);
    }
    return true;
}

void Warn(const std::u16string& text)
{
    Main::ShowBox(Main::MainWindow, text, MB_OK | MB_ICONEXCLAMATION);
}

INT32 CallLock(int code, const BYTE* password, int length)
{
    if (Common::ConnectionKind == Common::kConnectionUsb)
        return QV_USB(QVCMD_SecurityLock)(Common::CurrentUsbAddress.hostAdapter, Common::CurrentUsbAddress.deviceIndex,
                                          code, password, length);
    if (Common::ConnectionKind == Common::kConnectionNet) {
        // The network call answers an accepted operation with the length of the reply's body (0
        // or 2 and more; 1 is a reply with a status word, a refusal): a body is no busy printer.
        const INT32 result =
            QV_NET(Px_SecurityLock)(Common::CurrentNetIsIPv6, Common::CurrentNetAddress, code, password, length);
        return result > 1 ? 0 : result;
    }
    return 0;
}

}  // namespace

INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED || LOWORD(wParam) < IDC_OPT9_0 || LOWORD(wParam) > IDC_OPT9_0 + 3)
                return FALSE;
            SelectOperation();
            return TRUE;
        case WM_CTLCOLORSTATIC: {
            // A box that is shut paints as a static does: in the locked colour.
            HWND control = reinterpret_cast<HWND>(lParam);
            if (control != Box(0) && control != Box(1)) return FALSE;
            static HBRUSH lockedBrush = CreateSolidBrush(kLockedColour);
            SetBkColor(reinterpret_cast<HDC>(wParam), kLockedColour);
            return reinterpret_cast<INT_PTR>(lockedBrush);
        }
        default:
            return FALSE;
    }
}

void InitControls()
{
    for (int n : {0, 1}) {
        SendMessageW(Box(n), EM_LIMITTEXT, kPasswordMax, 0);
        SendMessageW(Box(n), EM_SETPASSWORDCHAR, u'*', 0);
    }
    if (!MayOperate()) EnableWindow(Item(IDC_CMD_SET), FALSE);
}

void ShowLockState()
{
    if (Common::PrinterCount != 0 && Common::Identity.LockUnit != 0) {
        for (int n = 0; n < 4; ++n)
            EnableWindow(OperationButton(n), TRUE);
        const bool locked = Common::Values.LockState != 0;
        SetText(Item(IDC_LABEL9_1), locked ? u"セキュリティロック 施錠中" : u"セキュリティロック 解除中");
        SelectOnly(locked ? kUnlock : kLock);
        OpenBoxes(locked, false);
        EnableWindow(Item(IDC_CMD_SET), MayOperate() ? TRUE : FALSE);
        return;
    }
    SetText(Item(IDC_LABEL9_1), u"");
    for (int n = 0; n < 4; ++n)
        EnableWindow(OperationButton(n), FALSE);
    SelectOnly(-1);
    OpenBoxes(false, false);
    // A printer without the lock has nothing to operate; without a printer the button follows
    // the rights and, pressed, tells that no printer is connected.
    EnableWindow(Item(IDC_CMD_SET), Common::PrinterCount == 0 && MayOperate() ? TRUE : FALSE);
}

bool ApplyLockOperation()
{
    const int operation = SelectedOperation();
    if (operation < 0) return true;
    Password password;
    if (operation != kLock) {
        const std::u16string typed = Text(Box(0));
        if (operation == kSetPassword && Text(Box(1)) != typed) {
            Warn(u"入力されたパスワードは一致しません。");
            return true;
        }
        if (!PasswordBytes(typed, password)) {
            Warn(u"パスワードに使えない文字が含まれています。");
            return true;
        }
    }
    if (Common::PrinterCount == 0) return true;
    // The lock waits on the printer (an answer may take minutes): apart from the window.
    const auto result = std::make_shared<INT32>(0);
    const int code = kOperationCodes[operation];
    const Main::WaitEnd end = Main::WaitApart(u"セキュリティロックを操作しています。", [result, code, password] {
        if (!Common::CancelledApart())
            *result = GuardedCall([&] { return CallLock(code, password.bytes, password.length); });
    });
    if (end != Main::WaitEnd::Done) return false;
    PageControls::ReportFailure(*result);
    return true;
}

}  // namespace SecurityLock_Set
