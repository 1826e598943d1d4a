/*
 * Keeps page controls' states as strings so that a later comparison finds the ones that differ,
 * and runs the write of a tab's settings. Remember and Changed both read through StateOf, so like
 * is compared with like. WriteTabSettingsAndReport waits for the command layer, then hands its
 * result to ReportFailure.
 */
#include "page_controls.h"

#include <memory>

#include "common.h"
#include "error_table.h"
#include "main_form.h"
#include "startup.h"
#include "tab_data.h"

namespace PageControls {

namespace {

// A control's state as the user can change it: a button's check, a bar's position, a list's row,
// a caption's text.
std::u16string StateOf(HWND control)
{
    const std::u16string kind = ClassName(control);
    if (kind == u"Button") return Number(INT32(SendMessageW(control, BM_GETCHECK, 0, 0)));
    if (kind == u"ScrollBar") return Number(Position(control));
    if (kind == u"ComboBox") return Number(Selected(control));
    return Text(control);
}

}  // namespace

void ShownState::Remember(HWND page, const std::vector<int>& ids)
{
    states_.clear();
    for (int id : ids)
        states_.push_back({id, StateOf(GetDlgItem(page, id))});
}

bool ShownState::Changed(HWND page, int id) const
{
    for (const auto& [known, state] : states_)
        if (known == id) return StateOf(GetDlgItem(page, id)) != state;
    // An id that was not remembered counts as changed, as does every id before the first Remember.
    return true;
}

void ReportFailure(INT32 result)
{
    if (result == 0) return;
    if (result == Common::kPrinterNotCurrent) {
        Main::ShowBox(Main::MainWindow, u"プリンターが接続されていません。", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    std::u16string text;
    Error::GetMessage(result, text);
    Main::ShowBox(Main::MainWindow, text, MB_OK | MB_ICONEXCLAMATION);
}

bool WriteTabSettingsAndReport()
{
    struct Outcome {
        INT32 result = 0;
        bool wentAhead = false;
    };
    // The lambda holds its own reference, so the outcome lives as long as the callable does, even
    // after this function has returned.
    const auto outcome = std::make_shared<Outcome>();
    const Main::WaitEnd end = Main::WaitApart(u"プリンターに設定を書き込んでいます。", [outcome] {
        outcome->result = GuardedCall([&outcome] { return Common::WriteTabSettings(&outcome->wentAhead); });
    });
    // A wait cancelled wrote nothing: nothing to tell.
    if (end != Main::WaitEnd::Done) return false;
    ReportFailure(outcome->result);
    // Independent of the result: a failure code still returns true if wentAhead was set.
    return outcome->wentAhead;
}

}  // namespace PageControls
