// The installed security-erase pattern file, ORed into the erase plane of a page the way the page
// composition does it.
#include <algorithm>
#include <vector>

#include "composition.h"
#include "fuzz_support.h"

namespace {

std::u16string PatternPath()
{
    WCHAR folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::u16string(folder, length) + u"\\SPOOL\\DRIVERS\\X64\\3\\ZNT25PD.ks";
}

std::vector<BYTE> pattern, erase, scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    // The pattern of a page does not depend on the file: it is built once.
    std::vector<BYTE> black(render::kPlaneBytes, 0);
    for (DWORD k = 0; k < render::kPlaneBytes; k += 977)
        black[k] = 0xFF;
    pattern.resize(render::kPlaneBytes);
    render::BuildErasePattern(pattern.data(), black.data(), render::kPlaneBytes, render::EraseDirection::Portrait);
    erase.resize(render::kPlaneBytes);
    scratch.resize(render::kPlaneBytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QV_FUZZ_EXPECT(qvfuzz::WriteWinFile(PatternPath(), data, size));
    erase = pattern;
    render::AddErasePatternFile(erase.data(), scratch.data(), render::kPlaneBytes);
    // The file's bytes are added to the pattern, never more than the plane holds.
    const size_t used = std::min<size_t>(size, render::kPlaneBytes);
    for (size_t k = 0; k < used; ++k)
        QV_FUZZ_EXPECT(erase[k] == (pattern[k] | data[k]));
    QV_FUZZ_EXPECT(std::equal(erase.begin() + used, erase.end(), pattern.begin() + used));
    return 0;
}
