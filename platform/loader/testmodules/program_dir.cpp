/*
 * Exports one function with a fixed result and defines no DllMain.
 */
#include "windows.h"

extern "C" DLLEXPORT int LdrProgramDirValue()
{
    return 5;
}
