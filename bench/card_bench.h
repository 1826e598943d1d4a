// What the card-engine benchmarks share: a printer port of the monitor linked into the program on
// a fresh system root, one-sided YMCK cards printed through the job path, and the ratio counter.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "card_stream.h"
#include "engine_doubles.h"
#include "qvspooler.h"
#include "sysroot_fixture.h"

namespace cardbench {

// The monitor's port with doubles for the error procedure and the plug-ins.
struct MonitorPortRig {
    MonitorPortRig() : doubles(false)
    {
        PmProcessAttach();
        HANDLE monitor = nullptr;
        if (PmInitialize(QvMonitorInit(kPmNames.monitorName), &monitor) == nullptr) return;
        port = PmNewPort(static_cast<MonitorPort*>(monitor), u"QV1:", &property);
        if (!PmAppendPort(static_cast<MonitorPort*>(monitor), port)) port = nullptr;
    }
    void Configure(const PortProperty& configured)
    {
        if (port == nullptr) return;
        port->property = configured;
        port->property.portType = PM_PORT_PRINTER;
    }
    bool Print(const pmtest::CardStream& stream)
    {
        std::u16string document = u"Card";
        DOC_INFO_1W info = {document.data(), nullptr, nullptr};
        if (port == nullptr || !PmStartDocPort(port, const_cast<LPWSTR>(u"QV-4100"), 0, 1, reinterpret_cast<LPBYTE>(&info)))
            return false;
        std::vector<BYTE> bytes = stream.Bytes();
        DWORD written = 0;
        bool printed = PmWritePort(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written);
        return PmEndDocPort(port) && printed;
    }
    qvtest::TempSysRoot root;
    pmtest::InstalledDoubles doubles;
    PortProperty property = {};
    MonitorPort* port = nullptr;
};

// A one-sided colour and black card: four full planes.
inline pmtest::CardStream YmckCard()
{
    using namespace jobstream;
    std::vector<BYTE> plane(kPlaneBytes);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = BYTE(i * 13);
    pmtest::CardStream s;
    s.JobHeader(1, 16).Settings({{70, 3}});
    for (DWORD type : {JR_PLANE_1, JR_PLANE_2, JR_PLANE_3, JR_PLANE_K}) s.Plane(type, plane);
    s.PageEnd().JobEnd();
    return s;
}

// Mean seconds of `body` over a few runs: the baseline measured in the same run as the figure.
template <typename Body>
double SecondsPerRun(Body body, int runs = 5)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Prints the card once per iteration; `forget` (untimed) clears what the printer recorded. The
// seconds the cards took.
template <typename Forget>
double PrintCards(benchmark::State& state, MonitorPortRig& rig, const pmtest::CardStream& card, Forget forget)
{
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!rig.Print(card)) state.SkipWithError("card not printed");
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        forget();
        state.ResumeTiming();
    }
    return total;
}

// Reports the benchmark's time per iteration as a ratio to the baseline's.
inline void ReportRatio(benchmark::State& state, double baselineSeconds, double totalSeconds)
{
    if (state.iterations() == 0 || baselineSeconds <= 0) return;
    state.counters["ratio_to_baseline"] = totalSeconds / double(state.iterations()) / baselineSeconds;
}

}  // namespace cardbench
