// Address and text conversions of the command layer: addresses between their texts and their
// bytes (network order), the UTF-16 byte form of a path for the USB library, fixed-length texts
// cut at their first NUL.
#pragma once

#include <string>

#include "windows.h"

namespace Common {

// 0 when exactly four parts were stored, else -1 (bytes stored before the failing part stay).
int ParseIPv4(BYTE* out, const std::string& text, int largestPart);
int FormatIPv4(const BYTE* address, std::string& out);
// " 192. 168. 0. 1": the shape of the labels that show an address.
int FormatIPv4Padded(const BYTE* address, std::string& out);
// 1 parsed with a double colon, 0 without, -1 invalid.
int ParseIPv6(BYTE* out, const std::string& text);
// 1 a zero run was shortened, 0 not, -1 the address is all zero (text empty).
int FormatIPv6(const BYTE* address, std::string& out);
// Each UTF-16 unit little-endian, then two zero bytes; `out` must hold 2 x length + 2 bytes.
void ToUtf16Bytes(const std::u16string& text, BYTE* out);
// The big-endian value of bytes offset ... offset + 3; a byte outside the buffer counts as 0, and a
// value that does not fit a signed 32-bit number gives 0.
INT32 ReadBigEndian32(const BYTE* bytes, int length, int offset);
// The printer's text bytes one for one (a byte above 7Fh is not sign-extended into a wrong letter).
std::u16string FromPrinterBytes(const std::string& text);
// A text of the system's ANSI code page (paths from the A calls) in UTF-16.
std::u16string FromAnsi(const std::string& text);
// Cuts the text before its first NUL; returns the new length.
int CutAtNul(std::string& text);
int CutAtNul(std::u16string& text);

}  // namespace Common
