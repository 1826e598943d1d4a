// A scripted main window for the command layer's tests: Timer2 fires at the next pump, and
// WaitForm runs the script the test gives it.
#pragma once

#include <functional>

#include "common.h"

class FakeWindow : public WindowHost {
public:
    FakeWindow() { Common::SetWindowHost(this); }
    ~FakeWindow() override { Common::SetWindowHost(nullptr); }

    void PumpMessages() override
    {
        ++pumps;
        if (timer2Pending) {
            timer2Pending = false;
            Common::OnTimer2();
        }
    }
    void StartTimer2(UINT intervalMs) override
    {
        ++pauses;
        lastInterval = intervalMs;
        timer2Pending = true;
    }
    void EnableTimer1(bool enabled) override { timer1Enabled = enabled; }
    void ShowWaitForm() override
    {
        ++waitForms;
        timer1WhileShown = timer1Enabled;
        if (waitForm) waitForm();
    }

    int pumps = 0;
    int pauses = 0;
    UINT lastInterval = 0;
    bool timer2Pending = false;
    bool timer1Enabled = true;
    bool timer1WhileShown = true;
    int waitForms = 0;
    std::function<void()> waitForm;
};
