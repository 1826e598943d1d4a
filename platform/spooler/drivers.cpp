// Printer drivers registered with the spooler (x64, version 3) and the driver directory.
#include <cstring>

#include "qvplat/boundary.h"
#include "qvplat/registry.h"
#include "spooler.h"
#include "qvutf16.h"

namespace qvspool {

// Keeps printer drivers as subkeys of `kDriversKey` in the registry and answers the application's
// calls to add, query and delete them. AddPrinterDriverW writes a driver's values and LoadDriver
// reads them back into a DriverRecord for GetPrinterDriverW, LoadDriverUi and DeleteDriver. File
// names are stored as the caller gave them, and DriverFilePath turns bare ones into full paths
// when they are used. Adding a driver copies no files, while deleting one removes files only if
// the flags ask for it. The exported functions catch every exception and return through
// qvplat::Failed.
std::u16string SpoolDirectory()
{
    WCHAR system[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // On success the length leaves out the terminating null; for a buffer too small it is the size
    // needed, so a value of MAX_PATH or more means nothing usable was written.
    std::u16string base = (length == 0 || length >= MAX_PATH) ? u"C:\\Windows\\System32" : std::u16string(system);
    return base + u"\\spool";
}

std::u16string DriverDirectory()
{
    return SpoolDirectory() + u"\\drivers\\x64";
}

// Serves the usual two calls: the first, with no buffer or a small one, fails but learns the size
// from `needed`, and the second gets the string. Only the local machine (a null or empty server
// name) and level 1 are accepted.
BOOL GiveDirectory(LPCWSTR serverName, DWORD level, const std::u16string& directory, LPBYTE buffer, DWORD size,
                   LPDWORD needed)
{
    if (serverName != nullptr && serverName[0] != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // Bytes, not characters, with the terminating null: a directory of 37 characters needs (37 +
    // 1) * 2 = 76.
    DWORD bytes = static_cast<DWORD>((directory.size() + 1) * sizeof(WCHAR));
    // Set before the size check, so that a call failing with ERROR_INSUFFICIENT_BUFFER still
    // reports the size.
    if (needed != nullptr) *needed = bytes;
    if (buffer == nullptr || size < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, directory.c_str(), bytes);
    return TRUE;
}

// A bare name such as `a.dll` becomes `...\drivers\x64\3\a.dll`. A name with a backslash is taken
// as a path already, and an empty one stays empty so that an unset file does not turn into the
// folder itself.
std::u16string DriverFilePath(const std::u16string& file)
{
    if (file.empty() || file.find(u'\\') != std::u16string::npos) return file;
    return DriverDirectory() + u"\\3\\" + file;
}

// Loads the driver's configuration module. The caller owns the returned module and must release it
// with FreeLibrary; nullptr means an unknown driver, no configuration file or a failed load.
HMODULE LoadDriverUi(const PrinterRecord& record)
{
    DriverRecord driver;
    if (!LoadDriver(record.driver, driver) || driver.configFile.empty()) return nullptr;
    return LoadLibraryW(DriverFilePath(driver.configFile).c_str());
}

// Returns an empty list when the key cannot be opened, so callers cannot tell that from a key
// without subkeys.
std::vector<std::u16string> SubKeyNames(LPCWSTR path)
{
    std::vector<std::u16string> names;
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // RegEnumKeyExW overwrites the length with that of the name found, so it is set to the
        // full buffer again on every turn. Key names have at most 255 characters, which leaves
        // room for the null.
        DWORD length = 256;
        // The normal end is ERROR_NO_MORE_ITEMS; another error also ends the list, keeping the
        // names found so far.
        if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}

// Fills `record` from the driver's registry key. On false the record is untouched.
bool LoadDriver(const std::u16string& name, DriverRecord& record)
{
    // An empty name would open the key that holds all the drivers, and a backslash would reach a
    // key below a driver's own.
    if (name.empty() || name.find(u'\\') != std::u16string::npos) return false;
    Key key;
    std::u16string path = std::u16string(kDriversKey) + u"\\" + name;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;
    // Clears what an earlier load left, since the values below may be missing from the key.
    record = DriverRecord();
    if (!ReadString(key.get(), u"Name", record.name)) record.name = name;
    ReadString(key.get(), u"Driver", record.driverPath);
    ReadString(key.get(), u"Data File", record.dataFile);
    ReadString(key.get(), u"Configuration File", record.configFile);
    ReadString(key.get(), u"Help File", record.helpFile);
    ReadString(key.get(), u"Monitor", record.monitor);
    ReadString(key.get(), u"Datatype", record.datatype);
    std::u16string files;
    // The list is names separated by nulls, ended by an empty one. For `a.dll\0b.dll\0\0` the
    // starts are 0, 6 and 12, and the null at 12 ends the loop. A list without its last nulls ends
    // at the string's size instead.
    if (ReadString(key.get(), u"Dependent Files", files)) {
        size_t start = 0;
        while (start < files.size() && files[start] != 0) {
            size_t end = files.find(u'\0', start);
            if (end == std::u16string::npos) end = files.size();
            record.dependentFiles.push_back(files.substr(start, end - start));
            start = end + 1;
        }
    }
    record.version = ReadDword(key.get(), u"Version", 3);
    return true;
}

namespace {

// The driver's files as the driver directory holds them; a file named with a folder of its own
// lies elsewhere and is no file of the driver directory's to delete.
std::vector<std::u16string> DriverFiles(const DriverRecord& driver)
{
    std::vector<std::u16string> files;
    std::vector<std::u16string> named = {driver.driverPath, driver.dataFile, driver.configFile, driver.helpFile};
    named.insert(named.end(), driver.dependentFiles.begin(), driver.dependentFiles.end());
    const std::u16string folder = DriverDirectory() + u"\\3\\";
    for (const std::u16string& file : named) {
        const std::u16string path = DriverFilePath(file);
        // The length is tested first so that substr compares a whole folder prefix. A full path
        // into the folder counts like a bare name, but one into a subfolder of it does not.
        if (file.empty() || path.size() <= folder.size() || !qv::EqualsNoCase(path.substr(0, folder.size()), folder) ||
            path.find(u'\\', folder.size()) != std::u16string::npos)
            continue;
        // A driver may name one file in several roles; it is listed once, whatever its case.
        bool listed = false;
        for (const std::u16string& known : files) listed = listed || qv::EqualsNoCase(known, path);
        if (!listed) files.push_back(path);
    }
    return files;
}

// The spooler's own deletion: no printer may use the driver any more; its files go with it as
// `flags` ask, those another driver names too only with DPD_DELETE_UNUSED_FILES (they stay) or
// not at all with DPD_DELETE_ALL_FILES (the deletion fails).
BOOL DeleteDriver(LPCWSTR serverName, LPCWSTR environment, LPCWSTR driverName, DWORD flags)
{
    if (serverName != nullptr && serverName[0] != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (environment != nullptr && environment[0] != 0 && !qv::EqualsNoCase(environment, u"Windows x64")) {
        SetLastError(ERROR_INVALID_ENVIRONMENT);
        return FALSE;
    }
    DriverRecord driver;
    // The null test must come first, as LoadDriver takes a std::u16string, which cannot be built
    // from a null pointer.
    if (driverName == nullptr || !LoadDriver(driverName, driver)) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return FALSE;
    }
    const std::u16string name = driverName;
    // Every printer is checked before anything is changed. One whose record cannot be loaded does
    // not block the deletion.
    for (const std::u16string& printer : PrinterNames()) {
        PrinterRecord record;
        if (LoadPrinter(printer, record) == ERROR_SUCCESS && qv::EqualsNoCase(record.driver, name)) {
            SetLastError(ERROR_PRINTER_DRIVER_IN_USE);
            return FALSE;
        }
    }
    std::vector<std::u16string> files;
    if (flags & (DPD_DELETE_UNUSED_FILES | DPD_DELETE_ALL_FILES)) {
        // Files named by the other drivers. If this driver names `a.dll` and `b.dll` and another
        // names `b.dll`, DPD_DELETE_UNUSED_FILES deletes only `a.dll`, while DPD_DELETE_ALL_FILES
        // fails with nothing deleted. With both flags set, the failure wins.
        std::vector<std::u16string> shared;
        for (const std::u16string& other : SubKeyNames(kDriversKey)) {
            DriverRecord otherDriver;
            // The driver itself is skipped without regard to case, as registry key names ignore
            // it; otherwise all its own files would count as shared.
            if (qv::EqualsNoCase(other, name) || !LoadDriver(other, otherDriver)) continue;
            for (const std::u16string& file : DriverFiles(otherDriver)) shared.push_back(file);
        }
        for (const std::u16string& file : DriverFiles(driver)) {
            bool isShared = false;
            for (const std::u16string& used : shared) isShared = isShared || qv::EqualsNoCase(used, file);
            if (isShared && (flags & DPD_DELETE_ALL_FILES)) {
                SetLastError(ERROR_PRINTER_DRIVER_IN_USE);
                return FALSE;
            }
            if (!isShared) files.push_back(file);
        }
    }
    // The registration goes before the files: if it cannot be removed, the driver stays registered
    // with its files in place.
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kDriversKey) + u"\\" + name).c_str());
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    // A file that cannot be deleted, for instance because it is still loaded, does not fail the
    // call: the driver is no longer registered by then.
    for (const std::u16string& file : files) DeleteFileW(file.c_str());
    return TRUE;
}

}  // namespace

}  // namespace qvspool

using namespace qvspool;

QVAPI BOOL DeletePrinterDriverW(LPWSTR serverName, LPWSTR environment, LPWSTR driverName)
try {
    // With no flags only the registration is removed and the driver's files stay on disk.
    return DeleteDriver(serverName, environment, driverName, 0);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL DeletePrinterDriverExW(LPWSTR serverName, LPWSTR environment, LPWSTR driverName, DWORD deleteFlag,
                                  DWORD versionFlag)
try {
    // Only version 3 drivers are kept.
    if ((deleteFlag & DPD_DELETE_SPECIFIC_VERSION) && versionFlag != 3) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return FALSE;
    }
    return DeleteDriver(serverName, environment, driverName, deleteFlag);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL AddPrinterDriverW(LPWSTR serverName, DWORD level, LPBYTE info)
try {
    if (serverName != nullptr && serverName[0] != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (level != 2 && level != 3) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // Level 2 passes the shorter DRIVER_INFO_2W, so the fields from pHelpFile on may be read only
    // when `level` is 3.
    const auto* d = reinterpret_cast<const DRIVER_INFO_3W*>(info);
    // A backslash in the name would create a nested key, which LoadDriver refuses to open.
    if (d == nullptr || d->pName == nullptr || d->pName[0] == 0 || qv_wcschr(d->pName, u'\\') != nullptr ||
        d->pDriverPath == nullptr || d->pConfigFile == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The driver's values are one change: a program killed among them leaves no driver half named.
    qvplat::RegistryBatch batch;
    Key key;
    std::u16string path = std::u16string(kDriversKey) + u"\\" + d->pName;
    // Opens the key if it exists already, so adding a driver again overwrites its values.
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
    // At level 2 the last three are still written, from a null text, so that values of an earlier
    // level 3 registration do not linger.
    const std::pair<LPCWSTR, LPCWSTR> strings[] = {
        {u"Name", d->pName},
        {u"Driver", d->pDriverPath},
        {u"Data File", d->pDataFile},
        {u"Configuration File", d->pConfigFile},
        {u"Help File", level == 3 ? d->pHelpFile : nullptr},
        {u"Monitor", level == 3 ? d->pMonitorName : nullptr},
        {u"Datatype", level == 3 ? d->pDefaultDataType : nullptr},
    };
    // The first failure stops the remaining writes, and its status is what the caller gets.
    for (const auto& [value, text] : strings)
        if (status == ERROR_SUCCESS) status = WriteString(key.get(), value, Text(text));
    if (status == ERROR_SUCCESS) {
        std::u16string files;
        // Walks the caller's null-separated list up to its empty entry. `a` and `b` give `a\0b\0`,
        // and the closing null below makes five characters, 10 bytes; with no files the value is
        // that single null.
        if (level == 3 && d->pDependentFiles != nullptr)
            for (LPCWSTR p = d->pDependentFiles; *p != 0; p += qv_wcslen(p) + 1) files += std::u16string(p) + u'\0';
        files += u'\0';
        status = RegSetValueExW(key.get(), u"Dependent Files", 0, REG_MULTI_SZ,
                                reinterpret_cast<const BYTE*>(files.data()),
                                static_cast<DWORD>(files.size() * sizeof(WCHAR)));
    }
    if (status == ERROR_SUCCESS) status = WriteDword(key.get(), u"Version", 3);
    // Keep comes last, after every write has succeeded; a failure on the way skips it.
    if (status == ERROR_SUCCESS) status = batch.Keep();
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return FALSE;
    }
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL GetPrinterDriverW(HANDLE printer, LPWSTR /*environment*/, DWORD level, LPBYTE buffer, DWORD size,
                             LPDWORD needed)
try {
    auto handle = LookupPrinterHandle(printer);
    if (!handle) return FALSE;
    if (level != 2 && level != 3) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    PrinterRecord printerRecord;
    DriverRecord driver;
    if (DWORD error = LoadPrinter(handle->name, printerRecord); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    if (!LoadDriver(printerRecord.driver, driver)) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return FALSE;
    }
    // DRIVER_INFO_2W is the first six fields of DRIVER_INFO_3W.
    const DWORD fixed = level == 3 ? sizeof(DRIVER_INFO_3W) : offsetof(DRIVER_INFO_3W, pHelpFile);
    // Run twice, first to measure and then to write, so both passes must pack the same strings in
    // the same order or the measured size would not fit the second.
    auto pack = [&](Packer& packer, BYTE* out) {
        DRIVER_INFO_3W info = {};
        info.cVersion = driver.version;
        info.pName = packer.String(driver.name);
        info.pEnvironment = packer.String(u"Windows x64");
        info.pDriverPath = packer.String(DriverFilePath(driver.driverPath));
        info.pDataFile = packer.String(DriverFilePath(driver.dataFile));
        info.pConfigFile = packer.String(DriverFilePath(driver.configFile));
        if (level == 3) {
            info.pHelpFile = packer.String(DriverFilePath(driver.helpFile), true);
            std::u16string files;
            for (const std::u16string& file : driver.dependentFiles) files += DriverFilePath(file) + u'\0';
            info.pDependentFiles = files.empty() ? nullptr : packer.String(files);
            info.pMonitorName = packer.String(driver.monitor, true);
            info.pDefaultDataType = packer.String(driver.datatype, true);
        }
        // Copies only the part belonging to the level, 48 bytes at level 2 and 80 at level 3 with
        // 8-byte pointers, so the level 2 structure is not overrun.
        if (out != nullptr) std::memcpy(out, &info, fixed);
    };
    // The measuring pass has no buffer, and its null `out` keeps `pack` from copying the
    // structure.
    Packer measure(nullptr, 0, fixed);
    pack(measure, nullptr);
    if (needed != nullptr) *needed = measure.Needed();
    if (buffer == nullptr || size < measure.Needed()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer packer(buffer, size, fixed);
    pack(packer, buffer);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL GetPrinterDriverDirectoryW(LPWSTR serverName, LPWSTR /*environment*/, DWORD level, LPBYTE buffer,
                                      DWORD size, LPDWORD needed)
try {
    return GiveDirectory(serverName, level, DriverDirectory(), buffer, size, needed);
} catch (...) {
    return qvplat::Failed(FALSE);
}
