// The page framework: page table, notifications, help lists, number parsers and option lists.
#include <climits>
#include <cstdarg>
#include <cstring>

#include "res/resource.h"
#include "uisession.h"

namespace ui {

namespace {

// Gives the driver's pages and dialogs their shared base: option tables with lookups, number
// parsing, help, session access and wrappers for combo boxes and list views. Option tables end at
// a row with an empty name, and a combo box is filled in table order, so its selected index leads
// straight back to the stored value. A window must have its session attached by AttachPage or
// AttachDialog before the matching lookup can return it. BuildPageTable fills the session's page
// entries, and ReportApply later relies on the first of them.
const OptionRow kPrintModes[] = {{u"1. YMC", 1},     {u"2. K", 2},     {u"3. YMCK", 3}, {u"4. YMC+UV", 17},
                                 {u"5. K+UV", 18},   {u"6. YMCK+UV", 19}, {u"", 0}};
const OptionRow kAreaInks[] = {{u"1. PO", 1}, {u"2. YMCK", 2}, {u"", 0}};
const OptionRow kAreaSides[] = {{u"1. Front", 1}, {u"2. Back", 2}, {u"", 0}};
const OptionRow kCoercivity[] = {{u"Lo-Co", 0}, {u"Hi-Co", 1}, {u"Default", 255}, {u"", 0}};
// Index and value differ here: row 0 stores 1 and row 1 stores 0, so an index must go through
// Value before it is stored.
const OptionRow kLaminateModes[] = {{u"Pass through", 1}, {u"Laminate", 0}, {u"Default", 255}, {u"", 0}};
const OptionRow kImageSides[] = {{u"1. Front", 1}, {u"2. Back", 2}, {u"", 0}};
const OptionRow kMacPositions[] = {{u"Upper Right", 1}, {u"Lower Left", 2}, {u"", 0}};
const OptionRow kFilmPanels[] = {{u"Auto", 1}, {u"1 Panel", 2}, {u"2 Panels", 3}, {u"", 0}};
const OptionRow kRetries[] = {{u"0", 0}, {u"1", 1}, {u"2", 2}, {u"3", 3}, {u"Default", 255}, {u"", 0}};
const OptionRow kInlineMethods[] = {{u"None", 0}, {u"Default", 1}, {u"Type B", 2}, {u"Type C", 3}, {u"", 0}};
const OptionRow kMacPositionsOrNone[] = {{u"Upper Right", 1}, {u"Lower Left", 2}, {u"None", 0}, {u"", 0}};
const OptionRow kNoPosition[] = {{u"None", 0}, {u"", 0}};

// Type n picks lists[n - 1], so type 3 is kImageSides. The order here is tied to the list numbers
// callers pass, and a new list also needs the bound 9 raised.
const OptionRow* TypedList(int type)
{
    static const OptionRow* const lists[] = {kCoercivity, kLaminateModes, kImageSides,     kMacPositions, kFilmPanels,
                                             kRetries,    kInlineMethods, kMacPositionsOrNone, kNoPosition};
    return type >= 1 && type <= 9 ? lists[type - 1] : nullptr;
}

int Count(const OptionRow* list)
{
    int n = 0;
    while (list[n].name[0] != 0) ++n;
    return n;
}

void Name(const OptionRow* list, int index, WCHAR buffer[kTextChars])
{
    if (index < 0 || index >= Count(list)) {
        buffer[0] = 0;
        return;
    }
    settings::CopyText(buffer, kTextChars, list[index].name);
}

// An index out of range gives 0, which is also a real value in some lists (Lo-Co, None), so a
// caller that must tell them apart checks the index first.
LONG Value(const OptionRow* list, int index) { return index >= 0 && index < Count(list) ? list[index].value : 0; }

int IndexOf(const OptionRow* list, LONG value)
{
    for (int i = 0; list[i].name[0] != 0; ++i) {
        if (list[i].value == value) return i;
    }
    return -1;
}

}  // namespace

const CardExtentRow CardExtentTable[] = {
    {u"Standard", 256, 560, 875, {220, 344}, 1328, 2072},
    {u"", 0, 0, 0, {0, 0}, 0, 0},
};

DWORD CardCodeAt(int row)
{
    int rows = 0;
    while (CardExtentTable[rows].name[0] != 0) ++rows;
    return row >= 0 && row < rows ? CardExtentTable[row].code : 0;
}

// Code 256 gives row 0. The terminator's code is not compared, so 0 gives -1 like any unknown
// code.
int CardRowOfCode(DWORD code)
{
    for (int i = 0; CardExtentTable[i].name[0] != 0; ++i) {
        if (CardExtentTable[i].code == code) return i;
    }
    return -1;
}

int PrintModeCount() { return Count(kPrintModes); }
void PrintModeName(int index, WCHAR buffer[kTextChars]) { Name(kPrintModes, index, buffer); }
LONG PrintModeValue(int index) { return Value(kPrintModes, index); }
int PrintModeIndexOf(LONG value) { return IndexOf(kPrintModes, value); }
int AreaInkCount() { return Count(kAreaInks); }
void AreaInkName(int index, WCHAR buffer[kTextChars]) { Name(kAreaInks, index, buffer); }
LONG AreaInkValue(int index) { return Value(kAreaInks, index); }
int AreaInkDefaultIndex() { return IndexOf(kAreaInks, 1); }
int AreaSideCount() { return Count(kAreaSides); }
void AreaSideName(int index, WCHAR buffer[kTextChars]) { Name(kAreaSides, index, buffer); }
LONG AreaSideValue(int index) { return Value(kAreaSides, index); }
int AreaSideDefaultIndex() { return IndexOf(kAreaSides, 1); }

int OptionCount(int type) { return TypedList(type) ? Count(TypedList(type)) : 0; }

// An unknown type leaves the buffer untouched, while a bad index within a known type empties it.
void OptionName(int index, WCHAR buffer[kTextChars], int type)
{
    if (TypedList(type)) Name(TypedList(type), index, buffer);
}

LONG OptionValue(int index, int type) { return TypedList(type) ? Value(TypedList(type), index) : 0; }
// A value missing from a known list gives -1, but an unknown type gives 0.
int OptionIndexOf(LONG value, int type) { return TypedList(type) ? IndexOf(TypedList(type), value) : 0; }

// ---- help lists -------------------------------------------------------------------------------
const HelpIdPair kSetupHelp[] = {{3102, 101}, {3104, 102}, {3108, 103}, {3112, 104}, {3115, 105}, {3116, 105},
                                 {3119, 106}, {3122, 107}, {3123, 108}, {3124, 111}, {3125, 112}, {0, 0}};
// Controls may share a topic: 3206 and 3218 both lead to 204. The closing zero pair is needed by
// WinHelp and by DisableHelpControls, which walk the table until they meet it.
const HelpIdPair kPrintHelp[] = {
    {3201, 201}, {3202, 202}, {3203, 203}, {3206, 204}, {3209, 205}, {3211, 206}, {3212, 207}, {3213, 208},
    {3210, 209}, {3214, 210}, {3215, 211}, {3218, 204}, {3221, 205}, {3223, 206}, {3224, 207}, {3225, 208},
    {3222, 209}, {3226, 210}, {3227, 211}, {3228, 212}, {3229, 212}, {3230, 213}, {3231, 213}, {3232, 214},
    {3233, 214}, {3235, 215}, {3237, 216}, {3238, 217}, {3239, 217}, {0, 0}};
const HelpIdPair kEncodeHelp[] = {{3402, 301}, {3403, 302}, {3404, 303}, {3406, 304}, {3407, 305}, {3409, 306},
                                  {3411, 307}, {3412, 308}, {3413, 309}, {3414, 310}, {3416, 311}, {0, 0}};
const HelpIdPair kLaminateHelp[] = {{5102, 401}, {0, 0}};
const HelpIdPair kDeviceHelp[] = {{3502, 501}, {3503, 502}, {3504, 503}, {3505, 504}, {3506, 505},
                                  {3507, 506}, {3508, 507}, {3509, 508}, {3512, 509}, {0, 0}};
const HelpIdPair kVersionHelp[] = {{0, 0}};

// ---- page table and sheet -------------------------------------------------------------------
void BuildPageTable(UiSession* session, DWORD mode)
{
    static const struct {
        DWORD templateId;
        DLGPROC procedure;
    } kDocumentPages[] = {{IDD_SETUP, SetupPageProc},       {IDD_PRINT, PrintPageProc},   {IDD_ENCODE, EncodePageProc},
                          {IDD_LAMINATE, LaminatePageProc}, {IDD_DEVICE, DevicePageProc}, {IDD_VERSION, VersionPageProc}};
    if (mode <= kDefaultsSheet) {
        for (const auto& page : kDocumentPages) {
            // Entries are added behind those already counted, so a second call on the same session
            // would list the pages again.
            PageDescriptor& entry = session->pages[session->pageCount++];
            entry.kind = kDialogPage;
            entry.procedure = page.procedure;
            entry.templateId = page.templateId;
        }
    } else if (mode == kDeviceSheet) {
        PageDescriptor& entry = session->pages[session->pageCount++];
        entry.kind = kDialogPage;
    }
    settings::CopyText(session->helpFile, kTextChars, u"ZNT25PD.HLP");
}

void ResetPageState(UiSession* session) { std::memset(session->pageState, 0, sizeof(session->pageState)); }

BOOL RefreshPublicFields(UiSession* session)
{
    settings::BuildPublicFields(session->working, session->printer,
                                session->printerName[0] != 0 ? session->printerName : nullptr);
    return TRUE;
}

// Reports CPSUI_OK for the first sheet through the callback. Without pages, a dialog page in front
// or a callback, it returns FALSE and reports nothing.
BOOL ReportApply(UiSession* session)
{
    if (session->pageCount == 0 || session->pages[0].kind != kDialogPage || session->callback == nullptr) return FALSE;
    return session->callback(session->sheetHandle, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(session->sheets[0].page),
                             CPSUI_OK) != 0;
}

// PSM_CHANGED tells the sheet that this page has unsaved changes, which enables its Apply button.
// TRUE comes back even when OsClass is 102 or less and nothing is sent.
BOOL NotifyPageChanged(HWND page)
{
    if (settings::OsClass() > 102) SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
    return TRUE;
}

BOOL NotifySheetChanged(HWND dialog)
{
    if (settings::OsClass() > 102) SendMessageW(GetParent(dialog), PSM_CHANGED, 0, 0);
    return TRUE;
}

// The session pointer arrives as lParam of WM_INITDIALOG, where AttachDialog can store it. The
// call returns only once the dialog has ended, with the value given to EndDialog.
INT_PTR RunSubDialog(HMODULE module, HWND owner, DWORD templateId, DLGPROC proc, UiSession* session)
{
    return DialogBoxParamW(module, MAKEINTRESOURCEW(LOWORD(templateId)), owner, proc, reinterpret_cast<LPARAM>(session));
}

// The slot holds different things: for a page its PROPSHEETPAGE record, for a dialog the session
// itself. SessionOfPage and SessionOfDialog are therefore not interchangeable.
LONG_PTR SetDialogData(HWND window, LONG_PTR value) { return SetWindowLongPtrW(window, DWLP_USER, value); }
LONG_PTR GetDialogData(HWND window) { return GetWindowLongPtrW(window, DWLP_USER); }

// ---- numbers ----------------------------------------------------------------------------------
int FormatText(LPWSTR out, LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    // wvsprintfW takes no buffer size and writes at most 1024 characters, so each caller must
    // supply room for its longest text. It knows no floating-point formats.
    int written = wvsprintfW(out, format, args);
    va_end(args);
    return written;
}

LONG ReadItemInt(HWND dialog, int id)
{
    WCHAR text[kTextChars] = {};
    GetDlgItemTextW(dialog, id, text, kTextChars);
    return ParseDecimalInt(text);
}

void WriteItemInt(HWND dialog, int id, LONG value)
{
    WCHAR text[32];
    FormatText(text, u"%ld", value);
    SetDlgItemTextW(dialog, id, text);
}

// Digits beyond what 32 bits hold saturate instead of overflowing.
LONG ParseDecimalInt(LPCWSTR text)
{
    if (text == nullptr) return 0;
    while (*text == u' ') ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
    long long magnitude = 0;
    // Parsing stops at the first character that is no digit, so 12ab gives 12 and text without
    // digits gives 0.
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        magnitude = magnitude * 10 + (*text - u'0');
        // Holding the magnitude at 2^31 keeps the next multiplication far within 64 bits and still
        // allows the lowest negative value: -3000000000 gives -2147483648, while 3000000000 is cut
        // to 2147483647 below.
        if (magnitude > 2147483648LL) magnitude = 2147483648LL;
    }
    if (negative) return static_cast<LONG>(-magnitude);
    return static_cast<LONG>(magnitude > INT_MAX ? INT_MAX : magnitude);
}

// Collects the digits as one integer and counts the places after the point: 12.34 gives 1234 and
// 2, then two divisions by ten. Null, blank text or any leftover character gives -1.0, so even a
// trailing space is refused. As -1 itself parses to the same number, the result suits callers that
// accept no negatives.
double ParseDecimalFraction(LPCWSTR text)
{
    constexpr int kFractionDigits = 9;  // more are read but do not count
    if (text == nullptr) return -1.0;
    while (*text == u' ') ++text;
    if (*text == 0) return -1.0;
    bool negative = false;
    if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
    long long digits = 0;
    int fraction = 0;
    auto take = [&](WCHAR c) {
        if (digits < INT_MAX) digits = std::min<long long>(digits * 10 + (c - u'0'), INT_MAX);
    };
    for (; *text >= u'0' && *text <= u'9'; ++text) take(*text);
    if (*text == u'.') {
        for (++text; *text >= u'0' && *text <= u'9'; ++text) {
            // Once digits has reached INT_MAX no further place is counted, or the value would be
            // divided by ten without having gained a digit.
            if (fraction < kFractionDigits && digits < INT_MAX) {
                take(*text);
                ++fraction;
            }
        }
    }
    if (*text != 0) return -1.0;
    double value = static_cast<double>(digits);
    for (int i = 0; i < fraction; ++i) value /= 10.0;
    return negative ? -value : value;
}

// ---- page helpers -----------------------------------------------------------------------------
UiSession* SessionOfPage(HWND page)
{
    // Two steps lead to the session: the window data is the page record, whose lParam holds the
    // pointer. Before AttachPage has run the data is null, and so is the result.
    auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(GetDialogData(page));
    if (record == nullptr) return nullptr;
    auto* session = reinterpret_cast<UiSession*>(record->lParam);
    return IsUiSession(session) ? session : nullptr;
}

UiSession* AttachPage(HWND page, LPARAM record)
{
    SetDialogData(page, record);
    return SessionOfPage(page);
}

void DisableHelpControls(HWND dialog, const HelpIdPair* table)
{
    for (; table->control != 0; ++table) {
        HWND control = GetDlgItem(dialog, static_cast<int>(table->control));
        if (control != nullptr) EnableWindow(control, FALSE);
    }
}

namespace {

// The two messages name their window differently: WM_HELP through the HELPINFO in lParam,
// WM_CONTEXTMENU through the handle in wParam.
BOOL ShowHelp(HWND window, const UiSession* session, UINT message, WPARAM wParam, LPARAM lParam,
              const HelpIdPair* table)
{
    LPCWSTR path = session != nullptr ? session->helpPath : u"";
    if (message == WM_HELP) {
        auto* info = reinterpret_cast<const HELPINFO*>(lParam);
        WinHelpW(info != nullptr ? static_cast<HWND>(info->hItemHandle) : window, path, HELP_WM_HELP,
                 reinterpret_cast<ULONG_PTR>(table));
    } else {
        WinHelpW(reinterpret_cast<HWND>(wParam), path, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(table));
    }
    return TRUE;
}

}  // namespace

BOOL ShowContextHelp(HWND page, UINT message, WPARAM wParam, LPARAM lParam, const HelpIdPair* table)
{
    return ShowHelp(page, SessionOfPage(page), message, wParam, lParam, table);
}

UiSession* AttachDialog(HWND dialog, LPARAM session)
{
    SetDialogData(dialog, session);
    return SessionOfDialog(dialog);
}

UiSession* SessionOfDialog(HWND dialog)
{
    auto* session = reinterpret_cast<UiSession*>(GetDialogData(dialog));
    return session != nullptr && IsUiSession(session) ? session : nullptr;
}

// Shows the message, then puts the focus on the control to correct. WM_NEXTDLGCTL is used because
// it also updates the default button, which SetFocus does not. The session must not be null, as
// its printer name is the box title.
INT_PTR RefuseValue(HWND dialog, UiSession* session, UINT stringId, int focusId)
{
    WCHAR text[kTextChars] = {};
    LoadStringW(PluginModule(), stringId, text, kTextChars);
    MessageBoxW(dialog, text, session->printerName, MB_ICONERROR | MB_SETFOREGROUND);
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, focusId)), TRUE);
    // For a page answering PSN_APPLY, 1 is PSNRET_INVALID and keeps the sheet open; it takes
    // effect because TRUE is returned.
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
    return TRUE;
}

void InsertListColumns(HWND dialog, int id, std::initializer_list<ListColumn> columns, DWORD extendedStyle)
{
    HWND list = GetDlgItem(dialog, id);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, extendedStyle, extendedStyle);
    int index = 0;
    for (const ListColumn& c : columns) {
        WCHAR title[kTextChars] = {};
        if (c.title != 0) LoadStringW(PluginModule(), c.title, title, kTextChars);
        RECT units = {0, 0, c.width, 0};
        MapDialogRect(dialog, &units);
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.cx = units.right;
        column.pszText = title;
        column.iSubItem = index;
        SendMessageW(list, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column));
        ++index;
    }
}

int ListRows(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageW(dialog, id, LVM_GETITEMCOUNT, 0, 0)); }

void AppendListRow(HWND dialog, int id, std::initializer_list<LPCWSTR> texts)
{
    HWND list = GetDlgItem(dialog, id);
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = ListRows(dialog, id);
    item.pszText = const_cast<LPWSTR>(u"");
    // The row has to exist before its cells can be set, since LVM_INSERTITEM fills only column 0,
    // here left empty.
    const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    int column = 1;
    for (LPCWSTR text : texts) {
        LVITEMW sub = {};
        sub.iSubItem = column++;
        sub.pszText = const_cast<LPWSTR>(text);
        SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&sub));
    }
}

void ListCellText(HWND dialog, int id, int row, int column, WCHAR* text, int chars)
{
    LVITEMW item = {};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = chars;
    // Ending the text first means a row or column that does not exist reads as empty, and as 0 in
    // ListCellInt.
    text[0] = 0;
    SendDlgItemMessageW(dialog, id, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

LONG ListCellInt(HWND dialog, int id, int row, int column)
{
    WCHAR text[kTextChars];
    ListCellText(dialog, id, row, column, text, kTextChars);
    return ParseDecimalInt(text);
}

void DeleteSelectedRows(HWND dialog, int id, int mirror)
{
    for (;;) {
        // The search restarts from the top after each deletion, because the rows below move up:
        // with 1 and 2 selected, deleting 1 makes the old 2 the new 1. The mirror list loses the
        // same index, so both must be in step beforehand.
        const LRESULT row = SendDlgItemMessageW(dialog, id, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
        if (row < 0) break;
        SendDlgItemMessageW(dialog, id, LVM_DELETEITEM, row, 0);
        if (mirror != 0) SendDlgItemMessageW(dialog, mirror, LVM_DELETEITEM, row, 0);
    }
}

BOOL ShowDialogHelp(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const HelpIdPair* table)
{
    return ShowHelp(dialog, SessionOfDialog(dialog), message, wParam, lParam, table);
}

bool CommonDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const HelpIdPair* table,
                         INT_PTR& result)
{
    if (message == WM_HELP || message == WM_CONTEXTMENU) {
        result = ShowDialogHelp(dialog, message, wParam, lParam, table);
        return true;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        result = TRUE;
        return true;
    }
    return false;
}

void FillList(HWND dialog, int id, int count, void (*name)(int, WCHAR*))
{
    SendDlgItemMessageW(dialog, id, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < count; ++i) {
        WCHAR buffer[kTextChars];
        name(i, buffer);
        // CB_INSERTSTRING keeps the given place even in a sorted combo box, whereas CB_ADDSTRING
        // would sort; the index must stay equal to the table row.
        SendDlgItemMessageW(dialog, id, CB_INSERTSTRING, i, reinterpret_cast<LPARAM>(buffer));
    }
}

void FillOptionList(HWND dialog, int id, int type)
{
    SendDlgItemMessageW(dialog, id, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < OptionCount(type); ++i) {
        WCHAR buffer[kTextChars];
        OptionName(i, buffer, type);
        SendDlgItemMessageW(dialog, id, CB_INSERTSTRING, i, reinterpret_cast<LPARAM>(buffer));
    }
}

void SelectIndex(HWND dialog, int id, int index)
{
    SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int SelectedIndex(HWND dialog, int id)
{
    LRESULT index = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    return index < 0 ? -1 : static_cast<int>(index);
}

// With nothing selected the stored value is kept, so a value the list does not know survives
// opening and saving.
LONG SelectedOption(HWND dialog, int id, int type, LONG stored)
{
    int index = SelectedIndex(dialog, id);
    return index < 0 ? stored : OptionValue(index, type);
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void Check(HWND dialog, int id, bool checked) { CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED); }

void Enable(HWND dialog, int id, bool enabled)
{
    HWND control = GetDlgItem(dialog, id);
    if (control != nullptr) EnableWindow(control, enabled ? TRUE : FALSE);
}

// A dialog procedure's own return value only says that the message was handled; the answer to a
// notification goes through DWLP_MSGRESULT.
INT_PTR PageResult(HWND page, LONG_PTR result)
{
    SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
    return TRUE;
}

}  // namespace ui
