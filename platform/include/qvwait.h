// A wait over more handles than WaitForMultipleObjects takes, in one wait: the results are those
// of WaitForMultipleObjects (WAIT_OBJECT_0 + index, WAIT_ABANDONED_0 + index, WAIT_TIMEOUT,
// WAIT_FAILED) for an index up to the count. Nothing is consumed but what the wait is satisfied
// by, whatever the count.
#pragma once

#include "windef.h"

#define QV_MAXIMUM_MANY_WAIT_OBJECTS 4032
QVAPI DWORD QvWaitForManyObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// The pause between two looks of a poll that lasts as long as its process (a service waiting for
// its control, a stop file): Sleep(milliseconds), but never shorter than some 25 real milliseconds,
// so that a process at a small time scale (QV_TIME_SCALE) does not spend its processor looking.
QVAPI void QvPollPause(DWORD milliseconds);
