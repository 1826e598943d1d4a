// Adding and configuring a port: the record the sheet edits, the two-page sheet, and what is
// sent to the monitor afterwards.
#include <cstring>
#include <memory>

#include "commctrl.h"
#include "portui.h"
#include "qvwstr.h"

namespace {

// Runs the two flows behind adding and configuring a port. Both open an Xcv handle, fill a
// PortEditRecord, show the same modal two-page sheet over it and send a PortConfigRecord back
// through XcvDataW. The sheet hands the record to its pages through lParam, and the port page
// writes into it when the sheet is applied. A null portName in the record marks a new port whose
// name is still to be typed; configuring sets it and first fetches the current settings, polling
// while the port is busy. Results go back as a BOOL plus the thread's last error, so cleanup comes
// before the final SetLastError.
constexpr int kPortPage = 101, kVersionPage = 102;
constexpr DWORD kConfigRecordSize = sizeof(PortConfigRecord);
constexpr DWORD kGetConfigInput = 132;
constexpr DWORD kPortBusy = 3008;
// How long "configure" waits for a printing port to finish before it gives up with a message.
constexpr ULONGLONG kBusyWaitMs = 300000;

INT_PTR CALLBACK VersionPageProc(HWND page, UINT message, WPARAM, LPARAM)
{
    if (message == WM_INITDIALOG) {
        WCHAR text[64];
        wsprintfW(text, u"Version: %s", u"9.10");
        SetDlgItemTextW(page, 1002, text);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK PortPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // At WM_INITDIALOG lParam points to the page's PROPSHEETPAGEW, not to the record. It has
        // to be stored before PmPageRecord is called, here or in any later message, since that
        // function reads DWLP_USER.
        SetWindowLongPtrW(page, DWLP_USER, lParam);
        PortEditRecord* record = PmPageRecord(page);
        if (record == nullptr) return TRUE;
        PmInitNameField(page, record);
        kPmUi.init(page, record);
        return TRUE;
    }
    if (PmReadingMessage(page, message)) return TRUE;
    PortEditRecord* record = PmPageRecord(page);
    if (record == nullptr) return FALSE;
    switch (message) {
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header == nullptr) return FALSE;
        // A waiting page is neither applied again nor left under its work; a cancel ends the wait,
        // and the sheet is cancelled once the wait has returned.
        if (PmPageBusy() && (header->code == PSN_APPLY || header->code == PSN_KILLACTIVE || header->code == PSN_QUERYCANCEL)) {
            if (header->code == PSN_QUERYCANCEL) PmCancelWait();
            // The sheet reads a notification's answer from DWLP_MSGRESULT, and only when the
            // procedure returns TRUE. For PSN_KILLACTIVE and PSN_QUERYCANCEL a TRUE here means
            // refusal; PSN_APPLY needs a PSNRET code instead, which keeps the sheet open.
            SetWindowLongPtrW(page, DWLP_MSGRESULT, header->code == PSN_APPLY ? PSNRET_INVALID_NOCHANGEPAGE : TRUE);
            return TRUE;
        }
        if (header->code != PSN_APPLY) return FALSE;
        // What the page reads as it is shown is there before the apply looks at it.
        if (!PmFinishReading(page)) {
            SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
            return TRUE;
        }
        // The name goes first: when it is refused, PmApplyName has already set the page result,
        // and the monitor's own apply must not run on a record without a valid name.
        if (PmApplyName(page, record)) kPmUi.apply(page, record);
        return TRUE;
    }
    case WM_COMMAND:
        if (PmPageBusy()) return FALSE;
        if (LOWORD(wParam) == IDC_PM_NAME && HIWORD(wParam) == EN_CHANGE) {
            SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
        } else {
            kPmUi.command(page, record, LOWORD(wParam), HIWORD(wParam));
        }
        return FALSE;
    default: return FALSE;
    }
}

INT_PTR ShowSheet(HWND parent, PortEditRecord* record)
{
    HMODULE module = PmModule();
    WCHAR titles[2][64] = {};
    LoadStringW(module, IDS_PM_PROPERTY, titles[0], 64);
    LoadStringW(module, IDS_PM_VERSION, titles[1], 64);
    PROPSHEETPAGEW pages[2] = {};
    const int templates[2] = {kPortPage, kVersionPage};
    const DLGPROC procs[2] = {PortPageProc, VersionPageProc};
    for (int i = 0; i < 2; ++i) {
        pages[i].dwSize = sizeof(PROPSHEETPAGEW);
        pages[i].dwFlags = PSP_USETITLE;
        pages[i].hInstance = module;
        pages[i].pszTemplate = MAKEINTRESOURCEW(templates[i]);
        pages[i].pfnDlgProc = procs[i];
        pages[i].pszTitle = titles[i];
        pages[i].lParam = reinterpret_cast<LPARAM>(record);
    }
    PROPSHEETHEADERW header = {};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
    header.hwndParent = parent;
    header.hInstance = module;
    header.pszCaption = kPmUi.monitorName;
    header.nPages = 2;
    // Page indexes start at 0, so a port of type PM_PORT_PRINTER opens on the version page and the
    // others on the port page.
    header.nStartPage = record->property.portType == PM_PORT_PRINTER ? 1 : 0;
    header.ppsp = pages;
    // The sheet is modal, so the titles, the page array and the record need to live only until
    // this call returns: 1 or more for OK, 0 for cancel, -1 when the sheet could not be created.
    const INT_PTR result = PropertySheetW(&header);
    PmJoinReadings();
    return result;
}

// The port's configuration asked of the monitor, on the caller's thread or a poll's; whoever lets go
// of it last closes its handle.
struct ConfigQuery {
    LPWSTR object = nullptr;
    HANDLE xcv = nullptr;
    PortConfigRecord answer = {};
    BOOL result = FALSE;
    DWORD error = ERROR_SUCCESS;
    ConfigQuery() = default;
    ~ConfigQuery()
    {
        // A null object is how a failed PmOpenXcv shows itself, so the test is on object and not
        // on xcv.
        if (object != nullptr) PmCloseXcv(object, xcv);
    }
    // The destructor closes the handle, so a copy would close it a second time; sharing goes
    // through shared_ptr instead.
    ConfigQuery(const ConfigQuery&) = delete;
    ConfigQuery& operator=(const ConfigQuery&) = delete;
    // False while the port is printing; else the answer, or the failure in `result` and `error`.
    bool Ask()
    {
        BYTE input[kGetConfigInput] = {};
        DWORD needed = 0, status = 0;
        result = XcvDataW(xcv, u"GetConfigInfo", input, kGetConfigInput, reinterpret_cast<PBYTE>(&answer),
                          kConfigRecordSize, &needed, &status);
        // Last error belongs to the thread that made the call. Ask may run on a poll's thread, so
        // the value is kept in the object for the caller to read.
        error = GetLastError();
        // The call can succeed without delivering a record, and an empty port name is the sign of
        // that. Then status decides: 3008 means ask again, 5 becomes error 5, and 0 becomes
        // ERROR_INVALID_DATA, so a failure never carries a success code.
        if (!result || answer.portName[0] != 0) return true;
        if (status == kPortBusy) return false;
        result = FALSE;
        error = status != ERROR_SUCCESS ? status : ERROR_INVALID_DATA;
        return true;
    }
};

}  // namespace

void PmShowMessage(HWND page, UINT stringId)
{
    WCHAR text[128] = {};
    LoadStringW(PmModule(), stringId, text, 128);
    MessageBoxW(page, text, kPmUi.monitorName, MB_OK);
}

// Gives null until WM_INITDIALOG has stored the page pointer; controls can send messages before
// that, so callers check the result.
PortEditRecord* PmPageRecord(HWND page)
{
    const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(GetWindowLongPtrW(page, DWLP_USER));
    return sheetPage != nullptr ? reinterpret_cast<PortEditRecord*>(sheetPage->lParam) : nullptr;
}

void PmInitNameField(HWND page, PortEditRecord* record)
{
    HWND name = GetDlgItem(page, IDC_PM_NAME);
    // An existing port shows its name read-only. A new one takes at most 24 typed characters.
    if (record->portName != nullptr) {
        SetWindowTextW(name, record->portName);
        SendMessageW(name, EM_SETREADONLY, TRUE, 0);
    } else {
        SendMessageW(name, EM_LIMITTEXT, 24, 0);
    }
    HWND sheet = GetParent(page);
    SetWindowLongPtrW(sheet, GWL_EXSTYLE, GetWindowLongPtrW(sheet, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_CONTEXTHELP));
}

bool PmApplyName(HWND page, PortEditRecord* record)
{
    if (record->portName != nullptr) return true;
    WCHAR name[129] = {};
    GetDlgItemTextW(page, IDC_PM_NAME, name, 129);
    // An empty name gets its own message and never reaches PmCheckPortName. Zero stands for no
    // refusal.
    const UINT refusal = name[0] == 0 ? IDS_PM_NAME_NULL : !PmCheckPortName(name, record->serverName) ? IDS_PM_NAME_INVALID : 0;
    if (refusal != 0) {
        PmShowMessage(page, refusal);
        SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID);
        return false;
    }
    lstrcpynW(record->inlineName, name, 256);
    return true;
}

BOOL PmAddPortUI(LPCWSTR server, HWND parent, LPCWSTR monitorName, LPWSTR*)
{
    HANDLE xcv = nullptr;
    LPWSTR object = PmOpenXcv(server, monitorName, PM_XCV_ADD, &xcv);
    if (object == nullptr) return FALSE;
    // LPTR zeroes the record, which leaves portName null; that makes the name field editable and
    // has PmApplyName store the text in inlineName.
    auto* record = static_cast<PortEditRecord*>(LocalAlloc(LPTR, sizeof(PortEditRecord)));
    if (record == nullptr) {
        PmCloseXcv(object, xcv);
        return FALSE;
    }
    record->serverName = const_cast<LPWSTR>(server);
    PortProperty& p = record->property;
    lstrcpynW(p.filePrefix, u"TQM", 16);
    lstrcpynW(p.fileExtension, u"PRN", 16);
    WCHAR windir[209] = {};
    GetEnvironmentVariableW(u"windir", windir, 209);
    // With windir set to C:\Windows the default folder becomes C:\Windows\Temp.
    wsprintfW(p.fileFolder, u"%s\\Temp", windir);
    p.fileEnabled = PmOsClass() > 104 ? 1 : 0;
    BOOL result = FALSE;
    if (ShowSheet(parent, record) != 1) {
        SetLastError(ERROR_CANCELLED);
    } else {
        // Set after the sheet has closed, so these values replace whatever the pages left in the
        // same fields.
        p.reservedText538[0] = 0;
        p.reservedText562[0] = 0;
        p.reserved612 = 5000;
        p.reserved616 = 24;
        p.reserved632 = 0;
        PortConfigRecord config = {};
        lstrcpynW(config.portName, record->inlineName, 64);
        config.version = 1;
        config.signature = PORT_SIGNATURE;
        config.size = kConfigRecordSize;
        config.property = p;
        DWORD needed = 0, status = 0;
        result = XcvDataW(xcv, u"AddPort", reinterpret_cast<PBYTE>(&config), kConfigRecordSize, nullptr, 0, &needed, &status);
        // XcvDataW reports twice: its return value tells whether the call got through, status what
        // the monitor made of it. A non-zero status is turned into an ordinary failure with that
        // code as last error.
        if (result && status != ERROR_SUCCESS) {
            SetLastError(status);
            result = FALSE;
        }
    }
    // Freeing the record and closing the handle may change the last error, so it is saved first
    // and put back afterwards.
    const DWORD error = GetLastError();
    LocalFree(record);
    PmCloseXcv(object, xcv);
    SetLastError(error);
    return result;
}

BOOL PmConfigurePortUI(LPCWSTR server, HWND parent, LPCWSTR portName)
{
    auto query = std::make_shared<ConfigQuery>();
    query->object = PmOpenXcv(server, portName, PM_XCV_CONFIGURE, &query->xcv);
    if (query->object == nullptr) return FALSE;
    // A printing port answers without its record; ask again, apart from the caller's thread, until it
    // is free, but not forever. A wait the user cancelled returns as a cancelled sheet does, and the
    // port is left as it was.
    if (!query->Ask()) {
        // The lambda holds its own reference, so the query and its handle outlive this function if
        // the poll is still inside Ask after a cancel or a timeout. The limit of 300000 ms is five
        // minutes.
        const PmPollEnd end = PmPollApart(parent, IDS_PM_WAIT_PORT, kBusyWaitMs, [query] { return query->Ask(); });
        if (end == PmPollEnd::Cancelled) {
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        if (end == PmPollEnd::TimedOut) {
            MessageBoxW(parent, u"The port is busy.", kPmUi.monitorName, MB_OK);
            query->result = FALSE;
            query->error = ERROR_BUSY;
        }
    }
    BOOL result = query->result;
    DWORD error = query->error;
    if (result) {
        PortEditRecord record = {};
        record.portName = const_cast<LPWSTR>(portName);
        record.serverName = const_cast<LPWSTR>(server);
        record.property = query->answer.property;
        if (ShowSheet(parent, &record) != -1) {
            // Only the property block is replaced; the name and the other fields go back just as
            // the monitor returned them.
            query->answer.property = record.property;
            DWORD needed = 0, status = 0;
            result = XcvDataW(query->xcv, u"ConfigPort", reinterpret_cast<PBYTE>(&query->answer), kConfigRecordSize, nullptr,
                              0, &needed, &status);
        }
        error = GetLastError();
    }
    // Dropping this reference may close the handle and disturb the last error, so it comes before
    // SetLastError.
    query.reset();
    SetLastError(error);
    return result;
}
