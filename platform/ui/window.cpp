// Windows as a model: classes, the window tree, styles, texts, enable/visible/focus state.
#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <unordered_map>

#include "display.h"
#include "qvplat/guard.h"
#include "ui.h"
#include "qvutf16.h"
#include "qvplat/threadown.h"

namespace qvui {
namespace {

// Guards the window table, the top-level list, the class list and the handle counter, and also the
// children, rect and text reached through the helpers below. It is recursive because holders call
// functions that take it again, as SetWindowLongPtrW does with GetWindowLongPtrW.
std::recursive_mutex gTableLock;
// The table's shared_ptr keeps a window alive until Unlink. The map itself is allocated once and
// not freed, so it can still be used while static objects are torn down at exit.
auto& gWindows = *new std::unordered_map<HWND, std::shared_ptr<Window>>;
// Moves on, under the table's lock, whenever a window leaves the table: a lookup a thread
// remembers from before may no longer hold.
std::atomic<uint64_t> gTableVersion{1};
// One remembered lookup. The pointer is weak so that a thread's memory of a window does not keep
// it alive after it has left the table.
struct RecentWindow {
    uint64_t version = 0;
    HWND handle = nullptr;
    std::weak_ptr<Window> window;
};
// Painting asks for the same few windows many times over.
QV_THREAD_OWN(std::array<RecentWindow, 4> tRecent)
thread_local size_t tNextRecent = 0;
// Windows without a parent, owned ones included, in the order they were created.
auto& gTopLevel = *new std::vector<HWND>;
// Searched from the front, where the first match wins: classes a program registers go in at the
// front, built-in ones at the back.
auto& gClasses = *new std::vector<std::shared_ptr<WindowClass>>;
// Changed only under gTableLock. It only moves up (0x10010, 0x10014, ...), so the handle of a
// destroyed window is not given to a new one.
uintptr_t gNextHandle = 0x10010;

// Focus and active window belong to each thread. Either handle may outlast its window, so GetFocus
// and GetActiveWindow check it with IsWindow before giving it out.
thread_local HWND tFocus = nullptr;
thread_local HWND tActive = nullptr;
// The window the person works in, whichever thread owns it: its caption bar is drawn active.
std::atomic<HWND> gForeground{nullptr};

// Makes `window` the foreground window (nullptr: none); the caption bars of the window that was and
// the one that is are drawn again.
void SetForeground(HWND window)
{
    // The exchange hands each caller exactly the window it replaced, so two threads that switch at
    // the same time each redraw the right old caption.
    const HWND previous = gForeground.exchange(window);
    if (previous == window) return;
    if (previous != nullptr && IsWindow(previous)) Invalidate(previous);
    if (window != nullptr) Invalidate(window);
}

// Names compare without regard to case. A built-in class matches any instance, and a null instance
// matches a class of any instance.
bool ClassMatches(const WindowClass& c, LPCWSTR name, HINSTANCE instance)
{
    if (!qv::EqualsNoCase(c.name, name)) return false;
    return c.builtIn || instance == nullptr || c.instance == instance;
}

// Takes no lock itself: the caller must hold gTableLock, or two threads could get the same handle.
HWND NewHandle()
{
    HWND handle = reinterpret_cast<HWND>(gNextHandle);
    gNextHandle += 4;
    return handle;
}

// Takes the window out of its parent's children (or the top-level list) and then out of the table,
// in one hold of the lock, so no lookup finds it half removed. The caller's shared_ptr keeps the
// object itself valid afterwards.
void Unlink(const std::shared_ptr<Window>& window)
{
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    if (window->parent != nullptr) {
        auto parent = gWindows.find(window->parent);
        if (parent != gWindows.end()) {
            auto& siblings = parent->second->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), window->handle), siblings.end());
        }
    } else {
        gTopLevel.erase(std::remove(gTopLevel.begin(), gTopLevel.end(), window->handle), gTopLevel.end());
    }
    gWindows.erase(window->handle);
    // Raised only after the erase and still under the lock. From here on each thread's remembered
    // lookups count as stale, also those of windows that are still there.
    gTableVersion.fetch_add(1, std::memory_order_release);
}

}  // namespace

// Looks first among the thread's four remembered windows, without the lock, and then in the table.
// It leaves the last error alone, which suits internal checks; Find is the variant that reports a
// bad handle. A miss is not remembered.
std::shared_ptr<Window> FindQuiet(HWND window)
{
    const uint64_t version = gTableVersion.load(std::memory_order_acquire);
    for (const RecentWindow& recent : tRecent) {
        if (recent.handle != window || recent.version != version) continue;
        if (auto found = recent.window.lock()) return found;
    }
    std::shared_ptr<Window> found;
    uint64_t seen = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(gTableLock);
        // Read under the same hold as the lookup, so version and window belong together. Read
        // after the lock was released, it could already include the removal of this very window
        // and make a stale entry look current.
        seen = gTableVersion.load(std::memory_order_relaxed);
        auto it = gWindows.find(window);
        if (it == gWindows.end()) return nullptr;
        found = it->second;
    }
    // The slots are overwritten in turn: 0, 1, 2, 3, then 0 again.
    tRecent[tNextRecent++ % tRecent.size()] = {seen, window, found};
    return found;
}

// Returns a copy, so a caller can walk the list and send messages or destroy children without
// holding the lock. A handle in the copy may have died by the time it is reached.
std::vector<HWND> ChildrenOf(const Window& window)
{
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    return window.children;
}

RECT RectOf(const Window& window)
{
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    return window.rect;
}

void SetRectOf(Window& window, const RECT& rect)
{
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    window.rect = rect;
}

std::u16string WindowTextOf(const Window& window)
{
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    return window.text;
}

HWND FindChildWithId(const Window& parent, int id)
{
    // One hold of the table for all the children: a dialog asks for its items often.
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    // Only direct children are searched, in their sibling order. If two share an id, the first one
    // is returned.
    for (HWND c : parent.children) {
        auto child = gWindows.find(c);
        if (child != gWindows.end() && static_cast<int>(child->second->id) == id) return c;
    }
    return nullptr;
}

std::shared_ptr<Window> Find(HWND window)
{
    std::shared_ptr<Window> found = FindQuiet(window);
    if (!found) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return found;
}

std::vector<HWND> TopLevelWindows()
{
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    return gTopLevel;
}

// Appends, so a built-in class stays behind the ones a program registers. It does not call
// EnsureBuiltInClasses, which must not be entered again while its call_once is still running.
void AddBuiltInClass(const std::shared_ptr<WindowClass>& windowClass)
{
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    gClasses.push_back(windowClass);
}

void EnsureBuiltInClasses()
{
    // Both callers here come in before they take gTableLock. Registration takes that lock through
    // AddBuiltInClass, so a thread waiting here with the lock held could block the thread that is
    // registering.
    static std::once_flag once;
    std::call_once(once, RegisterControlClasses);
}

std::shared_ptr<WindowClass> FindClass(LPCWSTR name, HINSTANCE instance)
{
    EnsureBuiltInClasses();
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    for (const auto& c : gClasses) {
        if (ClassMatches(*c, name, instance)) return c;
    }
    return nullptr;
}

namespace {

// Whether a message to a built-in control may change how it looks; questions never do.
bool Repaints(const Window& window, UINT message)
{
    // Classes of the program and the dialog class are left out: CallProc never invalidates them of
    // its own accord.
    if (!window.windowClass->builtIn || window.windowClass->name == u"#32770") return false;
    // Anything not listed counts as a change, so a new query message missing here invalidates the
    // control each time it passes through CallProc.
    switch (message) {
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_GETFONT:
    case WM_GETDLGCODE:
    case WM_NOTIFY:
    case WM_COMMAND:
    case WM_MOUSEMOVE:
    case BM_GETCHECK:
    case BM_GETSTATE:
    case EM_GETSEL:
    case EM_GETLIMITTEXT:
    case CB_GETCOUNT:
    case CB_GETCURSEL:
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN:
    case CB_GETITEMDATA:
    case CB_FINDSTRINGEXACT:
    case LB_GETCOUNT:
    case LB_GETCURSEL:
    case LB_GETTEXT:
    case LB_GETTEXTLEN:
    case LB_GETITEMDATA:
    case LB_FINDSTRINGEXACT:
    case TCM_GETITEMCOUNT:
    case TCM_GETCURSEL:
    case TCM_GETITEMW:
    case TCM_GETITEMRECT:
    case LVM_GETITEMCOUNT:
    case LVM_GETITEMSTATE:
    case LVM_GETITEMTEXTW:
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return false;
    default: return true;
    }
}

}  // namespace

// Runs the window's procedure and then, for a built-in control, asks for a redraw if the message
// may have changed its looks. The caller's shared_ptr keeps the Window valid even when the
// procedure destroys it, so the handle can still be read afterwards.
LRESULT CallProc(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc = window->proc;
    const HandlingMark handling;
    LRESULT result = proc != nullptr ? proc(window->handle, message, wParam, lParam) : 0;
    if (DisplayActive() && Repaints(*window, message)) Invalidate(window->handle);
    return result;
}

// Clears the foreground only if it is still this window. If another window has taken over in the
// meantime, the exchange fails and that one stays.
void LostForeground(HWND window)
{
    HWND expected = window;
    if (gForeground.compare_exchange_strong(expected, nullptr)) Invalidate(window);
}

// Puts the focus back where it was when a top-level window becomes active again. Nothing happens
// if the window is disabled or the focus is already in it. The remembered control is used only if
// it is still inside, visible and enabled; otherwise the window gets WM_SETFOCUS itself, without
// tFocus being changed.
void GiveFocusBack(HWND top)
{
    const HWND focus = GetFocus();
    auto w = FindQuiet(top);
    if (!w || w->parent != nullptr || !IsWindowEnabled(top) || focus == top || IsDescendant(top, focus)) return;
    const HWND last = w->lastFocus;
    if (last != nullptr && IsDescendant(top, last) && IsWindowVisible(last) && IsWindowEnabled(last))
        SetFocus(last);
    else if (IsWindowVisible(top))
        SendMessageW(top, WM_SETFOCUS, 0, 0);
}

// Walks up through the parents, so a window is not its own descendant and an owned window does not
// count as inside its owner. A null or dead handle gives false.
bool IsDescendant(HWND ancestor, HWND window)
{
    for (auto w = FindQuiet(window); w && w->parent != nullptr; w = FindQuiet(w->parent)) {
        if (w->parent == ancestor) return true;
    }
    return false;
}

std::u16string ClassNameOf(HWND window)
{
    auto w = FindQuiet(window);
    return w ? w->windowClass->name : std::u16string();
}

// Sends WM_COMMAND the way controls do, with the id in the low word and the code in the high word:
// id 2 with code 1 arrives as 0x00010002. The id is cut to 16 bits. A window without a parent
// notifies nobody.
void NotifyParent(HWND control, WORD code)
{
    auto w = FindQuiet(control);
    if (!w || w->parent == nullptr) return;
    SendMessageW(w->parent, WM_COMMAND, MAKELONG(static_cast<WORD>(w->id), code), reinterpret_cast<LPARAM>(control));
}

}  // namespace qvui

using namespace qvui;

QVAPI ATOM RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr || IS_INTRESOURCE(windowClass->lpszClassName) ||
        windowClass->lpfnWndProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    EnsureBuiltInClasses();
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    for (const auto& c : gClasses) {
        // Only the program's own classes can clash. A built-in name passes, which is what lets a
        // program put its own class in front of it.
        if (!c->builtIn && ClassMatches(*c, windowClass->lpszClassName, windowClass->hInstance)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto c = std::make_shared<WindowClass>();
    c->name = windowClass->lpszClassName;
    c->proc = windowClass->lpfnWndProc;
    c->instance = windowClass->hInstance;
    c->style = windowClass->style;
    c->windowExtra = windowClass->cbWndExtra;
    c->background = windowClass->hbrBackground;
    // Classes registered later are found first, so a program may replace a built-in one.
    gClasses.insert(gClasses.begin(), c);
    return static_cast<ATOM>(0xC000 + gClasses.size());
}

// Built-in classes are not removed. Windows already created keep their class through their own
// shared_ptr, so their name and background stay valid.
QVAPI BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance)
{
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    for (auto it = gClasses.begin(); it != gClasses.end(); ++it) {
        if (!(*it)->builtIn && ClassMatches(**it, className, instance)) {
            gClasses.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
}

QVAPI BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSEXW windowClass)
{
    auto c = FindClass(className, instance);
    if (!c || windowClass == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *windowClass = {};
    windowClass->cbSize = sizeof(WNDCLASSEXW);
    windowClass->style = c->style;
    windowClass->lpfnWndProc = c->proc;
    windowClass->cbWndExtra = c->windowExtra;
    windowClass->hInstance = c->instance;
    windowClass->hbrBackground = c->background;
    // The caller's own pointer goes back, not the stored name, so it is good for as long as the
    // caller's string is.
    windowClass->lpszClassName = className;
    return TRUE;
}

QVAPI int GetClassNameW(HWND window, LPWSTR name, int maxCount)
{
    auto w = Find(window);
    if (!w || name == nullptr || maxCount <= 0) return 0;
    // The count includes the terminating zero: with maxCount 5 the name "Button" comes back as
    // "Butt", and the result is 4.
    lstrcpynW(name, w->windowClass->name.c_str(), maxCount);
    return lstrlenW(name);
}

// Finds the class and checks the parent, fills in the Window, enters it in the table, and only
// then sends WM_NCCREATE and WM_CREATE. Nothing is entered when the class or the parent is bad, so
// those exits have nothing to undo.
QVAPI HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                           int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    if (className == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto windowClass = FindClass(className, instance);
    if (!windowClass) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    const bool child = (style & WS_CHILD) != 0;
    std::shared_ptr<Window> parentWindow;
    // HWND_MESSAGE counts as no parent here, so together with WS_CHILD it is refused.
    if (parent != nullptr && parent != HWND_MESSAGE) {
        parentWindow = Find(parent);
        if (!parentWindow) return nullptr;
    } else if (child) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    EnsureThreadQueue();
    auto w = std::make_shared<Window>();
    w->windowClass = windowClass;
    w->proc = windowClass->proc;
    w->style = style;
    w->exStyle = exStyle;
    w->text = windowName != nullptr && !IS_INTRESOURCE(windowName) ? windowName : u"";
    w->threadId = GetCurrentThreadId();
    qvplat::guard::WindowCreated();
    w->instance = instance;
    // Rounds the bytes up to whole LONG_PTR slots and adds one. With 8-byte slots, 12 bytes give
    // (12 + 7) / 8 + 1 = 3 slots and 0 bytes give 1, so index 0 works even for a class that asked
    // for no extra bytes.
    w->extra.assign((windowClass->windowExtra + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR) + 1, 0);
    // CW_USEDEFAULT in x replaces y as well, and in width it replaces the height too, whatever was
    // passed for them.
    if (x == CW_USEDEFAULT) x = 0, y = 0;
    if (width == CW_USEDEFAULT) width = 400, height = 300;
    w->rect = {x, y, x + width, y + height};
    if (child) {
        w->parent = parent;
        // For a child the menu argument carries its id, the number FindChildWithId and
        // NotifyParent use.
        w->id = reinterpret_cast<LONG_PTR>(menu);
    } else if (parentWindow) {
        // The owner is the root of what was passed, so giving a control as parent makes its
        // top-level window the owner.
        w->owner = GetAncestor(parent, GA_ROOT);
    }
    {
        // The window has to be in the table and in its sibling list before any message goes out,
        // because its procedure will look it up by handle. An up-down with UDS_AUTOBUDDY already
        // asks for its previous sibling in WM_CREATE.
        std::lock_guard<std::recursive_mutex> hold(gTableLock);
        w->handle = NewHandle();
        gWindows[w->handle] = w;
        if (child)
            parentWindow->children.push_back(w->handle);
        else
            gTopLevel.push_back(w->handle);
    }
    // The structure wants height before width and y before x. The procedure sees the sizes after
    // the defaults were filled in.
    CREATESTRUCTW create = {param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                            windowName, className, exStyle};
    HWND handle = w->handle;
    // A zero from WM_NCCREATE refuses the window before WM_CREATE is sent; from WM_CREATE only -1
    // refuses. The error is set after DestroyWindow so that the clean-up cannot overwrite it.
    if (!CallProc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) ||
        CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(handle);
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if (child && parentWindow->font != nullptr) w->font = parentWindow->font;
    // A top-level window made visible at once is the one the person works in, as one shown later.
    if (!child && (style & WS_VISIBLE) && IsWindow(handle)) {
        tActive = handle;
        SetForeground(handle);
    }
    NotifyWindowsChanged();
    return handle;
}

// Takes a window down in a fixed order: owned windows, WM_DESTROY while the children still exist,
// the children, timers, WM_NCDESTROY, and last the table. The handle therefore stays valid for
// both messages, and each child still finds its parent when it unlinks itself.
QVAPI BOOL DestroyWindow(HWND window)
{
    auto w = Find(window);
    if (!w) return FALSE;
    // Only the thread that owns a window may destroy it.
    if (w->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A procedure may call DestroyWindow again from its WM_DESTROY, or through an owner or parent.
    // That inner call reports success and leaves the work to the outer one.
    if (w->destroying) return TRUE;
    w->destroying = true;
    if (w->parent != nullptr)
        Invalidate(window);
    else
        DisplayDestroyed(window);
    // Owned top-level windows go first, as Windows does.
    for (HWND other : TopLevelWindows()) {
        auto o = FindQuiet(other);
        // The list is a copy, and destroying one owned window may take others with it, so each
        // handle is looked up afresh.
        if (o && o->owner == window) DestroyWindow(other);
    }
    // Done while the parents can still be followed, since IsDescendant needs them in the table. No
    // WM_KILLFOCUS is sent for a focus lost this way.
    if (tFocus == window || IsDescendant(window, tFocus)) tFocus = nullptr;
    if (tActive == window) tActive = nullptr;
    HWND foreground = window;
    gForeground.compare_exchange_strong(foreground, nullptr);
    CallProc(w, WM_DESTROY, 0, 0);
    for (HWND c : ChildrenOf(*w)) DestroyWindow(c);
    KillTimersOf(window);
    CallProc(w, WM_NCDESTROY, 0, 0);
    Unlink(w);
    NotifyWindowsChanged();
    return TRUE;
}

QVAPI BOOL IsWindow(HWND window) { return FindQuiet(window) != nullptr; }

QVAPI BOOL IsWindowEnabled(HWND window)
{
    auto w = Find(window);
    return w && (w->style & WS_DISABLED) == 0;
}

QVAPI BOOL IsWindowVisible(HWND window)
{
    // A window is visible only if it and every parent above it have WS_VISIBLE. The owner of a
    // top-level window plays no part.
    for (auto w = Find(window); w; w = w->parent ? FindQuiet(w->parent) : nullptr) {
        if ((w->style & WS_VISIBLE) == 0) return FALSE;
        if (w->parent == nullptr) return TRUE;
    }
    return FALSE;
}

// Changes of another thread's window run on that thread, as the window's procedure sees them.
template <typename Call>
bool OnOwner(const std::shared_ptr<Window>& w, BOOL* result, Call call)
{
    // False means the caller is already on the owning thread and must do the work itself. True
    // means the call was handed over and *result holds the answer to return.
    if (w->threadId == GetCurrentThreadId()) return false;
    *result = FALSE;
    // The lambda refers to variables on this stack, so it relies on RunOnWindowThread not
    // returning before the call is over. If the call is not run, *result stays FALSE.
    RunOnWindowThread(w->handle, [&] { *result = call(); });
    return true;
}

QVAPI BOOL EnableWindow(HWND window, BOOL enable)
{
    auto w = Find(window);
    if (!w) return FALSE;
    BOOL result;
    if (OnOwner(w, &result, [&] { return EnableWindow(window, enable); })) return result;
    const BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
    // Both TRUE means a disabled window is being enabled, both FALSE an enabled one disabled.
    // Otherwise the state is already as wanted and no WM_ENABLE goes out.
    if (enable == wasDisabled) {
        w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
        // A disabled window can't keep the focus, in itself or in a control inside it. It is
        // simply dropped, without WM_KILLFOCUS.
        if (!enable && (tFocus == window || IsDescendant(window, tFocus))) tFocus = nullptr;
        CallProc(w, WM_ENABLE, enable, 0);
        Invalidate(window);
        if (w->parent == nullptr) DisplayEnabled(window, enable != FALSE);
    }
    return wasDisabled;
}

QVAPI BOOL ShowWindow(HWND window, int command)
{
    auto w = Find(window);
    if (!w) return FALSE;
    BOOL result;
    if (OnOwner(w, &result, [&] { return ShowWindow(window, command); })) return result;
    const BOOL wasVisible = (w->style & WS_VISIBLE) != 0;
    const bool show = command != SW_HIDE;
    if (command == SW_MINIMIZE && w->parent == nullptr) DisplayMinimize(window);
    // Restoring a shown window brings it back from its icon and up to the top.
    if (command == SW_RESTORE && wasVisible && w->parent == nullptr) DisplayShow(window, true);
    // Every command but SW_HIDE counts as showing. The style changes before WM_SHOWWINDOW is sent,
    // so a handler that asks IsWindowVisible sees the new state.
    if (show != static_cast<bool>(wasVisible)) {
        w->style = show ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
        CallProc(w, WM_SHOWWINDOW, show, 0);
        // SW_SHOWNA shows the window without making it active or foreground.
        if (show && w->parent == nullptr && command != SW_SHOWNA) {
            tActive = window;
            SetForeground(window);
        }
        if (w->parent == nullptr)
            DisplayShow(window, show);
        else
            Invalidate(window);
        NotifyWindowsChanged();
    }
    return wasVisible;
}

QVAPI BOOL UpdateWindow(HWND window)
{
    if (!IsWindow(window)) return FALSE;
    DisplayIdle();
    return TRUE;
}

// Moves the focus within the calling thread and returns the window that had it. A window of
// another thread is refused, and setting the focus where it already is sends nothing. A null
// window clears it without a message.
QVAPI HWND SetFocus(HWND window)
{
    HWND previous = tFocus;
    if (window != nullptr) {
        auto w = Find(window);
        if (!w || w->threadId != GetCurrentThreadId()) return nullptr;
        if (previous == window) return previous;
        if (previous != nullptr && IsWindow(previous)) {
            SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
            Invalidate(previous);
        }
        // Changed between the two messages: during WM_KILLFOCUS GetFocus still gives the old
        // window, during WM_SETFOCUS the new one.
        tFocus = window;
        Invalidate(window);
        const HWND top = GetAncestor(window, GA_ROOT);
        // Remembered in the top-level window so that GiveFocusBack can return to this control. The
        // top-level window itself is not recorded as its own last focus.
        if (auto t = FindQuiet(top); t && top != window) t->lastFocus = window;
        SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
        // A WM_SETFOCUS handler may pass the focus on, and then the inner SetFocus has already
        // dealt with the default frame for the final window.
        if (tFocus == window) MoveDefaultFrame(window);
    } else {
        tFocus = nullptr;
    }
    return previous;
}

QVAPI HWND GetFocus(void) { return IsWindow(tFocus) ? tFocus : nullptr; }
QVAPI HWND GetActiveWindow(void) { return IsWindow(tActive) ? tActive : nullptr; }

// Given a child, it activates the child's top-level window. The foreground is set first, then the
// focus goes back to the control that last had it. A dead handle changes nothing.
QVAPI HWND SetActiveWindow(HWND window)
{
    HWND previous = GetActiveWindow();
    if (IsWindow(window)) {
        tActive = GetAncestor(window, GA_ROOT);
        SetForeground(tActive);
        GiveFocusBack(tActive);
    }
    return previous;
}

QVAPI BOOL SetForegroundWindow(HWND window)
{
    SetActiveWindow(window);
    return IsWindow(window);
}

QVAPI HWND GetForegroundWindow(void)
{
    const HWND foreground = gForeground.load();
    return IsWindow(foreground) ? foreground : nullptr;
}

QVAPI HWND GetParent(HWND window)
{
    auto w = Find(window);
    if (!w) return nullptr;
    // As on Windows, a top-level window answers with its owner, so this is not always a window
    // that IsDescendant would call an ancestor.
    return w->parent != nullptr ? w->parent : w->owner;
}

QVAPI HWND GetAncestor(HWND window, UINT flags)
{
    auto w = Find(window);
    if (!w) return nullptr;
    if (flags == GA_PARENT) return w->parent;
    while (w->parent != nullptr) w = FindQuiet(w->parent);
    return w->handle;
}

QVAPI HWND GetWindow(HWND window, UINT command)
{
    auto w = Find(window);
    if (!w) return nullptr;
    if (command == GW_CHILD) {
        const std::vector<HWND> children = ChildrenOf(*w);
        return children.empty() ? nullptr : children.front();
    }
    if (command == GW_OWNER) return w->owner;
    std::vector<HWND> siblings;
    if (w->parent != nullptr) {
        auto p = FindQuiet(w->parent);
        if (p) siblings = ChildrenOf(*p);
    } else {
        siblings = TopLevelWindows();
    }
    // Neighbours are taken from a copy of the sibling list, so "previous" means earlier in that
    // list: for children, the tab order SetWindowPos can change. At either end the answer is null.
    auto at = std::find(siblings.begin(), siblings.end(), window);
    switch (command) {
    case GW_HWNDFIRST: return siblings.empty() ? nullptr : siblings.front();
    case GW_HWNDLAST: return siblings.empty() ? nullptr : siblings.back();
    case GW_HWNDNEXT: return at == siblings.end() || at + 1 == siblings.end() ? nullptr : *(at + 1);
    case GW_HWNDPREV: return at == siblings.begin() || at == siblings.end() ? nullptr : *(at - 1);
    default: return nullptr;
    }
}

QVAPI HWND GetDesktopWindow(void) { return nullptr; }

QVAPI BOOL IsChild(HWND parent, HWND window) { return IsDescendant(parent, window); }

// Visits the children depth first, each one before its own children, over copies of the lists, so
// the callback may destroy windows as it goes.
QVAPI BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam)
{
    auto w = Find(parent);
    if (!w || proc == nullptr) return FALSE;
    for (HWND c : ChildrenOf(*w)) {
        if (!IsWindow(c)) continue;
        if (!proc(c, lParam)) return FALSE;
        auto child = FindQuiet(c);
        // FALSE from the inner walk can mean that the callback stopped it or that the window is
        // gone. It ends the outer walk only if the child was still there after its own callback
        // and still has children; otherwise its siblings are visited as usual.
        if (!EnumChildWindows(c, proc, lParam) && child && !ChildrenOf(*child).empty()) return FALSE;
    }
    return TRUE;
}

QVAPI BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam)
{
    for (HWND w : TopLevelWindows()) {
        if (IsWindow(w) && !proc(w, lParam)) return FALSE;
    }
    return TRUE;
}

// Looks at top-level windows only, in creation order. A null name matches anything; the class
// compares without regard to case, the title exactly.
QVAPI HWND FindWindowW(LPCWSTR className, LPCWSTR windowName)
{
    for (HWND handle : TopLevelWindows()) {
        auto w = FindQuiet(handle);
        if (!w) continue;
        if (className != nullptr && !qv::EqualsNoCase(w->windowClass->name, className)) continue;
        if (windowName != nullptr && WindowTextOf(*w) != windowName) continue;
        return handle;
    }
    return nullptr;
}

QVAPI DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId)
{
    auto w = Find(window);
    if (processId != nullptr) *processId = w ? GetCurrentProcessId() : 0;
    return w ? w->threadId : 0;
}

QVAPI LONG_PTR GetWindowLongPtrW(HWND window, int index)
{
    auto w = Find(window);
    if (!w) return 0;
    // Another thread may ask (a page's user data) while the window's own thread changes them.
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent != nullptr ? w->parent : w->owner);
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->id;
    default: break;
    }
    // Indexes from 0 up are byte offsets into the extra slots and must fall on a slot's start:
    // with 8-byte slots, 8 is the second one and 4 is refused.
    if (index < 0 || index % static_cast<int>(sizeof(LONG_PTR)) != 0 ||
        static_cast<size_t>(index) / sizeof(LONG_PTR) >= w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return w->extra[index / sizeof(LONG_PTR)];
}

QVAPI LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    auto w = Find(window);
    if (!w) return 0;
    std::lock_guard<std::recursive_mutex> hold(gTableLock);
    // Reading the old value under the same hold makes read and write one step for other threads.
    // For a bad index this call has already set the error.
    LONG_PTR previous = GetWindowLongPtrW(window, index);
    switch (index) {
    // CallProc reads the procedure anew for each message, so a replacement takes effect from the
    // next one, not for the message being handled.
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); return previous;
    case GWLP_HINSTANCE: w->instance = reinterpret_cast<HINSTANCE>(value); return previous;
    case GWL_STYLE: w->style = static_cast<DWORD>(value); return previous;
    case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(value); return previous;
    case GWLP_USERDATA: w->userData = value; return previous;
    case GWLP_ID: w->id = value; return previous;
    case GWLP_HWNDPARENT: return previous;
    default: break;
    }
    if (index < 0 || index % static_cast<int>(sizeof(LONG_PTR)) != 0 ||
        static_cast<size_t>(index) / sizeof(LONG_PTR) >= w->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    w->extra[index / sizeof(LONG_PTR)] = value;
    return previous;
}

QVAPI LONG GetWindowLongW(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }
QVAPI LONG SetWindowLongW(HWND window, int index, LONG value)
{
    return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

QVAPI int GetWindowTextW(HWND window, LPWSTR text, int maxCount)
{
    if (text == nullptr || maxCount <= 0) return 0;
    // Emptied first, so that the caller has a valid string even when the window turns out not to
    // exist.
    text[0] = 0;
    if (!Find(window)) return 0;
    // Goes through the window's procedure, so a control that keeps its own text can answer for
    // itself.
    return static_cast<int>(SendMessageW(window, WM_GETTEXT, maxCount, reinterpret_cast<LPARAM>(text)));
}

QVAPI int GetWindowTextLengthW(HWND window)
{
    return Find(window) ? static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

QVAPI BOOL SetWindowTextW(HWND window, LPCWSTR text)
{
    if (!Find(window)) return FALSE;
    return static_cast<BOOL>(SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

QVAPI BOOL GetWindowRect(HWND window, LPRECT rect)
{
    auto w = Find(window);
    if (!w || rect == nullptr) return FALSE;
    *rect = RectOf(*w);
    // A child's rect is relative to its parent, so the parent's place on the screen is added. A
    // top-level rect is on the screen already.
    if (w->parent != nullptr) {
        POINT origin = {0, 0};
        ClientToScreen(w->parent, &origin);
        OffsetRect(rect, origin.x, origin.y);
    }
    return TRUE;
}

QVAPI BOOL GetClientRect(HWND window, LPRECT rect)
{
    auto w = Find(window);
    if (!w || rect == nullptr) return FALSE;
    const RECT place = RectOf(*w);
    *rect = {0, 0, place.right - place.left, place.bottom - place.top};
    return TRUE;
}

QVAPI BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    auto w = Find(window);
    if (!w) return FALSE;
    BOOL result;
    if (OnOwner(w, &result, [&] { return MoveWindow(window, x, y, width, height, repaint); })) return result;
    // A child is invalidated both before and after the move, so that the place it leaves is
    // redrawn as well as the one it takes.
    if (w->parent != nullptr) Invalidate(window);
    SetRectOf(*w, {x, y, x + width, y + height});
    CallProc(w, WM_SIZE, 0, MAKELONG(width, height));
    if (w->parent != nullptr)
        Invalidate(window);
    else
        DisplayMoved(window);
    return TRUE;
}

QVAPI BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    auto w = Find(window);
    if (!w) return FALSE;
    // A child's place among its siblings is its place in the dialog's tab order: HWND_TOP puts it
    // first, a sibling's handle right after that sibling.
    if (!(flags & SWP_NOZORDER) && w->parent != nullptr) {
        std::lock_guard<std::recursive_mutex> hold(gTableLock);
        auto parent = gWindows.find(w->parent);
        // The window's own list only gives the reference something to refer to when the parent is
        // gone. The condition below then keeps it from being changed.
        auto& siblings = parent != gWindows.end() ? parent->second->children : w->children;
        const auto after = std::find(siblings.begin(), siblings.end(), insertAfter);
        if (parent != gWindows.end() && insertAfter != window && (insertAfter == HWND_TOP || after != siblings.end())) {
            siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
            // The erase made earlier iterators invalid, so the sibling is searched for again.
            // Moving A after C in A, B, C first leaves B, C and then gives B, C, A.
            const auto at = insertAfter == HWND_TOP ? siblings.begin()
                                                    : std::find(siblings.begin(), siblings.end(), insertAfter) + 1;
            siblings.insert(at, window);
            Invalidate(window);
        }
    }
    RECT r = w->rect;
    // Moving keeps the size: {10, 10, 60, 30} moved to x = 20, y = 10 becomes {20, 10, 70, 30}.
    // The size is applied afterwards, from the new corner.
    if ((flags & SWP_NOMOVE) == 0) OffsetRect(&r, x - r.left, y - r.top);
    if ((flags & SWP_NOSIZE) == 0) r.right = r.left + cx, r.bottom = r.top + cy;
    if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
        MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    // SW_SHOWNA is used so that showing a window this way does not take the foreground.
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    return TRUE;
}

QVAPI BOOL ClientToScreen(HWND window, LPPOINT point)
{
    // Adds up the positions of the window and every parent: (8, 3) in a child at (60, 0) of a
    // window at (100, 100) becomes (168, 103).
    for (auto w = Find(window); w; w = w->parent ? FindQuiet(w->parent) : nullptr) {
        const RECT place = RectOf(*w);
        point->x += place.left;
        point->y += place.top;
    }
    return point != nullptr;
}

QVAPI BOOL ScreenToClient(HWND window, LPPOINT point)
{
    POINT origin = {0, 0};
    if (!ClientToScreen(window, &origin)) return FALSE;
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

QVAPI int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count)
{
    POINT a = {0, 0}, b = {0, 0};
    if (from != nullptr) ClientToScreen(from, &a);
    if (to != nullptr) ClientToScreen(to, &b);
    for (UINT i = 0; i < count; ++i) points[i].x += a.x - b.x, points[i].y += a.y - b.y;
    // Null for either window stands for the screen, whose origin is 0, 0. The result packs the
    // shift applied to each point, x in the low word and y in the high word.
    return MAKELONG(a.x - b.x, a.y - b.y);
}

QVAPI BOOL InvalidateRect(HWND window, const RECT* rect, BOOL)
{
    if (window != nullptr) Invalidate(window, rect);
    return window == nullptr || IsWindow(window);
}

QVAPI LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Calls the procedure directly on the current thread, without the redraw that CallProc adds.
    return proc != nullptr ? proc(window, message, wParam, lParam) : 0;
}

QVAPI LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = FindQuiet(window);
    if (!w) return 0;
    LRESULT input = 0;
    // Built-in controls offer the message to ControlInput first; what it handles does not reach
    // the cases below. Windows of the program's own classes skip this.
    if (w->windowClass->builtIn && ControlInput(window, message, wParam, lParam, &input)) return input;
    switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: {
        // The copy is made before the lock is taken, and after the swap the old text is freed once
        // the lock is released, so other threads wait only for the swap.
        std::u16string text = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        {
            std::lock_guard<std::recursive_mutex> hold(gTableLock);
            w->text.swap(text);
        }
        if (w->parent == nullptr) DisplayCaption(window);
        return TRUE;
    }
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        if (out == nullptr || wParam == 0) return 0;
        lstrcpynW(out, w->text.c_str(), static_cast<int>(wParam));
        return lstrlenW(out);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_SETFONT: w->font = reinterpret_cast<HFONT>(wParam); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_PAINT: {
        // A window that does not paint still has its background erased.
        PAINTSTRUCT paint;
        if (BeginPaint(window, &paint) != nullptr) EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND: {
        if (w->windowClass == nullptr || w->windowClass->background == nullptr) return 0;
        RECT client = {};
        GetClientRect(window, &client);
        return FillRect(reinterpret_cast<HDC>(wParam), &client, w->windowClass->background) != 0;
    }
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the window the key was typed in, whichever of its controls has the focus.
        if (wParam == VK_F4) PostMessageW(GetAncestor(window, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are not part of it, so they are masked off: 0xF063
        // still counts as SC_CLOSE, 0xF060.
        if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(window, WM_CLOSE, 0, 0);
        if ((wParam & 0xFFF0) == SC_MINIMIZE && w->parent == nullptr) ShowWindow(window, SW_MINIMIZE);
        return 0;
    case WM_HELP:
    case WM_CONTEXTMENU:
        // Help travels up to the first window that answers it.
        if (w->parent != nullptr) return SendMessageW(w->parent, message, wParam, lParam);
        return 0;
    case WM_NOTIFY: return 0;
    default: return 0;
    }
}

QVAPI BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom)
{
    if (rect == nullptr) return FALSE;
    *rect = {left, top, right, bottom};
    return TRUE;
}

QVAPI BOOL OffsetRect(LPRECT rect, int dx, int dy)
{
    if (rect == nullptr) return FALSE;
    rect->left += dx, rect->right += dx, rect->top += dy, rect->bottom += dy;
    return TRUE;
}

QVAPI BOOL PtInRect(const RECT* rect, POINT p)
{
    // Left and top edges belong to the rectangle, right and bottom do not: in 0 to 16, x = 15 is
    // inside and 16 is outside.
    return rect != nullptr && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}

QVAPI BOOL IsRectEmpty(const RECT* rect)
{
    return rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top;
}

QVAPI int GetSystemMetrics(int index)
{
    // The screen of the display the windows go to; without one, a common desktop's.
    const SIZE screen = DisplayScreenSize();
    switch (index) {
    case SM_CXSCREEN: return screen.cx > 0 ? screen.cx : 1920;
    case SM_CYSCREEN: return screen.cy > 0 ? screen.cy : 1080;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
    }
}
