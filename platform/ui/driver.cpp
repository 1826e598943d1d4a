// The test driver: a user at the keyboard and mouse. It acts only on what a user can reach (a
// visible, enabled control) and sends the notifications the control would send.
#include <chrono>
#include <cstdio>

#include "qvplat/guard.h"
#include "qvplat/settle.h"
#include "qvui.h"
#include "ui.h"

namespace qvui {
namespace {

// gChangeLock guards gGeneration, which counts the announced changes to the window set. A waiter
// compares counts rather than relying on the wake-up itself, so neither a spurious wake nor a
// change that came before it began to wait misleads it.
std::mutex gChangeLock;
// Allocated and never deleted, so a thread that still waits or notifies while the process is
// exiting does not meet a destroyed condition variable.
auto& gChanged = *new std::condition_variable;
unsigned gGeneration = 0;

bool Reachable(HWND window)
{
    auto w = FindQuiet(window);
    return w && IsWindowVisible(window) && (w->style & WS_DISABLED) == 0;
}

// The lambda writes to a local of this frame by reference, so RunOnWindowThread must not return
// while the call is still running. A call that was not run leaves `fallback` as the answer, which
// is how the queries below answer for a window that is gone.
template <typename T>
T On(HWND window, const std::function<T()>& call, T fallback)
{
    T result = fallback;
    RunOnWindowThread(window, [&] { result = call(); });
    return result;
}

// Real time: a guard against a window that never comes to rest, not a measure of anything.
constexpr DWORD kSettleMs = 60000;

DWORD ThreadOf(HWND window)
{
    auto w = FindQuiet(window);
    return w ? w->threadId : 0;
}

// Waits for the work counted from `since`, a value of Mark(). Giving up is reported on stderr with
// the stage, so a false result from an action can be told from a control that refused it.
bool Settled(DWORD thread, unsigned long long since, const char* when)
{
    if (qvplat::settle::WaitUntilSettled(thread, since, kSettleMs)) return true;
    std::fprintf(stderr, "qvui: the window's thread %u was still at work %s after %u ms\n", unsigned(thread), when,
                 unsigned(kSettleMs));
    return false;
}

// A user's action: taken once the window's thread is at rest (a pause of its own under way
// would refuse it, or see it half done), and answered once that thread has handled all it caused,
// with the work it handed to threads of its own (the window itself may be gone by then: a
// button that closed its dialog).
thread_local bool tWithoutSettling = false;

bool Act(HWND window, const std::function<bool()>& action)
{
    if (tWithoutSettling) return action();
    qvplat::settle::Attach(true);
    // Read before the action, because afterwards the window may no longer exist to be asked for
    // its thread.
    const DWORD thread = ThreadOf(window);
    if (!Settled(thread, qvplat::settle::Mark(), "before an action")) return false;
    // Taken before the action, so that whatever the action sets going falls after the mark and is
    // waited for.
    const unsigned long long mark = qvplat::settle::Mark();
    const bool done = action();
    // The wait comes first in the condition: even an action that reported false may have started
    // work, and that has to finish before the caller goes on.
    return Settled(thread, mark, "after an action") && done;
}

// Only the action itself moves to the window's thread. Act's two waits stay on the caller's
// thread, since a window's thread waiting for itself could not come to rest.
bool ActOn(HWND window, const std::function<bool()>& action)
{
    return Act(window, [&] { return On<bool>(window, action, false); });
}

// Depth first in child order, each child before its own children; the root itself is not tested.
// With duplicates the first one met wins.
HWND Search(HWND root, const std::function<bool(const Window&)>& match, bool visibleOnly)
{
    auto w = FindQuiet(root);
    if (!w) return nullptr;
    for (HWND c : w->children) {
        auto child = FindQuiet(c);
        // With visibleOnly a hidden child is skipped together with everything inside it, so a
        // control on a hidden page is not found even if its own WS_VISIBLE bit is set.
        if (!child || (visibleOnly && !(child->style & WS_VISIBLE))) continue;
        if (match(*child)) return c;
        if (HWND found = Search(c, match, visibleOnly)) return found;
    }
    return nullptr;
}

}  // namespace

void NotifyWindowsChanged()
{
    std::lock_guard<std::mutex> hold(gChangeLock);
    // Raised under the lock, so the change cannot slip in between a waiter's test of the count and
    // its going to sleep.
    ++gGeneration;
    gChanged.notify_all();
}

HWND WaitForWindow(const std::function<bool(HWND)>& match, DWORD timeoutMs)
{
    // Real time: the limit only guards against a window that never comes, on however busy a machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        unsigned seen;
        {
            std::lock_guard<std::mutex> hold(gChangeLock);
            // Read before the scan: a window that appears while the scan is running makes the
            // count differ, and the wait below then ends at once instead of sleeping over it.
            seen = gGeneration;
        }
        // The scan runs without gChangeLock. `match` may need the window's own thread, as Text
        // does, and that thread could be in NotifyWindowsChanged waiting for this same lock.
        for (HWND top : TopLevelWindows()) {
            auto w = FindQuiet(top);
            if (w && (w->style & WS_VISIBLE) && match(top)) return top;
        }
        std::unique_lock<std::mutex> hold(gChangeLock);
        // Woken by any change of the window set; the short period covers a change of a text.
        auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        gChanged.wait_until(hold, until, [&] { return gGeneration != seen; });
        // Tested after the scan and the wait, so even a timeout of 0 looks at the windows once.
        // With 50 ms and no change, the scans come at about 0, 20 and 40 ms.
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    }
}

HWND WaitForWindowTitled(const std::u16string& caption, DWORD timeoutMs)
{
    return WaitForWindow([&](HWND w) { return Text(w) == caption; }, timeoutMs);
}

bool RunOn(HWND window, const std::function<void()>& call)
{
    return Act(window, [&] {
        return RunOnWindowThread(window, [&] {
            // The exemption is counted per thread, so it has to be made here, inside the call on
            // the window's thread. Made by the caller, it would not stop the guard from aborting
            // on a printer exchange in `call`.
            const qvplat::guard::TestsOwnCall own;
            call();
        });
    });
}

// Holds for the calling thread only, and until it is set back; other threads' actions go on
// settling.
void ActWithoutSettling(bool without) { tWithoutSettling = without; }

// Arming sets a flag for the whole process, but only the calling thread re-evaluates it at once. A
// window's thread takes it up the next time it reports that it is pumping.
void AttachDriver()
{
    qvplat::settle::Attach(true);
    // Driven by a test, a printer exchange on a window's thread fails the test.
    qvplat::guard::Arm(true);
}

// Unlike the waits around an action, this one uses the caller's own limit and prints nothing when
// it runs out.
bool Settle(HWND window, DWORD timeoutMs)
{
    qvplat::settle::Attach(true);
    return qvplat::settle::WaitUntilSettled(ThreadOf(window), qvplat::settle::Mark(), timeoutMs);
}

HWND FindControl(HWND root, int id, bool visibleOnly)
{
    return On<HWND>(root, [&] { return Search(root, [&](const Window& w) { return w.id == id; }, visibleOnly); },
                    nullptr);
}

// Compares the whole stored text, case included; part of a caption does not match.
HWND FindControlByText(HWND root, const std::u16string& text, bool visibleOnly)
{
    return On<HWND>(root, [&] { return Search(root, [&](const Window& w) { return w.text == text; }, visibleOnly); },
                    nullptr);
}

std::u16string Text(HWND window)
{
    return On<std::u16string>(window, [&] {
        // Holds 1023 characters and the terminator; a longer text comes back cut.
        WCHAR buffer[1024];
        GetWindowTextW(window, buffer, 1024);
        return std::u16string(buffer);
    }, u"");
}

bool Enabled(HWND window)
{
    return On<bool>(window, [&] { return IsWindowEnabled(window) != FALSE; }, false);
}

bool Visible(HWND window)
{
    return On<bool>(window, [&] { return IsWindowVisible(window) != FALSE; }, false);
}

// Only BST_CHECKED counts: a three-state box in its indeterminate state answers false.
bool Checked(HWND button)
{
    return On<bool>(button, [&] { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }, false);
}

std::u16string TabText(HWND tab, int index)
{
    WCHAR text[256] = {};
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 256;
    if (!SendMessageW(tab, TCM_GETITEMW, index, reinterpret_cast<LPARAM>(&item))) return {};
    return text;
}

std::u16string Selection(HWND list)
{
    return On<std::u16string>(list, [&] {
        const bool combo = ClassNameOf(list) == WC_COMBOBOXW;
        LRESULT current = SendMessageW(list, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
        if (current < 0) return std::u16string();
        WCHAR buffer[1024];
        LRESULT length = SendMessageW(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, current, 0);
        // The get-text messages take no buffer size, so the length is checked first. 1023
        // characters and the terminator just fit; an item of 1024 gives an empty string, as no
        // selection does.
        if (length < 0 || length >= 1024) return std::u16string();
        SendMessageW(list, combo ? CB_GETLBTEXT : LB_GETTEXT, current, reinterpret_cast<LPARAM>(buffer));
        return std::u16string(buffer);
    }, u"");
}

bool Click(HWND button)
{
    return ActOn(button, [&] {
        if (!Reachable(button)) return false;
        if (ClassNameOf(button) == WC_STATICW) {
            // A label hears the mouse itself; whether its parent learns of it is its style's business.
            SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            SendMessageW(button, WM_LBUTTONUP, 0, 0);
            return true;
        }
        if (ClassNameOf(button) != WC_BUTTONW) return false;
        SendMessageW(button, BM_CLICK, 0, 0);
        return true;
    });
}

// A box already in the wanted state is not clicked, since a click would turn it over; the answer
// then says whether a user could have reached it. Otherwise true means the click was delivered,
// not that the box was read again.
bool Tick(HWND checkBox, bool checked)
{
    if (Checked(checkBox) == checked) return Enabled(checkBox) && Visible(checkBox);
    return Click(checkBox);
}

bool Type(HWND edit, const std::u16string& text)
{
    return ActOn(edit, [&] {
        if (!Reachable(edit)) return false;
        auto w = FindQuiet(edit);
        const std::u16string kind = ClassNameOf(edit);
        if (kind == WC_EDITW) {
            if (w->style & ES_READONLY) return false;
            std::u16string typed = text;
            if (w->style & ES_NUMBER) {
                for (char16_t c : typed) {
                    // One character that is not a digit refuses the whole text: "12a" leaves the
                    // field as it was.
                    if (c < u'0' || c > u'9') return false;
                }
            }
            const size_t limit = static_cast<size_t>(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
            // Cut as a field stops taking keys at its limit: with a limit of 3, "12345" becomes
            // "123" and still counts as typed.
            if (typed.size() > limit) typed.resize(limit);
            // Replaces the whole text. A single-line edit sends EN_UPDATE and EN_CHANGE itself
            // when WM_SETTEXT changes its text, so sending them here would notify the parent
            // twice.
            SetWindowTextW(edit, typed.c_str());
            return true;
        }
        // The low two style bits hold the combo box's kind. A CBS_DROPDOWNLIST has no edit part to
        // type into.
        if (kind == WC_COMBOBOXW && (w->style & 3) != CBS_DROPDOWNLIST) {
            LRESULT match = SendMessageW(edit, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
            SendMessageW(edit, CB_SETCURSEL, match >= 0 ? match : static_cast<WPARAM>(-1), 0);
            // After CB_SETCURSEL, which puts the selected item's text in the edit part, or empties
            // it for -1; in the other order the typed text would be lost.
            SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
            NotifyParent(edit, CBN_EDITUPDATE);
            NotifyParent(edit, CBN_EDITCHANGE);
            return true;
        }
        return false;
    });
}

bool SelectIndex(HWND list, int index)
{
    return ActOn(list, [&] {
        if (!Reachable(list)) return false;
        const std::u16string kind = ClassNameOf(list);
        if (kind == WC_COMBOBOXW) {
            if (SendMessageW(list, CB_SETCURSEL, index, 0) != index) return false;
            // CB_SETCURSEL notifies nobody, so the parent is told here what a user's choice would
            // have told it.
            NotifyParent(list, CBN_SELCHANGE);
            NotifyParent(list, CBN_SELENDOK);
            return true;
        }
        if (kind == WC_LISTBOXW) {
            if (SendMessageW(list, LB_SETCURSEL, index, 0) != index) return false;
            if (FindQuiet(list)->style & LBS_NOTIFY) NotifyParent(list, LBN_SELCHANGE);
            return true;
        }
        if (kind == WC_TABCONTROLW) {
            if (index < 0 || index >= SendMessageW(list, TCM_GETITEMCOUNT, 0, 0)) return false;
            auto w = FindQuiet(list);
            NMHDR header = {list, static_cast<UINT_PTR>(w->id), TCN_SELCHANGING};
            // A nonzero answer to TCN_SELCHANGING is the parent's veto, so it is asked while the
            // old tab is still selected. TCN_SELCHANGE follows only once the new one is, because
            // handlers read the current tab to choose what to show.
            if (SendMessageW(w->parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header))) return false;
            SendMessageW(list, TCM_SETCURSEL, index, 0);
            header.code = TCN_SELCHANGE;
            SendMessageW(w->parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
            return true;
        }
        if (kind == WC_LISTVIEWW) {
            LVITEMW item = {};
            item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            item.state = LVIS_SELECTED | LVIS_FOCUSED;
            return SendMessageW(list, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item)) != 0;
        }
        return false;
    });
}

// Finds the index, then leaves the reachability check and notifications to SelectIndex. The start
// of -1 makes the search begin at the first item. List views are not searched by text, so they
// answer false here and are selected by index.
bool Select(HWND list, const std::u16string& itemText)
{
    const int index = On<int>(list, [&] {
        const std::u16string kind = ClassNameOf(list);
        if (kind == WC_COMBOBOXW || kind == WC_LISTBOXW) {
            return static_cast<int>(SendMessageW(list, kind == WC_COMBOBOXW ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT,
                                                 static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(itemText.c_str())));
        }
        if (kind == WC_TABCONTROLW) {
            const int count = static_cast<int>(SendMessageW(list, TCM_GETITEMCOUNT, 0, 0));
            for (int i = 0; i < count; ++i)
                if (TabText(list, i) == itemText) return i;
        }
        return -1;
    }, -1);
    return index >= 0 && SelectIndex(list, index);
}

bool TickItem(HWND listView, int index, bool checked)
{
    return ActOn(listView, [&] {
        if (!Reachable(listView) || ClassNameOf(listView) != WC_LISTVIEWW) return false;
        return SetListViewCheck(listView, index, checked);
    });
}

// Posted rather than sent, so the key passes through the thread's message loop, where dialog keys
// and accelerators are handled. Hence Act and not ActOn: posting needs no change of thread, and
// the wait afterwards covers the handling.
bool Key(HWND window, UINT virtualKey)
{
    return Act(window, [&] { return PostMessageW(window, WM_KEYDOWN, virtualKey, 0) != FALSE; });
}

HWND CurrentPage(HWND sheet)
{
    return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

bool SwitchPage(HWND sheet, int index)
{
    HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    // The sheet refuses the change (the page being left rejected its values) by keeping its tab.
    return tab != nullptr && SelectIndex(tab, index) && SendMessageW(tab, TCM_GETCURSEL, 0, 0) == index;
}

bool PressButton(HWND dialogOrSheet, int id)
{
    // GetDlgItem looks at direct children only, so this finds a sheet's own buttons and not a
    // control with the same id on one of its pages, which FindControl could return.
    HWND button = On<HWND>(dialogOrSheet, [&] { return GetDlgItem(dialogOrSheet, id); }, nullptr);
    return button != nullptr && Click(button);
}

}  // namespace qvui
