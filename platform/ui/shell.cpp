// The shell's notification area and the window system's pop-up menus. There is no taskbar to
// draw them on: the icons are kept for the test driver, which plays the user's clicks through
// their callback messages, and a pop-up menu takes the choice the driver scripted for it.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "display.h"
#include "qvui.h"
#include "shellapi.h"
#include "ui.h"

// Menus are heap objects whose handle is the pointer itself, while tray icons, scripted choices
// and the record of shown menus sit in one state behind a mutex. Shell_NotifyIconA changes the
// icon records first and then tells the display; ClickTrayIcon plays a click back to the icon's
// window. TrackPopupMenuEx takes the next scripted choice, or on a display lets the user pick from
// a modal window, then records the menu and delivers the command. A choice has to be scripted
// before the menu it answers is tracked.
struct HMENU__ {
    struct Item {
        UINT flags = 0;
        UINT_PTR id = 0;
        std::u16string text;
    };
    std::vector<Item> items;
    // An index into items, not a command id; -1 while no default is set.
    int defaultItem = -1;
};

namespace qvui {

namespace {

struct ShellState {
    std::mutex lock;
    std::vector<TrayIconRecord> icons;
    // Taken from the front, one for each menu tracked, so choices answer menus in the order they
    // were scripted.
    std::deque<UINT_PTR> menuChoices;
    std::vector<PopupMenuRecord> menus;
};

ShellState& S()
{
    // Allocated once and never freed, so threads still running while the process exits can go on
    // using the lock.
    static auto& state = *new ShellState;
    return state;
}

}  // namespace

std::vector<TrayIconRecord> TrayIcons()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().icons;
}

bool ClickTrayIcon(UINT mouseMessage, UINT id)
{
    TrayIconRecord icon;
    {
        // The icon is copied out and the lock released before the message goes out: the window's
        // handler may well call Shell_NotifyIconA or track a menu, which take this same
        // non-recursive mutex.
        std::lock_guard<std::mutex> hold(S().lock);
        bool found = false;
        for (const TrayIconRecord& r : S().icons) {
            if (r.id != id) continue;
            // No break here: when several windows use the same id, the icon added last gets the
            // click.
            icon = r;
            found = true;
        }
        if (!found) return false;
    }
    return RunOnWindowThread(icon.window,
                             [&] { SendMessageW(icon.window, icon.callbackMessage, icon.id, mouseMessage); });
}

void ScriptPopupMenu(UINT_PTR command)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().menuChoices.push_back(command);
}

std::vector<PopupMenuRecord> PopupMenus()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().menus;
}

}  // namespace qvui

using qvui::S;

namespace {

// An icon is identified by its window and id together. Adding a pair that is already there fails,
// as does changing or deleting one that is not; a change touches just the fields its flags name.
BOOL NotifyIcon(DWORD message, PNOTIFYICONDATAA data)
{
    std::lock_guard<std::mutex> hold(S().lock);
    auto& icons = S().icons;
    auto found = icons.end();
    for (auto i = icons.begin(); i != icons.end(); ++i)
        if (i->window == data->hWnd && i->id == data->uID) found = i;
    switch (message) {
        case NIM_ADD: {
            if (found != icons.end() || !IsWindow(data->hWnd)) return FALSE;
            qvui::TrayIconRecord r;
            r.window = data->hWnd;
            r.id = data->uID;
            if (data->uFlags & NIF_MESSAGE) r.callbackMessage = data->uCallbackMessage;
            if (data->uFlags & NIF_ICON) r.icon = data->hIcon;
            if (data->uFlags & NIF_TIP) r.tip.assign(data->szTip, strnlen(data->szTip, sizeof data->szTip));
            icons.push_back(r);
            return TRUE;
        }
        case NIM_MODIFY:
            if (found == icons.end()) return FALSE;
            if (data->uFlags & NIF_MESSAGE) found->callbackMessage = data->uCallbackMessage;
            if (data->uFlags & NIF_ICON) found->icon = data->hIcon;
            if (data->uFlags & NIF_TIP) found->tip.assign(data->szTip, strnlen(data->szTip, sizeof data->szTip));
            return TRUE;
        case NIM_DELETE:
            if (found == icons.end()) return FALSE;
            icons.erase(found);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

QVAPI BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data)
{
    // 88 bytes: the record as a 32-bit program fills it.
    if (data == nullptr || data->cbSize < 88) return FALSE;
    // A display without a notification area has nowhere to add the icon, as a system whose
    // taskbar is not running: the add fails (the display says so once), and the program knows.
    if (message == NIM_ADD && !qvui::DisplayHasTray()) {
        qvui::DisplayTrayIcon(message, data->hWnd, data->uID, data->uCallbackMessage, data->hIcon, u"");
        return FALSE;
    }
    // The lock is free again once this returns, which TrayIcons needs in order to take it for its
    // copy.
    if (!NotifyIcon(message, data)) return FALSE;
    for (const qvui::TrayIconRecord& icon : qvui::TrayIcons()) {
        if (icon.window != data->hWnd || icon.id != data->uID) continue;
        WCHAR tip[128] = {};
        MultiByteToWideChar(CP_ACP, 0, icon.tip.c_str(), -1, tip, 128);
        qvui::DisplayTrayIcon(message, icon.window, icon.id, icon.callbackMessage, icon.icon, tip);
        return TRUE;
    }
    // A deleted icon is no longer among the records, so the loop above finds nothing and the
    // display is told from the caller's data.
    if (message == NIM_DELETE) qvui::DisplayTrayIcon(message, data->hWnd, data->uID, 0, nullptr, u"");
    return TRUE;
}

QVAPI HMENU CreatePopupMenu(void)
{
    return new HMENU__();
}

QVAPI BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text)
{
    if (menu == nullptr) return FALSE;
    HMENU__::Item item;
    item.flags = flags;
    item.id = id;
    // A separator's text is dropped, but the separator still takes a position in the menu.
    if (!(flags & MF_SEPARATOR) && text != nullptr) item.text = reinterpret_cast<const char16_t*>(text);
    menu->items.push_back(item);
    return TRUE;
}

QVAPI BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition)
{
    if (menu == nullptr) return FALSE;
    for (size_t i = 0; i < menu->items.size(); ++i) {
        // Positions count separators too; by id, the first match wins. Without a match the earlier
        // default stays.
        if (byPosition ? i == item : menu->items[i].id == item) {
            menu->defaultItem = int(i);
            return TRUE;
        }
    }
    return FALSE;
}

namespace {

// Button ids start here, clear of the small standard ids such as IDCANCEL: the item at index 2
// gets 0x102.
constexpr int kFirstItem = 0x100;

INT_PTR MenuProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
    // An id below the first item's, such as IDCANCEL, ends the menu with 0, meaning no choice.
    EndDialog(window, LOWORD(wParam) >= kFirstItem ? LOWORD(wParam) : 0);
    return TRUE;
}

// A pop-up menu on the display: a window of its items, one button each, under the anchor; the
// item the user clicks (or reaches with Tab and Enter), or none when Escape dismisses it.
UINT_PTR ShowPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner)
{
    constexpr int kWidth = 200, kItem = 23, kGap = 8;
    int height = 4;
    // Three items and a separator give 4 + 3 * 23 + 8 = 81.
    for (const auto& item : menu->items) height += (item.flags & MF_SEPARATOR) ? kGap : kItem;
    if (flags & TPM_RIGHTALIGN) x -= kWidth;
    // The clamp to 0 comes last, so on a screen narrower than the menu the left edge stays
    // visible. At a screen width of 1024, an x of 900 becomes 824.
    x = std::max(0, std::min(x, GetSystemMetrics(SM_CXSCREEN) - kWidth));
    y = std::max(0, std::min(y, GetSystemMetrics(SM_CYSCREEN) - height - 40));
    HWND root = owner != nullptr ? GetAncestor(owner, GA_ROOT) : nullptr;
    HWND window = CreateWindowExW(0, u"#32770", u"", WS_POPUP | WS_CAPTION, x, y, kWidth, height, root, nullptr, nullptr,
                                  nullptr);
    if (window == nullptr) return 0;
    SetWindowLongPtrW(window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(MenuProc));
    HFONT font = qvui::DialogFont(u"MS UI Gothic", 9, 400);
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    int top = 2;
    for (size_t i = 0; i < menu->items.size(); ++i) {
        const auto& item = menu->items[i];
        if (item.flags & MF_SEPARATOR) {
            top += kGap;
            // The index still advances past a separator, which keeps button ids in step with item
            // positions.
            continue;
        }
        const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                            (static_cast<int>(i) == menu->defaultItem ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        HWND button = CreateWindowExW(0, WC_BUTTONW, item.text.c_str(), style, 2, top, kWidth - 4, kItem - 2, window,
                                      reinterpret_cast<HMENU>(static_cast<LONG_PTR>(kFirstItem + i)), nullptr, nullptr);
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
        top += kItem;
    }
    const INT_PTR chosen = qvui::RunModalDialog(window, root);
    // Anything outside the items' range counts as no choice; 0x101 yields the id of the item at
    // index 1.
    if (chosen < kFirstItem || static_cast<size_t>(chosen - kFirstItem) >= menu->items.size()) return 0;
    return menu->items[static_cast<size_t>(chosen - kFirstItem)].id;
}

}  // namespace

QVAPI BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params)
{
    if (menu == nullptr || !IsWindow(owner)) return FALSE;
    qvui::PopupMenuRecord record;
    for (const auto& item : menu->items)
        record.items.push_back(item.text);
    record.defaultItem = menu->defaultItem;
    record.flags = flags;
    record.anchor = POINT{x, y};
    if (params != nullptr) record.excluded = params->rcExclude;
    record.owner = owner;
    // Kept apart from the chosen id because a scripted 0 is an answer too, and must not bring up
    // the window.
    bool scripted = false;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        if (!S().menuChoices.empty()) {
            record.chosen = S().menuChoices.front();
            S().menuChoices.pop_front();
            scripted = true;
        }
    }
    // Unscripted on a display, the user chooses.
    if (!scripted && qvui::DisplayActive()) record.chosen = ShowPopupMenu(menu, flags, x, y, owner);
    {
        std::lock_guard<std::mutex> hold(S().lock);
        S().menus.push_back(record);
    }
    // The choice must be the id of an item that is not a separator. Scripting 7 for a menu of 1
    // and 2 returns FALSE and posts nothing, though the menu is still recorded.
    bool known = false;
    for (const auto& item : menu->items)
        known = known || (!(item.flags & MF_SEPARATOR) && item.id == record.chosen);
    if (!known) return FALSE;
    if (flags & TPM_RETURNCMD) return BOOL(record.chosen);
    // Posted, so the owner handles it from its message queue later. The high word is the
    // notification code, 0 for a menu, hence the mask: 0x12345 arrives as 0x2345.
    PostMessageW(owner, WM_COMMAND, WPARAM(record.chosen & 0xFFFF), 0);
    return TRUE;
}

QVAPI BOOL DestroyMenu(HMENU menu)
{
    delete menu;
    return menu != nullptr;
}
