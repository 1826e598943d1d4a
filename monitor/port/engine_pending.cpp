// The card job engine of a monitor whose engine is not linked yet: jobs on printer ports start
// and spool, and each complete card is refused, so that no job is ever reported as printed.
#include "portmon.h"

BOOL PmEngineStartJob(MonitorPort* port) { return PmBeginCardJob(port); }

BOOL PmRunCard(MonitorPort*)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

void PmEngineEndJob(MonitorPort*) {}
