// The progress sheet that stands while an install or uninstall sequence runs on its worker
// thread, its one page, and the worker's side of their protocol: the cancel test and the wait
// for Next. The page's handlers only set or reset its two events; the worker alone waits.
#pragma once

#include <atomic>
#include <string>

#include "wizardframe.h"

class CPrgGuide;

class CPrgSheet : public CPropertySheet {
public:
    CPrgSheet(LPCWSTR caption, HWND parent) : CPropertySheet(caption, parent) {}
    // A beep, then a message box owned by the sheet with the string `textId` and the sheet's
    // caption; the button pressed.
    int SheetMessageBox(UINT textId, UINT flags);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    INT32 RebootRequired = 0;
    // The sheet's page, which a close box press reaches while a program runs.
    CPrgGuide* guide = nullptr;
};

class CPrgGuide : public CPropertyPage {
public:
    CPrgGuide();
    ~CPrgGuide() override;

    // Worker side. The page and its sheet are the worker's to use once the page has been shown
    // (ShownEvent): their windows as the sheet's thread made them.
    void SetStatus(LPCWSTR text, LPCWSTR first, LPCWSTR second);
    void SetWizardButtons(DWORD flags, int cancelToClose);
    int IsPageVisible() const;
    HANDLE ShownEvent() const { return shownEvent_; }
    HWND PageWindow() const { return pageWindow_; }
    // True when a Cancel press was waiting; the press is forgotten either way.
    bool TakeCancelPress();
    void StartWaiting();
    // True while a Cancel press waits for the worker's cancel test.
    bool CancelWaiting() const;
    void WaitForWake();
    // 1 when the second choice is selected (the first is not checked).
    int SecondChoiceSelected() const;
    // While the worker waits for a program, the close box counts as Cancel.
    void SetProgramRunning(bool running) { programRunning_ = running; }
    bool ProgramRunning() const { return programRunning_; }
    HANDLE WakeEvent() const { return wakeEvent_; }

    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnQueryCancel() override;
    LRESULT OnWizardNext() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    HWND radio2004_ = nullptr, radio2003_ = nullptr, status2002_ = nullptr;
    HANDLE noCancelEvent_ = nullptr, wakeEvent_ = nullptr;
    // Set on the sheet's thread once the sheet shows the page and runs its messages; the two
    // windows are written before it and only read after it.
    HANDLE shownEvent_ = nullptr;
    HWND pageWindow_ = nullptr, sheetWindow_ = nullptr;
    std::atomic<bool> programRunning_{false};
};

// How long the worker waits for an option-service program before its step fails: long enough for
// a service program that installs and starts its service on a loaded machine (Cancel ends the
// wait sooner), short enough that a program that never ends does not hold the run for good.
constexpr DWORD kProgramWaitMs = 600000;
enum class ProgramRun { Ended, NotStarted, TimedOut, Cancelled };

// The reboot marker: while it exists a restart asked for by an earlier run has not happened.
std::u16string RebootMarkerPath();
// Creates the marker and schedules its deletion at the next restart.
void CreateRebootMarker();

// Paints bitmap `bitmapId` of the wizard library into the owner-drawn item's rectangle.
void PaintBitmap(const DRAWITEMSTRUCT* item, UINT bitmapId);

// A string of the wizard library.
std::u16string LoadText(UINT id);

// The worker's side of an install or uninstall run: the progress page it talks to, its cancel
// state, and the run of the progress sheet around a sequence.
class EngineBase {
public:
    virtual ~EngineBase() = default;
    // 1 when a Cancel press was waiting; asks `question` then and sets CancelRequested on Yes.
    int CheckCancel();
    // Waits until Next is pressed or a cancel is confirmed; out = 1 for the second choice.
    void WaitForNext(int* choice);
    // Shows the progress sheet modally on this thread while `sequence` runs on a worker thread
    // that starts once the page is visible; returns when the sheet is closed and the worker done.
    void RunProgress(LPCWSTR caption, HWND parent);
    virtual int RunSequence() = 0;

    CPrgSheet* progressSheet_ = nullptr;
    CPrgGuide guide_;
    INT32 CancelRequested = 0;
    // The longest wait for one option-service program.
    DWORD programWaitMs = kProgramWaitMs;

protected:
    explicit EngineBase(UINT cancelQuestion) : cancelQuestion_(cancelQuestion) {}
    // Shows string `id`. The strings the sequences show beside a name hold no placeholder, so
    // the name is never formatted into them.
    void Status(UINT id);
    // Shows a text made for this run (a string formatted with a file's name).
    void StatusText(const std::u16string& text);
    void Choice(UINT id, UINT first, UINT second);
    void Buttons(DWORD flags, int cancelToClose) { guide_.SetWizardButtons(flags, cancelToClose); }
    // CheckCancel, then whether a cancel is confirmed.
    bool Cancelled();
    // Starts the program `path` with the one option `option` (handles not inherited, its path
    // quoted) in `folder` (null: this process's) and waits until it ends, at most
    // programWaitMs; a confirmed Cancel stops the wait. NotStarted keeps the start's error.
    ProgramRun RunProgram(LPCWSTR path, LPCWSTR option, LPCWSTR folder);
    // The end of a failed run: its status stays, Finish and Close are left.
    int Failed();
    // The end of a finished or cancelled run: the closing text, the reboot marker and the restart
    // question when a restart is needed, then Finish and Close. 1.
    int FinishRun(UINT canceledText, UINT completeText);
    // True once the sheet's thread has left the sheet.
    bool SheetClosed() const { return sheetClosed_; }

private:
    static UINT Worker(LPVOID engine);
    // Waits for the worker while running what it sends to this thread.
    void JoinWorker(HANDLE worker);
    UINT cancelQuestion_;
    std::atomic<bool> sheetClosed_{false};
    // Set once the sheet's thread has left the sheet: a sheet that never showed its page.
    HANDLE sheetGoneEvent_ = nullptr;
    std::atomic<bool> workerDone_{false};
    DWORD sheetThread_ = 0;
};
