// Print jobs on the application side: StartDocPrinterW, StartPagePrinter, WritePrinter,
// EndPagePrinter, EndDocPrinter and AbortPrinter on a printer handle, the spooled bytes kept in
// memory for the job path and for tests, and injected WritePrinter faults.
#include <algorithm>
#include <map>
#include <mutex>

#include "qvplat/boundary.h"
#include "qvspooljobs.h"
#include "spooler.h"

namespace {

using namespace qvspool;

struct Jobs {
    std::mutex lock;
    std::vector<QvSpooledJob> jobs;
    std::map<ULONG_PTR, size_t> open;  // printer handle -> index of its current job
    DWORD nextId = 1;
    QvWriteFault fault;
    bool faultUsed = false;
};

Jobs& TheJobs()
{
    static Jobs* jobs = new Jobs;
    return *jobs;
}

// The handle's open job, or nullptr with the error a spooler gives.
QvSpooledJob* OpenJob(Jobs& jobs, HANDLE printer)
{
    if (!LookupPrinterHandle(printer)) return nullptr;
    auto it = jobs.open.find(reinterpret_cast<ULONG_PTR>(printer));
    if (it == jobs.open.end()) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return nullptr;
    }
    return &jobs.jobs[it->second];
}

// Ends the handle's document, marking how it ended.
BOOL CloseJob(HANDLE printer, bool QvSpooledJob::*how)
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    QvSpooledJob* job = OpenJob(jobs, printer);
    if (job == nullptr) return FALSE;
    job->*how = true;
    jobs.open.erase(reinterpret_cast<ULONG_PTR>(printer));
    return TRUE;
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
    const auto* info = reinterpret_cast<const DOC_INFO_1W*>(docInfo);
    QvSpooledJob job = {};
    job.id = jobs.nextId++;
    job.printer = handle->name;
    job.document = Text(info->pDocName);
    jobs.jobs.push_back(std::move(job));
    jobs.open[reinterpret_cast<ULONG_PTR>(printer)] = jobs.jobs.size() - 1;
    return jobs.jobs.back().id;
} catch (...) {
    return qvplat::Failed(0);
}

QVAPI BOOL StartPagePrinter(HANDLE printer)
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    QvSpooledJob* job = OpenJob(jobs, printer);
    if (job == nullptr) return FALSE;
    ++job->pages;
    return TRUE;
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
    std::lock_guard<std::mutex> guard(jobs.lock);
    if (written != nullptr) *written = 0;
    QvSpooledJob* job = OpenJob(jobs, printer);
    if (job == nullptr) return FALSE;
    if (written == nullptr || (buffer == nullptr && size != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    job->writes.push_back(size);

    DWORD accept = size;
    const QvWriteFault& fault = jobs.fault;
    const DWORD before = static_cast<DWORD>(job->data.size());
    bool due = fault.kind != QvWriteFault::None && (!jobs.faultUsed || fault.repeat) &&
               static_cast<ULONGLONG>(before) + size > fault.afterBytes;
    if (due) {
        jobs.faultUsed = true;
        DWORD room = fault.afterBytes > before ? fault.afterBytes - before : 0;
        switch (fault.kind) {
        case QvWriteFault::Fail: {
            const BYTE* bytes = static_cast<const BYTE*>(buffer);
            job->data.insert(job->data.end(), bytes, bytes + room);
            SetLastError(fault.error);
            return FALSE;
        }
        case QvWriteFault::Partial: accept = std::max<DWORD>(room, 1); break;
        case QvWriteFault::Zero: accept = 0; break;
        case QvWriteFault::None: break;
        }
    }
    const BYTE* bytes = static_cast<const BYTE*>(buffer);
    job->data.insert(job->data.end(), bytes, bytes + accept);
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
    return jobs.jobs;
}

QVCPP void QvClearSpooledJobs()
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    jobs.jobs.clear();
    jobs.open.clear();
    jobs.fault = {};
    jobs.faultUsed = false;
}

QVCPP void QvSetWriteFault(const QvWriteFault& fault)
{
    Jobs& jobs = TheJobs();
    std::lock_guard<std::mutex> guard(jobs.lock);
    jobs.fault = fault;
    jobs.faultUsed = false;
}
