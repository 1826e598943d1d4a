// The uninstall wizard: its sheet with the user's choices and its three pages.
#pragma once

#include "wizardsheet.h"

class CUWzGuide : public WizardPage {
public:
    CUWzGuide() : WizardPage(1203) {}
    BOOL OnSetActive() override;
};

class CUWzPrinter : public WizardPage {
public:
    CUWzPrinter() : WizardPage(1201) {}
    void DoDataExchange() override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    bool OnCommand(int id, int code) override;

private:
    void FillModels();
    void ShowPrinters();
    HWND models_ = nullptr, printers_ = nullptr;
};

class CUWzCheck : public WizardPage {
public:
    CUWzCheck() : WizardPage(1202) {}
    BOOL OnSetActive() override;
    BOOL OnWizardFinish() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    bool OnDrawItem(const DRAWITEMSTRUCT* item) override;

private:
    INT32 labelWidth_ = 0, drawnModel_ = 0, drawnMonitor_ = 0;
};

class CUWzSheet : public WizardSheet {
public:
    CUWzSheet(LPCWSTR caption, HWND parent) : WizardSheet(caption, parent, 0) {}
    CUWzGuide guide;
    CUWzPrinter printer;
    CUWzCheck check;
    UninstallChoices choices;
};

// The names a driver's printers or a monitor's ports, as the support library lists them.
std::vector<std::u16string> DriverPrinters(LPCWSTR driver);
std::vector<std::u16string> MonitorPorts(LPCWSTR monitor);
// True when a failed or cancelled installation left something of the model: a port monitor
// installed, a LAN driver package staged for one of its monitors, or an option-service program in
// the system folder, that no model whose driver is installed names.
bool HasLeftovers(int model);
