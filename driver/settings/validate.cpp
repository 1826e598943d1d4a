// Is a DEVMODE this driver's own, complete, and made for this printer?
#include <cstring>

#include "settings.h"

namespace settings {

namespace {

// The short form of the name a DEVMODE carries; dmDeviceName need not be terminated.
void ShortDeviceName(const DEVMODEW* devmode, WCHAR out[kNameChars])
{
    // One element more than the field, so that a name filling all of it still gets a terminator.
    WCHAR device[CCHDEVICENAME + 1];
    std::memcpy(device, devmode->dmDeviceName, sizeof(devmode->dmDeviceName));
    device[CCHDEVICENAME] = 0;
    TrimPrinterName(out, device, NameForm::Short);
}

// Compares only as many characters as the shorter name has, because dmDeviceName may hold just the
// start of a long printer name: "Card" and "Card Printer" do not differ. A missing or empty name
// answers false.
bool NamesDiffer(const DEVMODEW* devmode, LPCWSTR printerName)
{
    WCHAR mine[kNameChars];
    WCHAR theirs[kNameChars];
    if (TrimPrinterName(mine, printerName, NameForm::Short) == nullptr) return false;
    ShortDeviceName(devmode, theirs);
    size_t a = qv_wcslen(mine);
    size_t b = qv_wcslen(theirs);
    if (a == 0 || b == 0) return false;
    return qv_wcsncmp(mine, theirs, a < b ? a : b) != 0;
}

}  // namespace

bool DevModeHeaderComplete(const DEVMODEW* devmode)
{
    if (devmode->dmSize >= kDevModeHeaderSize) return true;
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

DWORD ValidateDevMode(const DEVMODEW* devmode, LPCWSTR printerName, DWORD available)
{
    constexpr DWORD kAll = kBadSpecVersion | kBadDriverVersion | kBadSize | kBadDriverExtra | kBadSignature |
                           kOtherPrinter;
    // The order matters: dmSize may be read only once the pointer and the available bytes are
    // known to cover the header.
    if (devmode == nullptr || available < kDevModeHeaderSize || !DevModeHeaderComplete(devmode)) return kAll;

    DWORD bits = 0;
    if (devmode->dmSpecVersion != kSpecVersion) bits |= kBadSpecVersion;
    if (devmode->dmDriverVersion != kDriverVersion) bits |= kBadDriverVersion;
    if (devmode->dmSize != kPublicSize) bits |= kBadSize;
    if (devmode->dmDriverExtra != kPrivateSize) bits |= kBadDriverExtra;

    DWORD end = static_cast<DWORD>(devmode->dmSize) + devmode->dmDriverExtra;
    // The signature is the last four bytes of the block: 220 + 23100 = 23320 puts it at offset
    // 23316. It is read only when the claimed end lies within the available bytes.
    if (devmode->dmDriverExtra < 4 || end > available || end < 4) {
        bits |= kBadSignature;
    } else {
        DWORD signature;
        std::memcpy(&signature, reinterpret_cast<const BYTE*>(devmode) + end - 4, 4);
        if (signature != DEVMODE_SIGNATURE) bits |= kBadSignature;
    }
    if (NamesDiffer(devmode, printerName)) bits |= kOtherPrinter;
    return bits;
}

BOOL IsOwnDevMode(const DEVMODEW* devmode, LPCWSTR printerName, DWORD available)
{
    return ValidateDevMode(devmode, printerName, available) == 0;
}

BOOL IsOwnDevModeAnyName(const DEVMODEW* devmode, DWORD available)
{
    // A null name makes NamesDiffer answer false, so the name does not count.
    return ValidateDevMode(devmode, nullptr, available) == 0;
}

}  // namespace settings
