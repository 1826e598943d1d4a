// The Encode, Laminate, Device and Version pages, and the device sheet's page.
#include "res/resource.h"
#include "securitybaseapi.h"
#include "uisession.h"

namespace ui {

namespace {

// Runs the Encode, Laminate, Device and Version pages and the device sheet's page over the working
// settings of one session. On WM_INITDIALOG a page attaches its session and fills its controls;
// PageNotify is then given callbacks that show the settings again or store the controls. Commands
// in between change just the controls and report the page as changed, so edits reach the settings
// when the storing callback runs. The units stored by the Device page decide what the Encode and
// Laminate pages enable, and LeaveDevice also trims settings that a removed unit can no longer
// serve.
settings::CardDevMode& Settings(UiSession* session) { return session->working->devmode; }

// Unchecking matters as much as disabling: the storing code reads check marks and does not ask
// whether a box is enabled, so a mark left in a disabled box would be stored.
void Refuse(HWND page, int id)
{
    Check(page, id, false);
    Enable(page, id, false);
}

// Enabled when `on`, else unchecked and disabled.
void Allow(HWND page, int id, bool on)
{
    // Enabling leaves the check mark alone, so a box that was refused earlier comes back
    // unchecked.
    if (on) Enable(page, id, true);
    else Refuse(page, id);
}

// ---- Encode page ------------------------------------------------------------------------------
void EncodeMagneticOptions(HWND page, const settings::CardDevMode& dm)
{
    // The lists are disabled but keep their selection, so unchecking and rechecking magnetic
    // encoding loses no choice.
    const bool magnetic = Checked(page, IDC_MAGNETIC);
    for (int id : {IDC_RETRY_LABEL, IDC_RETRY, IDC_COERCIVITY_LABEL, IDC_COERCIVITY}) Enable(page, id, magnetic);
    // The inline method needs the ISO encoder; with just a JIS one it stays disabled even while
    // magnetic encoding is checked.
    Enable(page, IDC_INLINE_LABEL, magnetic && dm.units.mg_iso != 0);
    Enable(page, IDC_INLINE, magnetic && dm.units.mg_iso != 0);
}

// The boxes that depend on the encodings chosen: security, print after encoding, start with
// magnetic encoding.
void EncodeDependents(HWND page)
{
    // Works from the check marks, not the settings, so the three encoding boxes must be settled
    // before this is called.
    const bool contactless = Checked(page, IDC_IC_CONTACTLESS), contact = Checked(page, IDC_IC_CONTACT),
               magnetic = Checked(page, IDC_MAGNETIC);
    Allow(page, IDC_MAG_SECURITY, magnetic);
    Allow(page, IDC_PRINT_AFTER, contactless || contact || magnetic);
    Allow(page, IDC_MAG_FIRST, (contactless || contact) && magnetic);
}

// Goes from cause to effect: stored values first, then refusals for units not installed, then the
// boxes that depend on what is still checked. With `first` set it also fills the lists.
void ShowEncode(HWND page, UiSession* session, bool first)
{
    const settings::CardDevMode& dm = Settings(session);
    // An earlier showing may have disabled these boxes, and the units may have changed since. They
    // are enabled here and refused again below where the unit is absent.
    if (!first) {
        for (int id : {IDC_IC_CONTACTLESS, IDC_IC_CONTACT, IDC_MAGNETIC}) Enable(page, id, true);
    }
    const BYTE ic = dm.IC;
    // Any other value shows all three boxes unchecked. A bare 1, for instance, would mean turning
    // the card with no IC encoding. Of the known ones, 33 is 0x21 and checks contactless and turn.
    const bool known = ic == 16 || ic == 17 || ic == 32 || ic == 33 || ic == 48 || ic == 49;
    Check(page, IDC_IC_CONTACT, known && (ic & 0x10));
    Check(page, IDC_IC_CONTACTLESS, known && (ic & 0x20));
    Check(page, IDC_IC_TURN, known && (ic & 0x01));
    // The installed units overrule the stored value: 49 without a contact encoder ends with
    // contactless and turn checked.
    if (dm.units.ic_conless == 0) Refuse(page, IDC_IC_CONTACTLESS);
    if (dm.units.ic_contact == 0) Refuse(page, IDC_IC_CONTACT);
    Check(page, IDC_MAGNETIC, dm.magnetic == 16 || dm.magnetic == 17);
    Check(page, IDC_MAG_TURN, dm.magnetic == 17);
    if (dm.units.mg_iso == 0 && dm.units.ms_jis == 0) Refuse(page, IDC_MAGNETIC);
    const bool turnover = dm.units.turnover != 0;
    // Has to follow the refusals above. With 17 stored and no contact encoder, the contact box is
    // already unchecked here, so the turn box is refused too.
    Allow(page, IDC_IC_TURN, turnover && (Checked(page, IDC_IC_CONTACTLESS) || Checked(page, IDC_IC_CONTACT)));
    Allow(page, IDC_MAG_TURN, turnover && Checked(page, IDC_MAGNETIC));
    // The rows must exist before one can be selected below. They do not depend on the settings, so
    // filling them once is enough.
    if (first) {
        FillOptionList(page, IDC_RETRY, kRetryList);
        FillOptionList(page, IDC_COERCIVITY, kCoercivityList);
        FillOptionList(page, IDC_INLINE, kInlineMethodList);
    }
    SelectIndex(page, IDC_RETRY, OptionIndexOf(dm.encode.retry, kRetryList));
    SelectIndex(page, IDC_COERCIVITY, OptionIndexOf(dm.encode.coercivity, kCoercivityList));
    SelectIndex(page, IDC_INLINE, OptionIndexOf(dm.encode.inlineMethod, kInlineMethodList));
    EncodeMagneticOptions(page, dm);
    // The three marks are set from the settings first and EncodeDependents then strikes out those
    // not allowed. In the other order a mark could return to a disabled box.
    Check(page, IDC_MAG_SECURITY, dm.encode.security == 1);
    Check(page, IDC_MAG_FIRST, dm.encode.sequence == 4);
    Check(page, IDC_PRINT_AFTER, dm.encode.wait == 1);
    EncodeDependents(page);
}

void LeaveEncode(HWND page, UiSession* session)
{
    settings::CardDevMode& dm = Settings(session);
    // Builds the value from its bits: contactless and turn give 0x20 + 0x01 = 33, and all three
    // give 49.
    BYTE ic = Checked(page, IDC_IC_CONTACTLESS) ? 0x20 : 0;
    if (Checked(page, IDC_IC_CONTACT)) ic |= 0x10;
    // The turn bit is added only to a chosen encoding, so 1 alone is not stored.
    if (ic != 0 && Checked(page, IDC_IC_TURN)) ic |= 0x01;
    dm.IC = ic;
    dm.magnetic = Checked(page, IDC_MAGNETIC) ? static_cast<BYTE>(16 + (Checked(page, IDC_MAG_TURN) ? 1 : 0)) : 0;
    // The stored value is passed as the fallback, so a list without a selection changes nothing.
    dm.encode.retry = static_cast<BYTE>(SelectedOption(page, IDC_RETRY, kRetryList, dm.encode.retry));
    dm.encode.coercivity = static_cast<BYTE>(SelectedOption(page, IDC_COERCIVITY, kCoercivityList, dm.encode.coercivity));
    dm.encode.security = Checked(page, IDC_MAG_SECURITY) ? 1 : 0;
    dm.encode.sequence = Checked(page, IDC_MAG_FIRST) ? 4 : 1;
    dm.encode.wait = Checked(page, IDC_PRINT_AFTER) ? 1 : 0;
    dm.encode.inlineMethod = static_cast<BYTE>(SelectedOption(page, IDC_INLINE, kInlineMethodList, dm.encode.inlineMethod));
    // Comes last so that it works from the values just stored.
    RefreshPublicFields(session);
}

void EncodeCommand(HWND page, UiSession* session, int id, int code)
{
    const settings::CardDevMode& dm = Settings(session);
    const bool turnover = dm.units.turnover != 0;
    switch (id) {
    case IDC_IC_CONTACTLESS:
    case IDC_IC_CONTACT:
    case IDC_MAGNETIC:
        // The turn box belonging to the changed encoding is settled first, and EncodeDependents
        // then handles the boxes shared by both kinds.
        if (id == IDC_MAGNETIC) {
            Allow(page, IDC_MAG_TURN, turnover && Checked(page, IDC_MAGNETIC));
            EncodeMagneticOptions(page, dm);
        } else {
            Allow(page, IDC_IC_TURN, turnover && (Checked(page, IDC_IC_CONTACTLESS) || Checked(page, IDC_IC_CONTACT)));
        }
        if (code == BN_CLICKED) NotifyPageChanged(page);
        EncodeDependents(page);
        break;
    case IDC_IC_TURN:
    case IDC_MAG_TURN:
    case IDC_MAG_SECURITY:
    case IDC_MAG_FIRST:
    case IDC_PRINT_AFTER:
        if (code == BN_CLICKED) NotifyPageChanged(page);
        break;
    case IDC_RETRY:
    case IDC_COERCIVITY:
    case IDC_INLINE:
        // Combo boxes also report focus changes and opening; a new selection is what counts as a
        // change.
        if (code == CBN_SELCHANGE) NotifyPageChanged(page);
        break;
    default: break;
    }
}

// ---- Laminate page ----------------------------------------------------------------------------
void ShowLaminate(HWND page, UiSession* session)
{
    const settings::CardDevMode& dm = Settings(session);
    // The stored mode is selected even when no laminator is installed, so the disabled list still
    // shows it and leaving the page keeps it.
    SelectIndex(page, IDC_LAMINATE_MODE, OptionIndexOf(dm.units.laminateMode, kLaminateModeList));
    Enable(page, IDC_LAMINATE_LABEL, dm.units.laminate != 0);
    Enable(page, IDC_LAMINATE_MODE, dm.units.laminate != 0);
}

// ---- Device page ------------------------------------------------------------------------------
void ShowDevice(HWND page, UiSession* session)
{
    const settings::UnitSettings& u = Settings(session).units;
    // May be overruled at the end of this function: with turnover 0 and a JIS magnetic encoder
    // stored, the box ends up checked, and leaving the page then stores turnover as 1.
    Check(page, IDC_UNIT_TURNOVER, u.turnover != 0);
    Check(page, IDC_UNIT_REMEDY, u.remedy != 0);
    Check(page, IDC_UNIT_IC_CONTACTLESS, u.ic_conless != 0);
    Check(page, IDC_UNIT_LAMINATOR, u.laminate != 0);
    // One field holds both contact encoders, 1 for ISO and 2 for JIS, so at most one of the two
    // boxes is checked.
    Check(page, IDC_UNIT_IC_ISO, u.ic_contact == 1);
    Check(page, IDC_UNIT_IC_JIS, u.ic_contact == 2);
    Check(page, IDC_UNIT_SETTINGS, u.setting != 0);
    Check(page, IDC_UNIT_MG_ISO, u.mg_iso != 0);
    Check(page, IDC_UNIT_MG_JIS, u.ms_jis != 0);
    // A magnetic encoder needs the turnover unit.
    if (u.mg_iso != 0 || u.ms_jis != 0) Check(page, IDC_UNIT_TURNOVER, true);
}

void DeviceCommand(HWND page, int id, int code)
{
    if (code != BN_CLICKED) return;
    switch (id) {
    case IDC_UNIT_TURNOVER:
        // Keeps the rule that a magnetic encoder needs the turnover unit: without the unit, both
        // encoders go.
        if (!Checked(page, IDC_UNIT_TURNOVER)) Check(page, IDC_UNIT_MG_ISO, false), Check(page, IDC_UNIT_MG_JIS, false);
        break;
    case IDC_UNIT_IC_ISO:
        if (Checked(page, IDC_UNIT_IC_ISO)) Check(page, IDC_UNIT_IC_JIS, false);
        break;
    case IDC_UNIT_IC_JIS:
        if (Checked(page, IDC_UNIT_IC_JIS)) Check(page, IDC_UNIT_IC_ISO, false);
        break;
    case IDC_UNIT_MG_ISO:
    case IDC_UNIT_MG_JIS:
        // Checking one encoder clears the other and brings in the turnover unit. Unchecking it
        // leaves the turnover box as it is, since that unit can be installed on its own.
        if (Checked(page, id)) {
            Check(page, id == IDC_UNIT_MG_ISO ? IDC_UNIT_MG_JIS : IDC_UNIT_MG_ISO, false);
            Check(page, IDC_UNIT_TURNOVER, true);
        }
        break;
    // These units have no ties to other boxes, so the click just marks the page as changed.
    case IDC_UNIT_REMEDY:
    case IDC_UNIT_IC_CONTACTLESS:
    case IDC_UNIT_LAMINATOR:
    case IDC_UNIT_SETTINGS: break;
    // Other controls return here without marking the page as changed.
    default: return;
    }
    NotifyPageChanged(page);
}

}  // namespace

// The units and the settings that need them stay consistent whatever the boxes say.
void LeaveDevice(HWND page, UiSession* session)
{
    settings::CardDevMode& dm = Settings(session);
    settings::UnitSettings& u = dm.units;
    u.turnover = Checked(page, IDC_UNIT_TURNOVER);
    u.remedy = Checked(page, IDC_UNIT_REMEDY);
    u.ic_conless = Checked(page, IDC_UNIT_IC_CONTACTLESS);
    // Starts from none. Should both boxes be checked, the later test wins and 2 is stored.
    u.ic_contact = 0;
    if (Checked(page, IDC_UNIT_IC_ISO)) u.ic_contact = 1;
    if (Checked(page, IDC_UNIT_IC_JIS)) u.ic_contact = 2;
    u.mg_iso = Checked(page, IDC_UNIT_MG_ISO);
    u.ms_jis = Checked(page, IDC_UNIT_MG_JIS);
    u.laminate = Checked(page, IDC_UNIT_LAMINATOR);
    u.setting = Checked(page, IDC_UNIT_SETTINGS);
    // Without the turnover unit nothing that needs the card turned may remain: the IC turn bit,
    // the job flags and magnetic encoding go, and printing on both sides, 32, becomes the front
    // alone, 16. A side of 0 stays 0.
    if (u.turnover == 0) {
        dm.IC &= ~0x01;
        dm.jobFlags = 0;
        dm.magnetic = 0;
        if (dm.side & 0x20) dm.side = 16;
    }
    if (u.ic_conless == 0) dm.IC &= ~0x20;
    if (u.ic_contact == 0) dm.IC &= ~0x10;
    // A turn bit with no encoder left means nothing. With a turnover unit but neither IC encoder,
    // 49 goes to 0x11, then to 0x01, and here to 0.
    if (dm.IC == 1) dm.IC = 0;
    if (u.mg_iso == 0 && u.ms_jis == 0) dm.magnetic = 0;
    // Has to follow the cuts above, because it depends on which encodings are left. Waiting needs
    // at least one encoding.
    if (dm.IC == 0 && dm.magnetic == 0) dm.encode.wait = 0;
    // An order between encodings needs both of them, the same rule the Encode page applies to its
    // box. Repeating it here covers the case where that page is not visited again.
    if (dm.IC == 0 || dm.magnetic == 0) dm.encode.sequence = 1;
    RefreshPublicFields(session);
}

BOOL DrawVersionPicture(const DRAWITEMSTRUCT* item)
{
    if (item == nullptr || item->CtlID != IDC_VERSION_PICTURE) return TRUE;
    // Loaded for this one drawing and deleted again below, so nothing is kept between paints.
    HBITMAP bitmap = LoadBitmapW(PluginModule(), MAKEINTRESOURCEW(IDB_VERSION));
    if (bitmap == nullptr) return TRUE;
    BITMAP info = {};
    GetObjectW(bitmap, sizeof(info), &info);
    HDC memory = CreateCompatibleDC(item->hDC);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    const RECT& r = item->rcItem;
    // Centres the picture at its own size: in a rectangle from 0 to 200, a bitmap 100 wide starts
    // at 50. One larger than the rectangle gets a negative offset and sticks out equally on both
    // sides.
    BitBlt(item->hDC, r.left + (r.right - info.bmWidth - r.left) / 2, r.top + (r.bottom - info.bmHeight - r.top) / 2,
           info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a device context, so the previous
    // object goes back first.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(bitmap);
    return TRUE;
}

BOOL IsUserAdmin()
{
    OSVERSIONINFOW version = {};
    // GetVersionExW needs the size filled in before the call, or it fails.
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExW(&version);
    HMODULE shell = LoadLibraryW(u"Shell32.dll");
    if (shell == nullptr) return FALSE;
    using Entry = BOOL (*)();
    // Found at run time, by name from version 6 on and by ordinal 680 before that. A missing entry
    // counts as no administrator.
    auto entry = reinterpret_cast<Entry>(
        version.dwMajorVersion >= 6 ? GetProcAddress(shell, "IsUserAnAdmin") : GetProcAddress(shell, MAKEINTRESOURCEA(680)));
    BOOL answer = entry != nullptr ? entry() : FALSE;
    // Released after the call, since the entry point lies inside the library.
    FreeLibrary(shell);
    return answer;
}

// Decides whether the Device page lets its units be edited. Administrators may, and from version 6
// on so may those whose rights are held back by User Account Control.
BOOL MayConfigureUnits()
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExW(&version);
    const BOOL admin = IsUserAdmin();
    // Filtered tokens came with version 6, so before that the plain answer is final.
    if (version.dwMajorVersion < 6) return admin;
    if (admin) return TRUE;
    // An administrator working with a filtered token counts as one.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return FALSE;
    DWORD type = 0, size = 0;
    const BOOL read = GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &size);
    CloseHandle(token);
    // The limited type marks a token whose owner also has a full one. If the query fails the
    // answer is no, as it is when the token cannot be opened.
    return read && type == TokenElevationTypeLimited;
}

INT_PTR EncodePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        UiSession* session = AttachPage(page, lParam);
        if (session == nullptr) return TRUE;
        ShowEncode(page, session, true);
        // Comes after ShowEncode, which enables controls as it goes and would undo the disabling.
        if (session->mayChange == 0) DisableHelpControls(page, kEncodeHelp);
        return TRUE;
    }
    // Windows sends some messages before WM_INITDIALOG, when no session is attached yet; those are
    // left to the default handling.
    UiSession* session = SessionOfPage(page);
    if (session == nullptr) return FALSE;
    switch (message) {
    case WM_NOTIFY:
        return PageNotify(page, session, lParam, kEncodeHelp, [&] { ShowEncode(page, session, false); },
                          [&] {
                              LeaveEncode(page, session);
                              return true;
                          });
    case WM_HELP:
    case WM_CONTEXTMENU: return ShowContextHelp(page, message, wParam, lParam, kEncodeHelp);
    // The low word is the control's id and the high word its notification code.
    case WM_COMMAND: EncodeCommand(page, session, LOWORD(wParam), HIWORD(wParam)); return FALSE;
    default: return FALSE;
    }
}

INT_PTR LaminatePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        UiSession* session = AttachPage(page, lParam);
        if (session == nullptr) return TRUE;
        // Filled here and not in ShowLaminate, which also serves as the callback that shows the
        // settings again.
        FillOptionList(page, IDC_LAMINATE_MODE, kLaminateModeList);
        ShowLaminate(page, session);
        if (session->mayChange == 0) DisableHelpControls(page, kLaminateHelp);
        return TRUE;
    }
    UiSession* session = SessionOfPage(page);
    if (session == nullptr) return FALSE;
    switch (message) {
    case WM_NOTIFY:
        return PageNotify(page, session, lParam, kLaminateHelp, [&] { ShowLaminate(page, session); },
                          [&] {
                              settings::UnitSettings& u = Settings(session).units;
                              // A stored mode that matches no row stays as it is: 7 remains 7
                              // until the user picks a row.
                              u.laminateMode = static_cast<BYTE>(
                                  SelectedOption(page, IDC_LAMINATE_MODE, kLaminateModeList, u.laminateMode));
                              RefreshPublicFields(session);
                              return true;
                          });
    case WM_HELP:
    case WM_CONTEXTMENU: return ShowContextHelp(page, message, wParam, lParam, kLaminateHelp);
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_LAMINATE_MODE && HIWORD(wParam) == CBN_SELCHANGE) NotifyPageChanged(page);
        return FALSE;
    default: return FALSE;
    }
}

INT_PTR DevicePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        UiSession* session = AttachPage(page, lParam);
        if (session == nullptr) return TRUE;
        ShowDevice(page, session);
        if (MayConfigureUnits()) {
            // Written to the settings as soon as the page opens, unlike the boxes, which are
            // stored when it is left.
            Settings(session).units.mayEdit = 1;
        } else {
            Settings(session).units.mayEdit = 0;
            // Relies on the unit controls having consecutive ids from turnover to laminator in
            // resource.h; a new unit control must be given an id inside that run. The settings box
            // is disabled separately. ShowDevice enables nothing, so showing the page again leaves
            // these disabled.
            for (int id = IDC_UNIT_TURNOVER; id <= IDC_UNIT_LAMINATOR; ++id) Enable(page, id, false);
            Enable(page, IDC_UNIT_SETTINGS, false);
        }
        if (session->mayChange == 0) DisableHelpControls(page, kDeviceHelp);
        return TRUE;
    }
    UiSession* session = SessionOfPage(page);
    if (session == nullptr) return FALSE;
    switch (message) {
    case WM_NOTIFY:
        return PageNotify(page, session, lParam, kDeviceHelp, [&] { ShowDevice(page, session); },
                          [&] {
                              LeaveDevice(page, session);
                              return true;
                          });
    case WM_HELP:
    case WM_CONTEXTMENU: return ShowContextHelp(page, message, wParam, lParam, kDeviceHelp);
    case WM_COMMAND: DeviceCommand(page, LOWORD(wParam), HIWORD(wParam)); return FALSE;
    default: return FALSE;
    }
}

INT_PTR VersionPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // The texts are fixed and need no session, so they are set even when none is attached.
        // That is why the session is tested for null further down.
        UiSession* session = AttachPage(page, lParam);
        SetDlgItemTextW(page, IDC_VERSION_NAME, u"QV-4100 Card Printer Driver");
        WCHAR text[64];
        FormatText(text, u"Version %s", u"9.10");
        SetDlgItemTextW(page, IDC_VERSION_NUMBER, text);
        SetDlgItemTextW(page, IDC_VERSION_NOTE, u"Copyright (C) 2026");
        if (session != nullptr && session->mayChange == 0) DisableHelpControls(page, kVersionHelp);
        return TRUE;
    }
    UiSession* session = SessionOfPage(page);
    if (session == nullptr) return FALSE;
    switch (message) {
    case WM_NOTIFY:
        // There is nothing to show again, so no callback is given for it, and leaving the page
        // just brings the public fields up to date.
        return PageNotify(page, session, lParam, kVersionHelp, nullptr, [&] {
            RefreshPublicFields(session);
            return true;
        });
    case WM_DRAWITEM: return DrawVersionPicture(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_HELP:
    case WM_CONTEXTMENU: return ShowContextHelp(page, message, wParam, lParam, kVersionHelp);
    default: return FALSE;
    }
}

INT_PTR DeviceSheetPageProc(HWND page, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // The page has no controls to fill, so the returned session is not needed here; later
        // messages look it up again.
        AttachPage(page, lParam);
        return TRUE;
    }
    UiSession* session = SessionOfPage(page);
    if (session == nullptr || message != WM_NOTIFY) return FALSE;
    // Stores nothing and lets the page be left. It shares the Version page's help list.
    return PageNotify(page, session, lParam, kVersionHelp, nullptr, [] { return true; });
}

}  // namespace ui
