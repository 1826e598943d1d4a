#include "image.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qvprint {

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool LoadPng(const std::string& path, Picture& picture, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = std::string("not a readable PNG file (") + image.message + ")";
        return false;
    }
    if (image.width == 0 || image.height == 0 || image.width > kMaxPictureSide || image.height > kMaxPictureSide) {
        png_image_free(&image);
        error = "a PNG picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels is larger than qvprint takes";
        return false;
    }
    image.format = PNG_FORMAT_BGR;
    picture.Allocate(static_cast<int>(image.width), static_cast<int>(image.height));
    // A negative row stride reads the rows bottom-up, as a DIB keeps them; transparency is
    // composed onto white, the colour of a blank card.
    png_color white = {255, 255, 255};
    if (!png_image_finish_read(&image, &white, picture.bits.data(), -picture.Stride(), nullptr)) {
        error = std::string("damaged PNG file (") + image.message + ")";
        png_image_free(&image);
        return false;
    }
    return true;
}

// Uncompressed 24- and 32-bit bitmaps, bottom-up or top-down; everything else is refused.
bool LoadBmp(const std::vector<uint8_t>& file, Picture& picture, std::string& error)
{
    constexpr size_t kFileHeader = 14;
    if (file.size() < kFileHeader + 40) {
        error = "BMP file too short for its headers";
        return false;
    }
    const uint32_t offset = Le32(&file[10]);
    const uint8_t* info = &file[kFileHeader];
    const uint32_t infoSize = Le32(info);
    const int32_t width = static_cast<int32_t>(Le32(info + 4));
    const int32_t rawHeight = static_cast<int32_t>(Le32(info + 8));
    const uint16_t planes = Le16(info + 12), bitCount = Le16(info + 14);
    const uint32_t compression = Le32(info + 16);
    if (infoSize < 40 || kFileHeader + infoSize > file.size()) {
        error = "BMP file with an unknown header";
        return false;
    }
    if (planes != 1 || (bitCount != 24 && bitCount != 32) || compression != 0) {
        error = "BMP file of " + std::to_string(bitCount) + " bits per pixel or compressed (only 24- and 32-bit "
                "uncompressed bitmaps are read)";
        return false;
    }
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -static_cast<int64_t>(rawHeight) : rawHeight;
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        error = "BMP file with a size of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    const size_t bytesPerPixel = bitCount / 8u;
    const size_t rowBytes = (static_cast<size_t>(width) * bytesPerPixel + 3) & ~size_t{3};
    if (offset < kFileHeader + infoSize || offset > file.size() ||
        file.size() - offset < rowBytes * static_cast<size_t>(height)) {
        error = "BMP file shorter than its pixels";
        return false;
    }
    picture.Allocate(width, static_cast<int>(height));
    for (int y = 0; y < picture.height; ++y) {
        // File row r holds picture row y counted from the bottom unless the file is top-down.
        const size_t fileRow = topDown ? static_cast<size_t>(picture.height - 1 - y) : static_cast<size_t>(y);
        const uint8_t* from = &file[offset + fileRow * rowBytes];
        uint8_t* to = picture.bits.data() + static_cast<size_t>(y) * picture.Stride();
        for (int x = 0; x < width; ++x, from += bytesPerPixel, to += 3) std::memcpy(to, from, 3);
    }
    return true;
}

}  // namespace

void Picture::Allocate(int w, int h)
{
    width = w;
    height = h;
    bits.assign(static_cast<size_t>(Stride()) * static_cast<size_t>(h), 0xFF);
}

bool LoadPicture(const std::string& path, Picture& picture, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    uint8_t magic[8] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
    if (in.gcount() >= 8 && png_sig_cmp(magic, 0, 8) == 0) return LoadPng(path, picture, error);
    if (in.gcount() >= 2 && magic[0] == 'B' && magic[1] == 'M') {
        in.seekg(0);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return LoadBmp(file, picture, error);
    }
    error = "neither a PNG nor a BMP file";
    return false;
}

Picture TestCardFront(int width, int height)
{
    Picture card;
    card.Allocate(width, height);
    // Top half: cyan, magenta, yellow, red, green, blue and black bars; bottom half: a hue sweep
    // fading to white, so every ink and their mixtures show. Every bar row is alike, every sweep
    // column has one hue and every sweep row one fade: the card is made a row at a time.
    const uint8_t bars[7][3] = {{255, 255, 0}, {255, 0, 255}, {0, 255, 255}, {0, 0, 255},
                                {0, 255, 0},   {255, 0, 0},   {0, 0, 0}};  // B, G, R
    if (height <= 0 || width <= 0) return card;
    std::vector<uint8_t> hues(static_cast<size_t>(width) * 3);  // each column's full colour, B, G, R
    for (int x = 0; x < width; ++x) {
        const int hue = x * 1536 / width;
        const int step = hue % 256, sector = hue / 256;
        const int rise = step, fall = 255 - step;
        const int table[6][3] = {{255, rise, 0}, {fall, 255, 0}, {0, 255, rise},
                                 {0, fall, 255}, {rise, 0, 255}, {255, 0, fall}};
        for (int c = 0; c < 3; ++c) hues[3 * static_cast<size_t>(x) + c] = static_cast<uint8_t>(table[sector][2 - c]);
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = card.Pixel(0, y);
        if (y < height / 2) {
            if (y > 0) {
                std::memcpy(row, card.Pixel(0, 0), static_cast<size_t>(width) * 3);
                continue;
            }
            for (int x = 0; x < width; ++x) std::memcpy(row + 3 * x, bars[std::min(6, x * 7 / width)], 3);
            continue;
        }
        const int fade = (y - height / 2) * 255 / (height - height / 2);
        uint8_t faded[256];
        for (int v = 0; v < 256; ++v) faded[v] = static_cast<uint8_t>(v + (255 - v) * fade / 255);
        for (size_t i = 0; i < hues.size(); ++i) row[i] = faded[hues[i]];
    }
    return card;
}

}  // namespace qvprint
