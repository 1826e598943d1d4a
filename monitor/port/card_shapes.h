// Cards of every shape the engines print, with what the printer must see: the card steps from the
// first check to the eject (the same on both transports), and the passes each side of the card
// received.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "card_stream.h"
#include "card_transcript.h"
#include "engine_doubles.h"
#include "qvemu/emulator.h"
#include "qvemu/faults.h"
#include "qvemu/printer_model.h"

namespace pmtest {

struct CardShape {
    const char* name;
    CardStream stream;
    std::vector<std::string> steps;  // per card, from the ribbon read to the eject
    std::vector<int> front, back;    // plane bits of each pass on the card's two sides
    int cards = 1;
};

inline std::vector<CardShape> CardShapes()
{
    using namespace jobstream;
    using Steps = std::vector<std::string>;
    std::vector<CardShape> shapes;
    auto twoSided = [](DWORD flags, bool frontPlanes) {
        CardStream s;
        s.JobHeader(1, 32, 0, 0, flags);
        if (frontPlanes) s.Colour();
        s.PageEnd().Settings({{70, 3}}).Plane(JR_PLANE_K).Uv(0, 0).PageEnd().JobEnd();
        return s;
    };
    const Steps checks = {"status", "property"};
    auto with = [&](Steps tail) {
        Steps steps = checks;
        steps.insert(steps.end(), tail.begin(), tail.end());
        return steps;
    };
    {
        CardStream s;
        s.JobHeader(1, 16).Settings({{70, 3}}).Colour().Plane(JR_PLANE_K).PageEnd().JobEnd();
        shapes.push_back({"one-sided colour", s,
                          with({"settings", "load", "image", "image", "image", "image", "print", "retransfer+eject"}),
                          {3}, {}});
    }
    shapes.push_back({"two sides, K and UV pages on the back", twoSided(0, true),
                      with({"property", "settings", "load", "image", "image", "image", "print", "retransfer+turn",
                            "image", "image", "print", "retransfer+eject"}),
                      {1}, {6}});
    shapes.push_back({"empty front: loaded, turned", twoSided(0, false),
                      with({"property", "settings", "load", "move", "image", "image", "print", "retransfer+eject"}),
                      {}, {6}});
    shapes.push_back({"back page first", twoSided(kJobFlagBackFirst, true),
                      with({"property", "settings", "load", "image", "image", "print", "retransfer+turn", "image",
                            "image", "image", "print", "retransfer+eject"}),
                      {6}, {1}});
    {
        CardStream s;
        s.JobHeader(3, 16).Colour().PageEnd().JobEnd();
        shapes.push_back({"copies 3", s,
                          with({"settings", "load", "image", "image", "image", "print", "retransfer+eject"}), {1}, {},
                          3});
    }
    {
        CardStream s;
        s.JobHeader(1, 16).Plane(JR_PLANE_K).Uv(2, 0).PageEnd().JobEnd();
        shapes.push_back({"UV selection 2: a pass of its own", s,
                          with({"property", "settings", "load", "image", "print", "retransfer", "image", "print",
                                "retransfer+eject"}),
                          {2, 4}, {}});
    }
    return shapes;
}

inline std::vector<int> PassPlanes(const std::vector<qvemu::FilmPass>& passes)
{
    std::vector<int> planes;
    for (const qvemu::FilmPass& pass : passes) planes.push_back(pass.planes);
    return planes;
}

}  // namespace pmtest

namespace pmtest {

// A printer fault at one card step and where the user hears of it.
struct FaultCase {
    const char* name;
    qvemu::PrinterFault fault;
    int context;
    bool recovers;  // after one retry the card prints
};

inline std::vector<FaultCase> FaultCases()
{
    using qvemu::CardStep;
    using qvemu::PrinterFault;
    using qvemu::PrinterFaultKind;
    namespace senses = qvemu::senses;
    auto once = [](PrinterFaultKind kind, CardStep step, qvemu::Sense sense = {}) {
        PrinterFault fault{kind};
        fault.step = step;
        fault.sense = sense;
        return fault;
    };
    auto always = [&](PrinterFaultKind kind, CardStep step, qvemu::Sense sense = {}) {
        PrinterFault fault = once(kind, step, sense);
        fault.persistent = true;
        return fault;
    };
    return {
        {"load: busy for good", always(PrinterFaultKind::Busy, CardStep::Load), 1, false},
        {"load: jam", once(PrinterFaultKind::Error, CardStep::Load, senses::kJamFeedRoller), 1, true},
        {"load: no card left", once(PrinterFaultKind::Error, CardStep::Load, senses::kNoCardLeft), 1, true},
        {"settings: no answer", once(PrinterFaultKind::NoAnswer, CardStep::Settings), 1, false},
        {"plane: door open", once(PrinterFaultKind::Error, CardStep::ImageOut, senses::kDoorOpen), 2, true},
        {"plane: connection lost", once(PrinterFaultKind::LostConnection, CardStep::ImageOut), 2, false},
        {"print: ribbon out", once(PrinterFaultKind::Error, CardStep::PrintOnFilm, senses::kRibbonBroken), 2, true},
        {"print: busy for good", always(PrinterFaultKind::Busy, CardStep::PrintOnFilm), 2, false},
        {"retransfer: film out", once(PrinterFaultKind::Error, CardStep::RetransferAndEject, senses::kFilmBroken), 2,
         true},
        {"retransfer: jam", once(PrinterFaultKind::Error, CardStep::RetransferAndEject, senses::kJamRetransferRoller),
         2, true},
        {"state wait: jam at the outlet", once(PrinterFaultKind::Error, CardStep::TestUnitReady, senses::kJamOutlet), 2,
         true},
    };
}

}  // namespace pmtest

namespace pmtest {

// A faulted card ends in a retry that prints it or in a failure the user heard of; a card that
// was not printed is never counted.
inline void ExpectHonestEnd(const FaultCase& c, BOOL printed, const std::vector<ReportedError>& reports,
                            uint32_t printedBefore, uint32_t printedAfter)
{
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].context, c.context);
    EXPECT_NE(reports[0].code, 0);
    EXPECT_EQ(printedAfter, printedBefore + (printed ? 1u : 0u));
    if (c.recovers) {
        EXPECT_TRUE(printed);
    }
    if (c.fault.persistent) {
        EXPECT_FALSE(printed);
    }
}

inline CardStream FaultedCard()
{
    CardStream s;
    s.JobHeader(1, 16).Colour().Plane(jobstream::JR_PLANE_K).PageEnd().JobEnd();
    return s;
}

}  // namespace pmtest

namespace pmtest {

// What the end-to-end cases need of a transport's fixture.
struct EngineRig {
    qvemu::Emulator& emulator;
    ScriptedErrors& errors;
    std::function<BOOL(const CardStream&)> print;
};

// Every card shape; the job's own steps (start, end) frame each job's card steps.
inline void RunCardShapes(EngineRig rig, const std::vector<std::string>& jobStart,
                          const std::vector<std::string>& jobEnd)
{
    for (const CardShape& shape : CardShapes()) {
        SCOPED_TRACE(shape.name);
        rig.emulator.recorder().Clear();
        size_t before = rig.emulator.model().Cards().size();
        ASSERT_TRUE(rig.print(shape.stream));
        std::vector<std::string> want = jobStart;
        for (int i = 0; i < shape.cards; ++i) want.insert(want.end(), shape.steps.begin(), shape.steps.end());
        want.insert(want.end(), jobEnd.begin(), jobEnd.end());
        EXPECT_EQ(StepNames(CardCommands(rig.emulator.recorder())), want);
        std::vector<qvemu::CardRecord> cards = rig.emulator.model().Cards();
        ASSERT_EQ(cards.size(), before + shape.cards);
        for (size_t i = before; i < cards.size(); ++i) {
            EXPECT_TRUE(cards[i].ejected);
            EXPECT_EQ(PassPlanes(cards[i].front), shape.front);
            EXPECT_EQ(PassPlanes(cards[i].back), shape.back);
        }
        EXPECT_TRUE(rig.errors.reports.empty());
    }
}

// Whether each ink lies on a card's side once: a side laid twice (a run again over what its
// failed run left on the film or the card) holds an ink twice.
inline bool EachInkOnce(const std::vector<qvemu::FilmPass>& passes)
{
    int inks = 0, erasures = 0;
    for (const qvemu::FilmPass& pass : passes) {
        if (pass.security ? erasures++ > 0 : (inks & pass.planes & 0x0F) != 0) return false;
        if (!pass.security) inks |= pass.planes & 0x0F;
    }
    return true;
}

inline void RunFaultCase(EngineRig rig, const FaultCase& c)
{
    qvemu::PrinterModel& model = rig.emulator.model();
    rig.emulator.cardFaults().Add(c.fault);
    rig.errors.answers = {c.fault.persistent ? kAnswerDeleted : kAnswerRetry};
    rig.errors.otherwise = kAnswerDeleted;
    uint32_t before = model.GetCounters().cardsPrinted;
    const size_t cardsBefore = model.Cards().size();
    BOOL printed = rig.print(FaultedCard());
    ExpectHonestEnd(c, printed, rig.errors.reports, before, model.GetCounters().cardsPrinted);
    const std::vector<qvemu::CardRecord> cards = model.Cards();
    for (size_t i = cardsBefore; i < cards.size(); ++i) {
        EXPECT_TRUE(EachInkOnce(cards[i].front)) << "card " << cards[i].number << "'s front laid twice";
        EXPECT_TRUE(EachInkOnce(cards[i].back)) << "card " << cards[i].number << "'s back laid twice";
    }
    EXPECT_TRUE(model.Film().empty()) << "an image left on the film";
}

// Power saving is left without asking the user; an empty hopper is reported and nothing counted;
// a printer busy while it acts is waited for.
inline void RunPrinterStates(EngineRig rig)
{
    qvemu::PrinterModel& model = rig.emulator.model();
    model.SetPowerSave(true);
    ASSERT_TRUE(rig.print(FaultedCard()));
    EXPECT_TRUE(rig.errors.reports.empty());
    EXPECT_FALSE(model.PowerSave());
    EXPECT_EQ(rig.emulator.recorder().Commands(qvemu::CardStep::Rezero).size(), 1u);

    qvemu::ActingTime acting;
    acting.answers = 3;
    model.SetActing(qvemu::CardStep::Any, acting);
    ASSERT_TRUE(rig.print(FaultedCard()));
    EXPECT_TRUE(rig.errors.reports.empty());
    EXPECT_EQ(model.GetCounters().cardsPrinted, 2u);

    // Not ready for a while: the state polls wait it out.
    model.ScriptTestUnitReady(std::vector<qvemu::Sense>(5, qvemu::senses::kNotReadyState5));
    ASSERT_TRUE(rig.print(FaultedCard()));
    EXPECT_TRUE(rig.errors.reports.empty());
    EXPECT_EQ(model.GetCounters().cardsPrinted, 3u);

    model.SetSupplies({0u, std::nullopt, std::nullopt});
    rig.errors.answers = {kAnswerDeleted};
    EXPECT_FALSE(rig.print(FaultedCard()));
    EXPECT_EQ(rig.errors.reports, (std::vector<ReportedError>{{kContextPlace, kCodeCardsOut}}));
    EXPECT_EQ(model.GetCounters().cardsPrinted, 3u);

    // The last ink panel prints its card (the supply runs out after it); the next card is refused.
    for (bool ribbon : {true, false}) {
        SCOPED_TRACE(ribbon ? "ink ribbon" : "retransfer film");
        model.SetSupplies({std::nullopt, ribbon ? std::optional<uint32_t>(1u) : std::nullopt,
                           ribbon ? std::nullopt : std::optional<uint32_t>(1u)});
        rig.errors = ScriptedErrors();
        uint32_t before = model.GetCounters().cardsPrinted;
        ASSERT_TRUE(rig.print(FaultedCard()));
        EXPECT_TRUE(rig.errors.reports.empty());
        rig.errors.answers = {kAnswerDeleted};
        EXPECT_FALSE(rig.print(FaultedCard()));
        ASSERT_EQ(rig.errors.reports.size(), 1u);
        EXPECT_EQ(rig.errors.reports[0].code, ribbon ? kCodeRibbonOut : kCodeFilmOut);
        EXPECT_EQ(model.GetCounters().cardsPrinted, before + 1);
    }
}

}  // namespace pmtest

namespace pmtest {

// A card with contactless and contact IC data and a magnetic track, encoded before printing: the
// card visits the stations in the plug-ins' order, then prints at position 0.
inline void RunStationOrder(EngineRig rig, ScriptedPlugIns& plugIns)
{
    using namespace jobstream;
    plugIns.followStations = true;
    struct Case {
        const char* name;
        BYTE magneticFirst;
        std::vector<std::string> encoded;
        std::vector<uint8_t> places;
        std::vector<std::string> steps;
    };
    const Case kCases[] = {
        {"IC first", 0, {"contactless@2", "contact@1", "magnetic@3"}, {2, 1, 3, 0},
         {"status", "property", "settings", "load", "ic", "ic", "move", "ic", "ic", "move", "move", "image", "image",
          "image", "print", "retransfer+eject"}},
        {"magnetic first", 4, {"magnetic@3", "contactless@2", "contact@1"}, {3, 2, 1, 0},
         {"status", "property", "settings", "load", "move", "ic", "ic", "move", "ic", "ic", "move", "image", "image",
          "image", "print", "retransfer+eject"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        plugIns.encoded.clear();
        CardStream s;
        s.JobHeader(1, 16, 2, 0x30)
            .Settings({{0xF1, c.magneticFirst}, {0xF2, 1}})
            .Record(JR_IC0_DATA, {1, 2, 3})
            .Record(JR_IC1_DATA, {4, 5})
            .Record(JR_MAG_TRACK2, {'1', '2', '3'})
            .Colour()
            .PageEnd()
            .JobEnd();
        rig.emulator.recorder().Clear();
        ASSERT_TRUE(rig.print(s));
        EXPECT_EQ(plugIns.encoded, c.encoded);
        // The printer's own account of where loads and moves took the card.
        EXPECT_EQ(rig.emulator.model().Cards().back().places, c.places);
        std::vector<std::string> steps = StepNames(CardCommands(rig.emulator.recorder()));
        auto first = std::find(steps.begin(), steps.end(), "status");
        auto last = std::find(steps.begin(), steps.end(), "retransfer+eject");
        ASSERT_NE(last, steps.end());
        EXPECT_EQ(std::vector<std::string>(first, last + 1), c.steps);
        EXPECT_TRUE(rig.errors.reports.empty());
    }
}

}  // namespace pmtest

namespace pmtest {

// The printer's answers to the checks, read over the transport: ribbon kind, encoder units and
// the MAC-address print position each refuse a card that does not fit, before it moves.
inline void RunCardChecks(EngineRig rig)
{
    using namespace jobstream;
    qvemu::PrinterModel& model = rig.emulator.model();
    struct Case {
        const char* name;
        uint8_t ribbon;
        qvemu::PrinterUnits units;
        CardStream card;
        ReportedError want;
    };
    qvemu::PrinterUnits jisOnly;
    jisOnly.magneticEncoder = 2;
    qvemu::PrinterUnits noContactless;
    noContactless.contactlessIc = false;
    qvemu::PrinterUnits noMacPrint;
    noMacPrint.featureFlag = 0;
    CardStream colour, iso, contactless, macMark;
    colour.JobHeader(1, 16).Colour().PageEnd().JobEnd();
    iso.JobHeader(1, 16, 2).Plane(JR_PLANE_K).Record(JR_MAG_TRACK1, {'A'}).PageEnd().JobEnd();
    contactless.JobHeader(1, 16, 0, 0x20).Plane(JR_PLANE_K).Record(JR_IC0_DATA, {1}).PageEnd().JobEnd();
    macMark.JobHeader(1, 16).Plane(JR_PLANE_K).Uv(0, 0).PageEnd().JobEnd();
    const Case kCases[] = {
        {"black-only ribbon, colour card", 3, {}, colour, {kContextPrint, kCodeRibbonSpecification}},
        {"ISO track on a JIS encoder", 5, jisOnly, iso, {kContextPrint, kCodeMagneticEncoderMissing}},
        {"contactless data without its encoder", 5, noContactless, contactless,
         {kContextPrint, kCodeIcEncoderMissing}},
        {"UV mark at the MAC position", 5, noMacPrint, macMark, {kContextJob, kCodeMacPrintPosition}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        model.SetRibbonKind(c.ribbon);
        model.SetUnits(c.units);
        rig.errors = ScriptedErrors();
        rig.emulator.recorder().Clear();
        EXPECT_FALSE(rig.print(c.card));
        EXPECT_EQ(rig.errors.reports, std::vector<ReportedError>{c.want});
        EXPECT_TRUE(rig.emulator.recorder().Commands(qvemu::CardStep::Load).empty());
    }
}

}  // namespace pmtest

namespace pmtest {

// UV selection 1: the UV plane gives way around the black ink and goes in the same pass; the
// printer receives the cleared UV plane.
inline void RunUvGivesWay(EngineRig rig)
{
    using namespace jobstream;
    CardStream s;
    s.JobHeader(1, 16).Plane(JR_PLANE_K, PlaneWith({{100, 100}})).Uv(1, 0, std::vector<BYTE>(kPlaneBytes, 0xFF));
    s.PageEnd().JobEnd();
    rig.emulator.recorder().Clear();
    ASSERT_TRUE(rig.print(s));
    std::vector<qvemu::RecordedPlane> planes = rig.emulator.recorder().Planes();
    auto uv = std::find_if(planes.begin(), planes.end(),
                           [](const qvemu::RecordedPlane& p) { return p.kind == qvemu::PlaneKind::Uv; });
    ASSERT_NE(uv, planes.end());
    ASSERT_EQ(uv->data.size(), kPlaneBytes);
    size_t cleared = 0;
    for (size_t i = 0; i < kPlaneBytes; ++i) cleared += uv->data[i] == 0;
    EXPECT_EQ(cleared, 25u);
    for (int r = 98; r <= 102; ++r)
        for (int c = 98; c <= 102; ++c) EXPECT_EQ(uv->data[r * kPlaneColumns + c], 0);
    std::vector<qvemu::CardRecord> cards = rig.emulator.model().Cards();
    ASSERT_FALSE(cards.empty());
    EXPECT_EQ(PassPlanes(cards.back().front), std::vector<int>{6});
}

}  // namespace pmtest

namespace pmtest {

// A host whose two-sided job died during its back side (killed): its card is in the printer with
// the front transferred and the back printed on the film.
inline void LeaveHalfDoneCard(qvemu::PrinterModel& model)
{
    using namespace qvemu;
    auto lock = model.Lock();
    const uint32_t previous = model.Job();
    model.SetJob(model.NewJobNumber());
    CardRequest load{CardAction::Load};
    ASSERT_EQ(model.CardOperation(load), senses::kNone);
    model.ImageIn(PlaneKind::Black, 0);
    CardRequest print{CardAction::Print};
    print.planes = 2;
    ASSERT_EQ(model.CardOperation(print), senses::kNone);
    ASSERT_EQ(model.CardOperation({CardAction::RetransferAndTurn}), senses::kNone);
    model.ImageIn(PlaneKind::Black, 0);
    print.side = 1;
    ASSERT_EQ(model.CardOperation(print), senses::kNone);
    model.SetJob(previous);
}

inline void ExpectNoMixedCard(const qvemu::PrinterModel& model)
{
    for (const qvemu::CardRecord& card : model.Cards()) EXPECT_FALSE(card.Mixed()) << "card " << card.number;
}

// A job never prints on a card or film an ended job left: the half-done card of a killed job goes
// out unprinted and its image on the film is never transferred; after a job stopped by a fault at
// its last retransfer, the next job's card carries that job's picture alone; a job that cannot
// get another job's card out stops rather than printing on it.
inline void RunLeftoversOfEndedJobs(EngineRig rig)
{
    using namespace jobstream;
    qvemu::PrinterModel& model = rig.emulator.model();
    CardStream one;
    one.JobHeader(1, 16).Colour().PageEnd().JobEnd();
    {
        SCOPED_TRACE("a job killed during its back side");
        ASSERT_NO_FATAL_FAILURE(LeaveHalfDoneCard(model));
        size_t left = model.Cards().size();
        rig.errors = ScriptedErrors();
        ASSERT_TRUE(rig.print(one));
        EXPECT_TRUE(rig.errors.reports.empty());
        std::vector<qvemu::CardRecord> cards = model.Cards();
        ASSERT_EQ(cards.size(), left + 1);
        EXPECT_TRUE(cards[left - 1].ejected);
        EXPECT_FALSE(cards[left - 1].printedFlag) << "out as a spoiled card";
        EXPECT_TRUE(cards[left - 1].back.empty()) << "the killed job's back image never reached a card";
        EXPECT_EQ(PassPlanes(cards[left].front), std::vector<int>{1});
        EXPECT_TRUE(model.Film().empty());
        ExpectNoMixedCard(model);
    }
    {
        SCOPED_TRACE("a fault at the last retransfer, then another job");
        CardStream two;
        two.JobHeader(1, 32).Colour().PageEnd().Plane(JR_PLANE_K).PageEnd().JobEnd();
        qvemu::PrinterFault jam{qvemu::PrinterFaultKind::Error};
        jam.step = qvemu::CardStep::RetransferAndEject;
        jam.sense = qvemu::Sense{0x03, 0x91, 0x00};
        rig.emulator.cardFaults().Add(jam);
        rig.errors = ScriptedErrors();
        EXPECT_FALSE(rig.print(two));
        size_t before = model.Cards().size();
        rig.errors = ScriptedErrors();
        ASSERT_TRUE(rig.print(one));
        std::vector<qvemu::CardRecord> cards = model.Cards();
        ASSERT_EQ(cards.size(), before + 1);
        EXPECT_EQ(PassPlanes(cards.back().front), std::vector<int>{1}) << "the stopped job's back stayed off it";
        ExpectNoMixedCard(model);
    }
    {
        SCOPED_TRACE("another job's card that will not go out");
        ASSERT_NO_FATAL_FAILURE(LeaveHalfDoneCard(model));
        size_t left = model.Cards().size();
        qvemu::PrinterFault stuck{qvemu::PrinterFaultKind::Error};
        stuck.step = qvemu::CardStep::Eject;
        stuck.sense = qvemu::Sense{0x03, 0x94, 0x00};
        stuck.persistent = true;
        rig.emulator.cardFaults().Add(stuck);
        rig.errors = ScriptedErrors();
        rig.errors.answers = {kAnswerRetry, kAnswerCarryOn};
        EXPECT_FALSE(rig.print(one));
        rig.emulator.cardFaults().Clear();
        EXPECT_EQ(model.Cards().size(), left) << "no card of its own either";
        EXPECT_TRUE(model.Cards().back().front.size() == 1 && model.Cards().back().back.empty());
        ExpectNoMixedCard(model);
        EXPECT_TRUE(model.Card().loaded);
        ASSERT_EQ(rig.errors.reports.size(), 3u) << "asked twice, then the end of the card";
        EXPECT_EQ(rig.errors.reports[0].context, kContextPlace);
    }
}

}  // namespace pmtest

namespace pmtest {

// Jobs that only spool (copies 0), their first card carrying magnetic records, then a card whose
// front is one colour plane: it prints, with the colours it lacks as blank planes, and nothing
// is put to the user.
inline void RunSpooledOnlyJobs(EngineRig rig)
{
    using namespace jobstream;
    CardStream spooled;
    spooled.JobHeader(0, 16).Record(JR_MAG_JIS, {'1', '2'}).Record(JR_MAG_TRACK2, {'3', '4'}).Colour().PageEnd();
    spooled.Colour().PageEnd().JobEnd();
    qvemu::PrinterModel& model = rig.emulator.model();
    size_t before = model.Cards().size();
    rig.errors = ScriptedErrors();
    for (int job = 0; job < 3; ++job) EXPECT_TRUE(rig.print(spooled));
    EXPECT_EQ(model.Cards().size(), before);
    CardStream card;
    card.JobHeader(1, 16).Settings({{72, 3}}).Plane(JR_PLANE_1).PageEnd().JobEnd();
    rig.emulator.recorder().Clear();
    ASSERT_TRUE(rig.print(card));
    EXPECT_TRUE(rig.errors.reports.empty());
    std::vector<qvemu::CardRecord> cards = model.Cards();
    ASSERT_EQ(cards.size(), before + 1);
    ASSERT_EQ(cards.back().front.size(), 1u);
    EXPECT_EQ(cards.back().front[0].images.size(), 3u);
    std::vector<qvemu::RecordedPlane> planes = rig.emulator.recorder().Planes();
    ASSERT_EQ(planes.size(), 3u);
    EXPECT_EQ(planes[1].data, std::vector<BYTE>(kPlaneBytes, 0)) << "magenta, which the card lacks";
}

}  // namespace pmtest
