// The pictures qvprint reads from users' files: PNG through libpng, and the strict BMP reader,
// which takes uncompressed 24- and 32-bit bitmaps either way up and refuses everything else with
// a reason instead of reading past the file.
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <fstream>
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
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"8-bit palette", Bitmap(8, false)},
        {"run-length compressed", Bitmap(24, false, 1)},
        {"two planes", Bitmap(24, false, 0, 2)},
        {"pixels cut short", truncated},
        {"absurd width", huge},
        {"no width", zero},
        {"pixels past the end", pastEnd},
        {"header past the end", badHeader},
        {"headers cut short", Bytes{'B', 'M', 0, 0}},
        {"PNG signature only", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvprint::Picture picture;
        std::string error;
        EXPECT_FALSE(qvprint::LoadPicture(Write(c.file), 2072, 1328, picture, error));
        EXPECT_FALSE(error.empty());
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

}  // namespace
