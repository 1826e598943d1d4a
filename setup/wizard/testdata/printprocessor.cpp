// A print processor of another maker, as the installer installs one beside a printer driver: it
// answers the spooler's question for its data types.
#include <cstring>
#include <string>

#include "windows.h"

namespace {

const char16_t* const kTypes[] = {u"RAW", u"QV RAW 1.0"};

}  // namespace

extern "C" DLLEXPORT BOOL EnumPrintProcessorDatatypesW(LPWSTR, LPWSTR, DWORD level, LPBYTE buffer, DWORD size,
                                                       LPDWORD needed, LPDWORD returned)
{
    if (level != 1 || needed == nullptr || returned == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    constexpr DWORD kCount = sizeof kTypes / sizeof kTypes[0];
    DWORD bytes = kCount * sizeof(LPWSTR);
    for (const char16_t* type : kTypes)
        bytes += static_cast<DWORD>((std::char_traits<char16_t>::length(type) + 1) * 2);
    *needed = bytes;
    *returned = 0;
    if (buffer == nullptr || size < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The names follow the array of pointers to them.
    auto* names = reinterpret_cast<LPWSTR*>(buffer);
    auto* text = reinterpret_cast<char16_t*>(buffer + kCount * sizeof(LPWSTR));
    for (DWORD i = 0; i < kCount; ++i) {
        const size_t length = std::char_traits<char16_t>::length(kTypes[i]) + 1;
        std::memcpy(text, kTypes[i], length * 2);
        names[i] = text;
        text += length;
    }
    *returned = kCount;
    return TRUE;
}
