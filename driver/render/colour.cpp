// Per-pixel colour operations on the working planes: the user's colour correction, inversion
// from light to ink, the 180-degree turn and the emptiness test.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "composition.h"

namespace render {

namespace {

BYTE Cut(LONG value) { return static_cast<BYTE>(std::clamp<LONG>(value, 0, 255)); }

bool Skipped(BYTE red, BYTE green, BYTE blue)
{
    return (red == 255 && green == 255 && blue == 255) || (red == 0 && green == 0 && blue == 0);
}

void Identity(BYTE table[256])
{
    for (int i = 0; i < 256; ++i) table[i] = static_cast<BYTE>(i);
}

// table = then(table): the later step applied after the earlier ones.
void Chain(BYTE table[256], const BYTE then[256])
{
    for (int i = 0; i < 256; ++i) table[i] = then[table[i]];
}

}  // namespace

// The exponent is the single-precision reciprocal of gamma (the values the user interface
// previews with); the power itself runs in double precision. Gamma 2.0 maps 128 to 181
// ((128 / 255) ^ 0.5 x 255 + 0.5 = 181.1).
void GammaCurve(LONG gammaTimesTen, BYTE curve[256])
{
    const LONG g = std::clamp<LONG>(gammaTimesTen, 10, 100);
    const float exponent = 1.0f / (static_cast<float>(g) / 10.0f);
    curve[0] = 0;
    for (int i = 1; i < 256; ++i) {
        const double v = std::pow(i / 255.0, static_cast<double>(exponent)) * 255.0 + 0.5;
        curve[i] = static_cast<BYTE>(std::min(v, 255.0));
    }
}

// Slope tan(45 + 0.45 x contrast degrees) about the middle 127.5: contrast 0 is the identity,
// +-100 the two step functions.
void ContrastTable(LONG contrast, BYTE table[256])
{
    if (contrast <= -100) {
        for (int i = 0; i < 256; ++i) table[i] = i < 128 ? 127 : 128;
        return;
    }
    if (contrast >= 100) {
        for (int i = 0; i < 256; ++i) table[i] = i < 128 ? 0 : 255;
        return;
    }
    const double slope = std::tan(std::atan(1.0) / 45.0 * (0.45 * contrast + 45.0));
    for (int i = 0; i < 256; ++i) {
        const double v = (i - 127.5) * slope + 127.5;
        table[i] = v <= 0.0 ? 0 : static_cast<BYTE>(std::min(v, 255.0));
    }
}

// Every step of the correction maps a channel's value alone, so the steps are chained into one
// table per channel before the pixel loop.
int ColourCorrect(const settings::ColorSettings& colour, BYTE* red, BYTE* green, BYTE* blue, DWORD length)
{
    if (red == nullptr || green == nullptr || blue == nullptr || length == 0) return 0;
    BYTE tables[3][256];
    for (auto& table : tables) Identity(table);

    const LONG brightness = std::clamp<LONG>(colour.brightness, -100, 100);
    if (brightness != 0) {
        const LONG shift = brightness * 255 / 100;
        BYTE step[256];
        for (int i = 0; i < 256; ++i) step[i] = Cut(i + shift);
        for (auto& table : tables) Chain(table, step);
    }
    if (colour.contrast != 0) {
        BYTE step[256];
        ContrastTable(colour.contrast, step);
        for (auto& table : tables) Chain(table, step);
    }
    const DWORD gammas[3] = {colour.gamma_r, colour.gamma_g, colour.gamma_b};
    for (int c = 0; c < 3; ++c) {
        if (gammas[c] == 10) continue;
        BYTE step[256];
        GammaCurve(static_cast<LONG>(std::min<DWORD>(gammas[c], 100)), step);
        Chain(tables[c], step);
    }
    // Each hue raises its own channel and lowers the other two by half as much.
    const LONG hues[3] = {colour.hue_r, colour.hue_g, colour.hue_b};
    for (int c = 0; c < 3; ++c) {
        const LONG h = std::clamp<LONG>(hues[c], -100, 100);
        if (h == 0) continue;
        BYTE up[256], down[256];
        for (int i = 0; i < 256; ++i) {
            const LONG e = std::clamp<LONG>(i * h / 100, -255, 255);
            up[i] = Cut(i + e);
            down[i] = Cut(i - e / 2);
        }
        for (int other = 0; other < 3; ++other) Chain(tables[other], other == c ? up : down);
    }

    for (DWORD k = 0; k < length; ++k) {
        const BYTE r = red[k], g = green[k], b = blue[k];
        if (Skipped(r, g, b)) continue;
        red[k] = tables[0][r];
        green[k] = tables[1][g];
        blue[k] = tables[2][b];
    }
    return 1;
}

int InvertChannels(BYTE* red, BYTE* green, BYTE* blue, DWORD length)
{
    if (red == nullptr || green == nullptr || blue == nullptr || length == 0) return 0;
    for (BYTE* plane : {red, green, blue})
        for (DWORD k = 0; k < length; ++k) plane[k] = static_cast<BYTE>(255 - plane[k]);
    return 1;
}

// Byte k changes place with byte length-1-k. From the ends inward, eight bytes at a time: the
// word at k and the word ending at length-k change places, each with its bytes reversed.
void SwapMirrored(BYTE* plane, size_t length, size_t first, size_t end)
{
    size_t k = first;
    for (; k + 8 <= end; k += 8) {
        BYTE* front = plane + k;
        BYTE* back = plane + length - k - 8;
        uint64_t a, b;
        std::memcpy(&a, front, 8);
        std::memcpy(&b, back, 8);
        a = __builtin_bswap64(a);
        b = __builtin_bswap64(b);
        std::memcpy(front, &b, 8);
        std::memcpy(back, &a, 8);
    }
    for (; k < end; ++k) std::swap(plane[k], plane[length - 1 - k]);
}

// A row-major plane read backwards is the card side turned by 180 degrees.
int TurnPlane(BYTE* plane, DWORD length)
{
    if (plane == nullptr || length == 0) return 0;
    // The first half changes place with the second in parts; an odd length's middle byte stays.
    ForParts(length / 2, 64 * 1024, [plane, length](size_t first, size_t end) { SwapMirrored(plane, length, first, end); });
    return 1;
}

// The steps from separated light to printed ink: the colour correction and the inversion of the
// colour planes (when given), the look-up table (when loaded), then the turn of a turned side.
// The first three go byte by byte and the turn swaps each byte with its mirror, so one pass
// does them all: a part takes a range of the planes and, on a turned side, the range that
// changes place with it, and works both while they are in the cache.
void FinishPrinted(const settings::ColorSettings& correction, BYTE* red, BYTE* green, BYTE* blue, BYTE* black,
                   const LutTable* table, bool turned, const std::function<void(size_t, size_t)>& make, size_t unit)
{
    const bool colour = red != nullptr;
    if (table != nullptr && !TableMapsAny(*table, colour, black != nullptr)) table = nullptr;
    if (!colour && table == nullptr && !turned && !make) return;
    const auto work = [&](size_t first, size_t end) {
        if (first >= end) return;
        if (make) make(first, end);
        if (colour) {
            const DWORD length = static_cast<DWORD>(end - first);
            if (correction.flag == 1) ColourCorrect(correction, red + first, green + first, blue + first, length);
            InvertChannels(red + first, green + first, blue + first, length);
        }
        if (table != nullptr) MapThroughTable(*table, red, green, blue, black, first, end);
    };
    constexpr size_t kHalf = kPlaneBytes / 2;
    unit = std::max<size_t>(unit, 1);
    const size_t grain = std::max<size_t>((turned ? 32 : 64) * 1024 / unit, 1);
    if (!turned) {
        ForParts(kPlaneBytes / unit, grain, [&](size_t first, size_t end) { work(first * unit, end * unit); });
        return;
    }
    ForParts(kHalf / unit, grain, [&](size_t firstUnit, size_t endUnit) {
        const size_t first = firstUnit * unit, end = endUnit * unit;
        // An odd plane's middle byte stays where it is; the part that ends beside it works it.
        work(first, end == kHalf ? kPlaneBytes - kHalf : end);
        work(kPlaneBytes - end, kPlaneBytes - first);
        for (BYTE* plane : {red, green, blue, black})
            if (plane != nullptr) SwapMirrored(plane, kPlaneBytes, first, end);
    });
}

int IsNonEmpty(const BYTE* plane, DWORD length)
{
    if (plane == nullptr || length == 0) return 0;
    DWORD k = 0;
    for (; k + 8 <= length; k += 8) {
        uint64_t word;
        std::memcpy(&word, plane + k, 8);
        if (word != 0) return 1;
    }
    for (; k < length; ++k)
        if (plane[k] != 0) return 1;
    return 0;
}

}  // namespace render
