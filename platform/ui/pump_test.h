// For tests of controls whose timers run on the test's own thread: its messages are run until a
// condition holds (with a generous ceiling, a guard and never a measure).
#pragma once

#include <chrono>
#include <functional>

#include "windows.h"

inline bool PumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        else Sleep(1);
    }
    return true;
}
