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
    BYTE* channels[3] = {red, green, blue};
    for (DWORD k = 0; k < length; ++k) {
        const BYTE r = red[k], g = green[k], b = blue[k];
        if ((r == 255 && g == 255 && b == 255) || (r == 0 && g == 0 && b == 0)) continue;
        for (int c = 0; c < 3; ++c)
            if (used[c]) channels[c][k] = curves[c][channels[c][k]];
    }
    return 1;
}

// The error of each pixel is gathered from its twelve earlier neighbours with the
// Jarvis-Judice-Ninke weights (7, 5, 3, 1 over 48); only three lines of errors are kept.
void ErrorDiffuse(const BYTE* luminance, BYTE* output)
{
    constexpr LONG kWidth = kPlaneColumns;
    std::vector<int32_t> errors(3 * kWidth, 0);
    int32_t* twoAbove = errors.data();
    int32_t* above = twoAbove + kWidth;
    int32_t* current = above + kWidth;

    for (LONG y = 0; y < kPlaneRows; ++y) {
        const BYTE* in = luminance + static_cast<size_t>(y) * kWidth;
        BYTE* out = output + static_cast<size_t>(y) * kWidth;
        for (LONG x = 0; x < kWidth; ++x) {
            int32_t diffused = 0;
            if (y >= 2 && x >= 2 && x < kWidth - 2) {
                const int32_t* e = current;
                const int32_t* e1 = above;
                const int32_t* e2 = twoAbove;
                diffused = (7 * (e[x - 1] + e1[x]) + 5 * (e[x - 2] + e1[x - 1] + e1[x + 1] + e2[x]) +
                            3 * (e1[x - 2] + e1[x + 2] + e2[x - 1] + e2[x + 1]) + e2[x - 2] + e2[x + 2]) /
                           48;
            }
            const int32_t value = in[x] + diffused;
            const int32_t dot = value > 128 ? 255 : 0;
            out[x] = static_cast<BYTE>(dot);
            current[x] = value - dot;
        }
        int32_t* oldest = twoAbove;
        twoAbove = above;
        above = current;
        current = oldest;
    }
}

}  // namespace render
