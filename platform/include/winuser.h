// The window system as Windows programs call it: windows and their classes, one message queue
// per thread, timers, dialogs from templates, message boxes, resources of a module, and the
// painting calls of user-mode GDI. Written for this project from what its callers expect.
#pragma once

#include "winbase.h"
#include "windef.h"
#include "wingdi.h"

// Each handle is a pointer to its own incomplete struct, so an HMENU cannot be passed as an HFONT
// by mistake. HCURSOR is the very same type as HICON, and HGDIOBJ is a plain HANDLE, so the
// compiler does not tell those apart: a generic object returned by SelectObject needs a cast back
// to its kind.
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;
struct HMENU__;
typedef HMENU__* HMENU;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
struct HFONT__;
typedef HFONT__* HFONT;
struct HRSRC__;
typedef HRSRC__* HRSRC;
typedef HANDLE HGDIOBJ;
typedef WORD ATOM;
typedef DWORD COLORREF;
typedef DWORD_PTR* PDWORD_PTR;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// A dialog procedure returns whether it handled the message, not the message's result; the result
// goes into the DWLP_MSGRESULT slot. A few messages, such as WM_INITDIALOG and the WM_CTLCOLOR
// ones, take their answer from the return value itself.
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef BOOL (*WNDENUMPROC)(HWND, LPARAM);

#ifndef RGB
// Red ends up in the low byte: RGB(0x12, 0x34, 0x56) is 0x12 | 0x3400 | 0x560000 = 0x00563412. The
// BYTE casts cut each part to 8 bits, so 300 becomes 44 instead of spilling into the next colour.
// RGBQUAD below stores blue first, so the two cannot be copied onto each other.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))
#endif

// A message posted to a thread rather than a window has a null hwnd. DispatchMessageW has no
// window procedure to give it to, so the loop must handle it before dispatching.
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct tagWNDCLASSEXW {
    // Set to sizeof(WNDCLASSEXW) before the struct is passed; it tells the callee which layout it
    // was given.
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXW, *LPWNDCLASSEXW;

// The fields are CreateWindowExW's parameters in reverse order, from `param` down to `exStyle`.
// Height therefore comes before width and y before x, which matters for a positional initializer.
typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

// The common head of notification records: WM_NOTIFY carries its address in lParam, and a receiver
// looks at `code` before casting to a larger record that begins with this one.
typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;

typedef struct tagHELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    HANDLE hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
} HELPINFO, *LPHELPINFO;
#define HELPINFO_WINDOW 0x0001

typedef struct tagDRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    // A set of ODS_ bits, to be tested with &: a selected item that has the focus carries 0x0001 |
    // 0x0010 = 0x0011.
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
} DRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;
#define ODT_LISTBOX 2
#define ODT_BUTTON 4
#define ODA_DRAWENTIRE 0x0001
#define ODS_SELECTED 0x0001
#define ODS_DISABLED 0x0004
#define ODS_FOCUS 0x0010
// WM_MEASUREITEM: an owner-drawn list box asks its parent how high its items are (one answer for
// LBS_OWNERDRAWFIXED, one per item for LBS_OWNERDRAWVARIABLE).
typedef struct tagMEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    // The parent writes its answer here, in the sender's own struct; the other fields tell it
    // which control and item is asked about.
    UINT itemHeight;
    ULONG_PTR itemData;
} MEASUREITEMSTRUCT, *LPMEASUREITEMSTRUCT;

// BeginPaint fills this and EndPaint takes the same struct back, so keep it unchanged between the
// two. The hdc in it is good for that span.
typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

// ---- messages ---------------------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
// GetMessageW returns 0 for this message, which ends the usual loop. PostQuitMessage is the way to
// request it, and its exit code arrives in wParam.
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_DEVMODECHANGE 0x001B
#define WM_NEXTDLGCTL 0x0028
#define WM_DRAWITEM 0x002B
#define WM_MEASUREITEM 0x002C
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_CONTEXTMENU 0x007B
// In Win32 this arrives before WM_CREATE, and WM_NCDESTROY after WM_DESTROY. State attached to a
// window can thus be set up here and released in WM_NCDESTROY, when no later message will look for
// it.
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORSTATIC 0x0138
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define MK_LBUTTON 0x0001
// Numbers from here up to WM_APP belong to the window class. DM_GETDEFID is 0x0400 and DM_SETDEFID
// 0x0401, so another class may use the same values for something else; send them to dialogs alone.
#define WM_USER 0x0400
#define WM_APP 0x8000

// A value for WM_SYSCOMMAND's wParam. The low four bits there are used by the system, so mask with
// 0xFFF0 before comparing.
#define SC_CLOSE 0xF060
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_RIGHT 0x27
#define VK_BACK 0x08
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_UP 0x26
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_F4 0x73

// ---- keyboard and mouse -----------------------------------------------------------------------
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
// The mouse numbers are split: 0x0203 and 0x0204, the left double-click and the right button down,
// are defined near the end of the header.
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MOUSEWHEEL 0x020A
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
// The turn is the signed high word of WM_MOUSEWHEEL's wParam. For 0xFF880000 the high word 0xFF88
// read as a short is -120, one step back; read unsigned it would be 65416.
#define WHEEL_DELTA 120
// The DWORD cast stops sign extension. MAKELONG(1, 0x8000) is a negative LONG with the bits
// 0x80000001; widened directly to 64 bits it would become 0xFFFFFFFF80000001, and through DWORD it
// stays 0x80000001.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define CS_DBLCLKS 0x0008
#define SC_MINIMIZE 0xF020
#define SC_RESTORE 0xF120
#define SW_MINIMIZE 6
#define SW_RESTORE 9
// Two answers in one SHORT: the top bit, which makes the value negative, means the key is down,
// and the lowest bit means it is toggled, as for Caps Lock. Test for < 0, not for nonzero.
QVAPI SHORT GetKeyState(int virtualKey);
QVAPI HWND SetCapture(HWND window);
QVAPI BOOL ReleaseCapture(void);
QVAPI HWND GetCapture(void);

// ---- window styles ----------------------------------------------------------------------------
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// WS_BORDER | WS_DLGFRAME, 0x00800000 | 0x00400000. A window with just a border also gives nonzero
// for style & WS_CAPTION, so test (style & WS_CAPTION) == WS_CAPTION.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
// Shares 0x00020000 with WS_MINIMIZEBOX, as WS_TABSTOP shares 0x00010000 with WS_MAXIMIZEBOX. The
// group and tab-stop readings apply to controls, the box readings to windows with a title bar.
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// Adds up to 0x00CF0000. WS_OVERLAPPED is 0 and contributes nothing, so it cannot be tested for
// with &.
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_NOPARENTNOTIFY 0x00000004L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_CONTROLPARENT 0x00010000L

// The smallest int, used as a marker rather than a position. The cast is needed because the
// literal is unsigned while the position and size parameters are int.
#define CW_USEDEFAULT ((int)0x80000000)
#define HWND_DESKTOP ((HWND)0)
#define HWND_BROADCAST ((HWND)0xffff)
// A marker, not a real window. Going through LONG_PTR widens -3 with its sign to pointer size
// before it becomes a handle.
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)

// Window values.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWLP_ID (-12)
// Byte offsets into a dialog's extra bytes, 8 apart because each slot holds a pointer-sized value.
// These numbers therefore fit 64-bit builds.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16

// Commands for ShowWindow, one at a time. They are not bits: SW_SHOW (5) contains the value of
// SW_SHOWNORMAL (1).
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWNA 8

#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
#define GA_PARENT 1
#define GA_ROOT 2

// ---- dialogs ----------------------------------------------------------------------------------
#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
// 0x40 | 0x08 = 0x48, so compare the masked value with the whole constant. DS_SETFONT alone
// already means that font data follows the template header.
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// Button ids start at 1, which leaves 0 free for MessageBoxW to report failure.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11
// Shared by controls that are not addressed singly, so GetDlgItem cannot pick one out by it. In a
// template's 16-bit id it is stored as 0xFFFF, which no longer equals -1 once widened to int.
#define IDC_STATIC (-1)

// Bits a control returns for WM_GETDLGCODE. IsDialogMessageW uses them to decide whether a key
// such as Tab or an arrow moves the focus or goes to the control.
#define DLGC_WANTARROWS 0x0001
#define DLGC_WANTTAB 0x0002
#define DLGC_WANTALLKEYS 0x0004
#define DLGC_HASSETSEL 0x0008
#define DLGC_DEFPUSHBUTTON 0x0010
#define DLGC_UNDEFPUSHBUTTON 0x0020
#define DLGC_RADIOBUTTON 0x0040
#define DLGC_WANTCHARS 0x0080
#define DLGC_STATIC 0x0100
#define DLGC_BUTTON 0x2000
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)

// The template layouts a dialog is made from (packed as in a module's resources).
#pragma pack(push, 2)
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    // The number of item records that follow. Menu, class and title, and the font if DS_SETFONT is
    // set, lie between this header and the items with variable length, so a reader must walk them;
    // each item starts at a multiple of 4 bytes.
    WORD cdit;
    // Positions and sizes are in dialog units, not pixels; MapDialogRect converts them.
    short x;
    short y;
    short cx;
    short cy;
} DLGTEMPLATE, *LPDLGTEMPLATEW;
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;
typedef struct {
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
} DLGITEMTEMPLATE;
#pragma pack(pop)
// Two DWORDs, four shorts and a WORD make 8 + 8 + 2 = 18 bytes. Without the 2-byte packing both
// structs would be padded to 20, and whatever follows them in the resource would be read two bytes
// late.
static_assert(sizeof(DLGTEMPLATE) == 18 && sizeof(DLGITEMTEMPLATE) == 18, "dialog template header sizes");
// DLGTEMPLATEEX starts with dlgVer 1 and signature 0xFFFF; its fields are read in place.

// ---- buttons ----------------------------------------------------------------------------------
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_USERBUTTON 0x00000008L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_OWNERDRAW 0x0000000BL
#define BS_TYPEMASK 0x0000000FL
#define BS_LEFTTEXT 0x00000020L
#define BS_ICON 0x00000040L
#define BS_BITMAP 0x00000080L
#define BS_MULTILINE 0x00002000L
#define BS_FLAT 0x00008000L
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BM_GETIMAGE 0x00F6
#define BM_SETIMAGE 0x00F7
// A three-state button can report 2, so nonzero does not mean checked; compare with BST_CHECKED.
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
// Notification codes arrive in the high word of WM_COMMAND's wParam, the control id in the low
// word. Codes repeat between kinds of control: 0 is also STN_CLICKED, and 4 is LBN_SETFOCUS but
// CBN_KILLFOCUS. Look at the id first, then the code.
#define BN_CLICKED 0

// ---- statics ----------------------------------------------------------------------------------
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
#define SS_BLACKRECT 0x00000004L
#define SS_GRAYRECT 0x00000005L
#define SS_WHITERECT 0x00000006L
#define SS_BLACKFRAME 0x00000007L
#define SS_SIMPLE 0x0000000BL
#define SS_LEFTNOWORDWRAP 0x0000000CL
#define SS_BITMAP 0x0000000EL
#define SS_ETCHEDHORZ 0x00000010L
#define SS_ETCHEDVERT 0x00000011L
#define SS_ETCHEDFRAME 0x00000012L
// The kind takes five bits here, one more than for buttons, because the etched kinds start at
// 0x10. With a four-bit mask SS_ETCHEDHORZ would look like SS_LEFT.
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L
#define SS_NOTIFY 0x00000100L
#define SS_CENTERIMAGE 0x00000200L
#define SS_REALSIZEIMAGE 0x00000800L
#define SS_SUNKEN 0x00001000L
#define STN_CLICKED 0
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2

// ---- edit fields ------------------------------------------------------------------------------
#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L
#define EM_GETSEL 0x00B0
#define EM_SCROLL 0x00B5
#define EM_LINESCROLL 0x00B6
#define EM_SCROLLCARET 0x00B7
#define EM_GETLINECOUNT 0x00BA
#define EM_LINEINDEX 0x00BB
#define EM_LINEFROMCHAR 0x00C9
#define EM_GETFIRSTVISIBLELINE 0x00CE
// In Win32 a start of 0 with an end of -1 selects the whole text, and a start of -1 removes the
// selection.
#define EM_SETSEL 0x00B1
#define EM_SETREADONLY 0x00CF
#define EM_LIMITTEXT 0x00C5
// A second name for the same number, so one switch cannot have a case for each.
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5
#define EM_SETPASSWORDCHAR 0x00CC
#define EM_GETPASSWORDCHAR 0x00D2
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

// ---- list boxes and combo boxes ---------------------------------------------------------------
#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_OWNERDRAWFIXED 0x0010L
#define LBS_OWNERDRAWVARIABLE 0x0020L
// Matters for owner-drawn lists: without it the lParam of LB_ADDSTRING is kept as the item's data
// instead of being read as text.
#define LBS_HASSTRINGS 0x0040L
#define LBS_NOINTEGRALHEIGHT 0x0100L
#define LBS_EXTENDEDSEL 0x0800L
// Includes LBS_SORT, so a new string may land anywhere in the list. Use the index LB_ADDSTRING
// returns, not count - 1, for a following LB_SETITEMDATA.
#define LBS_STANDARD (LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER)
#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
#define LB_SETSEL 0x0185
#define LB_SETCURSEL 0x0186
#define LB_GETSEL 0x0187
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_SELECTSTRING 0x018C
#define LB_GETTOPINDEX 0x018E
#define LB_SETTOPINDEX 0x0197
#define LB_FINDSTRING 0x018F
#define LB_GETITEMDATA 0x0199
#define LB_SETITEMDATA 0x019A
#define LB_SETITEMHEIGHT 0x01A0
#define LB_GETITEMHEIGHT 0x01A1
#define LB_FINDSTRINGEXACT 0x01A2
// Errors are negative and index 0 is a real item, so test for < 0. With LB_GETITEMDATA a stored
// value of -1 looks the same as this error.
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5
// LB_DIR and CB_DIR list a folder through the file layer: lParam is the pattern ("C:\\x\\*.TXT"),
// wParam the kinds listed: files (DDL_READWRITE), "[folder]" rows (DDL_DIRECTORY), "[-c-]" drive
// rows (DDL_DRIVES), only the named kinds with DDL_EXCLUSIVE. The index of the last row added;
// LB_ERR (with the last error) when the folder cannot be listed or nothing matched.
#define LB_DIR 0x018D
#define CB_DIR 0x0145
// Zero, so it has no bit to test: files are listed unless DDL_EXCLUSIVE is given. 0x4010 lists
// files, folders and drives; 0xC010 leaves the files out.
#define DDL_READWRITE 0x0000
#define DDL_READONLY 0x0001
#define DDL_HIDDEN 0x0002
#define DDL_SYSTEM 0x0004
#define DDL_DIRECTORY 0x0010
#define DDL_ARCHIVE 0x0020
#define DDL_DRIVES 0x4000
#define DDL_EXCLUSIVE 0x8000

// ---- scroll bars ------------------------------------------------------------------------------
// A scroll bar control tells its parent of the user's moves (WM_HSCROLL or WM_VSCROLL with the
// SB_ code, the thumb's position in the high word for SB_THUMBPOSITION); the parent moves it.
#define SBS_HORZ 0x0000L
#define SBS_VERT 0x0001L
#define SBM_SETPOS 0x00E0
#define SBM_GETPOS 0x00E1
#define SBM_SETRANGE 0x00E2
#define SBM_GETRANGE 0x00E3
#define SB_LINELEFT 0
#define SB_LINERIGHT 1
#define SB_PAGELEFT 2
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_LEFT 6
#define SB_RIGHT 7
#define SB_ENDSCROLL 8
// The vertical names repeat the horizontal numbers, so one handler can serve both directions, but
// a switch cannot list SB_LINEUP and SB_LINELEFT together.
#define SB_LINEUP 0
#define SB_LINEDOWN 1
#define SB_PAGEUP 2
#define SB_PAGEDOWN 3
#define SB_TOP 6
#define SB_BOTTOM 7

#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
// Equal to CBS_SIMPLE | CBS_DROPDOWN. Mask the style with 3 and compare, or a drop-down list will
// pass for either of the other kinds.
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_AUTOHSCROLL 0x0040L
#define CBS_SORT 0x0100L
#define CBS_HASSTRINGS 0x0200L
#define CBS_NOINTEGRALHEIGHT 0x0400L
#define CB_GETEDITSEL 0x0140
#define CB_LIMITTEXT 0x0141
#define CB_SETEDITSEL 0x0142
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRING 0x014C
#define CB_SELECTSTRING 0x014D
#define CB_SETCURSEL 0x014E
#define CB_SHOWDROPDOWN 0x014F
#define CB_GETDROPPEDSTATE 0x0157
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_FINDSTRINGEXACT 0x0158
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_SELENDOK 9
#define CBN_CLOSEUP 8
#define CBN_SELENDCANCEL 10

// ---- message boxes ----------------------------------------------------------------------------
#ifndef MB_OK
#define MB_OK 0x00000000
#endif
// The message box type is built from fields of four bits: buttons lowest, then icon, then default
// button. MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x124. Take one value from each field, and
// mask before comparing, since MB_ICONEXCLAMATION (0x30) contains the bits of both 0x10 and 0x20.
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_CANCELTRYCONTINUE 0x00000006L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONMASK 0x000000F0L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFMASK 0x00000F00L
#define MB_APPLMODAL 0x00000000L
#ifndef MB_SYSTEMMODAL
#define MB_SYSTEMMODAL 0x00001000
#endif
#define MB_TASKMODAL 0x00002000L
#define MB_HELP 0x00004000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L

// ---- timers, sending, broadcasting ------------------------------------------------------------
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008
#define SMTO_ERRORONEXIT 0x0020
#define USER_TIMER_MINIMUM 0x0000000A

// ---- help -------------------------------------------------------------------------------------
#define HELP_CONTEXT 0x0001L
#define HELP_QUIT 0x0002L
#define HELP_CONTEXTPOPUP 0x0008L
#define HELP_FINDER 0x000bL
#define HELP_WM_HELP 0x000cL
#define HELP_CONTEXTMENU 0x000aL

// ---- resources --------------------------------------------------------------------------------
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
// Strings are stored in blocks of 16: block id / 16 + 1, entry id % 16. String 100 is entry 4 of
// block 7.
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
// A directory of sizes and colour depths that refers to the separate RT_ICON images by number; an
// icon's name belongs to the group, not to an image.
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_MANIFEST MAKEINTRESOURCEW(24)
#define LR_DEFAULTCOLOR 0x00000000
#define LR_LOADFROMFILE 0x00000010
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000
#define LR_CREATEDIBSECTION 0x00002000
// The same number as IDC_ARROW, and IDI_QUESTION equals IDC_WAIT. Whether LoadIconW or LoadCursorW
// is called decides which is meant; both take a null instance for these system ones.
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_ERROR MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_WARNING MAKEINTRESOURCEW(32515)
#define IDI_INFORMATION MAKEINTRESOURCEW(32516)
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
// The mouse pointer the program shows (the arrow until it sets another).
QVAPI HCURSOR SetCursor(HCURSOR cursor);
QVAPI HCURSOR GetCursor(void);

// The resources a module carries, as the build's resource compiler lays them out: a table of
// entries, each with its type and name (a number below 0x10000 or an upper-case name), language
// and the bytes in Windows' binary layout. A module registers its table when it is loaded.
typedef struct _QV_RESOURCE {
    LPCWSTR type;
    LPCWSTR name;
    WORD language;
    // Raw bytes without a terminator; `size` is what marks their end.
    const BYTE* data;
    DWORD size;
} QV_RESOURCE;
// `anchor` is any address inside the module; the table ends with an entry whose type is null.
QVAPI void QvRegisterResources(const void* anchor, const QV_RESOURCE* table);
QVAPI void QvUnregisterResources(const void* anchor);

QVAPI HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
// Type comes before name here, the other way round from FindResourceW. Both are LPCWSTR, so
// swapped arguments compile and simply search for the wrong thing.
QVAPI HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
// The middle step of three: find gives an HRSRC, this turns it into an HGLOBAL, and LockResource
// turns that into a pointer. SizeofResource wants the HRSRC from the first step, so keep it.
QVAPI HGLOBAL LoadResource(HMODULE module, HRSRC resource);
QVAPI LPVOID LockResource(HGLOBAL data);
QVAPI DWORD SizeofResource(HMODULE module, HRSRC resource);
QVAPI BOOL FreeResource(HGLOBAL data);
QVAPI int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
QVAPI HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
QVAPI HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
QVAPI HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
QVAPI HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
QVAPI BOOL DestroyIcon(HICON icon);

// ---- windows ----------------------------------------------------------------------------------
QVAPI ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
QVAPI BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
QVAPI BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSEXW windowClass);
QVAPI int GetClassNameW(HWND window, LPWSTR name, int maxCount);
// For a child window `menu` carries the control id, cast to HMENU; GetDlgItem later finds the
// control by it. `param` reaches the window procedure through lpCreateParams.
QVAPI HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                           int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
#define CreateWindowW(c, n, s, x, y, w, h, p, m, i, a) CreateWindowExW(0, c, n, s, x, y, w, h, p, m, i, a)
QVAPI BOOL DestroyWindow(HWND window);
QVAPI BOOL IsWindow(HWND window);
QVAPI BOOL IsWindowEnabled(HWND window);
QVAPI BOOL IsWindowVisible(HWND window);
// Returns the earlier state, nonzero if the window was disabled, not success. ShowWindow likewise
// tells whether the window was visible before.
QVAPI BOOL EnableWindow(HWND window, BOOL enable);
QVAPI BOOL ShowWindow(HWND window, int command);
QVAPI BOOL UpdateWindow(HWND window);
QVAPI HWND SetFocus(HWND window);
QVAPI HWND GetFocus(void);
QVAPI HWND GetActiveWindow(void);
QVAPI HWND SetActiveWindow(HWND window);
QVAPI BOOL SetForegroundWindow(HWND window);
QVAPI HWND GetForegroundWindow(void);
QVAPI HWND GetParent(HWND window);
QVAPI HWND GetAncestor(HWND window, UINT flags);
QVAPI HWND GetWindow(HWND window, UINT command);
QVAPI HWND GetDesktopWindow(void);
QVAPI BOOL IsChild(HWND parent, HWND window);
QVAPI BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
QVAPI BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
QVAPI HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
QVAPI DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
QVAPI LONG_PTR GetWindowLongPtrW(HWND window, int index);
// Returns the old value, which may rightly be 0, so clear the last error beforehand to tell that
// from failure. The LONG forms below carry 32 bits and would cut a pointer short.
QVAPI LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
QVAPI LONG GetWindowLongW(HWND window, int index);
QVAPI LONG SetWindowLongW(HWND window, int index, LONG value);
// maxCount counts the terminating null while GetWindowTextLengthW does not, so a buffer for the
// full text needs that length plus one.
QVAPI int GetWindowTextW(HWND window, LPWSTR text, int maxCount);
QVAPI int GetWindowTextLengthW(HWND window);
QVAPI BOOL SetWindowTextW(HWND window, LPCWSTR text);
QVAPI BOOL GetWindowRect(HWND window, LPRECT rect);
QVAPI BOOL GetClientRect(HWND window, LPRECT rect);
QVAPI BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
QVAPI BOOL SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags);
// A RECT can be converted as two points, with count 2. Null for either window stands for the
// screen.
QVAPI int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
QVAPI BOOL ScreenToClient(HWND window, LPPOINT point);
QVAPI BOOL ClientToScreen(HWND window, LPPOINT point);
QVAPI BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
QVAPI LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Used by a replacement procedure to pass messages on to the one it replaced, as returned by
// SetWindowLongPtrW with GWLP_WNDPROC.
QVAPI LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The SWP_NO flags name arguments to ignore, so with flags 0 position, size and order are all
// applied. Passing 1 | 2 | 4 | 0x10 | 0x40 = 0x57 shows the window and leaves the rest alone.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define HWND_TOP ((HWND)0)

// ---- messages and queues ----------------------------------------------------------------------
QVAPI LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
QVAPI LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                  UINT timeout, PDWORD_PTR result);
// Returns without waiting for the message to be handled, so memory that wParam or lParam points to
// must outlive the call. SendMessageW waits for the result, so there a local variable will do.
QVAPI BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
QVAPI BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
QVAPI void PostQuitMessage(int exitCode);
// Despite the BOOL type it can return -1 on error, which a plain truth test takes for a message;
// compare with > 0 to stop on both that and WM_QUIT.
QVAPI BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
QVAPI BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
QVAPI BOOL TranslateMessage(const MSG* msg);
QVAPI LRESULT DispatchMessageW(const MSG* msg);
QVAPI BOOL WaitMessage(void);
QVAPI BOOL InSendMessage(void);
QVAPI BOOL ReplyMessage(LRESULT result);
// With a null window the given id is not used for a new timer: the return value is the id, and
// KillTimer needs that one.
QVAPI UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
QVAPI BOOL KillTimer(HWND window, UINT_PTR id);
// The number is handed out at run time, so compare it with an if; it cannot be a case label.
QVAPI UINT RegisterWindowMessageW(LPCWSTR name);

// ---- dialogs ----------------------------------------------------------------------------------
QVAPI HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
QVAPI HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC proc,
                                      LPARAM param);
QVAPI INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM param);
QVAPI INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent, DLGPROC proc,
                                      LPARAM param);
#define CreateDialogW(i, t, p, f) CreateDialogParamW(i, t, p, f, 0)
#define DialogBoxW(i, t, p, f) DialogBoxParamW(i, t, p, f, 0)
QVAPI BOOL EndDialog(HWND dialog, INT_PTR result);
QVAPI LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
QVAPI BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
QVAPI HWND GetDlgItem(HWND dialog, int id);
QVAPI int GetDlgCtrlID(HWND window);
QVAPI LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
QVAPI BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
QVAPI UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount);
QVAPI BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// A field containing 0 and a field that is no number both give 0; `translated` tells them apart.
QVAPI UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
QVAPI BOOL CheckDlgButton(HWND dialog, int id, UINT check);
QVAPI UINT IsDlgButtonChecked(HWND dialog, int id);
QVAPI BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
QVAPI HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
QVAPI HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// Horizontal units are a quarter of the base width, vertical ones an eighth of the base height.
// With a font of 6 by 13 pixels, x 40 becomes 40 * 6 / 4 = 60 and y 16 becomes 16 * 13 / 8 = 26.
QVAPI BOOL MapDialogRect(HWND dialog, LPRECT rect);
QVAPI LONG GetDialogBaseUnits(void);

// ---- message boxes, help, sounds --------------------------------------------------------------
QVAPI int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
QVAPI BOOL MessageBeep(UINT type);

#define EWX_LOGOFF 0x00000000
#define EWX_SHUTDOWN 0x00000001
#define EWX_REBOOT 0x00000002
#define EWX_FORCE 0x00000004
// A restart of the system root: its programs end, the renames and deletions queued for the
// restart are carried out and the services that start with Windows start; the calling process
// and those that started it stay.
QVAPI BOOL ExitWindowsEx(UINT flags, DWORD reason);
QVAPI DWORD WaitForInputIdle(HANDLE process, DWORD milliseconds);
QVAPI BOOL WinHelpW(HWND window, LPCWSTR helpFile, UINT command, ULONG_PTR data);

// ---- painting (user-mode GDI) -----------------------------------------------------------------
typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;
#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
} BITMAPFILEHEADER;
#pragma pack(pop)
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    // Positive means the bottom row comes first in memory, negative the top row. In uncompressed
    // data each row is padded to 4 bytes: 10 pixels of 24 bits need 30 bytes and take 32.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;
typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;
typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    // Declared with one entry but as long as the palette needs. An 8-bit image with 256 colours
    // takes 40 + 256 * 4 = 1064 bytes, so do not allocate by sizeof(BITMAPINFO).
    RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;
// The file header is 14 bytes because of its 2-byte packing; unpacked it would be 16. BITMAP
// reaches 32 with an 8-byte pointer, after 20 bytes of fields and 4 of padding.
static_assert(sizeof(BITMAPFILEHEADER) == 14 && sizeof(BITMAPINFOHEADER) == 40 && sizeof(BITMAP) == 32,
              "bitmap record sizes");
#define BI_RGB 0
#define CLR_INVALID 0xFFFFFFFF
#define DIB_RGB_COLORS 0
#define SRCCOPY 0x00CC0020
#define PATCOPY 0x00F00021
#define TRANSPARENT 1
#define OPAQUE 2
#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_NOCLIP 0x00000100
// Measures instead of drawing: `rect` is changed to fit the text. DT_VCENTER and DT_BOTTOM take
// effect together with DT_SINGLELINE.
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
QVAPI HDC CreateCompatibleDC(HDC dc);
QVAPI BOOL DeleteDC(HDC dc);
// Returns the object that was selected before. Put it back before deleting the new one or the DC,
// since an object still selected should not be deleted.
QVAPI HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
QVAPI BOOL DeleteObject(HGDIOBJ object);
QVAPI int GetObjectW(HGDIOBJ object, int size, LPVOID out);
// Takes its colour format from `dc`. A fresh memory DC holds a monochrome bitmap, so pass the
// window's DC to get a colour one.
QVAPI HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
QVAPI HBRUSH CreateSolidBrush(COLORREF color);
QVAPI BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
QVAPI int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int srcX, int srcY, UINT startScan,
                            UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage);
QVAPI COLORREF SetTextColor(HDC dc, COLORREF color);
QVAPI COLORREF GetTextColor(HDC dc);
QVAPI COLORREF SetBkColor(HDC dc, COLORREF color);
QVAPI int SetBkMode(HDC dc, int mode);
QVAPI BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
QVAPI int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format);
QVAPI BOOL DrawFocusRect(HDC dc, const RECT* rect);
QVAPI BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
QVAPI COLORREF GetPixel(HDC dc, int x, int y);
QVAPI HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
QVAPI BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// Pairs with ReleaseDC, while a DC from CreateCompatibleDC goes to DeleteDC and one from
// BeginPaint to EndPaint.
QVAPI HDC GetDC(HWND window);
QVAPI int ReleaseDC(HWND window, HDC dc);
QVAPI int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
QVAPI HBRUSH GetSysColorBrush(int index);
QVAPI DWORD GetSysColor(int index);
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
QVAPI int GetSystemMetrics(int index);
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50

// ---- rectangles -------------------------------------------------------------------------------
QVAPI BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
QVAPI BOOL OffsetRect(LPRECT rect, int dx, int dy);
QVAPI BOOL PtInRect(const RECT* rect, POINT point);
QVAPI BOOL IsRectEmpty(const RECT* rect);

// ---- ANSI forms, fonts by size and face, the input-idle wait -----------------------------------
QVAPI int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
QVAPI int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_PITCH 0
#define FW_DONTCARE 0
// A negative height asks for that character height, a positive one for the cell height including
// internal leading. 9 points at 96 dots per inch is -(9 * 96 / 72) = -12.
QVAPI HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                        DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                        DWORD quality, DWORD pitchAndFamily, LPCWSTR face);

#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204

// ---- pop-up menus -------------------------------------------------------------------------------
#define MF_STRING 0x00000000L
#define MF_SEPARATOR 0x00000800L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define TPM_LEFTALIGN 0x0000L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_VERTICAL 0x0040L
// Makes TrackPopupMenuEx return the chosen item's id through its BOOL result, with 0 when nothing
// was chosen. Items therefore need nonzero ids, and the result should be compared as a number, not
// with TRUE.
#define TPM_RETURNCMD 0x0100L
typedef struct tagTPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
} TPMPARAMS, *LPTPMPARAMS;
QVAPI HMENU CreatePopupMenu(void);
QVAPI BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
QVAPI BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
QVAPI BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params);
QVAPI BOOL DestroyMenu(HMENU menu);
