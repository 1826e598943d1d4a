// The printer-watch classes: a printer with a persistent id in its own printer data, a print job
// reader, a change notifier on a printer or the print server that turns each change into tagged
// items and a flat event record, and the notification-client registry of this build.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "service_internal.h"

namespace {

constexpr WCHAR kPrinterIdValue[] = u"PrinterID";
// Takes the place of the id when it could not be stored in the printer data; isValid refuses a
// printer that carries it.
constexpr DWORD kBadId = 0xFFFFFFFF;

// Shared by the handles that a copy assignment made of one another; the last releases it.
struct Shared {
    LONG references = 1;
};

template <typename Impl>
void Adopt(Impl*& mine, Impl* theirs)
{
    // Handles that already share an object stay as they are. Otherwise the new object gains its
    // reference before the old one loses its own: with one handle on each, assigning takes theirs
    // from 1 to 2 and mine from 1 to 0, which deletes it. Deletion goes through Impl because
    // Shared has no virtual destructor.
    if (mine == theirs) return;
    if (theirs != nullptr) InterlockedIncrement(&theirs->references);
    Impl* old = mine;
    mine = theirs;
    if (old != nullptr && InterlockedDecrement(&old->references) == 0) delete old;
}

template <typename Impl>
void Release(Impl*& mine)
{
    if (mine != nullptr && InterlockedDecrement(&mine->references) == 0) delete mine;
    mine = nullptr;
}

// Reads one level of a printer or job into `buffer` (replacing what it held), growing it as the
// spooler asks; nullptr when the spooler fails or memory runs out.
template <typename Read>
BYTE* ReadLevel(BYTE*& buffer, DWORD* size, Read read)
{
    DWORD needed = 0;
    // The first call passes no buffer and just learns the size. The loop repeats because the data
    // may grow between two calls: if 400 bytes were asked for and the spooler now needs 480, the
    // buffer is replaced by one of 480.
    BOOL done = read(nullptr, 0, &needed);
    while (!done && GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed != 0) {
        // The old contents are not needed, so nothing is copied over. A failed malloc leaves the
        // caller's slot null, not pointing at freed memory.
        free(buffer);
        buffer = static_cast<BYTE*>(malloc(needed));
        if (buffer == nullptr) return nullptr;
        const DWORD asked = needed;
        done = read(buffer, asked, &needed);
    }
    if (!done || buffer == nullptr) return nullptr;
    if (size != nullptr) *size = needed;
    return buffer;
}

// The fields of the flat event record and the item tags stored in each.
#define JV_DWORD_FIELD(tag, member) {JV_ITEM_DWORD, tag, offsetof(JV_PM_PRINTER_NOTIFY, member)}
#define JV_STRING_FIELD(tag, member) {JV_ITEM_STRING, tag, offsetof(JV_PM_PRINTER_NOTIFY, member)}
#define JV_BINARY_FIELD(tag, member) {JV_ITEM_BINARY, tag, offsetof(JV_PM_PRINTER_NOTIFY, member)}
// Bases for the tags: adding the spooler's field number gives the same tag that
// CrackPrinterNotifyInfoData computes, so P + 0x04 is the printer's driver name and J + 0x08 the
// job's.
constexpr DWORD P = JV_PM_TAG_PRINTER_FIELD;
constexpr DWORD J = JV_PM_TAG_JOB_FIELD;
// Several members have two rows, one fed by a printer field and one by a job field, such as
// portName from P + 0x03 or J + 0x02. A row's type must agree with PrinterFieldKind or
// JobFieldKind, which decide how the item is stored. No count is passed with the table, so the
// zero row must stay last.
const CJV_PortableStruct::StaticStructDef kEventFields[] = {
    JV_DWORD_FIELD(JV_PM_TAG_CHANGE_FLAGS, changeFlags),
    JV_DWORD_FIELD(JV_PM_TAG_JOB_ID, jobId),
    JV_STRING_FIELD(J + 0x01, machineName),
    JV_STRING_FIELD(P + 0x01, printerName),
    JV_STRING_FIELD(J + 0x00, printerName),
    JV_STRING_FIELD(J + 0x03, userName),
    JV_STRING_FIELD(J + 0x04, notifyName),
    JV_STRING_FIELD(P + 0x02, shareName),
    JV_STRING_FIELD(P + 0x03, portName),
    JV_STRING_FIELD(J + 0x02, portName),
    JV_STRING_FIELD(P + 0x04, driverName),
    JV_STRING_FIELD(J + 0x08, driverName),
    JV_STRING_FIELD(P + 0x05, comment),
    JV_STRING_FIELD(P + 0x06, location),
    JV_STRING_FIELD(J + 0x0D, document),
    JV_STRING_FIELD(P + 0x08, sepFile),
    JV_STRING_FIELD(P + 0x09, printProcessor),
    JV_STRING_FIELD(J + 0x06, printProcessor),
    JV_STRING_FIELD(P + 0x0A, parameters),
    JV_STRING_FIELD(J + 0x07, parameters),
    JV_STRING_FIELD(P + 0x0B, dataType),
    JV_STRING_FIELD(J + 0x05, dataType),
    JV_DWORD_FIELD(P + 0x0D, attributes),
    JV_DWORD_FIELD(P + 0x0F, defaultPriority),
    JV_DWORD_FIELD(P + 0x0E, priority),
    JV_DWORD_FIELD(J + 0x0E, priority),
    JV_DWORD_FIELD(J + 0x0F, position),
    JV_DWORD_FIELD(P + 0x10, startTime),
    JV_DWORD_FIELD(J + 0x11, startTime),
    JV_DWORD_FIELD(P + 0x11, untilTime),
    JV_DWORD_FIELD(J + 0x12, untilTime),
    JV_DWORD_FIELD(J + 0x13, time),
    JV_BINARY_FIELD(J + 0x10, submitted),
    JV_DWORD_FIELD(J + 0x14, totalPages),
    JV_DWORD_FIELD(J + 0x15, pagesPrinted),
    JV_DWORD_FIELD(J + 0x16, totalBytes),
    JV_DWORD_FIELD(J + 0x17, bytesPrinted),
    JV_DWORD_FIELD(P + 0x12, printerStatus),
    JV_DWORD_FIELD(J + 0x0A, jobStatus),
    JV_STRING_FIELD(J + 0x0B, jobStatusString),
    JV_DWORD_FIELD(P + 0x14, jobCount),
    JV_DWORD_FIELD(P + 0x15, averagePagesPerMinute),
    JV_STRING_FIELD(P + 0x1A, objectGuid),
    JV_BINARY_FIELD(P + 0x0C, securityDescriptor),
    JV_BINARY_FIELD(P + 0x07, devMode),
    JV_BINARY_FIELD(J + 0x09, devMode),
    {0, 0, 0},
};

enum class FieldKind { None, Dword, String, Binary };

FieldKind PrinterFieldKind(WORD field)
{
    // Numbers follow the spooler's PRINTER_NOTIFY_FIELD constants: 4, the driver name, is text, 7,
    // the DEVMODE, is binary, and 18, the status, is a number. Others, such as 19, the status
    // string, yield no item.
    if ((field >= 1 && field <= 6) || (field >= 8 && field <= 11) || field == 26) return FieldKind::String;
    if (field == 7 || field == 12) return FieldKind::Binary;
    if ((field >= 13 && field <= 18) || field == 20 || field == 21) return FieldKind::Dword;
    return FieldKind::None;
}

FieldKind JobFieldKind(WORD field)
{
    // The JOB_NOTIFY_FIELD constants start at 0 and differ from the printer's: 7 is text here and
    // the DEVMODE is 9. Field 12, the security descriptor, gives None.
    if (field <= 8 || field == 11 || field == 13) return FieldKind::String;
    if (field == 9 || field == 16) return FieldKind::Binary;
    if (field == 10 || field == 14 || field == 15 || (field >= 17 && field <= 23)) return FieldKind::Dword;
    return FieldKind::None;
}

const WORD kPrinterFields[] = {PRINTER_NOTIFY_FIELD_PRINTER_NAME, PRINTER_NOTIFY_FIELD_DRIVER_NAME,
                               PRINTER_NOTIFY_FIELD_STATUS};
const WORD kJobFields[] = {JOB_NOTIFY_FIELD_PRINTER_NAME, JOB_NOTIFY_FIELD_STATUS};

}  // namespace

struct CJVPM_PrinterImpl : Shared {
    HANDLE printer = nullptr;
    DWORD id = 0;
    WCHAR cachedName[MAX_PATH] = {};
    // One buffer per level, level 1 at index 0, each kept until the same level is read again or
    // the last handle goes.
    BYTE* levels[9] = {};
    ~CJVPM_PrinterImpl()
    {
        if (printer != nullptr) ClosePrinter(printer);
        for (BYTE* buffer : levels) free(buffer);
    }
};

struct CJVPM_PrintJobImpl : Shared {
    // Borrowed, not owned: the printer must outlive the job object and its copies.
    CJVPM_Printer* printer = nullptr;
    DWORD jobId = 0;
    BYTE* levels[2] = {};
    ~CJVPM_PrintJobImpl()
    {
        for (BYTE* buffer : levels) free(buffer);
    }
};

struct CJVPM_PrinterNotifierImpl : Shared {
    CJVPM_Printer* printer = nullptr;
    HANDLE change = INVALID_HANDLE_VALUE;
    // Points into types beside it and is passed again on each read, so both live here and not on
    // the constructor's stack.
    PRINTER_NOTIFY_OPTIONS options = {};
    PRINTER_NOTIFY_OPTIONS_TYPE types[2] = {};
    ~CJVPM_PrinterNotifierImpl()
    {
        if (change != INVALID_HANDLE_VALUE) FindClosePrinterChangeNotification(change);
        delete printer;
    }
};

struct CJVPM_NotifyClientImpl : Shared {
    CRITICAL_SECTION lock;
    CJVPM_NotifyClientImpl() { InitializeCriticalSection(&lock); }
    ~CJVPM_NotifyClientImpl() { DeleteCriticalSection(&lock); }
};

// ---- CJVPM_Printer ----------------------------------------------------------------------------

CJVPM_Printer::CJVPM_Printer(const WCHAR* printerName, DWORD desiredAccess, const WCHAR* dataKey, DWORD defaultId)
    : m_pImpl(new (std::nothrow) CJVPM_PrinterImpl)
{
    if (m_pImpl == nullptr) return;
    // Copied before opening, so GetCachedName can answer even for a printer that did not open.
    JvCopyString(m_pImpl->cachedName, MAX_PATH, printerName);
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, desiredAccess};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, &defaults)) return;
    m_pImpl->printer = printer;
    // Without a data key the id stays 0 and nothing is written, which is how a notifier opens its
    // printer.
    if (dataKey == nullptr) return;
    DWORD type = 0, id = 0, needed = 0;
    // A stored id counts only as a REG_DWORD of exactly four bytes; otherwise the default takes
    // its place. The id is then written back in both cases, which stores a first default for next
    // time and proves the data can be written. With a default of 7 and no stored value, 7 is
    // written and kept; if the write fails, the id becomes kBadId.
    if (GetPrinterDataExW(printer, dataKey, kPrinterIdValue, &type, reinterpret_cast<LPBYTE>(&id), sizeof(id),
                          &needed) != ERROR_SUCCESS ||
        type != REG_DWORD || needed != sizeof(id))
        id = defaultId;
    m_pImpl->id = SetPrinterDataExW(printer, dataKey, kPrinterIdValue, REG_DWORD, reinterpret_cast<LPBYTE>(&id),
                                    sizeof(id)) == ERROR_SUCCESS
                      ? id
                      : kBadId;
}

CJVPM_Printer::~CJVPM_Printer() { Release(m_pImpl); }

CJVPM_Printer::CJVPM_Printer(const CJVPM_Printer& other) : m_pImpl(nullptr) { Adopt(m_pImpl, other.m_pImpl); }

CJVPM_Printer& CJVPM_Printer::operator=(const CJVPM_Printer& other)
{
    Adopt(m_pImpl, other.m_pImpl);
    return *this;
}

// The handle stays owned by the shared object; callers must not close it.
CJVPM_Printer::operator void*() const { return m_pImpl != nullptr ? m_pImpl->printer : nullptr; }

// The result belongs to the shared object. A later read of the same level through any copy may
// free it, while reads of other levels leave it alone.
BYTE* CJVPM_Printer::GetPrinterW(int level, DWORD* size)
{
    if (m_pImpl == nullptr || m_pImpl->printer == nullptr || level < 1 || level > 9) return nullptr;
    HANDLE printer = m_pImpl->printer;
    return ReadLevel(m_pImpl->levels[level - 1], size, [&](BYTE* buffer, DWORD capacity, DWORD* needed) {
        return ::GetPrinterW(printer, static_cast<DWORD>(level), buffer, capacity, needed);
    });
}

PRINTER_INFO_1W* CJVPM_Printer::GetPrinterInfo1(DWORD* size) { return reinterpret_cast<PRINTER_INFO_1W*>(GetPrinterW(1, size)); }
PRINTER_INFO_2W* CJVPM_Printer::GetPrinterInfo2(DWORD* size) { return reinterpret_cast<PRINTER_INFO_2W*>(GetPrinterW(2, size)); }
PRINTER_INFO_3* CJVPM_Printer::GetPrinterInfo3(DWORD* size) { return reinterpret_cast<PRINTER_INFO_3*>(GetPrinterW(3, size)); }
PRINTER_INFO_4W* CJVPM_Printer::GetPrinterInfo4(DWORD* size) { return reinterpret_cast<PRINTER_INFO_4W*>(GetPrinterW(4, size)); }
PRINTER_INFO_5W* CJVPM_Printer::GetPrinterInfo5(DWORD* size) { return reinterpret_cast<PRINTER_INFO_5W*>(GetPrinterW(5, size)); }
PRINTER_INFO_6* CJVPM_Printer::GetPrinterInfo6(DWORD* size) { return reinterpret_cast<PRINTER_INFO_6*>(GetPrinterW(6, size)); }
PRINTER_INFO_7W* CJVPM_Printer::GetPrinterInfo7(DWORD* size) { return reinterpret_cast<PRINTER_INFO_7W*>(GetPrinterW(7, size)); }
PRINTER_INFO_8W* CJVPM_Printer::GetPrinterInfo8(DWORD* size) { return reinterpret_cast<PRINTER_INFO_8W*>(GetPrinterW(8, size)); }
PRINTER_INFO_9W* CJVPM_Printer::GetPrinterInfo9(DWORD* size) { return reinterpret_cast<PRINTER_INFO_9W*>(GetPrinterW(9, size)); }

int CJVPM_Printer::GetJobCount()
{
    const PRINTER_INFO_2W* info = GetPrinterInfo2(nullptr);
    return info != nullptr ? static_cast<int>(info->cJobs) : 0;
}

// Asks the spooler each time and refreshes the cached name. The returned text lies in the level 2
// buffer, so a following GetName, GetJobCount or GetPrinterInfo2 may invalidate it;
// GetCachedName's text stays in place.
const WCHAR* CJVPM_Printer::GetName()
{
    const PRINTER_INFO_2W* info = GetPrinterInfo2(nullptr);
    if (info == nullptr || info->pPrinterName == nullptr) return nullptr;
    JvCopyString(m_pImpl->cachedName, MAX_PATH, info->pPrinterName);
    return info->pPrinterName;
}

const WCHAR* CJVPM_Printer::GetCachedName()
{
    return m_pImpl != nullptr && m_pImpl->cachedName[0] != 0 ? m_pImpl->cachedName : nullptr;
}

// An opened printer is still invalid when its id could not be stored. An id of 0 is valid.
int CJVPM_Printer::isValid() { return m_pImpl != nullptr && m_pImpl->printer != nullptr && m_pImpl->id != kBadId; }

DWORD CJVPM_Printer::GetId() { return m_pImpl != nullptr ? m_pImpl->id : 0; }

// ---- CJVPM_PrintJob ---------------------------------------------------------------------------

CJVPM_PrintJob::CJVPM_PrintJob(CJVPM_Printer& printer, DWORD jobId) : m_pImpl(new (std::nothrow) CJVPM_PrintJobImpl)
{
    if (m_pImpl == nullptr) return;
    m_pImpl->printer = &printer;
    m_pImpl->jobId = jobId;
}

CJVPM_PrintJob::~CJVPM_PrintJob() { Release(m_pImpl); }

CJVPM_PrintJob::CJVPM_PrintJob(const CJVPM_PrintJob& other) : m_pImpl(nullptr) { Adopt(m_pImpl, other.m_pImpl); }

CJVPM_PrintJob& CJVPM_PrintJob::operator=(const CJVPM_PrintJob& other)
{
    Adopt(m_pImpl, other.m_pImpl);
    return *this;
}

BYTE* CJVPM_PrintJob::GetJobW(int level, DWORD* size)
{
    if (m_pImpl == nullptr || level < 1 || level > 2) return nullptr;
    HANDLE printer = static_cast<HANDLE>(*m_pImpl->printer);
    if (printer == nullptr) return nullptr;
    const DWORD jobId = m_pImpl->jobId;
    return ReadLevel(m_pImpl->levels[level - 1], size, [&](BYTE* buffer, DWORD capacity, DWORD* needed) {
        return ::GetJobW(printer, jobId, static_cast<DWORD>(level), buffer, capacity, needed);
    });
}

JOB_INFO_1W* CJVPM_PrintJob::GetJobInfo1(DWORD* size) { return reinterpret_cast<JOB_INFO_1W*>(GetJobW(1, size)); }
JOB_INFO_2W* CJVPM_PrintJob::GetJobInfo2(DWORD* size) { return reinterpret_cast<JOB_INFO_2W*>(GetJobW(2, size)); }

// ---- CJVPM_PrinterNotifier --------------------------------------------------------------------

CJVPM_PrinterNotifier::CJVPM_PrinterNotifier(const WCHAR* printerName)
    : m_pImpl(new (std::nothrow) CJVPM_PrinterNotifierImpl)
{
    if (m_pImpl == nullptr) return;
    // A null name means the local print server: it is opened with READ_CONTROL alone and watched
    // for printers added or deleted. A named printer is watched for changes to itself and its
    // jobs.
    const bool server = printerName == nullptr;
    m_pImpl->printer = new (std::nothrow)
        CJVPM_Printer(printerName, server ? READ_CONTROL : PRINTER_ALL_ACCESS, nullptr, 0);
    if (m_pImpl->printer == nullptr) return;
    PRINTER_NOTIFY_OPTIONS_TYPE* types = m_pImpl->types;
    types[0].Type = PRINTER_NOTIFY_TYPE;
    types[0].Count = sizeof(kPrinterFields) / sizeof(kPrinterFields[0]);
    types[0].pFields = const_cast<WORD*>(kPrinterFields);
    types[1].Type = JOB_NOTIFY_TYPE;
    types[1].Count = sizeof(kJobFields) / sizeof(kJobFields[0]);
    types[1].pFields = const_cast<WORD*>(kJobFields);
    // Version 2, no flags. A count of 1 leaves the job entry, filled in above, out of the server's
    // subscription.
    m_pImpl->options = {2, 0, server ? 1u : 2u, types};
    const DWORD filter = server ? PRINTER_CHANGE_ADD_PRINTER | PRINTER_CHANGE_DELETE_PRINTER
                                : PRINTER_CHANGE_SET_PRINTER | PRINTER_CHANGE_DELETE_PRINTER | PRINTER_CHANGE_JOB;
    HANDLE printer = static_cast<HANDLE>(*m_pImpl->printer);
    if (printer != nullptr)
        m_pImpl->change = FindFirstPrinterChangeNotification(printer, filter, 0, &m_pImpl->options);
}

CJVPM_PrinterNotifier::~CJVPM_PrinterNotifier() { Release(m_pImpl); }

CJVPM_PrinterNotifier::CJVPM_PrinterNotifier(const CJVPM_PrinterNotifier& other) : m_pImpl(nullptr)
{
    Adopt(m_pImpl, other.m_pImpl);
}

CJVPM_PrinterNotifier& CJVPM_PrinterNotifier::operator=(const CJVPM_PrinterNotifier& other)
{
    Adopt(m_pImpl, other.m_pImpl);
    return *this;
}

CJVPM_PrinterNotifier::operator void*() { return m_pImpl != nullptr ? m_pImpl->change : INVALID_HANDLE_VALUE; }

int CJVPM_PrinterNotifier::isValid()
{
    return m_pImpl != nullptr && m_pImpl->change != INVALID_HANDLE_VALUE && m_pImpl->change != nullptr;
}

int CJVPM_PrinterNotifier::GetNextEventInfo(DWORD* changeFlags, PRINTER_NOTIFY_INFO** information)
{
    // Returns before touching the outputs, so the caller sets them beforehand, as NextEvent does.
    // On success the caller frees the information, which may be null.
    if (!isValid()) return 0;
    *information = nullptr;
    if (!FindNextPrinterChangeNotification(m_pImpl->change, changeFlags, &m_pImpl->options,
                                           reinterpret_cast<LPVOID*>(information)))
        return 0;
    // The discarded flag says the spooler dropped change data. That block is freed and a refresh
    // asks for the current values of the watched fields instead, repeated while the answer is
    // itself marked discarded.
    while (*information != nullptr && ((*information)->Flags & PRINTER_NOTIFY_INFO_DISCARDED) != 0) {
        FreePrinterNotifyInfo(*information);
        *information = nullptr;
        m_pImpl->options.Flags |= PRINTER_NOTIFY_OPTIONS_REFRESH;
        const BOOL read = FindNextPrinterChangeNotification(m_pImpl->change, changeFlags, &m_pImpl->options,
                                                            reinterpret_cast<LPVOID*>(information));
        // Cleared before the result is checked, since options outlives this call and a flag left
        // set would turn later reads into refreshes too.
        m_pImpl->options.Flags &= ~static_cast<DWORD>(PRINTER_NOTIFY_OPTIONS_REFRESH);
        if (!read) return 0;
    }
    return 1;
}

namespace {

bool IsDevModeField(WORD type, WORD field)
{
    return (type == PRINTER_NOTIFY_TYPE && field == PRINTER_NOTIFY_FIELD_DEVMODE) ||
           (type == JOB_NOTIFY_TYPE && field == JOB_NOTIFY_FIELD_DEVMODE);
}

}  // namespace

int CJVPM_PrinterNotifier::CrackPrinterNotifyInfoData(PRINTER_NOTIFY_INFO_DATA* data, CJV_PortableStruct& items)
{
    FieldKind kind;
    DWORD tag;
    if (data->Type == PRINTER_NOTIFY_TYPE) {
        kind = PrinterFieldKind(data->Field);
        tag = JV_PM_TAG_PRINTER_FIELD + data->Field;
    } else if (data->Type == JOB_NOTIFY_TYPE) {
        items.Append(static_cast<DWORD>(JV_PM_TAG_JOB_ID), data->Id);
        kind = JobFieldKind(data->Field);
        tag = JV_PM_TAG_JOB_FIELD + data->Field;
    } else {
        // An unknown type fails the event, whereas a known type with an unlisted field is passed
        // over and still returns 1.
        return 0;
    }
    // NotifyData is a union: for numeric fields these two hold no length or pointer, and the Dword
    // case reads adwData in their place.
    const DWORD length = data->NotifyData.Data.cbBuf;
    const void* pointer = data->NotifyData.Data.pBuf;
    switch (kind) {
    case FieldKind::String:
        // The text is taken within its stated length: one without its terminator is cut there.
        if (pointer != nullptr && length >= sizeof(WCHAR)) {
            const auto* text = static_cast<const WCHAR*>(pointer);
            // The length is in bytes: 11 allow five characters, and the odd byte is ignored. The
            // copy adds the terminator that passing a plain pointer to Append needs.
            const size_t chars = qv_wcsnlen(text, length / sizeof(WCHAR));
            std::u16string copy(text, chars);
            items.Append(tag, copy.c_str());
        } else if (pointer != nullptr) {
            // A buffer too short for one character is an empty text; a null pointer stores no
            // item.
            items.Append(tag, u"");
        }
        break;
    case FieldKind::Binary:
        // A DEVMODE shorter than its type is none: whoever takes the item for one would read past it.
        if (pointer != nullptr && length != 0 && (!IsDevModeField(data->Type, data->Field) || length >= sizeof(DEVMODEW)))
            items.Append(tag, pointer, length);
        break;
    case FieldKind::Dword:
        items.Append(tag, data->NotifyData.adwData[0]);
        break;
    case FieldKind::None:
        break;
    }
    return 1;
}

int CJVPM_PrinterNotifier::NextEvent(CJV_PortableStruct& items)
{
    DWORD changeFlags = 0;
    PRINTER_NOTIFY_INFO* information = nullptr;
    if (!GetNextEventInfo(&changeFlags, &information)) return 0;
    // No change flags means no event: items keeps its earlier contents and the result is 0.
    if (changeFlags == 0) {
        if (information != nullptr) FreePrinterNotifyInfo(information);
        return 0;
    }
    // Cleared once an event is certain, so tags of the previous one cannot mix in.
    items.Clear();
    items.Append(static_cast<DWORD>(JV_PM_TAG_CHANGE_FLAGS), changeFlags);
    int result = 1;
    for (DWORD i = 0; information != nullptr && i < information->Count; ++i) {
        if (!CrackPrinterNotifyInfoData(&information->aData[i], items)) {
            // Leaves by break so the information is still freed below. items then holds the
            // records cracked before the failing one.
            result = 0;
            break;
        }
    }
    if (information != nullptr) FreePrinterNotifyInfo(information);
    return result;
}

// The step after NextEvent: kEventFields directs the tagged items into their members. The record
// goes back through FreeEventStruct with the same items.
JV_PM_PRINTER_NOTIFY* CJVPM_PrinterNotifier::BuildEventStruct(CJV_PortableStruct& items)
{
    return static_cast<JV_PM_PRINTER_NOTIFY*>(items.BuildStaticStruct(kEventFields, sizeof(JV_PM_PRINTER_NOTIFY)));
}

void CJVPM_PrinterNotifier::FreeEventStruct(CJV_PortableStruct& items, JV_PM_PRINTER_NOTIFY* record)
{
    items.FreeStaticStruct(record);
}

// ---- CJVPM_NotifyClient -----------------------------------------------------------------------

CJVPM_NotifyClient* CJVPM_NotifyClient::sm_pThis = nullptr;

CJVPM_NotifyClient::CJVPM_NotifyClient() : m_pImpl(new (std::nothrow) CJVPM_NotifyClientImpl) {}

CJVPM_NotifyClient::~CJVPM_NotifyClient() { Release(m_pImpl); }

CJVPM_NotifyClient::CJVPM_NotifyClient(const CJVPM_NotifyClient& other) : m_pImpl(nullptr)
{
    Adopt(m_pImpl, other.m_pImpl);
}

CJVPM_NotifyClient& CJVPM_NotifyClient::operator=(const CJVPM_NotifyClient& other)
{
    Adopt(m_pImpl, other.m_pImpl);
    return *this;
}

void CJVPM_NotifyClient::Initialize()
{
    // A second call keeps the existing instance. A failed allocation leaves sm_pThis null, so a
    // later call tries again.
    if (sm_pThis == nullptr) sm_pThis = new (std::nothrow) CJVPM_NotifyClient;
}

void CJVPM_NotifyClient::Destroy()
{
    // Deleting null is harmless, so Destroy may come before Initialize or twice; Initialize can
    // then start anew.
    delete sm_pThis;
    sm_pThis = nullptr;
}

void* CJVPM_NotifyClient::Register(const WCHAR*, DWORD, int)
{
    // Registration is not offered in this build: callers get null, with the reason in the last
    // error.
    CjvSetLastError(JVERR_NOT_SUPPORTED);
    return nullptr;
}

int CJVPM_NotifyClient::Unregister(void*)
{
    // Register hands out no handles, so whatever is passed here is unknown.
    CjvSetLastError(JVERR_UNKNOWN_NOTIFY_CLIENT);
    return 0;
}

int CJVPM_NotifyClient::GetEventInfo(void*, DWORD*, DWORD*, DWORD*)
{
    CjvSetLastError(JVERR_UNKNOWN_NOTIFY_CLIENT);
    return 0;
}
