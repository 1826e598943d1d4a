// The wizard library's entry: binds the setup-support library and loads the setup information
// for one call of the setup host.
#include <memory>

#include "app.h"
#include "install.h"
#include "ipages.h"
#include "paths.h"
#include "uninstall.h"
#include "upages.h"
#include "setupinfo.h"
#include "support.h"
#include "winuser.h"

namespace {

constexpr UINT kSupportFailedString = 203;
constexpr UINT kInformationFailedString = 204;
constexpr UINT kInstallCaption = 201, kUninstallCaption = 202, kRestartFirst = 431;
constexpr UINT kAnotherRunString = 207;
constexpr UINT kDamagedInformationString = 208;
// Held open, unshared, by the one install or uninstall run of the machine: two runs at once
// would both install on the same ports, or remove what the other installs. The system lets go
// of a file with its last handle, whichever way the holder ends, and a file of the Windows
// folder is one for every process of the machine, whatever process ids they see.
constexpr char16_t kRunLockFile[] = u"\\QVSetupW.run";

// With the reboot marker left by an earlier run the wizard only offers the restart: true then.
bool RestartPending(WizardSheet& sheet)
{
    std::u16string marker = RebootMarkerPath();
    if (marker.empty() || GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    MoveFileExW(marker.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    if (sheet.ShowMessage(kRestartFirst, MB_YESNO | MB_ICONHAND) == IDYES) TheApp().support->RestartWindows();
    return true;
}

void ShowFailure(HWND parent, const std::u16string& caption, UINT id)
{
    MessageBeep(0xFFFFFFFF);
    MessageBoxW(parent, LoadText(id).c_str(), caption.c_str(), MB_ICONERROR);
}

// The machine's one run, while this object lives; Held() false when another run has it.
class RunLock {
public:
    RunLock()
    {
        WCHAR folder[MAX_PATH] = {};
        const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return;
        const std::u16string path = std::u16string(folder, length) + kRunLockFile;
        file_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        // Only another holder refuses the run; a Windows folder that cannot take the file (read
        // only) lets it go on to fail, with its own text, at its first copy.
        refused_ = file_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    }
    ~RunLock()
    {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    bool Held() const { return !refused_; }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool refused_ = false;
};

}  // namespace

// One wizard run: the wizard sheet with the pages `addPages` adds, then after Finish the engine
// behind its progress sheet. 1 when the progress run took place.
template <typename Sheet, typename Engine, typename AddPages>
int RunWizard(Engine& engine, HWND parent, UINT captionId, AddPages addPages)
{
    const std::u16string caption = FormatText(captionId, TheApp().information->Products());
    Sheet sheet(caption.c_str(), parent);
    if (RestartPending(sheet)) return 0;
    addPages(sheet);
    sheet.m_psh.dwFlags |= PSH_WIZARD;
    if (sheet.DoModal() != ID_WIZFINISH) return 0;
    engine.choices_ = &sheet.choices;
    engine.RunProgress(caption.c_str(), parent);
    return 1;
}

int RunInstallWizard(CIWzMain& engine, HWND parent)
{
    // The licence page is kept by the sheet but not shown.
    return RunWizard<CIWzSheet>(engine, parent, kInstallCaption, [](CIWzSheet& sheet) {
        for (CPropertyPage* page : {static_cast<CPropertyPage*>(&sheet.guide), static_cast<CPropertyPage*>(&sheet.printer),
                                    static_cast<CPropertyPage*>(&sheet.share), static_cast<CPropertyPage*>(&sheet.port),
                                    static_cast<CPropertyPage*>(&sheet.check)})
            sheet.AddPage(page);
    });
}

int RunUninstallWizard(CUWzMain& engine, HWND parent)
{
    return RunWizard<CUWzSheet>(engine, parent, kUninstallCaption, [](CUWzSheet& sheet) {
        for (CPropertyPage* page : {static_cast<CPropertyPage*>(&sheet.guide), static_cast<CPropertyPage*>(&sheet.printer),
                                    static_cast<CPropertyPage*>(&sheet.check)})
            sheet.AddPage(page);
    });
}

extern "C" DLLEXPORT int SetupWizardProc(HWND parent, int mode)
{
    if (parent == nullptr || !IsWindow(parent)) return 0;
    WCHAR caption[1024] = {};
    GetWindowTextW(parent, caption, 1024);
    RunLock run;
    if (!run.Held()) {
        ShowFailure(parent, caption, kAnotherRunString);
        return 0;
    }
    SupportLibrary support;
    if (!BindSupportLibrary(&support, ThisModule(), nullptr, nullptr)) {
        ShowFailure(parent, caption, kSupportFailedString);
        return 0;
    }
    int result = 0;
    {
        std::u16string fileName = SetupFileName();
        auto information = std::make_unique<SetupInformation>(ThisModule());
        if (information->Load(support.GetOsCode(), fileName.c_str()) != 1) {
            ShowFailure(parent, caption, kInformationFailedString);
        } else if (!information->IsWhole()) {
            // Named, rather than taken for a disk that offers no printer.
            MessageBeep(0xFFFFFFFF);
            MessageBoxW(parent, FormatText(kDamagedInformationString, information->Reader()->FilePath()).c_str(),
                        caption, MB_ICONERROR);
        } else {
            TheApp().information = information.get();
            TheApp().support = &support;
            if (mode > 0) {
                CIWzMain engine;
                result = RunInstallWizard(engine, parent);
            } else {
                CUWzMain engine;
                result = RunUninstallWizard(engine, parent);
            }
            TheApp() = {};
        }
        information->Release();
    }
    UnbindSupportLibrary(&support);
    return result;
}
