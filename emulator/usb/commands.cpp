// Command blocks of the USB front, decoded into operations of the printer model. Every field
// comes from the host and is checked: a malformed block gets CHECK CONDITION with an
// illegal-request sense, never a crash.
#include "qvemu/usb_commands.h"

#include <algorithm>

#include "big_endian.h"

namespace qvemu {

namespace {

constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint8_t kBusy = 0x08;

class CommandContext {
public:
    CommandContext(PrinterModel& model, const UsbCommand& command) : model_(model), command_(command) {}

    uint8_t Cdb(size_t i) const { return i < command_.cdb.size() ? command_.cdb[i] : 0; }
    uint32_t Cdb16(size_t i) const { return (uint32_t(Cdb(i)) << 8) | Cdb(i + 1); }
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

    UsbCommandResult Good(Bytes data = {})
    {
        if (data.size() > command_.transferLength) data.resize(command_.transferLength);
        UsbCommandResult result;
        result.status = kGood;
        result.dataIn = std::move(data);
        return result;
    }
    UsbCommandResult Check(Sense sense)
    {
        reported = sense;
        model_.SetPendingSense(sense);
        UsbCommandResult result;
        result.status = kCheckCondition;
        return result;
    }
    UsbCommandResult Answer(Sense sense, Bytes data = {})
    {
        return sense == senses::kNone ? Good(std::move(data)) : Check(sense);
    }

    Sense reported;

private:
    PrinterModel& model_;
    const UsbCommand& command_;
};

UsbCommandResult CardCommand(PrinterModel& model, CommandContext& c)
{
    if (!c.Expect(DataDirection::None)) return c.Check(senses::kInvalidFieldInCdb);
    CardAction action;
    switch (c.Cdb(1)) {
    case 0x01: action = CardAction::Load; break;
    case 0x0B: action = CardAction::Move; break;
    case 0x08: action = CardAction::Print; break;
    case 0x0C: action = CardAction::SecurityPrint; break;
    case 0x0D: action = CardAction::Retransfer; break;
    case 0x0A: action = CardAction::RetransferAndTurn; break;
    case 0x09: action = CardAction::RetransferAndEject; break;
    default: return c.Check(senses::kInvalidFieldInCdb);
    }
    const uint8_t position = c.Cdb(7);
    if ((action == CardAction::Load || action == CardAction::Move) && position > 4)
        return c.Check(senses::kInvalidFieldInCdb);
    return c.Answer(model.CardOperation(action, position, uint8_t(c.Cdb(2) >> 1), (c.Cdb(2) & 1) != 0));
}

UsbCommandResult Dispatch(PrinterModel& model, Recorder* recorder, CommandContext& c)
{
    Bytes out;
    switch (c.Cdb(0)) {
    case 0x00:  // TEST UNIT READY
        if (!c.Expect(DataDirection::None)) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.TestUnitReady());
    case 0x03: {  // REQUEST SENSE
        if (!c.Expect(DataDirection::In)) return c.Check(senses::kInvalidFieldInCdb);
        Bytes sense = model.TakeSenseData();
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
        if (plane > 5 || !c.ExpectOut(c.Cdb24(6))) return c.Check(senses::kInvalidFieldInCdb);
        if (recorder != nullptr) recorder->RecordPlane(plane, uint8_t((c.Cdb(2) >> 3) & 1), c.DataOut());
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
        const uint8_t codes[3] = {c.Cdb(3), c.Cdb(4), c.Cdb(5)};
        const uint8_t maxima[3] = {c.Cdb(6), c.Cdb(7), c.Cdb(8)};
        const Sense sense = model.ReadThreeTracks(codes, maxima, out);
        return c.Answer(sense, std::move(out));
    }
    case 0x32:  // IC CONTROL
        if (!c.Expect(DataDirection::None)) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.IcControl(c.Cdb(1)));
    case 0x01:  // REZERO UNIT
        if (!c.Expect(DataDirection::None)) return c.Check(senses::kInvalidFieldInCdb);
        return c.Answer(model.RezeroUnit(c.Cdb(1)));
    case 0x1A: {  // MODE SENSE
        std::optional<Bytes> page = model.ModeSense(c.Cdb(2) & 0x3F);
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
        return c.Good(model.PrintingStatus(uint16_t(c.Cdb16(2))));
    case 0x3F:  // SET PRINTING STATUS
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

UsbCommandResult UsbPrinterHandler::Execute(const UsbCommand& command)
{
    auto lock = model_.Lock();
    CommandContext context(model_, command);
    const uint8_t opcode = context.Cdb(0);
    bool busy = false;
    const Sense refused = model_.Admit(opcode, busy);
    UsbCommandResult result;
    if (busy) {
        result.status = kBusy;
    } else if (refused != senses::kNone) {
        result = context.Check(refused);
    } else {
        result = Dispatch(model_, recorder_, context);
    }
    model_.LogCommand(opcode, result.status, context.reported);
    return result;
}

}  // namespace qvemu
