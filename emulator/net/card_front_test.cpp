// The card path on the network front: over a real TCP connection (greeting, announcement and a
// dropped connection in the transcript), and the information items the job engines read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "../model/card_fronts.h"
#include "qvemu/net_front.h"

namespace {

using namespace qvemu;
using namespace qvemu::cardtest;

// A loopback address of this process's own, so test programs running at once never share the
// printer's fixed ports.
std::string LoopbackAddress()
{
    static std::atomic<int> counter{0};
    const int pid = int(getpid());
    const int n = counter++;
    return "127." + std::to_string(1 + (pid >> 16) % 250) + "." + std::to_string((pid >> 8) & 0xFF) + "." +
           std::to_string(((pid & 0xFF) + 11 * n) % 250 + 2);
}

class TcpPeer {
public:
    explicit TcpPeer(const std::string& address, uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~TcpPeer()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Connected() const { return fd_ >= 0; }
    void Send(const Bytes& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // One packet framed by its length field; empty when the printer closed the connection.
    Bytes Receive()
    {
        Bytes head = Read(8);
        if (head.size() < 8) return {};
        Bytes rest = Read(4 * size_t(GetBE32(head.data() + 4)));
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }

private:
    Bytes Read(size_t count)
    {
        Bytes bytes;
        while (bytes.size() < count) {
            pollfd readable{fd_, POLLIN, 0};
            if (::poll(&readable, 1, 10000) != 1) break;
            uint8_t chunk[512];
            const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
            if (n <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }
    int fd_ = -1;
};

Bytes Announcement()
{
    Bytes packet(124, 0);
    packet[0] = 0xF2;
    packet[2] = 0x03;
    packet[7] = 0x1D;
    packet[11] = 0x02;
    std::fill(packet.begin() + 12, packet.begin() + 16, 0x99);
    return packet;
}

// A printer whose network front is started on a loopback address of its own (`front` is null
// when none was free).
struct FrontOnLoopback {
    FrontOnLoopback()
    {
        for (int attempt = 0; attempt < 20 && !front; ++attempt) {
            NetFrontConfig config;
            config.ipv4 = address = LoopbackAddress();
            front = std::make_unique<NetFront>(emulator, config);
            if (!front->Start()) front.reset();
        }
    }
    Emulator emulator;
    std::string address;
    std::unique_ptr<NetFront> front;
};

TEST(NetCardFront, TranscriptOfAConnectionThatDrops)
{
    FrontOnLoopback printer;
    ASSERT_TRUE(printer.front) << "no free loopback address";
    Emulator& emulator = printer.emulator;
    PrinterFault drop{PrinterFaultKind::LostConnection, CardStep::PrintOnFilm};
    emulator.cardFaults().Add(drop);
    PrinterFault late{PrinterFaultKind::Late, CardStep::TestUnitReady};
    late.delayMs = 2000;
    emulator.cardFaults().Add(late);

    TcpPeer peer(printer.address, printer.front->Config().printPort);
    ASSERT_TRUE(peer.Connected());
    const Bytes greeting = peer.Receive();
    ASSERT_EQ(greeting.size(), 120u);
    peer.Send(Announcement());
    EXPECT_EQ(peer.Receive(), (Bytes{0xF3, 0, 0x04, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0})) << "go ahead";
    // A late answer comes after the answer to the command that followed it.
    Bytes polls = NetCards::CommandPacket(0x01, {}, 11);
    const Bytes second = NetCards::CommandPacket(0x01, {}, 12);
    polls.insert(polls.end(), second.begin(), second.end());
    peer.Send(polls);
    const Bytes first = peer.Receive(), then = peer.Receive();
    ASSERT_EQ(first.size(), 16u);
    ASSERT_EQ(then.size(), 16u);
    EXPECT_EQ(GetBE32(first.data() + 12), 12u);
    EXPECT_EQ(GetBE32(then.data() + 12), 11u);

    const Bytes load = NetCards::CommandPacket(0x04, {0x00, 0}, 1);
    peer.Send(load);
    const Bytes loaded = peer.Receive();
    ASSERT_EQ(loaded.size(), 16u);
    EXPECT_EQ(loaded[2], 0x03);
    peer.Send(NetCards::CommandPacket(0x06, {0x00, 0x08}, 2));
    EXPECT_TRUE(peer.Receive().empty()) << "the printer closed the connection";

    std::vector<RecordedCommand> commands = emulator.recorder().Commands();
    ASSERT_EQ(commands.size(), 6u);
    commands.erase(commands.begin() + 2, commands.begin() + 4);  // the two polls
    const auto connect = commands.begin();
    EXPECT_EQ(connect->step, CardStep::Connect);
    EXPECT_EQ(connect->answer, greeting);
    EXPECT_EQ(connect[1].step, CardStep::Announce);
    EXPECT_EQ(connect[1].answer, (Bytes{0xF3, 0, 0x04, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(connect[2].bytes, load);
    EXPECT_EQ(connect[2].answer, loaded);
    EXPECT_EQ(connect[2].card, 1u);
    EXPECT_EQ(connect[3].step, CardStep::PrintOnFilm);
    EXPECT_FALSE(connect[3].answered);
    EXPECT_EQ(connect[3].card, 1u);
}

// The printer takes one job at a time: a job announced on another connection while one is under
// way is told to wait, its keep-alives are answered "wait" until that job's connection ends, and
// then it is told to go ahead at once; a third waits behind it in turn.
TEST(NetCardFront, OneJobAtATime)
{
    FrontOnLoopback printer;
    ASSERT_TRUE(printer.front) << "no free loopback address";
    const uint16_t port = printer.front->Config().printPort;
    const Bytes go = {0xF3, 0, 0x04, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes wait = {0xF3, 0, 0x03, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes keepAlive = {0xF2, 0, 0x01, 0, 0, 0, 0, 0};
    auto first = std::make_unique<TcpPeer>(printer.address, port);
    TcpPeer second(printer.address, port);
    auto third = std::make_unique<TcpPeer>(printer.address, port);
    for (TcpPeer* peer : {first.get(), &second, third.get()}) {
        ASSERT_TRUE(peer->Connected());
        ASSERT_EQ(peer->Receive().size(), 120u);
    }
    first->Send(Announcement());
    ASSERT_EQ(first->Receive(), go);
    second.Send(Announcement());
    EXPECT_EQ(second.Receive(), wait);
    second.Send(keepAlive);
    EXPECT_EQ(second.Receive(), wait) << "still waiting while the first job runs";
    third->Send(Announcement());
    EXPECT_EQ(third->Receive(), wait);

    // The job under way has nothing more to wait for: its keep-alive goes unanswered.
    first->Send(keepAlive);
    first->Send(NetCards::CommandPacket(0x04, {0x00, 0}, 1));
    const Bytes loaded = first->Receive();
    ASSERT_EQ(loaded.size(), 16u);
    EXPECT_EQ(loaded[0], 0xF1) << "the load's reply comes first";
    second.Send(keepAlive);
    first.reset();  // the first job ends
    Bytes answer = second.Receive();
    for (int i = 0; i < 3 && answer == wait; ++i) answer = second.Receive();
    EXPECT_EQ(answer, go) << "the second job goes ahead once the first has ended";
    // The card the first job left inside is the second job's to place.
    second.Send(NetCards::CommandPacket(0x05, {0x00, kEjectPosition}, 2));
    const Bytes ejected = second.Receive();
    ASSERT_EQ(ejected.size(), 16u);
    EXPECT_EQ(ejected[2], 0x03);

    third->Send(keepAlive);
    EXPECT_EQ(third->Receive(), wait) << "the third waits behind the second";
    third.reset();  // gives up while waiting: nothing changes for the second
    second.Send(NetCards::CommandPacket(0x01, {}, 3));
    EXPECT_EQ(GetBE32(second.Receive().data() + 12), 3u);

    std::vector<uint8_t> announced;
    for (const RecordedCommand& command : printer.emulator.recorder().Commands(CardStep::Announce))
        announced.push_back(command.answer.at(2));
    EXPECT_EQ(announced, (std::vector<uint8_t>{0x04, 0x03, 0x03}));
    EXPECT_EQ(printer.emulator.model().GetCounters().cardsLoaded, 1u);
}

Bytes Pattern(size_t size, uint32_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t((i * 2654435761u + seed) >> 13);
    return bytes;
}

// However the stream cuts or joins packets (a plane in pieces, a plane and a command in one
// write, two planes in one write), each is recorded whole, byte for byte, and answered; a length
// beyond what the printer takes closes the connection.
TEST(NetCardFront, PlanesAreRecordedWholeHoweverTheStreamCutsThem)
{
    FrontOnLoopback printer;
    ASSERT_TRUE(printer.front) << "no free loopback address";
    TcpPeer peer(printer.address, printer.front->Config().printPort);
    ASSERT_TRUE(peer.Connected());
    ASSERT_EQ(peer.Receive().size(), 120u);

    constexpr size_t kPlaneBytes = 2751616;
    const Bytes planes[] = {Pattern(kPlaneBytes, 1), Pattern(kPlaneBytes - 3, 2), Pattern(kPlaneBytes, 3),
                            Pattern(70001, 4)};
    const Bytes cut = NetCards::PlanePacket(1, planes[0], 1);
    for (size_t at = 0, piece = 5; at < cut.size(); at += piece, piece = piece * 7 + 1) {
        peer.Send(Bytes(cut.begin() + long(at), cut.begin() + long(std::min(cut.size(), at + piece))));
        ::usleep(1000);  // gives the printer a chance to read each piece on its own
    }
    Bytes joined = NetCards::PlanePacket(2, planes[1], 2);
    const Bytes ready = NetCards::CommandPacket(0x01, {}, 3);
    joined.insert(joined.end(), ready.begin(), ready.end());
    peer.Send(joined);
    Bytes two = NetCards::PlanePacket(4, planes[2], 4);
    const Bytes small = NetCards::PlanePacket(8, planes[3], 5);
    two.insert(two.end(), small.begin(), small.end());
    peer.Send(two);
    for (uint32_t sequence = 1; sequence <= 5; ++sequence) {
        const Bytes reply = peer.Receive();
        ASSERT_EQ(reply.size(), 16u) << sequence;
        EXPECT_EQ(reply[2], 0x03) << sequence;
        EXPECT_EQ(GetBE32(reply.data() + 12), sequence);
    }
    Bytes tooLong(16, 0);
    tooLong[0] = 0xF0;
    tooLong[2] = 0x02;
    PutBE32(&tooLong[4], 0x01000000);  // 64 MiB and 8 bytes
    peer.Send(tooLong);
    EXPECT_TRUE(peer.Receive().empty()) << "the printer closed the connection";

    const std::vector<RecordedPlane> recorded = printer.emulator.recorder().Planes();
    ASSERT_EQ(recorded.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(recorded[i].data == planes[i]) << "plane " << i;
    const std::vector<RecordedNetPacket> packets = printer.front->Packets();
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_TRUE(packets[0].bytes == cut);
    EXPECT_TRUE(packets[2].bytes == ready);
    EXPECT_TRUE(packets[4].bytes == small);
}

// Items {id, size - 2, value length, value, padding} of a reply body, by id.
std::map<uint8_t, Bytes> Items(const Bytes& body)
{
    std::map<uint8_t, Bytes> items;
    for (size_t at = 0; at + 3 <= body.size() && body[at + 1] >= 2;) {
        items[body[at]] = Bytes(body.begin() + long(at + 3), body.begin() + long(at + 3 + body[at + 2]));
        at += size_t(body[at + 1]) + 2;
    }
    return items;
}

Answer Read(NetCards& cards, uint8_t code, const Bytes& ids)
{
    Bytes packet(16 + 4 * ids.size(), 0);
    packet[0] = 0xF0;
    packet[2] = code;
    PutBE32(&packet[4], uint32_t(ids.size() + 2));
    packet[11] = 0x04;
    for (size_t i = 0; i < ids.size(); ++i) packet[16 + 4 * i] = ids[i];
    return cards.Send(packet);
}

TEST(NetCardFront, ItemsShowTheModel)
{
    Emulator emulator;
    NetCards cards(emulator);
    PrinterUnits units;
    units.magneticEncoder = 2;
    units.contactIc = false;
    units.extraUnit = 7;
    units.featureFlag = 0;
    emulator.model().SetUnits(units);
    emulator.model().SetRibbonKind(3);

    const Answer job = Read(cards, 0x05, {13});
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job.data.size(), 12u) << "the job start reads a 12-byte body";
    const Answer unitItems = Read(cards, 0x05, {50, 51, 54, 55, 56, 57, 58, 59, 61});
    ASSERT_TRUE(unitItems.ok());
    const std::map<uint8_t, Bytes> values = Items(unitItems.data);
    const std::map<uint8_t, Bytes> expected = {{50, {2}}, {51, {1}}, {54, {7}}, {55, {0}}, {56, {1}},
                                               {57, {1}}, {58, {0}}, {59, {0}}, {61, {0}}};
    EXPECT_EQ(values, expected);
    const Answer status = Read(cards, 0x06, {13});
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.data.at(3), 3) << "the ribbon byte";
    emulator.model().SetMacAddress({2, 4, 6, 8, 10, 12});
    EXPECT_EQ(Items(Read(cards, 0x05, {3}).data).at(3), (Bytes{2, 4, 6, 8, 10, 12}));

    // A test's own value wins over the model's.
    cards.Printer().SetInfoItem(NetInfoTable::Properties, 61, {1});
    EXPECT_EQ(Items(Read(cards, 0x05, {61}).data).at(61), Bytes{1});
    EXPECT_EQ(cards.Printer().InfoItemValue(NetInfoTable::Status, 13), (Bytes{3, 0}));

    // The same state over USB: inquiry unit bytes and the ribbon byte of page 23h.
    UsbCards usb(emulator);
    const Answer inquiry = usb.Run({0x12, 0, 0, 0, 96, 0}, DataDirection::In, {}, 96);
    ASSERT_EQ(inquiry.data.size(), 96u);
    EXPECT_EQ(Bytes(inquiry.data.begin() + 40, inquiry.data.begin() + 48), (Bytes{2, 0, 7, 1, 1, 0, 0, 1}));
    const Answer page = usb.Run({0x1A, 0, 0x23, 0, 44, 0}, DataDirection::In, {}, 44);
    ASSERT_EQ(page.data.size(), 44u);
    EXPECT_EQ(page.data[4], 0x23) << "the page follows the mode header";
    EXPECT_EQ(page.data[6], 3);
    const Answer mac = usb.Run({0x3C, 0x02, 0x70, 0, 0, 0, 0, 0, 6, 0}, DataDirection::In, {}, 6);
    EXPECT_EQ(mac.data, (Bytes{2, 4, 6, 8, 10, 12}));

    // The counters: log page 38h over USB, status items over the network.
    {
        auto lock = emulator.model().Lock();
        ASSERT_EQ(emulator.model().CardOperation({CardAction::Load}), senses::kNone);
        ASSERT_EQ(emulator.model().CardOperation({CardAction::Move, kEjectPosition}), senses::kNone);
    }
    const Answer log = usb.Run({0x4D, 0, 0x78, 0, 0, 0, 0, 0, 52, 0}, DataDirection::In, {}, 52);
    ASSERT_EQ(log.data.size(), 52u);
    EXPECT_EQ(Bytes(log.data.begin() + 16, log.data.begin() + 20), (Bytes{0, 0, 0, 1})) << "one card issued";
    const std::map<uint8_t, Bytes> counters = Items(Read(cards, 0x06, {30, 31, 32, 33, 35}).data);
    for (const auto& [item, at] : std::map<uint8_t, size_t>{{30, 16}, {31, 8}, {32, 24}, {33, 32}, {35, 40}})
        EXPECT_EQ(counters.at(item), Bytes(log.data.begin() + long(at), log.data.begin() + long(at + 4))) << int(item);
}

}  // namespace
