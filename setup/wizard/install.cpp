/*
 * Carries out one printer installation from the choices already collected. RunInstall first checks
 * the package on the disk, then leads through metadata, option services, LAN drivers, port
 * monitors, port, driver and printer, and ends with drivers for other systems. The steps share the
 * application's SetupInformation object: a Read call selects an entry, and Driver(), Monitor() or
 * LanDriver() then hands it out, so the order of reads matters. Steps report success as 1, and a
 * cancelled step returns 0 like a failed one, which is why CancelRequested is tested beside the
 * result. A small record file in the temporary folder remembers a port that has no printer yet, so
 * that a later run can remove it.
 */
#include "install.h"

#include "app.h"
#include "helpers.h"
#include "paths.h"
#include "processthreadsapi.h"
#include "setupapi.h"
#include "winspool.h"
#include "wizardsheet.h"

namespace {

// Ids of texts. The steps pass them to Status, FormatText, Choice and SheetMessageBox, and
// FinishInstall hands over the two closing ones. kSetupFileString differs: its text is the name of
// the information file, not a message.
enum : UINT {
    kCancelQuestion = 316,
    kPreparing = 304,
    kDriverProgress = 305,
    kShareDriverProgress = 306,
    kPrinterProgress = 307,
    kMonitorProgress = 308,
    kPortProgress = 309,
    kLanDriverProgress = 310,
    kServiceProgress = 311,
    kConnectPrinter = 312,
    kComplete = 313,
    kCanceled = 314,
    kPnpPreparing = 315,
    kRestartForMonitor = 317,
    kOldMonitor = 318,
    kContinueOldMonitor = 320,
    kAbortOldMonitor = 321,
    kDriverFailed = 330,
    kPrinterFailed = 331,
    kMonitorFailed = 332,
    kPortFailed = 333,
    kLanDriverFailed = 334,
    kServiceFailed = 335,
    kPnpFailed = 336,
    kMetadataFailed = 337,
    kMetadataProgress = 338,
    kDamagedFile = 340,
    kMissingFile = 341,
    kFolderInPlace = 342,
    kRestartingSpooler = 428,
    kRestartForFiles = 432,
    kSetupFileString = 11,
};
// Passed alike to the calls that install metadata, monitors, print processors and printer drivers.
constexpr DWORD kInstallFlags = 8;
constexpr DWORD kMonitorStillLoaded = 0xE000022F, kMonitorInUse = 0xE000024B;
constexpr int kSpoolerPolls = 50;
constexpr DWORD kProcessorAttributes = 0x200, kDefaultAttribute = 4, kRawAttribute = 0x1000000,
                kOtherDataAttribute = 0x2000000;

// Both accessors dereference a pointer of the application object without a test, so support and
// information must be set before a function here runs.
SupportLibrary& Support() { return *TheApp().support; }
SetupInformation& Information() { return *TheApp().information; }

// An empty string becomes null, so that an optional field of a record reads as absent instead of
// as an empty name. The pointer belongs to the string, which must outlive whatever stores it.
LPCWSTR Text(const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); }
LPCWSTR Folder(const SetupFolder& folder) { return Text(folder.path); }

// An empty result means JoinPath did not deliver a path in the MAX_PATH buffer. Callers that go on
// to copy or delete test for it.
std::u16string Joined(const std::u16string& folder, const std::u16string& name)
{
    WCHAR path[MAX_PATH] = {};
    return JoinPath(path, MAX_PATH, folder.c_str(), name.c_str()) ? std::u16string(path) : std::u16string();
}

// CopyFileW refuses to overwrite a read-only file, so the attribute has to go before a copy. A
// path without a file is left alone, and the other attributes are kept.
void ClearReadOnly(LPCWSTR path)
{
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
}

// The pause after the LAN device appeared, by system and by whether it was there at once.
DWORD LanDevicePause(int osIndex, bool firstPass)
{
    // Milliseconds. Index 12 gives 2000 when the device was there on the first pass and 7000 when
    // it turned up later; index 20 gives 4000 and 7000. Outside both ranges the pass makes no
    // difference.
    if (osIndex >= 10 && osIndex <= 13) return firstPass ? 2000 : 7000;
    if (osIndex >= 14 && osIndex <= 24) return firstPass ? 4000 : 7000;
    return 2000;
}

std::u16string Trimmed(std::u16string text)
{
    const char16_t* blanks = u" \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    // Text of nothing but blanks ends here; the length below is only meaningful when both searches
    // find a character.
    if (first == std::u16string::npos) return {};
    // For two blanks, "ab" and one blank, first is 2 and the last non-blank is 3, so the length is
    // 3 - 2 + 1 = 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A library the run loads or a program it starts, by its name.
bool IsModuleName(const std::u16string& name)
{
    // Stepping back four characters needs at least four, and a name that is just the extension has
    // nothing before it.
    if (name.size() <= 4) return false;
    const WCHAR* extension = name.c_str() + name.size() - 4;
    return lstrcmpiW(extension, u".dll") == 0 || lstrcmpiW(extension, u".exe") == 0;
}

// The first file among `names` in `folder` that is not there (`*missing` set), is a folder or
// cannot be read, or, for a library or program, is no whole module (cut short by a copy that ran
// out of room, empty, of another machine, text): read as a data file, which runs nothing of it.
// `byRole`: the names are what a step loads or starts (a driver's, a monitor's, a service's own
// file), modules whatever they are called; otherwise only the names of libraries and programs
// are. A file found missing only once a step needs it would leave that step's part installed
// and the rest not. A name that leads out of its folder is its step's to refuse.
std::u16string DamagedFile(const std::u16string& folder, const FileList& names, bool byRole, bool* missing)
{
    for (const std::u16string& name : names) {
        if (name.empty() || !IsPlainFileName(name)) continue;
        const std::u16string path = Joined(folder, name);
        // With no joined path to show, the plain concatenation still lets the message name the
        // file.
        if (path.empty()) return folder + name;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // The flag is only ever set to true here, so the caller has to start it as false.
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            *missing = true;
            return path;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path;
        // Opening the file proves that it can be read, which its attributes alone do not show. The
        // handle serves no other purpose.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return path;
        CloseHandle(file);
        if (!byRole && !IsModuleName(name)) continue;
        HMODULE data = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (data != nullptr) {
            FreeLibrary(data);
            continue;
        }
        // Only this error says that the content is not a usable module. The file passes on another
        // load error, since that tells nothing about its content.
        if (GetLastError() == ERROR_BAD_EXE_FORMAT) return path;
    }
    return {};
}

// Where a run keeps the name of the port it added until its printer has it. A run stopped in
// between (killed, the machine gone down) leaves a port that no printer uses and whose name the
// next run's new port would be refused.
std::u16string AddedPortRecord()
{
    WCHAR folder[MAX_PATH] = {};
    // The temporary folder belongs to the user's environment, so a record is found again by runs
    // that see the same folder. Without a folder, the callers do without a record.
    if (GetTempPathW(MAX_PATH, folder) == 0) return {};
    return Joined(folder, u"QVSetup.port");
}

// Replaces whatever record was there. The text goes out as plain UTF-16 units without a byte order
// mark, which is how ClearPortLeftByStoppedRun reads it back. Failure is silent, because the
// record only helps a later run and must not stop this one.
void WritePortRecord(const std::u16string& text)
{
    const std::u16string path = AddedPortRecord();
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(char16_t)), &written, nullptr);
    CloseHandle(file);
}

// Overwrites the list that RecordPortsBeforeAdd wrote: once the port's name is known, no
// comparison with the monitor's ports is needed.
void RecordAddedPort(const std::u16string& port) { WritePortRecord(port); }

// The ports `monitor` lists now.
std::vector<std::u16string> MonitorPorts(const std::u16string& monitor)
{
    DWORD needed = 0, count = 0;
    // Called without a buffer, this fails but reports the number of bytes needed, which sizes the
    // buffer for the second call.
    EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    std::vector<std::u16string> ports;
    if (needed == 0 || !EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &count)) return ports;
    // The names inside the structures point into the buffer, so they are copied into strings
    // before the buffer goes.
    const auto* infos = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (infos[i].pPortName != nullptr && infos[i].pMonitorName != nullptr &&
            lstrcmpiW(infos[i].pMonitorName, monitor.c_str()) == 0)
            ports.push_back(infos[i].pPortName);
    return ports;
}

// Before its add, a run records the ports its monitor lists ("<" and the monitor's name, then a
// port a line): a run stopped after the monitor added the port and before it recorded the port's
// name leaves that list, and the monitor's port that is not in it is the stopped run's.
void RecordPortsBeforeAdd(const std::u16string& monitor)
{
    // For monitor M with ports A and B the record has three lines: M with "<" before it, then A,
    // then B. The leading "<" tells this form from a plain list of ports to remove.
    std::u16string text = u"<" + monitor;
    for (const std::u16string& port : MonitorPorts(monitor)) text += u"\n" + port;
    WritePortRecord(text);
}

void ForgetAddedPort()
{
    // Deleting a record that does not exist merely fails, so this may be called whether or not one
    // was written.
    const std::u16string path = AddedPortRecord();
    if (!path.empty()) DeleteFileW(path.c_str());
}

// True when a local printer prints to `port`.
bool PortHasPrinter(const std::u16string& port)
{
    // Asks for the size first and then for the data. Level 2 is used because it carries the port
    // name of each printer.
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 || !EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count))
        return false;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (printers[i].pPortName != nullptr && lstrcmpiW(printers[i].pPortName, port.c_str()) == 0) return true;
    return false;
}

// A list's own folder, or the entry's folder where the list names none: where the steps copy it
// from.
const std::u16string& ListFolder(const SetupFolder& own, const SetupFolder& entry)
{
    // The reference points into one of the two arguments, so it is good only as long as the entry
    // it came from.
    return own.path.empty() ? entry.path : own.path;
}

}  // namespace

// Deletes the ports a stopped run left behind, according to the record. It has to run before
// PreparePort, which overwrites that record with the ports of its own add. `keep` is the port
// chosen for the current run and may be empty.
void ClearPortLeftByStoppedRun(const std::u16string& keep)
{
    const std::u16string path = AddedPortRecord();
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    std::vector<char16_t> text(32768);
    DWORD read = 0;
    const BOOL got = ReadFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(char16_t)), &read, nullptr);
    CloseHandle(file);
    // `read` counts bytes and the string counts two-byte characters: 10 bytes read make 5
    // characters. A failed read gives an empty record, which removes no port.
    const std::u16string record(text.data(), got ? read / sizeof(char16_t) : 0);
    std::vector<std::u16string> left;
    if (!record.empty() && record[0] == u'<') {
        const FileList lines = SplitText(record.substr(1), u'\n');
        for (const std::u16string& port : lines.empty() ? FileList() : MonitorPorts(lines[0])) {
            bool before = false;
            for (size_t i = 1; i < lines.size(); ++i) before = before || lstrcmpiW(lines[i].c_str(), port.c_str()) == 0;
            if (!before) left.push_back(port);
        }
    } else {
        // One port a line: the port a stopped install added, or those of a stopped uninstall.
        left = SplitText(record, u'\n');
    }
    // The port a person chose for this run, or one a printer was given after all, is theirs.
    for (std::u16string& port : left)
        if (lstrcmpiW(port.c_str(), keep.c_str()) != 0 && !PortHasPrinter(port))
            DeletePortW(nullptr, nullptr, port.data());
    // The record goes even when a port was kept or could not be deleted, so one record leads to
    // one attempt.
    ForgetAddedPort();
}

// Writes the plain form of the record, one port a line, which ClearPortLeftByStoppedRun takes as
// ports to remove without asking a monitor.
void RecordPortsLeftIfStopped(const std::vector<std::u16string>& ports)
{
    std::u16string text;
    // The separator goes in front of a port only when text is already there, so A and B give two
    // lines with no blank one.
    for (const std::u16string& port : ports) text += (text.empty() ? u"" : u"\n") + port;
    // With no ports, an earlier record is deleted too, so that a later run does not act on stale
    // names.
    if (text.empty())
        ForgetAddedPort();
    else
        WritePortRecord(text);
}

void ForgetPortsLeftIfStopped() { ForgetAddedPort(); }

std::u16string DriverFolder()
{
    WCHAR directory[MAX_PATH] = {};
    DWORD size = 0;
    // The size is in bytes. Four characters are held back: 520 - 8 = 512 bytes, which is 255
    // characters and the terminator, so the folder with the two characters added below still fits
    // MAX_PATH.
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory),
                                    sizeof directory - 4 * sizeof(WCHAR), &size))
        return {};
    // Printer drivers of version 3 live in this subfolder of the directory that the spooler
    // reports.
    return std::u16string(directory) + u"\\3";
}

// Looks where the package's files will land, not where they come from, and returns the first path
// at which a folder has the name of a file. An empty result means that none was found.
std::u16string FolderInPlaceOfFile(int model)
{
    SetupInformation& info = Information();
    WCHAR system[MAX_PATH] = {};
    if (GetSystemDirectoryW(system, MAX_PATH) == 0) return {};
    const std::u16string drivers = DriverFolder();
    std::u16string found;
    // Keeps the first hit: once `found` is set, further names are passed over. Names that are not
    // plain file names are skipped, so the search does not leave the given folder.
    auto check = [&](const std::u16string& folder, const FileList& names) {
        for (const std::u16string& name : names) {
            if (!found.empty() || folder.empty() || name.empty() || !IsPlainFileName(name)) continue;
            const std::u16string path = Joined(folder, name);
            const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) found = path;
        }
    };
    auto listed = [](const SetupFileList& list) { return SplitMultiString(list.c_str()); };
    // The driver's files go to the spooler's driver folder, while the program of its option
    // service and the files beside it go to the system folder, where InstallOptionService copies
    // them.
    if (info.ReadDriverEntry(model) == 1) {
        const DriverEntry d = info.Driver();
        check(drivers, {d.driverFile, d.graphicsFile, d.userInterfaceFile, d.dataFile, d.helpFile});
        check(drivers, listed(d.dependFiles));
        check(system, {d.printerOption.programFile});
        check(system, listed(d.printerOption.dependFiles));
    }
    for (int m = 0; m < info.MonitorCount(model) && found.empty(); ++m) {
        if (info.ReadMonitorEntry(model, m) != 1) continue;
        const MonitorEntry monitor = info.Monitor();
        check(system, {monitor.monitorFile, monitor.option.programFile});
        check(system, listed(monitor.dependFiles));
        check(system, listed(monitor.option.dependFiles));
        check(system, listed(monitor.sys32Files));
    }
    return found;
}

// Fills a record of raw pointers into `d`, which must therefore stay alive and unchanged until the
// call that takes the record returns. With `thisSystem` false, the INF file, language monitor,
// date and version stay null or zero, as InstallShareDriver wants for a driver of another system.
DriverRecord MakeDriverRecord(const DriverEntry& d, bool thisSystem)
{
    DriverRecord r = {};
    r.folder = Folder(d.driverFolder);
    r.driverFile = Text(d.driverFile);
    r.graphicsFile = Text(d.graphicsFile);
    r.userInterfaceFile = Text(d.userInterfaceFile);
    r.userModeFile = Text(d.userModeFile);
    r.dataFile = Text(d.dataFile);
    r.helpFile = Text(d.helpFile);
    r.dependFolder = Folder(d.dependFolder);
    // File lists are passed through c_str() rather than Text, so an empty list arrives as an empty
    // string and not as null.
    r.dependFiles = d.dependFiles.c_str();
    r.checkInf = d.checkInf;
    r.expandedFile = d.expandedFile;
    r.manufacturer = Text(d.manufacturer);
    r.oemUrl = Text(d.oemUrl);
    r.hardwareId = Text(d.hardwareId);
    r.provider = Text(d.provider);
    if (!thisSystem) return r;
    r.infFile = Text(d.infFile);
    r.langMonName = Text(d.langMonName);
    r.langMonFile = Text(d.langMonFile);
    r.langMonFolder = Folder(d.langMonFolder);
    r.langMonDependFiles = d.langMonDependFiles.c_str();
    FILETIME date = {};
    // A zero year stands for no date. In that case, or when the date cannot be converted,
    // driverDate keeps the 0 it was initialised with. The high half is widened to 64 bits before
    // the shift, which would otherwise lose it.
    if (d.driverDate.wYear != 0 && SystemTimeToFileTime(&d.driverDate, &date))
        r.driverDate = (UINT64(date.dwHighDateTime) << 32) | date.dwLowDateTime;
    r.driverVersion = d.driverVersion;
    return r;
}

// Like the driver record, this borrows its strings from the entry and must not outlive it.
MonitorRecord MakeMonitorRecord(const MonitorEntry& m)
{
    return {Folder(m.folder), Text(m.monitorFile), Text(m.infFile), Folder(m.dependFolder), m.dependFiles.c_str(),
            m.checkInf, m.expandedFile};
}

LanDriverRecord MakeLanDriverRecord(const LanDriverEntry& l)
{
    return {Folder(l.folder), Text(l.driverFile), Text(l.infFile), Folder(l.dependFolder), l.dependFiles.c_str(),
            l.checkInf, l.expandedFile};
}

// The processor's own file comes from the driver's folder; processorFolder belongs to the files it
// depends on. FindDiskFault looks in the same places.
PrintProcessorRecord MakePrintProcessorRecord(const DriverEntry& d)
{
    return {Folder(d.driverFolder), Text(d.processorFile), Folder(d.processorFolder), d.processorDependFiles.c_str(),
            d.expandedFile};
}

MetadataRecord MakeMetadataRecord(const DriverEntry& d)
{
    return {Folder(d.metadataFolder), Text(d.metadataFile), Text(d.localeCode), Folder(d.driverFolder),
            d.metadataDependFiles.c_str()};
}

// The index sits in bits 8 to 15 of the system code: 0x0E01 gives 0x0E, which is 14.
// LoadForOtherSystem goes the other way and builds 0x0E00 from 14.
int RunningOsIndex() { return (Support().GetOsCode() >> 8) & 0xFF; }

// Blanks or line ends around the text would become part of the file name, hence the trimming.
std::u16string SetupFileName() { return Trimmed(LoadText(kSetupFileString)); }

// Brings the shared information back to the running system after LoadForOtherSystem has replaced
// it. Model indexes held by callers fit the information of the running system.
int ReloadForRunningSystem() { return Information().Load(Support().GetOsCode(), SetupFileName().c_str()); }

// Loads another system's information and returns the index there of the same model, or -1. The
// index may differ between systems, so the model is found again by its exact name. On success and
// on failure after the load, the shared information may no longer describe the running system, and
// the caller has to reload it.
int LoadForOtherSystem(int osIndex, int model)
{
    SetupInformation& info = Information();
    LPCWSTR chosen = info.ModelName(model);
    // Copied before the load, because Load replaces the information that the pointer came from.
    const std::u16string name = chosen != nullptr ? chosen : u"";
    if (name.empty() || info.Load(osIndex << 8, nullptr) != 1) return -1;
    for (int other = 0; other < info.ModelCount(); ++other) {
        LPCWSTR candidate = info.ModelName(other);
        if (candidate != nullptr && name == candidate) return other;
    }
    return -1;
}

CIWzMain::CIWzMain() : EngineBase(kCancelQuestion) {}

// The disk and the target folders are checked before the first step changes the system. After the
// metadata, the run takes one of two ways: Plug and Play, or building up port, driver and printer
// by hand. Both meet again at the drivers for other systems.
int CIWzMain::RunInstall()
{
    const InstallChoices& c = *choices_;
    Status(kPreparing);
    Buttons(0, 0);
    // A damaged disk installs nothing, rather than a driver that brings down whatever loads it,
    // or a part of the package without the rest.
    if (!Information().IsWhole()) {
        const std::u16string information = Information().Reader()->FilePath();
        StatusText(FormatText(kDamagedFile, information.c_str()));
        return Failed();
    }
    bool missing = false;
    // A PortMonitorIndex of -1 means that no new port is wanted. The LAN driver and monitor steps
    // then do nothing, so their files are not checked either.
    const std::u16string damaged = FindDiskFault(c.ModelIndex, c.PortMonitorIndex != -1, &missing);
    if (!damaged.empty()) {
        StatusText(FormatText(missing ? kMissingFile : kDamagedFile, damaged.c_str()));
        return Failed();
    }
    // A folder where a file of the package goes keeps the file from being written: the step that
    // copies it would fail without naming it.
    const std::u16string blocked = FolderInPlaceOfFile(c.ModelIndex);
    if (!blocked.empty()) {
        StatusText(FormatText(kFolderInPlace, blocked.c_str()));
        return Failed();
    }
    if (InstallDeviceMetadataStep(c.ModelIndex) != 1) return Failed();
    int result = 0;
    bool servicesFailed = false;
    // On this way the option services are a condition: when they fail, the device installation is
    // not started.
    if (c.InstallWithPlugAndPlay == 1) {
        int services = InstallOptionServices(c.ModelIndex);
        // Cancelling is tested before the result, because a cancelled step returns 0 just as a
        // failed one does.
        if (CancelRequested) return FinishInstall();
        if (services != 1) return Failed();
        result = InstallPlugAndPlay(c.ModelIndex);
    } else {
        // The printer can work without its option services: their failure does not stop the
        // installation, but the run ends with it rather than as complete.
        result = InstallOptionServices(c.ModelIndex);
        // Remembered apart from `result`, which the printer step below overwrites. With services
        // at 0 and the printer at 1, this flag is what makes the run end as failed.
        servicesFailed = result != 1;
        if (CancelRequested) return FinishInstall();
        // A run for the services alone skips port, driver and printer, and `result` keeps the
        // outcome of the services for the test further down.
        if (c.MonitorServiceOnly != 1) {
            std::u16string port = c.ExistingPortName;
            // A port this run adds serves only the printer it adds: a run that ends without the
            // printer takes it away again.
            bool portAdded = false;
            // Turns a step's result into 0 for go on, 1 for cancelled and 2 for failed. A cancel
            // wins even over a step that succeeded, and the following steps run only while the
            // outcome is 0.
            auto step = [&](int stepResult) {
                if (CancelRequested) return 1;
                return stepResult != 1 ? 2 : 0;
            };
            int outcome = step(InstallLanDrivers(c.ModelIndex, c.PortMonitorIndex));
            if (outcome == 0) outcome = step(InstallPortMonitors(c.ModelIndex, c.PortMonitorIndex));
            if (outcome == 0) {
                // Placed before PreparePort, because that step writes a new record over the old
                // one, and a leftover port could still hold the name the new one is to get.
                ClearPortLeftByStoppedRun(c.ExistingPortName);
                outcome = step(PreparePort(c.PortMonitorName.c_str(), &port));
                // PreparePort returns at once for a port that exists already, so success alone
                // does not mean that a port was added.
                portAdded = outcome == 0 && c.ExistingPortName.empty();
                if (portAdded) RecordAddedPort(port);
            }
            if (outcome == 0) {
                result = InstallDriverAndPrinter(c.ModelIndex, c.PrinterName.c_str(), port.c_str(), Text(c.ShareName),
                                                 c.MakeDefault);
                outcome = step(result);
            }
            // Covers cancelling and failure alike. A port that was there before this run has
            // portAdded false and stays.
            if (outcome != 0 && portAdded) DeletePortW(nullptr, nullptr, port.data());
            // By now the port either has its printer or has been given up, so a later run has
            // nothing to clear.
            if (portAdded) ForgetAddedPort();
            if (outcome == 1) return FinishInstall();
            if (outcome == 2) return Failed();
        }
    }
    if (CancelRequested) return FinishInstall();
    if (result != 1) return Failed();
    // Pairs each choice with the version and the 64-bit flag that GetShareOsIndex takes. Version 3
    // appears twice, once for each value of the flag.
    const struct {
        INT32 flag;
        int version, is64;
    } shares[] = {{c.AddDriverShareOs0, 0, 0}, {c.AddDriverShareOs2, 2, 0}, {c.AddDriverShareOs3, 3, 0},
                  {c.AddDriverShare64Os3, 3, 1}};
    for (const auto& share : shares) {
        if (share.flag != 1) continue;
        // The result is dropped on purpose of the flow: a driver for another system that cannot be
        // installed does not fail the run, and the next one is still tried.
        InstallShareDriver(c.ModelIndex, share.version, share.is64);
        if (CancelRequested) return FinishInstall();
    }
    if (servicesFailed) {
        Status(kServiceFailed);
        return Failed();
    }
    return FinishInstall();
}

// Returns the path of the first faulty file, or an empty string. Folders and conditions here
// mirror those of the installing steps, so a change in where a step takes its files from has to be
// made here as well. `*missing` tells an absent file from a damaged one.
std::u16string CIWzMain::FindDiskFault(int model, bool withMonitors, bool* missing)
{
    SetupInformation& info = Information();
    std::u16string damaged;
    auto check = [&](const std::u16string& folder, const FileList& names, bool byRole) {
        // A list without its folder is one the steps leave alone.
        if (damaged.empty() && !folder.empty()) damaged = DamagedFile(folder, names, byRole, missing);
    };
    auto listed = [](const SetupFileList& list) { return SplitMultiString(list.c_str()); };
    info.ReadDriverEntry(model);
    const DriverEntry d = info.Driver();
    // The driver with its language monitor, print processor and option services, from the
    // folders the steps take them from.
    check(d.driverFolder.path,
          {d.driverFile, d.graphicsFile, d.userInterfaceFile, d.userModeFile, d.langMonFile, d.processorFile,
           d.printerOption.programFile, d.langMonOption.programFile},
          true);
    // Data and help files may be of a kind that is no module, so they are loaded for the test only
    // when their names end in .dll or .exe.
    check(d.driverFolder.path, {d.dataFile, d.helpFile}, false);
    check(ListFolder(d.dependFolder, d.driverFolder), listed(d.dependFiles), false);
    check(ListFolder(d.langMonFolder, d.driverFolder), listed(d.langMonDependFiles), false);
    check(ListFolder(d.processorFolder, d.driverFolder), listed(d.processorDependFiles), false);
    check(d.driverFolder.path, listed(d.printerOption.dependFiles), false);
    check(d.driverFolder.path, listed(d.langMonOption.dependFiles), false);
    for (int m = 0; m < info.MonitorCount(model) && damaged.empty(); ++m) {
        info.ReadMonitorEntry(model, m);
        const MonitorEntry monitor = info.Monitor();
        // The option services of every monitor are installed; the monitors and their LAN drivers
        // only with a new port.
        check(monitor.folder.path, {monitor.option.programFile}, true);
        check(monitor.folder.path, listed(monitor.option.dependFiles), false);
        if (!withMonitors) continue;
        check(monitor.folder.path, {monitor.monitorFile}, true);
        check(ListFolder(monitor.dependFolder, monitor.folder), listed(monitor.dependFiles), false);
        check(monitor.sys32Folder.path, listed(monitor.sys32Files), false);
        check(monitor.wow64Folder.path, listed(monitor.wow64Files), false);
        for (int k = 0; k < info.LanDriverCount(model, m) && damaged.empty(); ++k) {
            info.ReadLanDriverEntry(model, m, k);
            const LanDriverEntry& lan = info.LanDriver();
            check(ListFolder(lan.dependFolder, lan.folder), listed(lan.dependFiles), false);
            check(lan.wow64Folder.path, listed(lan.wow64Files), false);
        }
    }
    return damaged;
}

// Returns 1 also when there is nothing to do: metadata not supported, none named for the model, or
// already installed. It returns 0 when cancelled or when the installation fails, and RunInstall
// then stops.
int CIWzMain::InstallDeviceMetadataStep(int model)
{
    if (Support().IsDeviceMetadataSupported() != 1) return 1;
    Information().ReadDriverEntry(model);
    if (Cancelled()) return 0;
    LPCWSTR section = Information().DeviceMetadataName(model);
    if (section == nullptr || section[0] == 0) return 1;
    const DriverEntry& d = Information().Driver();
    if (Support().IsDeviceMetadataInstalled(Text(d.metadataFile), Text(d.localeCode)) == 1) return 1;
    Status(kMetadataProgress);
    int restart = 1;
    MetadataRecord record = MakeMetadataRecord(d);
    int result = Support().InstallDeviceMetadata(&record, kInstallFlags, &restart);
    // Looked at before the result, so that a restart asked for by a failed installation is kept as
    // well.
    if (restart == 1) progressSheet_->RebootRequired = 1;
    if (result != 1) Status(kMetadataFailed);
    return result == 1 ? 1 : 0;
}

// Installs the services of the printer, of its language monitor and of the model's port monitors.
// The monitors are gone through whether or not a new port was chosen.
int CIWzMain::InstallOptionServices(int model)
{
    SetupInformation& info = Information();
    info.ReadDriverEntry(model);
    if (Cancelled()) return 0;
    // A copy, so the names stay the same while monitor entries are read further down.
    const DriverEntry driver = info.Driver();
    WCHAR system[MAX_PATH] = {};
    const bool haveSystem = GetSystemDirectoryW(system, MAX_PATH) != 0;
    int result = 1;
    if (!driver.printerOption.serviceName.empty() && haveSystem) {
        Status(kServiceProgress);
        // The &= keeps an earlier failure without stopping the later services: 1 & 0 is 0, and 0 &
        // 1 stays 0.
        result &= InstallOptionService(driver.printerOption.serviceName.c_str(), driver.driverFolder.path.c_str(), system,
                                       driver.printerOption.programFile.c_str(), driver.printerOption.dependFiles.c_str());
        WCHAR buffer[MAX_PATH] = {};
        // The call gets its own writable copy, with the size in bytes, so `system` stays unchanged
        // for the services that follow.
        lstrcpynW(buffer, system, MAX_PATH);
        Support().SupportOrdinal72(buffer, sizeof buffer);
    }
    if (Cancelled()) return 0;
    if (!driver.langMonOption.serviceName.empty() && haveSystem) {
        Status(kServiceProgress);
        result &= InstallOptionService(driver.langMonOption.serviceName.c_str(), driver.driverFolder.path.c_str(), system,
                                       driver.langMonOption.programFile.c_str(), driver.langMonOption.dependFiles.c_str());
    }
    for (int m = 0; m < info.MonitorCount(model); ++m) {
        if (Cancelled()) return 0;
        info.ReadMonitorEntry(model, m);
        const MonitorEntry monitor = info.Monitor();
        if (monitor.option.serviceName.empty() || !haveSystem) continue;
        Status(kServiceProgress);
        result &= InstallOptionService(monitor.option.serviceName.c_str(), monitor.folder.path.c_str(), system,
                                       monitor.option.programFile.c_str(), monitor.option.dependFiles.c_str());
    }
    if (result != 1) Status(kServiceFailed);
    return result;
}

// Brings the program and its files into the system folder, clears a stale registration, lets the
// program register its service and waits for that service. A failure at one of these stages
// returns 0 and leaves the files copied so far.
int CIWzMain::InstallOptionService(LPCWSTR service, LPCWSTR sourceFolder, LPCWSTR systemFolder, LPCWSTR program,
                                   LPCWSTR fileList)
{
    FileList names = {program};
    for (const std::u16string& name : SplitMultiString(fileList)) names.push_back(name);
    for (const std::u16string& name : names) {
        // A name from the information file must not lead out of the system folder.
        if (!IsPlainFileName(name)) return 0;
        std::u16string target = Joined(systemFolder, name), source = Joined(sourceFolder, name);
        if (target.empty() || source.empty()) return 0;
        // An installed file of the same or a newer version is kept; only an older one is replaced.
        if (CompareProductVersions(target.c_str(), source.c_str()) >= 0) continue;
        ClearReadOnly(target.c_str());
        // CopyFileW carries attributes over, so a read-only source would leave a read-only copy in
        // the system folder.
        ClearReadOnly(source.c_str());
        if (CopyFileW(source.c_str(), target.c_str(), FALSE)) continue;
        // The question comes up only while no restart is planned. Once accepted, further files in
        // use are scheduled without asking again; when it is declined, the service counts as
        // failed.
        if (progressSheet_->RebootRequired != 1 &&
            progressSheet_->SheetMessageBox(kRestartForFiles, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK)
            progressSheet_->RebootRequired = 1;
        // The file in use is replaced by the new one at the restart.
        if (progressSheet_->RebootRequired != 1 || ReplaceAtRestart(target.c_str(), source.c_str()) != 1) return 0;
    }
    // A registration a damaged or interrupted removal left behind, its service not running, would
    // make the program's own installation fail: it goes first, with its values.
    if (RegisteredServiceState(service) == SERVICE_STOPPED &&
        RemoveLeftService(service, Information().Driver().manufacturer.c_str(), kServiceStopWaitMs) != 1)
        return 0;
    // The program registers its own service, so it can run only after its files are in place.
    if (RunProgram(Joined(systemFolder, program).c_str(), u"-install", systemFolder) != ProgramRun::Ended) return 0;
    Sleep(1000);
    // The program having ended is not enough: success depends on the state of the service, which
    // gets a second to settle before it is asked for.
    return Support().WaitServiceState(service, 1) == 1 ? 1 : 0;
}

// Takes one of three ways. A device that is already there is installed directly; on a staging
// system the package is put in place first and the device awaited; otherwise the device is awaited
// and then installed. The waiting has no time limit and ends with the device or a cancel.
int CIWzMain::InstallPlugAndPlay(int model)
{
    if (Cancelled()) return 0;
    Status(kPnpPreparing);
    Information().ReadDriverEntry(model);
    const DriverEntry d = Information().Driver();
    std::u16string inf = Joined(d.driverFolder.path, d.infFile);
    const int os = RunningOsIndex();
    // A catalog file is enough by itself; without one the system index decides. Index 12 stages,
    // while index 9 does so only with a catalog.
    const bool staged = !d.catalogFile.empty() || os == 2 || os == 3 || os == 5 || (os >= 10 && os <= 24);
    LPCWSTR id = Text(d.hardwareId);
    int restart = 0, result = 0;
    if (Support().FindPnpDevice(nullptr, id, 0) == 1) {
        result = Support().InstallPnpDevice(inf.c_str(), id, &restart);
    } else if (staged) {
        if (Support().PreinstallDriverPackage(inf.c_str(), 0) == 1) {
            Status(kConnectPrinter);
            // The driver's name is part of this search, unlike the others. No install call
            // follows, since Windows takes the package staged above when the device is connected.
            while (Support().FindPnpDevice(Text(d.driverName), id, 0) != 1) {
                if (Cancelled()) return 0;
                Sleep(1000);
            }
            result = 1;
        }
    } else {
        Status(kConnectPrinter);
        while (Support().FindPnpDevice(nullptr, id, 0) != 1) {
            if (Cancelled()) return 0;
            Sleep(1000);
        }
        // `restart` is filled by this call or the one for a device already present. The staged way
        // leaves it 0.
        result = Support().InstallPnpDevice(inf.c_str(), id, &restart);
    }
    if (result != 1) {
        Status(kPnpFailed);
        return result;
    }
    if (restart == 1) {
        progressSheet_->RebootRequired = 1;
        Status(kRestartForMonitor);
        WaitForNext(nullptr);
    }
    return 1;
}

// Works in two parts. First the INF and the files of the LAN drivers of the model's monitors are
// put in place; then it waits for the device of the chosen monitor and returns once that is
// present or its driver has been installed by call.
int CIWzMain::InstallLanDrivers(int model, int monitor)
{
    if (monitor == -1) return 1;
    SetupInformation& info = Information();
    int result = 1;
    for (int m = 0; m < info.MonitorCount(model); ++m) {
        for (int k = 0; k < info.LanDriverCount(model, m); ++k) {
            if (Cancelled()) return 0;
            info.ReadLanDriverEntry(model, m, k);
            const LanDriverEntry lan = info.LanDriver();
            Status(kLanDriverProgress);
            std::u16string inf = Joined(lan.folder.path, lan.infFile);
            WCHAR copied[256] = {};
            // Places the INF in the system's own INF folder, where Plug and Play looks for a
            // driver when the device appears. SPOST_PATH says that the source is a folder path.
            int step = SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_PATH, 0, copied, 256, nullptr, nullptr) ? 1 : 0;
            // Files the spooler holds are copied while it is stopped; a stop that runs out of
            // polls (-1) leaves them and the result as they are.
            const int stopped = ChangeServiceState(u"Spooler", 0, kSpoolerPolls);
            // Works on bits: 1 & 1 is 1, 1 & 0 is 0, and 1 & -1 is 1, because -1 has every bit
            // set.
            step &= stopped;
            if (stopped == 1) {
                int files = 1, filesInUse = 0;
                if (!lan.dependFiles.empty() && !lan.dependFolder.path.empty())
                    files = CopyFileListToSystem(lan.dependFolder.path.c_str(), SplitMultiString(lan.dependFiles.c_str()),
                                                 kCopyIfTimeNewer, 1, &filesInUse);
                // The 32-bit files follow only when the first copy succeeded, so `files` keeps the
                // first failure.
                if (files == 1 && !lan.wow64Files.empty() && !lan.wow64Folder.path.empty())
                    files = CopyFileListToSystemX86(lan.wow64Folder.path.c_str(), SplitMultiString(lan.wow64Files.c_str()),
                                                    kCopyIfTimeNewer, 1, &filesInUse);
                if (filesInUse == 1) progressSheet_->RebootRequired = 1;
                step &= files;
                Sleep(1000);
                // Reached after a failed copy too, so the spooler is started again whenever it was
                // stopped here.
                step &= ChangeServiceState(u"Spooler", 1, kSpoolerPolls);
            }
            result &= step;
            if (result != 1) {
                Status(kLanDriverFailed);
                return result;
            }
        }
    }
    // Without a LAN driver on the chosen monitor there is no device to wait for.
    if (info.LanDriverCount(model, monitor) == 0) return result;
    Status(kConnectPrinter);
    // The wait concerns the first LAN driver of the chosen monitor, whereas the loop above
    // prepared those of the other monitors too.
    info.ReadLanDriverEntry(model, monitor, 0);
    const LanDriverEntry lan = info.LanDriver();
    const int os = RunningOsIndex();
    for (int pass = 0;; ++pass) {
        if (Cancelled()) return 0;
        if (IsDevicePresent(lan.displayName.c_str(), lan.hardwareIds.c_str(), nullptr, 1)) {
            Status(kLanDriverProgress);
            Sleep(LanDevicePause(os, pass == 0));
            return 1;
        }
        // Starts at a value other than 9, so that a detail left unset is not taken for the case
        // handled below.
        int detail = -2;
        Support().GetLastSetupError(&detail);
        // Detail 9 leads to installing the driver by call, and that result ends the step. With
        // other details the device is looked for again a second later.
        if (detail == 9) {
            LanDriverRecord record = MakeLanDriverRecord(lan);
            result = Support().InstallLanDriver(lan.displayName.c_str(), &record, lan.hardwareIds.c_str(), 1, 0);
            if (result != 1) Status(kLanDriverFailed);
            return result;
        }
        Sleep(1000);
    }
}

// `monitor` only tells whether a new port is wanted. With one, the monitors of the model are
// installed in turn until one fails.
int CIWzMain::InstallPortMonitors(int model, int monitor)
{
    SetupInformation& info = Information();
    if (monitor == -1 || info.MonitorCount(model) == 0) return 1;
    int result = 1;
    for (int m = 0; m < info.MonitorCount(model) && result == 1; ++m) {
        if (Cancelled()) return 0;
        info.ReadMonitorEntry(model, m);
        const MonitorEntry entry = info.Monitor();
        LPCWSTR name = entry.displayName.c_str();
        Status(kMonitorProgress);
        MonitorRecord record = MakeMonitorRecord(entry);
        // A 0 here comes with CancelRequested set, so RunInstall ends the run as cancelled and no
        // failure text is shown.
        if (CheckInstalledMonitor(name, record) != 1) return 0;
        Status(kMonitorProgress);
        int filesInUse = 0;
        int copied = 1;
        if (!entry.sys32Folder.path.empty() && !entry.sys32Files.empty())
            copied = CopyFileListToSystem(entry.sys32Folder.path.c_str(), SplitMultiString(entry.sys32Files.c_str()),
                                          kCopyIfTimeNewer, 1, &filesInUse);
        if (copied == 1 && !entry.wow64Folder.path.empty() && !entry.wow64Files.empty())
            copied = CopyFileListToSystemX86(entry.wow64Folder.path.c_str(), SplitMultiString(entry.wow64Files.c_str()),
                                             kCopyIfTimeNewer, 1, &filesInUse);
        if (filesInUse == 1) progressSheet_->RebootRequired = 1;
        // A monitor counts as installed only by its own install call: a restart word asked for
        // before a copy failed is no installation.
        int restart = 0;
        // A failed copy skips the install call, leaving `restart` at 0 and the result at 0.
        result = copied == 1 ? InstallMonitor(name, record, &restart) : 0;
        if (result == 1 && restart == 1) {
            progressSheet_->RebootRequired = 1;
            Status(kRestartForMonitor);
            WaitForNext(nullptr);
        }
    }
    if (result != 1) Status(kMonitorFailed);
    return result;
}

// Tries the installation, restarts the spooler if that fails, and tries once more. `*restart` is
// set again before the second call, so the first one's answer does not carry over.
int CIWzMain::InstallMonitor(LPCWSTR name, MonitorRecord& record, int* restart)
{
    *restart = 1;
    if (Support().InstallPortMonitor(name, &record, kInstallFlags, restart) == 1) return 1;
    // A monitor the spooler still holds installs once the spooler has restarted.
    Status(kRestartingSpooler);
    Sleep(1000);
    // Neither the stop nor the start is checked; the second attempt below decides.
    Support().StopServiceByName(u"spooler");
    Sleep(1000);
    Support().StartServiceByName(u"spooler");
    Sleep(1000);
    Status(kMonitorProgress);
    *restart = 1;
    if (Support().InstallPortMonitor(name, &record, kInstallFlags, restart) == 1) return 1;
    // These two say the monitor is loaded already: true only when the spooler now lists it.
    const DWORD error = GetLastError();
    // The error code was saved first, because the question to the spooler can change the thread's
    // last error.
    return (error == kMonitorStillLoaded || error == kMonitorInUse) && Support().IsPortMonitorInstalled(name, 0) == 1
               ? 1
               : 0;
}

// Decides whether an installed monitor may give way to the package's one: 1 means go on, 0 means
// that the run was cancelled.
int CIWzMain::CheckInstalledMonitor(LPCWSTR name, const MonitorRecord& record)
{
    WCHAR installed[MAX_PATH] = {};
    // With no such monitor installed there is nothing to compare.
    if (Support().QueryInstalledMonitor(name, 1, record.file, installed) != 1) return 1;
    // The folder of the dependent files is preferred for finding the new file; the monitor's own
    // folder is used when that one is null or empty.
    LPCWSTR folder = record.dependFolder != nullptr && record.dependFolder[0] != 0 ? record.dependFolder : record.folder;
    std::u16string newFile = Joined(folder != nullptr ? folder : u"", record.file != nullptr ? record.file : u"");
    // An installed monitor of the same or a newer version needs no decision. What follows deals
    // with an older one.
    if (CompareProductVersions(installed, newFile.c_str()) >= 0) return 1;
    // The old monitor is removed without a question only when this query does not report it and
    // the removal succeeds. Otherwise the person is asked.
    if (Support().QueryInstalledMonitor(name, 3, record.file, nullptr) != 1 &&
        Support().RemoveOldMonitor(name, &record, 0x30001) == 1)
        return 1;
    Choice(kOldMonitor, kAbortOldMonitor, kContinueOldMonitor);
    int choice = 0;
    WaitForNext(&choice);
    if (CancelRequested) return 0;
    // Choice 0 is treated as cancelling the whole run, not as a failure, so the flag has to be set
    // before returning.
    if (choice == 0) {
        CancelRequested = 1;
        return 0;
    }
    Status(kMonitorProgress);
    return 1;
}

// `port` goes both ways: a name already in it is kept as it is, and an empty one receives the name
// of the port added here.
int CIWzMain::PreparePort(LPCWSTR monitorName, std::u16string* port)
{
    if (!port->empty()) return 1;
    Status(kPortProgress);
    if (Cancelled()) return 0;
    WCHAR buffer[MAX_PATH] = {};
    // Written before the add, so that a run stopped while the monitor's own dialog is open still
    // leaves a trace of what was there.
    RecordPortsBeforeAdd(monitorName);
    // Success without a name counts as failure, since the printer could not be connected to such a
    // port.
    if (Support().AddPortInteractive(guide_.PageWindow(), monitorName, buffer) == 1 && buffer[0] != 0) {
        *port = buffer;
        return 1;
    }
    // No port came of the attempt, so the list must not make a later run look for one.
    ForgetAddedPort();
    Status(kPortFailed);
    return 0;
}

// Installs the driver, then adds the printer in one of two ways. Without a print processor the
// printer is added directly with attributes; with one, the processor is installed first and a data
// type it supports is chosen. The port must exist by then.
int CIWzMain::InstallDriverAndPrinter(int model, LPCWSTR printer, LPCWSTR port, LPCWSTR share, int makeDefault)
{
    if (Cancelled()) return 0;
    Information().ReadDriverEntry(model);
    const DriverEntry d = Information().Driver();
    Status(kDriverProgress);
    DriverRecord record = MakeDriverRecord(d, true);
    if (!d.langMonName.empty()) {
        // The language monitor is checked like a port monitor. Its file lies in the driver's
        // folder and it has no INF of its own, hence the null.
        MonitorRecord languageMonitor = {Folder(d.driverFolder), Text(d.langMonFile), nullptr, Folder(d.langMonFolder),
                                         d.langMonDependFiles.c_str(), 0, d.expandedFile};
        if (CheckInstalledMonitor(d.langMonName.c_str(), languageMonitor) != 1) return 0;
        Status(kDriverProgress);
    }
    int result = Support().InstallPrinterDriver(Text(d.driverName), &record, kInstallFlags, 0, 0);
    // The closing text names the step that failed: the driver (with its print processor) or the
    // printer itself.
    bool printerStep = false;
    if (result == 1 && d.processorName.empty()) {
        printerStep = true;
        Status(kPrinterProgress);
        // One of the two data attributes is set besides the others: a default printer with RAW
        // data gets 0x200 | 4 | 0x1000000 = 0x1000204. The way with a print processor names the
        // data type in its record instead.
        DWORD attributes = kProcessorAttributes | (makeDefault == 1 ? kDefaultAttribute : 0) |
                           (lstrcmpiW(d.dataType.c_str(), u"RAW") == 0 ? kRawAttribute : kOtherDataAttribute);
        result = Support().AddPrinterByDriver(printer, Text(d.driverName), port, 0, share, 0, attributes);
    } else if (result == 1) {
        PrintProcessorRecord processor = MakePrintProcessorRecord(d);
        result = Support().InstallPrintProcessor(d.processorName.c_str(), &processor, kInstallFlags, 0);
        if (result == 1) {
            // The list holds terminated strings one after another and ends with an empty one, so
            // the loops step by length plus 1: past "RAW" by 3 + 1 = 4 characters.
            std::u16string types = FetchSupportList([&](LPWSTR list, DWORD size, int* needed) {
                return Support().EnumProcessorDatatypes(list, size, needed, d.processorName.c_str(), 0);
            });
            std::u16string chosen;
            // An exact match, case aside, goes before the looser one below, wherever it stands in
            // the list.
            for (LPCWSTR type = types.c_str(); *type != 0 && chosen.empty(); type += lstrlenW(type) + 1)
                if (lstrcmpiW(type, d.dataType.c_str()) == 0) chosen = type;
            // Takes the first type that begins with the wanted one: "NT EMF" finds "NT EMF 1.008".
            // If this fails too, `chosen` stays empty and the record gets null for the data type.
            for (LPCWSTR type = types.c_str(); *type != 0 && chosen.empty(); type += lstrlenW(type) + 1)
                if (_wcsnicmp(type, d.dataType.c_str(), d.dataType.size()) == 0) chosen = type;
            printerStep = true;
            Status(kPrinterProgress);
            PrinterRecord printerRecord = {Text(d.driverName), port, share, nullptr, nullptr, d.processorName.c_str(),
                                           Text(chosen), nullptr, nullptr};
            result = Support().AddPrinterWithProcessor(printer, &printerRecord, 0,
                                                       makeDefault == 1 ? kProcessorAttributes | kDefaultAttribute
                                                                        : kProcessorAttributes);
        }
    }
    // A failed print processor is reported as a driver failure, because printerStep becomes true
    // only just before the printer is added.
    if (result != 1) Status(printerStep ? kPrinterFailed : kDriverFailed);
    return result == 1 ? 1 : 0;
}

// Installs the model's driver for another system. The shared information is switched to that
// system for the purpose and switched back before returning.
int CIWzMain::InstallShareDriver(int model, int version, int is64)
{
    if (Cancelled()) return 0;
    const int index = Information().GetShareOsIndex(version, model, is64);
    // A share version that names no known system has nothing to install: reading on would
    // install this system's driver as another system's.
    if (index == 0) return 0;
    int result = 0;
    const int other = LoadForOtherSystem(index, model);
    if (other >= 0) {
        Status(kShareDriverProgress);
        if (Information().ReadDriverEntry(other) == 1) {
            // False leaves out the fields that describe the driver on the running system, such as
            // its INF and language monitor.
            DriverRecord record = MakeDriverRecord(Information().Driver(), false);
            // The last argument carries the system in the same form that Load takes, the index in
            // bits 8 to 15. The call for the local driver passes 0 there.
            result = Support().InstallPrinterDriver(Text(Information().Driver().driverName), &record, kInstallFlags, 0,
                                                    index << 8);
        }
    }
    // Runs on failure too, because a load that found no model has already replaced the
    // information, and the next share driver starts from the running system's model index.
    ReloadForRunningSystem();
    return result == 1 ? 1 : 0;
}

// Hands over both closing texts, the cancelled and the complete one, so RunInstall can use the
// same call for either ending.
int CIWzMain::FinishInstall() { return FinishRun(kCanceled, kComplete); }
