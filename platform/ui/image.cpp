// Decoding of the bitmaps and icons in a module's resources, and the stock icons.
#include "image.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "ui.h"

namespace qvui {
namespace {

// Decodes device-independent bitmaps and icons into pixel buffers, draws the stock icons, and
// hands both out as handles that are plain pointers to Image. DecodeDib and NewImage both finish
// in Register, which enters the picture in one set; ImageOf and ReleaseImage look a handle up
// there before touching what it points to, so a foreign or stale handle is turned away, not
// followed. StockIcon builds on NewImage and keeps its own map by id. This lock guards the set,
// not the pixels of the pictures in it.
std::mutex gImageLock;
// Allocated and never destroyed, so handles can still be looked up while other static objects are
// torn down at exit.
auto& gImages = *new std::set<const Image*>;

// Little-endian and read by bytes, so the data needs no alignment. The top byte is widened first,
// because shifting a promoted int of 0x80 or more by 24 would reach its sign bit.
DWORD Read32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }
WORD Read16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

// Ownership passes to the set here: from now on only ReleaseImage deletes the picture.
Image* Register(std::unique_ptr<Image> image)
{
    std::lock_guard<std::mutex> hold(gImageLock);
    Image* raw = image.release();
    gImages.insert(raw);
    return raw;
}

}  // namespace

// The picture starts black, with an empty mask, so it counts as fully drawn until the caller fills
// one in.
Image* NewImage(int width, int height)
{
    auto image = std::make_unique<Image>();
    image->width = width;
    image->height = height;
    image->pixels.assign(static_cast<size_t>(width) * height * 3, 0);
    return Register(std::move(image));
}

// The lock ends with the call, so the pointer holds only until the handle is released.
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
    // The set is asked first; shared is read only from a pointer known to be live.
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
    // A 32 x 32 icon states a height of 64, colour rows and mask rows together.
    if (icon) height /= 2;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || compression != 0) return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return nullptr;
    if (bits <= 8 && colours == 0) colours = 1u << bits;
    const size_t paletteBytes = bits <= 8 ? static_cast<size_t>(colours) * 4 : 0;
    // Rows are padded to four bytes: 10 pixels of 4 bits are 40 bits, which take 8 bytes, and
    // their mask row takes 4.
    const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    const size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    // For a 16 x 16 icon of 4 bits with a 40-byte header and 16 colours: 40 + 64 + 128 + 64 = 296
    // bytes.
    const size_t needed = headerSize + paletteBytes + stride * height + (icon ? maskStride * height : 0);
    if (bits <= 8 && colours > 256) return nullptr;
    // The loops below read rows and mask without further checks and rely on this one.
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
        // Output rows run top-down, while a positive height stores the bottom row first.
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
                // A 32-bit icon takes its transparency from the fourth byte alone; any value but 0
                // counts as drawn, and the mask is not consulted.
                if (bits == 32 && icon && p[3] == 0) image->opaque[static_cast<size_t>(y) * width + x] = 0;
            } else {
                // The leftmost pixel sits in the highest bits: with 4 bits, x = 0 is the upper
                // half of the byte; with 1 bit, x = 5 is shifted down by 2.
                unsigned index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
                // The palette may be shorter than the index can reach, so an index past its end
                // takes the first colour.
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

namespace {

// Marks the pixels of a 32 x 32 stock icon that `inside` holds with a colour (blue, green, red).
template <typename Inside>
void Shape(Image& image, const BYTE (&colour)[3], Inside inside)
{
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Tested at the pixel's centre, so shapes around (16, 16) come out symmetrical.
            if (!inside(x + 0.5, y + 0.5)) continue;
            BYTE* p = image.pixels.data() + (y * 32 + x) * 3;
            p[0] = colour[0], p[1] = colour[1], p[2] = colour[2];
            image.opaque[y * 32 + x] = 1;
        }
    }
}

// A character drawn bold in the middle of an icon, in `colour`.
void Sign(Image* image, char16_t sign, COLORREF colour)
{
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, image);
    SelectObject(dc, DialogFont(u"MS UI Gothic", 16, 700));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    RECT all = {0, 1, 32, 32};
    DrawTextW(dc, &sign, 1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    DeleteDC(dc);
}

}  // namespace

HANDLE StockIcon(int id)
{
    static std::mutex lock;
    // Stock icons live as long as the process.
    static auto* stock = new std::map<int, Image*>;
    // Held while the icon is drawn, so two threads asking for the same id get one picture.
    // Register takes the image lock inside it.
    std::lock_guard<std::mutex> hold(lock);
    auto found = stock->find(id);
    if (found != stock->end()) return found->second;
    // Each kind of message its own sign: a white cross on a red disc for an error, a white
    // question mark or "i" on a blue disc for a question or information, a black "!" on a yellow
    // triangle for a warning; a grey disc for anything else.
    Image* image = NewImage(32, 32);
    // Everything starts transparent; Shape turns on the pixels it covers.
    image->opaque.assign(32 * 32, 0);
    const auto disc = [](double x, double y) { return (x - 16) * (x - 16) + (y - 16) * (y - 16) <= 15 * 15; };
    const BYTE red[3] = {0x20, 0x20, 0xD0}, blue[3] = {0xD0, 0x70, 0x20}, yellow[3] = {0x00, 0xC0, 0xF0},
               grey[3] = {0x80, 0x80, 0x80}, white[3] = {0xFF, 0xFF, 0xFF};
    switch (id) {
    case 32513:
        Shape(*image, red, disc);
        Shape(*image, white, [](double x, double y) {
            // Two diagonal bands, cut to the square between 9 and 23.
            return x > 9 && x < 23 && y > 9 && y < 23 && (std::abs(x - y) < 2.2 || std::abs(x + y - 32) < 2.2);
        });
        break;
    case 32514:
        Shape(*image, blue, disc);
        Sign(image, u'?', RGB(255, 255, 255));
        break;
    case 32515:
        // The half-width grows from 0 at the tip, y = 2, to about 16 at y = 30, nearly the icon's
        // full width.
        Shape(*image, yellow, [](double x, double y) { return y > 2 && y < 30 && std::abs(x - 16) <= (y - 2) * 0.58; });
        Sign(image, u'!', RGB(0, 0, 0));
        break;
    case 32516:
        Shape(*image, blue, disc);
        Sign(image, u'i', RGB(255, 255, 255));
        break;
    default: Shape(*image, grey, disc); break;
    }
    image->icon = true;
    // From here on ReleaseImage refuses the handle, which keeps the pointer in the map valid.
    image->shared = true;
    (*stock)[id] = image;
    return image;
}

}  // namespace qvui
