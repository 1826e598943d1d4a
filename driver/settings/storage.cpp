// GetSettings and the per-printer stored forms: the spooler's default DEVMODE and the printer
// data "Private DevMode".
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "settings.h"

namespace settings {

namespace {

constexpr WCHAR kPrivateDevModeValue[] = u"Private DevMode";
// A block that carries another printer's name is accepted from this OsClass on.
constexpr LONG kNamesNotComparedFrom = 203;

}  // namespace

// Starts from the stored settings, lays the input over them, then hands out the result; a refused
// input ends the call before anything is read or written.
DWORD GetSettings(void* output, const DEVMODEW* input, HANDLE printer, LPCWSTR printerName, DWORD flags)
{
    if (flags == 0) return kWorkingCopySize;
    const bool merge = (flags & (kMergeInput | kMergeInputAlso)) && input != nullptr;
    if (merge && !DevModeHeaderComplete(input)) return 0;
    std::unique_ptr<WorkingCopy> copy(new (std::nothrow) WorkingCopy);
    if (!copy) return 0;
    // The result needs no check: whatever is missing is replaced by defaults.
    ReadStoredSettings(copy.get(), printer, printerName);

    if (merge) {
        DWORD bits = ValidateDevMode(input, printerName);
        if (OsClass() >= kNamesNotComparedFrom) bits &= ~kOtherPrinter;
        MergeDevMode(copy.get(), input, printer, printerName, bits);
        // The merge rebuilt the public part; an own block's signature is the same word.
        if (bits == 0) copy->devmode.signature = DEVMODE_SIGNATURE;
    }

    if ((flags & kCopyDevMode) && output != nullptr) {
        auto* out = static_cast<BYTE*>(output);
        if (merge && input->dmSize < kPublicSize) {
            // An older, smaller DEVMODE goes back as it came: the caller sized its buffer for it.
            DWORD extra = std::min<DWORD>(input->dmDriverExtra, kPrivateSize);
            std::memcpy(out, input, input->dmSize + extra);
            // The private part may have been cut to kPrivateSize, and the header must state the
            // length really copied.
            reinterpret_cast<DEVMODEW*>(out)->dmDriverExtra = static_cast<WORD>(extra);
        } else {
            std::memcpy(out, &copy->devmode, kCardDevModeSize);
        }
    }
    // Both copies start at output, so with both flags set the working copy wins.
    if ((flags & kCopyWorkingCopy) && output != nullptr) std::memcpy(output, copy.get(), kWorkingCopySize);
    return 1;
}

// Takes both stored halves or neither: the copy ends up as the stored pair or as plain defaults,
// and the answer is TRUE either way.
BOOL ReadStoredSettings(WorkingCopy* copy, HANDLE printer, LPCWSTR printerName)
{
    std::memset(copy, 0, sizeof(*copy));
    bool stored = QueryPrinter(printer, PrinterQuery::DefaultDevMode, &copy->devmode, kCardDevModeSize) != FALSE;
    if (stored) {
        stored = OsClass() < kNamesNotComparedFrom
                     ? IsOwnDevMode(&copy->devmode.dm, printerName, kCardDevModeSize)
                     : IsOwnDevModeAnyName(&copy->devmode.dm, kCardDevModeSize);
    }
    if (stored) {
        DWORD type = 0;
        DWORD needed = 0;
        DWORD error = GetPrinterDataW(printer, const_cast<LPWSTR>(kPrivateDevModeValue), &type,
                                      reinterpret_cast<LPBYTE>(&copy->priv), kPrinterPrivateSize, &needed);
        // A shorter value reads without error, so the length is compared too; a longer one fails
        // in the call.
        stored = error == ERROR_SUCCESS && needed == kPrinterPrivateSize;
    }
    if (!stored) {
        BuildDefaults(copy, printer, printerName);
        return TRUE;
    }
    TerminateTextFields(&copy->devmode);
    return TRUE;
}

// Stores only the 160 private bytes; the DEVMODE half has to reach the spooler as the printer's
// default for ReadStoredSettings to find the pair.
BOOL WriteStoredSettings(const WorkingCopy* copy, HANDLE printer, LPCWSTR /*printerName*/)
{
    auto* data = reinterpret_cast<LPBYTE>(const_cast<PrinterPrivateData*>(&copy->priv));
    return SetPrinterDataW(printer, const_cast<LPWSTR>(kPrivateDevModeValue), REG_BINARY, data,
                           kPrinterPrivateSize) == ERROR_SUCCESS;
}

}  // namespace settings
