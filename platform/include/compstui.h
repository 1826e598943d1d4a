// The common property-sheet UI (compstui) that printer drivers build their sheets with: the
// callback reasons, the CPSFUNC_ functions, the option-item records and the library's resource
// ids. Written for this project.
#pragma once

#include "commctrl.h"

// Defines the protocol by which a printer driver and the property-sheet library call each other.
// The driver hands CommonPropertySheetUIW a PFNPROPSHEETUI callback, which is called with a
// PROPSHEETUI_INFO whose Reason names the stage. The driver answers by calling pfnComPropSheet
// with hComPropSheet and a CPSFUNC_ code, for instance to add pages. Option pages are described by
// data instead: COMPROPSHEETUI points to OPTITEM records, these to an OPTTYPE, and that to its
// OPTPARAM choices.
typedef LONG_PTR (*PFNCOMPROPSHEET)(HANDLE hComPropSheet, UINT Function, LPARAM lParam1, LPARAM lParam2);

typedef struct _PROPSHEETUI_INFO {
    WORD cbSize;
    WORD Version;
    WORD Flags;
    WORD Reason;
    HANDLE hComPropSheet;
    PFNCOMPROPSHEET pfnComPropSheet;
    LPARAM lParamInit;
    // Belongs to the callback: what it stores at PROPSHEETUI_REASON_INIT comes back on later
    // calls, so state allocated then can be found and released at PROPSHEETUI_REASON_DESTROY.
    ULONG_PTR UserData;
    ULONG_PTR Result;
} PROPSHEETUI_INFO, *PPROPSHEETUI_INFO;
// What lParam points to depends on Reason: a PROPSHEETUI_INFO_HEADER to fill in for
// PROPSHEETUI_REASON_GET_INFO_HEADER, a SETRESULT_INFO for PROPSHEETUI_REASON_SET_RESULT. Check
// Reason before casting.
typedef LONG (*PFNPROPSHEETUI)(PPROPSHEETUI_INFO info, LPARAM lParam);
#define PROPSHEETUI_INFO_VERSION 0x0100
#define PROPSHEETUI_REASON_INIT 0
#define PROPSHEETUI_REASON_GET_INFO_HEADER 1
#define PROPSHEETUI_REASON_DESTROY 2
#define PROPSHEETUI_REASON_SET_RESULT 3
#define PROPSHEETUI_REASON_GET_ICON 4
#define PROPSHEETUI_REASON_BEFORE_INIT 5

typedef struct _PROPSHEETUI_INFO_HEADER {
    WORD cbSize;
    WORD Flags;
    LPWSTR pTitle;
    HWND hWndParent;
    HINSTANCE hInst;
    // Read as hIcon only when Flags has PSUIHDRF_USEHICON; otherwise it is a resource id.
    union {
        HICON hIcon;
        ULONG_PTR IconID;
    };
} PROPSHEETUI_INFO_HEADER, *PPROPSHEETUI_INFO_HEADER;
#define PSUIHDRF_OBSOLETE 0x0001
#define PSUIHDRF_NOAPPLYNOW 0x0002
#define PSUIHDRF_PROPTITLE 0x0004
#define PSUIHDRF_USEHICON 0x0008
#define PSUIHDRF_DEFTITLE 0x0010
#define PSUIHDRF_EXACT_PTITLE 0x0020

typedef struct _SETRESULT_INFO {
    WORD cbSize;
    WORD wReserved;
    HANDLE hSetResult;
    LRESULT Result;
} SETRESULT_INFO, *PSETRESULT_INFO;

typedef struct _PSPINFO {
    WORD cbSize;
    WORD wReserved;
    HANDLE hComPropSheet;
    HANDLE hCPSUIPage;
    PFNCOMPROPSHEET pfnComPropSheet;
} PSPINFO, *PPSPINFO;

typedef struct _DLGPAGE {
    WORD cbSize;
    WORD Flags;
    DLGPROC DlgProc;
    LPWSTR pTabName;
    ULONG_PTR IconID;
    union {
        WORD DlgTemplateID;
        HANDLE hDlgTemplate;
    };
} DLGPAGE, *PDLGPAGE;

typedef struct _OPTPARAM {
    WORD cbSize;
    BYTE Flags;
    BYTE Style;
    LPWSTR pData;
    ULONG_PTR IconID;
    LPARAM lParam;
    ULONG_PTR dwReserved[2];
} OPTPARAM, *POPTPARAM;

typedef struct _OPTTYPE {
    WORD cbSize;
    BYTE Type;
    BYTE Flags;
    WORD Count;
    WORD BegCtrlID;
    POPTPARAM pOptParam;
    WORD Style;
    WORD wReserved[3];
    ULONG_PTR dwReserved[3];
} OPTTYPE, *POPTTYPE;

typedef struct _EXTCHKBOX {
    WORD cbSize;
    WORD Flags;
    LPWSTR pTitle;
    LPWSTR pSeparator;
    LPWSTR pCheckedName;
    ULONG_PTR IconID;
    WORD wReserved[4];
    ULONG_PTR dwReserved[2];
} EXTCHKBOX, *PEXTCHKBOX;

typedef struct _EXTPUSH {
    WORD cbSize;
    WORD Flags;
    LPWSTR pTitle;
    union {
        DLGPROC DlgProc;
        FARPROC pfnCallBack;
    };
    ULONG_PTR IconID;
    union {
        WORD DlgTemplateID;
        HANDLE hDlgTemplate;
    };
    ULONG_PTR dwReserved[3];
} EXTPUSH, *PEXTPUSH;

typedef struct _OPTITEM {
    WORD cbSize;
    // Depth in the option tree. The items form a flat array, and an item's children are the
    // entries that follow it with a greater level, so order matters.
    BYTE Level;
    BYTE DlgPageIdx;
    DWORD Flags;
    ULONG_PTR UserData;
    LPWSTR pName;
    // The option's type decides which member holds the current choice: a number or index in Sel,
    // or a string in pSel.
    union {
        LONG_PTR Sel;
        LPWSTR pSel;
    };
    // OPTIF_EXT_IS_EXTPUSH in Flags selects pExtPush; without it the pointer is read as an
    // EXTCHKBOX. Changing the pointer without the flag makes the reader use the wrong layout.
    union {
        PEXTCHKBOX pExtChkBox;
        PEXTPUSH pExtPush;
    };
    POPTTYPE pOptType;
    DWORD HelpIndex;
    BYTE DMPubID;
    BYTE UserItemID;
    WORD wReserved;
    void* pOIExt;
    ULONG_PTR dwReserved[3];
} OPTITEM, *POPTITEM;
#define OPTIF_COLLAPSE 0x00000001
#define OPTIF_HIDE 0x00000002
#define OPTIF_CALLBACK 0x00000004
#define OPTIF_CHANGED 0x00000008
#define OPTIF_EXT_IS_EXTPUSH 0x00000400

typedef LONG (*_CPSUICALLBACK)(void* pCPSUICBParam);
typedef struct _COMPROPSHEETUI {
    WORD cbSize;
    WORD Flags;
    HINSTANCE hInstCaller;
    LPWSTR pCallerName;
    ULONG_PTR UserData;
    LPWSTR pHelpFile;
    _CPSUICALLBACK pfnCallBack;
    POPTITEM pOptItem;
    PDLGPAGE pDlgPage;
    WORD cOptItem;
    WORD cDlgPage;
    ULONG_PTR IconID;
    LPWSTR pOptItemName;
    WORD CallerVersion;
    WORD OptItemVersion;
    ULONG_PTR dwReserved[4];
} COMPROPSHEETUI, *PCOMPROPSHEETUI;
#define CPSUIF_UPDATE_PERMISSION 0x0001
#define CPSUIF_ICONID_AS_HICON 0x0002
#define CPSUIF_ABOUT_CALLBACK 0x0004

static_assert(sizeof(PROPSHEETUI_INFO) == 48 && sizeof(PROPSHEETUI_INFO_HEADER) == 40 && sizeof(SETRESULT_INFO) == 24,
              "compstui callback record sizes");
// Padding is part of these sizes. In OPTITEM the leading small fields fill 8 bytes, five
// pointer-sized fields reach 48, HelpIndex through wReserved reach 56, and pOIExt with three
// reserved words ends at 88.
static_assert(sizeof(DLGPAGE) == 40 && sizeof(OPTPARAM) == 48 && sizeof(OPTTYPE) == 48 && sizeof(EXTCHKBOX) == 64 &&
                  sizeof(EXTPUSH) == 64 && sizeof(OPTITEM) == 88 && sizeof(COMPROPSHEETUI) == 128,
              "compstui record sizes on x64");

#define CPSFUNC_ADD_HPROPSHEETPAGE 0
#define CPSFUNC_ADD_PROPSHEETPAGEW 1
#define CPSFUNC_ADD_PCOMPROPSHEETUIW 3
// Adds another callback beneath the current one, which lets sheets nest: the child gets its own
// PROPSHEETUI_INFO and adds its own pages.
#define CPSFUNC_ADD_PFNPROPSHEETUIW 5
#define CPSFUNC_DELETE_HCOMPROPSHEET 6
#define CPSFUNC_SET_HSTARTPAGE 7
#define CPSFUNC_GET_PAGECOUNT 8
#define CPSFUNC_SET_RESULT 9
#define CPSFUNC_GET_HPSUIPAGES 10
#define CPSFUNC_LOAD_CPSUI_STRINGW 12
#define CPSFUNC_LOAD_CPSUI_ICON 13
#define CPSFUNC_IGNORE_CPSUI_PSN_APPLY 24
#define CPSFUNC_DO_APPLY_CPSUI 25
#define CPSFUNC_SET_FUSION_CONTEXT 26

#define CPSUI_CANCEL 0
#define CPSUI_OK 1
#define CPSUI_RESTARTWINDOWS 2
#define CPSUI_REBOOTSYSTEM 3
// Negative, so failures cannot collide with the CPSUI_ results, which start at zero. This one
// means the reason is in GetLastError.
#define ERR_CPSUI_GETLASTERROR (-1)
#define ERR_CPSUI_ALLOCMEM_FAILED (-2)
#define ERR_CPSUI_INVALID_PDATA (-3)
#define ERR_CPSUI_INTERNAL_ERROR (-10000)

// compstui's own resources, as callers name them by id.
#define IDI_CPSUI_ICONID_FIRST 64000
#define IDI_CPSUI_EMPTY 64000
#define IDI_CPSUI_PRINTER 64062
#define IDS_CPSUI_DEVICE_SETTINGS 64717
#define IDS_CPSUI_MORE 64734

// There are two outcomes to check: the return value says whether the sheet could be run, and
// *pResult receives what the user's session ended with, such as CPSUI_OK or CPSUI_CANCEL.
QVAPI LONG CommonPropertySheetUIW(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam, LPDWORD pResult);

// The device and document property headers the printer driver's entry points receive.
typedef struct _DEVICEPROPERTYHEADER {
    WORD cbSize;
    WORD Flags;
    HANDLE hPrinter;
    LPWSTR pszPrinterName;
} DEVICEPROPERTYHEADER, *PDEVICEPROPERTYHEADER;
#define DPS_NOPERMISSION 0x0001

typedef struct _DOCUMENTPROPERTYHEADER {
    WORD cbSize;
    WORD Reserved;
    HANDLE hPrinter;
    LPWSTR pszPrinterName;
    PDEVMODEW pdmIn;
    PDEVMODEW pdmOut;
    // Size in bytes of the buffer at pdmOut. A DEVMODEW can carry private driver data after its
    // public part, so sizeof(DEVMODEW) alone is no measure of the space needed.
    DWORD cbOut;
    DWORD fMode;
} DOCUMENTPROPERTYHEADER, *PDOCUMENTPROPERTYHEADER;
static_assert(sizeof(DEVICEPROPERTYHEADER) == 24 && sizeof(DOCUMENTPROPERTYHEADER) == 48, "property header sizes");
// Single bits for fMode in DOCUMENTPROPERTYHEADER, so they can be combined; DPS_NOPERMISSION plays
// the part of DM_NOPERMISSION in the Flags of the device header.
#define DM_ADVANCED 0x10
#define DM_NOPERMISSION 0x20
#define DM_USER_DEFAULT 0x40
