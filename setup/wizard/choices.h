// What the install and uninstall wizards' pages collect for their engines.
#pragma once

#include <string>

#include "windows.h"

// The indexes start at -1, which is no list position, so "not chosen" stays distinct from entry 0.
struct InstallChoices {
    std::u16string PrinterName, ShareName, PortMonitorName, ExistingPortName;
    INT32 ModelIndex = -1;
    INT32 PortMonitorIndex = -1;
    INT32 MakeDefault = 0;
    INT32 AddDriverShareOs0 = 0, AddDriverShareOs2 = 0, AddDriverShareOs3 = 0, AddDriverShare64Os3 = 0;
    INT32 MonitorServiceOnly = 0;
    INT32 InstallWithPlugAndPlay = 0;
};

// Here too -1 stands for no model, as 0 is a valid index.
struct UninstallChoices {
    INT32 UninstallModelIndex = -1;
    INT32 RemoveAllModels = 0;
    INT32 InstalledModelCount = 0;
};
