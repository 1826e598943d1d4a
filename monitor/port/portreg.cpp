// Port records in the registry: one key per port under "Ports" of the monitor's root, holding
// "Property" and the single values that the driver plug-ins read.
#include <string>

#include "portmon.h"
#include "qvwstr.h"

namespace {

// Creates, deletes, writes and reads one registry key per printer port, going through the function
// table and root key that the spooler supplied in MONITORINIT. Each public function first obtains
// that context from the monitor head, then checks its arguments, opens or creates a key, does its
// work and closes the key before reporting. Failures come back as FALSE with the registry status
// as the last error. A port's key has to be created before its configuration can be saved, since
// saving only opens an existing key.
constexpr WCHAR kPortsKey[] = u"Ports";

// Yields null both for a missing head and for a head without a context; callers turn either into
// ERROR_DLL_INIT_FAILED.
const MONITORINIT* Context(MonitorPort* head)
{
    return head != nullptr ? head->spoolerContext : nullptr;
}

// Leaves the root key open, because it comes from MONITORINIT and later calls still need it.
void CloseKey(const MONITORINIT* init, HANDLE key)
{
    if (key != nullptr && key != init->hckRegistryRoot) init->pMonitorReg->fpCloseKey(key, init->hSpooler);
}

// For NET001 this gives Ports\NET001, relative to the monitor's root.
std::u16string PortKeyPath(LPCWSTR portName) { return std::u16string(kPortsKey) + u"\\" + portName; }

// On success the caller owns the key and must release it through CloseKey.
LONG OpenPortKey(const MONITORINIT* init, LPCWSTR portName, REGSAM access, HANDLE* key)
{
    return init->pMonitorReg->fpOpenKey(init->hckRegistryRoot, PortKeyPath(portName).c_str(), access, key,
                                        init->hSpooler);
}

// A port name becomes one key below "Ports": it cannot name another key.
bool ValidPortName(LPCWSTR name)
{
    // An empty name would leave a path ending at "Ports" itself, and a backslash would reach a
    // deeper key.
    return name != nullptr && name[0] != 0 && qv_wcschr(name, u'\\') == nullptr;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The single values the driver plug-ins read; written before "Property", failures ignored.
void WritePortValues(const MONITORINIT* init, HANDLE key, const PortProperty& property)
{
    static const LPCWSTR kUnitValues[8] = {u"Unit_Turnover", u"Unit_Remedy", u"Unit_ICConless", u"Unit_ICContact",
                                           u"Unit_MGISO",    u"Unit_MGJIS",  u"Unit_Lock",      u"Unit_Laminate"};
    const MONITORREG* reg = init->pMonitorReg;
    // Adapter 1 with target 2 gives 0x12; only the low four bits of each number survive.
    BYTE scsiId = static_cast<BYTE>((property.usbAdapter << 4) | (property.usbTarget & 0x0F));
    reg->fpSetValue(key, u"ScsiId", REG_BINARY, &scsiId, 1, init->hSpooler);
    reg->fpSetValue(key, u"IPaddr", REG_BINARY, property.printerAddress, 16, init->hSpooler);
    reg->fpSetValue(key, u"IPv4v6", REG_BINARY, &property.ipv4v6, 1, init->hSpooler);
    // The name order must match the indexes of units: units[7], for instance, goes to
    // Unit_Laminate.
    for (int unit = 0; unit < 8; ++unit)
        reg->fpSetValue(key, kUnitValues[unit], REG_BINARY, &property.units[unit], 1, init->hSpooler);
}

}  // namespace

BOOL PmCreatePortKey(MonitorPort* head, LPCWSTR portName)
{
    const MONITORINIT* init = Context(head);
    if (init == nullptr) return Fail(ERROR_DLL_INIT_FAILED);
    if (!ValidPortName(portName)) return Fail(ERROR_INVALID_PARAMETER);
    HANDLE key = nullptr;
    LONG status = init->pMonitorReg->fpCreateKey(init->hckRegistryRoot, PortKeyPath(portName).c_str(), 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr, init->hSpooler);
    if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    CloseKey(init, key);
    return TRUE;
}

BOOL PmDeletePortKey(MonitorPort* head, LPCWSTR portName)
{
    const MONITORINIT* init = Context(head);
    if (init == nullptr) return Fail(ERROR_DLL_INIT_FAILED);
    if (!ValidPortName(portName)) return Fail(ERROR_INVALID_PARAMETER);
    HANDLE ports = nullptr;
    LONG status = init->pMonitorReg->fpOpenKey(init->hckRegistryRoot, kPortsKey, KEY_ALL_ACCESS, &ports,
                                               init->hSpooler);
    if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    // Takes the bare port name, since the open handle already stands at "Ports".
    status = init->pMonitorReg->fpDeleteKey(ports, portName, init->hSpooler);
    CloseKey(init, ports);
    return status == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(status));
}

BOOL PmSavePort(MonitorPort* head, LPCWSTR portName, const PortProperty* property)
{
    const MONITORINIT* init = Context(head);
    if (init == nullptr) return Fail(ERROR_DLL_INIT_FAILED);
    if (!ValidPortName(portName) || property == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    HANDLE key = nullptr;
    LONG status = OpenPortKey(init, portName, KEY_WRITE, &key);
    if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    WritePortValues(init, key, *property);
    // The structure is stored as raw bytes, so changing its size makes PmReadProperty reject
    // values saved earlier. This write alone decides the result.
    status = init->pMonitorReg->fpSetValue(key, u"Property", REG_BINARY, reinterpret_cast<const BYTE*>(property),
                                           sizeof(PortProperty), init->hSpooler);
    CloseKey(init, key);
    return status == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(status));
}

BOOL PmReadProperty(MonitorPort* head, LPCWSTR portName, PortProperty* property)
{
    const MONITORINIT* init = Context(head);
    if (init == nullptr) return Fail(ERROR_DLL_INIT_FAILED);
    if (!ValidPortName(portName) || property == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    HANDLE key = nullptr;
    LONG status = OpenPortKey(init, portName, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    // Reading into a local copy leaves the caller's structure untouched on every failure.
    PortProperty read = {};
    DWORD type = 0;
    // Passes the buffer's capacity in and receives the stored byte count, which the later size
    // check compares.
    DWORD size = sizeof(read);
    status = init->pMonitorReg->fpQueryValue(key, u"Property", &type, reinterpret_cast<PBYTE>(&read), &size,
                                             init->hSpooler);
    CloseKey(init, key);
    // A value of another size or type is not a configuration this monitor wrote; one longer than
    // the buffer is as malformed as a shorter one, whatever the registry calls it.
    if (status == ERROR_MORE_DATA) return Fail(ERROR_INVALID_DATA);
    if (status != ERROR_SUCCESS) return Fail(static_cast<DWORD>(status));
    if (type != REG_BINARY || size != sizeof(read)) return Fail(ERROR_INVALID_DATA);
    *property = read;
    return TRUE;
}
