// The card sequence through the job path, against a scripted printer, error procedure and
// plug-ins: the commands each kind of card sends, the retries and waits of each step, and the
// outcome every failure ends in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "alerts.h"
#include "engine_fixture.h"
#include "printer_fixture.h"

namespace pmtest {
namespace {

using namespace jobstream;
using Commands = std::vector<std::string>;

// Each test gets a printer port from SetUp and prints through the doubles held in `doubles_`. A
// test scripts what the printer, the error procedure or the plug-ins will answer, runs a whole job
// with Print, then compares the recorded commands and reports. A test that puts its own transport
// or plug-ins into PmEngine() has to put the fixture's back before its local object goes out of
// scope.
class EngineTest : public EnginePortTest {
protected:
    void SetUp() override { AddPrinterPort(); }
    // Returned by reference on purpose: `printer() = FakeTransport()` resets the double in place,
    // so the pointer the engine holds stays valid while log, scripts and card state start afresh.
    FakeTransport& printer() { return doubles_.transport; }
};

// The second argument of JobHeader goes with the number of printed sides in these streams: 16 with
// one, 32 with two, 0 with a card that is only encoded. Setting 70 at 3 is what makes the expected
// first command "settings 4"; the streams without settings records expect "settings 0".
CardStream OneSidedColour(DWORD copies = 1)
{
    CardStream s;
    s.JobHeader(copies, 16).Settings({{70, 3}}).Colour().Plane(JR_PLANE_K).PageEnd().JobEnd();
    return s;
}

// The print request adds up what its pass lays down: 1 for the colour planes 81 to 83 and 2 for
// black, plane 84, hence "print 3". The number after it is 0 until the card has been turned and 1
// afterwards. Other tests splice this list by position, with settings first, load second and the
// eject last, so a change of order here breaks them.
const Commands kOneSidedColour = {"settings 4", "load 0 0",  "image 81 0", "image 82 0",
                                  "image 83 0", "image 84 0", "print 3 0",  "retransfer eject"};

// The plain run the other tests are measured against: no question to the user, one end
// notification with code 0 for the one card, and the printer left empty.
TEST_F(EngineTest, OneSidedColourCard)
{
    EXPECT_TRUE(Print(OneSidedColour()));
    EXPECT_EQ(printer().Commands(), kOneSidedColour);
    EXPECT_FALSE(printer().card);
    EXPECT_TRUE(errors().reports.empty());
    EXPECT_EQ(plugIns().endCodes, std::vector<EngineCode>{0});
    EXPECT_EQ(port_->job.cardStep, PM_STEP_DONE);
}

// Settings and load belong to the copy, not to the job, so three copies give 3 x 8 = 24 commands
// with nothing shared between them.
TEST_F(EngineTest, CopiesRunTheWholeCardEachTime)
{
    EXPECT_TRUE(Print(OneSidedColour(3)));
    Commands want;
    for (int i = 0; i < 3; ++i) want.insert(want.end(), kOneSidedColour.begin(), kOneSidedColour.end());
    EXPECT_EQ(printer().Commands(), want);
}

// Each kind of card and the command sequence it makes.
TEST_F(EngineTest, CardShapes)
{
    struct Case {
        const char* name;
        CardStream stream;
        Commands want;
    };
    // The stream holds the front page before the back page whatever the flags say, so the
    // back-first case differs from the first one by its flag alone. Black and UV on the back give
    // "print 6", which is 2 for black plus 4 for UV.
    auto twoSided = [](DWORD flags, bool frontPlanes) {
        CardStream s;
        s.JobHeader(1, 32, 0, 0, flags);
        if (frontPlanes) s.Colour();
        s.PageEnd().Plane(JR_PLANE_K).Uv(0, 0).PageEnd().JobEnd();
        return s;
    };
    std::vector<Case> cases;
    cases.push_back({"two sides, K and UV on the back", twoSided(0, true),
                     {"settings 0", "load 0 0", "image 81 0", "image 82 0", "image 83 0", "print 1 0",
                      "retransfer turn", "image 84 1", "image 87 1", "print 6 1", "retransfer eject"}});
    // With nothing to print on the front there is no pass and no retransfer that could turn the
    // card, so a move of its own turns it before the back is printed.
    cases.push_back({"empty front: loaded and turned", twoSided(0, false),
                     {"settings 0", "load 0 0", "move 0 1 0", "image 84 1", "image 87 1", "print 6 1",
                      "retransfer eject"}});
    cases.push_back({"back page first", twoSided(kJobFlagBackFirst, true),
                     {"settings 0", "load 0 0", "image 84 0", "image 87 0", "print 6 0", "retransfer turn",
                      "image 81 1", "image 82 1", "image 83 1", "print 1 1", "retransfer eject"}});
    {
        // The header announces two sides but the stream ends after one page. With the back due
        // first and absent, the card is only turned, and the front prints in the second placing.
        CardStream s;
        s.JobHeader(1, 32, 0, 0, kJobFlagBackFirst).Colour().PageEnd().JobEnd();
        cases.push_back({"back page first, back missing: turned, front second", s,
                         {"settings 0", "load 0 0", "move 0 1 0", "image 81 1", "image 82 1", "image 83 1",
                          "print 1 1", "retransfer eject"}});
    }
    {
        // The same short stream without the flag: here the missing back comes second, and it is
        // printed as a blank black plane instead of being left out.
        CardStream s;
        s.JobHeader(1, 32).Colour().PageEnd().JobEnd();
        cases.push_back({"back cut short: a blank black back", s,
                         {"settings 0", "load 0 0", "image 81 0", "image 82 0", "image 83 0", "print 1 0",
                          "retransfer turn", "image 84 1", "print 2 1", "retransfer eject"}});
    }
    {
        CardStream s;
        s.JobHeader(1, 16).PageEnd().JobEnd();
        cases.push_back({"one side without planes: a blank black plane", s,
                         {"settings 0", "load 0 0", "image 84 0", "print 2 0", "retransfer eject"}});
    }
    {
        // Black is retransferred by itself first, with the card kept in the printer ("retransfer
        // only"), and UV follows as a second print. Compare selection 0, where black and UV share
        // one request: 2 + 4 = 6.
        CardStream s;
        s.JobHeader(1, 16).Plane(JR_PLANE_K).Uv(2, 0).PageEnd().JobEnd();
        cases.push_back({"UV selection 2: a pass of its own", s,
                         {"settings 0", "load 0 0", "image 84 0", "print 2 0", "retransfer only", "image 87 0",
                          "print 4 0", "retransfer eject"}});
    }
    {
        // The erase plane has its own command, "secure", and not a print request. It comes between
        // the colour and black print (1 + 2 = 3) and the UV print (4), and one retransfer at the
        // end serves all three.
        CardStream s;
        s.JobHeader(1, 16).Colour().Plane(JR_PLANE_K).Plane(JR_ERASE_PLANE).Uv(0, 0).PageEnd().JobEnd();
        cases.push_back({"black and security erase: three passes", s,
                         {"settings 0", "load 0 0", "image 81 0", "image 82 0", "image 83 0", "image 84 0",
                          "print 3 0", "image 88 0", "secure 0", "image 87 0", "print 4 0", "retransfer eject"}});
    }
    {
        // The request is written in hexadecimal: black and UV make 6, and UV position 1 adds 0x10,
        // giving 16. Position 2 adds 0x20, which is the "print 26" expected in
        // BackSideIsCheckedBeforeTheCardMoves.
        CardStream s;
        s.JobHeader(1, 16).Plane(JR_PLANE_K).Uv(0, 1).PageEnd().JobEnd();
        cases.push_back({"UV position bits go with the print request", s,
                         {"settings 0", "load 0 0", "image 84 0", "image 87 0", "print 16 0", "retransfer eject"}});
    }
    // Only the printer is reset between cases. The error double keeps its reports, so one
    // unexpected report would fail the cases after it as well.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        printer() = FakeTransport();
        EXPECT_TRUE(Print(c.stream));
        EXPECT_EQ(printer().Commands(), c.want);
        EXPECT_TRUE(errors().reports.empty());
    }
}

// Code 2 means busy and is worth repeating unasked, but only within a bound: ten loads are sent,
// then the user hears of it once. The cancel leaves the job at PM_STEP_STOPPED, not at done.
TEST_F(EngineTest, BusyLoadIsTriedTenTimesThenAsked)
{
    printer().always["load"] = 2;
    errors().answers = {kAnswerDeleted};
    EXPECT_FALSE(Print(OneSidedColour()));
    int loads = 0;
    // A prefix test, since the logged command carries its arguments, as in "load 0 0"; each match
    // adds 1.
    for (const std::string& c : printer().log) loads += c.rfind("load", 0) == 0;
    EXPECT_EQ(loads, 10);
    EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextPlace, 2}}));
    EXPECT_EQ(port_->job.cardStep, PM_STEP_STOPPED);
}

TEST_F(EngineTest, RetryAnswerLoadsAgainAndTheCardPrints)
{
    // A script entry is used up by the call it answers. The first load fails, the one after the
    // user's retry finds the script empty and succeeds.
    printer().script["load"] = {EngineCodeOf(0xFEFC7000u)};
    errors().answers = {kAnswerRetry};
    EXPECT_TRUE(Print(OneSidedColour()));
    EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextPlace, EngineCodeOf(0xFEFC7000u)}}));
    EXPECT_EQ(printer().log.back(), "retransfer eject");
}

TEST_F(EngineTest, RetryOnTheSecondCopyRunsOnlyThatCopyAgain)
{
    // The first answer lets copy one load, the second fails the load of copy two. The retry
    // resumes at the load without sending the settings again, so the list is 8 commands, then
    // "settings 4" and the failed load, then the 7 commands from the load on: 17 in all.
    printer().script["load"] = {0, EngineCodeOf(0xFEFC7000u)};
    errors().answers = {kAnswerRetry};
    EXPECT_TRUE(Print(OneSidedColour(2)));
    Commands want = kOneSidedColour;
    want.insert(want.end(), {"settings 4", "load 0 0"});
    want.insert(want.end(), kOneSidedColour.begin() + 1, kOneSidedColour.end());
    EXPECT_EQ(printer().Commands(), want);
}

// Unlike a retry at the load, the rerun after a wake-up starts the card from its settings:
// settings and load, the rezero that wakes the printer, then all 8 commands.
TEST_F(EngineTest, PowerSavingWakesThePrinterAndRunsTheCardAgainUnasked)
{
    printer().script["load"] = {kCodePowerSaving};
    EXPECT_TRUE(Print(OneSidedColour()));
    EXPECT_TRUE(errors().reports.empty());
    Commands want = {"settings 4", "load 0 0", "rezero"};
    want.insert(want.end(), kOneSidedColour.begin(), kOneSidedColour.end());
    EXPECT_EQ(printer().Commands(), want);
}

// A printer that will not stay awake, or whose wake-up fails, is not rerun for ever: the user
// hears of it at the load and the answer decides.
TEST_F(EngineTest, PowerSavingThatDoesNotEndIsReported)
{
    const EngineCode lost = EngineCodeOf(0xFCFFD8CBu);
    struct Case {
        const char* name;
        size_t asleep;       // loads answered with power saving
        EngineCode rezero;   // the wake-up's answer
        int answer;
        BOOL printed;
        size_t rezeros;
        EngineCode reported;
    };
    // The bound is met exactly in the second row: the first kPmPowerSaveReruns sleepy loads each
    // cost one rezero and a rerun, the one after them is reported, and the user's retry finds the
    // printer awake. Ten in the first row is meant to outlast the bound. When the rezero itself
    // fails, its code is what the user is told, not the power saving code.
    const Case kCases[] = {
        {"keeps falling asleep, cancelled", 10, 0, kAnswerDeleted, FALSE, kPmPowerSaveReruns, kCodePowerSaving},
        {"keeps falling asleep, retried", kPmPowerSaveReruns + 1, 0, kAnswerRetry, TRUE, kPmPowerSaveReruns,
         kCodePowerSaving},
        {"wake-up fails, cancelled", 1, lost, kAnswerDeleted, FALSE, 1, lost},
        {"wake-up fails, retried", 1, lost, kAnswerRetry, TRUE, 1, lost},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        printer() = FakeTransport();
        // Reports are compared as a whole list, so those of the case before have to go, along with
        // its answers.
        errors() = ScriptedErrors();
        printer().script["load"] = std::deque<EngineCode>(c.asleep, kCodePowerSaving);
        printer().script["rezero"] = {c.rezero};
        errors().answers = {c.answer};
        EXPECT_EQ(Print(OneSidedColour()), c.printed);
        EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextPlace, c.reported}}));
        Commands commands = printer().Commands();
        EXPECT_EQ(static_cast<size_t>(std::count(commands.begin(), commands.end(), "rezero")), c.rezeros);
        if (c.printed) {
            EXPECT_EQ(commands.back(), "retransfer eject");
        }
    }
}

// Sent again without asking anyone: the port shows the wait while it lasts, and nothing after.
TEST_F(EngineTest, BusyPlanesAndPrintsAreSentAgain)
{
    // Codes 2, 4 and 5 are all handled as busy here. Two for the first plane and one each for
    // print, settings and retransfer make 2 + 1 + 1 + 1 = 5 resends, the number of busy statuses
    // counted below. Plane 81 therefore appears three times in a row, and the planes after it
    // once.
    printer().script["image"] = {4, 4};
    printer().script["print"] = {5};
    printer().script["settings"] = {2};
    printer().script["retransfer"] = {2};
    std::vector<std::u16string> shown;
    // The hook runs inside the job while the command is being handled, so it sees the text the
    // port shows during the wait. By the time Print returns that text has been taken away again.
    printer().onCommand = [&] { shown.push_back(QvGetPortStatus(u"QV1:").text); };
    EXPECT_TRUE(Print(OneSidedColour()));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), kPmStatusBusy), 5) << "each resend of a busy command";
    EXPECT_TRUE(QvGetPortStatus(u"QV1:").text.empty());
    EXPECT_TRUE(errors().reports.empty());
    Commands want = {"settings 4", "settings 4", "load 0 0", "image 81 0", "image 81 0", "image 81 0",
                     "image 82 0", "image 83 0", "image 84 0", "print 3 0", "print 3 0", "retransfer eject",
                     "retransfer eject"};
    EXPECT_EQ(printer().Commands(), want);
}

// Every printer fault at every card step ends in a retry or an honest failure: a card that was not
// printed is never counted as done, and every endless wait of the printer gives up within the bound.
TEST_F(EngineTest, FaultTable)
{
    struct Case {
        const char* name;
        const char* command;
        EngineCode code;
        bool always;  // the printer never recovers
        int context;  // where the user hears of it
    };
    const EngineCode jam = EngineCodeOf(0xFEFC6D00u), door = EngineCodeOf(0xFEFD2F00u),
                     lost = EngineCodeOf(0xFCFFD8CBu), silent = EngineCodeOf(0xFBFFFFFBu),
                     notReady = EngineCodeOf(0xFEFD2500u);
    // The context follows the step: load, settings and position are reported under kContextPlace,
    // everything from the planes on under kContextPrint. Rows with `always` set go on failing
    // after a retry; the others fail once.
    const Case kCases[] = {
        {"load: busy for good", "load", 2, true, kContextPlace},
        {"load: jam", "load", jam, false, kContextPlace},
        {"load: no card left", "load", kCodeCardsOut, false, kContextPlace},
        {"load: door open", "load", door, false, kContextPlace},
        {"load: lost connection", "load", lost, false, kContextPlace},
        {"settings: no answer", "settings", silent, false, kContextPlace},
        {"settings: busy for good", "settings", 5, true, kContextPlace},
        {"plane: busy for good", "image", 4, true, kContextPrint},
        {"plane: lost connection", "image", lost, false, kContextPrint},
        {"print: ribbon out", "print", kCodeRibbonOut, false, kContextPrint},
        {"print: busy for good", "print", 2, true, kContextPrint},
        {"retransfer: film out", "retransfer", kCodeFilmOut, false, kContextPrint},
        {"retransfer: jam", "retransfer", jam, false, kContextPrint},
        {"retransfer: busy for good", "retransfer", 4, true, kContextPrint},
        {"state wait: not ready for good", "tur", 6, true, kContextPrint},
        {"state wait: initialising fails", "tur", notReady, false, kContextPrint},
        {"position: read fails", "position", lost, true, kContextPlace},
    };
    for (const Case& c : kCases) {
        for (int answer : {kAnswerDeleted, kAnswerRetry}) {
            SCOPED_TRACE(std::string(c.name) + (answer == kAnswerRetry ? ", retried" : ", cancelled"));
            printer() = FakeTransport();
            errors() = ScriptedErrors();
            if (c.always)
                printer().always[c.command] = c.code;
            else
                printer().script[c.command] = {c.code};
            // `answer` goes to the first report only. `otherwise` cancels later ones, so a fault
            // that never clears is retried once by the user and then ends the job instead of
            // looping.
            errors().answers = {answer};
            errors().otherwise = kAnswerDeleted;
            BOOL printed = Print(OneSidedColour());
            // An assertion that ends the test, because the two lines below read the first report.
            // Its code must be the printer's own: a load that stays busy with 2 is reported as 2,
            // not as some general timeout.
            ASSERT_FALSE(errors().reports.empty());
            EXPECT_EQ(errors().reports[0].context, c.context);
            EXPECT_EQ(errors().reports[0].code, c.code);
            if (answer == kAnswerDeleted || c.always) {
                // Cancelled (or still failing when asked again): the job stops, no card counted.
                EXPECT_FALSE(printed);
                EXPECT_EQ(port_->job.cardStep, PM_STEP_STOPPED);
            } else {
                // A fault that came once is gone from the script by the time the user answers
                // retry, so the card must now run through to its eject.
                EXPECT_TRUE(printed);
                EXPECT_EQ(printer().log.back(), "retransfer eject");
            }
        }
    }
}

// The state poll after the last eject reports that cards have run out, which says nothing against
// the card just finished. The same code answered to a load is reported, as the table above has it.
TEST_F(EngineTest, EjectAfterTheLastRetransferToleratesSuppliesRunningOut)
{
    // The third poll is the one after retransfer and eject.
    printer().script["tur"] = {0, 0, kCodeCardsOut};
    EXPECT_TRUE(Print(OneSidedColour()));
    EXPECT_TRUE(errors().reports.empty());
}

TEST_F(EngineTest, CancelledCardIsEjected)
{
    // The print fails with the card already loaded, so the cancel has to clear the printer as well
    // as end the job.
    printer().script["print"] = {EngineCodeOf(0xFEFC4F00u)};
    errors().answers = {kAnswerDeleted};
    EXPECT_FALSE(Print(OneSidedColour()));
    // The film winds on past the image the stopped card left on it.
    ASSERT_GE(printer().log.size(), 2u);
    // The size check above keeps this index from wrapping round below zero. The move ends in 1
    // here, where an image may be on the film, and in 0 for the card that was only encoded.
    EXPECT_EQ(printer().log[printer().log.size() - 2], "move 4 0 1");
    EXPECT_EQ(printer().log.back(), "rezero");
    EXPECT_FALSE(printer().card);
}

TEST_F(EngineTest, UnreadableSpoolIsRunAgainABoundedNumberOfTimesThenReported)
{
    // The spool file of the front side goes away under the card on every run.
    struct Breaker : FakeTransport {
        EngineCode ReadRibbon(CardJobContext* job, BYTE*, bool*) override
        {
            // The handle is cleared together with the close so that nothing later uses or closes a
            // stale value. The 0 returned lets the run go on until it needs the print data, and
            // `runs` counts one pass of the card per call.
            CloseHandle(job->spoolFileA);
            job->spoolFileA = nullptr;
            ++runs;
            return 0;
        }
        int runs = 0;
    };
    // The engine keeps a plain pointer to this local, so the fixture's printer is put back at the
    // end. The checks in between are EXPECT, which do not return early and skip that.
    Breaker breaker;
    PmEngine().transport = &breaker;
    errors().answers = {kAnswerDeleted};
    EXPECT_FALSE(Print(OneSidedColour()));
    // One first run plus kPmZeroCodeReruns unasked ones. The printer itself gave no error code to
    // pass on, so the report carries kCodeNoPrintData.
    EXPECT_EQ(breaker.runs, 1 + kPmZeroCodeReruns);
    EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextPrint, kCodeNoPrintData}}));
    PmEngine().transport = &printer();
}

// The plug-ins hear of the failure before the user does. Their retry settles it: the error
// procedure is not called, the card runs again, and the second notification carries 0 for the
// printed card.
TEST_F(EngineTest, EndNotificationDecidesAFailedCard)
{
    printer().script["print"] = {EngineCodeOf(0xFEFC4F00u)};
    plugIns().endAnswers = {kAnswerRetry};
    EXPECT_TRUE(Print(OneSidedColour()));
    EXPECT_TRUE(errors().reports.empty());
    EXPECT_EQ(plugIns().endCodes, (std::vector<EngineCode>{EngineCodeOf(0xFEFC4F00u), 0}));
}

// A plug-in step that puts its failure to the user ends the card with that code, and the end
// notification is told it, never 0 (which would count the card as printed).
TEST_F(EngineTest, EndNotificationGetsThePlugInStepsCode)
{
    // Stands for a step that has already asked the user: it reports the error itself, hands the
    // user's answer back through `answer` and returns FALSE. The engine then has to take the code
    // from that report, since the step returns none.
    struct FailingUserProgram : ScriptedPlugIns {
        BOOL RunUserData(MonitorPort* port, const SideRecords*, int* answer) override
        {
            *answer = PmReportError(port, kContextJob, EngineCodeOf(0xEFFFFBFFu));
            return FALSE;
        }
    } failing;
    failing.endAnswers = {kAnswerDeleted};
    PmEngine().plugIns = &failing;
    errors().answers = {kAnswerDeleted};
    EXPECT_FALSE(Print(OneSidedColour()));
    EXPECT_EQ(failing.endCodes, (std::vector<EngineCode>{EngineCodeOf(0xEFFFFBFFu)}));
    PmEngine().plugIns = &plugIns();

    // A step that only asks for the card again leaves no earlier code behind.
    plugIns().userDataAnswers = {kAnswerRetry};
    // Here the step fails without reporting anything. Both notifications, for the run that was
    // asked again and for the one that printed, must carry 0 and not the code left from the job
    // before.
    EXPECT_TRUE(Print(OneSidedColour()));
    EXPECT_EQ(plugIns().endCodes, (std::vector<EngineCode>{0, 0}));
}

// The user program runs before the card's first command, so a run it sends back leaves no trace at
// the printer: two "again" answers and two copies still give just 2 x 8 = 16 commands.
TEST_F(EngineTest, UserProgramAnswerAgainRunsTheCardAgain)
{
    plugIns().userDataAnswers = {kAnswerRetry, kAnswerRetry};
    EXPECT_TRUE(Print(OneSidedColour(2)));
    Commands want = kOneSidedColour;
    want.insert(want.end(), kOneSidedColour.begin(), kOneSidedColour.end());
    EXPECT_EQ(printer().Commands(), want);
}

TEST_F(EngineTest, RibbonAndUnitChecksStopTheCardBeforeItMoves)
{
    struct Case {
        const char* name;
        BYTE ribbon;
        BYTE isoUnit;
        EngineCode want;
    };
    // Each refused row has one thing wrong: ribbon 3 with a matching encoder, then a full ribbon 7
    // with encoder 2, which cannot write the ISO track. The last row puts both right.
    const Case kCases[] = {
        {"ribbon without colour panels", 3, 1, kCodeRibbonSpecification},
        {"ISO tracks on a JIS encoder", 7, 2, kCodeMagneticEncoderMissing},
        {"fits", 7, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        printer() = FakeTransport();
        errors() = ScriptedErrors();
        printer().ribbon = c.ribbon;
        printer().units[0] = c.isoUnit;
        CardStream s;
        s.JobHeader(1, 16, 2).Colour().Record(JR_MAG_TRACK2, {'1', '2'}).PageEnd().JobEnd();
        BOOL printed = Print(s);
        if (c.want == 0) {
            EXPECT_TRUE(printed);
            // A track 2 record sets mask 8. The last entry is read because the plug-in double is
            // not reset between cases.
            EXPECT_EQ(plugIns().encodeMasks.back(), 8u);
            continue;
        }
        EXPECT_FALSE(printed);
        EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextPrint, c.want}}));
        // Refused before any command at all, not even the settings, so there is no card to clear
        // away afterwards.
        EXPECT_EQ(printer().Commands(), Commands{});
    }
}

// A failed read of ribbon or units is no evidence against the card, so the job goes on. The unit
// read, busy with 1 each time, is tried ten times before the engine gives up on it; the log
// records these reads, which Commands() leaves out.
TEST_F(EngineTest, PrinterThatCannotBeAskedIsNotRefused)
{
    printer().always["ribbon"] = EngineCodeOf(0xFCFFD8CBu);
    printer().always["units"] = 1;
    CardStream s;
    s.JobHeader(1, 16, 2).Colour().Record(JR_MAG_TRACK2, {'1'}).PageEnd().JobEnd();
    EXPECT_TRUE(Print(s));
    int unitReads = 0;
    for (const std::string& c : printer().log) unitReads += c == "units";
    EXPECT_EQ(unitReads, 10);
    // The encode mask falls back to the card's own data records.
    EXPECT_EQ(plugIns().encodeMasks, std::vector<DWORD>{8});
    EXPECT_EQ(plugIns().encodeCalls, 1);
}

TEST_F(EngineTest, MacPrintPositionIsAskedOnlyForAUvMarkAtPositionZero)
{
    printer().macPrint = FALSE;
    errors().answers = {kAnswerDeleted};
    CardStream s;
    s.JobHeader(1, 16).Plane(JR_PLANE_K).Uv(0, 0).PageEnd().JobEnd();
    EXPECT_FALSE(Print(s));
    EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextJob, kCodeMacPrintPosition}}));

    // A new double clears the log, so the search for "mac" below covers the second job only. It
    // also puts `macPrint` back to its default, which is why that is set again.
    printer() = FakeTransport();
    printer().macPrint = FALSE;
    CardStream moved;
    moved.JobHeader(1, 16).Plane(JR_PLANE_K).Uv(0, 2).PageEnd().JobEnd();
    EXPECT_TRUE(Print(moved));
    for (const std::string& c : printer().log) EXPECT_NE(c, "mac");
}

// The back side is checked before the card moves from a read that steps over its planes; the
// planes are read whole when the back prints.
TEST_F(EngineTest, BackSideIsCheckedBeforeTheCardMoves)
{
    // The two cards differ only in the UV position on the back: 0 needs the printer's print
    // position to fit and is refused, 2 does not ask for it.
    auto card = [](BYTE uvPosition) {
        CardStream s;
        s.JobHeader(1, 32).Colour().PageEnd().Plane(JR_PLANE_K).Uv(0, uvPosition).PageEnd().JobEnd();
        return s;
    };
    printer().macPrint = FALSE;
    errors().answers = {kAnswerDeleted};
    EXPECT_FALSE(Print(card(0)));
    EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextJob, kCodeMacPrintPosition}}));
    for (const std::string& c : printer().Commands()) EXPECT_EQ(c.rfind("image", 0), std::string::npos) << c;

    printer() = FakeTransport();
    printer().macPrint = FALSE;
    errors().reports.clear();
    EXPECT_TRUE(Print(card(2)));
    EXPECT_TRUE(errors().reports.empty());
    EXPECT_EQ(printer().Commands(), (Commands{"settings 0", "load 0 0", "image 81 0", "image 82 0", "image 83 0",
                                              "print 1 0", "retransfer turn", "image 84 1", "image 87 1", "print 26 1",
                                              "retransfer eject"}));
    // A plane sent from the earlier read, which steps over the planes, would have no data behind
    // it. This shows that the back was read again in full before its images went out.
    for (const BYTE* payload : printer().payloads) EXPECT_NE(payload, nullptr);
}

TEST_F(EngineTest, FileErrorShowsTheShortenedPath)
{
    // Zeroed first, so the copied path ends in a null character and the rest of the record holds
    // no stray bytes.
    FileErrorPayload error = {};
    error.code = 0xEFFFD000u;
    std::u16string path = u"C:\\Users\\operator\\Documents\\Card designs\\2025\\Spring campaign\\colour tables\\"
                          u"fine tuned, 2nd\\LUT24 for the front side.csv";
    // Pins the length the test depends on: the path must be too long for the message line, or no
    // shortening would take place.
    ASSERT_EQ(path.size(), 120u);
    std::copy(path.begin(), path.end(), error.path);
    std::vector<BYTE> payload(sizeof(error));
    std::memcpy(payload.data(), &error, sizeof(error));
    CardStream s;
    s.JobHeader(1, 16).Record(JR_FILE_ERROR, payload).Colour().PageEnd().JobEnd();
    errors().answers = {kAnswerDeleted};
    EXPECT_FALSE(Print(s));
    ASSERT_EQ(errors().filePaths.size(), 1u);
    const std::u16string& shown = errors().filePaths[0];
    EXPECT_NE(shown.find(u"..."), std::u16string::npos);
    EXPECT_EQ(shown.substr(0, 9), u"C:\\Users\\");
    // The file name, 28 characters, survives whole at the end and "C:\Users\", 9 characters, at
    // the start; the dots stand for the folders between them.
    EXPECT_EQ(shown.substr(shown.size() - 28), u"LUT24 for the front side.csv");
    // Every file-error text of either monitor, with the path in it, fits the message line.
    for (PmMonitorKind kind : {PmMonitorKind::Usb, PmMonitorKind::Network}) {
        // Codes count downwards: 0xEFFFD000 to 0xEFFFCFF9 is eight texts, checked for both kinds
        // of monitor, so sixteen lines in all. Each must hold %s, since the path is formatted into
        // it.
        for (DWORD code = 0xEFFFD000u; code >= 0xEFFFCFF9u; --code) {
            WCHAR format[kPmMessageChars] = {};
            DWORD status = 0;
            PmLookupMessageOf(kind, kContextJob, EngineCodeOf(code), format, &status);
            ASSERT_NE(std::u16string(format).find(u"%s"), std::u16string::npos);
            WCHAR text[kPmAlertLineChars] = {};
            StringCchPrintfW(text, kPmAlertLineChars, format, shown.c_str());
            EXPECT_LE(std::u16string(text).size(), 94u) << std::hex << code;
        }
    }
    EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextJob, EngineCodeOf(0xEFFFD000u)}}));
    EXPECT_EQ(printer().Commands(), Commands{});
}

// With no image there is no retransfer to eject the card, so a separate move takes it out once the
// encoding is done.
TEST_F(EngineTest, EncodingOnlyCardIsEjected)
{
    CardStream s;
    s.JobHeader(1, 0, 2).Record(JR_MAG_TRACK2, {'9'}).PageEnd().JobEnd();
    printer().units[0] = 1;
    EXPECT_TRUE(Print(s));
    EXPECT_EQ(printer().Commands(), (Commands{"settings 0", "load 0 0", "move 4 0 0"}));
    EXPECT_EQ(plugIns().encodeCalls, 1);
}

// The load for encoding clears the settings of encoders the card has no data for; with nothing
// left to encode, the card goes on as one that never asked for encoding.
TEST_F(EngineTest, EncodingClearedByTheLoadIsNotDone)
{
    // Clears the two header bytes in the middle of the load and then lets the base class load as
    // usual. The engine must therefore look at the header again after the load and not rely on
    // what it read before.
    struct ClearingLoad : FakeTransport {
        EngineCode LoadCard(CardJobContext* job, int at, int turn) override
        {
            job->jobHead[6] = job->jobHead[7] = 0;
            return FakeTransport::LoadCard(job, at, turn);
        }
    };
    for (BYTE encodeFirst : {0, 1}) {
        SCOPED_TRACE(encodeFirst ? "encode before printing" : "encode after printing");
        // The two cards differ only in the header value 0x11. The plain one is the yardstick: the
        // cleared card must end up with the same traffic.
        CardStream plain, cleared;
        plain.JobHeader(1, 16).Settings({{0xF2, encodeFirst}}).Plane(JR_PLANE_K).PageEnd().JobEnd();
        cleared.JobHeader(1, 16, 0, 0x11).Settings({{0xF2, encodeFirst}}).Plane(JR_PLANE_K).PageEnd().JobEnd();
        printer() = FakeTransport();
        EXPECT_TRUE(Print(plain));
        const Commands want = printer().Commands();
        // State polls and position reads do not show among the commands, so they are counted
        // apart. A leftover wait for an encoding that no longer happens would show up only here.
        const int polls = printer().turCalls, reads = printer().positionCalls;
        ClearingLoad transport;
        PmEngine().transport = &transport;
        EXPECT_TRUE(Print(cleared));
        EXPECT_EQ(transport.Commands(), want);
        EXPECT_EQ(transport.turCalls, polls);
        EXPECT_EQ(transport.positionCalls, reads);
        EXPECT_EQ(plugIns().encodeCalls, 0);
        PmEngine().transport = &printer();
    }
}

// Magnetic-control jobs work on either encoder; JIS data beside ISO tracks needs both at once.
TEST_F(EngineTest, JisWithIsoTracksIsRefusedWhereMagneticControlIsNot)
{
    for (BYTE encoder : {1, 2}) {
        SCOPED_TRACE(encoder == 1 ? "ISO encoder" : "JIS encoder");
        printer() = FakeTransport();
        errors() = ScriptedErrors();
        printer().units[0] = encoder;
        CardStream control, both;
        control.JobHeader(1, 16, 2).Plane(JR_PLANE_K).Record(JR_MAG_CONTROL, {'c'}).PageEnd().JobEnd();
        // Either encoder lacks something for this card: encoder 1 the JIS data, encoder 2 the ISO
        // track. It is therefore refused in both rounds, while the control card before it prints
        // in both.
        both.JobHeader(1, 16, 2).Plane(JR_PLANE_K).Record(JR_MAG_JIS, {'j'}).Record(JR_MAG_TRACK2, {'1'})
            .PageEnd().JobEnd();
        EXPECT_TRUE(Print(control));
        EXPECT_TRUE(errors().reports.empty());
        errors().answers = {kAnswerDeleted};
        EXPECT_FALSE(Print(both));
        EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextPrint, kCodeMagneticEncoderMissing}}));
    }
}

// The turn is part of the load, "load 0 1", so there is no separate move, and the image still
// counts as the first placing, 0.
TEST_F(EngineTest, TurnAfterLoadTurnsTheCardOnItsFirstPlacing)
{
    CardStream s;
    s.JobHeader(1, 16, 0, 0, kJobFlagTurnAfterLoad).Plane(JR_PLANE_K).PageEnd().JobEnd();
    EXPECT_TRUE(Print(s));
    EXPECT_EQ(printer().Commands(), (Commands{"settings 0", "load 0 1", "image 84 0", "print 2 0", "retransfer eject"}));
}

TEST_F(EngineTest, CardAlreadyInPlaceIsNotLoadedAgain)
{
    // A card run again finds its card where the first run left it; the film winds on past what
    // the failed print may have laid on it.
    printer().script["print"] = {EngineCodeOf(0xFEFC4F00u)};
    errors().answers = {kAnswerRetry};
    EXPECT_TRUE(Print(OneSidedColour()));
    Commands want = kOneSidedColour;
    // Built by position. Putting the first 7 commands in again before the eject gives 15; index 7
    // is then the second settings and index 8 the second load. That load is erased and a rezero
    // takes its place, so the rerun reads settings, rezero, four images, print, eject.
    want.insert(want.end() - 1, kOneSidedColour.begin(), kOneSidedColour.end() - 1);
    want.erase(want.begin() + long(kOneSidedColour.size()));
    want.insert(want.begin() + long(kOneSidedColour.size()), "rezero");
    EXPECT_EQ(printer().Commands(), want);
}

TEST_F(EngineTest, CardAnEndedJobLeftGoesOutUnprintedFirst)
{
    // The settings go out first, then the old card is moved out and the printer rezeroed, and only
    // then is a new card loaded.
    printer().card = true;
    printer().position = 0;
    EXPECT_TRUE(Print(OneSidedColour()));
    Commands want = kOneSidedColour;
    want.insert(want.begin() + 1, {"move 4 0 0", "rezero"});
    EXPECT_EQ(printer().Commands(), want);

    // One that will not go out stops the job before anything is printed on it.
    printer().log.clear();
    printer().card = true;
    printer().script["move"] = {EngineCodeOf(0xFEFC6C00u), EngineCodeOf(0xFEFC6C00u)};
    errors() = ScriptedErrors();
    // Even an answer to carry on must not lead to printing on a card that belongs to another job.
    // Two failures are scripted so that a second move does not get it out either.
    errors().answers = {kAnswerCarryOn};
    EXPECT_FALSE(Print(OneSidedColour()));
    EXPECT_EQ(errors().reports.front(), (ReportedError{kContextPlace, EngineCodeOf(0xFEFC6C00u)}));
    for (const std::string& command : printer().Commands()) EXPECT_NE(command.substr(0, 5), "print");
}

// A job paused while its first card prints, or whose printer is paused then, starts no further
// card for as long as it stays paused, past every bound of the engine's waits: once resumed, every
// copy prints.
struct PauseControl {
    // Becomes the end of the test's name through the generator at the bottom, so it must consist
    // of letters, digits or underscores.
    const char* name;
    bool printer;  // the printer paused, not the job
};

class PausedPastTheBound : public EngineTest, public ::testing::WithParamInterface<PauseControl> {};

TEST_P(PausedPastTheBound, EveryCopyPrintsOnceResumed)
{
    const bool wholePrinter = GetParam().printer;
    qvtest::TestPrinter added;
    added.name = u"Card Printer";
    added.port = u"QV1:";
    added.uiModule = u"C:\\nowhere\\none.dll";
    ASSERT_TRUE(qvtest::AddTestPrinter(added));
    std::u16string printerName = added.name, document = u"Badges";
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE handle = nullptr;
    ASSERT_TRUE(OpenPrinterW(printerName.data(), &handle, &defaults));
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    // A real spooler job, started for its number: the port gets the same number, so pausing the
    // job or the printer through the spooler reaches the job the engine is running.
    const DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(job, 0u);
    // Level 0 with no data changes no settings; both calls then only carry out the control
    // command.
    auto control = [&](bool pause) {
        return wholePrinter ? SetPrinterW(handle, 0, nullptr, pause ? PRINTER_CONTROL_PAUSE : PRINTER_CONTROL_RESUME)
                            : SetJobW(handle, job, 0, nullptr, pause ? JOB_CONTROL_PAUSE : JOB_CONTROL_RESUME);
    };
    // Paused as the first card goes out; told on the engine's thread, which owns the log.
    std::atomic<int> ejected{0};
    std::atomic<bool> paused{false};
    std::atomic<DWORD> pausedAt{0};
    size_t logged = 0;  // the reads of the checks are answered without a line of the log
    // Runs on the spooler thread. A call that added no line to the log is passed over, or the same
    // eject would be counted twice. The pause is set from inside the first eject, so no second
    // card can slip in before it, and `pausedAt` is stored before `paused` because the test reads
    // it as soon as it sees the flag.
    printer().onCommand = [&] {
        if (printer().log.size() == logged) return;
        logged = printer().log.size();
        if (printer().log.back() != "retransfer eject" || ++ejected != 1) return;
        EXPECT_TRUE(control(true)) << GetLastError();
        pausedAt = GetTickCount();
        paused = true;
    };
    std::atomic<bool> over{false};
    std::atomic<BOOL> result{FALSE};
    // PmWritePort does not return while the job is paused, so the job needs a thread of its own
    // and the test can watch and resume it. `over` is set even when the start fails, which ends
    // the waiting loops early.
    std::thread spooler([&] {
        if (PmStartDocPort(port_, printerName.data(), job, 1, reinterpret_cast<LPBYTE>(&info))) {
            DWORD written = 0;
            std::vector<BYTE> bytes = OneSidedColour(3).Bytes();
            result = PmWritePort(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &written);
            PmEndDocPort(port_);
        }
        over = true;
    });
    // Real time, measured on another clock than the scaled tick count, so a job that never reaches
    // its first eject cannot hang the test.
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!paused && !over && std::chrono::steady_clock::now() < ceiling) Sleep(kPmWaitLimitMs / 100);
    ASSERT_TRUE(paused.load());
    // Twice as long as the engine's longest wait, on the scaled clock.
    while (GetTickCount() - pausedAt < 2 * kPmWaitLimitMs && !over) Sleep(kPmWaitLimitMs / 100);
    EXPECT_FALSE(over.load()) << "the paused job ended";
    EXPECT_EQ(ejected.load(), 1) << "a paused job started a card";
    EXPECT_TRUE(control(false)) << GetLastError();
    // After the join the log and the result belong to this thread alone and can be read. The list
    // must be exactly 24 commands: the pause neither repeats a card nor adds a command.
    spooler.join();
    EXPECT_TRUE(result.load());
    Commands want;
    for (int i = 0; i < 3; ++i) want.insert(want.end(), kOneSidedColour.begin(), kOneSidedColour.end());
    EXPECT_EQ(printer().Commands(), want);
    AbortPrinter(handle);
    ClosePrinter(handle);
}

INSTANTIATE_TEST_SUITE_P(Engine, PausedPastTheBound,
                         ::testing::Values(PauseControl{"Job", false}, PauseControl{"Printer", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pmtest
