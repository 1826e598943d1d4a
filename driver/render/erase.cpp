// The security-erase plane: the page's black overlaid with mirrored copies of itself, strip by
// strip, so that the erased card no longer shows the printed shapes; then the pattern file
// installed with the driver on top.
#include <algorithm>
#include <cstring>
#include <string>

#include "composition.h"

namespace render {

namespace {

constexpr LONG kStripLines = 120;
constexpr char16_t kPatternFile[] = u"\\SPOOL\\DRIVERS\\X64\\3\\ZNT25PD.ks";

// One strip of the plane seen as a sequence of lines of 120 bytes: in landscape a line is a run
// of 120 bytes of one plane row; in portrait it is 120 rows of one plane column.
struct Strip {
    BYTE* plane;
    size_t origin;     // first byte of line 0
    size_t lineStep;   // from a line to the next
    size_t byteStep;   // from a byte of a line to the next
    LONG lines;

    BYTE& At(LONG line, LONG k) const { return plane[origin + line * lineStep + k * byteStep]; }
    bool Inked(LONG line) const
    {
        for (LONG k = 0; k < kStripLines; ++k)
            if (At(line, k) != 0) return true;
        return false;
    }
    // Both lines become the OR of the two.
    void Merge(LONG a, LONG b) const
    {
        if (a == b) return;
        for (LONG k = 0; k < kStripLines; ++k) {
            const BYTE v = At(a, k) | At(b, k);
            At(a, k) = v;
            At(b, k) = v;
        }
    }
};

void ErodeStrip(const Strip& strip)
{
    LONG line = 0;
    while (line < strip.lines) {
        if (!strip.Inked(line)) {
            ++line;
            continue;
        }
        const LONG start = line;
        while (line < strip.lines && strip.Inked(line)) ++line;
        const LONG count = line - start;
        // The run mirrored about its middle ...
        for (LONG k = 0; k < count / 2; ++k) strip.Merge(start + k, start + count - 1 - k);
        // ... and the two halves of its first 4q lines exchanged.
        if (count >= 8) {
            const LONG q = count / 4;
            for (LONG k = 0; k < 2 * q; ++k) strip.Merge(start + k, start + k + 2 * q);
        }
    }
}

}  // namespace

void BuildErasePattern(BYTE* erase, const BYTE* black, DWORD length, EraseDirection direction)
{
    if (erase == nullptr || black == nullptr || length < kPlaneBytes) {
        if (erase != nullptr && black != nullptr) std::memcpy(erase, black, length);
        return;
    }
    std::memcpy(erase, black, kPlaneBytes);
    if (direction == EraseDirection::Portrait) {
        // Bands of 120 rows; a line is one column of the band.
        for (LONG band = 0; band + kStripLines <= kPlaneRows; band += kStripLines)
            ErodeStrip({erase, size_t(band) * kPlaneColumns, 1, size_t(kPlaneColumns), kPlaneColumns});
    } else {
        // Bands of 120 columns; a line is one row of the band.
        for (LONG band = 0; band + kStripLines <= kPlaneColumns; band += kStripLines)
            ErodeStrip({erase, size_t(band), size_t(kPlaneColumns), 1, kPlaneRows});
    }
}

void AddErasePatternFile(BYTE* erase, BYTE* scratch, DWORD length)
{
    if (erase == nullptr || scratch == nullptr || length == 0) return;
    WCHAR folder[MAX_PATH] = {};
    const UINT folderLength = GetSystemDirectoryW(folder, MAX_PATH);
    if (folderLength == 0 || folderLength >= MAX_PATH) return;
    std::u16string path(folder, folderLength);
    path += kPatternFile;

    ReadOnlyFile file(path.c_str());
    if (!file.valid()) return;
    std::memset(scratch, 0, length);
    // A read that fails part-way adds what arrived before it.
    DWORD got = 0;
    ReadUpTo(file.get(), scratch, length, &got);
    for (DWORD k = 0; k < got; ++k) erase[k] |= scratch[k];
}

}  // namespace render
