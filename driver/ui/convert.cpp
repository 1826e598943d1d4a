// DEVMODE conversion for the spooler: completing a caller's DEVMODE and the printer's defaults.
#include "exports.h"
#include "settings.h"

// Both accepted modes end in the same GetSettings call and differ in their checks, their flags and
// whether the caller's DEVMODE is merged. Once the printer is open, a failed call leaves 0 in
// size.
extern "C" DLLEXPORT BOOL DrvConvertDevMode(LPWSTR printerName, PDEVMODEW in, PDEVMODEW out, PLONG size, DWORD mode)
{
    constexpr LONG kNeeded = settings::kCardDevModeSize;
    DWORD flags = 0;
    switch (mode) {
    case CDM_CONVERT:
        if (in == nullptr || out == nullptr || size == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // This comes before dmSize is read further down. The branch sets no error itself, so the
        // last error is whatever the check left.
        if (!settings::DevModeHeaderComplete(in)) return FALSE;
        if (*size < kNeeded) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        flags = settings::kCopyDevMode | settings::kMergeInput;
        break;
    case CDM_DRIVER_DEFAULT:
        if (size == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Unlike CDM_CONVERT, this mode writes the needed size back, so a caller can probe with a
        // null output and then allocate.
        if (*size < kNeeded || out == nullptr) {
            *size = kNeeded;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        flags = settings::kCopyDevMode;
        in = nullptr;  // the printer's own defaults
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    HANDLE printer = nullptr;
    if (!settings::OpenPrinterFor(printerName, 2, &printer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BOOL done = settings::GetSettings(out, in, printer, printerName, flags) != 0;
    // Saved before the printer is closed, because closing may change the last error.
    DWORD error = GetLastError();
    // An older, smaller DEVMODE goes back in its own sizes: report what was written.
    if (done && in != nullptr && in->dmSize < settings::kPublicSize)
        *size = static_cast<LONG>(out->dmSize) + out->dmDriverExtra;
    else
        *size = done ? kNeeded : 0;
    settings::ClosePrinterHandle(printer);
    if (!done) SetLastError(error);
    return done;
}
