// The wizard's thin property-sheet classes over the platform's property sheets, in the shape the
// sheets and pages are written against: a page object per dialog template with overridable
// notifications and a message map, a sheet that runs its pages modally in wizard mode, and a
// worker-thread start.
#pragma once

#include <string>
#include <vector>

#include "commctrl.h"
#include "windows.h"
#include "winuser.h"

class CPropertySheet;

class CPropertyPage {
public:
    explicit CPropertyPage(UINT templateId) : templateId_(templateId) {}
    virtual ~CPropertyPage() = default;
    CPropertyPage(const CPropertyPage&) = delete;
    CPropertyPage& operator=(const CPropertyPage&) = delete;

    HWND m_hWnd = nullptr;
    CPropertySheet* GetParentSheet() const { return sheet_; }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }

    // Notifications, with the base behaviour of the class library: the data exchange runs
    // before OnInitDialog's own work, OnSetActive and OnWizardFinish accept, OnQueryCancel lets
    // the sheet close, OnWizardNext/Back go to the neighbouring page (0), -1 stays.
    virtual void DoDataExchange() {}
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual BOOL OnSetActive() { return TRUE; }
    virtual BOOL OnQueryCancel() { return TRUE; }
    virtual LRESULT OnWizardNext() { return 0; }
    virtual LRESULT OnWizardBack() { return 0; }
    virtual BOOL OnWizardFinish() { return TRUE; }
    // The message map: true when the message was handled, with its result.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

private:
    friend class CPropertySheet;
    static INT_PTR PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    UINT templateId_;
    CPropertySheet* sheet_ = nullptr;
};

class CPropertySheet {
public:
    CPropertySheet(LPCWSTR caption, HWND parent, UINT startPage = 0);
    virtual ~CPropertySheet() = default;
    CPropertySheet(const CPropertySheet&) = delete;
    CPropertySheet& operator=(const CPropertySheet&) = delete;

    PROPSHEETHEADERW m_psh = {};
    HWND m_hWnd = nullptr;

    void AddPage(CPropertyPage* page);
    // Runs the sheet modally; in wizard mode ID_WIZFINISH after Finish, else IDCANCEL.
    INT_PTR DoModal();
    void SetTitle(LPCWSTR title);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    int GetActiveIndex() const;
    void EndDialog(INT_PTR result);
    const std::u16string& Caption() const { return caption_; }
    // The sheet window's message map: true when handled.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

private:
    static int SheetCallback(HWND window, UINT message, LPARAM lParam);
    static LRESULT SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    std::u16string caption_;
    std::vector<CPropertyPage*> pages_;
    WNDPROC original_ = nullptr;
    // The page being activated: the platform names the new page current only once it accepted.
    CPropertyPage* activating_ = nullptr;
    friend class CPropertyPage;
};

// Starts `proc` on a new thread at once; its handle, which the caller closes.
HANDLE AfxBeginThread(UINT (*proc)(LPVOID), LPVOID parameter);
