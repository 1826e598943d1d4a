// A user's picture as qvprint reads it: the input is the file's bytes, PNG or BMP or neither.
// Whatever the file held: the reader ends without fault, a refused file has its one-line reason,
// and a picture it read fits the card and holds every row it claims.
#include <unistd.h>

#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "image.h"
#include "qvplat/sysroot.h"

namespace {

// The card's pixels, as qvprint asks for them.
constexpr int kCardWidth = 2072, kCardHeight = 1328;
std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    path = qvplat::SysRoot() + "/picture";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        QV_FUZZ_EXPECT(file.good());
    }
    qvprint::Picture picture;
    std::string error;
    if (!qvprint::LoadPicture(path, kCardWidth, kCardHeight, picture, error)) {
        QV_FUZZ_EXPECT(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    QV_FUZZ_EXPECT(picture.width > 0 && picture.width <= kCardWidth);
    QV_FUZZ_EXPECT(picture.height > 0 && picture.height <= kCardHeight);
    QV_FUZZ_EXPECT(picture.bits.size() == static_cast<size_t>(picture.Stride()) * picture.height);
    return 0;
}
