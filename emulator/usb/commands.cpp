// Command blocks of the USB front, decoded into operations of the printer model. Every field
// comes from the host and is checked: a malformed block gets CHECK CONDITION with an
// illegal-request sense, never a crash.
#include "qvemu/usb_commands.h"

#include <algorithm>

#include "big_endian.h"

namespace qvemu {

namespace {

// Status bytes as the host sees them. kCheckCondition comes with a pending sense left in the
// model, while kBusy can also come from Admit, where no sense is set here.
constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint8_t kBusy = 0x08;

// Pairs one command with the model for the length of one Execute call. It holds references to
// both, so neither may go away before it. Besides decoding the block it collects what the
// transcript needs afterwards: the sense reported and the plane recorded.
class CommandContext {
public:
    CommandContext(PrinterModel& model, const UsbCommand& command) : model_(model), command_(command) {}

    // Bytes past the end of the block read as zero, so a short block decodes as if padded and an
    // index needs no check by the caller. An empty block therefore reads as opcode 0x00, TEST UNIT
    // READY.
    uint8_t Cdb(size_t i) const { return i < command_.cdb.size() ? command_.cdb[i] : 0; }
    uint32_t Cdb16(size_t i) const { return (uint32_t(Cdb(i)) << 8) | Cdb(i + 1); }
    // Multi-byte fields are big-endian: bytes 00 01 2C at i give 0x00012C, which is 300.
    uint32_t Cdb24(size_t i) const { return (uint32_t(Cdb(i)) << 16) | Cdb16(i + 1); }

    // The host's wrapper must agree with the block on direction (and, for data out, on length; a
    // length of 0 in the block means no data phase at all).
    bool Expect(DataDirection direction) const { return command_.direction == direction; }
    bool ExpectOut(uint32_t length) const
    {
        const DataDirection direction = length == 0 ? DataDirection::None : DataDirection::Out;
        return command_.direction == direction && command_.dataOut.size() == length;
    }
    const Bytes& DataOut() const { return command_.dataOut; }
    const UsbCommand& Command() const { return command_; }

    UsbCommandResult Good(Bytes data = {})
    {
        // The host's wrapper has the last word on length. If the model has 96 bytes and the
        // wrapper allows 36, 36 go out; shorter data is not padded.
        if (data.size() > command_.transferLength) data.resize(command_.transferLength);
        UsbCommandResult result;
        result.status = kGood;
        result.dataIn = std::move(data);
        return result;
    }
    UsbCommandResult Check(Sense sense)
    {
        // The sense goes to two places: here for the transcript of this command, and into the
        // model as the pending sense for a later REQUEST SENSE.
        reported = sense;
        model_.SetPendingSense(sense);
        UsbCommandResult result;
        result.status = kCheckCondition;
        return result;
    }
    // Turns a model result into an answer. Data goes out only with kNone; with any other sense it
    // is dropped and the host gets just the CHECK CONDITION.
    UsbCommandResult Answer(Sense sense, Bytes data = {})
    {
        return sense == senses::kNone ? Good(std::move(data)) : Check(sense);
    }

    // Stays as constructed unless Check runs. Execute copies it into the log and the transcript,
    // and resets it when an injected fault replaces the real answer.
    Sense reported;
    int planeRecord = -1;  // the image plane this command carried, in Recorder::Planes()

private:
    PrinterModel& model_;
    const UsbCommand& command_;
};

// The planes a print command names, as the host numbered them: 0 black, 1 cyan, 2 magenta,
// 3 yellow, 4 UV, 5 area.
constexpr PlaneKind kUsbPlanes[] = {PlaneKind::Black, PlaneKind::Cyan, PlaneKind::Magenta,
                                    PlaneKind::Yellow, PlaneKind::Uv, PlaneKind::Area};

// Decodes opcode 0x31, whose byte 1 picks the action. An unknown action is refused before the
// model is touched; the other fields are decoded for whichever action was picked.
UsbCommandResult CardCommand(PrinterModel& model, CommandContext& c)
{
    if (!c.Expect(DataDirection::None)) return c.Check(senses::kInvalidFieldInCdb);
    CardRequest request{CardAction::Load};
    switch (c.Cdb(1)) {
    case 0x01: request.action = CardAction::Load; break;
    case 0x0B: request.action = CardAction::Move; break;
    case 0x08: request.action = CardAction::Print; break;
    case 0x0C: request.action = CardAction::SecurityPrint; break;
    case 0x0D: request.action = CardAction::Retransfer; break;
    case 0x0A: request.action = CardAction::RetransferAndTurn; break;
    case 0x09: request.action = CardAction::RetransferAndEject; break;
    default: return c.Check(senses::kInvalidFieldInCdb);
    }
    request.immediate = (c.Cdb(2) & 1) != 0;
    request.position = c.Cdb(7);
    request.turn = (c.Cdb(4) & 0x02) != 0;
    request.printed = (c.Cdb(4) & 0x04) != 0;
    // Byte 2 carries the plane bits and the UV position above them, shifted past the immediate bit.
    request.planes = uint8_t((c.Cdb(2) >> 1) & 0x0F);
    // Example for byte 2 = 0x2B: bit 0 makes it immediate, (0x2B >> 1) & 0x0F gives planes 5, and
    // 0x2B >> 5 gives UV position 1.
    request.uvPosition = uint8_t(c.Cdb(2) >> 5);
    request.side = c.Cdb(4) & 1;
    // Only Load and Move have their position checked here; kEjectPosition itself is still allowed,
    // as the highest value.
    if ((request.action == CardAction::Load || request.action == CardAction::Move) && request.position > kEjectPosition)
        return c.Check(senses::kInvalidFieldInCdb);
    return c.Answer(model.CardOperation(request));
}

// Names the step a block stands for, so that faults can be aimed at it and the transcript can
// label it. It looks at the bytes alone, before validation, so a block that Dispatch later refuses
// still has its step. Keep its opcodes and action codes in line with Dispatch and CardCommand.
CardStep StepOf(const CommandContext& c)
{
    switch (c.Cdb(0)) {
    case 0x00: return CardStep::TestUnitReady;
    case 0x03: return CardStep::RequestSense;
    case 0x12: return CardStep::PropertyRead;
    case 0x34: return CardStep::ReadPosition;
    case 0x01: return CardStep::Rezero;
    case 0x2A: return CardStep::ImageOut;
    case 0x32: return CardStep::IcControl;
    case 0x2C: case 0x2D: case 0x2E: case 0x2F: return CardStep::Magnetic;
    // The mask drops the top two bits of the page byte, as Dispatch does, so 0xEB and 0x2B both
    // count as page 0x2B.
    case 0x15: return (c.Cdb(2) & 0x3F) == 0x2B ? CardStep::Settings : CardStep::Other;
    case 0x1A: return (c.Cdb(2) & 0x3F) == 0x23 ? CardStep::StatusRead : CardStep::Other;
    case 0x3B: return (c.Cdb(1) & 0x1F) == 0x02 && c.Cdb(2) == 0x60 ? CardStep::OwnerWrite : CardStep::Other;
    case 0x31:
        switch (c.Cdb(1)) {
        case 0x01: return CardStep::Load;
        // A move whose target is kEjectPosition counts as Eject, though the model receives it as
        // CardAction::Move like other moves.
        case 0x0B: return c.Cdb(7) == kEjectPosition ? CardStep::Eject : CardStep::Move;
        case 0x08: return CardStep::PrintOnFilm;
        case 0x0C: return CardStep::SecurityPrint;
        case 0x0D: return CardStep::Retransfer;
        case 0x0A: return CardStep::RetransferAndTurn;
        case 0x09: return CardStep::RetransferAndEject;
        default: return CardStep::Other;
        }
    default: return CardStep::Other;
    }
}

// Runs an admitted command. The cases check the wrapper's direction or length and pass the decoded
// fields to the model, whose sense or data becomes the answer. Data that comes with a sense is
// gathered in out and moved into Answer.
UsbCommandResult Dispatch(PrinterModel& model, Recorder* recorder, CommandContext& c)
{
    Bytes out;
    switch (c.Cdb(0)) {
    case 0x00:  // TEST UNIT READY
        if (!c.Expect(DataDirection::None)) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.TestUnitReady());
    case 0x03: {  // REQUEST SENSE
        // Checked before TakeSenseData, so a request with the wrong direction does not take the
        // pending sense; the Check then replaces it with its own.
        if (!c.Expect(DataDirection::In)) return c.Check(senses::kInvalidFieldInCdb);
        Bytes sense = model.TakeSenseData();
        // Byte 4 is the length the host allows. The minimum keeps resize from padding a shorter
        // answer, and a length of 0 gives GOOD with no data. Good may then cut it further to the
        // wrapper's length.
        sense.resize(std::min<size_t>(sense.size(), c.Cdb(4)));
        return c.Good(std::move(sense));
    }
    case 0x12: {  // INQUIRY
        if (!c.Expect(DataDirection::In)) return c.Check(senses::kInvalidFieldInCdb);
        Bytes data = model.InquiryData();
        data.resize(std::min<size_t>(data.size(), c.Cdb(4)));
        return c.Good(std::move(data));
    }
    case 0x34:  // READ POSITION
        if (!c.Expect(DataDirection::In)) return c.Check(senses::kInvalidFieldInCdb);
        {
        const Sense sense = model.ReadPosition(out);
        return c.Answer(sense, std::move(out));
    }
    case 0x2A: {  // IMAGE OUT
        const uint8_t plane = c.Cdb(2) & 0x07;
        // Three bits can hold 0 to 7, but kUsbPlanes has six entries, so 6 and 7 must be refused
        // before the table is indexed below.
        if (plane > 5 || !c.ExpectOut(c.Cdb24(6))) return c.Check(senses::kInvalidFieldInCdb);
        // The model refers to an image by its record number in the recorder. Without a recorder
        // there is no such number, so the image is accepted and the model is not told of it.
        if (recorder != nullptr) {
            const size_t record = recorder->RecordPlane(plane, uint8_t((c.Cdb(2) >> 3) & 1), recorder->DataOutOf(c.Command()),
                                                      kUsbPlanes[plane]);
            c.planeRecord = int(record);
            model.ImageIn(kUsbPlanes[plane], record);
        }
        return c.Good();
    }
    case 0x24:  // DEFINE LUT
        if (!c.ExpectOut(c.Cdb16(7))) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.DefineLut(c.DataOut()));
    case 0x31: return CardCommand(model, c);
    case 0x2F:  // WRITE MAGNETIC DATA (single track)
        if (c.Cdb(5) != 0x07 || !c.ExpectOut(c.Cdb(8))) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.WriteMagnetic(c.DataOut(), 4));
    case 0x2E:  // READ MAGNETIC DATA (single track)
        if (c.Cdb(5) != 0x07 || !c.Expect(DataDirection::In)) return c.Check(senses::kInvalidFieldInCdb);
        {
        const Sense sense = model.ReadSingleTrack(out);
        return c.Answer(sense, std::move(out));
    }
    case 0x2D:  // WRITE THREE TRACKS
        if (!c.ExpectOut(c.Cdb(8))) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.WriteMagnetic(c.DataOut(), 0));
    case 0x2C: {  // READ THREE TRACKS
        if (!c.Expect(DataDirection::In)) return c.Check(senses::kInvalidFieldInCdb);
        // Codes and maxima are matched by index: byte 3 goes with byte 6, 4 with 7 and 5 with 8.
        const uint8_t codes[3] = {c.Cdb(3), c.Cdb(4), c.Cdb(5)};
        const uint8_t maxima[3] = {c.Cdb(6), c.Cdb(7), c.Cdb(8)};
        const Sense sense = model.ReadThreeTracks(codes, maxima, out);
        return c.Answer(sense, std::move(out));
    }
    case 0x32:  // IC CONTROL
        if (!c.Expect(DataDirection::None)) return c.Check(senses::kInvalidFieldInCdb);
        // Bit 2 selects the contactless encoder (station 2), else the contact one (station 1).
        return c.Answer(model.IcControl(c.Cdb(1), (c.Cdb(1) & 0x04) ? 2 : 1));
    case 0x01:  // REZERO UNIT
        if (!c.Expect(DataDirection::None)) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.RezeroUnit(c.Cdb(1)));
    case 0x1A: {  // MODE SENSE
        std::optional<Bytes> page = model.ModeSense(c.Cdb(2) & 0x3F);
        // The page must be tested first: an empty optional means the model has no such page, and
        // the lines below dereference it.
        if (!page || !c.Expect(DataDirection::In)) return c.Check(senses::kInvalidFieldInCdb);
        page->resize(std::min<size_t>(page->size(), c.Cdb(4)));
        return c.Good(std::move(*page));
    }
    case 0x15:  // MODE SELECT
        if (!c.ExpectOut(c.Cdb(4))) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.ModeSelect(c.Cdb(2) & 0x3F, (c.Cdb(1) & 1) != 0, c.DataOut()));
    case 0x4D: {  // LOG SENSE
        std::optional<Bytes> page = model.LogSense(c.Cdb(2) & 0x3F);
        if (!page || !c.Expect(DataDirection::In)) return c.Check(senses::kInvalidFieldInCdb);
        page->resize(std::min<size_t>(page->size(), c.Cdb16(7)));
        return c.Good(std::move(*page));
    }
    case 0x4C:  // LOG SELECT
        if (!c.Expect(DataDirection::None)) return c.Check(senses::kInvalidFieldInCdb);
        model.LogSelect(c.Cdb(3));
        return c.Good();
    case 0x1D:  // SEND DIAGNOSTIC
        if (!c.ExpectOut(c.Cdb(4))) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.SendDiagnostic(c.Cdb(2), c.DataOut()));
    case 0x3D:  // PASSWORD SET
        if (!c.ExpectOut(c.Cdb(8))) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.PasswordSet(c.Cdb(5), c.DataOut()));
    case 0x3E:  // GET PRINTING STATUS
        if (!c.Expect(DataDirection::In)) return c.Check(senses::kInvalidFieldInCdb);
        // This block carries no allocation length that is read here, so only the wrapper's
        // transfer length limits the answer.
        return c.Good(model.PrintingStatus(uint16_t(c.Cdb16(2))));
    case 0x3F:  // SET PRINTING STATUS
        // The length is fixed rather than read from the block, so SetPrintingStatus receives
        // exactly 12 bytes.
        if (!c.ExpectOut(12)) return c.Check(senses::kInvalidFieldInCdb);
        model.SetPrintingStatus(uint16_t(c.Cdb16(2)), c.DataOut());
        return c.Good();
    case 0x3B:  // WRITE BUFFER
        if (!c.ExpectOut(c.Cdb24(6))) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.WriteBuffer(c.Cdb(1) & 0x1F, c.Cdb(2), c.DataOut()));
    case 0x3C:  // READ BUFFER
        if (!c.Expect(DataDirection::In)) return c.Check(senses::kInvalidFieldInCdb);
        {
        const Sense sense = model.ReadBuffer(c.Cdb(1) & 0x1F, c.Cdb(2), c.Cdb24(6), out);
        return c.Answer(sense, std::move(out));
    }
    default: return c.Check(senses::kInvalidOpcode);
    }
}

}  // namespace

// Takes one command through fault lookup, admission, dispatch and recording. An injected fault may
// replace the command, spoil its answer after it has acted, or only delay it. Refused and faulted
// commands are logged and recorded too.
UsbCommandResult UsbPrinterHandler::Execute(const UsbCommand& command)
{
    // Held until return, so that admission, the action and its log entry form one unit for others
    // that take the same lock.
    auto lock = model_.Lock();
    CommandContext context(model_, command);
    const uint8_t opcode = context.Cdb(0);
    const CardStep step = StepOf(context);
    model_.BeginCommand();
    // A fault strikes the card the command is meant for, and the transcript names that card when
    // the command never acted. A late answer is the command's own; the fault only holds it back.
    const uint32_t meantFor = model_.CardFor(step);
    std::optional<PrinterFault> fault;
    if (faults_ != nullptr) fault = faults_->Take(step, meantFor);
    // With executeFirst the command changes the model and then its answer is spoiled; without it
    // the model never sees the command, unless the fault is Late.
    const bool acts = !fault || fault->executeFirst || fault->kind == PrinterFaultKind::Late;

    UsbCommandResult result;
    if (acts) {
        bool busy = false;
        // Busy is tested before the refusal sense and leaves no sense behind; a refusal goes
        // through Check.
        const Sense refused = model_.Admit(opcode, busy);
        if (busy) {
            result.status = kBusy;
        } else if (refused != senses::kNone) {
            result = context.Check(refused);
        } else {
            result = Dispatch(model_, recorder_, context);
        }
    }
    if (fault && fault->kind == PrinterFaultKind::Late) {
        result.delayMs = fault->delayMs;
    } else if (fault) {
        // Dispatch may have reported a sense of its own, which the host will not get. It is
        // cleared here, and Check sets it again when the fault has one.
        context.reported = senses::kNone;
        switch (fault->kind) {
        case PrinterFaultKind::Error: result = context.Check(fault->sense); break;
        case PrinterFaultKind::Busy:
            // A busy fault without a sense becomes the BUSY status, and the fresh result drops
            // data from a command that already ran. One with a sense becomes a CHECK CONDITION
            // instead.
            if (fault->sense == senses::kNone) {
                model_.SetPendingSense(senses::kNotReadyBusy);
                result = UsbCommandResult{};
                result.status = kBusy;
            } else {
                result = context.Check(fault->sense);
            }
            break;
        // Only the delivery changes: status and data of a command that acted stay in the result
        // and reach the transcript, marked as not answered.
        case PrinterFaultKind::NoAnswer: result.delivery = UsbCommandResult::Delivery::NoAnswer; break;
        case PrinterFaultKind::LostConnection: result.delivery = UsbCommandResult::Delivery::Disconnect; break;
        case PrinterFaultKind::Late: break;
        }
    }
    model_.LogCommand(opcode, result.status, context.reported);
    if (recorder_ != nullptr) {
        RecordedCommand record;
        record.front = CommandFront::Usb;
        record.bytes = command.cdb;
        // Image bytes are left out of the command record, since an accepted image is already among
        // the recorder's planes. The opcode test also leaves them out for a refused image, which
        // has no plane record.
        if (context.planeRecord < 0 && opcode != 0x2A) record.data = command.dataOut;
        record.answer = result.dataIn;
        record.status = result.status;
        record.sense = context.reported;
        record.answered = result.delivery == UsbCommandResult::Delivery::Answer;
        record.step = step;
        record.card = acts ? model_.ActedCard() : meantFor;
        record.plane = context.planeRecord;
        recorder_->RecordCommand(std::move(record));
    }
    return result;
}

}  // namespace qvemu
