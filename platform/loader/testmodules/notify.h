// Entry calls of the test modules are reported to the test program, which exports this hook;
// a program without it (any other) sees nothing.
#pragma once

#include "windows.h"

extern "C" __attribute__((weak)) void LdrTestNotify(const char* module, DWORD reason);

inline void NotifyEntry(const char* module, DWORD reason)
{
    if (LdrTestNotify != nullptr) LdrTestNotify(module, reason);
}
