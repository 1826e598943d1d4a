// The IPv6 frame of tab 7 and its two dialogs (unit IPv6_SetGet): for a USB printer
// IPv6SetForm edits the manual address, the default gateway and the prefix length, which reach
// the printer with the rest of the tab; for a network printer IPv6GetForm shows the printer's
// addresses.
#include <algorithm>

#include "common.h"
#include "conversions.h"
#include "error_table.h"
#include "main_form.h"
#include "printer_select.h"
#include "res/printer_select.h"
#include "startup.h"
#include "tab_data.h"
#include "winuser.h"

#ifndef WM_CTLCOLOREDIT
#define WM_CTLCOLOREDIT 0x0133
#endif

namespace IPv6_SetGet {

namespace {


HWND dialog = nullptr;

HWND Box(int n)
{
    return GetDlgItem(dialog, IDC_V6_TEXT1 + n);
}

std::u16string AddressText(const BYTE* address)
{
    std::string text;
    Common::FormatIPv6(address, text);
    return u" " + Common::FromPrinterBytes(text);
}

// An address box as the dialog shows it or as typed: blanks around the address are not part of
// it. An empty gateway box is the all-zero gateway the dialog shows as a blank, so that a
// printer without a gateway can be written back unchanged.
bool ParseAddress(const std::u16string& typed, BYTE* out, bool emptyIsZero)
{
    const std::u16string text = PrinterSelect::TrimBlanks(typed);
    if (text.empty()) {
        if (emptyIsZero) std::fill(out, out + 16, BYTE(0));
        return emptyIsZero;
    }
    return Common::ParseIPv6(out, PrinterSelect::Narrow(text)) >= 0;
}

// A prefix length is a whole number 0-128 with nothing but blanks around it; -1 otherwise.
int PrefixLength(const std::u16string& typed)
{
    const std::u16string text = PrinterSelect::TrimBlanks(typed);
    if (text.empty() || text.size() > 3) return -1;
    int value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c - u'0');
    }
    return value <= 128 ? value : -1;
}

// The read waits on the printer: apart from the window, under the wait's sign. False when it
// was cancelled (the dialog keeps what it shows).
bool ReadTab()
{
    return Main::WaitApart(u"プリンターの設定を読み込んでいます。", [] {
               try {
                   Common::ReadTabData();
               } catch (const LibraryError&) {
               }
           }) == Main::WaitEnd::Done;
}

}  // namespace

void InitSetDialog()
{
    Common::Values.IPv6ManualAddress = PrinterSelect::Checked(IDC_OPTION7_6 + 0) ? 0 : 1;
    EnableWindow(GetDlgItem(dialog, IDC_V6_CMD1), Common::Values.IPv6ManualAddress == 1 && PrinterSelect::MayChange());
}

void ShowSetDialog()
{
    const PrinterValues& values = Common::Values;
    for (int n : {0, 4, 5}) {
        EnableWindow(Box(n), values.IPv6ManualAddress != 0);
        PrinterSelect::Lock(Box(n), values.IPv6ManualAddress == 0);
    }
    PrinterSelect::SetText(Box(0), AddressText(values.IPv6Address));
    PrinterSelect::SetText(Box(4), AddressText(values.IPv6Gateway));
    PrinterSelect::SetText(Box(5), u" " + Common::FromPrinterBytes(std::to_string(values.IPv6PrefixLength)));
}

void ApplySetDialog()
{
    PrinterValues& values = Common::Values;
    if (!ParseAddress(PrinterSelect::Text(Box(0)), values.IPv6Address, false)) {
        PrinterSelect::WarnParameter(u"<IPv6 Address>");
        return;
    }
    if (!ParseAddress(PrinterSelect::Text(Box(4)), values.IPv6Gateway, true)) {
        PrinterSelect::WarnParameter(u"<Default Gateway>");
        return;
    }
    const int prefix = PrefixLength(PrinterSelect::Text(Box(5)));
    if (prefix < 0) {
        PrinterSelect::WarnParameter(u"<Subnet Prefix Length>");
        return;
    }
    values.IPv6PrefixLength = INT16(prefix);
    PrinterSelect::WriteTab();
}

void ShowAddresses()
{
    const PrinterValues& values = Common::Values;
    const BYTE* addresses[] = {values.IPv6CurrentAddress1, values.IPv6CurrentAddress2, values.IPv6CurrentAddress3};
    for (int n = 0; n < 3; ++n) PrinterSelect::SetText(GetDlgItem(dialog, IDC_V6_LABEL1 + 1 + n), AddressText(addresses[n]));
}

namespace {

// A button's write or read waits for the printer: the dialog answers meanwhile, but neither starts
// another nor closes under it (the wait's own Cancel stops it).
bool waiting = false;

// The buttons of both dialogs; `settings` for IPv6SetForm.
void Button(int index, bool settings)
{
    if (!Main::NeedsPrinter(dialog)) return;
    waiting = true;
    struct Ended {
        ~Ended() { waiting = false; }
    } ended;
    if (index == 0 && PrinterSelect::Ask(dialog, u"プリンターの設定を変更します。")) ApplySetDialog();
    if (index == 1 && PrinterSelect::Ask(dialog, u"プリンターの設定を表示します。")) {
        if (!ReadTab()) return;
        if (settings)
            ShowSetDialog();
        else
            ShowAddresses();
    }
    if (index == 2) EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const bool settings = GetDlgItem(window, IDC_V6_TEXT1) != nullptr;
    switch (message) {
        case WM_INITDIALOG:
            dialog = window;
            if (settings) {
                InitSetDialog();
                ShowSetDialog();
            } else {
                ShowAddresses();
            }
            return TRUE;
        // A shut box asks for its colours as a label does.
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
            return PrinterSelect::ControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        case WM_COMMAND:
            // Esc and the close box end a wait for the printer under way, as the sign's Cancel does.
            if (waiting && LOWORD(wParam) == IDCANCEL) Main::CancelWait();
            if (waiting && (HIWORD(wParam) == BN_CLICKED || LOWORD(wParam) == IDCANCEL)) return TRUE;
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(window, IDCANCEL);
                return TRUE;
            }
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) >= IDC_V6_CMD1 && LOWORD(wParam) <= IDC_V6_CMD1 + 2) {
                Button(LOWORD(wParam) - IDC_V6_CMD1, settings);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

}  // namespace IPv6_SetGet

namespace PrinterSelect {

void OpenIPv6Form()
{
    if (!Main::NeedsPrinter(Main::MainWindow)) return;
    const bool usb = Common::ConnectionKind == Common::kConnectionUsb;
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(usb ? IDD_IPV6SETFORM : IDD_IPV6GETFORM),
                    Main::MainWindow, IPv6_SetGet::DialogProc, 0);
    IPv6_SetGet::dialog = nullptr;
}

}  // namespace PrinterSelect
