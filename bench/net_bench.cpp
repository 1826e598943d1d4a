// A 2,751,616-byte image plane (P_ImageOut and its reply) to the emulated printer, beside the same
// bytes written to a bare loopback TCP socket and read back whole by a peer. The ratio of the two
// is the cost of the library, the platform's Winsock and the emulator's packet handling.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "qvnet.h"
#include "ratio_report.h"
#include "test_peers.h"

namespace {

constexpr int kPlaneBytes = 2751616;

void ImageOutToEmulator(benchmark::State& state)
{
    nettest::EmulatedPrinter printer;
    NetConnection* connection = nullptr;
    DWORD error = 0;
    PrinterInfoRecord info{};
    if (!printer.Started() || P_Connect(&connection, NetChannelPrint, &error, 0, printer.Address(), &info) != 0) {
        state.SkipWithError("no emulated printer");
        return;
    }
    std::vector<BYTE> plane(kPlaneBytes, 0x5A);
    int sequence = 0;
    for (auto _ : state) {
        ++sequence;
        DWORD status = 0;
        int replySequence = 0, kind = 0, bodyLength = 0;
        BYTE body[kNetReplyBodyMax];
        if (P_ImageOut(connection, &error, &sequence, plane.data(), kPlaneBytes, 1, 0) != 0 ||
            P_CheckReply(connection, &status, &replySequence, &kind, body, &bodyLength, 60000) != 0) {
            state.SkipWithError("image plane failed");
            break;
        }
        state.PauseTiming();
        printer.Front().ClearPackets();
        printer.Emulator().recorder().Clear();
        state.ResumeTiming();
    }
    P_Close(connection, &error);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPlaneBytes);
}
BENCHMARK(ImageOutToEmulator)->Unit(benchmark::kMillisecond);

void BareLoopbackSocket(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(listener, 1);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int server = ::accept(listener, nullptr, nullptr);
    std::vector<uint8_t> plane(28 + kPlaneBytes, 0x5A);
    for (auto _ : state) {
        // The peer reads the whole block and answers with 16 bytes, as the printer does.
        std::thread peer([server] {
            std::vector<uint8_t> in(65536);
            size_t got = 0;
            while (got < size_t(28 + kPlaneBytes)) {
                const ssize_t n = ::recv(server, in.data(), in.size(), 0);
                if (n <= 0) return;
                got += size_t(n);
            }
            uint8_t reply[16] = {0xF1};
            ::send(server, reply, sizeof reply, MSG_NOSIGNAL);
        });
        size_t sent = 0;
        while (sent < plane.size()) {
            const ssize_t n = ::send(client, plane.data() + sent, plane.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        uint8_t reply[16];
        size_t got = 0;
        while (got < sizeof reply) {
            const ssize_t n = ::recv(client, reply + got, sizeof reply - got, 0);
            if (n <= 0) break;
            got += size_t(n);
        }
        peer.join();
    }
    ::close(client);
    ::close(server);
    ::close(listener);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPlaneBytes);
}
BENCHMARK(BareLoopbackSocket)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return benchratio::Main(argc, argv, {{"ImageOutToEmulator", "BareLoopbackSocket", 1.2}});
}
