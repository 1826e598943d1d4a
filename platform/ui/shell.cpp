// The shell's notification area and the window system's pop-up menus. There is no taskbar to
// draw them on: the icons are kept for the test driver, which plays the user's clicks through
// their callback messages, and a pop-up menu takes the choice the driver scripted for it.
#include <cstring>
#include <deque>
#include <mutex>

#include "qvui.h"
#include "shellapi.h"
#include "ui.h"

struct HMENU__ {
    struct Item {
        UINT flags = 0;
        UINT_PTR id = 0;
        std::u16string text;
    };
    std::vector<Item> items;
    int defaultItem = -1;
};

namespace qvui {

namespace {

struct ShellState {
    std::mutex lock;
    std::vector<TrayIconRecord> icons;
    std::deque<UINT_PTR> menuChoices;
    std::vector<PopupMenuRecord> menus;
};

ShellState& S()
{
    static ShellState state;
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
        std::lock_guard<std::mutex> hold(S().lock);
        bool found = false;
        for (const TrayIconRecord& r : S().icons) {
            if (r.id != id) continue;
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

QVAPI BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data)
{
    // 88 bytes: the record as a 32-bit program fills it.
    if (data == nullptr || data->cbSize < 88) return FALSE;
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
    if (!(flags & MF_SEPARATOR) && text != nullptr) item.text = reinterpret_cast<const char16_t*>(text);
    menu->items.push_back(item);
    return TRUE;
}

QVAPI BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition)
{
    if (menu == nullptr) return FALSE;
    for (size_t i = 0; i < menu->items.size(); ++i) {
        if (byPosition ? i == item : menu->items[i].id == item) {
            menu->defaultItem = int(i);
            return TRUE;
        }
    }
    return FALSE;
}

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
    {
        std::lock_guard<std::mutex> hold(S().lock);
        if (!S().menuChoices.empty()) {
            record.chosen = S().menuChoices.front();
            S().menuChoices.pop_front();
        }
        S().menus.push_back(record);
    }
    bool known = false;
    for (const auto& item : menu->items)
        known = known || (!(item.flags & MF_SEPARATOR) && item.id == record.chosen);
    if (!known) return FALSE;
    if (flags & TPM_RETURNCMD) return BOOL(record.chosen);
    PostMessageW(owner, WM_COMMAND, WPARAM(record.chosen & 0xFFFF), 0);
    return TRUE;
}

QVAPI BOOL DestroyMenu(HMENU menu)
{
    delete menu;
    return menu != nullptr;
}
