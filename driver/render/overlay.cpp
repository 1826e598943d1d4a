// UV overlay images: Windows bitmap files listed in the settings, drawn into a side's UV plane as
// luminance, with the side's background colour printing no UV. Bitmap heads come from files the
// user picked and are not trusted: every offset, size, mask and palette index is checked against
// what the file holds before a byte of it is used, and compressed files are refused.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "composition.h"

namespace render {

namespace {

constexpr DWORD kFileHeadBytes = 14;
constexpr DWORD kInfoHeadBytes = 40;
constexpr DWORD kPaletteStart = kFileHeadBytes + kInfoHeadBytes;
// The red, green and blue masks of a bit-field image follow the 40-byte head; a longer head
// holds them at the same place.
constexpr DWORD kMasksStart = kFileHeadBytes + kInfoHeadBytes;
constexpr DWORD kMasksBytes = 12;

// Compression values of the information head: only the uncompressed forms are read.
constexpr DWORD kUncompressed = 0;
constexpr DWORD kBitFields = 3;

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
    int64_t rows;          // the height without its sign
    bool topDown;          // a negative height: the top row is stored first
    WORD bitCount;
    DWORD infoSize;
    DWORD compression;
    DWORD coloursUsed;
};

// One colour of a direct pixel: where its bits lie and how many there are.
struct Channel {
    DWORD mask = 0;
    int shift = 0;
    DWORD top = 0;  // the channel's largest value

    // A mask is usable when it is one run of set bits within the pixel.
    bool Set(DWORD bits, WORD bitCount)
    {
        if (bits == 0 || (bitCount < 32 && (bits >> bitCount) != 0)) return false;
        shift = 0;
        while (((bits >> shift) & 1) == 0) ++shift;
        const DWORD run = bits >> shift;
        if ((run & (run + 1)) != 0) return false;
        mask = bits;
        top = run;
        return true;
    }
    BYTE Value(DWORD pixel) const { return static_cast<BYTE>(uint64_t((pixel & mask) >> shift) * 255 / top); }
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
        // The 12-byte core head lays its fields out differently from the 40 bytes read above, so
        // such a file cannot be read correctly and is refused, whatever its pixels.
        if (bitmap.infoSize < kInfoHeadBytes) return kImageNotBitmap;
        // Compressed pixels (run lengths, an embedded JPEG or PNG) read as raw ones would print
        // the wrong ink without a word: such a file is refused as not a bitmap this reader takes.
        const bool fields = bitmap.compression == kBitFields;
        if (bitmap.compression != kUncompressed && !fields) return kImageNotBitmap;
        if (fields && bitmap.bitCount != 16 && bitmap.bitCount != 32) return kImageNotBitmap;
        const bool direct = bitmap.bitCount == 16 || bitmap.bitCount == 24 || bitmap.bitCount == 32;
        const bool indexed = bitmap.bitCount == 1 || bitmap.bitCount == 4 || bitmap.bitCount == 8;
        if (!direct && !indexed) return 0;
        if (direct && bitmap.coloursUsed != 0) return 0;
        if (direct) {
            if (const DWORD code = ReadMasks(bitmap); code != 0) return code;
        } else {
            // Behind a longer head the palette does not start where it is read from.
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
        const auto height = static_cast<LONG>(GetLE32(info + 8));
        bitmap.topDown = height < 0;
        bitmap.rows = height < 0 ? -int64_t{height} : int64_t{height};
        bitmap.bitCount = GetLE16(info + 14);
        bitmap.compression = GetLE32(info + 16);
        bitmap.coloursUsed = GetLE32(info + 32);
        return 0;
    }

    // The plain 16- and 32-bit forms are fixed bit fields (five bits per colour, one byte per
    // colour); a bit-field image brings its own, which must lie before the pixel data.
    DWORD ReadMasks(const Bitmap& bitmap)
    {
        DWORD masks[3] = {0x7C00, 0x03E0, 0x001F};
        if (bitmap.bitCount == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        if (bitmap.compression == kBitFields) {
            if (bitmap.dataOffset < kMasksStart + kMasksBytes) return kImageNotBitmap;
            BYTE bytes[kMasksBytes];
            DWORD got = 0;
            if (!ReadAt(file_, kMasksStart, bytes, kMasksBytes, &got)) return kImageReadFailed;
            if (got < kMasksBytes) return kImageNotBitmap;
            for (int c = 0; c < 3; ++c) masks[c] = GetLE32(bytes + 4 * c);
        }
        for (int c = 0; c < 3; ++c)
            if (!channels_[c].Set(masks[c], bitmap.bitCount)) return kImageNotBitmap;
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

    Rgb Direct(DWORD pixel) const
    {
        return {channels_[0].Value(pixel), channels_[1].Value(pixel), channels_[2].Value(pixel)};
    }

    // The value of pixel `column` of one stored row.
    BYTE Pixel(const BYTE* row, LONG column, WORD bitCount) const
    {
        switch (bitCount) {
        case 16: return Value(Direct(GetLE16(row + 2 * column)), true);
        case 24: return Value({row[3 * column + 2], row[3 * column + 1], row[3 * column]}, true);
        case 32: return Value(Direct(GetLE32(row + 4 * column)), true);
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
        if (bitmap.width <= 0 || bitmap.rows == 0) return 0;
        const LONG left = entry_.left, top = entry_.top;
        // Rows and columns that reach the page at all, counted from the image's top-left.
        const int64_t rows = std::min<int64_t>(bitmap.rows, int64_t{map_.height()} - top);
        const int64_t columns = std::min<int64_t>(bitmap.width, int64_t{map_.width()} - left);
        const int64_t firstRow = std::max<int64_t>(0, -int64_t{top});
        const int64_t firstColumn = std::max<int64_t>(0, -int64_t{left});
        if (rows <= firstRow || columns <= firstColumn) return 0;

        const uint64_t stride = (uint64_t(bitmap.width) * bitmap.bitCount + 31) / 32 * 4;
        const uint64_t rowBytes = (uint64_t(columns) * bitmap.bitCount + 7) / 8;
        const uint64_t dataLength = bitmap.fileSize > bitmap.dataOffset ? bitmap.fileSize - bitmap.dataOffset : 0;
        // The last stored row decides whether every pixel is there.
        const uint64_t lastStored = uint64_t(bitmap.rows - 1);
        if (rowBytes > dataLength || lastStored > (dataLength - rowBytes) / stride) return kImageNotBitmap;

        std::vector<BYTE> row;
        try {
            row.resize(static_cast<size_t>(rowBytes));
        } catch (const std::bad_alloc&) {
            return kImageNoMemory;
        }
        for (int64_t i = firstRow; i < rows; ++i) {
            const uint64_t stored = bitmap.topDown ? uint64_t(i) : lastStored - uint64_t(i);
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
    Channel channels_[3];  // red, green, blue of a direct pixel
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
