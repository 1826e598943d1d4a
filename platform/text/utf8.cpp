// UTF-8 <-> UTF-16 without a code page, shared by qv::Utf16FromUtf8 and the CP_UTF8 conversions.
#include "utf8.h"

#include "windows.h"
#include "qvutf16.h"

namespace qvplat {

std::u16string DecodeUtf8(std::string_view text, bool* invalid)
{
    if (invalid) *invalid = false;
    std::u16string out;
    // Enough for the whole result: each UTF-16 unit comes from at least one byte, and four bytes
    // give just two units.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Plain char may be signed, and bytes from 0x80 up would then fail the range tests below.
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        char32_t code = 0xFFFD;
        size_t length = 1;
        // The number of bytes that must follow, or -1 for a byte that cannot lead: a stray
        // continuation byte, 0xC0 and 0xC1 (overlong forms), and anything above 0xF4. Those keep
        // the defaults above, one U+FFFD for one byte.
        int trail = lead < 0x80 ? 0 : lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                                    : lead >= 0xF0 && lead <= 0xF4                 ? 3
                                                                                   : -1;
        if (trail == 0) {
            code = lead;
        } else if (trail > 0) {
            // A malformed sequence is replaced by one U+FFFD per maximal valid prefix, so the
            // bytes after it are read again from the first that cannot continue it.
            char32_t value = lead & (0x3F >> trail);
            size_t k = 1;
            for (; k <= static_cast<size_t>(trail) && i + k < text.size(); ++k) {
                unsigned char c = static_cast<unsigned char>(text[i + k]);
                // Four leads narrow the second byte: 0xE0 and 0xF0 to refuse overlong forms, 0xED
                // to refuse surrogates, 0xF4 to stay within U+10FFFF.
                unsigned char low = 0x80, high = 0xBF;
                if (k == 1 && lead == 0xE0) low = 0xA0;
                if (k == 1 && lead == 0xED) high = 0x9F;
                if (k == 1 && lead == 0xF0) low = 0x90;
                if (k == 1 && lead == 0xF4) high = 0x8F;
                if (c < low || c > high) break;
                // For E3 82 AB the lead leaves 3, then 0xC2, then 0x30AB.
                value = (value << 6) | (c & 0x3F);
            }
            // k counts the lead too, so it is at least 1 and the outer loop moves on. A text
            // ending in E3 82 gives length 2 and one U+FFFD.
            length = k;
            if (k == static_cast<size_t>(trail) + 1) code = value;
        }
        // Tests the length, not the code, so a properly encoded U+FFFD is not reported as
        // malformed.
        if (invalid != nullptr && (trail < 0 || length != static_cast<size_t>(trail) + 1)) *invalid = true;
        i += length;
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

}  // namespace qvplat

namespace qv {

std::u16string Utf16FromUtf8(std::string_view text) { return qvplat::DecodeUtf8(text, nullptr); }

std::string Utf8FromUtf16(std::u16string_view text)
{
    std::string out;
    // Only a starting size; a single unit can need three bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the low half, which would otherwise be read again as unpaired and add a
            // U+FFFD.
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            // é (U+00E9) becomes C3 A9: the top bits 3 in the lead, the low six, 0x29, in the
            // second byte.
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            // Only joined pairs reach this branch, so the lead is at most 0xF4.
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

}  // namespace qv
