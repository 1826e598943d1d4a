// qvprint's whole card, per card: render (the driver draws and composes), spool (the job start and
// the hand-over through the port monitor), transfer (the planes to the printer) and print (the
// card moves, film prints and retransfers), on each transport. The card's time is reported as a
// ratio to a plain copy of a two-sided card's planes measured in the same run, each stage as its
// share of the card, so that the slowest stage shows, and the peak memory of the job's process
// and of its largest child (the port monitor's service, the emulated printer).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <vector>

#include "job.h"
#include "ratio_report.h"

namespace {

double PeakMiB(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Arguments: transport (0 USB, 1 TCP/IP), sides (1 or 2).
void WholeCard(benchmark::State& state)
{
    qvprint::JobOptions options;
    options.network = state.range(0) != 0;
    options.card.twoSided = state.range(1) == 2;
    options.writeOutput = false;
    const auto quiet = [](const std::string&, bool) {};

    // A card before the timed ones: the first command after the USB transport loads waits its
    // first-use pause, which a spooler pays once when it starts, not once per card of a batch.
    {
        const qvprint::JobOutcome warm = qvprint::RunJob(options, quiet);
        if (warm.status != qvprint::kExitPrinted) {
            state.SkipWithError(warm.message.c_str());
            return;
        }
    }
    qvprint::StageTimes sum;
    for (auto _ : state) {
        // Like qvprint's own process, the bench's keeps no job once it printed.
        const qvprint::JobOutcome outcome = qvprint::RunJob(options, quiet);
        if (outcome.status != qvprint::kExitPrinted) {
            state.SkipWithError(outcome.message.c_str());
            return;
        }
        state.SetIterationTime(outcome.times.Total());
        sum.render += outcome.times.render;
        sum.spool += outcome.times.spool;
        sum.transfer += outcome.times.transfer;
        sum.print += outcome.times.print;
    }
    if (sum.Total() <= 0) return;
    state.counters["render_share"] = sum.render / sum.Total();
    state.counters["spool_share"] = sum.spool / sum.Total();
    state.counters["transfer_share"] = sum.transfer / sum.Total();
    state.counters["print_share"] = sum.print / sum.Total();
    // The process's peak so far: the benchmarks run one-sided first, the copy's buffers last.
    state.counters["peak_MiB"] = PeakMiB(RUSAGE_SELF);
    state.counters["child_peak_MiB"] = PeakMiB(RUSAGE_CHILDREN);
}
BENCHMARK(WholeCard)
    ->ArgNames({"tcpip", "sides"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The floor: the two-sided card's planes (eight of them) copied once in memory.
void CopyCardPlanes(benchmark::State& state)
{
    std::vector<char> from(8 * 2072 * 1328, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CopyCardPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return benchratio::Main(argc, argv,
                            {{"WholeCard/tcpip:0/sides:2/iterations:5/manual_time", "CopyCardPlanes/real_time", 100.0},
                             {"WholeCard/tcpip:1/sides:2/iterations:5/manual_time", "CopyCardPlanes/real_time", 100.0},
                             {"WholeCard/tcpip:0/sides:1/iterations:5/manual_time", "CopyCardPlanes/real_time", 100.0}});
}
