#include "progress.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

constexpr char16_t kCaption[] = u"Installation of QV-4100 printer";
// Long enough for any scheduling; only a hung join waits it out.
constexpr UINT kSendBound = 300000;

// The end of a run, as the install sequence ends it, followed by what a busy machine can make of
// it: the worker's last message to the sheet's thread arriving once that thread has left the
// sheet and waits for the worker.
class EndingEngine : public EngineBase {
public:
    explicit EndingEngine(HWND sheetThreadWindow) : EngineBase(316), window_(sheetThreadWindow) {}
    int RunSequence() override
    {
        const int result = FinishRun(314, 313);
        while (!SheetClosed()) Sleep(1);
        DWORD_PTR answer = 0;
        answered = SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_BLOCK, kSendBound, &answer) != 0;
        return result;
    }
    bool answered = false;

private:
    HWND window_;
};

using ProgressTest = qvtest::EngineTest;

TEST_F(ProgressTest, FinishPressedTheMomentItIsEnabledAlwaysEndsTheRun)
{
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        std::atomic<HWND> window{nullptr};
        std::atomic<bool> answered{false}, ended{false};
        std::thread sheetThread([&] {
            HWND own = CreateWindowExW(0, u"#32770", u"host", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            window = own;
            EndingEngine engine(own);
            engine.RunProgress(kCaption, nullptr);
            answered = engine.answered;
            DestroyWindow(own);
            ended = true;
        });
        HWND sheet = qvui::WaitForWindowTitled(kCaption);
        ASSERT_NE(sheet, nullptr);
        HWND finish = qvui::FindControl(sheet, ID_WIZFINISH, false);
        ASSERT_NE(qvui::WaitForWindow([&](HWND) { return qvui::Enabled(finish) && qvui::Visible(finish); }), nullptr);
        EXPECT_TRUE(qvui::PressButton(sheet, ID_WIZFINISH));
        sheetThread.join();
        EXPECT_TRUE(ended);
        EXPECT_TRUE(answered) << "the worker's message after Finish was never run";
        if (!answered) break;
    }
}

}  // namespace
