// A printer profile as a user may hand one to the Setup page's "load" (any file, ANSI or UTF-16),
// read into the settings of the pages. A profile with one value out of its range changes
// nothing; an accepted one leaves every value the pages check within its range and every name
// and path ended inside its field.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "uisession.h"

namespace {

constexpr char16_t kFile[] = u"C:\\Users\\Public\\card.dat";

template <size_t N>
bool EndsInside(const WCHAR (&text)[N])
{
    return qv_wcsnlen(text, N) < N;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    return 0;
}

// Byte 0: bit 0, the units come from the file (an administrator loads it); the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    QV_FUZZ_EXPECT(qvfuzz::WriteWinFile(kFile, data + 1, size - 1));
    auto dm = std::make_unique<settings::CardDevMode>();
    std::memset(dm.get(), 0x5A, sizeof(*dm));
    dm->areasPerSide = 2;
    const auto before = std::make_unique<settings::CardDevMode>(*dm);
    ui::ProfileShown shown = {};
    if (!ui::ApplyProfileFile(kFile, *dm, (data[0] & 1) != 0, &shown)) {
        QV_FUZZ_EXPECT(std::memcmp(dm.get(), before.get(), sizeof(*dm)) == 0);
        return 0;
    }
    QV_FUZZ_EXPECT(dm->copies >= 1 && dm->copies <= 999);
    QV_FUZZ_EXPECT(dm->orientation == 1 || dm->orientation == 2);
    QV_FUZZ_EXPECT(dm->lut.index == -1 || (dm->lut.index >= 0 && dm->lut.index <= 15));
    QV_FUZZ_EXPECT(dm->color.brightness >= -100 && dm->color.brightness <= 100);
    QV_FUZZ_EXPECT(dm->units.mayEdit == 0);
    if ((data[0] & 1) == 0) QV_FUZZ_EXPECT(std::memcmp(&dm->units.turnover, &before->units.turnover, sizeof(DWORD)) == 0);
    for (const auto& name : dm->lut.name) QV_FUZZ_EXPECT(EndsInside(name));
    for (const auto& file : dm->lut.file) QV_FUZZ_EXPECT(EndsInside(file));
    for (const auto& image : dm->uv.image) QV_FUZZ_EXPECT(EndsInside(image.name) && EndsInside(image.file));
    return 0;
}
