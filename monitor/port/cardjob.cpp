// What both card job engines share at the start of a job.
#include <cstring>

#include "portmon.h"
#include "qvwstr.h"

namespace {
LONG volatile gSequence = 0;
}

void PmPrepareCardJob(MonitorPort* port)
{
    CardJobContext* job = &port->job;
    std::memset(job, 0, sizeof(*job));
    job->usbAdapter = port->property.usbAdapter;
    job->usbTarget = port->property.usbTarget;
    std::memcpy(job->printerAddress, port->property.printerAddress, sizeof(job->printerAddress));
    job->ipv4v6 = port->property.ipv4v6;
    DWORD chars = 257;
    if (!GetUserNameW(job->userName, &chars) || job->userName[0] == 0) StringCchCopyW(job->userName, 257, u"No name");
    StringCchCopyNW(job->documentName, 33, port->documentName, 32);
}

BOOL PmBeginCardJob(MonitorPort* port)
{
    PmPrepareCardJob(port);
    if (!PmCreateSpoolFiles(&port->job)) return FALSE;
    port->job.writeState = PM_WS_JOB_STARTED;
    return TRUE;
}

// Ports print on their own spooler threads at the same time; each request still needs its own
// number.
DWORD PmNextSequence() { return static_cast<DWORD>(InterlockedIncrement(&gSequence)); }
