// The lock key of the security-lock handshake, as the installer stored it for this machine.
#pragma once

#include "lock_cipher.h"
#include "windows.h"

namespace qvlock {

// True with the 16 key bytes; false when the value is absent, unreadable, not REG_BINARY or not
// exactly 16 bytes long (a damaged value is as good as none: a wrong key would only make the
// printer refuse the password).
bool ReadLockKey(BYTE key[kKeyLength]);

// The installer's side: stores or removes the machine's key. ERROR_SUCCESS or the registry error.
LSTATUS WriteLockKey(const BYTE key[kKeyLength]);
LSTATUS DeleteLockKey();

}  // namespace qvlock
