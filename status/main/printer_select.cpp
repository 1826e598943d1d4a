// Tab 7, "プリンター選択": which printer the status monitor talks to, the network printers it
// registers by address, and the current printer's name, start-up interface, IPv4 addressing,
// time-out, MAC address and clock. A USB printer is configured fully; a network printer only
// gets a new name, the rest of its settings are shown locked.
#include "printer_select.h"

#include <cstring>
#include <exception>
#include <map>
#include <memory>

#include "common.h"
#include "conversions.h"
#include "error_table.h"
#include "main_form.h"
#include "page_controls.h"
#include "profile.h"
#include "res/printer_select.h"
#include "res/resource.h"
#include "scan.h"
#include "startup.h"
#include "status_poll.h"
#include "tab_data.h"
#include "tab_units.h"
#include "winnls.h"
#include "winuser.h"

#ifndef WM_CTLCOLOREDIT
#define WM_CTLCOLOREDIT 0x0133
#endif
#ifndef WM_CTLCOLORLISTBOX
#define WM_CTLCOLORLISTBOX 0x0134
#endif

namespace PrinterSelect {

namespace {

// The row of the session time-out list that the tab last showed.
int shownTimeoutRow = 0;

// The Combo7_1 row chosen last: which registration "Delete Printer" removes.
INT16 LastPrinterRow = 0;
// A control missing here keeps its own colours in ControlColour. One stored with false is painted
// in the window colour, one with true in the locked colour.
std::map<HWND, bool> lockedControls;
// Made at the first locked control painted and used again for later ones, since the control still
// needs the brush after the message has returned.
HBRUSH lockedBrush = nullptr;

// SearchPrinter compares the list's text with this, so that the placeholder is not taken for a
// typed address.
constexpr char16_t kNoPrinterRow[] = u"No Printer";
// The position in this list is the SessionTimeout value itself, 0 to 4, so the order must not
// change.
const char16_t* const kTimeouts[] = {u"なし", u"10分", u"20分", u"30分", u"60分"};

HWND List()
{
    return Item(IDC_COMBO7_1);
}

// The second button of the pair stands for IPv6; the choice counts for the next search, not for
// the current printer.
bool SearchesIPv6()
{
    return Checked(IDC_OPTION7_5 + 1);
}

// A text shorter than the prefix compares as different, so it needs no length check first.
bool StartsWith(const std::u16string& text, const char16_t* prefix)
{
    return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

// A length of 16 is formatted as IPv6, any other as IPv4 from the first four bytes.
std::u16string AddressText(const BYTE* address, int length)
{
    std::string text;
    if (length == 16)
        Common::FormatIPv6(address, text);
    else
        Common::FormatIPv4(address, text);
    return Common::FromPrinterBytes(text);
}

// The printer's name bytes as characters of the system's code page, each byte one character.
std::u16string NameText(const BYTE* name)
{
    std::u16string text;
    // A name that fills all ten bytes has no closing zero, so the count ends the loop as well as
    // the zero does.
    for (int i = 0; i < 10 && name[i] != 0; ++i) {
        WCHAR c = 0;
        const char byte = char(name[i]);
        // A byte that does not convert to exactly one character shows as a question mark, which
        // keeps one character for each byte.
        text += MultiByteToWideChar(CP_ACP, 0, &byte, 1, &c, 1) == 1 ? char16_t(c) : u'?';
    }
    return text;
}

// The name typed as single-byte codes, zero-filled to ten bytes; false when a character has no
// single-byte code (it would be stored as another character).
bool NameBytes(const std::u16string& text, BYTE* name)
{
    // The zero fill ends names under ten characters for NameText; characters after the tenth are
    // ignored.
    std::memset(name, 0, 10);
    for (size_t i = 0; i < text.size() && i < 10; ++i) {
        char bytes[4] = {};
        BOOL defaulted = FALSE;
        const WCHAR c = WCHAR(text[i]);
        const int n = WideCharToMultiByte(CP_ACP, 0, &c, 1, bytes, int(sizeof bytes), nullptr, &defaulted);
        // A character of two bytes gives n = 2, and one the code page lacks sets defaulted; either
        // rejects the whole name, and the bytes stored so far must not be used.
        if (n != 1 || defaulted) return false;
        name[i] = BYTE(bytes[0]);
    }
    return true;
}

// Each byte gives its high four bits, then its low four: 5Ch becomes 5 and 12, read from the
// digits as "5C". Dashes stand between the six bytes.
std::u16string MacText(const BYTE* mac)
{
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) text += u'-';
        text += kDigits[mac[i] >> 4];
        text += kDigits[mac[i] & 15];
    }
    return text;
}

std::u16string PaddedIPv4(const BYTE* address)
{
    std::string text;
    Common::FormatIPv4Padded(address, text);
    return Common::FromPrinterBytes(text);
}

// Swallows a LibraryError and lets other exceptions pass. It takes a plain function pointer, so a
// lambda given to it cannot capture anything.
void Guarded(void (*call)())
{
    try {
        call();
    } catch (const LibraryError&) {
    }
}

// Makes list entry `row` the current printer and reads it afresh, apart from the window under the
// wait's sign (a printer slow to answer keeps each read waiting). False when it was cancelled (the
// printer before stays current) or the program ended meanwhile.
bool MakeCurrent(int row)
{
    // A row outside the list changes nothing but counts as success, so the caller goes on to show
    // the settings.
    if (row < 0 || row >= int(Common::Printers.size())) return true;
    // A failed identification goes on to the window's thread, as if read there.
    const auto failed = std::make_shared<std::exception_ptr>();
    // The work and this call share ownership of the exception slot, so it stays valid whichever of
    // them ends last.
    const Main::WaitEnd end = Main::SwitchPrinter(row, [failed] {
        try {
            Printer_Property::IdentifyPrinter();
        } catch (const LibraryError&) {
            *failed = std::current_exception();
            // After a failed identification neither the status nor the tab's data is read.
            return;
        }
        // IdentifyPrinter sets this only for a USB printer; here it is set for both kinds of
        // connection before the reads that follow.
        Common::RetryOnBusy = 1;
        // A LibraryError here is dropped and the printer still becomes current; when the status
        // poll throws, the tab's data is not read.
        Guarded([] {
            Common::PollStatus(Common::LastStatusCode, Common::LastStatusDetail);
            Common::ReadTabData();
        });
    });
    // This test comes before the look at the exception slot, which is only settled once the work
    // has ended.
    if (end != Main::WaitEnd::Done) return false;
    if (*failed) std::rethrow_exception(*failed);
    return true;
}

// PageMessage ignores a change of the list while SelectingPrinter is not zero, so moving both
// lists to their first row cannot start another switch of printer.
void SelectFirstRows()
{
    Main::SelectingPrinter = -1;
    SendMessageW(GetDlgItem(Main::MainWindow, IDC_COMBO0), CB_SETCURSEL, 0, 0);
    SelectListRow(0);
    Main::SelectingPrinter = 0;
}

// Removes the registration behind LastPrinterRow, searches again and makes the first printer found
// current. The list itself already stands on the delete entry by now, which is why the row
// remembered from before is used.
void DeleteRegistration()
{
    // The row is held within the map's bounds. Its code is measured from the registered base
    // first, then from the typed one; a code below both leaves slot at -1, and nothing is deleted.
    const INT16 code = Common::PrinterComboMap[std::min<int>(std::max<int>(LastPrinterRow, 0), kComboRows - 1)];
    int slot = -1;
    if (code >= kRowRegistered)
        slot = code - kRowRegistered;
    else if (code >= kRowTypedRegistered)
        slot = code - kRowTypedRegistered;
    const int length = Common::CurrentNetIsIPv6 ? 16 : 4;
    // The slot must hold an address of the current connection's family. A free slot has length 0
    // and so never matches 4 or 16.
    const bool found = slot >= 0 && slot < kRegisteredAddresses && PROFILE::RegisteredAddressTable[slot].length == length;
    // Moves the selection from the delete entry back to the printer, so the question and a refusal
    // show the row concerned.
    SelectListRow(LastPrinterRow);
    if (!found ||
        !Ask(Main::MainWindow, AddressText(PROFILE::RegisteredAddressTable[slot].address, length) +
                                   u" このプリンターを削除します。")) {
        // Nothing was deleted: the remembered row is read back from the list so that the two
        // agree.
        LastPrinterRow = INT16(SelectedListRow());
        return;
    }
    // A search cancelled keeps the registration, the typed address and the row chosen before.
    struct Before {
        BYTE length;
        INT16 typedLength;
        INT16 row;
    };
    const Before before = {PROFILE::RegisteredAddressTable[slot].length, Common::TypedAddressLength, LastPrinterRow};
    // Length 0 alone marks the slot as free. The address bytes stay, so putting the length back is
    // enough to restore the registration after a cancel.
    PROFILE::RegisteredAddressTable[slot].length = 0;
    LastPrinterRow = 29;
    SetText(List(), u"Scan Printer...");
    Common::TypedAddressLength = 0;
    // The undo captures copies, not references, so it does not depend on this function's locals
    // when it runs. The remembered row and the list are put back separately below.
    const Main::WaitEnd end = Main::SearchPrinters([before, slot] {
        PROFILE::RegisteredAddressTable[slot].length = before.length;
        Common::TypedAddressLength = before.typedLength;
    });
    if (end == Main::WaitEnd::Cancelled) {
        LastPrinterRow = before.row;
        SelectListRow(LastPrinterRow);
    }
    if (end != Main::WaitEnd::Done) return;
    SelectFirstRows();
    if (Common::PrinterCount > 0) {
        if (!MakeCurrent(0)) return;
        LastPrinterRow = 0;
    }
    // Without a printer the tab is emptied rather than left showing the deleted one.
    ShowSettings();
}

}  // namespace

// ---- the page's helpers ---------------------------------------------------------------------

HWND Item(int id)
{
    return GetDlgItem(Main::TabPage(7), id);
}

bool Checked(int id)
{
    return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Check(int id, bool checked)
{
    SendMessageW(Item(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Enable(int id, bool enabled)
{
    EnableWindow(Item(id), enabled ? TRUE : FALSE);
}

void Lock(HWND control, bool locked)
{
    // The boxes of a closed dialog are gone: their handles may come back as other windows.
    for (auto it = lockedControls.begin(); it != lockedControls.end();)
        it = IsWindow(it->first) ? std::next(it) : lockedControls.erase(it);
    // Unlocking stores false instead of removing the entry, so ControlColour goes on painting the
    // control, now in the window colour.
    lockedControls[control] = locked;
    // Windows asks for the colour only when the control is painted, so a change of lock needs a
    // repaint to show.
    InvalidateRect(control, nullptr, TRUE);
}

COLORREF BackgroundOf(HWND control)
{
    const auto found = lockedControls.find(control);
    return found != lockedControls.end() && found->second ? kLockedColour : GetSysColor(COLOR_WINDOW);
}

INT_PTR ControlColour(HDC dc, HWND control)
{
    if (lockedControls.find(control) == lockedControls.end()) return 0;
    // Sets the colour behind the characters; the brush returned fills the rest of the box. Both
    // come from BackgroundOf so that the text shows no differing patch.
    SetBkColor(dc, BackgroundOf(control));
    // A system brush belongs to Windows and must not be deleted.
    if (BackgroundOf(control) != kLockedColour) return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
    if (lockedBrush == nullptr) lockedBrush = CreateSolidBrush(kLockedColour);
    return reinterpret_cast<INT_PTR>(lockedBrush);
}

std::string Narrow(const std::u16string& text)
{
    std::string narrow;
    // A full-width digit, for instance, becomes a question mark and is not read as a number.
    for (char16_t c : text) narrow += c < 0x80 ? char(c) : '?';
    return narrow;
}

bool MayChange()
{
    return PROFILE::UserRights[7] != 0 || Main::IsAdministrator != 0;
}

void Warn(const std::u16string& text)
{
    Main::ShowBox(Main::MainWindow, text, MB_OK | MB_ICONEXCLAMATION);
}

void WarnParameter(const std::u16string& detail)
{
    Warn(u"入力したパラメーターに誤りがあります。確認してください。\r詳細：" + detail);
}

bool Ask(HWND owner, const std::u16string& question)
{
    return Main::AskBeforeWork(owner, question);
}

// ---- the printer list -----------------------------------------------------------------------

void FillPrinterList()
{
    HWND list = List();
    if (list == nullptr) return;
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    // The rows keep the order of combo7, because their positions later serve as indexes into
    // Common::Printers and PrinterComboMap.
    for (const std::string& row : Common::Lists.combo7) {
        const std::u16string text = Common::FromAnsi(row);
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SelectListRow(0);
}

void SelectListRow(int row)
{
    SendMessageW(List(), CB_SETCURSEL, WPARAM(row), 0);
}

int SelectedListRow()
{
    // Gives -1 when no row is chosen, as after typing an address into the box.
    return int(SendMessageW(List(), CB_GETCURSEL, 0, 0));
}

// The first PrinterCount rows are printers and are switched to. Of the rows after them, the delete
// entry starts a deletion, and the others are only remembered as the registration it would remove.
void SelectPrinter()
{
    const int row = SelectedListRow();
    if (row < 0) return;
    if (Common::PrinterCount == 0 && row == 0) return;
    if (row < Common::PrinterCount) {
        // When the switch is cancelled, LastPrinterRow and the settings shown stay with the
        // printer before.
        if (!MakeCurrent(row)) return;
        ShowSettings();
        LastPrinterRow = INT16(row);
        return;
    }
    if (Common::PrinterComboMap[std::min(row, kComboRows - 1)] != kRowDeletePrinter) {
        LastPrinterRow = INT16(row);
        return;
    }
    DeleteRegistration();
}

// Searches with the typed address, registering it if it is new, or without one when the box holds
// no usable address. A search that ends normally makes the first printer found current.
void SearchPrinter()
{
    // A search cancelled leaves the registrations and the search's address and family as they
    // were.
    struct Before {
        RegisteredAddress registered[kRegisteredAddresses];
        BYTE address[16];
        INT16 typedLength;
        INT16 family;
    } before = {};
    std::memcpy(before.registered, PROFILE::RegisteredAddressTable, sizeof before.registered);
    std::memcpy(before.address, Common::CurrentNetAddress, sizeof before.address);
    before.typedLength = Common::TypedAddressLength;
    before.family = Common::IPv6SearchFlag;
    const std::u16string typed = TrimBlanks(Text(List()));
    const bool ipv6 = SearchesIPv6();
    BYTE address[16] = {};
    int length = 0;
    // Texts of this kind are list rows, not typed addresses; they leave length at 0 and lead to
    // the general search.
    if (!typed.empty() && typed != kNoPrinterRow && !StartsWith(typed, u"USB:") && !StartsWith(typed, u"NET:")) {
        const std::string text = Narrow(typed);
        // The two parsers report differently: IPv6 succeeds with zero or more, IPv4 only with
        // zero. A text that fails also leads to the general search.
        if (ipv6 ? Common::ParseIPv6(address, text) >= 0 : Common::ParseIPv4(address, text, 255) == 0)
            length = ipv6 ? 16 : 4;
    }
    bool confirmed = false;
    if (length != 0) {
        const std::u16string shown = AddressText(address, length);
        int slot = -1;
        // Looks for the same address first, so that searching for it again does not take up a
        // second slot.
        for (int n = 0; n < kRegisteredAddresses && slot < 0; ++n) {
            const RegisteredAddress& entry = PROFILE::RegisteredAddressTable[n];
            if (entry.length == length && std::memcmp(entry.address, address, size_t(length)) == 0) slot = n;
        }
        if (slot >= 0) {
            if (!Ask(Main::MainWindow, shown + u" このプリンターを検索します。")) return;
            confirmed = true;
        } else {
            if (!Ask(Main::MainWindow, shown + u" このプリンターを追加します。")) return;
            // Takes the first free slot. With the table full, slot stays -1 and confirmed false,
            // so the user is next asked about a general search instead.
            for (int n = 0; n < kRegisteredAddresses && slot < 0; ++n)
                if (PROFILE::RegisteredAddressTable[n].length == 0) slot = n;
            if (slot >= 0) {
                // Copies the whole buffer, which started as zeros; the length stored beside it
                // tells how many bytes count.
                std::memcpy(PROFILE::RegisteredAddressTable[slot].address, address, 16);
                PROFILE::RegisteredAddressTable[slot].length = BYTE(length);
                confirmed = true;
            }
        }
        if (confirmed) {
            std::memcpy(Common::CurrentNetAddress, address, 16);
            Common::TypedAddressLength = INT16(length);
        }
    }
    if (!confirmed) {
        Common::TypedAddressLength = 0;
        if (!Ask(Main::MainWindow, u"接続しているプリンターを検索します。")) return;
    }
    Common::IPv6SearchFlag = ipv6 ? 1 : 0;
    // The undo holds the complete table as it was, so one cancel reverses either a new
    // registration or none. For any end but a finished search, the page is left as it is.
    if (Main::SearchPrinters([before] {
            std::memcpy(PROFILE::RegisteredAddressTable, before.registered, sizeof before.registered);
            std::memcpy(Common::CurrentNetAddress, before.address, sizeof before.address);
            Common::TypedAddressLength = before.typedLength;
            Common::IPv6SearchFlag = before.family;
        }) != Main::WaitEnd::Done)
        return;
    // With no printer found, this is skipped and ShowSettings empties the page.
    if (Common::PrinterCount > 0) {
        SelectFirstRows();
        if (!MakeCurrent(0)) return;
    }
    ShowSettings();
}

// ---- the network settings -------------------------------------------------------------------

void SetAddressMode(int mode)
{
    // Mode 0 is automatic addressing: the address, mask and gateway boxes are disabled and get the
    // locked colour. The name box, at offset 0, is left out.
    for (int n = 1; n <= 3; ++n) {
        Enable(IDC_TEXT7 + n, mode != 0);
        Lock(Item(IDC_TEXT7 + n), mode == 0);
    }
}

void InitControls()
{
    HWND timeouts = Item(IDC_COMBO7_2);
    SendMessageW(timeouts, CB_RESETCONTENT, 0, 0);
    for (const char16_t* row : kTimeouts) SendMessageW(timeouts, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
    // The limit matches the ten bytes NameBytes fills.
    SendMessageW(Item(IDC_TEXT7), EM_LIMITTEXT, 10, 0);
    if (!MayChange()) {
        Enable(IDC_CMD_SET, false);
        Enable(IDC_COMMAND7_2, false);
        Enable(IDC_COMMAND7_3, false);
    }
}

// Fills the page from Common::Values and sets which controls can be used, by the kind of
// connection. It reads nothing from the printer, so MakeCurrent must have refreshed the values
// before.
void ShowSettings()
{
    Check(IDC_OPTION7_5 + 0, Common::IPv6SearchFlag == 0);
    Check(IDC_OPTION7_5 + 1, Common::IPv6SearchFlag != 0);
    static constexpr int kOptionPairs[] = {IDC_OPTION7_1, IDC_OPTION7_2, IDC_OPTION7_3, IDC_OPTION7_4, IDC_OPTION7_6};
    // Without a printer the values describe nothing: texts, choices and the time-out row are
    // cleared, the controls disabled, and the rest of the method is skipped.
    if (Common::PrinterCount == 0) {
        for (int n = 0; n <= 3; ++n) SetText(Item(IDC_TEXT7 + n), u"");
        SetText(Item(IDC_LABEL7_3 + 6), u"");
        SetText(Item(IDC_LABEL7_4 + 2), u"");
        for (int pair : kOptionPairs) {
            Check(pair, false);
            Check(pair + 1, false);
            Enable(pair, false);
            Enable(pair + 1, false);
        }
        SendMessageW(Item(IDC_COMBO7_2), CB_SETCURSEL, WPARAM(-1), 0);
        for (int n : {0, 1, 2, 5, 6}) Enable(IDC_LABEL7_3 + n, false);
        Enable(IDC_COMBO7_2, false);
        Lock(Item(IDC_COMBO7_2), true);
        for (int id : {IDC_COMMAND7_2, IDC_COMMAND7_3, IDC_COMMAND7_4}) Enable(id, false);
        SetAddressMode(0);
        return;
    }
    PrinterValues& values = Common::Values;
    const bool network = Common::ConnectionKind == Common::kConnectionNet;
    for (int pair : {IDC_OPTION7_1, IDC_OPTION7_2}) {
        Enable(pair, !network);
        Enable(pair + 1, !network);
    }
    for (int n = 0; n <= 2; ++n) Enable(IDC_LABEL7_3 + n, !network);
    Lock(Item(IDC_TEXT7), false);
    // A network printer gets mode 0 even with a fixed address, so its address boxes stay locked.
    SetAddressMode(network ? 0 : values.IPv4FixedAddress);
    Enable(IDC_LABEL7_3 + 5, network);
    Enable(IDC_LABEL7_3 + 6, network);
    Enable(IDC_COMBO7_2, !network);
    Lock(Item(IDC_COMBO7_2), network);
    for (int pair : {IDC_OPTION7_3, IDC_OPTION7_4, IDC_OPTION7_6}) {
        Enable(pair, !network);
        Enable(pair + 1, !network);
    }
    if (network) Enable(IDC_COMMAND7_2, false);
    Enable(IDC_COMMAND7_3, MayChange());
    Enable(IDC_COMMAND7_4, true);

    SetText(Item(IDC_TEXT7), NameText(values.PrinterName));
    // Both buttons of a pair are set each time, because setting one by message does not clear its
    // neighbour.
    Check(IDC_OPTION7_1 + 0, values.StartupInterface == 0);
    Check(IDC_OPTION7_1 + 1, values.StartupInterface != 0);
    Check(IDC_OPTION7_2 + 0, values.IPv4FixedAddress == 0);
    Check(IDC_OPTION7_2 + 1, values.IPv4FixedAddress != 0);
    SetText(Item(IDC_TEXT7 + 1), PaddedIPv4(values.IPv4Address));
    SetText(Item(IDC_TEXT7 + 2), PaddedIPv4(values.IPv4SubnetMask));
    SetText(Item(IDC_TEXT7 + 3), PaddedIPv4(values.IPv4Gateway));
    // Over IPv4 the label shows the address in use, and the address box stays empty unless that
    // address is fixed. Over IPv6 the label and all three boxes are blank; over USB only the label
    // is.
    if (network && !Common::CurrentNetIsIPv6) {
        SetText(Item(IDC_LABEL7_3 + 6), PaddedIPv4(values.IPv4Address));
        if (values.IPv4FixedAddress == 0) SetText(Item(IDC_TEXT7 + 1), u"");
    } else if (network) {
        SetText(Item(IDC_LABEL7_3 + 6), u"");
        for (int n = 1; n <= 3; ++n) SetText(Item(IDC_TEXT7 + n), u"");
    } else {
        SetText(Item(IDC_LABEL7_3 + 6), u"");
    }
    // A time-out the list has no entry for shows as the first entry and, left alone, is written
    // back as read.
    shownTimeoutRow = values.SessionTimeout >= 0 && values.SessionTimeout <= 4 ? values.SessionTimeout : 0;
    // A SessionTimeout of 7, for example, selects row 0. ApplySettings compares with the row
    // remembered here, so the 7 survives unless the user picks another row.
    SendMessageW(Item(IDC_COMBO7_2), CB_SETCURSEL, WPARAM(shownTimeoutRow), 0);
    SetText(Item(IDC_LABEL7_4 + 2), MacText(values.MacAddress));
    Common::IPsecShownOn = values.IPsecEnabled;
    SetIPsecEnabled(values.IPsecEnabled);
    ShowIPsecAuthMode();
    Check(IDC_OPTION7_6 + 0, values.IPv6ManualAddress == 0);
    Check(IDC_OPTION7_6 + 1, values.IPv6ManualAddress != 0);
}

// Takes the page into Common::Values and writes it. For a network printer only the name is taken;
// for USB the three addresses are checked before the first of them is stored.
void ApplySettings()
{
    PrinterValues& values = Common::Values;
    BYTE name[10] = {};
    if (!NameBytes(TrimBlanks(Text(Item(IDC_TEXT7))), name)) {
        WarnParameter(u"<Printer Name>");
        return;
    }
    std::memcpy(values.PrinterName, name, 10);
    if (Common::ConnectionKind == Common::kConnectionUsb) {
        static const char16_t* const kTags[] = {u"<IP Address>", u"<Sub Net Mask>", u"<Default Gateway>"};
        BYTE* const fields[] = {values.IPv4Address, values.IPv4SubnetMask, values.IPv4Gateway};
        // Fixed addressing is assumed unless the automatic button is checked.
        const bool fixed = !Checked(IDC_OPTION7_2 + 0);
        BYTE parsed[3][4] = {};
        bool valid[3] = {};
        for (int n = 0; n < 3; ++n) {
            const std::u16string typed = Text(Item(IDC_TEXT7 + 1 + n));
            // Parsing works on a copy, so a text that fails cannot damage the address held in the
            // values.
            std::memcpy(parsed[n], fields[n], 4);
            valid[n] = Common::ParseIPv4(parsed[n], Narrow(TrimBlanks(typed)), 255) == 0;
            // Only fixed addressing insists on three good addresses; the warning names the box and
            // repeats what was typed.
            if (fixed && !valid[n]) {
                WarnParameter(std::u16string(kTags[n]) + typed);
                return;
            }
        }
        values.StartupInterface = Checked(IDC_OPTION7_1 + 0) ? 0 : 1;
        values.IPv4FixedAddress = fixed ? 1 : 0;
        // An address the automatic mode does not use keeps its last value when its box does
        // not hold one.
        for (int n = 0; n < 3; ++n)
            if (valid[n]) std::memcpy(fields[n], parsed[n], 4);
        const int timeout = int(SendMessageW(Item(IDC_COMBO7_2), CB_GETCURSEL, 0, 0));
        // A row of -1 means no choice. An unchanged row is not stored either, because it may stand
        // for a time-out the list cannot show.
        if (timeout >= 0 && timeout != shownTimeoutRow) values.SessionTimeout = INT16(timeout);
        // This comes before the write because it can itself need the printer, and after a refusal
        // or a cancel the page must not be written.
        if (!TakeIPsecChoices()) return;
        values.IPv6ManualAddress = Checked(IDC_OPTION7_6 + 1) ? 1 : 0;
    }
    WriteTab();
}

void WriteTab()
{
    PageControls::WriteTabSettingsAndReport();
}

void SyncPrinterClock()
{
    // The write waits on the printer: apart from the window, and its failure told afterwards.
    const auto result = std::make_shared<INT32>(0);
    const Main::WaitEnd end = Main::WaitApart(u"プリンターの時刻を設定しています。", [result] {
        *result = GuardedCall([] { return Common::SetPrinterClock(); });
    });
    // The result is read only after the work has ended; a cancelled wait shows no message.
    if (end == Main::WaitEnd::Done && *result != 0)
        Warn(Error::ActionFailureText(u"時刻データの設定に失敗しました。", *result));
}

INT_PTR PageMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A disabled edit box asks for its colours with the message for static controls, so the locked
    // boxes arrive that way. The brush is returned directly, as Windows expects from a dialog
    // procedure for these messages.
    if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX || message == WM_CTLCOLORSTATIC)
        return ControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    if (message != WM_COMMAND) return FALSE;
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (id == IDC_COMBO7_1) {
        // Changes made while SelectFirstRows moves the lists are passed over.
        if (code == CBN_SELCHANGE && !Main::SelectingPrinter) SelectPrinter();
        // Timer1 stays off as long as the list has the focus and is switched on again when it
        // loses it.
        if (code == CBN_SETFOCUS) Common::Host().EnableTimer1(false);
        if (code == CBN_KILLFOCUS) Common::Host().EnableTimer1(true);
        return TRUE;
    }
    if (code != BN_CLICKED) return FALSE;
    switch (id) {
        case IDC_COMMAND7_1:
            // The timer is switched around the call because SearchPrinter returns early in several
            // places.
            Common::Host().EnableTimer1(false);
            SearchPrinter();
            Common::Host().EnableTimer1(true);
            return TRUE;
        case IDC_OPTION7_2 + 0:
        case IDC_OPTION7_2 + 1:
            // The button's offset in its pair is the mode: 0 automatic, 1 fixed. This changes only
            // the boxes; the values follow in ApplySettings.
            SetAddressMode(id - IDC_OPTION7_2);
            return TRUE;
        case IDC_OPTION7_3 + 0:
        case IDC_OPTION7_3 + 1:
            SetIPsecEnabled(id - IDC_OPTION7_3);
            return TRUE;
        case IDC_OPTION7_4 + 0:
        case IDC_OPTION7_4 + 1:
            ShowIPsecAuthMode();
            return TRUE;
        case IDC_COMMAND7_3:
            SyncPrinterClock();
            return TRUE;
        case IDC_COMMAND7_2:
            OpenIPsecForm();
            return TRUE;
        case IDC_COMMAND7_4:
            OpenIPv6Form();
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace PrinterSelect
