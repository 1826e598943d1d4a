// A binary "LUT24" table picked in the settings. The table file is 48 MiB, more than a fuzzer
// makes: the input is its head and the start of its cube, and the file is made whole around them
// (the rest of the cube zero), or a few bytes short or long. A table that is taken maps each ink
// triple to the cube's entry for it, the entries the input wrote included.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "composition.h"
#include "fuzz_support.h"
#include "qvplat/sysroot.h"

namespace {

constexpr char16_t kTable[] = u"C:\\luts\\table.lut";
constexpr uintmax_t kHead = 16;
constexpr uintmax_t kCube = 256u * 256u * 256u * 3u;
// The whole file, the file with 256 bytes more, and files one byte short or long.
constexpr uintmax_t kSizes[] = {kHead + kCube, kHead + kCube + 256, kHead + kCube - 1, kHead + kCube + 1};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    return 0;
}

// Byte 0: the file's size (its value mod 4); bytes 1-10: the head after "LUT24\0" (byte 0 bit 2
// set: the first six bytes of the head come from the input too); the rest: the cube's first bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 11) return 0;
    std::vector<uint8_t> file(kHead, 0);
    std::memcpy(file.data(), "LUT24\0", 6);
    const bool ownMagic = (data[0] & 4) != 0;
    const size_t headFrom = ownMagic ? 0 : 6;
    std::memcpy(file.data() + headFrom, data + 1, kHead - headFrom < 10 ? kHead - headFrom : 10);
    const size_t cubeBytes = std::min<size_t>(size - 11, kCube);
    file.insert(file.end(), data + 11, data + 11 + cubeBytes);
    QV_FUZZ_EXPECT(qvfuzz::WriteWinFile(kTable, file.data(), file.size()));
    std::filesystem::resize_file(qvplat::HostPath(kTable), kSizes[data[0] % 4]);

    render::ReleaseLookUpTables();
    auto lut = std::make_unique<settings::LutSettings>();
    lut->flag = 1;
    lut->index = 5;
    std::u16string(kTable).copy(lut->file[5], settings::kPathText - 1);
    // Every cyan value with no magenta and yellow (entries the input wrote), then a few others.
    constexpr DWORD kLength = 256 + 3;
    std::vector<BYTE> red(kLength), green(kLength, 0), blue(kLength, 0), black(kLength, 7);
    for (DWORD k = 0; k < 256; ++k) red[k] = static_cast<BYTE>(k);
    red[256] = 1, green[256] = 2, blue[256] = 3;
    red[257] = 255, green[257] = 255, blue[257] = 255;
    red[258] = 0, green[258] = 1, blue[258] = 0;
    const std::vector<BYTE> r0 = red, g0 = green, b0 = blue;
    const DWORD code = render::ApplyLookUpTable(*lut, red.data(), green.data(), blue.data(), black.data(), kLength);
    QV_FUZZ_EXPECT(code == 0 || code == render::kLutBadFormat || code == render::kLutReadFailed ||
                   code == render::kLutNoMemory);
    const bool whole = data[0] % 4 < 2 && (!ownMagic || std::memcmp(file.data(), "LUT24\0", 6) == 0);
    QV_FUZZ_EXPECT((code == 0) == whole);
    if (code != 0) return 0;
    auto entry = [&](DWORD k, int channel) -> BYTE {
        const size_t at = 3 * ((size_t(b0[k]) * 256 + g0[k]) * 256 + r0[k]) + size_t(channel);
        return at < cubeBytes ? data[11 + at] : 0;
    };
    for (DWORD k = 0; k < kLength; ++k) {
        QV_FUZZ_EXPECT(blue[k] == entry(k, 0) && green[k] == entry(k, 1) && red[k] == entry(k, 2));
        QV_FUZZ_EXPECT(black[k] == 7);
    }
    return 0;
}
