// The service control manager model. Configurations live where Windows keeps them, in the
// registry; the state of a running service is a small status file of the root that the service
// process writes through SetServiceStatus; controls reach it through a control file that its
// dispatcher watches. Every request is one line of "<root>/.qv/scm.log".
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "qvplat/boundary.h"
#include "qvplat/handles.h"
#include "qvplat/process.h"
#include "qvplat/registry.h"
#include "qvplat/rootlog.h"
#include "qvplat/services.h"
#include "qvplat/sysroot.h"
#include "qvplat/text.h"
#include "qvutf16.h"
#include "qvwait.h"

namespace qvplat {
namespace {

constexpr WCHAR kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";
constexpr DWORD kStartWaitHint = 2000;
constexpr DWORD kControlPoll = 50;

struct StatusRecord {
    SERVICE_STATUS status;
    uint32_t pid;
};

class ScObject final : public KernelObject {
public:
    bool manager = false;
    std::u16string name;
    bool deleted = false;
};

void Log(const std::string& line)
{
    const std::string path = SysRootFile(".qv/scm.log");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    flock(fd, LOCK_EX);
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

std::string Narrow(LPCWSTR text) { return text != nullptr ? qv::Utf8FromUtf16(text) : std::string("(null)"); }

std::string LowerNarrow(const std::u16string& name)
{
    std::u16string lower = name;
    for (WCHAR& c : lower) c = LowerChar(c);
    return qv::Utf8FromUtf16(lower);
}

std::string StatusPath(const std::u16string& name) { return SysRootFile(".qv/services/" + LowerNarrow(name) + ".status"); }
std::string ControlPath(const std::u16string& name) { return SysRootFile(".qv/services/" + LowerNarrow(name) + ".control"); }

// Serialises the writers of one service's status: the manager's start record must land before
// anything the started service reports.
class StatusLock {
public:
    explicit StatusLock(const std::u16string& name)
        : fd_(open(SysRootFile(".qv/services/" + LowerNarrow(name) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                   0600))
    {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
        else qvplat::NoteUnusableRootFile(SysRootFile(".qv/services/" + LowerNarrow(name) + ".lock"), errno);
    }
    ~StatusLock()
    {
        if (fd_ >= 0) close(fd_);
    }
    StatusLock(const StatusLock&) = delete;
    StatusLock& operator=(const StatusLock&) = delete;

private:
    int fd_;
};

bool WriteAtomically(const std::string& path, const void* data, size_t size)
{
    const std::string temporary = path + ".new." + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    const bool written = fwrite(data, 1, size, file) == size;
    fclose(file);
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (written) {
        qvplat::NoteUnusableRootFile(path, errno);
        unlink(temporary.c_str());
    }
    return false;
}

// The status file is the manager's own record, begun again at each start: a folder in its place
// is kept aside for a person to look at ("<name>.status.damaged.<n>") and said once. False (and
// the file named) where the place cannot be cleared.
bool ClearStatusPlace(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
    for (int n = 1; n < 1000; ++n) {
        const std::string kept = path + ".damaged." + std::to_string(n);
        if (qvplat::KeepAside(path, kept)) {
            qvplat::NoteRepair("The service status " + path + " was a folder: it is kept as " + kept +
                               " and the service's state begun again.");
            return true;
        }
        if (errno != EEXIST) break;
    }
    qvplat::NoteUnusableRootFile(path, EISDIR);
    return false;
}

std::atomic<ServiceStatusHook> gStatusHook{nullptr};

StatusRecord ReadRecordedStatus(const std::u16string& name);

// The service's state as the model reports it.
StatusRecord ReadStatus(const std::u16string& name)
{
    StatusRecord record = ReadRecordedStatus(name);
    if (ServiceStatusHook hook = gStatusHook.load()) hook(name, record.status);
    return record;
}

// Services of Windows itself that the model keeps without a configuration or a process: the
// print spooler, which this platform runs inside every process that prints. Each runs from the
// start of a root; a stop or a start takes effect at once and lasts for the root.
bool IsBuiltIn(const std::u16string& name) { return qv::EqualsNoCase(name, u"Spooler"); }

bool WriteBuiltInState(const std::u16string& name, DWORD state)
{
    StatusRecord record = {};
    record.status = {SERVICE_WIN32_SHARE_PROCESS, state, state == SERVICE_RUNNING ? DWORD(SERVICE_ACCEPT_STOP) : 0, 0, 0, 0, 0};
    StatusLock lock(name);
    return WriteAtomically(StatusPath(name), &record, sizeof(record));
}

// The service's state; one whose process is gone counts as stopped.
StatusRecord ReadRecordedStatus(const std::u16string& name)
{
    StatusRecord record = {};
    const bool builtIn = IsBuiltIn(name);
    record.status.dwServiceType = builtIn ? SERVICE_WIN32_SHARE_PROCESS : SERVICE_WIN32_OWN_PROCESS;
    record.status.dwCurrentState = builtIn ? SERVICE_RUNNING : SERVICE_STOPPED;
    if (builtIn) record.status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    FILE* file = fopen(StatusPath(name).c_str(), "rb");
    if (file == nullptr) return record;
    StatusRecord read = {};
    if (fread(&read, 1, sizeof(read), file) == sizeof(read)) record = read;
    fclose(file);
    if (!builtIn && record.status.dwCurrentState != SERVICE_STOPPED && !HostProcessAlive(record.pid)) {
        record.status.dwCurrentState = SERVICE_STOPPED;
        record.status.dwCheckPoint = 0;
        record.status.dwWaitHint = 0;
    }
    return record;
}

HKEY OpenServiceKey(const std::u16string& name, REGSAM access)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kServicesKey + name).c_str(), 0, access, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

bool DeletePending(HKEY key)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    return RegQueryValueExW(key, u"DeleteFlag", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) ==
               ERROR_SUCCESS &&
           value != 0;
}

void SetString(HKEY key, LPCWSTR name, LPCWSTR value, DWORD type = REG_SZ)
{
    if (value == nullptr) return;
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>((qv_wcslen(value) + 1) * sizeof(WCHAR)));
}

void SetDword(HKEY key, LPCWSTR name, DWORD value)
{
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

std::shared_ptr<ScObject> Service(SC_HANDLE handle)
{
    auto object = LookupHandleAs<ScObject>(reinterpret_cast<HANDLE>(handle));
    if (object && object->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

// Looks a service handle up and records the request made through it.
std::shared_ptr<ScObject> LoggedService(SC_HANDLE handle, const std::string& request, const std::string& detail)
{
    auto object = Service(handle);
    Log(request + " name=" + (object ? qv::Utf8FromUtf16(object->name) : "?") + detail);
    return object;
}

SC_HANDLE NewScHandle(bool manager, const std::u16string& name)
{
    auto object = std::make_shared<ScObject>();
    object->manager = manager;
    object->name = name;
    return reinterpret_cast<SC_HANDLE>(NewHandle(object));
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The service side of this process.
struct ServiceSide {
    std::u16string name;
    std::atomic<LPHANDLER_FUNCTION_EX> handler{nullptr};  // set by the service's main thread
    LPVOID context = nullptr;
    std::atomic<bool> mainEnded{false};
};

ServiceSide& Side()
{
    static auto* side = new ServiceSide;
    return *side;
}

}  // namespace

void SetServiceStatusHook(ServiceStatusHook hook) { gStatusHook = hook; }

}  // namespace qvplat

using namespace qvplat;

QVAPI SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access)
try {
    Log("OpenSCManagerW machine=" + Narrow(machine) + " database=" + Narrow(database) +
        " access=" + std::to_string(access));
    if (machine != nullptr && machine[0] != 0) {
        SetLastError(ERROR_ACCESS_DENIED);  // the model manages this computer only
        return nullptr;
    }
    return NewScHandle(true, u"");
} catch (...) {
    return qvplat::Failed(static_cast<SC_HANDLE>(nullptr));
}

QVAPI SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR displayName, DWORD /*access*/, DWORD type,
                               DWORD start, DWORD errorControl, LPCWSTR imagePath, LPCWSTR /*loadOrderGroup*/,
                               LPDWORD /*tagId*/, LPCWSTR /*dependencies*/, LPCWSTR account, LPCWSTR password)
try {
    Log("CreateServiceW name=" + Narrow(name) + " display=" + Narrow(displayName) + " type=" + std::to_string(type) +
        " start=" + std::to_string(start) + " error=" + std::to_string(errorControl) + " image=" + Narrow(imagePath) +
        " account=" + Narrow(account) + " password=" + (password != nullptr && password[0] != 0 ? "(set)" : "(none)"));
    auto object = LookupHandleAs<ScObject>(reinterpret_cast<HANDLE>(manager));
    if (!object || !object->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (name == nullptr || name[0] == 0 || imagePath == nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (IsBuiltIn(name)) {
        SetLastError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    if (HKEY existing = OpenServiceKey(name, KEY_READ)) {
        const bool pending = DeletePending(existing);
        // A key without its program is a record whose creator ended while writing it: Windows'
        // database never shows one, so it is written anew rather than refusing every later install.
        const bool whole = RegQueryValueExW(existing, u"ImagePath", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(existing);
        if (pending || whole) {
            SetLastError(pending ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
            return nullptr;
        }
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kServicesKey) + name).c_str());
    }
    // The record is one change, as the service control manager writes it whole for a caller
    // killed meanwhile.
    qvplat::RegistryBatch batch;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kServicesKey) + name).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    // The program first: a record cut short after it (by a platform that wrote it value by value)
    // still names whose service it is.
    SetString(key, u"ImagePath", imagePath, REG_EXPAND_SZ);
    SetDword(key, u"Type", type);
    SetDword(key, u"Start", start);
    SetDword(key, u"ErrorControl", errorControl);
    SetString(key, u"DisplayName", displayName);
    SetString(key, u"ObjectName", account != nullptr ? account : u"LocalSystem");
    RegCloseKey(key);
    if (const LSTATUS kept = batch.Keep(); kept != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(kept));
        return nullptr;
    }
    unlink(StatusPath(name).c_str());
    return NewScHandle(false, name);
} catch (...) {
    return qvplat::Failed(static_cast<SC_HANDLE>(nullptr));
}

QVAPI SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access)
try {
    Log("OpenServiceW name=" + Narrow(name) + " access=" + std::to_string(access));
    auto object = LookupHandleAs<ScObject>(reinterpret_cast<HANDLE>(manager));
    if (!object || !object->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (name != nullptr && IsBuiltIn(name)) return NewScHandle(false, name);
    HKEY key = name != nullptr ? OpenServiceKey(name, KEY_READ) : nullptr;
    if (key == nullptr) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    RegCloseKey(key);
    return NewScHandle(false, name);
} catch (...) {
    return qvplat::Failed(static_cast<SC_HANDLE>(nullptr));
}

QVAPI BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD level, LPVOID info)
try {
    auto object = LoggedService(service, "ChangeServiceConfig2W", " level=" + std::to_string(level));
    if (!object) return FALSE;
    if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    HKEY key = OpenServiceKey(object->name, KEY_ALL_ACCESS);
    if (key == nullptr) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    BOOL result = TRUE;
    if (level == SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO) {
        LPCWSTR list = static_cast<SERVICE_REQUIRED_PRIVILEGES_INFOW*>(info)->pmszRequiredPrivileges;
        size_t length = 0;
        while (list != nullptr && list[length] != 0) length += qv_wcslen(list + length) + 1;
        for (size_t at = 0; list != nullptr && at < length; at += qv_wcslen(list + at) + 1)
            Log("  privilege " + Narrow(list + at));
        RegSetValueExW(key, u"RequiredPrivileges", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list),
                       static_cast<DWORD>((length + 1) * sizeof(WCHAR)));
    } else if (level == SERVICE_CONFIG_SERVICE_SID_INFO) {
        const DWORD sidType = static_cast<SERVICE_SID_INFO*>(info)->dwServiceSidType;
        Log("  sid type " + std::to_string(sidType));
        SetDword(key, u"ServiceSidType", sidType);
    } else if (level == SERVICE_CONFIG_DESCRIPTION) {
        SetString(key, u"Description", static_cast<SERVICE_DESCRIPTIONW*>(info)->lpDescription);
    } else {
        result = Fail(ERROR_INVALID_LEVEL);
    }
    RegCloseKey(key);
    return result;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* /*argv*/)
try {
    auto object = LoggedService(service, "StartServiceW", " argc=" + std::to_string(argc));
    if (!object) return FALSE;
    if (IsBuiltIn(object->name)) {
        if (ReadRecordedStatus(object->name).status.dwCurrentState != SERVICE_STOPPED)
            return Fail(ERROR_SERVICE_ALREADY_RUNNING);
        return WriteBuiltInState(object->name, SERVICE_RUNNING) ? TRUE : Fail(ERROR_ACCESS_DENIED);
    }
    HKEY key = OpenServiceKey(object->name, KEY_READ);
    if (key == nullptr) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    WCHAR image[MAX_PATH * 2] = {};
    DWORD size = sizeof(image) - sizeof(WCHAR);
    const bool pending = DeletePending(key);
    const LSTATUS read = RegQueryValueExW(key, u"ImagePath", nullptr, nullptr, reinterpret_cast<LPBYTE>(image), &size);
    RegCloseKey(key);
    if (pending) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (read != ERROR_SUCCESS) return Fail(ERROR_FILE_NOT_FOUND);
    if (ReadRecordedStatus(object->name).status.dwCurrentState != SERVICE_STOPPED)
        return Fail(ERROR_SERVICE_ALREADY_RUNNING);

    unlink(ControlPath(object->name).c_str());
    StatusLock lock(object->name);
    // A service started without a place for its state would never be seen running.
    if (!ClearStatusPlace(StatusPath(object->name))) return Fail(ERROR_ACCESS_DENIED);
    DWORD error = 0;
    // A service has no console: what it writes goes to a log of the root.
    const int pid = SpawnProgram(nullptr, image, {"QV_USER=SYSTEM", "QV_SERVICE_NAME=" + qv::Utf8FromUtf16(object->name)},
                                 error, SysRootFile(".qv/services/" + LowerNarrow(object->name) + ".log"));
    if (pid <= 0) return Fail(error);
    StatusRecord record = {};
    record.status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, kStartWaitHint};
    record.pid = static_cast<uint32_t>(pid);
    WriteAtomically(StatusPath(object->name), &record, sizeof(record));
    // The manager reaps its services; their state is read from the status file and the pid.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
try {
    auto object = Service(service);
    if (!object) return FALSE;
    if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *status = ReadStatus(object->name).status;
    Log("QueryServiceStatus name=" + qv::Utf8FromUtf16(object->name) + " state=" +
        std::to_string(status->dwCurrentState));
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

// The status with the process that runs the service (0 while it runs in none).
QVAPI BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size, LPDWORD needed)
try {
    auto object = Service(service);
    if (!object) return FALSE;
    if (level != SC_STATUS_PROCESS_INFO || needed == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *needed = sizeof(SERVICE_STATUS_PROCESS);
    if (buffer == nullptr || size < sizeof(SERVICE_STATUS_PROCESS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    const StatusRecord record = ReadStatus(object->name);
    SERVICE_STATUS_PROCESS status = {};
    std::memcpy(&status, &record.status, sizeof(record.status));
    if (!IsBuiltIn(object->name) && record.status.dwCurrentState != SERVICE_STOPPED) status.dwProcessId = record.pid;
    std::memcpy(buffer, &status, sizeof(status));
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
try {
    auto object = LoggedService(service, "ControlService", " control=" + std::to_string(control));
    if (!object) return FALSE;
    if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const StatusRecord record = ReadStatus(object->name);
    *status = record.status;
    if (record.status.dwCurrentState == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE)
        return Fail(ERROR_INVALID_SERVICE_CONTROL);
    if (IsBuiltIn(object->name)) {
        if (control != SERVICE_CONTROL_STOP) return TRUE;
        if (!WriteBuiltInState(object->name, SERVICE_STOPPED)) return Fail(ERROR_ACCESS_DENIED);
        *status = ReadRecordedStatus(object->name).status;
        return TRUE;
    }
    const DWORD code = control;
    return WriteAtomically(ControlPath(object->name), &code, sizeof(code)) ? TRUE : Fail(ERROR_ACCESS_DENIED);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL DeleteService(SC_HANDLE service)
try {
    auto object = LoggedService(service, "DeleteService", "");
    if (!object) return FALSE;
    if (IsBuiltIn(object->name)) return Fail(ERROR_ACCESS_DENIED);
    HKEY key = OpenServiceKey(object->name, KEY_ALL_ACCESS);
    if (key == nullptr) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    const bool pending = DeletePending(key);
    if (!pending) SetDword(key, u"DeleteFlag", 1);
    RegCloseKey(key);
    if (pending) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    object->deleted = true;
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

// A service marked for deletion goes when the handle it was deleted through is closed.
QVAPI BOOL CloseServiceHandle(SC_HANDLE handle)
try {
    auto object = LookupHandleAs<ScObject>(reinterpret_cast<HANDLE>(handle));
    if (!object) return FALSE;
    if (object->deleted) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kServicesKey + object->name).c_str());
        unlink(StatusPath(object->name).c_str());
    }
    return CloseHandle(reinterpret_cast<HANDLE>(handle));
} catch (...) {
    return qvplat::Failed(FALSE);
}

namespace {

struct MainStart {
    LPSERVICE_MAIN_FUNCTIONW main;
    std::u16string name;
};

}  // namespace

QVAPI BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table)
try {
    const char* name = getenv("QV_SERVICE_NAME");
    if (name == nullptr || name[0] == 0) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    if (table == nullptr || table[0].lpServiceProc == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    ServiceSide& side = Side();
    side.name = qv::Utf16FromUtf8(name);
    Log("StartServiceCtrlDispatcherW name=" + std::string(name));
    // Everything that allocates comes before the thread, which must be joined once started.
    const std::string control = ControlPath(side.name);
    std::thread main([&side, entry = table[0]] {
        std::u16string argument = side.name;
        LPWSTR argv[] = {argument.data(), nullptr};
        entry.lpServiceProc(1, argv);
        side.mainEnded = true;
    });
    for (;;) {
        // ControlService has accepted a control sent while the service was still starting: it
        // waits for the service's handler instead of being dropped (a stop would be lost, and
        // the program would run on after its removal).
        const LPHANDLER_FUNCTION_EX handler = side.handler.load();
        FILE* file = handler != nullptr ? fopen(control.c_str(), "rb") : nullptr;
        if (file != nullptr) {
            DWORD code = 0;
            const bool read = fread(&code, 1, sizeof(code), file) == sizeof(code);
            fclose(file);
            unlink(control.c_str());
            if (read) handler(code, 0, nullptr, side.context);
        }
        if (side.mainEnded) break;
        QvPollPause(kControlPoll);
    }
    main.join();
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR name, LPHANDLER_FUNCTION_EX handler, LPVOID context)
try {
    ServiceSide& side = Side();
    Log("RegisterServiceCtrlHandlerExW name=" + Narrow(name));
    if (handler == nullptr || name == nullptr || !qv::EqualsNoCase(name, side.name)) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    side.context = context;
    side.handler = handler;
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(&side);
} catch (...) {
    return qvplat::Failed(static_cast<SERVICE_STATUS_HANDLE>(nullptr));
}

QVAPI BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
try {
    ServiceSide& side = Side();
    if (handle != reinterpret_cast<SERVICE_STATUS_HANDLE>(&side) || status == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    Log("SetServiceStatus name=" + qv::Utf8FromUtf16(side.name) + " state=" + std::to_string(status->dwCurrentState));
    StatusRecord record = {*status, static_cast<uint32_t>(getpid())};
    StatusLock lock(side.name);
    return WriteAtomically(StatusPath(side.name), &record, sizeof(record)) ? TRUE : Fail(ERROR_ACCESS_DENIED);
} catch (...) {
    return qvplat::Failed(FALSE);
}
