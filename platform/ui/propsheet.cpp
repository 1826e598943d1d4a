// Property sheets: a frame with a tab per page (or Back/Next/Finish for a wizard) and the
// OK/Cancel/Apply buttons; pages are child dialogs made when first shown, and the sheet talks to
// them with the PSN_ notifications.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "display.h"
#include "ui.h"

// Builds a dialog window that shows one child dialog at a time, chosen by a tab strip or by wizard
// buttons. PropertySheetW gathers the page handles, BuildSheet lays out the frame and its
// controls, and SheetProc then runs the sheet from a SheetState kept in the window's
// GWLP_USERDATA. The current page changes only in Activate; Apply and Cancel commit or drop the
// pages' values, and all three ask the pages through Notify, whose answers can stop them.
// WM_NCDESTROY destroys the page handles and the state together.
struct _PSP {
    std::vector<BYTE> bytes;  // the caller's PROPSHEETPAGEW, dwSize bytes (extra data included)
    // Points into `bytes`, so it is good only while the handle lives. Callbacks and page dialogs
    // get this copy, not the caller's structure.
    PROPSHEETPAGEW* Page() { return reinterpret_cast<PROPSHEETPAGEW*>(bytes.data()); }
};

namespace qvui {
namespace {

constexpr int kTabId = 0x3020;
constexpr int kMargin = 7;
constexpr int kButtonWidth = 75, kButtonHeight = 23, kButtonGap = 6;
#define PSH_USECALLBACK_ 0x00000100
#define PSPCB_RELEASE_ 1
#define PSPCB_CREATE_ 2
#define PSCB_INITIALIZED_ 1

struct SheetState {
    DWORD flags = 0;
    std::vector<HPROPSHEETPAGE> pages;
    // Runs parallel to `pages`; an entry is null until CreatePage has made that page's dialog.
    std::vector<HWND> windows;
    // Index into `pages`, -1 until a first page has accepted activation.
    int current = -1;
    HWND tab = nullptr;
    RECT pageArea = {};
    // Pages that reported PSM_CHANGED and haven't taken it back; Apply is enabled by the first and
    // disabled when none is left.
    std::set<HWND> changed;
    // Once an Apply has succeeded, even Cancel ends the sheet with 1, as something was changed.
    bool applied = false;
    bool ended = false;
    DWORD wizardButtons = PSWIZB_NEXT;
    bool japanese = false;  // the language of the sheet's own buttons
};

// Null before BuildSheet has stored the state and again after WM_NCDESTROY has cleared it.
SheetState* SheetStateOf(HWND sheet) { return reinterpret_cast<SheetState*>(GetWindowLongPtrW(sheet, GWLP_USERDATA)); }

// Sends at once and returns the page's answer. A page not made yet answers 0, which callers take
// as consent.
LRESULT Notify(HWND page, UINT code, LPARAM lParam = 0)
{
    if (page == nullptr) return 0;
    PSHNOTIFY notify = {};
    notify.hdr.hwndFrom = GetParent(page);
    notify.hdr.idFrom = 0;
    notify.hdr.code = code;
    notify.lParam = lParam;
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
}

// The template is either in memory, given by the page itself, or a dialog resource of its module;
// nullptr when that resource isn't found.
const void* TemplateOf(PROPSHEETPAGEW* psp)
{
    if (psp->dwFlags & PSP_DLGINDIRECT) return psp->pResource;
    HRSRC found = FindResourceW(psp->hInstance, psp->pszTemplate, RT_DIALOG);
    return found != nullptr ? LockResource(LoadResource(psp->hInstance, found)) : nullptr;
}

// Makes the page's dialog on first use and does nothing when it exists. After a refusal by the
// callback or a failed creation the entry stays null, so the next activation tries again.
bool CreatePage(HWND sheet, SheetState& state, int index)
{
    if (state.windows[index] != nullptr) return true;
    PROPSHEETPAGEW* psp = state.pages[index]->Page();
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback != nullptr && !psp->pfnCallback(nullptr, PSPCB_CREATE_, psp))
        return false;
    HWND page = CreateDialogFromTemplate(psp->hInstance, TemplateOf(psp), sheet, psp->pfnDlgProc,
                                         reinterpret_cast<LPARAM>(psp), false, true);
    if (page == nullptr) return false;
    MoveWindow(page, state.pageArea.left, state.pageArea.top, state.pageArea.right - state.pageArea.left,
               state.pageArea.bottom - state.pageArea.top, FALSE);
    // The page's controls come before the sheet's buttons in the tab order.
    SetWindowPos(page, state.tab, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    state.windows[index] = page;
    return true;
}

void UpdateWizardButtons(HWND sheet, SheetState& state)
{
    if (!(state.flags & PSH_WIZARD)) return;
    EnableWindow(GetDlgItem(sheet, ID_WIZBACK), (state.wizardButtons & PSWIZB_BACK) != 0);
    // Next and Finish share one place and exactly one is shown. With PSWIZB_BACK and
    // PSWIZB_DISABLEDFINISH, Back is enabled, Next is hidden, and Finish is shown but greyed.
    const bool finish = (state.wizardButtons & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    const HWND next = GetDlgItem(sheet, ID_WIZNEXT), done = GetDlgItem(sheet, ID_WIZFINISH);
    // Read before the buttons change, since hiding or disabling one can move the focus. Cancel
    // doesn't count because nothing here touches it, nor do controls in a page, whose parent is
    // not the sheet.
    const HWND focus = GetFocus();
    const bool focusOnButtons = focus != nullptr && GetParent(focus) == sheet && GetDlgCtrlID(focus) != IDCANCEL;
    ShowWindow(next, finish ? SW_HIDE : SW_SHOWNA);
    ShowWindow(done, finish ? SW_SHOWNA : SW_HIDE);
    EnableWindow(next, (state.wizardButtons & PSWIZB_NEXT) != 0);
    EnableWindow(done, (state.wizardButtons & PSWIZB_FINISH) != 0);
    // Finish or Next, whichever is shown, is what Enter presses.
    SendMessageW(sheet, DM_SETDEFID, finish ? ID_WIZFINISH : ID_WIZNEXT, 0);
    // A button that was hidden or disabled under the focus hands it to the one that goes on.
    if (focusOnButtons && (!IsWindowVisible(focus) || !IsWindowEnabled(focus) || GetFocus() != focus)) {
        const HWND shown = finish ? done : next;
        if (IsWindowEnabled(shown)) SetFocus(shown);
        else if (HWND first = FirstDialogControl(sheet)) SetFocus(first);
    }
}

// The keyboard enters a page at its first control; a page without one leaves it on the sheet's
// default button (Next or Finish in a wizard), else on the sheet's first control.
void FocusPage(HWND sheet, const SheetState& state)
{
    HWND target = state.current >= 0 ? FirstDialogControl(state.windows[state.current]) : nullptr;
    if (target == nullptr) {
        // The answer carries a flag in its high word; the id is the low word.
        const HWND byDefault = GetDlgItem(sheet, LOWORD(SendMessageW(sheet, DM_GETDEFID, 0, 0)));
        if (byDefault != nullptr && IsWindowVisible(byDefault) && IsWindowEnabled(byDefault)) target = byDefault;
    }
    if (target == nullptr) target = FirstDialogControl(sheet);
    if (target != nullptr) SetFocus(target);
}

// Leaves the current page (which may refuse with a non-zero PSN_KILLACTIVE answer) and shows
// page `index`, which may itself refuse activation with -1.
bool Activate(HWND sheet, SheetState& state, int index, bool checkLeaving = true)
{
    if (index < 0 || index >= static_cast<int>(state.pages.size())) return false;
    if (index == state.current) return true;
    // Callers pass `checkLeaving` as false when the page has already been asked, or when Back or
    // Next has asked it in its own way.
    if (state.current >= 0 && checkLeaving && Notify(state.windows[state.current], PSN_KILLACTIVE) != 0) return false;
    // The new page is made and must agree before the old one is hidden, so a refusal leaves the
    // old page showing and `current` as it was.
    if (!CreatePage(sheet, state, index)) return false;
    if (Notify(state.windows[index], PSN_SETACTIVE) == -1) return false;
    const HWND left = state.current >= 0 ? state.windows[state.current] : nullptr;
    // Has to be known before the old page is hidden, as hiding it can take the focus away.
    const bool focusInLeft = left != nullptr && IsDescendant(left, GetFocus());
    if (left != nullptr) ShowWindow(left, SW_HIDE);
    // Set before the calls below, because FocusPage looks up the page through it.
    state.current = index;
    ShowWindow(state.windows[index], SW_SHOWNA);
    SendMessageW(state.tab, TCM_SETCURSEL, index, 0);
    UpdateWizardButtons(sheet, state);
    // The focus on the page that went goes to the new page.
    if (focusInLeft) FocusPage(sheet, state);
    return true;
}

void End(HWND sheet, SheetState& state, INT_PTR result)
{
    state.ended = true;
    EndDialog(sheet, result);
}

// The current page checks its values, then every page made so far applies them. False when a
// page refused.
bool Apply(HWND sheet, SheetState& state, bool closing)
{
    if (state.current >= 0 && Notify(state.windows[state.current], PSN_KILLACTIVE) != 0) return false;
    for (size_t i = 0; i < state.windows.size(); ++i) {
        if (state.windows[i] == nullptr) continue;
        // TRUE when the sheet is closing (OK), FALSE for the Apply button. Pages are asked in
        // index order, and the loop stops at the first refusal, so those before it have already
        // applied.
        LRESULT answer = Notify(state.windows[i], PSN_APPLY, closing ? TRUE : FALSE);
        if (answer == PSNRET_INVALID_NOCHANGEPAGE) {
            // Brings the refusing page to the front so that the user can correct it. The current
            // page agreed to leave just above and isn't asked twice. PSNRET_INVALID below stays
            // where it is.
            Activate(sheet, state, static_cast<int>(i), false);
            return false;
        }
        if (answer == PSNRET_INVALID) return false;
    }
    state.applied = true;
    state.changed.clear();
    EnableWindow(GetDlgItem(sheet, ID_APPLY_NOW), FALSE);
    return true;
}

// Only the current page can stop a cancel. After that every page made so far gets PSN_RESET, and
// the sheet ends.
void Cancel(HWND sheet, SheetState& state)
{
    if (state.current >= 0 && Notify(state.windows[state.current], PSN_QUERYCANCEL) != 0) return;
    for (HWND page : state.windows) {
        if (page != nullptr) Notify(page, PSN_RESET);
    }
    End(sheet, state, state.applied ? 1 : 0);
}

void Press(HWND sheet, SheetState& state, int button)
{
    switch (button) {
    case PSBTN_OK:
        if (Apply(sheet, state, true)) End(sheet, state, 1);
        break;
    case PSBTN_APPLYNOW:
        // PSM_PRESSBUTTON can ask for this button while it is disabled, and then nothing must be
        // applied.
        if (IsWindowEnabled(GetDlgItem(sheet, ID_APPLY_NOW))) Apply(sheet, state, false);
        break;
    case PSBTN_CANCEL: Cancel(sheet, state); break;
    case PSBTN_HELP:
        if (state.current >= 0) Notify(state.windows[state.current], PSN_HELP);
        break;
    case PSBTN_BACK:
    case PSBTN_NEXT: {
        HWND page = state.windows[state.current];
        LRESULT answer = Notify(page, button == PSBTN_NEXT ? PSN_WIZNEXT : PSN_WIZBACK);
        // The page's answer picks the way: -1 stays, 0 goes to the neighbour, and another value
        // names a page.
        if (answer == -1) break;
        int target = state.current + (button == PSBTN_NEXT ? 1 : -1);
        if (answer != 0) {
            // An answer names the page to go to by its template id.
            for (size_t i = 0; i < state.pages.size(); ++i) {
                // Matches pages whose template is an integer resource id, where the pointer's
                // value is the id. When no page matches, the neighbour stays the target.
                if (reinterpret_cast<LRESULT>(state.pages[i]->Page()->pszTemplate) == answer) target = static_cast<int>(i);
            }
        }
        // A wizard page that refuses activation is passed over in the direction of travel.
        const int step = button == PSBTN_NEXT ? 1 : -1;
        // Only a plain 0 answer allows passing over. From page 1 of five, Next tries 2, then 3 if
        // 2 refuses, then 4; if that refuses too, page 1 stays. A page named by the answer gets
        // one try.
        while (!Activate(sheet, state, target, false) && answer == 0 && (state.flags & PSH_WIZARD) && target + step >= 0 &&
               target + step < static_cast<int>(state.pages.size()))
            target += step;
        break;
    }
    case PSBTN_FINISH:
        // Finish asks the current page alone, and any answer but 0 keeps the wizard open. No
        // PSN_APPLY goes out; pages save their values on PSN_WIZFINISH.
        if (Notify(state.windows[state.current], PSN_WIZFINISH) == 0) End(sheet, state, 1);
        break;
    default: break;
    }
}

// Gives -1 for a command that is none of the sheet's buttons, which SheetProc then ignores.
int ButtonOfCommand(int id)
{
    switch (id) {
    case IDOK: return PSBTN_OK;
    case IDCANCEL: return PSBTN_CANCEL;
    case ID_APPLY_NOW: return PSBTN_APPLYNOW;
    case IDHELP: return PSBTN_HELP;
    case ID_WIZBACK: return PSBTN_BACK;
    case ID_WIZNEXT: return PSBTN_NEXT;
    case ID_WIZFINISH: return PSBTN_FINISH;
    default: return -1;
    }
}

LRESULT SheetProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam)
{
    SheetState* state = SheetStateOf(sheet);
    // Messages that arrive after WM_NCDESTROY has cleared the state still need an answer.
    if (state == nullptr) return DefDlgProcW(sheet, message, wParam, lParam);
    switch (message) {
    case WM_COMMAND: {
        int button = ButtonOfCommand(LOWORD(wParam));
        if (button >= 0 && HIWORD(wParam) == BN_CLICKED) Press(sheet, *state, button);
        return 0;
    }
    case WM_CLOSE: Cancel(sheet, *state); return 0;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header == nullptr || header->hwndFrom != state->tab) return 0;
        if (header->code == TCN_SELCHANGING) {
            // Refused when the page being left does not accept its values.
            return state->current >= 0 && Notify(state->windows[state->current], PSN_KILLACTIVE) != 0;
        }
        if (header->code == TCN_SELCHANGE) {
            int wanted = static_cast<int>(SendMessageW(state->tab, TCM_GETCURSEL, 0, 0));
            // The strip has already moved its selection by now, so a refusal has to put it back.
            // The page being left was asked at TCN_SELCHANGING and isn't asked again.
            if (!Activate(sheet, *state, wanted, false)) SendMessageW(state->tab, TCM_SETCURSEL, state->current, 0);
        }
        return 0;
    }
    case PSM_CHANGED:
        state->changed.insert(reinterpret_cast<HWND>(wParam));
        EnableWindow(GetDlgItem(sheet, ID_APPLY_NOW), TRUE);
        return 0;
    case PSM_UNCHANGED:
        state->changed.erase(reinterpret_cast<HWND>(wParam));
        // With two changed pages, Apply stays enabled until both have taken their change back.
        if (state->changed.empty()) EnableWindow(GetDlgItem(sheet, ID_APPLY_NOW), FALSE);
        return 0;
    case PSM_SETCURSEL: {
        int index = static_cast<int>(wParam);
        // A page handle in `lParam` wins over the index in `wParam`. A handle that isn't found
        // leaves the index, whose range Activate checks.
        for (size_t i = 0; lParam != 0 && i < state->pages.size(); ++i) {
            if (reinterpret_cast<LPARAM>(state->pages[i]) == lParam) index = static_cast<int>(i);
        }
        return Activate(sheet, *state, index);
    }
    case PSM_PRESSBUTTON: Press(sheet, *state, static_cast<int>(wParam)); return TRUE;
    case PSM_GETCURRENTPAGEHWND: return reinterpret_cast<LRESULT>(state->current >= 0 ? state->windows[state->current] : nullptr);
    case PSM_GETTABCONTROL: return reinterpret_cast<LRESULT>(state->tab);
    case PSM_INDEXTOPAGE:
        return static_cast<size_t>(wParam) < state->pages.size() ? reinterpret_cast<LRESULT>(state->pages[wParam]) : 0;
    case PSM_PAGETOINDEX:
        for (size_t i = 0; i < state->pages.size(); ++i) {
            if (reinterpret_cast<LPARAM>(state->pages[i]) == lParam) return static_cast<LRESULT>(i);
        }
        return -1;
    case PSM_QUERYSIBLINGS:
        // Pages are asked in order until one gives a non-zero answer; those not made yet are
        // passed over.
        for (HWND page : state->windows) {
            if (page == nullptr) continue;
            if (LRESULT answer = SendMessageW(page, PSM_QUERYSIBLINGS, wParam, lParam)) return answer;
        }
        return 0;
    case PSM_CANCELTOCLOSE:
        SetWindowTextW(GetDlgItem(sheet, IDOK), state->japanese ? u"閉じる" : u"Close");
        EnableWindow(GetDlgItem(sheet, IDCANCEL), FALSE);
        return 0;
    case PSM_SETTITLEW:
        SetWindowTextW(sheet, reinterpret_cast<LPCWSTR>(lParam));
        return 0;
    case PSM_SETWIZBUTTONS:
        // The flags outlast a page change, so a page that needs others sets them, usually on
        // PSN_SETACTIVE. Activate updates the buttons after that notification.
        state->wizardButtons = static_cast<DWORD>(lParam);
        UpdateWizardButtons(sheet, *state);
        return 0;
    case PSM_RESTARTWINDOWS:
    case PSM_REBOOTSYSTEM: return 0;
    case WM_NCDESTROY: {
        // Each page with a callback gets its release call here. The window's pointer is cleared
        // before the state is deleted, so that SheetStateOf doesn't return freed memory.
        for (HPROPSHEETPAGE page : state->pages) DestroyPropertySheetPage(page);
        SetWindowLongPtrW(sheet, GWLP_USERDATA, 0);
        delete state;
        return 0;
    }
    default: return DefDlgProcW(sheet, message, wParam, lParam);
    }
}

// Ctrl+Tab and Ctrl+PgDn turn to the next page, Ctrl+Shift+Tab and Ctrl+PgUp to the one before,
// from anywhere in the sheet and round from the last to the first, as a click on that page's tab
// does (the page being left may refuse). A control that takes every key (an open drop-down list)
// keeps them.
bool TurnPage(HWND sheet, const MSG& msg)
{
    SheetState* state = SheetStateOf(sheet);
    // GetKeyState is negative while the key is down. A wizard has no tabs to turn, so its keys go
    // on to their usual handling.
    if (state == nullptr || (state->flags & PSH_WIZARD) || GetKeyState(VK_CONTROL) >= 0) return false;
    int step = 0;
    switch (msg.wParam) {
    case VK_TAB: step = GetKeyState(VK_SHIFT) < 0 ? -1 : 1; break;
    case VK_PRIOR: step = -1; break;
    case VK_NEXT: step = 1; break;
    default: return false;
    }
    if (SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg)) & DLGC_WANTALLKEYS) return false;
    // Whatever character the key typed goes with it.
    TakeKeyText();
    // The count is added before the remainder below to keep it from going negative: back from page
    // 0 of 4 gives (0 - 1 + 4) % 4 = 3, and forward from 3 gives 0.
    const int count = static_cast<int>(state->pages.size());
    // The key counts as used even when there is no other page to turn to.
    if (count < 2 || state->current < 0) return true;
    const HWND left = state->windows[state->current];
    const bool focusInPage = IsDescendant(left, GetFocus());
    // The page shown next is hidden no more than the focus in it; the strip takes the focus then.
    if (SelectTabAsUser(state->tab, (state->current + step + count) % count) && focusInPage && state->windows[state->current] != left)
        SetFocus(state->tab);
    return true;
}

// The sheet speaks the language of its pages: the language their first page's template was
// written in, else the user's.
bool SpeaksJapanese(const std::vector<HPROPSHEETPAGE>& pages)
{
    // Zero is the neutral language. It stays when the first page's template is in memory or isn't
    // found, and the user's language decides instead.
    WORD language = 0;
    if (!pages.empty() && !(pages.front()->Page()->dwFlags & PSP_DLGINDIRECT)) {
        PROPSHEETPAGEW* psp = pages.front()->Page();
        if (HRSRC found = FindResourceW(psp->hInstance, psp->pszTemplate, RT_DIALOG))
            language = reinterpret_cast<const QV_RESOURCE*>(found)->language;
    }
    if (PRIMARYLANGID(language) == LANG_NEUTRAL) language = GetUserDefaultUILanguage();
    return PRIMARYLANGID(language) == LANG_JAPANESE;
}

// Reads the sheet's language from its state, so BuildSheet must have stored that on the window
// first. For a child window the menu argument carries the control id.
HWND AddButton(HWND sheet, int id, LPCWSTR english, LPCWSTR japanese, int x, int y, DWORD extra, HFONT font)
{
    const bool ja = SheetStateOf(sheet)->japanese;
    HWND b = CreateWindowExW(0, WC_BUTTONW, ja ? japanese : english, WS_CHILD | WS_VISIBLE | WS_TABSTOP | extra, x, y,
                             kButtonWidth, kButtonHeight, sheet, reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id)),
                             nullptr, nullptr);
    SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    return b;
}

// Where a sheet opens: at its usual place, or, while another window (of any program) has its corner
// there, a caption's height further down and right, as far as the screen allows.
POINT CascadedPlace(SIZE size)
{
    constexpr int kStep = 26;
    std::vector<POINT> taken = DisplayWindowCorners();
    for (HWND top : TopLevelWindows()) {
        RECT r = {};
        if (IsWindowVisible(top) && GetWindowRect(top, &r)) taken.push_back({r.left, r.top});
    }
    // With a window already at (120, 80), the sheet tries (146, 106) next. After at most ten steps
    // it ends at (380, 340), taken or not.
    POINT at = {120, 80};
    for (int step = 0; step < 10; ++step) {
        // Corners less than 4 pixels apart both ways count as the same place.
        const bool free = std::none_of(taken.begin(), taken.end(), [&](const POINT& p) {
            return std::abs(p.x - at.x) < 4 && std::abs(p.y - at.y) < 4;
        });
        // Tests the next place, not this one: the search stops here if one more step would push
        // the sheet past the screen's edge.
        const bool fits = at.x + size.cx + kStep <= GetSystemMetrics(SM_CXSCREEN) &&
                          at.y + size.cy + kStep <= GetSystemMetrics(SM_CYSCREEN);
        if (free || !fits) break;
        at.x += kStep;
        at.y += kStep;
    }
    return at;
}

// Returns the sheet still hidden, with its first page active, or nullptr when the window can't be
// made or no start page accepts activation.
HWND BuildSheet(const PROPSHEETHEADERW* header, std::vector<HPROPSHEETPAGE> pages)
{
    auto* state = new SheetState;
    state->flags = header->dwFlags;
    state->pages = std::move(pages);
    state->windows.assign(state->pages.size(), nullptr);
    state->japanese = SpeaksJapanese(state->pages);
    const bool wizard = (header->dwFlags & PSH_WIZARD) != 0;
    // The page area fits the largest page; each tab shows its page's title or template caption.
    SIZE area = {0, 0};
    std::vector<std::u16string> titles;
    for (HPROPSHEETPAGE page : state->pages) {
        PROPSHEETPAGEW* psp = page->Page();
        std::u16string caption;
        SIZE size = {0, 0};
        TemplateInfo(TemplateOf(psp), &caption, &size);
        if ((psp->dwFlags & PSP_USETITLE) && psp->pszTitle != nullptr) {
            // A title is a string or a string resource id. An id that can't be loaded leaves the
            // tab's text empty, not the template's caption.
            caption = IS_INTRESOURCE(psp->pszTitle) ? u"" : psp->pszTitle;
            if (IS_INTRESOURCE(psp->pszTitle)) {
                WCHAR text[256];
                if (LoadStringW(psp->hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(psp->pszTitle)), text, 256)) caption = text;
            }
        }
        titles.push_back(caption);
        area.cx = std::max(area.cx, size.cx);
        area.cy = std::max(area.cy, size.cy);
    }
    // For a largest page of 200 by 150, a tabbed sheet gets width 222, pageTop 35, buttonsTop 196
    // and height 226. A wizard, without strip and border, gets 214, 7, 164 and 194.
    const int tabTop = kMargin, tabHeaderHeight = wizard ? 0 : 24;
    const int width = area.cx + 2 * kMargin + (wizard ? 0 : 8);
    const int pageTop = tabTop + tabHeaderHeight + (wizard ? 0 : 4);
    const int buttonsTop = pageTop + area.cy + (wizard ? 0 : 4) + kMargin;
    const int height = buttonsTop + kButtonHeight + kMargin;
    std::u16string caption = header->pszCaption != nullptr && !IS_INTRESOURCE(header->pszCaption) ? header->pszCaption : u"";
    if ((header->dwFlags & PSH_PROPTITLE) && !wizard) {
        caption = state->japanese ? caption + u"のプロパティ" : caption + u" Properties";
    }
    // The owner is the top-level window around the given parent, which may itself be a child
    // control.
    HWND owner = header->hwndParent != nullptr && IsWindow(header->hwndParent) ? GetAncestor(header->hwndParent, GA_ROOT) : nullptr;
    EnsureBuiltInClasses();
    const POINT at = CascadedPlace({width, height});
    HWND sheet = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, u"#32770", caption.c_str(),
                                 WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, at.x, at.y, width, height, owner,
                                 nullptr, header->hInstance, nullptr);
    if (sheet == nullptr) {
        // The state isn't on a window yet, so no WM_NCDESTROY will free it.
        delete state;
        return nullptr;
    }
    // The state goes in before the procedure, because SheetProc looks for it on every message.
    SetWindowLongPtrW(sheet, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    SetWindowLongPtrW(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SheetProc));
    HFONT font = DialogFont(u"MS UI Gothic", 9, FW_NORMAL);
    SendMessageW(sheet, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    // A wizard gets the strip too, only invisible: CreatePage orders pages before it and Activate
    // sets its selection.
    state->tab = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_TABSTOP | (wizard ? 0 : WS_VISIBLE), kMargin, tabTop,
                                 width - 2 * kMargin, pageTop + area.cy + 4 - tabTop, sheet,
                                 reinterpret_cast<HMENU>(static_cast<LONG_PTR>(kTabId)), nullptr, nullptr);
    SendMessageW(state->tab, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    for (size_t i = 0; i < titles.size(); ++i) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(titles[i].c_str());
        SendMessageW(state->tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    // For the 200 by 150 page in a tabbed sheet this runs from (11, 35) to (211, 185). CreatePage
    // gives every page this whole area, smaller ones too.
    state->pageArea = {kMargin + (wizard ? 0 : 4), pageTop, kMargin + (wizard ? 0 : 4) + area.cx, pageTop + area.cy};
    // Buttons at the right: [OK] [Cancel] [Apply] [Help], or [< Back][Next >] [Cancel] [Help] for a
    // wizard (Finish in Next's place), made from the left so that Tab takes them in that order.
    const bool help = (header->dwFlags & PSH_HASHELP) != 0;
    const int pitch = kButtonWidth + kButtonGap;
    if (wizard) {
        // Counted back from the right edge. At width 400 with Help, Back is at 81, Next and Finish
        // at 156, Cancel at 237 and Help at 318, ending at 393, one margin short of the edge.
        int x = width - kMargin - kButtonWidth - (help ? pitch : 0) - pitch - kButtonWidth;
        AddButton(sheet, ID_WIZBACK, u"< &Back", u"< 戻る(&B)", x, buttonsTop, 0, font);
        x += kButtonWidth;
        AddButton(sheet, ID_WIZNEXT, u"&Next >", u"次へ(&N) >", x, buttonsTop, BS_DEFPUSHBUTTON, font);
        HWND finish = AddButton(sheet, ID_WIZFINISH, u"Finish", u"完了", x, buttonsTop, 0, font);
        ShowWindow(finish, SW_HIDE);
        x += kButtonWidth + kButtonGap;
        AddButton(sheet, IDCANCEL, u"Cancel", u"キャンセル", x, buttonsTop, 0, font);
        if (help) AddButton(sheet, IDHELP, u"Help", u"ヘルプ", x + pitch, buttonsTop, 0, font);
    } else {
        const bool apply = !(header->dwFlags & PSH_NOAPPLYNOW);
        // At width 400 with Apply and no Help, OK is at 156, Cancel at 237 and Apply at 318.
        int x = width - kMargin - kButtonWidth - (help ? pitch : 0) - (apply ? pitch : 0) - pitch;
        AddButton(sheet, IDOK, u"OK", u"OK", x, buttonsTop, BS_DEFPUSHBUTTON, font);
        AddButton(sheet, IDCANCEL, u"Cancel", u"キャンセル", x += pitch, buttonsTop, 0, font);
        // Disabled until a page sends PSM_CHANGED.
        if (apply) EnableWindow(AddButton(sheet, ID_APPLY_NOW, u"&Apply", u"適用(&A)", x += pitch, buttonsTop, 0, font), FALSE);
        if (help) AddButton(sheet, IDHELP, u"Help", u"ヘルプ", x + pitch, buttonsTop, 0, font);
    }
    // The callback finds the strip and the buttons in place, but no page has been made yet.
    if ((header->dwFlags & PSH_USECALLBACK_) && header->pfnCallback != nullptr) header->pfnCallback(sheet, PSCB_INITIALIZED_, 0);
    int start = 0;
    if (header->dwFlags & PSH_USEPSTARTPAGE) {
        // The start page is named by its tab title. Of equal titles the last one wins, and without
        // a match the sheet starts at page 0.
        for (size_t i = 0; i < titles.size(); ++i) {
            if (header->pStartPage != nullptr && titles[i] == header->pStartPage) start = static_cast<int>(i);
        }
    } else if (header->nStartPage < state->pages.size()) {
        start = static_cast<int>(header->nStartPage);
    }
    // When the wanted page refuses, page 0 gets a try. If that fails as well, destroying the
    // window frees the state through WM_NCDESTROY, so `state` must not be used after it.
    if (!Activate(sheet, *state, start) && !Activate(sheet, *state, 0)) {
        DestroyWindow(sheet);
        return nullptr;
    }
    // The keyboard starts at the tab strip, or in a wizard at the page's first control (without
    // one at Next).
    if (GetFocus() == nullptr || !IsDescendant(sheet, GetFocus())) {
        if (wizard) FocusPage(sheet, *state);
        else if (HWND first = FirstDialogControl(sheet)) SetFocus(first);
    }
    return sheet;
}

}  // namespace

// Knows a sheet by its window procedure. That check must come before TurnPage, which takes the
// window's user data for a SheetState, and another dialog may keep something else there. True
// means the key is used up.
bool PropertySheetKey(HWND dialog, const MSG* msg)
{
    return msg->message == WM_KEYDOWN && GetWindowLongPtrW(dialog, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(SheetProc) &&
           TurnPage(dialog, *msg);
}

}  // namespace qvui

using namespace qvui;

QVAPI HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page)
{
    // Accepts structures that end before `pcRefParent`, as callers with the shorter layout pass
    // them.
    if (page == nullptr || page->dwSize < offsetof(PROPSHEETPAGEW, pcRefParent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* handle = new _PSP;
    // Never smaller than the full structure: fields a short one lacks read as zero. A larger
    // `dwSize` keeps the caller's extra data behind the structure.
    const size_t size = std::max<size_t>(page->dwSize, sizeof(PROPSHEETPAGEW));
    handle->bytes.assign(size, 0);
    std::memcpy(handle->bytes.data(), page, page->dwSize);
    return handle;
}

QVAPI BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page)
{
    if (page == nullptr) return FALSE;
    PROPSHEETPAGEW* psp = page->Page();
    // The callback comes before the delete, as `psp` points into the handle's own bytes.
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback != nullptr) psp->pfnCallback(nullptr, PSPCB_RELEASE_, psp);
    delete page;
    return TRUE;
}

// Returns -1 on failure, the window handle for a modeless sheet, and otherwise what the modal loop
// returns once the sheet has ended.
QVAPI INT_PTR PropertySheetW(LPCPROPSHEETHEADERW header)
{
    if (header == nullptr || header->nPages == 0 || header->phpage == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::vector<HPROPSHEETPAGE> pages;
    for (UINT i = 0; i < header->nPages; ++i) {
        if (header->dwFlags & PSH_PROPSHEETPAGE) {
            // Steps by the first page's `dwSize`, not by the size of the type, since the pages may
            // carry extra data. All structures in the array must therefore have the same size.
            auto* psp = reinterpret_cast<LPCPROPSHEETPAGEW>(reinterpret_cast<const BYTE*>(header->ppsp) +
                                                            static_cast<size_t>(i) * header->ppsp->dwSize);
            pages.push_back(CreatePropertySheetPageW(psp));
        } else {
            pages.push_back(header->phpage[i]);
        }
        if (pages.back() == nullptr) {
            for (HPROPSHEETPAGE p : pages) {
                // Only handles made in this loop are destroyed; those passed in through `phpage`
                // stay with the caller.
                if (p != nullptr && (header->dwFlags & PSH_PROPSHEETPAGE)) DestroyPropertySheetPage(p);
            }
            return -1;
        }
    }
    HWND sheet = BuildSheet(header, std::move(pages));
    if (sheet == nullptr) return -1;
    // A modeless sheet is shown here and the call returns at once; a modal one is handed to
    // RunModalDialog with its owner.
    if (header->dwFlags & PSH_MODELESS) {
        ShowWindow(sheet, SW_SHOW);
        return reinterpret_cast<INT_PTR>(sheet);
    }
    HWND owner = header->hwndParent != nullptr && IsWindow(header->hwndParent) ? GetAncestor(header->hwndParent, GA_ROOT) : nullptr;
    return RunModalDialog(sheet, owner);
}
