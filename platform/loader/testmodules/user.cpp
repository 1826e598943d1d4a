// Linked with LdrBasic by the ELF linker, not loaded by it: it has no DllMain and no ordinal
// table of its own, though its dependency has both.
#include "windows.h"

extern "C" int LdrAnswer();

extern "C" DLLEXPORT int LdrUserAnswer()
{
    return LdrAnswer() + 1;
}

// The module's own file name, found from an address inside it.
extern "C" DLLEXPORT DWORD LdrUserOwnName(LPWSTR buffer, DWORD size)
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&LdrUserOwnName), &self))
        return 0;
    return GetModuleFileNameW(self, buffer, size);
}
