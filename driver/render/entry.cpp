// The graphics driver's exports and its function table.
#include "hooks.h"

namespace {

// Gives GDI its way into the driver. The engine first calls DrvEnableDriver, which checks the
// caller's version and buffer and hands back a static table of index and function pairs; drawing,
// page and font calls then arrive through that table. Slots that need no work here, such as the
// synchronize calls, share one empty function. The remaining exports answer the loader and the
// driver-info query, and none of them keeps state.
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
    {INDEX_DrvBitBlt, reinterpret_cast<PFN>(&DrvBitBlt)},
    {INDEX_DrvStretchBlt, reinterpret_cast<PFN>(&DrvStretchBlt)},
    {INDEX_DrvCopyBits, reinterpret_cast<PFN>(&DrvCopyBits)},
    {INDEX_DrvAlphaBlend, reinterpret_cast<PFN>(&DrvAlphaBlend)},
    {INDEX_DrvGradientFill, reinterpret_cast<PFN>(&DrvGradientFill)},
    {INDEX_DrvPlgBlt, reinterpret_cast<PFN>(&DrvPlgBlt)},
    {INDEX_DrvStretchBltROP, reinterpret_cast<PFN>(&DrvStretchBltROP)},
    {INDEX_DrvTransparentBlt, reinterpret_cast<PFN>(&DrvTransparentBlt)},
    {INDEX_DrvSynchronize, reinterpret_cast<PFN>(&DrvNothing)},
    {INDEX_DrvSynchronizeSurface, reinterpret_cast<PFN>(&DrvNothing)},
    {INDEX_DrvTextOut, reinterpret_cast<PFN>(&DrvTextOut)},
    {INDEX_DrvGetGlyphMode, reinterpret_cast<PFN>(&DrvGetGlyphMode)},
    {INDEX_DrvPaint, reinterpret_cast<PFN>(&DrvPaint)},
    {INDEX_DrvFillPath, reinterpret_cast<PFN>(&DrvFillPath)},
    {INDEX_DrvStrokeAndFillPath, reinterpret_cast<PFN>(&DrvStrokeAndFillPath)},
    {INDEX_DrvLineTo, reinterpret_cast<PFN>(&DrvLineTo)},
    {INDEX_DrvStrokePath, reinterpret_cast<PFN>(&DrvStrokePath)},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(&DrvStartDoc)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(&DrvStartPage)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(&DrvSendPage)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(&DrvEndDoc)},
    {INDEX_DrvStartBanding, reinterpret_cast<PFN>(&DrvStartBanding)},
    {INDEX_DrvNextBand, reinterpret_cast<PFN>(&DrvNextBand)},
    {INDEX_DrvQueryFont, reinterpret_cast<PFN>(&DrvQueryFont)},
    {INDEX_DrvQueryFontTree, reinterpret_cast<PFN>(&DrvQueryFontTree)},
    {INDEX_DrvQueryFontData, reinterpret_cast<PFN>(&DrvQueryFontData)},
    {INDEX_DrvEscape, reinterpret_cast<PFN>(&DrvEscape)},
};

// Serves twice: it is the oldest engine version accepted and the version reported back to the
// engine.
constexpr ULONG kDriverVersion = DDI_DRIVER_VERSION_NT5_01_SP1;

}  // namespace

extern "C" {

DLLEXPORT BOOL DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// On failure the caller's structure is left untouched and the reason is in the last error.
DLLEXPORT BOOL DrvEnableDriver(ULONG engineVersion, ULONG size, DRVENABLEDATA* data)
{
    // The size test comes before any write, because all three fields below must fit in the
    // caller's structure.
    if (engineVersion < kDriverVersion || size < sizeof(DRVENABLEDATA) || data == nullptr) {
        SetLastError(ERROR_BAD_DRIVER_LEVEL);
        return FALSE;
    }
    data->iDriverVersion = kDriverVersion;
    // Counted from the array, so a new table row needs no second edit.
    data->c = sizeof(kFunctions) / sizeof(kFunctions[0]);
    // The cast only satisfies the DDI's non-const field. The table has static storage, so the
    // pointer holds as long as the DLL stays loaded.
    data->pdrvfn = const_cast<DRVFN*>(kFunctions);
    return TRUE;
}

// Works as a two-step query: the needed size is stored before the buffer is judged, so a call with
// a null buffer fails with ERROR_INSUFFICIENT_BUFFER but still learns that 4 bytes are required.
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

// Nothing to release: enabling hands out static data only.
DLLEXPORT VOID DrvDisableDriver() {}

}  // extern "C"
