// The ANSI forms of message boxes and string resources (texts through the ANSI code page), and
// fonts made by height and face.
#include <algorithm>
#include <cstring>

#include "qvplat/text.h"
#include "ui.h"

using namespace qvui;

QVAPI int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    const std::u16string wideText = qvplat::WideFromAnsi(text != nullptr ? text : "");
    const std::u16string wideCaption = qvplat::WideFromAnsi(caption != nullptr ? caption : "");
    return MessageBoxW(owner, wideText.c_str(), caption != nullptr ? wideCaption.c_str() : nullptr, type);
}

QVAPI int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax)
{
    if (buffer == nullptr || bufferMax <= 0) return 0;
    const WCHAR* text = nullptr;
    const int length = LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
    std::string ansi = length > 0 ? qvplat::AnsiFromWide(std::u16string_view(text, length)) : std::string();
    const int copied = std::min(static_cast<int>(ansi.size()), bufferMax - 1);
    std::memcpy(buffer, ansi.data(), copied);
    buffer[copied] = 0;
    return copied;
}

// A negative height is the character height in pixels, a positive one the cell height; both are
// taken as the size of the font at 96 dots per inch. The window system keeps one handle per face
// and size for the process's life, so deleting it is a no-op.
QVAPI HFONT CreateFontW(int height, int /*width*/, int /*escapement*/, int /*orientation*/, int weight,
                        DWORD /*italic*/, DWORD /*underline*/, DWORD /*strikeOut*/, DWORD /*charSet*/,
                        DWORD /*outPrecision*/, DWORD /*clipPrecision*/, DWORD /*quality*/, DWORD /*pitchAndFamily*/,
                        LPCWSTR face)
{
    const int pixels = height < 0 ? -height : height;
    const int points = pixels == 0 ? 9 : std::max(1, (pixels * 72 + 48) / 96);
    return DialogFont(face != nullptr ? face : u"", points, weight == 0 ? FW_NORMAL : weight);
}
