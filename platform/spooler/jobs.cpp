// Print jobs on the application side: StartDocPrinterW, StartPagePrinter, WritePrinter,
// EndPagePrinter, EndDocPrinter and AbortPrinter on a printer handle, the spooled bytes kept in
// memory for the job path, and, for the test bench alone, every document with its writes and
// injected WritePrinter faults. The jobs themselves are queued in the system root, where every
// program lists them; their bytes stay here, with the program that sends them to the port.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "qvparts.h"
#include "qvplat/boundary.h"
#include "qvplat/sysroot.h"
#include "qvspooljobs.h"
#include "spooler.h"

namespace {

using namespace qvspool;

using Piece = PieceBytes;

// Writes of many megabytes (a card's plane is three) are copied in parts on a few of the pool's
// threads: one thread does not reach the memory's pace, and the application waits for the copy.
constexpr size_t kCopyPartBytes = size_t{256} << 10;
// How often WritePrinter looks whether another program deleted the job it writes.
constexpr auto kLookEvery = std::chrono::milliseconds(100);
constexpr size_t kMostCopyThreads = 4;

struct PieceCopy {
    BYTE* to;
    const BYTE* from;
    size_t length;
};

void CopyInParts(const std::vector<PieceCopy>& copies)
{
    const size_t threads = std::min<size_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), kMostCopyThreads);
    if (copies.size() < 2 || threads < 2) {
        for (const PieceCopy& copy : copies) std::memcpy(copy.to, copy.from, copy.length);
        return;
    }
    QvRunParts(copies.size(), threads,
               [&copies](size_t k) { std::memcpy(copies[k].to, copies[k].from, copies[k].length); });
}

// A job's bytes arrive in pieces of a fixed size, so that a job of many megabytes is never moved
// while it grows; QvSpooledJobs joins them. Pieces are shared with the port side, which reads a
// job where it lies while the job path sends it.
struct StoredJob {
    static constexpr size_t kPieceBytes = SpooledBytes::kPieceBytes;

    QvSpooledJob job;  // all but the data
    std::vector<std::shared_ptr<Piece>> pieces;
    size_t size = 0;
    std::string root;  // the system root whose spooler queued it
    ULONG_PTR handle = 0;  // the printer handle that wrote it
    std::vector<size_t> pageStarts{};  // where each page (card) began in its bytes
    bool cancelled = false;  // deleted from the queue while its application still wrote it
    std::chrono::steady_clock::time_point looked{};  // when WritePrinter last looked at the queue
    bool portOver = false;  // its port job is over, printed or not
    bool leftQueue = false;  // the root's queue holds it no more

    // New pieces come from `spare` while it has some.
    void Append(const BYTE* bytes, size_t length, std::vector<Piece>& spare)
    {
        size += length;
        std::vector<PieceCopy> copies;
        while (length > 0) {
            if (pieces.empty() || pieces.back()->size() == kPieceBytes) {
                if (spare.empty()) {
                    pieces.push_back(std::make_shared<Piece>());
                    pieces.back()->reserve(kPieceBytes);
                } else {
                    pieces.push_back(std::make_shared<Piece>(std::move(spare.back())));
                    spare.pop_back();
                }
            }
            // Reserved whole: the piece's bytes never move while readers hold them.
            Piece& piece = *pieces.back();
            const size_t take = std::min({length, kPieceBytes - piece.size(), kCopyPartBytes});
            const size_t at = piece.size();
            piece.resize(at + take);
            copies.push_back({piece.data() + at, bytes, take});
            bytes += take;
            length -= take;
        }
        CopyInParts(copies);
    }
    QvSpooledJob Joined() const
    {
        QvSpooledJob whole = job;
        whole.data.reserve(size);
        for (const auto& piece : pieces) whole.data.insert(whole.data.end(), piece->begin(), piece->end());
        return whole;
    }
};

// What is left of a job this process has let go of: enough to answer its port side, should that
// come late, and its size, which the program that wrote it may ask for after it printed.
struct GoneJob {
    DWORD id = 0;
    std::string root;
    size_t size = 0;
    bool aborted = false;
};

struct Jobs {
    // Pieces of cleared jobs kept for the next ones, up to a card's stream or two: memory the
    // process had already, where fresh pieces would cost a page fault every 4 KB of every job.
    static constexpr size_t kMostSpare = 64;
    // Jobs let go of that are still remembered: a program that prints for days holds no more.
    static constexpr size_t kMostGone = 32;

    std::mutex lock;
    // Told of every byte added and every job closed or cleared: the port side may be reading a
    // job that still spools.
    std::condition_variable changed;
    // A list, so that a job stays where it is while others come and go.
    std::list<StoredJob> jobs;
    std::deque<GoneJob> gone;
    std::vector<Piece> spare;
    std::map<ULONG_PTR, StoredJob*> open;  // printer handle -> its current job
    // The test bench's view (QvKeepSpooledJobs): every document stays, with its writes' sizes, and
    // WritePrinter faults apply. A program as it runs for a person keeps a job only until it is
    // over on its port and its document closed.
    bool keep = false;
    QvWriteFault fault;
    bool faultUsed = false;
};

Jobs& TheJobs()
{
    static Jobs* jobs = new Jobs;
    return *jobs;
}

// The handle's open job, or nullptr with the error a spooler gives.
StoredJob* OpenJob(Jobs& jobs, HANDLE printer)
{
    if (!LookupPrinterHandle(printer)) return nullptr;
    auto it = jobs.open.find(reinterpret_cast<ULONG_PTR>(printer));
    if (it == jobs.open.end()) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return nullptr;
    }
    return it->second;
}

// Whether the root's queue still holds job `id` to be printed: another program may have deleted it.
bool StillQueued(const std::string& root, DWORD id)
{
    DWORD error = ERROR_SUCCESS;
    for (const QueuedJob& queued : QueueJobs(root, &error))
        if (queued.id == id) return (queued.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) == 0;
    // A queue that cannot be read for a moment deletes no job.
    return error != ERROR_SUCCESS;
}

// Lets go of a job's bytes, its pieces kept for the next jobs while there is room, and of the
// record of its writes, which grows with every WritePrinter call.
void FreeBytes(Jobs& jobs, StoredJob& job)
{
    job.job.writes.clear();
    job.job.writes.shrink_to_fit();
    for (std::shared_ptr<Piece>& piece : job.pieces) {
        if (jobs.spare.size() == Jobs::kMostSpare) break;
        // A piece the port side still reads goes when its reader lets go.
        if (piece.use_count() != 1) continue;
        piece->clear();
        jobs.spare.push_back(std::move(*piece));
    }
    job.pieces.clear();
    job.pieces.shrink_to_fit();
}

// Lets go of every job that is over: deleted or aborted (it left the queue, and no port job will
// take it), or over on its port and either out of the queue or its handle closed (which is what
// the queue waits to hear of it). Only while the test bench keeps none.
void ForgetOver(Jobs& jobs)
{
    if (jobs.keep) return;
    for (auto it = jobs.jobs.begin(); it != jobs.jobs.end();) {
        const auto open = jobs.open.find(it->handle);
        const bool writing = open != jobs.open.end() && open->second == &*it;
        const bool over = it->job.aborted || it->cancelled || (it->portOver && (it->leftQueue || it->handle == 0));
        if (!over || writing) {
            ++it;
            continue;
        }
        FreeBytes(jobs, *it);
        if (jobs.gone.size() == Jobs::kMostGone) jobs.gone.pop_front();
        jobs.gone.push_back({it->job.id, it->root, it->size, it->job.aborted || it->cancelled});
        it = jobs.jobs.erase(it);
    }
}

// Ends `job`, the open document of `printer`, marking how it ended; the port side following it
// is told. An aborted job leaves the root's queue. A document that another program deleted
// meanwhile ends as cancelled (ERROR_PRINT_CANCELLED), and one whose end the queue could not
// record ends with why. Called with the jobs' lock held.
DWORD EndJob(Jobs& jobs, StoredJob& job, HANDLE printer, bool QvSpooledJob::*how)
{
    job.job.*how = true;
    jobs.open.erase(reinterpret_cast<ULONG_PTR>(printer));
    const bool aborted = how == &QvSpooledJob::aborted;
    bool deleting = false;
    const std::string& root = job.root;
    const DWORD error =
        job.cancelled ? DWORD{ERROR_INVALID_PARAMETER}
                      : QueueChange(
                            job.root, job.job.id,
                            [aborted, &deleting, &job](QueuedJob& entry) {
                                deleting = (entry.status & JOB_STATUS_DELETING) != 0;
                                entry.ended = !aborted;
                                entry.size = job.size;
                                entry.pages = job.job.pages;
                                return !aborted;
                            },
                            nullptr,
                            [aborted, &deleting, &root](const QueuedJob& after, bool) {
                                // A job deleted while it printed is told gone by its port side.
                                if (!aborted && deleting) return;
                                NotifyJobChange(root, after.printer,
                                                aborted ? PRINTER_CHANGE_DELETE_JOB : PRINTER_CHANGE_SET_JOB,
                                                JobFacts{after.id, after.document,
                                                         aborted ? DWORD{JOB_STATUS_DELETED} : ShownStatus(after)});
                            });
    if (!aborted && (error == ERROR_INVALID_PARAMETER || deleting)) {
        // Deleted: the port side stops, and whoever took it out of the queue told the watchers.
        job.cancelled = true;
        job.job.aborted = true;
        jobs.changed.notify_all();
        FreeBytes(jobs, job);
        return ERROR_PRINT_CANCELLED;
    }
    jobs.changed.notify_all();
    if (error != ERROR_SUCCESS && !aborted) return error;
    if (aborted) FreeBytes(jobs, job);
    return ERROR_SUCCESS;
}

// Takes `jobs`' own jobs out of the root's queue.
void Unqueue(const std::list<StoredJob>& jobs)
{
    for (const StoredJob& job : jobs)
        if (!job.job.aborted && !job.cancelled) QueueChange(job.root, job.job.id, [](QueuedJob&) { return false; });
}

// Ends the handle's document, marking how it ended.
BOOL CloseJob(HANDLE printer, bool QvSpooledJob::*how)
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    StoredJob* job = OpenJob(jobs, printer);
    if (job == nullptr) return FALSE;
    const DWORD error = EndJob(jobs, *job, printer, how);
    ForgetOver(jobs);
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
}

}  // namespace

QVAPI DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE docInfo)
try {
    auto handle = LookupPrinterHandle(printer);
    if (!handle) return 0;
    if ((level != 1 && level != 2) || docInfo == nullptr) {
        SetLastError(level != 1 && level != 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
        return 0;
    }
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    if (jobs.open.count(reinterpret_cast<ULONG_PTR>(printer)) != 0) {
        SetLastError(ERROR_INVALID_PRINTER_STATE);
        return 0;
    }
    PrinterRecord record;
    if (LoadPrinter(handle->name, record) == ERROR_SUCCESS && (record.status & PRINTER_STATUS_PENDING_DELETION) != 0) {
        SetLastError(ERROR_PRINTER_DELETED);
        return 0;
    }
    const auto* info = reinterpret_cast<const DOC_INFO_1W*>(docInfo);
    const std::string root = qvplat::SysRoot();
    QvSpooledJob job = {};
    job.printer = handle->name;
    job.document = Text(info->pDocName);
    job.id = QueueAdd(root, job.printer, job.document);
    if (job.id == 0) return 0;
    jobs.jobs.push_back(StoredJob{std::move(job), {}, 0, root, reinterpret_cast<ULONG_PTR>(printer)});
    jobs.open[reinterpret_cast<ULONG_PTR>(printer)] = &jobs.jobs.back();
    return jobs.jobs.back().job.id;
} catch (...) {
    return qvplat::Failed(0);
}

QVAPI BOOL StartPagePrinter(HANDLE printer)
try {
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    StoredJob* job = OpenJob(jobs, printer);
    if (job == nullptr) return FALSE;
    ++job->job.pages;
    job->pageStarts.push_back(job->size);
    // Every program reads the job's pages and size so far; a queue that cannot be written for a
    // moment stops no page.
    const DWORD pages = job->job.pages;
    const unsigned long long size = job->size;
    QueueChange(job->root, job->job.id, [pages, size](QueuedJob& entry) {
        entry.pages = pages;
        entry.size = size;
        return true;
    });
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL EndPagePrinter(HANDLE printer)
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    return OpenJob(jobs, printer) != nullptr;
}

QVAPI BOOL WritePrinter(HANDLE printer, LPVOID buffer, DWORD size, LPDWORD written)
try {
    Jobs& jobs = TheJobs();
    std::unique_lock<std::mutex> guard(jobs.lock);
    if (written != nullptr) *written = 0;
    StoredJob* job = OpenJob(jobs, printer);
    if (job == nullptr) return FALSE;
    if (written == nullptr || (buffer == nullptr && size != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A job another program deleted takes no more bytes. The queue is looked at now and then, not
    // on every write of a card's many.
    const auto now = std::chrono::steady_clock::now();
    if (!job->cancelled && now - job->looked >= kLookEvery) {
        job->looked = now;
        // Looked at without the jobs' lock: the queue's lock is waited for while another program
        // holds it, and this process's port side and other handles must not wait meanwhile.
        const std::string root = job->root;
        const DWORD id = job->job.id;
        guard.unlock();
        const bool queued = StillQueued(root, id);
        guard.lock();
        job = OpenJob(jobs, printer);
        if (job == nullptr) return FALSE;
        if (!queued && !job->cancelled) {
            job->cancelled = true;
            jobs.changed.notify_all();
            FreeBytes(jobs, *job);
        }
    }
    if (job->cancelled) {
        SetLastError(ERROR_PRINT_CANCELLED);
        return FALSE;
    }
    DWORD accept = size;
    const QvWriteFault& fault = jobs.fault;
    const DWORD before = static_cast<DWORD>(job->size);
    if (jobs.keep) job->job.writes.push_back(size);
    bool due = jobs.keep && fault.kind != QvWriteFault::None && (!jobs.faultUsed || fault.repeat) &&
               static_cast<ULONGLONG>(before) + size > fault.afterBytes;
    if (due) {
        jobs.faultUsed = true;
        DWORD room = fault.afterBytes > before ? fault.afterBytes - before : 0;
        switch (fault.kind) {
        case QvWriteFault::Fail: {
            job->Append(static_cast<const BYTE*>(buffer), room, jobs.spare);
            jobs.changed.notify_all();
            SetLastError(fault.error);
            return FALSE;
        }
        case QvWriteFault::Partial: accept = std::max<DWORD>(room, 1); break;
        case QvWriteFault::Zero: accept = 0; break;
        case QvWriteFault::None: break;
        }
    }
    job->Append(static_cast<const BYTE*>(buffer), accept, jobs.spare);
    if (accept != 0) jobs.changed.notify_all();
    *written = accept;
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL EndDocPrinter(HANDLE printer)
try {
    return CloseJob(printer, &QvSpooledJob::ended);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL AbortPrinter(HANDLE printer)
try {
    return CloseJob(printer, &QvSpooledJob::aborted);
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVCPP std::vector<QvSpooledJob> QvSpooledJobs()
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    std::vector<QvSpooledJob> copies;
    copies.reserve(jobs.jobs.size());
    for (const StoredJob& job : jobs.jobs) copies.push_back(job.Joined());
    return copies;
}

QVCPP bool QvFindSpooledJob(DWORD id, QvSpooledJob& found)
{
    const std::string root = qvplat::SysRoot();
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    for (const StoredJob& job : jobs.jobs)
        if (job.job.id == id && job.root == root) {
            found = job.Joined();
            return true;
        }
    return false;
}

QVCPP size_t QvSpooledJobSize(DWORD id)
{
    const std::string root = qvplat::SysRoot();
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    for (const StoredJob& job : jobs.jobs)
        if (job.job.id == id && job.root == root) return job.size;
    for (const GoneJob& job : jobs.gone)
        if (job.id == id && job.root == root) return job.size;
    return 0;
}

QVCPP std::vector<size_t> QvSpooledJobSizes()
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    std::vector<size_t> sizes;
    for (const StoredJob& job : jobs.jobs) sizes.push_back(job.size);
    return sizes;
}

QVCPP void QvClearSpooledJobs()
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    Unqueue(jobs.jobs);
    for (StoredJob& job : jobs.jobs) FreeBytes(jobs, job);
    jobs.jobs.clear();
    jobs.gone.clear();
    jobs.open.clear();
    jobs.changed.notify_all();
    jobs.fault = {};
    jobs.faultUsed = false;
}

QVCPP void QvKeepSpooledJobs(bool keep)
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    jobs.keep = keep;
    ForgetOver(jobs);
}

QVCPP void QvSetWriteFault(const QvWriteFault& fault)
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    jobs.fault = fault;
    jobs.faultUsed = false;
}

namespace qvspool {

namespace {

void TellDone(const std::string& root, const QueuedJob& job)
{
    NotifyJobChange(root, job.printer, PRINTER_CHANGE_DELETE_JOB,
                    JobFacts{job.id, job.document, job.status | JOB_STATUS_DELETED});
}

}  // namespace

void DeleteOpenJob(HANDLE printer)
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    const ULONG_PTR key = reinterpret_cast<ULONG_PTR>(printer);
    auto it = jobs.open.find(key);
    if (it != jobs.open.end()) EndJob(jobs, *it->second, printer, &QvSpooledJob::aborted);
    for (StoredJob& job : jobs.jobs) {
        if (job.handle != key || job.job.aborted) continue;
        job.handle = 0;
        // A job that printed whole leaves the queue once its application has let go of it.
        QueueChange(
            job.root, job.job.id,
            [](QueuedJob& entry) {
                entry.released = true;
                return !(entry.printed && entry.ended);
            },
            nullptr, [&job](const QueuedJob& after, bool kept) {
                if (!kept) TellDone(job.root, after);
            });
    }
    ForgetOver(jobs);
}

namespace {

// This root's job `jobId`: ids are unique in a root, not across the roots a process has used.
const StoredJob* FindJob(const Jobs& jobs, DWORD jobId, const std::string& root)
{
    for (const StoredJob& job : jobs.jobs)
        if (job.job.id == jobId && job.root == root) return &job;
    return nullptr;
}

void TakeBytes(const StoredJob& job, SpooledBytes& bytes)
{
    bytes = {};
    for (const auto& piece : job.pieces) bytes.pieces.push_back({piece, piece->data(), piece->size()});
    bytes.size = job.size;
    bytes.pageStarts = job.pageStarts;
}

}  // namespace

DWORD JobOverOnPort(DWORD jobId, DWORD result)
{
    const std::string root = qvplat::SysRoot();
    bool deleted = false, left = false;
    QueueChange(
        root, jobId,
        [&](QueuedJob& entry) {
            deleted = (entry.status & JOB_STATUS_DELETING) != 0;
            entry.printed = true;
            entry.status &= ~static_cast<DWORD>(JOB_STATUS_PRINTING);
            entry.port.clear();
            return !(deleted || entry.ended);
        },
        nullptr, [&root, &left](const QueuedJob& after, bool kept) {
            left = !kept;
            if (!kept) TellDone(root, after);
        });
    if (deleted) result = ERROR_PRINT_CANCELLED;
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    for (StoredJob& job : jobs.jobs)
        if (job.job.id == jobId && job.root == root) {
            if (result == ERROR_PRINT_CANCELLED && !job.job.ended) job.cancelled = true;
            job.portOver = true;
            job.leftQueue = left;
            FreeBytes(jobs, job);
        }
    ForgetOver(jobs);
    return result;
}

SpoolState AwaitSpooledBytes(DWORD jobId, size_t need, SpooledBytes& bytes)
{
    const std::string root = qvplat::SysRoot();
    Jobs& jobs = TheJobs();
    std::unique_lock<std::mutex> guard(jobs.lock);
    const StoredJob* job = nullptr;
    // The job is looked up afresh after every wait: a job added meanwhile may have moved it.
    jobs.changed.wait(guard, [&] {
        job = FindJob(jobs, jobId, root);
        return job == nullptr || job->size >= need || job->job.ended || job->job.aborted || job->cancelled;
    });
    if (job == nullptr) {
        bytes = {};
        // A job let go of once it was aborted is still aborted to a port job that comes late.
        for (const GoneJob& gone : jobs.gone)
            if (gone.id == jobId && gone.root == root && gone.aborted) return SpoolState::Aborted;
        return SpoolState::Gone;
    }
    TakeBytes(*job, bytes);
    if (job->job.aborted || job->cancelled) return SpoolState::Aborted;
    return job->job.ended ? SpoolState::Ended : SpoolState::Spooling;
}

const BYTE* SpooledBytes::InPlace(size_t offset, size_t length) const
{
    const size_t index = offset / kPieceBytes, at = offset % kPieceBytes;
    if (index >= pieces.size() || length > pieces[index].size || at > pieces[index].size - length) return nullptr;
    return pieces[index].bytes + at;
}

void SpooledBytes::CopyOut(size_t offset, size_t length, BYTE* out) const
{
    size_t index = offset / kPieceBytes, at = offset % kPieceBytes;
    while (length > 0 && index < pieces.size()) {
        const Held& piece = pieces[index];
        const size_t take = std::min(length, piece.size - at);
        std::memcpy(out, piece.bytes + at, take);
        out += take;
        length -= take;
        ++index;
        at = 0;
    }
}

}  // namespace qvspool
