// MultiByteToWideChar / WideCharToMultiByte over iconv, with Windows' buffer and error rules.
#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <string>

#include "qvplat/boundary.h"
#include "qvplat/settings.h"
#include "qvplat/text.h"
#include "utf8.h"
#include "windows.h"
#include "qvutf16.h"
#include "qvplat/threadown.h"

namespace {

// Used when the AnsiCodePage setting gives no usable number; GetACP falls back to it.
constexpr UINT kDefaultAnsiCodePage = 932;
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Code pages whose iconv name is not "CP<n>".
std::string IconvName(UINT codePage)
{
    if (codePage == 20127) return "ANSI_X3.4-1968";
    // The part number is the distance from 28590, so 28595 gives 5 and the name ISO-8859-5.
    if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
    if (codePage == 20932 || codePage == 51932) return "EUC-JP";
    return "CP" + std::to_string(codePage);
}

// iconv descriptors carry conversion state, so each thread keeps its own, opened once per code
// page and direction.
class ConverterCache {
public:
    ~ConverterCache()
    {
        // Failed opens stay in the map as kNoConverter, which iconv_close must not be given.
        for (auto& entry : converters_)
            if (entry.second != kNoConverter) iconv_close(entry.second);
    }
    // Hands out a descriptor that the cache keeps owning, so callers must not close it. A failed
    // open is cached too: an unknown code page costs one iconv_open per thread and direction, and
    // later calls get kNoConverter straight from the map.
    iconv_t Get(UINT codePage, bool toWide)
    {
        auto key = std::make_pair(codePage, toWide);
        auto found = converters_.find(key);
        if (found == converters_.end()) {
            const std::string name = IconvName(codePage);
            iconv_t converter = toWide ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
            found = converters_.emplace(key, converter).first;
        }
        // Null buffers put the descriptor back into its initial state. Without this, a sequence
        // that an earlier call left unfinished could affect the next text.
        if (found->second != kNoConverter) iconv(found->second, nullptr, nullptr, nullptr, nullptr);
        return found->second;
    }

private:
    std::map<std::pair<UINT, bool>, iconv_t> converters_;
};

QV_THREAD_OWN(ConverterCache tConverters)

UINT Resolve(UINT codePage) { return codePage == CP_ACP || codePage == CP_OEMCP ? GetACP() : codePage; }

// The five bytes that code page 1252 leaves undefined map to the C1 controls on Windows, which
// iconv refuses; keeping them lets any byte string from a device round-trip.
bool Is1252Control(UINT codePage, unsigned value)
{
    // The byte and the UTF-16 unit have the same number, so Decode and Encode can share this one
    // test.
    return codePage == 1252 && (value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D);
}

// What an undecodable byte becomes: each code page's own replacement, as Windows has it.
char16_t WideDefault(UINT codePage) { return codePage == 932 ? u'\x30FB' : u'?'; }

// Invalid comes only from Decode. Encode reports characters it could not map through usedDefault
// and still returns Ok.
enum class Outcome { Ok, BadCodePage, Invalid };

// Lets iconv run until it stops, repairs the cause (a full buffer or a bad byte) and resumes from
// there. With Invalid, out still holds the whole text including replacements, so the caller
// decides whether that counts as an error. BadCodePage leaves out untouched.
Outcome Decode(UINT codePage, std::string_view input, std::u16string& out)
{
    bool invalid = false;
    if (codePage == CP_UTF8) {
        out = qvplat::DecodeUtf8(input, &invalid);
        return invalid ? Outcome::Invalid : Outcome::Ok;
    }
    iconv_t converter = tConverters.Get(codePage, true);
    if (converter == kNoConverter) return Outcome::BadCodePage;
    // One unit per byte is normally enough: the six bytes of a three-character double-byte text
    // get 8 units and use 3, and the resize at the end drops the rest.
    out.assign(input.size() + 2, u'\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char* outPtr = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size() * sizeof(char16_t);
    while (inLeft > 0) {
        // iconv advances both pointers and both counters even when it fails, so after an error
        // they mark exactly where to continue.
        if (iconv(converter, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
        // errno is read at once, before the resize below can change it.
        const bool full = errno == E2BIG;  // only a code page that expands beyond one unit per byte
        // A bad byte also needs room for its replacement, so the buffer grows here even if iconv
        // did not complain about space.
        if (full || outLeft < sizeof(char16_t)) {
            // resize may move the storage. The position is therefore kept as a byte offset and
            // outPtr is rebuilt from it.
            size_t used = out.size() * sizeof(char16_t) - outLeft;
            out.resize(out.size() * 2);
            outPtr = reinterpret_cast<char*>(out.data()) + used;
            outLeft = out.size() * sizeof(char16_t) - used;
            if (full) continue;
        }
        // An invalid or truncated sequence: replace its first byte and go on from the next.
        const unsigned value = static_cast<unsigned char>(*in);
        char16_t replacement = WideDefault(codePage);
        // The five bytes kept for 1252 do not set invalid, so MB_ERR_INVALID_CHARS accepts them.
        if (Is1252Control(codePage, value))
            replacement = static_cast<char16_t>(value);
        else
            invalid = true;
        std::memcpy(outPtr, &replacement, sizeof(replacement));
        outPtr += sizeof(char16_t);
        outLeft -= sizeof(char16_t);
        // Only one byte is skipped, even after a double-byte lead, so the byte behind it gets its
        // own chance to decode.
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize((reinterpret_cast<char16_t*>(outPtr) - out.data()));
    return invalid ? Outcome::Invalid : Outcome::Ok;
}

// The mirror of Decode, with the same stop, repair and resume loop. defaultChar is a single byte
// and is not used for UTF-8, which also leaves usedDefault false.
Outcome Encode(UINT codePage, std::u16string_view input, char defaultChar, std::string& out, bool& usedDefault)
{
    usedDefault = false;
    if (codePage == CP_UTF8) {
        out = qv::Utf8FromUtf16(input);
        return Outcome::Ok;
    }
    iconv_t converter = tConverters.Get(codePage, false);
    if (converter == kNoConverter) return Outcome::BadCodePage;
    // Four bytes per unit plus four spare; a code page that needs more is handled by the doubling
    // below.
    out.assign(input.size() * 4 + 4, '\0');
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(input.data()));
    size_t inLeft = input.size() * sizeof(char16_t);
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(converter, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
        const bool full = errno == E2BIG;
        if (full || outLeft == 0) {
            size_t used = out.size() - outLeft;
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            if (full) continue;
        }
        // A character the code page lacks (or a lone surrogate) becomes the default character;
        // a surrogate pair counts as one character.
        char16_t unit;
        std::memcpy(&unit, in, sizeof(unit));
        size_t skip = sizeof(char16_t);
        // Both halves must still be in the input, hence the check for four bytes. A high surrogate
        // in the last position is skipped alone, as two bytes.
        if (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 2 * sizeof(char16_t)) {
            char16_t next;
            std::memcpy(&next, in + sizeof(char16_t), sizeof(next));
            if (next >= 0xDC00 && next <= 0xDFFF) skip *= 2;
        }
        if (Is1252Control(codePage, unit)) {
            *outPtr++ = static_cast<char>(unit);
        } else {
            *outPtr++ = defaultChar;
            usedDefault = true;
        }
        --outLeft;
        in += skip;
        inLeft -= skip;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(outPtr - out.data());
    return Outcome::Ok;
}

}  // namespace

QVAPI UINT GetACP(void)
{
    long value = qvplat::SystemSettingInt("AnsiCodePage", kDefaultAnsiCodePage);
    // Accepts 1 to 65535; a setting of 0 or 70000 gives 932.
    return value > 0 && value <= 0xFFFF ? static_cast<UINT>(value) : kDefaultAnsiCodePage;
}

QVAPI UINT GetOEMCP(void) { return GetACP(); }

// A return of 0 means failure, with the reason in the last error. The function-level try turns
// exceptions, such as a failed allocation, into a failure result at the API boundary.
QVAPI int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
                              int wideLength)
try {
    if (multiByte == nullptr || multiByteLength == 0 || multiByteLength < -1 || wideLength < 0 ||
        (wide == nullptr && wideLength != 0) || static_cast<const void*>(multiByte) == static_cast<const void*>(wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Must come before the flag check: if the ANSI code page is set to UTF-8, CP_ACP has to follow
    // the stricter UTF-8 rules.
    codePage = Resolve(codePage);
    // MB_PRECOMPOSED is accepted outside UTF-8 but changes nothing in the conversion.
    if ((codePage == CP_UTF8 && (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) ||
        (flags & ~static_cast<DWORD>(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is converted and counted like any other character. With an explicit
    // length the output is terminated only if the input range includes a terminator.
    size_t length = multiByteLength == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteLength);
    std::u16string converted;
    Outcome outcome = Decode(codePage, std::string_view(multiByte, length), converted);
    if (outcome == Outcome::BadCodePage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (outcome == Outcome::Invalid && (flags & MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // The text is already fully converted here, so a size query returns the exact count and
    // reports the same conversion errors as a real call.
    if (wideLength == 0) return static_cast<int>(converted.size());
    // Nothing is written to the caller's buffer when the text does not fit.
    if (converted.size() > static_cast<size_t>(wideLength)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    converted.copy(wide, converted.size());
    return static_cast<int>(converted.size());
} catch (...) {
    return qvplat::Failed(0);
}

QVAPI int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                              int multiByteLength, LPCSTR defaultChar, LPBOOL usedDefaultChar)
try {
    if (wide == nullptr || wideLength == 0 || wideLength < -1 || multiByteLength < 0 ||
        (multiByte == nullptr && multiByteLength != 0) ||
        static_cast<const void*>(multiByte) == static_cast<const void*>(wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    codePage = Resolve(codePage);
    // UTF-8 refuses both default-character arguments, even a pointer that only asks whether one
    // was used.
    if (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)) != 0 || (codePage == CP_UTF8 && flags != 0)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t length = wideLength == -1 ? qv_wcslen(wide) + 1 : static_cast<size_t>(wideLength);
    std::string converted;
    bool usedDefault = false;
    // Only the first byte of defaultChar counts; null or an empty string means '?'.
    const char substitute = defaultChar != nullptr && defaultChar[0] != 0 ? defaultChar[0] : '?';
    if (Encode(codePage, std::u16string_view(wide, length), substitute, converted, usedDefault) == Outcome::BadCodePage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Set before the size checks, so a size query or a buffer that is too small also reports it.
    if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? TRUE : FALSE;
    if (multiByteLength == 0) return static_cast<int>(converted.size());
    if (converted.size() > static_cast<size_t>(multiByteLength)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    converted.copy(multiByte, converted.size());
    return static_cast<int>(converted.size());
} catch (...) {
    return qvplat::Failed(0);
}

namespace qvplat {

// Has no error result: undecodable bytes become replacements, and a code page iconv does not know
// gives an empty string.
std::u16string WideFromCodePage(UINT codePage, std::string_view text)
{
    std::u16string out;
    Decode(Resolve(codePage), text, out);
    return out;
}

std::string CodePageFromWide(UINT codePage, std::u16string_view text)
{
    std::string out;
    bool usedDefault;
    // The used-default result is dropped, so a caller cannot tell a substituted '?' from one in
    // the text.
    Encode(Resolve(codePage), text, '?', out, usedDefault);
    return out;
}

}  // namespace qvplat
