// The Setup and Print pages.
#include "res/resource.h"
#include "uisession.h"

namespace ui {
namespace {

// Refers straight into the session's working copy, so what one page stores is what the next page
// shows.
settings::CardDevMode& Settings(UiSession* session) { return session->working->devmode; }

// ---- Setup page -------------------------------------------------------------------------------
void ShowOrientationIcon(HWND page, bool portrait)
{
    // LoadIconW returns a shared icon, so the previous one need not be destroyed when the picture
    // changes.
    HICON icon = LoadIconW(PluginModule(), MAKEINTRESOURCEW(portrait ? IDI_PORTRAIT : IDI_LANDSCAPE));
    SendDlgItemMessageW(page, IDC_ORIENTATION_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

// Bit 0x02 of jobFlags is the turn after loading and bit 0x01 the turn before ejecting. Without a
// turnover unit both boxes are cleared, so leaving the page then clears both bits as well.
void ShowTurnBoxes(HWND page, const settings::CardDevMode& dm)
{
    const bool turnover = dm.units.turnover != 0;
    Check(page, IDC_TURN_AFTER_LOAD, turnover && (dm.jobFlags & 0x02));
    Check(page, IDC_TURN_BEFORE_EJECT, turnover && (dm.jobFlags & 0x01));
    Enable(page, IDC_TURN_AFTER_LOAD, turnover);
    Enable(page, IDC_TURN_BEFORE_EJECT, turnover);
    // The box stays hidden, but its check mark still carries bit 0x01 from here to LeaveSetup.
    ShowWindow(GetDlgItem(page, IDC_TURN_BEFORE_EJECT), SW_HIDE);
}

void InitSetup(HWND page, UiSession* session)
{
    const settings::CardDevMode& dm = Settings(session);
    const bool portrait = dm.orientation == DMORIENT_PORTRAIT;
    Check(page, IDC_PORTRAIT, portrait);
    Check(page, IDC_LANDSCAPE, !portrait);
    ShowOrientationIcon(page, portrait);
    // Three digits are enough for the maximum of 999.
    SendDlgItemMessageW(page, IDC_COPIES, EM_LIMITTEXT, 3, 0);
    HWND spin = GetDlgItem(page, IDC_COPIES_SPIN);
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(page, IDC_COPIES)), 0);
    // The low word is the upper bound and the high word the lower one. The range comes before the
    // position, because the control clamps a position to the range it has at that moment.
    SendMessageW(spin, UDM_SETRANGE, 0, MAKELONG(settings::kMaxCopies, 1));
    SendMessageW(spin, UDM_SETBASE, 10, 0);
    SendMessageW(spin, UDM_SETPOS, 0, MAKELONG(dm.copies, 0));
    ShowTurnBoxes(page, dm);
}

// Refuses copies outside 1..999 with string 421; nothing is written then.
bool LeaveSetup(HWND page, UiSession* session)
{
    const LONG copies = ReadItemInt(page, IDC_COPIES);
    if (copies < 1 || copies > static_cast<LONG>(settings::kMaxCopies)) {
        // Starts empty, so a failed string load shows an empty message rather than stray
        // characters.
        WCHAR text[kTextChars] = {};
        LoadStringW(PluginModule(), IDS_COPIES_RANGE, text, kTextChars);
        MessageBoxW(page, text, session->printerName, MB_ICONERROR | MB_SETFOREGROUND);
        // Moves the focus through the dialog manager, which also keeps the default button right.
        // The false below makes PageNotify hold the sheet on this page.
        SendMessageW(page, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(page, IDC_COPIES)), TRUE);
        return false;
    }
    settings::CardDevMode& dm = Settings(session);
    dm.copies = static_cast<DWORD>(copies);
    // The mirrors of copies and orientation must be written together with the originals so that
    // the pairs stay equal.
    dm.copiesMirror = static_cast<DWORD>(copies);
    dm.orientation = Checked(page, IDC_PORTRAIT) ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
    dm.orientationMirror = dm.orientation;
    // The upper four bits are kept because 0x10 belongs to the Print page. With only the turn
    // after loading checked, 0x13 becomes 0x12.
    dm.jobFlags = static_cast<BYTE>((dm.jobFlags & 0xF0) | (Checked(page, IDC_TURN_AFTER_LOAD) ? 0x02 : 0) |
                                    (Checked(page, IDC_TURN_BEFORE_EJECT) ? 0x01 : 0));
    RefreshPublicFields(session);
    return true;
}

// ---- Print page -------------------------------------------------------------------------------
struct SideIds {
    int group, label, mode, resinGroup, resinFrame, extract, split, text, all, underlay, erase, rotate;
};
// The values run in member order and each back id is its front id plus 12. ResetPrint relies on
// extract to rotate being consecutive, 3209 to 3215 and 3221 to 3227.
constexpr SideIds kFront = {3204, 3205, 3206, 3207, 3208, 3209, 3210, 3211, 3212, 3213, 3214, 3215};
constexpr SideIds kBack = {3216, 3217, 3218, 3219, 3220, 3221, 3222, 3223, 3224, 3225, 3226, 3227};

// Covers only the controls that do not depend on the chosen mode; UpdateResinK decides about the
// resin group and the erase box.
void EnableMode(HWND page, const SideIds& s, bool on)
{
    for (int id : {s.group, s.label, s.mode, s.rotate}) Enable(page, id, on);
}

void EnableResinK(HWND page, const SideIds& s, bool on)
{
    for (int id : {s.resinGroup, s.resinFrame, s.extract, s.text, s.all, s.underlay, s.split}) Enable(page, id, on);
}

void EnableSide(HWND page, const SideIds& s, bool on)
{
    EnableMode(page, s, on);
    EnableResinK(page, s, on);
    Enable(page, s.erase, on);
}

void EnableOptionButtons(HWND page, bool on)
{
    for (int id : {3228, 3229, 3230, 3231, 3232, 3233, 3235, 3237, 3238, 3239}) Enable(page, id, on);
}

// Disables without clearing check marks, so PrintOnClicked can later rebuild the page from them.
void DisableEverything(HWND page)
{
    Enable(page, IDC_BOTH_SIDES, false);
    Enable(page, IDC_BACK_FIRST, false);
    EnableSide(page, kFront, false);
    EnableSide(page, kBack, false);
    EnableOptionButtons(page, false);
}

// No selection gives 0, which the mode tests below treat as a mode with black, without UV and
// without resin choices.
LONG ChosenMode(HWND page, const SideIds& s)
{
    const int index = SelectedIndex(page, s.mode);
    return index < 0 ? 0 : PrintModeValue(index);
}

// Mode 17 is in both groups: it has UV but no black.
bool WithoutBlack(LONG mode) { return mode == 1 || mode == 17; }
bool WithUv(LONG mode) { return mode == 17 || mode == 18 || mode == 19; }

// The resin choices exist only for modes 3 and 19, and text, all and underlay also need extract to
// be checked. Erase follows a different rule: mode 18 disables the resin group but keeps erase
// enabled.
void UpdateResinK(HWND page, const SideIds& s)
{
    const LONG mode = ChosenMode(page, s);
    if (mode == 3 || mode == 19) {
        for (int id : {s.resinGroup, s.resinFrame, s.extract, s.split}) Enable(page, id, true);
        const bool extract = Checked(page, s.extract);
        for (int id : {s.text, s.all, s.underlay}) Enable(page, id, extract);
    } else {
        EnableResinK(page, s, false);
    }
    Enable(page, s.erase, !WithoutBlack(mode));
}

// One side with black is enough, but the back counts only while both sides are printed. Front mode
// 1 with back mode 3 enables the button when the both-sides box is checked.
void UpdateDitherButton(HWND page, bool withBack)
{
    bool on = !WithoutBlack(ChosenMode(page, kFront));
    if (!on && withBack && Checked(page, IDC_BOTH_SIDES) && !WithoutBlack(ChosenMode(page, kBack))) on = true;
    Enable(page, IDC_DITHER, on);
}

// Follows the same pattern as the dither button, with UV in place of black.
void UpdateUvButton(HWND page, bool withBack)
{
    bool on = WithUv(ChosenMode(page, kFront));
    if (!on && withBack && Checked(page, IDC_BOTH_SIDES) && WithUv(ChosenMode(page, kBack))) on = true;
    Enable(page, IDC_UV_INK, on);
}

// Disables controls and never enables them, and never unchecks a k_mode box, so it expects a fresh
// or reset page.
void ShowSide(HWND page, const SideIds& s, const settings::SideSettings& side)
{
    // A mode missing from the list gives index -1; StoreSide then keeps the stored mode.
    SelectIndex(page, s.mode, PrintModeIndexOf(side.mode));
    if (side.mode != 3 && side.mode != 19) EnableResinK(page, s, false);
    // The value is 16 for text or 32 for all, plus 1 for underlay, while 64 stands for split.
    // KMode is the reverse of this switch.
    switch (side.k_mode) {
    case 16: Check(page, s.extract, true), Check(page, s.text, true); break;
    case 32: Check(page, s.extract, true), Check(page, s.all, true); break;
    case 33: Check(page, s.extract, true), Check(page, s.all, true), Check(page, s.underlay, true); break;
    case 64:
        Check(page, s.split, true);
        for (int id : {s.text, s.all, s.underlay}) Enable(page, id, false);
        break;
    // Handles 17, text with underlay, and also any unknown value, which therefore becomes 17 once
    // the page is left.
    default: Check(page, s.extract, true), Check(page, s.text, true), Check(page, s.underlay, true); break;
    }
    if (WithoutBlack(side.mode)) Enable(page, s.erase, false);
    // Erase shows its stored value even when it is disabled, so leaving the page does not lose it.
    Check(page, s.erase, side.ksec != 0);
    Check(page, s.rotate, side.rotate == 1);
}

void ShowPrint(HWND page, UiSession* session)
{
    const settings::CardDevMode& dm = Settings(session);
    const bool turnover = dm.units.turnover != 0;
    if (dm.side == 0) {
        // The steps that follow only set check marks or disable more, so the page stays disabled.
        DisableEverything(page);
    } else if (dm.side == 32 && turnover) {
        // Both sides need the turnover unit. A stored 32 without it is shown as single-sided and
        // becomes 16 when the page is left.
        Check(page, IDC_PRINT_ON, true);
        Check(page, IDC_BOTH_SIDES, true);
    } else {
        if (!turnover) Enable(page, IDC_BOTH_SIDES, false);
        Check(page, IDC_PRINT_ON, true);
        Enable(page, IDC_BACK_FIRST, false);
        EnableSide(page, kBack, false);
    }
    Check(page, IDC_BACK_FIRST, (dm.jobFlags & 0x10) != 0);
    ShowSide(page, kFront, dm.sideA);
    ShowSide(page, kBack, dm.sideB);
    const struct {
        int box, button;
        DWORD flag;
    } options[] = {{IDC_AREA_ON, IDC_AREA_SETTINGS, dm.area.flag},
                   {IDC_COLOR_ON, IDC_COLOR_SETTINGS, dm.color.flag},
                   {IDC_LUT_ON, IDC_LUT_SETTINGS, dm.lut.flag}};
    for (const auto& o : options) {
        Check(page, o.box, o.flag != 0);
        if (o.flag == 0) Enable(page, o.button, false);
    }
    // Applies the rule of UpdateDitherButton to the stored settings instead of the controls; the
    // next line does the same for UV.
    if (WithoutBlack(dm.sideA.mode) && !(dm.side == 32 && !WithoutBlack(dm.sideB.mode))) Enable(page, IDC_DITHER, false);
    if (!WithUv(dm.sideA.mode) && !(dm.side == 32 && WithUv(dm.sideB.mode))) Enable(page, IDC_UV_INK, false);
    Check(page, IDC_TUNING_ON, dm.tuning.flag != 0);
    if (dm.units.setting == 0) {
        Enable(page, IDC_TUNING_ON, false);
        Enable(page, IDC_TUNING_SETTINGS, false);
    } else if (dm.tuning.flag == 0) {
        Enable(page, IDC_TUNING_SETTINGS, false);
    }
}

// PSN_SETACTIVE starts from a clean page, since another page may have changed everything.
void ResetPrint(HWND page)
{
    for (int id : {3201, 3202, 3203, 3228, 3230, 3232, 3238}) Check(page, id, false);
    // These two ranges run from extract to rotate on each side. The resin marks have to go, or a
    // choice from an earlier visit would stay checked beside the current one.
    for (int id = 3209; id <= 3215; ++id) Check(page, id, false);
    for (int id = 3221; id <= 3227; ++id) Check(page, id, false);
    Enable(page, IDC_PRINT_ON, true);
    Enable(page, IDC_BOTH_SIDES, true);
    Enable(page, IDC_BACK_FIRST, true);
    EnableSide(page, kFront, true);
    EnableSide(page, kBack, true);
    EnableOptionButtons(page, true);
}

// Text wins over all when both are checked. Text with underlay gives 17, all alone gives 32, and
// without extract the result is 64 whatever the other boxes say.
BYTE KMode(HWND page, const SideIds& s)
{
    if (!Checked(page, s.extract)) return 64;
    return static_cast<BYTE>((Checked(page, s.text) ? 16 : 32) | (Checked(page, s.underlay) ? 1 : 0));
}

void StoreSide(HWND page, const SideIds& s, settings::SideSettings& side)
{
    const int index = SelectedIndex(page, s.mode);
    if (index >= 0) side.mode = static_cast<BYTE>(PrintModeValue(index));
    side.k_mode = KMode(page, s);
    side.ksec = Checked(page, s.erase) ? 1 : 0;
    side.rotate = Checked(page, s.rotate) ? 1 : 0;
}

// Writes the controls back to the working copy and accepts any state, so unlike the Setup page it
// cannot hold the sheet.
void LeavePrint(HWND page, UiSession* session)
{
    settings::CardDevMode& dm = Settings(session);
    const bool print = Checked(page, IDC_PRINT_ON), both = Checked(page, IDC_BOTH_SIDES);
    // The lower four bits hold the turn flags of the Setup page. Clearing 0x10 first means
    // back-first survives only if it is set again below: 0x12 becomes 0x02 for a single side.
    dm.jobFlags &= 0x0F;
    dm.side = !print ? 0 : both ? 32 : 16;
    if (print && both && Checked(page, IDC_BACK_FIRST)) dm.jobFlags |= 0x10;
    StoreSide(page, kFront, dm.sideA);
    // The back is stored even for single-sided printing, so its settings return when both sides
    // are chosen again.
    StoreSide(page, kBack, dm.sideB);
    dm.area.flag = Checked(page, IDC_AREA_ON) ? 1 : 0;
    dm.color.flag = Checked(page, IDC_COLOR_ON) ? 1 : 0;
    dm.lut.flag = Checked(page, IDC_LUT_ON) ? 1 : 0;
    dm.tuning.flag = Checked(page, IDC_TUNING_ON) ? 1 : 0;
    RefreshPublicFields(session);
}

// Switching printing on rebuilds the enabled state from the check marks still on the page, not
// from the stored settings, which may be older than the user's latest clicks.
void PrintOnClicked(HWND page, UiSession* session)
{
    const settings::CardDevMode& dm = Settings(session);
    if (!Checked(page, IDC_PRINT_ON)) {
        DisableEverything(page);
        return;
    }
    if (dm.units.turnover != 0) Enable(page, IDC_BOTH_SIDES, true);
    EnableMode(page, kFront, true);
    // Must follow EnableMode, as it narrows the resin and erase controls to what the selected mode
    // allows.
    UpdateResinK(page, kFront);
    if (Checked(page, IDC_BOTH_SIDES)) {
        Enable(page, IDC_BACK_FIRST, true);
        EnableMode(page, kBack, true);
        UpdateResinK(page, kBack);
    } else {
        Enable(page, IDC_BACK_FIRST, false);
        EnableSide(page, kBack, false);
    }
    const int boxes[][2] = {{IDC_AREA_ON, IDC_AREA_SETTINGS}, {IDC_COLOR_ON, IDC_COLOR_SETTINGS}, {IDC_LUT_ON, IDC_LUT_SETTINGS}};
    for (const auto& b : boxes) {
        Enable(page, b[0], true);
        Enable(page, b[1], Checked(page, b[0]));
    }
    UpdateDitherButton(page, true);
    UpdateUvButton(page, true);
    if (dm.units.setting == 1) {
        Enable(page, IDC_TUNING_ON, true);
        Enable(page, IDC_TUNING_SETTINGS, Checked(page, IDC_TUNING_ON));
    }
}

// If text or all is already checked, the choice is kept. After a split has cleared them, extract
// starts again with text and underlay, which is stored as 17.
void ExtractClicked(HWND page, const SideIds& s)
{
    if (Checked(page, s.text) || Checked(page, s.all)) return;
    Check(page, s.text, true);
    Enable(page, s.text, true);
    Check(page, s.all, false);
    Enable(page, s.all, true);
    Check(page, s.underlay, true);
    Enable(page, s.underlay, true);
}

// Clearing the marks as well as disabling the boxes is what lets ExtractClicked recognise that it
// has to set its default again.
void SplitClicked(HWND page, const SideIds& s)
{
    for (int id : {s.text, s.all, s.underlay}) {
        Check(page, id, false);
        Enable(page, id, false);
    }
}

// A button that is not in the table opens nothing.
void OpenSubDialog(HWND page, UiSession* session, int button)
{
    const struct {
        int button;
        DWORD templateId;
        DLGPROC proc;
    } dialogs[] = {{IDC_AREA_SETTINGS, IDD_PRINT_AREA, PrintAreaDialogProc}, {IDC_COLOR_SETTINGS, IDD_COLOR, ColorDialogProc},
                   {IDC_LUT_SETTINGS, IDD_LUT, LutDialogProc},         {IDC_DITHER, IDD_DITHER, DitherDialogProc},
                   {IDC_UV_INK, IDD_UV_INK, UvInkDialogProc},          {IDC_TUNING_SETTINGS, IDD_TUNING, TuningDialogProc}};
    for (const auto& d : dialogs) {
        if (d.button == button) RunSubDialog(PluginModule(), page, d.templateId, d.proc, session);
    }
}

// A case that ends in break goes on to report a change if the control was clicked; a case that
// returns skips that step.
void PrintCommand(HWND page, UiSession* session, int id, int code)
{
    const bool clicked = code == BN_CLICKED;
    switch (id) {
    case IDC_PRINT_ON: PrintOnClicked(page, session); break;
    case IDC_BOTH_SIDES: {
        const bool both = Checked(page, IDC_BOTH_SIDES);
        Enable(page, IDC_BACK_FIRST, both);
        if (both) {
            EnableMode(page, kBack, true);
            UpdateResinK(page, kBack);
        } else {
            EnableSide(page, kBack, false);
        }
        UpdateDitherButton(page, both);
        UpdateUvButton(page, both);
        break;
    }
    case IDC_FRONT_MODE:
    case IDC_BACK_MODE:
        // A combo box sends CBN_SELCHANGE rather than BN_CLICKED, so the report at the end would
        // miss it and this case makes its own.
        if (code != CBN_SELCHANGE) return;
        UpdateResinK(page, id == IDC_FRONT_MODE ? kFront : kBack);
        UpdateDitherButton(page, true);
        UpdateUvButton(page, true);
        NotifyPageChanged(page);
        return;
    case IDC_FRONT_EXTRACT: ExtractClicked(page, kFront); break;
    case IDC_BACK_EXTRACT: ExtractClicked(page, kBack); break;
    case IDC_FRONT_SPLIT: SplitClicked(page, kFront); break;
    case IDC_BACK_SPLIT: SplitClicked(page, kBack); break;
    case IDC_AREA_ON: Enable(page, IDC_AREA_SETTINGS, Checked(page, IDC_AREA_ON)); break;
    case IDC_COLOR_ON: Enable(page, IDC_COLOR_SETTINGS, Checked(page, IDC_COLOR_ON)); break;
    case IDC_LUT_ON: Enable(page, IDC_LUT_SETTINGS, Checked(page, IDC_LUT_ON)); break;
    case IDC_TUNING_ON: Enable(page, IDC_TUNING_SETTINGS, Checked(page, IDC_TUNING_ON)); break;
    case IDC_AREA_SETTINGS:
    case IDC_COLOR_SETTINGS:
    case IDC_LUT_SETTINGS:
    case IDC_DITHER:
    case IDC_UV_INK:
    case IDC_TUNING_SETTINGS:
        // The sub-dialog reports a change itself when it is confirmed.
        if (clicked) OpenSubDialog(page, session, id);
        return;
    // No other control depends on these boxes, so a click only needs to be reported.
    case IDC_BACK_FIRST:
    case IDC_FRONT_TEXT:
    case IDC_FRONT_ALL:
    case IDC_FRONT_UNDERLAY:
    case IDC_FRONT_ERASE:
    case IDC_FRONT_ROTATE:
    case IDC_BACK_TEXT:
    case IDC_BACK_ALL:
    case IDC_BACK_UNDERLAY:
    case IDC_BACK_ERASE:
    case IDC_BACK_ROTATE: break;
    default: return;
    }
    if (clicked) NotifyPageChanged(page);
}

}  // namespace

// Shared handling of sheet notifications. show may be empty, but leave is called without a check
// and must be given. Both are used only during this call, so the callers' lambdas can capture
// locals by reference.
INT_PTR PageNotify(HWND page, UiSession* session, LPARAM lParam, const HelpIdPair* table,
                   const std::function<void()>& show, const std::function<bool()>& leave)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header == nullptr) return FALSE;
    switch (header->code) {
    case PSN_SETACTIVE:
        if (show) show();
        // Refreshing enables controls; a caller without permission must still see them disabled.
        if (session->mayChange == 0) DisableHelpControls(page, table);
        return FALSE;
    case PSN_KILLACTIVE:
        // TRUE as the notification's result keeps the sheet on this page.
        if (!leave()) return PageResult(page, TRUE);
        return FALSE;
    // The sheet sends PSN_KILLACTIVE to the active page before PSN_APPLY, so that page's values
    // have already been stored by leave.
    case PSN_APPLY: ReportApply(session); return FALSE;
    case PSN_RESET: return FALSE;
    default: return TRUE;
    }
}

INT_PTR SetupPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Handled before the session lookup, because AttachPage is what ties the session to the page.
    if (message == WM_INITDIALOG) {
        UiSession* session = AttachPage(page, lParam);
        if (session == nullptr) return TRUE;
        InitSetup(page, session);
        if (session->mayChange == 0) DisableHelpControls(page, kSetupHelp);
        return TRUE;
    }
    UiSession* session = SessionOfPage(page);
    // A dialog receives some messages before WM_INITDIALOG, when there is no session to work with
    // yet.
    if (session == nullptr) return FALSE;
    switch (message) {
    case WM_NOTIFY:
        // Only the turn boxes are refreshed on activation; copies and orientation keep what the
        // controls show.
        return PageNotify(page, session, lParam, kSetupHelp, [&] { ShowTurnBoxes(page, Settings(session)); },
                          [&] { return LeaveSetup(page, session); });
    case WM_HELP:
    case WM_CONTEXTMENU: return ShowContextHelp(page, message, wParam, lParam, kSetupHelp);
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_PORTRAIT:
        case IDC_LANDSCAPE:
            if (HIWORD(wParam) == BN_CLICKED) {
                NotifyPageChanged(page);
                ShowOrientationIcon(page, LOWORD(wParam) == IDC_PORTRAIT);
            }
            break;
        case IDC_COPIES:
            if (HIWORD(wParam) == EN_CHANGE) NotifyPageChanged(page);
            break;
        case IDC_TURN_AFTER_LOAD:
        case IDC_TURN_BEFORE_EJECT:
            if (HIWORD(wParam) == BN_CLICKED) NotifyPageChanged(page);
            break;
        case IDC_LOAD_PROFILE:
            if (HIWORD(wParam) != BN_CLICKED) break;
            LoadProfile(page, session);
            {
                // Loaded or not, the MAC-address positions start over from the position menu.
                settings::CardDevMode& dm = Settings(session);
                // Menu value 2 gives position 0 on both sides and every other value gives 1.
                dm.sideA.position = dm.sideB.position = dm.position_menu == 2 ? 0 : 1;
            }
            NotifyPageChanged(page);
            break;
        case IDC_SAVE_PROFILE:
            if (HIWORD(wParam) != BN_CLICKED) break;
            SaveProfile(page, session);
            NotifyPageChanged(page);
            break;
        default: break;
        }
        return FALSE;
    default: return FALSE;
    }
}

INT_PTR PrintPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        UiSession* session = AttachPage(page, lParam);
        if (session == nullptr) return TRUE;
        // Both lists have to be filled before ShowPrint, which selects their entries by index.
        FillList(page, IDC_FRONT_MODE, PrintModeCount(), PrintModeName);
        FillList(page, IDC_BACK_MODE, PrintModeCount(), PrintModeName);
        ShowPrint(page, session);
        if (session->mayChange == 0) DisableHelpControls(page, kPrintHelp);
        return TRUE;
    }
    UiSession* session = SessionOfPage(page);
    if (session == nullptr) return FALSE;
    switch (message) {
    case WM_NOTIFY:
        return PageNotify(page, session, lParam, kPrintHelp,
                          [&] {
                              // The order matters: ShowPrint only narrows what the reset has
                              // enabled, so a reset afterwards would undo it.
                              ResetPrint(page);
                              ShowPrint(page, session);
                          },
                          [&] {
                              LeavePrint(page, session);
                              return true;
                          });
    case WM_HELP:
    case WM_CONTEXTMENU: return ShowContextHelp(page, message, wParam, lParam, kPrintHelp);
    case WM_COMMAND: PrintCommand(page, session, LOWORD(wParam), HIWORD(wParam)); return FALSE;
    default: return FALSE;
    }
}

}  // namespace ui
