// Programs here have no input queue for a parent to wait on: the wait ends at once, as it does
// on Windows for a program without one.
#include "windows.h"
#include "winuser.h"

QVAPI DWORD WaitForInputIdle(HANDLE process, DWORD)
{
    if (process == nullptr || process == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return 0;
}
