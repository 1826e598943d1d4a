// Printer data: values kept in keys under the printer's registry key, "PrinterDriverData" for
// the plain Get/SetPrinterDataW calls.
#include <cstring>

#include "qvplat/boundary.h"
#include "spooler.h"

namespace {

using namespace qvspool;

bool ValidKeyName(LPCWSTR keyName)
{
    // A key name is one level below the printer: no empty name, no escape upwards or sideways.
    return keyName != nullptr && keyName[0] != 0 && keyName[0] != u'\\';
}

// Reads one value in two steps, size and type first, then the data. Errors are the return value,
// not the last error.
DWORD GetData(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
              LPDWORD needed)
{
    auto handle = LookupPrinterHandle(printer);
    if (!handle) return ERROR_INVALID_HANDLE;
    if (needed == nullptr || !ValidKeyName(keyName)) return ERROR_INVALID_PARAMETER;
    *needed = 0;
    Key key;
    std::u16string path = PrinterKeyPath(handle->name) + u"\\" + keyName;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out());
    if (status != ERROR_SUCCESS) {
        std::u16string canonical;
        // The key fails to open both when the printer has no such key and when the printer does
        // not exist. Looking the printer up tells the two apart; the canonical name it yields is
        // not used.
        return FindPrinter(handle->name, canonical) ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PRINTER_NAME;
    }
    DWORD valueType = 0;
    DWORD valueSize = 0;
    // Asking without a buffer gives type and size first, so the caller learns both even when its
    // buffer is too small.
    status = RegQueryValueExW(key.get(), valueName, nullptr, &valueType, nullptr, &valueSize);
    if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
    *needed = valueSize;
    if (type != nullptr) *type = valueType;
    // For a 20-byte value and an 8-byte buffer, needed is 20 and nothing is copied.
    if (data == nullptr || size < valueSize) return ERROR_MORE_DATA;
    DWORD got = size;
    status = RegQueryValueExW(key.get(), valueName, nullptr, &valueType, data, &got);
    // The value may have changed between the two queries, so the count from the read that
    // delivered the data replaces the earlier one.
    if (status == ERROR_SUCCESS) *needed = got;
    return static_cast<DWORD>(status);
}

// Writes one value, creating its key on first use. The handle must have been granted administer
// access.
DWORD SetData(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD type, LPBYTE data, DWORD size)
{
    auto handle = LookupPrinterHandle(printer);
    if (!handle) return ERROR_INVALID_HANDLE;
    // Null data is accepted with size 0, which stores an empty value.
    if (!ValidKeyName(keyName) || (data == nullptr && size != 0)) return ERROR_INVALID_PARAMETER;
    if (!(handle->access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
    std::u16string canonical;
    // This must come before the key is created: RegCreateKeyExW also creates missing parent keys,
    // so a write through a handle to a deleted printer would bring part of its registry tree back.
    if (!FindPrinter(handle->name, canonical)) return ERROR_INVALID_PRINTER_NAME;
    Key key;
    std::u16string path = PrinterKeyPath(handle->name) + u"\\" + keyName;
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
    return static_cast<DWORD>(RegSetValueExW(key.get(), valueName, 0, type, data, size));
}

}  // namespace

QVAPI DWORD GetPrinterDataW(HANDLE printer, LPWSTR valueName, LPDWORD type, LPBYTE data, DWORD size,
                            LPDWORD needed)
try {
    return GetData(printer, SPLDS_DRIVER_KEY, valueName, type, data, size, needed);
} catch (...) {
    // The result is itself an error code, and FALSE would equal ERROR_SUCCESS, so an exception has
    // to be turned into a code here.
    return qvplat::ErrorFromException();
}

// Same as SetPrinterDataExW with the driver key fixed, so values written here can also be read
// through GetPrinterDataExW under that key.
QVAPI DWORD SetPrinterDataW(HANDLE printer, LPWSTR valueName, DWORD type, LPBYTE data, DWORD size)
try {
    return SetData(printer, SPLDS_DRIVER_KEY, valueName, type, data, size);
} catch (...) {
    return qvplat::ErrorFromException();
}

// The caller picks the key, which ValidKeyName checks before it is joined to the printer's path.
QVAPI DWORD GetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data,
                              DWORD size, LPDWORD needed)
try {
    return GetData(printer, keyName, valueName, type, data, size, needed);
} catch (...) {
    return qvplat::ErrorFromException();
}

QVAPI DWORD SetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD type, LPBYTE data,
                              DWORD size)
try {
    return SetData(printer, keyName, valueName, type, data, size);
} catch (...) {
    return qvplat::ErrorFromException();
}
