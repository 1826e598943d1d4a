// The monitor's list of ports behind its head record: loading it from the registry, finding,
// adding and removing ports, enumeration, opening and closing.
#include <cstring>

#include "portmon.h"
#include "qvwstr.h"

namespace {

CRITICAL_SECTION gListLock;
MonitorPort* gHead = nullptr;  // the current monitor instance, for calls without a head

LPCWSTR kDescriptions[] = {u"NULL Port", u"FILE Port"};

MonitorPort* AllocatePort(LPCWSTR name)
{
    size_t chars = qv_wcslen(name) + 1;
    size_t size = sizeof(MonitorPort) + chars * sizeof(WCHAR);
    auto* port = static_cast<MonitorPort*>(GlobalAlloc(GPTR, size));
    if (port == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    port->signature = PORT_SIGNATURE;
    port->recordSize = static_cast<DWORD>(size);
    port->name = reinterpret_cast<LPWSTR>(port + 1);
    std::memcpy(port->name, name, chars * sizeof(WCHAR));
    return port;
}

void FreeList(MonitorPort* head)
{
    MonitorPort* port = head;
    while (port != nullptr) {
        MonitorPort* next = port->next;
        GlobalFree(port);
        port = next;
    }
}

LPCWSTR Description(DWORD portType)
{
    if (portType < 2) return kDescriptions[portType];
    return portType == PM_PORT_PRINTER ? kPmNames.printerPortDescription : u"";
}

// The spooler's view of a port, refreshed from its configuration on every enumeration.
void RefreshEnumFields(MonitorPort* port)
{
    StringCchCopyW(port->monitorName, 128, kPmNames.monitorName);
    StringCchCopyW(port->description, 128, Description(port->property.portType));
    port->portTypeFlags = port->property.portType == PM_PORT_PRINTER ? (PORT_TYPE_WRITE | PORT_TYPE_READ)
                                                                    : PORT_TYPE_WRITE;
}

size_t EntryBytes(const MonitorPort* port, DWORD level)
{
    size_t name = qv_wcslen(port->name);
    if (level == 1) return sizeof(PORT_INFO_1W) + (name + 1) * sizeof(WCHAR);
    return sizeof(PORT_INFO_2W) +
           (name + qv_wcslen(port->monitorName) + qv_wcslen(port->description) + 3) * sizeof(WCHAR);
}

// Counts the port keys; ERROR_SUCCESS with 0 when "Ports" does not exist.
DWORD CountPortKeys(const MONITORINIT* init, DWORD* count)
{
    *count = 0;
    HANDLE ports = nullptr;
    LONG status = init->pMonitorReg->fpOpenKey(init->hckRegistryRoot, u"Ports", KEY_ALL_ACCESS, &ports, init->hSpooler);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD chars = 256;
        status = init->pMonitorReg->fpEnumKey(ports, index, name, &chars, nullptr, init->hSpooler);
        if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
            ++*count;
            continue;
        }
        break;
    }
    init->pMonitorReg->fpCloseKey(ports, init->hSpooler);
    return status == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : static_cast<DWORD>(status);
}

DWORD PortKeyName(const MONITORINIT* init, DWORD index, WCHAR (&name)[256])
{
    HANDLE ports = nullptr;
    LONG status = init->pMonitorReg->fpOpenKey(init->hckRegistryRoot, u"Ports", KEY_ALL_ACCESS, &ports, init->hSpooler);
    if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
    DWORD chars = 256;
    status = init->pMonitorReg->fpEnumKey(ports, index, name, &chars, nullptr, init->hSpooler);
    init->pMonitorReg->fpCloseKey(ports, init->hSpooler);
    if (status == ERROR_SUCCESS && name[0] == 0) status = ERROR_INVALID_PARAMETER;
    return static_cast<DWORD>(status);
}

// Loads every port below "Ports"; any port that cannot be loaded fails the whole load.
MonitorPort* LoadPorts(PMONITORINIT init)
{
    MonitorPort* head = AllocatePort(u"");
    if (head == nullptr) return nullptr;
    head->spoolerContext = init;
    EnterCriticalSection(&gListLock);
    gHead = head;
    LeaveCriticalSection(&gListLock);

    DWORD count = 0;
    DWORD error = CountPortKeys(init, &count);
    for (DWORD index = 0; error == ERROR_SUCCESS && index < count; ++index) {
        WCHAR name[256] = {};
        error = PortKeyName(init, index, name);
        if (error != ERROR_SUCCESS) break;
        MonitorPort* port = PmNewPort(head, name, nullptr);
        if (port == nullptr) {
            error = GetLastError();
            break;
        }
        if (!PmReadProperty(head, name, &port->property) || !PmAppendPort(head, port)) {
            error = GetLastError();
            GlobalFree(port);
            break;
        }
    }
    if (error == ERROR_SUCCESS) return head;
    EnterCriticalSection(&gListLock);
    if (gHead == head) gHead = nullptr;
    LeaveCriticalSection(&gListLock);
    FreeList(head);
    SetLastError(error);
    return nullptr;
}

}  // namespace

void PmProcessAttach() { InitializeCriticalSection(&gListLock); }
void PmProcessDetach() { DeleteCriticalSection(&gListLock); }
void PmLockList() { EnterCriticalSection(&gListLock); }
void PmUnlockList() { LeaveCriticalSection(&gListLock); }

LPMONITOR2 PmInitialize(PMONITORINIT init, PHANDLE monitor)
{
    if (init == nullptr || monitor == nullptr || init->pMonitorReg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MonitorPort* head = LoadPorts(init);
    if (head == nullptr) return nullptr;
    *monitor = head;
    // The spooler of that system knows the table without its last slot.
    if (PmOsClass() == 103) PmMonitor2Table.cbSize = 148;
    return &PmMonitor2Table;
}

MonitorPort* PmCheckPort(HANDLE handle)
{
    auto* port = static_cast<MonitorPort*>(handle);
    if (port == nullptr || port->signature != PORT_SIGNATURE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return port;
}

MonitorPort* PmFindPort(MonitorPort* head, LPCWSTR name)
{
    PmLockList();
    if (head == nullptr) head = gHead;
    MonitorPort* found = nullptr;
    if (head != nullptr && name != nullptr) {
        for (MonitorPort* port = head->next; port != nullptr; port = port->next) {
            if (_wcsicmp(port->name, name) == 0) {
                found = port;
                break;
            }
        }
    }
    bool noHead = head == nullptr;
    PmUnlockList();
    if (found == nullptr) SetLastError(noHead ? ERROR_DLL_INIT_FAILED : ERROR_UNKNOWN_PORT);
    return found;
}

MonitorPort* PmNewPort(MonitorPort* head, LPCWSTR name, const PortProperty* property)
{
    MonitorPort* port = AllocatePort(name);
    if (port == nullptr) return nullptr;
    if (head != nullptr) port->spoolerContext = head->spoolerContext;
    port->listHead = head;
    if (property != nullptr) port->property = *property;
    return port;
}

BOOL PmAppendPort(MonitorPort* head, MonitorPort* port)
{
    if (port == nullptr || port->name == nullptr || port->name[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (head == nullptr) {
        SetLastError(ERROR_DLL_INIT_FAILED);
        return FALSE;
    }
    PmLockList();
    MonitorPort* last = head;
    while (last->next != nullptr) last = last->next;
    port->next = nullptr;
    last->next = port;
    PmUnlockList();
    return TRUE;
}

BOOL PmUnlinkPort(MonitorPort* head, MonitorPort* port)
{
    BOOL unlinked = FALSE;
    PmLockList();
    for (MonitorPort* before = head; before != nullptr && before->next != nullptr; before = before->next) {
        if (before->next == port) {
            before->next = port->next;
            port->next = nullptr;
            unlinked = TRUE;
            break;
        }
    }
    PmUnlockList();
    return unlinked;
}

void PmFreePort(MonitorPort* port)
{
    if (port == nullptr) return;
    port->signature = 0;  // a stale handle the spooler still holds is then refused
    GlobalFree(port);
}

BOOL PmUpdatePort(MonitorPort* head, MonitorPort* port, LPCWSTR requestName, const PortProperty* property, BOOL save)
{
    if (port == nullptr || property == nullptr || requestName == nullptr || _wcsicmp(port->name, requestName) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    port->property = *property;
    return save ? PmSavePort(head, port->name, property) : TRUE;
}

BOOL PmEnumPorts(HANDLE monitor, LPWSTR, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned)
{
    if (level > 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    auto* head = static_cast<MonitorPort*>(monitor);
    if (head == nullptr || needed == nullptr || returned == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Sizing and filling share one locked section: ports that other spooler threads add or
    // delete meanwhile can neither go out half filled nor outgrow the size just measured.
    PmLockList();
    DWORD bytes = 0, count = 0;
    for (MonitorPort* port = head->next; port != nullptr; port = port->next) {
        RefreshEnumFields(port);
        if (level != 0) bytes += static_cast<DWORD>(EntryBytes(port, level));
        ++count;
    }
    *needed = bytes;
    *returned = count;
    if (level == 0 || count == 0) {
        PmUnlockList();
        return TRUE;
    }
    if (size < bytes || ports == nullptr) {
        PmUnlockList();
        *returned = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }

    // Entries from the start of the buffer, their strings from its end downwards.
    LPBYTE entry = ports;
    LPBYTE end = ports + size;
    auto place = [&end](LPCWSTR text) {
        size_t bytes = (qv_wcslen(text) + 1) * sizeof(WCHAR);
        end -= bytes;
        std::memcpy(end, text, bytes);
        return reinterpret_cast<LPWSTR>(end);
    };
    for (MonitorPort* port = head->next; port != nullptr; port = port->next) {
        if (level == 1) {
            PORT_INFO_1W info = {place(port->name)};
            std::memcpy(entry, &info, sizeof(info));
            entry += sizeof(info);
        } else {
            PORT_INFO_2W info = {};
            info.pPortName = place(port->name);
            info.pMonitorName = place(port->monitorName);
            info.pDescription = place(port->description);
            info.fPortType = port->portTypeFlags;
            std::memcpy(entry, &info, sizeof(info));
            entry += sizeof(info);
        }
    }
    PmUnlockList();
    return TRUE;
}

BOOL PmOpenPort(HANDLE monitor, LPWSTR name, PHANDLE handle)
{
    if (name == nullptr || handle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Found and marked open in one locked section: "DeletePort" frees only ports it sees closed.
    PmLockList();
    MonitorPort* port = PmFindPort(static_cast<MonitorPort*>(monitor), name);
    if (port != nullptr) port->flags |= PM_FLAG_OPEN;
    PmUnlockList();
    *handle = port;
    return port != nullptr;
}

BOOL PmClosePort(HANDLE handle)
{
    // Locked as the open: "DeletePort" reads the flags on another thread.
    PmLockList();
    MonitorPort* port = PmCheckPort(handle);
    if (port != nullptr) port->flags &= ~PM_FLAG_OPEN;
    PmUnlockList();
    return port != nullptr;
}

void PmMarkJob(MonitorPort* port, bool running)
{
    PmLockList();
    if (running)
        port->flags |= PM_FLAG_JOB;
    else
        port->flags &= ~PM_FLAG_JOB;
    PmUnlockList();
}

BOOL PmAddPortEx(HANDLE, LPWSTR, DWORD level, LPBYTE, LPWSTR)
{
    // Ports are added only through the transceive command "AddPort".
    SetLastError(level == 1 || level == 2 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_LEVEL);
    return FALSE;
}

// The list lives until the process ends: the spooler may still hold port handles.
VOID PmShutdown(HANDLE) {}

DWORD PmSendRecvBidiDataFromPort(HANDLE, DWORD, LPCWSTR, struct _BIDI_REQUEST_CONTAINER*,
                                 struct _BIDI_RESPONSE_CONTAINER**)
{
    return ERROR_NOT_SUPPORTED;
}
