/*
 * Keeps a separate last-error code for each thread, initially ERROR_SUCCESS.
 */
#include "windows.h"

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}

QVAPI DWORD GetLastError(void) { return tLastError; }

QVAPI void SetLastError(DWORD error) { tLastError = error; }
