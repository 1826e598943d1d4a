// Keys: create, open, close, delete, enumerate, describe.
#include <algorithm>
#include <cstring>

#include "keys.h"
#include "qvplat/boundary.h"

using namespace qvreg;

namespace {

// The 64-bit time is split into two 32-bit halves: 0x100000002 gives a low part of 2 and a high
// part of 1. A null target is skipped, so callers pass their optional time pointer straight
// through.
void SetFileTime(PFILETIME time, uint64_t value)
{
    if (time == nullptr) return;
    time->dwLowDateTime = static_cast<DWORD>(value);
    time->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Keys carry no class; callers that ask get an empty one.
LSTATUS EmptyClass(LPWSTR className, LPDWORD classLength)
{
    if (className == nullptr) {
        if (classLength != nullptr) *classLength = 0;
        return ERROR_SUCCESS;
    }
    // With a class buffer the length is required and counts characters, terminator included: 1 is
    // enough for the empty class, 0 gives ERROR_MORE_DATA. Without a buffer the length alone is
    // optional and is set to 0.
    if (classLength == nullptr) return ERROR_INVALID_PARAMETER;
    if (*classLength < 1) return ERROR_MORE_DATA;
    className[0] = 0;
    *classLength = 0;
    return ERROR_SUCCESS;
}

// Builds what a new handle will stand for: the parent's path followed by the names walked. The
// path is kept as well as the id because later calls find the key by path and then compare the id.
KeyRef ChildRef(const KeyRef& parent, const std::vector<std::u16string>& names, const RegKey& key, REGSAM access)
{
    KeyRef child;
    child.path = parent.path;
    child.path.insert(child.path.end(), names.begin(), names.end());
    // With no names the child is the parent again and takes its id. A predefined key thus keeps id
    // 0, which lets it be read as empty when the tree does not hold it yet.
    child.id = names.empty() ? parent.id : key.id;
    child.access = access;
    return child;
}

// What opening and creating share: the parent, the path below it and the rights asked for, which
// include no write to a machine key for a user who is no administrator.
struct OpenRequest {
    KeyRef parent;
    std::vector<std::u16string> names;
    REGSAM access = 0;
};

// Checks the handle first, then the path, then the rights, and the first failure is returned.
// Nothing here touches the store, so a refused request leaves the tree as it was.
LSTATUS PrepareOpen(HKEY key, LPCWSTR subKey, REGSAM desired, OpenRequest& request)
{
    LSTATUS status = LookupKey(key, request.parent);
    if (status == ERROR_SUCCESS) status = SplitPath(subKey, request.names);
    if (status != ERROR_SUCCESS) return status;
    request.access = GrantedAccess(desired, request.parent.IsMachine());
    // Write access to a machine key is refused here when asked for by name. MAXIMUM_ALLOWED does
    // not fail for such a user, since GrantedAccess has already reduced it to KEY_READ.
    return request.access & kWriteAccess ? CheckMachineWrite(request.parent) : ERROR_SUCCESS;
}

// An empty or null path walks no names and gives a new handle to the same key, with the rights
// asked for now rather than those of the old handle.
LSTATUS OpenKey(HKEY key, LPCWSTR subKey, REGSAM desired, PHKEY result)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    OpenRequest request;
    LSTATUS status = PrepareOpen(key, subKey, desired, request);
    if (status != ERROR_SUCCESS) return status;
    const KeyRef& parent = request.parent;
    const std::vector<std::u16string>& names = request.names;
    KeyRef child;
    // The key's path and id are copied into child inside the callback, since the tree is only at
    // hand there. The handle is made afterwards and only on success, so a failed open leaves
    // *result untouched.
    status = ReadStore([&](const RegTree& tree) {
        const RegKey* from = nullptr;
        LSTATUS found = FindKey(tree, parent, from);
        if (found != ERROR_SUCCESS) return found;
        const RegKey* target = WalkNames(*from, names, names.size());
        if (target == nullptr) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        child = ChildRef(parent, names, *target, request.access);
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (status == ERROR_SUCCESS) *result = NewKeyHandle(std::move(child));
    return status;
}

// Opens the key when the whole path exists and otherwise adds the missing part of it. Both
// outcomes go through ChangeStore, so that looking for the key and adding it happen in one
// callback.
LSTATUS CreateKey(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result, LPDWORD disposition)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    if (options & ~(REG_OPTION_VOLATILE | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK))
        return ERROR_INVALID_PARAMETER;
    OpenRequest request;
    LSTATUS status = PrepareOpen(key, subKey, desired, request);
    if (status != ERROR_SUCCESS) return status;
    const KeyRef& parent = request.parent;
    const std::vector<std::u16string>& names = request.names;
    // The path's first name is the hive, which is no level of its tree.
    if (parent.path.size() - 1 + names.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    KeyRef child;
    bool created = false;
    status = ChangeStore([&](RegTree& tree, bool& changed) {
        RegKey* target = nullptr;
        LSTATUS found = FindKeyForChange(tree, parent, target, changed);
        if (found != ERROR_SUCCESS) return found;
        size_t existing = 0;
        // Follows the names that already exist. For A\B\C with only A present it stops with
        // existing at 1 and target at A, and the loop below adds B and then C.
        while (existing < names.size() && target->FindSubkey(names[existing]) != nullptr)
            target = target->FindSubkey(names[existing++]);
        if (existing < names.size()) {
            // The parent handle needs the right to create only when something is missing. The
            // machine check is repeated because PrepareOpen skips it when no write access was
            // asked for. Both come before the first AddKey, so a refusal adds none of the names.
            LSTATUS allowed = CheckAccess(parent, KEY_CREATE_SUB_KEY);
            if (allowed == ERROR_SUCCESS) allowed = CheckMachineWrite(parent);
            if (allowed != ERROR_SUCCESS) return allowed;
            for (; existing < names.size(); ++existing) target = &tree.AddKey(*target, names[existing]);
            changed = created = true;
        }
        child = ChildRef(parent, names, *target, request.access);
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (status != ERROR_SUCCESS) return status;
    *result = NewKeyHandle(std::move(child));
    // The disposition is optional and written on success only. One added level is enough for
    // REG_CREATED_NEW_KEY, even where the upper part of the path existed.
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

bool IsEmptyName(LPCWSTR name) { return name == nullptr || name[0] == 0; }

// The old calls hand back the caller's own handle for an empty path.
LSTATUS SameHandle(HKEY key, PHKEY result)
{
    // The lookup serves only to refuse an invalid handle. No second handle is made, so closing the
    // result closes the caller's own key too.
    KeyRef ref;
    LSTATUS status = LookupKey(key, ref);
    if (status == ERROR_SUCCESS) *result = key;
    return status;
}

}  // namespace

// Exceptions become a status here because callers of this interface expect an error code and not a
// C++ exception. The class name is ignored, as keys carry none.
QVAPI LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options,
                              REGSAM desired, LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition)
try {
    UNREFERENCED_PARAMETER(reserved);
    UNREFERENCED_PARAMETER(className);
    UNREFERENCED_PARAMETER(attributes);
    return CreateKey(key, subKey, options, desired, result, disposition);
} catch (...) {
    return qvplat::ErrorFromException();
}

QVAPI LSTATUS RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result)
try {
    // Checked before the branch because SameHandle writes through result without looking at it.
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    if (IsEmptyName(subKey)) return SameHandle(key, result);
    return CreateKey(key, subKey, 0, MAXIMUM_ALLOWED, result, nullptr);
} catch (...) {
    return qvplat::ErrorFromException();
}

// Unlike RegOpenKeyW, an empty path here yields a handle of its own, which the caller closes
// separately.
QVAPI LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result)
try {
    UNREFERENCED_PARAMETER(options);
    return OpenKey(key, subKey, desired, result);
} catch (...) {
    return qvplat::ErrorFromException();
}

QVAPI LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result)
try {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    if (IsEmptyName(subKey)) return SameHandle(key, result);
    return OpenKey(key, subKey, MAXIMUM_ALLOWED, result);
} catch (...) {
    return qvplat::ErrorFromException();
}

QVAPI LSTATUS RegCloseKey(HKEY key) { return CloseKeyHandle(key); }

// Deletes one key without subkeys, named below the handle or, with an empty path, the handle's own
// key. A null path is refused, so it cannot be taken for the empty one.
QVAPI LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey)
try {
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    std::vector<std::u16string> names;
    LSTATUS status = LookupKey(key, ref);
    if (status == ERROR_SUCCESS) status = SplitPath(subKey, names);
    if (status == ERROR_SUCCESS) status = CheckMachineWrite(ref);
    if (status != ERROR_SUCCESS) return status;
    if (names.empty() && ref.id == 0) return ERROR_ACCESS_DENIED;  // a predefined root stays
    return ChangeStore([&](RegTree& tree, bool& changed) {
        // Only the status matters here: it reports ERROR_KEY_DELETED for a handle whose key is
        // gone, even if a key with another id now stands at the same path.
        const RegKey* from = nullptr;
        LSTATUS found = FindKey(tree, ref, from);
        if (found != ERROR_SUCCESS) return found;
        // Walk from the tree's root so that the parent of the handle's own key is at hand.
        std::vector<std::u16string> full = ref.path;
        full.insert(full.end(), names.begin(), names.end());
        // The walk stops one name short, because a key is removed from its parent's map. For a
        // handle to MACHINE\Software\App and an empty path it ends at Software, and App is the
        // target. The full path is not empty here, so size() - 1 cannot wrap.
        RegKey* parent = WalkNames(tree.root, full, full.size() - 1);
        RegKey* target = parent != nullptr ? parent->FindSubkey(full.back()) : nullptr;
        if (target == nullptr) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        // As on Windows, a key with subkeys is refused rather than deleted with them.
        if (!target->subkeys.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        // The map is keyed by the folded name, so the caller's spelling must be folded too. The
        // erase comes last for the target, which must not be used after it.
        parent->subkeys.erase(FoldName(full.back()));
        parent->lastWrite = FileTimeNow();
        changed = true;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
} catch (...) {
    return qvplat::ErrorFromException();
}

// Removes a subkey with everything below it, where RegDeleteKeyW would refuse one that has
// subkeys. A null path counts as empty, since SplitPath yields no names for either.
QVAPI LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey)
try {
    std::vector<std::u16string> names;
    LSTATUS status = SplitPath(subKey, names);
    if (status != ERROR_SUCCESS) return status;
    return ChangeKey(key, 0, [&](RegKey& from, bool& changed) {
        if (names.empty()) {
            // Without a subkey the key itself stays and loses everything in it.
            if (from.subkeys.empty() && from.values.empty()) return static_cast<LSTATUS>(ERROR_SUCCESS);
            // The key object stays in place and keeps its id, so handles open on it go on working,
            // while handles to the keys below it get ERROR_KEY_DELETED.
            from.subkeys.clear();
            from.values.clear();
            from.lastWrite = FileTimeNow();
            changed = true;
            return static_cast<LSTATUS>(ERROR_SUCCESS);
        }
        // For A\B this ends at A, from which B is removed. It is null when a level in between is
        // missing, which is reported like a missing last name.
        RegKey* parent = WalkNames(from, names, names.size() - 1);
        if (parent == nullptr || parent->FindSubkey(names.back()) == nullptr)
            return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        parent->subkeys.erase(FoldName(names.back()));
        parent->lastWrite = FileTimeNow();
        changed = true;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
} catch (...) {
    return qvplat::ErrorFromException();
}

QVAPI LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                            LPWSTR className, LPDWORD classLength, PFILETIME lastWriteTime)
try {
    UNREFERENCED_PARAMETER(reserved);
    if (name == nullptr || nameLength == nullptr) return ERROR_INVALID_PARAMETER;
    return ReadKey(key, KEY_ENUMERATE_SUB_KEYS, [&](const RegKey& from) {
        if (index >= from.subkeys.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
        // The index is a position in the map, not a lasting number: deleting a subkey moves those
        // after it down by one. A caller that deletes while enumerating should therefore ask for
        // index 0 again or count downwards.
        const RegKey& subkey = *std::next(from.subkeys.begin(), index)->second;
        // The length passed in must leave room for the terminator: a name of 8 characters needs 9.
        // On success the length handed back is 8, without the terminator; on ERROR_MORE_DATA it is
        // left unchanged.
        if (subkey.name.size() >= *nameLength) return static_cast<LSTATUS>(ERROR_MORE_DATA);
        std::copy(subkey.name.begin(), subkey.name.end(), name);
        name[subkey.name.size()] = 0;
        *nameLength = static_cast<DWORD>(subkey.name.size());
        SetFileTime(lastWriteTime, subkey.lastWrite);
        return EmptyClass(className, classLength);
    });
} catch (...) {
    return qvplat::ErrorFromException();
}

// The length is this call's own copy, so the name's real length is not handed back; the caller
// relies on the terminator.
QVAPI LSTATUS RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength)
{
    return RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
}

QVAPI LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                               LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                               LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptor,
                               PFILETIME lastWriteTime)
try {
    if (reserved != nullptr || (className != nullptr && classLength == nullptr)) return ERROR_INVALID_PARAMETER;
    return ReadKey(key, KEY_QUERY_VALUE, [&](const RegKey& from) {
        // The class is settled first, so that a class buffer that is too small fails before the
        // other results are written.
        LSTATUS status = EmptyClass(className, classLength);
        if (status != ERROR_SUCCESS) return status;
        // The longest name lengths count characters without a terminator, so a caller adds 1 when
        // sizing a buffer. They stay 0 for a key without subkeys or values.
        size_t longestKey = 0, longestName = 0, longestData = 0;
        for (const auto& [folded, subkey] : from.subkeys) longestKey = std::max(longestKey, subkey->name.size());
        for (const RegValue& value : from.values) {
            longestName = std::max(longestName, value.name.size());
            longestData = std::max(longestData, value.data.size());
        }
        if (subKeys != nullptr) *subKeys = static_cast<DWORD>(from.subkeys.size());
        if (maxSubKeyLength != nullptr) *maxSubKeyLength = static_cast<DWORD>(longestKey);
        if (maxClassLength != nullptr) *maxClassLength = 0;
        if (values != nullptr) *values = static_cast<DWORD>(from.values.size());
        if (maxValueNameLength != nullptr) *maxValueNameLength = static_cast<DWORD>(longestName);
        if (maxValueLength != nullptr) *maxValueLength = static_cast<DWORD>(longestData);
        if (securityDescriptor != nullptr) *securityDescriptor = 0;
        SetFileTime(lastWriteTime, from.lastWrite);
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
} catch (...) {
    return qvplat::ErrorFromException();
}

QVAPI LSTATUS RegFlushKey(HKEY key)
{
    // Every change is on disk before the call that made it returns.
    KeyRef ref;
    // That leaves only the handle to check: an unknown or closed one gives ERROR_INVALID_HANDLE.
    return LookupKey(key, ref);
}
