// What the install and uninstall wizards share: the sheet's button, title and message operations
// and the page base with the logo and the refusal of a page that may not be left.
#pragma once

#include <string>

#include "app.h"
#include "choices.h"
#include "wizardframe.h"

class WizardSheet : public CPropertySheet {
public:
    WizardSheet(LPCWSTR caption, HWND parent, UINT startPage = 0) : CPropertySheet(caption, parent, startPage) {}
    // Back when the active page is not the first and `back`; Finish (never Next) on the last
    // page; otherwise Next when `next`. Posted to the sheet.
    void UpdateWizardButtons(int next, int back);
    // The sheet's title: string `id`, or the caption kept at construction for 0.
    void ShowTitle(UINT id = 0);
    // A beep and a message box owned by the sheet with string `textId`, titled by the caption.
    int ShowMessage(UINT textId, UINT style);
};

class WizardPage : public CPropertyPage {
public:
    explicit WizardPage(UINT templateId) : CPropertyPage(templateId) {}
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

protected:
    WizardSheet* Sheet() const { return static_cast<WizardSheet*>(GetParentSheet()); }
    SetupInformation& Information() const { return *TheApp().information; }
    SupportLibrary& Support() const { return *TheApp().support; }
    std::u16string ItemText(int id) const;
    void SetItemText(int id, const std::u16string& text) const { SetWindowTextW(GetDlgItem(id), text.c_str()); }
    // The welcome of a guide page: string `welcome` with the products text in control `text` and
    // Next when the support library is ready; else why not (`noRights` or the spooler's text),
    // `hint` emptied and only Cancel. True when ready.
    bool ShowReadiness(int text, int hint, UINT welcome, UINT noRights);
    // Shows string `textId`, gives the focus to control `id` (none for 0) and stays: -1.
    LRESULT Refuse(UINT textId, int id);
    // The page's commands and owner-drawn items beside the logo.
    virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
    virtual bool OnDrawItem(const DRAWITEMSTRUCT* /*item*/) { return false; }
};

// A list box's selected entry's text, empty without a selection.
std::u16string ListSelection(HWND list);
std::u16string FormatText(UINT id, LPCWSTR argument);
