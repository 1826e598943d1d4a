// Sockets of the network front: one serving thread polls the listeners, the request socket and
// every connection; TCP packets are framed by their length field; faults act on the answers.
#include "qvemu/net_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "big_endian.h"
#include "net_printer.h"
#include "packet_buffers.h"
#include "windows.h"

namespace qvemu {

namespace {

constexpr size_t kStreamPacketLimit = 64u << 20;  // larger length fields close the connection
constexpr size_t kReadChunk = 64u << 10;
constexpr size_t kEagerRoom = 8u << 20;  // room made at once for an announced packet, at most
constexpr size_t kPooledRoom = 1u << 20;  // from this size on, room comes with its pages in place
constexpr int kSplitPauseMs = 20;
constexpr int kLatePollMs = 2;
constexpr int kSilencePollMs = 100;
constexpr int kKeepAlive = 0xF201;  // (kind << 8) | code of the keep-alive

// A host's silence is measured on the real clock, not the scaled one: what keeps a host silent
// is mostly its own drawing of the job, which the time scale does not shorten, so on the scaled
// clock a host still drawing would look many times longer gone than it is.
uint64_t RealMs()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
};

bool MakeEndpoint(const std::string& text, uint16_t port, Endpoint& endpoint)
{
    std::memset(&endpoint.address, 0, sizeof endpoint.address);
    auto* in4 = reinterpret_cast<sockaddr_in*>(&endpoint.address);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&endpoint.address);
    if (inet_pton(AF_INET, text.c_str(), &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        endpoint.length = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        endpoint.length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

int OpenSocket(const Endpoint& endpoint, int type, std::string& error)
{
    const int fd = ::socket(endpoint.address.ss_family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (endpoint.address.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
        error = std::string("bind: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

}  // namespace

struct NetFront::State {
    explicit State(Emulator& e, NetFrontConfig c) : emulator(e), config(std::move(c)), printer(e) {}

    struct Listener {
        int fd;
        int channel;
    };
    struct Client {
        int channel;
        // Bytes [0, filled) have arrived; the rest is room for more, left as it was allocated
        // (zeroing megabytes only to overwrite them costs as much as the copy from the socket).
        std::shared_ptr<uint8_t> buffer;
        size_t room = 0;
        size_t filled = 0;
        uint64_t heardMs = 0;  // when it last sent anything (RealMs)
        bool silenced = false;  // an answer the printer swallowed: the host waits on the printer
    };
    // Where an answer goes: a connection, or a datagram destination.
    struct Target {
        int fd = -1;
        bool datagram = false;
        Endpoint to;
        int family = AF_INET;
    };
    struct Held {
        Target target;
        Bytes bytes;
    };
    // Replies a printer fault holds back until a system time.
    struct Late {
        Target target;
        int request;
        std::vector<Bytes> replies;
        uint64_t dueMs;
    };

    Emulator& emulator;
    NetFrontConfig config;
    NetPrinter printer;
    PacketBuffers buffers;
    std::string error;
    std::vector<Listener> listeners;
    std::vector<int> datagramSockets;
    int foreign4 = -1, foreign6 = -1;
    std::map<int, Client> clients;
    int wake[2] = {-1, -1};
    std::thread thread;
    bool running = false;

    std::mutex mutex;  // faults and recording
    std::vector<NetFault> faults;
    // A packet's bytes are shared with the plane it carried; readers get their own copy.
    struct StoredPacket {
        int channel;
        SharedBytes bytes;
        uint64_t timeMs;
    };
    std::vector<StoredPacket> packets;
    std::optional<Held> held;
    std::vector<Late> late;  // serving thread only

    std::optional<NetFault> TakeFault(bool greeting, int request)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            const bool isGreeting = it->kind == NetFaultKind::RefuseGreeting || it->kind == NetFaultKind::MalformedGreeting;
            if (isGreeting != greeting) continue;
            if (!greeting && it->request != -1 && it->request != request) continue;
            NetFault fault = *it;
            if (!fault.persistent) faults.erase(it);
            return fault;
        }
        return std::nullopt;
    }

    void Record(int channel, SharedBytes bytes, uint64_t arrivedTick)
    {
        if (!config.keepPackets) return;
        StoredPacket record{channel, std::move(bytes), arrivedTick};
        std::lock_guard<std::mutex> lock(mutex);
        packets.push_back(std::move(record));
    }

    void CloseClient(int fd)
    {
        ::close(fd);
        clients.erase(fd);
        DropLate(fd, -1);
        if (held && held->target.fd == fd && !held->target.datagram) held.reset();
        // The job the connection held has ended: the next one goes ahead at once.
        const std::optional<NetPrinter::GoAhead> next = printer.ConnectionClosed(fd);
        if (!next) return;
        DropLate(next->connection, kKeepAlive);
        if (!WriteAll(next->connection, next->packet.data(), next->packet.size())) CloseClient(next->connection);
    }

    // Answers still due on connection `fd` (of the request `request` only, unless -1).
    void DropLate(int fd, int request)
    {
        late.erase(std::remove_if(late.begin(), late.end(),
                                  [fd, request](const Late& l) {
                                      return l.target.fd == fd && !l.target.datagram &&
                                             (request == -1 || l.request == request);
                                  }),
                   late.end());
    }

    bool Write(const Target& target, const Bytes& bytes)
    {
        if (target.datagram)
            return ::sendto(target.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&target.to.address), target.to.length) >= 0;
        return WriteAll(target.fd, bytes.data(), bytes.size());
    }

    void Deliver(const Target& target, int request, std::vector<Bytes> replies)
    {
        if (replies.empty()) return;
        const std::optional<NetFault> fault = TakeFault(false, request);
        for (Bytes& reply : replies) {
            if (fault && fault->kind == NetFaultKind::Silence) {
                // The host now waits for an answer that never comes: its silence is the printer's.
                if (!target.datagram && clients.count(target.fd) != 0) clients[target.fd].silenced = true;
                return;
            }
            if (fault && fault->kind == NetFaultKind::CloseConnection) {
                if (!target.datagram) CloseClient(target.fd);
                return;
            }
            if (fault && fault->kind == NetFaultKind::StaleSequence && reply.size() >= 16) {
                Bytes stale = reply;
                PutBE32(stale.data() + 12, GetBE32(reply.data() + 12) - 1);
                Write(target, stale);
            }
            if (fault && fault->kind == NetFaultKind::ForeignReply && target.datagram) {
                const int foreign = target.family == AF_INET6 ? foreign6 : foreign4;
                if (foreign >= 0)
                    ::sendto(foreign, reply.data(), reply.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&target.to.address), target.to.length);
            }
            if (fault && fault->kind == NetFaultKind::CoalesceReplies && !held) {
                held = Held{target, std::move(reply)};
                continue;
            }
            if (held && held->target.fd == target.fd) {
                Bytes joined = std::move(held->bytes);
                held.reset();
                joined.insert(joined.end(), reply.begin(), reply.end());
                reply = std::move(joined);
            }
            if (fault && fault->kind == NetFaultKind::SplitReply && !target.datagram && reply.size() > 5) {
                if (!WriteAll(target.fd, reply.data(), 5)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(kSplitPauseMs));
                WriteAll(target.fd, reply.data() + 5, reply.size() - 5);
                continue;
            }
            Write(target, reply);
        }
    }

    void Answer(const Target& target, int request, std::vector<Bytes> replies, uint32_t delayMs)
    {
        if (delayMs == 0)
            Deliver(target, request, std::move(replies));
        else
            late.push_back({target, request, std::move(replies), GetTickCount64() + delayMs});
    }

    void DeliverLate()
    {
        const uint64_t now = GetTickCount64();
        std::vector<Late> due;
        for (auto it = late.begin(); it != late.end();) {
            if (it->dueMs > now) {
                ++it;
                continue;
            }
            due.push_back(std::move(*it));
            it = late.erase(it);
        }
        for (Late& l : due)
            if (l.target.datagram || clients.count(l.target.fd) != 0) Deliver(l.target, l.request, std::move(l.replies));
    }

    void Accept(const Listener& listener)
    {
        const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const std::optional<NetFault> fault = TakeFault(true, -1);
        if (fault && fault->kind == NetFaultKind::RefuseGreeting) {
            const Bytes refuse = printer.Description(0x01);
            printer.RecordGreeting(listener.channel, refuse);
            WriteAll(fd, refuse.data(), refuse.size());
            ::close(fd);
            return;
        }
        Bytes greeting = printer.Description(0x02);
        if (fault && fault->kind == NetFaultKind::MalformedGreeting) {
            greeting.resize(fault->greetingLength, 0);
            if (greeting.size() >= 8) {
                greeting[2] = fault->greetingCode;
                PutBE32(greeting.data() + 4, uint32_t((greeting.size() - 8) / 4));
            }
        }
        printer.RecordGreeting(listener.channel, greeting);
        WriteAll(fd, greeting.data(), greeting.size());
        Client client{listener.channel, nullptr};
        client.heardMs = RealMs();
        clients[fd] = std::move(client);
    }

    // Closes the print-channel connections silent beyond the bound. A connection the printer
    // owes an answer (held back by a fault) is not silent by its host's doing.
    void DropSilent()
    {
        if (config.jobSilenceMs == 0) return;
        const uint64_t now = RealMs();
        std::vector<int> silent;
        for (const auto& [fd, client] : clients) {
            if (client.channel != 0 || client.silenced || now - client.heardMs < config.jobSilenceMs) continue;
            const bool owed = std::any_of(late.begin(), late.end(),
                                          [fd = fd](const Late& l) { return l.target.fd == fd && !l.target.datagram; });
            if (!owed) silent.push_back(fd);
        }
        for (int fd : silent)
            if (clients.count(fd) != 0) CloseClient(fd);
    }

    // Bytes the packet begun in `client` still lacks; 0 when none is begun, its length has not
    // come or is beyond the limit (the connection is then closed, not read on).
    static size_t Missing(const Client& client)
    {
        if (client.filled < 8) return 0;
        const size_t total = 8 + 4 * size_t(GetBE32(client.buffer.get() + 4));
        return total > client.filled && total <= kStreamPacketLimit ? total - client.filled : 0;
    }

    void ReadClient(int fd)
    {
        Client& client = clients[fd];
        // The rest of a packet whose length has come is read in place, in as few reads as the
        // socket gives (an image plane is megabytes), and what the socket already holds of it is
        // read without going back to poll; otherwise a chunk.
        for (int flags = 0;; flags = MSG_DONTWAIT) {
            // Room is made for the whole rest of an announced packet at once (up to a bound), so
            // that its bytes are never moved again; a read stops at the packet's end unless
            // what is left of it is less than a chunk.
            const size_t missing = Missing(client);
            const size_t need = missing > 0 ? std::min(missing, kEagerRoom) : kReadChunk;
            if (client.room < client.filled + need) {
                const size_t room = client.filled + std::max(need, kReadChunk);
                std::shared_ptr<uint8_t> larger = room >= kPooledRoom ? buffers.Take(room) : nullptr;
                if (!larger) larger = std::shared_ptr<uint8_t>(new uint8_t[room], std::default_delete<uint8_t[]>());
                if (client.filled > 0) std::memcpy(larger.get(), client.buffer.get(), client.filled);
                client.buffer = std::move(larger);
                client.room = room;
            }
            size_t want = client.room - client.filled;
            if (missing > 0) want = std::min(want, std::max(missing, kReadChunk));
            const ssize_t n = ::recv(fd, client.buffer.get() + client.filled, want, flags);
            if (n < 0 && flags != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                CloseClient(fd);
                return;
            }
            client.heardMs = RealMs();
            client.filled += size_t(n);
            if (Missing(client) == 0) break;
        }
        size_t consumed = 0;
        for (;;) {
            if (client.filled - consumed < 8) break;
            const size_t total = 8 + 4 * size_t(GetBE32(client.buffer.get() + consumed + 4));
            if (total > kStreamPacketLimit) {
                CloseClient(fd);
                return;
            }
            if (client.filled - consumed < total) break;
            std::shared_ptr<const uint8_t> storage;
            if (consumed == 0 && total == client.filled) {
                // The packet is all that has arrived: it is taken as it lies, not copied.
                storage = std::move(client.buffer);
                client.room = 0;
                client.filled = 0;
            } else {
                std::shared_ptr<uint8_t> copy(new uint8_t[total], std::default_delete<uint8_t[]>());
                std::memcpy(copy.get(), client.buffer.get() + consumed, total);
                storage = std::move(copy);
                consumed += total;
            }
            SharedBytes packet{std::move(storage), total};
            const int channel = client.channel;
            const uint64_t arrived = GetTickCount64();
            Target target;
            target.fd = fd;
            NetPrinter::HandleOutcome outcome;
            std::vector<Bytes> replies = printer.Handle(channel, packet, &outcome, fd);
            const int request = (packet.data.get()[0] << 8) | packet.data.get()[2];
            // The record takes the packet itself, once handled and before any answer leaves.
            Record(channel, std::move(packet), arrived);
            if (outcome.close) {
                CloseClient(fd);
                return;
            }
            Answer(target, request, std::move(replies), outcome.delayMs);
            if (clients.find(fd) == clients.end()) return;  // closed by a fault
        }
        if (consumed == 0) return;
        Client& still = clients[fd];
        std::memmove(still.buffer.get(), still.buffer.get() + consumed, still.filled - consumed);
        still.filled -= consumed;
    }

    void ReadDatagram(int fd)
    {
        uint8_t chunk[65536];
        Target target;
        target.fd = fd;
        target.datagram = true;
        target.to.length = sizeof target.to.address;
        const ssize_t n = ::recvfrom(fd, chunk, sizeof chunk, 0, reinterpret_cast<sockaddr*>(&target.to.address),
                                     &target.to.length);
        if (n <= 0) return;
        target.family = target.to.address.ss_family;
        const SharedBytes packet = SharedBytes::Of(Bytes(chunk, chunk + n));
        Record(1, packet, GetTickCount64());
        if (packet.size < 4) return;
        NetPrinter::HandleOutcome outcome;
        std::vector<Bytes> replies = printer.Handle(1, packet, &outcome);
        Answer(target, (chunk[0] << 8) | chunk[2], std::move(replies), outcome.delayMs);
    }

    void Serve()
    {
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({wake[0], POLLIN, 0});
            for (const Listener& l : listeners) fds.push_back({l.fd, POLLIN, 0});
            for (int fd : datagramSockets) fds.push_back({fd, POLLIN, 0});
            for (const auto& [fd, client] : clients) fds.push_back({fd, POLLIN, 0});
            // Late answers are due at a system time: check the scaled clock often while one waits;
            // silent connections are looked for now and then while any is open.
            const bool jobClients = config.jobSilenceMs != 0 && !clients.empty();
            const int timeout = !late.empty() ? kLatePollMs : jobClients ? kSilencePollMs : -1;
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents != 0) return;
            DeliverLate();
            size_t i = 1;
            for (const Listener& l : std::vector<Listener>(listeners)) {
                if (fds[i++].revents & POLLIN) Accept(l);
            }
            for (int fd : std::vector<int>(datagramSockets)) {
                if (fds[i++].revents & POLLIN) ReadDatagram(fd);
            }
            for (; i < fds.size(); ++i) {
                if (fds[i].revents != 0 && clients.count(fds[i].fd) != 0) ReadClient(fds[i].fd);
            }
            DropSilent();
        }
    }

    bool Open(const std::string& address, int family)
    {
        if (address.empty()) return true;
        const struct {
            uint16_t port;
            int channel;
        } streams[] = {{config.printPort, 0}, {config.lockPort, 2}, {config.fourthPort, 3}};
        for (const auto& s : streams) {
            Endpoint endpoint;
            if (!MakeEndpoint(address, s.port, endpoint) || endpoint.address.ss_family != family) {
                error = "bad address " + address;
                return false;
            }
            const int fd = OpenSocket(endpoint, SOCK_STREAM, error);
            if (fd < 0) return false;
            listeners.push_back({fd, s.channel});
        }
        Endpoint endpoint;
        MakeEndpoint(address, config.requestPort, endpoint);
        const int fd = OpenSocket(endpoint, SOCK_DGRAM, error);
        if (fd < 0) return false;
        datagramSockets.push_back(fd);
        return true;
    }

    void CloseAll()
    {
        for (const Listener& l : listeners) ::close(l.fd);
        for (int fd : datagramSockets) ::close(fd);
        for (const auto& [fd, client] : clients) ::close(fd);
        // Twice: a connection the first pass let go ahead is closed as well.
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& [fd, client] : clients) printer.ConnectionClosed(fd);
        for (int fd : {foreign4, foreign6, wake[0], wake[1]})
            if (fd >= 0) ::close(fd);
        listeners.clear();
        datagramSockets.clear();
        clients.clear();
        late.clear();
        foreign4 = foreign6 = wake[0] = wake[1] = -1;
        held.reset();
    }
};

NetFront::NetFront(Emulator& emulator, NetFrontConfig config)
    : state_(std::make_unique<State>(emulator, std::move(config)))
{
}

NetFront::~NetFront() { Stop(); }

bool NetFront::Start()
{
    State& s = *state_;
    if (s.running) return true;
    uint8_t ipv4[4] = {}, ipv6[16] = {};
    if (!s.config.ipv4.empty()) inet_pton(AF_INET, s.config.ipv4.c_str(), ipv4);
    if (!s.config.ipv6.empty()) inet_pton(AF_INET6, s.config.ipv6.c_str(), ipv6);
    s.printer.SetAddresses(ipv4, ipv6);
    if (!s.Open(s.config.ipv4, AF_INET) || !s.Open(s.config.ipv6, AF_INET6)) {
        s.CloseAll();
        return false;
    }
    std::string ignored;
    Endpoint endpoint;
    if (!s.config.foreignIpv4.empty() && MakeEndpoint(s.config.foreignIpv4, 0, endpoint))
        s.foreign4 = OpenSocket(endpoint, SOCK_DGRAM, ignored);
    if (!s.config.foreignIpv6.empty() && MakeEndpoint(s.config.foreignIpv6, 0, endpoint))
        s.foreign6 = OpenSocket(endpoint, SOCK_DGRAM, ignored);
    if (::pipe2(s.wake, O_CLOEXEC) != 0) {
        s.error = "pipe";
        s.CloseAll();
        return false;
    }
    s.running = true;
    s.thread = std::thread([&s] { s.Serve(); });
    return true;
}

void NetFront::Stop()
{
    State& s = *state_;
    if (!s.running) return;
    const char stop = 1;
    if (::write(s.wake[1], &stop, 1) < 0) {
        // The thread still ends when its sockets close below.
    }
    s.thread.join();
    s.CloseAll();
    s.running = false;
}

const std::string& NetFront::Error() const { return state_->error; }
const NetFrontConfig& NetFront::Config() const { return state_->config; }
void NetFront::SetGoAheadWaits(int waits) { state_->printer.SetGoAheadWaits(waits); }
void NetFront::SetInfoItem(NetInfoTable table, uint8_t id, std::vector<uint8_t> value)
{
    state_->printer.SetInfoItem(table, id, std::move(value));
}
std::vector<uint8_t> NetFront::InfoItemValue(NetInfoTable table, uint8_t id) const
{
    return state_->printer.InfoItemValue(table, id);
}
std::map<int, std::vector<uint8_t>> NetFront::Tables() const { return state_->printer.Tables(); }

void NetFront::AddFault(const NetFault& fault)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->faults.push_back(fault);
}

void NetFront::ClearFaults()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->faults.clear();
}

std::vector<RecordedNetPacket> NetFront::Packets() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<RecordedNetPacket> copies;
    for (const State::StoredPacket& stored : state_->packets)
        copies.push_back({stored.channel, stored.bytes.Copy(), stored.timeMs});
    return copies;
}

void NetFront::ClearPackets()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->packets.clear();
}

}  // namespace qvemu
