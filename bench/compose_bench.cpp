// Page composition of the graphics driver: one 600 dpi two-sided YMCK+UV card (each side a main
// page with a binary look-up table and a K page made by error diffusion) rendered into the
// spooler, reported per card side, beside a plain copy of the bytes one card side sends, so the
// pipeline's cost reads as a ratio to the memory-bandwidth floor.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "printer_fixture.h"
#include "qvgdihost.h"
#include "qvplat/sysroot.h"
#include "qvspooljobs.h"
#include "ratio_report.h"
#include "settings.h"
#include "sysroot_fixture.h"
#include "winspool.h"

namespace {

constexpr char16_t kPrinter[] = u"QV-4100 Card Printer";
constexpr char16_t kTable[] = u"C:\\luts\\card.lut";
constexpr int kPagesPerCard = 4;  // front main, front K, back main, back K
constexpr int kSidesPerCard = 2;

bool WriteBinaryTable()
{
    std::vector<BYTE> file(16 + 256u * 256u * 256u * 3u, 0);
    std::memcpy(file.data(), "LUT24\0", 6);
    for (size_t k = 16; k < file.size(); ++k) file[k] = BYTE(k * 7);
    CreateDirectoryW(u"C:\\luts", nullptr);
    HANDLE out = CreateFileW(kTable, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(out, file.data(), DWORD(file.size()), &written, nullptr) && written == file.size();
    CloseHandle(out);
    return ok;
}

bool StoreSettings(settings::WorkingCopy& copy)
{
    HANDLE printer = nullptr;
    std::u16string name = kPrinter;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(name.data(), &printer, &defaults)) return false;
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    bool ok = GetPrinterW(printer, 2, info.data(), needed, &needed);
    if (ok) {
        reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode = &copy.devmode.dm;
        ok = SetPrinterW(printer, 2, info.data(), 0) &&
             SetPrinterDataW(printer, const_cast<LPWSTR>(u"Private DevMode"), REG_BINARY,
                             reinterpret_cast<LPBYTE>(&copy.priv), sizeof(copy.priv)) == ERROR_SUCCESS;
    }
    ClosePrinter(printer);
    return ok;
}

// A photo-like page: a colour ramp over the whole card, with black text on it. The application
// holds its photo decoded, as a photo application does, and copies it onto each page, so that
// what is timed is the driver's work rather than the ramp's arithmetic.
class PageImage {
public:
    void Draw(SURFOBJ* surface)
    {
        BYTE* bits = static_cast<BYTE*>(surface->pvBits);
        const LONG height = surface->sizlBitmap.cy / 5, width = surface->sizlBitmap.cx;
        const size_t rowBytes = size_t(width) * 3;
        if (photo_.size() != size_t(height) * rowBytes) {
            photo_.resize(size_t(height) * rowBytes);
            for (LONG i = 0; i < height; ++i) {
                BYTE* row = photo_.data() + size_t(i) * rowBytes;
                for (LONG j = 0; j < width; ++j) {
                    row[3 * j] = BYTE(j / 9);
                    row[3 * j + 1] = BYTE(i / 6);
                    row[3 * j + 2] = BYTE((i + j) / 14);
                }
            }
        }
        for (LONG i = 0; i < height; ++i)
            std::memcpy(bits + size_t(i) * surface->lDelta, photo_.data() + size_t(i) * rowBytes, rowBytes);
        for (int layer : {0, 1})
            for (LONG i = 300; i < 340; ++i)
                std::memset(bits + (size_t(layer) * height + i) * surface->lDelta + 300, 0, 3000);
    }

private:
    std::vector<BYTE> photo_;
};

struct CardPrinter {
    qvtest::TempSysRoot root;
    QvDriverHost host;
    PageImage page;
    bool ready = false;

    CardPrinter()
    {
        qvtest::TestPrinter printer;
        printer.name = kPrinter;
        if (!qvtest::AddTestPrinter(printer) || !WriteBinaryTable()) return;
        settings::WorkingCopy copy = {};
        settings::BuildDefaults(&copy, nullptr, kPrinter);
        copy.devmode.side = 32;
        for (settings::SideSettings* side : {&copy.devmode.sideA, &copy.devmode.sideB}) {
            side->mode = 19;     // YMCK+UV
            side->k_mode = 64;   // K page by error diffusion
            side->uv_mode = 17;  // UV from text
        }
        copy.devmode.lut.flag = 1;
        copy.devmode.lut.index = 0;
        std::u16string(kTable).copy(copy.devmode.lut.file[0], settings::kPathText - 1);
        ready = StoreSettings(copy) && host.Load(qvplat::WindowsPath(qvtest::BinDir() + "/ZNT25GD.dll")) &&
                host.Enable(kPrinter);
    }
    ~CardPrinter() { host.Disable(); }

    bool PrintCard()
    {
        return host.PrintDocument(u"card", kPagesPerCard, [this](SURFOBJ* surface, int) { page.Draw(surface); });
    }

    // The bytes the last job carried. They are counted where they lie: a copy of the card's
    // stream would be the process's largest memory, over that of composing.
    static size_t LastJobBytes()
    {
        std::vector<size_t> sizes = QvSpooledJobSizes();
        return sizes.empty() ? 0 : sizes.back();
    }
};

size_t cardBytes = 0;  // the stream of one card, measured by the composition benchmark

// The process's peak resident set so far, in MiB.
double PeakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Holds the process to its first allowed core while it lives, so the driver composes on one core.
class OneCore {
public:
    OneCore()
    {
        held_ = sched_getaffinity(0, sizeof(all_), &all_) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all_)) {
                CPU_SET(cpu, &one);
                break;
            }
        held_ = held_ && sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~OneCore()
    {
        if (held_) sched_setaffinity(0, sizeof(all_), &all_);
    }

private:
    cpu_set_t all_;
    bool held_ = false;
};

void ComposeCards(benchmark::State& state)
{
    CardPrinter printer;
    if (!printer.ready) return state.SkipWithError("printer set-up");
    // The first card warms the look-up table and measures the stream.
    cardBytes = printer.PrintCard() ? CardPrinter::LastJobBytes() : 0;
    if (cardBytes == 0) return state.SkipWithError("print");
    QvClearSpooledJobs();
    for (auto _ : state) {
        if (!printer.PrintCard()) return state.SkipWithError("print");
        state.PauseTiming();
        QvClearSpooledJobs();
        state.ResumeTiming();
    }
    state.counters["per_side"] =
        benchmark::Counter(kSidesPerCard, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cardBytes));
    state.counters["peak_rss_MiB"] = PeakResidentMiB();
}

// With the machine's cores.
void BM_ComposeCard(benchmark::State& state) { ComposeCards(state); }
BENCHMARK(BM_ComposeCard)->Unit(benchmark::kMillisecond)->UseRealTime();

// With one core: the driver's threads share it.
void BM_ComposeCardOneCore(benchmark::State& state)
{
    OneCore hold;
    ComposeCards(state);
}
BENCHMARK(BM_ComposeCardOneCore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same number of bytes copied once.
void BM_CopyCardBytes(benchmark::State& state)
{
    const size_t bytes = cardBytes != 0 ? cardBytes : size_t(2751616) * 12;
    std::vector<BYTE> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_side"] =
        benchmark::Counter(kSidesPerCard, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_CopyCardBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return benchratio::Main(argc, argv,
                            {{"BM_ComposeCardOneCore/real_time", "BM_CopyCardBytes/real_time", 25.0},
                             {"BM_ComposeCard/real_time", "BM_CopyCardBytes/real_time", 10.0}});
}
