// The printer's side of the packet protocol: one received packet in, the answers out. Pure
// decoding over the printer model; the sockets and the faults are the front's.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "qvemu/emulator.h"
#include "qvemu/net_front.h"

namespace qvemu {

class NetPrinter {
public:
    explicit NetPrinter(Emulator& emulator);

    using Packet = std::span<const uint8_t>;

    // What a printer fault asks of the front beside the replies.
    struct HandleOutcome {
        bool close = false;    // drop the connection instead of answering
        uint32_t delayMs = 0;  // send the replies this late (system time)
    };
    // Every packet a channel received, whole (the TCP front frames by the length field), from
    // the TCP connection `connection` (any number that names it while it is open).
    std::vector<Bytes> Handle(int channel, const SharedBytes& packet, HandleOutcome* outcome = nullptr,
                              int connection = 0);
    std::vector<Bytes> Handle(int channel, const Bytes& packet, HandleOutcome* outcome = nullptr, int connection = 0)
    {
        return Handle(channel, SharedBytes::Of(packet), outcome, connection);
    }
    // A TCP connection ended. The printer takes one job at a time: when the connection held the
    // job under way, the job announced next goes ahead, and its connection is returned with the
    // go-ahead to send it at once (its keep-alive answers still due are dropped by the caller).
    struct GoAhead {
        int connection;
        Bytes packet;
    };
    std::optional<GoAhead> ConnectionClosed(int connection);
    // The 120-byte greeting or description: header {F3h, code, length 28}, token, description.
    Bytes Description(uint8_t code) const;
    void SetAddresses(const uint8_t ipv4[4], const uint8_t ipv6[16]);

    void SetGoAheadWaits(int waits);
    void SetInfoItem(NetInfoTable table, uint8_t id, Bytes value);
    Bytes InfoItemValue(NetInfoTable table, uint8_t id) const;
    std::map<int, Bytes> Tables() const;

    // A TCP connection's first packet, for the transcript.
    void RecordGreeting(int channel, const Bytes& greeting);

private:
    std::vector<Bytes> Answer(int channel, Packet packet, int connection, HandleOutcome& outcome);
    std::vector<Bytes> JobControl(uint8_t code, int connection, HandleOutcome& outcome);
    std::optional<Bytes> ModelItem(NetInfoTable table, uint8_t id) const;
    Bytes CardCommand(Packet packet, uint32_t sequence);
    Bytes ImageOrTable(Packet packet, uint32_t sequence);
    Bytes InfoRead(Packet packet, uint32_t sequence, NetInfoTable table, uint8_t replyCode);
    Bytes SettingValues(Packet packet, uint32_t sequence);
    Bytes Password(Packet packet, uint32_t sequence);

    Emulator& emulator_;
    mutable std::mutex mutex_;
    int goAheadWaits_ = 0;
    // The job under way (its connection; -1 none) and the jobs announced behind it, in order.
    int holder_ = -1;
    int waitsLeft_ = 0;     // "wait" answers the holder still gets before "go"
    bool holderGoes_ = false;  // the holder has been told "go"
    std::deque<int> waiting_;
    std::map<int, uint32_t> jobOf_;  // each announced connection's job (PrinterModel::NewJobNumber)
    std::map<NetInfoTable, std::map<uint8_t, Bytes>> items_;
    std::map<int, Bytes> tables_;
    uint8_t ipv4_[4] = {};
    uint8_t ipv6_[16] = {};
    const SharedBytes* handled_ = nullptr;  // the packet being answered: a plane record shares its bytes
    int planeRecord_ = -1;  // the plane the packet being answered carried (under the model's lock)
};

// Reply packets.
Bytes ReplyPacket(uint8_t kind, uint8_t code, uint32_t status, uint32_t sequence, const Bytes& body = {});
Bytes ErrorReply(Sense sense, uint32_t sequence);

}  // namespace qvemu
