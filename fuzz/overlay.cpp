// A UV overlay image file named in the settings, drawn into a side's UV plane the way the page
// composition draws it: once at the page's corner, once partly off the page.
#include <algorithm>
#include <memory>
#include <vector>

#include "composition.h"
#include "fuzz_support.h"

namespace {

constexpr char16_t kImage[] = u"C:\\images\\overlay.bmp";
std::vector<BYTE> uv;

DWORD Le32(const uint8_t* p)
{
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

DWORD Draw(LONG orientation, BYTE fill)
{
    auto dm = std::make_unique<settings::CardDevMode>();
    dm->sideA.backcolor = 0xFFFFFF;
    const LONG places[2][2] = {{0, 0}, {-3, 5}};
    for (int k = 0; k < 2; ++k) {
        settings::UvImage& entry = dm->uv.image[k];
        entry.inUse = 1;
        entry.side = 1;
        entry.left = places[k][0];
        entry.top = places[k][1];
        std::u16string(kImage).copy(entry.file, settings::kPathText - 1);
    }
    std::fill(uv.begin(), uv.end(), fill);
    return render::DrawUvImages(*dm, orientation, uv.data(), render::kPlaneBytes, 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    uv.resize(render::kPlaneBytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QV_FUZZ_EXPECT(qvfuzz::WriteWinFile(kImage, data, size));
    const LONG orientation = size % 2 == 0 ? 1 : 2;
    const DWORD code = Draw(orientation, 7);
    QV_FUZZ_EXPECT(code == 0 || code == render::kImageNotBitmap || code == render::kImageReadFailed ||
                   code == render::kImageNoMemory);

    constexpr size_t kHeads = 54;
    if (size < kHeads || data[0] != 'B' || data[1] != 'M' || Le32(data + 14) < 40) return 0;
    const LONG width = static_cast<LONG>(Le32(data + 18));
    const LONG height = static_cast<LONG>(Le32(data + 22));
    const DWORD compression = Le32(data + 30);
    // Run-length, JPEG and PNG data are no rows of pixels: drawn as such they would print wrong
    // UV ink with no error.
    if (compression == 1 || compression == 2 || compression == 4 || compression == 5)
        QV_FUZZ_EXPECT(code == render::kImageNotBitmap);
    // A top-down image of a drawn format is drawn or refused, never skipped as if it were empty.
    const WORD bits = static_cast<WORD>(data[28] | data[29] << 8);
    const bool indexed = bits == 1 || bits == 4 || bits == 8;
    const bool direct = (bits == 16 || bits == 24 || bits == 32) && Le32(data + 46) == 0;
    if (height < 0 && width > 0 && compression == 0 && (indexed || direct) && code == 0) {
        const bool changed = std::any_of(uv.begin(), uv.end(), [](BYTE b) { return b != 7; });
        const DWORD again = Draw(orientation, 200);
        const bool changedAgain = std::any_of(uv.begin(), uv.end(), [](BYTE b) { return b != 200; });
        QV_FUZZ_EXPECT(again == 0 && (changed || changedAgain));
    }
    return 0;
}
