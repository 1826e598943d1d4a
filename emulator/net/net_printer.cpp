/*
 * Emulates the network side of the card printer: takes one packet from a connection, acts on the
 * printer model and returns the reply packets. Handle is the way in; it classes the packet as a
 * card step, applies a planned fault if there is one, and records the command with its answer.
 * Answer sends control packets to the job queue or the description, and puts most requests through
 * the model's admission check before the method for their code runs. The model has its own lock,
 * while mutex_ guards addresses, info items, tables and the job queue. Where both are needed, the
 * model's lock is taken first.
 */
#include "net_printer.h"

#include <algorithm>
#include <cstring>

#include "big_endian.h"
#include "qvemu/net_transactions.h"

namespace qvemu {

namespace {

constexpr uint8_t kRequest = 0xF0, kReply = 0xF1, kControl = 0xF2, kControlReply = 0xF3;

// A keep-alive of a job waiting behind another is answered this late (system time).
constexpr uint32_t kWaitingAnswerMs = 1000;

// Reads past the end of the packet give 0 here and in At, so an optional field that was not sent
// counts as zero and callers need no length check of their own.
uint32_t Be32(NetPrinter::Packet p, size_t at) { return at + 4 <= p.size() ? GetBE32(p.data() + at) : 0; }
uint8_t At(NetPrinter::Packet p, size_t at) { return at < p.size() ? p[at] : 0; }

// The USB opcode whose admission rules a network request follows (busy, not ready, reset).
uint8_t AdmissionOpcode(uint8_t kind, uint8_t code, uint8_t command)
{
    // Answer returns before this call for anything but a request, so there this line has no
    // effect; it keeps the function complete for other kinds.
    if (kind != kRequest) return 0x12;  // control packets pass like INQUIRY
    switch (code) {
    // Card commands share one request code, so the opcode comes from the command byte at packet
    // offset 16. Commands without a case of their own, such as load, move and print, are admitted
    // as 31h.
    case 0x01:
        switch (command) {
        case 0x01: return 0x00;
        case 0x02: return 0x34;
        case 0x03: return 0x01;
        case 0x08: return 0x2C;
        case 0x09: return 0x2D;
        case 0x0A: return 0x32;
        default: return 0x31;
        }
    case 0x02: return 0x2A;
    case 0x03: return 0x24;
    case 0x06: return 0x4D;  // status stays readable while not ready
    case 0x08: return 0x15;
    case 0x09: return 0x3D;
    default: return 0x1A;
    }
}

// Network track codes are the USB codes minus 90h, except 07h.
uint8_t UsbTrackCode(uint8_t code) { return code == 0x07 ? code : uint8_t(code + 0x90); }
// Undoes UsbTrackCode: network 17h becomes A7h for the model, and A7h becomes 17h again in the
// reply. Code 07h is the same in both forms and must skip the arithmetic.
uint8_t NetTrackCode(uint8_t code) { return code == 0x07 ? code : uint8_t(code - 0x90); }
// Takes the network form of the code, not the USB form. An unknown code, and 0 for a track that
// was not asked for, give 0.
uint8_t TrackMaximum(uint8_t code)
{
    switch (code) {
    case 0x07: case 0x17: case 0x37: return 69;
    case 0x16: return 76;
    case 0x18: case 0x36: return 79;
    case 0x24: return 37;
    case 0x34: return 104;
    default: return 0;
    }
}

// Image plane codes and the buffers they fill.
constexpr uint8_t kPlaneCodes[] = {1, 2, 4, 8, 32, 64};
// Runs parallel to kPlaneCodes: ImageOrTable finds a code's index there and uses it here, so code
// 32 at index 4 means Area. A new plane must go in at the same place in both arrays.
constexpr PlaneKind kPlaneKinds[] = {PlaneKind::Yellow, PlaneKind::Magenta, PlaneKind::Cyan,
                                     PlaneKind::Black,  PlaneKind::Area,    PlaneKind::Uv};

// Print-on-card modes: 5 transfers and ejects; 0 transfers, and turns the card with bit 10h.
constexpr uint8_t kTransferAndEject = 5;

// Reads bytes 0 and 2 unchecked, so the caller must have made sure that they exist; Handle does so
// with its 8-byte minimum. The step only steers fault selection and the record, and Answer decodes
// the packet again for itself. The two decodings must therefore agree.
CardStep StepOf(NetPrinter::Packet packet)
{
    const uint8_t kind = packet[0];
    const uint8_t code = packet[2];
    if (kind == kControl) return code == 0x01 ? CardStep::KeepAlive : code == 0x03 ? CardStep::Announce : CardStep::Other;
    if (kind != kRequest) return CardStep::Other;
    switch (code) {
    case 0x02: return CardStep::ImageOut;
    case 0x05: return CardStep::PropertyRead;
    case 0x06: return CardStep::StatusRead;
    case 0x08: return CardStep::Settings;
    case 0x01: break;
    default: return CardStep::Other;
    }
    switch (At(packet, 16)) {
    case 0x01: return CardStep::TestUnitReady;
    case 0x02: return CardStep::ReadPosition;
    case 0x03: return CardStep::Rezero;
    case 0x04: return CardStep::Load;
    // Load and move share a layout with the target position in byte 19; a move to the eject
    // position is told apart so that faults and records can address ejecting alone.
    case 0x05: return At(packet, 19) == kEjectPosition ? CardStep::Eject : CardStep::Move;
    case 0x06: return CardStep::PrintOnFilm;
    case 0x07:
        // Tested before the turn bit, in the same order as CardCommand: with mode 5 the card is
        // ejected and bit 10h has no say.
        if (At(packet, 19) == kTransferAndEject) return CardStep::RetransferAndEject;
        return (At(packet, 18) & 0x10) ? CardStep::RetransferAndTurn : CardStep::Retransfer;
    case 0x08:
    case 0x09: return CardStep::Magnetic;
    case 0x0A: return CardStep::IcControl;
    case 0x0B: return CardStep::SecurityPrint;
    default: return CardStep::Other;
    }
}

}  // namespace

// The header is 16 bytes: kind, 16-bit code, length, status and sequence. The body is padded with
// zeros to a multiple of four, and the length counts the 32-bit words after the first eight bytes.
// A 5-byte body takes 8 bytes, so the packet has 24 and the length is 24 / 4 - 2 = 4; without a
// body it is 2.
Bytes ReplyPacket(uint8_t kind, uint8_t code, uint32_t status, uint32_t sequence, const Bytes& body)
{
    Bytes packet(16 + ((body.size() + 3) & ~size_t(3)), 0);
    packet[0] = kind;
    // The code is one byte wide, so byte 1 becomes 0 and byte 2 holds the code. The checks for an
    // error reply rely on this.
    PutBE16(packet.data() + 1, code);
    PutBE32(packet.data() + 4, uint32_t(packet.size() / 4 - 2));
    PutBE32(packet.data() + 8, status);
    PutBE32(packet.data() + 12, sequence);
    std::copy(body.begin(), body.end(), packet.begin() + 16);
    return packet;
}

// Packs the sense into the status word, which puts key, code and qualifier at bytes 9, 10 and 11.
// Handle and Answer read them back from there, so the layout must change in all three places
// together.
Bytes ErrorReply(Sense sense, uint32_t sequence)
{
    return ReplyPacket(kReply, 0x02, (uint32_t(sense.key) << 16) | (uint32_t(sense.asc) << 8) | sense.ascq, sequence);
}

NetPrinter::NetPrinter(Emulator& emulator) : emulator_(emulator)
{
    // Items the system reads beside those of the printer model (ModelItem): 1 and 62 (status poll).
    items_[NetInfoTable::Status][1] = {0x00, 0x00, 0x00, 0x00};
    // Stored like values given to SetInfoItem, so these two are found in items_ and ModelItem is
    // not asked for them.
    items_[NetInfoTable::Status][62] = {0x00};
}

void NetPrinter::SetAddresses(const uint8_t ipv4[4], const uint8_t ipv6[16])
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(ipv4_, ipv4, 4);
    std::memcpy(ipv6_, ipv6, 16);
}

Bytes NetPrinter::Description(uint8_t code) const
{
    // Model name: the product identification without the blanks that pad it in the inquiry
    // data, cut to 10 characters and zero-ended when shorter.
    std::string name = emulator_.model().ProductName().substr(0, 10);
    // For a name of blanks only, find_last_not_of gives npos; adding 1 wraps to 0 and the whole
    // name is erased.
    name.erase(name.find_last_not_of(' ') + 1);
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes packet(120, 0);
    packet[0] = kControlReply;
    packet[2] = code;
    // Same length rule as in ReplyPacket: 120 / 4 - 2 = 28. If the packet's size changes, this
    // number must follow.
    PutBE32(packet.data() + 4, 28);
    // Only a default: for a who-are-you request, Answer overwrites these four bytes with the
    // request's sequence number.
    PutBE32(packet.data() + 12, 0x51564E54);  // token
    // The name field starts at byte 30 and the IPv4 address at byte 40, so the cut to 10
    // characters above is what keeps a long name out of the address.
    std::copy(name.begin(), name.end(), packet.begin() + 16 + 14);
    std::memcpy(packet.data() + 16 + 24, ipv4_, 4);
    std::memcpy(packet.data() + 16 + 56, ipv6_, 16);
    std::memcpy(packet.data() + 16 + 72, ipv6_, 16);
    return packet;
}

// Sets how many keep-alives a job must send before its go-ahead. With 0 the announcement itself is
// answered "go"; with 2 the announcement and the first keep-alive get "wait" and the second
// keep-alive gets "go". A negative value never counts down to 0, so the job is kept waiting. The
// number is read at the announcement, and a job taken from the queue skips it.
void NetPrinter::SetGoAheadWaits(int waits)
{
    std::lock_guard<std::mutex> lock(mutex_);
    goAheadWaits_ = waits;
}

void NetPrinter::SetInfoItem(NetInfoTable table, uint8_t id, Bytes value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    items_[table][id] = std::move(value);
}

// A value in items_ wins over the model's. An item that neither knows comes back empty, which
// looks the same as an item stored with an empty value.
Bytes NetPrinter::InfoItemValue(NetInfoTable table, uint8_t id) const
{
    {
        // The inner block ends the lock before ModelItem runs, since ModelItem may lock mutex_
        // itself.
        std::lock_guard<std::mutex> lock(mutex_);
        auto t = items_.find(table);
        if (t != items_.end()) {
            auto found = t->second.find(id);
            if (found != t->second.end()) return found->second;
        }
    }
    return ModelItem(table, id).value_or(Bytes{});
}

// Items that show the printer model's state (a test's SetInfoItem overrides them): the unit
// items in the order of the inquiry data's unit bytes, the MAC-address print position, the
// ink-ribbon kind, the counters, the 8-byte property 13 the job start reads, the MAC address
// (property 3), the lock state (setting 31, with the lock fitted), the laminator's cleanings
// (status 63) and the settings and supplies the mode pages hold (PrinterModel::PageItem). Never
// called under mutex_.
std::optional<Bytes> NetPrinter::ModelItem(NetInfoTable table, uint8_t id) const
{
    PrinterModel& model = emulator_.model();
    if (table == NetInfoTable::Status && id == 13) return Bytes{model.RibbonKind(), 0x00};
    // The counters are those of log page 38h: issued, total, head, cleaning, error count.
    static const std::pair<uint8_t, size_t> kCounters[] = {{30, 16}, {31, 8}, {32, 24}, {33, 32}, {35, 40}};
    // Each pair is an item and its offset in the log page, with four bytes per counter: item 32
    // gives bytes 24 to 27. The 52 zero bytes used when the page is absent reach past the last
    // counter at 40 to 43, so such a counter reads as 0.
    for (const auto& [item, at] : kCounters) {
        if (table != NetInfoTable::Status || item != id) continue;
        auto lock = model.Lock();
        const Bytes page = model.LogSense(0x38).value_or(Bytes(52, 0));
        return Bytes(page.begin() + long(at), page.begin() + long(at + 4));
    }
    if (table == NetInfoTable::Settings && id == 31) {
        auto lock = model.Lock();
        // Without the lock fitted the item does not exist, and InfoRead leaves it out of its reply
        // instead of reporting "unlocked".
        if (model.InquiryData()[46] == 0) return std::nullopt;
        return Bytes{uint8_t(model.SecurityLock().Locked() ? 1 : 0)};
    }
    if (table == NetInfoTable::Status && id == 63) {
        auto lock = model.Lock();
        const Bytes page = model.LogSense(0x3A).value_or(Bytes(76, 0));
        return Bytes(page.begin() + 16, page.begin() + 20);
    }
    if (table == NetInfoTable::Settings && id == 3) {
        // The address the printer answers on, whatever its network page says.
        std::lock_guard<std::mutex> lock(mutex_);
        return Bytes(ipv4_, ipv4_ + 4);
    }
    if (table != NetInfoTable::Properties) return model.NetworkItem(table, id);
    static const std::pair<uint8_t, size_t> kInquiryBytes[] = {{50, 40}, {51, 47}, {54, 42}, {55, 41}, {56, 43},
                                                               {57, 44}, {58, 45}, {59, 46}, {61, 88}};
    if (id == 13) return Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    if (id == 3) {
        const std::array<uint8_t, 6> mac = model.MacAddress();
        return Bytes(mac.begin(), mac.end());
    }
    Bytes inquiry;
    {
        auto lock = model.Lock();
        // Copied under the model's lock, so that the loop below can read it after the lock is
        // released.
        inquiry = model.InquiryData();
    }
    // Each item here is a single byte of the inquiry data: property 50 is byte 40. Identifiers not
    // in the table fall through to the model's network items.
    for (const auto& [item, at] : kInquiryBytes)
        if (item == id) return Bytes{inquiry[at]};
    return model.NetworkItem(table, id);
}

// The greeting is sent without a packet from the host, so it does not pass through Handle and
// needs a record of its own, with the answer but no command bytes.
void NetPrinter::RecordGreeting(int channel, const Bytes& greeting)
{
    RecordedCommand record;
    record.front = CommandFront::Network;
    record.channel = channel;
    record.answer = greeting;
    record.step = CardStep::Connect;
    record.card = emulator_.model().Card().number;
    emulator_.recorder().RecordCommand(std::move(record));
}

std::map<int, Bytes> NetPrinter::Tables() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tables_;
}

// Returns the packets to send back, in order. An empty list means that nothing is sent; whether to
// close the connection or delay the answer is told through outcome, which may be null.
std::vector<Bytes> NetPrinter::Handle(int channel, const SharedBytes& shared, HandleOutcome* outcome, int connection)
{
    const Packet packet = shared.View();
    handled_ = &shared;
    // Shorter packets get no answer and no record. StepOf and Answer read the first bytes
    // unchecked and depend on this minimum.
    if (packet.size() < 8) return {};
    PrinterModel& model = emulator_.model();
    // Held until the command is recorded, so that commands on other connections cannot change the
    // model between the action, the answer and the record. Answer takes the lock again on the same
    // thread, so it has to be one that can be taken repeatedly.
    auto lock = model.Lock();
    const CardStep step = StepOf(packet);
    model.BeginCommand();
    if (channel == 0) {
        // The print channel's commands are its job's: the printer keeps jobs apart.
        std::lock_guard<std::mutex> jobs(mutex_);
        auto job = jobOf_.find(connection);
        // A connection that has not announced a job works under job 0.
        model.SetJob(job == jobOf_.end() ? 0 : job->second);
    }
    // -1 means that the command brought no image plane; ImageOrTable sets the record number if one
    // arrives.
    planeRecord_ = -1;
    // As on USB: a fault strikes the card the command is meant for; a late answer is the
    // command's own.
    const uint32_t meantFor = model.CardFor(step);
    const std::optional<PrinterFault> fault = emulator_.cardFaults().Take(step, meantFor);
    // Without executeFirst, an error, busy, silent or dropped-connection fault stops the command
    // before it reaches the model. With it, the card is moved or printed and only the answer is
    // lost or replaced.
    const bool acts = !fault || fault->executeFirst || fault->kind == PrinterFaultKind::Late;
    std::vector<Bytes> replies;
    HandleOutcome result;
    if (acts) replies = Answer(channel, packet, connection, result);
    if (fault) {
        const uint32_t sequence = Be32(packet, 12);
        switch (fault->kind) {
        case PrinterFaultKind::Error: replies = {ErrorReply(fault->sense, sequence)}; break;
        case PrinterFaultKind::Busy:
            replies = {ErrorReply(fault->sense == senses::kNone ? senses::kNotReadyBusy : fault->sense, sequence)};
            break;
        case PrinterFaultKind::NoAnswer: replies.clear(); break;
        case PrinterFaultKind::LostConnection:
            replies.clear();
            result.close = true;
            break;
        // Keeps the replies from Answer and replaces any delay that JobControl has set for a
        // waiting job.
        case PrinterFaultKind::Late: result.delayMs = fault->delayMs; break;
        }
    }
    if (outcome != nullptr) *outcome = result;

    RecordedCommand record;
    record.front = CommandFront::Network;
    record.channel = channel;
    // An image packet keeps its head; the plane itself is in the recorder's planes.
    record.bytes = Bytes(packet.begin(), planeRecord_ >= 0 ? packet.begin() + 28 : packet.end());
    for (const Bytes& reply : replies) record.answer.insert(record.answer.end(), reply.begin(), reply.end());
    // Only a lone reply with code 02h counts as an error; its sense lies where ErrorReply puts it.
    if (replies.size() == 1 && replies[0].size() >= 16 && replies[0][0] == kReply && replies[0][2] == 0x02) {
        record.status = 0x02;
        record.sense = Sense{replies[0][9], replies[0][10], replies[0][11]};
    }
    // A keep-alive of the job under way needs no answer: its silence is no fault.
    record.answered = !replies.empty() || (step == CardStep::KeepAlive && !fault);
    record.step = step;
    // A command that was held back did not act on a card, so its record names the card it was
    // meant for.
    record.card = acts ? model.ActedCard() : meantFor;
    record.plane = planeRecord_;
    emulator_.recorder().RecordCommand(std::move(record));
    handled_ = nullptr;
    return replies;
}

// The job announcement and the keep-alives of the print channel. One job at a time: a job
// announced while another is under way is told to wait, and each keep-alive it sends meanwhile is
// answered "wait" again after a pause (the host sends the next one when it reads that answer), so
// that a waiting host polls as slowly as the printer answers. The job's go-ahead comes when the
// job before it ends (ConnectionClosed).
std::vector<Bytes> NetPrinter::JobControl(uint8_t code, int connection, HandleOutcome& outcome)
{
    const Bytes wait = ReplyPacket(kControlReply, 0x03, 0, 0), go = ReplyPacket(kControlReply, 0x04, 0, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    const bool queued = std::find(waiting_.begin(), waiting_.end(), connection) != waiting_.end();
    if (code == 0x03) {  // announcement
        // A connection keeps its first job number however often it announces itself.
        if (jobOf_.count(connection) == 0) jobOf_[connection] = emulator_.model().NewJobNumber();
        if (holder_ != -1 && holder_ != connection) {
            // A repeated announcement must not queue the connection twice, or it would get a
            // second turn later.
            if (!queued) waiting_.push_back(connection);
            return {wait};
        }
        holder_ = connection;
        waitsLeft_ = goAheadWaits_;
        holderGoes_ = waitsLeft_ == 0;
        return {holderGoes_ ? go : wait};
    }
    if (queued) {
        outcome.delayMs = kWaitingAnswerMs;
        return {wait};
    }
    // Reached by a connection that has not announced a job: it is told "go" while the printer is
    // free, else "wait", but it becomes neither holder nor queued.
    if (connection != holder_) return {holder_ == -1 ? go : wait};
    // The job that goes ahead has nothing more to wait for.
    if (holderGoes_) return {};
    // Counts down one step per keep-alive. With one wait configured, the first keep-alive brings
    // the count to 0 and is answered "go".
    if (waitsLeft_ > 0) --waitsLeft_;
    holderGoes_ = waitsLeft_ == 0;
    return {holderGoes_ ? go : wait};
}

// Hands the printer to the next job in the queue. The go-ahead is returned with its connection for
// the caller to send, because it belongs to another connection than the one that closed. There is
// no result if the closed connection was not the holder or nobody waits.
std::optional<NetPrinter::GoAhead> NetPrinter::ConnectionClosed(int connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Done before the holder check, so that a job which gives up while queued is not chosen later.
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), connection), waiting_.end());
    jobOf_.erase(connection);
    if (connection != holder_) return std::nullopt;
    holder_ = -1;
    if (waiting_.empty()) return std::nullopt;
    holder_ = waiting_.front();
    waiting_.pop_front();
    waitsLeft_ = 0;
    // The go-ahead goes out with the result, so the new holder counts as going already and its
    // keep-alives need no reply.
    holderGoes_ = true;
    return GoAhead{holder_, ReplyPacket(kControlReply, 0x04, 0, 0)};
}

std::vector<Bytes> NetPrinter::Answer(int channel, Packet packet, int connection, HandleOutcome& outcome)
{
    const uint8_t kind = packet[0];
    // Only the low byte of the 16-bit code is used, which is the same byte that StepOf looks at.
    const uint8_t code = uint8_t(GetBE16(packet.data() + 1));
    const uint32_t sequence = Be32(packet, 12);

    if (kind == kControl) {
        if (code == 0x01) {  // keep-alive
            // Handled before the 16-byte check, as a keep-alive may be shorter than a full header.
            // On channels other than the print channel it gets no answer.
            if (channel != 0) return {};
            return JobControl(code, connection, outcome);
        }
        // From here on the replies repeat the request's sequence number from bytes 12 to 15, so
        // the whole header must be there.
        if (packet.size() < 16) return {ErrorReply(senses::kParameterLengthError, sequence)};
        switch (code) {
        case 0x03:  // print-job announcement
            if (channel != 0 || packet.size() != 124) return {ErrorReply(senses::kParameterLengthError, sequence)};
            return JobControl(code, connection, outcome);
        case 0x02: {  // who-are-you: the description
            Bytes answer = Description(0x05);
            PutBE32(answer.data() + 12, sequence);
            return {answer};
        }
        case 0x04:  // queue status: jobs waiting (none), as a control reply with data
            return {ReplyPacket(kControlReply, 0x06, 0, sequence, {0, 0, 0, 0})};
        default: return {ErrorReply(senses::kInvalidOpcode, sequence)};
        }
    }
    if (kind != kRequest || packet.size() < 16) return {ErrorReply(senses::kInvalidOpcode, sequence)};
    // These two codes go to HandleTransaction before the admission check and the command log
    // below, so neither is done for them here.
    if (code == 0x07 || code == 0x0B) return HandleTransaction(emulator_, channel, Bytes(packet.begin(), packet.end()));

    auto lock = emulator_.model().Lock();
    bool busy = false;
    const uint8_t opcode = AdmissionOpcode(kind, code, At(packet, 16));
    const Sense refused = emulator_.model().Admit(opcode, busy);
    Bytes reply;
    // Busy is tested first, so it is what the host is told even if Admit returns a sense as well.
    if (busy) {
        reply = ErrorReply(senses::kNotReadyBusy, sequence);
    } else if (refused != senses::kNone) {
        reply = ErrorReply(refused, sequence);
    } else {
        // Card commands, image planes and tables are accepted on channel 0 only; information,
        // settings and password requests work on any channel.
        const bool printChannel = channel == 0;
        switch (code) {
        case 0x01: reply = printChannel ? CardCommand(packet, sequence) : ErrorReply(senses::kInvalidOpcode, sequence); break;
        case 0x02:
        case 0x03: reply = printChannel ? ImageOrTable(packet, sequence) : ErrorReply(senses::kInvalidOpcode, sequence); break;
        case 0x04:
        case 0x0A: reply = InfoRead(packet, sequence, NetInfoTable::Settings, 0x04); break;
        case 0x05: reply = InfoRead(packet, sequence, NetInfoTable::Properties, 0x05); break;
        case 0x06: reply = InfoRead(packet, sequence, NetInfoTable::Status, 0x06); break;
        case 0x08: reply = SettingValues(packet, sequence); break;
        case 0x09: reply = Password(packet, sequence); break;
        default: reply = ErrorReply(senses::kInvalidOpcode, sequence); break;
        }
    }
    // Ordinary replies built above carry other codes than 02h, so this code alone marks an error.
    // The sense is taken back out of the packet so that the log shows what the host was told.
    const Sense logged = reply[1] == 0 && reply[2] == 0x02
                             ? Sense{uint8_t(reply[9]), uint8_t(reply[10]), uint8_t(reply[11])}
                             : senses::kNone;
    emulator_.model().LogCommand(opcode, logged == senses::kNone ? 0x00 : 0x02, logged);
    return {reply};
}

// Card commands carry the command at byte 16, the parameter length at byte 17 and the parameters
// from byte 18. What p18 and p19 mean depends on the command.
Bytes NetPrinter::CardCommand(Packet packet, uint32_t sequence)
{
    PrinterModel& model = emulator_.model();
    const uint8_t command = At(packet, 16);
    // The immediate flag sits in the header, in the last byte of the word that holds the status in
    // a reply.
    const bool immediate = (At(packet, 11) & 0x02) != 0;
    const uint8_t p18 = At(packet, 18), p19 = At(packet, 19);
    const Bytes bare = ReplyPacket(kReply, 0x03, 0, sequence);
    auto answer = [&](Sense sense) { return sense == senses::kNone ? bare : ErrorReply(sense, sequence); };
    // Byte 17 counts the bytes after itself: a command with two parameters has 2 there and is 2 +
    // 18 = 20 bytes long, which is also the least allowed.
    if (packet.size() < 20 || size_t(At(packet, 17)) + 18 != packet.size())
        return ErrorReply(senses::kParameterLengthError, sequence);
    switch (command) {
    case 0x01: return answer(model.TestUnitReady());
    case 0x02: {
        // Body byte 2: 01h a card inside, 04h none (with bit 0 while an ejected card is on its way
        // out); byte 3 the position.
        const PositionReport report = model.Position();
        const uint8_t state = report.card ? 0x01 : uint8_t(0x04 | (report.leaving ? 0x01 : 0x00));
        return ReplyPacket(kReply, 0x03, 0, sequence, {0x01, 0x02, state, report.position});
    }
    case 0x03: return answer(model.RezeroUnit(uint8_t(p18 & 0x1F)));
    case 0x04:
    case 0x05: {
        if (p19 > 5) return ErrorReply(senses::kInvalidFieldInParameters, sequence);
        CardRequest request{command == 0x04 ? CardAction::Load : CardAction::Move};
        request.position = p19;
        request.turn = (p18 & 0x10) != 0;
        request.printed = (p18 & 0x80) != 0;
        request.immediate = immediate;
        return answer(model.CardOperation(request));
    }
    case 0x06: {
        CardRequest request{CardAction::Print};
        // The bits of p19 are the plane codes of ImageOrTable. The three colour codes fold into
        // one bit, and UV and area change places: 0Fh (colours and black) gives 1 | 2 = 3, 40h
        // gives 4 and 20h gives 8.
        request.planes = uint8_t(((p19 & 0x07) ? 1 : 0) | ((p19 & 0x08) ? 2 : 0) | ((p19 & 0x40) ? 4 : 0) |
                                 ((p19 & 0x20) ? 8 : 0));
        request.uvPosition = p18 & 0x03;
        request.side = (p18 & 0x20) ? 1 : 0;
        request.immediate = immediate;
        return answer(model.CardOperation(request));
    }
    case 0x07: {
        CardRequest request{CardAction::Retransfer};
        if (p19 == kTransferAndEject)
            request.action = CardAction::RetransferAndEject;
        else if (p19 != 0)
            return ErrorReply(senses::kInvalidFieldInParameters, sequence);
        else if (p18 & 0x10)
            request.action = CardAction::RetransferAndTurn;
        request.immediate = immediate;
        return answer(model.CardOperation(request));
    }
    case 0x0B: {
        CardRequest request{CardAction::SecurityPrint};
        request.side = (p18 & 0x20) ? 1 : 0;
        request.immediate = immediate;
        return answer(model.CardOperation(request));
    }
    // Bit 4 selects the contactless encoder (station 2), else the contact one (station 1).
    case 0x0A: return answer(model.IcControl(p18, (p18 & 0x10) ? 2 : 1));
    case 0x08: {
        // A packet that ends early gives 0 for the missing codes, which means that the track is
        // not asked for; the 0 is passed on as it is, since UsbTrackCode would turn it into 90h.
        const uint8_t netCodes[3] = {At(packet, 19), At(packet, 20), At(packet, 21)};
        uint8_t codes[3], maxima[3];
        for (int i = 0; i < 3; ++i) {
            codes[i] = netCodes[i] == 0 ? 0 : UsbTrackCode(netCodes[i]);
            maxima[i] = TrackMaximum(netCodes[i]);
        }
        Bytes records;
        const Sense sense = model.ReadThreeTracks(codes, maxima, records);
        if (sense != senses::kNone) return ErrorReply(sense, sequence);
        // {8, 1, 1, 0, track count, records}; the record codes in the network form.
        Bytes body = {0x08, 0x01, 0x01, 0x00, 0x00};
        size_t at = 0;
        uint8_t count = 0;
        while (at + 2 <= records.size()) {
            // Each record is a code, a length and the data. A length that runs past the end is cut
            // to what is there, and the reply carries the cut length.
            const size_t n = std::min<size_t>(records[at + 1], records.size() - at - 2);
            body.push_back(NetTrackCode(records[at]));
            body.push_back(uint8_t(n));
            body.insert(body.end(), records.begin() + long(at + 2), records.begin() + long(at + 2 + n));
            at += 2 + n;
            ++count;
        }
        body[4] = count;
        return ReplyPacket(kReply, 0x03, 0, sequence, body);
    }
    case 0x09: {
        // Records from byte 20, as many as byte 19 says; the model takes them in the USB form.
        Bytes records;
        size_t at = 20;
        for (int i = 0; i < p19; ++i) {
            // Both checks come before the bytes are used: first the two-byte head of the record,
            // then its data. One bad record refuses the command before anything reaches the model.
            if (at + 2 > packet.size()) return ErrorReply(senses::kParameterLengthError, sequence);
            const size_t n = packet[at + 1];
            if (at + 2 + n > packet.size()) return ErrorReply(senses::kParameterLengthError, sequence);
            records.push_back(UsbTrackCode(packet[at]));
            // Starts at the length byte, so length and data are copied together. For a record 17h,
            // 3 and three characters, the model gets A7h, 3 and the characters, and the next
            // record starts 5 bytes on.
            records.insert(records.end(), packet.begin() + long(at + 1), packet.begin() + long(at + 2 + n));
            at += 2 + n;
        }
        return answer(model.WriteMagnetic(records, 0));
    }
    default: return ErrorReply(senses::kInvalidFieldInCdb, sequence);
    }
}

// Takes an image plane (code 02h) or a numbered table (code 03h); both have a 28-byte head with
// the data behind it.
Bytes NetPrinter::ImageOrTable(Packet packet, uint32_t sequence)
{
    const uint8_t code = packet[2];
    if (packet.size() < 28) return ErrorReply(senses::kParameterLengthError, sequence);
    const uint32_t room = Be32(packet, 20);
    const uint32_t length = Be32(packet, 24);
    // The first length counts everything from byte 24, the second only the data from byte 28. For
    // 1000 data bytes they are 1004 and 1000 in a packet of 1028. The second may be smaller, which
    // leaves room for padding, but must not reach past the end.
    if (size_t(room) + 24 != packet.size() || size_t(length) + 28 > packet.size())
        return ErrorReply(senses::kParameterLengthError, sequence);
    const uint8_t number = packet[16];
    if (code == 0x02) {
        const uint8_t* found = std::find(std::begin(kPlaneCodes), std::end(kPlaneCodes), number);
        if (found == std::end(kPlaneCodes)) return ErrorReply(senses::kInvalidFieldInParameters, sequence);
        const size_t index = size_t(found - std::begin(kPlaneCodes));
        // Recorded before the model hears of it, because ImageIn takes the record number. The data
        // is taken from the buffer kept in handled_, as the packet here is only a view of it.
        const size_t record = emulator_.recorder().RecordPlane(uint8_t(index), (packet[17] & 0x20) ? 1 : 0,
                                                               handled_->Part(28, length), kPlaneKinds[index]);
        planeRecord_ = int(record);
        emulator_.model().ImageIn(kPlaneKinds[index], record);
    } else {
        if (number != 1 && number != 2 && number != 4 && number != 8)
            return ErrorReply(senses::kInvalidFieldInParameters, sequence);
        std::lock_guard<std::mutex> lock(mutex_);
        // A table sent again under the same number replaces the earlier one.
        tables_[number] = Bytes(packet.begin() + 28, packet.begin() + 28 + long(length));
    }
    return ReplyPacket(kReply, 0x03, 0, sequence);
}

// Answers a list of item requests, four bytes each with the identifier first. Items that are not
// known are left out without an error, so the host must match replies by identifier and not by
// place.
Bytes NetPrinter::InfoRead(Packet packet, uint32_t sequence, NetInfoTable table, uint8_t replyCode)
{
    const uint32_t length = Be32(packet, 4);
    if (length < 2 || size_t(length) * 4 + 8 != packet.size()) return ErrorReply(senses::kParameterLengthError, sequence);
    Bytes body;
    for (size_t at = 16; at + 4 <= packet.size(); at += 4) {
        std::optional<Bytes> item;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto& items = items_[table];
            auto found = items.find(packet[at]);
            if (found != items.end()) item = found->second;
        }
        // Asked only after the block above has released mutex_, which ModelItem may lock.
        if (!item) item = ModelItem(table, packet[at]);
        if (!item) continue;
        const Bytes& value = *item;
        // The entry's size minus 2 must fit in one byte. 253 value bytes make an entry of 256 and
        // store 254; 254 bytes would make 260 and need 258.
        const size_t n = std::min<size_t>(value.size(), 253);
        // Three head bytes plus the value, rounded up to a multiple of four: a 4-byte value gives
        // (4 + 6) & ~3 = 8, stored as 6 and followed by the value's length 4.
        const size_t size = (n + 6) & ~size_t(3);
        // The first item that does not fit ends the list, so later ones are left out even if they
        // are small enough.
        if (16 + body.size() + size > 512) break;  // the reply stays within one packet
        const size_t start = body.size();
        body.resize(start + size, 0);
        body[start] = packet[at];
        body[start + 1] = uint8_t(size - 2);
        body[start + 2] = uint8_t(n);
        std::copy(value.begin(), value.begin() + long(n), body.begin() + long(start + 3));
    }
    return ReplyPacket(kReply, replyCode, 0, sequence, body);
}

// Reads entries in the layout that InfoRead writes. They are gathered first and stored only when
// the whole packet has passed, so a refused packet changes no setting. If an identifier comes
// twice, the last value stays.
Bytes NetPrinter::SettingValues(Packet packet, uint32_t sequence)
{
    const uint32_t length = Be32(packet, 4);
    if (length < 2 || size_t(length) * 4 + 8 != packet.size()) return ErrorReply(senses::kParameterLengthError, sequence);
    std::map<uint8_t, Bytes> values;
    for (size_t at = 16; at < packet.size();) {
        if (at + 3 > packet.size()) return ErrorReply(senses::kParameterLengthError, sequence);
        const size_t size = size_t(packet[at + 1]) + 2;
        const size_t n = packet[at + 2];
        // The size is at least 2 and must be a multiple of four, so an accepted entry moves on by
        // 4 bytes or more and the loop ends.
        if (size % 4 != 0 || 3 + n > size || at + size > packet.size())
            return ErrorReply(senses::kInvalidFieldInParameters, sequence);
        values[packet[at]] = Bytes(packet.begin() + long(at + 3), packet.begin() + long(at + 3 + n));
        at += size;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored values take precedence over ModelItem, so later reads of these settings return what
    // the host wrote.
    for (auto& [id, value] : values) items_[NetInfoTable::Settings][id] = std::move(value);
    return ReplyPacket(kReply, 0x08, 0, sequence);
}

Bytes NetPrinter::Password(Packet packet, uint32_t sequence)
{
    if (packet.size() != 48) return ErrorReply(senses::kParameterLengthError, sequence);
    // Passes the 28 bytes from 19 to 46 on to the model, with byte 16 as a separate argument; the
    // fixed packet size of 48 keeps both ranges inside the packet.
    const Bytes parameters(packet.begin() + 19, packet.begin() + 47);
    const Sense sense = emulator_.model().PasswordSet(packet[16], parameters);
    // Success uses reply code 08h, the same as SettingValues, although the request code is 09h.
    return sense == senses::kNone ? ReplyPacket(kReply, 0x08, 0, sequence) : ErrorReply(sense, sequence);
}

}  // namespace qvemu
