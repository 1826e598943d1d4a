// Printer handles, registry helpers and the layout of the records the spooler hands back.
#include <cstring>
#include <map>
#include <mutex>

#include "spooler.h"
#include "qvutf16.h"

namespace qvspool {

const char16_t kPrintersKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
const char16_t kDriversKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3";

namespace {

// Printer handles are the spooler's own, not kernel handles: CloseHandle does not know them.
struct HandleTable {
    // Guards both the map and the counter.
    std::mutex lock;
    // Shared ownership lets a record found by a lookup outlive the closing of its handle on
    // another thread.
    std::map<ULONG_PTR, std::shared_ptr<PrinterHandle>> open;
    // Only grows, by 4 for each handle (0x7A000, then 0x7A004), so a closed value is not given to
    // a later printer and a stale handle fails its lookup.
    ULONG_PTR next = 0x7A000;
};
HandleTable& Handles()
{
    // Allocated once and not deleted, so the table can still be used while static objects are
    // destroyed at exit.
    static HandleTable* table = new HandleTable;
    return *table;
}

}  // namespace

HANDLE NewPrinterHandle(PrinterHandle handle)
{
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    ULONG_PTR value = table.next;
    table.next += 4;
    table.open[value] = std::make_shared<PrinterHandle>(std::move(handle));
    return reinterpret_cast<HANDLE>(value);
}

// A server handle is refused unless the caller passes server as true, while a printer handle is
// accepted either way. An unknown value and a refused server handle give the same error.
std::shared_ptr<PrinterHandle> LookupPrinterHandle(HANDLE printer, bool server)
{
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.open.find(reinterpret_cast<ULONG_PTR>(printer));
    if (it == table.open.end() || (it->second->server && !server)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

bool ClosePrinterHandle(HANDLE printer)
{
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.open.erase(reinterpret_cast<ULONG_PTR>(printer)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// Open handles keep the printer's name, so after a rename they would go on naming the old one. The
// comparison ignores case, and server handles are left alone.
void RenamePrinterHandles(const std::u16string& from, const std::u16string& to)
{
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto& [value, handle] : table.open)
        if (!handle->server && qv::EqualsNoCase(handle->name, from)) handle->name = to;
}

std::u16string PrinterKeyPath(const std::u16string& printer) { return std::u16string(kPrintersKey) + u"\\" + printer; }

// Asks for the size and type first, then fetches the data. On failure out keeps its old content.
bool ReadString(HKEY key, LPCWSTR value, std::u16string& out)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return false;
    // The size is in bytes, and the extra character guarantees a terminator even when the stored
    // data has none: "AB" stored with its null is 6 bytes, giving a buffer of 4 characters.
    std::u16string text(size / sizeof(WCHAR) + 1, u'\0');
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) != ERROR_SUCCESS)
        return false;
    // A multi-string keeps its inner and final nulls, since they separate its entries; the other
    // types are cut at the first null.
    if (type == REG_MULTI_SZ) {
        text.resize(size / sizeof(WCHAR));
        out = text;
        return true;
    }
    text.resize(qv_wcsnlen(text.c_str(), size / sizeof(WCHAR)));
    out = text;
    return true;
}

// Accepts a value of any type. A missing value leaves out untouched, and an empty one succeeds
// with out empty.
bool ReadBinary(HKEY key, LPCWSTR value, std::vector<BYTE>& out)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    out.assign(size, 0);
    if (size == 0) return true;
    return RegQueryValueExW(key, value, nullptr, &type, out.data(), &size) == ERROR_SUCCESS;
}

// A value that is missing, of another type or longer than four bytes yields the fallback.
DWORD ReadDword(HKEY key, LPCWSTR value, DWORD fallback)
{
    DWORD type = 0;
    DWORD number = 0;
    DWORD size = sizeof(number);
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(&number), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return fallback;
    return number;
}

LSTATUS WriteString(HKEY key, LPCWSTR value, const std::u16string& text)
{
    // The byte count includes the terminating null, so "AB" is written as 6 bytes.
    return RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

LSTATUS WriteDword(HKEY key, LPCWSTR value, DWORD number)
{
    return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
}

// Rounds the offset up to the alignment and advances used_ even when nothing fits, so a pass with
// a null or short buffer still adds up the full size needed. With used_ at 5, placing 10 bytes at
// alignment 8 starts at 8 and ends at 18; a 16-byte buffer gets null. Only the offset is aligned,
// so the buffer itself must start suitably aligned.
BYTE* Packer::Place(size_t bytes, size_t align)
{
    DWORD start = static_cast<DWORD>((used_ + align - 1) / align * align);
    used_ = start + static_cast<DWORD>(bytes);
    if (buffer_ == nullptr || used_ > size_) return nullptr;
    return buffer_ + start;
}

// Null means either an empty string left out, which takes no space, or one that did not fit, which
// is still counted in used_.
LPWSTR Packer::String(const std::u16string& text, bool nullWhenEmpty)
{
    if (nullWhenEmpty && text.empty()) return nullptr;
    size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    BYTE* at = Place(bytes, alignof(WCHAR));
    if (at != nullptr) std::memcpy(at, text.c_str(), bytes);
    return reinterpret_cast<LPWSTR>(at);
}

LPDEVMODEW Packer::DevMode(const std::vector<BYTE>& devmode)
{
    if (devmode.empty()) return nullptr;
    BYTE* at = Place(devmode.size(), 8);
    if (at != nullptr) std::memcpy(at, devmode.data(), devmode.size());
    return reinterpret_cast<LPDEVMODEW>(at);
}

}  // namespace qvspool
