/*
 * Gives wizard pages their shared behaviour: which buttons the sheet offers, the messages it shows
 * and how a page's window messages are routed. OnMessage paints the logo and passes other drawing
 * and commands to the page's overridable handlers. ShowReadiness and Refuse act through the parent
 * sheet, so the page must belong to one before they run.
 */
#include "wizardsheet.h"

#include "progress.h"

namespace {

constexpr int kLogoControl = 2001;
constexpr UINT kLogoBitmap = 3001;

}  // namespace

void WizardSheet::UpdateWizardButtons(int next, int back)
{
    // The active index counts from zero, position from one. With three pages, index 2 gives
    // position 3, so Finish is set even when next is 1.
    const int position = GetActiveIndex() + 1, count = GetPageCount();
    DWORD flags = 0;
    if (position > 1 && back == 1) flags |= PSWIZB_BACK;
    if (position == count) flags |= PSWIZB_FINISH;
    else if (next == 1) flags |= PSWIZB_NEXT;
    PostMessageW(m_hWnd, PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

void WizardSheet::ShowTitle(UINT id) { SetTitle(id == 0 ? Caption().c_str() : LoadText(id).c_str()); }

int WizardSheet::ShowMessage(UINT textId, UINT style)
{
    MessageBeep(0xFFFFFFFF);
    return MessageBoxW(m_hWnd, LoadText(textId).c_str(), Caption().c_str(), style);
}

bool WizardPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_DRAWITEM) {
        auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (wParam == kLogoControl) PaintBitmap(item, kLogoBitmap);
        else OnDrawItem(item);
        *result = TRUE;
        return true;
    }
    if (message == WM_COMMAND && OnCommand(LOWORD(wParam), HIWORD(wParam))) {
        *result = 0;
        return true;
    }
    return false;
}

std::u16string WizardPage::ItemText(int id) const
{
    HWND control = GetDlgItem(id);
    int length = GetWindowTextLengthW(control);
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    GetWindowTextW(control, text.data(), length + 1);
    // The reported length can exceed the real text, so the string is cut at its first null.
    text.resize(static_cast<size_t>(lstrlenW(text.c_str())));
    return text;
}

bool WizardPage::ShowReadiness(int text, int hint, UINT welcome, UINT noRights)
{
    constexpr UINT kSpoolerNotActive = 205;
    Sheet()->ShowTitle();
    if (Support().CheckInstallReady() == 1) {
        SetItemText(text, FormatText(welcome, Information().Products()));
        Sheet()->UpdateWizardButtons(1, 0);
        return true;
    }
    int detail = -2;
    SetItemText(text, LoadText(Support().GetLastSetupError(&detail) == ERROR_ACCESS_DENIED ? noRights : kSpoolerNotActive));
    SetItemText(hint, u"");
    // Posted directly because UpdateWizardButtons would still set Finish on a last page.
    PostMessageW(Sheet()->m_hWnd, PSM_SETWIZBUTTONS, 0, 0);
    return false;
}

LRESULT WizardPage::Refuse(UINT textId, int id)
{
    Sheet()->ShowMessage(textId, MB_ICONERROR | MB_SETFOREGROUND);
    // An lParam of 1 makes wParam a window handle; the dialog then moves the focus and its default
    // button together.
    if (id != 0) SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(id)), 1);
    return -1;
}

std::u16string ListSelection(HWND list)
{
    LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (selected < 0) return {};
    LRESULT length = SendMessageW(list, LB_GETTEXTLEN, selected, 0);
    if (length < 0) return {};
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    SendMessageW(list, LB_GETTEXT, selected, reinterpret_cast<LPARAM>(text.data()));
    // Drops the terminator that LB_GETTEXT wrote into the extra element.
    text.resize(static_cast<size_t>(length));
    return text;
}

std::u16string FormatText(UINT id, LPCWSTR argument)
{
    // Only our own strings are formats; the setup information's texts are arguments.
    WCHAR text[2048] = {};
    // A null argument becomes an empty string, so the format receives a valid pointer.
    qv_swprintf(text, 2048, LoadText(id).c_str(), argument != nullptr ? argument : u"");
    return text;
}
