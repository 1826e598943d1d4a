// Transceive (Xcv) handles: OpenPrinterW on ",XcvMonitor <monitor>" or ",XcvPort <port>" opens a
// channel to the monitor, XcvDataW passes one command through, ClosePrinter closes it.
#include <map>
#include <mutex>

#include "monitorside.h"
#include "qvplat/boundary.h"
#include "qvplat/registry.h"
#include "spooler.h"

namespace qvspool {

namespace {

constexpr char16_t kXcvMonitor[] = u",XcvMonitor ";
constexpr char16_t kXcvPort[] = u",XcvPort ";

// An open channel: the monitor that serves it and the handle that monitor gave out. The shared_ptr
// keeps the LoadedMonitor object alive for as long as a table entry or a copy of one exists.
struct XcvChannel {
    std::shared_ptr<LoadedMonitor> monitor;
    HANDLE xcv = nullptr;
};

// Open channels by the value handed to the caller. The lock guards both the map and next; values
// go up by 4 and are not reused, so the first two are 0x7C000 and 0x7C004.
struct XcvTable {
    std::mutex lock;
    std::map<ULONG_PTR, XcvChannel> open;
    ULONG_PTR next = 0x7C000;
};
XcvTable& Channels()
{
    // Allocated once and not deleted, so calls made while static objects are being destroyed still
    // find the table.
    static XcvTable* table = new XcvTable;
    return *table;
}

bool StartsWith(LPCWSTR text, const char16_t* prefix)
{
    // Ignores case. A text shorter than the prefix differs at its terminator and does not match.
    return _wcsnicmp(text, prefix, qv_wcslen(prefix)) == 0;
}

// Copies the entry out under the lock, so that the caller can run the monitor's code without
// holding it.
bool Find(HANDLE handle, XcvChannel& channel)
{
    XcvTable& table = Channels();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.open.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == table.open.end()) return false;
    channel = it->second;
    return true;
}

}  // namespace

bool IsXcvName(LPCWSTR printerName)
{
    return printerName != nullptr && (StartsWith(printerName, kXcvMonitor) || StartsWith(printerName, kXcvPort));
}

// Expects a name that IsXcvName accepts: whatever lacks the monitor prefix is cut at the port
// prefix's length, so ",XcvPort LPT1:" leaves "LPT1:".
BOOL OpenXcvHandle(LPCWSTR printerName, LPHANDLE handle, const PRINTER_DEFAULTSW* defaults)
{
    *handle = nullptr;
    bool forMonitor = StartsWith(printerName, kXcvMonitor);
    std::u16string object = printerName + qv_wcslen(forMonitor ? kXcvMonitor : kXcvPort);
    ACCESS_MASK granted = defaults != nullptr ? defaults->DesiredAccess : SERVER_ACCESS_ENUMERATE;
    // Only the administer right needs an administrator; the access asked for goes on to the
    // monitor unchanged.
    if ((granted & SERVER_ACCESS_ADMINISTER) != 0 && !IsUserAnAdmin()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::shared_ptr<LoadedMonitor> monitor = forMonitor ? MonitorByName(object) : MonitorOfPort(object);
    if (monitor == nullptr) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    if (monitor->table->pfnXcvOpenPort == nullptr) {
        SetLastError(ERROR_INVALID_PRINT_MONITOR);
        return FALSE;
    }
    XcvChannel channel;
    channel.monitor = monitor;
    // On failure nothing has been entered in the table and *handle is still null.
    if (!monitor->table->pfnXcvOpenPort(monitor->handle, object.c_str(), granted, &channel.xcv)) return FALSE;
    XcvTable& table = Channels();
    std::lock_guard<std::mutex> guard(table.lock);
    ULONG_PTR value = table.next;
    table.next += 4;
    table.open[value] = channel;
    *handle = reinterpret_cast<HANDLE>(value);
    return TRUE;
}

// Returns false for a value not in the table. The entry is erased under the lock before the
// monitor closes its side, so a second close of the same value finds nothing.
bool CloseXcvHandle(HANDLE handle)
{
    XcvChannel channel;
    {
        XcvTable& table = Channels();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.open.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it == table.open.end()) return false;
        channel = it->second;
        table.open.erase(it);
    }
    channel.monitor->table->pfnXcvClosePort(channel.xcv);
    return true;
}

}  // namespace qvspool

QVAPI BOOL XcvDataW(HANDLE xcv, LPCWSTR dataName, PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                    PDWORD outputNeeded, PDWORD status)
try {
    qvspool::XcvChannel channel;
    if (!qvspool::Find(xcv, channel)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (dataName == nullptr || outputNeeded == nullptr || status == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // What the monitor writes for one command (a port's key and its values) is one change, kept
    // when the command returns, as the spooler's service would outlive a caller killed meanwhile.
    qvplat::RegistryBatch batch;
    *status = channel.monitor->table->pfnXcvDataPort(channel.xcv, dataName, input, inputSize, output, outputSize,
                                                     outputNeeded);
    // A failure to keep the registry changes is reported only if the command itself succeeded;
    // otherwise the monitor's own error stays. The function returns TRUE either way, so callers
    // must read *status.
    if (const LSTATUS kept = batch.Keep(); kept != ERROR_SUCCESS && *status == ERROR_SUCCESS)
        *status = static_cast<DWORD>(kept);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}
