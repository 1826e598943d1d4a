// UTF-16 string helpers: the Windows string functions the system calls (lstr*, wsprintfW, the
// strsafe StringCch* family, _wcs*) over WCHAR = char16_t, plain C interfaces;
// the C++ conversions over std::u16string are in qvutf16.h, kept apart so that <windows.h> does
// not bring <string> into every file.
//
// Formatting follows the Windows wide conventions: in a WCHAR format "%s" and "%c" take WCHAR
// strings and characters, "%S"/"%hs"/"%hc" take char ones, "%ls"/"%lc" WCHAR ones. Numbers take
// d i u x X o c with flags, width, precision (also "*"), and the size prefixes h l ll I64 I32 z.
#pragma once

#include <cstdarg>

#include "windef.h"

QVAPI int lstrlenW(LPCWSTR s);
QVAPI LPWSTR lstrcpyW(LPWSTR destination, LPCWSTR source);
QVAPI LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int max);
QVAPI LPWSTR lstrcatW(LPWSTR destination, LPCWSTR source);
QVAPI int lstrcmpW(LPCWSTR a, LPCWSTR b);
QVAPI int lstrcmpiW(LPCWSTR a, LPCWSTR b);
QVAPI int lstrlenA(LPCSTR s);
QVAPI int lstrcmpiA(LPCSTR a, LPCSTR b);
QVAPI LPWSTR CharUpperW(LPWSTR s);
QVAPI LPWSTR CharLowerW(LPWSTR s);
// wsprintfW writes at most 1024 characters, as on Windows.
QVAPI int wsprintfW(LPWSTR out, LPCWSTR format, ...);
QVAPI int wvsprintfW(LPWSTR out, LPCWSTR format, va_list args);
QVAPI int wsprintfA(LPSTR out, LPCSTR format, ...);

// strsafe.h
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057L)
QVAPI HRESULT StringCchPrintfW(LPWSTR destination, size_t cch, LPCWSTR format, ...);
QVAPI HRESULT StringCchVPrintfW(LPWSTR destination, size_t cch, LPCWSTR format, va_list args);
QVAPI HRESULT StringCchCopyW(LPWSTR destination, size_t cch, LPCWSTR source);
QVAPI HRESULT StringCchCopyNW(LPWSTR destination, size_t cch, LPCWSTR source, size_t max);
QVAPI HRESULT StringCchCatW(LPWSTR destination, size_t cch, LPCWSTR source);
QVAPI HRESULT StringCchLengthW(LPCWSTR s, size_t max, size_t* length);
QVAPI HRESULT StringCbPrintfW(LPWSTR destination, size_t cb, LPCWSTR format, ...);
QVAPI HRESULT StringCbCopyW(LPWSTR destination, size_t cb, LPCWSTR source);

// The C runtime's wide functions, named with a qv prefix where the C library's wchar_t ones
// would clash.
QVAPI size_t qv_wcslen(LPCWSTR s);
QVAPI size_t qv_wcsnlen(LPCWSTR s, size_t max);
QVAPI int qv_wcscmp(LPCWSTR a, LPCWSTR b);
QVAPI int qv_wcsncmp(LPCWSTR a, LPCWSTR b, size_t n);
QVAPI int _wcsicmp(LPCWSTR a, LPCWSTR b);
QVAPI int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t n);
QVAPI LPWSTR qv_wcschr(LPCWSTR s, WCHAR c);
QVAPI LPWSTR qv_wcsrchr(LPCWSTR s, WCHAR c);
QVAPI LPWSTR qv_wcsstr(LPCWSTR s, LPCWSTR what);
QVAPI long qv_wcstol(LPCWSTR s, LPWSTR* end, int base);
QVAPI unsigned long qv_wcstoul(LPCWSTR s, LPWSTR* end, int base);
QVAPI int _wtoi(LPCWSTR s);
QVAPI int qv_swprintf(LPWSTR out, size_t cch, LPCWSTR format, ...);
QVAPI int qv_vswprintf(LPWSTR out, size_t cch, LPCWSTR format, va_list args);
