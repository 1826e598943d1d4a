// The pictures qvprint prints: a user's PNG or BMP file, or the built-in test card, as 24-bit
// pixels in the layout a DIB has (bottom-up rows of B, G, R padded to four bytes), ready for
// StretchDIBits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvprint {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bits;  // bottom-up B, G, R rows of Stride() bytes

    int Stride() const { return (width * 3 + 3) & ~3; }
    // Top-down coordinates.
    uint8_t* Pixel(int x, int y) { return bits.data() + static_cast<size_t>(height - 1 - y) * Stride() + 3 * x; }
    void Allocate(int w, int h);
};

// Larger pictures than this are refused rather than allocated.
constexpr int kMaxPictureSide = 20000;

// Reads a PNG or BMP file (told apart by its first bytes). False with a one-line reason when the
// file cannot be read or is not a picture this reads.
bool LoadPicture(const std::string& path, Picture& picture, std::string& error);

// The built-in test card's two sides, `width` x `height` each: colour bars, gradients and a grid
// on the front; the back is left for text in black.
Picture TestCardFront(int width, int height);

}  // namespace qvprint
