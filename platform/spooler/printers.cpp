// Printers: opening, reading and changing their records, adding and deleting them.
#include <algorithm>
#include <cstring>

#include "monitorside.h"
#include "qvplat/boundary.h"
#include "qvplat/registry.h"
#include "qvplat/sysroot.h"
#include "spooler.h"
#include "winddiui.h"
#include "qvutf16.h"

namespace qvspool {

namespace {

// The subkey of a printer's record for printer data. AddPrinterW creates it beside the record's
// own values. Because it lies below the printer's key, CopyTree carries it along in a rename and
// RemovePrinter deletes it with the printer.
constexpr WCHAR kDriverDataKey[] = u"PrinterDriverData";
// AddPrinterW stores kEmfCaps as a binary value under this name. In its second field, bit n-1
// stands for n pages per sheet: 0x812B sets bits 0, 1, 3, 5, 8 and 15, which gives 1, 2, 4, 6, 9
// and 16.
constexpr WCHAR kEmfCapsValue[] = u"PrintProcCaps_NT EMF 1.006";
// What the print processor reports for EMF jobs: 1, 2, 4, 6, 9 and 16 pages per sheet, reverse
// and booklet order, and copies.
constexpr PRINTPROCESSOR_CAPS_1 kEmfCaps = {1, 0x812B, REVERSE_PRINT | BOOKLET_PRINT, 0xFFFF};

// A stored DEVMODE counts only when it holds what its header claims.
bool WholeDevMode(const std::vector<BYTE>& devmode)
{
    // Both size fields lie before dmFields, in the first 72 bytes, so a shorter block is refused
    // before they are read. Only those bytes are copied; the rest of `header` stays unset and must
    // not be read.
    if (devmode.size() < offsetof(DEVMODEW, dmFields)) return false;
    DEVMODEW header;
    std::memcpy(&header, devmode.data(), offsetof(DEVMODEW, dmFields));
    // dmSize counts the public part and dmDriverExtra the driver's private bytes behind it. A
    // stored value of 100 bytes whose header claims 220 + 0 fails; bytes left over behind the
    // claimed end are allowed. The second test refuses a dmSize too small to cover the header
    // itself.
    return static_cast<size_t>(header.dmSize) + header.dmDriverExtra <= devmode.size() &&
           header.dmSize >= offsetof(DEVMODEW, dmFields);
}

// The length comes from the DEVMODE's own size fields, so the caller vouches that this many bytes
// can be read: a public part of 220 with 8 private bytes copies 228. Null gives an empty vector,
// which in a PrinterRecord means that no settings are stored.
std::vector<BYTE> CopyDevMode(const DEVMODEW* devmode)
{
    if (devmode == nullptr) return {};
    const BYTE* bytes = reinterpret_cast<const BYTE*>(devmode);
    return std::vector<BYTE>(bytes, bytes + devmode->dmSize + devmode->dmDriverExtra);
}

// The rule for a printer name, checked before the name becomes part of a registry path, where a
// backslash would reach into another key. A comma would blur the level 1 description, which joins
// name, driver and location with commas. 220 characters pass, 221 do not.
bool ValidName(const std::u16string& name)
{
    return !name.empty() && name.size() < 221 && name.find(u'\\') == std::u16string::npos &&
           name.find(u',') == std::u16string::npos;
}

// A share name is a network name: none of the characters a network name refuses (control
// characters among them), at most 80 of them, and no other printer of this computer shares under
// it.
DWORD CheckShareName(const std::u16string& share)
{
    // Compared by code, not by locale: a tab (0x09) and DEL (0x7F) are both control characters
    // here.
    const bool control = std::any_of(share.begin(), share.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
    if (share.empty() || share.size() > 80 || control ||
        share.find_first_of(u"\"/\\[]:|<>+=;,?*") != std::u16string::npos)
        return ERROR_INVALID_SHARENAME;
    // Only printers with the shared attribute hold their share name; one that merely stores a name
    // does not block it. Case does not matter, so "CARDS" collides with "Cards". AddPrinterW calls
    // this before the new record is saved, so the new printer cannot collide with itself.
    for (const std::u16string& other : PrinterNames()) {
        PrinterRecord record;
        if (LoadPrinter(other, record) == ERROR_SUCCESS && (record.attributes & PRINTER_ATTRIBUTE_SHARED) &&
            qv::EqualsNoCase(record.share, share))
            return ERROR_INVALID_SHARENAME;
    }
    return ERROR_SUCCESS;
}

// The print system asks the printer's driver for its default settings when it adds a printer.
std::vector<BYTE> DriverDefaultDevMode(const PrinterRecord& record, const DEVMODEW* given)
{
    // A module that does not load, lacks the entry point, reports no size or refuses to fill the
    // buffer leads to the same answer: a copy of the caller's DEVMODE, or nothing when the caller
    // gave none.
    HMODULE module = LoadDriverUi(record);
    if (module == nullptr) return CopyDevMode(given);
    std::vector<BYTE> result;
    auto convert = reinterpret_cast<PFN_DrvConvertDevMode>(
        reinterpret_cast<void*>(GetProcAddress(module, "DrvConvertDevMode")));
    if (convert != nullptr) {
        // The entry point takes a writable name, so it gets a copy and the record stays untouched.
        std::u16string name = record.name;
        LONG size = 0;
        // Without an output buffer the call only reports how many bytes the driver's DEVMODE
        // needs; a size of zero or less leaves `result` empty.
        convert(name.data(), nullptr, nullptr, &size, CDM_DRIVER_DEFAULT);
        if (size > 0) {
            std::vector<BYTE> out(static_cast<size_t>(size), 0);
            // The size argument goes both ways: the buffer's size in, the driver's answer out. It
            // is therefore set again before the second conversion.
            LONG got = size;
            if (convert(name.data(), nullptr, reinterpret_cast<PDEVMODEW>(out.data()), &got, CDM_DRIVER_DEFAULT)) {
                // The defaults are copied out before the next call writes to the same buffer. That
                // call starts from a buffer holding the defaults and merges the caller's settings
                // into it; if it fails, `result` still has the untouched defaults.
                result = out;
                if (given != nullptr) {
                    got = size;
                    if (convert(name.data(), const_cast<PDEVMODEW>(given), reinterpret_cast<PDEVMODEW>(out.data()),
                                &got, CDM_CONVERT))
                        result = out;
                }
            }
        }
    }
    // `convert` points into the module and must not be called after this. The result is held in
    // this function's own memory and outlives the module.
    FreeLibrary(module);
    if (result.empty()) return CopyDevMode(given);
    // The driver's answer is held to the same rule as a stored DEVMODE, since LoadPrinter would
    // drop a broken one anyway. Here the caller's DEVMODE is not used as a substitute.
    if (!WholeDevMode(result)) return {};
    const auto* dm = reinterpret_cast<const DEVMODEW*>(result.data());
    // Cuts off what the driver asked for but did not use: a buffer of 300 bytes with a header of
    // 220 + 40 is stored as 260.
    result.resize(dm->dmSize + dm->dmDriverExtra);
    return result;
}

// Copies every value and subkey of `from` into `to`.
LSTATUS CopyTree(HKEY from, HKEY to)
{
    // Each value is enumerated twice at the same index, first for its size and then for its data.
    // The name buffer holds the longest value name the registry allows, 16383 characters and a
    // terminator.
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        LSTATUS status = RegEnumValueW(from, i, name, &nameLength, nullptr, &type, nullptr, &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return status;
        // The two spare bytes give even an empty value a buffer to point at; `size` still holds
        // the exact length that is written to the copy.
        std::vector<BYTE> data(size + 2);
        // The first call replaced the buffer's capacity with the length of the name it found, so
        // the capacity has to be set again.
        nameLength = 16384;
        if ((status = RegEnumValueW(from, i, name, &nameLength, nullptr, &type, data.data(), &size)) != ERROR_SUCCESS ||
            (status = RegSetValueExW(to, name, 0, type, data.data(), size)) != ERROR_SUCCESS)
            return status;
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        LSTATUS status = RegEnumKeyExW(from, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        Key source, target;
        // The first step that fails ends the whole copy, at whatever depth, and its status travels
        // up through the recursion. `to` is then left partly filled, and the caller has to discard
        // it, as MovePrinterRecord does.
        if (status != ERROR_SUCCESS ||
            (status = RegOpenKeyExW(from, name, 0, KEY_READ, source.out())) != ERROR_SUCCESS ||
            (status = RegCreateKeyExW(to, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, target.out(), nullptr)) !=
                ERROR_SUCCESS ||
            (status = CopyTree(source.get(), target.get())) != ERROR_SUCCESS)
            return status;
    }
    return ERROR_SUCCESS;
}

// Moves a printer's record, printer data included, to a new name. Its handles and change handles
// are moved once the change is kept (MovePrinterHandles).
DWORD MovePrinterRecord(const std::u16string& from, const std::u16string& to)
{
    std::u16string existing;
    if (!ValidName(to)) return ERROR_INVALID_PRINTER_NAME;
    // Finding the printer itself under the new name is no conflict, so a rename may change only
    // the case, such as "Desk" to "DESK".
    if (FindPrinter(to, existing) && !qv::EqualsNoCase(existing, from)) return ERROR_PRINTER_ALREADY_EXISTS;
    Key source, target;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyPath(from).c_str(), 0, KEY_READ, source.out());
    if (status != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
    // For a change of case alone both names lead to the same key, and copying and deleting would
    // destroy the record. Nothing moves then; the SavePrinter that follows in SetPrinterW writes
    // the new spelling into the Name value.
    if (!qv::EqualsNoCase(from, to)) {
        status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyPath(to).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, target.out(), nullptr);
        if (status == ERROR_SUCCESS) status = CopyTree(source.get(), target.get());
        if (status != ERROR_SUCCESS) {
            // A half-filled key would keep the new name taken. The handle is closed first, so that
            // none stays open on a deleted key.
            target.Reset();
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, PrinterKeyPath(to).c_str());
            return static_cast<DWORD>(status);
        }
        // From here on the copy is complete and the old key can go; the handle used for reading it
        // is closed first.
        source.Reset();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, PrinterKeyPath(from).c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, PrinterKeyPath(from).c_str());
    }
    return ERROR_SUCCESS;
}

// Called after the registry change is kept. Had the handles moved earlier and the change then
// failed, programs would hold handles to a name without a record.
void MovePrinterHandles(const std::u16string& from, const std::u16string& to)
{
    RenamePrinterHandles(from, to);
    NotifyPrinterRenamed(from, to);
}

}  // namespace

// Looks a printer up without regard to case, since registry key names ignore it, and returns the
// spelling kept in its Name value. Callers store and show that spelling, not the one they were
// asked for.
bool FindPrinter(const std::u16string& name, std::u16string& canonical)
{
    if (!ValidName(name)) return false;
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyPath(name).c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return false;
    // A record without a Name value still counts as a printer, under the name it was asked for.
    if (!ReadString(key.get(), u"Name", canonical)) canonical = name;
    return true;
}

// A snapshot of the subkeys that FindPrinter accepts. A printer can be deleted right after it was
// listed, so callers check LoadPrinter's result for every name. Any enumeration error ends the
// list, with the names found so far.
std::vector<std::u16string> PrinterNames()
{
    std::vector<std::u16string> names;
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPrintersKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        std::u16string canonical;
        if (FindPrinter(name, canonical)) names.push_back(canonical);
    }
    return names;
}

DWORD LoadPrinter(const std::u16string& name, PrinterRecord& record)
{
    Key key;
    if (!ValidName(name) ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyPath(name).c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return ERROR_INVALID_PRINTER_NAME;
    // Reset only once the key is open: after a failure the caller's record is as it was, and after
    // a success no field of an earlier printer remains. A string value that is missing from the
    // key is no error.
    record = PrinterRecord();
    if (!ReadString(key.get(), u"Name", record.name)) record.name = name;
    ReadString(key.get(), u"Port", record.port);
    ReadString(key.get(), u"Printer Driver", record.driver);
    ReadString(key.get(), u"Print Processor", record.processor);
    ReadString(key.get(), u"Datatype", record.datatype);
    ReadString(key.get(), u"Description", record.comment);
    ReadString(key.get(), u"Location", record.location);
    ReadString(key.get(), u"Share Name", record.share);
    ReadString(key.get(), u"Separator File", record.sepFile);
    ReadString(key.get(), u"Parameters", record.parameters);
    // The third argument stands in for a value that is not stored: a printer without attributes
    // counts as local, and one without a priority has priority 1, the same value AddPrinterW
    // stores in place of 0.
    record.attributes = ReadDword(key.get(), u"Attributes", PRINTER_ATTRIBUTE_LOCAL);
    record.priority = ReadDword(key.get(), u"Priority", 1);
    record.defaultPriority = ReadDword(key.get(), u"Default Priority", 0);
    record.startTime = ReadDword(key.get(), u"StartTime", 0);
    record.untilTime = ReadDword(key.get(), u"UntilTime", 0);
    record.status = ReadDword(key.get(), u"Status", 0);
    // Broken settings are treated like missing ones, so that PackPrinter hands out a null DEVMODE
    // and not one that claims more bytes than it has.
    if (!ReadBinary(key.get(), u"Default DevMode", record.devmode) || !WholeDevMode(record.devmode))
        record.devmode.clear();
    return ERROR_SUCCESS;
}

// Reads just the status value instead of the whole record. A printer that is unknown or cannot be
// opened counts as not paused.
bool PrinterPaused(const std::u16string& printer)
{
    Key key;
    if (!ValidName(printer) ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyPath(printer).c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
        return false;
    return (ReadDword(key.get(), u"Status", 0) & PRINTER_STATUS_PAUSED) != 0;
}

DWORD SavePrinter(const PrinterRecord& record)
{
    // The record's values are one change, so that no program killed among them leaves half of it.
    qvplat::RegistryBatch batch;
    Key key;
    // Opens the key or creates it, so the same function serves adding a printer and changing one.
    // The name decides the key, which is why a rename moves the key before the record is saved.
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyPath(record.name).c_str(), 0, nullptr, 0,
                                     KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
    const std::pair<LPCWSTR, const std::u16string*> strings[] = {
        {u"Name", &record.name},           {u"Port", &record.port},
        {u"Printer Driver", &record.driver}, {u"Print Processor", &record.processor},
        {u"Datatype", &record.datatype},   {u"Description", &record.comment},
        {u"Location", &record.location},   {u"Share Name", &record.share},
        {u"Separator File", &record.sepFile}, {u"Parameters", &record.parameters},
    };
    // Leaving at the first failed write leaves the batch without its Keep, so the values written
    // before it do not count either.
    for (const auto& [value, text] : strings)
        if ((status = WriteString(key.get(), value, *text)) != ERROR_SUCCESS) return static_cast<DWORD>(status);
    const std::pair<LPCWSTR, DWORD> numbers[] = {
        {u"Attributes", record.attributes}, {u"Priority", record.priority},
        {u"Default Priority", record.defaultPriority}, {u"StartTime", record.startTime},
        {u"UntilTime", record.untilTime},   {u"Status", record.status},
    };
    for (const auto& [value, number] : numbers)
        if ((status = WriteDword(key.get(), value, number)) != ERROR_SUCCESS) return static_cast<DWORD>(status);
    // An empty vector means no settings, so an older value has to be removed or the next
    // LoadPrinter would bring it back. The result is ignored because the value may well not exist.
    if (record.devmode.empty()) {
        RegDeleteValueW(key.get(), u"Default DevMode");
    } else {
        status = RegSetValueExW(key.get(), u"Default DevMode", 0, REG_BINARY, record.devmode.data(),
                                static_cast<DWORD>(record.devmode.size()));
    }
    // When the caller has a batch of its own open, as SetPrinterW and AddPrinterW do, this Keep is
    // not the last word: their own Keep must follow.
    if (status == ERROR_SUCCESS) status = batch.Keep();
    return static_cast<DWORD>(status);
}

// The size of a level's fixed structure, or 0 for a level that is not served, including level 0.
// GetPrinterW and EnumPrintersW refuse on 0 before they pack anything, so a new level has to be
// added both here and in PackPrinter.
DWORD PrinterInfoSize(DWORD level)
{
    switch (level) {
    case 1: return sizeof(PRINTER_INFO_1W);
    case 2: return sizeof(PRINTER_INFO_2W);
    case 4: return sizeof(PRINTER_INFO_4W);
    case 5: return sizeof(PRINTER_INFO_5W);
    case 3: return sizeof(PRINTER_INFO_3);
    case 6: return sizeof(PRINTER_INFO_6);
    case 7: return sizeof(PRINTER_INFO_7W);
    case 8: return sizeof(PRINTER_INFO_8W);
    case 9: return sizeof(PRINTER_INFO_9W);
    default: return 0;
    }
}

// Runs twice for each request. With `fixed` null and a measuring packer it only adds up the space
// for strings and settings; with the real buffer the same calls in the same order place them. Both
// runs must see the same record, or the measured size does not hold for the second.
bool PackPrinter(const PrinterRecord& r, DWORD level, BYTE* fixed, Packer& packer)
{
    switch (level) {
    case 1: {
        PRINTER_INFO_1W info = {};
        info.Flags = 0x00800000;  // PRINTER_ENUM_ICON8: a printer
        // For a printer "Desk" with driver "Driver A" in "Room 2" this gives "Desk,Driver A,Room
        // 2". An empty location leaves the comma at the end.
        info.pDescription = packer.String(r.name + u"," + r.driver + u"," + r.location);
        info.pName = packer.String(r.name);
        info.pComment = packer.String(r.comment);
        if (fixed) std::memcpy(fixed, &info, sizeof(info));
        return true;
    }
    // All fields but the job count come from the record. The count is read from the queue in each
    // run; since it sits in the fixed structure, a job that arrives between measuring and packing
    // changes the number but not the size needed.
    case 2: {
        PRINTER_INFO_2W info = {};
        info.pServerName = nullptr;
        info.pPrinterName = packer.String(r.name);
        info.pShareName = packer.String(r.share);
        info.pPortName = packer.String(r.port);
        info.pDriverName = packer.String(r.driver);
        info.pComment = packer.String(r.comment);
        info.pLocation = packer.String(r.location);
        info.pDevMode = packer.DevMode(r.devmode);
        info.pSepFile = packer.String(r.sepFile);
        info.pPrintProcessor = packer.String(r.processor);
        info.pDatatype = packer.String(r.datatype);
        info.pParameters = packer.String(r.parameters);
        info.Attributes = r.attributes;
        info.Priority = r.priority;
        info.DefaultPriority = r.defaultPriority;
        info.StartTime = r.startTime;
        info.UntilTime = r.untilTime;
        info.Status = r.status;
        // Every program's jobs: the root's queue is the printer's.
        for (const QueuedJob& job : QueueJobs(qvplat::SysRoot()))
            info.cJobs += qv::EqualsNoCase(job.printer, r.name) ? 1 : 0;
        if (fixed) std::memcpy(fixed, &info, sizeof(info));
        return true;
    }
    case 4: {
        PRINTER_INFO_4W info = {};
        info.pPrinterName = packer.String(r.name);
        info.Attributes = r.attributes;
        if (fixed) std::memcpy(fixed, &info, sizeof(info));
        return true;
    }
    case 5: {
        PRINTER_INFO_5W info = {};
        info.pPrinterName = packer.String(r.name);
        info.pPortName = packer.String(r.port);
        info.Attributes = r.attributes;
        // Fixed answers in milliseconds, 15 and 45 seconds; the record has no fields for them.
        info.DeviceNotSelectedTimeout = 15000;
        info.TransmissionRetryTimeout = 45000;
        if (fixed) std::memcpy(fixed, &info, sizeof(info));
        return true;
    }
    case 3: {
        // An empty self-relative descriptor: revision 1, SE_SELF_RELATIVE, nothing else.
        const std::vector<BYTE> descriptor = {1, 0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        PRINTER_INFO_3 info = {packer.DevMode(descriptor)};
        if (fixed) std::memcpy(fixed, &info, sizeof(info));
        return true;
    }
    case 6: {
        PRINTER_INFO_6 info = {r.status};
        if (fixed) std::memcpy(fixed, &info, sizeof(info));
        return true;
    }
    case 7: {
        PRINTER_INFO_7W info = {nullptr, DSPRINT_UNPUBLISH};  // not published in a directory
        if (fixed) std::memcpy(fixed, &info, sizeof(info));
        return true;
    }
    case 8:
    // Both levels are a structure with a single DEVMODE pointer, so one type serves for both.
    // Level 8 gives the printer's stored settings, level 9 a null pointer.
    case 9: {
        // The global default settings; no user of this spooler keeps settings of his own.
        PRINTER_INFO_8W info = {level == 8 ? packer.DevMode(r.devmode) : nullptr};
        if (fixed) std::memcpy(fixed, &info, sizeof(info));
        return true;
    }
    default:
        return false;
    }
}

}  // namespace qvspool

using namespace qvspool;

// Opens one of three things by the form of the name: an Xcv handle, the print server when the name
// is null or empty, or a printer. The output handle is cleared before the name is looked at, so a
// failed open does not leave an old handle in the caller's variable.
QVAPI BOOL OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults)
try {
    if (printer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *printer = nullptr;
    if (IsXcvName(printerName)) return OpenXcvHandle(printerName, printer, defaults);
    if (printerName == nullptr || printerName[0] == 0) {
        PrinterHandle server;
        server.server = true;
        // A server handle takes the requested access as it stands, even 0; only absent defaults
        // mean the right to enumerate. For a printer, further down, a requested 0 also counts as
        // no request.
        server.access = defaults != nullptr ? defaults->DesiredAccess : SERVER_ACCESS_ENUMERATE;
        *printer = NewPrinterHandle(std::move(server));
        return TRUE;
    }
    std::u16string canonical;
    if (printerName == nullptr || !FindPrinter(printerName, canonical)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    PrinterHandle handle;
    // The handle keeps the name, not the record. Each later call loads the record again and so
    // sees changes made through other handles.
    handle.name = canonical;
    handle.access = (defaults != nullptr && defaults->DesiredAccess != 0) ? defaults->DesiredAccess
                                                                         : PRINTER_ACCESS_USE;
    *printer = NewPrinterHandle(std::move(handle));
    return TRUE;
} catch (...) {
    // Exceptions, from a failed allocation for instance, end at this boundary and become a failure
    // result, because the callers use a C interface.
    return qvplat::Failed(FALSE);
}

QVAPI BOOL ClosePrinter(HANDLE printer)
try {
    // Xcv handles were made by OpenXcvHandle and are not printer handles, so that side is asked
    // first and anything it does not know is tried as a printer handle.
    if (CloseXcvHandle(printer)) return TRUE;
    if (!ClosePrinterHandle(printer)) return FALSE;
    // The handle is gone first, so that no document starts on it meanwhile.
    DeleteOpenJob(printer);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed)
try {
    auto handle = LookupPrinterHandle(printer);
    if (!handle) return FALSE;
    DWORD fixed = PrinterInfoSize(level);
    if (fixed == 0) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    PrinterRecord record;
    if (DWORD error = LoadPrinter(handle->name, record); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // The first pass has no buffer and only counts. The size is reported whether or not the call
    // then succeeds, so a caller can ask with no buffer, allocate and call again.
    Packer measure(nullptr, 0, fixed);
    PackPrinter(record, level, nullptr, measure);
    if (needed != nullptr) *needed = measure.Needed();
    // One byte too few is refused as a whole; nothing is written to the buffer in that case.
    if (buffer == nullptr || size < measure.Needed()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer packer(buffer, size, fixed);
    PackPrinter(record, level, buffer, packer);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

namespace {

// Every job of `printer` is deleted, as SetJobW deletes one: a job printing stops before its next
// piece, and its program is told it was cancelled. ERROR_SUCCESS, or why the queue could not be
// read or changed.
DWORD PurgeJobs(const std::u16string& printer)
{
    // Works on a snapshot of the queue: a job that is queued after it was read is not deleted. The
    // first real error stops the loop, and the jobs deleted before it stay deleted.
    const std::string root = qvplat::SysRoot();
    DWORD error = ERROR_SUCCESS;
    const std::vector<QueuedJob> jobs = QueueJobs(root, &error);
    if (error != ERROR_SUCCESS) return error;
    for (const QueuedJob& job : jobs) {
        if (!qv::EqualsNoCase(job.printer, printer)) continue;
        error = ControlJob(root, job.id, JOB_CONTROL_DELETE);
        // A job that ended meanwhile needs no deleting.
        if (error != ERROR_SUCCESS && error != ERROR_INVALID_PARAMETER) return error;
    }
    return ERROR_SUCCESS;
}

}  // namespace

QVAPI BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD command)
try {
    auto handle = LookupPrinterHandle(printer);
    if (!handle) return FALSE;
    // Checked against the access the handle was opened with. One opened without defaults has only
    // PRINTER_ACCESS_USE and is refused here, before the record is read.
    if (!(handle->access & PRINTER_ACCESS_ADMINISTER)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    PrinterRecord record;
    if (DWORD error = LoadPrinter(handle->name, record); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // The record's values and a rename are one change, kept whole or not at all.
    qvplat::RegistryBatch batch;
    // Stays empty unless level 2 renames the printer. After the change is kept, it tells whether
    // there are open handles to move and from which name.
    std::u16string renamedFrom;
    if (level == 0) {
        if (command == PRINTER_CONTROL_PAUSE) {
            record.status |= PRINTER_STATUS_PAUSED;
        } else if (command == PRINTER_CONTROL_RESUME) {
            record.status &= ~DWORD{PRINTER_STATUS_PAUSED};
        } else if (command == PRINTER_CONTROL_PURGE) {
            // Purging changes jobs and not the record, so this path returns at once, without
            // saving or sending the notice for a changed printer.
            if (DWORD error = PurgeJobs(record.name); error != ERROR_SUCCESS) {
                SetLastError(error);
                return FALSE;
            }
            return TRUE;
        } else {
            // Setting the status by hand is not carried out here, nor is any other command.
            SetLastError(ERROR_INVALID_PRINTER_COMMAND);
            return FALSE;
        }
    } else if (level == 2) {
        const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info);
        if (p2 == nullptr || command != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // CopyDevMode will trust the size fields, so dmSize must at least reach past dmFields: 72
        // + 4 = 76 bytes. The check comes before the rename, so that a bad request is refused
        // before anything is written.
        if (p2->pDevMode != nullptr && p2->pDevMode->dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::u16string newName = Text(p2->pPrinterName);
        // An empty name keeps the present one. The comparison respects case, so a change of
        // spelling alone also goes through MovePrinterRecord, which then leaves the key where it
        // is.
        if (!newName.empty() && newName != record.name) {
            if (DWORD error = MovePrinterRecord(record.name, newName); error != ERROR_SUCCESS) {
                SetLastError(error);
                return FALSE;
            }
            renamedFrom = record.name;
            record.name = newName;
        }
        // For these four, and for the DEVMODE below, a null pointer means "leave as it is".
        if (p2->pPortName) record.port = p2->pPortName;
        if (p2->pDriverName) record.driver = p2->pDriverName;
        if (p2->pPrintProcessor) record.processor = p2->pPrintProcessor;
        if (p2->pDatatype) record.datatype = p2->pDatatype;
        // The rest is replaced with what the structure holds. A caller who wants to change a
        // single field therefore starts from the level 2 record GetPrinterW returned. The
        // structure's status is not taken over: pausing and resuming go through level 0.
        record.comment = Text(p2->pComment);
        record.location = Text(p2->pLocation);
        record.share = Text(p2->pShareName);
        record.sepFile = Text(p2->pSepFile);
        record.parameters = Text(p2->pParameters);
        record.attributes = p2->Attributes;
        record.priority = p2->Priority;
        record.defaultPriority = p2->DefaultPriority;
        record.startTime = p2->StartTime;
        record.untilTime = p2->UntilTime;
        if (p2->pDevMode != nullptr) record.devmode = CopyDevMode(p2->pDevMode);
    } else if (level == 7) {
        // Publishing in a directory service: there is none here, so only the published
        // attribute follows the action.
        const auto* p7 = reinterpret_cast<const PRINTER_INFO_7W*>(info);
        if (p7 == nullptr || command != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Publishing and republishing set the attribute, unpublishing clears it, and an update
        // leaves it as it is. Any other action, DSPRINT_PENDING among them, is refused and the
        // stored record stays unchanged.
        if (p7->dwAction == DSPRINT_PUBLISH || p7->dwAction == DSPRINT_REPUBLISH) {
            record.attributes |= PRINTER_ATTRIBUTE_PUBLISHED;
        } else if (p7->dwAction == DSPRINT_UNPUBLISH) {
            record.attributes &= ~DWORD{PRINTER_ATTRIBUTE_PUBLISHED};
        } else if (p7->dwAction != DSPRINT_UPDATE) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        RecordSpoolerCall(u"SetPrinter", record.name + u" level 7 action " +
                                             qv::Utf16FromUtf8(std::to_string(p7->dwAction)));
    } else {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // Two steps have to succeed: writing the values and keeping the outer batch, which also covers
    // the moved key. If either fails, no handle moves and no watcher is told.
    DWORD error = SavePrinter(record);
    if (error == ERROR_SUCCESS) error = static_cast<DWORD>(batch.Keep());
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // The handles move before the notice goes out, so that the printer's open handles already
    // carry the name the notice speaks of.
    if (!renamedFrom.empty()) MovePrinterHandles(renamedFrom, record.name);
    NotifyPrinterChange(record, PRINTER_CHANGE_SET_PRINTER);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                         LPDWORD returned)
try {
    if (needed == nullptr || returned == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *needed = 0;
    *returned = 0;
    DWORD fixed = PrinterInfoSize(level);
    if (fixed == 0) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // A request for another kind of printer, or one that names a server, succeeds with an empty
    // list. The level was checked before, so a bad level fails even then.
    if (!(flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME)) || (name != nullptr && name[0] != 0)) return TRUE;

    std::vector<PrinterRecord> records;
    for (const std::u16string& printer : PrinterNames()) {
        PrinterRecord record;
        // A printer deleted since the names were listed is left out. Measuring and packing both
        // use these loaded records and do not read the registry again.
        if (LoadPrinter(printer, record) == ERROR_SUCCESS) records.push_back(std::move(record));
    }
    // All fixed structures stand at the front, one after the other, and the strings follow behind
    // the last. With 24-byte level 4 structures, two printers put the strings at byte 48 and
    // later.
    DWORD fixedAll = fixed * static_cast<DWORD>(records.size());
    Packer measure(nullptr, 0, fixedAll);
    for (const PrinterRecord& record : records) PackPrinter(record, level, nullptr, measure);
    *needed = measure.Needed();
    if (buffer == nullptr || size < measure.Needed()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer packer(buffer, size, fixedAll);
    for (size_t i = 0; i < records.size(); ++i) PackPrinter(records[i], level, buffer + i * fixed, packer);
    *returned = static_cast<DWORD>(records.size());
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI HANDLE AddPrinterW(LPWSTR serverName, DWORD level, LPBYTE info)
try {
    if (serverName != nullptr && serverName[0] != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return nullptr;
    }
    const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info);
    // The port and the print processor must not be empty. The driver name is only checked for null
    // here, because LoadDriver decides below whether such a driver exists.
    if (p2 == nullptr || p2->pPortName == nullptr || p2->pPortName[0] == 0 || p2->pDriverName == nullptr ||
        p2->pPrintProcessor == nullptr || p2->pPrintProcessor[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string name = Text(p2->pPrinterName);
    if (!ValidName(name)) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    std::u16string existing;
    if (FindPrinter(name, existing)) {
        SetLastError(ERROR_PRINTER_ALREADY_EXISTS);
        return nullptr;
    }
    // A share name is checked only when the printer is to be shared. An unshared printer may store
    // any name, even one another printer shares under.
    if (p2->Attributes & PRINTER_ATTRIBUTE_SHARED) {
        if (DWORD error = CheckShareName(Text(p2->pShareName)); error != ERROR_SUCCESS) {
            SetLastError(error);
            return nullptr;
        }
    }
    DriverRecord driver;
    if (!LoadDriver(p2->pDriverName, driver)) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return nullptr;
    }

    PrinterRecord record;
    record.name = name;
    record.port = p2->pPortName;
    // Takes the name from the driver's own record, not the caller's spelling of it.
    record.driver = driver.name;
    record.processor = p2->pPrintProcessor;
    record.datatype = p2->pDatatype ? p2->pDatatype : u"RAW";
    record.comment = Text(p2->pComment);
    record.location = Text(p2->pLocation);
    record.share = Text(p2->pShareName);
    record.sepFile = Text(p2->pSepFile);
    record.parameters = Text(p2->pParameters);
    record.attributes = p2->Attributes | PRINTER_ATTRIBUTE_LOCAL;
    // A priority of 0 becomes 1, the value LoadPrinter also assumes when none is stored.
    record.priority = p2->Priority != 0 ? p2->Priority : 1;
    record.defaultPriority = p2->DefaultPriority;
    record.startTime = p2->StartTime;
    record.untilTime = p2->UntilTime;
    // The printer is added whole or not at all: a program killed inside the add leaves no key
    // that would hold the name from the next add.
    qvplat::RegistryBatch batch;
    // The first of two saves, still without settings: it makes the printer visible to the driver,
    // which is asked for the defaults below.
    if (DWORD error = SavePrinter(record); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    {
        // The block closes this key before the driver is called. Failing to store the capabilities
        // does not fail the add.
        Key data;
        std::u16string path = PrinterKeyPath(name) + u"\\" + kDriverDataKey;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, data.out(),
                            nullptr) == ERROR_SUCCESS)
            RegSetValueExW(data.get(), kEmfCapsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&kEmfCaps),
                           sizeof(kEmfCaps));
    }
    // The driver opens the new printer by name to build its defaults, so it must exist first (on
    // this thread, the batch's changes are there).
    record.devmode = DriverDefaultDevMode(record, p2->pDevMode);
    // Without settings there is nothing new to write. Otherwise the whole record is saved again,
    // now with the DEVMODE. Either way the batch still has to be kept, and every return before
    // that leaves no printer behind.
    DWORD error = record.devmode.empty() ? DWORD{ERROR_SUCCESS} : SavePrinter(record);
    if (error == ERROR_SUCCESS) error = static_cast<DWORD>(batch.Keep());
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    // The driver stores what it keeps per printer once the printer is complete; what it answers
    // does not undo the add.
    TellDriverPrinterEvent(record.name, PRINTER_EVENT_INITIALIZE, 0);
    NotifyPrinterChange(record, PRINTER_CHANGE_ADD_PRINTER);

    // Whoever adds a printer gets a handle with full access and can configure or delete it without
    // opening it again.
    PrinterHandle handle;
    handle.name = name;
    handle.access = PRINTER_ALL_ACCESS;
    // Calls above can leave an error code behind even though the add succeeded, so it is cleared
    // for callers who look at it.
    SetLastError(ERROR_SUCCESS);
    return NewPrinterHandle(std::move(handle));
} catch (...) {
    return qvplat::Failed(nullptr);
}

namespace {

// Jobs are matched by printer name without regard to case, in the same queue that PackPrinter
// counts and PurgeJobs empties.
bool HasJobs(const std::u16string& printer)
{
    for (const QueuedJob& job : QueueJobs(qvplat::SysRoot()))
        if (qv::EqualsNoCase(job.printer, printer)) return true;
    return false;
}

// The printer's record goes, and the watchers are told: ERROR_SUCCESS or why not.
DWORD RemovePrinter(const std::u16string& name)
{
    // Loaded before the key goes, because the notice to the watchers needs the record. A record
    // that cannot be loaded is still deleted, only without a notice.
    PrinterRecord record;
    const bool known = LoadPrinter(name, record) == ERROR_SUCCESS;
    LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, PrinterKeyPath(name).c_str());
    // Whether the tree call took the key itself too, make sure it is gone.
    if (status == ERROR_SUCCESS) RegDeleteKeyW(HKEY_LOCAL_MACHINE, PrinterKeyPath(name).c_str());
    // A missing key means there is no such printer, and callers get the error that fits a name and
    // not one about files.
    if (status != ERROR_SUCCESS)
        return status == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_PRINTER_NAME : static_cast<DWORD>(status);
    if (known) NotifyPrinterChange(record, PRINTER_CHANGE_DELETE_PRINTER);
    return ERROR_SUCCESS;
}

}  // namespace

void qvspool::DeleteIfPending(const std::u16string& printer)
{
    // Does nothing unless the printer exists, is marked for deletion and has no jobs left, so it
    // may be called for a printer in any state. The result of the removal is not reported.
    PrinterRecord record;
    if (LoadPrinter(printer, record) != ERROR_SUCCESS || (record.status & PRINTER_STATUS_PENDING_DELETION) == 0 ||
        HasJobs(record.name))
        return;
    RemovePrinter(record.name);
}

// A printer with jobs is marked pending deletion and takes no new ones; it goes when its last
// job ends.
QVAPI BOOL DeletePrinter(HANDLE printer)
try {
    auto handle = LookupPrinterHandle(printer);
    if (!handle) return FALSE;
    if (!(handle->access & PRINTER_ACCESS_ADMINISTER)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    PrinterRecord record;
    // With jobs queued only the mark is saved, and the call counts as a success although the
    // printer still exists. Without jobs, or when the record can no longer be loaded, control goes
    // on to the direct removal below.
    if (HasJobs(handle->name) && LoadPrinter(handle->name, record) == ERROR_SUCCESS) {
        record.status |= PRINTER_STATUS_PENDING_DELETION;
        const DWORD error = SavePrinter(record);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return FALSE;
        }
        NotifyPrinterChange(record, PRINTER_CHANGE_SET_PRINTER);
        // Its last job may have ended meanwhile.
        DeleteIfPending(record.name);
        return TRUE;
    }
    const DWORD error = RemovePrinter(handle->name);
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
} catch (...) {
    return qvplat::Failed(FALSE);
}
