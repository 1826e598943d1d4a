#include "service.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "qvplat/sysroot.h"
#include "qvutf16.h"
#include "winreg.h"
#include "winsvc.h"

namespace qvprint {

namespace {

constexpr char16_t kServiceName[] = u"QV-4100UPMM";
constexpr char16_t kServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\QV-4100UPMM";

// Real time: starting or ending a process takes well under a second even on a loaded machine.
constexpr std::chrono::seconds kStateLimit(30);
// Real time: the service drops the name of a server that ended without letting it go a second
// after it finds the server's pipe gone.
constexpr std::chrono::seconds kGoneServerLimit(5);

// The state the service reached: `state`, or the one it stood in at the limit. A service asked
// for another state that reads stopped has ended (the manager marks a start pending before its
// start returns), so it is not waited for further: a program that dies as it starts is told at
// once.
DWORD WaitForState(SC_HANDLE service, DWORD state)
{
    const auto giveUp = std::chrono::steady_clock::now() + kStateLimit;
    SERVICE_STATUS status = {};
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != state &&
           status.dwCurrentState != SERVICE_STOPPED && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status.dwCurrentState;
}

std::string Failure(const std::string& step)
{
    return "the monitor service " + step + " (error " + std::to_string(GetLastError()) + ")";
}

// The keys the service program makes for its message servers, outermost first.
const char16_t* const kServerKeys[] = {u"SOFTWARE", u"SOFTWARE\\Varnel Systems", u"SOFTWARE\\Varnel Systems\\QV-4100UPMM",
                                       u"SOFTWARE\\Varnel Systems\\QV-4100UPMM\\Servers"};

bool KeyExists(const char16_t* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Removes a key the run made, when it holds nothing (a server still registered keeps it).
void RemoveIfEmpty(const char16_t* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD subKeys = 0, values = 0;
    const bool empty = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                        nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       subKeys == 0 && values == 0;
    RegCloseKey(key);
    if (empty) RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
}

// The service keeps its table of registered servers in the registry as it changes: each name
// with its user and pipe ("user<TAB>pipe").
LONG ReadServerEntry(const std::u16string& name, std::u16string& entry)
{
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServerKeys[std::size(kServerKeys) - 1], 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
    WCHAR value[600] = {};
    DWORD size = sizeof value - sizeof(WCHAR), type = 0;
    const LONG read = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS) return read;
    if (type != REG_SZ) return ERROR_INVALID_DATA;
    entry = value;
    return ERROR_SUCCESS;
}

// A message server the run registered, in qvprint's part of the root: "name<TAB>entry".
std::string RunServerFile(const std::u16string& name)
{
    return qvplat::SysRootFile(".qv/qvprint-server-" + qv::Utf8FromUtf16(name));
}

std::string RunServerLine(const std::u16string& name, const std::u16string& entry)
{
    return qv::Utf8FromUtf16(name) + "\t" + qv::Utf8FromUtf16(entry);
}

std::string ReadRunServer(const std::u16string& name)
{
    std::ifstream file(RunServerFile(name), std::ios::binary);
    std::string line;
    std::getline(file, line);
    return line;
}

std::u16string ServiceImage()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    WCHAR text[1024] = {};
    DWORD size = sizeof text - sizeof(WCHAR), type = 0;
    const bool read =
        RegQueryValueExW(key, u"ImagePath", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return read ? std::u16string(text) : std::u16string();
}

}  // namespace

bool MonitorService::Start(const std::string& binFolder, std::string& error)
{
    for (size_t i = 0; i < std::size(kServerKeys); ++i) keysBefore_[i] = KeyExists(kServerKeys[i]);
    keysKnown_ = true;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        error = Failure("manager could not be opened");
        return false;
    }
    SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (service != nullptr && ServiceImage().find(qvplat::WindowsPath(binFolder + "/ZNT25PM_SV.EXE")) != std::u16string::npos) {
        // Registered by an earlier qvprint that ran its service from here: no installation put it
        // there, and it would outlive the package.
        SERVICE_STATUS status = {};
        if (ControlService(service, SERVICE_CONTROL_STOP, &status)) WaitForState(service, SERVICE_STOPPED);
        DeleteService(service);
        CloseServiceHandle(service);
        service = nullptr;
    }
    if (service == nullptr) {
        CloseServiceHandle(manager);
        return StartOwnProgram(binFolder, error);
    }
    bool running = false;
    SERVICE_STATUS status = {};
    if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING) {
        running = true;
    } else if (!StartServiceW(service, 0, nullptr)) {
        error = Failure("installed on the system could not be started");
    } else {
        startedInstalled_ = true;
        const DWORD reached = WaitForState(service, SERVICE_RUNNING);
        running = reached == SERVICE_RUNNING;
        if (reached == SERVICE_STOPPED)
            error = "the monitor service installed on the system stopped as it started";
        else if (!running)
            error = "the monitor service installed on the system did not start";
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    kind_ = Kind::Installed;
    return running;
}

bool MonitorService::StartOwnProgram(const std::string& binFolder, std::string& error)
{
    auto line = [this](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (text.rfind("SERVICE-READY", 0) == 0) ready_ = true;
        changed_.notify_all();
    };
    auto end = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    };
    // The service's own account, as the service manager would run it.
    if (!program_.Start({binFolder + "/ZNT25PM_SV"}, line, end, {"QV_USER=SYSTEM"})) {
        error = "the monitor service " + binFolder + "/ZNT25PM_SV could not be started";
        return false;
    }
    kind_ = Kind::OwnProgram;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kStateLimit, [this] { return ready_ || ended_; });
    const bool served = ready_;
    lock.unlock();
    if (!served) {
        program_.Stop();
        error = "the monitor service did not start";
    }
    return served;
}

void MonitorService::Stop()
{
    if (kind_ == Kind::OwnProgram && program_.Running()) program_.Stop();
    if (kind_ == Kind::Installed && startedInstalled_) {
        startedInstalled_ = false;
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS) : nullptr;
        if (service != nullptr) {
            SERVICE_STATUS status = {};
            if (ControlService(service, SERVICE_CONTROL_STOP, &status)) WaitForState(service, SERVICE_STOPPED);
            CloseServiceHandle(service);
        }
        if (manager != nullptr) CloseServiceHandle(manager);
    }
    // The keys the service made for the run's message server (gone again by now) are the run's,
    // not the machine's.
    if (keysKnown_)
        for (size_t i = std::size(kServerKeys); i-- > 0;)
            if (!keysBefore_[i]) RemoveIfEmpty(kServerKeys[i]);
    keysKnown_ = false;
}

MonitorService::ServerHolder MonitorService::Holder(const std::u16string& name)
{
    // A server that has ended keeps its name until the service finds it gone.
    const auto giveUp = std::chrono::steady_clock::now() + kGoneServerLimit;
    ServerHolder holder = HolderNow(name);
    while (holder.state == ServerHolder::Gone && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        holder = HolderNow(name);
    }
    return holder;
}

MonitorService::ServerHolder MonitorService::HolderNow(const std::u16string& name)
{
    ServerHolder holder;
    std::u16string text;
    const LONG read = ReadServerEntry(name, text);
    if (read == ERROR_FILE_NOT_FOUND) return holder;
    // An entry that cannot be read is still someone's.
    holder.state = ServerHolder::Gone;
    if (read != ERROR_SUCCESS) return holder;
    const size_t tab = text.find(u'\t');
    holder.user = text.substr(0, tab);
    if (tab == std::u16string::npos) return holder;
    holder.own = OwnEntry(text);
    const std::u16string pipe = u"\\\\.\\pipe\\" + text.substr(tab + 1);
    // A pipe whose every instance is busy serves all the same.
    if (WaitNamedPipeW(pipe.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT || GetLastError() == ERROR_PIPE_BUSY) {
        holder.state = ServerHolder::Serving;
    } else if (ReadRunServer(name) == RunServerLine(name, text)) {
        // The root is this run's alone: the run that registered it is gone, and nobody has
        // registered the name since.
        holder = ServerHolder();
    }
    return holder;
}

bool MonitorService::OwnEntry(const std::u16string& entry)
{
    // The service names each server's pipe after the process that registered it.
    const std::u16string mark = u".";
    const std::u16string pid = qv::Utf16FromUtf8(std::to_string(GetCurrentProcessId()));
    const size_t tab = entry.find(u'\t');
    if (tab == std::u16string::npos) return false;
    const std::u16string pipe = entry.substr(tab + 1);
    const size_t dot = pipe.find(mark);
    return dot != std::u16string::npos && pipe.compare(dot + 1, pid.size() + 1, pid + mark) == 0;
}

void MonitorService::RunServerRegistered(const std::u16string& name)
{
    std::u16string entry;
    // A per-user process that took the name over at once holds it now: not the run's to keep.
    if (ReadServerEntry(name, entry) != ERROR_SUCCESS || !OwnEntry(entry)) return;
    std::ofstream(RunServerFile(name), std::ios::binary | std::ios::trunc) << RunServerLine(name, entry);
}

void MonitorService::RunServerDropped(const std::u16string& name)
{
    std::error_code ignored;
    std::filesystem::remove(RunServerFile(name), ignored);
}

}  // namespace qvprint
