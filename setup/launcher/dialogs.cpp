// The agreement and the menu: short procedures over the launcher's state.
#include <cstdlib>
#include <new>
#include <vector>

#include "launcher.h"
#include "res/resource.h"
#include "winuser.h"

namespace launcher {
namespace {

// The two dialog procedures pass each message to small handlers that work on one LauncherState,
// which RunLauncher owns and hands over as the dialog parameter. WM_INITDIALOG stores that pointer
// in the window, and the handlers read it back through StateOf. A dialog answers by the value
// given to EndDialog: a button id, or kChooseLanguage plus a language, on which the caller opens
// the dialog again in that language. On the menu, clicks change the state and RefreshActionBoxes
// derives the boxes from it; Next copies the ticks back into the state before the dialog closes.
constexpr int kLanguageNameLength = 64;

LauncherState& StateOf(HWND window)
{
    // The slot holds the pointer only once WM_INITDIALOG has stored it, so nothing may call this
    // for a window before then.
    return *reinterpret_cast<LauncherState*>(GetWindowLongPtrW(window, DWLP_USER));
}

bool IsChecked(HWND window, int id) { return IsDlgButtonChecked(window, id) == BST_CHECKED; }

// The language list and its group: hidden with fewer than two languages, else every language with a
// title in the order English, Japanese, Chinese, the current one selected.
void FillLanguageList(HWND window, const LauncherState& state, int list, int group)
{
    if (state.languageCount < 2) {
        ShowWindow(GetDlgItem(window, list), SW_HIDE);
        ShowWindow(GetDlgItem(window, group), SW_HIDE);
        return;
    }
    // Positions and languages differ as soon as a title is absent: with English and Chinese only,
    // Chinese is language 2 at position 1. The language number is therefore kept as item data,
    // which ChosenLanguage reads back.
    for (int j = 0; j < kLanguageCount; ++j) {
        if (state.languagePosition[j] < 0) continue;
        WCHAR name[kLanguageNameLength] = {};
        LoadStringW(state.instance, IDS_LANGUAGE_FIRST + j, name, kLanguageNameLength);
        const LRESULT at = SendDlgItemMessageW(window, list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        SendDlgItemMessageW(window, list, CB_SETITEMDATA, at, j);
    }
    const int position = state.language >= 0 && state.language < kLanguageCount
                             ? state.languagePosition[state.language]
                             : -1;
    // languagePosition was counted in this same order, so it is a valid index only while the list
    // keeps its items as added; a sorted combo box would select the wrong one. A position of -1
    // clears the selection.
    SendDlgItemMessageW(window, list, CB_SETCURSEL, position, 0);
}

// The language of the list's selection when it differs from the current one, else -1.
int ChosenLanguage(HWND window, const LauncherState& state, int list)
{
    const LRESULT at = SendDlgItemMessageW(window, list, CB_GETCURSEL, 0, 0);
    if (at == CB_ERR) return -1;
    const int language = static_cast<int>(SendDlgItemMessageW(window, list, CB_GETITEMDATA, at, 0));
    // The command handlers look at the control id and not at the notification code, so this also
    // runs when the list merely opens or gains focus. Answering -1 for the current language keeps
    // the dialog open in those cases.
    if (language < 0 || language >= kLanguageCount || language == state.language) return -1;
    return language;
}

// ---- agreement --------------------------------------------------------------------------------
INT_PTR OnAgreementInit(HWND window, LauncherState& state)
{
    FillLanguageList(window, state, IDC_AGREEMENT_LANGUAGE, IDC_AGREEMENT_LANGUAGE_GROUP);
    CheckDlgButton(window, IDC_AGREE, BST_UNCHECKED);
    CheckDlgButton(window, IDC_DISAGREE, BST_CHECKED);
    // OK starts disabled to match the preset "disagree"; the two radio buttons' commands switch it
    // from here on.
    EnableWindow(GetDlgItem(window, IDOK), FALSE);
    const int language = state.language >= 0 && state.language < kLanguageCount ? state.language : kEnglish;
    LoadLicenceText(window, IDC_LICENCE, state.ini.licencePath[language]);
    return TRUE;
}

void OnAgreementCommand(HWND window, LauncherState& state, int id)
{
    switch (id) {
    case IDOK: EndDialog(window, IDOK); break;
    case IDCANCEL: EndDialog(window, IDCANCEL); break;
    case IDC_AGREEMENT_LANGUAGE: {
        const int language = ChosenLanguage(window, state, IDC_AGREEMENT_LANGUAGE);
        // Chinese, for example, ends the dialog with 0x100 + 2 = 0x102, which Agree turns back
        // into language 2 before it shows the agreement again.
        if (language >= 0) EndDialog(window, kChooseLanguage + language);
        break;
    }
    case IDC_AGREE: EnableWindow(GetDlgItem(window, IDOK), TRUE); break;
    case IDC_DISAGREE: EnableWindow(GetDlgItem(window, IDOK), FALSE); break;
    default: break;
    }
}

// ---- menu -------------------------------------------------------------------------------------
INT_PTR OnMenuInit(HWND window, LauncherState& state)
{
    const int language = state.language >= 0 && state.language < kLanguageCount ? state.language : kEnglish;
    // The title control goes on using this font while the dialog is open, so the handle is parked
    // in the state and RunLauncher deletes it after the dialog has ended.
    state.titleFont = ApplyTitleFont(window, IDC_TITLE, state.ini.titleFont[language]);
    SetDlgItemTextW(window, IDC_TITLE, state.ini.title[language].c_str());
    FillLanguageList(window, state, IDC_MENU_LANGUAGE, IDC_MENU_LANGUAGE_GROUP);
    CheckDlgButton(window, IDC_USB, state.useUsb ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(window, IDC_ETHERNET, state.useUsb ? BST_UNCHECKED : BST_CHECKED);
    RefreshActionBoxes(window);
    return TRUE;
}

void ReadChoices(HWND window, LauncherState& state)
{
    // The same state serves every showing of the menu, so choices of an earlier round must go
    // first. Each branch below sets only its own mode's fields; without the reset, a clean-up
    // chosen once would still be set in a later install round.
    state.chosenPrinterDriver = state.chosenUsbDriver = state.chosenMonitorTool = state.chosenManual =
        state.chosenColourData = state.chosenCleanUp = 0;
    if (state.installMode) {
        state.chosenPrinterDriver = IsChecked(window, IDC_INSTALL_DRIVER);
        state.chosenUsbDriver = IsChecked(window, IDC_INSTALL_USB_DRIVER);
        state.chosenMonitorTool = IsChecked(window, IDC_INSTALL_MONITOR);
        state.chosenManual = IsChecked(window, IDC_INSTALL_MANUAL);
        state.chosenColourData = IsChecked(window, IDC_INSTALL_COLOUR);
    } else {
        state.chosenPrinterDriver = IsChecked(window, IDC_UNINSTALL_DRIVER);
        state.chosenMonitorTool = IsChecked(window, IDC_UNINSTALL_MONITOR);
        state.chosenManual = IsChecked(window, IDC_UNINSTALL_MANUAL);
        state.chosenColourData = IsChecked(window, IDC_UNINSTALL_COLOUR);
        state.chosenCleanUp = IsChecked(window, IDC_CLEAN_UP);
    }
}

void OnMenuCommand(HWND window, LauncherState& state, int id)
{
    switch (id) {
    case IDC_EXIT:
    case IDCANCEL:  // Escape, which the menu answers as its Exit
        EndDialog(window, IDC_EXIT);
        break;
    case IDC_OPEN_MANUAL: EndDialog(window, IDC_OPEN_MANUAL); break;
    case IDC_MENU_LANGUAGE: {
        const int language = ChosenLanguage(window, state, IDC_MENU_LANGUAGE);
        if (language >= 0) EndDialog(window, kChooseLanguage + language);
        break;
    }
    case IDC_USB:
    case IDC_ETHERNET:
        state.useUsb = id == IDC_USB ? 1 : 0;
        CheckDlgButton(window, IDC_USB, state.useUsb ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(window, IDC_ETHERNET, state.useUsb ? BST_UNCHECKED : BST_CHECKED);
        // This recomputes every action box from the state, so ticks the user made by hand before
        // changing the interface are lost.
        RefreshActionBoxes(window);
        break;
    case IDC_INSTALL:
    case IDC_UNINSTALL:
        state.installMode = id == IDC_INSTALL ? 1 : 0;
        RefreshActionBoxes(window);
        break;
    case IDC_INSTALL_DRIVER:
        // The USB driver alone is an alternative to the full printer driver over USB: it is
        // offered only while the printer driver is unticked and Ethernet is not selected. Each
        // click also unticks it, so the two are not chosen together.
        EnableWindow(GetDlgItem(window, IDC_INSTALL_USB_DRIVER),
                     !IsChecked(window, IDC_INSTALL_DRIVER) && !IsChecked(window, IDC_ETHERNET));
        CheckDlgButton(window, IDC_INSTALL_USB_DRIVER, BST_UNCHECKED);
        break;
    case IDC_NEXT:
        // The boxes have to be read while the window still exists; after EndDialog the caller has
        // only the state to go by.
        ReadChoices(window, state);
        EndDialog(window, IDC_NEXT);
        break;
    default: break;
    }
}

// One action box: a disabled box is unchecked, an enabled one checked as its rule says.
void SetBox(HWND window, int id, bool enabled, bool checked)
{
    EnableWindow(GetDlgItem(window, id), enabled ? TRUE : FALSE);
    CheckDlgButton(window, id, enabled && checked ? BST_CHECKED : BST_UNCHECKED);
}

}  // namespace

INT_PTR CALLBACK AgreementDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        // The pointer must be stored before the next line, because StateOf reads it from this
        // slot.
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        return OnAgreementInit(window, StateOf(window));
    case WM_COMMAND: OnAgreementCommand(window, StateOf(window), LOWORD(wParam)); return TRUE;
    case WM_CLOSE: EndDialog(window, IDCANCEL); return TRUE;
    default: return FALSE;
    }
}

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        return OnMenuInit(window, StateOf(window));
    case WM_DRAWITEM:
        if (wParam != IDC_LOGO) return FALSE;
        DrawLogo(window, IDB_LOGO, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_COMMAND: OnMenuCommand(window, StateOf(window), LOWORD(wParam)); return TRUE;
    case WM_CLOSE: EndDialog(window, IDC_EXIT); return TRUE;
    default: return FALSE;
    }
}

void RefreshActionBoxes(HWND menu)
{
    LauncherState& state = StateOf(menu);
    const int k = state.language;
    const LauncherIni& ini = state.ini;
    const bool install = state.installMode != 0;
    // Driver installation is remembered per interface, so switching between USB and Ethernet can
    // change which driver boxes are ticked.
    const bool driverInstalled = state.useUsb ? state.driverInstalledUsb != 0 : state.driverInstalledEthernet != 0;
    CheckDlgButton(menu, IDC_INSTALL, install ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(menu, IDC_UNINSTALL, install ? BST_UNCHECKED : BST_CHECKED);

    // The driver box needs no command to be enabled. It must be set before IDC_INSTALL_USB_DRIVER
    // below, whose rule reads this box's new tick.
    SetBox(menu, IDC_INSTALL_DRIVER, install, !driverInstalled);
    SetBox(menu, IDC_INSTALL_MONITOR, install && HasCommand(ini, 5, k), state.monitorToolPresent == 0);
    SetBox(menu, IDC_INSTALL_MANUAL, install && HasCommand(ini, 7, k), state.manualPresent == 0);
    SetBox(menu, IDC_INSTALL_COLOUR, install && HasCommand(ini, 17, k), state.colourDataPresent == 0);
    SetBox(menu, IDC_INSTALL_USB_DRIVER,
           install && HasCommand(ini, 15, k) && state.useUsb && !IsChecked(menu, IDC_INSTALL_DRIVER), false);

    // The removal boxes mirror the install ones: a component is ticked here when it is present,
    // there when it is absent. Clean-up is never preset.
    SetBox(menu, IDC_UNINSTALL_DRIVER, !install, driverInstalled);
    SetBox(menu, IDC_UNINSTALL_MONITOR, !install && HasCommand(ini, 6, k), state.monitorToolPresent == 1);
    SetBox(menu, IDC_UNINSTALL_MANUAL, !install && HasCommand(ini, 8, k), state.manualPresent == 1);
    SetBox(menu, IDC_UNINSTALL_COLOUR, !install && HasCommand(ini, 18, k), state.colourDataPresent == 1);
    SetBox(menu, IDC_CLEAN_UP, !install && HasCommand(ini, 9, k), false);
}

HFONT ApplyTitleFont(HWND window, int control, const std::u16string& fontText)
{
    if (fontText.empty()) return nullptr;
    const size_t comma = fontText.find(u',');
    const std::u16string heightText = fontText.substr(0, comma);
    const std::u16string face = comma == std::u16string::npos ? std::u16string() : fontText.substr(comma + 1);
    // A decimal number up to the first character that is none; a height that does not fit is none.
    size_t at = heightText.find_first_not_of(u" \t");
    // For "-24,Arial" the sign is taken here and 24 is read below, giving -24, which CreateFontW
    // takes as character height; a positive value means cell height. "12x" stops at the x and
    // gives 12, while "Arial" has no digits and ends as 0, so no font is made.
    bool negative = false;
    if (at != std::u16string::npos && (heightText[at] == u'-' || heightText[at] == u'+')) negative = heightText[at++] == u'-';
    long height = 0;
    while (at != std::u16string::npos && at < heightText.size() && heightText[at] >= u'0' && heightText[at] <= u'9') {
        height = height * 10 + (heightText[at++] - u'0');
        // Checking after each digit keeps the value far from overflowing a long, however many
        // digits follow.
        if (height > 0xFFFF) return nullptr;
    }
    if (height == 0) return nullptr;
    HFONT font = CreateFontW(static_cast<int>(negative ? -height : height), 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                             face.c_str());
    if (font != nullptr) SendDlgItemMessageW(window, control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return font;
}

int LoadLicenceText(HWND window, int control, const std::u16string& path)
{
    // The box is emptied first, so every early return below leaves no text of another licence
    // behind.
    SetDlgItemTextW(window, control, u"");
    if (path.empty()) return 0;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    int loaded = 0;
    const DWORD size = GetFileSize(file, nullptr);
    // A file too large to hold leaves the box empty rather than ending the program.
    std::vector<char> bytes;
    try {
        // The upper limit keeps the size within the int that MultiByteToWideChar takes. A size
        // that is refused or cannot be allocated leaves the vector empty, and the comparison with
        // size below then skips the reading.
        if (size != INVALID_FILE_SIZE && size < 0x7FFFFFFF) bytes.resize(size);
    } catch (const std::bad_alloc&) {
        bytes.clear();
    }
    DWORD got = 0;
    // An empty file counts as loaded with empty text, without a read. Otherwise the read must
    // deliver the full size; a short one leaves the box empty.
    if (size != INVALID_FILE_SIZE && bytes.size() == size &&
        (size == 0 || (ReadFile(file, bytes.data(), size, &got, nullptr) && got == size))) {
        const int length = size == 0 ? 0 : MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes.data(),
                                                                static_cast<int>(size), nullptr, 0);
        // The given byte count includes no terminator, so the converted text has none either; the
        // extra zero element ends the string.
        std::vector<WCHAR> text(static_cast<size_t>(length) + 1, 0);
        if (length > 0)
            MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes.data(), static_cast<int>(size), text.data(), length);
        if (size == 0 || length > 0) {
            SetDlgItemTextW(window, control, text.data());
            loaded = 1;
        }
    }
    CloseHandle(file);
    return loaded;
}

void DrawLogo(HWND window, int bitmap, const DRAWITEMSTRUCT* item)
{
    if (item == nullptr) return;
    LauncherState& state = StateOf(window);
    HBITMAP logo = LoadBitmapW(state.instance, MAKEINTRESOURCEW(bitmap));
    if (logo == nullptr) return;
    HDC memory = CreateCompatibleDC(item->hDC);
    HGDIOBJ previous = SelectObject(memory, logo);
    BITMAP size = {};
    GetObjectW(logo, sizeof(size), &size);
    BitBlt(item->hDC, item->rcItem.left, item->rcItem.top, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a device context, so the previous
    // object goes back first, then the context and the bitmap are released.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(logo);
}

}  // namespace launcher
