// The open, save and colour dialogs a person answers on a display when no test has scripted the
// answer: the window system's own simple dialogs, made of its built-in controls. The file
// dialog lists a folder (its subfolders, the files its filter matches, the drives), takes a
// name, and offers the caller's filters; the colour dialog is a grid of colours.
#include <algorithm>
#include <vector>

#include "commdlg.h"
#include "ui.h"

namespace qvui {
namespace {

constexpr int kFolderLabel = 100, kList = 101, kName = 102, kFilter = 103, kFirstColor = 200;

struct FileDialogState {
    bool save = false;
    DWORD flags = 0;
    std::u16string folder;  // ends without a backslash unless it is a drive's root
    std::vector<std::u16string> patterns;  // each filter's patterns, ';' between them
    std::u16string defaultExtension;
    std::u16string chosen;
};

std::u16string Joined(const std::u16string& folder, const std::u16string& name)
{
    return !folder.empty() && folder.back() == u'\\' ? folder + name : folder + u"\\" + name;
}

std::u16string TextOfItem(HWND dialog, int id)
{
    WCHAR text[MAX_PATH] = {};
    GetDlgItemTextW(dialog, id, text, MAX_PATH);
    return text;
}

std::u16string TextOfWindow(HWND window)
{
    WCHAR text[MAX_PATH] = {};
    GetWindowTextW(window, text, MAX_PATH);
    return text;
}

// The folder's subfolders and drives, then the files of the chosen filter.
void ListFolder(HWND dialog, FileDialogState& state)
{
    SetDlgItemTextW(dialog, kFolderLabel, state.folder.c_str());
    const HWND list = GetDlgItem(dialog, kList);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    const std::u16string all = Joined(state.folder, u"*");
    SendMessageW(list, LB_DIR, DDL_DIRECTORY | DDL_EXCLUSIVE | DDL_DRIVES, reinterpret_cast<LPARAM>(all.c_str()));
    const int filter = static_cast<int>(SendDlgItemMessageW(dialog, kFilter, CB_GETCURSEL, 0, 0));
    const std::u16string patterns =
        filter >= 0 && filter < static_cast<int>(state.patterns.size()) ? state.patterns[filter] : u"*";
    for (size_t start = 0; start <= patterns.size();) {
        size_t end = patterns.find(u';', start);
        if (end == std::u16string::npos) end = patterns.size();
        const std::u16string pattern = patterns.substr(start, end - start);
        if (!pattern.empty()) {
            const std::u16string path = Joined(state.folder, pattern);
            SendMessageW(list, LB_DIR, 0, reinterpret_cast<LPARAM>(path.c_str()));
        }
        start = end + 1;
    }
}

// A row of the list: "[name]" a folder, "[-c-]" a drive, anything else a file. Opens a folder or
// drive and answers true; false for a file.
bool EnterRow(HWND dialog, FileDialogState& state, const std::u16string& row)
{
    if (row.size() < 3 || row.front() != u'[' || row.back() != u']') return false;
    const std::u16string inside = row.substr(1, row.size() - 2);
    if (inside.size() == 3 && inside[0] == u'-' && inside[2] == u'-') {
        state.folder = std::u16string(1, static_cast<char16_t>(inside[1] - u'a' + u'A')) + u":\\";
    } else if (inside == u"..") {
        const size_t slash = state.folder.find_last_of(u'\\');
        if (slash != std::u16string::npos) state.folder = state.folder.substr(0, slash == 2 ? 3 : slash);
    } else {
        state.folder = Joined(state.folder, inside);
    }
    ListFolder(dialog, state);
    return true;
}

// OK: a folder's name opens it; a file's name (with the default extension when it has none)
// ends the dialog, if an open dialog's file exists.
void Accept(HWND dialog, FileDialogState& state)
{
    std::u16string name = TextOfItem(dialog, kName);
    if (name.empty()) {
        MessageBeep(0);
        return;
    }
    std::u16string path = name.size() > 1 && name[1] == u':' ? name : Joined(state.folder, name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        state.folder = path;
        SetDlgItemTextW(dialog, kName, u"");
        ListFolder(dialog, state);
        return;
    }
    const size_t slash = path.find_last_of(u'\\');
    if (!state.defaultExtension.empty() && path.find(u'.', slash == std::u16string::npos ? 0 : slash) == std::u16string::npos)
        path += u"." + state.defaultExtension;
    // A name that is not there is told as the system's own dialog tells it; the dialog stays
    // open for another name.
    if (!state.save && (state.flags & OFN_FILEMUSTEXIST) && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const std::u16string missing = path + u"\nファイルが見つかりません。\nファイル名を確認して再実行してください。";
        MessageBoxW(dialog, missing.c_str(), TextOfWindow(dialog).c_str(), MB_OK | MB_ICONEXCLAMATION);
        SetFocus(GetDlgItem(dialog, kName));
        return;
    }
    // Saving over a file that is there asks first; the safe answer (No) is the default, and No
    // leaves the dialog open for another name.
    if (state.save && (state.flags & OFN_OVERWRITEPROMPT) && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        const std::u16string question = path + u" は既に存在します。\n上書きしますか?";
        if (MessageBoxW(dialog, question.c_str(), u"名前を付けて保存の確認", MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) !=
            IDYES) {
            SetFocus(GetDlgItem(dialog, kName));
            return;
        }
    }
    state.chosen = path;
    EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK FileDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_COMMAND) return FALSE;
    auto* state = reinterpret_cast<FileDialogState*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    if (state == nullptr) return FALSE;
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    const HWND list = GetDlgItem(dialog, kList);
    const int row = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
    WCHAR text[MAX_PATH] = {};
    if (row >= 0 && SendMessageW(list, LB_GETTEXTLEN, row, 0) < MAX_PATH) SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text));
    if (id == kList && code == LBN_SELCHANGE && text[0] != u'[') SetDlgItemTextW(dialog, kName, text);
    if (id == kList && code == LBN_DBLCLK && !EnterRow(dialog, *state, text)) Accept(dialog, *state);
    if (id == kFilter && code == CBN_SELCHANGE) ListFolder(dialog, *state);
    // Enter in the list opens the folder or drive highlighted there; any other way OK takes the name.
    if (id == IDOK && code == BN_CLICKED && !(GetFocus() == list && EnterRow(dialog, *state, text))) Accept(dialog, *state);
    if (id == IDCANCEL && code == BN_CLICKED) EndDialog(dialog, IDCANCEL);
    return TRUE;
}

HWND Add(HWND dialog, LPCWSTR kind, LPCWSTR text, DWORD style, RECT at, int id)
{
    HWND control = CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, at.left, at.top, at.right - at.left,
                                   at.bottom - at.top, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                                   nullptr);
    SendMessageW(control, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), 0);
    return control;
}

// A dialog window of `width` by `height` centred on its owner's window (or the screen).
HWND NewDialog(HWND owner, const std::u16string& caption, int width, int height, DLGPROC proc, void* state)
{
    RECT around = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner != nullptr) GetWindowRect(owner, &around);
    const int x = std::max<int>(0, (around.left + around.right - width) / 2);
    const int y = std::max<int>(0, (around.top + around.bottom - height) / 2);
    HWND dialog = CreateWindowExW(0, u"#32770", caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, x, y,
                                  width, height, owner, nullptr, nullptr, nullptr);
    if (dialog == nullptr) return nullptr;
    SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFont(u"MS UI Gothic", 9, FW_NORMAL)), 0);
    SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    return dialog;
}

struct ColorDialogState {
    COLORREF color = 0;
    bool chosen = false;
};

// The grid: six rows of eight colours, from the greys through the hues.
std::vector<COLORREF> GridColors()
{
    static const BYTE levels[] = {0, 64, 128, 192, 255};
    std::vector<COLORREF> colors = {RGB(0, 0, 0),     RGB(64, 64, 64),  RGB(128, 128, 128), RGB(192, 192, 192),
                                    RGB(255, 255, 255), RGB(128, 0, 0), RGB(0, 128, 0),     RGB(0, 0, 128)};
    for (BYTE r : {levels[0], levels[2], levels[4]})
        for (BYTE g : {levels[0], levels[2], levels[4]})
            for (BYTE b : {levels[0], levels[2], levels[4]})
                if (!(r == g && g == b)) colors.push_back(RGB(r, g, b));
    colors.push_back(RGB(255, 192, 0));
    colors.push_back(RGB(255, 128, 192));
    colors.push_back(RGB(128, 64, 0));
    colors.push_back(RGB(0, 192, 255));
    colors.push_back(RGB(192, 255, 128));
    colors.push_back(RGB(64, 0, 128));
    colors.push_back(RGB(255, 255, 192));
    colors.push_back(RGB(192, 224, 255));
    colors.push_back(RGB(224, 192, 255));
    for (COLORREF more : {RGB(64, 128, 128), RGB(128, 128, 64), RGB(255, 64, 64), RGB(64, 64, 255), RGB(64, 192, 64),
                          RGB(192, 128, 64), RGB(128, 192, 192)})
        colors.push_back(more);
    colors.resize(48, RGB(255, 255, 255));
    return colors;
}

INT_PTR CALLBACK ColorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* state = reinterpret_cast<ColorDialogState*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    if (state == nullptr) return FALSE;
    static const auto& colors = *new std::vector<COLORREF>(GridColors());
    if (message == WM_DRAWITEM) {
        // Each swatch in its colour; the chosen one with a double frame.
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        const int index = static_cast<int>(item->CtlID) - kFirstColor;
        if (index < 0 || index >= static_cast<int>(colors.size())) return FALSE;
        RECT r = item->rcItem;
        HBRUSH frame = CreateSolidBrush(RGB(0, 0, 0));
        FillRect(item->hDC, &r, frame);
        const int inset = colors[index] == state->color ? 3 : 1;
        if (inset == 3) {
            RECT white = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
            HBRUSH light = CreateSolidBrush(RGB(255, 255, 255));
            FillRect(item->hDC, &white, light);
            DeleteObject(light);
        }
        RECT inside = {r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
        HBRUSH fill = CreateSolidBrush(colors[index]);
        FillRect(item->hDC, &inside, fill);
        DeleteObject(fill);
        DeleteObject(frame);
        return TRUE;
    }
    if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
    const int id = LOWORD(wParam);
    if (id >= kFirstColor && id < kFirstColor + static_cast<int>(colors.size())) {
        state->color = colors[id - kFirstColor];
        InvalidateRect(dialog, nullptr, FALSE);
    } else if (id == IDOK) {
        state->chosen = true;
        EndDialog(dialog, IDOK);
    } else if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
    }
    return TRUE;
}

}  // namespace

std::u16string AskFileName(const OPENFILENAMEW& ofn, bool save)
{
    FileDialogState state;
    state.save = save;
    state.flags = ofn.Flags;
    if (ofn.lpstrDefExt != nullptr) state.defaultExtension = ofn.lpstrDefExt;
    // The folder to start in: the one given, the one the file named lies in, or the current one.
    std::u16string start = ofn.lpstrInitialDir != nullptr ? ofn.lpstrInitialDir : u"";
    std::u16string name = ofn.lpstrFile != nullptr ? ofn.lpstrFile : u"";
    const size_t slash = name.find_last_of(u'\\');
    if (slash != std::u16string::npos) {
        if (start.empty()) start = name.substr(0, slash == 2 ? 3 : slash);
        name = name.substr(slash + 1);
    }
    if (start.empty()) {
        WCHAR current[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, current);
        start = current;
    }
    state.folder = start;
    const HWND owner = ofn.hwndOwner != nullptr ? GetAncestor(ofn.hwndOwner, GA_ROOT) : nullptr;
    const std::u16string title = ofn.lpstrTitle != nullptr ? ofn.lpstrTitle : save ? u"名前を付けて保存" : u"開く";
    HWND dialog = NewDialog(owner, title, 420, 320, FileDialogProc, &state);
    if (dialog == nullptr) return u"";
    Add(dialog, WC_STATICW, u"", SS_LEFT | SS_NOPREFIX, RECT{10, 8, 410, 24}, kFolderLabel);
    Add(dialog, WC_LISTBOXW, u"", LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, RECT{10, 28, 410, 200}, kList);
    Add(dialog, WC_STATICW, u"ファイル名(&N):", SS_LEFT, RECT{10, 212, 110, 228}, -1);
    HWND edit = Add(dialog, WC_EDITW, name.c_str(), WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, RECT{110, 208, 410, 230}, kName);
    Add(dialog, WC_STATICW, u"ファイルの種類(&T):", SS_LEFT, RECT{10, 242, 110, 258}, -1);
    HWND filter = Add(dialog, WC_COMBOBOXW, u"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, RECT{110, 238, 410, 360}, kFilter);
    for (LPCWSTR f = ofn.lpstrFilter; f != nullptr && *f != 0;) {
        SendMessageW(filter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f));
        f += lstrlenW(f) + 1;
        state.patterns.push_back(f);
        if (*f == 0) break;
        f += lstrlenW(f) + 1;
    }
    const int first = ofn.nFilterIndex > 0 ? static_cast<int>(ofn.nFilterIndex) - 1 : 0;
    SendMessageW(filter, CB_SETCURSEL, std::min(first, std::max(0, static_cast<int>(state.patterns.size()) - 1)), 0);
    Add(dialog, WC_BUTTONW, save ? u"保存(&S)" : u"開く(&O)", BS_DEFPUSHBUTTON | WS_TABSTOP, RECT{230, 268, 315, 292}, IDOK);
    Add(dialog, WC_BUTTONW, u"キャンセル", BS_PUSHBUTTON | WS_TABSTOP, RECT{325, 268, 410, 292}, IDCANCEL);
    ListFolder(dialog, state);
    SetFocus(edit);
    const INT_PTR answer = RunModalDialog(dialog, owner);
    return answer == IDOK ? state.chosen : u"";
}

bool AskColor(const CHOOSECOLORW& cc, COLORREF* color)
{
    ColorDialogState state;
    state.color = (cc.Flags & CC_RGBINIT) ? cc.rgbResult : RGB(0, 0, 0);
    const HWND owner = cc.hwndOwner != nullptr ? GetAncestor(cc.hwndOwner, GA_ROOT) : nullptr;
    constexpr int kSwatch = 26;
    HWND dialog = NewDialog(owner, u"色の設定", 8 * kSwatch + 24, 6 * kSwatch + 56, ColorDialogProc, &state);
    if (dialog == nullptr) return false;
    for (int i = 0; i < 48; ++i) {
        const int x = 12 + (i % 8) * kSwatch, y = 10 + (i / 8) * kSwatch;
        Add(dialog, WC_BUTTONW, u"", BS_OWNERDRAW | WS_TABSTOP, RECT{x, y, x + kSwatch - 4, y + kSwatch - 4}, kFirstColor + i);
    }
    const int buttons = 10 + 6 * kSwatch + 6, right = 12 + 8 * kSwatch - 4;
    Add(dialog, WC_BUTTONW, u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, RECT{right - 170, buttons, right - 90, buttons + 24}, IDOK);
    Add(dialog, WC_BUTTONW, u"キャンセル", BS_PUSHBUTTON | WS_TABSTOP, RECT{right - 80, buttons, right, buttons + 24}, IDCANCEL);
    RunModalDialog(dialog, owner);
    if (state.chosen) *color = state.color;
    return state.chosen;
}

}  // namespace qvui
