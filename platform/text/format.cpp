// printf-style formatting with the Windows wide conventions, and the functions built on it:
// wsprintf, swprintf and the strsafe StringCch*/StringCb* family.
#include <cstdio>
#include <string>

#include "qvplat/boundary.h"
#include "qvplat/text.h"
#include "windows.h"

namespace {

// Counts the terminator, so at most 1023 characters come out. wsprintf receives no buffer size;
// the caller must provide room for the result up to this limit.
constexpr size_t kWsprintfLimit = 1024;
// Larger counts are refused, which also catches a negative number converted to size_t.
constexpr size_t kStrsafeMaxCch = 2147483647;

// Only Int64 makes the integer cases read a 64-bit argument. Char and Short cut the value after it
// is read, and Wide matters only for text, so "%ld" still reads 32 bits.
enum class Size { Default, Char, Short, Int32, Int64, Wide };

// One parsed '%' sequence without its conversion letter. Width 0 and precision -1 mean that none
// was given; precision 0 is a real value.
struct Directive {
    std::string flags;
    int width = 0;
    int precision = -1;
    Size size = Size::Default;
};

template <typename Ch>
std::basic_string<Ch> Widen(const std::string& ascii)
{
    // Copies byte by byte without a code page, which is correct only for ASCII.
    return std::basic_string<Ch>(ascii.begin(), ascii.end());
}

// Text of the other width goes through the ANSI code page, as Windows' own formatting does.
template <typename Ch>
std::basic_string<Ch> FromNarrow(const char* text)
{
    if constexpr (sizeof(Ch) == 1)
        return text;
    else
        return qvplat::WideFromAnsi(text);
}

template <typename Ch>
std::basic_string<Ch> FromWide(const WCHAR* text)
{
    if constexpr (sizeof(Ch) == 1)
        return qvplat::AnsiFromWide(text);
    else
        return text;
}

template <typename Ch>
void AppendPadded(std::basic_string<Ch>& out, std::basic_string<Ch> text, const Directive& directive)
{
    // Precision cuts before width pads, and both count units of the output type because the text
    // is already converted. "%.2s" of "wide" gives "wi".
    if (directive.precision >= 0 && text.size() > static_cast<size_t>(directive.precision)) text.resize(directive.precision);
    // Width 6 and the 4 units of "wide" give 2 blanks. Text that is already wide enough gets 0,
    // which also keeps the unsigned subtraction from wrapping.
    size_t pad = directive.width > 0 && text.size() < static_cast<size_t>(directive.width) ? directive.width - text.size() : 0;
    bool left = directive.flags.find('-') != std::string::npos;
    if (!left) out.append(pad, Ch(' '));
    out += text;
    if (left) out.append(pad, Ch(' '));
}

// Numbers are formatted by the C library from a narrow conversion built from the parsed directive;
// the digits are ASCII in either output width.
std::string FormatNumber(const Directive& directive, const char* lengthAndConversion, ...)
{
    // Rebuilds a narrow format from the parsed parts: flag 0, width 5 and "lld" become "%05lld".
    // The argument passed must match lengthAndConversion exactly, since nothing checks it.
    std::string format = "%" + directive.flags;
    if (directive.width > 0) format += std::to_string(directive.width);
    if (directive.precision >= 0) format += "." + std::to_string(directive.precision);
    format += lengthAndConversion;
    va_list args;
    va_start(args, lengthAndConversion);
    va_list again;
    // The first vsnprintf uses up args, so a second pass for long output needs its own copy.
    va_copy(again, args);
    char small[128];
    int n = vsnprintf(small, sizeof(small), format.c_str(), args);
    va_end(args);
    std::string result;
    if (n >= 0 && static_cast<size_t>(n) < sizeof(small)) {
        result.assign(small, n);
    } else if (n >= 0) {
        // A result of 128 or more characters is formatted again into a buffer of the exact size.
        // The extra unit is for the terminator that vsnprintf writes and is then removed.
        result.resize(n + 1);
        vsnprintf(result.data(), n + 1, format.c_str(), again);
        result.resize(n);
    }
    va_end(again);
    return result;
}

// Parses and formats in one pass and returns the complete text; callers cut it to their buffers
// afterwards. Since nothing is written to a destination before the text is finished, an argument
// may point into that destination. A null format gives an empty string.
template <typename Ch>
std::basic_string<Ch> FormatCore(const Ch* format, va_list args)
{
    std::basic_string<Ch> out;
    if (format == nullptr) return out;
    const bool wideFormat = sizeof(Ch) == 2;
    for (const Ch* p = format; *p != 0; ++p) {
        if (*p != Ch('%')) {
            out.push_back(*p);
            continue;
        }
        // Remembers the '%' so that an unknown directive can be copied out whole.
        const Ch* start = p++;
        Directive directive;
        // A leading 0 is taken here as a flag, so "%05d" has flag 0 and width 5. Repeated flags
        // are stored once.
        for (; *p == Ch('-') || *p == Ch('+') || *p == Ch(' ') || *p == Ch('#') || *p == Ch('0'); ++p)
            if (directive.flags.find(static_cast<char>(*p)) == std::string::npos) directive.flags.push_back(static_cast<char>(*p));
        if (*p == Ch('*')) {
            directive.width = va_arg(args, int);
            if (directive.width < 0) {
                // A negative star width means left alignment with its absolute value. INT32_MIN
                // has no positive counterpart in an int and becomes no width.
                directive.flags.push_back('-');
                directive.width = directive.width == INT32_MIN ? 0 : -directive.width;
            }
            ++p;
        } else {
            for (; *p >= Ch('0') && *p <= Ch('9'); ++p) directive.width = directive.width * 10 + (*p - Ch('0'));
        }
        if (*p == Ch('.')) {
            ++p;
            // A dot without digits means precision 0, while a negative star precision counts as
            // not given.
            directive.precision = 0;
            if (*p == Ch('*')) {
                directive.precision = va_arg(args, int);
                if (directive.precision < 0) directive.precision = -1;
                ++p;
            } else {
                for (; *p >= Ch('0') && *p <= Ch('9'); ++p) directive.precision = directive.precision * 10 + (*p - Ch('0'));
            }
        }
        // Size prefixes. "l" keeps its Windows meaning: a 32-bit LONG for numbers, WCHAR for text.
        if (p[0] == Ch('I') && p[1] == Ch('6') && p[2] == Ch('4')) {
            directive.size = Size::Int64;
            p += 3;
        } else if (p[0] == Ch('I') && p[1] == Ch('3') && p[2] == Ch('2')) {
            directive.size = Size::Int32;
            p += 3;
        } else if (p[0] == Ch('l') && p[1] == Ch('l')) {
            directive.size = Size::Int64;
            p += 2;
        } else if (p[0] == Ch('h') && p[1] == Ch('h')) {
            directive.size = Size::Char;
            p += 2;
        } else if (*p == Ch('I') || *p == Ch('z') || *p == Ch('j') || *p == Ch('t')) {
            directive.size = Size::Int64;
            ++p;
        } else if (*p == Ch('l') || *p == Ch('w')) {
            directive.size = Size::Wide;
            ++p;
        } else if (*p == Ch('h')) {
            directive.size = Size::Short;
            ++p;
        } else if (*p == Ch('L')) {
            ++p;
        }
        // Characters outside ASCII become 0 and go to the default case, so the cast cannot turn
        // one into a conversion letter.
        const char conversion = *p > 0 && *p < 0x80 ? static_cast<char>(*p) : '\0';
        switch (conversion) {
        case 'd':
        case 'i': {
            // Types smaller than int arrive promoted, so an int is read and then narrowed: "%hd"
            // with 70000 prints 70000 - 65536 = 4464.
            long long value = directive.size == Size::Int64 ? va_arg(args, long long) : va_arg(args, int);
            if (directive.size == Size::Short) value = static_cast<short>(value);
            if (directive.size == Size::Char) value = static_cast<signed char>(value);
            // The value is a long long by now whatever the prefix was, so the C library is always
            // given "lld".
            out += Widen<Ch>(FormatNumber(directive, "lld", value));
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            // Reading 32 bits as unsigned extends the value with zeros, so -1 under "%lx" prints
            // ffffffff and not sixteen digits.
            unsigned long long value = directive.size == Size::Int64 ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
            if (directive.size == Size::Short) value = static_cast<unsigned short>(value);
            if (directive.size == Size::Char) value = static_cast<unsigned char>(value);
            const char conv[] = {'l', 'l', conversion, 0};
            out += Widen<Ch>(FormatNumber(directive, conv, value));
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            const char conv[] = {conversion, 0};
            out += Widen<Ch>(FormatNumber(directive, conv, va_arg(args, double)));
            break;
        }
        case 'p': {
            // Flags, width and precision from the caller are ignored: a pointer is printed as 16
            // uppercase digits, so 0x1234 gives 0000000000001234.
            Directive pointer;
            pointer.flags = "0";
            pointer.width = 16;
            out += Widen<Ch>(FormatNumber(pointer, "llX", reinterpret_cast<unsigned long long>(va_arg(args, void*))));
            break;
        }
        case 'c':
        case 'C': {
            // %c is the format's own width; %C, %hc and %lc/%wc pick the other or a fixed one.
            bool narrow = directive.size == Size::Short || (directive.size != Size::Wide && ((conversion == 'c') != wideFormat));
            int value = va_arg(args, int);
            std::basic_string<Ch> text;
            if (narrow) {
                const char c[2] = {static_cast<char>(value), 0};
                text = FromNarrow<Ch>(c);
            } else {
                const WCHAR c[2] = {static_cast<WCHAR>(value), 0};
                text = FromWide<Ch>(c);
            }
            // The precision is replaced by -1, so "%.0c" still prints its character.
            AppendPadded(out, text, Directive{directive.flags, directive.width, -1, directive.size});
            break;
        }
        case 's':
        case 'S': {
            // Without a prefix, the comparison picks the format's own width for 's' and the other
            // one for 'S'. In a wide format "%s" gives true != true, so it reads WCHAR; "%S" gives
            // false != true and reads char.
            bool narrow = directive.size == Size::Short || (directive.size != Size::Wide && ((conversion == 's') != wideFormat));
            std::basic_string<Ch> text;
            if (narrow) {
                const char* s = va_arg(args, const char*);
                text = s ? FromNarrow<Ch>(s) : Widen<Ch>("(null)");
            } else {
                const WCHAR* s = va_arg(args, const WCHAR*);
                text = s ? FromWide<Ch>(s) : Widen<Ch>("(null)");
            }
            AppendPadded(out, text, directive);
            break;
        }
        case 'n':
            // Writing through a caller's pointer from a format is never wanted; consumed only.
            (void)va_arg(args, void*);
            break;
        case '%':
            out.push_back(Ch('%'));
            break;
        default:
            // The format ended inside a directive: the unfinished part is dropped and the text so
            // far is returned.
            if (*p == 0) return out;
            // An unknown conversion is copied as written, the way wsprintf does.
            out.append(start, p + 1);
            break;
        }
    }
    return out;
}

// Copies as much as fits with a terminator; returns false when the text was cut.
template <typename Ch>
bool CopyOut(Ch* destination, size_t capacity, const std::basic_string<Ch>& text)
{
    if (capacity == 0) return false;
    // One unit is kept for the terminator. With capacity 6, five characters fit whole, and six are
    // cut to five and reported as cut.
    size_t n = text.size() < capacity ? text.size() : capacity - 1;
    text.copy(destination, n);
    destination[n] = 0;
    return n == text.size();
}

HRESULT CheckDestination(LPWSTR destination, size_t cch)
{
    // On failure nothing is written, not even a terminator, since there may be no room for one.
    if (destination == nullptr || cch == 0 || cch > kStrsafeMaxCch) return STRSAFE_E_INVALID_PARAMETER;
    return S_OK;
}

HRESULT CopyWithResult(LPWSTR destination, size_t cch, std::u16string_view text)
{
    // The text is copied into its own string first, so a source that overlaps the destination is
    // still copied correctly.
    return CopyOut(destination, cch, std::u16string(text)) ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

}  // namespace

QVAPI int wvsprintfW(LPWSTR out, LPCWSTR format, va_list args)
try {
    if (out == nullptr) return 0;
    std::u16string text = FormatCore(format, args);
    CopyOut(out, kWsprintfLimit, text);
    // Reports the characters written rather than the full length, so cut output returns 1023.
    return static_cast<int>(text.size() < kWsprintfLimit ? text.size() : kWsprintfLimit - 1);
} catch (...) {
    return qvplat::Failed(0);
}

QVAPI int wsprintfW(LPWSTR out, LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    int n = wvsprintfW(out, format, args);
    va_end(args);
    return n;
}

QVAPI int wsprintfA(LPSTR out, LPCSTR format, ...)
try {
    if (out == nullptr) return 0;
    va_list args;
    va_start(args, format);
    // With a narrow format "%s" reads char and "%S" reads WCHAR, the reverse of wsprintfW.
    std::string text = FormatCore(format, args);
    va_end(args);
    CopyOut(out, kWsprintfLimit, text);
    return static_cast<int>(text.size() < kWsprintfLimit ? text.size() : kWsprintfLimit - 1);
} catch (...) {
    return qvplat::Failed(0);
}

// C's swprintf: -1 when the output does not fit (what fits is still written and terminated).
QVAPI int qv_vswprintf(LPWSTR out, size_t cch, LPCWSTR format, va_list args)
try {
    if (out == nullptr || cch == 0) return -1;
    std::u16string text = FormatCore(format, args);
    return CopyOut(out, cch, text) ? static_cast<int>(text.size()) : -1;
} catch (...) {
    return qvplat::Failed(-1);
}

QVAPI int qv_swprintf(LPWSTR out, size_t cch, LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    int n = qv_vswprintf(out, cch, format, args);
    va_end(args);
    return n;
}

// ---- strsafe ----------------------------------------------------------------------------------
// A cut result is still terminated and reported as STRSAFE_E_INSUFFICIENT_BUFFER; a null source
// counts as an empty string.

QVAPI HRESULT StringCchVPrintfW(LPWSTR destination, size_t cch, LPCWSTR format, va_list args)
try {
    HRESULT checked = CheckDestination(destination, cch);
    if (FAILED(checked)) return checked;
    if (format == nullptr) {
        // The destination is known to be usable here, so it is left as an empty string instead of
        // keeping old content.
        destination[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return CopyWithResult(destination, cch, FormatCore(format, args));
} catch (...) {
    return qvplat::Failed(E_OUTOFMEMORY);
}

QVAPI HRESULT StringCchPrintfW(LPWSTR destination, size_t cch, LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    HRESULT result = StringCchVPrintfW(destination, cch, format, args);
    va_end(args);
    return result;
}

QVAPI HRESULT StringCbPrintfW(LPWSTR destination, size_t cb, LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    // Converts bytes to units and rounds down: 12 bytes are 6 units, and a single byte becomes 0,
    // which the size check refuses.
    HRESULT result = StringCchVPrintfW(destination, cb / sizeof(WCHAR), format, args);
    va_end(args);
    return result;
}

QVAPI HRESULT StringCchCopyNW(LPWSTR destination, size_t cch, LPCWSTR source, size_t max)
try {
    HRESULT checked = CheckDestination(destination, cch);
    if (FAILED(checked)) return checked;
    if (max > kStrsafeMaxCch) {
        destination[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    // The scan stops at max, so the source needs no terminator if it has at least max units.
    std::u16string_view text = source ? std::u16string_view(source, qv_wcsnlen(source, max)) : std::u16string_view();
    return CopyWithResult(destination, cch, text);
} catch (...) {
    return qvplat::Failed(E_OUTOFMEMORY);
}

QVAPI HRESULT StringCchCopyW(LPWSTR destination, size_t cch, LPCWSTR source)
{
    return StringCchCopyNW(destination, cch, source, kStrsafeMaxCch);
}

QVAPI HRESULT StringCbCopyW(LPWSTR destination, size_t cb, LPCWSTR source)
{
    return StringCchCopyW(destination, cb / sizeof(WCHAR), source);
}

QVAPI HRESULT StringCchCatW(LPWSTR destination, size_t cch, LPCWSTR source)
{
    HRESULT checked = CheckDestination(destination, cch);
    if (FAILED(checked)) return checked;
    size_t used = qv_wcsnlen(destination, cch);
    // An unterminated destination is refused rather than read past its end.
    if (used == cch) return STRSAFE_E_INVALID_PARAMETER;
    // The copy starts on the old terminator, and cch - used is at least 1. With "abcde" in 6 units
    // one is left, so adding "f" writes only the terminator and reports a cut result.
    return StringCchCopyW(destination + used, cch - used, source);
}

QVAPI HRESULT StringCchLengthW(LPCWSTR s, size_t max, size_t* length)
{
    size_t n = s && max <= kStrsafeMaxCch ? qv_wcsnlen(s, max) : max;
    // The terminator must lie within max: "abc" passes with max 4 but fails with 3. On failure
    // *length is set to 0.
    bool ok = s != nullptr && max <= kStrsafeMaxCch && n < max;
    if (length != nullptr) *length = ok ? n : 0;
    return ok ? S_OK : STRSAFE_E_INVALID_PARAMETER;
}
