// The emulated printer's network front: TCP listeners on the print, lock and fourth channels
// (each connection greeted with the printer's description), the UDP request channel answering the
// sender, all backed by the Emulator's printer model. It records every packet it receives and
// injects network faults on request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qvemu/emulator.h"

namespace qvemu {

// How long the printer program lets a print connection stay silent (real time, unscaled).
constexpr uint32_t kJobSilenceMs = 120000;

struct NetFrontConfig {
    std::string ipv4 = "127.0.0.1";  // empty: no IPv4 sockets
    std::string ipv6;                // empty: no IPv6 sockets
    uint16_t printPort = 50720;
    uint16_t requestPort = 50721;
    uint16_t lockPort = 50722;
    uint16_t fourthPort = 50723;
    // Source address of the ForeignReply fault (an address of this host other than the printer's).
    std::string foreignIpv4;
    std::string foreignIpv6;
    // Every packet received is kept for Packets(); a printer that runs for long keeps none (a
    // plane's packet is megabytes).
    bool keepPackets = true;
    // A print-channel connection that sends nothing for this long (real time, whatever the time
    // scale) while no answer of the printer's is due is closed, as network printers drop a host
    // that has vanished: the job it held ends and the next host's goes ahead. 0: never (the
    // printer program's default is kJobSilenceMs).
    uint32_t jobSilenceMs = 0;
};

enum class NetFaultKind {
    RefuseGreeting,     // the next TCP connection is greeted with "refuse" and closed
    MalformedGreeting,  // the next greeting has `greetingLength` bytes and code `greetingCode`
    CloseConnection,    // the matching request's connection is closed instead of answered
    Silence,            // the matching request gets no answer
    SplitReply,         // the answer goes out in two writes (the cut inside the 8-byte head)
    CoalesceReplies,    // the answer is held and goes out in one write with the next answer
    ForeignReply,       // a copy of the answer comes first from the foreign address (UDP)
    StaleSequence,      // a copy of the answer carrying the previous sequence number comes first
};

struct NetFault {
    NetFaultKind kind;
    int request = -1;  // (kind << 8) | code of the request it applies to, e.g. 0xF001; -1 any
    bool persistent = false;
    uint32_t greetingLength = 120;
    uint8_t greetingCode = 2;
};

struct RecordedNetPacket {
    int channel = 0;  // 0 print, 1 request (UDP), 2 lock, 3 fourth
    std::vector<uint8_t> bytes;
    uint64_t timeMs = 0;
};

// Item tables the printer answers settings, property and status reads from.
enum class NetInfoTable { Settings, Properties, Status };

class NetFront {
public:
    explicit NetFront(Emulator& emulator, NetFrontConfig config = {});
    ~NetFront();
    NetFront(const NetFront&) = delete;
    NetFront& operator=(const NetFront&) = delete;

    // Opens every socket of the configuration and starts serving; false (with Error()) when a
    // socket cannot be opened.
    bool Start();
    void Stop();
    const std::string& Error() const;
    const NetFrontConfig& Config() const;

    // The printer answers a job announcement with this many "wait" states (one more after each
    // keep-alive) before "go".
    void SetGoAheadWaits(int waits);
    void SetInfoItem(NetInfoTable table, uint8_t id, std::vector<uint8_t> value);
    std::vector<uint8_t> InfoItemValue(NetInfoTable table, uint8_t id) const;
    std::map<int, std::vector<uint8_t>> Tables() const;  // look-up tables received, by number

    void AddFault(const NetFault& fault);
    void ClearFaults();

    std::vector<RecordedNetPacket> Packets() const;
    void ClearPackets();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace qvemu
