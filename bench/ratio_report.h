// The benchmarks' own verdict: each program names pairs of its benchmarks (a path under test and
// its baseline, measured in the same run) and prints the ratio of their real times per iteration
// after the usual table, beside the goal the ratio is held to.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace benchratio {

struct Ratio {
    std::string measured;  // benchmark name as reported, e.g. "BM_ComposeCard/real_time"
    std::string baseline;
    double goal;           // the ratio the measured path is to stay within
};

// Keeps the real time per iteration of every run (repetitions give several; the median counts).
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                seconds_[run.benchmark_name()].push_back(run.real_accumulated_time / double(run.iterations));
        ConsoleReporter::ReportRuns(runs);
    }
    bool Median(const std::string& name, double& value) const
    {
        auto found = seconds_.find(name);
        if (found == seconds_.end() || found->second.empty()) return false;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        value = values[values.size() / 2];
        return true;
    }

private:
    std::map<std::string, std::vector<double>> seconds_;
};

// Runs the benchmarks and prints each ratio; the exit code stays 0 (a figure, not a test).
inline int Main(int argc, char** argv, const std::vector<Ratio>& ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (median real time per iteration; %u cores):\n", std::thread::hardware_concurrency());
    for (const Ratio& ratio : ratios) {
        double measured = 0, baseline = 0;
        if (!reporter.Median(ratio.measured, measured) || !reporter.Median(ratio.baseline, baseline) ||
            baseline <= 0) {
            std::printf("  %s / %s: not measured\n", ratio.measured.c_str(), ratio.baseline.c_str());
            continue;
        }
        const double value = measured / baseline;
        std::printf("  %s / %s = %.2f (goal <= %.1f: %s)\n", ratio.measured.c_str(), ratio.baseline.c_str(), value,
                    ratio.goal, value <= ratio.goal ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}

// Main with the repetitions of every benchmark run in turns, so that a change in the machine's
// load meets a path and its baseline alike; a flag given on the command line has the last word.
inline int MainInTurns(int argc, char** argv, const std::vector<Ratio>& ratios)
{
    std::vector<char*> args(argv, argv + argc);
    std::string inTurns = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + (argc > 0 ? 1 : 0), inTurns.data());
    int count = int(args.size());
    return Main(count, args.data(), ratios);
}

}  // namespace benchratio
