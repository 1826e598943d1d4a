// How long an end-to-end test waits for an event before it gives up on it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace qvtest {

// A ceiling on a wait for an event only guards against an event that never comes: a wait ends
// as soon as its event does. A run that takes most of the processors on purpose
// (tools/stress-tests.sh) sets QV_TEST_GUARD_FACTOR to how many times longer the same processor
// time lasts there, and the ceiling grows by it, as the guard on the whole program does.
inline std::chrono::steady_clock::time_point GiveUpAfter(double seconds)
{
    double factor = 1;
    if (const char* text = std::getenv("QV_TEST_GUARD_FACTOR")) {
        char* end = nullptr;
        const double read = std::strtod(text, &end);
        if (end != text && *end == 0 && read >= 1 && read <= 10) factor = read;
    }
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds * factor));
}

// Waits until `condition` holds, looking every 20 ms; false once the ceiling has passed.
inline bool WaitFor(const std::function<bool()>& condition, double seconds = 120)
{
    const auto giveUp = GiveUpAfter(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace qvtest
