// Pictures the window system hands out as HICON and HBITMAP: decoded into 24-bit pixels (blue,
// green, red; rows top-down) with an optional transparency mask.
#pragma once

#include <vector>

#include "winuser.h"

namespace qvui {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<BYTE> pixels;  // width * 3 bytes a row
    std::vector<BYTE> opaque;  // one byte a pixel, 1 where drawn; empty: all drawn
    bool icon = false;
    bool shared = false;       // stock images are never freed
};

// A DIB as a module's resources carry it (BITMAPINFOHEADER, palette, bits); for an icon the
// height counts both the colour image and its mask. nullptr for a picture it cannot read.
HANDLE DecodeDib(const BYTE* data, DWORD size, bool icon);
// The system's own icons (IDI_ERROR, IDI_QUESTION, IDI_WARNING, IDI_INFORMATION, ...).
HANDLE StockIcon(int id);
// The image behind a handle, or nullptr.
const Image* ImageOf(HANDLE handle);
Image* NewImage(int width, int height);
BOOL ReleaseImage(HANDLE handle);

}  // namespace qvui
