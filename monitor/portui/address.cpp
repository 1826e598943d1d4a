// Printer addresses as the port page reads and shows them.
#include <string>

#include "portui.h"

namespace {

DWORD BigEndian(const BYTE* bytes)
{
    return (static_cast<DWORD>(bytes[0]) << 24) | (static_cast<DWORD>(bytes[1]) << 16) |
           (static_cast<DWORD>(bytes[2]) << 8) | bytes[3];
}

LPCWSTR SkipBlanks(LPCWSTR text)
{
    while (*text == u' ') ++text;
    return text;
}

int HexDigit(WCHAR c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Groups of one to four hex digits separated by single colons; an empty text holds none.
bool ParseGroups(std::u16string_view text, WORD* groups, int& count, int room)
{
    count = 0;
    // One side of "::" may be empty, as in "fe80::". Text without "::" cannot pass this way, as
    // its caller wants exactly eight groups.
    if (text.empty()) return true;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(u':', start);
        const std::u16string_view group = text.substr(start, end == std::u16string_view::npos ? text.size() - start : end - start);
        // A leading, trailing or doubled colon shows up here as an empty group. Four digits are
        // the most a WORD holds, and the room check comes before the write below.
        if (group.empty() || group.size() > 4 || count >= room) return false;
        WORD value = 0;
        for (WCHAR c : group) {
            const int digit = HexDigit(c);
            if (digit < 0) return false;
            value = static_cast<WORD>(value * 16 + digit);
        }
        groups[count++] = value;
        if (end == std::u16string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

// Returns 0 for refused text and then leaves the caller's bytes untouched. No accepted address
// gives 0, since its first part is at least 1.
DWORD PmParseIPv4Text(LPCWSTR text, BYTE bytes[4])
{
    if (text == nullptr || bytes == nullptr) return 0;
    const std::u16string_view rest(SkipBlanks(text));
    if (rest.size() < 7) return 0;
    BYTE parsed[4] = {};
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= rest.size() || rest[at] != u'.') return 0;
            ++at;
        }
        // Stopping after a fourth digit keeps the value from overflowing yet still shows the part
        // as too long. Leading zeros stay decimal: "010" is 10.
        int value = 0, digits = 0;
        while (at < rest.size() && rest[at] >= u'0' && rest[at] <= u'9' && digits < 4) value = value * 10 + (rest[at++] - u'0'), ++digits;
        if (digits == 0 || digits > 3 || value > 255) return 0;
        parsed[part] = static_cast<BYTE>(value);
    }
    // Refuses trailing characters, blanks included, and first parts of 0, 127 (loopback) and 224
    // upwards (multicast and reserved).
    if (at != rest.size() || parsed[0] < 1 || parsed[0] > 223 || parsed[0] == 127) return 0;
    for (int i = 0; i < 4; ++i) bytes[i] = parsed[i];
    return BigEndian(bytes);
}

BOOL PmParseIPv6Text(LPCWSTR text, BYTE bytes[16], DWORD* value)
{
    if (text == nullptr || bytes == nullptr) return FALSE;
    const std::u16string_view rest(SkipBlanks(text));
    if (rest.size() < 4) return FALSE;
    WORD head[8] = {}, tail[8] = {};
    int headCount = 0, tailCount = 0;
    const size_t gap = rest.find(u"::");
    if (gap == std::u16string_view::npos) {
        if (!ParseGroups(rest, head, headCount, 8) || headCount != 8) return FALSE;
    } else {
        const std::u16string_view after = rest.substr(gap + 2);
        if (after.find(u"::") != std::u16string_view::npos) return FALSE;
        // At most seven groups may be written out, so "::" stands for at least one zero group.
        if (!ParseGroups(rest.substr(0, gap), head, headCount, 7) || !ParseGroups(after, tail, tailCount, 7) ||
            headCount + tailCount > 7)
            return FALSE;
    }
    WORD groups[8] = {};
    for (int i = 0; i < headCount; ++i) groups[i] = head[i];
    // The tail is set against the end: "fe80::1:2" puts 1 and 2 in groups 6 and 7, and the groups
    // between stay zero.
    for (int i = 0; i < tailCount; ++i) groups[8 - tailCount + i] = tail[i];
    bool zero = true;
    for (WORD group : groups) zero = zero && group == 0;
    if (zero) return FALSE;  // no printer's address
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<BYTE>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<BYTE>(groups[i]);
    }
    // The last four bytes can be zero in a valid address such as "fe80::", so success is told by
    // the return value alone.
    if (value != nullptr) *value = BigEndian(bytes + 12);
    return TRUE;
}

// The buffer needs room for 16 characters, the longest address and its terminator.
DWORD PmFormatIPv4Text(LPWSTR text, const BYTE bytes[4])
{
    wsprintfW(text, u"%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
    return BigEndian(bytes);
}

DWORD PmFormatIPv6Text(LPWSTR text, const BYTE bytes[16])
{
    bool zero = true;
    for (int i = 0; i < 16; ++i) zero = zero && bytes[i] == 0;
    if (zero) {
        if (text != nullptr) text[0] = 0;
        return 0;
    }
    if (text != nullptr) {
        WCHAR full[48];
        int g[8];
        for (int i = 0; i < 8; ++i) g[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
        wsprintfW(full, u"%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
        std::u16string shown(full);
        // The longest run of zero groups inside the address becomes "::"; runs at either end stay.
        for (const char16_t* run : {u":0:0:0:0:0:0:", u":0:0:0:0:0:", u":0:0:0:0:", u":0:0:0:", u":0:0:"}) {
            // The colons on both sides make a match cover whole groups, and the longest pattern is
            // tried first. fe80:0:0:0:1:2:3:4 becomes fe80::1:2:3:4, while a lone zero group stays
            // written out.
            const size_t at = shown.find(run);
            if (at == std::u16string::npos) continue;
            shown.replace(at, std::char_traits<char16_t>::length(run), u"::");
            break;
        }
        for (size_t i = 0; i <= shown.size(); ++i) text[i] = i < shown.size() ? shown[i] : 0;
    }
    return BigEndian(bytes + 12);
}
