// The status monitor's start: the paths it works with, the rights of its user, the control
// libraries it can bind, the command line and the refusal of a second copy.
#pragma once

#include <string>

#include "windows.h"

namespace Main {

constexpr INT16 kStartNormal = 0;
constexpr INT16 kStartInTray = 1;
constexpr INT16 kStartOnSelection = 2;
extern INT16 StartMode;

constexpr char16_t kBoxCaption[] = u"QV-4100ステータスモニター";

// Runs once before the main window loads, with the program's arguments (the command line without
// the program's path). False when the program is to end: no window has been made and nothing
// has been written.
bool Startup(const std::u16string& arguments);

// Lets another copy start: at the end of the program.
void ReleaseInstance();
// True once after another copy was started and ended because this one runs.
bool ShowRequested();

// The folder of the settings file: the program's folder unless set before the start (the tests
// give each case its own, inside the case's system root).
extern std::string SettingsFolder;

// A modal box of the status monitor with its caption; the button pressed.
int ShowBox(HWND owner, const std::u16string& text, UINT type);

}  // namespace Main
