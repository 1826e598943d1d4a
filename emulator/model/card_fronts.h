// Test support: the card commands of both fronts, sent in-process (without the USB bus or
// sockets) so that one table of cases runs over USB command blocks and network packets alike.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../net/net_printer.h"
#include "big_endian.h"
#include "qvemu/emulator.h"
#include "qvemu/usb_commands.h"

namespace qvemu::cardtest {

// What the printer answered, in protocol-neutral terms.
struct Answer {
    bool answered = true;   // false: no answer (or the connection dropped)
    bool dropped = false;   // the connection dropped
    uint32_t delayMs = 0;   // the answer was held back this long
    bool busy = false;      // USB status 08h
    Sense sense;            // the error (USB: from REQUEST SENSE; network: the error reply's status word)
    Bytes data;             // USB data-in; network reply body
    // A late answer still counts as ok; `delayMs` has to be checked separately. The network front
    // leaves `busy` false and reports a busy printer through `sense`.
    bool ok() const { return answered && !busy && sense == senses::kNone; }
};

enum class Retransfer { Only, AndTurn, AndEject };

// One method per card command, each sending it and returning what came back. The default arguments
// stand only here and the overriders don't repeat them: they apply to calls through a CardFront,
// while a call on UsbCards or NetCards itself must pass every argument.
class CardFront {
public:
    virtual ~CardFront() = default;
    virtual const char* Name() const = 0;
    virtual Answer TestUnitReady() = 0;
    virtual Answer Load(uint8_t position, bool turn = false, bool printed = false) = 0;
    virtual Answer Move(uint8_t position, bool turn = false, bool printed = false) = 0;
    // Plane bits 1 colour, 2 black, 4 UV, 8 area.
    virtual Answer Print(uint8_t planes, uint8_t side = 0) = 0;
    virtual Answer SecurityPrint(uint8_t side = 0) = 0;
    virtual Answer Transfer(Retransfer mode) = 0;
    virtual Answer Image(PlaneKind kind, const Bytes& data, uint8_t side = 0) = 0;
    virtual Answer Rezero() = 0;
    // Selector 0 contact IC, 1 contactless IC; action 0 before, 1 after encoding.
    virtual Answer IcControl(uint8_t selector, uint8_t action) = 0;
    // The JIS track (format 7) with these characters.
    virtual Answer WriteJisTrack(const std::string& text) = 0;
    // {card inside, position, on its way out}.
    virtual std::optional<PositionReport> Position() = 0;
    // The command as it travels, for byte-for-byte comparison with the transcript.
    virtual Bytes LastSent() const = 0;
};

// Builds SCSI-style command blocks and passes them to Run. It keeps only a reference, so the
// emulator must outlive it.
class UsbCards : public CardFront {
public:
    explicit UsbCards(Emulator& emulator) : emulator_(emulator) {}
    const char* Name() const override { return "USB"; }
    Answer TestUnitReady() override { return Run({0x00, 0, 0, 0, 0, 0}); }
    Answer Load(uint8_t position, bool turn, bool printed) override { return Card(0x01, position, turn, printed); }
    Answer Move(uint8_t position, bool turn, bool printed) override { return Card(0x0B, position, turn, printed); }
    Answer Print(uint8_t planes, uint8_t side) override
    {
        // The plane bits move up by one and bit 0 is set as well: Print(3) sends 07h, Print(2)
        // sends 05h.
        return Run({0x31, 0x08, uint8_t(planes << 1 | 1), 0, side, 0, 0, 0, 0, 0});
    }
    Answer SecurityPrint(uint8_t side) override { return Run({0x31, 0x0C, 0x05, 0, side, 0, 0, 0, 0, 0}); }
    Answer Transfer(Retransfer mode) override
    {
        const uint8_t code = mode == Retransfer::Only ? 0x0D : mode == Retransfer::AndTurn ? 0x0A : 0x09;
        return Run({0x31, code, 0x01, 0, 0, 0, 0, 0, 0, 0});
    }
    Answer Image(PlaneKind kind, const Bytes& data, uint8_t side) override
    {
        // Indexed by PlaneKind, as is the table in NetCards::Image; a change in the order of that
        // enum must be made in both. Black on side 1 gives 1 << 3 | 0, that is 08h.
        static const uint8_t kPlane[] = {3, 2, 1, 0, 4, 5};  // Yellow ... Area as the host numbers them
        const uint32_t n = uint32_t(data.size());
        // The length has three bytes, so the data must stay below 16 MiB.
        return Run({0x2A, 0, uint8_t(side << 3 | kPlane[size_t(kind)]), 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0},
                   DataDirection::Out, data);
    }
    Answer Rezero() override { return Run({0x01, 0x01, 0, 0, 0, 0}); }
    Answer IcControl(uint8_t selector, uint8_t action) override
    {
        // Contactless IC after encoding is 1 << 2 | 1, that is 05h. The network front packs the
        // same two values the other way round.
        return Run({0x32, uint8_t((selector & 1) << 2 | (action & 3)), 0, 0, 0, 0, 0, 0, 0, 0});
    }
    Answer WriteJisTrack(const std::string& text) override
    {
        // "12345" makes 11 bytes: four zeros, the format 07h, the count 5 and the characters. The
        // command block carries the 11 in a single byte, which limits the text to 249 characters.
        Bytes data = {0, 0, 0, 0, 0x07, uint8_t(text.size())};
        data.insert(data.end(), text.begin(), text.end());
        return Run({0x2F, 0, 0, 0, 0, 0x07, 0, 0, uint8_t(data.size()), 0}, DataDirection::Out, data);
    }
    std::optional<PositionReport> Position() override
    {
        Answer answer = Run({0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, {}, 8);
        if (!answer.ok() || answer.data.size() != 8) return std::nullopt;
        PositionReport report;
        // The bit is set when there is no card, hence the comparison with zero. `leaving` is
        // reported only when no card is inside.
        report.card = (answer.data[0] & 0x04) == 0;
        report.position = answer.data[7];
        report.turned = answer.data[2] != 0;
        report.leaving = !report.card && (answer.data[1] & 1);
        return report;
    }
    Bytes LastSent() const override { return last_; }

    Answer Run(Bytes cdb, DataDirection direction = DataDirection::None, Bytes out = {}, uint32_t inLength = 0)
    {
        // Noted before the command runs. The REQUEST SENSE below bypasses Run, so LastSent() still
        // returns the command itself.
        last_ = cdb;
        const uint32_t length = direction == DataDirection::Out ? uint32_t(out.size()) : inLength;
        const UsbCommandResult result = emulator_.ExecuteUsb(UsbCommand{cdb, direction, length, out, 30000});
        Answer answer;
        answer.answered = result.delivery == UsbCommandResult::Delivery::Answer;
        answer.dropped = result.delivery == UsbCommandResult::Delivery::Disconnect;
        answer.delayMs = result.delayMs;
        answer.busy = result.status == 0x08;
        answer.data = result.dataIn;
        // Status 02h is CHECK CONDITION: the reason has to be fetched with a REQUEST SENSE. Bytes
        // 2, 12 and 13 of the answer hold sense key, additional code and qualifier, so it needs at
        // least 14 bytes.
        if (result.status == 0x02) {
            const UsbCommandResult sense = emulator_.ExecuteUsb(UsbCommand{{0x03, 0, 0, 0, 20, 0}, DataDirection::In, 20, {}, 20000});
            if (sense.dataIn.size() >= 14) answer.sense = Sense{sense.dataIn[2], sense.dataIn[12], sense.dataIn[13]};
        }
        return answer;
    }

private:
    Answer Card(uint8_t code, uint8_t position, bool turn, bool printed)
    {
        // Load and Move share this layout: ejecting to position 4 with the printed flag sends 31h
        // 0Bh 01h 00h 04h 00h 00h 04h 00h 00h.
        return Run({0x31, code, 0x01, 0, uint8_t((printed ? 4 : 0) | (turn ? 2 : 0)), 0, 0, position, 0, 0});
    }
    Emulator& emulator_;
    Bytes last_;
};

// Builds network packets and hands them to a NetPrinter of its own. The sequence number is raised
// before each packet, so the first one carries 1.
class NetCards : public CardFront {
public:
    explicit NetCards(Emulator& emulator) : printer_(emulator) {}
    const char* Name() const override { return "network"; }
    Answer TestUnitReady() override { return Command(0x01, {}); }
    Answer Load(uint8_t position, bool turn, bool printed) override { return Command(0x04, {Flags(turn, printed), position}); }
    Answer Move(uint8_t position, bool turn, bool printed) override { return Command(0x05, {Flags(turn, printed), position}); }
    Answer Print(uint8_t planes, uint8_t side) override
    {
        // Translates the front-neutral bits into the plane codes Image uses: colour becomes 01h,
        // 02h and 04h together, so Print(3) sends 0Fh, and Print(2 | 4) sends 48h.
        const uint8_t bits = uint8_t((planes & 1 ? 0x07 : 0) | (planes & 2 ? 0x08 : 0) | (planes & 4 ? 0x40 : 0) | (planes & 8 ? 0x20 : 0));
        return Command(0x06, {uint8_t(side ? 0x20 : 0), bits});
    }
    Answer SecurityPrint(uint8_t side) override { return Command(0x0B, {uint8_t(side ? 0x20 : 0), 0x08}); }
    Answer Transfer(Retransfer mode) override
    {
        if (mode == Retransfer::AndEject) return Command(0x07, {0x00, 5, 0, 0, 0, 0});
        return Command(0x07, {uint8_t(mode == Retransfer::AndTurn ? 0x10 : 0), 0, 0, 0, 0, 0});
    }
    Answer Image(PlaneKind kind, const Bytes& data, uint8_t side) override
    {
        static const uint8_t kCode[] = {1, 2, 4, 8, 0x40, 0x20};  // Yellow ... Area
        return Send(PlanePacket(kCode[size_t(kind)], data, ++sequence_, side));
    }
    Answer Rezero() override { return Command(0x03, {0x01, 0, 0, 0, 0, 0}); }
    Answer IcControl(uint8_t selector, uint8_t action) override
    {
        // Contactless IC after encoding gives (1 << 2 | 1) << 4, that is 50h. Only the lowest bit
        // of the action is sent.
        return Command(0x0A, {uint8_t(((action & 1) << 2 | (selector & 1)) << 4), 0});
    }
    Answer WriteJisTrack(const std::string& text) override
    {
        Bytes parameters = {0, 1, 0x07, uint8_t(text.size())};
        parameters.insert(parameters.end(), text.begin(), text.end());
        return Command(0x09, parameters);
    }
    std::optional<PositionReport> Position() override
    {
        Answer answer = Command(0x02, {0, 0, 0, 0, 0, 0});
        if (!answer.ok() || answer.data.size() != 4) return std::nullopt;
        PositionReport report;
        // Both flags are in one byte here, while USB spreads them over two. `turned` is not filled
        // in, so a test for both fronts has to ask the model for it.
        report.card = (answer.data[2] & 0x04) == 0;
        report.position = answer.data[3];
        report.leaving = !report.card && (answer.data[2] & 1);
        return report;
    }
    Bytes LastSent() const override { return last_; }

    Answer Command(uint8_t code, const Bytes& parameters, bool immediate = true)
    {
        return Send(CommandPacket(code, parameters, ++sequence_, immediate));
    }
    // An image-plane packet: 28-byte head, the data, zero padding to a multiple of 4.
    static Bytes PlanePacket(uint8_t code, const Bytes& data, uint32_t sequence, uint8_t side = 0)
    {
        // Adding 31 is the 28-byte head plus 3 for rounding up: 64 bytes of data make a packet of
        // 92, 65 make 96.
        const size_t total = (data.size() + 31) & ~size_t(3);
        Bytes packet(total, 0);
        packet[0] = 0xF0;
        packet[2] = 0x02;
        // Counts 32-bit words after the first eight bytes: 92 / 4 - 2 is 21.
        PutBE32(&packet[4], uint32_t(total / 4 - 2));
        PutBE32(&packet[12], sequence);
        packet[16] = code;
        packet[17] = side ? 0x20 : 0;
        // Bytes behind this field, padding included: 68 for 64 bytes of data, as the size field
        // that follows counts too. That field holds the size without padding.
        PutBE32(&packet[20], uint32_t(total - 24));
        PutBE32(&packet[24], uint32_t(data.size()));
        std::copy(data.begin(), data.end(), packet.begin() + 28);
        return packet;
    }
    // A card command packet {F0h 01h, flags, sequence, code, parameter length, parameters}.
    static Bytes CommandPacket(uint8_t code, const Bytes& parameters, uint32_t sequence, bool immediate = true)
    {
        Bytes packet(std::max<size_t>(20, (18 + parameters.size() + 3) & ~size_t(3)), 0);
        packet[0] = 0xF0;
        packet[2] = 0x01;
        PutBE32(&packet[4], uint32_t(packet.size() / 4 - 2));
        packet[11] = immediate ? 0x06 : 0x04;
        PutBE32(&packet[12], sequence);
        packet[16] = code;
        // The length includes the padding: nine parameter bytes make a packet of 28 and a length
        // of 10. The field is one byte, so the parameters have to stay short.
        packet[17] = uint8_t(packet.size() - 18);
        std::copy(parameters.begin(), parameters.end(), packet.begin() + 18);
        return packet;
    }
    Answer Send(const Bytes& packet, int channel = 0)
    {
        last_ = packet;
        NetPrinter::HandleOutcome outcome;
        // The printer is called directly, so a delay or a closed connection comes back in
        // `outcome` and nobody waits for it.
        const std::vector<Bytes> replies = printer_.Handle(channel, packet, &outcome);
        Answer answer;
        answer.dropped = outcome.close;
        answer.delayMs = outcome.delayMs;
        answer.answered = !replies.empty();
        // Sense and body are taken only from a single reply with a full 16-byte head. F1h with
        // type 02h marks an error reply, whose bytes 9 to 11 are the sense.
        if (replies.size() == 1 && replies[0].size() >= 16) {
            const Bytes& reply = replies[0];
            if (reply[0] == 0xF1 && reply[2] == 0x02) answer.sense = Sense{reply[9], reply[10], reply[11]};
            answer.data.assign(reply.begin() + 16, reply.end());
        }
        return answer;
    }
    NetPrinter& Printer() { return printer_; }

private:
    // Both flags together give 90h; USB carries the same two as 2 and 4.
    static uint8_t Flags(bool turn, bool printed) { return uint8_t((turn ? 0x10 : 0) | (printed ? 0x80 : 0)); }
    NetPrinter printer_;
    uint32_t sequence_ = 0;
    Bytes last_;
};

// A fresh emulator with the front of the test's parameter.
inline std::unique_ptr<CardFront> MakeFront(Emulator& emulator, bool network)
{
    if (network) return std::make_unique<NetCards>(emulator);
    return std::make_unique<UsbCards>(emulator);
}

}  // namespace qvemu::cardtest
