// DisableThreadLibraryCalls. The loader sends a module's entry only process notifications, so a
// module that turns thread notifications off loses nothing; the call is kept for the modules
// written to rely on it.
#include "windows.h"

QVAPI BOOL DisableThreadLibraryCalls(HMODULE module)
{
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
