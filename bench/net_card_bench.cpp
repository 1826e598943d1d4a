// The TCP/IP monitor's card job engine: a whole one-sided YMCK card through the job path and the
// engine to the emulated printer on a loopback address, as a ratio to the same four planes sent
// bare through the network control library on one connection.
#include "card_bench.h"
#include "qvemu/net_front.h"
#include "qvnet.h"
#include "test_peers.h"

namespace {

using namespace jobstream;

void BM_NetCardThroughEngine(benchmark::State& state)
{
    cardbench::MonitorPortRig rig;
    nettest::EmulatedPrinter printer;
    if (!printer.Started()) {
        state.SkipWithError("no emulated printer");
        return;
    }
    PortProperty property = {};
    std::memcpy(property.printerAddress, printer.Address(), 16);
    rig.Configure(property);
    pmtest::CardStream card = cardbench::YmckCard();
    std::vector<BYTE> plane(kPlaneBytes, 0x5A);
    NetConnection* connection = nullptr;
    DWORD error = 0;
    PrinterInfoRecord info{};
    if (P_Connect(&connection, NetChannelPrint, &error, 0, printer.Address(), &info) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    int sequence = 0;
    double bare = cardbench::SecondsPerRun([&] {
        for (UINT code : {1u, 2u, 4u, 8u}) {
            ++sequence;
            DWORD status = 0;
            int replySequence = 0, kind = 0, length = 0;
            BYTE body[kNetReplyBodyMax];
            P_ImageOut(connection, &error, &sequence, plane.data(), kPlaneBytes, code, 0);
            P_CheckReply(connection, &status, &replySequence, &kind, body, &length, 60000);
        }
        printer.Emulator().recorder().Clear();
    });
    P_Close(connection, &error);
    double total = cardbench::PrintCards(state, rig, card, [&] {
        printer.Front().ClearPackets();
        printer.Emulator().recorder().Clear();
    });
    cardbench::ReportRatio(state, bare, total);
}

BENCHMARK(BM_NetCardThroughEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
