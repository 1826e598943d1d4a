/*
 * Keeps a folder, the files in it that match the patterns and the path text in step across a
 * dialog's controls. Open builds the folder list inside its frame and fills the lists; from then
 * on the owner hands its messages to Message, which sorts them into drive, folder, file and scroll
 * changes. Drive and folder choices both go through ShowFolder, and when it succeeds
 * DirectoryChanged refills the files and FileClicked rewrites the path. folder_ and folderRows_
 * are the shared state: a row number in the folder list is an index into folderRows_, and folder_
 * ends in a backslash only when it is a drive's root.
 */
#include "file_choice.h"

#include "commctrl.h"
#include "common.h"
#include "conversions.h"
#include "main_form.h"
#include "page_controls.h"
#include "startup.h"
#include "winuser.h"

namespace {

constexpr char16_t kViewportClass[] = u"QV4100StatusTool.Frame";
constexpr char16_t kNotReady[] = u"デバイスが準備されていません。";
// The folder list moves 150 twips (10 pixels) per step of its scroll bar.
constexpr int kScrollStep = 10;
// At the bar's end the list has moved 10 x 10 = 100 pixels.
constexpr int kScrollMax = 10;

// Windows' wchar_t is 16 bits wide like char16_t, so a cast is enough and no text is copied.
LPCWSTR W(const char16_t* text)
{
    return reinterpret_cast<LPCWSTR>(text);
}

// Only for a text that lives through the call it is handed to.
LPCWSTR W(const std::u16string& text)
{
    return W(text.c_str());
}

// The caption-less frame that holds the folder list: it clips the list when it moves sideways
// and hands the list's notifications on to the window it lies on.
LRESULT CALLBACK ViewportProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) return SendMessageW(GetParent(window), message, wParam, lParam);
    // wParam is the device context here. Returning 1 tells Windows that the background is done.
    if (message == WM_ERASEBKGND) {
        RECT area = {};
        GetClientRect(window, &area);
        FillRect(reinterpret_cast<HDC>(wParam), &area, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The folder list's own procedure, kept for the keys it does not take itself.
WNDPROC listProc = nullptr;

// Enter opens the highlighted folder as a double click does, instead of pressing the window's
// default button; the arrows only move the highlight.
LRESULT CALLBACK FolderListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The dialog manager asks with the key in wParam before it acts on it. Claiming it for Enter
    // alone leaves Tab and Escape to the dialog.
    if (message == WM_GETDLGCODE && wParam == VK_RETURN)
        return CallWindowProcW(listProc, list, message, wParam, lParam) | DLGC_WANTALLKEYS;
    if (message == WM_KEYDOWN && wParam == VK_RETURN) {
        const int id = GetDlgCtrlID(list);
        // Sent to the frame, whose procedure passes it on, so Enter reaches Message by the same
        // way as a real double click.
        SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(id, LBN_DBLCLK), reinterpret_cast<LPARAM>(list));
        return 0;
    }
    return CallWindowProcW(listProc, list, message, wParam, lParam);
}

void RegisterViewport(HINSTANCE instance)
{
    WNDCLASSEXW viewport = {};
    // A window class can be registered only once per module, and each new owner window comes
    // through here.
    if (GetClassInfoExW(instance, W(kViewportClass), &viewport)) return;
    viewport.cbSize = sizeof viewport;
    viewport.lpfnWndProc = ViewportProc;
    viewport.hInstance = instance;
    viewport.lpszClassName = W(kViewportClass);
    RegisterClassExW(&viewport);
}

bool EndsWithBackslash(const std::u16string& text)
{
    return !text.empty() && text.back() == u'\\';
}

char16_t Upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

}  // namespace

std::u16string ProgramFolderText()
{
    return Common::FromAnsi(Main::ProgramFolder);
}

FileChoice::FileChoice(Ids ids, std::u16string patterns) : ids_(ids), patterns_(std::move(patterns)) {}

void FileChoice::Open(HWND owner, const std::u16string& folder, int folderWidth)
{
    owner_ = owner;
    HWND placeholder = GetDlgItem(owner, ids_.viewport);
    // On a repeated Open for the same window this already is the real frame with its list, so the
    // block below is skipped and only the contents are set up again.
    viewport_ = placeholder;
    if (placeholder != nullptr && GetDlgItem(placeholder, ids_.folder) == nullptr) {
        // The frame takes the place the dialog's script keeps for it.
        RECT place = {};
        GetWindowRect(placeholder, &place);
        // GetWindowRect answers in screen coordinates, while a child window is placed in its
        // parent's client coordinates.
        POINT corners[2] = {{place.left, place.top}, {place.right, place.bottom}};
        ScreenToClient(owner, &corners[0]);
        ScreenToClient(owner, &corners[1]);
        // Must be read before the placeholder is destroyed, as its place among its siblings goes
        // with it. Null means it was the first, and SetWindowPos then puts the frame on top, which
        // is first again.
        const HWND before = GetWindow(placeholder, GW_HWNDPREV);
        DestroyWindow(placeholder);
        const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
        RegisterViewport(instance);
        // The folder list inside the frame is one of the dialog's controls for the keyboard (Tab).
        viewport_ = CreateWindowExW(WS_EX_CONTROLPARENT, W(kViewportClass), W(u""), WS_CHILD | WS_VISIBLE, corners[0].x, corners[0].y,
                                    corners[1].x - corners[0].x, corners[1].y - corners[0].y, owner,
                                    reinterpret_cast<HMENU>(LONG_PTR(ids_.viewport)), instance, nullptr);
        // In the placeholder's place in the tab order too: after the drive list, before the bar.
        SetWindowPos(viewport_, before, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        folderWidth_ = folderWidth > 0 ? folderWidth : corners[1].x - corners[0].x;
        HWND list = CreateWindowExW(0, WC_LISTBOXW, W(u""),
                                    WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY |
                                        LBS_NOINTEGRALHEIGHT,
                                    0, 0, folderWidth_, corners[1].y - corners[0].y, viewport_,
                                    reinterpret_cast<HMENU>(LONG_PTR(ids_.folder)), instance, nullptr);
        // A control created by hand starts with the system font, so it is given the dialog's.
        SendMessageW(list, WM_SETFONT, WPARAM(SendMessageW(owner, WM_GETFONT, 0, 0)), FALSE);
        // The replaced procedure is the list box class's own, the same for each list made here, so
        // the first one kept serves them all.
        const WNDPROC own = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FolderListProc)));
        if (listProc == nullptr) listProc = own;
    }
    PageControls::SetRange(Item(ids_.scroll), 0, kScrollMax);
    // Set before the list is placed, because FolderPlace reads its offset from the bar.
    PageControls::SetPosition(Item(ids_.scroll), 0);
    ScrollDirectoryList();
    DWORD error = 0;
    ShowFolder(folder, error);
    FillDrives();
    FillFiles();
    SetPath(folder_ + u"\\" + SelectedFile());
}

bool FileChoice::Message(UINT message, WPARAM wParam, LPARAM lParam)
{
    // lParam holds the bar's handle, so another scroll bar of the owner falls through and is
    // reported as not handled.
    if (message == WM_HSCROLL && reinterpret_cast<HWND>(lParam) == Item(ids_.scroll)) {
        if (PageControls::MoveBar(Item(ids_.scroll), wParam)) ScrollDirectoryList();
        return true;
    }
    if (message != WM_COMMAND) return false;
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (id == ids_.drive && code == CBN_SELCHANGE) {
        DriveChanged();
        return true;
    }
    // A click or an arrow key only highlights a folder; a double click or Enter opens it.
    if (id == ids_.folder && code == LBN_SELCHANGE) return true;
    if (id == ids_.folder && code == LBN_DBLCLK) {
        const LRESULT row = SendMessageW(GetDlgItem(viewport_, ids_.folder), LB_GETCURSEL, 0, 0);
        // No highlighted row gives -1. The row of the folder already shown has nothing to open,
        // while a row above it leads back up.
        if (row < 0 || size_t(row) >= folderRows_.size() || folderRows_[size_t(row)] == folder_) return true;
        DWORD error = 0;
        if (ShowFolder(folderRows_[size_t(row)], error)) DirectoryChanged();
        return true;
    }
    if (id == ids_.files && code == LBN_SELCHANGE) {
        FileClicked();
        return true;
    }
    return false;
}

void FileChoice::DriveChanged()
{
    HWND drives = Item(ids_.drive);
    const LRESULT row = SendMessageW(drives, CB_GETCURSEL, 0, 0);
    if (row < 0) return;
    const std::u16string text = PageControls::ListText(drives, CB_GETLBTEXTLEN, CB_GETLBTEXT, int(row));
    const size_t bracket = text.find(u'[');
    // "c: [DATA]" is cut at the bracket and trimmed to "c:", which the next step makes "c:\". An
    // entry without a label, "d:", becomes "d:\" at once.
    std::u16string folder = bracket != std::u16string::npos ? PageControls::TrimBlanks(text.substr(0, bracket)) : text + u"\\";
    // "c:" alone names the drive: its root.
    if (folder.size() == 2 && folder[1] == u':') folder += u"\\";
    DWORD error = 0;
    if (ShowFolder(folder, error)) {
        DirectoryChanged();
        return;
    }
    if (error != ERROR_NOT_READY) return;
    Main::ShowBox(owner_, kNotReady, MB_OK | MB_ICONEXCLAMATION);
    // The refused drive is still chosen in the list. Filling it again selects the drive of
    // folder_, which the failed ShowFolder left unchanged.
    FillDrives();
}

void FileChoice::DirectoryChanged()
{
    FillFiles();
    FileClicked();
}

void FileChoice::FileClicked()
{
    // A root such as "c:\" gets no second backslash. With no file selected the path ends after the
    // folder's backslash.
    SetPath(folder_ + (EndsWithBackslash(folder_) ? u"" : u"\\") + SelectedFile());
}

RECT FileChoice::FolderPlace() const
{
    const int value = PageControls::Position(Item(ids_.scroll));
    // The right member is a width, not an edge. With a width of 200 and the bar at 3 the list lies
    // at -30 and is 230 wide, so its right edge stays at 200 while its left part is clipped.
    return RECT{-kScrollStep * value, 0, folderWidth_ + kScrollStep * value, 0};
}

void FileChoice::ScrollDirectoryList()
{
    HWND list = GetDlgItem(viewport_, ids_.folder);
    if (list == nullptr) return;
    RECT frame = {};
    GetClientRect(viewport_, &frame);
    const RECT place = FolderPlace();
    MoveWindow(list, place.left, 0, place.right, frame.bottom, TRUE);
}

bool FileChoice::ShowFolder(const std::u16string& wanted, DWORD& error)
{
    std::u16string folder = wanted;
    // Three characters are the root "c:\", which must keep its backslash.
    while (folder.size() > 3 && EndsWithBackslash(folder))
        folder.pop_back();
    // Only full drive paths pass; a network path or a relative one is refused here, before the
    // list is emptied.
    if (folder.size() < 3 || folder[1] != u':' || folder[2] != u'\\') {
        error = ERROR_INVALID_NAME;
        return false;
    }
    HWND list = GetDlgItem(viewport_, ids_.folder);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    std::vector<std::u16string> rows;
    // The folder's own line: the drive, each folder above it and itself, each a step further in.
    rows.push_back(folder.substr(0, 3));
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(rows.back())));
    std::u16string indent = u"  ";
    // For "c:\a\b" the rows stand for "c:\", "c:\a" and "c:\a\b", and show "c:\", "a" and "b" with
    // the indent growing by two blanks. After the loop the indent is the one for the folders
    // inside.
    for (size_t start = 3; start < folder.size();) {
        size_t end = folder.find(u'\\', start);
        if (end == std::u16string::npos) end = folder.size();
        rows.push_back(folder.substr(0, end));
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(indent + folder.substr(start, end - start))));
        indent += u"  ";
        start = end + 1;
    }
    const size_t ownRow = rows.size() - 1;
    const std::u16string pattern = folder + (EndsWithBackslash(folder) ? u"*" : u"\\*");
    // DDL_EXCLUSIVE limits the listing to folders. ERROR_FILE_NOT_FOUND only means that there was
    // nothing to list, so it does not count as a failure.
    if (SendMessageW(list, LB_DIR, DDL_DIRECTORY | DDL_EXCLUSIVE, reinterpret_cast<LPARAM>(W(pattern))) == LB_ERR &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
        error = GetLastError();
        // The list shows the folder it showed before.
        std::u16string previous;
        // Emptying folder_ during the retry stops the recursion: should the previous folder fail
        // too, the inner call finds nothing to go back to. The caller still gets the first error,
        // since the inner one goes to a variable of its own.
        previous.swap(folder_);
        DWORD ignored = 0;
        if (!previous.empty() && previous != folder && ShowFolder(previous, ignored)) return false;
        folder_ = previous;
        return false;
    }
    // The listing's "[name]" rows become the folders inside this one.
    for (int row = int(rows.size()); row < int(SendMessageW(list, LB_GETCOUNT, 0, 0));) {
        const std::u16string text = PageControls::ListText(list, LB_GETTEXTLEN, LB_GETTEXT, row);
        SendMessageW(list, LB_DELETESTRING, WPARAM(row), 0);
        if (text.size() < 3 || text == u"[..]") continue;
        const std::u16string name = text.substr(1, text.size() - 2);
        SendMessageW(list, LB_INSERTSTRING, WPARAM(row), reinterpret_cast<LPARAM>(W(indent + name)));
        rows.push_back(folder + (EndsWithBackslash(folder) ? u"" : u"\\") + name);
        ++row;
    }
    SendMessageW(list, LB_SETCURSEL, WPARAM(ownRow), 0);
    // Taken over only once the listing has succeeded.
    folderRows_ = rows;
    folder_ = folder;
    return true;
}

void FileChoice::FillDrives()
{
    HWND drives = Item(ids_.drive);
    SendMessageW(drives, CB_RESETCONTENT, 0, 0);
    const DWORD present = GetLogicalDrives();
    int current = -1;
    for (int letter = 0; letter < 26; ++letter) {
        // Bit 0 stands for drive A, bit 1 for B and so on.
        if ((present & (1u << letter)) == 0) continue;
        const char16_t root[] = {char16_t(u'A' + letter), u':', u'\\', 0};
        char16_t label[64] = {};
        std::u16string text = {char16_t(u'a' + letter), u':'};
        // Fails for a drive without a medium, which is then listed by its letter alone.
        if (GetVolumeInformationW(reinterpret_cast<LPCWSTR>(root), reinterpret_cast<LPWSTR>(label), 64, nullptr, nullptr,
                                  nullptr, nullptr, 0) &&
            label[0] != 0)
            text += u" [" + std::u16string(label) + u"]";
        // The row comes from the control's answer, not from a counter, so it is right even in a
        // list that sorts.
        const LRESULT row = SendMessageW(drives, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(text)));
        if (!folder_.empty() && Upper(folder_[0]) == char16_t(u'A' + letter)) current = int(row);
    }
    // With -1, when no listed drive matches folder_, nothing is selected.
    SendMessageW(drives, CB_SETCURSEL, WPARAM(current), 0);
}

void FileChoice::FillFiles()
{
    HWND files = Item(ids_.files);
    SendMessageW(files, LB_RESETCONTENT, 0, 0);
    const std::u16string prefix = folder_ + (EndsWithBackslash(folder_) ? u"" : u"\\");
    // "*.PRF;*.CFG" gives two LB_DIR calls, each adding to the list. Empty pieces are skipped, and
    // start passes the end of the text after the last piece, which ends the loop.
    for (size_t start = 0; start <= patterns_.size();) {
        size_t end = patterns_.find(u';', start);
        if (end == std::u16string::npos) end = patterns_.size();
        if (end > start)
            SendMessageW(files, LB_DIR, DDL_READWRITE,
                         reinterpret_cast<LPARAM>(W(prefix + patterns_.substr(start, end - start))));
        start = end + 1;
    }
    if (SendMessageW(files, LB_GETCOUNT, 0, 0) > 0) SendMessageW(files, LB_SETCURSEL, 0, 0);
}

std::u16string FileChoice::SelectedFile() const
{
    HWND files = Item(ids_.files);
    const LRESULT row = SendMessageW(files, LB_GETCURSEL, 0, 0);
    return row < 0 ? std::u16string() : PageControls::ListText(files, LB_GETTEXTLEN, LB_GETTEXT, int(row));
}

void FileChoice::SetPath(const std::u16string& text)
{
    SetWindowTextW(Item(ids_.path), W(text));
}
