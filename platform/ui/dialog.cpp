// Dialogs: windows made from a template (DLGTEMPLATE or DLGTEMPLATEEX, positions in dialog units
// of the template's font), the dialog manager's default procedure, keyboard handling, modal runs.
#include <algorithm>
#include <cstring>
#include <map>

#include "display.h"
#include "paint.h"
#include "ui.h"
#include "qvutf16.h"
#include "qvplat/threadown.h"

namespace qvui {
namespace {

// Stands in for an empty class name in a template. TabOrder, MnemonicTarget and MoveDefaultFrame
// compare class names with the same string to recognise a dialog, so a window whose template names
// another class does not pass those tests.
constexpr LPCWSTR kDialogClass = u"#32770";

// A cursor over the packed template bytes. Fields are copied out with memcpy because a DWORD may
// lie on a WORD boundary. There is no end pointer: the data must hold every field, string
// terminator and item its header announces.
struct Reader {
    const BYTE* p;
    WORD Word()
    {
        WORD v;
        std::memcpy(&v, p, 2);
        p += 2;
        return v;
    }
    DWORD Dword()
    {
        DWORD v;
        std::memcpy(&v, p, 4);
        p += 4;
        return v;
    }
    short Short() { return static_cast<short>(Word()); }
    std::u16string String()
    {
        std::u16string s;
        for (WORD c = Word(); c != 0; c = Word()) s.push_back(c);
        return s;
    }
    // A name or ordinal: 0 none, 0xFFFF then the ordinal, else a string.
    std::u16string NameOrOrdinal(WORD* ordinal)
    {
        *ordinal = 0;
        // The first word is only peeked at, since for a string it is already the first character
        // and String() has to read it again. The 0 and 0xFFFF cases step over it themselves.
        WORD first;
        std::memcpy(&first, p, 2);
        if (first == 0) {
            p += 2;
            return u"";
        }
        if (first == 0xFFFF) {
            p += 2;
            *ordinal = Word();
            return u"";
        }
        return String();
    }
    // Pads by the offset from the template's start, not by the address, so a template loaded at an
    // odd place parses the same. At offset 30 it adds 4 - 2 = 2; at offset 32 the outer % 4 turns
    // 4 into 0.
    void AlignDword(const BYTE* base)
    {
        size_t offset = static_cast<size_t>(p - base);
        p += (4 - offset % 4) % 4;
    }
};

// Any atom not listed gives nullptr, and Parse then leaves the item's class name empty.
LPCWSTR PredefinedClass(WORD atom)
{
    switch (atom) {
    case 0x80: return WC_BUTTONW;
    case 0x81: return WC_EDITW;
    case 0x82: return WC_STATICW;
    case 0x83: return WC_LISTBOXW;
    case 0x85: return WC_COMBOBOXW;
    default: return nullptr;
    }
}

// One control as read from the template, still in dialog units. The strings are copies, but extra
// points into the template's own bytes, so those must stay in memory until the control has been
// created.
struct ItemTemplate {
    DWORD style, exStyle;
    short x, y, cx, cy;
    DWORD id;
    std::u16string className;
    std::u16string title;
    WORD titleOrdinal;
    const void* extra;
};

// The defaults for pointSize, weight and face are what a template without DS_SETFONT ends up with:
// 8 points, normal weight and an empty face name.
struct DialogTemplate {
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::u16string className, title, face;
    int pointSize = 8, weight = FW_NORMAL;
    std::vector<ItemTemplate> items;
};

// Reads the header and then the items in one forward pass. Each field's position depends on the
// ones before it, so even unused fields (help id, menu) have to be read to keep the cursor right.
DialogTemplate Parse(const void* data)
{
    DialogTemplate t;
    Reader r{static_cast<const BYTE*>(data)};
    const BYTE* base = r.p;
    WORD version, signature;
    std::memcpy(&version, base, 2);
    std::memcpy(&signature, base + 2, 2);
    // In a plain template these four bytes are the style, which would have to be 0xFFFF0001 to be
    // mistaken for the extended form. The two forms also hold style and extended style in opposite
    // order.
    const bool extended = version == 1 && signature == 0xFFFF;
    WORD count;
    if (extended) {
        r.p += 4;
        r.Dword();  // help id
        t.exStyle = r.Dword();
        t.style = r.Dword();
    } else {
        t.style = r.Dword();
        t.exStyle = r.Dword();
    }
    count = r.Word();
    t.x = r.Short(), t.y = r.Short(), t.cx = r.Short(), t.cy = r.Short();
    WORD ordinal;
    r.NameOrOrdinal(&ordinal);  // menu
    t.className = r.NameOrOrdinal(&ordinal);
    if (t.className.empty()) t.className = kDialogClass;
    t.title = r.String();
    // The font fields exist only when this style bit is set. Reading them without it would eat the
    // start of the first item.
    if (t.style & DS_SETFONT) {
        t.pointSize = r.Word();
        if (extended) {
            t.weight = r.Word();
            r.p += 2;  // italic, charset
        }
        t.face = r.String();
    }
    for (WORD i = 0; i < count; ++i) {
        // Every item starts on a DWORD boundary, while the strings and creation data before it can
        // end on any WORD or byte.
        r.AlignDword(base);
        ItemTemplate item;
        if (extended) {
            r.Dword();  // help id
            item.exStyle = r.Dword();
            item.style = r.Dword();
        } else {
            item.style = r.Dword();
            item.exStyle = r.Dword();
        }
        item.x = r.Short(), item.y = r.Short(), item.cx = r.Short(), item.cy = r.Short();
        // The id is a DWORD in the extended form and a WORD in the plain one; taking the wrong
        // width would shift the class, title and all later items.
        item.id = extended ? r.Dword() : r.Word();
        WORD atom;
        item.className = r.NameOrOrdinal(&atom);
        if (atom != 0 && PredefinedClass(atom) != nullptr) item.className = PredefinedClass(atom);
        item.title = r.NameOrOrdinal(&item.titleOrdinal);
        WORD extraBytes = r.Word();
        item.extra = extraBytes != 0 ? r.p : nullptr;
        r.p += extraBytes;
        t.items.push_back(std::move(item));
    }
    return t;
}

// The type bits are a number, not separate flags, so they are masked and compared whole. Check
// boxes, radio buttons and group boxes share the class but have other values there.
bool IsPushButton(HWND window)
{
    if (ClassNameOf(window) != WC_BUTTONW) return false;
    const DWORD kind = GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK;
    return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON;
}

// Asks the button itself through WM_GETDLGCODE instead of listing the radio styles, so whatever
// reports DLGC_RADIOBUTTON counts.
bool IsRadioButton(HWND window)
{
    return ClassNameOf(window) == WC_BUTTONW && (SendMessageW(window, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON);
}

// The keyboard enters a group of radio buttons at its checked button, wherever the group's tab
// stop is; a group with none checked is entered at the control itself.
HWND EntryOfGroup(HWND control)
{
    if (control == nullptr || !IsRadioButton(control)) return control;
    const HWND parent = GetParent(control);
    // Walks the group once round, starting at the control itself. The walk ends on coming back to
    // `control`, and GetNextDlgGroupItem passes over hidden and disabled items, so `control` has
    // to be visible and enabled; the callers pass a result of GetNextDlgTabItem, which is.
    for (HWND item = control;;) {
        if (IsRadioButton(item) && IsWindowVisible(item) && IsWindowEnabled(item) &&
            SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED)
            return item;
        item = GetNextDlgGroupItem(parent, item, FALSE);
        if (item == nullptr || item == control) return control;
    }
}

// The control Tab (or Shift+Tab) takes the keyboard to from `from`. A group of radio buttons is
// entered at its checked button, so a stop that leads back to `from` (the group's tab stop, seen
// from its checked button below it) is passed over: the keyboard leaves the group.
HWND NextStop(HWND dialog, HWND from, bool previous)
{
    // Example: radio A holds the tab stop, B below it is checked and has the focus. Shift+Tab
    // finds A, whose entry is B again, so A is remembered in `first` and the search goes on from A
    // to the stop before it. Meeting `from` or `first` again means a full circle, which ends the
    // loop.
    HWND first = nullptr;
    for (HWND at = from;;) {
        const HWND next = GetNextDlgTabItem(dialog, at, previous);
        if (next == nullptr) return nullptr;
        const HWND entry = EntryOfGroup(next);
        if (entry != from || next == from || next == first) return entry;
        if (first == nullptr) first = next;
        at = next;
    }
}

// Every push button below `root`, pages' included.
void PushButtonsBelow(HWND root, std::vector<HWND>& into)
{
    auto w = FindQuiet(root);
    if (!w) return;
    for (HWND c : ChildrenOf(*w)) {
        if (IsPushButton(c)) into.push_back(c);
        else PushButtonsBelow(c, into);
    }
}

// Gives the default frame to `framed` alone (nullptr: to no button) among the dialog's push buttons.
void FrameButton(HWND root, HWND framed)
{
    std::vector<HWND> buttons;
    PushButtonsBelow(root, buttons);
    for (HWND b : buttons) {
        const DWORD style = GetWindowLongW(b, GWL_STYLE);
        const DWORD wanted = b == framed ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        // Buttons that already have the wanted type get no message, so they are not redrawn each
        // time the focus moves.
        if ((style & BS_TYPEMASK) != wanted) SendMessageW(b, BM_SETSTYLE, wanted, TRUE);
    }
}

// The answer is worked out once and kept in the window. It must not be read from the frames later,
// because FrameButton moves the default style to whichever push button has the focus. Only direct
// children are looked at, and with no default button among them the id is IDOK.
LRESULT DefaultButtonId(HWND dialog)
{
    auto w = FindQuiet(dialog);
    if (!w) return 0;
    if (w->defaultKnown) return w->defaultId;
    // Until a program names one, the button its template made the default.
    w->defaultKnown = true;
    w->defaultId = IDOK;
    for (HWND c : ChildrenOf(*w)) {
        auto child = FindQuiet(c);
        if (child && ClassNameOf(c) == WC_BUTTONW && (child->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            w->defaultId = child->id;
            break;
        }
    }
    return w->defaultId;
}

// Presses a dialog's button the way the keyboard does: only when it is there and enabled, or,
// for IDCANCEL, also when the dialog has no such button.
void PressFromKeyboard(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    if (button != nullptr && !IsWindowEnabled(button)) return;
    if (button == nullptr && id != IDCANCEL) return;
    // The dialog gets the notification a click would cause, without the button being clicked. For
    // an IDCANCEL that has no button, lParam is 0.
    SendMessageW(dialog, WM_COMMAND, MAKELONG(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

// `size` leaves out the window border, so the border is taken off the screen's extent both for
// centring and for the limits. The limit to 0 is applied last: a dialog larger than the screen
// keeps its top left corner, and so its caption, in view.
POINT CentredOn(HWND owner, SIZE size)
{
    const Border border;
    const LONG screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    RECT around = {0, 0, screenWidth - 2 * border.side, screenHeight - border.top - border.side};
    if (owner != nullptr) GetWindowRect(owner, &around);
    POINT at = {(around.left + around.right - size.cx) / 2, (around.top + around.bottom - size.cy) / 2};
    at.x = std::max<LONG>(0, std::min<LONG>(at.x, screenWidth - size.cx - 2 * border.side));
    at.y = std::max<LONG>(0, std::min<LONG>(at.y, screenHeight - size.cy - border.top - border.side));
    return at;
}

// The added 36 and 5 round each division to the nearest whole number. For 8 points: (768 + 36) /
// 72 = 11 pixels, then (66 + 5) / 11 = 6 wide and (143 + 5) / 11 = 13 high.
SIZE BaseUnitsOfFont(int pointSize)
{
    // Average character width and height of the dialog fonts at 96 dots per inch.
    const int pixels = (pointSize * 96 + 36) / 72;
    return {(pixels * 6 + 5) / 11, (pixels * 13 + 5) / 11};
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// The far edges are scaled, not the sizes, so items that touch in units also touch in pixels. With
// a base height of 13, y = 7 and cy = 14 give top 11 and bottom 273 / 8 = 34, a height of 23,
// where scaling cy alone would give 22.
RECT DialogUnitsToPixels(SIZE base, int x, int y, int cx, int cy)
{
    RECT r;
    r.left = x * base.cx / 4;
    r.top = y * base.cy / 8;
    r.right = (x + cx) * base.cx / 4;
    r.bottom = (y + cy) * base.cy / 8;
    return r;
}

namespace {

std::mutex& FontsLock()
{
    static std::mutex lock;
    return lock;
}

// The list is allocated once and never freed, so font handles stay valid even while other static
// objects are destroyed at exit. Access it only with FontsLock held.
std::vector<std::unique_ptr<FontInfo>>& Fonts()
{
    static auto& fonts = *new std::vector<std::unique_ptr<FontInfo>>;
    return fonts;
}

}  // namespace

// An HFONT here is the address of a FontInfo. Equal face, size and weight give the same handle,
// and since each entry is allocated on its own, its address survives the growth of the vector.
HFONT DialogFont(const std::u16string& face, int pointSize, int weight)
{
    std::lock_guard<std::mutex> hold(FontsLock());
    auto& fonts = Fonts();
    for (auto& f : fonts) {
        if (f->face == face && f->pointSize == pointSize && f->weight == weight) return reinterpret_cast<HFONT>(f.get());
    }
    fonts.push_back(std::make_unique<FontInfo>(FontInfo{face, pointSize, weight}));
    return reinterpret_cast<HFONT>(fonts.back().get());
}

// Only compares addresses and never reads through `object`, so any kind of GDI handle may be asked
// about.
bool IsDialogFont(HGDIOBJ object)
{
    std::lock_guard<std::mutex> hold(FontsLock());
    for (auto& f : Fonts())
        if (reinterpret_cast<HGDIOBJ>(f.get()) == object) return true;
    return false;
}

// A null font means the 8 point system face. Any other handle is read directly as a FontInfo, so a
// handle of unknown origin should first be put to IsDialogFont.
const FontInfo& FontInfoOf(HFONT font)
{
    static const FontInfo& kSystem = *new FontInfo{u"MS Shell Dlg", 8, FW_NORMAL};
    return font != nullptr ? *reinterpret_cast<const FontInfo*>(font) : kSystem;
}

FontInfo FontOf(HFONT font)
{
    return FontInfoOf(font);
}

bool TemplateInfo(const void* data, std::u16string* caption, SIZE* pixels)
{
    if (data == nullptr) return false;
    DialogTemplate t = Parse(data);
    // With the position given as 0, 0, the right and bottom edges are the width and height.
    RECT r = DialogUnitsToPixels(BaseUnitsOfFont(t.pointSize), 0, 0, t.cx, t.cy);
    *caption = t.title;
    *pixels = {r.right, r.bottom};
    return true;
}

// The order matters: create the window hidden, attach procedure and font, create the controls,
// send WM_INITDIALOG, and only then show it. Returns nullptr when the dialog or one of its
// controls can't be created, or when the dialog was destroyed during WM_INITDIALOG. With `modal`
// set the dialog stays hidden, for RunModalDialog to show.
HWND CreateDialogFromTemplate(HINSTANCE instance, const void* data, HWND parent, DLGPROC proc, LPARAM param,
                              bool modal, bool asChild)
{
    if (data == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    EnsureBuiltInClasses();
    DialogTemplate t = Parse(data);
    if (asChild) {
        // A dialog made to sit inside another window loses its frame, its caption and its own
        // position. It also loses WS_VISIBLE, so it stays hidden until the caller shows it.
        t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE)) |
                  WS_CHILD | DS_CONTROL;
        t.x = t.y = 0;
    }
    const SIZE base = BaseUnitsOfFont(t.pointSize);
    HFONT font = DialogFont(t.face, t.pointSize, t.weight);
    RECT frame = DialogUnitsToPixels(base, t.x, t.y, t.cx, t.cy);
    // Visibility is held back so that the dialog does not appear empty, or before the program has
    // filled it in. The original bit stays in t.style for the test at the end.
    DWORD style = t.style & ~WS_VISIBLE;
    HWND owner = parent;
    // A pop-up is owned by a top-level window, so a control or page passed as the parent is
    // replaced by the window at its root.
    if (!(style & WS_CHILD) && parent != nullptr) owner = GetAncestor(parent, GA_ROOT);
    if (!(style & WS_CHILD)) {
        // Where a pop-up dialog opens: DS_CENTER centres it on the screen, as Windows centres it in
        // the work area; a template that gives no position (0, 0) opens centred on its owner, as
        // the dialog frameworks put it; any other position counts from the owner's client area
        // (from the screen's corner with DS_ABSALIGN or without an owner).
        const SIZE size = {frame.right - frame.left, frame.bottom - frame.top};
        POINT at = {frame.left, frame.top};
        if (t.style & DS_CENTER) {
            at = CentredOn(nullptr, size);
        } else if (t.x == 0 && t.y == 0 && !(t.style & DS_ABSALIGN)) {
            at = CentredOn(owner, size);
        } else if (!(t.style & DS_ABSALIGN) && owner != nullptr) {
            ClientToScreen(owner, &at);
        }
        OffsetRect(&frame, at.x - frame.left, at.y - frame.top);
    }
    HWND dialog = CreateWindowExW(t.exStyle, t.className.c_str(), t.title.c_str(), style, frame.left, frame.top,
                                  frame.right - frame.left, frame.bottom - frame.top, owner, nullptr, instance,
                                  reinterpret_cast<LPVOID>(param));
    if (dialog == nullptr) return nullptr;
    auto w = FindQuiet(dialog);
    w->dialogProc = proc;
    w->baseUnits = base;
    w->font = font;
    // DefDlgProcW fetches the procedure from this slot. It is filled after CreateWindowExW has
    // returned, so the program's procedure does not see the messages of the dialog's own creation.
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    for (const ItemTemplate& item : t.items) {
        RECT r = DialogUnitsToPixels(base, item.x, item.y, item.cx, item.cy);
        HWND control = CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, item.className.c_str(),
                                       item.titleOrdinal != 0 ? MAKEINTRESOURCEW(item.titleOrdinal) : item.title.c_str(),
                                       item.style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
                                       reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(item.id)), instance,
                                       const_cast<void*>(item.extra));
        // One control that fails takes the whole dialog with it; destroying the dialog also
        // destroys the controls made so far.
        if (control == nullptr) {
            DestroyWindow(dialog);
            return nullptr;
        }
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // For a static control the ordinal title is the number of an icon or bitmap in the module,
        // so the image is loaded and handed over here.
        if (item.titleOrdinal != 0 && ClassNameOf(control) == WC_STATICW) {
            const DWORD kind = item.style & SS_TYPEMASK;
            if (kind == SS_ICON)
                SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(instance, MAKEINTRESOURCEW(item.titleOrdinal))), 0);
            else if (kind == SS_BITMAP)
                SetTemplateImage(control, LoadBitmapW(instance, MAKEINTRESOURCEW(item.titleOrdinal)));
        }
    }
    HWND focus = FirstDialogControl(dialog);
    // TRUE from WM_INITDIALOG asks for the default focus; FALSE says the program has placed it
    // itself. The handler may have destroyed the dialog, hence the IsWindow test, or have hidden
    // or disabled controls, hence the second search for the first one. Child dialogs leave the
    // focus where it is.
    if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param) && IsWindow(dialog)) {
        focus = FirstDialogControl(dialog);
        if (focus != nullptr && (t.style & WS_CHILD) == 0) SetFocus(focus);
    }
    if (!IsWindow(dialog)) return nullptr;
    if ((t.style & WS_VISIBLE) && !modal) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

// A null start makes GetNextDlgTabItem begin at the first control in tab order. The result is
// nullptr when nothing in the dialog can take a tab stop.
HWND FirstDialogControl(HWND dialog)
{
    return EntryOfGroup(GetNextDlgTabItem(dialog, nullptr, FALSE));
}

void MoveDefaultFrame(HWND focus)
{
    const HWND root = GetAncestor(focus, GA_ROOT);
    if (root == nullptr || root == focus || ClassNameOf(root) != u"#32770") return;
    // Known before any frame moves: the template's default is read from the frame.
    const int defaultId = LOWORD(SendMessageW(root, DM_GETDEFID, 0, 0));
    // When neither the focus is a push button nor the default id has a control, the target is null
    // and all push buttons lose the frame.
    FrameButton(root, IsPushButton(focus) ? focus : GetDlgItem(root, defaultId));
}

namespace {

// The modal dialogs whose loops run on this thread, the innermost last.
QV_THREAD_OWN(std::vector<HWND> tModalDialogs)

// The modal dialog running on this thread that `window` is in, innermost first; nullptr for none.
HWND RunningModalOf(HWND window)
{
    for (auto it = tModalDialogs.rbegin(); it != tModalDialogs.rend(); ++it)
        if (window == *it || IsDescendant(*it, window)) return *it;
    return nullptr;
}

}  // namespace

INT_PTR RunModalDialog(HWND dialog, HWND owner)
{
    bool reenable = false;
    // An owner that was already disabled, by an outer modal dialog for instance, is left so
    // afterwards. Only the call that disabled it enables it again.
    if (owner != nullptr && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        reenable = true;
    }
    auto w = FindQuiet(dialog);
    // EndDialog may already have been called during WM_INITDIALOG. Then the dialog is never shown
    // and the loop's end condition holds from the start.
    if (w && !w->dialogEnded) ShowWindow(dialog, SW_SHOW);
    ModalStarted(dialog);
    tModalDialogs.push_back(dialog);
    RunModalLoop(dialog, [&] { return !IsWindow(dialog) || w->dialogEnded; });
    tModalDialogs.erase(std::remove(tModalDialogs.begin(), tModalDialogs.end(), dialog), tModalDialogs.end());
    ModalEnded(dialog);
    INT_PTR result = w ? w->dialogResult : -1;
    // The owner is enabled before the dialog goes away. Destroying the active dialog while its
    // owner is still disabled would let Windows activate some other program's window.
    if (reenable) EnableWindow(owner, TRUE);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    if (owner != nullptr && IsWindow(owner)) SetActiveWindow(owner);
    return result;
}

}  // namespace qvui

using namespace qvui;

QVAPI HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC proc,
                                      LPARAM param)
{
    return CreateDialogFromTemplate(instance, dialogTemplate, parent, proc, param, false);
}

QVAPI HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param)
{
    HRSRC found = FindResourceW(instance, templateName, RT_DIALOG);
    if (found == nullptr) return nullptr;
    return CreateDialogFromTemplate(instance, LockResource(LoadResource(instance, found)), parent, proc, param, false);
}

QVAPI INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC proc,
                                      LPARAM param)
{
    // The top-level window is the one to disable while the dialog runs; disabling only a control
    // inside it would leave the rest usable.
    HWND owner = parent != nullptr ? GetAncestor(parent, GA_ROOT) : nullptr;
    HWND dialog = CreateDialogFromTemplate(instance, dialogTemplate, owner, proc, param, true);
    if (dialog == nullptr) return -1;
    return RunModalDialog(dialog, owner);
}

QVAPI INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param)
{
    HRSRC found = FindResourceW(instance, templateName, RT_DIALOG);
    if (found == nullptr) return -1;
    return DialogBoxIndirectParamW(instance, static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(instance, found))),
                                   parent, proc, param);
}

// Only records the result and hides the dialog. The window lives on until RunModalDialog sees the
// flag and destroys it, so the procedure that called this can still read its controls. A modeless
// dialog is not destroyed by this.
QVAPI BOOL EndDialog(HWND dialog, INT_PTR result)
{
    auto w = Find(dialog);
    if (!w) return FALSE;
    w->dialogEnded = true;
    w->dialogResult = result;
    ShowWindow(dialog, SW_HIDE);
    // Wakes the modal loop when the end came in a message sent from another thread.
    PostMessageW(dialog, WM_NULL, 0, 0);
    return TRUE;
}

// The program's procedure sees each message first, and the switch below runs only for those it
// returns FALSE to.
QVAPI LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = FindQuiet(dialog);
    if (!w) return 0;
    DLGPROC proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
    // Every message starts with a fresh result: a value set for an earlier one must not answer it.
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
    INT_PTR handled = proc != nullptr ? proc(dialog, message, wParam, lParam) : FALSE;
    // The procedure may have destroyed the dialog, after which its window data can no longer be
    // asked for a result.
    if (!IsWindow(dialog)) return handled;
    if (handled) {
        switch (message) {
        // For these messages the procedure's return value is itself the answer: the focus choice,
        // or the brush to paint with. For the others a nonzero return only means "handled", and
        // the result is what the program stored in DWLP_MSGRESULT.
        case WM_INITDIALOG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: return handled;
        default: return GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
        }
    }
    switch (message) {
    case WM_INITDIALOG: return TRUE;
    // Closing the window counts as Cancel. When the Cancel button is there but disabled, nothing
    // happens and the dialog stays open.
    case WM_CLOSE: PressFromKeyboard(dialog, IDCANCEL); return 0;
    case WM_NEXTDLGCTL: {
        // The low word of lParam says how to read wParam: nonzero, it is the control's handle;
        // zero, it is the direction, nonzero for backwards.
        HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam) : NextStop(dialog, GetFocus(), wParam != 0);
        if (target != nullptr) SetFocus(target);
        // Reached from the keyboard, an edit field's text is selected whole.
        if (target != nullptr && !LOWORD(lParam) && (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL))
            SendMessageW(target, EM_SETSEL, 0, -1);
        return 0;
    }
    case DM_GETDEFID: return MAKELONG(DefaultButtonId(dialog), DC_HASDEFID);
    case DM_SETDEFID: {
        w->defaultKnown = true;
        w->defaultId = static_cast<LONG_PTR>(wParam);
        // A push button with the focus keeps the frame; else the new default takes it.
        const HWND focus = GetFocus();
        if (focus == nullptr || !IsDescendant(dialog, focus) || !IsPushButton(focus))
            FrameButton(dialog, GetDlgItem(dialog, static_cast<int>(wParam)));
        return TRUE;
    }
    // The dialog itself is no use as a keyboard target, so a focus that lands on it is passed on
    // to its first control.
    case WM_SETFOCUS: {
        HWND first = FirstDialogControl(dialog);
        if (first != nullptr) SetFocus(first);
        return 0;
    }
    // Zero here would make window creation fail.
    case WM_NCCREATE: return TRUE;
    case WM_SETFONT: w->font = reinterpret_cast<HFONT>(wParam); return 0;
    case WM_ERASEBKGND: {
        RECT client = {};
        GetClientRect(dialog, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
        return TRUE;
    }
    default: return DefWindowProcW(dialog, message, wParam, lParam);
    }
}

namespace {

// The control a mnemonic (the letter after "&" in its text) names, below `root`; for a label,
// the control that follows it, which the label names.
HWND MnemonicTarget(HWND root, char16_t letter)
{
    auto w = FindQuiet(root);
    if (!w) return nullptr;
    const std::vector<HWND> kids = w->children;
    for (size_t i = 0; i < kids.size(); ++i) {
        auto child = FindQuiet(kids[i]);
        if (!child || !(child->style & WS_VISIBLE)) continue;
        // A page's controls are searched at the page's place among its siblings, so the first
        // match in window order wins.
        if (ClassNameOf(kids[i]) == u"#32770") {
            if (HWND inner = MnemonicTarget(kids[i], letter)) return inner;
            continue;
        }
        const std::u16string& text = child->text;
        // "&&" stands for a plain ampersand and is stepped over in pairs. In "A && &B" the search
        // finds index 2, sees the second "&" at 3, goes on from 4 and stops at 5, giving B.
        size_t amp = text.find(u'&');
        while (amp != std::u16string::npos && amp + 1 < text.size() && text[amp + 1] == u'&') amp = text.find(u'&', amp + 2);
        if (amp == std::u16string::npos || amp + 1 >= text.size() || qv::UpperChar(text[amp + 1]) != qv::UpperChar(letter))
            continue;
        if (ClassNameOf(kids[i]) == WC_STATICW) {
            // A label can't take the keyboard, so the first later sibling that is a visible,
            // enabled tab stop gets it. If there is none, the search goes on with the next control
            // that has the same letter.
            for (size_t j = i + 1; j < kids.size(); ++j) {
                auto next = FindQuiet(kids[j]);
                if (next && (next->style & WS_TABSTOP) && (next->style & WS_VISIBLE) && !(next->style & WS_DISABLED))
                    return kids[j];
            }
            continue;
        }
        if (child->style & WS_DISABLED) continue;
        return kids[i];
    }
    return nullptr;
}

// Moves the focus to the target, then acts by its kind: a field that holds text has it selected, a
// button is also clicked.
bool MnemonicKey(HWND dialog, char16_t letter)
{
    HWND target = MnemonicTarget(dialog, letter);
    if (target == nullptr) return false;
    const LRESULT code = SendMessageW(target, WM_GETDLGCODE, 0, 0);
    SetFocus(target);
    if (code & DLGC_HASSETSEL) SendMessageW(target, EM_SETSEL, 0, -1);
    if (code & DLGC_BUTTON) SendMessageW(target, BM_CLICK, 0, 0);
    return true;
}

}  // namespace

// TRUE means the message has been dealt with, dispatching included, so the caller must not
// translate or dispatch it again. FALSE leaves it to the caller's own loop.
QVAPI BOOL IsDialogMessageW(HWND dialog, LPMSG msg)
{
    if (msg == nullptr || dialog == nullptr) return FALSE;
    if (msg->hwnd != dialog && !IsDescendant(dialog, msg->hwnd)) {
        // A program that pumps its window's messages while it waits (inside a handler the loop of
        // a message box called) takes the keys of that box too: they still work the box, as its
        // own loop would have them, or Enter and Escape would reach its buttons as bare keys.
        const bool key = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN || msg->message == WM_CHAR ||
                         msg->message == WM_SYSCHAR;
        const HWND modal = key ? RunningModalOf(msg->hwnd) : nullptr;
        return modal != nullptr && modal != dialog && IsDialogMessageW(modal, msg);
    }
    if (PropertySheetKey(dialog, msg)) return TRUE;
    if (msg->message == WM_KEYDOWN) {
        // The control with the key is asked first. One that wants the key keeps it: the case
        // breaks out, and the key is translated and dispatched like ordinary input.
        const LRESULT wants = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        switch (msg->wParam) {
        case VK_RETURN:
            if (wants & DLGC_WANTALLKEYS) break;
            TakeKeyText();
            // The push button with the focus, else the dialog's default button.
            if (wants & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))
                SendMessageW(msg->hwnd, BM_CLICK, 0, 0);
            else
                PressFromKeyboard(dialog, LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0)));
            return TRUE;
        case VK_ESCAPE:
            if (wants & DLGC_WANTALLKEYS) break;
            PressFromKeyboard(dialog, IDCANCEL);
            TakeKeyText();
            return TRUE;
        case VK_TAB: {
            if (wants & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
            TakeKeyText();
            // Sent to the dialog instead of moving the focus here, so that its procedure can step
            // in before DefDlgProcW does the move. GetKeyState is negative while the key is down,
            // which makes wParam 1 for Shift+Tab.
            SendMessageW(dialog, WM_NEXTDLGCTL, GetKeyState(VK_SHIFT) < 0, 0);
            return TRUE;
        }
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN: {
            if (wants & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)) break;
            // Within a group (radio buttons): the arrows move along it, and a radio button is chosen.
            HWND focus = msg->hwnd;
            // Asks the control's direct parent, not `dialog`: the control may sit on a page inside
            // it, and GetNextDlgGroupItem only knows direct children.
            HWND next = GetNextDlgGroupItem(GetParent(focus), focus, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
            if (next != nullptr && next != focus) {
                SetFocus(next);
                if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) SendMessageW(next, BM_CLICK, 0, 0);
            }
            return TRUE;
        }
        default: break;
        }
        TranslateMessage(msg);
    } else if (msg->message == WM_SYSKEYDOWN) {
        // Alt+Down and Alt+Up open and close a combo box's list, Alt+F4 closes the window; other
        // Alt keys are mnemonics.
        if (msg->wParam == VK_DOWN || msg->wParam == VK_UP || msg->wParam == VK_F4) DispatchMessageW(msg);
        else TranslateMessage(msg);
        return TRUE;
    } else if (msg->message == WM_SYSCHAR) {
        if (!MnemonicKey(dialog, static_cast<char16_t>(msg->wParam))) MessageBeep(0);
        return TRUE;
    } else if (msg->message == WM_CHAR && msg->wParam > 0x20) {
        // A letter typed where nothing takes characters is a mnemonic.
        const LRESULT wants = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        if (!(wants & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) && MnemonicKey(dialog, static_cast<char16_t>(msg->wParam)))
            return TRUE;
    }
    DispatchMessageW(msg);
    return TRUE;
}

QVAPI HWND GetDlgItem(HWND dialog, int id)
{
    auto w = Find(dialog);
    return w ? FindChildWithId(*w, id) : nullptr;
}

QVAPI int GetDlgCtrlID(HWND window)
{
    auto w = Find(window);
    return w ? static_cast<int>(w->id) : 0;
}

QVAPI LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr ? SendMessageW(item, message, wParam, lParam) : 0;
}

QVAPI BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr && SetWindowTextW(item, text);
}

QVAPI UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount)
{
    // Cleared first, so the caller finds an empty string, not old contents, when there is no such
    // control.
    if (text != nullptr && maxCount > 0) text[0] = 0;
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr ? static_cast<UINT>(GetWindowTextW(item, text, maxCount)) : 0;
}

QVAPI BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned)
{
    // The longest result, "-2147483648", takes 11 characters and the terminator.
    WCHAR text[16];
    wsprintfW(text, isSigned ? u"%d" : u"%u", value);
    return SetDlgItemTextW(dialog, id, text);
}

// A return of 0 can be a real zero or a failure; only `translated` tells them apart. Spaces around
// the number are allowed, any other extra character fails. Signed " -12 " gives 0xFFFFFFF4, while
// unsigned "-12" fails at the digit test.
QVAPI UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned)
{
    WCHAR text[64];
    if (translated != nullptr) *translated = FALSE;
    if (GetDlgItemTextW(dialog, id, text, 64) == 0 && GetDlgItem(dialog, id) == nullptr) return 0;
    LPCWSTR p = text;
    while (*p == u' ') ++p;
    bool negative = false;
    if (isSigned && (*p == u'-' || *p == u'+')) negative = *p++ == u'-';
    if (*p < u'0' || *p > u'9') return 0;
    long long value = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        value = value * 10 + (*p - u'0');
        // Checked after every digit, so the value never exceeds 32 bits before the next
        // multiplication and can't overflow the long long, however long the text.
        if (value > 0xFFFFFFFFLL) return 0;
    }
    while (*p == u' ') ++p;
    if (*p != 0) return 0;
    if (negative) value = -value;
    // The signed range is narrower than the loop's limit: 4294967295 passes as unsigned but not as
    // signed.
    if (isSigned ? (value < INT32_MIN || value > INT32_MAX) : value > 0xFFFFFFFFLL) return 0;
    if (translated != nullptr) *translated = TRUE;
    return static_cast<UINT>(value);
}

QVAPI BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    HWND item = GetDlgItem(dialog, id);
    if (item == nullptr) return FALSE;
    SendMessageW(item, BM_SETCHECK, check, 0);
    return TRUE;
}

QVAPI UINT IsDlgButtonChecked(HWND dialog, int id)
{
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

QVAPI BOOL CheckRadioButton(HWND dialog, int first, int last, int check)
{
    // The ids of the group must be consecutive. Numbers without a control are passed over, and a
    // `check` outside the range clears every button.
    for (int id = first; id <= last; ++id) CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

QVAPI HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous)
{
    auto d = Find(dialog);
    if (!d || d->children.empty()) return nullptr;
    const auto& kids = d->children;
    // The group of `control`: from the last WS_GROUP item at or before it to the next WS_GROUP.
    size_t at = 0;
    while (at < kids.size() && kids[at] != control) ++at;
    if (at == kids.size()) return nullptr;
    // A window that is gone counts as style 0: neither a group start nor visible, so it is never
    // chosen.
    auto styleOf = [&](size_t i) { auto w = FindQuiet(kids[i]); return w ? w->style : 0; };
    size_t start = at;
    while (start > 0 && !(styleOf(start) & WS_GROUP)) --start;
    size_t end = at + 1;
    while (end < kids.size() && !(styleOf(end) & WS_GROUP)) ++end;
    const size_t n = end - start;
    for (size_t step = 1; step < n; ++step) {
        // Counts inside the group and wraps at its ends; adding n keeps the unsigned sum from
        // going below zero. With start 2, n 3 and the control at 2, one step back is 2 + (0 + 3 -
        // 1) % 3 = 4, the group's last item.
        size_t i = previous ? start + (at - start + n - step) % n : start + (at - start + step) % n;
        DWORD style = styleOf(i);
        if ((style & WS_VISIBLE) && !(style & WS_DISABLED)) return kids[i];
    }
    // With no other usable item in the group the control itself comes back, whatever its own
    // state. Callers compare with it to see that there was nowhere to go.
    return control;
}

namespace {

// A dialog's controls in tab order, the controls of its child dialogs (property pages) in their place.
void TabOrder(HWND parent, std::vector<HWND>& into)
{
    auto w = FindQuiet(parent);
    if (!w) return;
    for (HWND c : w->children) {
        auto child = FindQuiet(c);
        // A hidden page is listed as a single entry and not opened up. Its controls may still
        // carry WS_VISIBLE, so listing them would let Tab reach controls nobody can see.
        if (child && (child->style & WS_VISIBLE) &&
            (ClassNameOf(c) == u"#32770" || (child->exStyle & WS_EX_CONTROLPARENT)))
            TabOrder(c, into);
        else
            into.push_back(c);
    }
}

}  // namespace

QVAPI HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    auto d = Find(dialog);
    if (!d || d->children.empty()) return nullptr;
    std::vector<HWND> kids;
    TabOrder(dialog, kids);
    size_t n = kids.size();
    if (n == 0) return nullptr;
    size_t at = 0;
    while (at < n && kids[at] != control) ++at;
    // An unknown or null control starts just outside the list: forwards from n - 1, so index 0 is
    // tried first, backwards from 0, so the last one is.
    if (at == n) at = previous ? 0 : n - 1;
    // Runs to n inclusive, so the starting control is tried last and a lone tab stop is returned
    // as its own successor.
    for (size_t step = 1; step <= n; ++step) {
        size_t i = previous ? (at + n - step) % n : (at + step) % n;
        auto w = FindQuiet(kids[i]);
        if (w && (w->style & WS_TABSTOP) && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED)) return kids[i];
    }
    return nullptr;
}

QVAPI BOOL MapDialogRect(HWND dialog, LPRECT rect)
{
    // Uses the base units stored when the dialog was created, so the result fits that dialog's own
    // font.
    auto w = Find(dialog);
    if (!w || rect == nullptr) return FALSE;
    *rect = DialogUnitsToPixels(w->baseUnits, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    return TRUE;
}

QVAPI LONG GetDialogBaseUnits(void)
{
    // Always the units of the 8 point font, 6 in the low word and 13 in the high one. A dialog
    // with another font size has to go through MapDialogRect.
    SIZE base = BaseUnitsOfFont(8);
    return MAKELONG(base.cx, base.cy);
}
