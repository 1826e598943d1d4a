// The spooler's queries that this driver answers the same way every time.
#include "exports.h"

extern "C" DLLEXPORT BOOL DrvQueryColorProfile(HANDLE, PDEVMODEW, ULONG, PVOID, ULONG*, FLONG*)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

// Every job can print on this printer.
extern "C" DLLEXPORT BOOL DevQueryPrintEx(PDEVQUERYPRINT_INFO) { return TRUE; }

extern "C" DLLEXPORT BOOL DevQueryPrint(HANDLE, LPDEVMODEW, DWORD* resourceId)
{
    if (resourceId != nullptr) *resourceId = 0;
    return TRUE;
}

extern "C" DLLEXPORT BOOL DrvUpgradePrinter(DWORD level, LPBYTE upgradeInfo)
{
    if ((level == 1 || level == 2) && upgradeInfo != nullptr) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

extern "C" DLLEXPORT INT DrvDocumentEvent(HANDLE, HDC, INT, ULONG, PVOID, ULONG, PVOID)
{
    return DOCUMENTEVENT_UNSUPPORTED;
}
