// A 2,751,616-byte image plane (P_ImageOut and its reply) to the emulated printer, beside the same
// bytes written to a bare loopback TCP socket and read back whole by a peer. The ratio of the two
// is the cost of the library, the platform's Winsock and the emulator's packet handling.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "qvnet.h"
#include "ratio_report.h"
#include "sysroot_fixture.h"
#include "test_peers.h"

namespace {

constexpr int kPlaneBytes = 2751616;
// The figure is the median of repetitions, the path's and the baseline's taking turns.
constexpr int kRepetitions = 9;

void ImageOutToEmulator(benchmark::State& state)
{
    qvtest::TempSysRoot root;  // the library's settings live in a system root
    nettest::EmulatedPrinter printer;
    NetConnection* connection = nullptr;
    DWORD error = 0;
    PrinterInfoRecord info{};
    if (!printer.Started()) {
        state.SkipWithError("no emulated printer");
        return;
    }
    if (P_Connect(&connection, NetChannelPrint, &error, 0, printer.Address(), &info) != 0) {
        state.SkipWithError(("no connection to the emulated printer (error " + std::to_string(error) + ")").c_str());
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
BENCHMARK(ImageOutToEmulator)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

bool SendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The baseline's printer: a thread that lives as long as the benchmark (as the emulator's serving
// thread does) on a connection made once (as the library's is), reading each block whole and
// answering it with 16 bytes, as the printer does.
class LoopbackPeer {
public:
    explicit LoopbackPeer(size_t block)
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(listener, 1) != 0) {
            if (listener >= 0) ::close(listener);
            return;
        }
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client_ >= 0 && ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            server_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        if (server_ < 0) return;
        peer_ = std::thread([this, block] {
            std::vector<uint8_t> in(65536);
            const uint8_t reply[16] = {0xF1};
            for (;;) {
                for (size_t got = 0; got < block;) {
                    const ssize_t n = ::recv(server_, in.data(), std::min(in.size(), block - got), 0);
                    if (n <= 0) return;
                    got += size_t(n);
                }
                if (!SendAll(server_, reply, sizeof reply)) return;
            }
        });
    }
    ~LoopbackPeer()
    {
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        if (peer_.joinable()) peer_.join();
        if (client_ >= 0) ::close(client_);
        if (server_ >= 0) ::close(server_);
    }
    bool Connected() const { return server_ >= 0; }
    int Client() const { return client_; }

private:
    int client_ = -1;
    int server_ = -1;
    std::thread peer_;
};

void BareLoopbackSocket(benchmark::State& state)
{
    const std::vector<uint8_t> block(28 + kPlaneBytes, 0x5A);
    LoopbackPeer peer(block.size());
    if (!peer.Connected()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    for (auto _ : state) {
        uint8_t reply[16];
        size_t got = 0;
        bool ok = SendAll(peer.Client(), block.data(), block.size());
        while (ok && got < sizeof reply) {
            const ssize_t n = ::recv(peer.Client(), reply + got, sizeof reply - got, 0);
            ok = n > 0;
            got += ok ? size_t(n) : 0;
        }
        if (!ok) {
            state.SkipWithError("loopback peer failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPlaneBytes);
}
BENCHMARK(BareLoopbackSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv)
{
    return benchratio::MainInTurns(argc, argv,
                                   {{"ImageOutToEmulator/repeats:9/real_time", "BareLoopbackSocket/repeats:9/real_time", 1.2}});
}
