// A Windows program's start: here every program starts at main, which hands over to wWinMain
// with the program's module, its arguments (the command line without the program's name) and
// the default show state, as Windows' start-up code does, unless the root can run no program.
// Included by one source of a program.
#pragma once

#include "qvstart.h"
#include "windows.h"
#include "winuser.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR arguments, int show);

int main()
{
    if (!QvRootRunsPrograms()) return 5;
    LPWSTR line = GetCommandLineW();
    // The program's name is the first argument, quoted or up to a blank.
    bool quoted = false;
    while (*line != 0 && (quoted || (*line != u' ' && *line != u'\t'))) {
        if (*line == u'"') quoted = !quoted;
        ++line;
    }
    while (*line == u' ' || *line == u'\t') ++line;
    return wWinMain(GetModuleHandleW(nullptr), nullptr, line, SW_SHOWNORMAL);
}
