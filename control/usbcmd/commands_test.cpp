// Every export against the emulated printer: the command block, direction, transfer length,
// time-out and in-progress mark the printer received, and the export's result.
#include <filesystem>
#include <fstream>
#include <functional>

#include "qvcmd.h"
#include "qvplat/sysroot.h"
#include "test_printer.h"

namespace {

using qvemu::DataDirection;
using Bytes = std::vector<uint8_t>;

// One command as the printer should have received it. The mark is the value expected in the
// index's shared word while the command ran: the opcode for a marking command, otherwise 0.
struct Expected {
    Bytes cdb;
    DataDirection direction;
    uint32_t length;
    uint32_t timeoutMs;
    LONG mark;
    bool prefixOnly = false;  // the rest of the block depends on what the printer answered before
};

// Stands in for a result that is only known to be above 0, such as the number of log entries,
// which depends on what the emulated printer has recorded so far.
constexpr PrinterResultCode kAnyPositive = 0x7FFFFFFF;

// The printer's card path as a card command needs it, set up directly in the printer: the
// printer checks where the card is and what the film holds, as a real one does.
using Prepare = std::function<void(qvemu::PrinterModel&)>;

// One export call with the commands it must cause, in order. An empty list means that nothing may
// reach the printer, as for Close. The preparation, where there is one, runs just before the call.
struct Case {
    const char* name;
    std::function<PrinterResultCode()> call;
    std::vector<Expected> commands;
    PrinterResultCode want = 0;
    Prepare prepare = nullptr;
};

// A card at `position` (4: none in the printer).
Prepare CardAt(uint8_t position)
{
    return [position](qvemu::PrinterModel& model) {
        // The lock is held from the look at the card to the end of the operation, so the choice
        // between loading and moving still fits the printer's state when it is carried out.
        auto lock = model.Lock();
        const bool inside = model.Card().loaded;
        // No card inside is already the state that the eject position asks for, so there is
        // nothing to do.
        if (!inside && position == qvemu::kEjectPosition) return;
        // A card left inside by an earlier case is moved, and one is loaded only when the path is
        // empty. An empty sense value means that the printer accepted the operation.
        ASSERT_EQ(model.CardOperation({inside ? qvemu::CardAction::Move : qvemu::CardAction::Load, position}),
                  qvemu::Sense{});
    };
}

// A card at the print position and every image buffer filled.
void ReadyToPrint(qvemu::PrinterModel& model)
{
    // CardAt takes the model's lock itself and lets it go on return, so it is called before this
    // function takes the lock.
    CardAt(0)(model);
    auto lock = model.Lock();
    for (qvemu::PlaneKind kind : {qvemu::PlaneKind::Yellow, qvemu::PlaneKind::Magenta, qvemu::PlaneKind::Cyan,
                                  qvemu::PlaneKind::Black, qvemu::PlaneKind::Uv, qvemu::PlaneKind::Area})
        model.ImageIn(kind, 0);
}

// A card at the print position and a pass on the film for it.
void ReadyToTransfer(qvemu::PrinterModel& model)
{
    // The transfer cases need a printed film, so the print is done here on the model directly. It
    // leaves no command behind that the test would count.
    ReadyToPrint(model);
    auto lock = model.Lock();
    qvemu::CardRequest print{qvemu::CardAction::Print};
    print.planes = 2;
    ASSERT_EQ(model.CardOperation(print), qvemu::Sense{});
}

// Shared by the cases both as data to send and as room for answers, so its content carries over
// from case to case. It must hold the longest transfer made from it, the 500 bytes of ImageOut.
BYTE gBuffer[512];
// Exactly 100 characters between and including the percent sign and the question mark, which is
// the length the magnetic cases pass. WriteMagData turns them into a transfer of 75 bytes, as many
// as 100 characters of 6 bits take.
char gText[128] = "%ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ?";
char gRead[3][128];
int gLengths[3];

class CommandsTest : public qvtest::EmulatedPrinterTest {};

// Runs the table of cases against one emulated printer and compares each command it received,
// field by field, with the expected one.
TEST_F(CommandsTest, EveryExportSendsItsCommandBlock)
{
    // The path C:\firmware.bin of the UpdateFirmware case is looked up below the system root's c
    // directory, so the file has to be there before the loop starts. Its 10 bytes make a single
    // chunk, sent as 12 bytes with the two bytes that go in front.
    std::filesystem::create_directories(qvplat::SysRoot() + "/c");
    std::ofstream(qvplat::SysRoot() + "/c/firmware.bin", std::ios::binary) << "0123456789";
    // ScanPrinter and CheckIfConnected write their findings here. Their lambdas hold references,
    // so both variables must outlive the table.
    int adapter = 0, index = kIndex;
    // The order of the cases matters, because the printer keeps its state between them. MoveCard
    // has no preparation of its own: it moves the card that the LoadCard case before it brought
    // in. Cases that need a card at a certain place or a printed film set that up themselves.
    const Case kCases[] = {
        {"StandardInquiry", [] { return QVCMD_StandardInquiry(0, kIndex, gBuffer); },
         {{{0x12, 0, 0, 0, 0x60, 0}, DataDirection::In, 96, 20000, 0}}},
        {"TestUnitReady", [] { return QVCMD_TestUnitReady(0, kIndex); },
         {{{0, 0, 0, 0, 0, 0}, DataDirection::None, 0, 20000, 0}}},
        {"RequestSense", [] { return QVCMD_RequestSense(0, kIndex, gBuffer); },
         {{{0x03, 0, 0, 0, 0x14, 0}, DataDirection::In, 20, 20000, 0}}},
        {"ReadPosition",
         [] {
             // Bytes 2 to 5 of the caller's buffer are copied into the same places of the command
             // block, hence 1, 2, 3, 4 there. The nines around them must not show up in the block.
             // The answer then overwrites the same buffer.
             const BYTE position[8] = {9, 9, 1, 2, 3, 4, 9, 9};
             std::copy(position, position + 8, gBuffer);
             return QVCMD_ReadPosition(0, kIndex, gBuffer);
         },
         {{{0x34, 0, 1, 2, 3, 4, 0, 0, 0, 0}, DataDirection::In, 8, 20000, 0}}},
        {"ImageOut", [] { return QVCMD_ImageOut(0, kIndex, gBuffer, 500, 2, 1); },
         {{{0x2A, 0, 0x0A, 0, 0, 0, 0x00, 0x01, 0xF4, 0}, DataDirection::Out, 500, 60000, 0x2A}}},
        {"DefineLUT", [] { return QVCMD_DefineLUT(0, kIndex, 2, 256, gBuffer); },
         {{{0x24, 0x01, 0, 0, 0, 0, 0, 0x01, 0x05, 0}, DataDirection::Out, 261, 60000, 0}}},
        {"Print immediate", [] { return QVCMD_Print(0, kIndex, 0x0F, 1, 1); },
         {{{0x31, 0x08, 0x1F, 0, 0x01, 0, 0, 0, 0, 0}, DataDirection::None, 0, 30000, 0x31}},
         0,
         ReadyToPrint},
        {"Print", [] { return QVCMD_Print(0, kIndex, 3, 0, 0); },
         {{{0x31, 0x08, 0x06, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, 0, 600000, 0x31}},
         0,
         ReadyToPrint},
        {"SecurityPrint", [] { return QVCMD_SecurityPrint(0, kIndex, 2, 1, 0); },
         {{{0x31, 0x0C, 0x04, 0, 0x01, 0, 0, 0, 0, 0}, DataDirection::None, 0, 600000, 0x31}},
         0,
         ReadyToPrint},
        {"LoadCard", [] { return QVCMD_LoadCard(0, kIndex, 2, 1, 1, 1); },
         {{{0x31, 0x01, 0x01, 0, 0x06, 0, 0, 0x02, 0, 0}, DataDirection::None, 0, 30000, 0x31}},
         0,
         CardAt(qvemu::kEjectPosition)},
        {"MoveCard", [] { return QVCMD_MoveCard(0, kIndex, 4, 0, 1, 0); },
         {{{0x31, 0x0B, 0x00, 0, 0x04, 0, 0, 0x04, 0, 0}, DataDirection::None, 0, 600000, 0x31}}},
        {"Retransfer", [] { return QVCMD_Retransfer(0, kIndex, 1); },
         {{{0x31, 0x0D, 0x01, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, 0, 30000, 0x31}},
         0,
         ReadyToTransfer},
        {"RetransferAndTurn", [] { return QVCMD_RetransferAndTurn(0, kIndex, 0); },
         {{{0x31, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, 0, 600000, 0x31}},
         0,
         ReadyToTransfer},
        {"RetransferAndEject", [] { return QVCMD_RetransferAndEject(0, kIndex, 1); },
         {{{0x31, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, 0, 30000, 0x31}},
         0,
         ReadyToTransfer},
        {"WriteMagData", [] { return QVCMD_WriteMagData(0, kIndex, gText, 100, 7); },
         {{{0x2F, 0, 0, 0, 0, 0x07, 0, 0, 75, 0}, DataDirection::Out, 75, 600000, 0x2F}},
         0,
         CardAt(3)},
        {"ReadMagData", [] { return QVCMD_ReadMagData(0, kIndex, gRead[0], &gLengths[0], 7); },
         {{{0x2E, 0, 0, 0, 0, 0x07, 0, 0, 0x45, 0}, DataDirection::In, 69, 600000, 0x2E}},
         0,
         CardAt(3)},
        {"WriteISO3TrackMagData",
         [] { return QVCMD_WriteISO3TrackMagData(0, kIndex, 0xA6, gText, 100, 0, nullptr, 0, 0xC4, gText + 50, 20); },
         {{{0x2D, 0, 0, 0xA6, 0, 0xC4, 0, 0, 100, 0}, DataDirection::Out, 100, 600000, 0x2D}},
         0,
         CardAt(3)},
        {"ReadISO3TrackMagData",
         [] {
             // The three sizes 69, 37 and 69 appear in bytes 6 to 8 of the block. They add up to
             // 175, and the expected transfer of 181 bytes is 6 more than that.
             return QVCMD_ReadISO3TrackMagData(0, kIndex, 0xA7, gRead[0], &gLengths[0], 0xB4, gRead[1], &gLengths[1],
                                               0xC7, gRead[2], &gLengths[2]);
         },
         {{{0x2C, 0, 0, 0xA7, 0xB4, 0xC7, 69, 37, 69, 0}, DataDirection::In, 181, 600000, 0x2C}},
         0,
         CardAt(3)},
        {"ICControl", [] { return QVCMD_ICControl(0, kIndex, 1, 3); },
         {{{0x32, 0x07, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, 0, 600000, 0x32}},
         0,
         CardAt(2)},
        {"RezeroUnit", [] { return QVCMD_RezeroUnit(0, kIndex, 0x25); },
         {{{0x01, 0x05, 0, 0, 0, 0}, DataDirection::None, 0, 600000, 0x01}}},
        {"ModeSense", [] { return QVCMD_ModeSense(0, kIndex, 1, 0x2D, gBuffer); },
         {{{0x1A, 0, 0x6D, 0, 104, 0}, DataDirection::In, 104, 20000, 0}}},
        {"ModeSelect", [] { return QVCMD_ModeSelect(0, kIndex, 1, 0x2C, gBuffer); },
         {{{0x15, 0x11, 0x2C, 0, 24, 0}, DataDirection::Out, 24, 20000, 0}}},
        {"LogSense", [] { return QVCMD_LogSense(0, kIndex, 0x38, gBuffer); },
         {{{0x4D, 0, 0x78, 0, 0, 0, 0, 0, 52, 0}, DataDirection::In, 52, 60000, 0}}},
        {"LogSelect", [] { return QVCMD_LogSelect(0, kIndex, 5); },
         {{{0x4C, 0x03, 0xC0, 0x05, 0, 0, 0, 0, 0, 0}, DataDirection::None, 0, 60000, 0x4C}}},
        {"SendDiagnostic", [] { return QVCMD_SendDiagnostic(0, kIndex, 0xFF, 0x15, 300); },
         {{{0x1D, 0, 0x01, 0, 0x0A, 0}, DataDirection::Out, 10, 600000, 0x1D}}},
        {"PasswordSet", [] { return QVCMD_PasswordSet(0, kIndex, 3, gBuffer, gBuffer + 8); },
         {{{0x3D, 0, 0, 0, 0, 0x03, 0, 0, 0x1C, 0}, DataDirection::Out, 28, 20000, 0}}},
        {"GetPrintingStatus", [] { return QVCMD_GetPrintingStatus(0, kIndex, 0x0102, gBuffer); },
         {{{0x3E, 0, 0x01, 0x02, 0, 0, 0, 0, 0x0C, 0}, DataDirection::In, 12, 20000, 0}}},
        {"SetPrintingStatus", [] { return QVCMD_SetPrintingStatus(0, kIndex, 0x0102, gBuffer); },
         {{{0x3F, 0, 0x01, 0x02, 0, 0, 0, 0, 0x0C, 0}, DataDirection::Out, 12, 20000, 0}}},
        {"WriteBuffer", [] { return QVCMD_WriteBuffer(0, kIndex, 0x22, 0x60, gBuffer, 7, 96); },
         {{{0x3B, 0x02, 0x60, 0, 0, 0, 0, 0, 0x60, 0}, DataDirection::Out, 96, 60000, 0}}},
        // A size of 0 is a command without a data phase, not a request the transport refuses.
        {"WriteBuffer of no bytes", [] { return QVCMD_WriteBuffer(0, kIndex, 2, 0x80, gBuffer, 0, 0); },
         {{{0x3B, 0x02, 0x80, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, 0, 60000, 0}}},
        {"ReadBuffer", [] { return QVCMD_ReadBuffer(0, kIndex, 2, 0x90, gBuffer, 7, 260); },
         {{{0x3C, 0x02, 0x90, 0, 0, 0, 0, 0x01, 0x04, 0}, DataDirection::In, 260, 60000, 0}}},
        {"GetPrinterStatus",
         [] {
             // The case checks the command and the result of 1; the four values handed back are
             // not looked at.
             int a, b, c, d;
             return QVCMD_GetPrinterStatus(0, kIndex, &a, &b, &c, &d);
         },
         {{{0x4D, 0, 0x79, 0, 0, 0, 0, 0, 0x4C, 0}, DataDirection::In, 76, 60000, 0}},
         1},
        {"WriteProjectCode", [] { return QVCMD_WriteProjectCode(0, kIndex, 0x12345678); },
         {{{0x3B, 0x02, 0x30, 0, 0, 0, 0, 0, 0x04, 0}, DataDirection::Out, 4, 60000, 0}}},
        {"SendDatetime", [] { return QVCMD_SendDatetime(0, kIndex); },
         {{{0x3B, 0x02, 0xA1, 0, 0, 0, 0, 0, 0x08, 0}, DataDirection::Out, 8, 60000, 0}}},
        {"UnitInformation", [] { return QVCMD_UnitInformation(0, kIndex, 0, gBuffer); },
         {{{0x3C, 0x02, 0x70, 0, 0, 0, 0, 0, 0x06, 0}, DataDirection::In, 6, 60000, 0}}},
        {"UpdateFirmware", [] { return QVCMD_UpdateFirmware(0, kIndex, u"C:\\firmware.bin", 0); },
         {{{0x3B, 0x05, 0, 0, 0, 0, 0, 0, 12, 0}, DataDirection::Out, 12, 1800000, 0x3B}}},
        {"GetLogMessageAsFile", [] { return QVCMD_GetLogMessageAsFile(0, kIndex, u"C:\\log.txt"); },
         {{{0x3C, 0x03, 0xB0, 0, 0, 0, 0, 0, 0x04, 0}, DataDirection::In, 4, 60000, 0},
          {{0x3C, 0x02, 0xB0, 0, 0, 0}, DataDirection::In, 0, 60000, 0, true}},
         kAnyPositive},
        {"ScanPrinter", [&] { return QVCMD_ScanPrinter(&adapter, &index); },
         {{{0x12, 0, 0, 0, 0x60, 0}, DataDirection::In, 96, 20000, 0}}},
        {"CheckIfConnected", [&] { return QVCMD_CheckIfConnected(&adapter, &index); },
         {{{0x12, 0, 0, 0, 0x60, 0}, DataDirection::In, 96, 20000, 0}},
         1},
        {"Connect", [] { return QVCMD_Connect(0, kIndex); },
         {{{0x12, 0, 0, 0, 0x60, 0}, DataDirection::In, 96, 20000, 0}}},
        {"Close", [] { return QVCMD_Close(0, kIndex); }, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) c.prepare(Model());
        // Drops what the previous case sent, so that the counts below belong to this call alone.
        ClearReceived();
        const PrinterResultCode result = c.call();
        if (c.want == kAnyPositive)
            EXPECT_GT(result, 0);
        else
            EXPECT_EQ(result, c.want);
        const std::vector<qvemu::RecordedUsbCommand> received = Received();
        const std::vector<LONG> marks = printer_->observer->Marks();
        // The loop below indexes the expected commands by the received ones, so a difference in
        // number has to end the test here.
        ASSERT_EQ(received.size(), c.commands.size());
        for (size_t i = 0; i < received.size(); ++i) {
            const Expected& want = c.commands[i];
            const qvemu::UsbCommand& got = received[i].command;
            // Compares no more bytes than the expected block has. The second command of
            // GetLogMessageAsFile lists 6 of its bytes and is compared on those; a received block
            // that is too short differs in size and fails without a read past its end.
            EXPECT_EQ(Bytes(got.cdb.begin(), got.cdb.begin() + std::min(got.cdb.size(), want.cdb.size())), want.cdb);
            EXPECT_EQ(got.direction, want.direction);
            // The log's size, and with it the length bytes and the transfer length, is known only
            // after the printer's first answer. Direction, time-out and mark are still compared
            // for such a command.
            if (!want.prefixOnly) {
                EXPECT_EQ(got.cdb.size(), want.cdb.size());
                EXPECT_EQ(got.transferLength, want.length);
            }
            EXPECT_EQ(got.hostTimeoutMs, want.timeoutMs);
            // One mark is recorded for each command, which has to hold before the mark is indexed.
            ASSERT_EQ(marks.size(), received.size());
            EXPECT_EQ(marks[i], want.mark);
        }
        // Whatever the call marked must be released again when it returns, or the next command for
        // this index would be refused as in progress.
        EXPECT_EQ(qvtest::SharedMarks()[kIndex], 0);
    }
}

// The data that goes with a command: records built by the library, as the printer received them.
TEST_F(CommandsTest, ParameterDataIsLaidOutAsThePrinterExpects)
{
    BYTE value8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BYTE value16[16];
    // Values 0x10 to 0x1F share nothing with the 1 to 8 of the other field, so swapped or shifted
    // fields show up in the comparison.
    for (int i = 0; i < 16; ++i) value16[i] = BYTE(0x10 + i);
    BYTE lut[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    BYTE status[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // All records are sent first and read back from the model afterwards. A failed call ends the
    // test, since the lookups below need the records to be there.
    ASSERT_EQ(QVCMD_PasswordSet(0, kIndex, 7, value8, value16), 0);
    ASSERT_EQ(QVCMD_DefineLUT(0, kIndex, 6, 4, lut), 0);
    ASSERT_EQ(QVCMD_SendDiagnostic(0, kIndex, 0x11, 0x1234, 0), 0);
    ASSERT_EQ(QVCMD_WriteProjectCode(0, kIndex, 0x0A0B0C0D), 0);
    ASSERT_EQ(QVCMD_SetPrintingStatus(0, kIndex, 7, status), 0);
    ASSERT_EQ(QVCMD_SendDatetime(0, kIndex), 0);

    // The record is 28 bytes, the 0x1C of the command block: a zero, the 8-byte value, two zeros,
    // the 16-byte value and a closing zero.
    Bytes password = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0};
    password.insert(password.end(), value16, value16 + 16);
    password.push_back(0);
    EXPECT_EQ(Model().PasswordRecord(7), password);
    EXPECT_EQ(Model().Lut().at(6), Bytes(lut, lut + 4));
    // For this type the argument 0x1234 is split, with its low byte 0x34 at index 3 and its high
    // byte 0x12 at index 5.
    EXPECT_EQ(Model().LastDiagnostic(), (Bytes{0x11, 0, 0, 0x34, 0, 0x12, 0, 0, 0, 0, 0}));
    EXPECT_EQ(*Model().Buffer(0x30), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
    // The caller's record is 10 bytes although the transfer is 12, so the library must neither
    // read nor write past the tenth byte.
    BYTE back[10] = {};
    ASSERT_EQ(QVCMD_GetPrintingStatus(0, kIndex, 7, back), 0);
    EXPECT_EQ(Bytes(back, back + 10), Bytes(status, status + 10));

    // Diagnostic parameter lists by type (the block's byte 2 first, as the printer recorded it).
    struct Diagnostic {
        int type, b, c;
        Bytes want;
    };
    // How the arguments are packed depends on the type. For 0x01, 0x15 is split into its digits 1
    // and 5, and 300 follows as 0x01, 0x2C. Type 0xFF goes out as 0x01 with 0x15 left whole.
    // Arguments too wide for their field keep the low byte: 0x1FF becomes 0xFF, and type 0x107
    // becomes 0x07 with neither other argument sent.
    const Diagnostic kDiagnostics[] = {
        {0x01, 0x15, 300, {0x01, 0, 0x01, 0x05, 0x01, 0x2C, 0, 0, 0, 0, 0}},
        {0x03, 0x1FF, 2, {0x03, 0, 0, 0xFF, 0x00, 0x02, 0, 0, 0, 0, 0}},
        {0x12, 0x1AB, 0, {0x12, 0, 0, 0xAB, 0, 0, 0, 0, 0, 0, 0}},
        {0xFF, 0x15, 300, {0x01, 0, 0x03, 0x15, 0x01, 0x2C, 0, 0, 0, 0, 0}},
        {0x107, 0x15, 300, {0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Diagnostic& d : kDiagnostics) {
        SCOPED_TRACE(d.type);
        ASSERT_EQ(QVCMD_SendDiagnostic(0, kIndex, d.type, d.b, d.c), 0);
        EXPECT_EQ(Model().LastDiagnostic(), d.want);
    }

    // The clock was sent a moment earlier, so only the year and month are compared; finer fields
    // may have moved on. The year is stored from 1900 and the month from 0, as in the log entries.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const Bytes clock = *Model().Buffer(0xA1);
    // The bytes are indexed up to 7 below, so the size has to be right first.
    ASSERT_EQ(clock.size(), 8u);
    EXPECT_EQ(clock[0] + 1900, now.wYear);
    EXPECT_EQ(clock[1] + 1, now.wMonth);
    EXPECT_EQ(clock[6], 0);
    EXPECT_EQ(clock[7], 0);
}

// Sets up known state in the printer, reads it through the exports and checks where each piece
// lands in the caller's buffer.
TEST_F(CommandsTest, ReadDataComesBackToTheCaller)
{
    Model().SetUnits({2, true, false, true, false, true, false, 1});
    BYTE inquiry[96] = {};
    ASSERT_EQ(QVCMD_StandardInquiry(0, kIndex, inquiry), 0);
    // The name fills a fixed field of 16 bytes, padded with spaces and without a terminator, so
    // the string is built with an explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 16), 16), "QV-4100         ");
    EXPECT_EQ(inquiry[40], 2);
    EXPECT_EQ(inquiry[41], 1);
    EXPECT_EQ(inquiry[43], 0);
    EXPECT_EQ(inquiry[46], 1);

    Model().SetMacAddress({0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
    BYTE unit[6] = {};
    ASSERT_EQ(QVCMD_UnitInformation(0, kIndex, 0, unit), 0);
    EXPECT_EQ(Bytes(unit, unit + 6), (Bytes{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));

    // What a MODE SELECT writes (the page alone), the next MODE SENSE of the page shows after
    // the mode header.
    BYTE page[24];
    // Each byte gets a value of its own, so a shifted copy would be noticed. Byte 0 must then be
    // the page code itself.
    for (int i = 0; i < 24; ++i) page[i] = BYTE(0xC0 + i);
    page[0] = 0x2C;
    ASSERT_EQ(QVCMD_ModeSelect(0, kIndex, 0, 0x2C, page), 0);
    // Room for a 4-byte header and the 24-byte page. The first byte counts what follows it, 27 of
    // 28, and the page's own length byte says 22, the page without its first two bytes. Those 22
    // bytes are compared with what was written.
    BYTE sensed[28] = {};
    ASSERT_EQ(QVCMD_ModeSense(0, kIndex, 0, 0x2C, sensed), 0);
    EXPECT_EQ(sensed[0], 27);
    EXPECT_EQ(sensed[4], 0x2C);
    EXPECT_EQ(sensed[5], 22);
    EXPECT_EQ(Bytes(sensed + 6, sensed + 28), Bytes(page + 2, page + 24));

    ASSERT_EQ(QVCMD_LoadCard(0, kIndex, 3, 0, 0, 0), 0);
    // Zeroed because bytes 2 to 5 are also input to ReadPosition. In the answer byte 0 is 1 with
    // the card inside, and byte 1 is the position 3 it was loaded to.
    BYTE position[8] = {};
    ASSERT_EQ(QVCMD_ReadPosition(0, kIndex, position), 0);
    EXPECT_EQ(position[0], 1);
    EXPECT_EQ(position[1], 3);
}

}  // namespace
