#include "main_form.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "commctrl.h"
#include "common.h"
#include "conversions.h"
#include "error_table.h"
#include "page_controls.h"
#include "profile.h"
#include "qvpicture.h"
#include "res/printer_select.h"
#include "res/resource.h"
#include "scan.h"
#include "shellapi.h"
#include "startup.h"
#include "status_display.h"
#include "status_poll.h"
#include "tab_data.h"
#include "tab_units.h"
#include "winnls.h"
#include "winuser.h"

#ifndef WM_ENDSESSION
#define WM_ENDSESSION 0x0016
#endif

namespace Main {

INT16 SelectingPrinter = 0;
INT16 EndFlag = 0;
INT16 TrayIconAdded = 0;
INT16 TrayMenuOpen = 0;
INT16 PollTicks = 0;
DrawnStatusRecord DrawnStatus;
HWND MainWindow = nullptr;
HWND TrayWindow = nullptr;
void (*BeforeReadingApart)() = nullptr;

namespace {

constexpr char16_t kLibraryMissing[] = u"DU Rore Zadurovが見つかりません。処理を終了します。";
constexpr UINT kWaitTimer = 3;
// Runs what the user asked for while the printer was read apart from the window.
constexpr UINT kWaitingTimer = 5;

const char16_t* const kTabCaptions[kTabs] = {u"状態表示",     u"プリンター設定", u"再転写設定",   u"反り矯正設定",
                                             u"メディア設定", u"プロパティ",     u"ラミネーター", u"プリンター選択",
                                             u"ロック",       u"その他"};
// The controls of tab 0, which lie on the window itself.
const int kStatusControls[] = {
    IDC_LABEL0_9_0, IDC_COMBO0,     IDC_CMD0_2,      IDC_FRAME0_0,   IDC_LABEL0_1,   IDC_PIC0_4,
    IDC_LABEL0_6,   IDC_PIC0_5,     IDC_WEBBROWSER1, IDC_PIC0_0,     IDC_FRAME0_1,   IDC_FRAME0_2,
    IDC_LABEL0_2,   IDC_FRAME0_3,   IDC_PIC0_1,      IDC_LABEL0_3_0, IDC_LABEL0_3_1, IDC_LABEL0_3_2,
    IDC_FRAME0_4,   IDC_PIC0_2,     IDC_LABEL0_4_0,  IDC_LABEL0_4_1, IDC_LABEL0_4_2, IDC_FRAME0_5,
    IDC_PIC0_3,     IDC_LABEL0_5_0, IDC_LABEL0_5_1,  IDC_FRAME0_6,   IDC_LABEL0_7,   IDC_FRAME0_7,
    IDC_LABEL0_8,   IDC_CMD0_1,     IDC_LABEL0_9_1,  IDC_COMBO2_0,   IDC_LABEL0_9_2, IDC_COMBO2_1};

HINSTANCE instanceHandle = nullptr;
HWND pages[kTabs] = {};
HMENU menu1 = nullptr;
NOTIFYICONDATAA trayRecord = {};
bool timer1Enabled = false;
bool ended = false;
// What the user asked for while they ran follows them, as the queue would have run it after a
// wait on the window's thread: a tab chosen (its page shows at once, its refresh waits), the
// choices made on the pages and the clicks on buttons that act (or on the tray menu), each in
// their order, and the last click on the tray icon.
bool tabChangeWaiting = false;
LPARAM trayClickWaiting = 0;
struct WaitingCommand {
    HWND target = nullptr;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    // A printer list's choice: the row chosen, by its text (the reads may write the list anew).
    bool listChoice = false;
    std::u16string row = {};
};
std::vector<WaitingCommand> commandsWaiting;
std::vector<WaitingCommand> pageChoicesWaiting;
// A close confirmed during the reads saves the settings once they have ended: they write the
// printer list and the connection that the settings take.
bool saveWhenReadsEnd = false;
// A user's action (a tab's buttons, the search) under way on the window's thread.
int userActions = 0;
// The refresh of the tab just chosen reads the printer; the tab is arranged after it.
bool refreshingTab = false;
struct UserAction {
    UserAction() { ++userActions; }
    ~UserAction() { --userActions; }
    UserAction(const UserAction&) = delete;
    UserAction& operator=(const UserAction&) = delete;
};
// Beyond this many, a page's choices (or clicks) made during one wait are let go (a person does
// not make them; a key held down does).
constexpr size_t kMostPageChoicesWaiting = 64;

HWND Item(int id)
{
    return GetDlgItem(MainWindow, id);
}

// The dialog template of tab `tab`'s page.
int PageTemplate(int tab)
{
    static constexpr int kTemplates[kTabs] = {0, IDD_PAGE_CONDITION, IDD_PAGE_RETRANSFER, IDD_PAGE_FIX, IDD_PAGE_MEDIA,
                                              IDD_PAGE_PROPERTY, IDD_PAGE_LAMINATOR, IDD_PAGE_SELECT, IDD_PAGE_LOCK,
                                              IDD_PAGE_OTHER};
    return kTemplates[tab];
}

void EnableTimer1(bool enabled)
{
    if (MainWindow == nullptr) return;
    timer1Enabled = enabled;
    if (enabled)
        SetTimer(MainWindow, kTimer1, 200, nullptr);
    else
        KillTimer(MainWindow, kTimer1);
}

// The window's procedures under way on its thread. A poll's tick that finds another one under
// it came inside the modal loop of something that procedure started (a question or message box, a
// sub-dialog, the tray menu): waited for there, the poll's reads would hold that loop open, and
// what follows it, until the printer answers, with no sign and no Cancel.
int proceduresUnderWay = 0;
struct InProcedure {
    InProcedure() { ++proceduresUnderWay; }
    ~InProcedure() { --proceduresUnderWay; }
    InProcedure(const InProcedure&) = delete;
    InProcedure& operator=(const InProcedure&) = delete;
};

void PollInto()
{
    Common::PollStatus(Common::LastStatusCode, Common::LastStatusDetail);
}

// A failure to call a library inside a handler leaves the values as they are.
template <typename Call>
void Guarded(Call&& call)
{
    try {
        call();
    } catch (const LibraryError&) {
    }
}

void SaveSettings()
{
    PROFILE::WritePrinterSetting();
    PROFILE::WriteRegisteredAddresses();
}

// The work apart from the window: the window's thread waits for it in ReadApart or WaitApart;
// a wait cancelled leaves it to end alone, so that it holds its own share of the job.
struct ApartJob {
    std::function<void()> work;
    DWORD windowThread = 0;
    std::atomic<bool> done{false};
    std::atomic<bool> cancelled{false};
};
// Threads of work apart from the window that have not ended, those of a cancelled wait included;
// and the window's own loops that wait for such work.
std::atomic<int> threadsApart{0};
int apartLoops = 0;
// Posted to the window's thread when a work apart has ended.
constexpr UINT kApartEnded = WM_APP + 7;

bool ReadingApart()
{
    return apartLoops > 0 || threadsApart > 0;
}

DWORD WINAPI RunApart(LPVOID parameter)
{
    const std::unique_ptr<std::shared_ptr<ApartJob>> held(static_cast<std::shared_ptr<ApartJob>*>(parameter));
    ApartJob& job = **held;
    {
        // Until it has ended, a cancelled work still holds off the poll and every other printer
        // operation: they would run on the printer and the values it is using.
        const Common::PauseMark mark;
        Common::WorkApartFromWindow(&job.cancelled);
        if (BeforeReadingApart != nullptr) BeforeReadingApart();
        // A wait cancelled before its work began leaves the printer unasked.
        if (!job.cancelled) job.work();
    }
    job.done = true;
    --threadsApart;
    // Wakes the window's thread from its wait for a message: by the thread, since the window
    // may have gone meanwhile.
    PostThreadMessageW(job.windowThread, kApartEnded, 0, 0);
    return 0;
}

// The printer as the window's thread knew it when it last handed the printer to work apart: a
// button that acts while that work runs asks its question on it, never on the list and the
// connection that the work may be writing meanwhile (whether they still hold is asked once the
// work has ended).
struct KnownPrinter {
    Common::PrinterIdentity identity;
    INT16 count = 0;
    bool unanswered = false;
} knownPrinter;

// Nullptr when no thread could be made. No other work runs apart meanwhile.
HANDLE StartApart(const std::shared_ptr<ApartJob>& job)
{
    knownPrinter = {Common::CurrentPrinter(), Common::PrinterCount, Common::PrinterUnanswered};
    ++threadsApart;
    auto* share = new std::shared_ptr<ApartJob>(job);
    HANDLE thread = CreateThread(nullptr, 0, RunApart, share, 0, nullptr);
    if (thread == nullptr) {
        --threadsApart;
        delete share;
    }
    return thread;
}

// What the user asked for while the printer was worked apart from the window runs once no such
// work is left.
void ScheduleWaiting()
{
    const bool waiting =
        tabChangeWaiting || !pageChoicesWaiting.empty() || !commandsWaiting.empty() || trayClickWaiting != 0;
    if (waiting && !ended && MainWindow != nullptr) SetTimer(MainWindow, kWaitingTimer, 10, nullptr);
}

// Pumps the window's messages until `done` or the program's end; false at the end.
template <typename Done>
bool PumpUntil(Done&& done)
{
    for (;;) {
        Common::Host().PumpMessages();
        if (ended) return false;
        if (done()) return true;
        Common::Host().WaitForMessage();
    }
}

// The sign of a wait the user started: the wait pointer and, past a second, IDD_WAIT saying what
// the window waits for, with its Cancel; at once, with WaitForm's own words, for a busy printer.
constexpr UINT kSignTimer = 6;
constexpr DWORD kSignDelayMs = 1000;
HWND signWindow = nullptr;
bool waitCancelled = false;
int waitsUnderWay = 0;

void DropKeptClicks();

INT_PTR CALLBACK SignProc(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if ((message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE) {
        // The clicks kept for after the reads are cancelled with the wait they were waiting for.
        if (waitsUnderWay > 0)
            waitCancelled = true;
        DropKeptClicks();
        return TRUE;
    }
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

class WaitSign {
public:
    explicit WaitSign(const char16_t* what)
        : what_(what), start_(GetTickCount64()), pointer_(SetCursor(LoadCursorW(nullptr, IDC_WAIT)))
    {
        waitCancelled = false;
        ++waitsUnderWay;
        // Wakes the wait now and then, so that the window comes when it is due.
        SetTimer(MainWindow, kSignTimer, kSignDelayMs / 5, nullptr);
    }
    ~WaitSign()
    {
        if (MainWindow != nullptr) KillTimer(MainWindow, kSignTimer);
        if (signWindow != nullptr && IsWindow(signWindow)) DestroyWindow(signWindow);
        signWindow = nullptr;
        --waitsUnderWay;
        SetCursor(pointer_);
    }
    WaitSign(const WaitSign&) = delete;
    WaitSign& operator=(const WaitSign&) = delete;
    void Show(bool busy)
    {
        if (!busy && GetTickCount64() - start_ < kSignDelayMs) return;
        Open(busy ? nullptr : what_);
    }
    // A Cancel that came during a step not to be cut short: the window shows at once why the wait
    // goes on, and its Cancel, taken already, is no longer offered.
    void Tell(const char16_t* notice)
    {
        Open(nullptr);
        if (signWindow == nullptr) return;
        SetDlgItemTextW(signWindow, IDC_WAIT_LABEL1, reinterpret_cast<LPCWSTR>(notice));
        EnableWindow(GetDlgItem(signWindow, IDCANCEL), FALSE);
    }

private:
    // `line` nullptr: WaitForm's own words.
    void Open(const char16_t* line)
    {
        if (signWindow != nullptr || MainWindow == nullptr) return;
        signWindow = CreateDialogParamW(instanceHandle, MAKEINTRESOURCEW(IDD_WAIT), MainWindow, SignProc, 0);
        if (signWindow == nullptr) return;
        if (line != nullptr) SetDlgItemTextW(signWindow, IDC_WAIT_LABEL1, reinterpret_cast<LPCWSTR>(line));
        ShowWindow(signWindow, SW_SHOW);
    }

    const char16_t* what_;
    ULONGLONG start_;
    HCURSOR pointer_;
};

constexpr char16_t kWaitingForPrinter[] = u"プリンターの応答を待っています。";

// A click on a button that acts, made while the printer is read apart from the window, is kept
// to run once the reads have ended, in its order with the others; it is answered at once: the
// sign that the window waits for the printer, with its Cancel (which lets the kept clicks go).
void KeepClick(const WaitingCommand& click)
{
    if (commandsWaiting.size() < kMostPageChoicesWaiting) commandsWaiting.push_back(click);
    if (signWindow != nullptr || MainWindow == nullptr) return;
    signWindow = CreateDialogParamW(instanceHandle, MAKEINTRESOURCEW(IDD_WAIT), MainWindow, SignProc, 0);
    if (signWindow == nullptr) return;
    SetDlgItemTextW(signWindow, IDC_WAIT_LABEL1, reinterpret_cast<LPCWSTR>(kWaitingForPrinter));
    ShowWindow(signWindow, SW_SHOW);
}

// The kept clicks' own sign, when no wait of an action holds it.
void CloseKeptSign()
{
    if (waitsUnderWay > 0 || signWindow == nullptr) return;
    if (IsWindow(signWindow)) DestroyWindow(signWindow);
    signWindow = nullptr;
}

void DropKeptClicks()
{
    commandsWaiting.clear();
    CloseKeptSign();
}

}  // namespace

// The printer's reads wait on a device or the network (a printer that went away, or one slow to
// answer, keeps the host waiting until its time is up): they run on a thread of their own while
// the window goes on painting and answering, once the work apart already under way has ended
// (both would use the printer and its values). The pause holds meanwhile the poll, the change of
// tab and the buttons that act, as during the reads' own pauses; the reads touch no window, and
// the window's pages act on none of the values they write (PageProc keeps their choices until
// the reads have ended). A program ended meanwhile (its window closed, the session's end) only
// waits for the reads to end. False when the program has ended.
bool ReadApart(const std::function<void()>& reads)
{
    const Common::PauseMark mark;
    ++apartLoops;
    bool running = PumpUntil([] { return threadsApart == 0; });
    HANDLE thread = nullptr;
    if (running) {
        auto job = std::make_shared<ApartJob>();
        // The reads are waited for to their end: they may use what the caller holds.
        job->work = [&reads] { reads(); };
        job->windowThread = GetCurrentThreadId();
        thread = StartApart(job);
        if (thread == nullptr)
            reads();
        else
            running = PumpUntil([&job] { return job->done.load(); });
    }
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    --apartLoops;
    ScheduleWaiting();
    return running && !ended;
}

WaitEnd WaitApart(const char16_t* what, std::function<void()> work)
{
    const Common::PauseMark mark;
    auto job = std::make_shared<ApartJob>();
    job->work = std::move(work);
    job->windowThread = GetCurrentThreadId();
    ++apartLoops;
    HANDLE thread = nullptr;
    WaitEnd end = WaitEnd::Done;
    {
        WaitSign sign(what);
        for (;;) {
            Common::Host().PumpMessages();
            if (ended) {
                end = WaitEnd::Ended;
                break;
            }
            if (waitCancelled) {
                // Marked before the step's notice is read: a step not to be cut short either sees
                // the Cancel and does not begin, or is seen here and runs to its end.
                job->cancelled = true;
                waitCancelled = false;
                if (const char16_t* notice = Common::UncutStepNotice) {
                    sign.Tell(notice);
                } else {
                    end = WaitEnd::Cancelled;
                    break;
                }
            }
            if (thread == nullptr && threadsApart == 0) {
                thread = StartApart(job);
                if (thread == nullptr) {
                    job->work();
                    job->done = true;
                }
            }
            if (job->done) break;
            sign.Show(Common::WaitingForIdle);
            Common::Host().WaitForMessage();
        }
    }
    // Cancelled, the work ends alone and writes nothing more.
    if (end != WaitEnd::Done) job->cancelled = true;
    if (thread != nullptr) CloseHandle(thread);
    --apartLoops;
    ScheduleWaiting();
    return end;
}

namespace {

// The reads before a tab shows the printer's values: identification, status, the tab's data.
void RefreshReads()
{
    Guarded([] {
        Printer_Property::IdentifyPrinter();
        PollInto();
        Common::ReadTabData();
    });
}

bool RefreshSequence()
{
    return ReadApart(RefreshReads);
}

void ShowPage(int tab);

// The refresh of the tray's open actions and of the start: identification, poll, the tab's data
// read and tab 0 drawn; the reads apart from the window. False when the program ended meanwhile.
bool OpenOnTab(int tab)
{
    Common::RetryOnBusy = 1;
    // The tab first: the reads take the tab shown. A tab already chosen is not chosen again: that
    // would scroll its strip back from where the user scrolled it.
    if (SelectedTab() != tab || ShownTab != tab) SelectTab(tab);
    const bool read = ReadApart([] {
        Guarded([] {
            Printer_Property::IdentifyPrinter();
            PollInto();
        });
        Guarded([] { Common::ReadTabData(); });
    });
    if (!read) return false;
    // Another tab chosen during the reads shows its own values once they have ended.
    if (tabChangeWaiting) return true;
    Status_Display::ShowStatus();
    RecordDrawnStatus();
    if (tab == 7) {
        // Drawn, tab 0's controls are hidden again behind the printer selection.
        ShowPage(7);
        PrinterSelect::ShowSettings();
    }
    return true;
}

bool OpenOnStatusTab()
{
    return OpenOnTab(0);
}

void MakeCurrent(int index)
{
    if (index < 0 || index >= int(Common::Printers.size())) return;
    const PrinterListEntry& entry = Common::Printers[size_t(index)];
    if (entry.Kind == kPrinterKindUsb) {
        Common::ConnectionKind = Common::kConnectionUsb;
        Common::CurrentUsbAddress = {entry.HostAdapter, entry.DeviceIndex};
    } else {
        Common::ConnectionKind = Common::kConnectionNet;
        if (Common::CurrentNetIsIPv6) {
            for (int i = 0; i < 16; ++i)
                Common::CurrentNetAddress[i] = entry.IPv6[i];
        } else {
            for (int i = 0; i < 4; ++i)
                Common::CurrentNetAddress[i] = entry.IPv4[i];
        }
    }
    CurrentPrinterName = entry.DisplayName;
}

void FillCombo(int id, const std::vector<std::string>& rows)
{
    HWND list = Item(id);
    if (list == nullptr) return;
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const std::string& row : rows) {
        const std::u16string text = Common::FromAnsi(row);
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
}

void SelectRow(int id, int row)
{
    SendMessageW(Item(id), CB_SETCURSEL, WPARAM(row), 0);
}

void ShowPage(int tab)
{
    for (int id : kStatusControls) {
        // The laminator's picture stays hidden while the tab shows no laminator.
        const bool hidden = id == IDC_PIC0_5 && Status_Display::LaminatorPicture.empty();
        ShowWindow(Item(id), tab == 0 && !hidden ? SW_SHOW : SW_HIDE);
    }
    for (int t = 1; t < kTabs; ++t)
        ShowWindow(pages[t], t == tab ? SW_SHOW : SW_HIDE);
}

void ShowChosenTab()
{
    ShownTab = INT16(SelectedTab());
    ShowPage(ShownTab);
    TabChanged();
    EnableTimer1(true);
}

void EndProgram()
{
    if (ended) return;
    ended = true;
    RemoveTrayIcon();
    KillTimer(MainWindow, kTimer1);
    KillTimer(MainWindow, kTimer2);
    KillTimer(MainWindow, kShowRequestTimer);
    Common::SetWindowHost(nullptr);
    Status_Display::ReleasePictures();
    HWND window = MainWindow;
    MainWindow = nullptr;
    DestroyWindow(window);
    ReleaseInstance();
    PostQuitMessage(0);
}

void ConfirmExit(bool byUser)
{
    if (byUser) {
        if (ShowBox(MainWindow, u"プログラムを終了します。", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
        RemoveTrayIcon();
        WaitFlag = 0;
        if (ReadingApart())
            saveWhenReadsEnd = true;
        else
            SaveSettings();
    }
    EndProgram();
}

void ShowWaitFormModal();
void FinishPollApart();

// "設定" and "表示" of the tab shown, the status tab's "更新" and "初期化", the selection tab's
// "検索" and "時刻同期", and the maintenance tab's "実行" and "開始", clicked while only the poll or
// the reads of a change of tab work apart from the window, ask their question (if any) at once;
// the printer's work they start waits for those reads (with the wait's sign and its Cancel),
// instead of the click waiting unseen for a printer slow to answer.
bool ActsAtOnce(HWND target, WPARAM wParam)
{
    if (HIWORD(wParam) != BN_CLICKED || !ReadingApart() || waitsUnderWay > 0 || userActions > 0 || tabChangeWaiting)
        return false;
    const int id = LOWORD(wParam);
    // Without a printer known as the reads began (a search under way), whether there is one to
    // ask about is known only once they have ended: a click that needs one is kept for then.
    if (knownPrinter.count == 0 && id != IDC_CMD0_2 && id != IDC_COMMAND7_1) return false;
    if (id == IDC_CMD0_1 || id == IDC_CMD0_2) return target == MainWindow && ShownTab == 0;
    if (id == IDC_COMMAND7_1 || id == IDC_COMMAND7_3) return ShownTab == 7 && target == pages[7];
    // The maintenance tab's test print and download, once the tab has been arranged after its
    // refresh: the test print takes the side its options show, which the arrangement sets.
    if (id == IDC_CMD6_0 || id == IDC_CMD6_2) return ShownTab == 9 && target == pages[9] && !refreshingTab;
    return (id == IDC_CMD_SET || id == IDC_CMD_SHOW) && ShownTab > 0 && ShownTab < kTabs && target == pages[ShownTab];
}

// A combo box's word that it took or lost the focus tells where the focus is now: the page takes
// it at once. Kept for after the reads it could come when the focus has moved on (to a question
// opened meanwhile), after the word of that move, and the printer list's hold on the poll while
// it has the focus would outlast the focus.
bool TellsFocus(WPARAM wParam, LPARAM lParam)
{
    return (HIWORD(wParam) == CBN_SETFOCUS || HIWORD(wParam) == CBN_KILLFOCUS) &&
           PageControls::ClassName(reinterpret_cast<HWND>(lParam)) == u"ComboBox";
}

// Both printer lists show the current printer.
void ShowCurrentPrinter()
{
    SelectingPrinter = -1;
    SelectRow(IDC_COMBO0, CurrentPrinterIndex);
    PrinterSelect::SelectListRow(CurrentPrinterIndex);
    SelectingPrinter = 0;
}

// A click that would start a printer operation while another one is in a pause or wait is
// refused (while the printer is read apart from the window it waits for the reads instead); a
// printer list that changed its selection shows the current printer again, or, while the printer
// is read apart, keeps its choice for after the reads. `target` is the window the command went to.
bool RefusedDuringPause(HWND target, WPARAM wParam, LPARAM lParam)
{
    if (!Common::PauseUnderWay()) return false;
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (code == BN_CLICKED) {
        // Option buttons only choose; the push buttons act.
        const LONG type = GetWindowLongW(reinterpret_cast<HWND>(lParam), GWL_STYLE) & BS_TYPEMASK;
        const bool acts = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
        if (acts && ActsAtOnce(target, wParam)) return false;
        if (acts && ReadingApart()) KeepClick({target, wParam, lParam});
        return acts;
    }
    if (code == CBN_SELCHANGE && (id == IDC_COMBO0 || id == IDC_COMBO7_1)) {
        // The user's choice is made once the reads have ended, as a click is: the list shows it
        // meanwhile.
        if (ReadingApart()) {
            HWND list = reinterpret_cast<HWND>(lParam);
            if (pageChoicesWaiting.size() < kMostPageChoicesWaiting)
                pageChoicesWaiting.push_back(
                    {target, wParam, lParam, true, PageControls::EntryText(list, PageControls::Selected(list))});
            return true;
        }
        ShowCurrentPrinter();
        return true;
    }
    return false;
}

// A printer list's choice kept during the reads: its row chosen again, as the list now holds it.
// False (the lists showing the current printer) when the list holds that row no more.
bool ChoiceStands(const WaitingCommand& choice)
{
    if (!choice.listChoice) return true;
    HWND list = reinterpret_cast<HWND>(choice.lParam);
    const LRESULT row = SendMessageW(list, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(choice.row.c_str()));
    if (row == CB_ERR) {
        ShowCurrentPrinter();
        return false;
    }
    PageControls::SelectEntry(list, int(row));
    return true;
}

// Ctrl+Tab and Ctrl+PgDn show the next tab, Ctrl+Shift+Tab and Ctrl+PgUp the one before (round
// from the last to the first), from anywhere in the window, as a click on that tab does. The
// focus left on a page now hidden goes to the tabs.
bool TurnTab(const MSG& msg)
{
    if (msg.message != WM_KEYDOWN || MainWindow == nullptr || GetKeyState(VK_CONTROL) >= 0) return false;
    if (msg.hwnd != MainWindow && !IsChild(MainWindow, msg.hwnd)) return false;
    int step = 0;
    switch (msg.wParam) {
        case VK_TAB: step = GetKeyState(VK_SHIFT) < 0 ? -1 : 1; break;
        case VK_PRIOR: step = -1; break;
        case VK_NEXT: step = 1; break;
        default: return false;
    }
    HWND tabs = Item(IDC_SSTAB1);
    const int count = int(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
    if (count < 2) return true;
    NMHDR header = {tabs, IDC_SSTAB1, TCN_SELCHANGING};
    if (SendMessageW(MainWindow, WM_NOTIFY, IDC_SSTAB1, LPARAM(&header)) != 0) return true;
    SendMessageW(tabs, TCM_SETCURSEL, WPARAM((SelectedTab() + step + count) % count), 0);
    header.code = TCN_SELCHANGE;
    SendMessageW(MainWindow, WM_NOTIFY, IDC_SSTAB1, LPARAM(&header));
    if (!IsWindowVisible(GetFocus())) SetFocus(tabs);
    return true;
}

// The window's keys, the sign's keys (Esc, Enter on its Cancel) and the end of a work apart.
void DispatchWindowMessage(MSG& msg)
{
    if (msg.hwnd == nullptr && msg.message == kApartEnded) {
        FinishPollApart();
        ScheduleWaiting();
        return;
    }
    if (TurnTab(msg)) return;
    if (signWindow != nullptr && IsDialogMessageW(signWindow, &msg)) return;
    if (MainWindow == nullptr || !IsDialogMessageW(MainWindow, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class MainFormHost : public WindowHost {
public:
    void WaitForMessage() override { WaitMessage(); }

    void PumpMessages() override
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(int(msg.wParam));
                return;
            }
            DispatchWindowMessage(msg);
        }
    }
    void StartTimer2(UINT intervalMs) override { SetTimer(MainWindow, kTimer2, intervalMs, nullptr); }
    void EnableTimer1(bool enabled) override { Main::EnableTimer1(enabled); }
    void ShowWaitForm() override { ShowWaitFormModal(); }
};
MainFormHost host;

INT_PTR CALLBACK WaitProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
        case WM_INITDIALOG:
            SetTimer(dialog, kWaitTimer, 500, nullptr);
            return TRUE;
        case WM_TIMER:
            if (wParam == kWaitTimer && Common::OnWaitTimer()) {
                KillTimer(dialog, kWaitTimer);
                EndDialog(dialog, IDOK);
            }
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) {
                KillTimer(dialog, kWaitTimer);
                Common::OnWaitCancel();
                EndDialog(dialog, IDCANCEL);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

void ShowWaitFormModal()
{
    DialogBoxParamW(instanceHandle, MAKEINTRESOURCEW(IDD_WAIT), MainWindow, WaitProc, 0);
}

// Each page's own controls (option buttons, lists, grid cells, colours) are its unit's business.
using PageHandler = INT_PTR (*)(UINT, WPARAM, LPARAM);
constexpr PageHandler kPageHandlers[kTabs] = {nullptr,
                                              Condition_Set::PageMessage,
                                              Card_Retransfer::PageMessage,
                                              Card_Fix::PageMessage,
                                              nullptr,
                                              nullptr,
                                              Laminator_Set::PageMessage,
                                              PrinterSelect::PageMessage,
                                              SecurityLock_Set::PageMessage,
                                              Other::PageMessage};

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    const InProcedure inProcedure;
    if (message == WM_INITDIALOG) return TRUE;
    int tab = 0;
    for (int t = 1; t < kTabs; ++t)
        if (pages[t] == page) tab = t;
    if (message == WM_COMMAND && RefusedDuringPause(page, wParam, lParam)) return TRUE;
    // While the printer is read apart from the window, the page's choices (a grid's cell, an
    // option) wait for the reads, which write the values they act on: they are made afterwards,
    // on the values read.
    if (message == WM_COMMAND && ReadingApart() && !ActsAtOnce(page, wParam) && !TellsFocus(wParam, lParam)) {
        if (pageChoicesWaiting.size() < kMostPageChoicesWaiting) pageChoicesWaiting.push_back({page, wParam, lParam});
        return TRUE;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
            case IDC_CMD_SET:
                TabButton(tab, 0);
                return TRUE;
            case IDC_CMD_SHOW:
                TabButton(tab, 1);
                return TRUE;
            case IDC_CMD6_0:
            case IDC_CMD6_1:
            case IDC_CMD6_2:
            case IDC_CMD6_3:
                TabButton(9, LOWORD(wParam) - IDC_CMD6_0);
                return TRUE;
            default:
                break;
        }
    }
    return kPageHandlers[tab] != nullptr ? kPageHandlers[tab](message, wParam, lParam) : FALSE;
}

LRESULT CALLBACK TrayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const InProcedure inProcedure;
    if (message == kTrayCallback) {
        TrayMouseEvent(lParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR CALLBACK MainProc(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    const InProcedure inProcedure;
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_TIMER:
            if (wParam == kTimer1) {
                // The end of a cancelled wait's work may have come during a modal loop, which
                // drops the thread's word of it.
                if (!ReadingApart()) ScheduleWaiting();
                Poll();
            }
            if (wParam == kTimer2) EndWait();
            if (wParam == kShowRequestTimer && ShowRequested()) BringForward();
            if (wParam == kWaitingTimer && !Common::PauseUnderWay()) {
                KillTimer(MainWindow, kWaitingTimer);
                if (std::exchange(tabChangeWaiting, false)) ShowChosenTab();
                for (const WaitingCommand& choice : std::exchange(pageChoicesWaiting, {}))
                    if (!ended && ChoiceStands(choice)) SendMessageW(choice.target, WM_COMMAND, choice.wParam, choice.lParam);
                CloseKeptSign();
                // Each click in its order, the next once the one before has ended (its question
                // answered, its work done or cancelled).
                for (const WaitingCommand& command : std::exchange(commandsWaiting, {}))
                    if (!ended) SendMessageW(command.target, WM_COMMAND, command.wParam, command.lParam);
                if (const LPARAM click = std::exchange(trayClickWaiting, 0); click != 0 && !ended) TrayMouseEvent(click);
            }
            return TRUE;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE) EndIfRequested();
            return FALSE;
        case WM_CLOSE:
            ConfirmExit(true);
            return TRUE;
        case WM_ENDSESSION:
            if (wParam) ConfirmExit(false);
            return TRUE;
        case WM_NOTIFY: {
            const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
            const bool changed = header != nullptr && header->idFrom == IDC_SSTAB1 && header->code == TCN_SELCHANGE;
            if (changed && waitsUnderWay > 0) {
                // The action the user waits for keeps its tab: what it tells lands there.
                SendMessageW(Item(IDC_SSTAB1), TCM_SETCURSEL, WPARAM(ShownTab), 0);
            } else if (changed && ReadingApart()) {
                // The printer is read apart from the window (a refresh, a search for printers):
                // the page chosen shows now, and its own refresh follows those reads. The tab the
                // reads are for stays the shown one meanwhile.
                ShowPage(SelectedTab());
                tabChangeWaiting = true;
            } else if (changed && Common::PauseUnderWay()) {
                // The tab shown stays until the operation under way has ended.
                SendMessageW(Item(IDC_SSTAB1), TCM_SETCURSEL, WPARAM(ShownTab), 0);
            } else if (changed) {
                ShowChosenTab();
            }
            return TRUE;
        }
        case WM_CTLCOLORSTATIC: {
            HWND control = reinterpret_cast<HWND>(lParam);
            HDC dc = reinterpret_cast<HDC>(wParam);
            if (control == Item(IDC_LABEL0_1))
                SetTextColor(dc, Status_Display::PrinterTextColor);
            else if (control == Item(IDC_LABEL0_6))
                SetTextColor(dc, Status_Display::LaminatorTextColor);
            else
                return FALSE;
            SetBkMode(dc, TRANSPARENT);
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int code = HIWORD(wParam);
            if (id == IDCANCEL) {
                // Esc ends the wait for the printer the user started.
                CancelWait();
                return TRUE;
            }
            if ((id == IDM_OPEN || id == IDM_ABOUT) && Common::PauseUnderWay()) {
                if (ReadingApart()) KeepClick({MainWindow, wParam, lParam});
                return TRUE;
            }
            if (id != IDC_CMDM && RefusedDuringPause(MainWindow, wParam, lParam)) return TRUE;
            if (id == IDM_OPEN || id == IDM_ABOUT) {
                MenuCommand(id - IDM_OPEN);
                EnableTimer1(true);
            } else if (id == IDC_CMDM && code == BN_CLICKED) {
                HideToTray();
            } else if (id == IDC_CMD0_1 && code == BN_CLICKED) {
                const UserAction action;
                Status_Display::ResetIssueCounter();
            } else if (id == IDC_CMD0_2 && code == BN_CLICKED) {
                EnableTimer1(false);
                SearchConnectedPrinters();
                EnableTimer1(true);
            } else if (id == IDC_COMBO0 && code == CBN_SELCHANGE) {
                SelectStatusPrinter();
            } else if ((id == IDC_COMBO2_0 || id == IDC_COMBO2_1) && (code == CBN_SELCHANGE || code == CBN_DROPDOWN)) {
                const LRESULT row = SendMessageW(Item(id), CB_GETCURSEL, 0, 0);
                SendMessageW(Item(id == IDC_COMBO2_0 ? IDC_COMBO2_1 : IDC_COMBO2_0), CB_SETCURSEL, WPARAM(row), 0);
            } else if (id == IDC_WEBBROWSER1 && code == HVN_DOCUMENTCOMPLETE) {
                Status_Display::SetPageLoaded();
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

void CreatePages()
{
    HWND tab = Item(IDC_SSTAB1);
    for (int t = 0; t < kTabs; ++t) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(kTabCaptions[t]));
        SendMessageW(tab, TCM_INSERTITEMW, WPARAM(t), reinterpret_cast<LPARAM>(&item));
    }
    RECT area = {};
    GetWindowRect(tab, &area);
    POINT origin = {area.left, area.top};
    ScreenToClient(MainWindow, &origin);
    RECT inner = {0, 0, area.right - area.left, area.bottom - area.top};
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&inner));
    for (int t = 1; t < kTabs; ++t) {
        pages[t] = CreateDialogParamW(instanceHandle, MAKEINTRESOURCEW(PageTemplate(t)), MainWindow,
                                      PageProc, 0);
        MoveWindow(pages[t], origin.x + inner.left, origin.y + inner.top, inner.right - inner.left,
                   inner.bottom - inner.top, FALSE);
    }
    // The keyboard goes through the shown page before it reaches 最小化, at the bottom right.
    SetWindowPos(Item(IDC_CMDM), pages[kTabs - 1], 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The poll's tray window: Picture1, hidden.
    WNDCLASSEXW trayClass = {};
    trayClass.cbSize = sizeof trayClass;
    trayClass.lpfnWndProc = TrayProc;
    trayClass.hInstance = instanceHandle;
    trayClass.lpszClassName = reinterpret_cast<LPCWSTR>(u"QV4100StatusTool.Picture1");
    RegisterClassExW(&trayClass);
    TrayWindow = CreateWindowExW(0, trayClass.lpszClassName, reinterpret_cast<LPCWSTR>(u""), WS_CHILD, 0, 0, 0, 0,
                                 MainWindow, nullptr, instanceHandle, nullptr);
    menu1 = CreatePopupMenu();
    AppendMenuW(menu1, MF_STRING, IDM_OPEN, reinterpret_cast<LPCWSTR>(u"開く(&O)"));
    AppendMenuW(menu1, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu1, MF_STRING, IDM_ABOUT, reinterpret_cast<LPCWSTR>(u"バージョン情報(&A)"));
}

// The show operation of a setting tab (1 ... 9).
void ShowTabContents(int tab)
{
    switch (tab) {
        case 1:
            Condition_Set::ShowSettings();
            break;
        case 2:
            Card_Retransfer::ShowSettings();
            break;
        case 3:
            Card_Fix::ShowSettings();
            break;
        case 4:
            Media_Detail::ShowSettings();
            break;
        case 5:
            Printer_Property::ShowProperties();
            break;
        case 6:
            Laminator_Set::ShowSettings();
            break;
        case 7:
            PrinterSelect::ShowSettings();
            break;
        case 8:
            SecurityLock_Set::ShowLockState();
            break;
        case 9:
            Other::ArrangeControls();
            break;
        default:
            break;
    }
}

void LibraryMissing()
{
    EndFlag = -1;
    ShowBox(MainWindow, kLibraryMissing, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

void RecordDrawnStatus()
{
    DrawnStatus.printerCount = Common::PrinterCount;
    DrawnStatus.codeSum = INT32(DWORD(Common::LastStatusCode) + DWORD(Common::LaminatorStatusCode));
    DrawnStatus.detail = Common::LastStatusDetail;
    DrawnStatus.laminatorDetail = Common::LaminatorStatusDetail;
    DrawnStatus.unanswered = Common::PrinterUnanswered;
}

void SelectTab(int tab)
{
    SendMessageW(Item(IDC_SSTAB1), TCM_SETCURSEL, WPARAM(tab), 0);
    ShownTab = INT16(tab);
    ShowPage(tab);
}

HWND TabPage(int tab)
{
    return tab > 0 && tab < kTabs ? pages[tab] : nullptr;
}

int SelectedTab()
{
    return int(SendMessageW(Item(IDC_SSTAB1), TCM_GETCURSEL, 0, 0));
}

bool WindowVisible()
{
    return MainWindow != nullptr && IsWindowVisible(MainWindow);
}

void ShowMainWindow()
{
    ShowWindow(MainWindow, SW_SHOW);
    SetForegroundWindow(MainWindow);
    EndIfRequested();
}

void LoadMainWindow()
{
    // A missing library ends the program before anything shows; only its presence is asked here:
    // the search that talks to the printer runs apart from the window.
    if (UsbLibraryPresent) {
        try {
            Common::UsbFunction("QVCMD_ScanPrinter");
        } catch (const LibraryError& e) {
            if (e.FileMissing()) {
                LibraryMissing();
                return;
            }
        }
    }
    Common::TypedAddressLength = 0;
    Common::IPv6SearchFlag = PROFILE::ReadSearchFamily();
    Other::InitControls();
    SecurityLock_Set::InitControls();
    PrinterSelect::InitControls();
    Laminator_Set::InitControls();
    Printer_Property::ClearProperties();
    Media_Detail::InitControls();
    Card_Fix::InitControls();
    Card_Retransfer::InitControls();
    Condition_Set::InitControls();
    Status_Display::ClearStatusTab();
    Error::BuildMessageTable();

    trayRecord = {};
    trayRecord.cbSize = 88;
    trayRecord.hWnd = TrayWindow;
    trayRecord.uID = 0;
    trayRecord.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    trayRecord.uCallbackMessage = kTrayCallback;
    trayRecord.hIcon = LoadIconW(instanceHandle, MAKEINTRESOURCEW(IDI_STATUSTOOL));
    const std::u16string tip = kBoxCaption;
    WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(tip.c_str()), -1, trayRecord.szTip,
                        int(sizeof trayRecord.szTip), nullptr, nullptr);
    trayRecord.szTip[sizeof trayRecord.szTip - 1] = 0;
    // Without a notification area the add fails; "最小化" then iconifies the window instead.
    TrayIconAdded = Shell_NotifyIconA(NIM_ADD, &trayRecord) ? -1 : 0;

    // The window comes at once, saying that it looks for printers: a printer slow to answer keeps
    // the search waiting, which runs apart from the window.
    Status_Display::ShowSearching();
    if (StartMode == kStartOnSelection) {
        SelectTab(7);
        ShowMainWindow();
    } else if (StartMode == kStartNormal) {
        ShowMainWindow();
    } else if (!TrayIconAdded) {
        // A start in the tray with no tray to hold the icon starts as an icon instead.
        ShowWindow(MainWindow, SW_SHOWNA);
        ShowWindow(MainWindow, SW_MINIMIZE);
    }
    SetTimer(MainWindow, kShowRequestTimer, 500, nullptr);
    if (RescanPrinters(true) == 0) return;
    if (Common::PrinterCount != 0) {
        std::string last = PROFILE::ReadLastPrinter();
        while (!last.empty() && last.back() == ' ')
            last.pop_back();
        while (!last.empty() && last.front() == ' ')
            last.erase(last.begin());
        auto lower = [](std::string s) {
            for (char& c : s)
                c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
            return s;
        };
        if (!last.empty()) {
            for (size_t i = 0; i < Common::Printers.size(); ++i) {
                if (lower(Common::Printers[i].DisplayName) != lower(last)) continue;
                CurrentPrinterIndex = INT16(i);
                SelectingPrinter = -1;
                SelectRow(IDC_COMBO0, int(i));
                PrinterSelect::SelectListRow(int(i));
                MakeCurrent(int(i));
                SelectingPrinter = 0;
                break;
            }
        }
    }
    // A tab the user chose during the search stays chosen, and its own refresh follows; the tab
    // the window started on is refreshed otherwise.
    if (!tabChangeWaiting && !OpenOnTab(StartMode == kStartOnSelection ? 7 : 0)) return;
    EnableTimer1(true);
    EndFlag = 0;
}

void TrayMouseEvent(LPARAM mouseMessage)
{
    if (WindowVisible()) return;
    if (Common::PauseUnderWay()) {
        if (ReadingApart() && (mouseMessage == WM_LBUTTONDBLCLK || mouseMessage == WM_RBUTTONDOWN))
            trayClickWaiting = mouseMessage;
        return;
    }
    if (mouseMessage == WM_LBUTTONDBLCLK) {
        if (!OpenOnStatusTab()) return;
        ShowMainWindow();
        SetFocus(MainWindow);
        return;
    }
    if (mouseMessage != WM_RBUTTONDOWN || TrayMenuOpen) return;
    RECT bar = {}, area = {};
    if (HWND taskbar = FindWindowW(reinterpret_cast<LPCWSTR>(u"Shell_TrayWnd"), nullptr)) {
        GetWindowRect(taskbar, &bar);
        EnumChildWindows(
            taskbar,
            [](HWND child, LPARAM found) -> BOOL {
                if (PageControls::ClassName(child) != u"TrayNotifyWnd") return TRUE;
                GetWindowRect(child, reinterpret_cast<RECT*>(found));
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&area));
    }
    const int w = GetSystemMetrics(SM_CXSCREEN);
    const int h = GetSystemMetrics(SM_CYSCREEN);
    TPMPARAMS params = {};
    params.cbSize = 20;
    POINT anchor;
    UINT flags = TPM_VERTICAL | TPM_RIGHTALIGN;
    if (bar.left > 0 || bar.top > 0) {
        anchor = {area.right, area.bottom};
        params.rcExclude = {area.left, area.top, w, h};
    } else if (w <= bar.right) {
        anchor = {area.right, area.top};
        params.rcExclude = {area.left, 0, w, area.bottom};
    } else {
        anchor = {area.left, area.bottom};
        flags = TPM_VERTICAL | TPM_LEFTALIGN;
        params.rcExclude = {0, area.top, area.right, h};
    }
    SetForegroundWindow(MainWindow);
    host.PumpMessages();
    TrayMenuOpen = -1;
    SetMenuDefaultItem(menu1, 0, TRUE);
    TrackPopupMenuEx(menu1, flags, anchor.x, anchor.y, MainWindow, &params);
    TrayMenuOpen = 0;
}

void MenuCommand(int index)
{
    if (index == 0) {
        if (!OpenOnStatusTab()) return;
    } else if (index == 2) {
        SelectTab(9);
        Other::ArrangeControls();
    }
    ShowMainWindow();
}

void TabChanged()
{
    refreshingTab = true;
    const bool read = RefreshSequence();
    refreshingTab = false;
    // Another tab chosen meanwhile shows its own values instead.
    if (!read || tabChangeWaiting) return;
    const int tab = SelectedTab();
    auto reselect = [](int row, auto&& select) {
        if (row != CurrentPrinterIndex && Common::PrinterCount > 1 && row >= 0) select(CurrentPrinterIndex);
    };
    if (tab == 0) {
        reselect(int(SendMessageW(Item(IDC_COMBO0), CB_GETCURSEL, 0, 0)), [](int row) { SelectRow(IDC_COMBO0, row); });
        Status_Display::ShowStatus();
        RecordDrawnStatus();
        return;
    }
    if (tab == 7) reselect(PrinterSelect::SelectedListRow(), PrinterSelect::SelectListRow);
    ShowTabContents(tab);
}

void HideToTray()
{
    // A notification area that came after the start takes the icon now; without one, a hidden
    // window could not be found again: it becomes an icon instead.
    if (!TrayIconAdded) TrayIconAdded = Shell_NotifyIconA(NIM_ADD, &trayRecord) ? -1 : 0;
    ShowWindow(MainWindow, TrayIconAdded ? SW_HIDE : SW_MINIMIZE);
    // Hidden, the window still polls, whatever held the poll while it was shown.
    EnableTimer1(true);
}

void BringForward()
{
    // Behind a modal window of its own it stays where it is, so as not to cover that window.
    if (MainWindow == nullptr || (WindowVisible() && !IsWindowEnabled(MainWindow))) return;
    // Out of sight, it opens as the tray icon's double click opens it.
    if (!WindowVisible() && !Common::PauseUnderWay() && !OpenOnStatusTab()) return;
    ShowWindow(MainWindow, WindowVisible() ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(MainWindow);
    EndIfRequested();
}

namespace {

constexpr char16_t kReadingSettings[] = u"プリンターの設定を読み込んでいます。";

}  // namespace

bool AfterWorkApart()
{
    return threadsApart == 0 || WaitApart(kWaitingForPrinter, [] {}) == WaitEnd::Done;
}

bool AskBeforeWork(HWND owner, const std::u16string& question)
{
    return ShowBox(owner, question, MB_OKCANCEL | MB_ICONQUESTION) == IDOK && AfterWorkApart();
}

void CancelWait()
{
    if (waitsUnderWay > 0) waitCancelled = true;
    DropKeptClicks();
}

void SearchConnectedPrinters()
{
    const UserAction action;
    if (!AskBeforeWork(MainWindow, u"接続しているプリンターを検索します。") || SearchPrinters() != WaitEnd::Done) return;
    if (Common::PrinterCount == DrawnStatus.printerCount && Common::PrinterUnanswered == DrawnStatus.unanswered) return;
    if (Common::PrinterCount == 0) {
        Common::LastStatusCode = Common::LastStatusDetail = 0;
    } else {
        Common::RetryOnBusy = 1;
        // The user waits for it as for the search: with the wait's sign and its Cancel. Cancelled,
        // the list found stands and the next poll draws the printers' status.
        if (WaitApart(kReadingSettings, RefreshReads) != WaitEnd::Done) return;
    }
    Status_Display::ShowStatus();
    RecordDrawnStatus();
}

WaitEnd SwitchPrinter(int row, std::function<void()> reads)
{
    // As a search does (SearchPrinters), the reads and the window's thread share what a cancelled
    // change puts back: whichever of the reads and the Cancel ends second puts it back.
    enum { kWaiting, kUnderWay, kRead, kGivenUp };
    struct Change {
        std::atomic<int> state{kWaiting};
        Common::PrinterChoice before;
        std::function<void()> reads;
    };
    const auto change = std::make_shared<Change>();
    change->before = Common::KeepPrinterChoice();
    change->reads = std::move(reads);
    CurrentPrinterIndex = INT16(row);
    MakeCurrent(row);
    const WaitEnd end = WaitApart(kReadingSettings, [change] {
        int waiting = kWaiting;
        if (!change->state.compare_exchange_strong(waiting, kUnderWay)) return;
        change->reads();
        int underWay = kUnderWay;
        if (!change->state.compare_exchange_strong(underWay, kRead)) Common::RestorePrinterChoice(change->before);
    });
    if (end == WaitEnd::Done) return end;
    if (change->state.exchange(kGivenUp) != kUnderWay) Common::RestorePrinterChoice(change->before);
    if (end == WaitEnd::Cancelled) {
        SelectingPrinter = -1;
        SelectRow(IDC_COMBO0, change->before.currentIndex);
        PrinterSelect::SelectListRow(change->before.currentIndex);
        SelectingPrinter = 0;
    }
    return end;
}

void SelectStatusPrinter()
{
    if (SelectingPrinter) return;
    const int row = int(SendMessageW(Item(IDC_COMBO0), CB_GETCURSEL, 0, 0));
    if (row < 0 || row >= int(Common::Printers.size())) return;
    const WaitEnd end = SwitchPrinter(row, [] {
        Common::RetryOnBusy = 1;
        RefreshReads();
    });
    if (end != WaitEnd::Done) return;
    Status_Display::ShowStatus();
    RecordDrawnStatus();
}

void RemoveTrayIcon()
{
    if (!TrayIconAdded) return;
    Shell_NotifyIconA(NIM_DELETE, &trayRecord);
    TrayIconAdded = 0;
}

Common::PrinterIdentity PrinterAsked()
{
    return ReadingApart() ? knownPrinter.identity : Common::CurrentPrinter();
}

bool NeedsPrinter(HWND owner)
{
    const bool apart = ReadingApart();
    if ((apart ? knownPrinter.count : Common::PrinterCount) != 0) return true;
    // A printer attached that has not answered the search yet is not reported absent.
    const bool unanswered = apart ? knownPrinter.unanswered : Common::PrinterUnanswered.load();
    ShowBox(owner, unanswered ? kWaitingForPrinter : u"プリンターが接続されていません。", MB_OK | MB_ICONEXCLAMATION);
    return false;
}

bool StillAsked(const Common::PrinterIdentity& printer)
{
    if (Common::StillCurrent(printer)) return true;
    ShowBox(MainWindow, u"プリンターが接続されていません。", MB_OK | MB_ICONEXCLAMATION);
    return false;
}

void TabButton(int tab, int index)
{
    const UserAction action;
    if (tab == 9) {
        if (index == 3) {
            Other::ShowUserRights();
            return;
        }
        if (!NeedsPrinter(MainWindow)) return;
        // The operation goes to the printer the question was asked for, or to none.
        const Common::PrinterIdentity asked = PrinterAsked();
        // As on the other tabs: the question at once, then the printer's work apart from the
        // window, once the reads under way have ended.
        if (index == 0 && AskBeforeWork(MainWindow, u"テスト印刷を開始します。") && StillAsked(asked))
            Other::RunCommand(0);
        if (index == 1) Other::ShowCommandLog();
        if (index == 2 && AskBeforeWork(MainWindow, u"ファームウェアをダウンロードします。") && StillAsked(asked))
            Other::RunCommand(2);
        return;
    }
    // The questions come first, on the window's thread; the printer's work waits for the reads
    // under way, then runs apart from the window; what it tells comes on its tab, which the wait
    // kept.
    const bool asked = NeedsPrinter(MainWindow) &&
                       AskBeforeWork(MainWindow, index == 0 ? u"プリンターの設定を変更します。" : u"プリンターの設定を表示します。");
    if (asked) {
        // A tab's values are written only to the printer they were read from.
        if (index == 0 && tab != 5 && !StillAsked(Common::TabReadFrom)) {
            if (tab == 7) EnableTimer1(true);
            return;
        }
        if (index == 0) {
            switch (tab) {
                case 1:
                    Condition_Set::ApplySettings();
                    break;
                case 2:
                    Card_Retransfer::ApplySettings();
                    break;
                case 3:
                    Card_Fix::ApplySettings();
                    break;
                case 4:
                    Media_Detail::ApplySettings();
                    break;
                case 5:
                    Admin_Set::NoOperation();
                    break;
                case 6:
                    Laminator_Set::ApplySettings();
                    break;
                case 7:
                    PrinterSelect::ApplySettings();
                    break;
                case 8:
                    if (SecurityLock_Set::ApplyLockOperation() &&
                        WaitApart(kReadingSettings, [] { Guarded([] { Common::ReadTabData(); }); }) == WaitEnd::Done)
                        SecurityLock_Set::ShowLockState();
                    break;
                default:
                    break;
            }
        } else if (tab == 5) {
            Printer_Property::ShowProperties();
        } else {
            const WaitEnd read = WaitApart(kReadingSettings, RefreshReads);
            if (read == WaitEnd::Ended) return;
            if (read == WaitEnd::Done) {
                if (tab == 4) PROFILE::ReadCardType(Common::Values.CardType);
                ShowTabContents(tab);
            }
        }
    }
    if (tab == 7) EnableTimer1(true);
}

namespace {

// What the poll goes on with once its reads have ended.
struct PollRound {
    bool known = false;
    bool justFound = false;
    bool visible = false;
    int tab = -1;
    INT32 scanRound = 0;
};

// The poll's reads left to run apart from the window during an action's question (see Poll),
// and the round that draws what they read once they have ended.
std::shared_ptr<ApartJob> pollApart;
PollRound pollApartRound;
// The result of the search that ran with them, when the poll began without a printer.
std::shared_ptr<INT32> pollApartScanned;

INT32 ScanPrinters();
INT16 ListScanned(INT32 scanned);

void AfterPollReads(const PollRound& round)
{
    // Reads of a printer that a search has replaced since: their printer is not the current one,
    // and a gone printer among them must not empty the new list. The next round reads it.
    if (round.scanRound != Common::ScanRound) return;
    const int tab = round.tab;
    if (Common::PrinterCount > 0 && tab == 7 && round.justFound) PrinterSelect::ShowSettings();
    if (Common::PrinterCount == 0) {
        Common::LastStatusCode = Common::LastStatusDetail = 0;
        if (tab == 7 && (round.known || round.justFound)) PrinterSelect::ShowSettings();
    }
    INT16 severity = 0;
    const INT32 code = Common::LastStatusCode;
    if (code < 0) {
        const DWORD word = DWORD(code);
        if ((word >= 0xFDFD0001u && word <= 0xFDFF0000u) || word == 0xFDFFFFFCu || word == 0xF6FFFFFEu)
            Common::PrinterCount = 0;
        severity = Error::GetSeverity(code);
    }
    // Another tab chosen during the reads shows its own values once they have ended.
    const bool visible = round.visible;
    if (visible && tab == 0 && SelectedTab() == 0 && !tabChangeWaiting) {
        const bool same = DrawnStatus.printerCount == Common::PrinterCount &&
                          DrawnStatus.codeSum == INT32(DWORD(code) + DWORD(Common::LaminatorStatusCode)) &&
                          DrawnStatus.detail == Common::LastStatusDetail &&
                          DrawnStatus.laminatorDetail == Common::LaminatorStatusDetail &&
                          DrawnStatus.unanswered == Common::PrinterUnanswered;
        if (same && severity < 4) {
            Status_Display::ShowMedia();
        } else {
            Status_Display::ShowStatus();
            RecordDrawnStatus();
        }
    }
    if (!visible && severity >= 3) {
        ShowWindow(MainWindow, SW_SHOW);
        SelectTab(0);
        Status_Display::ShowStatus();
        RecordDrawnStatus();
    }
    if (severity == 4) {
        EnableTimer1(false);
        std::u16string text;
        Error::GetMessage(code, text);
        ShowBox(MainWindow, text, MB_OK | MB_ICONERROR);
        EnableTimer1(true);
    }
}

// The poll's reads left apart have ended: the poll draws what they read, unless other work apart
// from the window is under way or waited for (it goes on once that has ended).
void FinishPollApart()
{
    if (pollApart == nullptr || !pollApart->done || threadsApart > 0 || apartLoops > 0) return;
    pollApart = nullptr;
    if (ended) return;
    if (const auto scanned = std::exchange(pollApartScanned, nullptr)) {
        if (ListScanned(*scanned) == 0) return;
        pollApartRound.justFound = Common::PrinterCount > 0;
        // The reads were of the list this round's own search made.
        pollApartRound.scanRound = Common::ScanRound;
    }
    AfterPollReads(pollApartRound);
}

}  // namespace

void Poll()
{
    FinishPollApart();
    PollTicks = INT16(PollTicks + 2);
    if (PollTicks < 20) return;
    PollTicks = 0;
    // A program whose end is requested only waits for its window's activation.
    if (EndFlag == -1) return;
    // The pause first: the reads under way apart from the window write the wait's flag.
    if (pollApart != nullptr || Common::PauseUnderWay() || WaitFlag == -1 || Common::ScanInProgress) return;
    PollRound round;
    round.known = Common::PrinterCount > 0;
    // Inside a modal loop (see InProcedure) nothing of the poll is waited for: without a printer,
    // the search too runs apart, followed by the reads of a printer it found.
    const bool nested = proceduresUnderWay > 1;
    const bool searchesApart = !round.known && nested;
    if (!round.known && !nested) {
        // Without a printer the search waits for the network's answers (up to seconds): apart
        // from the window.
        if (RescanPrinters(true) == 0 && ended) return;
        round.justFound = Common::PrinterCount > 0;
    }
    round.scanRound = Common::ScanRound;
    round.visible = WindowVisible();
    round.tab = round.visible ? SelectedTab() : -1;
    if (Common::PrinterCount > 0 || searchesApart) {
        // A printer slow to answer keeps each read waiting up to the transport's time-out: the
        // reads too run apart from the window.
        const bool justFound = round.justFound || searchesApart;
        const bool readsTab = round.tab == 0 || (round.tab == 7 && justFound);
        const auto scanned = std::make_shared<INT32>(0);
        auto reads = [justFound, readsTab, searchesApart, scanned] {
            if (searchesApart) {
                *scanned = ScanPrinters();
                if (*scanned == -1 || Common::PrinterCount == 0) return;
                MakeCurrent(0);
            }
            if (justFound) {
                Guarded([] { Printer_Property::IdentifyPrinter(); });
                Common::RetryOnBusy = 1;
            }
            Guarded([] { PollInto(); });
            if (readsTab) Guarded([] { Common::ReadTabData(); });
        };
        if (nested) {
            // Left to run apart, the reads are waited for by the printer work that follows the
            // loop, which waits for the work apart under way under the sign; the poll lists and
            // draws what they found afterwards.
            auto job = std::make_shared<ApartJob>();
            job->work = reads;
            job->windowThread = GetCurrentThreadId();
            if (HANDLE thread = StartApart(job)) {
                CloseHandle(thread);
                pollApart = job;
                pollApartRound = round;
                pollApartScanned = searchesApart ? scanned : nullptr;
                return;
            }
            if (searchesApart) return;
        }
        if (!ReadApart(reads)) return;
    }
    AfterPollReads(round);
}

void EndWait()
{
    WaitFlag = 0;
    KillTimer(MainWindow, kTimer2);
    Common::OnTimer2();
}

void EndIfRequested()
{
    if (EndFlag == -1) EndProgram();
}

namespace {

INT32 ScanPrinters()
{
    try {
        return Common::ScanPrinters();
    } catch (const LibraryError&) {
        return -1;
    }
}

// The window's lists take what a search found (0 when a control library is missing).
INT16 ListScanned(INT32 scanned)
{
    if (scanned == -1) {
        ShowBox(MainWindow, kLibraryMissing, MB_OK | MB_ICONEXCLAMATION);
        EndFlag = -1;
        SetTimer(MainWindow, kTimer2, 10, nullptr);
        return 0;
    }
    SelectingPrinter = -1;
    EndFlag = 0;
    CurrentPrinterIndex = 0;
    // A printer attached that has not answered yet is not listed as absent either.
    FillCombo(IDC_COMBO0, Common::PrinterCount == 0 && Common::PrinterUnanswered ? std::vector<std::string>()
                                                                                 : Common::Lists.combo0);
    EnableWindow(Item(IDC_COMBO0), Common::Lists.combo0Enabled ? TRUE : FALSE);
    SelectRow(IDC_COMBO0, 0);
    PrinterSelect::FillPrinterList();
    if (Common::PrinterCount > 0)
        MakeCurrent(0);
    else
        Common::ConnectionKind = -1;
    SelectingPrinter = 0;
    return -1;
}

}  // namespace

INT16 RescanPrinters(bool apart)
{
    INT32 scanned = 0;
    if (!apart)
        scanned = ScanPrinters();
    else if (!ReadApart([&scanned] { scanned = ScanPrinters(); }))
        return 0;
    return ListScanned(scanned);
}

WaitEnd SearchPrinters(const std::function<void()>& putBack)
{
    // The search and the window's thread share what a cancelled search puts back: the list as
    // it was kept before the search and what the caller changed for it. The search puts it back
    // when the Cancel came while it ran, the window's thread when it came before the search began
    // (the list untouched) or after it ended.
    enum { kWaiting, kUnderWay, kSearched, kGivenUp };
    struct Search {
        std::atomic<int> state{kWaiting};
        Common::ScanState before;
        INT32 scanned = 0;
        std::function<void()> putBack;
        void PutBack(bool listToo)
        {
            if (listToo) Common::RestoreScanState(before);
            if (putBack) putBack();
        }
    };
    const auto search = std::make_shared<Search>();
    search->putBack = putBack;
    const WaitEnd end = WaitApart(Status_Display::kSearching, [search] {
        int waiting = kWaiting;
        if (!search->state.compare_exchange_strong(waiting, kUnderWay)) return;
        search->before = Common::KeepScanState();
        search->scanned = ScanPrinters();
        int underWay = kUnderWay;
        if (!search->state.compare_exchange_strong(underWay, kSearched)) search->PutBack(true);
    });
    if (end != WaitEnd::Done) {
        const int was = search->state.exchange(kGivenUp);
        if (was != kUnderWay) search->PutBack(was == kSearched);
        return end;
    }
    ListScanned(search->scanned);
    return end;
}

int Run(HINSTANCE instance, const std::u16string& arguments)
{
    instanceHandle = instance;
    ended = false;
    if (!Startup(arguments)) return 0;
    MainWindow = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainProc, 0);
    if (MainWindow == nullptr) {
        ReleaseInstance();
        return 1;
    }
    Common::SetWindowHost(&host);
    CreatePages();
    SelectTab(0);
    LoadMainWindow();
    // A load that met a missing library shows the window, whose activation ends the program.
    if (EndFlag == -1 && !ended) ShowMainWindow();
    MSG msg;
    while (!ended && GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchWindowMessage(msg);
    // A wait cancelled leaves its work to end alone; the program ends after it, and saves the
    // settings a close confirmed meanwhile kept.
    while (threadsApart > 0)
        Sleep(10);
    pollApart = nullptr;
    pollApartScanned = nullptr;
    if (std::exchange(saveWhenReadsEnd, false)) SaveSettings();
    if (menu1) DestroyMenu(menu1);
    menu1 = nullptr;
    for (HWND& page : pages)
        page = nullptr;
    TrayWindow = nullptr;
    return 0;
}

}  // namespace Main
