// A wait over any number of handles.
#include "qvwait.h"
#include "service_internal.h"

// One wait over all the handles: split into groups with a thread each, a signal could be taken
// by a group thread that the caller never hears of (an auto-reset event, a mutex), and two
// signals could be reported in group order rather than as they came.
DWORD CjvWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count <= MAXIMUM_WAIT_OBJECTS) return WaitForMultipleObjects(count, handles, waitAll, milliseconds);
    return QvWaitForManyObjects(count, handles, waitAll, milliseconds);
}
