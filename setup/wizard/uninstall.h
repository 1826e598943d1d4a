// The uninstall sequence the worker thread runs after Finish in the uninstall wizard: one printer
// model (or every model) with its printers, driver, additional drivers, port monitors, LAN
// drivers, option services and device metadata.
#pragma once

#include "choices.h"
#include "progress.h"

class CUWzMain : public EngineBase {
public:
    CUWzMain();
    const UninstallChoices* choices_ = nullptr;

    int RunSequence() override { return RunUninstall(); }
    int RunUninstall();

    int RemoveModelDriver(int model);
    int RemoveShareDriver(int model, int version, int shareSet);
    int RemoveModelPortMonitors(int model);
    int RemoveModelLanDrivers(int model);
    int RemoveOptionServices(int model);
    int RemoveModelMetadata(int model);
    int FinishUninstall();
    int UninstallAllModels();
    int IsMonitorUnshared(LPCWSTR name, int model);
    // The ports the printers of the models to go (`model`, or every model at -1) print to on the
    // monitors the run removes, recorded before the printers are deleted.
    void RecordPortsOfPrintersToGo(int model);
    int IsServiceStillNeeded(const std::u16string& name);
    int RunServiceRemover(LPCWSTR service, LPCWSTR folder, LPCWSTR program, LPCWSTR dependFiles);
    // Deletes the system folder's libraries the monitor k of `model` brought once no installed
    // monitor lists them any more; one in use goes at the restart.
    void RemoveMonitorSystemFiles(int model, int k);
    // Deletes the files of the driver of `model` that a stopped installation copied into the
    // spooler's driver folder without installing the driver; what another installed model's
    // driver names stays, one in use goes at the restart.
    void RemoveDriverFilesLeft(int model);

private:
    // The additional drivers of the running system's share table; false when cancelled.
    bool RemoveShareDrivers(int model);
    void RestartSpooler();
    void RememberRunAfterRestart();
};
