// Message boxes, common dialogs, help and beeps. There is no person at this machine: a scripted
// responder answers what a user would answer and records every question, so tests see what the
// system asked. A message box is still a real modal window with its own loop, so the owner's
// timers and posted messages keep running while it is open.
#include <algorithm>
#include <set>

#include "commdlg.h"
#include "display.h"
#include "image.h"
#include "paint.h"
#include "qvui.h"
#include "ui.h"

namespace qvui {
namespace {

// Timer id shared by ModalStarted, which arms it for a delayed answer, and MessageBoxProc, which
// closes the box when it fires.
constexpr UINT_PTR kAnswerTimer = 0x5155;

// Scripted answers waiting to be used and records of what was asked. Any thread may script or read
// while another sits in a box, so every access holds lock. Answers are taken from the front, one
// per question; records are appended.
struct Responder {
    std::mutex lock;
    std::deque<MessageBoxAnswer> boxAnswers;
    std::vector<MessageBoxRecord> boxes;
    // Separate queues, so a name scripted for a save dialog is never handed to an open dialog.
    std::deque<std::u16string> openFiles, saveFiles;
    std::deque<std::pair<bool, COLORREF>> colors;
    std::vector<CommonDialogRecord> dialogs;
    std::vector<HelpRecord> help;
    int beeps = 0;
    // Message boxes currently in their modal loop. MessageBoxW adds and removes them; ModalStarted
    // looks here to leave other modal windows alone.
    std::set<HWND> openBoxes;
};

Responder& R()
{
    // Allocated once and never deleted, so threads or static destructors still running at exit can
    // use it.
    static auto& responder = *new Responder;
    return responder;
}

// Per thread, so a dialog failing on one thread does not change what CommDlgExtendedError reports
// on another.
thread_local DWORD tCommonDialogError = 0;

struct BoxButton {
    int id;
    LPCWSTR english;
    LPCWSTR japanese;
};

// The order matters twice: it is the left to right order on screen, and MB_DEFMASK counts along it
// to choose the default button.
std::vector<BoxButton> ButtonsOf(UINT type)
{
    const BoxButton ok{IDOK, u"OK", u"OK"}, cancel{IDCANCEL, u"Cancel", u"キャンセル"},
        yes{IDYES, u"&Yes", u"はい(&Y)"}, no{IDNO, u"&No", u"いいえ(&N)"}, abort{IDABORT, u"&Abort", u"中止(&A)"},
        retry{IDRETRY, u"&Retry", u"再試行(&R)"}, ignore{IDIGNORE, u"&Ignore", u"無視(&I)"},
        tryAgain{IDTRYAGAIN, u"&Try Again", u"再実行(&T)"}, cont{IDCONTINUE, u"&Continue", u"続行(&C)"};
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {ok, cancel};
    case MB_ABORTRETRYIGNORE: return {abort, retry, ignore};
    case MB_YESNOCANCEL: return {yes, no, cancel};
    case MB_YESNO: return {yes, no};
    case MB_RETRYCANCEL: return {retry, cancel};
    case MB_CANCELTRYCONTINUE: return {cancel, tryAgain, cont};
    // MB_OK, and any type value not listed above, so a box has at least one button to close it
    // with.
    default: return {ok};
    }
}

// Whatever id reaches EndDialog here becomes the result of RunModalDialog, and so of MessageBoxW.
INT_PTR MessageBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // Buttons send other notifications through WM_COMMAND too; those must not close the box.
        if (HIWORD(wParam) != BN_CLICKED) return TRUE;
        // Escape and the close box ask for Cancel: a box without that button ignores them, but
        // for an OK alone, which they answer (a scripted answer names the box as its sender).
        if (LOWORD(wParam) == IDCANCEL && GetDlgItem(box, IDCANCEL) == nullptr && reinterpret_cast<HWND>(lParam) != box) {
            if (GetDlgItem(box, IDOK) != nullptr) EndDialog(box, IDOK);
            return TRUE;
        }
        EndDialog(box, LOWORD(wParam));
        return TRUE;
    case WM_TIMER:
        if (wParam == kAnswerTimer) {
            // A window timer repeats until killed, so it is stopped before the box ends.
            KillTimer(box, kAnswerTimer);
            // The timer message carries no button, so the answer comes from the user data where
            // ModalStarted left it.
            EndDialog(box, GetWindowLongPtrW(box, GWLP_USERDATA));
        }
        return TRUE;
    default: return FALSE;
    }
}

// The icons the message box types show (IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK).
int IconOf(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return 32513;
    case MB_ICONQUESTION: return 32514;
    case MB_ICONEXCLAMATION: return 32515;
    case MB_ICONASTERISK: return 32516;
    default: return 0;
    }
}

// How a message box's text is laid out: as a label draws it (DrawTextW's line breaks at CR, LF
// and CRLF, words wrapped), no wider than part of the screen.
SIZE MeasureText(HFONT font, const std::u16string& text, LONG widest)
{
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font);
    RECT r = {0, 0, widest, 0};
    // DT_NOPREFIX matches the label's SS_NOPREFIX; without it an ampersand would be left out of
    // the measured width.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    DeleteDC(dc);
    // DT_CALCRECT can widen the rectangle for a single word too long to wrap, so the width is
    // limited again.
    return {std::min(r.right, widest), r.bottom};
}

// A message box laid out as Windows lays it out: icon, text, then the buttons centred below. It
// grows with its text, up to the screen: the text wraps at five eighths of the screen's width,
// and what does not fit the screen's height is cut.
HWND CreateMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, int* defaultId)
{
    // The pitch is the button width plus a 12 pixel gap: 76 + 12 = 88.
    constexpr int kMargin = 24, kButtonWidth = 76, kButtonPitch = 88, kButtonHeight = 23, kBottom = 16;
    std::vector<BoxButton> buttons = ButtonsOf(type);
    const bool japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
    const std::u16string body = text != nullptr ? text : u"";
    const int icon = IconOf(type);
    const int iconSize = icon != 0 ? 32 : 0;
    const LONG screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    HFONT font = DialogFont(u"MS UI Gothic", 9, FW_NORMAL);
    const SIZE textSize = MeasureText(font, body, screenWidth * 5 / 8);
    const int buttonsWidth = static_cast<int>(buttons.size()) * kButtonPitch;
    // With an icon the text starts at 72: the 24 margin, the 32 wide icon and a 16 gap.
    const int textLeft = iconSize ? 72 : kMargin;
    // The wider of text and button row wins. OK and Cancel need 2 * 88 + 40 = 216, so a text 100
    // wide without an icon, needing only 24 + 100 + 24 = 148, still gets 216.
    const int width = std::min<int>(std::max<int>(textLeft + textSize.cx + kMargin, buttonsWidth + 40),
                                    screenWidth - 2 * kFrame);
    const int below = kMargin + kButtonHeight + kBottom;
    const int height = std::min<int>(kMargin + std::max<int>(textSize.cy, iconSize) + below,
                                     screenHeight - kFrame - kCaption - kFrame);
    // When the screen limits the height, the text gives way and the button row keeps its space.
    const int textHeight = std::min<int>(textSize.cy, height - kMargin - below);
    // The label is centred in this area, so short text sits level with the icon: 12 high text
    // beside a 32 high icon starts at 24 + (32 - 12) / 2 = 34.
    const int areaHeight = std::max(textHeight, iconSize);
    const POINT at = CentredOn(owner, {width, height});
    EnsureBuiltInClasses();
    HWND box = CreateWindowExW(WS_EX_DLGMODALFRAME, u"#32770", caption != nullptr ? caption : u"エラー",
                               WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, at.x, at.y, width,
                               height, owner, nullptr, nullptr, nullptr);
    if (box == nullptr) return nullptr;
    // The window is created directly, not from a dialog template, so its dialog procedure has to
    // be attached by hand.
    SetWindowLongPtrW(box, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(MessageBoxProc));
    SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    if (iconSize) {
        HWND picture = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE | SS_ICON, kMargin, kMargin, 32, 32, box,
                                       reinterpret_cast<HMENU>(static_cast<LONG_PTR>(0x14)), nullptr, nullptr);
        SendMessageW(picture, STM_SETICON, reinterpret_cast<WPARAM>(StockIcon(icon)), 0);
    }
    // A message box shows its text as given: an ampersand is no access key.
    HWND label = CreateWindowExW(0, WC_STATICW, body.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, textLeft,
                                 kMargin + (areaHeight - textHeight) / 2, width - textLeft - kMargin / 2, textHeight, box,
                                 reinterpret_cast<HMENU>(static_cast<LONG_PTR>(0xFFFF)), nullptr, nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    // MB_DEFBUTTON2 is 0x100 and shifts down to index 1. An index past the last button falls back
    // to the last: MB_DEFBUTTON3 on a Yes/No box selects No.
    size_t defaultIndex = std::min<size_t>(((type & MB_DEFMASK) >> 8), buttons.size() - 1);
    // Half of the 12 pixel gap goes before the first button, which centres the row. At width 216
    // two buttons start at 26 and 114, and the second ends at 190, leaving 26 on the right as
    // well.
    int x = (width - buttonsWidth) / 2 + 6;
    for (size_t i = 0; i < buttons.size(); ++i, x += kButtonPitch) {
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        HWND b = CreateWindowExW(0, WC_BUTTONW, japanese ? buttons[i].japanese : buttons[i].english, style, x,
                                 height - kBottom - kButtonHeight, kButtonWidth, kButtonHeight, box,
                                 reinterpret_cast<HMENU>(static_cast<LONG_PTR>(buttons[i].id)), nullptr, nullptr);
        SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    }
    *defaultId = buttons[defaultIndex].id;
    SetFocus(GetDlgItem(box, *defaultId));
    return box;
}

}  // namespace

// Chooses the answer for a message box whose modal loop is starting. It relies on MessageBoxW
// having already put the box in openBoxes and its default button id in the user data.
void ModalStarted(HWND window)
{
    Responder& r = R();
    MessageBoxAnswer answer;
    {
        // The lock covers only the choice of an answer; it is released before the message is
        // posted or the timer set.
        std::lock_guard<std::mutex> hold(r.lock);
        if (!r.openBoxes.count(window)) return;
        if (!r.boxAnswers.empty()) {
            answer = r.boxAnswers.front();
            r.boxAnswers.pop_front();
        } else if (DisplayActive()) {
            // On a display a person answers.
            answer.manual = true;
        }
    }
    // A manual answer leaves the box open until something presses a button, as the tests do from a
    // second thread.
    if (answer.manual) return;
    // Button 0 means the default button, whose id MessageBoxW stored in the user data.
    LONG_PTR button = answer.button != 0 ? answer.button : GetWindowLongPtrW(window, GWLP_USERDATA);
    SetWindowLongPtrW(window, GWLP_USERDATA, button);
    // Posted rather than sent, so the box's own loop handles it. The box as lParam lets a scripted
    // IDCANCEL through even on a Yes/No box, which has no such button.
    if (answer.afterMs == 0)
        PostMessageW(window, WM_COMMAND, MAKELONG(button, BN_CLICKED), reinterpret_cast<LPARAM>(window));
    else
        SetTimer(window, kAnswerTimer, answer.afterMs, nullptr);
}

// Nothing to undo here: MessageBoxW itself takes the box out of openBoxes.
void ModalEnded(HWND) {}

// Queues an answer for one box. Answers are used in the order scripted, so nested boxes take
// theirs in the order they open.
void ScriptMessageBox(const MessageBoxAnswer& answer)
{
    std::lock_guard<std::mutex> hold(R().lock);
    R().boxAnswers.push_back(answer);
}

// Returns a copy taken under the lock. A box appears here only after it has closed, since its
// record includes the answer.
std::vector<MessageBoxRecord> MessageBoxes()
{
    std::lock_guard<std::mutex> hold(R().lock);
    return R().boxes;
}

// Queues a name for one dialog. An empty name scripts a cancel: FileDialog consumes it and returns
// FALSE.
void ScriptFileDialog(CommonDialog kind, const std::u16string& file)
{
    std::lock_guard<std::mutex> hold(R().lock);
    (kind == CommonDialog::Save ? R().saveFiles : R().openFiles).push_back(file);
}

// The color counts only when accept is true; a cancelled dialog leaves the caller's color as it
// was.
void ScriptColorDialog(bool accept, COLORREF color)
{
    std::lock_guard<std::mutex> hold(R().lock);
    R().colors.push_back({accept, color});
}

std::vector<CommonDialogRecord> CommonDialogs()
{
    std::lock_guard<std::mutex> hold(R().lock);
    return R().dialogs;
}

std::vector<HelpRecord> HelpCalls()
{
    std::lock_guard<std::mutex> hold(R().lock);
    return R().help;
}

int Beeps()
{
    std::lock_guard<std::mutex> hold(R().lock);
    return R().beeps;
}

// Leaves openBoxes alone, because a box still open removes its own entry when it closes.
void ResetResponder()
{
    {
        std::lock_guard<std::mutex> hold(R().lock);
        R().boxAnswers.clear();
        R().boxes.clear();
        R().openFiles.clear();
        R().saveFiles.clear();
        R().colors.clear();
        R().dialogs.clear();
        R().help.clear();
        R().beeps = 0;
    }
    ClearBroadcasts();
}

}  // namespace qvui

using namespace qvui;

// Builds the box, registers it for ModalStarted, runs its loop and records the question with its
// answer. Returns the id of the chosen button, or 0 if the window could not be created.
QVAPI int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    // A child control given as owner is replaced by its top-level window, and a stale handle
    // counts as no owner. The record below keeps the handle as passed.
    HWND root = owner != nullptr && IsWindow(owner) ? GetAncestor(owner, GA_ROOT) : nullptr;
    int defaultId = IDOK;
    HWND box = CreateMessageBox(root, text, caption, type, &defaultId);
    if (box == nullptr) return 0;
    // Must be set before the modal loop starts, since ModalStarted reads it as the fallback
    // answer.
    SetWindowLongPtrW(box, GWLP_USERDATA, defaultId);
    MessageBoxRecord record;
    record.owner = owner;
    record.caption = caption != nullptr ? caption : u"";
    record.text = text != nullptr ? text : u"";
    record.type = type;
    {
        std::lock_guard<std::mutex> hold(R().lock);
        R().openBoxes.insert(box);
    }
    // Runs without the lock, which is not recursive: timers and messages handled in this loop may
    // beep or open another box.
    const int answer = static_cast<int>(RunModalDialog(box, root));
    record.answer = answer;
    std::lock_guard<std::mutex> hold(R().lock);
    R().openBoxes.erase(box);
    // Appended on closing, so a box opened from within another is recorded before the outer one.
    R().boxes.push_back(record);
    return answer;
}

QVAPI BOOL MessageBeep(UINT)
{
    std::lock_guard<std::mutex> hold(R().lock);
    ++R().beeps;
    return TRUE;
}

QVAPI BOOL WinHelpW(HWND window, LPCWSTR helpFile, UINT command, ULONG_PTR data)
{
    HelpRecord record;
    record.window = window;
    record.file = helpFile != nullptr ? helpFile : u"";
    record.command = command;
    record.data = data;
    // Only for these two commands is data read as a pointer to an array; otherwise it is kept as a
    // plain value. The array 101, 5001, 102, 5002, 0 is recorded flat as its first four numbers.
    if ((command == HELP_WM_HELP || command == HELP_CONTEXTMENU) && data != 0) {
        // The pairs of control id and context id, ended by a zero control id.
        const DWORD* pairs = reinterpret_cast<const DWORD*>(data);
        for (size_t i = 0; pairs[i] != 0 && i < 2 * 1024; i += 2) {
            record.ids.push_back(pairs[i]);
            record.ids.push_back(pairs[i + 1]);
        }
    }
    std::lock_guard<std::mutex> hold(R().lock);
    R().help.push_back(record);
    return TRUE;
}

namespace {

// Common body of the open and save dialogs. It returns FALSE both for a cancel and for a failure;
// the thread's error code, 0 after a cancel, tells them apart.
BOOL FileDialog(LPOPENFILENAMEW ofn, CommonDialog kind)
{
    tCommonDialogError = 0;
    if (ofn == nullptr || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
        tCommonDialogError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    CommonDialogRecord record;
    record.kind = kind;
    record.owner = ofn->hwndOwner;
    record.title = ofn->lpstrTitle != nullptr ? ofn->lpstrTitle : u"";
    // The filter is a run of terminated strings closed by an empty one. "Text", "*.txt", "All",
    // "*.*" is recorded as Text|*.txt|All|*.*.
    for (LPCWSTR f = ofn->lpstrFilter; f != nullptr && *f != 0; f += lstrlenW(f) + 1) {
        if (!record.filter.empty()) record.filter += u'|';
        record.filter += f;
    }
    std::u16string file;
    bool scripted = false;
    {
        std::lock_guard<std::mutex> hold(R().lock);
        auto& script = kind == CommonDialog::Save ? R().saveFiles : R().openFiles;
        if (!script.empty()) {
            file = script.front();
            script.pop_front();
            scripted = true;
        }
    }
    // Unscripted on a display, the user chooses.
    if (!scripted && DisplayActive()) file = AskFileName(*ofn, kind == CommonDialog::Save);
    BOOL accepted = FALSE;
    if (!file.empty()) {
        // nMaxFile must also hold the terminator: a name of 10 characters needs at least 11.
        if (ofn->lpstrFile == nullptr || ofn->nMaxFile <= file.size()) {
            tCommonDialogError = FNERR_BUFFERTOOSMALL;
            // The start of the buffer receives the size needed, terminator included, so the caller
            // can retry with a larger one.
            if (ofn->lpstrFile != nullptr && ofn->nMaxFile >= 2) *reinterpret_cast<WORD*>(ofn->lpstrFile) = static_cast<WORD>(file.size() + 1);
        } else {
            lstrcpynW(ofn->lpstrFile, file.c_str(), static_cast<int>(ofn->nMaxFile));
            size_t slash = file.find_last_of(u"\\/");
            size_t name = slash == std::u16string::npos ? 0 : slash + 1;
            size_t dot = file.find_last_of(u'.');
            ofn->nFileOffset = static_cast<WORD>(name);
            // For C:\docs\a.txt the name starts at 8 and the extension at 10. A dot in a folder
            // name or at the start of the file name does not count; the offset then points at the
            // terminator.
            ofn->nFileExtension = static_cast<WORD>(dot != std::u16string::npos && dot > name ? dot + 1 : file.size());
            if (ofn->lpstrFileTitle != nullptr && ofn->nMaxFileTitle > 0)
                lstrcpynW(ofn->lpstrFileTitle, file.c_str() + name, static_cast<int>(ofn->nMaxFileTitle));
            accepted = TRUE;
        }
    }
    // Cancelled and failed requests are recorded too, with an empty file; only a wrong structure
    // size returns before this.
    record.accepted = accepted;
    record.file = accepted ? file : u"";
    std::lock_guard<std::mutex> hold(R().lock);
    R().dialogs.push_back(record);
    return accepted;
}

}  // namespace

QVAPI BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) { return FileDialog(ofn, CommonDialog::Open); }
QVAPI BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return FileDialog(ofn, CommonDialog::Save); }

// Takes a scripted color first, then asks on a display, and otherwise counts as cancelled.
QVAPI BOOL ChooseColorW(LPCHOOSECOLORW cc)
{
    tCommonDialogError = 0;
    if (cc == nullptr || cc->lStructSize != sizeof(CHOOSECOLORW)) {
        tCommonDialogError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    std::pair<bool, COLORREF> answer{false, 0};
    bool scripted = false;
    {
        std::lock_guard<std::mutex> hold(R().lock);
        if (!R().colors.empty()) {
            answer = R().colors.front();
            R().colors.pop_front();
            scripted = true;
        }
    }
    if (!scripted && DisplayActive()) answer.first = AskColor(*cc, &answer.second);
    // rgbResult is written only on acceptance, so a cancel keeps the caller's color.
    if (answer.first) cc->rgbResult = answer.second;
    CommonDialogRecord record;
    record.kind = CommonDialog::Color;
    record.owner = cc->hwndOwner;
    record.accepted = answer.first;
    record.color = answer.first ? answer.second : 0;
    std::lock_guard<std::mutex> hold(R().lock);
    R().dialogs.push_back(record);
    return answer.first;
}

// Reports on this thread's latest file or color dialog, as each of them clears the code when it
// starts.
QVAPI DWORD CommDlgExtendedError(void) { return tCommonDialogError; }
