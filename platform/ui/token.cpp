// Process tokens: what the root's machine settings say about the user's elevation.
#include "qvplat/handles.h"
#include "qvplat/settings.h"
#include "securitybaseapi.h"

namespace {

// Answers questions about the process token from the machine settings. OpenProcessToken keeps the
// requested access in an object behind a new handle; GetTokenInformation finds that object again
// and checks its access before reading the settings.
class TokenObject final : public qvplat::KernelObject {
public:
    DWORD access = 0;
};

}  // namespace

// A fixed value with no TokenObject behind it, so GetTokenInformation must compare against it
// before any lookup.
QVAPI HANDLE GetCurrentProcessToken(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)); }

QVAPI BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token)
{
    if (token == nullptr || process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = std::make_shared<TokenObject>();
    // Stored unchecked: opening without TOKEN_QUERY succeeds, and the refusal comes at the query.
    object->access = access;
    *token = qvplat::NewHandle(object);
    return *token != nullptr;
}

QVAPI BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID info, DWORD length,
                               PDWORD returnLength)
{
    std::shared_ptr<TokenObject> object;
    if (token != GetCurrentProcessToken()) {
        object = qvplat::LookupHandleAs<TokenObject>(token);
        if (!object) return FALSE;
        if ((object->access & TOKEN_QUERY) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (kind != TokenElevationType && kind != TokenElevation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Set before the buffer check, so a call with a null buffer fails but still learns the size to
    // pass.
    if (returnLength != nullptr) *returnLength = sizeof(DWORD);
    if (info == nullptr || length < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    long type = qvplat::SystemSettingInt("ElevationType", TokenElevationTypeDefault);
    // A setting outside 1 to 3 counts as the default: 0 or 7 becomes 1.
    if (type < TokenElevationTypeDefault || type > TokenElevationTypeLimited) type = TokenElevationTypeDefault;
    // Affects TokenElevation only: a limited type answers 0 even for an administrator.
    const bool administrator = qvplat::SystemSettingInt("Administrator", 1) != 0;
    *static_cast<DWORD*>(info) = kind == TokenElevationType ? static_cast<DWORD>(type)
                                                            : (administrator && type != TokenElevationTypeLimited);
    return TRUE;
}
