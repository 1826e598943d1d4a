// lstr*, CharUpper/CharLower, the C runtime's wide string functions and the UTF-8 conversions.
#include <locale.h>
#include <wctype.h>

#include <climits>

#include "qvplat/text.h"
#include "windows.h"
#include "qvutf16.h"

namespace {

// Case mapping follows Unicode's simple mapping, as Windows' does; the C.UTF-8 locale carries
// it. Without that locale (a stripped-down host) ASCII, Latin-1 and the full-width Latin letters
// still map, which covers every name the system compares.
locale_t CaseLocale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

WCHAR FallbackUpper(WCHAR c)
{
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0xFF41 && c <= 0xFF5A))
        return static_cast<WCHAR>(c - 0x20);
    if (c == 0xFF) return 0x178;
    return c;
}

WCHAR FallbackLower(WCHAR c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0xFF21 && c <= 0xFF3A))
        return static_cast<WCHAR>(c + 0x20);
    if (c == 0x178) return 0xFF;
    return c;
}

// Case mapping never leaves the Basic Multilingual Plane for a character inside it, except for a
// handful whose simple mapping does not exist there; those stay unchanged.
WCHAR MapChar(WCHAR c, bool upper)
{
    if (c < 0x80) {
        if (upper && c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 0x20);
        if (!upper && c >= u'A' && c <= u'Z') return static_cast<WCHAR>(c + 0x20);
        return c;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    locale_t locale = CaseLocale();
    if (locale == static_cast<locale_t>(nullptr)) return upper ? FallbackUpper(c) : FallbackLower(c);
    wint_t mapped = upper ? towupper_l(c, locale) : towlower_l(c, locale);
    return mapped <= 0xFFFF ? static_cast<WCHAR>(mapped) : c;
}

int CompareFolded(LPCWSTR a, LPCWSTR b, size_t n, bool fold)
{
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    for (size_t i = 0; i < n; ++i) {
        WCHAR ca = fold ? qvplat::LowerChar(a[i]) : a[i];
        WCHAR cb = fold ? qvplat::LowerChar(b[i]) : b[i];
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

}  // namespace

namespace qvplat {
WCHAR LowerChar(WCHAR c) { return MapChar(c, false); }
}  // namespace qvplat

namespace qv {

WCHAR UpperChar(WCHAR c) { return MapChar(c, true); }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && UpperChar(a[i]) != UpperChar(b[i])) return false;
    return true;
}

}  // namespace qv

// ---- lstr* ------------------------------------------------------------------------------------
// Windows' lstr functions accept null pointers (a null string is empty and sorts first).

QVAPI int lstrlenW(LPCWSTR s) { return s ? static_cast<int>(qv_wcslen(s)) : 0; }

QVAPI int lstrlenA(LPCSTR s) { return s ? static_cast<int>(__builtin_strlen(s)) : 0; }

QVAPI LPWSTR lstrcpyW(LPWSTR destination, LPCWSTR source)
{
    if (destination == nullptr) return nullptr;
    size_t i = 0;
    if (source != nullptr)
        for (; source[i] != 0; ++i) destination[i] = source[i];
    destination[i] = 0;
    return destination;
}

QVAPI LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int max)
{
    if (destination == nullptr || max <= 0) return destination;
    int i = 0;
    if (source != nullptr)
        for (; i < max - 1 && source[i] != 0; ++i) destination[i] = source[i];
    destination[i] = 0;
    return destination;
}

QVAPI LPWSTR lstrcatW(LPWSTR destination, LPCWSTR source)
{
    if (destination == nullptr) return nullptr;
    lstrcpyW(destination + qv_wcslen(destination), source);
    return destination;
}

QVAPI int lstrcmpW(LPCWSTR a, LPCWSTR b) { return CompareFolded(a, b, SIZE_MAX, false); }

QVAPI int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return CompareFolded(a, b, SIZE_MAX, true); }

QVAPI int lstrcmpiA(LPCSTR a, LPCSTR b)
{
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    std::u16string wa = qvplat::WideFromAnsi(a), wb = qvplat::WideFromAnsi(b);
    return CompareFolded(wa.c_str(), wb.c_str(), SIZE_MAX, true);
}

// A pointer whose upper bits are zero carries a single character in its low word.
QVAPI LPWSTR CharUpperW(LPWSTR s)
{
    if (IS_INTRESOURCE(s)) return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(qv::UpperChar(LOWORD(s))));
    for (LPWSTR p = s; *p != 0; ++p) *p = qv::UpperChar(*p);
    return s;
}

QVAPI LPWSTR CharLowerW(LPWSTR s)
{
    if (IS_INTRESOURCE(s)) return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(qvplat::LowerChar(LOWORD(s))));
    for (LPWSTR p = s; *p != 0; ++p) *p = qvplat::LowerChar(*p);
    return s;
}

// ---- C runtime --------------------------------------------------------------------------------

QVAPI size_t qv_wcslen(LPCWSTR s)
{
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

QVAPI size_t qv_wcsnlen(LPCWSTR s, size_t max)
{
    size_t n = 0;
    while (n < max && s[n] != 0) ++n;
    return n;
}

QVAPI int qv_wcscmp(LPCWSTR a, LPCWSTR b) { return CompareFolded(a, b, SIZE_MAX, false); }

QVAPI int qv_wcsncmp(LPCWSTR a, LPCWSTR b, size_t n) { return CompareFolded(a, b, n, false); }

// The C runtime folds to lower case before comparing, which orders '_' before letters.
QVAPI int _wcsicmp(LPCWSTR a, LPCWSTR b) { return CompareFolded(a, b, SIZE_MAX, true); }

QVAPI int _wcsnicmp(LPCWSTR a, LPCWSTR b, size_t n) { return CompareFolded(a, b, n, true); }

QVAPI LPWSTR qv_wcschr(LPCWSTR s, WCHAR c)
{
    for (;; ++s) {
        if (*s == c) return const_cast<LPWSTR>(s);
        if (*s == 0) return nullptr;
    }
}

QVAPI LPWSTR qv_wcsrchr(LPCWSTR s, WCHAR c)
{
    LPCWSTR found = nullptr;
    for (;; ++s) {
        if (*s == c) found = s;
        if (*s == 0) return const_cast<LPWSTR>(found);
    }
}

QVAPI LPWSTR qv_wcsstr(LPCWSTR s, LPCWSTR what)
{
    const size_t n = qv_wcslen(what);
    for (;; ++s) {
        if (qv_wcsncmp(s, what, n) == 0) return const_cast<LPWSTR>(s);
        if (*s == 0) return nullptr;
    }
}

namespace {

bool IsSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(WCHAR c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

// strtoul's parsing: blanks, sign, base prefix, digits; saturates on overflow like the C runtime.
unsigned long long ParseNumber(LPCWSTR s, LPWSTR* end, int base, bool& negative, bool& overflow)
{
    LPCWSTR p = s;
    negative = overflow = false;
    while (IsSpace(*p)) ++p;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == u'0' ? 8 : 10;
    }
    unsigned long long value = 0;
    LPCWSTR digits = p;
    for (; DigitValue(*p) < base; ++p) {
        unsigned long long next = value * base + DigitValue(*p);
        if (next / base != value) overflow = true;
        value = next;
    }
    if (end != nullptr) *end = const_cast<LPWSTR>(p == digits ? s : p);
    return value;
}

}  // namespace

// Windows' long is 32 bits, so the limits are those of LONG.
QVAPI long qv_wcstol(LPCWSTR s, LPWSTR* end, int base)
{
    bool negative, overflow;
    unsigned long long value = ParseNumber(s, end, base, negative, overflow);
    if (overflow || value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return negative ? INT32_MIN : INT32_MAX;
    return negative ? -static_cast<long>(value) : static_cast<long>(value);
}

QVAPI unsigned long qv_wcstoul(LPCWSTR s, LPWSTR* end, int base)
{
    bool negative, overflow;
    unsigned long long value = ParseNumber(s, end, base, negative, overflow);
    if (overflow || value > 0xFFFFFFFFull) return 0xFFFFFFFFul;
    return static_cast<DWORD>(negative ? 0u - static_cast<DWORD>(value) : static_cast<DWORD>(value));
}

QVAPI int _wtoi(LPCWSTR s) { return s ? static_cast<int>(qv_wcstol(s, nullptr, 10)) : 0; }
