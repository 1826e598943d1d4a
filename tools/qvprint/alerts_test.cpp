// The answers qvprint gives the port monitor's questions, as the monitor's exchanges put them:
// a question is cancelled at once; a condition that clears by itself is waited for, within a
// bound that a condition coming straight back after its withdrawal does not restart.
#include <gtest/gtest.h>

#include "alerts.h"

namespace {

using qvprint::AlertAnswers;
using qvprint::kRecurWithinMs;
using qvprint::kRetryPauseMs;
using qvprint::kWaitingLimitMs;

constexpr BYTE kShow = 1, kPoll = 2, kWithdraw = 3;
const std::string kJam = "Card jam near the card turnover unit.";
const std::string kDoor = "The printer door is open, or the cleaning unit is detached.";

struct Exchange {
    BYTE kind;
    INT32 type;
    std::string text;
    uint64_t at;
    DWORD answered, answer;
    std::string line;
    DWORD status = 0;  // the status line's code
};

void Converse(AlertAnswers& answers, const std::vector<Exchange>& exchanges)
{
    for (size_t i = 0; i < exchanges.size(); ++i) {
        const Exchange& e = exchanges[i];
        SCOPED_TRACE(i);
        std::string line;
        const AlertAnswers::Reply reply = answers.OnMessage(e.kind, e.type, e.status, e.text, e.at, line);
        EXPECT_EQ(reply.answered, e.answered);
        EXPECT_EQ(reply.answer, e.answer);
        EXPECT_EQ(line, e.line);
    }
}

TEST(AlertAnswers, AQuestionIsCancelledAtOnce)
{
    for (INT32 type : {0, 1, 4, -1}) {
        SCOPED_TRACE(type);
        AlertAnswers answers;
        Converse(answers, {{kShow, type, kJam, 100, 0, 0, "fault    " + kJam + " - cancelling the job"},
                      {kPoll, type, kJam, 200, 1, 0, ""}});
        EXPECT_EQ(answers.Cancelled(), kJam);
    }
}

TEST(AlertAnswers, AConditionIsWaitedForUntilWithdrawnOrTheBound)
{
    AlertAnswers answers;
    const uint64_t start = 1000;
    // Shown once, polled unanswered, withdrawn when it clears: nothing cancelled.
    Converse(answers, {{kShow, 2, kDoor, start, 0, 0, "waiting: " + kDoor},
                  {kPoll, 2, kDoor, start + 100, 0, 0, ""},
                  {kPoll, 2, kDoor, start + kWaitingLimitMs - 1, 0, 0, ""},
                  {kWithdraw, 2, kDoor, start + kWaitingLimitMs - 1, 0, 0, ""}});
    EXPECT_EQ(answers.Cancelled(), "");

    // Back at once on the retried step: the same wait, not shown again, and ended by the bound.
    const uint64_t back = start + kWaitingLimitMs + kRecurWithinMs / 2;
    Converse(answers, {{kShow, 2, kDoor, back, 0, 0, ""},
                  {kPoll, 2, kDoor, back + 100, 1, 0,
                   "fault    " + kDoor + " (not cleared in 60 s) - cancelling the job"}});
    EXPECT_EQ(answers.Cancelled(), kDoor);

    // Back long after it cleared: a wait of its own, shown again.
    AlertAnswers later;
    Converse(later, {{kShow, 3, kDoor, start, 0, 0, "waiting: " + kDoor},
                {kWithdraw, 3, kDoor, start + 10, 0, 0, ""},
                {kShow, 3, kDoor, start + 10 + kRecurWithinMs + 1, 0, 0, "waiting: " + kDoor},
                {kPoll, 3, kDoor, start + kWaitingLimitMs + 100, 0, 0, ""}});
    EXPECT_EQ(later.Cancelled(), "");
}

// A door opened while a card is printed comes as a question (type 1) the monitor does not
// withdraw: it is answered Retry after a pause, each time it comes straight back, as one wait said
// once and ended by the bound. Any other question of that type is still cancelled at once.
TEST(AlertAnswers, ADoorOpenQuestionIsRetriedUntilItClearsOrTheBound)
{
    constexpr DWORD kDoorStatus = 0x0102D100u, kJamStatus = 0x01039500u;
    AlertAnswers answers;
    const uint64_t start = 1000;
    // Still open at every retry: shown straight back after each Retry, until the bound.
    std::vector<Exchange> open = {{kShow, 1, kDoor, start, 0, 0, "waiting: " + kDoor, kDoorStatus},
                                  {kPoll, 1, kDoor, start + kRetryPauseMs - 1, 0, 0, "", kDoorStatus}};
    uint64_t at = start + kRetryPauseMs;
    for (; at < start + kWaitingLimitMs; at += kRetryPauseMs + 10) {
        open.push_back({kPoll, 1, kDoor, at, 1, 1, "", kDoorStatus});
        open.push_back({kShow, 1, kDoor, at + 10, 0, 0, "", kDoorStatus});
    }
    open.push_back(
        {kPoll, 1, kDoor, at, 1, 0, "fault    " + kDoor + " (not cleared in 60 s) - cancelling the job", kDoorStatus});
    Converse(answers, open);
    EXPECT_EQ(answers.Cancelled(), kDoor);

    // Closed in time, then opened again long after: a wait of its own, said again.
    AlertAnswers again;
    Converse(again, {{kShow, 1, kDoor, start, 0, 0, "waiting: " + kDoor, kDoorStatus},
                     {kPoll, 1, kDoor, start + kRetryPauseMs, 1, 1, "", kDoorStatus},
                     {kShow, 1, kDoor, start + kWaitingLimitMs, 0, 0, "waiting: " + kDoor, kDoorStatus},
                     {kPoll, 1, kDoor, start + kWaitingLimitMs + kRetryPauseMs, 1, 1, "", kDoorStatus}});

    AlertAnswers jam;
    Converse(jam, {{kShow, 1, kJam, start, 0, 0, "fault    " + kJam + " - cancelling the job", kJamStatus},
                   {kPoll, 1, kJam, start + kRetryPauseMs, 1, 0, "", kJamStatus}});
    EXPECT_EQ(jam.Cancelled(), kJam);
}

// The monitor's own retries while the printer answers busy are told once each stretch has lasted
// the notice's time, and not at all when they end sooner.
TEST(BusyNotice, ALongBusyWaitIsToldOnceAShortOneNot)
{
    using qvprint::kBusyNoticeMs;
    struct Answer {
        bool busy;
        uint64_t at;
        bool told;
    };
    const Answer answers[] = {
        {true, 1000, false}, {true, 1000 + kBusyNoticeMs - 1, false}, {false, 1000 + kBusyNoticeMs, false},
        {true, 20000, false}, {true, 20000 + kBusyNoticeMs, true},   {true, 20000 + 3 * kBusyNoticeMs, false},
        {false, 40000, false}, {true, 50000, false},                   {true, 50000 + kBusyNoticeMs, true},
    };
    qvprint::BusyNotice notice;
    for (const Answer& a : answers) EXPECT_EQ(notice.OnAnswer(a.busy, a.at), a.told) << a.at;
}

}  // namespace
