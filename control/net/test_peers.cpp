/*
 * Gives tests something to connect to on loopback addresses: either the emulated printer or a
 * scripted socket peer. Both pick an address, try to listen on it and try another if that fails,
 * so a test should ask Started or Listening before it goes on. The scripted peer runs Serve on its
 * own thread, which accepts one connection, sends the greeting and then collects incoming bytes.
 * The test thread sees those bytes and the end of the connection through state guarded by one
 * mutex, and its waits give up after a second.
 */
#include "test_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace nettest {

// Spreads the process id over the last three numbers and moves the last one by 7 per call. As 7
// and 250 have no common factor, 250 calls in a row differ. Process 4660 (0x1234) gets 1, 18 and
// 54 at first, then 61 as the last number.
std::string NextLoopbackAddress()
{
    static std::atomic<int> counter{0};
    const int pid = int(getpid());
    const int n = counter++;
    return "127." + std::to_string(1 + (pid >> 16) % 250) + "." + std::to_string((pid >> 8) & 0xFF) + "." +
           std::to_string(((pid & 0xFF) + 7 * n) % 250 + 2);
}

// An IPv4 address fills the first 4 bytes and leaves the other 12 zero; text that is not IPv4 is
// tried as IPv6, which takes all 16.
std::array<BYTE, 16> AddressBytes(const std::string& text)
{
    std::array<BYTE, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) != 1) inet_pton(AF_INET6, text.c_str(), bytes.data());
    return bytes;
}

EmulatedPrinter::EmulatedPrinter(qvemu::NetFrontConfig config)
{
    // An address left at its default is replaced by a fresh one, with up to 20 tries. One set by
    // the test is kept and tried just once.
    const bool pick = config.ipv4 == qvemu::NetFrontConfig{}.ipv4;
    for (int attempt = 0; attempt < 20 && !started_; ++attempt) {
        if (pick) config.ipv4 = NextLoopbackAddress();
        front_ = std::make_unique<qvemu::NetFront>(emulator_, config);
        started_ = front_->Start();
        if (!pick) break;
    }
    address_ = AddressBytes(config.ipv4.empty() ? config.ipv6 : config.ipv4);
}

// Polls the front every 2 milliseconds. After the second is up it returns what there is, so the
// result may hold fewer than count packets.
std::vector<qvemu::RecordedNetPacket> EmulatedPrinter::WaitForPackets(size_t count)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::vector<qvemu::RecordedNetPacket> packets = front_->Packets();
    while (packets.size() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        packets = front_->Packets();
    }
    return packets;
}

Bytes Reply(uint8_t kind, uint8_t code, uint32_t status, uint32_t sequence, const Bytes& body)
{
    // Pads the body with zeros to whole words: 5 bytes take 8, making a packet of 24 bytes whose
    // length field is 24 / 4 - 2 = 4.
    Bytes packet(16 + ((body.size() + 3) & ~size_t(3)), 0);
    packet[0] = kind;
    packet[2] = code;
    const uint32_t words = uint32_t(packet.size() / 4 - 2);
    for (int i = 0; i < 4; ++i) {
        packet[4 + i] = uint8_t(words >> (24 - 8 * i));
        packet[8 + i] = uint8_t(status >> (24 - 8 * i));
        packet[12 + i] = uint8_t(sequence >> (24 - 8 * i));
    }
    if (!body.empty()) std::memcpy(packet.data() + 16, body.data(), body.size());
    return packet;
}

Bytes ScriptedPeer::Greeting(uint8_t code)
{
    Bytes greeting = Reply(0xF3, code, 0, 0x01020304, Bytes(104, 0));
    std::memcpy(greeting.data() + 16 + 14, "QV-4100", 7);
    return greeting;
}

ScriptedPeer::ScriptedPeer(Bytes greeting, WORD port, bool thenStop)
    : greeting_(greeting.empty() ? Greeting(2) : std::move(greeting)), thenStop_(thenStop)
{
    // The port is fixed, so a failed bind is answered by changing the address.
    for (int attempt = 0; attempt < 20 && listenFd_ < 0; ++attempt) {
        const std::string text = NextLoopbackAddress();
        sockaddr_in in4{};
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        inet_pton(AF_INET, text.c_str(), &in4.sin_addr);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&in4), sizeof in4) == 0 && ::listen(fd, 4) == 0) {
            listenFd_ = fd;
            address_ = AddressBytes(text);
        } else {
            ::close(fd);
        }
    }
    // Started last, when the socket and address are in place, and only if there is a socket to
    // accept on.
    if (listenFd_ >= 0) thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer()
{
    ::shutdown(listenFd_, SHUT_RDWR);
    const int client = clientFd_.load();
    if (client >= 0) ::shutdown(client, SHUT_RDWR);
    // The shutdowns above are there to wake the thread from its blocking calls. The descriptors
    // are closed only after the join, so the thread cannot use a number that has been closed and
    // given out again.
    if (thread_.joinable()) thread_.join();
    if (clientFd_ >= 0) ::close(clientFd_);
    if (listenFd_ >= 0) ::close(listenFd_);
}

void ScriptedPeer::Serve()
{
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Must be stored before the greeting goes out, because Send takes the descriptor from here.
    clientFd_ = fd;
    if (!greeting_.empty()) Send(greeting_);
    // Ends only the sending side; the loop below goes on receiving.
    if (thenStop_) ::shutdown(fd, SHUT_WR);
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        std::lock_guard<std::mutex> lock(mutex_);
        if (n <= 0) {
            // Only an orderly end counts as closed; a receive error ends the loop but leaves this
            // false.
            closed_ = n == 0;
            changed_.notify_all();
            break;
        }
        received_.insert(received_.end(), chunk, chunk + n);
        changed_.notify_all();
    }
}

bool ScriptedPeer::WaitForClosed()
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(1), [&] { return closed_; });
}

Bytes ScriptedPeer::WaitForBytes(size_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(1), [&] { return received_.size() >= count; });
    return received_;
}

void ScriptedPeer::Send(const Bytes& bytes)
{
    const int fd = clientFd_.load();
    if (fd >= 0) {
        size_t done = 0;
        while (done < bytes.size()) {
            // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
            // vanished receiver into an error return instead of a SIGPIPE that would kill the test
            // program.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += size_t(n);
        }
    }
}

// Only shuts the connection down, which also ends the receive loop. Closing the descriptor is left
// to the destructor.
void ScriptedPeer::CloseConnection()
{
    const int fd = clientFd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace nettest
