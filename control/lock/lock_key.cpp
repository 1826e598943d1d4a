/*
 * Reads the machine's lock key from the registry into a local buffer and hands it over only once
 * status, type and length have all been checked.
 */
#include "lock_key.h"

namespace qvlock {

bool ReadLockKey(BYTE key[kKeyLength])
{
    HKEY vendor = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLockKeyRegistryPath, 0, KEY_READ, &vendor) != ERROR_SUCCESS) return false;
    // One byte longer than a key, so a 17-byte value is read in full and then refused by its size.
    BYTE value[kKeyLength + 1] = {};
    DWORD type = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = RegQueryValueExW(vendor, kLockKeyValueName, nullptr, &type, value, &size);
    RegCloseKey(vendor);
    const bool good = status == ERROR_SUCCESS && type == REG_BINARY && size == kKeyLength;
    if (good) CopyMemory(key, value, kKeyLength);
    Wipe(value, sizeof(value));
    return good;
}

}  // namespace qvlock
