// The pictures qvprint reads from users' files: PNG through libpng, and the strict BMP reader,
// which takes uncompressed 24- and 32-bit bitmaps either way up (32-bit ones with the standard
// colour masks too) and refuses everything else with what it is instead of reading past the file.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "image.h"
#include "sysroot_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A BMP of 2 x 2 pixels: top row red, green; bottom row blue, white.
Bytes Bitmap(int bits, bool topDown, uint32_t compression = 0, int planes = 1)
{
    const int bpp = bits / 8;
    const size_t row = (2 * bpp + 3) & ~3u;
    Bytes b(54 + 2 * row, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, 2);
    Put32(b, 22, topDown ? static_cast<uint32_t>(-2) : 2u);
    b[26] = static_cast<uint8_t>(planes);
    b[28] = static_cast<uint8_t>(bits);
    Put32(b, 30, compression);
    const uint8_t top[2][3] = {{0, 0, 255}, {0, 255, 0}}, bottom[2][3] = {{255, 0, 0}, {255, 255, 255}};
    for (int r = 0; r < 2; ++r) {
        const auto& pixels = (r == 0) == topDown ? top : bottom;
        for (int x = 0; x < 2; ++x) std::memcpy(&b[54 + r * row + x * bpp], pixels[x], 3);
    }
    return b;
}

class PictureTest : public qvtest::SysRootTest {
protected:
    std::string Write(const Bytes& bytes)
    {
        const std::string path = root_.Path() + "/picture";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    static Bytes Rgb(qvprint::Picture& p, int x, int y)
    {
        const uint8_t* px = p.Pixel(x, y);
        return {px[2], px[1], px[0]};
    }
};

TEST_F(PictureTest, BitmapsEitherWayUpReadTheSame)
{
    for (int bits : {24, 32})
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (topDown ? " top-down" : " bottom-up"));
            qvprint::Picture picture;
            std::string error;
            ASSERT_TRUE(qvprint::LoadPicture(Write(Bitmap(bits, topDown)), 2072, 1328, picture, error)) << error;
            ASSERT_EQ(picture.width, 2);
            ASSERT_EQ(picture.height, 2);
            EXPECT_EQ(Rgb(picture, 0, 0), (Bytes{255, 0, 0}));
            EXPECT_EQ(Rgb(picture, 1, 0), (Bytes{0, 255, 0}));
            EXPECT_EQ(Rgb(picture, 0, 1), (Bytes{0, 0, 255}));
            EXPECT_EQ(Rgb(picture, 1, 1), (Bytes{255, 255, 255}));
        }
}

// A 32-bit bitmap with a version 5 header and colour masks, as tools write pictures with alpha:
// the same 2 x 2 pixels, the white one fully transparent (it prints as the card's white however
// its colour bytes read) when the header gives an alpha mask.
Bytes BitmapWithMasks(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
    const Bytes plain = Bitmap(32, false);
    constexpr size_t kHeader = 124;
    Bytes b(14 + kHeader);
    std::memcpy(b.data(), plain.data(), 54);
    Put32(b, 10, static_cast<uint32_t>(b.size()));
    Put32(b, 14, kHeader);
    Put32(b, 30, 3);
    Put32(b, 54, red);
    Put32(b, 58, green);
    Put32(b, 62, blue);
    Put32(b, 66, alpha);
    b.insert(b.end(), plain.begin() + 54, plain.end());
    for (size_t pixel = 14 + kHeader; pixel < b.size(); pixel += 4) b[pixel + 3] = 255;
    // The white pixel, bottom right: black and transparent.
    const size_t white = 14 + kHeader + 4;
    for (int i = 0; i < 4; ++i) b[white + i] = 0;
    return b;
}

TEST_F(PictureTest, BitmapsWithTheStandardColourMasksReadAsPlainOnes)
{
    qvprint::Picture picture;
    std::string error;
    ASSERT_TRUE(qvprint::LoadPicture(Write(BitmapWithMasks(0xFF0000, 0xFF00, 0xFF, 0xFF000000u)), 2072, 1328, picture,
                                     error))
        << error;
    ASSERT_EQ(picture.width, 2);
    EXPECT_EQ(Rgb(picture, 0, 0), (Bytes{255, 0, 0}));
    EXPECT_EQ(Rgb(picture, 1, 0), (Bytes{0, 255, 0}));
    EXPECT_EQ(Rgb(picture, 0, 1), (Bytes{0, 0, 255}));
    EXPECT_EQ(Rgb(picture, 1, 1), (Bytes{255, 255, 255}));
    // Without an alpha mask the fourth byte means nothing: the black pixel is black.
    ASSERT_TRUE(qvprint::LoadPicture(Write(BitmapWithMasks(0xFF0000, 0xFF00, 0xFF, 0)), 2072, 1328, picture, error))
        << error;
    EXPECT_EQ(Rgb(picture, 0, 0), (Bytes{255, 0, 0}));
    EXPECT_EQ(Rgb(picture, 1, 1), (Bytes{0, 0, 0}));
}

TEST_F(PictureTest, DamagedOrUnsupportedFilesAreRefusedWithAReason)
{
    Bytes truncated = Bitmap(24, false);
    truncated.resize(truncated.size() - 1);
    Bytes huge = Bitmap(24, false);
    Put32(huge, 18, 0x7FFFFFFF);
    Bytes zero = Bitmap(24, false);
    Put32(zero, 18, 0);
    Bytes pastEnd = Bitmap(24, false);
    Put32(pastEnd, 10, 0xFFFFFFF0u);
    Bytes badHeader = Bitmap(24, false);
    Put32(badHeader, 14, 0xFFFFFFF0u);
    // A row of fifty million pixels declared, none there: refused when the file ends.
    Bytes longRow = Bitmap(24, false);
    longRow.resize(54);
    Put32(longRow, 18, 50000000);
    Put32(longRow, 22, 1);
    const struct {
        const char* name;
        Bytes file;
        const char* says;
    } cases[] = {
        {"8-bit palette", Bitmap(8, false), "BMP file of 8 bits per pixel (only 24- and 32-bit bitmaps are read)"},
        {"run-length compressed", Bitmap(24, false, 1), "BMP file run-length encoded (8 bits) (only uncompressed"},
        {"24 bits with masks", Bitmap(24, false, 3), "BMP file of 24 bits per pixel with colour masks"},
        {"other masks", BitmapWithMasks(0xF800, 0x7E0, 0x1F, 0),
         "BMP file with colour masks other than a byte each (red 0000F800, green 000007E0, blue 0000001F, alpha "
         "00000000;"},
        {"two planes", Bitmap(24, false, 0, 2), "BMP file of 2 colour planes"},
        {"pixels cut short", truncated, "BMP file shorter than its pixels"},
        {"a long row declared", longRow, "BMP file shorter than its pixels"},
        {"absurd width", huge, "larger than qvprint takes"},
        {"no width", zero, "BMP file with a size of 0 x 2 pixels"},
        {"pixels past the end", pastEnd, "BMP file whose pixels do not follow its headers"},
        {"header past the end", badHeader, "BMP file with an unknown header"},
        {"headers cut short", Bytes{'B', 'M', 0, 0}, "BMP file too short for its headers"},
        {"PNG signature only", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}, "damaged PNG file"},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "neither a PNG nor a BMP file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvprint::Picture picture;
        std::string error;
        EXPECT_FALSE(qvprint::LoadPicture(Write(c.file), 2072, 1328, picture, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST_F(PictureTest, PngReadsBottomUpWithTransparencyOnWhite)
{
    // 2 x 1 RGBA: opaque blue, fully transparent black.
    const uint8_t rgba[8] = {0, 0, 255, 255, 0, 0, 0, 0};
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    const std::string path = root_.Path() + "/picture.png";
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba, 0, nullptr));
    qvprint::Picture picture;
    std::string error;
    ASSERT_TRUE(qvprint::LoadPicture(path, 2072, 1328, picture, error)) << error;
    EXPECT_EQ(Rgb(picture, 0, 0), (Bytes{0, 0, 255}));
    EXPECT_EQ(Rgb(picture, 1, 0), (Bytes{255, 255, 255}));
}

using Rgb3 = std::array<uint8_t, 3>;

// An RGB PNG of `width` x `height` whose pixel (x, y) is `colour(x, y)`, written row by row,
// interlaced or not.
template <typename Colour>
void WritePng(const std::string& path, uint32_t width, uint32_t height, bool interlaced, Colour colour)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    std::vector<uint8_t> row(3 * width);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const Rgb3 rgb = colour(x, y);
                std::memcpy(&row[3 * x], rgb.data(), 3);
            }
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// A picture larger than the card is averaged into the card's size as its rows come: two halves
// of a picture four times the card stay two halves of the card, of their own colours.
TEST_F(PictureTest, ALargePictureIsAveragedIntoTheCard)
{
    const std::string path = root_.Path() + "/large.png";
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        WritePng(path, 4144, 2656, interlaced,
                 [](uint32_t x, uint32_t y) {
                     return x < 2072 ? Rgb3{200, 0, 0} : Rgb3{0, 0, static_cast<uint8_t>(y % 2 ? 100 : 200)};
                 });
        qvprint::Picture picture;
        std::string error;
        ASSERT_TRUE(qvprint::LoadPicture(path, 2072, 1328, picture, error)) << error;
        ASSERT_EQ(picture.width, 2072);
        ASSERT_EQ(picture.height, 1328);
        EXPECT_EQ(picture.bits.size(), static_cast<size_t>(picture.Stride()) * 1328);
        for (int y : {0, 700, 1327}) {
            EXPECT_EQ(Rgb(picture, 0, y), (Bytes{200, 0, 0}));
            EXPECT_EQ(Rgb(picture, 1035, y), (Bytes{200, 0, 0}));
            EXPECT_EQ(Rgb(picture, 1036, y), (Bytes{0, 0, 150}));
            EXPECT_EQ(Rgb(picture, 2071, y), (Bytes{0, 0, 150}));
        }
    }
}

// An interlaced picture's passes land where they belong: every pixel reads as in the plain one.
TEST_F(PictureTest, InterlacedPicturesReadPixelForPixel)
{
    const auto colour = [](uint32_t x, uint32_t y) {
        return Rgb3{static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 30), static_cast<uint8_t>(x + y)};
    };
    const std::string path = root_.Path() + "/small.png";
    WritePng(path, 11, 7, true, colour);
    qvprint::Picture picture;
    std::string error;
    ASSERT_TRUE(qvprint::LoadPicture(path, 2072, 1328, picture, error)) << error;
    ASSERT_EQ(picture.width, 11);
    ASSERT_EQ(picture.height, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 11; ++x) {
            const Rgb3 expected = colour(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            EXPECT_EQ(Rgb(picture, x, y), Bytes(expected.begin(), expected.end())) << x << "," << y;
        }
}

// A picture that declares more pixels than qvprint takes is refused from its header, before
// anything is allocated for it; a bitmap as much as a PNG.
TEST_F(PictureTest, APictureAboveThePixelLimitIsRefusedFromItsHeader)
{
    const std::string path = root_.Path() + "/huge.png";
    WritePng(path, 1, 1, false, [](uint32_t, uint32_t) { return Rgb3{0, 0, 0}; });
    // The header's size changed to 20000 x 20000, its checksum made anew.
    std::string file;
    {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Bytes header(file.begin() + 12, file.begin() + 29);
    for (size_t at : {4u, 8u}) {
        header[at] = 0;
        header[at + 1] = 0;
        header[at + 2] = 0x4E;
        header[at + 3] = 0x20;
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(0, header.data(), static_cast<uInt>(header.size())));
    std::memcpy(&file[12], header.data(), header.size());
    for (int i = 0; i < 4; ++i) file[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    std::ofstream(path, std::ios::binary) << file;
    Bytes bitmap = Bitmap(24, false);
    Put32(bitmap, 18, 20000);
    Put32(bitmap, 22, 20000);
    for (const std::string& picturePath : {path, Write(bitmap)}) {
        qvprint::Picture picture;
        std::string error;
        EXPECT_FALSE(qvprint::LoadPicture(picturePath, 2072, 1328, picture, error));
        EXPECT_NE(error.find("20000 x 20000 pixels is larger than qvprint takes"), std::string::npos) << error;
        EXPECT_TRUE(picture.bits.empty());
    }
}

// A picture is read once, from one stream: through a FIFO as from a file, PNG and BMP alike. A
// FIFO that nothing is written to is given up once the quiet limit passes.
TEST_F(PictureTest, PicturesReadThroughAFifoAndAnEmptyOneIsGivenUp)
{
    const std::string png = root_.Path() + "/picture.png";
    WritePng(png, 2, 2, false, [](uint32_t x, uint32_t) { return x == 0 ? Rgb3{255, 0, 0} : Rgb3{0, 0, 255}; });
    std::string pngBytes;
    {
        std::ifstream in(png, std::ios::binary);
        pngBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const Bytes bmp = Bitmap(24, false);
    const std::string fifo = root_.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& bytes : {pngBytes, std::string(bmp.begin(), bmp.end())}) {
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
        qvprint::Picture picture;
        std::string error;
        const bool read = qvprint::LoadPicture(fifo, 2072, 1328, picture, error);
        writer.join();
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(Rgb(picture, 0, 0), (Bytes{255, 0, 0}));
    }
    qvprint::Picture picture;
    std::string error;
    EXPECT_FALSE(qvprint::LoadPicture(fifo, 2072, 1328, picture, error));
    EXPECT_NE(error.find("nothing arrived"), std::string::npos) << error;
}

}  // namespace
