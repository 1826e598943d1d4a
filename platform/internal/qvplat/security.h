// Accounts and access checks. A process runs as the account named by QV_USER in its environment
// (as it was started), otherwise as the root's UserName; "SYSTEM" is LocalSystem. A thread may
// impersonate a pipe client. Objects that enforce access keep their access list as a record and
// check it against the account that opens them.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace qvplat {

using SidBytes = std::vector<BYTE>;

struct AccessEntry {
    SidBytes sid;
    ACCESS_MASK mask = 0;
};

// An object's access list: absent means the object's default list applies; present and empty
// means no one has access; `everyone` is a present but null list (full access for all).
struct AccessRecord {
    bool present = false;
    bool everyone = false;
    std::vector<AccessEntry> entries;
    SidBytes creator;  // has full control under the default list
};

struct Account {
    std::u16string name;
    bool system = false;
    bool admin = false;
    bool remote = false;  // reached the object over the network
};

QVCPP Account ProcessAccount();
// The account of the process with this host id (its QV_USER as it was started).
QVCPP Account AccountOfProcess(int pid);
// The calling thread's account: the impersonated client, or the process's.
QVCPP Account ThreadAccount();
QVCPP void ImpersonateAccount(const Account& account);
QVCPP SidBytes AccountSid(const std::u16string& name);
QVCPP SidBytes WellKnownSid(BYTE authority, std::initializer_list<DWORD> subAuthorities);

// The access list of a SECURITY_ATTRIBUTES (null, or null descriptor: absent).
QVCPP AccessRecord AccessRecordOf(const SECURITY_ATTRIBUTES* attributes);
// Whether `record` grants `desired` (GENERIC_READ / GENERIC_WRITE / GENERIC_ALL) to `who`.
QVCPP bool AccessGranted(const AccessRecord& record, const Account& who, DWORD desired);

}  // namespace qvplat
