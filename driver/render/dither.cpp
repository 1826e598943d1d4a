// The resin-black plane of a K page: dither curves on the colour channels, then error diffusion
// of the page's luminance into dots.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "composition.h"

namespace render {

void DitherCurves(const settings::DitherSettings& dither, BYTE curves[3][256], bool used[3])
{
    for (int c = 0; c < 3; ++c) {
        const LONG adjust = static_cast<LONG>(std::clamp<DWORD>(dither.adjust[c], 10, 30));
        used[c] = adjust != 10;
        if (used[c])
            GammaCurve(adjust, curves[c]);
        else
            for (int i = 0; i < 256; ++i) curves[c][i] = static_cast<BYTE>(i);
    }
}

int ApplyDitherCurves(const settings::DitherSettings& dither, BYTE* red, BYTE* green, BYTE* blue, DWORD length)
{
    if (red == nullptr || green == nullptr || blue == nullptr || length == 0) return 0;
    BYTE curves[3][256];
    bool used[3];
    DitherCurves(dither, curves, used);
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

namespace {

constexpr LONG kWidth = kPlaneColumns;
constexpr int kBand = 4;     // lines diffused side by side
constexpr LONG kSkew = 3;    // columns each line of a band runs behind the line above it
constexpr int kKept = kBand + 2;

// One line being diffused: its pixels, its errors, the errors of the two lines above, and the
// two errors it made last.
struct Line {
    const BYTE* in;
    BYTE* out;
    int32_t* errors;
    const int32_t* above;
    const int32_t* twoAbove;
    int32_t left1 = 0, left2 = 0;

    void Settle(LONG x, int32_t diffused)
    {
        const int32_t value = in[x] + diffused;
        // 255 above the threshold, else 0, without a branch: on photographs the threshold is
        // crossed at random and a mispredicted branch costs more than the pixel's arithmetic.
        const int32_t dot = ((128 - value) >> 31) & 255;
        out[x] = static_cast<BYTE>(dot);
        left2 = left1;
        left1 = value - dot;
        errors[x] = left1;
    }
    // A column with all twelve neighbours (2 <= x < width - 2).
    void Inner(LONG x)
    {
        const int32_t* e1 = above;
        const int32_t* e2 = twoAbove;
        const int32_t fromAbove = 7 * e1[x] + 5 * (e1[x - 1] + e1[x + 1] + e2[x]) +
                                  3 * (e1[x - 2] + e1[x + 2] + e2[x - 1] + e2[x + 1]) + e2[x - 2] + e2[x + 2];
        Settle(x, (7 * left1 + 5 * left2 + fromAbove) / 48);
    }
    void Any(LONG x)
    {
        if (x < 2 || x >= kWidth - 2)
            Settle(x, 0);
        else
            Inner(x);
    }
};

}  // namespace

// The error of each pixel is gathered from its twelve earlier neighbours with the
// Jarvis-Judice-Ninke weights (7, 5, 3, 1 over 48). The first two lines and the two columns at
// either edge gather none. Each pixel waits for the one before it in its line, so lines are
// diffused four at a time, each a few columns behind the line above it (whose errors it reads up
// to two columns ahead): the four chains of waits overlap, and every pixel still gathers exactly
// the errors it did one line at a time. The bands of four go to the machine's cores in turn, each
// band a stretch of columns behind the band above it; a band only ever reads errors the band
// above has published, so the dots are those of a single pass.
void ErrorDiffuse(const BYTE* luminance, BYTE* output)
{
    constexpr LONG kFirstBandLine = 2;
    constexpr LONG kBands = (kPlaneRows - kFirstBandLine + kBand - 1) / kBand;
    // Columns a band's first line reads ahead of the band above's last line, skew included.
    constexpr LONG kLead = 2 + kSkew * (kBand - 1) + 1;
    constexpr LONG kBlock = 64;  // steps between looks at the band above
    // Bands finish in order and at most kMaxParts are under way, so the lines still read or
    // written lie within this many of each other.
    constexpr LONG kRing = kBand * (8 + 2) + 2;

    std::vector<int32_t> errors(static_cast<size_t>(kRing) * kWidth, 0);
    auto errorsOf = [&](LONG y) { return errors.data() + static_cast<size_t>(y % kRing) * kWidth; };
    auto lineOf = [&](LONG y) {
        Line line;
        line.in = luminance + static_cast<size_t>(y) * kWidth;
        line.out = output + static_cast<size_t>(y) * kWidth;
        line.errors = errorsOf(y);
        line.above = y >= 1 ? errorsOf(y - 1) : nullptr;
        line.twoAbove = y >= 2 ? errorsOf(y - 2) : nullptr;
        return line;
    };
    for (LONG y = 0; y < std::min<LONG>(kFirstBandLine, kPlaneRows); ++y) {
        Line line = lineOf(y);
        for (LONG x = 0; x < kWidth; ++x) line.Settle(x, 0);
    }

    auto stepsOf = [](LONG band) {
        const LONG count = std::min<LONG>(kBand, kPlaneRows - kFirstBandLine - band * kBand);
        return kWidth + kSkew * (count - 1);
    };
    std::vector<std::atomic<LONG>> done(static_cast<size_t>(kBands));  // steps each band has published
    for (auto& steps : done) steps.store(0, std::memory_order_relaxed);
    std::atomic<LONG> nextBand{0};

    auto diffuseBand = [&](LONG band) {
        const LONG first = kFirstBandLine + band * kBand;
        const int count = static_cast<int>(std::min<LONG>(kBand, kPlaneRows - first));
        Line lines[kBand];
        for (int k = 0; k < count; ++k) lines[k] = lineOf(first + k);
        const LONG steps = stepsOf(band);
        // Steps where every line of a full band is inside its inner columns need no edge tests.
        const LONG innerFrom = count == kBand ? 2 + kSkew * (kBand - 1) : steps;
        const LONG innerTo = count == kBand ? kWidth - 2 : steps;
        auto anyStep = [&](LONG t) {
            for (int k = 0; k < count; ++k) {
                const LONG x = t - kSkew * k;
                if (x >= 0 && x < kWidth) lines[k].Any(x);
            }
        };
        for (LONG from = 0; from < steps; from += kBlock) {
            const LONG to = std::min(steps, from + kBlock);
            if (band > 0) {
                const LONG needed = std::min(to + kLead, stepsOf(band - 1));
                for (int spins = 0; done[static_cast<size_t>(band - 1)].load(std::memory_order_acquire) < needed; ++spins)
                    if (spins > 64) std::this_thread::yield();
            }
            LONG t = from;
            for (; t < std::min(to, innerFrom); ++t) anyStep(t);
            for (; t < std::min(to, innerTo); ++t) {
                lines[0].Inner(t);
                lines[1].Inner(t - kSkew);
                lines[2].Inner(t - 2 * kSkew);
                lines[3].Inner(t - 3 * kSkew);
            }
            for (; t < to; ++t) anyStep(t);
            done[static_cast<size_t>(band)].store(to, std::memory_order_release);
        }
    };
    // Every taker works its band to the end before taking the next, so the lowest band under way
    // always has its band above finished and can go on.
    ForParts(8, 1, [&](size_t, size_t) {
        for (LONG band; (band = nextBand.fetch_add(1)) < kBands;) diffuseBand(band);
    });
}

}  // namespace render
