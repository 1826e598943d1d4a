// The UI session, the one block an open property sheet works on, and the page framework every
// page of the driver's sheets follows: the page table, the notifications, the help lists, the
// number helpers and the option lists the pages' list boxes show.
#pragma once

#include <functional>
#include <initializer_list>

#include "commctrl.h"
#include "compstui.h"
#include "settings.h"
#include "tables.h"
#include "winuser.h"

namespace ui {

constexpr DWORD kSessionSize = 86400;
constexpr int kMaxPages = 20;
constexpr ULONGLONG kDialogPage = 5;
constexpr int kTextChars = 260;

enum SheetMode : DWORD { kDocumentSheet = 0, kAdvancedSheet = 1, kDefaultsSheet = 2, kDeviceSheet = 3 };

struct PageDescriptor {
    ULONGLONG kind;
    DLGPROC procedure;
    DWORD templateId;
    HINSTANCE instance;
    WORD icon;
    DWORD flags;  // bit 0 has help, bit 1 show the icon, bit 2 template from `instance`
};

struct SheetRecord {
    HANDLE page;  // what compstui returned when the page was added
    COMPROPSHEETUI ui;
    DLGPAGE dialog;
};

// compstui wants option items with every sheet; the driver's dialog pages carry one header item
// each. Errors are kept: once one is recorded every later operation does nothing.
struct ItemTables {
    DWORD capacity[7];
    DWORD count[7];
    DWORD requests[7];
    DWORD textLength;
    OPTITEM* items;
    OPTTYPE* types;
    OPTPARAM* params;
    WCHAR* texts;
    BYTE* halftone;
    EXTCHKBOX* checkBoxes;
    EXTPUSH* pushButtons;
    void* heap;
    bool parameterSetOpen;
};
enum ItemTable { kItems, kTypes, kParams, kTexts, kHalftone, kCheckBoxes, kPushButtons };

struct UiSessionHead {
    UiSessionHead* self;
    DWORD size;
    DWORD pageCount;
    PageDescriptor pages[kMaxPages];
    DWORD extraItems, extraTypes, extraParams, extraTexts, textLength, extraHalftone, extraCheckBoxes,
        extraPushButtons;
    WCHAR helpFile[kTextChars];
    HANDLE printer;
    WCHAR printerName[kTextChars];
    WCHAR helpPath[kTextChars];
    DWORD mayChange;
    DWORD modeFlags;
    DWORD sheetMode;
    settings::WorkingCopy* working;
    settings::WorkingCopy* backup;
    DWORD itemError;
    BYTE pageState[256];  // reserved for the pages, zeroed when the session opens and closes
    settings::WorkingCopy backupCopy;
    settings::WorkingCopy workingCopy;
    SheetRecord sheets[kMaxPages];
    PFNCOMPROPSHEET callback;
    HANDLE sheetHandle;
    ItemTables tables;
};

struct UiSession : UiSessionHead {
    BYTE reserved[kSessionSize - sizeof(UiSessionHead) - sizeof(void*)];
    UiSession* selfAgain;
};
static_assert(sizeof(UiSession) == kSessionSize, "the UI session is 86400 bytes");

// ---- session and entry points (session.cpp) ---------------------------------------------------
UiSession* CreateUiSession(const DOCUMENTPROPERTYHEADER* document, const DEVICEPROPERTYHEADER* device);
void FreeUiSession(UiSession* session);
BOOL IsUiSession(const UiSession* session);
LONG LoadCommonPropertySheet(HWND window, PFNPROPSHEETUI callback, LPARAM lParam, DWORD* result);
HMODULE PluginModule();

// ---- page framework (framework.cpp) -----------------------------------------------------------
void BuildPageTable(UiSession* session, DWORD mode);
void ResetPageState(UiSession* session);
BOOL RefreshPublicFields(UiSession* session);
BOOL ReportApply(UiSession* session);
BOOL NotifyPageChanged(HWND page);
BOOL NotifySheetChanged(HWND dialog);
INT_PTR RunSubDialog(HMODULE module, HWND owner, DWORD templateId, DLGPROC proc, UiSession* session);
LONG_PTR SetDialogData(HWND window, LONG_PTR value);
LONG_PTR GetDialogData(HWND window);
int FormatText(LPWSTR out, LPCWSTR format, ...);
LONG ReadItemInt(HWND dialog, int id);
void WriteItemInt(HWND dialog, int id, LONG value);
LONG ParseDecimalInt(LPCWSTR text);
double ParseDecimalFraction(LPCWSTR text);

struct HelpIdPair {
    DWORD control;
    DWORD context;
};
extern const HelpIdPair kSetupHelp[];
extern const HelpIdPair kPrintHelp[];
extern const HelpIdPair kEncodeHelp[];
extern const HelpIdPair kLaminateHelp[];
extern const HelpIdPair kDeviceHelp[];
extern const HelpIdPair kVersionHelp[];

// ---- option lists -----------------------------------------------------------------------------
struct OptionRow {
    WCHAR name[64];
    LONG value;
};
static_assert(sizeof(OptionRow) == 132, "option rows are 132 bytes");
enum OptionListType {
    kCoercivityList = 1,
    kLaminateModeList,
    kImageSideList,
    kMacPositionList,
    kFilmPanelList,
    kRetryList,
    kInlineMethodList,
    kMacPositionOrNoneList,
    kNoPositionList,
};
int PrintModeCount();
void PrintModeName(int index, WCHAR buffer[kTextChars]);
LONG PrintModeValue(int index);
int PrintModeIndexOf(LONG value);
int AreaInkCount();
void AreaInkName(int index, WCHAR buffer[kTextChars]);
LONG AreaInkValue(int index);
int AreaInkDefaultIndex();
int AreaSideCount();
void AreaSideName(int index, WCHAR buffer[kTextChars]);
LONG AreaSideValue(int index);
int AreaSideDefaultIndex();
int OptionCount(int type);
void OptionName(int index, WCHAR buffer[kTextChars], int type);
LONG OptionValue(int index, int type);
int OptionIndexOf(LONG value, int type);

struct CardExtentRow {
    WCHAR name[64];
    DWORD code;
    DWORD shortEdge, longEdge;      // 0.1 mm
    DWORD further[2];
    DWORD shortDots, longDots;      // 600 dots per inch
};
static_assert(sizeof(CardExtentRow) == 156, "card extent rows are 156 bytes");
extern const CardExtentRow CardExtentTable[];
DWORD CardCodeAt(int row);
int CardRowOfCode(DWORD code);

// ---- what every page shares (framework.cpp) ---------------------------------------------------
// The session of a page: its DWLP_USER holds the page-creation record, whose application value
// is the session. nullptr when the page has none or it is not valid.
UiSession* SessionOfPage(HWND page);
// WM_INITDIALOG's first step: keep the record, answer the session.
UiSession* AttachPage(HWND page, LPARAM record);
// Disables every control of the table, as a caller without permission sees it.
void DisableHelpControls(HWND dialog, const HelpIdPair* table);
// Answers WM_HELP and WM_CONTEXTMENU with the page's table.
BOOL ShowContextHelp(HWND page, UINT message, WPARAM wParam, LPARAM lParam, const HelpIdPair* table);
// The list-box convention: reset, then each row's name inserted at its index.
void FillList(HWND dialog, int id, int count, void (*name)(int, WCHAR*));
void FillOptionList(HWND dialog, int id, int type);
void SelectIndex(HWND dialog, int id, int index);
// The selected row's index, or -1 when nothing is selected.
int SelectedIndex(HWND dialog, int id);
// The value of the selected row of a typed list; without a selection the stored value stays.
LONG SelectedOption(HWND dialog, int id, int type, LONG stored);
bool Checked(HWND dialog, int id);
void Check(HWND dialog, int id, bool checked);
void Enable(HWND dialog, int id, bool enabled);
// A page's answer to a notification through DWLP_MSGRESULT.
INT_PTR PageResult(HWND page, LONG_PTR result);

// ---- what every sub-dialog shares (framework.cpp) ---------------------------------------------
// WM_INITDIALOG's first step: the session is the creation parameter and stays as DWLP_USER.
UiSession* AttachDialog(HWND dialog, LPARAM session);
// nullptr when the dialog holds no valid session.
UiSession* SessionOfDialog(HWND dialog);
// A refused value: message `stringId` with the printer name as caption, the focus on `focusId`,
// the dialog kept open. Answers the dialog procedure's TRUE.
INT_PTR RefuseValue(HWND dialog, UiSession* session, UINT stringId, int focusId);
// Report-view list helpers: rows hold an untitled first column and their texts from column 1.
struct ListColumn {
    UINT title;  // string id, 0: untitled
    int width;   // dialog units
};
void InsertListColumns(HWND dialog, int id, std::initializer_list<ListColumn> columns, DWORD extendedStyle);
int ListRows(HWND dialog, int id);
void AppendListRow(HWND dialog, int id, std::initializer_list<LPCWSTR> texts);
void ListCellText(HWND dialog, int id, int row, int column, WCHAR* text, int chars);
LONG ListCellInt(HWND dialog, int id, int row, int column);
// Deletes the selected rows of `id` and the rows at the same index of `mirror` (0: none).
void DeleteSelectedRows(HWND dialog, int id, int mirror);
BOOL ShowDialogHelp(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const HelpIdPair* table);
// The common part of a sub-dialog's WM_HELP, WM_CONTEXTMENU and IDCANCEL; true when handled.
bool CommonDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const HelpIdPair* table,
                         INT_PTR& result);

// The part of a sub-dialog procedure every one shares: WM_INITDIALOG against the session (`init`
// fills the controls; without permission the table's controls are disabled), help and Cancel.
// True when the message is answered with `result`; else `session` is the dialog's.
template <typename Init>
bool SubDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const HelpIdPair* table, Init init,
            UiSession*& session, INT_PTR& result)
{
    if (message == WM_INITDIALOG) {
        session = AttachDialog(dialog, lParam);
        if (session != nullptr) {
            init(session);
            if (session->mayChange == 0) DisableHelpControls(dialog, table);
        }
        result = TRUE;
        return true;
    }
    session = SessionOfDialog(dialog);
    result = FALSE;
    return session == nullptr || CommonDialogMessage(dialog, message, wParam, lParam, table, result);
}


// ---- the sub-dialogs (dialogs_*.cpp) ----------------------------------------------------------
extern const HelpIdPair kPrintAreaHelp[];
extern const HelpIdPair kTuningHelp[];
INT_PTR PrintAreaDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR TuningDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
extern const HelpIdPair kColorHelp[];
extern const HelpIdPair kLutHelp[];
extern const HelpIdPair kDitherHelp[];
INT_PTR ColorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR LutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DitherDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
extern const HelpIdPair kUvHelp[];
INT_PTR UvInkDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The colour-correction preview: the adjustment of `ColorSettings` applied in place to 24-bit
// pixels (blue, green, red); FALSE for no pixels.
BOOL AdjustPreviewPixels(const settings::ColorSettings* adjustment, BYTE* pixels, DWORD count);
// The print-area dialog's conversions between hundredths of a millimetre and 600-dpi dots.
LONG HundredthsToDots(LONG hundredths);
LONG DotsToHundredths(LONG dots);

// ---- printer profiles (profile.cpp) ----------------------------------------------------------
// Both run from the Setup page with its window; 1 when a file was saved or loaded and applied.
int SaveProfile(HWND page, UiSession* session);
int LoadProfile(HWND page, UiSession* session);
// What the Setup page shows of a loaded profile.
struct ProfileShown {
    LONG orientation, copies, loadR;
};
// A profile file into `dm` when every value in it is acceptable; false leaves `dm` as it was.
// The units come from the file only `withUnits`.
bool ApplyProfileFile(LPCWSTR file, settings::CardDevMode& dm, bool withUnits, ProfileShown* shown);

// ---- the pages (pages_*.cpp) ------------------------------------------------------------------
INT_PTR SetupPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR PrintPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR EncodePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR LaminatePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DevicePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VersionPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// The notifications every page answers alike: PSN_SETACTIVE runs `show` (none: nothing) and,
// without permission, disables the controls of `table` again,
// PSN_KILLACTIVE runs `leave`, whose false keeps the page; PSN_APPLY reports the result.
INT_PTR PageNotify(HWND page, UiSession* session, LPARAM lParam, const HelpIdPair* table,
                   const std::function<void()>& show, const std::function<bool()>& leave);
// The Version page's picture, centred in its owner-drawn button.
BOOL DrawVersionPicture(const DRAWITEMSTRUCT* item);
void LeaveDevice(HWND page, UiSession* session);
// The device sheet's one page (its table entry has no template of its own).
INT_PTR DeviceSheetPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
BOOL MayConfigureUnits();
BOOL IsUserAdmin();

}  // namespace ui
