// Security identifiers, access lists and descriptors in Windows' layouts, the accounts processes
// run as, and the access check that objects with an access list (pipes) make at open.
#include <stdlib.h>

#include <cstring>

#include "qvplat/boundary.h"
#include "qvplat/handles.h"
#include "qvplat/process.h"
#include "qvplat/security.h"
#include "qvplat/settings.h"
#include "qvplat/text.h"
#include "securitybaseapi.h"
#include "qvutf16.h"
#include "qvplat/threadown.h"

namespace qvplat {
namespace {

// Decides who may open an object by comparing identifiers as plain bytes. An account is worked out
// from a user name and the root's settings, TokenSids turns it into the identifiers it holds, and
// AccessGranted matches those against an access record that AccessRecordOf copied from the
// caller's descriptor. ThreadAccount gives the process's account unless ImpersonateAccount has set
// another for this thread, which lasts until RevertToSelf. The exported functions build the
// structures in the caller's memory and need their order: initialize a list before adding entries,
// and a descriptor before attaching the list. Token queries report the process's account, not an
// impersonated one.
constexpr char16_t kSystemAccount[] = u"SYSTEM";
// The bytes ahead of the sub-authorities: revision, their count, and six bytes of authority.
constexpr size_t kSidHeader = 8;

struct SidView {
    BYTE revision;
    BYTE count;
    BYTE authority[6];
    DWORD sub[1];
};

// The second byte counts the sub-authorities of 4 bytes each, so two of them make 8 + 8 = 16
// bytes. The count is used as it stands; its limit is checked in SidValid.
size_t SidLength(const void* sid) { return kSidHeader + 4u * static_cast<const BYTE*>(sid)[1]; }

// Looks only at the revision and the count. The limit of 15 sub-authorities keeps a valid
// identifier to 8 + 60 = 68 bytes.
bool SidValid(const void* sid)
{
    if (sid == nullptr) return false;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return bytes[0] == 1 && bytes[1] <= 15;
}

// Copies the identifier into its own storage, so it outlives the caller's memory and two of them
// compare with ==.
SidBytes SidFrom(const void* sid)
{
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return SidBytes(bytes, bytes + SidLength(sid));
}

bool SameName(const std::u16string& a, const std::u16string& b) { return qv::EqualsNoCase(a, b); }

Account AccountNamed(const std::u16string& name)
{
    Account account;
    account.name = name;
    account.system = SameName(name, kSystemAccount);
    // The root's own user takes the root's administrator setting; other named users are plain
    // users unless the root lists them.
    const std::u16string rootUser = qv::Utf16FromUtf8(SystemSetting("UserName", "user"));
    if (account.system) {
        account.admin = true;
    } else if (SameName(name, rootUser)) {
        account.admin = SystemSettingInt("Administrator", 1) != 0;
    } else {
        // Commas around both the list and the name make only whole names match: ",ann," is not
        // found in ",joanna,". The list is separated by commas alone, as a blank would count as
        // part of a name.
        const std::u16string admins = u"," + qv::Utf16FromUtf8(SystemSetting("Administrators", "")) + u",";
        std::u16string lower = admins;
        for (WCHAR& c : lower) c = LowerChar(c);
        std::u16string key = u"," + name + u",";
        for (WCHAR& c : key) c = LowerChar(c);
        account.admin = lower.find(key) != std::u16string::npos;
    }
    return account;
}

// Null and empty both mean that no user was named, and the root's own user is taken.
std::u16string ProcessUserFromEnvironment(const char* value)
{
    if (value != nullptr && value[0] != 0) return qv::Utf16FromUtf8(value);
    return qv::Utf16FromUtf8(SystemSetting("UserName", "user"));
}

// The stored account has meaning only while this flag is set; reverting clears the flag and leaves
// the account in place.
thread_local bool tImpersonating = false;
QV_THREAD_OWN(Account tImpersonated)

// Mirrors Windows' generic mapping for files and pipes.
DWORD ReadWriteBits(ACCESS_MASK mask)
{
    // Reduces a mask to bit 1 for reading and bit 2 for writing. The specific rights must be there
    // in full, because the two file masks share bits such as SYNCHRONIZE that alone prove neither.
    // FILE_ALL_ACCESS gives 3, FILE_GENERIC_READ gives 1.
    DWORD bits = 0;
    if ((mask & (GENERIC_ALL | GENERIC_READ)) != 0 || (mask & FILE_GENERIC_READ) == FILE_GENERIC_READ) bits |= 1;
    if ((mask & (GENERIC_ALL | GENERIC_WRITE)) != 0 || (mask & FILE_GENERIC_WRITE) == FILE_GENERIC_WRITE) bits |= 2;
    return bits;
}

// The groups a token of this account holds, its own identifier first.
std::vector<SidBytes> TokenSids(const Account& who)
{
    std::vector<SidBytes> sids;
    sids.push_back(AccountSid(who.name));
    sids.push_back(WellKnownSid(1, {SECURITY_WORLD_RID}));
    sids.push_back(WellKnownSid(5, {SECURITY_AUTHENTICATED_USER_RID}));
    // A remote account is marked as network instead of interactive, and a local SYSTEM as neither.
    // A local plain user thus holds four identifiers: its own, everyone, authenticated users and
    // interactive.
    if (who.remote) {
        sids.push_back(WellKnownSid(5, {SECURITY_NETWORK_RID}));
    } else if (!who.system) {
        sids.push_back(WellKnownSid(5, {SECURITY_INTERACTIVE_RID}));
    }
    if (who.admin) sids.push_back(WellKnownSid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}));
    return sids;
}

// A pipe's default list: full control to LocalSystem, the administrators and the creator, read
// to everyone.
std::vector<AccessEntry> DefaultEntries(const SidBytes& creator)
{
    std::vector<AccessEntry> entries = {
        {WellKnownSid(5, {SECURITY_LOCAL_SYSTEM_RID}), FILE_ALL_ACCESS},
        {WellKnownSid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}), FILE_ALL_ACCESS},
        {WellKnownSid(1, {SECURITY_WORLD_RID}), FILE_GENERIC_READ}};
    // A record without a creator gets just the three entries above.
    if (!creator.empty()) entries.push_back({creator, FILE_ALL_ACCESS});
    return entries;
}

// Fixes the identifier at the time of opening and keeps the access asked for, which
// GetTokenInformation checks for TOKEN_QUERY.
class TokenObject final : public KernelObject {
public:
    TokenObject(SidBytes sid, DWORD access) : sid(std::move(sid)), access(access) {}
    SidBytes sid;
    DWORD access;
};

// Sets the error and gives FALSE in one expression, so a check can return it directly.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

}  // namespace

SidBytes WellKnownSid(BYTE authority, std::initializer_list<DWORD> subAuthorities)
{
    SidBytes sid(kSidHeader + 4 * subAuthorities.size(), 0);
    sid[0] = 1;
    sid[1] = static_cast<BYTE>(subAuthorities.size());
    // The authority is a six-byte number with its highest byte first, so a value that fits in one
    // byte goes into the last of them.
    sid[7] = authority;
    size_t offset = kSidHeader;
    for (DWORD sub : subAuthorities) {
        std::memcpy(&sid[offset], &sub, 4);
        offset += 4;
    }
    return sid;
}

// Named users get a stable identifier in one made-up machine domain, derived from the name
// without case, so that every process of the root agrees on it.
SidBytes AccountSid(const std::u16string& name)
{
    if (SameName(name, kSystemAccount)) return WellKnownSid(5, {SECURITY_LOCAL_SYSTEM_RID});
    // The arithmetic is unsigned and wraps at 32 bits. Changing a constant or the lower-casing
    // would give the same user different identifiers in processes built before and after.
    DWORD hash = 2166136261u;
    for (WCHAR c : name) {
        hash ^= LowerChar(c);
        hash *= 16777619u;
    }
    // The remainder keeps the last part between 1000 and 1000999.
    return WellKnownSid(5, {21, 1000, 2000, 3000, 1000 + hash % 1000000u});
}

Account ProcessAccount() { return AccountNamed(ProcessUserFromEnvironment(getenv("QV_USER"))); }

Account AccountOfProcess(int pid)
{
    const std::string environment = HostProcessEnvironment(static_cast<uint32_t>(pid));
    std::string user;
    size_t start = 0;
    while (start < environment.size()) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos) end = environment.size();
        // Matches only at the start of an entry, so "MYQV_USER=" is passed over; 8 is the length
        // of "QV_USER=". If the name occurs twice, the later entry counts.
        if (environment.compare(start, 8, "QV_USER=") == 0) user = environment.substr(start + 8, end - start - 8);
        start = end + 1;
    }
    return AccountNamed(ProcessUserFromEnvironment(user.c_str()));
}

Account ThreadAccount() { return tImpersonating ? tImpersonated : ProcessAccount(); }

// The account is stored before the flag is set, so a copy that throws does not start an
// impersonation. There is no stack: a second call replaces the first account, and one RevertToSelf
// ends both.
void ImpersonateAccount(const Account& account)
{
    tImpersonated = account;
    tImpersonating = true;
}

// Has three outcomes: no list leaves `present` unset and the default entries apply, a null list
// admits everyone, and a real list is copied entry by entry. An empty list is not a null one: it
// has no entries and so grants nothing.
AccessRecord AccessRecordOf(const SECURITY_ATTRIBUTES* attributes)
{
    AccessRecord record;
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) return record;
    const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(attributes->lpSecurityDescriptor);
    if ((descriptor->Control & SE_DACL_PRESENT) == 0) return record;
    record.present = true;
    if (descriptor->Dacl == nullptr) {
        record.everyone = true;
        return record;
    }
    const BYTE* ace = reinterpret_cast<const BYTE*>(descriptor->Dacl) + sizeof(ACL);
    for (WORD i = 0; i < descriptor->Dacl->AceCount; ++i) {
        const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE)
            record.entries.push_back({SidFrom(&allowed->SidStart), allowed->Mask});
        // Entries differ in length with their identifiers, so each one's own size leads to the
        // next.
        ace += allowed->Header.AceSize;
    }
    return record;
}

bool AccessGranted(const AccessRecord& record, const Account& who, DWORD desired)
{
    if (record.present && record.everyone) return true;
    const std::vector<AccessEntry> entries = record.present ? record.entries : DefaultEntries(record.creator);
    const std::vector<SidBytes> held = TokenSids(who);
    // Rights add up over all matching entries, whatever their order: reading granted to everyone
    // and writing granted to the user's own identifier give both.
    DWORD granted = 0;
    for (const AccessEntry& entry : entries)
        for (const SidBytes& sid : held)
            if (sid == entry.sid) granted |= ReadWriteBits(entry.mask);
    // Every wanted bit must have been granted. Under the default list, a plain user who is not the
    // creator has 1; asking to read and write wants 3, leaves 2 and is refused, while reading
    // alone passes.
    return (ReadWriteBits(desired) & ~granted) == 0;
}

}  // namespace qvplat

using namespace qvplat;

QVAPI BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1,
                                    DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid)
{
    // At most eight, the number of sub-authority arguments; those beyond `count` are ignored.
    if (authority == nullptr || sid == nullptr || count == 0 || count > 8) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
    // Allocated with calloc to match the free in FreeSid, which the caller must use to release it.
    auto* bytes = static_cast<BYTE*>(calloc(1, kSidHeader + 4u * count));
    if (bytes == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    bytes[0] = 1;
    bytes[1] = count;
    std::memcpy(bytes + 2, authority->Value, 6);
    std::memcpy(bytes + kSidHeader, subs, 4u * count);
    *sid = bytes;
    return TRUE;
}

QVAPI PVOID FreeSid(PSID sid)
{
    free(sid);
    return nullptr;
}

QVAPI BOOL IsValidSid(PSID sid) { return SidValid(sid) ? TRUE : FALSE; }

QVAPI DWORD GetLengthSid(PSID sid) { return SidValid(sid) ? static_cast<DWORD>(SidLength(sid)) : 0; }

QVAPI BOOL EqualSid(PSID sid1, PSID sid2)
{
    // An invalid identifier equals nothing, not even itself.
    if (!SidValid(sid1) || !SidValid(sid2)) return FALSE;
    return SidFrom(sid1) == SidFrom(sid2) ? TRUE : FALSE;
}

QVAPI BOOL CopySid(DWORD length, PSID destination, PSID source)
{
    // The source is checked before its length is read from it on the next line.
    if (!SidValid(source) || destination == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (length < SidLength(source)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(destination, source, SidLength(source));
    return TRUE;
}

QVAPI BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision)
{
    // The size must fit the 16-bit AclSize, and it includes the ACL header itself.
    if (acl == nullptr || length < sizeof(ACL) || length > 0xFFFF || revision != ACL_REVISION)
        return Fail(ERROR_INVALID_PARAMETER);
    std::memset(acl, 0, sizeof(ACL));
    acl->AclRevision = static_cast<BYTE>(revision);
    acl->AclSize = static_cast<WORD>(length);
    return TRUE;
}

QVAPI BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD accessMask, PSID sid)
{
    if (acl == nullptr || revision != ACL_REVISION || !SidValid(sid)) return Fail(ERROR_INVALID_PARAMETER);
    // The list records no end position, so it is found by stepping over the existing entries.
    // InitializeAcl must have run first, since the count and size are taken from the header.
    BYTE* end = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) end += reinterpret_cast<ACE_HEADER*>(end)->AceSize;
    // SidStart is already the first part of the identifier, so the size counts up to that field,
    // not the whole structure. A 12-byte identifier makes an entry of 8 + 12 = 20 bytes, and a
    // list for it alone needs 28.
    const size_t aceSize = offsetof(ACCESS_ALLOWED_ACE, SidStart) + SidLength(sid);
    if (end + aceSize > reinterpret_cast<BYTE*>(acl) + acl->AclSize) return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(end);
    ace->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    ace->Header.AceFlags = 0;
    ace->Header.AceSize = static_cast<WORD>(aceSize);
    ace->Mask = accessMask;
    std::memcpy(&ace->SidStart, sid, SidLength(sid));
    ++acl->AceCount;
    return TRUE;
}

QVAPI BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    if (descriptor == nullptr || revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_PARAMETER);
    // Clearing the control bits means no list is present, so the default entries apply until
    // SetSecurityDescriptorDacl attaches one.
    std::memset(descriptor, 0, sizeof(SECURITY_DESCRIPTOR));
    static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

QVAPI BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL /*defaulted*/)
{
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_PARAMETER);
    if (present) {
        sd->Control |= SE_DACL_PRESENT;
        // Only the pointer is kept, so the list must stay in memory as long as the descriptor is
        // used. Present with a null list admits everyone.
        sd->Dacl = dacl;
    } else {
        sd->Control &= static_cast<WORD>(~SE_DACL_PRESENT);
        sd->Dacl = nullptr;
    }
    return TRUE;
}

// The pseudo-handle of the process token, as Windows 8 and later give it: it needs no opening and
// answers every query.
QVAPI HANDLE GetCurrentProcessToken(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)); }

// Only the current process can be opened. The identifier is computed now, so later changes to the
// account do not show in this token.
QVAPI BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token)
try {
    if (process != GetCurrentProcess() || token == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *token = NewHandle(std::make_shared<TokenObject>(AccountSid(ProcessAccount().name), access));
    return *token != nullptr ? TRUE : FALSE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

namespace {

// The elevation a token reports comes from the root's machine settings, so that every path that
// depends on an administrator, a filtered administrator or a plain user can be tested.
BOOL QueryElevation(TOKEN_INFORMATION_CLASS informationClass, LPVOID information, DWORD length,
                    LPDWORD returnLength)
{
    // The size is reported before the buffer is checked, so a first call without a buffer can ask
    // for it.
    if (returnLength != nullptr) *returnLength = sizeof(DWORD);
    if (information == nullptr || length < sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    long type = SystemSettingInt("ElevationType", TokenElevationTypeDefault);
    // A setting outside the three known types counts as the default type.
    if (type < TokenElevationTypeDefault || type > TokenElevationTypeLimited) type = TokenElevationTypeDefault;
    // TokenElevation gives 1 only for an administrator whose type is not limited: with
    // Administrator at 1 and a limited type it gives 0, the case of a filtered administrator.
    const bool administrator = SystemSettingInt("Administrator", 1) != 0;
    *static_cast<DWORD*>(information) = informationClass == TokenElevationType
                                            ? static_cast<DWORD>(type)
                                            : (administrator && type != TokenElevationTypeLimited);
    return TRUE;
}

}  // namespace

QVAPI BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information,
                               DWORD length, LPDWORD returnLength)
try {
    std::shared_ptr<TokenObject> object;
    // The pseudo-handle has no object behind it; `object` stays empty and the identifier is worked
    // out at each query.
    if (token != GetCurrentProcessToken()) {
        object = LookupHandleAs<TokenObject>(token);
        if (!object) return FALSE;
        if ((object->access & TOKEN_QUERY) == 0) return Fail(ERROR_ACCESS_DENIED);
    }
    if (informationClass == TokenElevationType || informationClass == TokenElevation)
        return QueryElevation(informationClass, information, length, returnLength);
    if (informationClass != TokenUser || returnLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const SidBytes sid = object ? object->sid : AccountSid(ProcessAccount().name);
    // The structure and the identifier share the caller's buffer. A named user's identifier has
    // five sub-authorities, 28 bytes, which makes 44 with the 16 of a 64-bit TOKEN_USER.
    const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
    *returnLength = needed;
    if (information == nullptr || length < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* user = static_cast<TOKEN_USER*>(information);
    BYTE* sidCopy = static_cast<BYTE*>(information) + sizeof(TOKEN_USER);
    std::memcpy(sidCopy, sid.data(), sid.size());
    // Points into the same buffer, so a copy of the buffer elsewhere still refers to the original.
    user->User.Sid = sidCopy;
    user->User.Attributes = 0;
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

// Affects the calling thread only, and succeeds also when it was not impersonating.
QVAPI BOOL RevertToSelf(void)
{
    tImpersonating = false;
    return TRUE;
}
