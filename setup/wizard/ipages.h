// The install wizard: its sheet with the user's choices and its five pages (and the licence
// page it keeps without showing).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "wizardsheet.h"

class CIWzLicense : public WizardPage {
public:
    CIWzLicense() : WizardPage(1101) {}
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    bool OnCommand(int id, int code) override;
};

class CIWzGuide : public WizardPage {
public:
    CIWzGuide() : WizardPage(1102) {}
    BOOL OnSetActive() override;
};

class CIWzPrinter : public WizardPage {
public:
    CIWzPrinter() : WizardPage(1103) {}
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    bool OnCommand(int id, int code) override;

private:
    HWND models_ = nullptr, name_ = nullptr, makeDefault_ = nullptr, hint_ = nullptr;
};

class CIWzShare : public WizardPage {
public:
    CIWzShare() : WizardPage(1106) {}
    void DoDataExchange() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;

private:
    HWND printer_ = nullptr, share_ = nullptr;
    int shownModel_ = -1;
};

class CIWzPort : public WizardPage {
public:
    CIWzPort() : WizardPage(1104) {}
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    bool OnCommand(int id, int code) override;

private:
    void Fill(int model);
    HWND newPort_ = nullptr, existingPort_ = nullptr, monitors_ = nullptr, ports_ = nullptr, hint_ = nullptr;
    int shownModel_ = -1;
};

class CIWzCheck : public WizardPage {
public:
    CIWzCheck() : WizardPage(1105) {}
    BOOL OnSetActive() override;
    bool OnDrawItem(const DRAWITEMSTRUCT* item) override;
};

class CIWzSheet : public WizardSheet {
public:
    CIWzSheet(LPCWSTR caption, HWND parent);
    CIWzLicense license;
    CIWzGuide guide;
    CIWzPrinter printer;
    CIWzPort port;
    CIWzShare share;
    CIWzCheck check;
    InstallChoices choices;
};

// The summary of the Check page: label and value rows (string ids and texts); the labels whose
// widths set the value column.
struct SummaryRow {
    UINT label = 0;  // 0: none
    std::u16string value;
};
std::vector<SummaryRow> InstallSummary(const InstallChoices& choices, std::vector<UINT>* measured);
