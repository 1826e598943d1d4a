// Transceive commands: ports are added, configured, read back and deleted only through these.
#include <cstring>
#include <unordered_set>

#include "portmon.h"
#include "qvwstr.h"

namespace {

constexpr DWORD kConfigRecordSize = sizeof(PortConfigRecord);  // 792
constexpr DWORD kDeletePortInput = 236;
constexpr DWORD kNameChars = 64;          // a PortConfigRecord's name field
constexpr DWORD kObjectNameChars = 257;

// Registry and list changes run as the spooler for the length of a handler.
class AsSpooler {
public:
    AsSpooler() : token_(RevertToPrinterSelf()) {}
    ~AsSpooler()
    {
        if (token_ != nullptr) {
            DWORD error = GetLastError();
            ImpersonatePrinterClient(token_);
            SetLastError(error);
        }
    }
    AsSpooler(const AsSpooler&) = delete;
    AsSpooler& operator=(const AsSpooler&) = delete;

private:
    HANDLE token_;
};

// Holds the port list lock for a scope; the lock may be taken again inside it.
class ListLock {
public:
    ListLock() { PmLockList(); }
    ~ListLock() { PmUnlockList(); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
};

// Every open handle of every monitor instance; a handle is looked at only once it is found here,
// so a closed or forged handle is refused without being read. Used with the list locked; it
// exists only while a handle is open, so a monitor the spooler unloads leaves nothing behind.
std::unordered_set<const PmXcvHandle*>* gLiveHandles = nullptr;

bool IsLive(const PmXcvHandle* xcv)
{
    PmLockList();
    bool live = gLiveHandles != nullptr && gLiveHandles->count(xcv) != 0;
    PmUnlockList();
    return live;
}

bool Administers(const PmXcvHandle* xcv)
{
    return xcv != nullptr && (xcv->grantedAccess & SERVER_ACCESS_ADMINISTER) != 0;
}

// The port name at the start of an input field of `chars` characters; false when the field holds
// no terminator (the name would run past the field) or the name is empty.
bool NameInField(const BYTE* input, DWORD chars, WCHAR* name)
{
    std::memcpy(name, input, chars * sizeof(WCHAR));
    size_t length = qv_wcsnlen(name, chars);
    return length > 0 && length < chars;
}

// The name and configuration of an "AddPort" or "ConfigPort" input.
bool ReadConfigRecord(const BYTE* input, DWORD inputSize, PortEditRecord* edit)
{
    if (input == nullptr || inputSize < kConfigRecordSize) return false;
    *edit = {};
    if (!NameInField(input, kNameChars, edit->inlineName)) return false;
    std::memcpy(&edit->property, input + offsetof(PortConfigRecord, property), sizeof(PortProperty));
    return true;
}

DWORD LastErrorOr(DWORD fallback)
{
    DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : fallback;
}

using Handler = DWORD (*)(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize, PDWORD needed,
                          PmXcvHandle* xcv);

DWORD AddPort(PBYTE input, DWORD inputSize, PBYTE, DWORD, PDWORD needed, PmXcvHandle* xcv)
{
    *needed = kConfigRecordSize;
    AsSpooler spooler;
    if (!Administers(xcv)) return ERROR_ACCESS_DENIED;
    PortEditRecord edit;
    if (!ReadConfigRecord(input, inputSize, &edit)) return ERROR_INVALID_PARAMETER;
    MonitorPort* head = xcv->monitor;
    // Two ports of one name would share one registry key, and deleting either would take the
    // other's configuration with it. The list stays locked from the check to the append, since
    // another spooler thread may be adding the same name.
    ListLock listLock;
    if (PmFindPort(head, edit.inlineName) != nullptr) return ERROR_ALREADY_EXISTS;
    MonitorPort* port = PmNewPort(head, edit.inlineName, &edit.property);
    if (port == nullptr) return ERROR_INSUFFICIENT_BUFFER;
    if (!PmCreatePortKey(head, port->name)) {
        DWORD error = LastErrorOr(ERROR_INVALID_PARAMETER);
        PmFreePort(port);
        return error;
    }
    if (!PmSavePort(head, port->name, &port->property) || !PmAppendPort(head, port)) {
        // Leave no half-written key behind that would stop the next load of the monitor.
        DWORD error = LastErrorOr(ERROR_INVALID_PARAMETER);
        PmDeletePortKey(head, port->name);
        PmFreePort(port);
        return error;
    }
    return ERROR_SUCCESS;
}

DWORD ConfigPort(PBYTE input, DWORD inputSize, PBYTE, DWORD, PDWORD, PmXcvHandle* xcv)
{
    AsSpooler spooler;
    if (!Administers(xcv)) return ERROR_ACCESS_DENIED;
    PortEditRecord edit;
    if (!ReadConfigRecord(input, inputSize, &edit)) return ERROR_INVALID_PARAMETER;
    ListLock listLock;  // the port cannot be deleted while it is being changed
    MonitorPort* port = PmFindPort(xcv->monitor, edit.inlineName);
    if (port == nullptr || (port->flags & PM_FLAG_JOB) != 0) return ERROR_INVALID_PARAMETER;
    if (!PmUpdatePort(xcv->monitor, port, edit.inlineName, &edit.property, TRUE))
        return LastErrorOr(ERROR_INVALID_PARAMETER);
    return ERROR_SUCCESS;
}

DWORD DeletePort(PBYTE input, DWORD inputSize, PBYTE, DWORD, PDWORD, PmXcvHandle* xcv)
{
    if (input == nullptr || inputSize < kDeletePortInput || xcv == nullptr) return ERROR_INVALID_DATA;
    if (!Administers(xcv)) return ERROR_ACCESS_DENIED;
    AsSpooler spooler;
    WCHAR name[kDeletePortInput / sizeof(WCHAR)];
    if (!NameInField(input, kDeletePortInput / sizeof(WCHAR), name)) return ERROR_INVALID_PARAMETER;
    // From the check of the open bit to the record's release no other thread may reach the port.
    ListLock listLock;
    MonitorPort* port = PmFindPort(xcv->monitor, name);
    if (port == nullptr) return ERROR_INVALID_PARAMETER;
    if ((port->flags & (PM_FLAG_OPEN | PM_FLAG_JOB)) != 0) return ERROR_PRINT_MONITOR_IN_USE;
    // A port whose key stays behind would come back at the next start: keep list and registry
    // in step and say why.
    if (!PmDeletePortKey(xcv->monitor, port->name) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return LastErrorOr(ERROR_INVALID_PARAMETER);
    if (!PmUnlinkPort(xcv->monitor, port)) return ERROR_INVALID_PARAMETER;
    PmFreePort(port);
    return ERROR_SUCCESS;
}

DWORD GetConfigInfo(PBYTE, DWORD, PBYTE output, DWORD outputSize, PDWORD needed, PmXcvHandle* xcv)
{
    *needed = kConfigRecordSize;
    if (xcv == nullptr || xcv->objectName == nullptr || xcv->objectName[0] == 0) return ERROR_INVALID_PARAMETER;
    ListLock listLock;  // the port cannot be deleted while it is being read
    MonitorPort* port = PmFindPort(xcv->monitor, xcv->objectName);
    if (port == nullptr) return ERROR_INVALID_PARAMETER;
    if ((port->flags & PM_FLAG_JOB) != 0) return ERROR_PRINT_MONITOR_IN_USE;
    if (output == nullptr || outputSize < kConfigRecordSize) return ERROR_INSUFFICIENT_BUFFER;
    PortConfigRecord record = {};
    StringCchCopyW(record.portName, kNameChars, xcv->objectName);
    record.version = 1;
    record.signature = PORT_SIGNATURE;
    record.size = kConfigRecordSize;
    record.property = port->property;
    std::memcpy(output, &record, sizeof(record));
    return ERROR_SUCCESS;
}

DWORD MonitorUI(PBYTE, DWORD, PBYTE output, DWORD outputSize, PDWORD needed, PmXcvHandle*)
{
    // The user interfaces ask with a buffer of this size; the name itself is shorter.
    constexpr DWORD kUiNameBytes = 34;
    *needed = kUiNameBytes;
    if (output == nullptr || outputSize < kUiNameBytes) return ERROR_INSUFFICIENT_BUFFER;
    std::memset(output, 0, kUiNameBytes);
    StringCchCopyW(reinterpret_cast<LPWSTR>(output), kUiNameBytes / sizeof(WCHAR), kPmNames.userInterfaceFile);
    return ERROR_SUCCESS;
}

DWORD CleanupPort(PBYTE, DWORD, PBYTE, DWORD, PDWORD, PmXcvHandle*) { return ERROR_SUCCESS; }

struct Command {
    LPCWSTR name;
    Handler handler;
};
const Command XcvCommandTable[] = {
    {u"AddPort", AddPort},         {u"DeletePort", DeletePort}, {u"ConfigPort", ConfigPort},
    {u"GetConfigInfo", GetConfigInfo}, {u"MonitorUI", MonitorUI}, {u"CleanupPort", CleanupPort},
};

}  // namespace

BOOL PmXcvOpenPort(HANDLE monitor, LPCWSTR object, ACCESS_MASK granted, PHANDLE handle)
{
    auto* head = static_cast<MonitorPort*>(monitor);
    if (head == nullptr || handle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *handle = nullptr;
    // A longer name could only be cut to some other object's name.
    if (object != nullptr && qv_wcsnlen(object, kObjectNameChars + 1) > kObjectNameChars) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* xcv = static_cast<PmXcvHandle*>(GlobalAlloc(GPTR, sizeof(PmXcvHandle)));
    if (xcv == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    xcv->signature = XCV_SIGNATURE;
    xcv->recordSize = sizeof(PmXcvHandle);
    if (object != nullptr) {
        StringCchCopyW(xcv->nameBuffer, kObjectNameChars + 1, object);
        xcv->objectName = xcv->nameBuffer;
    }
    xcv->grantedAccess = granted;
    xcv->monitor = head;
    PmLockList();
    PmXcvHandle** last = &head->xcvHandles;
    while (*last != nullptr) last = &(*last)->next;
    *last = xcv;
    if (gLiveHandles == nullptr) gLiveHandles = new std::unordered_set<const PmXcvHandle*>;
    gLiveHandles->insert(xcv);
    PmUnlockList();
    *handle = xcv;
    return TRUE;
}

DWORD PmXcvDataPort(HANDLE handle, LPCWSTR dataName, PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                    PDWORD outputNeeded)
{
    auto* xcv = static_cast<PmXcvHandle*>(handle);
    if ((xcv != nullptr && !IsLive(xcv)) || dataName == nullptr || outputNeeded == nullptr)
        return ERROR_INVALID_PARAMETER;
    for (const Command& command : XcvCommandTable)
        if (qv_wcscmp(command.name, dataName) == 0)
            return command.handler(input, inputSize, output, outputSize, outputNeeded, xcv);
    return ERROR_INVALID_PARAMETER;
}

BOOL PmXcvClosePort(HANDLE handle)
{
    auto* xcv = static_cast<PmXcvHandle*>(handle);
    bool found = false;
    PmLockList();
    if (xcv != nullptr && gLiveHandles != nullptr && gLiveHandles->erase(xcv) != 0) {
        for (PmXcvHandle** link = &xcv->monitor->xcvHandles; *link != nullptr; link = &(*link)->next) {
            if (*link == xcv) {
                *link = xcv->next;
                break;
            }
        }
        found = true;
        if (gLiveHandles->empty()) {
            delete gLiveHandles;
            gLiveHandles = nullptr;
        }
    }
    PmUnlockList();
    if (!found) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    xcv->signature = 0;
    GlobalFree(xcv);
    return TRUE;
}
