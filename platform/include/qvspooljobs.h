// Test-bench view of the spooler's jobs (not a Windows interface): the documents this process
// wrote with StartDocPrinterW/WritePrinter/EndDocPrinter, kept in memory with every write's size,
// and faults injected into WritePrinter, while the test bench asks for them (QvKeepSpooledJobs).
// Every program on the root lists the jobs themselves (EnumJobsW); their bytes stay with the
// program that wrote them.
#pragma once

#include <string>
#include <vector>

#include "windef.h"

struct QvSpooledJob {
    DWORD id;
    std::u16string printer;
    std::u16string document;
    std::vector<BYTE> data;     // every byte WritePrinter accepted, in order; none once printed or deleted
    std::vector<DWORD> writes;  // the size each WritePrinter call was asked to write; none once printed or deleted
    DWORD pages;                // StartPagePrinter calls
    bool ended;                 // EndDocPrinter
    bool aborted;               // AbortPrinter
};
// Whether this process keeps every document until QvClearSpooledJobs, with its writes' sizes, and
// applies WritePrinter faults: the test bench's records (its fixtures turn them on). Without, a
// program keeps a job only while it is written or on its way to the port, and the few last ones'
// sizes; so the jobs listed here are those under way.
QVCPP void QvKeepSpooledJobs(bool keep);
QVCPP std::vector<QvSpooledJob> QvSpooledJobs();
// Job `id` of the current system root, bytes included; false when this process wrote none.
QVCPP bool QvFindSpooledJob(DWORD id, QvSpooledJob& job);
// How many bytes job `id` of the current system root holds (0 when there is no such job), without
// copying them out.
QVCPP size_t QvSpooledJobSize(DWORD id);
// How many bytes each job holds, in the same order, without copying the bytes out.
QVCPP std::vector<size_t> QvSpooledJobSizes();
// Forgets this process's jobs; they leave their roots' queues.
QVCPP void QvClearSpooledJobs();

// A WritePrinter fault. It applies to the call during which the job's accepted bytes would pass
// `afterBytes`, and to every later call while `repeat` is set.
struct QvWriteFault {
    enum Kind { None, Fail, Partial, Zero } kind = None;
    DWORD afterBytes = 0;
    bool repeat = false;
    DWORD error = 29;  // Fail: the last error set (ERROR_WRITE_FAULT)
};
// Fail: FALSE, nothing written beyond `afterBytes`. Partial: TRUE with only the bytes up to
// `afterBytes` written (at least one byte when none would be). Zero: TRUE with 0 bytes written.
QVCPP void QvSetWriteFault(const QvWriteFault& fault);

// Marks a job as printing (JOB_STATUS_PRINTING), as the spooler does while the job's bytes go to
// its port, or clears the mark.
QVCPP void QvMarkJobPrinting(DWORD jobId, bool printing);
