// The document calls of a port: StartDocPort, WritePort, ReadPort and EndDocPort for NULL,
// FILE and printer ports.
#include <cstring>
#include <string>

#include "portmon.h"
#include "qvwstr.h"

namespace {

// Both limits count UTF-16 units including the terminator, so a document name keeps at most 255
// characters.
constexpr DWORD kPrinterNameChars = 512;
constexpr DWORD kDocumentChars = 256;
// Outputs of one second get a numbered name instead of replacing each other.
constexpr int kMaxSameSecond = 999;

// Sets the last error and returns FALSE together, so a refusal fits in one return statement.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// A configuration field of the registry, as text: it must end inside its field.
bool FieldText(const WCHAR* field, size_t chars, std::u16string& text)
{
    // The length equals the field size when no terminator was found, and the field is then
    // refused. A 16-character field therefore holds at most 15 characters of text.
    size_t length = qv_wcsnlen(field, chars);
    if (length == chars) return false;
    text.assign(field, length);
    return true;
}

// Splits the text at both kinds of slash and compares whole components, so "a\..\b" is caught
// while "a..b" passes. The loop also runs with start equal to the size, which covers an empty text
// or a trailing separator, and then ends because start moves past the size.
bool HasDotDot(const std::u16string& text)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(u"\\/", start);
        if (end == std::u16string::npos) end = text.size();
        if (text.compare(start, end - start, u"..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// The prefix and extension are parts of one file name: they cannot lead elsewhere.
bool PlainNamePart(const std::u16string& text)
{
    // Stricter than the folder check: two dots in a row are refused anywhere, and the colon is
    // refused because it can introduce a drive or a stream.
    return text.find_first_of(u"\\/:") == std::u16string::npos && text.find(u"..") == std::u16string::npos;
}

// Creates the FILE port's output: folder, prefix, local date and time, extension.
BOOL CreateFilePortFile(MonitorPort* port)
{
    const PortProperty& property = port->property;
    if (property.fileEnabled == 0) return Fail(ERROR_ACCESS_DENIED);
    std::u16string folder, prefix, extension;
    if (!FieldText(property.fileFolder, 214, folder) || !FieldText(property.filePrefix, 16, prefix) ||
        !FieldText(property.fileExtension, 16, extension) || HasDotDot(folder) || folder.find(u'/') != folder.npos ||
        !PlainNamePart(prefix) || !PlainNamePart(extension))
        return Fail(ERROR_INVALID_NAME);
    // "C:\out" gets a backslash and "C:\out\" does not. An empty folder gets none either, which
    // leaves the path relative instead of pointing it at the root.
    LPCWSTR separator = (!folder.empty() && folder.back() != u'\\') ? u"\\" : u"";
    SYSTEMTIME now;
    GetLocalTime(&now);
    WCHAR stem[MAX_PATH * 2];
    // With folder "C:\out", prefix "job" and the local time 5 March 2024, 14:07:09, the stem is
    // "C:\out\job20240305-140709".
    if (FAILED(StringCchPrintfW(stem, MAX_PATH * 2, u"%s%s%s%d%02d%02d-%02d%02d%02d", folder.c_str(), separator,
                                prefix.c_str(), now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                                now.wSecond)))
        return Fail(ERROR_FILENAME_EXCED_RANGE);
    for (int attempt = 1; attempt <= kMaxSameSecond; ++attempt) {
        WCHAR path[MAX_PATH * 2];
        WCHAR number[8] = {};
        // The first attempt has no number; the second adds "-2" and the last "-999", which fits
        // the 8 characters with its terminator.
        if (attempt > 1) StringCchPrintfW(number, 8, u"-%d", attempt);
        HRESULT built = extension.empty()
                            ? StringCchPrintfW(path, MAX_PATH * 2, u"%s%s", stem, number)
                            : StringCchPrintfW(path, MAX_PATH * 2, u"%s%s.%s", stem, number, extension.c_str());
        if (FAILED(built)) return Fail(ERROR_FILENAME_EXCED_RANGE);
        // CREATE_NEW tests for the name and creates the file in one step, so two ports finishing
        // on the same name cannot overwrite each other. Share mode 0 keeps others from opening the
        // file until EndJob closes it.
        HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            port->file = file;
            port->fileCreated = 1;
            return TRUE;
        }
        // Only a taken name is worth another number. Other failures, such as a missing folder,
        // return at once with the error of CreateFileW still set.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
    }
    return Fail(ERROR_FILE_EXISTS);
}

BOOL StartJob(MonitorPort* port)
{
    if ((port->flags & PM_FLAG_JOB) != 0) return Fail(ERROR_INVALID_PARAMETER);
    // The type is copied because writing, reading and ending go by this copy; a configuration
    // change during the job cannot switch its path halfway.
    port->jobPortType = port->property.portType;
    port->jobStartTick = GetTickCount();
    port->jobBytes = 0;
    BOOL started = TRUE;
    if (port->jobPortType == PM_PORT_FILE) {
        started = CreateFilePortFile(port);
        // A FILE port's job is timed from the moment its file is ready to take the data.
        port->jobStartTick = GetTickCount();
    }
    if (port->jobPortType == PM_PORT_PRINTER) started = PmEngineStartJob(port);
    if (started) PmMarkJob(port, true);
    return started;
}

// Replaces the document name with the one the spooler holds for the job. If a step fails, the name
// taken from the document info stays. The printer handle stays open on purpose: EndJob needs it,
// and PmEndDocPort or a refused start closes it.
void TakeDocumentNameFromJob(MonitorPort* port)
{
    if (!OpenPrinterW(port->printerName, &port->printer, nullptr)) {
        port->printer = nullptr;
        return;
    }
    DWORD needed = 0;
    // This call passes no buffer and is expected to fail; it serves to learn the size, which
    // includes the strings behind the structure.
    GetJobW(port->printer, port->jobId, 1, nullptr, 0, &needed);
    if (needed < sizeof(JOB_INFO_1W)) return;
    auto* info = static_cast<JOB_INFO_1W*>(GlobalAlloc(GPTR, needed));
    if (info == nullptr) return;
    // pDocument points into the same allocation, so the name must be copied before the memory is
    // freed.
    if (GetJobW(port->printer, port->jobId, 1, reinterpret_cast<LPBYTE>(info), needed, &needed) &&
        info->pDocument != nullptr)
        StringCchCopyW(port->documentName, kDocumentChars, info->pDocument);
    GlobalFree(info);
}

BOOL EndJob(MonitorPort* port)
{
    if ((port->flags & PM_FLAG_JOB) == 0) return Fail(ERROR_INVALID_PARAMETER);
    BOOL result = TRUE;
    DWORD error = ERROR_SUCCESS;
    if (port->jobPortType == PM_PORT_FILE) {
        if (port->file == nullptr) {
            result = FALSE;
            error = ERROR_INVALID_HANDLE;
        } else {
            CloseHandle(port->file);
            port->file = nullptr;
        }
    } else if (port->jobPortType == PM_PORT_PRINTER) {
        // The engine finishes first, while the spool files are still open; they are then closed,
        // and deleted last.
        PmEngineEndJob(port);
        port->job.writeState = PM_WS_IDLE;
        if (port->job.spoolFileA != nullptr || port->job.spoolFileB != nullptr) PmCloseSpoolFiles(&port->job);
        PmDeleteSpoolFiles(&port->job);
    }
    if (port->printer != nullptr) {
        // SetJobW runs under the spooler's own account rather than the printing user's, whose
        // rights may not suffice. The client's token is put back afterwards so the thread
        // continues as it came in.
        port->savedToken = RevertToPrinterSelf();
        SetJobW(port->printer, port->jobId, 0, nullptr, JOB_CONTROL_SENT_TO_PRINTER);
        if (port->savedToken != nullptr) ImpersonatePrinterClient(port->savedToken);
        port->savedToken = nullptr;
    } else if (result) {
        error = ERROR_INVALID_PARAMETER;
    }
    PmMarkJob(port, false);
    if (port->property.throughputReport == 1) PmReportThroughput(port);
    // Set last, because the calls above may change the thread's error value.
    SetLastError(error);
    return result;
}

}  // namespace

BOOL PmStartDocPort(HANDLE handle, LPWSTR printerName, DWORD jobId, DWORD, LPBYTE docInfo)
{
    MonitorPort* port = PmCheckPort(handle);
    if (port == nullptr) return FALSE;
    // StartJob repeats this test, but it must also come before the fields are cleared: a second
    // start would otherwise drop the running job's printer handle and name.
    if ((port->flags & PM_FLAG_JOB) != 0) return Fail(ERROR_INVALID_PARAMETER);
    port->printerName[0] = 0;
    port->documentName[0] = 0;
    port->jobId = 0;
    port->printer = nullptr;
    if (printerName != nullptr) StringCchCopyW(port->printerName, kPrinterNameChars, printerName);
    const auto* info = reinterpret_cast<const DOC_INFO_1W*>(docInfo);
    if (info != nullptr && info->pDocName != nullptr)
        StringCchCopyW(port->documentName, kDocumentChars, info->pDocName);
    port->jobId = jobId;
    // Job number 0 means there is nothing to look up, so no printer handle is opened.
    if (jobId != 0) TakeDocumentNameFromJob(port);
    if (StartJob(port)) return TRUE;
    // The spooler calls no EndDocPort after a refused start: nothing of the job may stay open.
    DWORD error = GetLastError();
    // ClosePrinter may change the last error, hence the saved copy that is restored below.
    if (port->printer != nullptr) ClosePrinter(port->printer);
    port->printer = nullptr;
    SetLastError(error);
    return FALSE;
}

BOOL PmWritePort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD written)
{
    MonitorPort* port = PmCheckPort(handle);
    if (port == nullptr) return FALSE;
    if (buffer == nullptr || size == 0 || written == nullptr || (port->flags & PM_FLAG_JOB) == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    *written = 0;
    BOOL result = TRUE;
    switch (port->jobPortType) {
    case PM_PORT_FILE:
        if (port->file == nullptr) return Fail(ERROR_INVALID_HANDLE);
        result = WriteFile(port->file, buffer, size, written, nullptr);
        break;
    case PM_PORT_PRINTER:
        result = PmAssembleJob(port, buffer, size, written);
        break;
    default:
        // NULL ports and ports of other types keep nothing; the bytes count as taken so that the
        // spooler does not offer them again.
        *written = size;
        break;
    }
    // Counts what was reported as taken, even when the call failed after a partial write.
    port->jobBytes += *written;
    return result;
}

// Delivers no data on any port type. NULL and FILE ports fail, while the others succeed with a
// count of zero.
BOOL PmReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read)
{
    MonitorPort* port = PmCheckPort(handle);
    if (port == nullptr) return FALSE;
    if (buffer == nullptr || size == 0 || read == nullptr || (port->flags & PM_FLAG_JOB) == 0)
        return Fail(ERROR_INVALID_PARAMETER);
    *read = 0;
    if (port->jobPortType == PM_PORT_NULL) return Fail(ERROR_CANTREAD);
    if (port->jobPortType == PM_PORT_FILE) return Fail(port->file == nullptr ? ERROR_INVALID_HANDLE : ERROR_CANTREAD);
    return TRUE;
}

BOOL PmEndDocPort(HANDLE handle)
{
    MonitorPort* port = PmCheckPort(handle);
    if (port == nullptr) return FALSE;
    BOOL result = EndJob(port);
    DWORD error = GetLastError();
    // Closed after EndJob, which still uses the handle for SetJobW, and closed even when EndJob
    // fails.
    if (port->printer != nullptr) ClosePrinter(port->printer);
    port->printer = nullptr;
    SetLastError(error);
    return result;
}
