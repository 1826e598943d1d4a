// UTF-8 <-> UTF-16 conversions and Windows-style case folding over std::u16string.
#pragma once

#include <string>
#include <string_view>

#include "windef.h"

namespace qv {
// UTF-8 <-> UTF-16 without a code page (unpaired surrogates become U+FFFD).
QVCPP std::u16string Utf16FromUtf8(std::string_view text);
QVCPP std::string Utf8FromUtf16(std::u16string_view text);
inline std::string Utf8FromUtf16(LPCWSTR text) { return text ? Utf8FromUtf16(std::u16string_view(text)) : std::string(); }
// Case-insensitive comparison of UTF-16 text the way Windows compares names (simple upper-casing).
QVCPP bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
QVCPP WCHAR UpperChar(WCHAR c);
}  // namespace qv
