// The printer, watched while a job prints on it. The port monitor waits a minute for each answer
// on the network (20 s on USB) and tries again before it asks anyone, so that a printer that
// stopped answering (its link down, or hung) would hold the run silent for many minutes. A
// network printer greets a new connection at once whatever it is printing: a probe connection
// now and then tells whether it still answers.
#pragma once

#include <chrono>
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

// Whether the network printer greets a connection to its print port before `deadline`.
bool PrinterGreets(const Installation& installation, std::chrono::steady_clock::time_point deadline);

class PrinterWatch {
public:
    PrinterWatch() = default;
    ~PrinterWatch() { Stop(); }
    PrinterWatch(const PrinterWatch&) = delete;
    PrinterWatch& operator=(const PrinterWatch&) = delete;

    // Probes the printer until Stop: `silent` is called when a probe first goes unanswered (and
    // again after the printer has answered meanwhile), `givenUp` once no probe has been
    // answered for kNoAnswerLimitMs since that first unanswered probe began.
    // `answers` is the probe: whether the printer answers before the deadline it is given.
    using Probe = std::function<bool(std::chrono::steady_clock::time_point deadline)>;
    void Start(Probe answers, std::function<void()> silent, std::function<void()> givenUp);
    void Stop();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace qvprint
