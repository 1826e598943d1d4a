// The installer's side, kept apart so that the libraries, which only read, do not carry it.
#include "lock_key.h"

namespace qvlock {

LSTATUS WriteLockKey(const BYTE key[kKeyLength])
{
    HKEY vendor = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLockKeyRegistryPath, 0, nullptr, 0, KEY_WRITE, nullptr,
                                     &vendor, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(vendor, kLockKeyValueName, 0, REG_BINARY, key, kKeyLength);
    RegCloseKey(vendor);
    return status;
}

LSTATUS DeleteLockKey()
{
    HKEY vendor = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLockKeyRegistryPath, 0, KEY_WRITE, &vendor);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    status = RegDeleteValueW(vendor, kLockKeyValueName);
    RegCloseKey(vendor);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

}  // namespace qvlock
