// Change notifications: change handles on a printer or on the print server, the changes the
// spooler calls of every program on the root make, and the field values that go with them. A
// handle gathers changes until it is read; one that gathers more records than it keeps reports
// them as discarded, and a read with PRINTER_NOTIFY_OPTIONS_REFRESH then gives the current values
// instead. This process's changes reach its handles at once; another program's come as notices
// through the root (rootqueue.cpp), heard on a thread of their own.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "qvplat/boundary.h"
#include "qvplat/sysroot.h"
#include "spooler.h"
#include "qvutf16.h"

namespace qvspool {

namespace {

// Records a handle keeps between reads before it reports them discarded.
constexpr size_t kMaxPendingRecords = 64;

struct Record {
    WORD type = 0;
    WORD field = 0;
    DWORD id = 0;
    bool data = false;  // bytes (strings with their terminator, binary) rather than a number
    DWORD number = 0;
    std::vector<BYTE> bytes;
};

struct Watch {
    HANDLE event = nullptr;
    std::string root;  // the system root whose spooler it watches
    bool server = false;
    std::u16string printer;
    DWORD filter = 0;
    std::vector<WORD> printerFields;
    std::vector<WORD> jobFields;
    DWORD pending = 0;
    bool discarded = false;
    std::vector<Record> records;
    size_t limit = kMaxPendingRecords;  // a refresh gathers every current value
};

struct Watches {
    std::mutex lock;
    std::map<HANDLE, std::shared_ptr<Watch>> open;
};

Watches& TheWatches()
{
    static auto* watches = new Watches;
    return *watches;
}

Record Text(WORD type, WORD field, DWORD id, const std::u16string& text)
{
    Record record{type, field, id, true, 0, {}};
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    record.bytes.assign(bytes, bytes + (text.size() + 1) * sizeof(WCHAR));
    return record;
}

Record Number(WORD type, WORD field, DWORD id, DWORD number) { return Record{type, field, id, false, number, {}}; }

// One printer field of `printer`; false for a field the spooler does not report.
bool PrinterField(const PrinterRecord& p, WORD field, Record& out)
{
    const WORD t = PRINTER_NOTIFY_TYPE;
    switch (field) {
    case PRINTER_NOTIFY_FIELD_SERVER_NAME: out = Text(t, field, 0, u""); return true;
    case PRINTER_NOTIFY_FIELD_PRINTER_NAME: out = Text(t, field, 0, p.name); return true;
    case PRINTER_NOTIFY_FIELD_SHARE_NAME: out = Text(t, field, 0, p.share); return true;
    case PRINTER_NOTIFY_FIELD_PORT_NAME: out = Text(t, field, 0, p.port); return true;
    case PRINTER_NOTIFY_FIELD_DRIVER_NAME: out = Text(t, field, 0, p.driver); return true;
    case PRINTER_NOTIFY_FIELD_COMMENT: out = Text(t, field, 0, p.comment); return true;
    case PRINTER_NOTIFY_FIELD_LOCATION: out = Text(t, field, 0, p.location); return true;
    case PRINTER_NOTIFY_FIELD_SEPFILE: out = Text(t, field, 0, p.sepFile); return true;
    case PRINTER_NOTIFY_FIELD_PRINT_PROCESSOR: out = Text(t, field, 0, p.processor); return true;
    case PRINTER_NOTIFY_FIELD_PARAMETERS: out = Text(t, field, 0, p.parameters); return true;
    case PRINTER_NOTIFY_FIELD_DATATYPE: out = Text(t, field, 0, p.datatype); return true;
    case PRINTER_NOTIFY_FIELD_ATTRIBUTES: out = Number(t, field, 0, p.attributes); return true;
    case PRINTER_NOTIFY_FIELD_PRIORITY: out = Number(t, field, 0, p.priority); return true;
    case PRINTER_NOTIFY_FIELD_DEFAULT_PRIORITY: out = Number(t, field, 0, p.defaultPriority); return true;
    case PRINTER_NOTIFY_FIELD_START_TIME: out = Number(t, field, 0, p.startTime); return true;
    case PRINTER_NOTIFY_FIELD_UNTIL_TIME: out = Number(t, field, 0, p.untilTime); return true;
    case PRINTER_NOTIFY_FIELD_STATUS: out = Number(t, field, 0, p.status); return true;
    case PRINTER_NOTIFY_FIELD_DEVMODE:
        if (p.devmode.empty()) return false;
        out = Record{t, field, 0, true, 0, p.devmode};
        return true;
    default: return false;
    }
}

bool JobField(const std::u16string& printer, const JobFacts& job, WORD field, Record& out)
{
    const WORD t = JOB_NOTIFY_TYPE;
    WCHAR user[257] = {};
    DWORD userChars = 257;
    switch (field) {
    case JOB_NOTIFY_FIELD_PRINTER_NAME: out = Text(t, field, job.id, printer); return true;
    case JOB_NOTIFY_FIELD_USER_NAME:
    case JOB_NOTIFY_FIELD_NOTIFY_NAME:
        if (!GetUserNameW(user, &userChars)) user[0] = 0;
        out = Text(t, field, job.id, user);
        return true;
    case JOB_NOTIFY_FIELD_DATATYPE: out = Text(t, field, job.id, u"RAW"); return true;
    case JOB_NOTIFY_FIELD_DOCUMENT: out = Text(t, field, job.id, job.document); return true;
    case JOB_NOTIFY_FIELD_STATUS: out = Number(t, field, job.id, job.status); return true;
    case JOB_NOTIFY_FIELD_PRIORITY: out = Number(t, field, job.id, 1); return true;
    default: return false;
    }
}

void AddRecord(Watch& watch, Record record)
{
    if (watch.discarded) return;
    if (watch.records.size() >= watch.limit) {
        watch.discarded = true;
        watch.records.clear();
        return;
    }
    watch.records.push_back(std::move(record));
}

void AddPrinterRecords(Watch& watch, const PrinterRecord& printer)
{
    for (WORD field : watch.printerFields) {
        Record record;
        if (PrinterField(printer, field, record)) AddRecord(watch, std::move(record));
    }
}

void AddJobRecords(Watch& watch, const std::u16string& printer, const JobFacts& job)
{
    for (WORD field : watch.jobFields) {
        Record record;
        if (JobField(printer, job, field, record)) AddRecord(watch, std::move(record));
    }
}

void Signal(Watch& watch, DWORD change)
{
    watch.pending |= change;
    SetEvent(watch.event);
}

// The current values of everything `watch` watches, as a refresh reports them.
std::vector<Record> CurrentRecords(const Watch& watch)
{
    Watch current;
    current.limit = SIZE_MAX;
    current.printerFields = watch.printerFields;
    current.jobFields = watch.jobFields;
    std::vector<std::u16string> printers;
    if (watch.server) printers = PrinterNames();
    else printers.push_back(watch.printer);
    for (const std::u16string& name : printers) {
        PrinterRecord printer;
        if (LoadPrinter(name, printer) != ERROR_SUCCESS) continue;
        AddPrinterRecords(current, printer);
        if (watch.server || current.jobFields.empty()) continue;
        PrinterHandle handle;
        handle.name = printer.name;
        HANDLE open = NewPrinterHandle(std::move(handle));
        DWORD needed = 0, count = 0;
        EnumJobsW(open, 0, 0xFFFFFFFF, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> buffer(needed);
        if (needed != 0 && EnumJobsW(open, 0, 0xFFFFFFFF, 1, buffer.data(), needed, &needed, &count)) {
            for (DWORD i = 0; i < count; ++i) {
                JOB_INFO_1W info;
                std::memcpy(&info, buffer.data() + i * sizeof(JOB_INFO_1W), sizeof(info));
                JobFacts job{info.JobId, info.pDocument != nullptr ? info.pDocument : u"", info.Status};
                AddJobRecords(current, printer.name, job);
            }
        }
        ClosePrinterHandle(open);
    }
    return current.records;
}

// One block: the information, its records and the bytes they point to.
PPRINTER_NOTIFY_INFO PackInfo(const std::vector<Record>& records, DWORD flags)
{
    const size_t head = offsetof(PRINTER_NOTIFY_INFO, aData) + std::max<size_t>(records.size(), 1) *
                                                                    sizeof(PRINTER_NOTIFY_INFO_DATA);
    size_t total = head;
    for (const Record& record : records) total += (record.bytes.size() + 7) / 8 * 8;
    auto* info = static_cast<PPRINTER_NOTIFY_INFO>(calloc(1, total));
    if (info == nullptr) return nullptr;
    info->Version = 2;
    info->Flags = flags;
    info->Count = static_cast<DWORD>(records.size());
    BYTE* data = reinterpret_cast<BYTE*>(info) + head;
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        PRINTER_NOTIFY_INFO_DATA& out = info->aData[i];
        out.Type = record.type;
        out.Field = record.field;
        out.Id = record.id;
        if (record.data) {
            std::memcpy(data, record.bytes.data(), record.bytes.size());
            out.NotifyData.Data.cbBuf = static_cast<DWORD>(record.bytes.size());
            out.NotifyData.Data.pBuf = data;
            data += (record.bytes.size() + 7) / 8 * 8;
        } else {
            out.NotifyData.adwData[0] = record.number;
        }
    }
    return info;
}

std::shared_ptr<Watch> FindWatch(HANDLE change)
{
    Watches& watches = TheWatches();
    auto it = watches.open.find(change);
    if (it == watches.open.end()) return nullptr;
    return it->second;
}

}  // namespace

namespace {

// ---- this process's watchers -------------------------------------------------------------------

void TellPrinterChange(const std::string& root, const PrinterRecord& record, DWORD change)
{
    Watches& watches = TheWatches();
    std::lock_guard<std::mutex> guard(watches.lock);
    for (auto& [handle, watch] : watches.open) {
        if (watch->root != root) continue;
        const bool concerned = watch->server ? (change & (PRINTER_CHANGE_ADD_PRINTER | PRINTER_CHANGE_DELETE_PRINTER)) != 0
                                             : qv::EqualsNoCase(watch->printer, record.name);
        if (!concerned || (change & watch->filter) == 0) continue;
        AddPrinterRecords(*watch, record);
        Signal(*watch, change & watch->filter);
    }
}

void TellPrinterRenamed(const std::string& root, const std::u16string& from, const std::u16string& to)
{
    Watches& watches = TheWatches();
    std::lock_guard<std::mutex> guard(watches.lock);
    for (auto& [handle, watch] : watches.open)
        if (watch->root == root && !watch->server && qv::EqualsNoCase(watch->printer, from)) watch->printer = to;
}

// Notices to this process were lost: every watch of `root` reads afresh.
void TellLost(const std::string& root)
{
    Watches& watches = TheWatches();
    std::lock_guard<std::mutex> guard(watches.lock);
    for (auto& [handle, watch] : watches.open) {
        if (watch->root != root) continue;
        watch->discarded = true;
        watch->records.clear();
        Signal(*watch, watch->filter);
    }
}

void TellJobChange(const std::string& root, const std::u16string& printer, DWORD change, const JobFacts& job)
{
    Watches& watches = TheWatches();
    std::lock_guard<std::mutex> guard(watches.lock);
    for (auto& [handle, watch] : watches.open) {
        if (watch->root != root || watch->server || !qv::EqualsNoCase(watch->printer, printer) ||
            (change & watch->filter) == 0)
            continue;
        AddJobRecords(*watch, printer, job);
        Signal(*watch, change & watch->filter);
    }
}

// ---- notices to and from the other programs ----------------------------------------------------
// One line of tab-separated fields: "P" change printer-record, "R" from to, "J" change printer id
// status document. A printer's DEVMODE that would make the notice too long for one write is left
// out of it.

std::string Field(const std::u16string& text) { return EscapeField(qv::Utf8FromUtf16(text)); }

std::string PrinterNotice(const PrinterRecord& r, DWORD change, bool devmode)
{
    std::string notice = "P\t" + std::to_string(change);
    for (const std::u16string* text : {&r.name, &r.port, &r.driver, &r.processor, &r.datatype, &r.comment, &r.location,
                                       &r.share, &r.sepFile, &r.parameters})
        notice += "\t" + Field(*text);
    for (DWORD number : {r.attributes, r.priority, r.defaultPriority, r.startTime, r.untilTime, r.status})
        notice += "\t" + std::to_string(number);
    notice += "\t";
    if (devmode) notice += EscapeField(std::string(r.devmode.begin(), r.devmode.end()));
    return notice;
}


bool ReadText(const std::string& text, std::u16string& out)
{
    std::string plain;
    if (!UnescapeField(text, plain)) return false;
    out = qv::Utf16FromUtf8(plain);
    return true;
}

bool WholeDevMode(const std::string& bytes)
{
    if (bytes.size() < sizeof(DEVMODEW)) return false;
    DEVMODEW head;
    std::memcpy(&head, bytes.data(), sizeof head);
    return size_t{head.dmSize} + head.dmDriverExtra <= bytes.size();
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = line.find('\t', start)) != std::string::npos; start = end + 1)
        fields.push_back(line.substr(start, end - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Another program's notice, told to this process's watchers of `root`. A notice that does not
// read (a damaged or foreign line) is dropped.
void HearNotice(const std::string& root, const std::string& line)
{
    const std::vector<std::string> f = Fields(line);
    DWORD change = 0;
    if (line == kLostNotice) {
        TellLost(root);
    } else if (f.size() == 3 && f[0] == "R") {
        std::u16string from, to;
        if (ReadText(f[1], from) && ReadText(f[2], to)) TellPrinterRenamed(root, from, to);
    } else if (f.size() == 6 && f[0] == "J" && DecimalNumber(f[1], change)) {
        std::u16string printer;
        JobFacts job;
        if (!ReadText(f[2], printer) || !DecimalNumber(f[3], job.id) || !DecimalNumber(f[4], job.status) ||
            !ReadText(f[5], job.document))
            return;
        // Told as the notice says: this program tells none of its own later changes before the
        // notices of earlier ones (TellInTurn), so the job is as the notice has it. Nothing here
        // may look at the queue, whose lock a program telling its change holds.
        TellJobChange(root, printer, change, job);
    } else if (f.size() == 19 && f[0] == "P" && DecimalNumber(f[1], change)) {
        PrinterRecord r;
        std::u16string* texts[] = {&r.name, &r.port, &r.driver, &r.processor, &r.datatype, &r.comment, &r.location,
                                   &r.share, &r.sepFile, &r.parameters};
        DWORD* numbers[] = {&r.attributes, &r.priority, &r.defaultPriority, &r.startTime, &r.untilTime, &r.status};
        bool read = true;
        for (size_t i = 0; i < std::size(texts); ++i) read = read && ReadText(f[2 + i], *texts[i]);
        for (size_t i = 0; i < std::size(numbers); ++i) read = read && DecimalNumber(f[12 + i], *numbers[i]);
        std::string devmode;
        read = read && UnescapeField(f[18], devmode);
        // A DEVMODE is whole or absent: one shorter than its own sizes say is no printer's.
        if (!read || (!devmode.empty() && !WholeDevMode(devmode))) return;
        r.devmode.assign(devmode.begin(), devmode.end());
        // A DEVMODE left out of the notice is the printer's as it is now.
        if (r.devmode.empty() && (change & PRINTER_CHANGE_DELETE_PRINTER) == 0) {
            PrinterRecord now;
            if (LoadPrinter(r.name, now) == ERROR_SUCCESS) r.devmode = now.devmode;
        }
        TellPrinterChange(root, r, change);
    }
}

}  // namespace

void NotifyPrinterChange(const PrinterRecord& record, DWORD change)
{
    const std::string root = qvplat::SysRoot();
    TellPrinterChange(root, record, change);
    std::string notice = PrinterNotice(record, change, true);
    if (notice.size() >= PIPE_BUF) notice = PrinterNotice(record, change, false);
    BroadcastNotice(root, notice);
}

void NotifyPrinterRenamed(const std::u16string& from, const std::u16string& to)
{
    const std::string root = qvplat::SysRoot();
    TellPrinterRenamed(root, from, to);
    BroadcastNotice(root, "R\t" + Field(from) + "\t" + Field(to));
}

void NotifyJobChange(const std::string& root, const std::u16string& printer, DWORD change, const JobFacts& job)
{
    TellInTurn(root, [&] { TellJobChange(root, printer, change, job); });
    BroadcastNotice(root, "J\t" + std::to_string(change) + "\t" + Field(printer) + "\t" + std::to_string(job.id) +
                              "\t" + std::to_string(job.status) + "\t" + Field(job.document));
}

}  // namespace qvspool

using namespace qvspool;

QVAPI HANDLE FindFirstPrinterChangeNotification(HANDLE printer, DWORD filter, DWORD /*options*/, LPVOID notifyOptions)
try {
    auto handle = LookupPrinterHandle(printer, true);
    if (!handle) return INVALID_HANDLE_VALUE;
    const auto* options = static_cast<const PRINTER_NOTIFY_OPTIONS*>(notifyOptions);
    if (filter == 0 && options == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto watch = std::make_shared<Watch>();
    watch->root = qvplat::SysRoot();
    // The other programs' changes are heard from now on.
    const std::string root = watch->root;
    if (!ListenForNotices(root, [root](const std::string& notice) { HearNotice(root, notice); }))
        return INVALID_HANDLE_VALUE;
    watch->server = handle->server;
    watch->printer = handle->name;
    watch->filter = filter;
    if (options != nullptr) {
        if (options->Count != 0 && options->pTypes == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        for (DWORD i = 0; i < options->Count; ++i) {
            const PRINTER_NOTIFY_OPTIONS_TYPE& type = options->pTypes[i];
            if (type.Count != 0 && type.pFields == nullptr) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            auto& fields = type.Type == JOB_NOTIFY_TYPE ? watch->jobFields : watch->printerFields;
            fields.insert(fields.end(), type.pFields, type.pFields + type.Count);
        }
    }
    watch->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (watch->event == nullptr) return INVALID_HANDLE_VALUE;
    Watches& watches = TheWatches();
    std::lock_guard<std::mutex> guard(watches.lock);
    watches.open[watch->event] = watch;
    return watch->event;
} catch (...) {
    return qvplat::Failed(INVALID_HANDLE_VALUE);
}

QVAPI BOOL FindNextPrinterChangeNotification(HANDLE change, PDWORD changeFlags, LPVOID notifyOptions,
                                             LPVOID* notifyInfo)
try {
    if (notifyInfo != nullptr) *notifyInfo = nullptr;
    Watches& watches = TheWatches();
    const auto* options = static_cast<const PRINTER_NOTIFY_OPTIONS*>(notifyOptions);
    const bool refresh = options != nullptr && (options->Flags & PRINTER_NOTIFY_OPTIONS_REFRESH) != 0;
    // The current values are read without the lock: reading them takes the spooler's other locks,
    // which their holders keep while they report changes here. The watch gathers afresh from
    // before the read, so that a change made while the values are read follows them (it may be in
    // them already), and none is lost in between.
    std::vector<Record> current;
    if (refresh && notifyInfo != nullptr) {
        Watch copy;
        {
            std::lock_guard<std::mutex> guard(watches.lock);
            std::shared_ptr<Watch> watch = FindWatch(change);
            if (watch) {
                copy = *watch;
                watch->discarded = false;
                watch->records.clear();
            }
        }
        current = CurrentRecords(copy);
    }
    std::lock_guard<std::mutex> guard(watches.lock);
    std::shared_ptr<Watch> watch = FindWatch(change);
    if (!watch) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (changeFlags != nullptr) *changeFlags = watch->pending;
    if (refresh && notifyInfo != nullptr) {
        // More changes came while the values were read than the watch keeps: the values are
        // handed out, and the next read reports the changes discarded again.
        if (watch->discarded) {
            *notifyInfo = PackInfo(current, 0);
            if (*notifyInfo == nullptr) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            return TRUE;
        }
        current.insert(current.end(), watch->records.begin(), watch->records.end());
    }
    if (notifyInfo != nullptr && !refresh && watch->discarded) {
        // A discarded read leaves the changes pending, so that the refresh still reports them.
        *notifyInfo = PackInfo({}, PRINTER_NOTIFY_INFO_DISCARDED);
        if (*notifyInfo == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        return TRUE;
    }
    if (notifyInfo != nullptr) {
        *notifyInfo = PackInfo(refresh ? current : watch->records, 0);
        if (*notifyInfo == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    watch->pending = 0;
    watch->discarded = false;
    watch->records.clear();
    ResetEvent(watch->event);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO info)
{
    free(info);
    return TRUE;
}

QVAPI BOOL FindClosePrinterChangeNotification(HANDLE change)
try {
    Watches& watches = TheWatches();
    std::lock_guard<std::mutex> guard(watches.lock);
    auto it = watches.open.find(change);
    if (it == watches.open.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    CloseHandle(it->second->event);
    watches.open.erase(it);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}
