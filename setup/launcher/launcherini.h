// The launcher's initialisation file as read: per language a title, its font and the licence
// file, and for each process number its command line per language, completed to run from the
// launcher's folder; the removal commands come from the "UninstallString" of named Uninstall keys.
#pragma once

#include <array>
#include <string>

#include "windows.h"

namespace launcher {

constexpr int kLanguageCount = 3;  // 0 English, 1 Japanese, 2 Chinese
constexpr int kProcessCount = 20;
constexpr size_t kLineCharacters = 256;

using ProcessTable = std::array<std::array<std::u16string, kLanguageCount>, kProcessCount>;

struct LauncherIni {
    std::u16string programName;
    std::u16string programFolder;  // without a final backslash
    std::u16string iniPath;
    std::array<std::u16string, kLanguageCount> title;
    std::array<std::u16string, kLanguageCount> titleFont;
    std::array<std::u16string, kLanguageCount> licencePath;
    ProcessTable processTable;
    std::array<std::u16string, kLanguageCount> uninstallKey6;
    std::array<std::u16string, kLanguageCount> uninstallKey8;
    std::array<std::u16string, kLanguageCount> uninstallKey18;
};

// Fills the names from the program's command line; 0 when it names no program.
int BuildIniPath(LauncherIni& ini, LPCWSTR commandLine);
// 1 when the file was read, 0 when it cannot be opened or closed. `is64BitWindows` chooses the
// registry view of the Uninstall keys.
int ReadLauncherIni(LauncherIni& ini, bool is64BitWindows);
int LookupUninstallString(const std::u16string& key, std::u16string& slot, bool is64BitWindows);
// Processes 6, 8 and 18: looks the command up again; 1 when the process now has one.
int RefreshUninstallCommand(LauncherIni& ini, int process, int language, bool is64BitWindows);
int HasCommand(const LauncherIni& ini, int process, int language);
// The Uninstall key name the file gives for process 6, 8 or 18; nullptr for any other.
const std::u16string* UninstallKeyOf(const LauncherIni& ini, int process, int language);

}  // namespace launcher
