#include "image.h"

#include <png.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "qvplat/timescale.h"

namespace qvprint {

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// One stream read once, front to back. Every read waits first for bytes to be there, within the
// quiet limit: a FIFO nobody writes to, or a pipe on standard input (which stays as the caller
// made it, blocking), whose writer stalls, holds qvprint only until the limit passes.
class Source {
public:
    ~Source()
    {
        if (fd_ > STDIN_FILENO) close(fd_);
    }
    bool Open(const std::string& path, std::string& error)
    {
        if (path == "-") {
            fd_ = STDIN_FILENO;
            return true;
        }
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            error = std::string("cannot open the file (") + std::strerror(errno) + ")";
            return false;
        }
        return true;
    }
    // Exactly `length` bytes, or false with the reason (`shortText` when the stream ended).
    bool Read(void* into, size_t length, const char* shortText, std::string& error)
    {
        auto* at = static_cast<uint8_t*>(into);
        while (length > 0) {
            if (!Wait(error)) return false;
            const ssize_t n = read(fd_, at, length);
            if (n > 0) {
                at += n;
                length -= static_cast<size_t>(n);
                continue;
            }
            if (n == 0) {
                error = shortText;
                return false;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                error = std::string("cannot read the file (") + std::strerror(errno) + ")";
                return false;
            }
        }
        return true;
    }
    // Up to `length` bytes, fewer only where the stream ends.
    bool ReadUpTo(uint8_t* into, size_t length, size_t& got, std::string& error)
    {
        got = 0;
        std::string ended;
        for (; got < length; ++got)
            if (!Read(into + got, 1, "", ended)) return ended.empty() || (error = ended, false);
        return true;
    }
    bool Skip(uint64_t length, const char* shortText, std::string& error)
    {
        uint8_t chunk[4096];
        while (length > 0) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(length, sizeof chunk));
            if (!Read(chunk, part, shortText, error)) return false;
            length -= part;
        }
        return true;
    }

private:
    // Until bytes (or the writer's end) arrive, within the quiet limit. A FIFO whose writer has
    // not come yet reads as ended at once: it is waited for like a slow writer.
    bool Wait(std::string& error)
    {
        const auto giveUp = qvplat::RealDeadline(kQuietLimitMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                error = "nothing arrived from the file for " + std::to_string(kQuietLimitMs / 1000) + " s";
                return false;
            }
            pollfd wait = {fd_, POLLIN, 0};
            const int ready = poll(&wait, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (ready < 0 && errno != EINTR) {
                error = std::string("cannot read the file (") + std::strerror(errno) + ")";
                return false;
            }
            if (ready > 0) return true;
        }
    }

    int fd_ = -1;
};

// Averages the rows of a picture, as they come and in any order, into at most the card's size.
class CardScaler {
public:
    bool Begin(uint64_t width, uint64_t height, int maxWidth, int maxHeight, Picture& picture, std::string& error)
    {
        if (width == 0 || height == 0 || width * height > kMaxPicturePixels) {
            error = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is larger than qvprint takes (" + std::to_string(kMaxPicturePixels / 1000000) +
                    " million pixels)";
            return false;
        }
        inWidth_ = width;
        inHeight_ = height;
        picture_ = &picture;
        picture.Allocate(static_cast<int>(std::min<uint64_t>(width, static_cast<uint64_t>(maxWidth))),
                         static_cast<int>(std::min<uint64_t>(height, static_cast<uint64_t>(maxHeight))));
        direct_ = static_cast<uint64_t>(picture.width) == width && static_cast<uint64_t>(picture.height) == height;
        if (!direct_) sums_.assign(static_cast<size_t>(picture.width) * picture.height * 3, 0);
        return true;
    }
    // `count` pixels of row `y` (from the top), from column `x0` every `dx` columns; each pixel
    // B, G, R (and alpha, composed onto white, when `bytes` is 4).
    void Add(uint64_t y, uint64_t x0, uint64_t dx, uint64_t count, const uint8_t* pixels, int bytes)
    {
        const int outWidth = picture_->width;
        const uint64_t oy = y * static_cast<uint64_t>(picture_->height) / inHeight_;
        for (uint64_t i = 0; i < count; ++i, pixels += bytes) {
            uint8_t bgr[3] = {pixels[0], pixels[1], pixels[2]};
            if (bytes == 4)
                for (uint8_t& c : bgr) c = static_cast<uint8_t>((c * pixels[3] + 255 * (255 - pixels[3]) + 127) / 255);
            const uint64_t x = x0 + i * dx;
            if (direct_) {
                std::memcpy(picture_->Pixel(static_cast<int>(x), static_cast<int>(y)), bgr, 3);
                continue;
            }
            const uint64_t ox = x * static_cast<uint64_t>(outWidth) / inWidth_;
            uint32_t* sum = &sums_[(oy * static_cast<uint64_t>(outWidth) + ox) * 3];
            for (int c = 0; c < 3; ++c) sum[c] += bgr[c];
        }
    }
    void Finish()
    {
        if (direct_) return;
        Picture& out = *picture_;
        for (int oy = 0; oy < out.height; ++oy) {
            const uint64_t rows = Span(static_cast<uint64_t>(oy), inHeight_, static_cast<uint64_t>(out.height));
            uint8_t* row = out.Pixel(0, oy);
            const uint32_t* sum = &sums_[static_cast<size_t>(oy) * out.width * 3];
            for (int ox = 0; ox < out.width; ++ox) {
                const uint64_t cells = rows * Span(static_cast<uint64_t>(ox), inWidth_, static_cast<uint64_t>(out.width));
                for (int c = 0; c < 3; ++c, ++sum) row[3 * ox + c] = static_cast<uint8_t>((*sum + cells / 2) / cells);
            }
        }
        sums_.clear();
        sums_.shrink_to_fit();
    }

private:
    // How many of `in` source positions fall on output position `at` of `out`: those whose
    // position * out / in is `at`.
    static uint64_t Span(uint64_t at, uint64_t in, uint64_t out)
    {
        return (((at + 1) * in + out - 1) / out) - ((at * in + out - 1) / out);
    }

    uint64_t inWidth_ = 0, inHeight_ = 0;
    Picture* picture_ = nullptr;
    bool direct_ = true;
    std::vector<uint32_t> sums_;
};

struct PngReading {
    Source* source;
    std::string message;
};

void PngFailed(png_structp png, png_const_charp message)
{
    auto* reading = static_cast<PngReading*>(png_get_error_ptr(png));
    if (reading->message.empty()) reading->message = message != nullptr ? message : "unknown error";
    png_longjmp(png, 1);
}

void PngWarned(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep into, png_size_t length)
{
    auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
    if (!reading->source->Read(into, length, "the file ends early", reading->message))
        png_error(png, "read failed");
}

struct PngStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngStructs() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

bool LoadPng(Source& source, int maxWidth, int maxHeight, Picture& picture, std::string& error)
{
    PngReading reading{&source, {}};
    PngStructs structs;
    CardScaler scaler;
    std::vector<uint8_t> row;
    structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, PngFailed, PngWarned);
    if (structs.png == nullptr) throw std::bad_alloc();
    structs.info = png_create_info_struct(structs.png);
    if (structs.info == nullptr) throw std::bad_alloc();
    png_structp png = structs.png;
    png_infop info = structs.info;
    if (setjmp(png_jmpbuf(png))) {
        error = "damaged PNG file (" + reading.message + ")";
        return false;
    }
    png_set_read_fn(png, &reading, PngRead);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int colour = png_get_color_type(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    std::string refused;
    if (!scaler.Begin(width, height, maxWidth, maxHeight, picture, refused)) {
        error = refused;
        return false;
    }
    // Every kind of PNG as 8-bit B, G, R with alpha where it has any; the passes of an
    // interlaced picture come as they are stored, each row put where it belongs.
    png_set_expand(png);
    png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_read_update_info(png, info);
    const int bytes = png_get_channels(png, info);
    row.resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < (interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1); ++pass) {
        const png_uint_32 columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
        const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
        if (columns == 0 || rows == 0) continue;
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, row.data(), nullptr);
            if (interlaced) {
                scaler.Add(PNG_ROW_FROM_PASS_ROW(r, pass), PNG_PASS_START_COL(pass), 1u << PNG_PASS_COL_SHIFT(pass),
                           columns, row.data(), bytes);
            } else {
                scaler.Add(r, 0, 1, columns, row.data(), bytes);
            }
        }
    }
    scaler.Finish();
    return true;
}

// What a bitmap's compression field names, for the line that refuses it.
std::string CompressionName(uint32_t compression)
{
    switch (compression) {
        case 1:
            return "run-length encoded (8 bits)";
        case 2:
            return "run-length encoded (4 bits)";
        case 4:
            return "JPEG";
        case 5:
            return "PNG";
        case 6:
            return "with alpha bit fields";
        default:
            return "of compression " + std::to_string(compression);
    }
}

std::string Hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Uncompressed 24- and 32-bit bitmaps, bottom-up or top-down, with any of the headers from 40
// bytes on. A 32-bit bitmap may give its colour masks (bit fields, as tools write pictures with
// alpha): the standard masks, one byte each for blue, green and red, are its plain layout, and an
// alpha mask in the top byte makes its fourth byte the pixel's opacity. Everything else is
// refused with what it is.
bool LoadBmp(Source& source, const uint8_t* magic, size_t magicLength, int maxWidth, int maxHeight, Picture& picture,
             std::string& error)
{
    CardScaler scaler;
    constexpr size_t kFileHeader = 14, kInfoHeader = 40;
    constexpr uint32_t kLargestHeader = 4096;
    constexpr uint64_t kLargestGap = 64u << 20;
    constexpr uint32_t kBitFields = 3;
    uint8_t head[kFileHeader + kInfoHeader + 16];
    std::memcpy(head, magic, magicLength);
    size_t consumed = kFileHeader + kInfoHeader;
    if (!source.Read(head + magicLength, consumed - magicLength, "BMP file too short for its headers", error))
        return false;
    const uint32_t offset = Le32(&head[10]);
    const uint8_t* info = &head[kFileHeader];
    const uint32_t infoSize = Le32(info);
    const int32_t width = static_cast<int32_t>(Le32(info + 4));
    const int32_t rawHeight = static_cast<int32_t>(Le32(info + 8));
    const uint16_t planes = Le16(info + 12), bitCount = Le16(info + 14);
    const uint32_t compression = Le32(info + 16);
    if (infoSize < kInfoHeader || infoSize > kLargestHeader) {
        error = "BMP file with an unknown header";
        return false;
    }
    if (planes != 1) {
        error = "BMP file of " + std::to_string(planes) + " colour planes (bitmaps have 1)";
        return false;
    }
    if (bitCount != 24 && bitCount != 32) {
        error = "BMP file of " + std::to_string(bitCount) + " bits per pixel (only 24- and 32-bit bitmaps are read)";
        return false;
    }
    if (compression != 0 && !(compression == kBitFields && bitCount == 32)) {
        error = "BMP file " +
                (compression == kBitFields ? "of 24 bits per pixel with colour masks" : CompressionName(compression)) +
                " (only uncompressed bitmaps are read)";
        return false;
    }
    // The masks follow a 40-byte header, or lie in a larger one at the same place; the alpha
    // mask is only in the larger ones.
    const size_t masksEnd = kFileHeader + kInfoHeader + (infoSize >= kInfoHeader + 16 ? 16 : 12);
    const size_t headersEnd =
        kFileHeader + std::max<size_t>(infoSize, compression == kBitFields ? masksEnd - kFileHeader : 0);
    bool alpha = false;
    if (compression == kBitFields) {
        if (!source.Read(head + consumed, masksEnd - consumed, "BMP file too short for its headers", error))
            return false;
        consumed = masksEnd;
        const uint8_t* masks = info + kInfoHeader;
        const uint32_t red = Le32(masks), green = Le32(masks + 4), blue = Le32(masks + 8);
        const uint32_t alphaMask = masksEnd - kFileHeader - kInfoHeader == 16 ? Le32(masks + 12) : 0;
        if (red != 0x00FF0000u || green != 0x0000FF00u || blue != 0x000000FFu ||
            (alphaMask != 0 && alphaMask != 0xFF000000u)) {
            error = "BMP file with colour masks other than a byte each (red " + Hex32(red) + ", green " + Hex32(green) +
                    ", blue " + Hex32(blue) + ", alpha " + Hex32(alphaMask) +
                    "; only 00FF0000, 0000FF00, 000000FF and FF000000 or none are read)";
            return false;
        }
        alpha = alphaMask != 0;
    }
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -static_cast<int64_t>(rawHeight) : rawHeight;
    if (width <= 0 || height <= 0) {
        error = "BMP file with a size of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    if (offset < headersEnd || offset - headersEnd > kLargestGap) {
        error = "BMP file whose pixels do not follow its headers";
        return false;
    }
    if (!scaler.Begin(static_cast<uint64_t>(width), static_cast<uint64_t>(height), maxWidth, maxHeight, picture, error))
        return false;
    if (!source.Skip(offset - consumed, "BMP file shorter than its pixels", error)) return false;
    // A row is read in pieces: a header may declare a row of millions of pixels that the file
    // does not hold, and what is taken for it follows what has arrived.
    const size_t bytesPerPixel = bitCount / 8u;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerPixel;
    const uint64_t padding = ((rowBytes + 3) & ~uint64_t{3}) - rowBytes;
    constexpr uint64_t kPiecePixels = 16384;
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(width), kPiecePixels)) *
                               bytesPerPixel);
    for (int64_t r = 0; r < height; ++r) {
        const uint64_t y = static_cast<uint64_t>(topDown ? r : height - 1 - r);
        for (uint64_t x = 0; x < static_cast<uint64_t>(width); x += kPiecePixels) {
            const uint64_t count = std::min<uint64_t>(kPiecePixels, static_cast<uint64_t>(width) - x);
            if (!source.Read(piece.data(), static_cast<size_t>(count * bytesPerPixel),
                             "BMP file shorter than its pixels", error))
                return false;
            // Without an alpha mask the fourth byte of a 32-bit bitmap is unused: its pixels are opaque.
            if (bytesPerPixel == 4 && !alpha)
                for (uint64_t i = 0; i < count; ++i)
                    piece[static_cast<size_t>(4 * i + 3)] = 255;
            scaler.Add(y, x, 1, count, piece.data(), static_cast<int>(bytesPerPixel));
        }
        if (!source.Skip(padding, "BMP file shorter than its pixels", error)) return false;
    }
    scaler.Finish();
    return true;
}

}  // namespace

void Picture::Allocate(int w, int h)
{
    width = w;
    height = h;
    bits.assign(static_cast<size_t>(Stride()) * static_cast<size_t>(h), 0xFF);
}

bool LoadPicture(const std::string& path, int maxWidth, int maxHeight, Picture& picture, std::string& error)
{
    Source source;
    if (!source.Open(path, error)) return false;
    uint8_t magic[8] = {};
    size_t got = 0;
    if (!source.ReadUpTo(magic, sizeof magic, got, error)) return false;
    if (got == sizeof magic && png_sig_cmp(magic, 0, 8) == 0) return LoadPng(source, maxWidth, maxHeight, picture, error);
    if (got >= 2 && magic[0] == 'B' && magic[1] == 'M')
        return LoadBmp(source, magic, got, maxWidth, maxHeight, picture, error);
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
