// The machine's identity, OS version and languages, all read from the settings of the root so
// that every path depending on them can be tested.
#include <string>

#include "qvplat/boundary.h"
#include "qvplat/security.h"
#include "qvplat/settings.h"
#include "qvplat/text.h"
#include "windows.h"
#include "qvutf16.h"

namespace {

constexpr long kDefaultLanguage = 0x0411;

DWORD SettingDword(const char* key, long defaultValue)
{
    return static_cast<DWORD>(qvplat::SystemSettingInt(key, defaultValue));
}

std::u16string SettingText(const char* key, const char* defaultValue)
{
    return qv::Utf16FromUtf8(qvplat::SystemSetting(key, defaultValue));
}

LANGID SystemLanguage() { return static_cast<LANGID>(qvplat::SystemSettingInt("SystemLanguage", kDefaultLanguage)); }

LANGID UserLanguage()
{
    return static_cast<LANGID>(qvplat::SystemSettingInt("UserLanguage", SystemLanguage()));
}

// The service pack number is the last number in its text ("Service Pack 2").
WORD ServicePackMajor(const std::u16string& text)
{
    size_t end = text.find_last_of(u"0123456789");
    if (end == std::u16string::npos) return 0;
    size_t start = end;
    while (start > 0 && text[start - 1] >= u'0' && text[start - 1] <= u'9') --start;
    return static_cast<WORD>(_wtoi(text.substr(start, end - start + 1).c_str()));
}

// *size is the buffer's size on entry and the name's size with its terminator on return, also
// when the buffer is too small.
template <typename Ch>
BOOL DeliverUserName(const std::basic_string<Ch>& name, Ch* buffer, LPDWORD size)
{
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    *size = needed;
    return TRUE;
}

}  // namespace

QVAPI BOOL GetVersionExW(LPOSVERSIONINFOW info)
try {
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = SettingDword("OsMajor", 10);
    info->dwMinorVersion = SettingDword("OsMinor", 0);
    info->dwBuildNumber = SettingDword("OsBuild", 19045);
    info->dwPlatformId = SettingDword("PlatformId", VER_PLATFORM_WIN32_NT);
    std::u16string servicePack = SettingText("ServicePack", "");
    lstrcpynW(info->szCSDVersion, servicePack.c_str(), static_cast<int>(sizeof(info->szCSDVersion) / sizeof(WCHAR)));
    if (size == sizeof(OSVERSIONINFOEXW)) {
        auto* extended = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
        extended->wServicePackMajor = ServicePackMajor(servicePack);
        extended->wServicePackMinor = 0;
        extended->wSuiteMask = 0;
        extended->wProductType = static_cast<BYTE>(SettingDword("ProductType", VER_NT_WORKSTATION));
        extended->wReserved = 0;
    }
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}


QVAPI BOOL GetUserNameW(LPWSTR buffer, LPDWORD size)
try {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DeliverUserName(qvplat::ThreadAccount().name, buffer, size);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL GetUserNameA(LPSTR buffer, LPDWORD size)
try {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DeliverUserName(qvplat::AnsiFromWide(qvplat::ThreadAccount().name), buffer, size);
} catch (...) {
    return qvplat::Failed(FALSE);
}

// Unlike GetUserNameW, success returns the length without the terminator and a small buffer
// fails with ERROR_BUFFER_OVERFLOW.
QVAPI BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size)
try {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string name = SettingText("ComputerName", "QVHOST");
    if (buffer == nullptr || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    *size = static_cast<DWORD>(name.size());
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL IsUserAnAdmin(void)
try {
    return qvplat::SystemSettingInt("Administrator", 1) != 0 ? TRUE : FALSE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI LANGID GetSystemDefaultLangID(void) { return SystemLanguage(); }
QVAPI LANGID GetUserDefaultLangID(void) { return UserLanguage(); }
QVAPI LANGID GetSystemDefaultUILanguage(void) { return SystemLanguage(); }
QVAPI LANGID GetUserDefaultUILanguage(void) { return UserLanguage(); }
// A locale id is the language id with the default sort order (0).
QVAPI LCID GetSystemDefaultLCID(void) { return SystemLanguage(); }
QVAPI LCID GetUserDefaultLCID(void) { return UserLanguage(); }
