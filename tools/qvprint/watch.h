// A printer at a network address, watched while a job prints on it. The port monitor waits a
// minute for each answer and tries again before it asks anyone, so that a printer that stopped
// answering (its link down, or hung) would hold the run silent for many minutes. A printer
// greets a new connection at once whatever it is printing: a probe connection now and then
// tells whether it still answers.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "install.h"

namespace qvprint {

// How long a printer may leave every probe unanswered before the run gives it up, how long a
// probe waits for the greeting, and how often one is made (system time).
constexpr DWORD kNoAnswerLimitMs = 60000;
constexpr DWORD kProbeLimitMs = 5000;
constexpr DWORD kProbeEveryMs = 5000;

// Whether the printer greets a connection to its print port within `limitMs` (system time).
bool PrinterGreets(const Installation& installation, DWORD limitMs);

class PrinterWatch {
public:
    PrinterWatch() = default;
    ~PrinterWatch() { Stop(); }
    PrinterWatch(const PrinterWatch&) = delete;
    PrinterWatch& operator=(const PrinterWatch&) = delete;

    // Probes the printer until Stop: `silent` is called when a probe first goes unanswered (and
    // again after the printer has answered meanwhile), `givenUp` once no probe has been
    // answered for kNoAnswerLimitMs.
    void Start(const Installation& installation, std::function<void()> silent, std::function<void()> givenUp);
    void Stop();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace qvprint
