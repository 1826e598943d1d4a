// The USB command path over the simulated bus beside the same bytes over a bare Unix socket
// pair, so that the transport's overhead reads as a ratio: an image plane of 2,751,616 bytes and a
// command without data.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "qvcmd.h"
#include "qvemu/emulator.h"
#include "qvemu/usb_bus_device.h"
#include "ratio_report.h"
#include "sysroot_fixture.h"

namespace {

constexpr int kIndex = 0;
constexpr size_t kPlaneBytes = 2751616;
constexpr size_t kWrapperBytes = 31;
constexpr size_t kStatusBytes = 13;

struct Printer {
    Printer() : device(emulator, qvemu::PrinterIdentity(kIndex))
    {
        device.Attach();
        QVCMD_TestUnitReady(0, kIndex);  // the first command of a process waits for the device
    }
    qvtest::TempSysRoot root;
    qvemu::Emulator emulator;
    qvemu::UsbBusDevice device;
};

void BM_UsbImageOut(benchmark::State& state)
{
    Printer printer;
    std::vector<BYTE> plane(kPlaneBytes, 0x5A);
    for (auto _ : state) {
        if (QVCMD_ImageOut(0, kIndex, plane.data(), int(plane.size()), 1, 0) != 0) state.SkipWithError("ImageOut");
        state.PauseTiming();
        printer.emulator.recorder().Clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlaneBytes));
}

void BM_UsbTestUnitReady(benchmark::State& state)
{
    Printer printer;
    for (auto _ : state) {
        if (QVCMD_TestUnitReady(0, kIndex) != 0) state.SkipWithError("TestUnitReady");
    }
    printer.emulator.recorder().Clear();
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The peer of the baseline: reads a request of `in` bytes, answers `out` bytes, until closed.
struct SocketPeer {
    SocketPeer(size_t in, size_t out)
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        peer = std::thread([this, in, out] {
            std::vector<uint8_t> request(in), answer(out, 0x55);
            while (ReadAll(fds[1], request.data(), in) && WriteAll(fds[1], answer.data(), out)) {
            }
        });
    }
    ~SocketPeer()
    {
        shutdown(fds[0], SHUT_RDWR);
        peer.join();
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
    std::thread peer;
};

void BM_SocketPairImage(benchmark::State& state)
{
    SocketPeer peer(kWrapperBytes + kPlaneBytes, kStatusBytes);
    std::vector<uint8_t> request(kWrapperBytes + kPlaneBytes, 0x5A), status(kStatusBytes);
    for (auto _ : state) {
        WriteAll(peer.fds[0], request.data(), request.size());
        ReadAll(peer.fds[0], status.data(), status.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPlaneBytes));
}

void BM_SocketPairRoundTrip(benchmark::State& state)
{
    SocketPeer peer(kWrapperBytes, kStatusBytes);
    std::vector<uint8_t> request(kWrapperBytes, 0x5A), status(kStatusBytes);
    for (auto _ : state) {
        WriteAll(peer.fds[0], request.data(), request.size());
        ReadAll(peer.fds[0], status.data(), status.size());
    }
}

// The figures are medians of repetitions, each path's and its baseline's taking turns.
constexpr int kRepetitions = 9;
BENCHMARK(BM_UsbImageOut)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_SocketPairImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_UsbTestUnitReady)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_SocketPairRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv)
{
    return benchratio::MainInTurns(
        argc, argv,
        {{"BM_UsbImageOut/repeats:9/real_time", "BM_SocketPairImage/repeats:9/real_time", 2.0},
         {"BM_UsbTestUnitReady/repeats:9/real_time", "BM_SocketPairRoundTrip/repeats:9/real_time", 5.0}});
}
