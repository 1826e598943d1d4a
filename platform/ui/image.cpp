// Decoding of the bitmaps and icons in a module's resources, and the stock icons.
#include "image.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace qvui {
namespace {

std::mutex gImageLock;
std::set<const Image*> gImages;

DWORD Read32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }
WORD Read16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

Image* Register(std::unique_ptr<Image> image)
{
    std::lock_guard<std::mutex> hold(gImageLock);
    Image* raw = image.release();
    gImages.insert(raw);
    return raw;
}

}  // namespace

Image* NewImage(int width, int height)
{
    auto image = std::make_unique<Image>();
    image->width = width;
    image->height = height;
    image->pixels.assign(static_cast<size_t>(width) * height * 3, 0);
    return Register(std::move(image));
}

const Image* ImageOf(HANDLE handle)
{
    std::lock_guard<std::mutex> hold(gImageLock);
    auto* image = static_cast<const Image*>(handle);
    return gImages.count(image) ? image : nullptr;
}

BOOL ReleaseImage(HANDLE handle)
{
    std::lock_guard<std::mutex> hold(gImageLock);
    auto* image = static_cast<Image*>(handle);
    if (!gImages.count(image) || image->shared) return FALSE;
    gImages.erase(image);
    delete image;
    return TRUE;
}

HANDLE DecodeDib(const BYTE* data, DWORD size, bool icon)
{
    if (data == nullptr || size < 40 || Read32(data) < 40 || Read32(data) > size) return nullptr;
    const DWORD headerSize = Read32(data);
    const int width = static_cast<int>(Read32(data + 4));
    int height = static_cast<int>(Read32(data + 8));
    const WORD bits = Read16(data + 14);
    const DWORD compression = Read32(data + 16);
    DWORD colours = Read32(data + 32);
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (icon) height /= 2;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || compression != 0) return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return nullptr;
    if (bits <= 8 && colours == 0) colours = 1u << bits;
    const size_t paletteBytes = bits <= 8 ? static_cast<size_t>(colours) * 4 : 0;
    const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    const size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    const size_t needed = headerSize + paletteBytes + stride * height + (icon ? maskStride * height : 0);
    if (bits <= 8 && colours > 256) return nullptr;
    if (needed > size) return nullptr;
    const BYTE* palette = data + headerSize;
    const BYTE* rows = palette + paletteBytes;
    const BYTE* mask = rows + stride * height;
    auto image = std::make_unique<Image>();
    image->width = width;
    image->height = height;
    image->icon = icon;
    image->pixels.resize(static_cast<size_t>(width) * height * 3);
    if (icon || bits == 32) image->opaque.assign(static_cast<size_t>(width) * height, 1);
    for (int y = 0; y < height; ++y) {
        const int source = topDown ? y : height - 1 - y;
        const BYTE* row = rows + stride * source;
        BYTE* out = image->pixels.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const BYTE* colour = nullptr;
            BYTE direct[3];
            if (bits == 24 || bits == 32) {
                const BYTE* p = row + x * (bits / 8);
                direct[0] = p[0], direct[1] = p[1], direct[2] = p[2];
                colour = direct;
                if (bits == 32 && icon && p[3] == 0) image->opaque[static_cast<size_t>(y) * width + x] = 0;
            } else {
                unsigned index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
                if (index >= colours) index = 0;
                colour = palette + index * 4;
            }
            out[x * 3] = colour[0], out[x * 3 + 1] = colour[1], out[x * 3 + 2] = colour[2];
            if (icon && bits != 32) {
                const BYTE* maskRow = mask + maskStride * source;
                if ((maskRow[x / 8] >> (7 - x % 8)) & 1) image->opaque[static_cast<size_t>(y) * width + x] = 0;
            }
        }
    }
    return Register(std::move(image));
}

HANDLE StockIcon(int id)
{
    static std::mutex lock;
    // Stock icons live as long as the process.
    static auto* stock = new std::map<int, Image*>;
    std::lock_guard<std::mutex> hold(lock);
    auto found = stock->find(id);
    if (found != stock->end()) return found->second;
    // A filled disc in the colour of the kind of message: red error, blue question and
    // information, yellow warning, grey otherwise.
    BYTE b = 0x80, g = 0x80, r = 0x80;
    switch (id) {
    case 32513: b = 0x20, g = 0x20, r = 0xD0; break;
    case 32514:
    case 32516: b = 0xD0, g = 0x70, r = 0x20; break;
    case 32515: b = 0x00, g = 0xC0, r = 0xF0; break;
    default: break;
    }
    Image* image = NewImage(32, 32);
    image->icon = true;
    image->shared = true;
    image->opaque.assign(32 * 32, 0);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int dx = 2 * x - 31, dy = 2 * y - 31;
            if (dx * dx + dy * dy > 30 * 30) continue;
            BYTE* p = image->pixels.data() + (y * 32 + x) * 3;
            p[0] = b, p[1] = g, p[2] = r;
            image->opaque[y * 32 + x] = 1;
        }
    }
    (*stock)[id] = image;
    return image;
}

}  // namespace qvui
