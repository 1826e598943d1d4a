// Transceive handles, the port-name check and deleting a port: what both port-configuration
// libraries say to the monitor, always through the print system.
#include <cstring>
#include <string>
#include <vector>

#include "portui.h"

namespace {

// A size in bytes: PmDeletePortUI's input buffer is half that many WCHARs, 118.
constexpr DWORD kDeletePortBytes = 236;
constexpr DWORD kNameChars = 64;  // a PortConfigRecord's name field, terminator included
// Ports can be added between two enumerations, so the size just reported may already be too small;
// the limit keeps the retries finite.
constexpr int kEnumerationTries = 10;

bool SameIgnoringCase(LPCWSTR a, LPCWSTR b) { return lstrcmpiW(a, b) == 0; }

}  // namespace

// Builds the name OpenPrinterW takes for a transceive handle: object "P1" on server "\\srv" gives
// "\\srv\,XcvPort P1", and without a server ",XcvPort P1". Each kind other than PM_XCV_ADD opens a
// port. On success the caller owns both the returned string and the handle, and gives both back
// through PmCloseXcv.
LPWSTR PmOpenXcv(LPCWSTR server, LPCWSTR object, DWORD kind, HANDLE* printer)
{
    if (object == nullptr || printer == nullptr) return nullptr;
    std::u16string name;
    if (server != nullptr && server[0] != 0) name = std::u16string(server) + u"\\";
    name += kind == PM_XCV_ADD ? u",XcvMonitor " : u",XcvPort ";
    name += object;
    auto* copy = static_cast<LPWSTR>(LocalAlloc(LPTR, (name.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    if (!OpenPrinterW(copy, printer, &defaults)) {
        // LocalFree may change the last error, so OpenPrinterW's reason is kept across it.
        const DWORD error = GetLastError();
        LocalFree(copy);
        SetLastError(error);
        return nullptr;
    }
    return copy;
}

BOOL PmCloseXcv(LPWSTR name, HANDLE printer)
{
    const BOOL closed = ClosePrinter(printer);
    const DWORD error = GetLastError();
    if (name != nullptr) LocalFree(name);
    SetLastError(error);
    return closed;
}

// TRUE means the name is well formed and no enumerated port has it. FALSE also covers a failed
// enumeration, so only the last error tells ERROR_ALREADY_EXISTS from the rest.
BOOL PmCheckPortName(LPCWSTR name, LPCWSTR server)
{
    // What the monitor accepts: a name that fits its record's field; and none of the characters
    // a port name may not hold.
    if (name == nullptr || name[0] == 0 || lstrlenW(name) >= static_cast<int>(kNameChars)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    for (const WCHAR* c = name; *c != 0; ++c) {
        if (std::u16string_view(u"\\/:*?\"<>|").find(*c) != std::u16string_view::npos) {
            SetLastError(ERROR_INVALID_NAME);
            return FALSE;
        }
    }
    LPWSTR serverName = server != nullptr && server[0] != 0 ? const_cast<LPWSTR>(server) : nullptr;
    std::vector<BYTE> buffer(4096);
    DWORD needed = 0, count = 0;
    bool listed = false;
    for (int tries = 0; tries < kEnumerationTries && !listed; ++tries) {
        listed = EnumPortsW(serverName, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count) != FALSE;
        if (!listed) {
            // Any other error, or a needed size that already fits, would not be cured by a larger
            // buffer, so the loop ends here.
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) return FALSE;
            buffer.resize(needed);
        }
    }
    if (!listed) return FALSE;
    // The pName pointers lead into this same buffer, which must not be resized or released while
    // the loop reads them.
    const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (ports[i].pName != nullptr && SameIgnoringCase(ports[i].pName, name)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL PmDeletePortUI(LPCWSTR server, HWND, LPCWSTR portName)
{
    if (portName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HANDLE xcv = nullptr;
    LPWSTR name = PmOpenXcv(server, portName, PM_XCV_DELETE, &xcv);
    if (name == nullptr) return FALSE;
    WCHAR input[kDeletePortBytes / sizeof(WCHAR)] = {};
    // lstrcpynW counts the terminator in its limit of 117, so at most 116 characters are copied;
    // the zeroed array fills the rest.
    lstrcpynW(input, portName, static_cast<int>(kDeletePortBytes / sizeof(WCHAR)) - 1);
    DWORD needed = 0, status = 0;
    BOOL result = XcvDataW(xcv, u"DeletePort", reinterpret_cast<PBYTE>(input), kDeletePortBytes, nullptr, 0, &needed, &status);
    // XcvDataW's return value covers only the transport; the monitor's own refusal arrives in
    // status and is turned into a failure here.
    if (result && status != ERROR_SUCCESS) {
        SetLastError(status);
        result = FALSE;
    }
    PmCloseXcv(name, xcv);
    if (!result && GetLastError() == ERROR_SUCCESS) SetLastError(status);
    return result;
}
