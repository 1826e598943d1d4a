// The setup launcher: language, initialisation file, agreement, then the menu whose choices run
// the file's command lines one after another.
#pragma once

#include "launcherini.h"
#include "winuser.h"

namespace launcher {

constexpr int kEnglish = 0, kJapanese = 1, kChinese = 2;

struct LauncherState {
    HINSTANCE instance = nullptr;
    int language = 0;  // 0 English, 1 Japanese, 2 Chinese, -1 none
    int languageCount = 0;
    int languagePosition[kLanguageCount] = {-1, -1, -1};
    int useUsb = 1;
    int installMode = 1;
    int is64BitWindows = 0;
    int processOffset = 0;
    int driverInstalledUsb = 0, driverInstalledEthernet = 0;
    int monitorToolPresent = 0, manualPresent = 0, colourDataPresent = 0;
    int chosenPrinterDriver = 0, chosenUsbDriver = 0, chosenMonitorTool = 0, chosenManual = 0, chosenColourData = 0,
        chosenCleanUp = 0;
    HFONT titleFont = nullptr;
    LauncherIni ini;
};

// How the dialogs end besides OK and Cancel: the language chosen from their list, and the menu's
// buttons by their ids.
constexpr INT_PTR kChooseLanguage = 0x100;  // + the language

// The whole run; `commandLine` is the program's own (GetCommandLineW). The exit code: 0 after Exit
// or Cancel, 1 after an error message.
int RunLauncher(HINSTANCE instance, LPCWSTR commandLine);

DWORD RunProcess(LauncherState& state, int process, int language);
int WaitForMarkerFile(LauncherState& state, int process, int language);
int GetWindowsCode();
int IsWow64();

// The dialogs (their state is the LauncherState given as the dialog's parameter).
INT_PTR CALLBACK AgreementDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void RefreshActionBoxes(HWND menu);
HFONT ApplyTitleFont(HWND window, int control, const std::u16string& fontText);
int LoadLicenceText(HWND window, int control, const std::u16string& path);
void DrawLogo(HWND window, int bitmap, const DRAWITEMSTRUCT* item);

}  // namespace launcher
