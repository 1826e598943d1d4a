/*
 * Reports each entry call, then lets an exception leave DllMain on process attach.
 */
#include <stdexcept>

#include "notify.h"

extern "C" DLLEXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    NotifyEntry("throw", reason);
    if (reason == DLL_PROCESS_ATTACH) throw std::runtime_error("attach");
    return TRUE;
}
