// The install sequence the worker thread runs after Finish in the install wizard.
#pragma once

#include <string>
#include <vector>

#include "choices.h"
#include "progress.h"
#include "records.h"
#include "setupinfo.h"

class CIWzMain : public EngineBase {
public:
    CIWzMain();
    // The choices the sequence reads; set just before the worker starts.
    const InstallChoices* choices_ = nullptr;

    int RunSequence() override { return RunInstall(); }
    int RunInstall();

    // The first file of the disk that the run would copy, load or start and that is missing, or
    // cannot be read, or (a library or program) is no whole module: its path, with `missing` set
    // for one that is not there; empty when there is none.
    std::u16string FindDiskFault(int model, bool withMonitors, bool* missing);
    int InstallDeviceMetadataStep(int model);
    int InstallOptionServices(int model);
    int InstallOptionService(LPCWSTR service, LPCWSTR sourceFolder, LPCWSTR systemFolder, LPCWSTR program,
                             LPCWSTR fileList);
    int InstallPlugAndPlay(int model);
    int InstallLanDrivers(int model, int monitor);
    int InstallPortMonitors(int model, int monitor);
    int CheckInstalledMonitor(LPCWSTR name, const MonitorRecord& record);
    // InstallPortMonitor with its restart word 1 on entry, once more after a spooler restart.
    int InstallMonitor(LPCWSTR name, MonitorRecord& record, int* restart);
    int PreparePort(LPCWSTR monitorName, std::u16string* port);
    int InstallDriverAndPrinter(int model, LPCWSTR printer, LPCWSTR port, LPCWSTR share, int makeDefault);
    int InstallShareDriver(int model, int version, int is64);
    int FinishInstall();
};

// Deletes the port that a run stopped after adding it and before its printer had it left, unless
// it is `keep` (the port chosen for this run) or a printer uses it.
void ClearPortLeftByStoppedRun(const std::u16string& keep);
// Before an uninstall deletes printers, the ports they print to on monitors it removes, which a
// run stopped before the monitors went leaves with no printer: the next run clears them as
// ClearPortLeftByStoppedRun clears a stopped install's port. Forgotten once the monitors are gone.
void RecordPortsLeftIfStopped(const std::vector<std::u16string>& ports);
void ForgetPortsLeftIfStopped();

// The spooler's folder of this system's drivers; empty when it cannot be read.
std::u16string DriverFolder();
// The first file that the package of `model` installs into the system or driver folder and that
// has a folder in its place; empty when there is none.
std::u16string FolderInPlaceOfFile(int model);

// Record builders shared with the uninstall sequence. Texts point into the entry.
DriverRecord MakeDriverRecord(const DriverEntry& driver, bool thisSystem);
MonitorRecord MakeMonitorRecord(const MonitorEntry& monitor);
LanDriverRecord MakeLanDriverRecord(const LanDriverEntry& lanDriver);
PrintProcessorRecord MakePrintProcessorRecord(const DriverEntry& driver);
MetadataRecord MakeMetadataRecord(const DriverEntry& driver);
// The OS index of the running system.
int RunningOsIndex();
// The setup information file's name (string 11, without surrounding blanks).
std::u16string SetupFileName();
// Loads the model again for the running system.
int ReloadForRunningSystem();
// Loads the model for the system of OS index `osIndex` and gives the position there of the model
// at position `model` now, found by its name (positions differ between systems); -1 when that
// system has no such model or cannot be loaded.
int LoadForOtherSystem(int osIndex, int model);
