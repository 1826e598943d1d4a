#include "install.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "job.h"
#include "portmon.h"
#include "process.h"
#include "qvplat/sysroot.h"
#include "winreg.h"
#include "winspool.h"
#include "winsvc.h"
#include "qvutf16.h"

namespace qvprint {

namespace {

std::string Failure(const std::string& step, DWORD error)
{
    return step + " failed (error " + std::to_string(error) + ")";
}

// The units the emulated printer reports: turnover, both IC encoders, the ISO magnetic encoder
// and the laminator.
void DefaultUnits(PortProperty& property)
{
    const BYTE units[8] = {1, 0, 1, 1, 1, 0, 0, 1};
    std::memcpy(property.units, units, sizeof units);
}

// One configuration command to the port's monitor with the port's record: the printer's fitted
// units and, on TCP/IP, its address.
bool SendPortRecord(const Installation& installation, LPCWSTR command, std::string& error)
{
    PortConfigRecord record = {};
    const std::u16string port = PortName(installation);
    std::memcpy(record.portName, port.c_str(), (port.size() + 1) * sizeof(WCHAR));
    record.version = 1;
    record.signature = PORT_SIGNATURE;
    record.size = sizeof(record);
    record.property.portType = PM_PORT_PRINTER;
    DefaultUnits(record.property);
    if (installation.network) {
        std::memcpy(record.property.printerAddress, installation.address, 16);
        record.property.ipv4v6 = installation.ipv6 ? 1 : 0;
    }
    std::u16string object =
        std::u16string(u",XcvMonitor ") + (installation.network ? kNetworkMonitor : kUsbMonitor);
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    if (!OpenPrinterW(object.data(), &xcv, &defaults)) {
        error = Failure("opening the port monitor of " + qv::Utf8FromUtf16(port), GetLastError());
        return false;
    }
    DWORD needed = 0, status = 0;
    const BOOL sent =
        XcvDataW(xcv, command, reinterpret_cast<PBYTE>(&record), sizeof record, nullptr, 0, &needed, &status);
    ClosePrinter(xcv);
    if (!sent || status != ERROR_SUCCESS) {
        error = Failure(qv::Utf8FromUtf16(command) + " of " + qv::Utf8FromUtf16(port), sent ? status : GetLastError());
        return false;
    }
    return true;
}

}  // namespace

bool ConfigurePort(const Installation& installation, std::string& error)
{
    return SendPortRecord(installation, u"ConfigPort", error);
}

namespace {

bool PortExists(const std::u16string& port)
{
    DWORD needed = 0, count = 0;
    EnumPortsW(nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed + sizeof(PORT_INFO_1W));
    if (!EnumPortsW(nullptr, 1, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count)) return false;
    const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (ports[i].pName != nullptr && port == ports[i].pName) return true;
    return false;
}

// The monitor service a stopped install left behind: the wizard's "-install" registered it, and
// the printer was never added. The next install's "-install" refuses a service that exists, and
// the wizard waits in vain for it to run: it is stopped and removed first, when its program is
// the package's own.
void RemoveLeftMonitorService()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\QV-4100UPMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    WCHAR text[1024] = {};
    DWORD size = sizeof text - sizeof(WCHAR), type = 0;
    const bool read =
        RegQueryValueExW(key, u"ImagePath", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    std::string image = read ? qv::Utf8FromUtf16(text) : std::string();
    std::transform(image.begin(), image.end(), image.begin(), [](unsigned char c) { return std::toupper(c); });
    if (image.find("\\ZNT25PM_SV.EXE") == std::string::npos) return;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, u"QV-4100UPMM", SERVICE_ALL_ACCESS) : nullptr;
    if (service != nullptr) {
        SERVICE_STATUS status = {};
        if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
                   std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        DeleteService(service);
        CloseServiceHandle(service);
    }
    if (manager != nullptr) CloseServiceHandle(manager);
}

// One wizard run that must end with `expected`.
bool RunWizardTo(const std::string& disk, int mode, const std::string& answers, const char16_t* expected,
                 std::string& error)
{
    std::u16string outcome;
    if (!RunSetupWizard(disk, mode, answers, outcome, error)) return false;
    if (outcome == expected) return true;
    error = std::string("the ") + (mode > 0 ? "install" : "uninstall") + " wizard ended with: " + qv::Utf8FromUtf16(outcome);
    for (size_t at = error.find('\n'); at != std::string::npos; at = error.find('\n', at)) error.replace(at, 1, " ");
    return false;
}

}  // namespace

std::u16string PortName(const Installation& installation)
{
    if (!installation.installedPort.empty()) return installation.installedPort;
    return installation.network ? u"NET001" : u"USB001";
}

namespace {

constexpr char16_t kMonitorsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";

bool KeyExists(const std::u16string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

}  // namespace

std::u16string PortMonitor(const std::u16string& port)
{
    DWORD needed = 0, count = 0;
    EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed + sizeof(PORT_INFO_2W));
    if (EnumPortsW(nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count)) {
        const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            if (ports[i].pPortName != nullptr && port == ports[i].pPortName && ports[i].pMonitorName != nullptr)
                return ports[i].pMonitorName;
    }
    // A monitor of the package that the spooler could not load lists no port, yet its ports stay
    // under its key: the port is still its own, and the run names what keeps it from loading.
    for (const char16_t* monitor : {kUsbMonitor, kNetworkMonitor})
        if (KeyExists(kMonitorsKey + std::u16string(monitor) + u"\\Ports\\" + port)) return monitor;
    return {};
}

namespace {

// Whether the module at `path` is whole, read as a file without running any of it.
bool ModuleWhole(const std::u16string& path, std::string& error)
{
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        error = Failure("loading the installed module " + qv::Utf8FromUtf16(path), GetLastError());
        return false;
    }
    FreeLibrary(module);
    return true;
}

// The first library the setup disk puts into `systemFolder` beside the port monitors that is
// missing there or not whole, named in `error`: a monitor whose own file is whole fails to load
// for a library it brings, and the spooler's refusal alone would name the monitor.
bool DamagedMonitorLibrary(const std::u16string& systemFolder, std::string& error)
{
    const std::string disk = SetupDiskFolder(ProgramFolder());
    for (const char* folder : {"/Driver/x64/Monitor", "/Driver/x64/System"}) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(disk + folder, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.size() < 4 || !qv::EqualsNoCase(qv::Utf16FromUtf8(name.substr(name.size() - 4)), u".dll"))
                continue;
            const std::u16string path = systemFolder + u"\\" + qv::Utf16FromUtf8(name);
            if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
                error = "the installed module " + qv::Utf8FromUtf16(path) + " is missing";
                return true;
            }
            if (!ModuleWhole(path, error)) return true;
        }
    }
    return false;
}

}  // namespace

bool InstalledModules(const std::u16string& printer, const std::u16string& port, std::u16string& driverPath,
                      std::string& error)
{
    HANDLE handle = nullptr;
    std::u16string name = printer;
    if (!OpenPrinterW(name.data(), &handle, nullptr)) {
        error = Failure("opening the printer " + qv::Utf8FromUtf16(printer), GetLastError());
        return false;
    }
    DWORD needed = 0;
    GetPrinterDriverW(handle, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + sizeof(DRIVER_INFO_3W));
    const BOOL read = GetPrinterDriverW(handle, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed);
    const DWORD readError = GetLastError();
    ClosePrinter(handle);
    const auto* driver = reinterpret_cast<const DRIVER_INFO_3W*>(buffer.data());
    if (!read || driver->pDriverPath == nullptr) {
        error = Failure("reading the driver of " + qv::Utf8FromUtf16(printer), readError);
        return false;
    }
    driverPath = driver->pDriverPath;
    if (!ModuleWhole(driverPath, error)) return false;

    // The spooler loads a monitor from the system folder, whatever folder the program runs from.
    const std::u16string monitor = PortMonitor(port);
    HKEY key = nullptr;
    WCHAR file[MAX_PATH] = {};
    DWORD size = sizeof file - sizeof(WCHAR), type = 0;
    const bool named = RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kMonitorsKey + monitor).c_str(), 0, KEY_READ, &key) ==
                           ERROR_SUCCESS &&
                       RegQueryValueExW(key, u"Driver", nullptr, &type, reinterpret_cast<LPBYTE>(file), &size) == ERROR_SUCCESS;
    if (key != nullptr) RegCloseKey(key);
    if (!named || file[0] == 0) {
        error = "the port monitor " + qv::Utf8FromUtf16(monitor) + " of port " + qv::Utf8FromUtf16(port) +
                " names no module";
        return false;
    }
    std::u16string path = file;
    if (path.find_first_of(u"\\/") == std::u16string::npos) {
        WCHAR system[MAX_PATH] = {};
        const UINT length = GetSystemDirectoryW(system, MAX_PATH);
        path = (length == 0 || length >= MAX_PATH ? u"C:\\Windows\\System32" : std::u16string(system)) + u"\\" + path;
    }
    if (!ModuleWhole(path, error)) return false;
    // A whole file may still be no monitor the spooler takes (another module under its name):
    // the job would find no monitor for its port.
    std::u16string object = u",XcvMonitor " + monitor;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ENUMERATE};
    HANDLE xcv = nullptr;
    if (!OpenPrinterW(object.data(), &xcv, &defaults)) {
        if (DamagedMonitorLibrary(path.substr(0, path.rfind(u'\\')), error)) return false;
        error = "the spooler does not load the installed module " + qv::Utf8FromUtf16(path) + " as the port monitor " +
                qv::Utf8FromUtf16(monitor);
        return false;
    }
    ClosePrinter(xcv);
    return true;
}

bool PortAddress(const std::u16string& port, Installation& installation, std::string& error)
{
    std::u16string object = u",XcvPort " + port;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    if (!OpenPrinterW(object.data(), &xcv, &defaults)) {
        error = Failure("opening the port " + qv::Utf8FromUtf16(port), GetLastError());
        return false;
    }
    PortConfigRecord record = {};
    DWORD needed = 0, status = 0;
    const BOOL read = XcvDataW(xcv, u"GetConfigInfo", nullptr, 0, reinterpret_cast<PBYTE>(&record), sizeof record,
                               &needed, &status);
    ClosePrinter(xcv);
    if (!read || status != ERROR_SUCCESS) {
        error = Failure("reading the configuration of " + qv::Utf8FromUtf16(port), read ? status : GetLastError());
        return false;
    }
    std::memcpy(installation.address, record.property.printerAddress, 16);
    installation.ipv6 = record.property.ipv4v6 != 0;
    // An index beyond the bus (a port set to no printer yet) reaches no printer, wherever the run's is.
    installation.usbDevice = record.property.usbTarget <= 9 ? record.property.usbTarget : 0;
    return true;
}

std::u16string PrinterPort(const std::u16string& printer)
{
    std::u16string name = printer, port;
    HANDLE handle = nullptr;
    if (!OpenPrinterW(name.data(), &handle, nullptr)) return port;
    DWORD needed = 0;
    GetPrinterW(handle, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed != 0 && GetPrinterW(handle, 2, buffer.data(), needed, &needed)) {
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        if (info->pPortName != nullptr) port = info->pPortName;
    }
    ClosePrinter(handle);
    return port;
}


std::string SetupDiskFolder(const std::string& binFolder)
{
    return (std::filesystem::path(binFolder) / ".." / "disk").lexically_normal().string();
}

std::string InstallAnswers(const std::u16string& printer, const std::u16string& monitor)
{
    return "install printer=" + qv::Utf8FromUtf16(printer) + "|share=|monitor=" + qv::Utf8FromUtf16(monitor);
}

std::string UninstallAnswers(const std::u16string& model) { return "uninstall model=" + qv::Utf8FromUtf16(model); }

SetupAnswers::SetupAnswers(const std::string& folder, const std::vector<std::string>& runs)
    : answers_(folder + "/answers.txt"), log_(folder + "/outcomes.log")
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::filesystem::remove(log_, ignored);
    std::ofstream file(answers_, std::ios::binary | std::ios::trunc);
    for (const std::string& run : runs) file << run << '\n';
    setenv("QV_SETUPHOST_ANSWERS", qv::Utf8FromUtf16(qvplat::WindowsPath(answers_)).c_str(), 1);
    setenv("QV_SETUPHOST_LOG", qv::Utf8FromUtf16(qvplat::WindowsPath(log_)).c_str(), 1);
}

SetupAnswers::~SetupAnswers()
{
    unsetenv("QV_SETUPHOST_ANSWERS");
    unsetenv("QV_SETUPHOST_LOG");
}

std::vector<std::u16string> SetupAnswers::Outcomes() const
{
    std::vector<std::u16string> outcomes;
    std::ifstream file(log_, std::ios::binary);
    for (std::string line; std::getline(file, line);) {
        for (size_t at = line.find("\\n"); at != std::string::npos; at = line.find("\\n", at + 1)) line.replace(at, 2, "\n");
        outcomes.push_back(qv::Utf16FromUtf8(line));
    }
    return outcomes;
}

bool RunSetupWizard(const std::string& diskFolder, int mode, const std::string& answers, std::u16string& outcome,
                    std::string& error)
{
    const std::string folder = qvplat::SysRoot() + "/setup-answers";
    SetupAnswers scripted(folder, {answers});
    const std::string wizard = qv::Utf8FromUtf16(qvplat::WindowsPath(diskFolder + "/Driver/QVSetupW.dll"));
    // The host's own report line goes to a file beside the answers, not to the caller's output. The
    // disk's programs find the platform library beside this program, as the system's own.
    const char* libraries = std::getenv("LD_LIBRARY_PATH");
    const std::string path = ProgramFolder() + (libraries != nullptr && *libraries != 0 ? std::string(":") + libraries : "");
    const int status = RunProgram({diskFolder + "/Driver/QvSetupHost.exe", wizard, std::to_string(mode)},
                                  folder + "/host.out", {"QV_HEADLESS=1", "LD_LIBRARY_PATH=" + path});
    const std::vector<std::u16string> outcomes = scripted.Outcomes();
    if (status < 0 || outcomes.empty()) {
        error = "the setup host " + diskFolder + "/Driver/QvSetupHost.exe did not run the wizard";
        // Its own word on why, when it said one.
        std::ifstream said(folder + "/host.out");
        std::string line, last;
        while (std::getline(said, line))
            if (!line.empty()) last = line;
        if (!last.empty()) error += ": " + last;
        return false;
    }
    const std::u16string& line = outcomes.back();
    outcome = line.substr(line.find(u' ') + 1);
    // A run that ended short on a file of the root's bookkeeping that cannot be used names it,
    // as the host said it.
    if (outcome != kInstallComplete && outcome != kUninstallComplete) {
        std::ifstream said(folder + "/host.out");
        for (std::string text; std::getline(said, text);)
            if (text.rfind("UNUSABLE ", 0) == 0) {
                const std::string ended = qv::Utf8FromUtf16(outcome);
                error = "the wizard ended with: " + ended.substr(0, ended.find('\n')) + " " + text.substr(9);
                return false;
            }
    }
    return true;
}

bool InstallPackage(const std::string& binFolder, Installation& installation, std::string& error)
{
    const std::u16string installed = PrinterPort(installation.printer);
    if (!installed.empty()) {
        // Installed before this run: printed to as it stands, on its own port.
        const std::u16string monitor = PortMonitor(installed);
        if (monitor != kUsbMonitor && monitor != kNetworkMonitor) {
            error = "the installed printer's port " + qv::Utf8FromUtf16(installed) + " is not a port of the " +
                    qv::Utf8FromUtf16(kModelName) + " monitors";
            return false;
        }
        installation.installedPort = installed;
        installation.network = monitor == kNetworkMonitor;
        return true;
    }
    // On a disk without room for the package the setup host fails only after its own waits.
    if (DiskFull(qvplat::SysRoot(), kRoomForSetUp)) {
        error = "no room for the package (" + std::to_string(kRoomForSetUp >> 20) + " MB)";
        return false;
    }
    RemoveLeftMonitorService();
    const std::u16string port = PortName(installation);
    // The port the administrator names in the monitor's add-port dialog.
    setenv("QV_SETUPSUPPORT_PORT", qv::Utf8FromUtf16(port).c_str(), 1);
    const bool done = RunWizardTo(SetupDiskFolder(binFolder), 1,
                                  InstallAnswers(kPrinterName, installation.network ? kNetworkMonitor : kUsbMonitor),
                                  kInstallComplete, error);
    unsetenv("QV_SETUPSUPPORT_PORT");
    if (!done) return false;
    if (!PortExists(port) && !SendPortRecord(installation, u"AddPort", error)) return false;
    if (!ConfigurePort(installation, error)) return false;
    if (RunProgram({binFolder + "/qv-lockkey", "--install", binFolder + "/lockkey.hex"}) != 0) {
        error = "storing the security-lock key failed";
        return false;
    }
    return true;
}

}  // namespace qvprint
