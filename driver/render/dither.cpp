// The resin-black plane of a K page: dither curves on the colour channels, then error diffusion
// of the page's luminance into dots.
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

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
constexpr int kLanes = 8;                     // lines diffused side by side, one per 16-bit lane
constexpr LONG kSkew = 3;                     // columns each line runs behind the line above it
constexpr LONG kRamp = kSkew * (kLanes - 1);  // columns the last line runs behind the first
constexpr LONG kSteps = kWidth + kRamp;       // steps of a band: every line through every column
constexpr LONG kBlock = 64;                   // steps between looks at the band above
constexpr LONG kMargin = 2;                   // zero errors either side of a boundary line
constexpr LONG kFirstBandLine = 2;
constexpr int kSpins = 4096;                  // pauses (tens of us) before a waiting band yields

// An error is at most 128 either way (a pixel's value is its luminance plus a weighted mean of
// errors, and the threshold takes it back within 128), so the twelve weighted neighbours sum to at
// most 48 x 128 and every figure of the diffusion fits 16 bits.
using Lanes = __m128i;

// The error lines a band leaves for the band below (its last two lines), with margins.
struct Boundary {
    int16_t above[kWidth + 2 * kMargin];
    int16_t twoAbove[kWidth + 2 * kMargin];
};

// Band progress, each on its own cache line: the band below polls it while this band's taker
// writes it.
struct alignas(64) Progress {
    std::atomic<LONG> steps{0};
};

// Lane k moved to lane k + n, zeros coming in.
template <int N>
Lanes Down(Lanes v)
{
    return _mm_slli_si128(v, 2 * N);
}
Lanes Times(Lanes v, short factor) { return _mm_mullo_epi16(v, _mm_set1_epi16(factor)); }

// Truncating division by 48 for |n| <= 6144: (n x 21846) >> 20 is n / 48 rounded down (21846 /
// 2^20 exceeds 1 / 48 by too little to reach the next whole number in that range); a negative n
// then moves up by one, which rounds toward zero as integer division does.
Lanes Over48(Lanes n)
{
    const Lanes floor = _mm_srai_epi16(_mm_mulhi_epi16(n, _mm_set1_epi16(21846)), 4);
    return _mm_sub_epi16(floor, _mm_srai_epi16(n, 15));
}

// Pixel t of every lane's line (the line's column t - kSkew x k), the lines' starts moved so.
template <int... K>
Lanes TakeLanes(const BYTE* const* in, LONG t, std::integer_sequence<int, K...>)
{
    Lanes v = _mm_setzero_si128();
    ((v = _mm_insert_epi16(v, in[K][t], K)), ...);
    return v;
}
template <int... K>
void PutLanes(Lanes dots, BYTE* const* out, LONG t, std::integer_sequence<int, K...>)
{
    ((out[K][t] = static_cast<BYTE>(_mm_extract_epi16(dots, K))), ...);
}
constexpr auto kEveryLane = std::make_integer_sequence<int, kLanes>();

}  // namespace

// The error of each pixel is gathered from its twelve earlier neighbours with the
// Jarvis-Judice-Ninke weights (7, 5, 3, 1 over 48). The first two lines and the two columns at
// either edge gather none. Each pixel waits for the one before it in its line, so eight lines are
// diffused at once, one per vector lane, each three columns behind the line above it: at every
// step each lane settles one pixel, and the errors it gathers from the two lines above were made
// by the lanes above it in the last eight steps, which are kept. Every pixel gathers exactly the
// errors it does one line at a time. The bands of eight go to the machine's cores in turn, each
// some steps behind the band above it, whose last two lines it reads; a band only ever reads
// errors the band above has published, so the dots are those of a single pass.
void ErrorDiffuse(const BYTE* luminance, BYTE* output, BYTE flip)
{
    constexpr LONG kBands = (kPlaneRows - kFirstBandLine + kLanes - 1) / kLanes;
    // Bands finish in order and at most eight are under way: a band's boundary is read only by
    // the band below, which has finished before this many bands later one is taken.
    constexpr LONG kRing = 8 + 2;
    // The boundaries and the bands' progress are kept for the next page rather than taken from
    // the heap at every page, where their place among the job's megabytes made the heap grow
    // card after card. Diffusions take turns (the cores are all in use by one anyway).
    struct Shared {
        std::mutex turn;
        Boundary ring[kRing] = {};  // margins zero for good
        Progress done[kBands];
    };
    static Shared shared;
    std::lock_guard<std::mutex> hold(shared.turn);
    Boundary* ring = shared.ring;
    Progress* done = shared.done;
    for (LONG band = 0; band < kBands; ++band) done[band].steps.store(0, std::memory_order_relaxed);
    // Band b leaves its boundary in ring[(b + 1) % kRing]; the first two lines, which gather no
    // error, are the boundary of "band -1".
    {
        Boundary& first = ring[0];
        for (LONG y = 0; y < kFirstBandLine; ++y) {
            int16_t* errors = (y == 0 ? first.twoAbove : first.above) + kMargin;
            for (LONG x = 0; x < kWidth; ++x) {
                const int32_t value = luminance[static_cast<size_t>(y) * kWidth + x];
                const int32_t dot = value > 128 ? 255 : 0;
                output[static_cast<size_t>(y) * kWidth + x] = static_cast<BYTE>(dot ^ flip);
                errors[x] = static_cast<int16_t>(value - dot);
            }
        }
    }

    std::atomic<LONG> nextBand{0};
    auto diffuseBand = [&](LONG band) {
        const LONG first = kFirstBandLine + band * kLanes;
        const int count = static_cast<int>(std::min<LONG>(kLanes, kPlaneRows - first));
        const Boundary& above = ring[band % kRing];
        Boundary& below = ring[(band + 1) % kRing];
        // Lane k reads and writes its line at t - kSkew x k; lanes beyond the plane's last line
        // work on zeros and write nothing.
        const BYTE* in[kLanes] = {};
        BYTE* out[kLanes] = {};
        for (int k = 0; k < count; ++k) {
            const size_t row = static_cast<size_t>(first + k) * kWidth;
            in[k] = luminance + row - kSkew * k;
            out[k] = output + row - kSkew * k;
        }
        // What the two lines above the band give lane 0, and the line above it gives lane 1 as
        // its second line above, at each step.
        alignas(16) int16_t first0[kSteps + kBlock] = {};
        alignas(16) int16_t first1[kSteps + kBlock] = {};
        const int16_t* r1 = above.above + kMargin;
        const int16_t* r2 = above.twoAbove + kMargin;

        Lanes e1 = _mm_setzero_si128(), e2 = e1, e3 = e1, e4 = e1, e5 = e1, e6 = e1, e7 = e1, e8 = e1;
        const Lanes lineOffsets = _mm_setr_epi16(0, kSkew, 2 * kSkew, 3 * kSkew, 4 * kSkew, 5 * kSkew, 6 * kSkew,
                                                 7 * kSkew);
        const Lanes threshold = _mm_set1_epi16(128), full = _mm_set1_epi16(255), flips = _mm_set1_epi16(flip);
        LONG seen = 0;
        for (LONG from = 0; from < kSteps; from += kBlock) {
            const LONG to = std::min(kSteps, from + kBlock);
            // Lane 0 at step t gathers the line above up to column t + 2, which the band above's
            // last lane settled at its step t + 2 + kRamp. The band waits for one block more, whose
            // boundary is fetched while this block is worked: those lines come from another core.
            if (band > 0) {
                const LONG needed = std::min(to + kBlock + 2 + kRamp, kSteps);
                // The band above is a block or two ahead when all goes well: the wait is spun out,
                // since a core given up may come back only after another process's time slice.
                for (int spins = 0; seen < needed; ++spins) {
                    seen = done[band - 1].steps.load(std::memory_order_acquire);
                    if (seen >= needed) break;
                    if (spins < kSpins)
                        _mm_pause();
                    else
                        std::this_thread::yield();
                }
            }
            for (LONG x = from; x < std::min(to, kWidth); ++x) {
                first0[x] = static_cast<int16_t>(7 * r1[x] + 5 * (r1[x - 1] + r1[x + 1] + r2[x]) +
                                                 3 * (r1[x - 2] + r1[x + 2] + r2[x - 1] + r2[x + 1]) + r2[x - 2] +
                                                 r2[x + 2]);
                first1[x + kSkew] = static_cast<int16_t>(5 * r1[x] + 3 * (r1[x - 1] + r1[x + 1]) + r1[x - 2] + r1[x + 2]);
            }
            for (LONG x = to; x < std::min(to + kBlock + 2, kWidth); x += 64 / sizeof(int16_t)) {
                _mm_prefetch(reinterpret_cast<const char*>(r1 + x), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(r2 + x), _MM_HINT_T0);
            }
            for (LONG t = from; t < to; ++t) {
                // Every lane in its line's inner columns, or some at an edge, outside the line or
                // beyond the plane.
                const bool inner = count == kLanes && t >= kRamp + 2 && t < kWidth - 2;
                Lanes pixels;
                if (inner) {
                    pixels = TakeLanes(in, t, kEveryLane);
                } else {
                    alignas(16) int16_t values[kLanes];
                    for (int k = 0; k < kLanes; ++k) {
                        const LONG x = t - kSkew * k;
                        values[k] = k < count && x >= 0 && x < kWidth ? in[k][t] : 0;
                    }
                    pixels = _mm_load_si128(reinterpret_cast<const Lanes*>(values));
                }
                const Lanes outside = _mm_insert_epi16(_mm_cvtsi32_si128(static_cast<uint16_t>(first0[t])), first1[t], 1);
                // Everything but the last step's errors first: only those wait for the step before.
                const Lanes lineAbove =
                    _mm_add_epi16(_mm_add_epi16(Times(e3, 7), Times(_mm_add_epi16(e4, e2), 5)), Times(e5, 3));
                const Lanes twoAbove = _mm_add_epi16(_mm_add_epi16(Times(e6, 5), Times(_mm_add_epi16(e7, e5), 3)),
                                                     _mm_add_epi16(e8, e4));
                const Lanes earlier = _mm_add_epi16(_mm_add_epi16(Down<1>(lineAbove), Down<2>(twoAbove)),
                                                    _mm_add_epi16(outside, Times(e2, 5)));
                const Lanes latest = _mm_add_epi16(Times(e1, 7), Times(Down<1>(e1), 3));
                Lanes diffused = Over48(_mm_add_epi16(earlier, latest));
                if (!inner) {
                    const Lanes x = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(t)), lineOffsets);
                    const Lanes gathers = _mm_and_si128(_mm_cmpgt_epi16(x, _mm_set1_epi16(1)),
                                                        _mm_cmplt_epi16(x, _mm_set1_epi16(kWidth - 2)));
                    diffused = _mm_and_si128(diffused, gathers);
                }
                const Lanes value = _mm_add_epi16(pixels, diffused);
                const Lanes dots = _mm_and_si128(_mm_cmpgt_epi16(value, threshold), full);
                e8 = e7, e7 = e6, e6 = e5, e5 = e4, e4 = e3, e3 = e2, e2 = e1;
                e1 = _mm_sub_epi16(value, dots);
                // The dots as they are written; the errors go on from the dots themselves.
                const Lanes written = _mm_xor_si128(dots, flips);
                if (inner) {
                    PutLanes(written, out, t, kEveryLane);
                } else {
                    alignas(16) int16_t values[kLanes];
                    _mm_store_si128(reinterpret_cast<Lanes*>(values), written);
                    for (int k = 0; k < kLanes; ++k) {
                        const LONG x = t - kSkew * k;
                        if (k < count && x >= 0 && x < kWidth) out[k][t] = static_cast<BYTE>(values[k]);
                    }
                }
                // The last two lines are the boundary of the band below.
                const LONG x7 = t - kRamp, x6 = x7 + kSkew;
                if (x7 >= 0) below.above[kMargin + x7] = static_cast<int16_t>(_mm_extract_epi16(e1, 7));
                if (x6 >= 0 && x6 < kWidth) below.twoAbove[kMargin + x6] = static_cast<int16_t>(_mm_extract_epi16(e1, 6));
            }
            done[band].steps.store(to, std::memory_order_release);
        }
    };
    // Every taker works its band to the end before taking the next, so the lowest band under way
    // always has its band above finished and can go on.
    ForParts(8, 1, [&](size_t, size_t) {
        for (LONG band; (band = nextBand.fetch_add(1)) < kBands;) diffuseBand(band);
    });
}

}  // namespace render
