// Ports as the spooler sees them: the union of every loaded monitor's EnumPorts, and the status
// that monitors set on their ports.
#include <cstring>
#include <map>
#include <mutex>

#include "monitorside.h"
#include "qvplat/boundary.h"
#include "qvspooler.h"
#include "spooler.h"
#include "qvutf16.h"

namespace qvspool {

namespace {

// Holds one port as owned strings, so an entry stays valid after the monitor buffer it was read
// from is gone.
struct PortEntry {
    std::u16string name, monitor, description;
    DWORD type = 0;
};

// Asks each loaded monitor in turn for its level 2 list and appends the results in monitor order.
// Names are not compared, so two monitors listing the same port give two entries.
std::vector<PortEntry> CollectPorts()
{
    std::vector<PortEntry> ports;
    for (const auto& monitor : AllMonitors()) {
        std::vector<BYTE> buffer;
        DWORD count = 0;
        // A monitor that fails to list is passed over, so one failure does not hide the ports of
        // the others.
        if (!ListMonitorPorts(*monitor, 2, buffer, count)) continue;
        const auto* infos = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
        // The strings are copied out here because the buffer belongs to this round of the loop and
        // is freed at its end.
        for (DWORD i = 0; i < count; ++i)
            ports.push_back({Text(infos[i].pPortName), Text(infos[i].pMonitorName), Text(infos[i].pDescription),
                             infos[i].fPortType});
    }
    return ports;
}

struct StatusTable {
    std::mutex lock;
    std::map<std::u16string, QvPortStatus> byPort;  // upper-case port name
};
StatusTable& Statuses()
{
    // Created on first use and never deleted, so the table and its mutex remain usable even for
    // calls made while static objects are being destroyed.
    static StatusTable* table = new StatusTable;
    return *table;
}

// Folds a port name into its table key. Storing and looking up must both go through this, or a
// status set under one spelling would not be found under another.
std::u16string Upper(const std::u16string& text)
{
    std::u16string out = text;
    for (WCHAR& c : out) c = qv::UpperChar(c);
    return out;
}

}  // namespace

}  // namespace qvspool

using namespace qvspool;

QVAPI BOOL EnumPortsW(LPWSTR serverName, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned)
try {
    if (needed == nullptr || returned == nullptr || (serverName != nullptr && serverName[0] != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *returned = 0;
    if (level != 1 && level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    std::vector<PortEntry> entries = CollectPorts();
    const DWORD fixed = level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
    // First pass: a packer without a buffer only adds up sizes. The structures come first and the
    // strings follow, so the space for the structures is reserved up front; at level 2 on a 64-bit
    // build, three ports reserve 3 * 32 = 96 bytes.
    Packer measure(nullptr, 0, static_cast<DWORD>(entries.size()) * fixed);
    for (const PortEntry& e : entries) {
        measure.String(e.name);
        if (level == 2) {
            measure.String(e.monitor);
            measure.String(e.description);
        }
    }
    *needed = measure.Needed();
    // The needed size is already stored at this point, so a caller can pass a null buffer first,
    // allocate that many bytes and call again.
    if (ports == nullptr || size < *needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Second pass over the same snapshot. It must pack the same strings as the measuring loop, or
    // the size check above would no longer cover what is written.
    Packer packer(ports, size, static_cast<DWORD>(entries.size()) * fixed);
    for (size_t i = 0; i < entries.size(); ++i) {
        const PortEntry& e = entries[i];
        if (level == 1) {
            PORT_INFO_1W info = {packer.String(e.name)};
            // The structure is built locally and copied in, since a caller's byte buffer need not
            // be aligned for it.
            std::memcpy(ports + i * fixed, &info, sizeof(info));
        } else {
            PORT_INFO_2W info = {};
            info.pPortName = packer.String(e.name);
            info.pMonitorName = packer.String(e.monitor);
            info.pDescription = packer.String(e.description);
            info.fPortType = e.type;
            std::memcpy(ports + i * fixed, &info, sizeof(info));
        }
    }
    *returned = static_cast<DWORD>(entries.size());
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL SetPortW(LPWSTR serverName, LPWSTR portName, DWORD level, LPBYTE portInfo)
try {
    if ((serverName != nullptr && serverName[0] != 0) || portName == nullptr || portName[0] == 0 ||
        portInfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (level != 3) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    RecordSpoolerCall(u"SetPort", portName);
    const auto* info = reinterpret_cast<const PORT_INFO_3W*>(portInfo);
    // Severity is checked only for a nonzero status. Status 0 with severity 0 is accepted and so
    // resets a port, while a nonzero status with severity 0 is refused.
    if (info->dwStatus > PORT_STATUS_POWER_SAVE ||
        (info->dwStatus != 0 && (info->dwSeverity < PORT_STATUS_TYPE_ERROR || info->dwSeverity > PORT_STATUS_TYPE_INFO))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    StatusTable& table = Statuses();
    std::lock_guard<std::mutex> guard(table.lock);
    // Replaces any earlier status of the port.
    table.byPort[Upper(portName)] = {info->dwStatus, info->dwSeverity, Text(info->pszStatus)};
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVCPP QvPortStatus QvGetPortStatus(const std::u16string& port)
{
    StatusTable& table = Statuses();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.byPort.find(Upper(port));
    // Returns a copy made under the lock. A port that never had a status set gives zeros and an
    // empty text.
    return it == table.byPort.end() ? QvPortStatus{0, 0, {}} : it->second;
}
