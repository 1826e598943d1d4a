/*
 * Exports two functions with fixed results and an ordinal table, whose ordinal 9 names a function
 * not defined here.
 */
#include "notify.h"

extern "C" DLLEXPORT int LdrAnswer()
{
    return 42;
}
extern "C" DLLEXPORT int LdrSeven()
{
    return 7;
}

extern "C" DLLEXPORT const QV_ORDINAL_EXPORT QvOrdinalExports[] = {
    {1, "LdrAnswer"},
    {7, "LdrSeven"},
    {9, "LdrNotExported"},
    {0, nullptr},
};

extern "C" DLLEXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    NotifyEntry("basic", reason);
    return TRUE;
}
