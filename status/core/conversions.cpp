/*
 * Converts printer addresses between typed text and network-order bytes, and texts between the
 * forms that the USB library, the printer and Windows use. The parsers split at dots or colons and
 * hand each part to a helper that answers -1 for a part it refuses, which ends the parse. The
 * formatters replace the caller's string, and what they write parses back to the same bytes,
 * except the all-zero IPv6 address, which gives an empty text. Nothing is kept between calls;
 * callers supply output arrays that are large enough, since no size is passed.
 */
#include "conversions.h"

#include <cstdio>

namespace Common {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One part of a typed IPv4 address: decimal digits with blanks around them and nothing else
// (the address labels show " 192. 168. 0. 20", which must read back unchanged); -1 otherwise.
int DecimalPart(const std::string& piece)
{
    size_t begin = 0, end = piece.size();
    while (begin < end && IsBlank(piece[begin])) ++begin;
    while (end > begin && IsBlank(piece[end - 1])) --end;
    // An empty or all-blank part is refused here, so "1..2.34" does not read as a zero part.
    if (begin == end) return -1;
    int value = 0;
    for (size_t i = begin; i < end; ++i) {
        if (piece[i] < '0' || piece[i] > '9') return -1;
        value = value * 10 + (piece[i] - '0');
        // Tested after each digit, so a long run of digits stops before `value` can overflow an
        // int.
        if (value > 0xFFFF) return -1;  // far beyond any part
    }
    return value;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The longest hexadecimal prefix; -1 when it does not fit a group.
long HexGroup(const std::string& text)
{
    // Empty text gives 0. ParseIPv6 relies on this for a trailing double colon: "FE80::" stores
    // FE80h, then a zero group after the gap.
    long value = 0;
    for (char c : text) {
        int digit = HexDigit(c);
        if (digit < 0) break;
        value = value * 16 + digit;
        if (value > 0xFFFF) return -1;
    }
    return value;
}

template <typename Text>
int CutText(Text& text)
{
    size_t nul = text.find(typename Text::value_type(0));
    if (nul != Text::npos) text.resize(nul);
    return int(text.size());
}

}  // namespace

int ParseIPv4(BYTE* out, const std::string& text, int largestPart)
{
    if (text.size() < 7) return -1;
    size_t position = 0;
    for (int part = 0; part < 4; ++part) {
        // Parts 1 to 3 end at the next dot, part 4 is the rest; so a fifth part ("1.2.3.4.5")
        // makes the last one fail instead of being read as a fraction.
        const size_t dot = part < 3 ? text.find('.', position) : text.size();
        if (dot == std::string::npos) return -1;
        const int value = DecimalPart(text.substr(position, dot - position));
        if (value < 0 || value > largestPart) return -1;
        out[part] = BYTE(value);
        position = dot + 1;
    }
    return 0;
}

int FormatIPv4(const BYTE* address, std::string& out)
{
    out = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
          std::to_string(address[3]);
    return 0;
}

int FormatIPv4Padded(const BYTE* address, std::string& out)
{
    out.clear();
    for (int i = 0; i < 4; ++i)
        out += (i ? ". " : " ") + std::to_string(address[i]);
    return 0;
}

int ParseIPv6(BYTE* out, const std::string& text)
{
    // 39 characters are eight groups of four digits and seven colons. A leading colon is refused,
    // so a run of zeros at the start is written "0::1", as FormatIPv6 does.
    if (text.size() < 4 || text.size() > 39 || text[0] == ':') return -1;
    long groups[8] = {};
    int count = 0;
    int gap = -1;
    size_t position = 0;
    while (count < 8) {
        // A colon where a group should start is the second of a double colon. `gap` keeps the
        // number of groups before it; a second gap would be ambiguous.
        if (position < text.size() && text[position] == ':') {
            if (gap >= 0) return -1;
            gap = count;
            ++position;
            continue;
        }
        size_t colon = text.find(':', position);
        long value = HexGroup(text.substr(position, colon == std::string::npos ? std::string::npos : colon - position));
        if (value < 0) return -1;
        groups[count++] = value;
        if (colon == std::string::npos) break;
        position = colon + 1;
    }
    if (gap < 0 && count < 8) return -1;
    // Groups behind the gap move to the end and zeros fill the middle. "2001:db8::8:800:200c:417a"
    // has count 6 and gap 2, so four groups move to places 4 to 7.
    if (gap >= 0) {
        const int moved = count - gap;
        long packed[8] = {};
        for (int i = 0; i < gap; ++i)
            packed[i] = groups[i];
        for (int i = 0; i < moved; ++i)
            packed[8 - moved + i] = groups[gap + i];
        for (int i = 0; i < 8; ++i)
            groups[i] = packed[i];
    }
    // `out` is first written here, so a refused text leaves it unchanged.
    for (int g = 0; g < 8; ++g) {
        out[2 * g] = BYTE(groups[g] >> 8);
        out[2 * g + 1] = BYTE(groups[g]);
    }
    return gap >= 0 ? 1 : 0;
}

int FormatIPv6(const BYTE* address, std::string& out)
{
    out.clear();
    for (int g = 0; g < 8; ++g) {
        char group[8];
        std::snprintf(group, sizeof group, "%X", unsigned(address[2 * g]) << 8 | address[2 * g + 1]);
        if (g) out += ':';
        out += group;
    }
    // Must precede the shortening, which would turn this text into "0::0".
    if (out == "0:0:0:0:0:0:0:0") {
        out.clear();
        return -1;
    }
    // Longest run first. The colons at both ends keep a pattern from matching part of a group such
    // as "10".
    static const char* const kRuns[] = {":0:0:0:0:0:0:", ":0:0:0:0:0:", ":0:0:0:0:", ":0:0:0:", ":0:0:"};
    for (const char* run : kRuns) {
        const std::string pattern(run);
        size_t at = out.find(pattern);
        if (at == std::string::npos) continue;
        // Keeps the pattern's first and last colon: "FE80:" and ":1" join to "FE80::1".
        out = out.substr(0, at + 1) + out.substr(at + pattern.size() - 1);
        return 1;
    }
    return 0;
}

void ToUtf16Bytes(const std::u16string& text, BYTE* out)
{
    size_t i = 0;
    for (; i < text.size(); ++i) {
        out[2 * i] = BYTE(text[i] & 0xFF);
        out[2 * i + 1] = BYTE(text[i] >> 8);
    }
    out[2 * i] = 0;
    out[2 * i + 1] = 0;
}

std::u16string FromPrinterBytes(const std::string& text)
{
    std::u16string wide;
    for (char c : text) wide += char16_t(static_cast<unsigned char>(c));
    return wide;
}

std::u16string FromAnsi(const std::string& text)
{
    if (text.empty()) return {};
    // The first call only measures. The explicit length means no terminator is counted, and a
    // failure gives an empty text.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::u16string wide(size_t(length > 0 ? length : 0), u'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), reinterpret_cast<LPWSTR>(wide.data()), length);
    return wide;
}

INT32 ReadBigEndian32(const BYTE* bytes, int length, int offset)
{
    DWORD value = 0;
    for (int i = offset; i < offset + 4; ++i)
        value = value << 8 | ((i >= 0 && i < length) ? bytes[i] : 0);
    return value >= 0x80000000u ? 0 : INT32(value);
}

int CutAtNul(std::string& text)
{
    return CutText(text);
}
int CutAtNul(std::u16string& text)
{
    return CutText(text);
}

}  // namespace Common
