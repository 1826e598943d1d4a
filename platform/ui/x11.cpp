// The X11 display: every shown top-level window becomes an X window holding exactly the picture
// a snapshot of it draws (frame and caption bar included, so the window manager is asked not to
// decorate it), and the display's mouse and keyboard events become the messages of the window's
// thread.
//
// Xlib, not xcb: the keyboard goes through the X input method (XIM, Xutf8LookupString), which
// only Xlib offers. One thread of ours makes every Xlib call, so Xlib's threading is never in
// play: the windows' threads hand it commands (create, map, put pixels) and it posts them the
// events. It sleeps in poll() on the connection and its wake-up descriptor, so an idle program
// takes no CPU; a window's thread sleeps in its queue as it always does.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "display.h"
#include "image.h"
#include "paint.h"
#include "qvui.h"
#include "qvwstr.h"
#include "shellapi.h"
#include "ui.h"

// After our own headers: Xlib's macros (FillSolid, None, Bool ...) would bend their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include "qvutf16.h"
#include "qvplat/threadown.h"

namespace qvui {
namespace {

enum InputKind : unsigned { kWake, kPress, kRelease, kMotion, kKeyDown, kKeyUp, kClose, kFocusIn, kPlaced, kFocusOut };

// ---- the display thread's side ------------------------------------------------------------------
struct XTop {
    ::Window xid = 0;
    int width = 0, height = 0;
    std::shared_ptr<std::vector<uint32_t>> picture;  // the last picture put, as X pixels
    XIC ic = nullptr;
    bool mapped = false;
    bool popup = false;  // a drop-down list: it takes the pointer, never the keyboard
    // How wide the caption bar's boxes are at its right end, and where the pointer took the
    // window when it is being dragged by its caption bar.
    int boxesWidth = 0;
    bool dragging = false;
    int grabX = 0, grabY = 0;
    bool enabled = true;  // false while a modal window keeps it from input
};

struct DisplayState {
    Display* display = nullptr;
    int wakeFd = -1;
    std::mutex lock;  // guards `commands`
    std::deque<std::function<void()>> commands;
    // Display thread only.
    std::map<HWND, XTop> tops;
    std::map<::Window, HWND> byXid;
    XIM im = nullptr;
    GC gc = nullptr;
    Atom deleteWindow = 0, protocols = 0, netWmName = 0, utf8 = 0, motifHints = 0, windowType = 0, typeDialog = 0,
         typeNormal = 0, netWmState = 0, stateModal = 0, netWmPid = 0;
    // Icons in the notification area, by their X window.
    struct TrayIcon {
        HWND window = nullptr;
        UINT id = 0, callback = 0;
        int width = 0, height = 0;
        std::shared_ptr<std::vector<uint32_t>> pixels;
        Time lastPress = 0;
    };
    std::map<::Window, TrayIcon> trayIcons;
    bool trayMissingSaid = false;
    // The pointer the process's windows show while it is busy (0 until first needed).
    Cursor waitPointer = 0;
    bool busy = false;
    Atom trayOpcode = 0, xembedInfo = 0;
    // The CLIPBOARD selection: what we offer while we own it, and the paste being read from
    // another client, through an unmapped window of ours. Each paste asks for the text into a
    // property of its own (from a few taken in turn) with the time of the input that made it, so
    // that an answer to a paste given up on is told from the answer to the next one. A text sent
    // in pieces (INCR) is followed to its end, whether or not anyone still waits for it.
    ::Window clipboardWindow = 0;
    Atom clipboard = 0, targets = 0, incr = 0;
    std::vector<Atom> pasteProperties;
    size_t nextPasteProperty = 0;
    Time lastInputTime = CurrentTime;
    bool owning = false;
    std::string offered;  // UTF-8
    std::shared_ptr<struct PasteRequest> paste;
    std::map<Atom, std::shared_ptr<struct PasteRequest>> transfers;  // INCR transfers, by property
    // Key texts waiting for their window's thread, by serial.
    std::mutex textLock;
    std::map<unsigned, std::u16string> keyTexts;
    unsigned nextSerial = 1;
};

// A window's thread waiting for the text another client holds on the clipboard.
struct PasteRequest {
    // The display thread's own.
    Atom property = 0;
    Time time = CurrentTime;
    std::string pieces;  // an INCR transfer's bytes so far
    Atom pieceType = 0;
    // The window's thread waits on these.
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    std::u16string text;
    void Answer(std::u16string given)
    {
        std::lock_guard<std::mutex> hold(lock);
        text = std::move(given);
        done = true;
        answered.notify_all();
    }
};

// Lives as long as the process: its thread runs until the process ends.
DisplayState* gState = nullptr;
std::atomic<bool> gActive{false};

void Wake()
{
    const uint64_t one = 1;
    if (write(gState->wakeFd, &one, sizeof one) < 0) return;
}

void Command(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> hold(gState->lock);
        gState->commands.push_back(std::move(call));
    }
    Wake();
}

void PostInput(HWND window, unsigned kind, int x, int y, unsigned state, unsigned detail, Time time,
               unsigned serial = 0)
{
    const WPARAM wParam = static_cast<WPARAM>(kind) | (static_cast<WPARAM>(serial & 0xFFFFFF) << 8) |
                          (static_cast<WPARAM>(time & 0xFFFFFFFF) << 32);
    const LPARAM lParam = static_cast<LPARAM>(static_cast<uint64_t>(static_cast<uint16_t>(x)) |
                                              (static_cast<uint64_t>(static_cast<uint16_t>(y)) << 16) |
                                              (static_cast<uint64_t>(state & 0xFFFF) << 32) |
                                              (static_cast<uint64_t>(detail & 0xFFFF) << 48));
    PostMessageW(window, kDisplayInput, wParam, lParam);
}

UINT VirtualKey(KeySym sym)
{
    if (sym >= XK_a && sym <= XK_z) return static_cast<UINT>(sym - XK_a + 'A');
    if (sym >= XK_A && sym <= XK_Z) return static_cast<UINT>(sym - XK_A + 'A');
    if (sym >= XK_0 && sym <= XK_9) return static_cast<UINT>(sym - XK_0 + '0');
    if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<UINT>(sym - XK_KP_0 + 0x60);
    if (sym >= XK_F1 && sym <= XK_F12) return static_cast<UINT>(sym - XK_F1 + VK_F1);
    switch (sym) {
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_Tab:
    case XK_ISO_Left_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    case XK_Delete:
    case XK_KP_Delete: return VK_DELETE;
    case XK_space: return VK_SPACE;
    case XK_Left:
    case XK_KP_Left: return VK_LEFT;
    case XK_Right:
    case XK_KP_Right: return VK_RIGHT;
    case XK_Up:
    case XK_KP_Up: return VK_UP;
    case XK_Down:
    case XK_KP_Down: return VK_DOWN;
    case XK_Home:
    case XK_KP_Home: return VK_HOME;
    case XK_End:
    case XK_KP_End: return VK_END;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L: return VK_MENU;
    default: return 0;
    }
}

// What a key press types: through the input method when there is one, else the key's own symbol.
std::u16string KeyText(XKeyEvent* key, XIC ic, KeySym* sym)
{
    char buffer[256] = {};
    int length = 0;
    *sym = NoSymbol;
    if (ic != nullptr) {
        Status status = 0;
        length = Xutf8LookupString(ic, key, buffer, sizeof buffer - 1, sym, &status);
        if (status == XBufferOverflow || status == XLookupNone) length = 0;
        if (status == XLookupChars) *sym = NoSymbol;
        buffer[std::max(length, 0)] = 0;
        return qv::Utf16FromUtf8(std::string(buffer, static_cast<size_t>(std::max(length, 0))));
    }
    length = XLookupString(key, buffer, sizeof buffer - 1, sym, nullptr);
    std::u16string text;
    // XLookupString answers in Latin-1; symbols beyond it carry their Unicode value.
    if ((*sym & 0xFF000000) == 0x01000000) return std::u16string(1, static_cast<char16_t>(*sym & 0xFFFF));
    for (int i = 0; i < length; ++i) text += static_cast<char16_t>(static_cast<unsigned char>(buffer[i]));
    return text;
}

void PutTrayIcon(::Window xid, const DisplayState::TrayIcon& icon)
{
    DisplayState& s = *gState;
    XImage* image = XCreateImage(s.display, DefaultVisual(s.display, DefaultScreen(s.display)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(icon.pixels->data()), static_cast<unsigned>(icon.width),
                                 static_cast<unsigned>(icon.height), 32, 0);
    if (image == nullptr) return;
    XPutImage(s.display, xid, s.gc, image, 0, 0, 0, 0, static_cast<unsigned>(icon.width), static_cast<unsigned>(icon.height));
    image->data = nullptr;
    XDestroyImage(image);
}

// A click on a tray icon reaches its window as the icon's callback message, as the shell sends it.
void TrayEvent(XEvent& event, DisplayState::TrayIcon& icon)
{
    if (event.type == Expose && event.xexpose.count == 0) PutTrayIcon(event.xany.window, icon);
    if (event.type != ButtonPress && event.type != ButtonRelease) return;
    const unsigned button = event.xbutton.button;
    if (button != 1 && button != 3) return;
    UINT mouse = 0;
    if (event.type == ButtonPress) {
        const bool twice = button == 1 && event.xbutton.time - icon.lastPress < 500;
        icon.lastPress = twice ? 0 : event.xbutton.time;
        mouse = button == 1 ? (twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_RBUTTONDOWN;
    } else {
        mouse = button == 1 ? WM_LBUTTONUP : WM_RBUTTONUP;
    }
    PostMessageW(icon.window, icon.callback, icon.id, mouse);
}

// Another client asks for the clipboard we own: its text as UTF8_STRING, or the list of the
// forms we give (TARGETS); anything else is refused. Text too long for one request is refused
// too, rather than sent in pieces.
void AnswerSelectionRequest(const XSelectionRequestEvent& request)
{
    DisplayState& s = *gState;
    XEvent reply = {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property != None ? request.property : request.target;
    const size_t most = static_cast<size_t>(std::max(XExtendedMaxRequestSize(s.display), XMaxRequestSize(s.display))) * 4 - 64;
    if (request.selection == s.clipboard && s.owning) {
        if (request.target == s.targets) {
            const Atom forms[2] = {s.targets, s.utf8};
            XChangeProperty(s.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(forms), 2);
            reply.xselection.property = property;
        } else if (request.target == s.utf8 && s.offered.size() <= most) {
            XChangeProperty(s.display, request.requestor, property, s.utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(s.offered.data()), static_cast<int>(s.offered.size()));
            reply.xselection.property = property;
        }
    }
    XSendEvent(s.display, request.requestor, False, NoEventMask, &reply);
}

// The most a paste takes in: more is refused rather than held.
constexpr size_t kMostPasted = 16 * 1024 * 1024;

std::u16string PastedText(Atom type, const std::string& bytes)
{
    DisplayState& s = *gState;
    if (type == s.utf8) return qv::Utf16FromUtf8(bytes);
    std::u16string text;
    if (type == XA_STRING)
        for (unsigned char c : bytes) text += static_cast<char16_t>(c);
    return text;
}

// Takes a property of our window off it whole: its type, format and bytes. False without one.
bool TakeProperty(Atom property, Atom* type, int* format, std::string* bytes)
{
    DisplayState& s = *gState;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(s.display, s.clipboardWindow, property, 0, static_cast<long>(kMostPasted / 4 + 1), True,
                           AnyPropertyType, type, format, &items, &after, &data) != Success)
        return false;
    if (data == nullptr) return *type != 0;
    const size_t unit = *format == 32 ? sizeof(long) : static_cast<size_t>(*format / 8);
    bytes->assign(reinterpret_cast<char*>(data), items * unit);
    XFree(data);
    // A property too large to take at once is refused: what is left of it goes with it.
    if (after != 0) {
        XDeleteProperty(s.display, s.clipboardWindow, property);
        bytes->clear();
        *type = 0;
    }
    return true;
}

// The owner's answer to a paste: the text it put on our window, in UTF-8 (or Latin-1 as STRING),
// or the start of a text in pieces (INCR); nothing when it refused. An answer to a paste given up
// on (its property is not the current paste's, or a refusal with another time) is dropped.
void TakePastedText(const XSelectionEvent& notify)
{
    DisplayState& s = *gState;
    const std::shared_ptr<PasteRequest> request = s.paste;
    const bool current = request && (notify.property != None ? notify.property == request->property
                                                              : notify.time == request->time);
    if (!current) {
        // A late answer: its text goes, so that nothing of it is left for a later paste.
        if (notify.property != None && !s.transfers.count(notify.property)) {
            Atom type = 0;
            int format = 0;
            std::string ignored;
            TakeProperty(notify.property, &type, &format, &ignored);
            // A late text in pieces is followed to its end and thrown away.
            if (type == s.incr) s.transfers[notify.property] = std::make_shared<PasteRequest>();
        }
        return;
    }
    s.paste.reset();
    Atom type = 0;
    int format = 0;
    std::string bytes;
    if (notify.property == None || !TakeProperty(notify.property, &type, &format, &bytes)) {
        request->Answer(u"");
        return;
    }
    if (type == s.incr) {
        // Taking the property off asked the owner for the first piece.
        s.transfers[notify.property] = request;
        return;
    }
    request->Answer(PastedText(type, bytes));
}

// A piece of a text sent in pieces: appended, and the property taken off for the next; an empty
// piece ends the text.
void TakePiece(const XPropertyEvent& event)
{
    DisplayState& s = *gState;
    if (event.state != PropertyNewValue) return;
    auto found = s.transfers.find(event.atom);
    if (found == s.transfers.end()) return;
    const std::shared_ptr<PasteRequest> request = found->second;
    Atom type = 0;
    int format = 0;
    std::string bytes;
    if (!TakeProperty(event.atom, &type, &format, &bytes) || type == 0 || request->pieces.size() + bytes.size() > kMostPasted) {
        s.transfers.erase(found);
        request->Answer(u"");
        return;
    }
    if (bytes.empty()) {
        s.transfers.erase(found);
        request->Answer(PastedText(request->pieceType, request->pieces));
        return;
    }
    request->pieceType = type;
    request->pieces += bytes;
}

// A property for the next paste: one no earlier paste still uses, else the one used longest ago.
Atom NextPasteProperty()
{
    DisplayState& s = *gState;
    const size_t count = s.pasteProperties.size();
    for (size_t i = 0; i < count; ++i) {
        const Atom candidate = s.pasteProperties[(s.nextPasteProperty + i) % count];
        if (s.transfers.count(candidate)) continue;
        s.nextPasteProperty = (s.nextPasteProperty + i + 1) % count;
        return candidate;
    }
    const Atom oldest = s.pasteProperties[s.nextPasteProperty];
    s.transfers.erase(oldest);
    s.nextPasteProperty = (s.nextPasteProperty + 1) % count;
    return oldest;
}

void HandleEvent(XEvent& event)
{
    DisplayState& s = *gState;
    if (event.xany.window == s.clipboardWindow) {
        if (event.type == SelectionRequest) AnswerSelectionRequest(event.xselectionrequest);
        if (event.type == SelectionClear && event.xselectionclear.selection == s.clipboard) {
            s.owning = false;
            s.offered.clear();
        }
        if (event.type == SelectionNotify) TakePastedText(event.xselection);
        if (event.type == PropertyNotify) TakePiece(event.xproperty);
        return;
    }
    auto tray = s.trayIcons.find(event.xany.window);
    if (tray != s.trayIcons.end()) {
        TrayEvent(event, tray->second);
        return;
    }
    auto found = s.byXid.find(event.xany.window);
    if (found == s.byXid.end()) return;
    const HWND window = found->second;
    XTop& top = s.tops[window];
    switch (event.type) {
    case Expose: {
        if (!top.picture) return;
        XImage* image = XCreateImage(s.display, DefaultVisual(s.display, DefaultScreen(s.display)), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(top.picture->data()), static_cast<unsigned>(top.width),
                                     static_cast<unsigned>(top.height), 32, 0);
        if (image == nullptr) return;
        XPutImage(s.display, top.xid, s.gc, image, event.xexpose.x, event.xexpose.y, event.xexpose.x,
                  event.xexpose.y, static_cast<unsigned>(event.xexpose.width), static_cast<unsigned>(event.xexpose.height));
        image->data = nullptr;
        XDestroyImage(image);
        return;
    }
    case ButtonPress:
    case ButtonRelease:
        s.lastInputTime = event.xbutton.time;
        // A window kept from input by its modal window does not take the keyboard either; the
        // window's thread raises the modal window instead.
        if (event.type == ButtonPress && !top.popup && top.enabled)
            XSetInputFocus(s.display, top.xid, RevertToParent, CurrentTime);
        // The caption bar, left of its boxes, moves the window with the pointer while the
        // button is held; the window's thread hears where it went from the configure event.
        if (event.type == ButtonPress && event.xbutton.button == Button1 && !top.popup && top.enabled && event.xbutton.y >= 0 &&
            event.xbutton.y < kFrame + kCaption && event.xbutton.x >= 0 && event.xbutton.x < top.width - top.boxesWidth) {
            top.dragging = true;
            top.grabX = event.xbutton.x;
            top.grabY = event.xbutton.y;
        }
        if (event.type == ButtonRelease && event.xbutton.button == Button1) top.dragging = false;
        PostInput(window, event.type == ButtonPress ? kPress : kRelease, event.xbutton.x, event.xbutton.y,
                  event.xbutton.state, event.xbutton.button, event.xbutton.time);
        return;
    case MotionNotify:
        if (top.dragging) {
            if (!(event.xmotion.state & Button1Mask)) top.dragging = false;
            else XMoveWindow(s.display, top.xid, event.xmotion.x_root - top.grabX, event.xmotion.y_root - top.grabY);
        }
        PostInput(window, kMotion, event.xmotion.x, event.xmotion.y, event.xmotion.state, 0, event.xmotion.time);
        return;
    case KeyPress:
    case KeyRelease: {
        s.lastInputTime = event.xkey.time;
        KeySym sym = NoSymbol;
        std::u16string text;
        if (event.type == KeyPress) {
            text = KeyText(&event.xkey, top.ic, &sym);
        } else {
            char ignored[8];
            XLookupString(&event.xkey, ignored, sizeof ignored, &sym, nullptr);
        }
        if (sym == NoSymbol) sym = XLookupKeysym(&event.xkey, 0);
        unsigned serial = 0;
        if (!text.empty()) {
            std::lock_guard<std::mutex> hold(s.textLock);
            serial = s.nextSerial++ & 0xFFFFFF;
            if (serial == 0) serial = s.nextSerial++ & 0xFFFFFF;
            s.keyTexts[serial] = text;
        }
        PostInput(window, event.type == KeyPress ? kKeyDown : kKeyUp, 0, 0, event.xkey.state, VirtualKey(sym),
                  event.xkey.time, serial);
        return;
    }
    case ClientMessage:
        if (event.xclient.message_type == s.protocols && static_cast<Atom>(event.xclient.data.l[0]) == s.deleteWindow)
            PostInput(window, kClose, 0, 0, 0, 0, CurrentTime);
        return;
    case FocusIn:
        if (top.ic != nullptr) XSetICFocus(top.ic);
        PostInput(window, kFocusIn, 0, 0, 0, 0, CurrentTime);
        return;
    case FocusOut:
        if (top.ic != nullptr) XUnsetICFocus(top.ic);
        // The keyboard went elsewhere (not just held by a grab for a while, nor to a window inside).
        if (event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyInferior && event.xfocus.detail != NotifyPointer)
            PostInput(window, kFocusOut, 0, 0, 0, 0, CurrentTime);
        return;
    case MapNotify:
        top.mapped = true;
        // A drop-down list holds the pointer while it is open, so that a click anywhere else
        // reaches it and closes it; the keyboard stays with the combo box's window.
        if (top.popup)
            XGrabPointer(s.display, top.xid, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                         GrabModeAsync, 0, 0, CurrentTime);
        else
            XSetInputFocus(s.display, top.xid, RevertToParent, CurrentTime);
        return;
    case UnmapNotify: top.mapped = false; return;
    case ConfigureNotify: {
        // Where the window manager put it, as a place on the root window.
        ::Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(s.display, top.xid, DefaultRootWindow(s.display), 0, 0, &x, &y, &child);
        PostInput(window, kPlaced, x, y, 0, 0, CurrentTime);
        return;
    }
    default: return;
    }
}

void SetProperty(::Window xid, Atom property, Atom type, int format, const void* data, int count)
{
    XChangeProperty(gState->display, xid, property, type, format, PropModeReplace,
                    static_cast<const unsigned char*>(data), count);
}

void Loop()
{
    DisplayState& s = *gState;
    for (;;) {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> hold(s.lock);
                if (s.commands.empty()) break;
                call = std::move(s.commands.front());
                s.commands.pop_front();
            }
            call();
        }
        while (XPending(s.display) > 0) {
            XEvent event;
            XNextEvent(s.display, &event);
            if (XFilterEvent(&event, None)) continue;
            HandleEvent(event);
        }
        // Flushing also reads what the server sent meanwhile off the socket into Xlib's queue,
        // where poll cannot see it: an event that came just then (an owner's answer to a paste)
        // would wait there until some other event or a command came.
        XFlush(s.display);
        if (XEventsQueued(s.display, QueuedAfterReading) > 0) continue;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (!s.commands.empty()) continue;
        }
        pollfd fds[2] = {{ConnectionNumber(s.display), POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            if (read(s.wakeFd, &count, sizeof count) < 0) continue;
        }
    }
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

bool Open()
{
    const char* headless = std::getenv("QV_HEADLESS");
    const char* name = std::getenv("DISPLAY");
    if ((headless != nullptr && std::strcmp(headless, "1") == 0) || name == nullptr || *name == 0) return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display %s; the windows stay hidden\n", name);
        return false;
    }
    gState = new DisplayState;
    DisplayState& s = *gState;
    s.display = display;
    s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    XSetErrorHandler(IgnoreErrors);
    s.deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    s.protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    s.netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    s.utf8 = XInternAtom(display, "UTF8_STRING", False);
    s.motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    s.windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    s.typeDialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    s.typeNormal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    s.netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    s.stateModal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
    s.netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    s.trayOpcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    s.xembedInfo = XInternAtom(display, "_XEMBED_INFO", False);
    s.gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    s.clipboard = XInternAtom(display, "CLIPBOARD", False);
    s.targets = XInternAtom(display, "TARGETS", False);
    s.incr = XInternAtom(display, "INCR", False);
    for (int i = 0; i < 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "QV_PASTE%d", i);
        s.pasteProperties.push_back(XInternAtom(display, name, False));
    }
    s.clipboardWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, s.clipboardWindow, PropertyChangeMask);
    // The input method needs a locale that speaks UTF-8; the program's own stays as it was.
    std::string previous = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, "") == nullptr || !XSupportsLocale()) std::setlocale(LC_CTYPE, "C.UTF-8");
    if (XSupportsLocale()) {
        XSetLocaleModifiers("");
        s.im = XOpenIM(display, nullptr, nullptr, nullptr);
        if (s.im == nullptr) {
            XSetLocaleModifiers("@im=none");
            s.im = XOpenIM(display, nullptr, nullptr, nullptr);
        }
    }
    std::setlocale(LC_CTYPE, previous.c_str());
    std::thread(Loop).detach();
    return true;
}

// ---- the windows' threads' side -----------------------------------------------------------------
struct Top {
    DWORD thread = 0;
    RECT invalid = {};  // in picture coordinates
    bool shown = false;
    bool created = false;
    // The pixels last put, so that a repaint renders only the invalid part over them.
    std::shared_ptr<const std::vector<uint32_t>> pixels;
    int width = 0, height = 0;
};

// Painting asks the controls what they show; their answers change nothing that needs painting.
thread_local bool tPainting = false;

std::mutex gTopsLock;
std::map<HWND, Top>* gTops = nullptr;

void Unite(RECT& into, const RECT& part)
{
    if (IsRectEmpty(&part)) return;
    if (IsRectEmpty(&into)) {
        into = part;
        return;
    }
    into = {std::min(into.left, part.left), std::min(into.top, part.top), std::max(into.right, part.right),
            std::max(into.bottom, part.bottom)};
}

SIZE PictureSize(HWND top)
{
    RECT client = {};
    GetClientRect(top, &client);
    const Border border = BorderOf(top);
    return {client.right + 2 * border.side, client.bottom + border.top + border.side};
}

std::string Utf8Caption(HWND top)
{
    auto w = FindQuiet(top);
    return w ? qv::Utf8FromUtf16(w->text) : std::string();
}

void CreateXWindow(HWND top)
{
    auto w = FindQuiet(top);
    if (!w) return;
    const SIZE size = PictureSize(top);
    const int x = w->rect.left, y = w->rect.top;
    const HWND owner = w->owner;
    const std::string caption = Utf8Caption(top);
    const bool dialog = owner != nullptr || w->windowClass->name == u"#32770";
    const bool modal = owner != nullptr && (w->style & DS_MODALFRAME);
    // A drop-down list is placed by its combo box and left alone by the window manager.
    const Border border = BorderOf(top);
    const bool popup = !border.caption;
    const int boxesWidth = border.minimizeBox ? kMinimizeBoxLeft : kCloseBoxLeft;
    const bool enabled = (w->style & WS_DISABLED) == 0;
    Command([=] {
        DisplayState& s = *gState;
        XSetWindowAttributes attributes = {};
        attributes.background_pixel = 0xF0F0F0;
        attributes.bit_gravity = NorthWestGravity;
        attributes.override_redirect = popup ? True : False;
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                                KeyReleaseMask | StructureNotifyMask | FocusChangeMask;
        ::Window xid = XCreateWindow(s.display, DefaultRootWindow(s.display), x, y, static_cast<unsigned>(size.cx),
                                   static_cast<unsigned>(size.cy), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWBitGravity | CWEventMask | CWOverrideRedirect, &attributes);
        XTop& t = s.tops[top];
        if (s.busy) XDefineCursor(s.display, xid, s.waitPointer);
        t.xid = xid;
        t.popup = popup;
        t.boxesWidth = boxesWidth;
        t.enabled = enabled;
        t.width = size.cx;
        t.height = size.cy;
        s.byXid[xid] = top;
        XSetWMProtocols(s.display, xid, &s.deleteWindow, 1);
        // The program placed it and sized it; the picture carries its own frame and caption bar.
        XSizeHints* hints = XAllocSizeHints();
        hints->flags = USPosition | PPosition | PMinSize | PMaxSize;
        hints->x = x;
        hints->y = y;
        hints->min_width = hints->max_width = size.cx;
        hints->min_height = hints->max_height = size.cy;
        XSetWMNormalHints(s.display, xid, hints);
        XFree(hints);
        XClassHint classHint = {const_cast<char*>("qvwindow"), const_cast<char*>("QV4100")};
        XSetClassHint(s.display, xid, &classHint);
        SetProperty(xid, s.netWmName, s.utf8, 8, caption.data(), static_cast<int>(caption.size()));
        SetProperty(xid, XA_WM_NAME, s.utf8, 8, caption.data(), static_cast<int>(caption.size()));
        const long motif[5] = {2, 0, 0, 0, 0};  // decorations: none
        SetProperty(xid, s.motifHints, s.motifHints, 32, motif, 5);
        const Atom type = dialog ? s.typeDialog : s.typeNormal;
        SetProperty(xid, s.windowType, XA_ATOM, 32, &type, 1);
        const long pid = static_cast<long>(getpid());
        SetProperty(xid, s.netWmPid, XA_CARDINAL, 32, &pid, 1);
        if (modal) SetProperty(xid, s.netWmState, XA_ATOM, 32, &s.stateModal, 1);
        if (owner != nullptr) {
            auto ownerTop = s.tops.find(owner);
            if (ownerTop != s.tops.end()) XSetTransientForHint(s.display, xid, ownerTop->second.xid);
        }
        if (s.im != nullptr) {
            t.ic = XCreateIC(s.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, xid,
                             XNFocusWindow, xid, nullptr);
        }
    });
}

Top* TopOf(HWND top)
{
    if (gTops == nullptr) gTops = new std::map<HWND, Top>;
    return &(*gTops)[top];
}

#if defined(__x86_64__)
// Sixteen pixels at a time by byte shuffles, on processors that have them (SSSE3): each 12 bytes
// of blue, green, red become four 32-bit pixels. Answers how many pixels it wrote.
__attribute__((target("ssse3"))) LONG ShuffleToDisplayPixels(const BYTE* from, uint32_t* to, LONG count)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    LONG done = 0;
    for (; done + 16 <= count; done += 16, from += 48, to += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(a, spread));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4), _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 12), _mm_shuffle_epi8(_mm_srli_si128(c, 4), spread));
    }
    return done;
}
// Eight pixels at a time on processors with 256-bit shuffles (AVX2): each half of a register
// gets twelve bytes, spread as above. It reads 32 bytes for 24, so it stops while eleven pixels
// are left.
__attribute__((target("avx2"))) LONG WideShuffleToDisplayPixels(const BYTE* from, uint32_t* to, LONG count)
{
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                            -1, 6, 7, 8, -1, 9, 10, 11, -1);
    LONG done = 0;
    for (; done + 11 <= count; done += 8, from += 24, to += 8) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(bytes, halves), spread));
    }
    return done;
}
const bool kShuffles = __builtin_cpu_supports("ssse3");
const bool kWideShuffles = __builtin_cpu_supports("avx2");
#endif

// Copies part of a rendered picture (blue, green, red) into X pixels of the same size: sixteen
// pixels at a time where the processor shuffles bytes, else four at a time from three 32-bit
// words, the rest of a row one by one.
void ToDisplayPixels(const Image& picture, const RECT& part, uint32_t* pixels)
{
    for (LONG y = part.top; y < part.bottom; ++y) {
        const BYTE* from = picture.pixels.data() + (static_cast<size_t>(y) * picture.width + part.left) * 3;
        uint32_t* to = pixels + static_cast<size_t>(y) * picture.width + part.left;
        LONG x = part.left;
#if defined(__x86_64__)
        if (kWideShuffles) {
            const LONG done = WideShuffleToDisplayPixels(from, to, part.right - x);
            x += done, from += done * 3, to += done;
        }
        if (kShuffles) {
            const LONG done = ShuffleToDisplayPixels(from, to, part.right - x);
            x += done, from += done * 3, to += done;
        }
#endif
        for (; x + 4 <= part.right; x += 4, from += 12, to += 4) {
            uint32_t w[3];
            std::memcpy(w, from, sizeof w);
            to[0] = w[0] & 0xFFFFFFu;
            to[1] = (w[0] >> 24) | ((w[1] & 0xFFFFu) << 8);
            to[2] = (w[1] >> 16) | ((w[2] & 0xFFu) << 16);
            to[3] = w[2] >> 8;
        }
        for (; x < part.right; ++x, from += 3)
            *to++ = static_cast<uint32_t>(from[0]) | (static_cast<uint32_t>(from[1]) << 8) |
                    (static_cast<uint32_t>(from[2]) << 16);
    }
}

// Renders the invalid part of a window's picture over the pixels last put (the whole picture
// the first time or when its size changed) and hands it to the display with the part to put.
void Put(HWND top, const RECT& part)
{
    std::shared_ptr<const std::vector<uint32_t>> last;
    int lastWidth = 0, lastHeight = 0;
    {
        std::lock_guard<std::mutex> hold(gTopsLock);
        const Top* known = TopOf(top);
        last = known->pixels;
        lastWidth = known->width;
        lastHeight = known->height;
    }
    // The display thread may still put the last pixels: a repaint writes new ones.
    auto pixels = std::make_shared<std::vector<uint32_t>>();
    int width = 0, height = 0;
    Image* picture = last != nullptr ? Render(top, part) : nullptr;
    if (picture != nullptr && picture->width == lastWidth && picture->height == lastHeight) {
        *pixels = *last;
        width = picture->width;
        height = picture->height;
        const RECT copied = {std::max<LONG>(0, part.left), std::max<LONG>(0, part.top), std::min<LONG>(width, part.right),
                             std::min<LONG>(height, part.bottom)};
        if (!IsRectEmpty(&copied)) ToDisplayPixels(*picture, copied, pixels->data());
        ReleaseRender(picture);
    } else {
        ReleaseRender(picture);
        if (!RenderDisplayPixels(top, *pixels, width, height)) return;
    }
    {
        std::lock_guard<std::mutex> hold(gTopsLock);
        Top* known = TopOf(top);
        known->pixels = pixels;
        known->width = width;
        known->height = height;
    }
    const RECT clipped = {std::max<LONG>(0, part.left), std::max<LONG>(0, part.top), std::min<LONG>(width, part.right),
                          std::min<LONG>(height, part.bottom)};
    Command([=] {
        DisplayState& s = *gState;
        auto found = s.tops.find(top);
        if (found == s.tops.end()) return;
        XTop& t = found->second;
        RECT area = clipped;
        if (t.width != width || t.height != height) {
            t.width = width;
            t.height = height;
            XSizeHints* hints = XAllocSizeHints();
            hints->flags = PMinSize | PMaxSize;
            hints->min_width = hints->max_width = width;
            hints->min_height = hints->max_height = height;
            XSetWMNormalHints(s.display, t.xid, hints);
            XFree(hints);
            XResizeWindow(s.display, t.xid, static_cast<unsigned>(width), static_cast<unsigned>(height));
            area = {0, 0, width, height};
        }
        t.picture = pixels;
        if (IsRectEmpty(&area)) return;
        XImage* image = XCreateImage(s.display, DefaultVisual(s.display, DefaultScreen(s.display)), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels->data()), static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 32, 0);
        if (image == nullptr) return;
        XPutImage(s.display, t.xid, s.gc, image, area.left, area.top, area.left, area.top,
                  static_cast<unsigned>(area.right - area.left), static_cast<unsigned>(area.bottom - area.top));
        image->data = nullptr;
        XDestroyImage(image);
    });
}

// A list box's items in view (a drop-down list's too), each as "item", its index, its place in
// the picture (the list's client area moved by dx, dy), its text. Lists whose items are no texts
// list none.
void ListItems(HWND list, LONG dx, LONG dy, std::string& lines)
{
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(list, GWL_STYLE));
    if ((style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) && !(style & LBS_HASSTRINGS)) return;
    const ListLayout layout = LayOutListBox(list);
    for (int i = layout.view.top, y = layout.rows.top; i < layout.view.count && y < layout.rows.bottom; ++i) {
        const int height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, i, 0));
        WCHAR text[256] = {};
        if (SendMessageW(list, LB_GETTEXTLEN, i, 0) < 256) SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
        lines += "item " + std::to_string(i) + " " + std::to_string(layout.rows.left + dx) + " " + std::to_string(y + dy) +
                 " " + std::to_string(layout.rows.right + dx) + " " + std::to_string(std::min<LONG>(y + height, layout.rows.bottom) + dy) +
                 " 1 " + qv::Utf8FromUtf16(text) + "\n";
        y += height;
    }
}

// With QV_DESKTOP_MAP naming a folder, each shown window's controls are listed there (one file a
// top-level window, rewritten whole after each repaint), so that a test playing the user on the
// display knows where to click: "caption" on the first line, then one line a visible control:
// id, class, left, top, right, bottom in the window's picture, its state ("1" enabled, "0" not,
// "c" after it when checked, "f" when it has the keyboard focus, "d" when it wears the default
// button's frame), and its text.
void WriteMap(HWND top)
{
    static const char* folder = std::getenv("QV_DESKTOP_MAP");
    if (folder == nullptr || *folder == 0) return;
    std::string lines = Utf8Caption(top) + "\n";
    POINT rootOrigin = {0, 0};
    ClientToScreen(top, &rootOrigin);
    const Border border = BorderOf(top);
    rootOrigin.x -= border.side;
    rootOrigin.y -= border.top;
    std::function<void(HWND)> list = [&](HWND parent) {
        auto p = FindQuiet(parent);
        if (!p) return;
        for (HWND c : std::vector<HWND>(p->children)) {
            auto w = FindQuiet(c);
            if (!w || !(w->style & WS_VISIBLE)) continue;
            RECT r = {};
            GetWindowRect(c, &r);
            OffsetRect(&r, -rootOrigin.x, -rootOrigin.y);
            const bool checked = w->windowClass->name == WC_BUTTONW && SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
            const bool framed = w->windowClass->name == WC_BUTTONW && (w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
            // A combo box keeps the text of its field itself.
            std::string text = qv::Utf8FromUtf16(w->text);
            if (w->windowClass->name == WC_COMBOBOXW) {
                WCHAR field[256] = {};
                SendMessageW(c, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(field));
                text = qv::Utf8FromUtf16(field);
            }
            std::replace(text.begin(), text.end(), '\n', ' ');
            std::replace(text.begin(), text.end(), '\r', ' ');
            lines += std::to_string(static_cast<long long>(w->id)) + " " + qv::Utf8FromUtf16(w->windowClass->name) + " " +
                     std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
                     std::to_string(r.bottom) + " " + (IsWindowEnabled(c) ? "1" : "0") + (checked ? "c" : "") +
                     (GetFocus() == c ? "f" : "") + (framed ? "d" : "") + " " + text + "\n";
            // A tab control's tabs, each as a line of its own: "tab", its index, its place, its text.
            const int tabs = w->windowClass->name == WC_TABCONTROLW ? static_cast<int>(SendMessageW(c, TCM_GETITEMCOUNT, 0, 0)) : 0;
            for (int i = 0; i < tabs; ++i) {
                RECT tab = {};
                SendMessageW(c, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&tab));
                MapWindowPoints(c, nullptr, reinterpret_cast<POINT*>(&tab), 2);
                OffsetRect(&tab, -rootOrigin.x, -rootOrigin.y);
                lines += "tab " + std::to_string(i) + " " + std::to_string(tab.left) + " " + std::to_string(tab.top) +
                         " " + std::to_string(tab.right) + " " + std::to_string(tab.bottom) + " 1 " +
                         qv::Utf8FromUtf16(TabText(c, i)) + "\n";
            }
            if (w->windowClass->name == WC_LISTBOXW) {
                POINT origin = {0, 0};
                ClientToScreen(c, &origin);
                ListItems(c, origin.x - rootOrigin.x, origin.y - rootOrigin.y, lines);
            }
            list(c);
        }
    };
    list(top);
    if (!border.caption) ListItems(top, border.side, border.top, lines);
    char name[64];
    std::snprintf(name, sizeof name, "/%d-%llx.txt", static_cast<int>(getpid()),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(top)));
    const std::string path = std::string(folder) + name;
    FILE* file = std::fopen((path + ".new").c_str(), "wb");
    if (file == nullptr) return;
    const bool written = std::fwrite(lines.data(), 1, lines.size(), file) == lines.size();
    // The window's snapshot beside it: what the display shows must be exactly this.
    if (Snapshot(top, path + ".png.new")) std::rename((path + ".png.new").c_str(), (path + ".png").c_str());
    if (std::fclose(file) == 0 && written) std::rename((path + ".new").c_str(), path.c_str());
}

void ForgetMap(HWND top)
{
    static const char* folder = std::getenv("QV_DESKTOP_MAP");
    if (folder == nullptr || *folder == 0) return;
    char name[64];
    std::snprintf(name, sizeof name, "/%d-%llx.txt", static_cast<int>(getpid()),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(top)));
    std::remove((std::string(folder) + name).c_str());
    std::remove((std::string(folder) + name + ".png").c_str());
}

// ---- input on the window's thread -------------------------------------------------------------
QV_THREAD_OWN(std::u16string tKeyText)
thread_local unsigned tModifiers = 0;  // X modifier state of the last event
thread_local HWND tPressed = nullptr;  // the window a held button went down on
thread_local struct {
    HWND window = nullptr;
    WPARAM command = 0;
} tBoxArmed;
thread_local struct {
    HWND window = nullptr;
    unsigned button = 0;
    Time time = 0;
    POINT at = {};
} tLastClick;

// Labels and group boxes let the mouse through to what lies under them, and so does a tab
// control outside its strip of tabs (its pages lie there) and a combo box below its field (the
// room its list takes when open).
bool Transparent(const Window& w, const RECT& place, POINT screen)
{
    const std::u16string& kind = w.windowClass->name;
    if (kind == WC_STATICW) return (w.style & SS_NOTIFY) == 0;
    if (kind == WC_BUTTONW) return (w.style & BS_TYPEMASK) == BS_GROUPBOX;
    if (kind == WC_TABCONTROLW) return screen.y >= place.top + kTabStripHeight;
    if (kind == WC_COMBOBOXW) return screen.y >= place.top + ComboFieldHeight(w.handle);
    return false;
}

// The window under a point of the screen. Of overlapping siblings the first made is on top, as
// in a dialog.
HWND Hit(HWND parent, POINT screen)
{
    auto w = FindQuiet(parent);
    if (!w) return nullptr;
    const std::vector<HWND> children = w->children;
    for (HWND c : children) {
        auto child = FindQuiet(c);
        if (!child || !(child->style & WS_VISIBLE)) continue;
        RECT r = {};
        GetWindowRect(c, &r);
        if (!PtInRect(&r, screen)) continue;
        if (HWND inner = Hit(c, screen)) return inner;
        if (!Transparent(*child, r, screen)) return c;
    }
    return nullptr;
}

// A click on a window that a modal window keeps from input brings that window forward.
void RaiseModal(HWND top)
{
    for (HWND other : TopLevelWindows()) {
        auto o = FindQuiet(other);
        if (!o || o->owner != top || !(o->style & WS_VISIBLE)) continue;
        if (!IsWindowEnabled(other)) {
            RaiseModal(other);
            return;
        }
        Command([other] {
            auto found = gState->tops.find(other);
            if (found == gState->tops.end()) return;
            XRaiseWindow(gState->display, found->second.xid);
            XSetInputFocus(gState->display, found->second.xid, RevertToParent, CurrentTime);
        });
        return;
    }
}

WPARAM MouseKeys(unsigned state)
{
    WPARAM keys = 0;
    if (state & Button1Mask) keys |= MK_LBUTTON;
    if (state & Button2Mask) keys |= MK_MBUTTON;
    if (state & Button3Mask) keys |= MK_RBUTTON;
    if (state & ShiftMask) keys |= MK_SHIFT;
    if (state & ControlMask) keys |= MK_CONTROL;
    return keys;
}

// Only a window whose class asks for double clicks hears a second quick click as one (the edit,
// list box and list view classes among the built-in ones); others hear two presses.
bool WantsDoubleClicks(HWND window)
{
    auto w = FindQuiet(window);
    return w && (w->windowClass->style & CS_DBLCLKS);
}

bool MouseInput(HWND top, unsigned kind, int x, int y, unsigned state, unsigned button, Time time, MSG* msg)
{
    const SIZE size = PictureSize(top);
    const Border border = BorderOf(top);
    const bool inCaption = border.caption && y < border.top;
    // The caption bar's boxes act when the button is let go over the box it went down on.
    const bool inClose = inCaption && x >= size.cx - kCloseBoxLeft && x < size.cx - kFrame;
    const bool inMinimize = inCaption && border.minimizeBox && x >= size.cx - kMinimizeBoxLeft && x < size.cx - kCloseBoxLeft;
    if (kind == kPress && button == 1 && (inClose || inMinimize)) {
        tBoxArmed = {top, static_cast<WPARAM>(inClose ? SC_CLOSE : SC_MINIMIZE)};
        return false;
    }
    if (kind == kRelease && button == 1 && tBoxArmed.window == top) {
        const WPARAM command = tBoxArmed.command;
        tBoxArmed = {};
        if (!(command == SC_CLOSE ? inClose : inMinimize) || !IsWindowEnabled(top)) return false;
        *msg = {top, WM_SYSCOMMAND, command, 0, GetTickCount(), {x, y}};
        return true;
    }
    if (!IsWindowEnabled(top)) {
        if (kind == kPress) RaiseModal(top);
        return false;
    }
    POINT screen = {x - border.side, y - border.top};
    ClientToScreen(top, &screen);
    HWND target = GetCapture();
    if (target == nullptr) target = tPressed;
    if (target == nullptr || !IsWindow(target)) {
        if (inCaption && kind != kMotion) return false;
        target = Hit(top, screen);
        if (target == nullptr) target = top;
    }
    if (!IsWindowEnabled(target)) return false;
    if (kind == kPress && (button == 4 || button == 5)) {
        HWND focus = GetFocus();
        HWND wheelTarget = focus != nullptr && (focus == top || IsDescendant(top, focus)) ? focus : target;
        *msg = {wheelTarget, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(state), button == 4 ? WHEEL_DELTA : -WHEEL_DELTA),
                MAKELPARAM(screen.x, screen.y), GetTickCount(), screen};
        return true;
    }
    if ((kind == kPress || kind == kRelease) && (button < 1 || button > 3)) return false;
    POINT client = screen;
    ScreenToClient(target, &client);
    WPARAM keys = MouseKeys(state);
    UINT message = WM_MOUSEMOVE;
    if (kind == kPress) {
        static const UINT down[3] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
        static const UINT doubled[3] = {WM_LBUTTONDBLCLK, WM_MBUTTONDOWN, WM_RBUTTONDBLCLK};
        static const WPARAM held[3] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};
        message = down[button - 1];
        keys |= held[button - 1];
        const bool twice = tLastClick.window == target && tLastClick.button == button && time - tLastClick.time < 500 &&
                           std::abs(tLastClick.at.x - screen.x) < 4 && std::abs(tLastClick.at.y - screen.y) < 4;
        if (twice && WantsDoubleClicks(target)) {
            message = doubled[button - 1];
            tLastClick = {};
        } else {
            tLastClick = {target, button, time, screen};
        }
        tPressed = target;
        SetActiveWindow(top);
        // A control the keyboard can reach takes the focus when it is clicked.
        auto t = FindQuiet(target);
        if (button == 1 && t && t->windowClass->builtIn && (t->style & WS_TABSTOP) && GetFocus() != target)
            SetFocus(target);
    } else if (kind == kRelease) {
        static const UINT up[3] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
        static const WPARAM held[3] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};
        message = up[button - 1];
        keys &= ~held[button - 1];
        if ((keys & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)) == 0) tPressed = nullptr;
    }
    *msg = {target, message, keys, MAKELPARAM(client.x, client.y), GetTickCount(), screen};
    return true;
}

}  // namespace

bool RenderDisplayPixels(HWND top, std::vector<uint32_t>& pixels, int& width, int& height)
{
    // Whoever asks, this is a repaint: what the painting itself marks waits for no later one.
    const bool painting = tPainting;
    tPainting = true;
    Image* picture = Render(top);
    tPainting = painting;
    if (picture == nullptr) return false;
    width = picture->width;
    height = picture->height;
    pixels.resize(static_cast<size_t>(width) * height);
    ToDisplayPixels(*picture, {0, 0, width, height}, pixels.data());
    ReleaseRender(picture);
    return true;
}

bool DisplayActive()
{
    static std::once_flag once;
    std::call_once(once, [] { gActive = Open(); });
    return gActive;
}

SIZE DisplayScreenSize()
{
    if (!DisplayActive()) return {0, 0};
    static const SIZE size = [] {
        // The display thread makes every other Xlib call: a connection of its own asks this once.
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) return SIZE{0, 0};
        const SIZE screen = {DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
        XCloseDisplay(display);
        return screen;
    }();
    return size;
}

void Invalidate(HWND window, const RECT* rect)
{
    if (!gActive || tPainting) return;
    auto w = FindQuiet(window);
    if (!w) return;
    HWND root = GetAncestor(window, GA_ROOT);
    RECT part = {};
    if (rect != nullptr) {
        part = *rect;
    } else {
        GetClientRect(window, &part);
    }
    POINT origin = {0, 0}, rootOrigin = {0, 0};
    ClientToScreen(window, &origin);
    ClientToScreen(root, &rootOrigin);
    const Border border = BorderOf(root);
    OffsetRect(&part, origin.x - rootOrigin.x + border.side, origin.y - rootOrigin.y + border.top);
    if (window == root && rect == nullptr) {
        const SIZE size = PictureSize(root);
        part = {0, 0, size.cx, size.cy};
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(gTopsLock);
        Top* top = TopOf(root);
        // A window's own thread paints it when its queue runs dry; changed from another thread, it
        // is woken for that, once until it paints.
        wake = IsRectEmpty(&top->invalid) && top->thread != 0 && top->thread != GetCurrentThreadId();
        Unite(top->invalid, part);
    }
    if (wake) PostMessageW(root, kDisplayInput, kWake, 0);
}

namespace {

HWND OwnerOf(HWND window)
{
    auto w = FindQuiet(window);
    return w ? w->owner : nullptr;
}

// On the display's thread: a window that goes while it has the keyboard hands it to its owner, as
// a window manager does with the windows a program's own windows own; without one the keyboard
// would go to the screen's root, and a person using the keyboard alone could not go on.
void KeyboardToOwner(::Window going, HWND owner)
{
    DisplayState& s = *gState;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(s.display, &focus, &revert);
    auto found = owner != nullptr ? s.tops.find(owner) : s.tops.end();
    if (focus != going || found == s.tops.end() || !found->second.mapped) return;
    XSetInputFocus(s.display, found->second.xid, RevertToParent, CurrentTime);
}

}  // namespace

void DisplayShow(HWND window, bool shown)
{
    if (!DisplayActive()) return;
    bool create = false;
    {
        std::lock_guard<std::mutex> hold(gTopsLock);
        Top* top = TopOf(window);
        top->thread = GetCurrentThreadId();
        top->shown = shown;
        create = shown && !top->created;
        if (create) top->created = true;
    }
    if (create) CreateXWindow(window);
    if (!shown) ForgetMap(window);
    Invalidate(window);
    const HWND owner = OwnerOf(window);
    Command([=] {
        auto found = gState->tops.find(window);
        if (found == gState->tops.end()) return;
        if (shown) {
            XMapRaised(gState->display, found->second.xid);
        } else {
            KeyboardToOwner(found->second.xid, owner);
            XUnmapWindow(gState->display, found->second.xid);
        }
    });
}

void DisplayDestroyed(HWND window)
{
    if (!gActive) return;
    {
        std::lock_guard<std::mutex> hold(gTopsLock);
        if (gTops == nullptr || !gTops->count(window)) return;
        gTops->erase(window);
    }
    ForgetMap(window);
    const HWND owner = OwnerOf(window);
    Command([=] {
        DisplayState& s = *gState;
        auto found = s.tops.find(window);
        if (found == s.tops.end()) return;
        KeyboardToOwner(found->second.xid, owner);
        if (found->second.ic != nullptr) XDestroyIC(found->second.ic);
        XDestroyWindow(s.display, found->second.xid);
        s.byXid.erase(found->second.xid);
        s.tops.erase(found);
    });
}

void DisplayMoved(HWND window)
{
    if (!gActive) return;
    auto w = FindQuiet(window);
    if (!w) return;
    const int x = w->rect.left, y = w->rect.top;
    Invalidate(window);
    Command([=] {
        auto found = gState->tops.find(window);
        if (found != gState->tops.end()) XMoveWindow(gState->display, found->second.xid, x, y);
    });
}

void DisplayCaption(HWND window)
{
    if (!gActive) return;
    const std::string caption = Utf8Caption(window);
    Invalidate(window);
    Command([=] {
        DisplayState& s = *gState;
        auto found = s.tops.find(window);
        if (found == s.tops.end()) return;
        SetProperty(found->second.xid, s.netWmName, s.utf8, 8, caption.data(), static_cast<int>(caption.size()));
        SetProperty(found->second.xid, XA_WM_NAME, s.utf8, 8, caption.data(), static_cast<int>(caption.size()));
    });
}

void DisplayMinimize(HWND window)
{
    if (!gActive) return;
    Command([=] {
        auto found = gState->tops.find(window);
        if (found != gState->tops.end())
            XIconifyWindow(gState->display, found->second.xid, DefaultScreen(gState->display));
    });
}

void DisplayEnabled(HWND window, bool enabled)
{
    if (!gActive) return;
    Command([=] {
        auto found = gState->tops.find(window);
        if (found == gState->tops.end()) return;
        found->second.enabled = enabled;
        if (!enabled) found->second.dragging = false;
    });
}

void DisplayIdle()
{
    if (!gActive) return;
    std::vector<std::pair<HWND, RECT>> due;
    {
        std::lock_guard<std::mutex> hold(gTopsLock);
        if (gTops == nullptr) return;
        const DWORD me = GetCurrentThreadId();
        for (auto& [window, top] : *gTops) {
            if (top.thread != me || !top.shown || IsRectEmpty(&top.invalid)) continue;
            due.emplace_back(window, top.invalid);
            top.invalid = {};
        }
    }
    tPainting = true;
    for (const auto& [window, part] : due) {
        Put(window, part);
        WriteMap(window);
    }
    tPainting = false;
}

bool TakeDisplayInput(const MSG& raw, MSG* msg)
{
    const unsigned kind = static_cast<unsigned>(raw.wParam & 0xFF);
    const unsigned serial = static_cast<unsigned>((raw.wParam >> 8) & 0xFFFFFF);
    const Time time = static_cast<Time>(static_cast<uint64_t>(raw.wParam) >> 32);
    const uint64_t packed = static_cast<uint64_t>(raw.lParam);
    const int x = static_cast<int16_t>(packed & 0xFFFF), y = static_cast<int16_t>((packed >> 16) & 0xFFFF);
    const unsigned state = static_cast<unsigned>((packed >> 32) & 0xFFFF);
    const unsigned detail = static_cast<unsigned>((packed >> 48) & 0xFFFF);
    const HWND top = raw.hwnd;
    std::u16string text;
    if (serial != 0) {
        std::lock_guard<std::mutex> hold(gState->textLock);
        auto found = gState->keyTexts.find(serial);
        if (found != gState->keyTexts.end()) {
            text = std::move(found->second);
            gState->keyTexts.erase(found);
        }
    }
    auto w = FindQuiet(top);
    if (!w) return false;
    switch (kind) {
    case kPlaced: {
        RECT place = RectOf(*w);
        OffsetRect(&place, x - place.left, y - place.top);
        SetRectOf(*w, place);
        return false;
    }
    case kFocusIn: {
        // A disabled window is never made active: its modal window takes the keyboard.
        if (!IsWindowEnabled(top)) {
            RaiseModal(top);
            return false;
        }
        // The focus goes back where it was in the window.
        SetActiveWindow(top);
        return false;
    }
    case kFocusOut: LostForeground(top); return false;
    case kClose:
        if (!IsWindowEnabled(top)) {
            RaiseModal(top);
            return false;
        }
        *msg = {top, WM_SYSCOMMAND, SC_CLOSE, 0, GetTickCount(), {0, 0}};
        return true;
    case kKeyDown:
    case kKeyUp: {
        tModifiers = state;
        if (detail == VK_SHIFT) tModifiers = kind == kKeyDown ? (tModifiers | ShiftMask) : (tModifiers & ~ShiftMask);
        if (detail == VK_CONTROL) tModifiers = kind == kKeyDown ? (tModifiers | ControlMask) : (tModifiers & ~ControlMask);
        if (detail == VK_MENU) tModifiers = kind == kKeyDown ? (tModifiers | Mod1Mask) : (tModifiers & ~Mod1Mask);
        // A key without a virtual key of ours (':', '\\', '.', ...) still types its text.
        if (!IsWindowEnabled(top) || (detail == 0 && text.empty())) return false;
        HWND target = GetFocus();
        if (target == nullptr || (target != top && !IsDescendant(top, target))) target = top;
        const bool alt = (state & Mod1Mask) != 0 && detail != VK_MENU;
        const UINT message = kind == kKeyDown ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
        tKeyText = kind == kKeyDown ? text : std::u16string();
        *msg = {target, message, detail, kind == kKeyDown ? 1 : static_cast<LPARAM>(0xC0000001u), GetTickCount(), {0, 0}};
        return true;
    }
    case kPress:
    case kRelease:
    case kMotion: tModifiers = state; return MouseInput(top, kind, x, y, state, detail, time, msg);
    default: return false;
    }
}

void DisplayTrayIcon(DWORD message, HWND window, UINT id, UINT callback, HICON icon, const std::u16string& tip)
{
    if (!DisplayActive()) return;
    auto pixels = std::make_shared<std::vector<uint32_t>>();
    int width = 0, height = 0;
    if (const Image* image = ImageOf(icon)) {
        width = image->width;
        height = image->height;
        pixels->resize(static_cast<size_t>(width) * height, 0xF0F0F0);
        for (size_t at = 0; at < pixels->size(); ++at) {
            if (!image->opaque.empty() && !image->opaque[at]) continue;
            const BYTE* p = image->pixels.data() + at * 3;
            (*pixels)[at] = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
        }
    }
    const std::string name = qv::Utf8FromUtf16(tip);
    Command([=] {
        DisplayState& s = *gState;
        ::Window xid = 0;
        for (const auto& [w, t] : s.trayIcons)
            if (t.window == window && t.id == id) xid = w;
        if (message == NIM_DELETE) {
            if (xid == 0) return;
            XDestroyWindow(s.display, xid);
            s.trayIcons.erase(xid);
            return;
        }
        if (message == NIM_MODIFY && xid != 0) {
            DisplayState::TrayIcon& t = s.trayIcons[xid];
            t.callback = callback;
            if (width > 0) {
                t.width = width;
                t.height = height;
                t.pixels = pixels;
                PutTrayIcon(xid, t);
            }
            SetProperty(xid, s.netWmName, s.utf8, 8, name.data(), static_cast<int>(name.size()));
            return;
        }
        if (message != NIM_ADD || xid != 0 || width == 0) return;
        char selection[64];
        std::snprintf(selection, sizeof selection, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(s.display));
        const ::Window tray = XGetSelectionOwner(s.display, XInternAtom(s.display, selection, False));
        if (tray == 0) {
            if (!s.trayMissingSaid) std::fprintf(stderr, "no notification area was found: the tray icon is not shown\n");
            s.trayMissingSaid = true;
            return;
        }
        XSetWindowAttributes attributes = {};
        attributes.background_pixel = 0xF0F0F0;
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        xid = XCreateWindow(s.display, DefaultRootWindow(s.display), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixel | CWEventMask, &attributes);
        DisplayState::TrayIcon& t = s.trayIcons[xid];
        t = {window, id, callback, width, height, pixels, 0};
        const long info[2] = {0, 1};  // XEmbed version 0, mapped
        SetProperty(xid, s.xembedInfo, s.xembedInfo, 32, info, 2);
        SetProperty(xid, s.netWmName, s.utf8, 8, name.data(), static_cast<int>(name.size()));
        XEvent dock = {};
        dock.xclient.type = ClientMessage;
        dock.xclient.window = tray;
        dock.xclient.message_type = s.trayOpcode;
        dock.xclient.format = 32;
        dock.xclient.data.l[0] = CurrentTime;
        dock.xclient.data.l[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
        dock.xclient.data.l[2] = static_cast<long>(xid);
        XSendEvent(s.display, tray, False, NoEventMask, &dock);
    });
}

void DisplayBusyPointer(bool busy)
{
    if (!DisplayActive()) return;
    Command([busy] {
        DisplayState& s = *gState;
        if (s.waitPointer == 0) s.waitPointer = XCreateFontCursor(s.display, XC_watch);
        s.busy = busy;
        for (const auto& [window, top] : s.tops) XDefineCursor(s.display, top.xid, busy ? s.waitPointer : 0);
    });
}

std::vector<POINT> DisplayWindowCorners()
{
    if (!DisplayActive()) return {};
    auto answer = std::make_shared<std::promise<std::vector<POINT>>>();
    std::future<std::vector<POINT>> corners = answer->get_future();
    Command([answer] {
        Display* display = gState->display;
        ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        std::vector<POINT> found;
        if (XQueryTree(display, root, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
                    attributes.override_redirect)
                    continue;
                found.push_back(POINT{attributes.x, attributes.y});
            }
            if (children != nullptr) XFree(children);
        }
        answer->set_value(std::move(found));
    });
    return corners.wait_for(std::chrono::seconds(3)) == std::future_status::ready ? corners.get() : std::vector<POINT>();
}

bool DisplayHasTray()
{
    if (!DisplayActive()) return true;
    auto owner = std::make_shared<std::promise<bool>>();
    std::future<bool> found = owner->get_future();
    Command([owner] {
        char selection[64];
        std::snprintf(selection, sizeof selection, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(gState->display));
        owner->set_value(XGetSelectionOwner(gState->display, XInternAtom(gState->display, selection, False)) != 0);
    });
    return found.wait_for(std::chrono::seconds(3)) == std::future_status::ready && found.get();
}

// Without a display the clipboard is the process's own; on a display it is the X CLIPBOARD
// selection, shared with every other client.
std::mutex gClipboardLock;
std::u16string* gClipboard = nullptr;

void SetClipboardText(const std::u16string& text)
{
    {
        std::lock_guard<std::mutex> hold(gClipboardLock);
        if (gClipboard == nullptr) gClipboard = new std::u16string;
        *gClipboard = text;
    }
    if (!gActive) return;
    const std::string offered = qv::Utf8FromUtf16(text);
    Command([offered] {
        DisplayState& s = *gState;
        s.offered = offered;
        XSetSelectionOwner(s.display, s.clipboard, s.clipboardWindow, CurrentTime);
        s.owning = XGetSelectionOwner(s.display, s.clipboard) == s.clipboardWindow;
    });
}

std::u16string ClipboardText()
{
    if (!gActive) {
        std::lock_guard<std::mutex> hold(gClipboardLock);
        return gClipboard != nullptr ? *gClipboard : std::u16string();
    }
    auto request = std::make_shared<PasteRequest>();
    Command([request] {
        DisplayState& s = *gState;
        if (s.owning) {
            request->Answer(qv::Utf16FromUtf8(s.offered));
            return;
        }
        // One paste at a time: one still unanswered gets nothing.
        if (s.paste) s.paste->Answer(u"");
        request->property = NextPasteProperty();
        request->time = s.lastInputTime;
        XDeleteProperty(s.display, s.clipboardWindow, request->property);
        s.paste = request;
        XConvertSelection(s.display, s.clipboard, s.utf8, request->property, s.clipboardWindow, request->time);
    });
    // An owner that never answers costs the paste, not the program; one slow under load has as long
    // as desktop toolkits commonly give it.
    std::unique_lock<std::mutex> hold(request->lock);
    request->answered.wait_for(hold, std::chrono::seconds(5), [&] { return request->done; });
    return request->done ? request->text : std::u16string();
}

std::u16string TakeKeyText()
{
    std::u16string text;
    text.swap(tKeyText);
    return text;
}

}  // namespace qvui

using namespace qvui;

QVAPI SHORT GetKeyState(int virtualKey)
{
    unsigned mask = 0;
    switch (virtualKey) {
    case VK_SHIFT: mask = ShiftMask; break;
    case VK_CONTROL: mask = ControlMask; break;
    case VK_MENU: mask = Mod1Mask; break;
    default: return 0;
    }
    return (tModifiers & mask) ? static_cast<SHORT>(0x8000) : 0;
}
