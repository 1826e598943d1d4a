// The common controls (up-down, trackbar, list view, tab control, progress bar) and property
// sheets, written for this project.
#pragma once

#include "winuser.h"

// Declares the class names, messages, styles and records through which callers drive the common
// controls and property sheets. Controls are driven by messages to a window of the matching class,
// and their notification records begin with an NMHDR. Message numbers overlap between the
// families, so a number has meaning only for the class of window that receives it: WM_USER + 101
// is UDM_SETRANGE to an up-down and PSM_SETCURSEL to a sheet. Property sheets also have functions:
// PROPSHEETPAGEW describes a page, PROPSHEETHEADERW gathers the pages, and PropertySheetW runs the
// result.
#define WC_BUTTONW u"Button"
#define WC_EDITW u"Edit"
#define WC_STATICW u"Static"
#define WC_COMBOBOXW u"ComboBox"
#define WC_LISTBOXW u"ListBox"
#define WC_SCROLLBARW u"ScrollBar"
#define UPDOWN_CLASSW u"msctls_updown32"
#define TRACKBAR_CLASSW u"msctls_trackbar32"
#define WC_LISTVIEWW u"SysListView32"
#define WC_TABCONTROLW u"SysTabControl32"
#define PROGRESS_CLASSW u"msctls_progress32"

typedef struct tagINITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
// A mask rather than one class: 0xFF contains the list view, tab, up-down and progress bits (0x01,
// 0x08, 0x10, 0x20). ICC_STANDARD_CLASSES at 0x4000 lies outside it and has to be added
// separately.
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_STANDARD_CLASSES 0x00004000
QVAPI void InitCommonControls(void);
QVAPI BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// ---- up-down ----------------------------------------------------------------------------------
#define UDS_WRAP 0x0001
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_ALIGNLEFT 0x0008
#define UDS_AUTOBUDDY 0x0010
#define UDS_ARROWKEYS 0x0020
#define UDS_HORZ 0x0040
#define UDS_NOTHOUSANDS 0x0080
// In the Windows protocol lParam packs two 16-bit limits, the upper one in the low word and the
// lower one in the high word. Wider ranges need UDM_SETRANGE32, which takes the lower limit in
// wParam and the upper in lParam.
#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETACCEL (WM_USER + 107)
#define UDM_GETACCEL (WM_USER + 108)
#define UDM_SETBASE (WM_USER + 109)
#define UDM_GETBASE (WM_USER + 110)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)
typedef struct _UDACCEL {
    UINT nSec;
    UINT nInc;
} UDACCEL, *LPUDACCEL;
// Notification codes count down from zero in unsigned arithmetic, so they wrap: 0U - 721U is
// 0xFFFFFD2F and UDN_DELTAPOS is 0xFFFFFD2E. The 0U keeps them the same unsigned type as the code
// field of NMHDR, so comparisons need no sign conversion.
#define UDN_FIRST (0U - 721U)
#define UDN_DELTAPOS (UDN_FIRST - 1)
// The NMHDR must stay first: a WM_NOTIFY handler reads lParam as an NMHDR, checks the code, and
// only then casts to this record.
typedef struct _NM_UPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
} NMUPDOWN, *LPNMUPDOWN;

// ---- trackbar ---------------------------------------------------------------------------------
#define TBS_AUTOTICKS 0x0001
#define TBS_VERT 0x0002
// Zero, so it cannot be tested with a bitwise and; a trackbar is horizontal when TBS_VERT is
// absent.
#define TBS_HORZ 0x0000
#define TBS_NOTICKS 0x0010
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETPOS (WM_USER + 5)
// The word order is the reverse of UDM_SETRANGE: the minimum goes in the low word of lParam and
// the maximum in the high word, while wParam says whether to redraw.
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_SETPAGESIZE (WM_USER + 21)
#define TBM_SETLINESIZE (WM_USER + 23)
// These codes arrive in the low word of wParam with WM_HSCROLL or WM_VSCROLL, not through
// WM_NOTIFY. The high word carries a position only for TB_THUMBPOSITION and TB_THUMBTRACK; for the
// others the parent asks with TBM_GETPOS.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TBM_SETTICFREQ (WM_USER + 20)
#define TB_ENDTRACK 8

// ---- progress bar -----------------------------------------------------------------------------
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
// Takes full 32-bit limits, the lower in wParam and the upper in lParam, where PBM_SETRANGE packs
// two 16-bit limits into lParam.
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

// ---- tab control ------------------------------------------------------------------------------
#define TCIF_TEXT 0x0001
#define TCIF_PARAM 0x0008
typedef struct tagTCITEMW {
    // Says which of the other fields count: pszText needs TCIF_TEXT and lParam needs TCIF_PARAM.
    // When text is read back, the caller supplies the pszText buffer and gives its size in
    // characters in cchTextMax.
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
} TCITEMW, *LPTCITEMW;
#define TCM_FIRST 0x1300
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_GETITEMW (TCM_FIRST + 60)
#define TCM_SETITEMW (TCM_FIRST + 61)
#define TCM_INSERTITEMW (TCM_FIRST + 62)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
// Converts in either direction: a nonzero wParam turns a display area into the window rectangle
// around it, and zero turns a window rectangle into the display area left for pages.
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCN_FIRST (0U - 550U)
#define TCN_SELCHANGE (TCN_FIRST - 1)
// Comes before the switch, and a TRUE answer keeps the current tab; TCN_SELCHANGE comes after it,
// when TCM_GETCURSEL already gives the new tab.
#define TCN_SELCHANGING (TCN_FIRST - 2)

// ---- list view --------------------------------------------------------------------------------
#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
// The four view styles are values 0 to 3, not independent bits: LVS_LIST equals LVS_REPORT |
// LVS_SMALLICON. Mask the style first and compare for equality, or a list view in list mode would
// pass a test for report mode.
#define LVS_TYPEMASK 0x0003
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_NOSORTHEADER 0x8000
// Extended styles travel by LVM_SETEXTENDEDLISTVIEWSTYLE and must not be mixed into the window
// style, where the same numbers mean other things: 0x4 is LVS_EX_CHECKBOXES here but LVS_SINGLESEL
// there.
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_STATEIMAGEMASK 0xF000
// Moves a one-based image index into bits 12 to 15 of the item state, so 1 becomes 0x1000 and 2
// becomes 0x2000. Index 0 means no state image, and 15 is the largest that fits
// LVIS_STATEIMAGEMASK.
#define INDEXTOSTATEIMAGEMASK(i) ((i) << 12)
#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
#define LVCFMT_JUSTIFYMASK 0x0003
#define LVNI_ALL 0x0000
#define LVNI_SELECTED 0x0002
typedef struct tagLVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    // Limits which bits of state are read or written, so one flag can change while the rest keep
    // their values.
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
    int iGroupId;
    UINT cColumns;
    UINT* puColumns;
    int* piColFmt;
    int iGroup;
} LVITEMW, *LPLVITEMW;
typedef struct tagLVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
    int cxMin;
    int cxDefault;
    int cxIdeal;
} LVCOLUMNW, *LPLVCOLUMNW;
typedef struct tagNMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    // Compare with uOldState to find a transition: an item has just been selected when
    // LVIS_SELECTED is set here and clear there. A check box toggle shows up as a difference under
    // LVIS_STATEIMAGEMASK.
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;
#define LVM_FIRST 0x1000
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)
#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define NM_FIRST (0U - 0U)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
// Stores a check mark as state image 2 (0x2000) and a cleared box as image 1 (0x1000); the mask
// leaves selection and focus alone. The record lives on the stack, so the message has to be sent,
// not posted. The do-while makes the macro a single statement.
#define ListView_SetCheckState(w, i, c) \
    do { \
        LVITEMW item_ = {}; \
        item_.stateMask = LVIS_STATEIMAGEMASK; \
        item_.state = INDEXTOSTATEIMAGEMASK((c) ? 2 : 1); \
        SendMessageW((w), LVM_SETITEMSTATE, (WPARAM)(i), (LPARAM)&item_); \
    } while (0)
// Undoes the encoding of ListView_SetCheckState: 0x2000 >> 12 is 2, less 1 gives 1 for checked,
// and 0x1000 gives 0. An item without a state image yields 0 - 1, which wraps to 0xFFFFFFFF, so
// compare with 1 instead of testing for nonzero.
#define ListView_GetCheckState(w, i) \
    ((((UINT)(SendMessageW((w), LVM_GETITEMSTATE, (WPARAM)(i), LVIS_STATEIMAGEMASK))) >> 12) - 1)

// ---- property sheets --------------------------------------------------------------------------
struct _PSP;
typedef struct _PSP* HPROPSHEETPAGE;
struct _PROPSHEETPAGEW;
typedef UINT (*LPFNPSPCALLBACKW)(HWND, UINT, struct _PROPSHEETPAGEW*);

#define PSP_DEFAULT 0x00000000
#define PSP_DLGINDIRECT 0x00000001
#define PSP_USEHICON 0x00000002
#define PSP_USEICONID 0x00000004
#define PSP_USETITLE 0x00000008
#define PSP_HASHELP 0x00000020
#define PSP_USECALLBACK 0x00000080
// dwFlags decides how the rest is read: PSP_DLGINDIRECT selects pResource over pszTemplate,
// PSP_USEHICON selects hIcon and PSP_USEICONID pszIcon, while pszTitle and pfnCallback count only
// with PSP_USETITLE and PSP_USECALLBACK.
typedef struct _PROPSHEETPAGEW {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    union {
        LPCWSTR pszTemplate;
        LPCDLGTEMPLATEW pResource;
    };
    union {
        HICON hIcon;
        LPCWSTR pszIcon;
    };
    LPCWSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKW pfnCallback;
    UINT* pcRefParent;
    LPCWSTR pszHeaderTitle;
    LPCWSTR pszHeaderSubTitle;
    HANDLE hActCtx;
} PROPSHEETPAGEW, *LPPROPSHEETPAGEW;
typedef const PROPSHEETPAGEW* LPCPROPSHEETPAGEW;
// Two DWORDs take 8 bytes and eleven pointer-sized fields take 88; each union counts as one field.
static_assert(sizeof(PROPSHEETPAGEW) == 96, "PROPSHEETPAGEW is 96 bytes on x64");

#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001
#define PSH_USEHICON 0x00000002
#define PSH_USEICONID 0x00000004
// Selects ppsp, an array of page descriptions, over phpage, an array of handles already created;
// nPages counts whichever is used. PSH_USEPSTARTPAGE likewise selects pStartPage over nStartPage.
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_WIZARD 0x00000020
#define PSH_USEPSTARTPAGE 0x00000040
#define PSH_NOAPPLYNOW 0x00000080
#define PSH_HASHELP 0x00000200
#define PSH_MODELESS 0x00000400
typedef int (*PFNPROPSHEETCALLBACK)(HWND, UINT, LPARAM);
typedef struct _PROPSHEETHEADERW {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    union {
        HICON hIcon;
        LPCWSTR pszIcon;
    };
    LPCWSTR pszCaption;
    UINT nPages;
    union {
        UINT nStartPage;
        LPCWSTR pStartPage;
    };
    union {
        LPCPROPSHEETPAGEW ppsp;
        HPROPSHEETPAGE* phpage;
    };
    PFNPROPSHEETCALLBACK pfnCallback;
} PROPSHEETHEADERW, *LPPROPSHEETHEADERW;
typedef const PROPSHEETHEADERW* LPCPROPSHEETHEADERW;

QVAPI HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page);
// For pages that never reached a sheet. Under the Windows contract PropertySheetW takes over the
// pages it is given and destroys them itself.
QVAPI BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// The result is pointer-sized because a PSH_MODELESS sheet returns its window handle, whereas a
// modal one returns a number.
QVAPI INT_PTR PropertySheetW(LPCPROPSHEETHEADERW header);

typedef struct _PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;
} PSHNOTIFY, *LPPSHNOTIFY;
#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_WIZBACK (PSN_FIRST - 6)
#define PSN_WIZNEXT (PSN_FIRST - 7)
#define PSN_WIZFINISH (PSN_FIRST - 8)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)
// A page replies to PSN_APPLY by storing one of these under DWLP_MSGRESULT and returning TRUE,
// because a dialog procedure's own return value only says whether it handled the message.
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_REMOVEPAGE (WM_USER + 102)
#define PSM_ADDPAGE (WM_USER + 103)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_RESTARTWINDOWS (WM_USER + 105)
#define PSM_REBOOTSYSTEM (WM_USER + 106)
#define PSM_CANCELTOCLOSE (WM_USER + 107)
#define PSM_QUERYSIBLINGS (WM_USER + 108)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_APPLY (WM_USER + 110)
#define PSM_SETTITLEW (WM_USER + 120)
#define PSM_SETWIZBUTTONS (WM_USER + 112)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
#define PSM_INDEXTOPAGE (WM_USER + 127)
#define PSM_PAGETOINDEX (WM_USER + 128)
#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define PSBTN_HELP 6
// These are bits to combine, unlike the PSBTN_ values, which each name a single button: back and
// next together make 3, which as a PSBTN_ value would be OK.
#define PSWIZB_BACK 0x00000001
#define PSWIZB_NEXT 0x00000002
#define PSWIZB_FINISH 0x00000004
#define PSWIZB_DISABLEDFINISH 0x00000008
#define ID_APPLY_NOW 0x3021
#define ID_WIZBACK 0x3023
#define ID_WIZNEXT 0x3024
#define ID_WIZFINISH 0x3025
#define PropSheet_Changed(s, p) SendMessageW((s), PSM_CHANGED, (WPARAM)(p), 0)
#define PropSheet_SetCurSel(s, p, i) SendMessageW((s), PSM_SETCURSEL, (WPARAM)(i), (LPARAM)(p))
#define PropSheet_PressButton(s, b) SendMessageW((s), PSM_PRESSBUTTON, (WPARAM)(b), 0)
#define PropSheet_GetCurrentPageHwnd(s) ((HWND)SendMessageW((s), PSM_GETCURRENTPAGEHWND, 0, 0))
// Posted, unlike the neighbouring macros, so the buttons change only once the sheet's message loop
// reaches the message, and the result tells only whether it was queued.
#define PropSheet_SetWizButtons(s, f) PostMessageW((s), PSM_SETWIZBUTTONS, 0, (LPARAM)(f))
