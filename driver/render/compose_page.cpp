// Plane separation: one drawn page becomes the byte planes its place in the card asks for
// (colour, resin black, security erase, UV, print area), or one file-error record.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "composition.h"
#include "hooks.h"
#include "pdev.h"
#include "tables.h"

namespace render {

namespace {

using jobstream::JR_AREA_PLANE;
using jobstream::JR_ERASE_PLANE;
using jobstream::JR_FILE_ERROR;
using jobstream::JR_PLANE_1;
using jobstream::JR_PLANE_2;
using jobstream::JR_PLANE_3;
using jobstream::JR_PLANE_K;
using jobstream::JR_SETTING_LIST;
using jobstream::JR_UV_PLANE;

// K and UV sources.
constexpr BYTE kFromText = 16;
constexpr BYTE kFromTextWithUnderlay = 17;
constexpr BYTE kFromAll = 32;
constexpr BYTE kFromAllKeepColour = 33;
constexpr BYTE kSplitPage = 64;
constexpr BYTE kUvFromText = 17;
constexpr BYTE kUvFromImages = 18;
constexpr BYTE kUvFromBoth = 19;

// Surface layers.
constexpr int kBlackTextLayer = 1;
constexpr int kUnderTextLayer = 2;
constexpr int kUvTextLayer = 4;

struct PageCaseRow {
    bool colour;
    bool black;
    bool uv;
    bool area;  // on the main page of a group only
};
// Page cases 0..7: which planes a page supplies. Cases 2 and 6 take K from the luminance, and
// 2 and 3 are also the split K and UV pages; the erase plane goes with the K plane.
const PageCaseRow kPageCases[8] = {
    {false, false, false, false}, {true, false, false, true}, {false, true, false, true}, {false, false, true, false},
    {true, true, false, true},    {true, false, true, true},  {false, true, true, true},  {true, true, true, true},
};

enum class PageKind { Main, BlackPage, UvPage };

bool KSplit(const settings::SideSettings& side)
{
    return (side.mode == 3 || side.mode == 19) && side.k_mode == kSplitPage;
}
bool UvSplit(const settings::SideSettings& side)
{
    return (side.mode == 17 || side.mode == 18 || side.mode == 19) && side.uv_mode == kSplitPage;
}

int MainPageCase(const settings::SideSettings& side)
{
    const bool k = KSplit(side), uv = UvSplit(side);
    switch (side.mode) {
    case 1: return 1;
    case 2: return 2;
    case 3: return k ? 1 : 4;
    case 17: return uv ? 1 : 5;
    case 18: return uv ? 2 : 6;
    case 19: return k && uv ? 1 : uv ? 4 : k ? 5 : 7;
    default: return 0;
    }
}

struct PagePlace {
    int sideNumber;  // 1 front, 2 back
    PageKind kind;
    int pageCase;
};

// The page's place in its card: one-sided printing has the front group only; every other
// printing side value prints both groups.
PagePlace PlaceOf(const settings::CardDevMode& dm, LONG pageNumber)
{
    const int front = jobstream::SideGroupSize(dm.sideA.mode, dm.sideA.k_mode, dm.sideA.uv_mode);
    const int back = dm.side == 16 ? 0 : jobstream::SideGroupSize(dm.sideB.mode, dm.sideB.k_mode, dm.sideB.uv_mode);
    const int64_t total = front + back;
    const int position = static_cast<int>(((int64_t{pageNumber} - 1) % total + total) % total) + 1;

    PagePlace place;
    place.sideNumber = position <= front ? 1 : 2;
    const settings::SideSettings& side = place.sideNumber == 1 ? dm.sideA : dm.sideB;
    const int inGroup = place.sideNumber == 1 ? position : position - front;
    if (inGroup == 1)
        place.kind = PageKind::Main;
    else if (inGroup == 2 && KSplit(side))
        place.kind = PageKind::BlackPage;
    else
        place.kind = PageKind::UvPage;
    place.pageCase = place.kind == PageKind::Main ? MainPageCase(side) : place.kind == PageKind::BlackPage ? 2 : 3;
    return place;
}

// Page rows in parts: every page row lands on its own plane bytes.
constexpr size_t kRowGrain = 16;
// Plane bytes in parts.
constexpr size_t kByteGrain = 64 * 1024;

// The eight working planes of one page. The sets are kept between pages (a card's pages need
// about 22 MB of them each, and fresh memory costs its page faults again every page) until the
// surfaces go; every page fills what it reads before reading it.
class WorkPlanes {
public:
    enum Name { Red, Green, Blue, Black, Erase, Uv, Area, Scratch, kCount };
    using Set = std::array<std::unique_ptr<BYTE[]>, kCount>;

    ~WorkPlanes()
    {
        if (!planes_[0]) return;
        std::lock_guard<std::mutex> hold(PoolLock());
        Pool().push_back(std::move(planes_));
    }
    bool Allocate()
    {
        {
            std::lock_guard<std::mutex> hold(PoolLock());
            if (!Pool().empty()) {
                planes_ = std::move(Pool().back());
                Pool().pop_back();
                return true;
            }
        }
        for (auto& plane : planes_) {
            plane.reset(new (std::nothrow) BYTE[kPlaneBytes]);
            if (!plane) {
                planes_ = Set();
                return false;
            }
        }
        return true;
    }
    BYTE* operator[](Name name) const { return planes_[name].get(); }
    // Zero-filled, as every plane but the three channels starts; in parts, as the other passes
    // over a plane.
    BYTE* Cleared(Name name) const
    {
        BYTE* plane = planes_[name].get();
        ForParts(kPlaneBytes, kByteGrain, [plane](size_t first, size_t end) { std::memset(plane + first, 0, end - first); });
        return plane;
    }
    static void ReleaseKept()
    {
        std::vector<Set> kept;
        std::lock_guard<std::mutex> hold(PoolLock());
        kept.swap(Pool());
    }

private:
    static std::mutex& PoolLock()
    {
        static std::mutex lock;
        return lock;
    }
    // An object of the module, not of the heap: the driver may be unloaded and loaded again.
    static std::vector<Set>& Pool()
    {
        static std::vector<Set> pool;
        return pool;
    }

    Set planes_;
};

// The surface as the separation reads it: layer k, row i, column j, three bytes per pixel.
struct SurfaceView {
    const BYTE* bits;
    LONG stride;
    LONG layerHeight;
    LONG rows;     // page rows copied
    LONG columns;  // page columns copied
    bool portrait;
    const RowSpan* drawn;  // the drawn rows of each layer; layers 1..4 are white elsewhere

    // The page rows of a text layer that can hold anything but white.
    RowSpan Drawn(int layer) const
    {
        return {std::clamp<LONG>(drawn[layer].top, 0, rows), std::clamp<LONG>(drawn[layer].bottom, 0, rows)};
    }

    const BYTE* Pixel(int layer, LONG i, LONG j) const
    {
        return bits + (static_cast<size_t>(layer) * layerHeight + i) * stride + static_cast<size_t>(j) * 3;
    }
    // Landscape pages are the plane; portrait pages are turned by 90 degrees into it.
    size_t Index(LONG i, LONG j) const
    {
        return portrait ? static_cast<size_t>(i) + static_cast<size_t>(kPlaneRows - 1 - j) * kPlaneColumns
                        : static_cast<size_t>(j) + static_cast<size_t>(i) * kPlaneColumns;
    }    // Along a page row the plane index moves by one byte (landscape) or up one plane row.
    ptrdiff_t Step() const { return portrait ? -static_cast<ptrdiff_t>(kPlaneColumns) : 1; }
    bool CoversPlane() const { return static_cast<size_t>(rows) * static_cast<size_t>(columns) == kPlaneBytes; }
};

bool IsBlack(const BYTE* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }
bool IsWhite(const BYTE* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

// Every x86-64 processor of the last fifteen years has SSSE3's byte shuffle, which splits 16
// pixels into their channels in a few instructions; the plain loops stay for any other.
bool HasByteShuffle()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// Byte k of each 16-pixel run's channel c comes from byte 3k + c of the run's 48 bytes, which
// lie in three 16-byte loads: one shuffle per load, the three joined.
struct ChannelShuffles {
    __m128i from[3][3];  // [channel][load]
};

__attribute__((target("ssse3"))) ChannelShuffles MakeChannelShuffles()
{
    ChannelShuffles shuffles;
    for (int c = 0; c < 3; ++c)
        for (int load = 0; load < 3; ++load) {
            alignas(16) signed char picks[16];
            for (int k = 0; k < 16; ++k) {
                const int at = 3 * k + c - 16 * load;
                picks[k] = static_cast<signed char>(at >= 0 && at < 16 ? at : -1);
            }
            shuffles.from[c][load] = _mm_load_si128(reinterpret_cast<const __m128i*>(picks));
        }
    return shuffles;
}

__attribute__((target("ssse3"))) inline __m128i TakeChannel(const ChannelShuffles& s, int c, __m128i a, __m128i b,
                                                            __m128i d)
{
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, s.from[c][0]), _mm_shuffle_epi8(b, s.from[c][1])),
                        _mm_shuffle_epi8(d, s.from[c][2]));
}

// Calls body(j, first, second, third) for each 16-pixel run of pixels [0, count), a channel per
// vector; returns the pixels done (a multiple of 16), the caller does the rest.
template <typename Body>
__attribute__((target("ssse3"))) LONG ForChannelRuns16(const BYTE* from, LONG count, const Body& body)
{
    static const ChannelShuffles shuffles = MakeChannelShuffles();
    LONG j = 0;
    for (; j + 16 <= count; j += 16) {
        const BYTE* p = from + 3 * j;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        body(j, TakeChannel(shuffles, 0, a, b, d), TakeChannel(shuffles, 1, a, b, d), TakeChannel(shuffles, 2, a, b, d));
    }
    return j;
}

// Pixels [0, count) of a run split into three channel runs.
LONG SplitChannels16(const BYTE* from, BYTE* first, BYTE* second, BYTE* third, LONG count)
{
    return ForChannelRuns16(from, count, [&](LONG j, __m128i c0, __m128i c1, __m128i c2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first + j), c0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + j), c1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(third + j), c2);
    });
}

// The luminance (30 a + 59 b + 11 c) / 100 of pixels [0, count) with straight curves, 250 and
// above taken as white. The quotient of a sum up to 25500 by 100 is exactly the sum times 5243
// over 2^19.
LONG StraightLuminance16(const BYTE* from, BYTE* to, LONG count)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i w0 = _mm_set1_epi16(30), w1 = _mm_set1_epi16(59), w2 = _mm_set1_epi16(11);
    const __m128i reciprocal = _mm_set1_epi16(5243);
    const __m128i nearWhite = _mm_set1_epi8(static_cast<char>(250));
    const auto quotient = [&](__m128i c0, __m128i c1, __m128i c2) {
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c0, w0), _mm_mullo_epi16(c1, w1)),
                                          _mm_mullo_epi16(c2, w2));
        return _mm_srli_epi16(_mm_mulhi_epu16(sum, reciprocal), 3);
    };
    return ForChannelRuns16(from, count, [&](LONG j, __m128i c0, __m128i c1, __m128i c2) {
        const __m128i low = quotient(_mm_unpacklo_epi8(c0, zero), _mm_unpacklo_epi8(c1, zero), _mm_unpacklo_epi8(c2, zero));
        const __m128i high = quotient(_mm_unpackhi_epi8(c0, zero), _mm_unpackhi_epi8(c1, zero), _mm_unpackhi_epi8(c2, zero));
        const __m128i value = _mm_packus_epi16(low, high);
        const __m128i white = _mm_cmpeq_epi8(_mm_max_epu8(value, nearWhite), value);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j), _mm_or_si128(value, white));
    });
}

// AVX-512 with the byte permutes (VBMI): a 256-entry byte table is two two-register permutes and
// a blend, which lets curved channels go 64 pixels at a time as well.
bool HasBytePermutes()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return has;
}

#define QV_BYTE_PERMUTES __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Byte k of channel c of a 64-pixel run is byte 3k + c of its 192: the first two loads give
// those below 128 (`pair`), the third the rest (`third`, where `fromThird` is set).
struct ChannelPicks {
    __m512i pair[3];
    __m512i third[3];
    __mmask64 fromThird[3];
};

QV_BYTE_PERMUTES ChannelPicks MakeChannelPicks()
{
    ChannelPicks picks;
    for (int c = 0; c < 3; ++c) {
        alignas(64) BYTE pair[64], third[64];
        __mmask64 fromThird = 0;
        for (int k = 0; k < 64; ++k) {
            const int at = 3 * k + c;
            pair[k] = static_cast<BYTE>(at & 127);
            third[k] = static_cast<BYTE>(at & 63);
            if (at >= 128) fromThird |= __mmask64{1} << k;
        }
        picks.pair[c] = _mm512_load_si512(pair);
        picks.third[c] = _mm512_load_si512(third);
        picks.fromThird[c] = fromThird;
    }
    return picks;
}

// A 256-byte table in four registers, looked up by every byte of `v`.
QV_BYTE_PERMUTES inline __m512i LookUp(const __m512i (&table)[4], __m512i v)
{
    const __m512i low = _mm512_permutex2var_epi8(table[0], v, table[1]);
    const __m512i high = _mm512_permutex2var_epi8(table[2], v, table[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

// The luminance of pixels [0, count) through the dither curves, as StraightLuminance16 makes it
// of straight ones; returns the pixels done (a multiple of 64), the caller does the rest.
QV_BYTE_PERMUTES LONG CurvedLuminance64(const BYTE* from, BYTE* to, LONG count, const BYTE (&curves)[3][256])
{
    static const ChannelPicks picks = MakeChannelPicks();
    __m512i tables[3][4];
    for (int c = 0; c < 3; ++c)
        for (int q = 0; q < 4; ++q) tables[c][q] = _mm512_loadu_si512(curves[c] + 64 * q);
    const __m512i weights[3] = {_mm512_set1_epi16(30), _mm512_set1_epi16(59), _mm512_set1_epi16(11)};
    const __m512i reciprocal = _mm512_set1_epi16(5243);
    const __m512i nearWhite = _mm512_set1_epi8(static_cast<char>(250)), white = _mm512_set1_epi8(static_cast<char>(255));
    LONG j = 0;
    for (; j + 64 <= count; j += 64) {
        const BYTE* p = from + 3 * j;
        const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64), d = _mm512_loadu_si512(p + 128);
        __m512i curved[3];
        for (int c = 0; c < 3; ++c) {
            const __m512i channel =
                _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, picks.pair[c], b), picks.fromThird[c], picks.third[c], d);
            curved[c] = LookUp(tables[c], channel);
        }
        // The quotient by 100 of a weighted sum up to 25500 is the sum times 5243 over 2^19. The
        // bytes widen to words lane by lane and the packing puts them back in their order.
        const __m512i zero = _mm512_setzero_si512();
        __m512i low = zero, high = zero;
        for (int c = 0; c < 3; ++c) {
            low = _mm512_add_epi16(low, _mm512_mullo_epi16(_mm512_unpacklo_epi8(curved[c], zero), weights[c]));
            high = _mm512_add_epi16(high, _mm512_mullo_epi16(_mm512_unpackhi_epi8(curved[c], zero), weights[c]));
        }
        const __m512i value = _mm512_packus_epi16(_mm512_srli_epi16(_mm512_mulhi_epu16(low, reciprocal), 3),
                                                  _mm512_srli_epi16(_mm512_mulhi_epu16(high, reciprocal), 3));
        _mm512_storeu_si512(to + j, _mm512_mask_blend_epi8(_mm512_cmpge_epu8_mask(value, nearWhite), value, white));
    }
    return j;
}

// Walks page rows [first, end) of a layer as runs of pixels, calling run(pixel, plane index,
// count). A portrait page row goes down a plane column, so a whole row touches a cache line of
// every plane row; in blocks of columns, the plane lines one block touches stay in the cache
// while the rows below fill the rest of their bytes.
template <typename Run>
void ForRowRuns(const SurfaceView& view, int layer, LONG first, LONG end, const Run& run)
{
    constexpr LONG kColumnBlock = 64;
    const LONG columns = view.columns;
    const LONG block = view.portrait ? kColumnBlock : columns;
    for (LONG from = 0; from < columns; from += block) {
        const LONG count = std::min(block, columns - from);
        for (LONG i = first; i < end; ++i) run(view.Pixel(layer, i, from), view.Index(i, from), count);
    }
}

// Page rows [first, end) split into the three channel planes.
void CopyRows(const SurfaceView& view, const WorkPlanes& w, LONG first, LONG end)
{
    BYTE *red = w[WorkPlanes::Red], *green = w[WorkPlanes::Green], *blue = w[WorkPlanes::Blue];
    const ptrdiff_t step = view.Step();
    ForRowRuns(view, 0, first, end,
               [&](const BYTE* p, size_t index, LONG count) {
                   if (step == 1) {
                       // A landscape row is a plane row: the surface and the planes never
                       // overlap, which lets the compiler move whole vectors of pixels.
                       const BYTE* __restrict from = p;
                       BYTE* __restrict r = red + index;
                       BYTE* __restrict g = green + index;
                       BYTE* __restrict b = blue + index;
                       const LONG done = HasByteShuffle() ? SplitChannels16(from, r, g, b, count) : 0;
                       for (LONG j = done; j < count; ++j) {
                           r[j] = from[3 * j];
                           g[j] = from[3 * j + 1];
                           b[j] = from[3 * j + 2];
                       }
                       return;
                   }
                   ptrdiff_t at = static_cast<ptrdiff_t>(index);
                   for (LONG j = 0; j < count; ++j, p += 3, at += step) {
                       red[at] = p[0];
                       green[at] = p[1];
                       blue[at] = p[2];
                   }
               });
}

void CopyPage(const SurfaceView& view, const WorkPlanes& w)
{
    ForParts(static_cast<size_t>(view.rows), kRowGrain, [&](size_t first, size_t end) {
        CopyRows(view, w, static_cast<LONG>(first), static_cast<LONG>(end));
    });
}

// Runs `row` for every page row from `top` to `bottom` (none when empty), rows in parts.
template <typename Row>
void ForRows(LONG top, LONG bottom, const Row& row)
{
    if (top >= bottom) return;
    ForParts(static_cast<size_t>(bottom - top), kRowGrain, [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i)
            row(top + static_cast<LONG>(i));
    });
}

void ExtractBlack(BYTE source, const SurfaceView& view, const WorkPlanes& w)
{
    BYTE *red = w[WorkPlanes::Red], *green = w[WorkPlanes::Green], *blue = w[WorkPlanes::Blue];
    BYTE* black = w[WorkPlanes::Black];
    switch (source) {
    case kFromText:
    case kFromTextWithUnderlay: {
        const bool removeColour = source == kFromText;
        // Only black text makes K, and it lies on the text layer's drawn rows. Rows go in parts:
        // each row owns its own plane bytes, and the whole pass is on the page's path.
        const RowSpan text = view.Drawn(kBlackTextLayer);
        ForRows(text.top, text.bottom, [&](LONG i) {
            const LONG columns = view.columns;
            const BYTE* p = view.Pixel(kBlackTextLayer, i, 0);
            for (LONG j = 0; j < columns; ++j, p += 3) {
                if (!IsBlack(p)) continue;
                const size_t k = view.Index(i, j);
                if (red[k] != 0 || green[k] != 0 || blue[k] != 0) continue;
                black[k] = 255;
                if (removeColour) red[k] = green[k] = blue[k] = 255;
            }
        });
        if (removeColour) break;
        // The colour that was under the black text is printed under the K; white is left alone.
        const RowSpan under = view.Drawn(kUnderTextLayer);
        ForRows(std::max(text.top, under.top), std::min(text.bottom, under.bottom), [&](LONG i) {
            const LONG columns = view.columns;
            const BYTE* p = view.Pixel(kUnderTextLayer, i, 0);
            for (LONG j = 0; j < columns; ++j, p += 3) {
                if (IsWhite(p)) continue;
                const size_t k = view.Index(i, j);
                if (black[k] != 255) continue;
                red[k] = p[0];
                green[k] = p[1];
                blue[k] = p[2];
            }
        });
        break;
    }
    case kFromAll:
    case kFromAllKeepColour: {
        const bool removeColour = source == kFromAll;
        ForParts(kPlaneBytes, kByteGrain, [&](size_t first, size_t end) {
            for (size_t k = first; k < end; ++k) {
                if (red[k] != 0 || green[k] != 0 || blue[k] != 0) continue;
                black[k] = 255;
                if (removeColour) red[k] = green[k] = blue[k] = 255;
            }
        });
        break;
    }
    default: break;
    }
}

// The K plane of a page that takes its K from the luminance and prints no colour (page cases 2
// and 6): the dither curves and the luminance are taken from the surface's pixels straight away,
// as they would be from the copied and curved channels, which such a page never uses again.
void SplitBlack(const SurfaceView& view, const WorkPlanes& w, const settings::DitherSettings& dither)
{
    BYTE curves[3][256];
    bool used[3];
    DitherCurves(dither, curves, used);
    // The luminance of a pixel is (30 R + 59 G + 11 B) / 100 of the curved channels, 250 and
    // above taken as white: the weighted curves and the quotient of every possible sum as tables.
    constexpr int kWeights[3] = {30, 59, 11};
    constexpr int kMostSum = 100 * 255;
    std::vector<uint16_t> weighted(3 * 256);
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) weighted[static_cast<size_t>(256 * c + v)] = static_cast<uint16_t>(kWeights[c] * curves[c][v]);
    std::vector<BYTE> ofSum(kMostSum + 1);
    for (int sum = 0; sum <= kMostSum; ++sum) ofSum[static_cast<size_t>(sum)] = static_cast<BYTE>(sum / 100 >= 250 ? 255 : sum / 100);
    // The red channel's plane, which such a page leaves alone and the colour pages have in use
    // already: the scratch plane is never touched on a card without a security erase.
    BYTE* luminance = w[WorkPlanes::Red];
    // What the page does not cover is white, and white stays white through the curves.
    if (!view.CoversPlane()) std::memset(luminance, 255, kPlaneBytes);
    const ptrdiff_t step = view.Step();
    // Straight curves leave the luminance plain arithmetic, which goes 16 pixels at a time.
    const bool straight = !used[0] && !used[1] && !used[2] && HasByteShuffle();
    const bool permutes = !straight && HasBytePermutes();
    ForParts(static_cast<size_t>(view.rows), kRowGrain, [&](size_t first, size_t end) {
        // Tables, row length and plane held here: as far as the compiler knows, a byte store
        // could change any of them where they lie, which would be read again for every pixel.
        const uint16_t* const red = weighted.data();
        const uint16_t* const green = red + 256;
        const uint16_t* const blue = green + 256;
        const BYTE* const quotient = ofSum.data();
        BYTE* const plane = luminance;
        const ptrdiff_t along = step;
        ForRowRuns(view, 0, static_cast<LONG>(first), static_cast<LONG>(end),
                   [&](const BYTE* p, size_t index, LONG count) {
                       BYTE* to = plane + index;
                       LONG j = 0;
                       if (along == 1 && (straight || permutes)) {
                           j = straight ? StraightLuminance16(p, to, count) : CurvedLuminance64(p, to, count, curves);
                           p += 3 * j, to += j;
                       }
                       for (; j < count; ++j, p += 3, to += along)
                           *to = quotient[red[p[0]] + green[p[1]] + blue[p[2]]];
                   });
    });
    // The K plane prints a dot as 255: the dots are turned round as the diffusion writes them.
    ErrorDiffuse(luminance, w[WorkPlanes::Black], 255);
}

// Returns the overlay images' error (0 when none); `blank` tells whether the cleared plane was
// left as it was (no images asked for, no text drawn).
DWORD ExtractUv(BYTE source, const SurfaceView& view, const WorkPlanes& w, CardPdev& pdev, int sideNumber, bool& blank)
{
    settings::CardDevMode& dm = pdev.settingsPointer->devmode;
    BYTE* uv = w[WorkPlanes::Uv];
    DWORD imageError = 0;
    blank = source == kUvFromText && view.Drawn(kUvTextLayer).top >= view.Drawn(kUvTextLayer).bottom;
    if (source == kUvFromImages || source == kUvFromBoth)
        imageError = DrawUvImages(dm, pdev.pageOrientation, uv, kPlaneBytes, sideNumber);
    if (source == kUvFromText || source == kUvFromBoth) {
        const ptrdiff_t step = view.Step();
        // Rows of the layer not drawn on are white and mark nothing.
        const RowSpan text = view.Drawn(kUvTextLayer);
        const size_t textRows = static_cast<size_t>(std::max<LONG>(text.bottom - text.top, 0));
        ForParts(textRows, kRowGrain, [&](size_t first, size_t end) {
            const LONG columns = view.columns;
            for (LONG i = text.top + static_cast<LONG>(first); i < text.top + static_cast<LONG>(end); ++i) {
                const BYTE* p = view.Pixel(kUvTextLayer, i, 0);
                ptrdiff_t index = static_cast<ptrdiff_t>(view.Index(i, 0));
                if (step == 1) {
                    const BYTE* __restrict from = p;
                    BYTE* __restrict to = uv + index;
                    for (LONG j = 0; j < columns; ++j) {
                        const bool white = (from[3 * j] & from[3 * j + 1] & from[3 * j + 2]) == 255;
                        to[j] = white ? to[j] : 255;
                    }
                    continue;
                }
                for (LONG j = 0; j < columns; ++j, p += 3, index += step)
                    if (!IsWhite(p)) uv[index] = 255;
            }
        });
    }
    if (source == kSplitPage) {
        BYTE *red = w[WorkPlanes::Red], *green = w[WorkPlanes::Green], *blue = w[WorkPlanes::Blue];
        const DWORD key = sideNumber == 1 ? dm.sideA.backcolor : dm.sideB.backcolor;
        const BYTE keyRed = static_cast<BYTE>(key), keyGreen = static_cast<BYTE>(key >> 8),
                   keyBlue = static_cast<BYTE>(key >> 16);
        for (DWORD k = 0; k < kPlaneBytes; ++k) {
            if (red[k] == keyRed && green[k] == keyGreen && blue[k] == keyBlue) red[k] = green[k] = blue[k] = 0;
            uv[k] = Luminance(red[k], green[k], blue[k]);
        }
    }
    return imageError;
}

void WriteSettingList(CardPdev& pdev)
{
    jobstream::SettingEntry entries[jobstream::kMaxSettingEntries];
    const int count = BuildSettingList(*pdev.settingsPointer, entries);
    if (count > 0) WriteRecord(pdev, entries, static_cast<DWORD>(count * sizeof(entries[0])), JR_SETTING_LIST);
}

void CopyPath(WCHAR (&out)[260], const WCHAR* path)
{
    std::fill(std::begin(out), std::end(out), 0);
    if (path == nullptr) return;
    for (int k = 0; k < 259 && path[k] != 0; ++k) out[k] = path[k];
}

void WriteFileError(CardPdev& pdev, DWORD imageError, DWORD tableError)
{
    settings::CardDevMode& dm = pdev.settingsPointer->devmode;
    dm.fileErrorLatch = 1;
    jobstream::FileErrorPayload payload = {};
    if (imageError != 0) {
        payload.code = imageError;
        if (dm.failingImage < settings::kUvImages) CopyPath(payload.path, dm.uv.image[dm.failingImage].file);
    } else {
        payload.code = tableError;
        if (dm.lut.index >= 0 && dm.lut.index < settings::kLutEntries) CopyPath(payload.path, dm.lut.file[dm.lut.index]);
    }
    WriteRecord(pdev, &payload, sizeof(payload), JR_FILE_ERROR);
}

// Whether a side is turned by 180 degrees: the back of a landscape card reads its rotate setting
// the other way round (0 turns it).
bool SideTurned(const settings::CardDevMode& dm, LONG orientation, int sideNumber)
{
    if (sideNumber == 1) return dm.sideA.rotate == 1;
    return orientation == DMORIENT_PORTRAIT ? dm.sideB.rotate == 1 : dm.sideB.rotate == 0;
}

}  // namespace

void SeparatePlanes(CardPdev& pdev)
{
    if (pdev.outputSuppressed) return;
    settings::CardDevMode& dm = pdev.settingsPointer->devmode;
    if (dm.side == 0) {
        // With printing off a page carries its settings only for the magnetic encoder.
        if (dm.magnetic != 0) WriteSettingList(pdev);
        return;
    }
    if (settings::PaperIndexOfCode(dm.cardCodeMirror) < 0) return;
    if (dm.fileErrorLatch == 1) return;
    if (pdev.bandIndex < 0 || pdev.bandIndex >= pdev.bandCount || pdev.bandBits == nullptr) return;

    WorkPlanes w;
    if (!w.Allocate()) return;

    const PagePlace place = PlaceOf(dm, pdev.pageNumber);
    const PageCaseRow& pageCase = kPageCases[place.pageCase];
    const settings::SideSettings& side = place.sideNumber == 1 ? dm.sideA : dm.sideB;
    const bool portrait = pdev.pageOrientation == DMORIENT_PORTRAIT;

    // Only what both the page and the surface hold is read, and only what the plane can take.
    const BandEntry& band = pdev.bands[pdev.bandIndex];
    SurfaceView view;
    view.bits = pdev.bandBits;
    view.stride = band.stride;
    view.layerHeight = pdev.bandHeight;
    view.portrait = portrait;
    view.drawn = pdev.layerRows;
    view.rows = std::clamp<LONG>(std::min(band.pageHeight, pdev.bandHeight), 0, portrait ? kPlaneColumns : kPlaneRows);
    view.columns = std::clamp<LONG>(std::min({band.pageWidth, pdev.bandWidth, band.stride / 3}), 0,
                                    portrait ? kPlaneRows : kPlaneColumns);
    const bool splitBlack = place.pageCase == 2 || place.pageCase == 6;
    // A landscape page row is a plane row. When the page covers the plane and takes no K from its
    // colour, each part of the pass to ink copies its own rows out of the surface first (and
    // clears its rows of the UV plane), so that they go to ink while in the cache rather than
    // through the memory twice more.
    static_assert(kPlaneRows % 2 == 0, "a turned side's halves are whole plane rows");
    const bool inOneGo = pageCase.colour && !pageCase.black && !portrait && view.CoversPlane();
    if (!splitBlack && !inOneGo) {
        // What the page does not cover is white.
        if (!view.CoversPlane())
            for (WorkPlanes::Name channel : {WorkPlanes::Red, WorkPlanes::Green, WorkPlanes::Blue})
                std::memset(w[channel], 255, kPlaneBytes);
        CopyPage(view, w);
    }

    if (pageCase.black) {
        if (splitBlack) {
            SplitBlack(view, w, dm.dither);  // the diffusion writes every byte of the plane
        } else {
            w.Cleared(WorkPlanes::Black);
            ExtractBlack(side.k_mode, view, w);
        }
    }
    DWORD imageError = 0;
    bool uvBlank = false;
    const auto extractUv = [&] {
        imageError = ExtractUv(place.pageCase == 3 ? kSplitPage : side.uv_mode, view, w, pdev, place.sideNumber, uvBlank);
    };
    if (pageCase.uv && !inOneGo) {
        w.Cleared(WorkPlanes::Uv);
        extractUv();
    }

    WriteSettingList(pdev);

    const bool turned = SideTurned(dm, pdev.pageOrientation, place.sideNumber);
    BYTE *red = w[WorkPlanes::Red], *green = w[WorkPlanes::Green], *blue = w[WorkPlanes::Blue];
    BYTE* black = w[WorkPlanes::Black];
    bool blackPrinted = false;
    if (pageCase.colour || pageCase.black) {
        // Only the planes the page prints are worked on: the others are never written.
        std::vector<BYTE*> printed;
        if (pageCase.colour) printed = {blue, green, red};
        if (pageCase.black) printed.push_back(black);
        DWORD tableError = 0;
        std::shared_ptr<const LutTable> table;
        if (dm.lut.flag == 1 && dm.lut.index != -1) tableError = OpenLookUpTable(dm.lut, table);
        std::function<void(size_t, size_t)> copy;
        if (inOneGo)
            copy = [&](size_t first, size_t end) {
                CopyRows(view, w, static_cast<LONG>(first / kPlaneColumns), static_cast<LONG>(end / kPlaneColumns));
                if (pageCase.uv) std::memset(w[WorkPlanes::Uv] + first, 0, end - first);
            };
        FinishPrinted(dm.color, pageCase.colour ? red : nullptr, pageCase.colour ? green : nullptr,
                      pageCase.colour ? blue : nullptr, pageCase.black ? black : nullptr, table.get(), turned, copy,
                      inOneGo ? kPlaneColumns : 1);
        // The UV marks come from the surface's own layers and files, never from the colour.
        if (inOneGo && pageCase.uv) extractUv();
        if (dm.area.flag == 1)
            for (BYTE* plane : printed) ApplyAreaMasks(dm.area, plane, kPlaneBytes, AreaMode::Clear, place.sideNumber);
        if (imageError != 0 || tableError != 0) {
            WriteFileError(pdev, imageError, tableError);
            return;
        }
        if (pageCase.colour &&
            (IsNonEmpty(blue, kPlaneBytes) || IsNonEmpty(green, kPlaneBytes) || IsNonEmpty(red, kPlaneBytes))) {
            WriteRecord(pdev, blue, kPlaneBytes, JR_PLANE_1);
            WriteRecord(pdev, green, kPlaneBytes, JR_PLANE_2);
            WriteRecord(pdev, red, kPlaneBytes, JR_PLANE_3);
        }
        if (pageCase.black && IsNonEmpty(black, kPlaneBytes)) {
            WriteRecord(pdev, black, kPlaneBytes, JR_PLANE_K);
            blackPrinted = true;
        }
    }

    // The security erase follows the printed black; an empty K plane takes the erase with it.
    if (blackPrinted && side.ksec == 1) {
        BYTE* erase = w.Cleared(WorkPlanes::Erase);
        BYTE* scratch = w[WorkPlanes::Scratch];
        BuildErasePattern(erase, black, kPlaneBytes, portrait ? EraseDirection::Portrait : EraseDirection::Landscape);
        AddErasePatternFile(erase, scratch, kPlaneBytes);
        if (IsNonEmpty(erase, kPlaneBytes)) WriteRecord(pdev, erase, kPlaneBytes, JR_ERASE_PLANE);
    }

    if (pageCase.uv) {
        BYTE* uv = w[WorkPlanes::Uv];
        if (turned && !uvBlank) TurnPlane(uv, kPlaneBytes);  // a blank plane is its own turn
        if (dm.area.flag == 1) ApplyAreaMasks(dm.area, uv, kPlaneBytes, AreaMode::Clear, place.sideNumber);
        BYTE position = place.sideNumber == 1 ? dm.sideA.position : dm.sideB.position;
        if (turned) position = position == 0 ? 0 : position == 1 ? 2 : 1;
        WriteRecord(pdev, uv, kPlaneBytes, JR_UV_PLANE, jobstream::UvPlaneValue(dm.uv.print, position));
    }

    if (place.kind == PageKind::Main && pageCase.area && dm.area.flag == 1) {
        BYTE* area = w.Cleared(WorkPlanes::Area);
        ApplyAreaMasks(dm.area, area, kPlaneBytes, AreaMode::Fill, place.sideNumber);
        if (IsNonEmpty(area, kPlaneBytes)) WriteRecord(pdev, area, kPlaneBytes, JR_AREA_PLANE);
    }
}

void ReleaseWorkPlanes() { WorkPlanes::ReleaseKept(); }

int PageCaseOf(const settings::CardDevMode& dm, LONG pageNumber, int* sideNumber)
{
    const PagePlace place = PlaceOf(dm, pageNumber);
    if (sideNumber != nullptr) *sideNumber = place.sideNumber;
    return place.pageCase;
}

}  // namespace render
