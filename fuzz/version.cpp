// A module file as it may reach the installer on a damaged disk: its version block read through
// GetFileVersionInfoSizeW/GetFileVersionInfoW into buffers of the size asked for and shorter, and
// walked with VerQueryValueW. Every answer lies inside the buffer it was read into.
#include <vector>

#include "fuzz_support.h"
#include "winver.h"

namespace {

constexpr char16_t kFile[] = u"C:\\Windows\\System32\\fuzz.dll";
const char16_t* const kQueries[] = {
    u"\\",
    u"\\VarFileInfo\\Translation",
    u"\\StringFileInfo\\040904B0\\FileVersion",
    u"\\StringFileInfo\\040904B0\\ProductName",
    u"\\StringFileInfo",
};

void Walk(const std::vector<BYTE>& block)
{
    for (const char16_t* query : kQueries) {
        LPVOID value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), query, &value, &length)) continue;
        const BYTE* at = static_cast<const BYTE*>(value);
        QV_FUZZ_EXPECT(at >= block.data() && at <= block.data() + block.size());
        // A text's length counts characters; every text ends with its NUL inside the block.
        const size_t bytes = query[1] == u'S' ? size_t(length) * 2 : length;
        QV_FUZZ_EXPECT(bytes <= size_t(block.data() + block.size() - at));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QV_FUZZ_EXPECT(qvfuzz::WriteWinFile(kFile, data, size));
    DWORD handle = 0;
    const DWORD needed = GetFileVersionInfoSizeW(kFile, &handle);
    if (needed == 0) return 0;
    QV_FUZZ_EXPECT(needed <= size);
    for (DWORD length : {needed, needed / 2, DWORD(40), DWORD(7)}) {
        if (length > needed) continue;
        std::vector<BYTE> block(length);
        if (!GetFileVersionInfoW(kFile, handle, length, block.data())) continue;
        Walk(block);
    }
    return 0;
}
