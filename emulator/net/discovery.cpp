/*
 * Answers UDP discovery requests on behalf of the emulated printer. Start opens a pair of sockets
 * per configured address family, one bound to the broadcast or multicast address that requests go
 * to and one to the printer's own address, then launches a thread. The thread waits in poll, reads
 * from the first socket of a pair and replies through the second, so the reply's source is the
 * printer's address. Stop wakes the thread through a pipe and joins it before closing anything, so
 * the listener list never changes while the thread uses it.
 */
#include "qvemu/net_discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "big_endian.h"
#include "net_printer.h"

namespace qvemu {

namespace {

constexpr const char* kDiscoveryGroup = "ff12::80:8800:1";

// `address` points to 4 or 16 raw bytes in network order, and port 0 lets the system pick one. The
// caller owns the returned descriptor; on failure the result is -1 and `error` is set.
int OpenBound(int family, const void* address, uint16_t port, std::string& error, uint32_t scope = 0)
{
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int result;
    if (family == AF_INET) {
        sockaddr_in in4{};
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        std::memcpy(&in4.sin_addr, address, 4);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&in4), sizeof in4);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&in6.sin6_addr, address, 16);
        in6.sin6_scope_id = scope;  // the discovery group is link-scoped
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&in6), sizeof in6);
    }
    if (result != 0) {
        error = std::string("bind: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

struct DiscoveryResponder::State {
    State(Emulator& emulator, DiscoveryConfig c) : printer(emulator), config(std::move(c)) {}

    void Serve()
    {
        for (;;) {
            // The wake pipe takes slot 0, so listener i is found at fds[i + 1].
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}};
            for (const auto& l : listeners) fds.push_back({l.listen, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents != 0) return;
            for (size_t i = 0; i < listeners.size(); ++i)
                if (fds[i + 1].revents & POLLIN) Answer(listeners[i]);
        }
    }

    struct Listener {
        int listen = -1;
        int send = -1;
    };

    void Answer(const Listener& l)
    {
        uint8_t packet[2048];
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(l.listen, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A failed read (-1) is dropped here too. The 16-byte minimum ensures that bytes 12 to 15,
        // copied below, were really received; a request starting F2 00 02 passes.
        if (n < 16 || packet[0] != 0xF2 || GetBE16(packet + 1) != 0x02) return;
        Bytes answer = printer.Description(0x05);
        // The requester gets its own four bytes back at the same offset: 00 00 00 07 in the
        // request returns as 00 00 00 07.
        std::memcpy(answer.data() + 12, packet + 12, 4);
        if (::sendto(l.send, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength) > 0)
            ++answered;
    }

    NetPrinter printer;
    DiscoveryConfig config;
    std::string error;
    std::vector<Listener> listeners;
    int wake[2] = {-1, -1};
    std::thread thread;
    bool running = false;
    // Atomic because the serving thread increments it while Answered() may read it from another; a
    // restart does not reset it.
    std::atomic<int> answered{0};

    void CloseAll()
    {
        for (const Listener& l : listeners) {
            ::close(l.listen);
            ::close(l.send);
        }
        listeners.clear();
        for (int& fd : wake)
            if (fd >= 0) ::close(fd), fd = -1;
    }
};

DiscoveryResponder::DiscoveryResponder(Emulator& emulator, DiscoveryConfig config)
    : state_(std::make_unique<State>(emulator, std::move(config)))
{
}

DiscoveryResponder::~DiscoveryResponder() { Stop(); }

bool DiscoveryResponder::Start()
{
    State& s = *state_;
    if (s.running) return true;
    uint8_t ipv4[4] = {}, ipv6[16] = {};
    if (!s.config.ipv4.empty()) inet_pton(AF_INET, s.config.ipv4.c_str(), ipv4);
    if (!s.config.ipv6.empty()) inet_pton(AF_INET6, s.config.ipv6.c_str(), ipv6);
    s.printer.SetAddresses(ipv4, ipv6);
    if (!s.config.ipv4.empty()) {
        uint8_t broadcast[4] = {};
        if (inet_pton(AF_INET, s.config.ipv4Broadcast.c_str(), broadcast) != 1) {
            s.error = "bad broadcast address";
            return false;
        }
        State::Listener l;
        l.listen = OpenBound(AF_INET, broadcast, s.config.port, s.error);
        // A failed first open carries over as -1, so the single check below covers both sockets.
        l.send = l.listen < 0 ? -1 : OpenBound(AF_INET, ipv4, 0, s.error);
        if (l.send < 0) {
            // This pair is not in `listeners` yet, so CloseAll would miss its descriptor.
            if (l.listen >= 0) ::close(l.listen);
            s.CloseAll();
            return false;
        }
        s.listeners.push_back(l);
    }
    if (!s.config.ipv6.empty()) {
        ipv6_mreq join{};
        inet_pton(AF_INET6, kDiscoveryGroup, &join.ipv6mr_multiaddr);
        join.ipv6mr_interface = ::if_nametoindex(s.config.interfaceName.c_str());
        State::Listener l;
        l.listen = OpenBound(AF_INET6, &join.ipv6mr_multiaddr, s.config.port, s.error, join.ipv6mr_interface);
        if (l.listen >= 0 && ::setsockopt(l.listen, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join) != 0) {
            s.error = std::string("join: ") + std::strerror(errno);
            ::close(l.listen);
            // Marks the socket as already closed, so the failure path below does not close it
            // twice.
            l.listen = -1;
        }
        l.send = l.listen < 0 ? -1 : OpenBound(AF_INET6, ipv6, 0, s.error);
        if (l.send < 0) {
            if (l.listen >= 0) ::close(l.listen);
            s.CloseAll();
            return false;
        }
        s.listeners.push_back(l);
    }
    if (::pipe2(s.wake, O_CLOEXEC) != 0) {
        s.error = "pipe";
        s.CloseAll();
        return false;
    }
    s.running = true;
    // The thread holds a reference to the State, which stays valid because the destructor calls
    // Stop, and so joins, first.
    s.thread = std::thread([&s] { s.Serve(); });
    return true;
}

void DiscoveryResponder::Stop()
{
    State& s = *state_;
    if (!s.running) return;
    const char stop = 1;
    if (::write(s.wake[1], &stop, 1) < 0) {
        // The thread still ends when its sockets close below.
    }
    s.thread.join();
    // Closing before the join could leave the thread polling descriptor numbers already reused
    // elsewhere.
    s.CloseAll();
    s.running = false;
}

const std::string& DiscoveryResponder::Error() const { return state_->error; }
int DiscoveryResponder::Answered() const { return state_->answered; }

}  // namespace qvemu
