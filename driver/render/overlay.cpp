// UV overlay images: Windows bitmap files listed in the settings, drawn into a side's UV plane as
// luminance, with the side's background colour printing no UV. Bitmap heads come from files the
// user picked and are not trusted: every offset, size and palette index is checked against what
// the file holds before a byte of it is used.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "composition.h"

namespace render {

namespace {

constexpr DWORD kFileHeadBytes = 14;
constexpr DWORD kInfoHeadBytes = 40;
constexpr DWORD kPaletteStart = kFileHeadBytes + kInfoHeadBytes;

DWORD GetLE32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
WORD GetLE16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

struct Rgb {
    BYTE red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// Reads `size` bytes at `offset`; false on a failing read, `got` tells how many arrived.
bool ReadAt(HANDLE file, uint64_t offset, BYTE* buffer, DWORD size, DWORD* got)
{
    *got = 0;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ReadUpTo(file, buffer, size, got);
}

// Where page pixels land in the plane: landscape pages are the plane, portrait pages are turned.
struct PageMap {
    bool portrait;
    LONG width() const { return portrait ? kPlaneRows : kPlaneColumns; }
    LONG height() const { return portrait ? kPlaneColumns : kPlaneRows; }
    size_t Index(LONG x, LONG y) const
    {
        return portrait ? static_cast<size_t>(y) + static_cast<size_t>(kPlaneRows - 1 - x) * kPlaneColumns
                        : static_cast<size_t>(x) + static_cast<size_t>(y) * kPlaneColumns;
    }
};

struct Bitmap {
    uint64_t fileSize;     // from the head, cut to the real file
    uint64_t dataOffset;
    LONG width;
    LONG height;
    WORD bitCount;
    DWORD infoSize;
    DWORD coloursUsed;
};

class UvImageDrawer {
public:
    UvImageDrawer(const settings::UvImage& entry, Rgb key, PageMap map, BYTE* uv, DWORD length)
        : entry_(entry), key_(key), map_(map), uv_(uv), length_(length)
    {
    }

    DWORD Draw()
    {
        if (!UsableFilePath(entry_.file, settings::kPathText)) return kImageOpenFailed;
        ReadOnlyFile file(entry_.file);
        if (!file.valid()) return kImageOpenFailed;
        file_ = file.get();

        Bitmap bitmap;
        if (const DWORD code = ReadHeads(bitmap); code != 0) return code;
        const bool direct = bitmap.bitCount == 16 || bitmap.bitCount == 24 || bitmap.bitCount == 32;
        const bool indexed = bitmap.bitCount == 1 || bitmap.bitCount == 4 || bitmap.bitCount == 8;
        if (!direct && !indexed) return 0;
        if (direct && bitmap.coloursUsed != 0) return 0;
        if (indexed) {
            // The 12-byte core head lays its fields out differently from the 40 bytes read
            // above, so such a file cannot be read correctly and is refused with the others.
            if (bitmap.infoSize != kInfoHeadBytes) return kImageNotBitmap;
            if (const DWORD code = ReadPalette(bitmap); code != 0) return code;
        }
        return DrawPixels(bitmap);
    }

private:
    DWORD ReadHeads(Bitmap& bitmap)
    {
        BYTE head[kFileHeadBytes + kInfoHeadBytes];
        DWORD got = 0;
        if (!ReadAt(file_, 0, head, kFileHeadBytes, &got)) return kImageReadFailed;
        if (got < kFileHeadBytes || head[0] != 'B' || head[1] != 'M') return kImageNotBitmap;
        if (!ReadAt(file_, kFileHeadBytes, head + kFileHeadBytes, kInfoHeadBytes, &got)) return kImageReadFailed;
        if (got < kInfoHeadBytes) return kImageNotBitmap;
        LARGE_INTEGER real = {};
        if (!GetFileSizeEx(file_, &real)) return kImageReadFailed;

        const BYTE* info = head + kFileHeadBytes;
        bitmap.fileSize = std::min<uint64_t>(GetLE32(head + 2), static_cast<uint64_t>(real.QuadPart));
        bitmap.dataOffset = GetLE32(head + 10);
        bitmap.infoSize = GetLE32(info);
        bitmap.width = static_cast<LONG>(GetLE32(info + 4));
        bitmap.height = static_cast<LONG>(GetLE32(info + 8));
        bitmap.bitCount = GetLE16(info + 14);
        bitmap.coloursUsed = GetLE32(info + 32);
        return 0;
    }

    // The palette lies between the heads and the pixel data; for a 1-bit image it is first
    // turned into black and white against the key colour.
    DWORD ReadPalette(const Bitmap& bitmap)
    {
        const uint64_t entries = bitmap.dataOffset > kPaletteStart ? (bitmap.dataOffset - kPaletteStart) / 4 : 0;
        const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(entries, 1u << bitmap.bitCount));
        BYTE bytes[256 * 4];
        DWORD got = 0;
        if (wanted > 0 && !ReadAt(file_, kPaletteStart, bytes, wanted * 4, &got)) return kImageReadFailed;
        palette_.clear();
        for (DWORD i = 0; i + 4 <= got; i += 4) palette_.push_back({bytes[i + 2], bytes[i + 1], bytes[i]});
        if (bitmap.bitCount == 1 && palette_.size() >= 2) {
            constexpr Rgb kBlack = {0, 0, 0}, kWhite = {255, 255, 255};
            if (palette_[0] == key_) {
                palette_[0] = kBlack;
                palette_[1] = kWhite;
            } else if (palette_[1] == key_) {
                palette_[0] = kWhite;
                palette_[1] = kBlack;
            }
        }
        return 0;
    }

    BYTE Value(Rgb colour, bool keyTest) const
    {
        if (keyTest && colour == key_) return 0;
        return Luminance(colour.red, colour.green, colour.blue);
    }

    // The value of pixel `column` of one stored row.
    BYTE Pixel(const BYTE* row, LONG column, WORD bitCount) const
    {
        switch (bitCount) {
        case 16: {
            const WORD word = GetLE16(row + 2 * column);
            return Value({static_cast<BYTE>(((word >> 10) & 31) * 255 / 31),
                          static_cast<BYTE>(((word >> 5) & 31) * 255 / 31), static_cast<BYTE>((word & 31) * 255 / 31)},
                         true);
        }
        case 24: return Value({row[3 * column + 2], row[3 * column + 1], row[3 * column]}, true);
        case 32: return Value({row[4 * column + 2], row[4 * column + 1], row[4 * column]}, true);
        default: break;
        }
        unsigned index;
        if (bitCount == 8)
            index = row[column];
        else if (bitCount == 4)
            index = (column & 1) ? row[column / 2] & 0x0F : row[column / 2] >> 4;
        else
            index = (row[column / 8] >> (7 - column % 8)) & 1;
        // An index the palette does not have prints no UV rather than a made-up colour.
        if (index >= palette_.size()) return 0;
        return Value(palette_[index], bitCount != 1);
    }

    DWORD DrawPixels(const Bitmap& bitmap)
    {
        if (bitmap.width <= 0 || bitmap.height <= 0) return 0;
        const LONG left = entry_.left, top = entry_.top;
        // Rows and columns that reach the page at all, counted from the image's top-left.
        const int64_t rows = std::min<int64_t>(bitmap.height, int64_t{map_.height()} - top);
        const int64_t columns = std::min<int64_t>(bitmap.width, int64_t{map_.width()} - left);
        const int64_t firstRow = std::max<int64_t>(0, -int64_t{top});
        const int64_t firstColumn = std::max<int64_t>(0, -int64_t{left});
        if (rows <= firstRow || columns <= firstColumn) return 0;

        const uint64_t stride = (uint64_t(bitmap.width) * bitmap.bitCount + 31) / 32 * 4;
        const uint64_t rowBytes = (uint64_t(columns) * bitmap.bitCount + 7) / 8;
        const uint64_t dataLength = bitmap.fileSize > bitmap.dataOffset ? bitmap.fileSize - bitmap.dataOffset : 0;
        // The top image row is stored last; it decides whether every needed pixel is there.
        const uint64_t lastStored = uint64_t(bitmap.height - 1);
        if (rowBytes > dataLength || lastStored > (dataLength - rowBytes) / stride) return kImageNotBitmap;

        std::vector<BYTE> row;
        try {
            row.resize(static_cast<size_t>(rowBytes));
        } catch (const std::bad_alloc&) {
            return kImageNoMemory;
        }
        for (int64_t i = firstRow; i < rows; ++i) {
            const uint64_t stored = lastStored - uint64_t(i);
            DWORD got = 0;
            if (!ReadAt(file_, bitmap.dataOffset + stored * stride, row.data(), static_cast<DWORD>(rowBytes), &got) ||
                got < rowBytes)
                return kImageReadFailed;
            const LONG y = static_cast<LONG>(top + i);
            for (int64_t j = firstColumn; j < columns; ++j) {
                const size_t index = map_.Index(static_cast<LONG>(left + j), y);
                if (index < length_) uv_[index] = Pixel(row.data(), static_cast<LONG>(j), bitmap.bitCount);
            }
        }
        return 0;
    }

    const settings::UvImage& entry_;
    Rgb key_;
    PageMap map_;
    BYTE* uv_;
    DWORD length_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::vector<Rgb> palette_;
};

}  // namespace

DWORD DrawUvImages(settings::CardDevMode& settings, LONG orientation, BYTE* uv, DWORD length, int sideNumber)
{
    if (uv == nullptr || length == 0) return 0;
    const DWORD keyColour = sideNumber == 2 ? settings.sideB.backcolor : settings.sideA.backcolor;
    const Rgb key = {static_cast<BYTE>(keyColour), static_cast<BYTE>(keyColour >> 8),
                     static_cast<BYTE>(keyColour >> 16)};
    const PageMap map = {orientation == 1};
    DWORD result = 0;
    for (int k = 0; k < settings::kUvImages && settings.uv.image[k].inUse != 0; ++k) {
        const settings::UvImage& entry = settings.uv.image[k];
        if (entry.side != sideNumber) continue;
        const DWORD code = UvImageDrawer(entry, key, map, uv, length).Draw();
        if (code != 0) {
            settings.failingImage = static_cast<DWORD>(k);
            result = code;
        }
    }
    return result;
}

}  // namespace render
