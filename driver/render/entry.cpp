// The graphics driver's exports and its function table.
#include "pdev.h"

namespace {

VOID DrvNothing() {}

// The order is the one GDI's table walk expects of this driver.
const DRVFN kFunctions[] = {
    {INDEX_DrvDisableDriver, reinterpret_cast<PFN>(&DrvNothing)},
    {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(&DrvEnablePDEV)},
    {INDEX_DrvResetPDEV, reinterpret_cast<PFN>(&DrvResetPDEV)},
    {INDEX_DrvCompletePDEV, reinterpret_cast<PFN>(&DrvCompletePDEV)},
    {INDEX_DrvDisablePDEV, reinterpret_cast<PFN>(&DrvDisablePDEV)},
    {INDEX_DrvEnableSurface, reinterpret_cast<PFN>(&DrvEnableSurface)},
    {INDEX_DrvDisableSurface, reinterpret_cast<PFN>(&DrvDisableSurface)},
    {INDEX_DrvSynchronize, reinterpret_cast<PFN>(&DrvNothing)},
    {INDEX_DrvSynchronizeSurface, reinterpret_cast<PFN>(&DrvNothing)},
    {INDEX_DrvGetGlyphMode, reinterpret_cast<PFN>(&DrvGetGlyphMode)},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(&DrvStartDoc)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(&DrvStartPage)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(&DrvSendPage)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(&DrvEndDoc)},
    {INDEX_DrvStartBanding, reinterpret_cast<PFN>(&DrvStartBanding)},
    {INDEX_DrvNextBand, reinterpret_cast<PFN>(&DrvNextBand)},
    {INDEX_DrvQueryFont, reinterpret_cast<PFN>(&DrvQueryFont)},
    {INDEX_DrvQueryFontTree, reinterpret_cast<PFN>(&DrvQueryFontTree)},
    {INDEX_DrvQueryFontData, reinterpret_cast<PFN>(&DrvQueryFontData)},
};

constexpr ULONG kDriverVersion = DDI_DRIVER_VERSION_NT5_01_SP1;

}  // namespace

extern "C" {

DLLEXPORT BOOL DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

DLLEXPORT BOOL DrvEnableDriver(ULONG engineVersion, ULONG size, DRVENABLEDATA* data)
{
    if (engineVersion < kDriverVersion || size < sizeof(DRVENABLEDATA) || data == nullptr) {
        SetLastError(ERROR_BAD_DRIVER_LEVEL);
        return FALSE;
    }
    data->iDriverVersion = kDriverVersion;
    data->c = sizeof(kFunctions) / sizeof(kFunctions[0]);
    data->pdrvfn = const_cast<DRVFN*>(kFunctions);
    return TRUE;
}

DLLEXPORT BOOL DrvQueryDriverInfo(DWORD mode, PVOID buffer, DWORD size, PDWORD needed)
{
    if (mode != DRVQUERY_USERMODE || needed == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *needed = sizeof(DWORD);
    if (buffer == nullptr || size < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *static_cast<DWORD*>(buffer) = TRUE;  // a user-mode driver
    return TRUE;
}

DLLEXPORT VOID DrvDisableDriver() {}

}  // extern "C"
