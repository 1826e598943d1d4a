// Text helpers shared by the platform areas: ANSI code page conversions of whole strings and
// the case mapping behind the case-insensitive string functions.
#pragma once

#include <string>
#include <string_view>

#include "windows.h"

namespace qvplat {

// Whole-string conversions through a code page (CP_ACP for the ANSI one). Characters that do not
// convert become the code page's default character, as MultiByteToWideChar/WideCharToMultiByte
// without flags do.
QVCPP std::u16string WideFromCodePage(UINT codePage, std::string_view text);
QVCPP std::string CodePageFromWide(UINT codePage, std::u16string_view text);
inline std::u16string WideFromAnsi(std::string_view text) { return WideFromCodePage(CP_ACP, text); }
inline std::string AnsiFromWide(std::u16string_view text) { return CodePageFromWide(CP_ACP, text); }

QVCPP WCHAR LowerChar(WCHAR c);

}  // namespace qvplat
