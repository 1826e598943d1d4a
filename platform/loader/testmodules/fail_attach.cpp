/*
 * Reports each entry call, then returns FALSE for process attach only.
 */
#include "notify.h"

extern "C" DLLEXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    NotifyEntry("fail", reason);
    return reason != DLL_PROCESS_ATTACH;
}
