// The common property-sheet UI: runs a caller's PFNPROPSHEETUI through its reasons (init, info
// header, set result, destroy), collects the pages it adds with the CPSFUNC_ functions and shows
// them as one property sheet.
#include "compstui.h"

#include "image.h"
#include "ui.h"

namespace qvui {
namespace {

struct ComSheet {
    PFNPROPSHEETUI callback = nullptr;
    PROPSHEETUI_INFO info = {};
    std::vector<HPROPSHEETPAGE> pages;
    std::vector<HANDLE> tokens;  // what the caller got back for each page it added
    int startPage = 0;
    bool running = false;
};

HMODULE CompstuiModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&CompstuiModule), &module);
    return module;
}

HANDLE AddPage(ComSheet& sheet, HPROPSHEETPAGE page)
{
    if (page == nullptr) return nullptr;
    sheet.pages.push_back(page);
    // Page tokens are small numbers, distinct from the sheet's own handle.
    HANDLE token = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x100 + sheet.pages.size()));
    sheet.tokens.push_back(token);
    return token;
}

// A compstui page built from the caller's dialog page: its procedure gets the caller's user data
// as the page's application value.
HANDLE AddComPropSheetUi(ComSheet& sheet, const COMPROPSHEETUI* ui, LPARAM resultOut)
{
    if (ui == nullptr || ui->cbSize != sizeof(COMPROPSHEETUI) || (ui->cDlgPage != 0 && ui->pDlgPage == nullptr)) {
        if (resultOut != 0) *reinterpret_cast<LONG*>(resultOut) = ERR_CPSUI_INVALID_PDATA;
        return nullptr;
    }
    HANDLE first = nullptr;
    for (WORD i = 0; i < ui->cDlgPage; ++i) {
        const DLGPAGE& dlg = ui->pDlgPage[i];
        PROPSHEETPAGEW psp = {};
        psp.dwSize = sizeof(psp);
        psp.hInstance = ui->hInstCaller;
        psp.pszTemplate = MAKEINTRESOURCEW(dlg.DlgTemplateID);
        psp.pfnDlgProc = dlg.DlgProc;
        psp.lParam = static_cast<LPARAM>(ui->UserData);
        if (dlg.pTabName != nullptr) {
            psp.dwFlags |= PSP_USETITLE;
            psp.pszTitle = dlg.pTabName;
        }
        HANDLE token = AddPage(sheet, CreatePropertySheetPageW(&psp));
        if (first == nullptr) first = token;
    }
    if (resultOut != 0) *reinterpret_cast<LONG*>(resultOut) = ui->cDlgPage;
    return first;
}

LONG_PTR ComPropSheet(HANDLE handle, UINT function, LPARAM lParam1, LPARAM lParam2)
{
    auto* sheet = static_cast<ComSheet*>(handle);
    if (sheet == nullptr) return 0;
    switch (function) {
    case CPSFUNC_ADD_HPROPSHEETPAGE:
        return reinterpret_cast<LONG_PTR>(AddPage(*sheet, reinterpret_cast<HPROPSHEETPAGE>(lParam1)));
    case CPSFUNC_ADD_PROPSHEETPAGEW:
        return reinterpret_cast<LONG_PTR>(
            AddPage(*sheet, CreatePropertySheetPageW(reinterpret_cast<LPCPROPSHEETPAGEW>(lParam1))));
    case CPSFUNC_ADD_PCOMPROPSHEETUIW:
        return reinterpret_cast<LONG_PTR>(AddComPropSheetUi(*sheet, reinterpret_cast<const COMPROPSHEETUI*>(lParam1), lParam2));
    case CPSFUNC_GET_PAGECOUNT: return static_cast<LONG_PTR>(sheet->pages.size());
    case CPSFUNC_SET_HSTARTPAGE:
        for (size_t i = 0; i < sheet->tokens.size(); ++i) {
            if (sheet->tokens[i] == reinterpret_cast<HANDLE>(lParam1)) {
                sheet->startPage = static_cast<int>(i);
                return 1;
            }
        }
        return 0;
    case CPSFUNC_SET_RESULT: {
        // A page reports its result to the sheet's owner.
        SETRESULT_INFO result = {sizeof(SETRESULT_INFO), 0, reinterpret_cast<HANDLE>(lParam1), lParam2};
        sheet->info.Reason = PROPSHEETUI_REASON_SET_RESULT;
        return sheet->callback(&sheet->info, reinterpret_cast<LPARAM>(&result)) > 0 ? 1 : 0;
    }
    case CPSFUNC_LOAD_CPSUI_STRINGW:
        return LoadStringW(CompstuiModule(), HIWORD(lParam2), reinterpret_cast<LPWSTR>(lParam1), LOWORD(lParam2));
    case CPSFUNC_LOAD_CPSUI_ICON:
        return reinterpret_cast<LONG_PTR>(LoadIconW(CompstuiModule(), MAKEINTRESOURCEW(lParam1)));
    case CPSFUNC_IGNORE_CPSUI_PSN_APPLY:
    case CPSFUNC_DO_APPLY_CPSUI:
    case CPSFUNC_SET_FUSION_CONTEXT: return 1;
    default: return 0;
    }
}

std::u16string TitleOf(const PROPSHEETUI_INFO_HEADER& header)
{
    if (header.pTitle == nullptr) return u"";
    if (!IS_INTRESOURCE(header.pTitle)) return header.pTitle;
    const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(header.pTitle));
    WCHAR text[256] = {};
    // compstui's own strings lie from 64000 up; other ids are the caller's.
    LoadStringW(id >= IDI_CPSUI_ICONID_FIRST ? CompstuiModule() : header.hInst, id, text, 256);
    return text;
}

}  // namespace
}  // namespace qvui

using namespace qvui;

QVAPI LONG CommonPropertySheetUIW(HWND owner, PFNPROPSHEETUI callback, LPARAM lParam, LPDWORD result)
{
    if (result != nullptr) *result = CPSUI_CANCEL;
    if (callback == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERR_CPSUI_GETLASTERROR;
    }
    ComSheet sheet;
    sheet.callback = callback;
    sheet.info.cbSize = sizeof(PROPSHEETUI_INFO);
    sheet.info.Version = PROPSHEETUI_INFO_VERSION;
    sheet.info.Reason = PROPSHEETUI_REASON_INIT;
    sheet.info.hComPropSheet = &sheet;
    sheet.info.pfnComPropSheet = ComPropSheet;
    sheet.info.lParamInit = lParam;
    if (callback(&sheet.info, lParam) <= 0) {
        for (HPROPSHEETPAGE page : sheet.pages) DestroyPropertySheetPage(page);
        sheet.info.Reason = PROPSHEETUI_REASON_DESTROY;
        callback(&sheet.info, 0);
        return ERR_CPSUI_GETLASTERROR;
    }
    PROPSHEETUI_INFO_HEADER header = {};
    header.cbSize = sizeof(header);
    header.hWndParent = owner;
    sheet.info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
    callback(&sheet.info, reinterpret_cast<LPARAM>(&header));
    INT_PTR shown = -1;
    if (!sheet.pages.empty()) {
        std::u16string title = TitleOf(header);
        PROPSHEETHEADERW psh = {};
        psh.dwSize = sizeof(psh);
        psh.dwFlags = ((header.Flags & PSUIHDRF_NOAPPLYNOW) ? PSH_NOAPPLYNOW : 0) |
                      ((header.Flags & PSUIHDRF_PROPTITLE) && !title.empty() ? PSH_PROPTITLE : 0);
        psh.hwndParent = owner;
        psh.hInstance = header.hInst;
        psh.pszCaption = title.c_str();
        psh.nPages = static_cast<UINT>(sheet.pages.size());
        psh.nStartPage = static_cast<UINT>(sheet.startPage);
        psh.phpage = sheet.pages.data();
        shown = PropertySheetW(&psh);  // the sheet owns the pages from here on
    } else {
        for (HPROPSHEETPAGE page : sheet.pages) DestroyPropertySheetPage(page);
    }
    const ULONG_PTR reported = sheet.info.Result;
    sheet.info.Reason = PROPSHEETUI_REASON_DESTROY;
    callback(&sheet.info, 0);
    if (shown < 0) return ERR_CPSUI_GETLASTERROR;
    if (result != nullptr) *result = static_cast<DWORD>(reported);
    return shown > 0 ? CPSUI_OK : CPSUI_CANCEL;
}
