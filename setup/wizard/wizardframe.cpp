/*
 * Connects C++ page and sheet objects to the windows of a Windows property sheet. `DoModal`
 * describes the added pages and runs the sheet; during creation, `SheetCallback` ties the sheet's
 * window to its object through a thread-local pointer and a shared map, while each page travels in
 * its `lParam`. From then on `PageProc` turns notifications into virtual calls, and `SheetProc`
 * offers messages to the sheet before the original procedure. Pages must be added before `DoModal`
 * and outlive it, as only pointers are kept.
 */
#include "wizardframe.h"

#include <map>
#include <mutex>

#include "paths.h"

namespace {

constexpr DWORD kSheetCallbackFlag = 0x00000100;  // PSH_USECALLBACK
constexpr UINT kSheetInitialized = 1;             // PSCB_INITIALIZED

// The sheet being created on this thread, until its window exists.
thread_local CPropertySheet* tCreating = nullptr;
std::mutex gSheetsLock;
std::map<HWND, CPropertySheet*> gSheets;

// The lock is released on return, before any handler runs, so a handler may cause further sheet
// messages without blocking on it. An unknown window gives null.
CPropertySheet* SheetOf(HWND window)
{
    std::lock_guard<std::mutex> lock(gSheetsLock);
    auto found = gSheets.find(window);
    return found != gSheets.end() ? found->second : nullptr;
}

struct ThreadStart {
    UINT (*proc)(LPVOID);
    LPVOID parameter;
};

DWORD RunThread(LPVOID start)
{
    // The block belongs to the new thread. It is copied and freed before the call, so it does not
    // leak even if `proc` never returns.
    ThreadStart copy = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    return copy.proc(copy.parameter);
}

}  // namespace

bool CPropertyPage::OnMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

INT_PTR CPropertyPage::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // For a property page, `lParam` points to the page description, whose own `lParam` is the
        // object pointer set in `DoModal`.
        auto* page = reinterpret_cast<CPropertyPage*>(reinterpret_cast<PROPSHEETPAGEW*>(lParam)->lParam);
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
        page->m_hWnd = window;
        page->DoDataExchange();
        return page->OnInitDialog();
    }
    auto* page = reinterpret_cast<CPropertyPage*>(GetWindowLongPtrW(window, DWLP_USER));
    // Some messages arrive before `WM_INITDIALOG` has stored the object; they are left to the
    // default handling.
    if (page == nullptr) return FALSE;
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        LRESULT answer = 0;
        switch (header->code) {
        case PSN_SETACTIVE:
            // While the handler runs, `GetActiveIndex` answers with this page instead of asking
            // the sheet.
            if (page->sheet_ != nullptr) page->sheet_->activating_ = page;
            answer = page->OnSetActive() ? 0 : -1;
            if (page->sheet_ != nullptr) page->sheet_->activating_ = nullptr;
            break;
        case PSN_KILLACTIVE: answer = 0; break;
        // The sense is reversed here: TRUE tells Windows to refuse the cancel, so a page that
        // agrees must answer FALSE. Finish works alike, with 1 keeping the sheet open.
        case PSN_QUERYCANCEL: answer = page->OnQueryCancel() ? FALSE : TRUE; break;
        case PSN_WIZNEXT: answer = page->OnWizardNext(); break;
        case PSN_WIZBACK: answer = page->OnWizardBack(); break;
        case PSN_WIZFINISH: answer = page->OnWizardFinish() ? 0 : 1; break;
        default: return FALSE;
        }
        // A dialog procedure's return value only says that the message was handled; the real
        // answer has to be stored in the window.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, answer);
        return TRUE;
    }
    if (message == WM_NCDESTROY) page->m_hWnd = nullptr;
    LRESULT result = 0;
    if (!page->OnMessage(message, wParam, lParam, &result)) return FALSE;
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

CPropertySheet::CPropertySheet(LPCWSTR caption, HWND parent, UINT startPage) : caption_(caption ? caption : u"")
{
    m_psh.dwSize = sizeof m_psh;
    m_psh.hwndParent = parent;
    m_psh.hInstance = ThisModule();
    m_psh.nStartPage = startPage;
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    page->sheet_ = this;
    pages_.push_back(page);
}

int CPropertySheet::SheetCallback(HWND window, UINT message, LPARAM)
{
    if (message != kSheetInitialized || tCreating == nullptr) return 0;
    CPropertySheet* sheet = tCreating;
    // Cleared at once, so that a sheet opened later on this thread is not mistaken for this one.
    tCreating = nullptr;
    sheet->m_hWnd = window;
    {
        std::lock_guard<std::mutex> lock(gSheetsLock);
        // The map entry must exist before the procedure is replaced, or `SheetProc` would not find
        // the sheet for its first messages.
        gSheets[window] = sheet;
    }
    sheet->original_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CPropertySheet::SheetProc)));
    return 0;
}

LRESULT CPropertySheet::SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CPropertySheet* sheet = SheetOf(window);
    if (sheet == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    // `WM_NCDESTROY` is not offered to the sheet, so no override can stop the cleanup below.
    if (message != WM_NCDESTROY && sheet->OnMessage(message, wParam, lParam, &result)) return result;
    // Read before the cleanup, as the last message still has to reach the original procedure.
    WNDPROC original = sheet->original_;
    if (message == WM_NCDESTROY) {
        std::lock_guard<std::mutex> lock(gSheetsLock);
        gSheets.erase(window);
        sheet->m_hWnd = nullptr;
    }
    return CallWindowProcW(original, window, message, wParam, lParam);
}

bool CPropertySheet::OnMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

INT_PTR CPropertySheet::DoModal()
{
    std::vector<HPROPSHEETPAGE> handles;
    for (CPropertyPage* page : pages_) {
        PROPSHEETPAGEW psp = {};
        psp.dwSize = sizeof psp;
        psp.hInstance = ThisModule();
        psp.pszTemplate = MAKEINTRESOURCEW(page->templateId_);
        psp.pfnDlgProc = &CPropertyPage::PageProc;
        psp.lParam = reinterpret_cast<LPARAM>(page);
        handles.push_back(CreatePropertySheetPageW(&psp));
    }
    m_psh.dwFlags |= kSheetCallbackFlag;
    m_psh.pfnCallback = &CPropertySheet::SheetCallback;
    m_psh.pszCaption = caption_.c_str();
    m_psh.nPages = static_cast<UINT>(handles.size());
    // The sheet reads this array while it is being created; `PropertySheetW` is modal here, so the
    // local vector lives long enough.
    m_psh.phpage = handles.data();
    tCreating = this;
    INT_PTR result = PropertySheetW(&m_psh);
    // If creation failed before the callback ran, the pointer would otherwise stay set for the
    // next sheet.
    tCreating = nullptr;
    // In a wizard only a result of 1 means finished; 0 for a cancel and -1 for an error both
    // become `IDCANCEL`.
    if (m_psh.dwFlags & PSH_WIZARD) return result == 1 ? ID_WIZFINISH : IDCANCEL;
    return result;
}

void CPropertySheet::SetTitle(LPCWSTR title)
{
    if (m_hWnd != nullptr) SendMessageW(m_hWnd, PSM_SETTITLEW, 0, reinterpret_cast<LPARAM>(title));
}

int CPropertySheet::GetActiveIndex() const
{
    // A page being activated takes precedence over the sheet's own answer; the loop is skipped
    // when there is none.
    for (size_t i = 0; activating_ != nullptr && i < pages_.size(); ++i)
        if (pages_[i] == activating_) return static_cast<int>(i);
    if (m_hWnd == nullptr) return -1;
    HWND current = reinterpret_cast<HWND>(SendMessageW(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0));
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i]->m_hWnd == current) return static_cast<int>(i);
    return -1;
}

void CPropertySheet::EndDialog(INT_PTR result)
{
    // The leading `::` selects the Windows function; without it the method would call itself.
    if (m_hWnd != nullptr) ::EndDialog(m_hWnd, result);
}

HANDLE AfxBeginThread(UINT (*proc)(LPVOID), LPVOID parameter)
{
    auto* start = new ThreadStart{proc, parameter};
    HANDLE thread = CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
    // `RunThread` frees the block only if the thread starts, so a failed start frees it here. The
    // caller gets the thread handle, or null, and has to close it.
    if (thread == nullptr) delete start;
    return thread;
}
