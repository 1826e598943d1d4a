// The built-in control classes and what their files share; each family of controls has a file of
// its own (button.cpp, edit.cpp, listbox.cpp, combobox.cpp, tab.cpp, trackbar.cpp, ...).
#include "controls.h"

namespace qvui {
namespace {

// Builds the class record on the heap and hands it to AddBuiltInClass marked as built in; `extra`
// is the bytes each window of the class reserves for SetWindowLongPtrW.
void Register(LPCWSTR name, WNDPROC proc, int extra = 0, UINT style = 0)
{
    auto c = std::make_shared<WindowClass>();
    c->name = name;
    c->proc = proc;
    c->windowExtra = extra;
    c->style = style;
    c->builtIn = true;
    AddBuiltInClass(c);
}

}  // namespace

// A handle FindQuiet does not know gives 0, which reads the same as a window with no style bits
// set.
DWORD StyleOf(HWND window)
{
    auto w = FindQuiet(window);
    return w ? w->style : 0;
}

// The caller sets the code; the header may begin a larger structure, as only its address travels,
// and the parent's answer is dropped.
void NotifyCode(HWND control, NMHDR* header)
{
    auto w = FindQuiet(control);
    if (!w || w->parent == nullptr) return;
    header->hwndFrom = control;
    header->idFrom = static_cast<UINT_PTR>(w->id);
    SendMessageW(w->parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// Returns 0 without a window or parent too, so 0 must mean the default to the control.
LRESULT NotifyResult(HWND control, NMHDR* header)
{
    auto w = FindQuiet(control);
    if (!w || w->parent == nullptr) return 0;
    header->hwndFrom = control;
    header->idFrom = static_cast<UINT_PTR>(w->id);
    return SendMessageW(w->parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

void RegisterControlClasses()
{
    // The extra bytes hold the DWLP_ values: with 8-byte pointers DWLP_DLGPROC lies at offset 8.
    Register(u"#32770", DefDlgProcW, 32);
    Register(WC_BUTTONW, ButtonProc);
    Register(WC_STATICW, StaticProc);
    // Without CS_DBLCLKS a second quick press arrives as another WM_LBUTTONDOWN.
    Register(WC_EDITW, EditProc, 0, CS_DBLCLKS);
    Register(WC_COMBOBOXW, ComboBoxProc);
    Register(WC_LISTBOXW, ListBoxProc, 0, CS_DBLCLKS);
    Register(kDropDownClass, DropDownProc);
    Register(UPDOWN_CLASSW, UpDownProc);
    Register(TRACKBAR_CLASSW, TrackbarProc);
    Register(WC_SCROLLBARW, ScrollBarProc);
    Register(PROGRESS_CLASSW, ProgressProc);
    Register(WC_TABCONTROLW, TabProc);
    RegisterHtmlViewClass();
    Register(WC_LISTVIEWW, ListViewProc, 0, CS_DBLCLKS);
}

}  // namespace qvui

QVAPI void InitCommonControls(void) { qvui::EnsureBuiltInClasses(); }

QVAPI BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init)
{
    // The size must match exactly; dwICC is not read, so the classes asked for make no difference.
    if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
    qvui::EnsureBuiltInClasses();
    return TRUE;
}
