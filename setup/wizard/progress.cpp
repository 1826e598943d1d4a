#include "progress.h"

#include <vector>

#include "app.h"
#include "paths.h"
#include "processthreadsapi.h"
#include "qvwstr.h"

namespace {

constexpr UINT kProgressTemplate = 1001;
constexpr int kLogoControl = 2001, kStatusControl = 2002, kFirstChoice = 2003, kSecondChoice = 2004;
constexpr UINT kLogoBitmap = 3001;
constexpr UINT kRebootMarkerString = 430;
constexpr UINT kRestartQuestion = 429;
// The worker's control updates, carried out on the page's own thread.
constexpr UINT kApplyStatus = WM_APP + 1;
// Posted to the thread that runs the sheet once the worker will send it nothing more.
constexpr UINT kWorkerDone = WM_APP + 2;
// Posted by the page to itself when it becomes active: it arrives once the modal sheet is shown
// and runs its messages, which is when the worker may start talking to it.
constexpr UINT kPageShown = WM_APP + 3;
// Thread messages only (PeekMessage/GetMessage's window filter).
const HWND kThreadMessages = reinterpret_cast<HWND>(-1);

struct StatusUpdate {
    LPCWSTR text, first, second;
};

void ShowChoice(HWND radio, LPCWSTR text, bool check)
{
    const bool shown = text != nullptr && text[0] != 0;
    if (shown) SetWindowTextW(radio, text);
    SendMessageW(radio, BM_SETCHECK, shown && check ? BST_CHECKED : BST_UNCHECKED, 0);
    ShowWindow(radio, shown ? SW_SHOW : SW_HIDE);
}

}  // namespace

std::u16string LoadText(UINT id)
{
    WCHAR text[2048] = {};
    int length = LoadStringW(ThisModule(), id, text, 2048);
    return std::u16string(text, length > 0 ? length : 0);
}

void PaintBitmap(const DRAWITEMSTRUCT* item, UINT bitmapId)
{
    HBITMAP bitmap = LoadBitmapW(ThisModule(), MAKEINTRESOURCEW(bitmapId));
    if (bitmap == nullptr) return;
    BITMAP info = {};
    GetObjectW(bitmap, sizeof info, &info);
    HDC memory = CreateCompatibleDC(item->hDC);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // The platform draws without stretching: a larger bitmap is cut at the item's edges.
    const int width = std::min<int>(info.bmWidth, item->rcItem.right - item->rcItem.left);
    const int height = std::min<int>(info.bmHeight, item->rcItem.bottom - item->rcItem.top);
    BitBlt(item->hDC, item->rcItem.left, item->rcItem.top, width, height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

int CPrgSheet::SheetMessageBox(UINT textId, UINT flags)
{
    MessageBeep(0xFFFFFFFF);
    return MessageBoxW(m_hWnd, LoadText(textId).c_str(), Caption().c_str(), flags);
}

bool CPrgSheet::OnMessage(UINT message, WPARAM, LPARAM, LRESULT* result)
{
    // The close box must not end the sheet: only the worker decides when the run is over. While
    // it waits for a program, the press is a Cancel press that the worker asks about.
    if (message != WM_CLOSE) return false;
    if (guide != nullptr && guide->ProgramRunning()) guide->OnQueryCancel();
    *result = 0;
    return true;
}

CPrgGuide::CPrgGuide() : CPropertyPage(kProgressTemplate)
{
    noCancelEvent_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    wakeEvent_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    shownEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CPrgGuide::~CPrgGuide()
{
    CloseHandle(noCancelEvent_);
    CloseHandle(wakeEvent_);
    CloseHandle(shownEvent_);
}

void CPrgGuide::DoDataExchange()
{
    radio2004_ = GetDlgItem(kSecondChoice);
    radio2003_ = GetDlgItem(kFirstChoice);
    status2002_ = GetDlgItem(kStatusControl);
}

BOOL CPrgGuide::OnInitDialog()
{
    SetWindowTextW(status2002_, u"");
    ShowWindow(radio2003_, SW_HIDE);
    ShowWindow(radio2004_, SW_HIDE);
    return TRUE;
}

BOOL CPrgGuide::OnSetActive()
{
    auto* sheet = static_cast<CPrgSheet*>(GetParentSheet());
    sheet->SetTitle(sheet->Caption().c_str());
    PostMessageW(sheet->m_hWnd, PSM_SETWIZBUTTONS, 0, 0);
    PostMessageW(m_hWnd, kPageShown, 0, 0);
    return TRUE;
}

BOOL CPrgGuide::OnQueryCancel()
{
    ResetEvent(noCancelEvent_);
    SetEvent(wakeEvent_);
    return FALSE;
}

LRESULT CPrgGuide::OnWizardNext()
{
    SetEvent(wakeEvent_);
    return -1;
}

bool CPrgGuide::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == kPageShown) {
        pageWindow_ = m_hWnd;
        sheetWindow_ = GetParentSheet()->m_hWnd;
        SetEvent(shownEvent_);
        *result = 0;
        return true;
    }
    if (message == kApplyStatus) {
        auto* update = reinterpret_cast<const StatusUpdate*>(lParam);
        SetWindowTextW(status2002_, update->text != nullptr ? update->text : u"");
        SendMessageW(radio2003_, BM_SETCHECK, BST_UNCHECKED, 0);
        SendMessageW(radio2004_, BM_SETCHECK, BST_UNCHECKED, 0);
        ShowChoice(radio2003_, update->first, true);
        ShowChoice(radio2004_, update->second, false);
        *result = 0;
        return true;
    }
    if (message == WM_DRAWITEM && wParam == kLogoControl) {
        PaintBitmap(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), kLogoBitmap);
        *result = TRUE;
        return true;
    }
    return false;
}

void CPrgGuide::SetStatus(LPCWSTR text, LPCWSTR first, LPCWSTR second)
{
    StatusUpdate update = {text, first, second};
    if (IsPageVisible() == 1) SendMessageW(pageWindow_, kApplyStatus, 0, reinterpret_cast<LPARAM>(&update));
}

void CPrgGuide::SetWizardButtons(DWORD flags, int cancelToClose)
{
    if (IsPageVisible() != 1) return;
    PostMessageW(sheetWindow_, PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
    if (cancelToClose == 1) SendMessageW(sheetWindow_, PSM_CANCELTOCLOSE, 0, 0);
}

int CPrgGuide::IsPageVisible() const { return WaitForSingleObject(shownEvent_, 0) == WAIT_OBJECT_0 ? 1 : 0; }

bool CPrgGuide::TakeCancelPress()
{
    const bool pressed = WaitForSingleObject(noCancelEvent_, 0) != WAIT_OBJECT_0;
    if (pressed) SetEvent(wakeEvent_);
    SetEvent(noCancelEvent_);
    return pressed;
}

void CPrgGuide::StartWaiting() { ResetEvent(wakeEvent_); }

bool CPrgGuide::CancelWaiting() const { return WaitForSingleObject(noCancelEvent_, 0) != WAIT_OBJECT_0; }

void CPrgGuide::WaitForWake() { WaitForSingleObject(wakeEvent_, INFINITE); }

int CPrgGuide::SecondChoiceSelected() const
{
    return SendMessageW(radio2003_, BM_GETCHECK, 0, 0) != BST_CHECKED ? 1 : 0;
}

int EngineBase::CheckCancel()
{
    if (!guide_.TakeCancelPress()) return 0;
    if (progressSheet_->SheetMessageBox(cancelQuestion_, MB_YESNO | MB_ICONEXCLAMATION) == IDYES) CancelRequested = 1;
    return 1;
}

void EngineBase::WaitForNext(int* choice)
{
    CheckCancel();
    while (CancelRequested == 0) {
        // The wake-up is cleared before Next can be pressed: a press that came between enabling
        // Next and clearing it would be lost and the run would wait for good.
        guide_.StartWaiting();
        Buttons(PSWIZB_NEXT, 0);
        if (!guide_.CancelWaiting()) guide_.WaitForWake();
        Buttons(0, 0);
        if (choice != nullptr) *choice = guide_.SecondChoiceSelected();
        if (CheckCancel() == 0) break;
    }
}

bool EngineBase::Cancelled()
{
    CheckCancel();
    return CancelRequested != 0;
}

int EngineBase::Failed()
{
    Buttons(PSWIZB_FINISH, 1);
    return 0;
}

int EngineBase::FinishRun(UINT canceledText, UINT completeText)
{
    if (CancelRequested) {
        Status(canceledText);
    } else {
        Status(completeText);
        if (progressSheet_->RebootRequired == 1) {
            CreateRebootMarker();
            if (progressSheet_->SheetMessageBox(kRestartQuestion, MB_YESNO | MB_ICONEXCLAMATION) == IDYES)
                TheApp().support->RestartWindows();
        }
    }
    Buttons(PSWIZB_FINISH, 1);
    return 1;
}

void EngineBase::Status(UINT id) { guide_.SetStatus(LoadText(id).c_str(), nullptr, nullptr); }

void EngineBase::StatusText(const std::u16string& text) { guide_.SetStatus(text.c_str(), nullptr, nullptr); }

void EngineBase::Choice(UINT id, UINT first, UINT second)
{
    guide_.SetStatus(LoadText(id).c_str(), LoadText(first).c_str(), LoadText(second).c_str());
}

ProgramRun EngineBase::RunProgram(LPCWSTR path, LPCWSTR option, LPCWSTR folder)
{
    std::u16string line = u"\"" + std::u16string(path) + u"\" " + option;
    std::vector<WCHAR> commandLine(line.begin(), line.end());
    commandLine.push_back(0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    // From the start on, the close box counts as Cancel.
    guide_.SetProgramRunning(true);
    if (!CreateProcessW(path, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process)) {
        const DWORD error = GetLastError();
        guide_.SetProgramRunning(false);
        SetLastError(error);
        return ProgramRun::NotStarted;
    }
    CloseHandle(process.hThread);
    const ULONGLONG deadline = GetTickCount64() + programWaitMs;
    WaitForInputIdle(process.hProcess, programWaitMs);
    ProgramRun outcome = ProgramRun::TimedOut;
    for (;;) {
        // A Cancel press sets the wake event; it is cleared before a waiting press is taken, so a
        // press that comes after that check still ends the wait below.
        guide_.StartWaiting();
        if (Cancelled()) {
            outcome = ProgramRun::Cancelled;
            break;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        const HANDLE handles[2] = {process.hProcess, guide_.WakeEvent()};
        const DWORD waited = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(deadline - now));
        if (waited == WAIT_OBJECT_0) {
            outcome = ProgramRun::Ended;
            break;
        }
        if (waited != WAIT_OBJECT_0 + 1) break;
    }
    guide_.SetProgramRunning(false);
    // A wait for Next later on starts from a clear event again.
    SetEvent(guide_.WakeEvent());
    CloseHandle(process.hProcess);
    return outcome;
}

std::u16string RebootMarkerPath()
{
    WCHAR folder[MAX_PATH] = {}, path[MAX_PATH] = {};
    if (GetTempPathW(MAX_PATH, folder) == 0) return {};
    qv_swprintf(path, MAX_PATH, LoadText(kRebootMarkerString).c_str(), folder);
    return path;
}

void CreateRebootMarker()
{
    std::u16string path = RebootMarkerPath();
    HANDLE marker = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return;
    MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    CloseHandle(marker);
}

UINT EngineBase::Worker(LPVOID parameter)
{
    auto* engine = static_cast<EngineBase*>(parameter);
    // The run starts once the page is shown; a sheet that could not be shown ends it before.
    const HANDLE waits[2] = {engine->guide_.ShownEvent(), engine->sheetGoneEvent_};
    const bool shown = WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
    const UINT result = shown ? static_cast<UINT>(engine->RunSequence()) : 0;
    // From here on the worker sends nothing: the sheet's thread may stop running sent messages.
    const DWORD sheetThread = engine->sheetThread_;
    engine->workerDone_ = true;
    PostThreadMessageW(sheetThread, kWorkerDone, 0, 0);
    return result;
}

void EngineBase::JoinWorker(HANDLE worker)
{
    // The worker may still be sending to this thread (the status text, cancel-to-close) after
    // Finish closed the sheet: a wait that does not run sent messages could wait for good.
    bool quit = false;
    int quitCode = 0;
    while (!workerDone_) {
        MSG message;
        if (!GetMessageW(&message, kThreadMessages, kWorkerDone, kWorkerDone)) {
            quit = true;
            quitCode = static_cast<int>(message.wParam);
        }
    }
    WaitForSingleObject(worker, INFINITE);
    MSG stray;
    while (PeekMessageW(&stray, kThreadMessages, kWorkerDone, kWorkerDone, PM_REMOVE)) {}
    if (quit) PostQuitMessage(quitCode);
}

void EngineBase::RunProgress(LPCWSTR caption, HWND parent)
{
    CPrgSheet sheet(caption, parent);
    sheet.AddPage(&guide_);
    sheet.guide = &guide_;
    sheet.m_psh.dwFlags |= PSH_WIZARD;
    progressSheet_ = &sheet;
    sheetClosed_ = false;
    workerDone_ = false;
    sheetThread_ = GetCurrentThreadId();
    sheetGoneEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE worker = AfxBeginThread(&EngineBase::Worker, this);
    sheet.DoModal();
    sheetClosed_ = true;
    SetEvent(sheetGoneEvent_);
    // The sheet may close with Finish as soon as the worker enables it, which is its last step:
    // the engine and the sheet outlive the worker.
    if (worker != nullptr) {
        JoinWorker(worker);
        CloseHandle(worker);
    }
    CloseHandle(sheetGoneEvent_);
    sheetGoneEvent_ = nullptr;
    progressSheet_ = nullptr;
}
