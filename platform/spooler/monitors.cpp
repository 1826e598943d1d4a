// Port monitors: their registration, loading through InitializePrintMonitor2, and the registry
// callbacks over each monitor's own key that the spooler hands it.
#include <map>
#include <mutex>

#include "monitorside.h"
#include "qvplat/boundary.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "spooler.h"
#include "qvutf16.h"

namespace qvspool {

// Each monitor has one subkey here, named after it, and the subkey's Driver value names its
// module. A subkey without a Driver value does not count as an installed monitor.
const char16_t kMonitorsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";

namespace {

// Key handles given to monitors are registry keys; the table remembers each one's path below the
// monitor's root so that the call record says which key a monitor touched.
struct KeyNames {
    std::mutex lock;
    // The lock guards this map. A monitor's root key maps to an empty path, and an entry lives
    // from Remember until CbCloseKey.
    std::map<HANDLE, std::u16string> paths;
};
KeyNames& Names()
{
    // Allocated once and never deleted, so a monitor that still closes keys while the process
    // exits finds the table intact.
    static KeyNames* names = new KeyNames;
    return *names;
}

// Gives an empty path both for a monitor's root and for a handle the table does not know, so the
// two look alike in the call record.
std::u16string PathOf(HANDLE key)
{
    KeyNames& names = Names();
    std::lock_guard<std::mutex> guard(names.lock);
    auto it = names.paths.find(key);
    return it == names.paths.end() ? std::u16string() : it->second;
}

// An empty side adds no separator: "" and "Ports" give "Ports", "Ports" and "COM1:" give
// "Ports\COM1:", and "Ports" with an empty child stays "Ports".
std::u16string Join(const std::u16string& parent, LPCWSTR child)
{
    std::u16string tail = Text(child);
    if (parent.empty()) return tail;
    return tail.empty() ? parent : parent + u"\\" + tail;
}

void Remember(HANDLE key, std::u16string path)
{
    KeyNames& names = Names();
    std::lock_guard<std::mutex> guard(names.lock);
    // Assigns rather than inserts, because the registry may hand out a handle value again and the
    // newest path has to win over one left behind.
    names.paths[key] = std::move(path);
}

LONG CbCreateKey(HANDLE key, LPCWSTR subKey, DWORD options, REGSAM desired, LPSECURITY_ATTRIBUTES attributes,
                 PHANDLE result, PDWORD disposition, HANDLE)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    std::u16string path = Join(PathOf(key), subKey);
    // Recorded before the registry is asked, so an attempt that fails is in the record too.
    // CbDeleteKey, CbSetValue and CbDeleteValue keep the same order, while opening, enumerating
    // and querying are not recorded.
    RecordSpoolerCall(u"CreateKey", path);
    HKEY created = nullptr;
    LONG status = RegCreateKeyExW(static_cast<HKEY>(key), subKey, 0, nullptr, options, desired, attributes,
                                  &created, disposition);
    *result = created;
    if (status == ERROR_SUCCESS) Remember(created, path);
    return status;
}

LONG CbOpenKey(HANDLE key, LPCWSTR subKey, REGSAM desired, PHANDLE result, HANDLE)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExW(static_cast<HKEY>(key), subKey, 0, desired, &opened);
    *result = opened;
    // Only a handle that was really opened gets a path. On failure the caller receives the null
    // that opened started with, and nothing is remembered.
    if (status == ERROR_SUCCESS) Remember(opened, Join(PathOf(key), subKey));
    return status;
}

LONG CbCloseKey(HANDLE key, HANDLE)
{
    {
        // The path is dropped before the key is closed. Once closed, the handle value may be given
        // to another thread, and erasing late would remove the path that thread had just
        // remembered.
        KeyNames& names = Names();
        std::lock_guard<std::mutex> guard(names.lock);
        names.paths.erase(key);
    }
    return RegCloseKey(static_cast<HKEY>(key));
}

LONG CbDeleteKey(HANDLE key, LPCWSTR subKey, HANDLE)
{
    RecordSpoolerCall(u"DeleteKey", Join(PathOf(key), subKey));
    return RegDeleteKeyW(static_cast<HKEY>(key), subKey);
}

LONG CbEnumKey(HANDLE key, DWORD index, LPWSTR name, PDWORD nameChars, PFILETIME lastWrite, HANDLE)
{
    // The name size passes straight through because it is counted in characters here, unlike in
    // CbEnumValue, where the caller counts bytes.
    return RegEnumKeyExW(static_cast<HKEY>(key), index, name, nameChars, nullptr, nullptr, nullptr, lastWrite);
}

LONG CbQueryInfoKey(HANDLE key, PDWORD subKeys, PDWORD maxKeyBytes, PDWORD values, PDWORD maxValueBytes,
                    PDWORD maxDataBytes, PDWORD securityBytes, PFILETIME lastWrite, HANDLE)
{
    LONG status = RegQueryInfoKeyW(static_cast<HKEY>(key), nullptr, nullptr, nullptr, subKeys, maxKeyBytes, nullptr,
                                   values, maxValueBytes, maxDataBytes, securityBytes, lastWrite);
    // The callback reports name sizes in bytes with the terminator, the registry in characters.
    if (status == ERROR_SUCCESS && maxKeyBytes != nullptr) *maxKeyBytes = (*maxKeyBytes + 1) * sizeof(WCHAR);
    // A longest value name of 6 characters is reported as (6 + 1) * 2 = 14 bytes. The data size
    // next to it is in bytes already and passes unchanged.
    if (status == ERROR_SUCCESS && maxValueBytes != nullptr) *maxValueBytes = (*maxValueBytes + 1) * sizeof(WCHAR);
    return status;
}

LONG CbSetValue(HANDLE key, LPCWSTR value, DWORD type, const BYTE* data, DWORD size, HANDLE)
{
    RecordSpoolerCall(u"SetValue", Join(PathOf(key), value));
    return RegSetValueExW(static_cast<HKEY>(key), value, 0, type, data, size);
}

LONG CbDeleteValue(HANDLE key, LPCWSTR value, HANDLE)
{
    RecordSpoolerCall(u"DeleteValue", Join(PathOf(key), value));
    return RegDeleteValueW(static_cast<HKEY>(key), value);
}

LONG CbEnumValue(HANDLE key, DWORD index, LPWSTR value, PDWORD valueBytes, PDWORD type, PBYTE data,
                 PDWORD dataBytes, HANDLE)
{
    if (valueBytes == nullptr) return ERROR_INVALID_PARAMETER;
    // Bytes become characters for the registry and turn back afterwards: a 20-byte buffer is
    // offered as 10 characters, and a 4-character name comes back as 8 bytes, its terminator not
    // counted.
    DWORD chars = *valueBytes / sizeof(WCHAR);
    LONG status = RegEnumValueW(static_cast<HKEY>(key), index, value, &chars, nullptr, type, data, dataBytes);
    *valueBytes = chars * sizeof(WCHAR);
    return status;
}

LONG CbQueryValue(HANDLE key, LPCWSTR value, PDWORD type, PBYTE data, PDWORD dataBytes, HANDLE)
{
    return RegQueryValueExW(static_cast<HKEY>(key), value, nullptr, type, data, dataBytes);
}

// Filled by position, so the order must follow the fields of MONITORREG. CbDeleteKey and
// CbDeleteValue have the same signature, and the compiler would not notice if they were swapped.
// Every MONITORINIT points at this one table.
MONITORREG gMonitorReg = {sizeof(MONITORREG), CbCreateKey,  CbOpenKey,  CbCloseKey,     CbDeleteKey, CbEnumKey,
                          CbQueryInfoKey,     CbSetValue,   CbDeleteValue, CbEnumValue, CbQueryValue};

struct MonitorTable {
    std::mutex lock;
    std::map<std::u16string, std::shared_ptr<LoadedMonitor>> loaded;  // by upper-case name
    // Held by pointer so that the addresses QvMonitorInit has handed out stay good when the vector
    // grows.
    std::vector<std::unique_ptr<MONITORINIT>> contexts;
};
MonitorTable& Monitors()
{
    static MonitorTable* table = new MonitorTable;
    return *table;
}

// A loaded monitor belongs to the system root it was loaded from: its registry context is that
// root's key.
std::u16string Folded(const std::u16string& name)
{
    // With root /tmp/a, "Local Port" becomes "/TMP/A|LOCAL PORT", which makes lookups ignore case.
    // An empty name gives the bare prefix "/TMP/A|", by which QvReleaseMonitors picks out one
    // root's monitors.
    std::u16string folded = qv::Utf16FromUtf8(qvplat::SysRoot()) + u"|" + name;
    for (WCHAR& c : folded) c = qv::UpperChar(c);
    return folded;
}

std::vector<std::u16string> RegisteredMonitors() { return SubKeyNames(kMonitorsKey); }

// Called with the table locked.
std::shared_ptr<LoadedMonitor> Load(MonitorTable& table, const std::u16string& name)
{
    auto found = table.loaded.find(Folded(name));
    // A monitor already loaded is shared, so InitializePrintMonitor2 is not run again for the same
    // root and name while its entry stays in the table.
    if (found != table.loaded.end()) return found->second;
    Key key;
    std::u16string driver;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMonitorsKey) + u"\\" + name).c_str(), 0, KEY_READ,
                      key.out()) != ERROR_SUCCESS ||
        !ReadString(key.get(), u"Driver", driver) || driver.empty()) {
        SetLastError(ERROR_UNKNOWN_PRINT_MONITOR);
        return nullptr;
    }
    auto monitor = std::make_shared<LoadedMonitor>();
    monitor->name = name;
    monitor->driver = driver;
    monitor->module = LoadMonitorModule(driver);
    if (monitor->module == nullptr) return nullptr;
    auto initialize = reinterpret_cast<PFN_InitializePrintMonitor2>(
        reinterpret_cast<void*>(GetProcAddress(monitor->module, "InitializePrintMonitor2")));
    if (initialize == nullptr) {
        // The monitor is let go before the error is set, since freeing its library could change
        // the last error.
        monitor.reset();
        SetLastError(ERROR_INVALID_PRINT_MONITOR);
        return nullptr;
    }
    // The MONITORINIT lives inside the shared LoadedMonitor, not on the stack, because the monitor
    // is given its address and may keep it for as long as it is loaded.
    monitor->init = MakeMonitorInit(name);
    monitor->table = initialize(&monitor->init, &monitor->handle);
    if (monitor->table == nullptr) {
        // Read at once, before the library is freed. A monitor that returns no table and sets no
        // error is reported as ERROR_INVALID_PRINT_MONITOR.
        DWORD error = GetLastError();
        monitor.reset();  // frees the library
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_INVALID_PRINT_MONITOR);
        return nullptr;
    }
    // Entered only after everything succeeded, so a load that failed is tried afresh on the next
    // request.
    table.loaded[Folded(name)] = monitor;
    return monitor;
}

// Whether a printer prints to one of `monitor`'s ports (a printer may name several, comma
// separated).
bool MonitorPortsInUse(const LoadedMonitor& monitor)
{
    std::vector<BYTE> buffer;
    DWORD count = 0;
    // A monitor that cannot list its ports counts as not in use, and so does not block its own
    // deletion.
    if (!ListMonitorPorts(monitor, 1, buffer, count)) return false;
    const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
    for (const std::u16string& printer : PrinterNames()) {
        PrinterRecord record;
        if (LoadPrinter(printer, record) != ERROR_SUCCESS) continue;
        // For "LPT1:, COM1:" (12 characters) the comma at 5 yields "LPT1:", then start 6 yields "
        // COM1:", trimmed below, and start 13 ends the loop. An empty port field makes one pass
        // with an empty name, which matches nothing.
        for (size_t start = 0; start <= record.port.size();) {
            size_t end = record.port.find(u',', start);
            if (end == std::u16string::npos) end = record.port.size();
            std::u16string used = record.port.substr(start, end - start);
            while (!used.empty() && used.front() == u' ')
                used.erase(0, 1);
            while (!used.empty() && used.back() == u' ')
                used.pop_back();
            for (DWORD i = 0; i < count && !used.empty(); ++i)
                if (ports[i].pName != nullptr && _wcsicmp(ports[i].pName, used.c_str()) == 0) return true;
            start = end + 1;
        }
    }
    return false;
}

}  // namespace

HMODULE LoadMonitorModule(const std::u16string& file)
{
    // The spooler runs from the system folder, where monitors are installed: a module registered
    // by its name alone is the system folder's, never a copy beside whichever program asked for
    // the monitor. A name with a path is taken from that path only.
    return LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Creates the monitor's key if it is not there yet, and remembers it under the empty path so that
// recorded paths are relative to it. If the key cannot be created, the registry root in the result
// is null.
MONITORINIT MakeMonitorInit(const std::u16string& monitor)
{
    MONITORINIT init = {};
    init.cbSize = sizeof(init);
    HKEY root = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kMonitorsKey) + u"\\" + monitor).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &root, nullptr) == ERROR_SUCCESS)
        Remember(root, std::u16string());
    // The registry callbacks above ignore their last argument, the spooler handle, so none of them
    // looks behind this value.
    init.hSpooler = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x5B000));
    init.hckRegistryRoot = root;
    init.pMonitorReg = &gMonitorReg;
    init.bLocal = TRUE;
    init.pszServerName = nullptr;
    return init;
}

std::shared_ptr<LoadedMonitor> MonitorByName(const std::u16string& name)
{
    MonitorTable& table = Monitors();
    // Held while the module loads and InitializePrintMonitor2 runs, so that code must not come
    // back into a function taking this lock. The lock on the key names is taken inside this one,
    // never the other way round.
    std::lock_guard<std::mutex> guard(table.lock);
    return Load(table, name);
}

std::vector<std::shared_ptr<LoadedMonitor>> AllMonitors()
{
    std::vector<std::shared_ptr<LoadedMonitor>> all;
    MonitorTable& table = Monitors();
    std::lock_guard<std::mutex> guard(table.lock);
    // A registered monitor that does not load is left out and the rest are still returned. The
    // shared pointers keep each one loaded after the lock is released.
    for (const std::u16string& name : RegisteredMonitors())
        if (auto monitor = Load(table, name)) all.push_back(monitor);
    return all;
}

// Asks for the size first, then for the records. The records hold pointers into buffer, so the
// caller must keep it alive and unresized while reading them.
bool ListMonitorPorts(const LoadedMonitor& monitor, DWORD level, std::vector<BYTE>& buffer, DWORD& count)
{
    DWORD needed = 0;
    count = 0;
    buffer.clear();
    if (monitor.table->pfnEnumPorts(monitor.handle, nullptr, level, nullptr, 0, &needed, &count)) return true;
    // Ports added on other threads since the size was asked make the listing need more room: ask
    // again with the new size rather than lose the ports that were there all along.
    while (GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
        // Each round needs a larger size than the last, 120 bytes and then 160 for instance, so a
        // monitor that keeps asking for the same size ends the loop instead of spinning.
        buffer.assign(needed, 0);
        if (monitor.table->pfnEnumPorts(monitor.handle, nullptr, level, buffer.data(), needed, &needed, &count))
            return true;
    }
    // A failed call may have left a number here, and callers must not read records that were not
    // delivered.
    count = 0;
    return false;
}

// The first monitor listing the port wins, compared without regard to case. Ports are asked after
// AllMonitors has released the table's lock, and a monitor that fails to list them is passed over.
std::shared_ptr<LoadedMonitor> MonitorOfPort(const std::u16string& port)
{
    for (const auto& monitor : AllMonitors()) {
        std::vector<BYTE> buffer;
        DWORD count = 0;
        if (!ListMonitorPorts(*monitor, 1, buffer, count)) continue;
        const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            if (ports[i].pName != nullptr && _wcsicmp(ports[i].pName, port.c_str()) == 0) return monitor;
    }
    SetLastError(ERROR_UNKNOWN_PORT);
    return nullptr;
}

}  // namespace qvspool

using namespace qvspool;

QVAPI BOOL AddMonitorW(LPWSTR serverName, DWORD level, LPBYTE monitorInfo)
try {
    if (serverName != nullptr && serverName[0] != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    const auto* info = reinterpret_cast<const MONITOR_INFO_2W*>(monitorInfo);
    // A backslash in the name would address a key nested below another monitor's instead of a
    // direct child of the Monitors key.
    if (info == nullptr || info->pName == nullptr || info->pName[0] == 0 || info->pDLLName == nullptr ||
        info->pDLLName[0] == 0 || qv_wcschr(info->pName, u'\\') != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MonitorTable& table = Monitors();
    // Held from the check for an existing Driver to the end of the load, so two threads adding the
    // same name cannot both find it free.
    std::lock_guard<std::mutex> guard(table.lock);
    std::u16string path = std::u16string(kMonitorsKey) + u"\\" + info->pName;
    {
        Key existing;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, existing.out()) == ERROR_SUCCESS) {
            std::u16string driver;
            // A key alone does not make the monitor installed: MakeMonitorInit creates one without
            // a Driver, and so does an add that failed below.
            if (ReadString(existing.get(), u"Driver", driver)) {
                SetLastError(ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
                return FALSE;
            }
        }
    }
    Key key;
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
    if (status == ERROR_SUCCESS) status = WriteString(key.get(), u"Driver", info->pDLLName);
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    // Loading right away proves the module works. Load is called directly because MonitorByName
    // would take the lock this thread already holds.
    if (Load(table, info->pName) == nullptr) {
        DWORD error = GetLastError();
        // Taking back the Driver value is enough to undo the registration, and the key itself
        // stays. The load's error is saved first and is what the caller sees.
        RegDeleteValueW(key.get(), u"Driver");
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL DeleteMonitorW(LPWSTR serverName, LPWSTR, LPWSTR monitorName)
try {
    if ((serverName != nullptr && serverName[0] != 0) || monitorName == nullptr || monitorName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A monitor whose ports printers still use stays; one that does not load owns no port a
    // printer could print to, so it may go. Its ports are asked outside the table's lock, as a
    // monitor may call back into the spooler while listing them.
    if (auto monitor = MonitorByName(monitorName); monitor != nullptr && MonitorPortsInUse(*monitor)) {
        SetLastError(ERROR_PRINT_MONITOR_IN_USE);
        return FALSE;
    }
    MonitorTable& table = Monitors();
    std::lock_guard<std::mutex> guard(table.lock);
    // Looked up again, since the lock was free after the port check and another thread may have
    // removed the monitor meanwhile.
    auto it = table.loaded.find(Folded(monitorName));
    if (it != table.loaded.end()) {
        if (it->second->table->pfnShutdown != nullptr) it->second->table->pfnShutdown(it->second->handle);
        // This drops only the table's reference. A caller still holding the shared pointer keeps
        // the module loaded, though the monitor has already been shut down.
        table.loaded.erase(it);
    }
    // The whole tree goes, including subkeys the monitor made through its callbacks.
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kMonitorsKey) + u"\\" + monitorName).c_str());
    if (status != ERROR_SUCCESS) {
        SetLastError(status == ERROR_FILE_NOT_FOUND ? ERROR_UNKNOWN_PRINT_MONITOR : static_cast<DWORD>(status));
        return FALSE;
    }
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

// Shuts down and unloads the current system root's monitors only. Their registration is untouched,
// so the next request loads them again.
QVCPP void QvReleaseMonitors()
{
    // Declared outside the locked block so that it is destroyed after the guard. Erasing an entry
    // without moving it here first could free its library under the lock.
    std::vector<std::shared_ptr<LoadedMonitor>> released;
    {
        MonitorTable& table = Monitors();
        std::lock_guard<std::mutex> guard(table.lock);
        const std::u16string prefix = Folded(u"");
        for (auto it = table.loaded.begin(); it != table.loaded.end();) {
            if (it->first.compare(0, prefix.size(), prefix) != 0) {
                ++it;
                continue;
            }
            if (it->second->table->pfnShutdown != nullptr) it->second->table->pfnShutdown(it->second->handle);
            released.push_back(std::move(it->second));
            it = table.loaded.erase(it);
        }
    }
    // Freed here, outside the table's lock, unless a call still holds one.
}

// Gives a monitor's context without loading its module or needing a Driver value. Each call adds
// another context with its own key handle, and the table keeps ownership, so the caller must not
// free the result.
QVAPI PMONITORINIT QvMonitorInit(LPCWSTR monitor)
try {
    if (monitor == nullptr || monitor[0] == 0) return nullptr;
    MonitorTable& table = Monitors();
    std::lock_guard<std::mutex> guard(table.lock);
    table.contexts.push_back(std::make_unique<MONITORINIT>(MakeMonitorInit(monitor)));
    return table.contexts.back().get();
} catch (...) {
    return qvplat::Failed(nullptr);
}
