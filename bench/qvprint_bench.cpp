// qvprint's whole card, per card: render (the driver draws and composes), spool (the job start and
// the hand-over through the port monitor), transfer (the planes to the printer) and print (the
// card moves, film prints and retransfers), on each transport. The card's time is reported as a
// ratio to a plain copy of its job stream's bytes measured in the same run, and each stage as its
// share of the card, so that the slowest stage shows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "job.h"

namespace {

void WholeCard(benchmark::State& state)
{
    qvprint::JobOptions options;
    options.network = state.range(0) != 0;
    options.card.twoSided = true;
    options.writeOutput = false;
    const auto quiet = [](const std::string&, bool) {};

    qvprint::StageTimes sum;
    int cards = 0;
    for (auto _ : state) {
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
        ++cards;
    }
    if (cards == 0) return;
    // Baseline: the two-sided card's planes (eight of them) copied once in memory.
    std::vector<char> from(8 * 2072 * 1328, 1), to(from.size());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
    const double copy = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 5;
    const double card = sum.Total() / cards;
    state.counters["card_vs_copy"] = card / copy;
    state.counters["render_share"] = sum.render / sum.Total();
    state.counters["spool_share"] = sum.spool / sum.Total();
    state.counters["transfer_share"] = sum.transfer / sum.Total();
    state.counters["print_share"] = sum.print / sum.Total();
}
BENCHMARK(WholeCard)->ArgName("tcpip")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
