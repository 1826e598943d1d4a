// The print system's own property sheets around a printer driver's: the document properties an
// application opens with DocumentPropertiesW (the printing preferences) and the printer
// properties. The driver's configuration module adds its pages beneath the print system's sheet
// through the common property-sheet UI; the print system's sheet heads the window, so its caption
// names the printer whatever the driver's pages are.
#include "compstui.h"
#include "qvplat/boundary.h"
#include "spooler.h"
#include "winddiui.h"

namespace {

using namespace qvspool;

// The printer a call works on: the caller's handle, or one opened for the call by name.
class CallPrinter {
public:
    CallPrinter(HANDLE given, LPWSTR name)
    {
        handle_ = given;
        if (handle_ == nullptr && name != nullptr && OpenPrinterW(name, &opened_, nullptr)) handle_ = opened_;
        if (handle_ == nullptr && name == nullptr) SetLastError(ERROR_INVALID_HANDLE);
        if (handle_ != nullptr) record_ = LookupPrinterHandle(handle_);
    }
    ~CallPrinter()
    {
        if (opened_ != nullptr) ClosePrinter(opened_);
    }
    CallPrinter(const CallPrinter&) = delete;
    CallPrinter& operator=(const CallPrinter&) = delete;
    HANDLE Handle() const { return handle_; }
    // nullptr (last error set) when the call names no open printer.
    const PrinterHandle* Record() const { return record_ != nullptr && !record_->server ? record_.get() : nullptr; }

private:
    HANDLE handle_ = nullptr, opened_ = nullptr;
    std::shared_ptr<PrinterHandle> record_;
};

// The driver's configuration module for the length of one call.
class DriverUi {
public:
    explicit DriverUi(const std::u16string& printer)
    {
        PrinterRecord record;
        if (LoadPrinter(printer, record) == ERROR_SUCCESS) module_ = LoadDriverUi(record);
    }
    ~DriverUi()
    {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    DriverUi(const DriverUi&) = delete;
    DriverUi& operator=(const DriverUi&) = delete;
    // nullptr (ERROR_NOT_SUPPORTED) when the driver has no such entry.
    PFNPROPSHEETUI Sheets(const char* entry) const
    {
        auto sheets = module_ == nullptr
                          ? nullptr
                          : reinterpret_cast<PFNPROPSHEETUI>(reinterpret_cast<void*>(GetProcAddress(module_, entry)));
        if (sheets == nullptr) SetLastError(ERROR_NOT_SUPPORTED);
        return sheets;
    }

private:
    HMODULE module_ = nullptr;
};

// The print system's sheet: the driver's sheet beneath it, its caption above, and the result the
// driver's pages report on their way up.
struct HostSheet {
    PFNPROPSHEETUI driver = nullptr;
    LPARAM header = 0;  // the DOCUMENTPROPERTYHEADER or DEVICEPROPERTYHEADER the driver gets
    std::u16string title;
    WORD flags = 0;
    ULONG_PTR result = CPSUI_CANCEL;
};

LONG HostSheetUi(PPROPSHEETUI_INFO info, LPARAM lParam)
{
    auto* host = reinterpret_cast<HostSheet*>(info->lParamInit);
    switch (info->Reason) {
        case PROPSHEETUI_REASON_INIT:
            return info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PFNPROPSHEETUIW,
                                         reinterpret_cast<LPARAM>(host->driver), host->header) != 0
                       ? 1
                       : -1;
        case PROPSHEETUI_REASON_GET_INFO_HEADER: {
            auto* header = reinterpret_cast<PPROPSHEETUI_INFO_HEADER>(lParam);
            header->Flags = host->flags;
            header->pTitle = host->title.data();
            header->IconID = IDI_CPSUI_PRINTER;
            return 1;
        }
        case PROPSHEETUI_REASON_SET_RESULT:
            host->result = info->Result = reinterpret_cast<PSETRESULT_INFO>(lParam)->Result;
            return 1;
        case PROPSHEETUI_REASON_DESTROY:
            return 1;
        default:
            return -1;
    }
}

bool Japanese()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}

// The common sheet's answer: < 0 when it could not be shown, else whether the driver's pages
// reported an OK.
LONG RunHostSheet(HWND window, HostSheet& host)
{
    DWORD result = CPSUI_CANCEL;
    if (CommonPropertySheetUIW(window, HostSheetUi, reinterpret_cast<LPARAM>(&host), &result) < 0) return -1;
    return result == CPSUI_OK ? 1 : 0;
}

}  // namespace

QVAPI LONG DocumentPropertiesW(HWND window, HANDLE printer, LPWSTR deviceName, PDEVMODEW out, PDEVMODEW in, DWORD mode)
try {
    if (((mode & DM_OUT_BUFFER) && out == nullptr) || ((mode & DM_IN_BUFFER) && in == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    CallPrinter call(printer, deviceName);
    const PrinterHandle* record = call.Record();
    if (record == nullptr) return -1;
    std::u16string name = record->name;
    DriverUi ui(name);
    PFNPROPSHEETUI sheets = ui.Sheets("DrvDocumentPropertySheets");
    if (sheets == nullptr) return -1;
    DOCUMENTPROPERTYHEADER header = {};
    header.cbSize = sizeof(header);
    header.hPrinter = call.Handle();
    header.pszPrinterName = name.data();
    // Without a sheet the driver answers the size of its DEVMODE: what the caller must hand in.
    if (sheets(nullptr, reinterpret_cast<LPARAM>(&header)) <= 0 || header.cbOut == 0) {
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    if (mode == 0) return static_cast<LONG>(header.cbOut);
    header.pdmIn = (mode & DM_IN_BUFFER) ? in : nullptr;
    header.pdmOut = (mode & DM_OUT_BUFFER) ? out : nullptr;
    header.fMode = mode;
    if (mode & DM_IN_PROMPT) {
        HostSheet host;
        host.driver = sheets;
        host.header = reinterpret_cast<LPARAM>(&header);
        host.title = name + (Japanese() ? u" 印刷設定" : u" Printing Preferences");
        host.flags = PSUIHDRF_NOAPPLYNOW;
        const LONG shown = RunHostSheet(window, host);
        if (shown < 0) return -1;
        return shown > 0 ? IDOK : IDCANCEL;
    }
    return sheets(nullptr, reinterpret_cast<LPARAM>(&header)) > 0 ? IDOK : -1;
} catch (...) {
    return qvplat::Failed(-1);
}

QVAPI BOOL PrinterProperties(HWND window, HANDLE printer)
try {
    CallPrinter call(printer, nullptr);
    const PrinterHandle* record = call.Record();
    if (record == nullptr) return FALSE;
    std::u16string name = record->name;
    DriverUi ui(name);
    PFNPROPSHEETUI sheets = ui.Sheets("DrvDevicePropertySheets");
    if (sheets == nullptr) return FALSE;
    DEVICEPROPERTYHEADER header = {};
    header.cbSize = sizeof(header);
    // Only a handle that may administer the printer may change its device settings.
    header.Flags = (record->access & PRINTER_ACCESS_ADMINISTER) ? 0 : DPS_NOPERMISSION;
    header.hPrinter = call.Handle();
    header.pszPrinterName = name.data();
    HostSheet host;
    host.driver = sheets;
    host.header = reinterpret_cast<LPARAM>(&header);
    host.title = name;
    host.flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
    return RunHostSheet(window, host) >= 0 ? TRUE : FALSE;
} catch (...) {
    return qvplat::Failed(FALSE);
}
