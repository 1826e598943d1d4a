// The common property-sheet UI: runs a caller's PFNPROPSHEETUI through its reasons (init, info
// header, set result, destroy), collects the pages it adds with the CPSFUNC_ functions, and those
// of the callers it adds beneath itself, and shows them as one property sheet.
#include "compstui.h"

#include <memory>

#include "image.h"
#include "ui.h"

namespace qvui {
namespace {

struct ComSheet;

// One caller of the sheet: the one that opened it, and each PFNPROPSHEETUI a caller added
// beneath itself (the print system's sheet around a driver's). Its handle is its
// hComPropSheet, so the pages and results it hands in are known to be its own.
struct Caller {
    ComSheet* sheet = nullptr;
    Caller* parent = nullptr;
    PFNPROPSHEETUI callback = nullptr;
    PROPSHEETUI_INFO info = {};
    bool closed = false;
};

struct ComSheet {
    std::vector<std::unique_ptr<Caller>> callers;  // in the order they joined; the first opened the sheet
    std::vector<HPROPSHEETPAGE> pages;
    std::vector<HANDLE> tokens;   // what the caller got back for each page it added
    std::vector<Caller*> owners;  // which caller added each page
    int startPage = 0;
};

LONG_PTR ComPropSheet(HANDLE handle, UINT function, LPARAM lParam1, LPARAM lParam2);

HMODULE CompstuiModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&CompstuiModule), &module);
    return module;
}

Caller* Join(ComSheet& sheet, Caller* parent, PFNPROPSHEETUI callback, LPARAM lParam)
{
    auto caller = std::make_unique<Caller>();
    caller->sheet = &sheet;
    caller->parent = parent;
    caller->callback = callback;
    caller->info.cbSize = sizeof(PROPSHEETUI_INFO);
    caller->info.Version = PROPSHEETUI_INFO_VERSION;
    caller->info.Reason = PROPSHEETUI_REASON_INIT;
    caller->info.hComPropSheet = caller.get();
    caller->info.pfnComPropSheet = ComPropSheet;
    caller->info.lParamInit = lParam;
    sheet.callers.push_back(std::move(caller));
    return sheet.callers.back().get();
}

bool Within(const Caller* caller, const Caller* ancestor)
{
    for (; caller != nullptr; caller = caller->parent)
        if (caller == ancestor) return true;
    return false;
}

// A caller leaves with everything it added: its pages and the callers beneath it, which are
// told before it, the way they joined in reverse.
void Close(ComSheet& sheet, Caller* leaving)
{
    for (size_t i = sheet.pages.size(); i-- > 0;) {
        if (!Within(sheet.owners[i], leaving)) continue;
        DestroyPropertySheetPage(sheet.pages[i]);
        sheet.pages.erase(sheet.pages.begin() + static_cast<std::ptrdiff_t>(i));
        sheet.tokens.erase(sheet.tokens.begin() + static_cast<std::ptrdiff_t>(i));
        sheet.owners.erase(sheet.owners.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (size_t i = sheet.callers.size(); i-- > 0;) {
        Caller* caller = sheet.callers[i].get();
        if (caller->closed || !Within(caller, leaving)) continue;
        caller->closed = true;
        caller->info.Reason = PROPSHEETUI_REASON_DESTROY;
        caller->callback(&caller->info, 0);
    }
}

HANDLE AddPage(Caller& caller, HPROPSHEETPAGE page)
{
    if (page == nullptr) return nullptr;
    ComSheet& sheet = *caller.sheet;
    sheet.pages.push_back(page);
    // Page tokens are small numbers, distinct from the callers' handles; they stay unique when a
    // failed caller's pages are taken out again.
    static_assert(sizeof(ULONG_PTR) == sizeof(HANDLE));
    const ULONG_PTR last = sheet.tokens.empty() ? 0x100 : reinterpret_cast<ULONG_PTR>(sheet.tokens.back());
    HANDLE token = reinterpret_cast<HANDLE>(last + 1);
    sheet.tokens.push_back(token);
    sheet.owners.push_back(&caller);
    return token;
}

// A compstui page built from the caller's dialog page: its procedure gets the caller's user data
// as the page's application value.
HANDLE AddComPropSheetUi(Caller& caller, const COMPROPSHEETUI* ui, LPARAM resultOut)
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
        HANDLE token = AddPage(caller, CreatePropertySheetPageW(&psp));
        if (first == nullptr) first = token;
    }
    if (resultOut != 0) *reinterpret_cast<LONG*>(resultOut) = ui->cDlgPage;
    return first;
}

// Another caller's sheet joins beneath this one: it starts here and its handle is what it
// becomes known by; a start it refuses takes it out again.
HANDLE AddCaller(Caller& parent, PFNPROPSHEETUI callback, LPARAM lParam)
{
    if (callback == nullptr) return nullptr;
    Caller* caller = Join(*parent.sheet, &parent, callback, lParam);
    if (callback(&caller->info, lParam) > 0) return caller;
    Close(*parent.sheet, caller);
    return nullptr;
}

// A result reaches the caller that added the page (or the caller) it names, then each caller
// above, which learns it by the handle of the caller beneath it.
LONG_PTR SetResult(ComSheet& sheet, HANDLE named, LRESULT value)
{
    Caller* caller = nullptr;
    for (size_t i = 0; i < sheet.tokens.size() && caller == nullptr; ++i)
        if (sheet.tokens[i] == named) caller = sheet.owners[i];
    for (size_t i = 0; i < sheet.callers.size() && caller == nullptr; ++i)
        if (sheet.callers[i].get() == named) caller = sheet.callers[i]->parent;
    LONG_PTR answer = 0;
    for (bool first = true; caller != nullptr; first = false) {
        SETRESULT_INFO result = {sizeof(SETRESULT_INFO), 0, named, value};
        caller->info.Reason = PROPSHEETUI_REASON_SET_RESULT;
        const LONG told = caller->closed ? 0 : caller->callback(&caller->info, reinterpret_cast<LPARAM>(&result));
        if (first) answer = told > 0 ? 1 : 0;
        named = caller;
        caller = caller->parent;
    }
    return answer;
}

LONG_PTR ComPropSheet(HANDLE handle, UINT function, LPARAM lParam1, LPARAM lParam2)
{
    auto* caller = static_cast<Caller*>(handle);
    if (caller == nullptr) return 0;
    ComSheet& sheet = *caller->sheet;
    switch (function) {
    case CPSFUNC_ADD_HPROPSHEETPAGE:
        return reinterpret_cast<LONG_PTR>(AddPage(*caller, reinterpret_cast<HPROPSHEETPAGE>(lParam1)));
    case CPSFUNC_ADD_PROPSHEETPAGEW:
        return reinterpret_cast<LONG_PTR>(
            AddPage(*caller, CreatePropertySheetPageW(reinterpret_cast<LPCPROPSHEETPAGEW>(lParam1))));
    case CPSFUNC_ADD_PCOMPROPSHEETUIW:
        return reinterpret_cast<LONG_PTR>(
            AddComPropSheetUi(*caller, reinterpret_cast<const COMPROPSHEETUI*>(lParam1), lParam2));
    case CPSFUNC_ADD_PFNPROPSHEETUIW:
        return reinterpret_cast<LONG_PTR>(AddCaller(*caller, reinterpret_cast<PFNPROPSHEETUI>(lParam1), lParam2));
    case CPSFUNC_GET_PAGECOUNT:
        return static_cast<LONG_PTR>(sheet.pages.size());
    case CPSFUNC_SET_HSTARTPAGE:
        for (size_t i = 0; i < sheet.tokens.size(); ++i) {
            if (sheet.tokens[i] == reinterpret_cast<HANDLE>(lParam1)) {
                sheet.startPage = static_cast<int>(i);
                return 1;
            }
        }
        return 0;
    case CPSFUNC_SET_RESULT:
        return SetResult(sheet, reinterpret_cast<HANDLE>(lParam1), lParam2);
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
    Caller* top = Join(sheet, nullptr, callback, lParam);
    if (callback(&top->info, lParam) <= 0) {
        Close(sheet, top);
        return ERR_CPSUI_GETLASTERROR;
    }
    // Only the caller that opened the sheet says how it is headed.
    PROPSHEETUI_INFO_HEADER header = {};
    header.cbSize = sizeof(header);
    header.hWndParent = owner;
    top->info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
    callback(&top->info, reinterpret_cast<LPARAM>(&header));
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
        shown = PropertySheetW(&psh);
        // The sheet owns the pages from here on.
        sheet.pages.clear();
        sheet.tokens.clear();
        sheet.owners.clear();
    }
    const ULONG_PTR reported = top->info.Result;
    Close(sheet, top);
    if (shown < 0) return ERR_CPSUI_GETLASTERROR;
    if (result != nullptr) *result = static_cast<DWORD>(reported);
    return shown > 0 ? CPSUI_OK : CPSUI_CANCEL;
}
