// The USB monitor's card job engine: a whole one-sided YMCK card through the job path and the
// engine to the emulated printer on the simulated bus, as a ratio to the same four planes sent
// bare through the USB command library; and the UV overlap check on a full black plane, as a
// ratio to one plain read of the plane.
#include <cstring>

#include "card_bench.h"
#include "qvcmd.h"
#include "qvemu/emulator.h"
#include "qvemu/usb_bus_device.h"

namespace {

using namespace jobstream;

void BM_UsbCardThroughEngine(benchmark::State& state)
{
    cardbench::MonitorPortRig rig;
    qvemu::Emulator emulator;
    qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(0));
    if (!device.Attach()) {
        state.SkipWithError("no emulated printer");
        return;
    }
    rig.Configure(PortProperty{});
    pmtest::CardStream card = cardbench::YmckCard();
    std::vector<BYTE> plane(kPlaneBytes, 0x5A);
    double bare = cardbench::SecondsPerRun([&] {
        for (int type : {3, 2, 1, 0}) QVCMD_ImageOut(0, 0, plane.data(), int(plane.size()), type, 0);
        emulator.recorder().Clear();
    });
    double total = cardbench::PrintCards(state, rig, card, [&] { emulator.recorder().Clear(); });
    cardbench::ReportRatio(state, bare, total);
}

SideRecord PlaneRecord(DWORD type, BYTE fill)
{
    DWORD size = kPlaneBytes + sizeof(JobRecordHeader);
    auto* copy = static_cast<BYTE*>(GlobalAlloc(GPTR, size));
    JobRecordHeader head = {type, kPlaneBytes, 0, 0, 0};
    std::memcpy(copy, &head, sizeof(head));
    std::memset(copy + sizeof(head), fill, kPlaneBytes);
    return {copy, size};
}

// selection 0: every black pixel's neighbourhood is looked at and no UV ink is met; selection 1:
// the whole UV plane gives way.
void BM_OverlapFullBlackPlane(benchmark::State& state)
{
    SideRecords side = {};
    side.planeK = PlaneRecord(JR_PLANE_K, 0xFF);
    side.uvPlane = PlaneRecord(JR_UV_PLANE, 0);
    side.uvSelection = static_cast<BYTE>(state.range(0));
    volatile DWORD sink = 0;
    double read = cardbench::SecondsPerRun([&] {
        DWORD sum = 0;
        const BYTE* pixels = side.planeK.data + sizeof(JobRecordHeader);
        for (DWORD i = 0; i < kPlaneBytes; ++i) sum += pixels[i];
        sink = sum;
    });
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(PmCheckUvOverlap(&side));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    cardbench::ReportRatio(state, read, total);
    PmFreeSide(&side);
}

BENCHMARK(BM_UsbCardThroughEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverlapFullBlackPlane)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
