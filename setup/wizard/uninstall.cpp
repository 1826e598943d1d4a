/*
 * Removes one printer model or all of them in fixed steps: driver, drivers for other systems, port
 * monitors with their LAN drivers, services, metadata. The steps answer 1 for done and 0 for
 * failed or cancelled, so callers look at the shared CancelRequested before they judge a 0. They
 * also share the information object, whose current driver, monitor and LAN entries change with
 * each read; a step therefore copies an entry or reads it again after a helper has looked at other
 * models. Files that cannot be deleted are left to the next restart, and RebootRequired records
 * that.
 */
#include "uninstall.h"

#include "app.h"
#include "helpers.h"
#include "install.h"
#include "paths.h"
#include "processthreadsapi.h"
#include "upages.h"
#include "winreg.h"
#include "winspool.h"
#include "wizardsheet.h"

namespace {

enum : UINT {
    kPreparing = 403,
    kLanDriverRemoval = 404,
    kMonitorRemoval = 405,
    kPortInUse = 406,
    kDriverRemoval = 407,
    kDeleted = 408,
    kCanceled = 409,
    kServiceRemoval = 410,
    kPrinterInUse = 411,
    kMonitorNotDeleted = 413,
    kCancelQuestion = 414,
    kRestartWindowsChoice = 415,
    kContinueChoice = 416,
    kDeletePortChoice = 417,
    kKeepMonitorChoice = 418,
    kRestartingSpooler = 428,
    kMetadataNotDeleted = 433,
    kMetadataRemoval = 434,
    kDamagedInformation = 435,
    kFolderLeft = 436,
};
// The monitor flags grow with each attempt in RemoveModelPortMonitors: the retry adds 0x4 to the
// first set, and the forced removal adds 0x80000 to that, once the user has chosen to delete the
// port.
constexpr DWORD kDriverRemovalFlags = 0x30001, kMonitorRemovalFlags = 0x50001, kMonitorRetryFlags = 0x50005,
                kMonitorForceFlags = 0xD0005, kLanRemovalFlags = 0x10001;
constexpr DWORD kDriverInUse = 3001, kMonitorInUse = 3008;
// How long an ended per-user process may take to go: a killed process always goes, but a large
// one gives its memory back for a while first, and holds its files until then.
constexpr DWORD kProcessEndWaitMs = 60000;
constexpr char16_t kRunOnceKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

SupportLibrary& Support() { return *TheApp().support; }
SetupInformation& Information() { return *TheApp().information; }

// Hands an empty text to the support library as null. The pointer belongs to the string passed in,
// so that string must live until the call that uses the pointer is over.
LPCWSTR Text(const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); }
// Takes a copy, so that a name stays usable after later reads of the information, and turns null
// into an empty text.
std::u16string Copy(LPCWSTR text) { return text != nullptr ? text : u""; }

// The record of a removal: the files of this system's entry and the hardware id, nothing else.
DriverRecord RemovalRecord(const DriverEntry& d, bool withLanguageMonitor)
{
    DriverRecord full = MakeDriverRecord(d, true);
    DriverRecord r = {};
    r.folder = full.folder;
    r.driverFile = full.driverFile;
    r.graphicsFile = full.graphicsFile;
    r.userInterfaceFile = full.userInterfaceFile;
    r.userModeFile = full.userModeFile;
    r.dataFile = full.dataFile;
    r.helpFile = full.helpFile;
    r.infFile = full.infFile;
    r.dependFolder = full.dependFolder;
    r.dependFiles = full.dependFiles;
    // Drivers for other systems stop here: their record names no language monitor and carries no
    // hardware id either. RemoveModelDriver asks for the full record.
    if (!withLanguageMonitor) return r;
    r.langMonName = full.langMonName;
    r.langMonFile = full.langMonFile;
    r.langMonFolder = full.langMonFolder;
    r.langMonDependFiles = full.langMonDependFiles;
    r.hardwareId = full.hardwareId;
    return r;
}

MonitorRecord RemovalRecord(const MonitorEntry& m)
{
    MonitorRecord r = MakeMonitorRecord(m);
    // A removal clears these two fields of the record; RemoveModelLanDrivers does the same with
    // its own.
    r.checkInf = r.expandedFile = 0;
    return r;
}

// DeleteFileW refuses a read-only file, so the attribute is taken off first. The flag is only ever
// set, not cleared, so one flag can gather the outcome of several files. Callers read GetLastError
// right after this returns to tell a missing file from one in use, so nothing that changes the
// last error may follow the delete.
void DeleteWithoutReadOnly(LPCWSTR path, bool* failed)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileW(path) && failed != nullptr) *failed = true;
}

}  // namespace

CUWzMain::CUWzMain() : EngineBase(kCancelQuestion) {}

int CUWzMain::RunUninstall()
{
    const UninstallChoices& c = *choices_;
    Buttons(0, 0);
    Status(kPreparing);
    // An information file cut short lists only part of what was installed: what it misses would
    // stay behind a text that says the printer was deleted.
    if (!Information().IsWhole()) {
        const std::u16string information = Information().Reader()->FilePath();
        StatusText(FormatText(kDamagedInformation, information.c_str()));
        return Failed();
    }
    // This and the recording of ports below come before the first removal:
    // RecordPortsOfPrintersToGo finds the ports through the printers and monitors that are still
    // installed, and the steps after it take those away.
    ClearPortLeftByStoppedRun(u"");
    const int model = c.UninstallModelIndex;
    // A run stopped after the printers were deleted and before their monitors went leaves their
    // ports, and the next install's new port of the same name would be refused.
    RecordPortsOfPrintersToGo(c.RemoveAllModels == 1 ? -1 : model);
    if (c.RemoveAllModels == 1) {
        int result = UninstallAllModels();
        if (CancelRequested) return FinishUninstall();
        // The record of ports is dropped only after full success; after a failure or a cancelled
        // run it stays.
        if (result == 1) ForgetPortsLeftIfStopped();
        return result == 1 ? FinishUninstall() : Failed();
    }
    int result = RemoveModelDriver(model);
    // Cancelling also makes the step return 0, so this test has to come before the one for
    // failure, or a cancelled run would end as a failed one. The same order holds for the steps
    // below.
    if (CancelRequested) return FinishUninstall();
    if (result != 1) return Failed();
    // False here means cancelled and nothing else: a driver for another system that could not be
    // removed does not fail the run.
    if (!RemoveShareDrivers(model)) return FinishUninstall();
    // A monitor that stayed ends the run with its own text; the services it may still use stay.
    result = RemoveModelPortMonitors(model);
    if (CancelRequested) return FinishUninstall();
    if (result != 1) return Failed();
    ForgetPortsLeftIfStopped();
    // Other installed models may still use the services.
    if (c.InstalledModelCount <= 1) {
        // With more than one installed model this step is skipped, and `result` keeps the 1 of the
        // monitor step, so the run goes on to the metadata.
        result = RemoveOptionServices(model);
        if (CancelRequested) return FinishUninstall();
    }
    if (result != 1) return Failed();
    result = RemoveModelMetadata(model);
    if (CancelRequested) return FinishUninstall();
    return result == 1 ? FinishUninstall() : Failed();
}

bool CUWzMain::RemoveShareDrivers(int model)
{
    // One driver for another system, as the arguments GetShareOsIndex takes to find that system.
    struct Removal {
        int version, shareSet;
    };
    static const Removal kNt[] = {{0, 0}};
    static const Removal kWorkstation[] = {{0, 0}, {2, 0}, {3, 1}};
    static const Removal kServer64[] = {{0, 0}, {2, 0}, {3, 0}};
    const int os = RunningOsIndex();
    const Removal* removals = nullptr;
    int count = 0;
    // Picks the list by the running system. Index 5 tries versions 0 and 2 with set 0 and version
    // 3 with set 1, index 8 tries the same versions with set 0 throughout, and index 4 tries
    // version 0 alone. For an index not named here the count stays 0, so nothing is removed and
    // the answer is true.
    switch (os) {
    case 4: removals = kNt, count = 1; break;
    case 5: case 6: case 10: case 12: case 14: case 17: case 20: case 23: removals = kWorkstation, count = 3; break;
    case 8: case 9: case 11: case 13: case 15: case 16: case 18: case 19: case 21: case 22: case 24:
        removals = kServer64, count = 3;
        break;
    default: break;
    }
    for (int i = 0; i < count; ++i) {
        RemoveShareDriver(model, removals[i].version, removals[i].shareSet);
        if (CancelRequested) return false;
    }
    return true;
}

// Restarts the spooler so that it lets go of a driver or monitor it holds. Windows does not stop a
// service while others that depend on it run, so the dependents stop first and start again last.
// The results of the stops and starts are not looked at; the caller simply tries its removal
// again.
void CUWzMain::RestartSpooler()
{
    Status(kRestartingSpooler);
    int count = 0;
    LPWSTR list = nullptr;
    Support().GetDependentServices(u"spooler", &count, &list, 0);
    // The names are copied out of the library's list. The walk ends at the count or at the empty
    // name that closes the list, whichever comes first: in a list of "ab" and "cde" the names
    // start at 0 and 3, and the closing NUL is at 7.
    std::vector<std::u16string> dependents;
    for (LPCWSTR name = list; name != nullptr && *name != 0 && static_cast<int>(dependents.size()) < count;
         name += lstrlenW(name) + 1)
        dependents.emplace_back(name);
    for (const std::u16string& service : dependents) Support().StopServiceByName(service.c_str());
    Support().StopServiceByName(u"spooler");
    Sleep(1000);
    Support().StartServiceByName(u"spooler");
    for (const std::u16string& service : dependents) Support().StartServiceByName(service.c_str());
    // The support library allocated the list, so it must also free it.
    if (list != nullptr) Support().FreeSupportBuffer(list);
    Sleep(1000);
}

// Enters this program under RunOnce, which Windows runs one time at a later logon and then clears.
// The command is the program's path without arguments. If the key cannot be opened for writing
// nothing is entered, and the caller restarts Windows all the same.
void CUWzMain::RememberRunAfterRestart()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    WCHAR program[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    // A length of MAX_PATH means the path was cut; no entry is written then, rather than one with
    // a wrong path.
    if (length != 0 && length < MAX_PATH) {
        // Quoted: Windows runs the value as a command line, and an unquoted path with a blank
        // would start whatever program its first word names.
        const std::u16string command = u"\"" + std::u16string(program, length) + u"\"";
        // REG_SZ data is counted in bytes with its closing NUL, hence the one added before the
        // multiplication.
        RegSetValueExW(key, Information().Products(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(WCHAR)));
    }
    RegCloseKey(key);
}

// Tries the removal until it succeeds or the user gives up. The answer is 1 when the driver is
// gone or was not installed, and 0 when the run was cancelled, so 0 comes together with
// CancelRequested or with a yes from Cancelled.
int CUWzMain::RemoveModelDriver(int model)
{
    if (Cancelled()) return 0;
    Information().ReadDriverEntry(model);
    const DriverEntry d = Information().Driver();
    Status(kDriverRemoval);
    // What a failed or stopped installation left has no driver to remove, but may have the
    // driver's files copied.
    if (Support().IsPrinterDriverInstalled(Text(d.driverName), 0) != 1) {
        RemoveDriverFilesLeft(model);
        return 1;
    }
    // Two failures with 3001 give one spooler restart and then the question. 3001 followed by 3008
    // gives two restarts, and the third failure asks. 3008 followed by 3001 asks at the second
    // failure, as the restart for 3001 belongs to the first failure only. Once the question has
    // been asked, 3008 no longer restarts the spooler either.
    bool restartedForMonitor = false, asked = false;
    for (int failures = 0;; ++failures) {
        DriverRecord record = RemovalRecord(d, true);
        if (Support().RemovePrinterDriver(Text(d.driverName), &record, kDriverRemovalFlags, 0) == 1) {
            // The print processor and the device entries go only after the driver itself. Their
            // results are ignored, so something left here does not fail the step.
            PrintProcessorRecord processor = MakePrintProcessorRecord(d);
            Support().RemovePrintProcessor(Text(d.processorName), &processor, 1);
            if (d.plugAndPlay == 1) {
                Support().RemovePnpDevices(Text(d.hardwareId), 1, 0);
                Support().RemovePnpDevices(Text(d.deviceId), 0, 0);
            }
            return 1;
        }
        guide_.SetStatus(u"", nullptr, nullptr);
        int detail = -2;
        const DWORD error = Support().GetLastSetupError(&detail);
        // The spooler is restarted at most twice before the question comes.
        if ((failures == 0 && error == kDriverInUse) || (error == kMonitorInUse && !restartedForMonitor && !asked)) {
            if (error == kMonitorInUse) restartedForMonitor = true;
            RestartSpooler();
            continue;
        }
        asked = true;
        Choice(kPrinterInUse, kRestartWindowsChoice, kContinueChoice);
        // 0 stands for the first choice, restarting Windows, and 1 for the second, going on
        // without it.
        int choice = 0;
        WaitForNext(&choice);
        if (CancelRequested) return 0;
        if (choice == 1) {
            // Going on without a restart cannot remove the driver, so the run is marked as
            // cancelled and the caller ends it that way instead of as failed.
            CancelRequested = 1;
            return 0;
        }
        // The entry has to be written before the restart begins. If the restart call returns, the
        // loop tries the removal once more and may ask again.
        RememberRunAfterRestart();
        Support().RestartWindows();
    }
}

void CUWzMain::RemoveDriverFilesLeft(int model)
{
    SetupInformation& info = Information();
    auto files = [](const DriverEntry& d) {
        FileList names = {d.driverFile, d.graphicsFile, d.userInterfaceFile, d.dataFile, d.helpFile};
        for (const std::u16string& name : SplitMultiString(d.dependFiles.c_str()))
            names.push_back(name);
        return names;
    };
    // What an installed driver of another model names stays.
    std::vector<std::u16string> needed;
    for (int other = 0; other < info.ModelCount(); ++other) {
        // Reading another model replaces the current entry, so the names are copied into `needed`
        // here and the model's own entry is read again after the loop.
        if (other == model || info.ReadDriverEntry(other) != 1) continue;
        if (Support().IsPrinterDriverInstalled(Text(info.Driver().driverName), 0) != 1) continue;
        for (const std::u16string& name : files(info.Driver()))
            needed.push_back(name);
    }
    if (info.ReadDriverEntry(model) != 1) return;
    const std::u16string folder = DriverFolder();
    if (folder.empty()) return;
    for (const std::u16string& name : files(info.Driver())) {
        // A name from the information file must not lead out of the driver folder.
        if (name.empty() || !IsPlainFileName(name)) continue;
        // File names are compared without regard to case, as Windows treats them.
        bool stillNeeded = false;
        for (const std::u16string& other : needed)
            stillNeeded |= lstrcmpiW(other.c_str(), name.c_str()) == 0;
        WCHAR path[MAX_PATH] = {};
        if (stillNeeded || !JoinPath(path, MAX_PATH, folder.c_str(), name.c_str())) continue;
        bool failed = false;
        DeleteWithoutReadOnly(path, &failed);
        // A file that was not there needs no further step. One that could not be deleted is handed
        // to Windows for the next restart, and a restart is asked for only if Windows took it.
        if (failed && GetLastError() != ERROR_FILE_NOT_FOUND && MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
            progressSheet_->RebootRequired = 1;
    }
}

// Answers 1 only when the other system's driver was removed; 0 covers a system without an entry, a
// cancelled run and a failed removal alike.
int CUWzMain::RemoveShareDriver(int model, int version, int shareSet)
{
    const int index = Information().GetShareOsIndex(version, model, shareSet);
    if (index == 0) return 0;
    int result = 0;
    // From here on the information describes the other system, where the model can have a
    // different index; `other` is that index, and a negative one means the model cannot be used
    // there.
    const int other = LoadForOtherSystem(index, model);
    if (other >= 0 && !Cancelled() && Information().ReadDriverEntry(other) == 1) {
        Status(kDriverRemoval);
        DriverRecord record = RemovalRecord(Information().Driver(), false);
        // The last argument names the system in its upper bits: index 8 is passed as 0x800. The
        // removal for the running system passes 0.
        result = Support().RemovePrinterDriver(Text(Information().Driver().driverName), &record, kDriverRemovalFlags,
                                               index << 8);
    }
    // Cancelled or not, the model is left loaded for the running system.
    ReloadForRunningSystem();
    return result == 1 ? 1 : 0;
}

// Tells whether a monitor may go with this model. If models A and B both list it, removing A
// leaves it while B's driver is installed and takes it when B is not. Without a name the answer is
// 0, so the caller leaves things alone.
int CUWzMain::IsMonitorUnshared(LPCWSTR name, int model)
{
    if (name == nullptr || name[0] == 0) return 0;
    // Copied before the loop, since the reads in it may replace the text that `name` points to.
    const std::u16string wanted = name;
    SetupInformation& info = Information();
    for (int other = 0; other < info.ModelCount(); ++other) {
        if (other == model) continue;
        if (Support().IsPrinterDriverInstalled(Copy(info.ModelName(other)).c_str(), 0) != 1) continue;
        for (int k = 0; k < info.MonitorCount(other); ++k)
            if (lstrcmpiW(Copy(info.MonitorName(other, k)).c_str(), wanted.c_str()) == 0) return 0;
    }
    return 1;
}

// Finds the ports that would be left if the run stopped halfway: those on a monitor about to go
// that are also used by a printer whose driver is about to go. A negative model stands for all
// models.
void CUWzMain::RecordPortsOfPrintersToGo(int model)
{
    SetupInformation& info = Information();
    std::vector<std::u16string> drivers, monitors;
    for (int m = 0; m < info.ModelCount(); ++m) {
        if (model >= 0 && m != model) continue;
        if (info.ReadDriverEntry(m) == 1) drivers.push_back(info.Driver().driverName);
        for (int k = 0; k < info.MonitorCount(m); ++k) {
            const std::u16string name = Copy(info.MonitorName(m, k));
            // When all models go, it does not matter that two of them share a monitor; for a
            // single model a monitor that another installed model uses stays, and so do its ports.
            if (model < 0 || IsMonitorUnshared(name.c_str(), m) == 1) monitors.push_back(name);
        }
    }
    std::vector<std::u16string> onMonitors;
    for (const std::u16string& monitor : monitors)
        for (const std::u16string& port : MonitorPorts(monitor.c_str())) onMonitors.push_back(port);
    auto listed = [](const std::vector<std::u16string>& names, const std::u16string& name) {
        for (const std::u16string& other : names)
            if (lstrcmpiW(other.c_str(), name.c_str()) == 0) return true;
        return false;
    };
    DWORD needed = 0, count = 0;
    // The first call only asks for the size in bytes, and 0 means there are no printers. If the
    // second call fails, an empty list is recorded.
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    std::vector<std::u16string> ports;
    if (needed != 0 && EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count)) {
        const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            if (printers[i].pDriverName == nullptr || printers[i].pPortName == nullptr ||
                !listed(drivers, printers[i].pDriverName))
                continue;
            // A pooled printer names its ports in one list.
            for (const std::u16string& port : SplitText(printers[i].pPortName, u','))
                if (listed(onMonitors, port) && !listed(ports, port)) ports.push_back(port);
        }
    }
    RecordPortsLeftIfStopped(ports);
}

// Goes through the monitors of the model with up to three attempts each: a plain removal, a second
// one after two seconds, and a forced one if the monitor is in use and the user agrees to delete
// the port. One monitor that stays makes the answer 0, even if the others go.
int CUWzMain::RemoveModelPortMonitors(int model)
{
    SetupInformation& info = Information();
    int result = 1;
    for (int k = 0; k < info.MonitorCount(model); ++k) {
        if (CancelRequested) return 0;
        info.ReadMonitorEntry(model, k);
        // A copy, because the helpers called below read other entries; `name` points into it and
        // stays valid for the whole turn.
        const MonitorEntry monitor = info.Monitor();
        LPCWSTR name = monitor.displayName.c_str();
        // A monitor that another installed model needs is passed over and does not count as a
        // failure.
        if (IsMonitorUnshared(name, model) != 1) continue;
        // A monitor that was never installed leaves only its LAN drivers to remove.
        if (Support().IsPortMonitorInstalled(name, 0) != 1) {
            RemoveModelLanDrivers(model);
            if (CancelRequested) return 0;
            continue;
        }
        Status(kMonitorRemoval);
        MonitorRecord record = RemovalRecord(monitor);
        int removed = Support().RemovePortMonitor(name, &record, kMonitorRemovalFlags);
        if (removed != 1) {
            Sleep(2000);
            removed = Support().RemovePortMonitor(name, &record, kMonitorRetryFlags);
        }
        if (removed == 1) {
            // The helper covers every monitor of the model but skips those still installed, so it
            // can be called after each removal. Its result is not used; only a cancelled run
            // matters here.
            RemoveModelLanDrivers(model);
            if (CancelRequested) return 0;
        } else {
            int detail = -2;
            // Only a monitor in use leads to the question; after other errors the monitor counts
            // as not removed without a forced attempt.
            if (Support().GetLastSetupError(&detail) == kMonitorInUse) {
                Choice(kPortInUse, kKeepMonitorChoice, kDeletePortChoice);
                int choice = 0;
                WaitForNext(&choice);
                if (CancelRequested) return 0;
                if (choice == 0) {
                    // Keeping the monitor is the user's own choice, so it counts as success and
                    // the run can still end as deleted. Its LAN drivers are not touched.
                    removed = 1;
                } else {
                    Status(kMonitorRemoval);
                    removed = Support().RemovePortMonitor(name, &record, kMonitorForceFlags);
                    if (removed == 1) {
                        RemoveModelLanDrivers(model);
                        if (CancelRequested) return 0;
                    }
                }
            } else {
                RemoveModelLanDrivers(model);
                if (CancelRequested) return 0;
            }
        }
        // Asks for the real state instead of trusting `removed`, which is also 1 for a monitor the
        // user chose to keep and whose files must stay.
        if (!monitor.sys32Files.empty() && Support().IsPortMonitorInstalled(name, 0) != 1)
            RemoveMonitorSystemFiles(model, k);
        // The other monitors still go, but one that stayed fails the step.
        if (removed != 1) result = 0;
    }
    if (result != 1) Status(kMonitorNotDeleted);
    return result;
}

void CUWzMain::RemoveMonitorSystemFiles(int model, int k)
{
    SetupInformation& info = Information();
    info.ReadMonitorEntry(model, k);
    // Has to be taken before the scan below, which replaces the current monitor entry.
    const FileList names = SplitMultiString(info.Monitor().sys32Files.c_str());
    // What an installed monitor of any model still lists stays.
    std::vector<std::u16string> needed;
    // The scan includes the model being removed, as another of its monitors may still be installed
    // and list the same file.
    for (int j = 0; j < info.ModelCount(); ++j) {
        for (int m = 0; m < info.MonitorCount(j); ++m) {
            info.ReadMonitorEntry(j, m);
            if (Support().IsPortMonitorInstalled(info.Monitor().displayName.c_str(), 0) != 1) continue;
            for (const std::u16string& name : SplitMultiString(info.Monitor().sys32Files.c_str())) needed.push_back(name);
        }
    }
    WCHAR system[MAX_PATH] = {};
    if (GetSystemDirectoryW(system, MAX_PATH) == 0) return;
    for (const std::u16string& name : names) {
        // A name from the information file must not lead out of the system folder.
        if (!IsPlainFileName(name)) continue;
        bool stillNeeded = false;
        for (const std::u16string& other : needed) stillNeeded |= lstrcmpiW(other.c_str(), name.c_str()) == 0;
        WCHAR path[MAX_PATH] = {};
        if (stillNeeded || !JoinPath(path, MAX_PATH, system, name.c_str())) continue;
        bool failed = false;
        DeleteWithoutReadOnly(path, &failed);
        if (failed && GetLastError() != ERROR_FILE_NOT_FOUND && MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
            progressSheet_->RebootRequired = 1;
    }
}

// The answer is that of the last LAN driver handled, or 1 if there was none; 0 can also mean
// cancelled. RemoveModelPortMonitors therefore checks CancelRequested after each call.
int CUWzMain::RemoveModelLanDrivers(int model)
{
    SetupInformation& info = Information();
    int result = 1;
    for (int k = 0; k < info.MonitorCount(model); ++k) {
        // A monitor still installed keeps its LAN drivers.
        if (Support().IsPortMonitorInstalled(Copy(info.MonitorName(model, k)).c_str(), 0) == 1) continue;
        for (int j = 0; j < info.LanDriverCount(model, k); ++j) {
            if (Cancelled()) return 0;
            info.ReadLanDriverEntry(model, k, j);
            const LanDriverEntry lan = info.LanDriver();
            Status(kLanDriverRemoval);
            LanDriverRecord record = MakeLanDriverRecord(lan);
            record.checkInf = record.expandedFile = 0;
            result = RemoveLanDevices(lan.displayName.c_str(), &record, lan.hardwareIds.c_str(), kLanRemovalFlags, 1);
        }
    }
    return result;
}

// A service is needed while an installed printer driver, language monitor or port monitor of any
// model names it. The model being removed is not left out, so its own parts must be gone before
// this is asked. The scan leaves other entries loaded, and callers have to read theirs again.
int CUWzMain::IsServiceStillNeeded(const std::u16string& name)
{
    SetupInformation& info = Information();
    for (int j = 0; j < info.ModelCount(); ++j) {
        info.ReadDriverEntry(j);
        const DriverEntry d = info.Driver();
        if (d.printerOption.serviceName == name && Support().IsPrinterDriverInstalled(d.driverName.c_str(), 0) == 1)
            return 1;
        if (d.langMonOption.serviceName == name &&
            Support().QueryInstalledMonitor(Text(d.langMonName), 1, Text(d.langMonFile), nullptr) == 1)
            return 1;
        for (int k = 0; k < info.MonitorCount(j); ++k) {
            info.ReadMonitorEntry(j, k);
            const MonitorEntry& m = info.Monitor();
            if (m.option.serviceName == name &&
                Support().QueryInstalledMonitor(m.displayName.c_str(), 1, Text(m.monitorFile), nullptr) == 1)
                return 1;
        }
    }
    return 0;
}

// Runs the remover for the service of the driver, of its language monitor and of each port
// monitor, skipping empty names and services still needed. The first remover that cannot finish
// ends the step with 0.
int CUWzMain::RemoveOptionServices(int model)
{
    SetupInformation& info = Information();
    if (Cancelled()) return 0;
    WCHAR system[MAX_PATH] = {};
    const bool haveSystem = GetSystemDirectoryW(system, MAX_PATH) != 0;
    // A remover that could not finish fails the step with the status it left.
    const auto runRemover = [&](const std::u16string& service, const OptionService& option) {
        // Without the system folder there is no path to the program, so the remover is passed over
        // and counted as done.
        return !haveSystem ||
               RunServiceRemover(service.c_str(), system, option.programFile.c_str(), option.dependFiles.c_str()) == 1;
    };
    std::u16string service = Copy(info.DriverServiceName(model));
    if (!service.empty() && IsServiceStillNeeded(service) != 1) {
        Status(kServiceRemoval);
        // IsServiceStillNeeded has moved the current entry to another model, so the option must be
        // read again before it is used.
        info.ReadDriverEntry(model);
        if (!runRemover(service, info.Driver().printerOption)) return 0;
    }
    if (Cancelled()) return 0;
    service = Copy(info.LangMonServiceName(model));
    if (!service.empty() && IsServiceStillNeeded(service) != 1) {
        Status(kServiceRemoval);
        info.ReadDriverEntry(model);
        if (!runRemover(service, info.Driver().langMonOption)) return 0;
    }
    for (int k = 0; k < info.MonitorCount(model); ++k) {
        if (Cancelled()) return 0;
        service = Copy(info.MonitorServiceName(model, k));
        if (service.empty() || IsServiceStillNeeded(service) == 1) continue;
        Status(kServiceRemoval);
        info.ReadMonitorEntry(model, k);
        if (!runRemover(service, info.Monitor().option)) return 0;
    }
    return 1;
}

// Lets a service's own program remove it, then clears up what is left. The answer is 0 when a file
// name is refused or the program does not end, and 1 otherwise, even if the files have to wait for
// a restart.
int CUWzMain::RunServiceRemover(LPCWSTR service, LPCWSTR folder, LPCWSTR program, LPCWSTR dependFiles)
{
    FileList names = {program != nullptr ? program : u""};
    for (const std::u16string& name : SplitMultiString(dependFiles)) names.push_back(name);
    // All names are checked before the program starts, so one bad name ends the step with nothing
    // run or deleted. The program is always files[0], with its dependent files after it.
    std::vector<std::u16string> files;
    for (const std::u16string& name : names) {
        // A name from the information file must not lead out of the system folder.
        WCHAR path[MAX_PATH] = {};
        if (!IsPlainFileName(name) || !JoinPath(path, MAX_PATH, folder, name.c_str())) return 0;
        files.push_back(path);
    }
    // Clears older errors, so that the code read after a failed start does not come from an
    // earlier call.
    SetLastError(0);
    const ProgramRun run = RunProgram(files[0].c_str(), u"-remove", nullptr);
    // A program still at work keeps its files; the step fails (or the run is cancelled).
    if (run == ProgramRun::TimedOut || run == ProgramRun::Cancelled) return 0;
    // Read at once, before other calls can change it; it later tells a missing program from one
    // that is there but would not start.
    const DWORD notStarted = run == ProgramRun::Ended ? ERROR_SUCCESS : GetLastError();
    if (run == ProgramRun::Ended) Sleep(1000);
    // A program that would not start (its library damaged) or left its service behind leaves the
    // removal to this run: the service is stopped or ended, and deleted with its values, so that
    // the machine can be installed again. Only a service that cannot even be ended keeps its
    // files in use until the restart.
    if (RemoveLeftService(service, Information().Driver().manufacturer.c_str(), kServiceStopWaitMs) != 1) {
        for (const std::u16string& file : files)
            if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
                MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        // The service could not be removed, but its existing files are set for deletion at the
        // restart, so the step does not stop the run.
        progressSheet_->RebootRequired = 1;
        return 1;
    }
    // With its service gone, the per-user process the program started for the logged-on user
    // goes too, before the files it runs from (it would hold them until a restart).
    EndProgramProcesses(files[0].c_str(), kProcessEndWaitMs);
    // If the program ran, or exists but would not start, the files go in the second pass after a
    // pause. If it was not found, its dependent files are deleted at once, and the second pass
    // follows only when one of those deletions fails.
    bool late = run == ProgramRun::Ended || notStarted != ERROR_FILE_NOT_FOUND;
    if (!late) {
        DeleteWithoutReadOnly(files[0].c_str(), nullptr);
        for (size_t i = 1; i < files.size(); ++i) DeleteWithoutReadOnly(files[i].c_str(), &late);
    }
    if (late) {
        Sleep(1000);
        for (const std::u16string& file : files) {
            // Files already deleted in the first pass answer with ERROR_FILE_NOT_FOUND and are
            // skipped.
            if (DeleteFileW(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) continue;
            MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            progressSheet_->RebootRequired = 1;
        }
    }
    return 1;
}

int CUWzMain::RemoveModelMetadata(int model)
{
    // A system without device metadata, like a model that names none further down, has nothing to
    // remove and counts as done.
    if (Support().IsDeviceMetadataSupported() != 1) return 1;
    Information().ReadDriverEntry(model);
    if (Cancelled()) return 0;
    LPCWSTR section = Information().DeviceMetadataName(model);
    if (section == nullptr || section[0] == 0) return 1;
    Status(kMetadataRemoval);
    MetadataRecord record = MakeMetadataRecord(Information().Driver());
    int result = Support().RemoveDeviceMetadata(&record, 4);
    if (result != 1) Status(kMetadataNotDeleted);
    return result == 1 ? 1 : 0;
}

int CUWzMain::FinishUninstall()
{
    // A folder in the place of a file of the package is not deleted with it: the run does not
    // end as deleted while it stays.
    if (!CancelRequested) {
        const UninstallChoices& c = *choices_;
        for (int model = 0; model < Information().ModelCount(); ++model) {
            // When a single model was removed, a folder left by another model does not matter.
            if (c.RemoveAllModels != 1 && model != c.UninstallModelIndex) continue;
            const std::u16string left = FolderInPlaceOfFile(model);
            if (left.empty()) continue;
            StatusText(FormatText(kFolderLeft, left.c_str()));
            return Failed();
        }
    }
    return FinishRun(kCanceled, kDeleted);
}

// Unlike the run for one model, a failed step does not end this one: the remaining steps and
// models still get their turn, and only cancelling stops it.
int CUWzMain::UninstallAllModels()
{
    SetupInformation& info = Information();
    int result = 1;
    for (int i = 0; i < info.ModelCount(); ++i) {
        int driver = RemoveModelDriver(i);
        if (CancelRequested) return 0;
        // Relies on RemoveModelDriver leaving this model's entry loaded, which it does even after
        // RemoveDriverFilesLeft has read the others.
        const DriverEntry d = info.Driver();
        Support().RemoveDriverPackage(Text(d.driverName), 0, Text(d.infFile));
        if (!RemoveShareDrivers(i)) return 0;
        int monitors = RemoveModelPortMonitors(i);
        if (CancelRequested) return 0;
        int services = RemoveOptionServices(i);
        if (CancelRequested) return 0;
        int metadata = RemoveModelMetadata(i);
        if (CancelRequested) return 0;
        // Each value is 1 or 0, so one 0 keeps the total at 0: a model whose monitors stayed fails
        // the run even if the next model goes completely.
        result &= driver & monitors & services & metadata;
    }
    return result;
}
