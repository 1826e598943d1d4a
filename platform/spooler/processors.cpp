// Print processors registered with the spooler (x64): the built-in "winprint" and those added
// with their library in the print processor directory.
#include <cstring>

#include "qvplat/boundary.h"
#include "qvplat/registry.h"
#include "spooler.h"

namespace {

using namespace qvspool;

// Keeps third-party print processors as registry subkeys whose Driver value names a library in the
// prtprocs\x64 directory, while winprint is compiled in and needs no key. Adding and deleting
// change only the registry: the library must already be in the directory, and it stays there after
// a delete. Listing data types answers winprint from a table and any other processor by loading
// its library for that one call. Names are checked before they are joined to a key path, and a
// failure reaches the caller through the last error.
constexpr char16_t kProcessorsKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Print Processors";
constexpr char16_t kBuiltIn[] = u"winprint";
// The data types of the built-in processor.
const char16_t* const kBuiltInTypes[] = {u"RAW",          u"RAW [FF appended]", u"RAW [FF auto]", u"NT EMF 1.003",
                                         u"NT EMF 1.006", u"NT EMF 1.007",      u"NT EMF 1.008",  u"TEXT"};

std::u16string ProcessorDirectory()
{
    return SpoolDirectory() + u"\\prtprocs\\x64";
}

bool LocalServer(LPCWSTR server)
{
    // Null and empty both mean this machine; any other name is refused, even this machine's own.
    if (server == nullptr || server[0] == 0) return true;
    SetLastError(ERROR_INVALID_NAME);
    return false;
}

// A plain processor name: it names a registry key.
bool ValidName(LPCWSTR name)
{
    // A backslash would reach a nested key, and an empty name would leave the path at Print
    // Processors itself, the parent of every registration.
    return name != nullptr && name[0] != 0 && qv_wcschr(name, u'\\') == nullptr;
}

// The library registered for `name`, or empty.
std::u16string ProcessorLibrary(LPCWSTR name)
{
    // Callers must have passed the name through ValidName, since it is appended unchecked. A key
    // that cannot be opened and a missing Driver value both come back as empty, which callers
    // treat as not registered.
    Key key;
    std::u16string file;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kProcessorsKey) + u"\\" + name).c_str(), 0, KEY_READ,
                      key.out()) != ERROR_SUCCESS ||
        !ReadString(key.get(), u"Driver", file))
        return {};
    return file;
}

// TRUE for a registry call that succeeded; otherwise FALSE with its status as the last error.
BOOL Succeeded(LSTATUS status)
{
    if (status == ERROR_SUCCESS) return TRUE;
    SetLastError(static_cast<DWORD>(status));
    return FALSE;
}

}  // namespace

// The unnamed second parameter is ignored, so the answer is the x64 directory whatever the caller
// puts there.
QVAPI BOOL GetPrintProcessorDirectoryW(LPWSTR serverName, LPWSTR, DWORD level, LPBYTE buffer, DWORD size,
                                       LPDWORD needed)
try {
    return GiveDirectory(serverName, level, ProcessorDirectory(), buffer, size, needed);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL AddPrintProcessorW(LPWSTR serverName, LPWSTR, LPWSTR pathName, LPWSTR printProcessorName)
try {
    if (!LocalServer(serverName)) return FALSE;
    if (!ValidName(printProcessorName) || !ValidName(pathName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The library is copied into the print processor directory first.
    if (GetFileAttributesW((ProcessorDirectory() + u"\\" + pathName).c_str()) == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The comparison ignores case, so "WinPrint" is also refused. Refusing a registered name keeps
    // its Driver value from being replaced.
    if (lstrcmpiW(printProcessorName, kBuiltIn) == 0 || !ProcessorLibrary(printProcessorName).empty()) {
        SetLastError(ERROR_PRINT_PROCESSOR_ALREADY_INSTALLED);
        return FALSE;
    }
    qvplat::RegistryBatch batch;  // the key and its library, one change
    Key key;
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kProcessorsKey) + u"\\" + printProcessorName).c_str(), 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
    if (status == ERROR_SUCCESS) status = WriteString(key.get(), u"Driver", pathName);
    // Reached only when both the key and its value were written; any earlier failure skips Keep.
    if (status == ERROR_SUCCESS) status = batch.Keep();
    return Succeeded(status);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL DeletePrintProcessorW(LPWSTR serverName, LPWSTR, LPWSTR printProcessorName)
try {
    if (!LocalServer(serverName)) return FALSE;
    // ValidName comes first because the other two tests use the name. The built-in processor is
    // reported as unknown, so it cannot be removed.
    if (!ValidName(printProcessorName) || lstrcmpiW(printProcessorName, kBuiltIn) == 0 ||
        ProcessorLibrary(printProcessorName).empty()) {
        SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
        return FALSE;
    }
    return Succeeded(
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kProcessorsKey) + u"\\" + printProcessorName).c_str()));
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL EnumPrintProcessorDatatypesW(LPWSTR serverName, LPWSTR printProcessorName, DWORD level, LPBYTE buffer,
                                        DWORD size, LPDWORD needed, LPDWORD returned)
try {
    if (!LocalServer(serverName)) return FALSE;
    if (needed == nullptr || returned == nullptr || !ValidName(printProcessorName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *needed = 0;
    *returned = 0;
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (lstrcmpiW(printProcessorName, kBuiltIn) == 0) {
        const DWORD count = sizeof kBuiltInTypes / sizeof kBuiltInTypes[0];
        // One pointer per entry: 8 types at 8 bytes make 64 bytes of structures at the front of
        // the buffer.
        const DWORD fixed = count * sizeof(DATATYPES_INFO_1W);
        Packer measure(nullptr, 0, fixed);
        for (const char16_t* type : kBuiltInTypes)
            measure.String(type);
        *needed = measure.Needed();
        // The required size is already stored, so a caller can ask with no buffer, allocate, and
        // call again; the returned count stays 0.
        if (buffer == nullptr || size < *needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        Packer packer(buffer, size, fixed);
        for (DWORD i = 0; i < count; ++i) {
            DATATYPES_INFO_1W info = {packer.String(kBuiltInTypes[i])};
            // Entry i lands at i * 8, so entry 2 starts at byte 16. Copying bytes puts no
            // alignment demand on the caller's buffer.
            std::memcpy(buffer + i * sizeof info, &info, sizeof info);
        }
        *returned = count;
        return TRUE;
    }
    // Any other processor answers for itself, from its own library.
    const std::u16string file = ProcessorLibrary(printProcessorName);
    if (file.empty()) {
        SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
        return FALSE;
    }
    HMODULE library = LoadLibraryW((ProcessorDirectory() + u"\\" + file).c_str());
    if (library == nullptr) return FALSE;
    auto enumerate = reinterpret_cast<PFN_EnumPrintProcessorDatatypesW>(
        reinterpret_cast<void*>(GetProcAddress(library, "EnumPrintProcessorDatatypesW")));
    BOOL listed = FALSE;
    // Stands when the library loads but does not export the function.
    DWORD error = ERROR_INVALID_FUNCTION;
    if (enumerate != nullptr) {
        listed = enumerate(nullptr, printProcessorName, level, buffer, size, needed, returned);
        // Saved at once, because FreeLibrary may overwrite the last error.
        error = GetLastError();
    }
    FreeLibrary(library);
    if (!listed) SetLastError(error);
    return listed;
} catch (...) {
    return qvplat::Failed(FALSE);
}
