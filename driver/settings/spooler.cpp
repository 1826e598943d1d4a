// What the drivers ask the spooler and the registry: printer fields, print-processor
// capabilities, the option units behind the printer's port, and the operating-system class.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "settings.h"

namespace settings {

namespace {

// Level-based query: ask for the size first (that call must fail for want of room), then fetch.
bool QueryLevel(HANDLE printer, DWORD level, std::vector<BYTE>& info)
{
    DWORD needed = 0;
    // The probe passes no buffer, so success, or any error but the missing room, means there is no
    // size to work with and the query fails.
    if (GetPrinterW(printer, level, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return false;
    // The strings and the DEVMODE a level structure points to lie in this same buffer, so info
    // must outlive each pointer taken from it.
    info.assign(needed, 0);
    return GetPrinterW(printer, level, info.data(), needed, &needed) != FALSE;
}

// Copies as many characters as fit and ends with a NUL, cutting silently: 16 bytes give 8
// characters, so 7 of text and the terminator. An odd last byte is not used, and a buffer below 2
// bytes or an absent text answers false.
bool CopyTextOut(LPCWSTR text, void* buffer, DWORD size)
{
    if (text == nullptr) return false;
    int chars = static_cast<int>(size / sizeof(WCHAR));
    if (chars <= 0) return false;
    auto* out = static_cast<WCHAR*>(buffer);
    int i = 0;
    for (; i < chars - 1 && text[i] != 0; ++i) out[i] = text[i];
    out[i] = 0;
    return true;
}

// The API writes the directory straight into the caller's buffer and the version suffix is
// appended in place, so after a late failure the buffer holds the bare directory.
bool QueryDriverDirectory(void* buffer, DWORD size)
{
    static constexpr WCHAR kVersionSuffix[] = u"\\3";
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, static_cast<LPBYTE>(buffer), size, &needed)) return false;
    auto* text = static_cast<WCHAR*>(buffer);
    size_t length = qv_wcsnlen(text, size / sizeof(WCHAR));
    size_t suffix = qv_wcslen(kVersionSuffix);
    // Both lengths leave out the terminator, hence the 1: a 30-character directory needs (30 + 2 +
    // 1) * 2 = 66 bytes.
    if ((length + suffix + 1) * sizeof(WCHAR) > size) return false;
    std::memcpy(text + length, kVersionSuffix, (suffix + 1) * sizeof(WCHAR));
    return true;
}

bool QueryHelpFile(HANDLE printer, void* buffer, DWORD size)
{
    DWORD needed = 0;
    if (GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
        needed == 0)
        return false;
    std::vector<BYTE> info(needed, 0);
    if (!GetPrinterDriverW(printer, nullptr, 3, info.data(), needed, &needed)) return false;
    return CopyTextOut(reinterpret_cast<DRIVER_INFO_3W*>(info.data())->pHelpFile, buffer, size);
}

// Reads a registry value of at most `size` bytes into a zeroed buffer.
bool ReadValue(const std::u16string& keyPath, LPCWSTR valueName, void* buffer, DWORD size, DWORD* type)
{
    // Key paths are built in 512 characters.
    if (keyPath.size() >= 512) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // Clearing first means a value shorter than the buffer is followed by zeros, since the length
    // read is not handed back.
    std::memset(buffer, 0, size);
    DWORD got = size;
    LSTATUS status = RegQueryValueExW(key, valueName, nullptr, type, static_cast<LPBYTE>(buffer), &got);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

}  // namespace

BOOL QueryPrinter(HANDLE printer, PrinterQuery what, void* buffer, DWORD size)
{
    if (buffer == nullptr) return FALSE;
    std::vector<BYTE> info;
    switch (what) {
    case PrinterQuery::DriverName:
    case PrinterQuery::PrinterName:
    case PrinterQuery::PrintProcessor:
    case PrinterQuery::DefaultDevMode: {
        if (!QueryLevel(printer, 2, info)) return FALSE;
        const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
        if (what == PrinterQuery::DriverName) return CopyTextOut(p2->pDriverName, buffer, size);
        if (what == PrinterQuery::PrinterName) return CopyTextOut(p2->pPrinterName, buffer, size);
        if (what == PrinterQuery::PrintProcessor) return CopyTextOut(p2->pPrintProcessor, buffer, size);
        if (p2->pDevMode == nullptr) return FALSE;
        DWORD bytes = static_cast<DWORD>(p2->pDevMode->dmSize) + p2->pDevMode->dmDriverExtra;
        // The spooler's buffer holds what it claims; never copy more than it does.
        DWORD inBuffer = static_cast<DWORD>(info.size() - (reinterpret_cast<const BYTE*>(p2->pDevMode) - info.data()));
        // A short copy still answers TRUE, and its header still claims the full length, so a
        // caller has to bound its checks by its own buffer size.
        bytes = std::min({bytes, size, inBuffer});
        std::memcpy(buffer, p2->pDevMode, bytes);
        return TRUE;
    }
    case PrinterQuery::Attributes:
        if (size < sizeof(DWORD) || !QueryLevel(printer, 5, info)) return FALSE;
        std::memcpy(buffer, &reinterpret_cast<const PRINTER_INFO_5W*>(info.data())->Attributes, sizeof(DWORD));
        return TRUE;
    case PrinterQuery::DriverDirectory:
        return QueryDriverDirectory(buffer, size);
    case PrinterQuery::HelpFile:
        return QueryHelpFile(printer, buffer, size);
    }
    return FALSE;
}

BOOL OpenPrinterFor(LPCWSTR printerName, int mode, HANDLE* printer)
{
    if (printer == nullptr) return FALSE;
    *printer = nullptr;
    if (mode == 1) {
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
        return OpenPrinterW(const_cast<LPWSTR>(printerName), printer, &defaults);
    }
    if (mode == 2) return OpenPrinterW(const_cast<LPWSTR>(printerName), printer, nullptr);
    return FALSE;
}

BOOL ClosePrinterHandle(HANDLE printer) { return ClosePrinter(printer); }

BOOL ReadPrintProcCaps(HANDLE printer, LPCWSTR /*printerName*/, PrintProcCaps* caps)
{
    DWORD attributes = 0;
    if (!QueryPrinter(printer, PrinterQuery::Attributes, &attributes, sizeof(attributes))) return FALSE;
    // A raw-only printer takes no EMF jobs, so what the print processor could do with pages does
    // not apply.
    if (attributes & PRINTER_ATTRIBUTE_RAW_ONLY) return FALSE;
    WCHAR processor[kNameChars];
    if (!QueryPrinter(printer, PrinterQuery::PrintProcessor, processor, sizeof(processor))) return FALSE;

    PRINTPROCESSOR_CAPS_1 reported = {};
    DWORD type = 0;
    DWORD needed = 0;
    static constexpr WCHAR kCapsValue[] = u"PrintProcCaps_NT EMF 1.006";
    // A value that is missing, larger than the structure or of another level ends here before caps
    // is written, so a FALSE leaves the caller's structure as it was.
    if (GetPrinterDataW(printer, const_cast<LPWSTR>(kCapsValue), &type, reinterpret_cast<LPBYTE>(&reported),
                        sizeof(reported), &needed) != ERROR_SUCCESS ||
        reported.dwLevel != 1)
        return FALSE;

    *caps = {};
    // Bit n stands for n + 1 pages per sheet: 0x0A has bits 1 and 3 set and yields the values 2
    // and 4 with nupCount 2. The array has a slot for each of the 32 bits.
    for (DWORD bit = 0; bit < 32; ++bit)
        if (reported.dwNupOptions & (1u << bit)) caps->nupValues[caps->nupCount++] = bit + 1;
    caps->pageOrderFlags = reported.dwPageOrderFlags;
    caps->booklet = (reported.dwPageOrderFlags & BOOKLET_PRINT) ? 1 : 0;
    caps->copiesLimit = reported.dwNumberOfCopies;
    return TRUE;
}

BOOL ReadPortValue(LPCWSTR printerName, LPCWSTR monitorPortsKey, LPCWSTR valueName, void* buffer, DWORD size)
{
    if (printerName == nullptr || monitorPortsKey == nullptr || valueName == nullptr || buffer == nullptr) return FALSE;
    WCHAR shortName[kNameChars];
    // Registry keys carry the bare printer name, so \\host\Net Card,x is looked up as Net Card.
    if (TrimPrinterName(shortName, printerName, NameForm::Short) == nullptr || shortName[0] == 0) return FALSE;

    // "Port" is at most 255 bytes; the buffer keeps room for a terminator the value may lack.
    WCHAR port[128 + 1] = {};
    DWORD type = 0;
    std::u16string printerKey = std::u16string(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + shortName;
    // Terminator included, 126 characters take 254 bytes and fit; 127 take 256, and the read
    // fails.
    if (!ReadValue(printerKey, u"Port", port, 255, &type) || (type != REG_SZ && type != REG_EXPAND_SZ)) return FALSE;
    port[128] = 0;
    if (port[0] == 0) return FALSE;
    // A port name never holds a backslash; one that does would lead out of the monitor's key.
    for (const WCHAR* c = port; *c != 0; ++c)
        if (*c == u'\\') return FALSE;

    // ReadValue clears the buffer only once the key is open; this covers a monitor key that does
    // not exist.
    std::memset(buffer, 0, size);
    std::u16string portKey =
        std::u16string(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\") + monitorPortsKey + u"\\" + port;
    return ReadValue(portKey, valueName, buffer, size, &type) ? TRUE : FALSE;
}

BYTE ReadUnitValue(LPCWSTR printerName, int unitNumber)
{
    // Same order as Unit, which starts at 1, hence the unitNumber - 1 below.
    static const LPCWSTR kUnitValues[] = {u"Unit_Turnover", u"Unit_Remedy", u"Unit_ICConless", u"Unit_ICContact",
                                          u"Unit_MGISO",    u"Unit_MGJIS",  u"Unit_Lock",      u"Unit_Laminate"};
    if (unitNumber < 1 || unitNumber > 8) return 0;
    // The first monitor with a readable value decides, even when that value is 0; the network key
    // is tried only after the USB read fails.
    for (LPCWSTR monitor : {kUsbMonitorPortsKey, kNetworkMonitorPortsKey}) {
        BYTE value[4];
        // The lowest byte of the little-endian value is the answer, and a stored value above 4
        // bytes does not read at all.
        if (ReadPortValue(printerName, monitor, kUnitValues[unitNumber - 1], value, sizeof(value))) return value[0];
    }
    return 0;
}

// Callers compare the class with a threshold, so the order of the numbers matters: -1, for an
// unknown platform or product type or a failed query, falls below 203 and counts as an older
// system.
LONG OsClass()
{
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info))) return -1;
    const DWORD major = info.dwMajorVersion;
    const DWORD minor = info.dwMinorVersion;
    const bool workstation = info.wProductType == VER_NT_WORKSTATION;
    const bool server = info.wProductType == VER_NT_DOMAIN_CONTROLLER || info.wProductType == VER_NT_SERVER;
    // Per product type: workstation class, server class (5.2 .. 6.2).
    auto byProduct = [&](LONG ws, LONG srv) -> LONG { return workstation ? ws : server ? srv : -1; };

    if (major == 3) return 101;
    if (major == 4) {
        if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) return 102;
        if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return 2;
        return -1;
    }
    if (major == 5) {
        if (minor == 0) return 103;
        if (minor == 2) return byProduct(201, 202);
        return 104;
    }
    if (major == 6) {
        if (minor == 0) return byProduct(203, 204);
        if (minor == 1) return byProduct(205, 206);
        if (minor == 2) return byProduct(207, 208);
        // From 6.3 on the product type no longer counts: a server gets 207 as well.
        return 207;
    }
    return 207;
}

}  // namespace settings
