// Drawing a card page through the graphics driver's hooks as an application does: a text-heavy
// page (many DrvTextOut calls, black ones through the layered path) and a full-page photo
// (StretchDIBits). Each is reported per page and as a ratio ("x_copy") to one plain copy of the
// page's bytes measured in the same run, the memory-bandwidth floor of touching the page once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "printer_fixture.h"
#include "qvgdihost.h"
#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"

namespace {

constexpr char16_t kPrinter[] = u"QV-4100 Card Printer";

struct CardPage {
    qvtest::TempSysRoot root;
    QvDriverHost host;
    bool ready = false;

    CardPage()
    {
        qvtest::TestPrinter printer;
        printer.name = kPrinter;
        ready = qvtest::AddTestPrinter(printer) && host.Load(qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25GD.dll")) &&
                host.Enable(kPrinter);
    }
    ~CardPage() { host.Disable(); }
    size_t PageBytes() const
    {
        const SURFOBJ* s = host.Surface();
        return static_cast<size_t>(s->lDelta) * static_cast<size_t>(s->sizlBitmap.cy / 5);
    }
};

// Seconds for one plain copy of `bytes` (the best of several).
double CopySeconds(size_t bytes)
{
    std::vector<BYTE> from(bytes, 0x5A), to(bytes);
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
        auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void ReportAgainstCopy(benchmark::State& state, size_t pageBytes)
{
    // Iteration time over the copy's time: a counter inverted from a rate of copies per second.
    state.counters["x_copy"] = benchmark::Counter(
        CopySeconds(pageBytes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

LOGFONTW Font(LONG height, const std::u16string& face)
{
    LOGFONTW font = {};
    font.lfHeight = height;
    font.lfWeight = FW_NORMAL;
    std::copy(face.begin(), face.end(), reinterpret_cast<char16_t*>(font.lfFaceName));
    return font;
}

void BM_TextPage(benchmark::State& state)
{
    CardPage page;
    if (!page.ready) return state.SkipWithError("printer set-up");
    const LOGFONTW latin = Font(-36, u"Arial"), japanese = Font(-36, u"ＭＳ ゴシック");
    constexpr int kLines = 30, kColumns = 4;
    for (auto _ : state) {
        for (int line = 0; line < kLines; ++line)
            for (int column = 0; column < kColumns; ++column) {
                const bool black = (line + column) % 2 == 0;
                const LONG x = 20 + column * 500, y = 20 + line * 42;
                if (!page.host.TextOut(x, y, column % 2 ? u"会員番号 012345" : u"Card 0123-4567",
                                       column % 2 ? japanese : latin, black ? RGB(0, 0, 0) : RGB(0, 0, 160)))
                    return state.SkipWithError("text");
            }
    }
    state.counters["calls"] = kLines * kColumns;
    ReportAgainstCopy(state, page.PageBytes());
}
BENCHMARK(BM_TextPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PhotoPage(benchmark::State& state)
{
    CardPage page;
    if (!page.ready) return state.SkipWithError("printer set-up");
    // A 300 dpi photo of the whole card, stretched to the page.
    constexpr LONG kWidth = 1016, kHeight = 648;
    const LONG stride = (kWidth * 3 + 3) & ~3;
    std::vector<BYTE> photo(static_cast<size_t>(stride) * kHeight);
    for (LONG y = 0; y < kHeight; ++y)
        for (LONG x = 0; x < kWidth; ++x) {
            BYTE* p = &photo[static_cast<size_t>(y) * stride + x * 3];
            p[0] = BYTE(x / 4), p[1] = BYTE(y / 3), p[2] = BYTE((x + y) / 7);
        }
    const SURFOBJ* surface = page.host.Surface();
    const RECTL target = {0, 0, surface->sizlBitmap.cx, surface->sizlBitmap.cy / 5};
    for (auto _ : state)
        if (!page.host.StretchDIBits(target, {0, 0, kWidth, kHeight}, kWidth, kHeight, photo.data()))
            return state.SkipWithError("stretch");
    ReportAgainstCopy(state, page.PageBytes());
}
BENCHMARK(BM_PhotoPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
