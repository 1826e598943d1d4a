// The job path on the port side: the spooler's job list as monitors query and mark it, and the
// hand-over of a printed document to the monitor that owns the printer's port.
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "monitorside.h"
#include "qvplat/boundary.h"
#include "qvplat/sysroot.h"
#include "qvspooler.h"
#include "qvspooljobs.h"
#include "spooler.h"
#include "qvutf16.h"

namespace qvspool {

namespace {

// How often a job paused on its port looks for its resumption.
constexpr auto kControlPoll = std::chrono::milliseconds(10);

// The job `jobId` of this root when it belongs to the printer behind `printer`;
// ERROR_INVALID_PARAMETER otherwise.
bool FindJob(HANDLE printer, DWORD jobId, QueuedJob& job, DWORD& position)
{
    auto handle = LookupPrinterHandle(printer);
    if (!handle) return false;
    position = 0;
    DWORD error = ERROR_SUCCESS;
    for (QueuedJob& queued : QueueJobs(qvplat::SysRoot(), &error)) {
        if (!qv::EqualsNoCase(queued.printer, handle->name)) continue;
        ++position;
        if (queued.id != jobId) continue;
        job = std::move(queued);
        return true;
    }
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_INVALID_PARAMETER);
    return false;
}

// A job shows JOB_STATUS_PRINTING while its bytes go to the port, as the spooler marks it; off
// its port, it waits for none.
void MarkPrinting(DWORD jobId, bool printing)
{
    const std::string root = qvplat::SysRoot();
    QueueChange(
        root, jobId,
        [printing](QueuedJob& entry) {
            if (printing) {
                entry.status |= JOB_STATUS_PRINTING;
            } else {
                entry.status &= ~static_cast<DWORD>(JOB_STATUS_PRINTING);
                entry.port.clear();
            }
            return true;
        },
        nullptr, [&root](const QueuedJob& after, bool) {
            NotifyJobChange(root, after.printer, PRINTER_CHANGE_SET_JOB, JobFacts{after.id, after.document, ShownStatus(after)});
        });
}

// What the port side does next with a job on its port, as the job's controls say.
enum class Control { Go, Pause, Cancel, Restart };

Control LookAtJob(const std::string& root, DWORD jobId)
{
    if (jobId == 0) return Control::Go;
    // Looked at before every piece of every job: the queue's file as it stands, without its lock
    // or the sweep of dead programs' jobs, which a look under the lock makes (a job sent here is
    // this program's own, alive).
    QueuedJob job;
    const DWORD error = QueueJobNow(root, jobId, job);
    if (error == ERROR_INVALID_PARAMETER || (job.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0)
        return Control::Cancel;
    // A queue that cannot be read for a moment stops no job.
    if (error != ERROR_SUCCESS) return Control::Go;
    if ((job.status & JOB_STATUS_RESTART) != 0) {
        const DWORD cleared = QueueChange(root, jobId, [](QueuedJob& entry) {
            entry.status &= ~static_cast<DWORD>(JOB_STATUS_RESTART);
            return true;
        });
        return cleared == ERROR_SUCCESS ? Control::Restart : Control::Go;
    }
    // A paused printer sends nothing of its jobs until it is resumed.
    return (job.status & JOB_STATUS_PAUSED) != 0 || PrinterPaused(job.printer) ? Control::Pause : Control::Go;
}

// The job's controls before its next piece: a paused job, or a job of a paused printer, sends
// nothing until it is resumed or deleted.
Control AwaitGoAhead(const std::string& root, DWORD jobId)
{
    Control control;
    while ((control = LookAtJob(root, jobId)) == Control::Pause) std::this_thread::sleep_for(kControlPoll);
    return control;
}

}  // namespace

}  // namespace qvspool

using namespace qvspool;

namespace {

DWORD JobInfoSize(DWORD level)
{
    switch (level) {
    case 1: return sizeof(JOB_INFO_1W);
    case 2: return sizeof(JOB_INFO_2W);
    case 3: return sizeof(JOB_INFO_3);
    default: return 0;
    }
}

// What every job record of one read shares: who submitted the jobs and from where (every job of
// the root is its user's, from this machine), and the printer's record.
struct JobReading {
    std::u16string user, machine;
    PrinterRecord printer;
    unsigned long long now = 0;  // the monotonic clock, as the queue's time stamps read it
};

JobReading ReadingFor(const std::u16string& printer, DWORD level)
{
    JobReading reading;
    WCHAR text[257] = {};
    DWORD chars = 257;
    if (GetUserNameW(text, &chars)) reading.user = text;
    chars = 257;
    if (GetComputerNameW(text, &chars)) reading.machine = std::u16string(u"\\\\") + text;
    if (level == 2) LoadPrinter(printer, reading.printer);
    reading.now = QueueClockMs();
    return reading;
}

// Lays out the record of `job` at `level` (JobInfoSize) at `fixed`, its strings packed behind (a
// first pass without a buffer measures): `position` is its place in its printer's list, `next`
// the id of the job after it there (0: none).
void PackJob(const QueuedJob& job, DWORD level, DWORD position, DWORD next, const JobReading& reading, BYTE* fixed,
             Packer& packer)
{
    if (level == 3) {
        const JOB_INFO_3 info = {job.id, next, 0};
        if (fixed != nullptr) std::memcpy(fixed, &info, sizeof(info));
        return;
    }
    SYSTEMTIME submitted = {};
    const FILETIME stamp = {static_cast<DWORD>(job.submitted), static_cast<DWORD>(job.submitted >> 32)};
    if (job.submitted != 0) FileTimeToSystemTime(&stamp, &submitted);
    // A card is a page.
    if (level == 1) {
        JOB_INFO_1W info = {};
        info.JobId = job.id;
        info.pPrinterName = packer.String(job.printer);
        info.pMachineName = packer.String(reading.machine);
        info.pUserName = packer.String(reading.user);
        info.pDocument = packer.String(job.document);
        info.pDatatype = packer.String(u"RAW");
        info.Status = ShownStatus(job);
        info.Priority = 1;
        info.Position = position;
        info.TotalPages = job.pages;
        info.PagesPrinted = job.pagesPrinted;
        info.Submitted = submitted;
        if (fixed != nullptr) std::memcpy(fixed, &info, sizeof(info));
        return;
    }
    JOB_INFO_2W info = {};
    info.JobId = job.id;
    info.pPrinterName = packer.String(job.printer);
    info.pMachineName = packer.String(reading.machine);
    info.pUserName = packer.String(reading.user);
    info.pDocument = packer.String(job.document);
    info.pNotifyName = packer.String(reading.user);
    info.pDatatype = packer.String(u"RAW");
    info.pPrintProcessor = packer.String(reading.printer.processor);
    info.pParameters = packer.String(u"");
    info.pDriverName = packer.String(reading.printer.driver);
    info.pDevMode = packer.DevMode(reading.printer.devmode);
    info.Status = ShownStatus(job);
    info.Priority = 1;
    info.Position = position;
    info.StartTime = reading.printer.startTime;
    info.UntilTime = reading.printer.untilTime;
    info.TotalPages = job.pages;
    info.Size = static_cast<DWORD>(std::min<unsigned long long>(job.size, 0xFFFFFFFFull));
    info.Submitted = submitted;
    // Since it began printing; a time stamp ahead of the clock (a damaged file) counts none.
    if (job.startedAt != 0 && job.startedAt <= reading.now)
        info.Time = static_cast<DWORD>(std::min<unsigned long long>(reading.now - job.startedAt, 0xFFFFFFFFull));
    info.PagesPrinted = job.pagesPrinted;
    if (fixed != nullptr) std::memcpy(fixed, &info, sizeof(info));
}

}  // namespace

QVAPI BOOL GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed)
try {
    if (needed == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QueuedJob job;
    DWORD position = 0;
    if (!FindJob(printer, jobId, job, position)) return FALSE;
    const DWORD fixed = JobInfoSize(level);
    if (fixed == 0) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    DWORD next = 0;
    if (level == 3) {
        DWORD error = ERROR_SUCCESS;
        bool found = false;
        for (const QueuedJob& queued : QueueJobs(qvplat::SysRoot(), &error)) {
            if (!qv::EqualsNoCase(queued.printer, job.printer)) continue;
            if (found) {
                next = queued.id;
                break;
            }
            found = queued.id == jobId;
        }
    }
    const JobReading reading = ReadingFor(job.printer, level);
    Packer measure(nullptr, 0, fixed);
    PackJob(job, level, position, next, reading, nullptr, measure);
    *needed = measure.Needed();
    if (buffer == nullptr || size < *needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer packer(buffer, size, fixed);
    PackJob(job, level, position, next, reading, buffer, packer);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

// The printer's jobs in spooling order, `first` skipped, at most `count`.
QVAPI BOOL EnumJobsW(HANDLE printer, DWORD first, DWORD count, DWORD level, LPBYTE buffer, DWORD size,
                     LPDWORD needed, LPDWORD returned)
try {
    if (needed == nullptr || returned == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *needed = 0;
    *returned = 0;
    auto handle = LookupPrinterHandle(printer);
    if (!handle) return FALSE;
    const DWORD fixedSize = JobInfoSize(level);
    if (fixedSize == 0) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    std::vector<QueuedJob> jobs;
    for (QueuedJob& queued : QueueJobs(qvplat::SysRoot(), &error))
        if (qv::EqualsNoCase(queued.printer, handle->name)) jobs.push_back(std::move(queued));
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    const size_t begin = std::min<size_t>(first, jobs.size());
    const size_t end = begin + std::min<size_t>(count, jobs.size() - begin);
    const JobReading reading = ReadingFor(handle->name, level);
    const DWORD fixed = static_cast<DWORD>((end - begin) * fixedSize);
    const auto packAll = [&](Packer& packer, BYTE* out) {
        for (size_t i = begin; i < end; ++i)
            PackJob(jobs[i], level, static_cast<DWORD>(i + 1), i + 1 < jobs.size() ? jobs[i + 1].id : 0, reading,
                    out != nullptr ? out + (i - begin) * fixedSize : nullptr, packer);
    };
    Packer measure(nullptr, 0, fixed);
    packAll(measure, nullptr);
    *needed = measure.Needed();
    if (buffer == nullptr || size < *needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer packer(buffer, size, fixed);
    packAll(packer, buffer);
    *returned = static_cast<DWORD>(end - begin);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE, DWORD command)
try {
    QueuedJob job;
    DWORD position = 0;
    if (!FindJob(printer, jobId, job, position)) return FALSE;
    if (level != 0) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    switch (command) {
    case JOB_CONTROL_PAUSE:
    case JOB_CONTROL_RESUME:
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
    case JOB_CONTROL_RESTART:
    case JOB_CONTROL_SENT_TO_PRINTER:
    case JOB_CONTROL_LAST_PAGE_EJECTED: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    RecordSpoolerCall(u"SetJob", std::u16string(u"job ") + qv::Utf16FromUtf8(std::to_string(jobId)) + u" control " +
                                     qv::Utf16FromUtf8(std::to_string(command)));
    const DWORD error = ControlJob(qvplat::SysRoot(), jobId, command);
    if (error != ERROR_SUCCESS) {
        // Gone meanwhile: its program ended it, or died.
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

DWORD qvspool::ControlJob(const std::string& root, DWORD id, DWORD command)
{
    // A job off its port goes at once when deleted; one on its port is marked, and its port side
    // ends it before its next piece and takes it out of the queue. A paused job on its port
    // waits there; a restarted one starts again from its first byte (one not printing yet will
    // anyway).
    return QueueChange(root, id, [command](QueuedJob& entry) {
        const bool printing = (entry.status & JOB_STATUS_PRINTING) != 0;
        switch (command) {
        case JOB_CONTROL_PAUSE: entry.status |= JOB_STATUS_PAUSED; break;
        case JOB_CONTROL_RESUME: entry.status &= ~static_cast<DWORD>(JOB_STATUS_PAUSED); break;
        case JOB_CONTROL_CANCEL:
        case JOB_CONTROL_DELETE:
            if (!printing) return false;
            entry.status |= JOB_STATUS_DELETING;
            break;
        case JOB_CONTROL_RESTART:
            if (printing) entry.status |= JOB_STATUS_RESTART;
            break;
        default: entry.status |= JOB_STATUS_PRINTED; break;
        }
        return true;
    }, nullptr, [&root](const QueuedJob& after, bool kept) {
        // Told as the change is made: a watcher hears no resumed job printing after its port side
        // has printed it and told it gone.
        if (kept)
            NotifyJobChange(root, after.printer, PRINTER_CHANGE_SET_JOB,
                            JobFacts{after.id, after.document, ShownStatus(after)});
        else
            NotifyJobChange(root, after.printer, PRINTER_CHANGE_DELETE_JOB,
                            JobFacts{after.id, after.document, ShownStatus(after) | JOB_STATUS_DELETED});
    });
}

QVCPP void QvMarkJobPrinting(DWORD jobId, bool printing) { MarkPrinting(jobId, printing); }

namespace {

// The next piece of a job for the job path: up to `want` bytes from `offset`, where they lie or
// copied into `scratch`, their count in `length`. A length of 0 ends the job: `error` stays
// ERROR_SUCCESS when the document ended whole.
using JobBytes = std::function<const BYTE*(size_t offset, size_t want, std::vector<BYTE>& scratch, size_t& length,
                                           DWORD& error)>;

}  // namespace

// A job open on its port: the monitor stays loaded, its port handle open and the port's turn
// held, until the job ends.
struct QvPortJob {
    std::shared_ptr<LoadedMonitor> monitor;
    HANDLE handle = nullptr;
    DWORD jobId = 0;
    PortTurn turn;
};

namespace {

bool StartOnPort(QvPortJob& job, const std::u16string& port, const std::u16string& printer,
                 const std::u16string& document, DWORD& error);

// The job path's opening: OpenPort and StartDocPort. Null with the failing step's error.
std::unique_ptr<QvPortJob> OpenJob(const std::u16string& port, const std::u16string& printer, DWORD jobId,
                                   const std::u16string& document, DWORD& error)
{
    auto job = std::make_unique<QvPortJob>();
    job->monitor = MonitorOfPort(port);
    job->jobId = jobId;
    if (job->monitor == nullptr) {
        error = ERROR_UNKNOWN_PORT;
        return nullptr;
    }
    // One job at a time on a port, whichever program sent it: a job waits in the queue for the
    // ones before it, unless it is deleted meanwhile.
    error = job->turn.Take(qvplat::SysRoot(), port, jobId);
    if (error != ERROR_SUCCESS) return nullptr;
    if (!StartOnPort(*job, port, printer, document, error)) {
        MarkPrinting(jobId, false);
        return nullptr;
    }
    MarkPrinting(jobId, true);
    error = ERROR_SUCCESS;
    return job;
}

// OpenPort and StartDocPort of a job whose turn it is.
bool StartOnPort(QvPortJob& job, const std::u16string& port, const std::u16string& printer,
                 const std::u16string& document, DWORD& error)
{
    const MONITOR2& table = *job.monitor->table;
    std::u16string portName = port;
    if (!table.pfnOpenPort(job.monitor->handle, portName.data(), &job.handle)) {
        error = GetLastError();
        return false;
    }
    std::u16string printerName = printer, documentName = document, datatype = u"RAW";
    DOC_INFO_1W info = {documentName.data(), nullptr, datatype.data()};
    if (!table.pfnStartDocPort(job.handle, printerName.data(), job.jobId, 1, reinterpret_cast<LPBYTE>(&info))) {
        error = GetLastError();
        if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
        table.pfnClosePort(job.handle);
        return false;
    }
    return true;
}

// EndDocPort and ClosePort; `result` keeps the first error.
DWORD EndOnPort(QvPortJob& job, DWORD result)
{
    const MONITOR2& table = *job.monitor->table;
    if (!table.pfnEndDocPort(job.handle) && result == ERROR_SUCCESS) result = GetLastError();
    table.pfnClosePort(job.handle);
    return result;
}

// The job path's end: EndDocPort and ClosePort. `result` is what the job came to before it; it
// keeps the first error.
DWORD CloseJob(std::unique_ptr<QvPortJob> job, DWORD result)
{
    result = EndOnPort(*job, result);
    MarkPrinting(job->jobId, false);
    return result;
}

// A restarted job's port job begins afresh: EndDocPort, then StartDocPort again. False with the
// error once the port refuses the new start; the job is then off its port.
bool StartAgain(QvPortJob& job, const std::u16string& port, const std::u16string& printer,
                const std::u16string& document, DWORD& error)
{
    EndOnPort(job, ERROR_SUCCESS);
    if (StartOnPort(job, port, printer, document, error)) return true;
    MarkPrinting(job.jobId, false);
    return false;
}

// The job path over the bytes `nextPiece` gives.
DWORD SendToPort(const std::u16string& port, const std::u16string& printer, DWORD jobId,
                 const std::u16string& document, const JobBytes& nextPiece, const std::vector<DWORD>& pieceSizes,
                 DWORD* written)
{
    if (written != nullptr) *written = 0;
    DWORD result = ERROR_SUCCESS;
    std::unique_ptr<QvPortJob> job = OpenJob(port, printer, jobId, document, result);
    if (job == nullptr) return result;
    const MONITOR2& table = *job->monitor->table;
    const std::string root = qvplat::SysRoot();
    size_t offset = 0, piece = 0;
    std::vector<BYTE> scratch;
    const auto fromTheStart = [&] {
        offset = piece = 0;
        if (written != nullptr) *written = 0;
    };
    for (;;) {
        // Between pieces the job's controls hold: a paused job waits, a deleted one ends where it
        // stands (a card the monitor has not had whole is never made), and a restarted one
        // begins again on a fresh port job.
        const Control control = AwaitGoAhead(root, jobId);
        if (control == Control::Cancel) {
            result = ERROR_PRINT_CANCELLED;
            break;
        }
        if (control == Control::Restart) {
            if (!StartAgain(*job, port, printer, document, result)) return result;
            fromTheStart();
            continue;
        }
        const DWORD want = pieceSizes.empty() ? std::numeric_limits<DWORD>::max()
                                              : pieceSizes[std::min(piece, pieceSizes.size() - 1)];
        ++piece;
        size_t length = 0;
        // The spooler offers what the monitor did not take again; a refusal ends the job, since a
        // monitor that refused once refuses for ever. The bytes are the spooler's for the length
        // of the call: the monitor copies what it keeps and writes nothing back.
        BYTE* bytes = const_cast<BYTE*>(nextPiece(offset, std::max<DWORD>(want, 1), scratch, length, result));
        if (length == 0) break;
        DWORD took = 0;
        if (!table.pfnWritePort(job->handle, bytes, static_cast<DWORD>(length), &took)) {
            result = GetLastError();
            if (result == ERROR_SUCCESS) result = ERROR_GEN_FAILURE;
            // A monitor that prints as the bytes come stops the card under way for a restart, as
            // for a deletion: the job begins again.
            if (LookAtJob(root, jobId) != Control::Restart) break;
            if (!StartAgain(*job, port, printer, document, result)) return result;
            result = ERROR_SUCCESS;
            fromTheStart();
            continue;
        }
        if (took == 0) {
            result = ERROR_WRITE_FAULT;
            break;
        }
        offset += std::min<size_t>(took, length);
        if (written != nullptr) *written = static_cast<DWORD>(offset);
    }
    return CloseJob(std::move(job), result);
}

}  // namespace

QVCPP QvPortJob* QvStartJobOnPort(const std::u16string& port, const std::u16string& printer, DWORD jobId,
                                  const std::u16string& document, DWORD* error)
{
    DWORD result = ERROR_SUCCESS;
    std::unique_ptr<QvPortJob> job = OpenJob(port, printer, jobId, document, result);
    if (error != nullptr) *error = result;
    return job.release();
}

QVCPP DWORD QvEndJobOnPort(QvPortJob* job)
{
    if (job == nullptr) return ERROR_INVALID_PARAMETER;
    return CloseJob(std::unique_ptr<QvPortJob>(job), ERROR_SUCCESS);
}

QVCPP DWORD QvSendJobToPort(const std::u16string& port, const std::u16string& printer, DWORD jobId,
                            const std::u16string& document, const std::vector<BYTE>& data,
                            const std::vector<DWORD>& pieceSizes, DWORD* written)
{
    return SendToPort(
        port, printer, jobId, document,
        [&data](size_t offset, size_t want, std::vector<BYTE>& scratch, size_t& length, DWORD&) -> const BYTE* {
            length = std::min(want, data.size() - offset);
            // The caller's bytes are const, and a monitor's buffer is writable: a copy per piece.
            scratch.assign(data.begin() + offset, data.begin() + offset + length);
            return scratch.data();
        },
        pieceSizes, written);
}

QVCPP DWORD QvSendSpooledJobToPort(const std::u16string& port, const std::u16string& printer, DWORD jobId,
                                   const std::u16string& document, const std::vector<DWORD>& pieceSizes,
                                   DWORD* written)
{
    if (written != nullptr) *written = 0;
    SpooledBytes bytes;
    SpoolState state = AwaitSpooledBytes(jobId, 0, bytes);
    if (state == SpoolState::Gone) return ERROR_INVALID_PARAMETER;
    // An aborted document is deleted, not printed.
    if (state == SpoolState::Aborted) return ERROR_PRINT_CANCELLED;
    DWORD pagesTold = 0;
    const DWORD result = SendToPort(
        port, printer, jobId, document,
        [&bytes, &state, &pagesTold, jobId](size_t offset, size_t want, std::vector<BYTE>& scratch, size_t& length,
                                            DWORD& error) -> const BYTE* {
            // The bytes before `offset` the port has taken: a page (a card) whose every byte it
            // took is printed, as every program reads of the job.
            DWORD pages = 0;
            for (size_t i = 0; i < bytes.pageStarts.size(); ++i) {
                const size_t end = i + 1 < bytes.pageStarts.size() ? bytes.pageStarts[i + 1]
                                   : state == SpoolState::Ended   ? bytes.size
                                                                  : SIZE_MAX;
                if (end <= offset) ++pages;
            }
            if (pages > pagesTold) {
                pagesTold = pages;
                QueueChange(qvplat::SysRoot(), jobId, [pages](QueuedJob& entry) {
                    entry.pagesPrinted = pages;
                    return true;
                });
            }
            // A job still spooling is followed as it grows; pieces keep their sizes until its end.
            const size_t need = offset + std::min(want, SIZE_MAX - offset);
            if (bytes.size < need) {
                state = AwaitSpooledBytes(jobId, need, bytes);
                if (state == SpoolState::Aborted || state == SpoolState::Gone) {
                    length = 0;
                    error = ERROR_PRINT_CANCELLED;
                    return nullptr;
                }
            }
            length = std::min(want, bytes.size - std::min(offset, bytes.size));
            if (length == 0) return nullptr;
            // A piece that lies within one of the spooler's pieces is read where it lies: a
            // second copy of every job's bytes on the way to its port is what it saves.
            if (const BYTE* inPlace = bytes.InPlace(offset, length)) return inPlace;
            if (scratch.size() < length) scratch.resize(length);
            bytes.CopyOut(offset, length, scratch.data());
            return scratch.data();
        },
        pieceSizes, written);
    // Printed, failed or deleted, its port job is over: a printed job leaves the queue, and its
    // bytes are let go of.
    return JobOverOnPort(jobId, result);
}
