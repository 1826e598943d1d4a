// A look-up table file picked in the settings, applied the way the page composition applies it:
// the table is read afresh for every input and used on a strip of every ink value.
#include <memory>
#include <vector>

#include "composition.h"
#include "fuzz_support.h"

namespace {

constexpr char16_t kTable[] = u"C:\\luts\\table.csv";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    render::ReleaseLookUpTables();
    QV_FUZZ_EXPECT(qvfuzz::WriteWinFile(kTable, data, size));
    auto lut = std::make_unique<settings::LutSettings>();
    lut->flag = 1;
    lut->index = 3;
    std::u16string(kTable).copy(lut->file[3], settings::kPathText - 1);

    // Every value of each ink once, and one pixel of each grey.
    constexpr DWORD kLength = 256 * 4;
    std::vector<BYTE> red(kLength), green(kLength), blue(kLength), black(kLength);
    for (DWORD k = 0; k < kLength; ++k) {
        red[k] = static_cast<BYTE>(k);
        green[k] = static_cast<BYTE>(k * 7);
        blue[k] = static_cast<BYTE>(k * 13);
        black[k] = static_cast<BYTE>(255 - k);
    }
    const DWORD code = render::ApplyLookUpTable(*lut, red.data(), green.data(), blue.data(), black.data(), kLength);
    QV_FUZZ_EXPECT(code == 0 || code == render::kLutBadFormat || code == render::kLutReadFailed ||
                   code == render::kLutNoMemory);
    return 0;
}
