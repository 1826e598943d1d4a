// The resin-black plane of a K page: dither curves on the colour channels, then error diffusion
// of the page's luminance into dots.
#include <algorithm>
#include <vector>

#include "composition.h"

namespace render {

int ApplyDitherCurves(const settings::DitherSettings& dither, BYTE* red, BYTE* green, BYTE* blue, DWORD length)
{
    if (red == nullptr || green == nullptr || blue == nullptr || length == 0) return 0;
    BYTE curves[3][256];
    bool used[3];
    for (int c = 0; c < 3; ++c) {
        const LONG adjust = static_cast<LONG>(std::clamp<DWORD>(dither.adjust[c], 10, 30));
        used[c] = adjust != 10;
        GammaCurve(adjust, curves[c]);
    }
    // A curve keeps 0 and 255 where they are, so pure white and pure black pixels, which the
    // adjustment leaves alone, come out of a plain lookup unchanged.
    BYTE* channels[3] = {red, green, blue};
    for (int c = 0; c < 3; ++c) {
        if (!used[c]) continue;
        const BYTE* curve = curves[c];
        BYTE* channel = channels[c];
        for (DWORD k = 0; k < length; ++k) channel[k] = curve[channel[k]];
    }
    return 1;
}

// The error of each pixel is gathered from its twelve earlier neighbours with the
// Jarvis-Judice-Ninke weights (7, 5, 3, 1 over 48); only three lines of errors are kept. The ten
// terms from the lines above do not depend on the line being diffused, so they are summed for the
// whole line first; the sum is the same integer, so is its quotient.
void ErrorDiffuse(const BYTE* luminance, BYTE* output)
{
    constexpr LONG kWidth = kPlaneColumns;
    std::vector<int32_t> errors(4 * kWidth, 0);
    int32_t* twoAbove = errors.data();
    int32_t* above = twoAbove + kWidth;
    int32_t* current = above + kWidth;
    int32_t* fromAbove = current + kWidth;

    for (LONG y = 0; y < kPlaneRows; ++y) {
        const BYTE* in = luminance + static_cast<size_t>(y) * kWidth;
        BYTE* out = output + static_cast<size_t>(y) * kWidth;
        auto settle = [&](LONG x, int32_t diffused) {
            const int32_t value = in[x] + diffused;
            const int32_t dot = value > 128 ? 255 : 0;
            out[x] = static_cast<BYTE>(dot);
            current[x] = value - dot;
        };
        if (y < 2) {
            for (LONG x = 0; x < kWidth; ++x) settle(x, 0);
        } else {
            const int32_t* e1 = above;
            const int32_t* e2 = twoAbove;
            for (LONG x = 2; x < kWidth - 2; ++x)
                fromAbove[x] = 7 * e1[x] + 5 * (e1[x - 1] + e1[x + 1] + e2[x]) +
                               3 * (e1[x - 2] + e1[x + 2] + e2[x - 1] + e2[x + 1]) + e2[x - 2] + e2[x + 2];
            settle(0, 0);
            settle(1, 0);
            // The two errors just made stay in registers rather than making a round trip
            // through memory on every pixel.
            int32_t left2 = current[0], left1 = current[1];
            for (LONG x = 2; x < kWidth - 2; ++x) {
                const int32_t value = in[x] + (7 * left1 + 5 * left2 + fromAbove[x]) / 48;
                const int32_t dot = value > 128 ? 255 : 0;
                out[x] = static_cast<BYTE>(dot);
                left2 = left1;
                left1 = value - dot;
                current[x] = left1;
            }
            settle(kWidth - 2, 0);
            settle(kWidth - 1, 0);
        }
        int32_t* oldest = twoAbove;
        twoAbove = above;
        above = current;
        current = oldest;
    }
}

}  // namespace render
