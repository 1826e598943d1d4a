// qvprint as the user at the terminal: the message server the port monitors put their questions
// to through the monitor service, and the answers a user who cannot walk to the printer gives.
// A condition the printer clears by itself (busy, door open) is waited for; anything else ends
// the job, so that a print with a fault ends with the fault's message instead of hanging.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "job.h"
#include "jvrt.h"

namespace qvprint {

// How long a condition that clears by itself may hold the job (system time, so under the time
// scale like every other wait), and how soon after its withdrawal the same condition counts as
// never having cleared (the printer refused the retried step at once).
constexpr uint64_t kWaitingLimitMs = 60000;
constexpr uint64_t kRecurWithinMs = 5000;
// A door opened while a card is printed is a question the monitor does not watch itself: it is
// answered Retry after this pause, again and again until the step goes through or the bound ends
// the wait, so that the retries do not run the printer hot.
constexpr uint64_t kRetryPauseMs = 1000;

// The answers, apart from the messages' transport. Not thread-safe.
class AlertAnswers {
public:
    struct Reply {
        DWORD answered = 0;
        DWORD answer = 0;
    };
    // One message of the monitor: its kind (1 question, 2 poll, 3 withdrawal), message type,
    // status (the printer's code as the monitor shows it, 0 for none) and text, at `nowMs` (system
    // milliseconds). `line` receives what to show, or stays empty.
    Reply OnMessage(BYTE kind, INT32 type, DWORD status, const std::string& text, uint64_t nowMs, std::string& line);
    // The text of the question the job was cancelled for; empty when none was.
    const std::string& Cancelled() const { return cancelled_; }

private:
    // Types 2 and 3 the monitor withdraws itself once the printer is ready; the printer's own
    // conditions that it asks about as a question (type 1) while a card is in it clear as well.
    static bool Watched(INT32 type) { return type == 2 || type == 3; }
    static bool ClearsItself(INT32 type, DWORD status);

    std::string waiting_;  // the condition being waited for
    uint64_t waitingSince_ = 0;
    bool open_ = false;  // its question is shown
    uint64_t shownAt_ = 0;
    uint64_t withdrawnAt_ = 0;
    std::string cancelled_;
};

// The monitor sends a command again while the printer answers busy, without a question to the
// user, for as long as its own retries last: once such a wait passes kBusyNoticeMs (system time)
// the user is told, once for each stretch of busy answers.
constexpr uint64_t kBusyNoticeMs = 5000;

class BusyNotice {
public:
    // One answer of the printer at `nowMs`; true when `waiting: printer busy` is to be shown now.
    bool OnAnswer(bool busy, uint64_t nowMs);

private:
    bool waiting_ = false, told_ = false;
    uint64_t since_ = 0;
};

class AlertServer {
public:
    AlertServer() = default;
    ~AlertServer() { Close(); }
    AlertServer(const AlertServer&) = delete;
    AlertServer& operator=(const AlertServer&) = delete;

    // Registers the message server `name` with the monitor service; `progress` shows what the
    // monitor says. False with a one-line reason.
    bool Open(const std::u16string& name, ProgressSink progress, std::string& error);
    // Waits for the messages in hand and unregisters the server.
    void Close();
    std::string Cancelled();

private:
    static void WINAPI OnMessage(RtjvServer* server, RtjvMessage* message, ULONG_PTR value, const void* payload,
                                 DWORD length);

    RtjvServer* server_ = nullptr;
    std::u16string name_;
    ProgressSink progress_;
    std::mutex mutex_;
    std::condition_variable idle_;
    int inHand_ = 0;
    AlertAnswers answers_;
};

}  // namespace qvprint
