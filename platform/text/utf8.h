// The UTF-8 decoder behind qv::Utf16FromUtf8, with a report of malformed input for
// MB_ERR_INVALID_CHARS.
#pragma once

#include <string>
#include <string_view>
#include "qvutf16.h"

namespace qvplat {

// Malformed sequences become U+FFFD; *invalid (when given) tells whether there were any.
std::u16string DecodeUtf8(std::string_view text, bool* invalid);

}  // namespace qvplat
