// The UI session and the entry points that show the property sheets or stand in for them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "exports.h"
#include "res/resource.h"
#include "uisession.h"

namespace ui {
namespace {

// Set by DllMain on process attach; PluginModule looks it up itself if it is still null.
HMODULE gModule = nullptr;
CRITICAL_SECTION gModuleLock;

[[maybe_unused]] constexpr LPCWSTR kHelpFileName = u"ZNT25PD.HLP";

// ---- item tables ------------------------------------------------------------------------------
void TableError(UiSession* session, DWORD code)
{
    // Only the first error is kept and shown. Its code then makes AddText and AddHeaderItem return
    // at once, so one overflow does not bring up a chain of message boxes.
    if (session->itemError != 0) return;
    session->itemError = code;
    WCHAR text[128];
    switch (code) {
    // The number shown counts requests, including the one that did not fit: with room for 5 items,
    // the sixth request reports 6.
    case 1: FormatText(text, u"ItemTable OverFlow!!\n( %d )", session->tables.requests[kItems]); break;
    case 4: FormatText(text, u"TextTable OverFlow!!\n( %d )", session->tables.requests[kTexts]); break;
    case 6: FormatText(text, u"ExtCheckBoxTable OverFlow!!\n( %d )", session->tables.requests[kCheckBoxes]); break;
    case 7: FormatText(text, u"ExtPushButtonTable OverFlow!!\n( %d )", session->tables.requests[kPushButtons]); break;
    case 8: FormatText(text, u"NotEqual AddParam!!\n"); break;
    case 9: FormatText(text, u"Invalid Parameter!!\n"); break;
    default: FormatText(text, u"Internal Error!!\n( %d )", code); break;
    }
    MessageBeep(MB_OK);
    MessageBoxW(nullptr, text, u"TreeViewMakeError", MB_SETFOREGROUND | MB_ICONERROR);
}

// Copies a name into the text table; an id (below 0x10000) is kept as it is.
LPWSTR AddText(UiSession* session, LPCWSTR name)
{
    ItemTables& t = session->tables;
    if (session->itemError != 0) return nullptr;
    // A null name also counts as an id by this test and comes back as null, without taking a slot.
    if (IS_INTRESOURCE(name)) return const_cast<LPWSTR>(name);
    ++t.requests[kTexts];
    if (t.count[kTexts] >= t.capacity[kTexts] || t.textLength == 0) {
        TableError(session, 4);
        return nullptr;
    }
    // Slots have a fixed width of textLength characters: with a width of 64, the third text starts
    // at character 128. Longer names are cut to the slot by the bounded copy.
    LPWSTR slot = t.texts + static_cast<size_t>(t.count[kTexts]++) * t.textLength;
    settings::CopyText(slot, static_cast<int>(t.textLength), name != nullptr ? name : u"");
    return slot;
}

// The one item a dialog page carries, as compstui requires.
OPTITEM* AddHeaderItem(UiSession* session, int position)
{
    ItemTables& t = session->tables;
    if (session->itemError != 0) return nullptr;
    // An item may not be added while a parameter set is still open; that is reported as error 8.
    if (t.parameterSetOpen) {
        TableError(session, 8);
        return nullptr;
    }
    ++t.requests[kItems];
    if (t.count[kItems] >= t.capacity[kItems]) {
        TableError(session, 1);
        return nullptr;
    }
    // The slot is taken for good, even if AddText fails afterwards; CreateUiSession then sees
    // itemError and discards the whole session.
    OPTITEM* item = &t.items[t.count[kItems]++];
    std::memset(item, 0, sizeof(*item));
    item->cbSize = sizeof(OPTITEM);
    item->Level = 1;
    item->DlgPageIdx = 0;
    item->Flags = OPTIF_CALLBACK;
    item->pName = AddText(session, MAKEINTRESOURCEW(IDS_CPSUI_MORE));
    item->Sel = IDI_CPSUI_ICONID_FIRST;
    // Gives each page's item an id of its own, starting at 100: the page at position 3 gets 103.
    item->DMPubID = static_cast<BYTE>(100 + position);
    return item;
}

// Lays all tables out in one zeroed block, so FreeUiSession releases them with a single free of
// tables.heap. The capacities depend on the page count and the extra amounts, so these must be
// final before the call. Three pages and two extra items, for example, make room for five
// OPTITEMs.
bool AllocateTables(UiSession* session)
{
    ItemTables& t = session->tables;
    const DWORD pages = session->pageCount;
    t.capacity[kItems] = pages + session->extraItems;
    t.capacity[kTypes] = pages + session->extraTypes;
    t.capacity[kParams] = pages + session->extraParams;
    t.capacity[kTexts] = session->extraTexts;
    t.capacity[kHalftone] = session->extraHalftone;
    t.capacity[kCheckBoxes] = session->extraCheckBoxes;
    t.capacity[kPushButtons] = session->extraPushButtons;
    t.textLength = session->textLength;
    // This sum and the pointer steps below describe the same layout; a table added to one has to
    // be added to the other, or the tables behind it would run past the block.
    const size_t bytes = t.capacity[kItems] * sizeof(OPTITEM) + t.capacity[kTypes] * sizeof(OPTTYPE) +
                         t.capacity[kParams] * sizeof(OPTPARAM) + t.capacity[kTexts] * t.textLength * sizeof(WCHAR) +
                         t.capacity[kHalftone] * 32 + t.capacity[kCheckBoxes] * sizeof(EXTCHKBOX) +
                         t.capacity[kPushButtons] * sizeof(EXTPUSH);
    BYTE* heap = static_cast<BYTE*>(std::calloc(1, bytes + 16));
    if (heap == nullptr) return false;
    t.heap = heap;
    t.items = reinterpret_cast<OPTITEM*>(heap);
    heap += t.capacity[kItems] * sizeof(OPTITEM);
    t.types = reinterpret_cast<OPTTYPE*>(heap);
    heap += t.capacity[kTypes] * sizeof(OPTTYPE);
    t.params = reinterpret_cast<OPTPARAM*>(heap);
    heap += t.capacity[kParams] * sizeof(OPTPARAM);
    t.checkBoxes = reinterpret_cast<EXTCHKBOX*>(heap);
    heap += t.capacity[kCheckBoxes] * sizeof(EXTCHKBOX);
    t.pushButtons = reinterpret_cast<EXTPUSH*>(heap);
    heap += t.capacity[kPushButtons] * sizeof(EXTPUSH);
    // The byte table and the texts come after the structures, which hold pointers and need
    // stricter alignment. Entries of 32 bytes keep the texts that follow aligned for WCHAR.
    t.halftone = heap;
    heap += t.capacity[kHalftone] * 32;
    t.texts = reinterpret_cast<WCHAR*>(heap);
    return true;
}

// A name given by the caller wins; otherwise the spooler is asked through the printer handle. If
// neither works, printerName keeps the empty text from the zeroed session, which other code here
// turns into a null name.
void PrinterNameOf(UiSession* session, LPCWSTR given)
{
    if (given != nullptr) {
        settings::CopyText(session->printerName, kTextChars, given);
        return;
    }
    if (session->printer == nullptr) return;
    DWORD needed = 0;
    // The first call has no buffer and is meant to fail; it only reports the size. If that stays
    // 0, there is nothing to fetch.
    GetPrinterW(session->printer, 1, nullptr, 0, &needed);
    if (needed == 0) return;
    std::vector<BYTE> buffer(needed);
    if (GetPrinterW(session->printer, 1, buffer.data(), needed, &needed)) {
        auto* info = reinterpret_cast<PRINTER_INFO_1W*>(buffer.data());
        if (info->pName != nullptr) settings::CopyText(session->printerName, kTextChars, info->pName);
    }
}

// Printing preferences opened by the Windows 2000 shell arrive without DM_USER_DEFAULT.
bool IsShellDefaults(const DOCUMENTPROPERTYHEADER* header)
{
    // Recognized by the system class, by input and output being the same DEVMODE, and by an output
    // size of 0. Only then is the running program compared with explorer.exe in the Windows
    // folder, ignoring case.
    if (settings::OsClass() != 103 || header->pdmIn != header->pdmOut || header->cbOut != 0) return false;
    WCHAR program[MAX_PATH] = {}, windows[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    GetWindowsDirectoryW(windows, MAX_PATH);
    std::u16string expected = std::u16string(windows) + u"\\explorer.exe";
    return lstrcmpiW(program, expected.c_str()) == 0;
}

// The order decides when several flags are set: DM_ADVANCED wins over DM_USER_DEFAULT. The shell
// test comes last, for calls that carry neither flag.
DWORD SheetModeOf(const DOCUMENTPROPERTYHEADER* header)
{
    if (header->fMode & DM_ADVANCED) return kAdvancedSheet;
    if (header->fMode & DM_USER_DEFAULT) return kDefaultsSheet;
    return IsShellDefaults(header) ? kDefaultsSheet : kDocumentSheet;
}

// With a help file named in the session, the path is built from the driver's folder; otherwise the
// spooler's own help file path is taken. If the folder can't be read or the result is too long,
// helpPath stays empty, with no second attempt through the spooler.
void HelpPathOf(UiSession* session)
{
    if (session->helpFile[0] != 0) {
        WCHAR folder[kTextChars] = {};
        // Counts the backslash and, through the strict comparison, the terminator: the joined path
        // may have at most kTextChars - 1 characters.
        if (settings::QueryPrinter(session->printer, settings::PrinterQuery::DriverDirectory, folder, sizeof(folder)) &&
            lstrlenW(folder) + 1 + lstrlenW(session->helpFile) < kTextChars) {
            FormatText(session->helpPath, u"%s\\%s", folder, session->helpFile);
        }
        return;
    }
    settings::QueryPrinter(session->printer, settings::PrinterQuery::HelpFile, session->helpPath,
                           sizeof(session->helpPath));
}

}  // namespace

HMODULE PluginModule()
{
    if (gModule == nullptr) {
        // Finds the module that contains this function, whatever process has loaded it. The
        // reference count is left alone, so the handle needs no FreeLibrary.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&PluginModule), &gModule);
    }
    return gModule;
}

// Checks a pointer that comes back through UserData. Both self pointers must equal the address
// itself, so a byte copy of a session at another address does not pass.
BOOL IsUiSession(const UiSession* session)
{
    return session != nullptr && session->self == session && session->size == kSessionSize &&
           session->selfAgain == session;
}

// Builds a session from exactly one header: document when it is given, device otherwise. The steps
// depend on each other: the printer name serves the reading of settings, the page table sets the
// count that sizes the item tables, and the tables must exist before the sheet records point into
// them. Returns null on failure with everything released; on success the caller owns the session
// and ends it with FreeUiSession.
UiSession* CreateUiSession(const DOCUMENTPROPERTYHEADER* document, const DEVICEPROPERTYHEADER* device)
{
    if (document == nullptr && device == nullptr) return nullptr;
    auto* session = static_cast<UiSession*>(std::calloc(1, kSessionSize));
    if (session == nullptr) return nullptr;
    session->self = session;
    session->selfAgain = session;
    session->size = kSessionSize;
    // These point into the session itself, so it must not be moved or copied as bytes.
    session->working = &session->workingCopy;
    session->backup = &session->backupCopy;
    if (document != nullptr) {
        session->printer = document->hPrinter;
        PrinterNameOf(session, document->pszPrinterName);
        session->sheetMode = SheetModeOf(document);
        // A header that names no printer in any way gets a read-only sheet.
        const bool anonymous = document->pszPrinterName == nullptr && document->hPrinter == nullptr;
        session->mayChange = (document->fMode & DM_NOPERMISSION) == 0 && !anonymous ? 1 : 0;
        session->modeFlags = document->fMode;
        // A caller's DEVMODE that cannot be taken (too short to be one) opens no sheet.
        if (!settings::GetSettings(session->working, document->pdmIn, session->printer,
                                   session->printerName[0] != 0 ? session->printerName : nullptr,
                                   document->pdmIn != nullptr ? 0x1008 : 0x1000)) {
            // A plain free is enough here, since neither the tables nor the page state have been
            // set up yet.
            std::free(session);
            return nullptr;
        }
    } else {
        session->printer = device->hPrinter;
        PrinterNameOf(session, device->pszPrinterName);
        session->sheetMode = kDeviceSheet;
        session->mayChange = (device->Flags & DPS_NOPERMISSION) == 0 ? 1 : 0;
        session->modeFlags = 0;
        if (!settings::GetSettings(session->working, nullptr, session->printer,
                                   session->printerName[0] != 0 ? session->printerName : nullptr, 0x1000)) {
            std::free(session);
            return nullptr;
        }
    }
    // Both copies start out equal; the pages edit the working one.
    std::memcpy(session->backup, session->working, sizeof(settings::WorkingCopy));
    BuildPageTable(session, session->sheetMode);
    // A sheet needs at least one page. The substitute has no template and no procedure, which is
    // how AddPages recognizes the device entry and gives it its own dialog.
    if (session->pageCount == 0) {
        session->pages[0] = {};
        session->pages[0].kind = kDialogPage;
        session->pageCount = 1;
    }
    if (session->pageCount > kMaxPages) session->pageCount = kMaxPages;
    if (!AllocateTables(session)) {
        FreeUiSession(session);
        return nullptr;
    }
    ResetPageState(session);
    HelpPathOf(session);
    DWORD built = 0;
    for (DWORD i = 0; i < session->pageCount; ++i) {
        const PageDescriptor& entry = session->pages[i];
        // Marks where this page's items begin, so that each page gets its own slice of the common
        // table: one item for a dialog page, none for other kinds.
        const DWORD itemsBefore = session->tables.count[kItems];
        if (entry.kind == kDialogPage) AddHeaderItem(session, static_cast<int>(i));
        if (session->itemError != 0) break;
        SheetRecord& record = session->sheets[i];
        record.ui.cbSize = sizeof(COMPROPSHEETUI);
        // Without this flag the common sheet treats the page as not changeable by the user.
        record.ui.Flags = session->mayChange == 1 ? CPSUIF_UPDATE_PERMISSION : 0;
        record.ui.hInstCaller = PluginModule();
        record.ui.pCallerName = const_cast<LPWSTR>(u"");
        record.ui.UserData = reinterpret_cast<ULONG_PTR>(session);
        record.ui.pHelpFile = session->helpPath;
        record.ui.pOptItem = session->tables.items + itemsBefore;
        record.ui.cOptItem = static_cast<WORD>(session->tables.count[kItems] - itemsBefore);
        // The record points to its own dialog entry, so the records must stay in place as long as
        // the sheet is open.
        record.ui.pDlgPage = &record.dialog;
        record.ui.cDlgPage = 1;
        record.ui.pOptItemName = const_cast<LPWSTR>(u"");
        record.ui.CallerVersion = 0x100;
        record.dialog.cbSize = sizeof(DLGPAGE);
        record.dialog.DlgProc = entry.procedure;
        record.dialog.DlgTemplateID = static_cast<WORD>(entry.templateId);
        ++built;
    }
    // The loop stops early only on an item error; a sheet with some of its pages missing is not
    // offered.
    if (built != session->pageCount) {
        FreeUiSession(session);
        return nullptr;
    }
    // Closes the tables: with a nonzero itemError, AddText and AddHeaderItem refuse further
    // entries, and TableError stays silent.
    session->itemError = 256;
    return session;
}

// Accepts null and a session whose tables were never allocated. The page state goes first, while
// the session is still whole.
void FreeUiSession(UiSession* session)
{
    if (session == nullptr) return;
    ResetPageState(session);
    std::free(session->tables.heap);
    std::free(session);
}

// Loads compstui at run time and returns -1 when the library or its entry is missing. The call
// lasts until the sheet is closed, so the library can be released right after it, and lParam may
// point to a header on the caller's stack. The sheet's own outcome arrives in result.
LONG LoadCommonPropertySheet(HWND window, PFNPROPSHEETUI callback, LPARAM lParam, DWORD* result)
{
    HMODULE library = LoadLibraryW(u"compstui.dll");
    if (library == nullptr) return -1;
    using Entry = LONG (*)(HWND, PFNPROPSHEETUI, LPARAM, LPDWORD);
    auto entry = reinterpret_cast<Entry>(GetProcAddress(library, "CommonPropertySheetUIW"));
    LONG answer = -1;
    if (entry != nullptr) answer = entry(window, callback, lParam, result);
    FreeLibrary(library);
    return answer;
}

namespace {

// Reason 0: the pages join the sheet, as Win32 property pages except on the oldest systems. The
// device sheet's entry has no dialog of its own for the common sheet to show, so it is a property
// page on every system.
LONG AddPages(UiSession* session, PPROPSHEETUI_INFO info)
{
    session->callback = info->pfnComPropSheet;
    session->sheetHandle = info->hComPropSheet;
    for (DWORD i = 0; i < session->pageCount; ++i) {
        const PageDescriptor& entry = session->pages[i];
        const bool deviceEntry = entry.templateId == 0 && entry.procedure == nullptr;
        HANDLE added = nullptr;
        // The older kind of page is used only below system class 104, and only for entries without
        // flags, since help button, icon and foreign module are passed on through the property
        // page structure alone.
        if (entry.kind == kDialogPage && entry.flags == 0 && !deviceEntry && settings::OsClass() < 104) {
            added = reinterpret_cast<HANDLE>(info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PCOMPROPSHEETUIW,
                                                                   reinterpret_cast<LPARAM>(&session->sheets[i].ui), 0));
        } else {
            PROPSHEETPAGEW page = {};
            page.dwSize = sizeof(page);
            // The entry's flag 1 asks for a help button, 2 for an icon, and 4 takes the template
            // from the entry's own module instead of this one.
            page.dwFlags = ((entry.flags & 1) ? PSP_HASHELP : 0) | ((entry.flags & 2) ? PSP_USEICONID : 0);
            page.hInstance = (entry.flags & 4) ? entry.instance : PluginModule();
            page.pszTemplate = MAKEINTRESOURCEW(entry.templateId);
            page.pszIcon = MAKEINTRESOURCEW(entry.icon);
            page.pfnDlgProc = entry.procedure;
            page.lParam = reinterpret_cast<LPARAM>(session);
            // The device sheet's entry has no template of its own; it shows where the device
            // settings are edited and stores them when the sheet is applied.
            if (deviceEntry) {
                page.pszTemplate = MAKEINTRESOURCEW(IDD_DEVICE_SHEET);
                page.pfnDlgProc = DeviceSheetPageProc;
            }
            HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
            if (handle != nullptr)
                added = reinterpret_cast<HANDLE>(info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_HPROPSHEETPAGE,
                                                                       reinterpret_cast<LPARAM>(handle), 0));
            // An accepted page belongs to the sheet; one that was created but refused is still
            // ours to destroy.
            if (added == nullptr && handle != nullptr) DestroyPropertySheetPage(handle);
        }
        // One missing page fails the whole sheet. The session is freed here, since it has not yet
        // been handed over through UserData.
        if (added == nullptr) {
            FreeUiSession(session);
            return -1;
        }
        session->sheets[i].page = added;
    }
    // From here on the sheet carries the session: SheetCallback takes it back from UserData for
    // every later reason and frees it on destroy.
    info->UserData = reinterpret_cast<ULONG_PTR>(session);
    info->Result = 0;
    return 1;
}

// Reason 3: the sheet's result reaches the caller's DEVMODE or the stored settings.
void DeliverResult(UiSession* session, const DOCUMENTPROPERTYHEADER* document, const SETRESULT_INFO* result)
{
    LPCWSTR name = session->printerName[0] != 0 ? session->printerName : nullptr;
    if (session->sheetMode != kDeviceSheet) {
        // The caller's DEVMODE is written only after OK and only when an output was asked for with
        // DM_UPDATE or DM_COPY; a cancelled sheet leaves it as it was.
        if (document != nullptr && document->pdmOut != nullptr && result->Result == CPSUI_OK &&
            (document->fMode & (DM_UPDATE | DM_COPY)) != 0) {
            RefreshPublicFields(session);
            auto* out = reinterpret_cast<BYTE*>(document->pdmOut);
            const auto* from = reinterpret_cast<const BYTE*>(&session->working->devmode);
            // Copies the driver's full DEVMODE, private part included, so the caller's buffer must
            // have the size that DrvDocumentProperties reports for mode 0.
            std::memcpy(out, from, settings::kCardDevModeSize);
        }
        return;
    }
    if (result->Result == CPSUI_OK) {
        RefreshPublicFields(session);
        settings::WriteStoredSettings(session->working, session->printer, name);
        DWORD_PTR ignored = 0;
        // Tells other programs that the printer's defaults have changed; this comes after the
        // write so that they read the new values. A hung window is skipped, and a slow one holds
        // up the call for at most 300 ms.
        SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(session->printerName),
                            SMTO_ABORTIFHUNG, 300, &ignored);
    }
}

// Without a sheet: the caller's DEVMODE is completed from the stored settings and its own.
LONG MergeOnly(DOCUMENTPROPERTYHEADER* header)
{
    // The size is reported in any case, and it is also the return value when no mode or no output
    // is given. Otherwise the answer is IDOK, or 0 when the settings can't be completed.
    header->cbOut = settings::kCardDevModeSize;
    if (header->fMode == 0 || header->pdmOut == nullptr) return settings::kCardDevModeSize;
    if (header->fMode & (DM_UPDATE | DM_COPY)) {
        if (!settings::GetSettings(header->pdmOut, header->pdmIn, header->hPrinter, header->pszPrinterName, 0x000A))
            return 0;
    }
    return IDOK;
}

// Serves both kinds of sheet; device decides which header lParamInit points to. Init creates the
// session, and all later reasons need the one stored in UserData. A positive return means success,
// -1 an unknown reason, a missing argument or a failure.
LONG SheetCallback(PPROPSHEETUI_INFO info, LPARAM lParam, bool device)
{
    if (info == nullptr) {
        // Called without a sheet: the document-properties header asks for the settings only.
        if (device) return -1;
        auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(lParam);
        if (header == nullptr) return -1;
        return MergeOnly(header);
    }
    if (info->lParamInit == 0) return -1;
    if (info->Reason == PROPSHEETUI_REASON_INIT) {
        UiSession* session = device ? CreateUiSession(nullptr, reinterpret_cast<DEVICEPROPERTYHEADER*>(info->lParamInit))
                                    : CreateUiSession(reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info->lParamInit), nullptr);
        if (session == nullptr) return -1;
        return AddPages(session, info);
    }
    auto* session = reinterpret_cast<UiSession*>(info->UserData);
    if (!IsUiSession(session)) return -1;
    switch (info->Reason) {
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
        auto* header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
        if (header == nullptr) return -1;
        header->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
        header->hInst = PluginModule();
        header->IconID = IDI_CPSUI_PRINTER;
        header->pTitle = device ? MAKEINTRESOURCEW(IDS_CPSUI_DEVICE_SETTINGS) : const_cast<LPWSTR>(u"");
        return 1;
    }
    case PROPSHEETUI_REASON_DESTROY:
        FreeUiSession(session);
        // Cleared so that a further call finds no session and ends at the IsUiSession check.
        info->UserData = 0;
        return 1;
    case PROPSHEETUI_REASON_SET_RESULT: {
        auto* result = reinterpret_cast<const SETRESULT_INFO*>(lParam);
        if (result == nullptr) return -1;
        DeliverResult(session, device ? nullptr : reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info->lParamInit), result);
        // This value comes out of LoadCommonPropertySheet as the result and so reaches the caller
        // of DrvDocumentProperties or PrinterProperties.
        info->Result = static_cast<ULONG_PTR>(result->Result);
        return 1;
    }
    default: return -1;
    }
}

}  // namespace
}  // namespace ui

using namespace ui;

extern "C" DLLEXPORT LONG DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam)
{
    return SheetCallback(info, lParam, false);
}

extern "C" DLLEXPORT LONG DrvDevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam)
{
    if (info == nullptr) return -1;
    return SheetCallback(info, lParam, true);
}

// Mode 0 asks for the size of the DEVMODE. With DM_PROMPT the sheet is shown and its result
// returned; without it, MergeOnly fills the output silently. Both paths work on the same header,
// which may live on the stack because the sheet is closed before this returns.
extern "C" DLLEXPORT LONG DrvDocumentProperties(HWND window, HANDLE printer, PWSTR printerName, PDEVMODEW out,
                                                PDEVMODEW in, DWORD mode)
{
    if (mode == 0) return settings::kCardDevModeSize;
    // A mode that promises a buffer must come with one; this is checked before any sheet opens.
    if (((mode & DM_COPY) && out == nullptr) || ((mode & DM_MODIFY) && in == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    DOCUMENTPROPERTYHEADER header = {};
    header.cbSize = sizeof(header);
    header.hPrinter = printer;
    header.pszPrinterName = printerName;
    header.pdmIn = in;
    header.pdmOut = out;
    // IsShellDefaults takes a size of 0 as one of its signs, so this value bears on which sheet is
    // chosen.
    header.cbOut = 0;
    header.fMode = mode;
    if (mode & DM_PROMPT) {
        DWORD result = 0;
        if (LoadCommonPropertySheet(window, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&header), &result) < 0)
            return -1;
        return static_cast<LONG>(result);
    }
    return MergeOnly(&header);
}

extern "C" DLLEXPORT LONG DrvAdvancedDocumentProperties(HWND window, HANDLE printer, PWSTR printerName,
                                                        PDEVMODEW out, PDEVMODEW in)
{
    // DM_COPY makes an output buffer mandatory: a null out is refused with ERROR_INVALID_PARAMETER
    // before the sheet opens.
    return DrvDocumentProperties(window, printer, printerName, out, in, DM_ADVANCED | DM_PROMPT | DM_COPY);
}

extern "C" DLLEXPORT BOOL PrinterProperties(HWND window, HANDLE printer)
{
    DEVICEPROPERTYHEADER header = {};
    header.cbSize = sizeof(header);
    header.hPrinter = printer;
    DWORD permission = 1;
    // The write is a test of access: only a handle with administrative rights can store printer
    // data. If it fails, the sheet still opens, but CreateUiSession sets mayChange to 0 and the
    // pages lose their update permission.
    if (SetPrinterDataW(printer, const_cast<LPWSTR>(u"Permission"), REG_DWORD, reinterpret_cast<LPBYTE>(&permission),
                        sizeof(permission)) != ERROR_SUCCESS)
        header.Flags |= DPS_NOPERMISSION;
    DWORD result = 0;
    if (LoadCommonPropertySheet(window, DrvDevicePropertySheets, reinterpret_cast<LPARAM>(&header), &result) < 0)
        return FALSE;
    return result != 0 ? TRUE : FALSE;
}

// Runs once per process for setup and teardown; thread notifications fall through both branches.
// The lock created on attach is deleted on detach.
extern "C" DLLEXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        gModule = module;
        InitializeCriticalSection(&gModuleLock);
        InitCommonControls();
        INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
    } else if (reason == DLL_PROCESS_DETACH) {
        DeleteCriticalSection(&gModuleLock);
    }
    return TRUE;
}
