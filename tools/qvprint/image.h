// The pictures qvprint prints: a user's PNG or BMP picture, or the built-in test card, as 24-bit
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

// Pictures of more pixels than this are refused before anything is allocated for them.
constexpr uint64_t kMaxPicturePixels = 50000000;

// Reads a PNG or BMP picture (told apart by its first bytes) once, from one stream: a file, a
// pipe or FIFO, or standard input for "-". Rows are taken as they arrive and averaged into a
// picture of at most `maxWidth` x `maxHeight` pixels (the card's), so that memory follows the
// card, not the picture; a stream that brings nothing for kQuietLimitMs (system time) is given
// up. False with a one-line reason when it cannot be read or is not a picture this reads.
bool LoadPicture(const std::string& path, int maxWidth, int maxHeight, Picture& picture, std::string& error);
constexpr unsigned kQuietLimitMs = 30000;

// The built-in test card's two sides, `width` x `height` each: colour bars, gradients and a grid
// on the front; the back is left for text in black.
Picture TestCardFront(int width, int height);

}  // namespace qvprint
