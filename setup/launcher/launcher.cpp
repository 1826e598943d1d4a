// The launcher's run: start-up checks, the agreement, the menu loop and the programs it starts.
#include "launcher.h"

#include <cstdlib>
#include <vector>

#include "res/resource.h"
#include "winuser.h"

namespace launcher {
namespace {

// RunLauncher picks a language from the system, checks the Windows version, reads the
// initialisation file, asks for the agreement and then shows the menu until it is left. One
// LauncherState goes through all of it: the dialogs write the choices there, and RunChosenInstall
// or RunChosenUninstall turns them into process numbers for RunProcess. Programs run strictly one
// after another, each waited for. An uninstaller may pass its work to another process, so removals
// also wait for a marker file to go away. The marker wait is bounded: 50 rounds of two 300 ms
// pauses, about 30 seconds.
constexpr int kMarkerRounds = 50;
constexpr DWORD kMarkerPauseMs = 300;
// The exit status of the setup host whose wizard was finished through its progress run.
constexpr DWORD kWizardFinished = 1;

// The language number a string resource holds ("1041"); 0 when it holds none.
int LanguageIdOfString(HINSTANCE instance, UINT id)
{
    char text[16] = {};
    LoadStringA(instance, id, text, sizeof(text));
    // The buffer starts zeroed, so a string that cannot be loaded reads as 0, which RunLauncher
    // treats as no match.
    return std::atoi(text);
}

void ShowMessage(HINSTANCE instance, UINT id, const std::string& caption)
{
    char text[512] = {};
    LoadStringA(instance, id, text, sizeof(text));
    MessageBoxA(nullptr, text, caption.c_str(), MB_OK);
}

std::string AnsiOf(const std::u16string& text)
{
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string ansi(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, ansi.data(), size, nullptr, nullptr);
    // With -1 as length the count includes the terminator: "setup" gives 6, and the string is cut
    // back to 5.
    ansi.resize(static_cast<size_t>(size - 1));
    return ansi;
}

// Step 6 of the start: every language with a title gets its place in the language lists.
void PlaceLanguages(LauncherState& state)
{
    state.languageCount = 0;
    for (int j = 0; j < kLanguageCount; ++j) {
        if (!state.ini.title[j].empty()) {
            state.languagePosition[j] = state.languageCount++;
            continue;
        }
        state.languagePosition[j] = -1;
        if (j != state.language) continue;
        // English is the last resort, so without an English title nothing is left to fall back to.
        // On an English system this stops the loop at once with a count of 0, even if other titles
        // exist, and RunLauncher refuses to start.
        if (j == kEnglish) {
            state.language = -1;
            break;
        }
        state.language = kEnglish;
    }
}

int DialogOf(int language, int english, int japanese, int chinese)
{
    return language == kJapanese ? japanese : language == kChinese ? chinese : english;
}

// Runs the dialog and answers how it ended.
INT_PTR ShowDialog(LauncherState& state, int templateId, DLGPROC proc)
{
    return DialogBoxParamW(state.instance, MAKEINTRESOURCEW(templateId), nullptr, proc,
                           reinterpret_cast<LPARAM>(&state));
}

// The agreement until it is accepted: true when accepted.
bool Agree(LauncherState& state)
{
    for (;;) {
        const INT_PTR result = ShowDialog(state, DialogOf(state.language, IDD_AGREEMENT_E, IDD_AGREEMENT_J,
                                                          IDD_AGREEMENT_C), AgreementDialogProc);
        // Besides IDCANCEL, a dialog that could not be created (-1) also falls through to the
        // refusal at the end.
        if (result == IDOK) return true;
        if (result >= kChooseLanguage && result < kChooseLanguage + kLanguageCount) {
            state.language = static_cast<int>(result - kChooseLanguage);
            continue;
        }
        return false;
    }
}

// Runs the printer driver's installer wizard; false when it did not finish (its host answers 1
// only for a wizard finished through its progress run): a wizard refused for a pending restart,
// or cancelled, leaves nothing for the rest of the sequence to build on.
bool RunDriverWizard(LauncherState& state, int process, int language)
{
    // A wizard without a command line counts as finished, so the remaining choices still run.
    if (!HasCommand(state.ini, process, language)) return true;
    return RunProcess(state, process, language) == kWizardFinished;
}

void RunChosenInstall(LauncherState& state)
{
    const int p = state.processOffset;
    const int k = state.language;
    if (state.useUsb) {
        if (state.chosenManual) RunProcess(state, 7, k);
        if (state.chosenUsbDriver) RunProcess(state, 15, k);
        if (state.chosenPrinterDriver) {
            // The offset selects the 64-bit command lines: process 1 becomes 11 over USB, and 3
            // becomes 13 over Ethernet.
            const bool finished = RunDriverWizard(state, 1 + p, k);
            state.driverInstalledUsb = 1;
            if (!finished) return;
        }
        if (state.chosenColourData) RunProcess(state, 17, k);
        if (state.chosenMonitorTool) RunProcess(state, 5, k);
    } else {
        if (state.chosenManual) RunProcess(state, 7, k);
        if (state.chosenMonitorTool) RunProcess(state, 5, k);
        if (state.chosenPrinterDriver) {
            const bool finished = RunDriverWizard(state, 3 + p, k);
            state.driverInstalledEthernet = 1;
            if (!finished) return;
        }
        if (state.chosenColourData) RunProcess(state, 17, k);
    }
}

void RunChosenUninstall(LauncherState& state)
{
    const int k = state.language;
    if (state.chosenPrinterDriver) RunProcess(state, (state.useUsb ? 2 : 4) + state.processOffset, k);
    // RunProcess returns when the uninstaller itself ends; the marker wait covers a helper it
    // leaves at work. Without it the next program could start in the middle of a removal.
    const auto removeAndWait = [&](int process) {
        RunProcess(state, process, k);
        WaitForMarkerFile(state, process, k);
    };
    if (state.chosenColourData) removeAndWait(18);
    if (state.chosenMonitorTool) removeAndWait(6);
    if (state.chosenCleanUp) RunProcess(state, 9, k);
    if (state.chosenManual) removeAndWait(8);
}

}  // namespace

int RunLauncher(HINSTANCE instance, LPCWSTR commandLine)
{
    LauncherState state;
    state.instance = instance;
    const LANGID systemLanguage = GetSystemDefaultLangID();
    const int japaneseId = LanguageIdOfString(instance, IDS_LANGID_JAPANESE);
    const int chineseId = LanguageIdOfString(instance, IDS_LANGID_CHINESE);
    // The id 0 means the resource gave no number and must not match. This choice comes before the
    // checks because their messages are worded by it.
    if (japaneseId != 0 && systemLanguage == japaneseId) state.language = kJapanese;
    else if (chineseId != 0 && systemLanguage == chineseId) state.language = kChinese;

    if (!BuildIniPath(state.ini, commandLine)) return 1;
    const std::string caption = AnsiOf(state.ini.programName);

    const int windowsCode = GetWindowsCode();
    // Codes 61, 63 and 70 pass. Anything below 61, including the -1 of a failed query, and 62 are
    // refused.
    if (windowsCode < 61 || windowsCode == 62) {
        ShowMessage(instance, state.language == kJapanese ? IDS_BAD_WINDOWS_J : IDS_BAD_WINDOWS_E, caption);
        return 1;
    }
    if (IsWow64() == 1) {
        state.is64BitWindows = 1;
        state.processOffset = 10;
    }
    // The 64-bit flag must be settled before this call, which takes it as an argument.
    if (!ReadLauncherIni(state.ini, state.is64BitWindows != 0)) {
        ShowMessage(instance, state.language == kJapanese ? IDS_NO_INI_J : IDS_NO_INI_E, caption);
        return 1;
    }
    PlaceLanguages(state);
    if (state.languageCount <= 0) {
        ShowMessage(instance, IDS_NO_INI_E, caption);
        return 1;
    }

    if (!Agree(state)) return 0;

    for (;;) {
        const bool is64 = state.is64BitWindows != 0;
        // Asked again before each menu, since the programs of the last round may have installed or
        // removed these components.
        state.monitorToolPresent = RefreshUninstallCommand(state.ini, 6, state.language, is64);
        state.manualPresent = RefreshUninstallCommand(state.ini, 8, state.language, is64);
        state.colourDataPresent = RefreshUninstallCommand(state.ini, 18, state.language, is64);
        const INT_PTR result =
            ShowDialog(state, DialogOf(state.language, IDD_MENU_E, IDD_MENU_J, IDD_MENU_C), MainDialogProc);
        // The dialog is gone by now, so no control uses the font any more; clearing the handle
        // prevents a second deletion in the next round.
        if (state.titleFont != nullptr) {
            DeleteObject(state.titleFont);
            state.titleFont = nullptr;
        }
        // Language answers are recognised by range before the button ids, so the ids the menu ends
        // with must stay outside 0x100 to 0x102.
        if (result >= kChooseLanguage && result < kChooseLanguage + kLanguageCount) {
            state.language = static_cast<int>(result - kChooseLanguage);
        } else if (result == IDC_OPEN_MANUAL) {
            RunProcess(state, 0, state.language);
        } else if (result == IDC_NEXT) {
            if (state.installMode) RunChosenInstall(state);
            else RunChosenUninstall(state);
        } else {
            return 0;
        }
    }
}

DWORD RunProcess(LauncherState& state, int process, int language)
{
    if (!HasCommand(state.ini, process, language)) return 0;
    // CreateProcessW may write into the line it is given: it gets a copy.
    const std::u16string& command = state.ini.processTable[process][language];
    std::vector<WCHAR> line(command.begin(), command.end());
    line.push_back(0);
    STARTUPINFOW startup = {};
    // The started program inherits the launcher's own start-up settings, such as its show state;
    // the call also fills in the structure's size.
    GetStartupInfoW(&startup);
    PROCESS_INFORMATION started = {};
    // The started programs get none of the launcher's handles.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return 0;
    CloseHandle(started.hThread);
    WaitForInputIdle(started.hProcess, INFINITE);
    WaitForSingleObject(started.hProcess, INFINITE);
    // A program that cannot be started and one that ends with 0 give the same answer;
    // RunDriverWizard takes both as not finished.
    DWORD exitCode = 0;
    GetExitCodeProcess(started.hProcess, &exitCode);
    CloseHandle(started.hProcess);
    return exitCode;
}

int WaitForMarkerFile(LauncherState& state, int process, int language)
{
    const std::u16string* key = UninstallKeyOf(state.ini, process, language);
    if (key == nullptr) return 0;
    WCHAR system[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return 1;
    // For the key QVMonitor this is QVMonitor.tmp in the system directory.
    const std::u16string marker = std::u16string(system) + u"\\" + *key + u".tmp";
    for (int round = 0; round < kMarkerRounds; ++round) {
        // Pausing before the first look gives the helper time to create its marker. The wait ends
        // at the first round in which the file cannot be opened, and running out of rounds also
        // answers 1.
        Sleep(kMarkerPauseMs);
        HANDLE file = CreateFileW(marker.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE) break;
        CloseHandle(file);
        Sleep(kMarkerPauseMs);
    }
    return 1;
}

int GetWindowsCode()
{
    OSVERSIONINFOEXW extended = {};
    extended.dwOSVersionInfoSize = sizeof(extended);
    OSVERSIONINFOW& version = reinterpret_cast<OSVERSIONINFOW&>(extended);
    if (!GetVersionExW(&version)) {
        // A system that does not know the extended structure rejects its size, so the query is
        // repeated with the size of the basic one.
        version = OSVERSIONINFOW{};
        version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        if (!GetVersionExW(&version)) return -1;
    }
    const DWORD major = version.dwMajorVersion, minor = version.dwMinorVersion;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return major == 4 ? 10 : 0;
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) return 0;
    if (major <= 3) return 0;
    if (major == 4) return 40;
    if (major == 5) return minor == 0 ? 50 : minor == 1 ? 51 : 52;
    // Versions 6.0 to 6.2 give 60 to 62, and any later 6.x gives 63.
    if (major == 6) return minor <= 2 ? static_cast<int>(60 + minor) : 63;
    return 70;
}

int IsWow64()
{
    using IsWow64ProcessCall = BOOL (*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(u"kernel32");
    // The function is looked up at run time because old kernels do not export it; there, as after
    // a failed call, the answer is 0.
    auto call = kernel != nullptr ? reinterpret_cast<IsWow64ProcessCall>(GetProcAddress(kernel, "IsWow64Process"))
                                  : nullptr;
    BOOL wow64 = FALSE;
    if (call == nullptr || !call(GetCurrentProcess(), &wow64)) return 0;
    return wow64 ? 1 : 0;
}

}  // namespace launcher
