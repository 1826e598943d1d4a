// The card path of the emulated printer, driven through both fronts in-process: hopper, card
// position and side, image buffers and film, retransfer, supplies, working time, scripted states,
// printer faults by card step, and the transcript of each command with its card.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "card_fronts.h"
#include <zlib.h>

#include "windows.h"

namespace {

using namespace qvemu;
using namespace qvemu::cardtest;

// Each test runs twice, with false for USB and true for the network, and each run gets an emulator
// of its own. Commands go through `front_`; Model() looks behind it to see what they did to the
// printer.
class CardPathTest : public ::testing::TestWithParam<bool> {
protected:
    CardPathTest() : front_(MakeFront(emulator_, GetParam())) {}
    PrinterModel& Model() { return emulator_.model(); }
    // Bytes count up from the seed and wrap at 256: Plane(0x80) is 80h to BFh. Different seeds
    // make the planes distinguishable in the recorder.
    Bytes Plane(uint8_t seed, size_t size = 64) const
    {
        Bytes data(size);
        for (size_t i = 0; i < size; ++i) data[i] = uint8_t(seed + i);
        return data;
    }
    // Seeds are 16 apart per kind, with the side added, so no two planes are equal. A failed
    // assertion leaves only this helper, not the calling test.
    void SendColourAndBlack(uint8_t side)
    {
        for (PlaneKind kind : {PlaneKind::Yellow, PlaneKind::Magenta, PlaneKind::Cyan, PlaneKind::Black})
            ASSERT_TRUE(front_->Image(kind, Plane(uint8_t(kind) * 16 + side), side).ok());
    }

    // Has to be declared before `front_`: the constructor builds the front on the emulator, and
    // the front, which refers to it, must be destroyed first.
    Emulator emulator_;
    std::unique_ptr<CardFront> front_;
};

INSTANTIATE_TEST_SUITE_P(BothFronts, CardPathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Network" : "Usb"; });

TEST_P(CardPathTest, TwoSidedCardFromHopperToOutlet)
{
    // The order is cards, ribbon, film, and an empty value sets no count. The load below takes one
    // of the five cards and leaves four.
    Model().SetSupplies({5, std::nullopt, std::nullopt});
    ASSERT_EQ(front_->Position()->card, false);

    ASSERT_TRUE(front_->Load(0).ok());
    std::optional<PositionReport> position = front_->Position();
    ASSERT_TRUE(position);
    EXPECT_TRUE(position->card);
    EXPECT_EQ(position->position, 0);
    EXPECT_EQ(Model().Card().number, 1u);
    EXPECT_EQ(*Model().GetSupplies().cards, 4u);

    SendColourAndBlack(0);
    // Planes go to the printer's buffers first and Print puts them onto the film as one pass, so
    // four images make a single film entry.
    ASSERT_TRUE(front_->Print(3, 0).ok());
    ASSERT_EQ(Model().Film().size(), 1u);
    EXPECT_EQ(Model().Film()[0].images.size(), 4u) << "three colours and black";
    // The transfer empties the film and turns the card, which makes the next passes land on its
    // back.
    ASSERT_TRUE(front_->Transfer(Retransfer::AndTurn).ok());
    EXPECT_TRUE(Model().Card().turned);
    EXPECT_TRUE(Model().Film().empty());

    ASSERT_TRUE(front_->Image(PlaneKind::Black, Plane(0x70), 1).ok());
    ASSERT_TRUE(front_->Image(PlaneKind::Uv, Plane(0x80), 1).ok());
    ASSERT_TRUE(front_->Print(2 | 4, 1).ok());
    ASSERT_TRUE(front_->Transfer(Retransfer::AndEject).ok());
    // Saved now because the Position() call below overwrites what LastSent() returns.
    const Bytes ejectSent = front_->LastSent();
    EXPECT_FALSE(front_->Position()->card);

    // Print(3) and Print(2 | 4) appear as `planes` 3 and 6. The record uses the front-neutral
    // bits, so the same values hold for USB and the network.
    const std::vector<CardRecord> cards = Model().Cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].ejected);
    ASSERT_EQ(cards[0].front.size(), 1u);
    ASSERT_EQ(cards[0].back.size(), 1u);
    EXPECT_EQ(cards[0].front[0].planes, 3);
    EXPECT_EQ(cards[0].back[0].planes, 6);
    EXPECT_EQ(cards[0].back[0].side, 1);
    // The film pass names the planes it printed; the recorder holds their bytes.
    const std::vector<RecordedPlane> planes = emulator_.recorder().Planes();
    // Each image is a kind and an index into the recorder's planes. Four planes went to the front
    // and two to the back, so the UV plane is the sixth, with index 5.
    ASSERT_EQ(cards[0].back[0].images.size(), 2u);
    EXPECT_EQ(cards[0].back[0].images[1].first, PlaneKind::Uv);
    EXPECT_EQ(planes.at(cards[0].back[0].images[1].second).data, Plane(0x80));
    EXPECT_EQ(planes.at(cards[0].front[0].images[0].second).kind, PlaneKind::Yellow);
    EXPECT_EQ(Model().GetCounters().cardsPrinted, 1u);
    EXPECT_EQ(Model().GetCounters().ejected, 1u);

    // Every command of the card is in the transcript with its number, the image commands
    // pointing at their planes.
    const std::vector<RecordedCommand> ofCard = emulator_.recorder().CommandsOfCard(1);
    // The position queries are recorded as well, but they come from the checks above, so they are
    // left out of the comparison.
    std::vector<CardStep> steps;
    for (const RecordedCommand& command : ofCard)
        if (command.step != CardStep::ReadPosition) steps.push_back(command.step);
    const std::vector<CardStep> expected = {
        CardStep::Load,    CardStep::ImageOut,          CardStep::ImageOut,    CardStep::ImageOut,
        CardStep::ImageOut, CardStep::PrintOnFilm,      CardStep::RetransferAndTurn, CardStep::ImageOut,
        CardStep::ImageOut, CardStep::PrintOnFilm,      CardStep::RetransferAndEject};
    EXPECT_EQ(steps, expected);
    // Compared byte for byte with what the front sent, so the transcript must hold the command as
    // it travelled, be it a command block or a packet.
    const RecordedCommand eject = emulator_.recorder().Commands(CardStep::RetransferAndEject).at(0);
    EXPECT_EQ(eject.bytes, ejectSent);
    EXPECT_EQ(eject.card, 1u);
    EXPECT_GE(emulator_.recorder().Commands(CardStep::ImageOut).at(0).plane, 0);
}

TEST_P(CardPathTest, SequenceChecksRefuseWhatTheCardPathDoesNotAllow)
{
    // No card: a print, a retransfer and a move find nothing.
    ASSERT_TRUE(front_->Image(PlaneKind::Black, Plane(1)).ok());
    // The image was accepted without a card. The refused print must not use up that plane: the
    // print after the load below depends on it.
    EXPECT_EQ(front_->Print(2).sense, senses::kMediumNotPresent);
    EXPECT_EQ(front_->Transfer(Retransfer::Only).sense, senses::kMediumNotPresent);
    EXPECT_EQ(front_->Move(1).sense, senses::kMediumNotPresent);
    EXPECT_TRUE(Model().Film().empty());
    // A card away from the print position cannot take the film.
    ASSERT_TRUE(front_->Load(3).ok());
    // Printing onto the film needs a card inside but not at position 0; only the retransfer needs
    // it there.
    ASSERT_TRUE(front_->Print(2).ok()) << "the plane sent before the card came";
    // A refused transfer leaves the image on the film, which is why the same transfer passes after
    // the move to 0.
    EXPECT_EQ(front_->Transfer(Retransfer::Only).sense, senses::kCommandSequenceError);
    EXPECT_EQ(front_->Load(0).sense, senses::kCommandSequenceError) << "a second card while one is inside";
    ASSERT_TRUE(front_->Move(0).ok());
    ASSERT_TRUE(front_->Transfer(Retransfer::Only).ok());
    // The transfer just before used up the film image, so a second one has nothing to put on the
    // card.
    EXPECT_EQ(front_->Transfer(Retransfer::AndEject).sense, senses::kCommandSequenceError) << "nothing on the film";
    EXPECT_EQ(front_->Print(1).sense, senses::kCommandSequenceError) << "colour planes never sent";
    // The refused second load must leave no record behind.
    EXPECT_EQ(Model().Cards().size(), 1u);

    // Once the card is out, a print and a retransfer find no card again: nothing goes onto the
    // film and no card is counted twice.
    ASSERT_TRUE(front_->Move(kEjectPosition).ok());
    ASSERT_TRUE(front_->Image(PlaneKind::Black, Plane(2)).ok());
    EXPECT_EQ(front_->Print(2).sense, senses::kMediumNotPresent);
    EXPECT_EQ(front_->Transfer(Retransfer::AndTurn).sense, senses::kMediumNotPresent);
    EXPECT_TRUE(Model().Film().empty());
    // The transfer counted the card as printed and the move out counted it as ejected; the refused
    // commands after that add nothing.
    EXPECT_EQ(Model().GetCounters().cardsPrinted, 1u);
    EXPECT_EQ(Model().GetCounters().ejected, 1u);
}

// A recording that keeps only its first planes whole: the later ones are listed with their size
// and their CRC-32 (zlib's), without their bytes, and the card path goes on as before.
TEST_P(CardPathTest, PlanesPastTheKeptOnesLeaveOnlyTheirChecksum)
{
    // The argument is a plane index: plane 0 keeps its bytes, plane 1 and later ones only size and
    // checksum.
    emulator_.recorder().KeepPlaneBytesBefore(1);
    ASSERT_TRUE(front_->Load(0).ok());
    ASSERT_TRUE(front_->Image(PlaneKind::Black, Plane(3, 4096)).ok());
    ASSERT_TRUE(front_->Print(2).ok());
    // A second pass on the same side. The single transfer below puts both onto the card, hence the
    // two entries in `front` at the end.
    ASSERT_TRUE(front_->Image(PlaneKind::Black, Plane(9, 4096)).ok());
    ASSERT_TRUE(front_->Print(2).ok());
    ASSERT_TRUE(front_->Transfer(Retransfer::AndEject).ok());
    const std::vector<Recorder::PlaneView> views = emulator_.recorder().PlaneViewsFrom(0);
    ASSERT_EQ(views.size(), 2u);
    // A plane has either its bytes or a checksum: the first has data and no CRC, the second a CRC
    // and its size of 4096 but no data.
    EXPECT_TRUE(views[0].data.Copy() == Plane(3, 4096));
    EXPECT_FALSE(views[0].crc32);
    EXPECT_EQ(views[1].data.size, 0u);
    EXPECT_EQ(views[1].size, 4096u);
    const Bytes second = Plane(9, 4096);
    ASSERT_TRUE(views[1].crc32);
    EXPECT_EQ(*views[1].crc32, uint32_t(crc32_z(0, second.data(), second.size())));
    EXPECT_EQ(Model().Cards().at(0).front.size(), 2u);
}

TEST_P(CardPathTest, EncodersWorkAtTheirStations)
{
    // The order of the checks matters: without a card every station answers "no medium", and only
    // with a card inside does its position decide.
    EXPECT_EQ(front_->IcControl(1, 0).sense, senses::kMediumNotPresent);
    ASSERT_TRUE(front_->Load(2).ok());
    // The refusal must come from the station, not from the encoder: the same command passes once
    // the card has moved to 1.
    EXPECT_EQ(front_->IcControl(0, 0).sense, senses::kCommandSequenceError) << "the contact encoder is at 1";
    EXPECT_TRUE(front_->IcControl(1, 0).ok());
    EXPECT_TRUE(front_->IcControl(1, 1).ok());
    ASSERT_TRUE(front_->Move(1).ok());
    EXPECT_TRUE(front_->IcControl(0, 0).ok());
    // The magnetic encoder works at position 3, and the card is still at 1.
    EXPECT_EQ(front_->WriteJisTrack("12345").sense, senses::kCommandSequenceError);
    ASSERT_TRUE(front_->Move(3).ok());
    EXPECT_TRUE(front_->WriteJisTrack("12345").ok());
    // The track holds only the characters; the format and count in front of them, which differ
    // between the fronts, are taken off.
    EXPECT_EQ(Model().MagneticTrack(0x07), (Bytes{'1', '2', '3', '4', '5'}));
    ASSERT_TRUE(front_->Move(0).ok());
    ASSERT_TRUE(front_->Move(kEjectPosition).ok());
    // The places are listed in the order visited, starting with the load position. The commands
    // refused in between add nothing.
    EXPECT_EQ(Model().Cards().at(0).places, (std::vector<uint8_t>{2, 1, 3, 0, kEjectPosition}));
}

TEST_P(CardPathTest, TurnsAndThePrintedFlag)
{
    // Each turn flag flips the card: the load turns it, the move turns it back. That move goes
    // from 0 to 0, so a turn is carried out even when the position stays the same.
    ASSERT_TRUE(front_->Load(0, true).ok());
    EXPECT_TRUE(Model().Card().turned) << "loaded turned over";
    ASSERT_TRUE(front_->Move(0, true).ok());
    EXPECT_FALSE(Model().Card().turned);
    ASSERT_TRUE(front_->Move(kEjectPosition, false, true).ok());
    const CardRecord card = Model().Cards().at(0);
    EXPECT_EQ(card.turns, 2u);
    // The flag is only noted in the record. What counts a card as printed is a transfer, so the
    // counter stays at 0.
    EXPECT_TRUE(card.printedFlag);
    EXPECT_TRUE(card.ejected);
    EXPECT_EQ(Model().GetCounters().cardsPrinted, 0u) << "nothing was transferred onto it";
}

TEST_P(CardPathTest, SuppliesRunOut)
{
    // One card and ribbon for one print. The load empties the hopper, yet the printer reports
    // ready until that card is out.
    Model().SetSupplies({1, 1, std::nullopt});
    ASSERT_TRUE(front_->Load(0).ok());
    EXPECT_TRUE(front_->TestUnitReady().ok()) << "the card inside finishes first";
    ASSERT_TRUE(front_->Image(PlaneKind::Black, Plane(2)).ok());
    ASSERT_TRUE(front_->Print(2).ok());
    // The first print used the last of the ribbon. The image already on the film can still be
    // transferred, so the card is finished normally.
    EXPECT_EQ(front_->Print(2).sense, senses::kRibbonOut);
    ASSERT_TRUE(front_->Transfer(Retransfer::AndEject).ok());
    EXPECT_EQ(front_->TestUnitReady().sense, senses::kNoCardLeft);
    EXPECT_EQ(front_->Load(0).sense, senses::kNoCardLeft);
    // Each supply is emptied in turn while the ones checked before it are filled, so the sense
    // names the one that is missing.
    Model().SetSupplies({3, 0, std::nullopt});
    EXPECT_EQ(front_->TestUnitReady().sense, senses::kRibbonOut);
    Model().SetSupplies({3, 5, 0});
    EXPECT_EQ(front_->TestUnitReady().sense, senses::kFilmOut);
}

TEST_P(CardPathTest, BusyWhileActing)
{
    ActingTime acting;
    // Acting time counted in answers: each refused command uses up one. The test unit ready and
    // two images take the three, and the next image passes; reading the position costs none.
    acting.answers = 3;
    acting.testUnitReady = senses::kNotReadyState4;
    Model().SetActing(CardStep::Any, acting);
    ASSERT_TRUE(front_->Load(0).ok());
    EXPECT_EQ(front_->TestUnitReady().sense, senses::kNotReadyState4);
    EXPECT_TRUE(front_->Position()->card) << "the position stays readable";
    // The same state looks different on the two fronts: USB has a status of its own for it, while
    // the network can only send a sense.
    const Answer image = front_->Image(PlaneKind::Black, Plane(3));
    if (GetParam())
        EXPECT_EQ(image.sense, senses::kNotReadyBusy) << "02h/D3h/00h: the host's busy state 2";
    else
        EXPECT_TRUE(image.busy) << "status 08h";
    EXPECT_FALSE(front_->Image(PlaneKind::Black, Plane(3)).ok());
    EXPECT_TRUE(front_->Image(PlaneKind::Black, Plane(3)).ok()) << "three answers spent";
    EXPECT_TRUE(front_->TestUnitReady().ok());

    // An eject works until its time is up; meanwhile the card is on its way out.
    ActingTime eject;
    // About eleven and a half days, so the eject can't finish during the test; only the reset
    // below ends it.
    eject.ms = 1000000000;
    // With a sense of its own set here, other commands get it on both fronts, so the refused load
    // needs no distinction by front. Test unit ready has a separate value and keeps the default.
    eject.busy = senses::kNotReadyState5;
    Model().SetActing(CardStep::Eject, eject);
    ASSERT_TRUE(front_->Move(kEjectPosition).ok());
    const std::optional<PositionReport> leaving = front_->Position();
    ASSERT_TRUE(leaving);
    EXPECT_FALSE(leaving->card);
    EXPECT_TRUE(leaving->leaving);
    EXPECT_EQ(front_->Load(0).sense, senses::kNotReadyState5);
    EXPECT_EQ(front_->TestUnitReady().sense, senses::kNotReadyBusy);
    // The reset ends the eject at once. The next command collects the unit attention, so its
    // result is ignored; otherwise it would spoil a later check.
    Model().PowerOnReset();
    front_->TestUnitReady();  // the reset's unit attention
    EXPECT_FALSE(front_->Position()->leaving);

    // A working time on the system clock ends by itself.
    ActingTime brief;
    brief.ms = 30;
    Model().SetActing(CardStep::Load, brief);
    ASSERT_TRUE(front_->Load(0).ok());
    int polls = 0;
    // Polls about once a millisecond. The bound turns a printer that stays busy into a failed
    // check instead of an endless loop.
    while (!front_->TestUnitReady().ok() && polls < 100000) {
        ++polls;
        Sleep(1);
    }
    EXPECT_TRUE(front_->TestUnitReady().ok());
}

TEST_P(CardPathTest, ScriptedTestUnitReadyAndPowerSave)
{
    // Each test unit ready takes one entry, and a kNone entry is a ready answer. When the list is
    // used up, the real state counts again.
    Model().ScriptTestUnitReady({senses::kNotReadyBusy, senses::kNotReadyState4, senses::kNone, senses::kDoorOpen});
    EXPECT_EQ(front_->TestUnitReady().sense, senses::kNotReadyBusy);
    EXPECT_EQ(front_->TestUnitReady().sense, senses::kNotReadyState4);
    EXPECT_TRUE(front_->TestUnitReady().ok());
    EXPECT_EQ(front_->TestUnitReady().sense, senses::kDoorOpen);
    EXPECT_TRUE(front_->TestUnitReady().ok());

    Model().SetPowerSave(true);
    // Sent twice to show that a refused load doesn't wake the printer; the rezero does. The
    // refused loads leave no card record, so the count below is 1.
    EXPECT_EQ(front_->Load(0).sense, senses::kPowerSave);
    EXPECT_EQ(front_->Load(0).sense, senses::kPowerSave);
    ASSERT_TRUE(front_->Rezero().ok());
    EXPECT_TRUE(front_->Load(0).ok());
    EXPECT_EQ(Model().Cards().size(), 1u);
}

TEST_P(CardPathTest, FaultsStrikeTheirCardStep)
{
    struct Case {
        const char* name;
        PrinterFault fault;  // its card counts from the case's first card (1, 2)
        CardStep strikes;    // the step of the command it strikes in the sequence below
        uint32_t struckCard; // the case's card it strikes (1, 2)
    };
    PrinterFault jam{PrinterFaultKind::Error, CardStep::Load};
    jam.sense = senses::kJamFeedRoller;
    PrinterFault busyTwice{PrinterFaultKind::Busy, CardStep::PrintOnFilm};
    busyTwice.count = 2;
    PrinterFault secondCardOut{PrinterFaultKind::Error, CardStep::Any};
    // With Any as its step, the fault is bound to the card alone and strikes the first command of
    // the second card, its load.
    secondCardOut.card = 2;
    secondCardOut.sense = senses::kDoorOpen;
    PrinterFault silentEject{PrinterFaultKind::NoAnswer, CardStep::RetransferAndEject};
    silentEject.skip = 1;  // the first card's eject passes
    PrinterFault dropImage{PrinterFaultKind::LostConnection, CardStep::ImageOut};
    const Case kCases[] = {
        {"jam at the load", jam, CardStep::Load, 1},
        {"busy twice at the print", busyTwice, CardStep::PrintOnFilm, 1},
        {"door open at the second card", secondCardOut, CardStep::Load, 2},
        {"no answer at the second eject", silentEject, CardStep::RetransferAndEject, 2},
        {"connection lost at an image", dropImage, CardStep::ImageOut, 1},
    };
    // The cases share one emulator and its cards add up: the first card of each case is number 1,
    // 3, 5, 7 and 9.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        emulator_.cardFaults().Clear();
        emulator_.recorder().Clear();
        const uint32_t firstCard = uint32_t(Model().Cards().size() + 1);
        PrinterFault fault = c.fault;
        // Turns the case's card number into the printer's. In the third case `firstCard` is 5, so
        // card 2 becomes 6. Zero means no particular card and must stay zero.
        if (fault.card != 0) fault.card += firstCard - 1;
        emulator_.cardFaults().Add(fault);
        int struck = 0;
        // Two one-sided cards; every command is repeated until it passes (at most 4 times).
        for (int card = 0; card < 2; ++card) {
            // These faults strike before the command acts, so a repeat finds the printer
            // unchanged. Had a struck load already taken a card, its repeat would be refused as a
            // second one.
            const std::function<Answer()> steps[] = {
                [&] { return front_->Load(0); },
                [&] { return front_->Image(PlaneKind::Black, Plane(4)); },
                [&] { return front_->Print(2); },
                [&] { return front_->Transfer(Retransfer::AndEject); },
            };
            for (const auto& step : steps) {
                Answer answer = step();
                for (int tries = 0; tries < 3 && !answer.ok(); ++tries) {
                    ++struck;
                    if (c.fault.kind == PrinterFaultKind::Busy) {
                        EXPECT_TRUE(GetParam() ? answer.sense == senses::kNotReadyBusy : answer.busy);
                    } else if (c.fault.kind == PrinterFaultKind::Error) {
                        EXPECT_EQ(answer.sense, c.fault.sense);
                    } else {
                        // Neither kind gives an answer; only a lost connection also sets
                        // `dropped`.
                        EXPECT_FALSE(answer.answered);
                        EXPECT_EQ(answer.dropped, c.fault.kind == PrinterFaultKind::LostConnection);
                    }
                    answer = step();
                }
                EXPECT_TRUE(answer.ok());
            }
        }
        // The number of failed tries must equal the fault's count, 2 for the busy case and 1 for
        // the others. That shows it struck as often as asked and then was spent.
        EXPECT_EQ(struck, int(c.fault.count));
        const std::vector<RecordedCommand> commands = emulator_.recorder().Commands();
        // Finds the first command that failed on either front: not answered at all, or answered
        // with a status other than 0.
        const auto hit = std::find_if(commands.begin(), commands.end(), [](const RecordedCommand& command) {
            return !command.answered || command.status != 0;
        });
        ASSERT_NE(hit, commands.end());
        EXPECT_EQ(hit->step, c.strikes);
        // A struck load is booked under the card it would have brought in: in the third case 5 + 2
        // - 1, card 6, although that card was still in the hopper.
        EXPECT_EQ(hit->card, firstCard + c.struckCard - 1);
    }
    // Five cases of two cards. A command that acted twice, or not at all, would change this
    // number.
    EXPECT_EQ(Model().GetCounters().cardsPrinted, 10u) << "every card ended printed and ejected";
}

TEST_P(CardPathTest, LateAnswerIsTheCommandsOwn)
{
    PrinterFault late{PrinterFaultKind::Late, CardStep::Load};
    // The delay is only reported in the answer, so the test doesn't spend five seconds. The load
    // itself is carried out, as the position shows.
    late.delayMs = 5000;
    emulator_.cardFaults().Add(late);
    const Answer answer = front_->Load(1);
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.delayMs, 5000u);
    EXPECT_EQ(Model().Card().position, 1);
    const RecordedCommand load = emulator_.recorder().Commands(CardStep::Load).at(0);
    EXPECT_TRUE(load.answered);
    EXPECT_EQ(load.card, 1u);
    // A fault strikes once unless its count says otherwise.
    EXPECT_EQ(front_->Move(0).delayMs, 0u) << "one-shot";
}

TEST_P(CardPathTest, FaultAfterTheCommandActed)
{
    PrinterFault jam{PrinterFaultKind::Error, CardStep::Eject};
    jam.sense = senses::kJamOutlet;
    // Without this the command would be refused before it acts, as in the test of faults by card
    // step; here the card moves first and the error follows.
    jam.executeFirst = true;
    emulator_.cardFaults().Add(jam);
    ASSERT_TRUE(front_->Load(0).ok());
    EXPECT_EQ(front_->Move(kEjectPosition).sense, senses::kJamOutlet);
    EXPECT_TRUE(Model().Cards().at(0).ejected) << "the card went out before the jam was reported";
    const RecordedCommand eject = emulator_.recorder().Commands(CardStep::Eject).at(0);
    EXPECT_EQ(eject.card, 1u);
    EXPECT_EQ(eject.sense, senses::kJamOutlet);
}

}  // namespace

namespace {

using namespace qvemu;

// Runs one card action directly on the model, without a front. It holds the model's lock until it
// returns, as the tests do in their own blocks around direct calls.
Sense Card(PrinterModel& model, CardAction action, uint8_t planes = 0)
{
    auto lock = model.Lock();
    CardRequest request{action};
    request.planes = planes;
    // A move made through this helper sends the card out.
    if (action == CardAction::Move) request.position = kEjectPosition;
    // Supplies the black plane just before the print, so a refusal can't come from a missing
    // image. Only black is supplied, so `planes` is 2 in the tests below.
    if (planes != 0) model.ImageIn(PlaneKind::Black, 0);
    return model.CardOperation(request);
}

// The printer keeps jobs apart: what one job left (a card inside, an image on the film) takes no
// print or transfer of another; the card can only go out, the film be wound on. A card that took
// passes of two jobs shows it in its record.
TEST(PrinterJobs, AJobNeverPrintsOnAnotherJobsCardOrFilm)
{
    Emulator emulator;
    PrinterModel& model = emulator.model();
    const uint32_t first = model.NewJobNumber(), second = model.NewJobNumber();
    model.SetJob(first);
    // Leaves both things behind that the second job must not use: a card inside and an image on
    // the film.
    ASSERT_EQ(Card(model, CardAction::Load), senses::kNone);
    ASSERT_EQ(Card(model, CardAction::Print, 2), senses::kNone);

    model.SetJob(second);
    EXPECT_EQ(Card(model, CardAction::Print, 2), senses::kCommandSequenceError) << "the first job's card";
    EXPECT_EQ(Card(model, CardAction::RetransferAndEject), senses::kCommandSequenceError);
    {
        auto lock = model.Lock();
        EXPECT_EQ(model.IcControl(1, 0), senses::kCommandSequenceError);
    }
    // Removing the foreign card is allowed, but it solves only half of the problem: the film still
    // carries the first job's image, so the print on the new card is refused too.
    ASSERT_EQ(Card(model, CardAction::Move), senses::kNone) << "out it may go";
    ASSERT_EQ(Card(model, CardAction::Load), senses::kNone);
    EXPECT_EQ(Card(model, CardAction::Print, 2), senses::kCommandSequenceError) << "the first job's image on the film";
    EXPECT_EQ(model.Film().size(), 1u);
    {
        auto lock = model.Lock();
        // Winds the film past the foreign image; only then does the second job's print pass.
        ASSERT_EQ(model.RezeroUnit(1), senses::kNone);
    }
    EXPECT_TRUE(model.Film().empty()) << "wound on past it";
    ASSERT_EQ(Card(model, CardAction::Print, 2), senses::kNone);
    ASSERT_EQ(Card(model, CardAction::RetransferAndEject), senses::kNone);
    std::vector<CardRecord> cards = model.Cards();
    ASSERT_EQ(cards.size(), 2u);
    // The first card left with an empty front: its image was on the film but not transferred when
    // the card went out. The second card shows only the second job.
    EXPECT_TRUE(cards[0].front.empty());
    EXPECT_EQ(cards[0].jobs, std::vector<uint32_t>{first});
    EXPECT_EQ(cards[1].jobs, std::vector<uint32_t>{second});
    EXPECT_FALSE(cards[0].Mixed() || cards[1].Mixed());

    // Commands of no known job are not told apart; the record still shows what they mixed.
    model.SetJob(first);
    ASSERT_EQ(Card(model, CardAction::Load), senses::kNone);
    ASSERT_EQ(Card(model, CardAction::Print, 2), senses::kNone);
    // Job 0 stands for an unknown job. Its print is accepted although the card and the film image
    // belong to the first job, so the card takes two passes of different jobs and Mixed() reports
    // it.
    model.SetJob(0);
    ASSERT_EQ(Card(model, CardAction::Print, 2), senses::kNone);
    ASSERT_EQ(Card(model, CardAction::RetransferAndEject), senses::kNone);
    EXPECT_TRUE(model.Cards().back().Mixed());
}

// On USB the owner record starts a job and the record of zeros ends it; the card sequence's
// refusals never read as "IC encoder is not installed" (05h/2Ch/00h), which a missing encoder
// answers.
TEST(PrinterJobs, OwnerRecordTellsJobsApartOnUsb)
{
    Emulator emulator;
    PrinterModel& model = emulator.model();
    // Held for the whole test, since every call below goes straight to the model.
    auto lock = model.Lock();
    Bytes owner(96, 0);
    owner[0] = 'A';
    ASSERT_EQ(model.WriteBuffer(2, 0x60, owner), senses::kNone);
    // The number itself doesn't matter, only that it isn't 0 and that it changes with each owner
    // record, even one with the same bytes.
    const uint32_t job = model.Job();
    EXPECT_NE(job, 0u);
    ASSERT_EQ(model.WriteBuffer(2, 0x60, owner), senses::kNone);
    EXPECT_NE(model.Job(), job) << "the same owner's next job";
    ASSERT_EQ(model.WriteBuffer(2, 0x60, Bytes(96, 0)), senses::kNone);
    EXPECT_EQ(model.Job(), 0u);

    EXPECT_NE(senses::kCommandSequenceError, senses::kIcEncoderMissing);
    PrinterUnits units;
    // Takes the contact encoder away, and the load puts the card at its station, position 1. The
    // position is right, so only the missing encoder can be the reason for the first refusal.
    units.contactIc = false;
    model.SetUnits(units);
    ASSERT_EQ(model.CardOperation({CardAction::Load, 1}), senses::kNone);
    EXPECT_EQ(model.IcControl(1, 1), senses::kIcEncoderMissing);
    // The other encoder is present but works at position 2, so this refusal is about the sequence
    // and must carry the other sense.
    EXPECT_EQ(model.IcControl(1, 2), senses::kCommandSequenceError) << "the card is at the contact station";
}

}  // namespace

namespace {

using namespace qvemu;

// What the status monitor shows of the printer, as a printer of this model reports it: every
// setting within the range its control offers, texts in printable characters, and the network
// items the same as the pages.
TEST(PrinterReports, SettingsAndTextsAreThoseOfARealPrinter)
{
    Emulator emulator;
    PrinterModel& model = emulator.model();
    // The model is read directly here, so the lock is held to the end of the test.
    auto lock = model.Lock();
    // Drops the four-byte header in front of the page, so the offsets below count from the first
    // byte of the page itself.
    auto page = [&](uint8_t code) {
        Bytes answer = model.ModeSense(code).value();
        return Bytes(answer.begin() + 4, answer.end());
    };
    struct Range {
        // `at` is the offset within the page; `low` and `high` both belong to the range.
        uint8_t page, at, low, high;
    };
    const Range ranges[] = {
        {0x28, 8, 0, 1},  {0x28, 16, 0, 1}, {0x28, 20, 0, 2}, {0x28, 22, 0, 2}, {0x28, 23, 0, 1}, {0x28, 33, 0, 4},
        {0x28, 34, 0, 5}, {0x28, 35, 0, 5}, {0x28, 36, 0, 5}, {0x28, 37, 0, 4}, {0x28, 41, 0, 6}, {0x28, 42, 0, 1},
        {0x28, 43, 0, 6}, {0x28, 44, 0, 6}, {0x28, 45, 0, 1}, {0x28, 46, 0, 8}, {0x28, 47, 0, 10}, {0x28, 48, 0, 50},
        {0x28, 49, 0, 2}, {0x28, 50, 0, 6}, {0x28, 51, 0, 6}, {0x28, 53, 0, 1}, {0x28, 54, 0, 4}, {0x28, 56, 0, 5},
        {0x28, 57, 0, 5}, {0x28, 58, 0, 1}, {0x2A, 2, 0, 1},  {0x2A, 3, 0, 1},  {0x2A, 7, 0, 3},  {0x2D, 14, 0, 4},
        {0x2D, 15, 0, 1}, {0x2D, 16, 0, 1}, {0x2D, 29, 1, 128},
    };
    for (const Range& r : ranges) {
        const uint8_t value = page(r.page)[r.at];
        // The casts to int print the bytes as numbers rather than characters: the page in
        // hexadecimal, as in the table, the offset in decimal.
        EXPECT_TRUE(value >= r.low && value <= r.high) << std::hex << int(r.page) << "/" << std::dec << int(r.at) << ": "
                                                       << int(value);
    }
    auto printable = [](const Bytes& text) {
        // The text ends at the first zero byte or at the end of the field. It must not be empty,
        // and each character must lie between 20h and 7Eh.
        const auto end = std::find(text.begin(), text.end(), 0);
        return end != text.begin() && std::all_of(text.begin(), end, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
    };
    const Bytes media = page(0x23);
    EXPECT_TRUE(printable(Bytes(media.begin() + 8, media.begin() + 14))) << "the ribbon's batch number";
    // Two bytes, high byte first: 01h 2Ch would be 300 prints.
    EXPECT_GT(media[4] * 256 + media[5], 0) << "prints left on the ribbon";
    const Bytes network = page(0x2D);
    EXPECT_TRUE(printable(Bytes(network.begin() + 17, network.begin() + 27))) << "the printer's name";
    const Bytes inquiry = model.InquiryData();
    // Four text fields of which eight bytes each are checked; the last two lie side by side, at 71
    // to 78 and 79 to 86.
    for (size_t at : {32, 50, 71, 79}) EXPECT_TRUE(printable(Bytes(inquiry.begin() + long(at), inquiry.begin() + long(at) + 8))) << at;
    EXPECT_EQ(inquiry[45], 1) << "the bend-correction unit";

    // The network items read the same bytes.
    EXPECT_EQ(model.NetworkItem(NetInfoTable::Settings, 76), Bytes{page(0x28)[33]});
    // Both ways must give the same ten bytes, so a change to the page's layout has to be made for
    // the network item as well.
    EXPECT_EQ(model.NetworkItem(NetInfoTable::Settings, 1), Bytes(network.begin() + 17, network.begin() + 27));
    EXPECT_EQ(model.NetworkItem(NetInfoTable::Status, 15), Bytes(media.begin() + 8, media.begin() + 14));
    EXPECT_EQ(model.NetworkItem(NetInfoTable::Properties, 31), Bytes(inquiry.begin() + 71, inquiry.begin() + 79));
    // An unknown item gives no value at all, which is different from an item with empty data.
    EXPECT_EQ(model.NetworkItem(NetInfoTable::Settings, 250), std::nullopt);
}

}  // namespace
