/*
 * Turns key handles into places in the registry tree and decides whether the caller may act there.
 * A KeyRef holds a path from the tree's root, an id and the granted rights; handles map to it in a
 * table under one lock, while predefined keys are worked out afresh on each lookup. ReadKey and
 * ChangeKey check handle and rights before they enter the store, then find the key by path and
 * compare its id. Administrator rights come from a setting or from a scope counted per thread.
 */
#include "keys.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "qvplat/registry.h"
#include "qvplat/settings.h"
#include "qvwstr.h"
#include "qvutf16.h"

namespace qvreg {

namespace {

constexpr char16_t kMachineHive[] = u"MACHINE";
constexpr char16_t kUsersHive[] = u"USER";
constexpr size_t kMaxKeyNameLength = 255;

std::mutex gHandleLock;
// Allocated and never freed, so that handles can still be used while static objects are being
// destroyed. gHandleLock guards this table and gNextHandle.
auto& gHandles = *new std::unordered_map<uintptr_t, KeyRef>;
uintptr_t gNextHandle = 0x1000;  // never reused, so a stale handle stays invalid

std::u16string UserName()
{
    std::string name = qvplat::SystemSetting("UserName", "user");
    return name.empty() ? u"user" : qv::Utf16FromUtf8(name);
}

// A count rather than a flag, so that nested scopes work: the rights last until the outermost
// scope on this thread ends.
thread_local int tSystemScopes = 0;

bool IsAdministrator()
{
    return tSystemScopes > 0 || qvplat::SystemSettingInt("Administrator", 1) != 0;
}

// Grants all access, so for these keys the limit on machine writes comes from CheckMachineWrite
// alone. HKEY_CLASSES_ROOT lies under the machine hive and falls under that limit too.
bool PredefinedKey(HKEY key, KeyRef& ref)
{
    ref = KeyRef();
    ref.access = KEY_ALL_ACCESS;
    if (key == HKEY_LOCAL_MACHINE)
        ref.path = {kMachineHive};
    else if (key == HKEY_USERS)
        ref.path = {kUsersHive};
    else if (key == HKEY_CURRENT_USER)
        ref.path = {kUsersHive, UserName()};
    else if (key == HKEY_CLASSES_ROOT)
        ref.path = {kMachineHive, u"Software", u"Classes"};
    else
        return false;
    return true;
}

}  // namespace

bool KeyRef::IsMachine() const { return !path.empty() && path[0] == kMachineHive; }

LSTATUS LookupKey(HKEY key, KeyRef& ref)
{
    if (PredefinedKey(key, ref)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(gHandleLock);
    auto found = gHandles.find(reinterpret_cast<uintptr_t>(key));
    if (found == gHandles.end()) return ERROR_INVALID_HANDLE;
    // Copied out under the lock, so the caller can go on using it if another thread closes the
    // handle.
    ref = found->second;
    return ERROR_SUCCESS;
}

HKEY NewKeyHandle(KeyRef ref)
{
    std::lock_guard<std::mutex> guard(gHandleLock);
    uintptr_t handle = gNextHandle;
    gNextHandle += 4;
    gHandles[handle] = std::move(ref);
    return reinterpret_cast<HKEY>(handle);
}

LSTATUS CloseKeyHandle(HKEY key)
{
    KeyRef predefined;
    if (PredefinedKey(key, predefined)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(gHandleLock);
    return gHandles.erase(reinterpret_cast<uintptr_t>(key)) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS SplitPath(LPCWSTR subKey, std::vector<std::u16string>& names)
{
    names.clear();
    if (subKey == nullptr) return ERROR_SUCCESS;
    if (subKey[0] == u'\\') return ERROR_BAD_PATHNAME;
    std::u16string name;
    for (const WCHAR* p = subKey;; ++p) {
        if (*p == u'\\' || *p == 0) {
            if (name.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
            if (!name.empty()) names.push_back(std::move(name));
            name.clear();
            if (*p == 0) return ERROR_SUCCESS;
        } else {
            name += *p;
        }
    }
}

REGSAM GrantedAccess(REGSAM desired, bool machine)
{
    REGSAM granted = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (desired & (GENERIC_READ | GENERIC_EXECUTE)) granted |= KEY_READ;
    if (desired & GENERIC_WRITE) granted |= KEY_WRITE;
    if (desired & GENERIC_ALL) granted |= KEY_ALL_ACCESS;
    // Generic rights are replaced by key rights. MAXIMUM_ALLOWED gives what the user can have:
    // KEY_READ on a machine key without administrator rights, otherwise KEY_ALL_ACCESS.
    if (desired & MAXIMUM_ALLOWED) granted |= machine && !IsAdministrator() ? KEY_READ : KEY_ALL_ACCESS;
    return granted;
}

LSTATUS CheckAccess(const KeyRef& ref, REGSAM needed)
{
    return (ref.access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS CheckMachineWrite(const KeyRef& ref)
{
    return ref.IsMachine() && !IsAdministrator() ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

// Returns null at the first missing name, and the start itself for a count of 0. The result is
// writable even from a const tree, so change it only inside ChangeStore.
RegKey* WalkNames(const RegKey& from, const std::vector<std::u16string>& names, size_t count)
{
    const RegKey* key = &from;
    for (size_t i = 0; i < count && key != nullptr; ++i) key = key->FindSubkey(names[i]);
    return const_cast<RegKey*>(key);
}

LSTATUS FindKey(const RegTree& tree, const KeyRef& ref, const RegKey*& key)
{
    static const RegKey& kEmpty = *new RegKey;
    key = WalkNames(tree.root, ref.path, ref.path.size());
    // Id 0 marks a predefined key, which always exists for the caller: if the tree lacks it, a
    // shared empty key stands in.
    if (ref.id == 0) {
        if (key == nullptr) key = &kEmpty;
        return ERROR_SUCCESS;
    }
    return key != nullptr && key->id == ref.id ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LSTATUS FindKeyForChange(RegTree& tree, const KeyRef& ref, RegKey*& key, bool& changed)
{
    if (ref.id != 0) {
        key = WalkNames(tree.root, ref.path, ref.path.size());
        return key != nullptr && key->id == ref.id ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    }
    key = &tree.root;
    for (const std::u16string& name : ref.path) {
        RegKey* next = key->FindSubkey(name);
        if (next == nullptr) {
            next = &tree.AddKey(*key, name);
            changed = true;
        }
        key = next;
    }
    return ERROR_SUCCESS;
}

LSTATUS ReadKey(HKEY key, REGSAM needed, const std::function<LSTATUS(const RegKey&)>& read)
{
    KeyRef ref;
    LSTATUS status = LookupKey(key, ref);
    if (status == ERROR_SUCCESS) status = CheckAccess(ref, needed);
    if (status != ERROR_SUCCESS) return status;
    return ReadStore([&](const RegTree& tree) {
        const RegKey* found = nullptr;
        LSTATUS status = FindKey(tree, ref, found);
        return status == ERROR_SUCCESS ? read(*found) : status;
    });
}

LSTATUS ChangeKey(HKEY key, REGSAM needed, const std::function<LSTATUS(RegKey&, bool& changed)>& change)
{
    KeyRef ref;
    LSTATUS status = LookupKey(key, ref);
    if (status == ERROR_SUCCESS) status = CheckAccess(ref, needed);
    if (status == ERROR_SUCCESS) status = CheckMachineWrite(ref);
    if (status != ERROR_SUCCESS) return status;
    return ChangeStore([&](RegTree& tree, bool& changed) {
        RegKey* found = nullptr;
        LSTATUS status = FindKeyForChange(tree, ref, found, changed);
        return status == ERROR_SUCCESS ? change(*found, changed) : status;
    });
}

}  // namespace qvreg

// The count belongs to the thread, so a scope must end on the thread that began it.
qvplat::RegistryAsSystem::RegistryAsSystem() { ++qvreg::tSystemScopes; }
qvplat::RegistryAsSystem::~RegistryAsSystem() { --qvreg::tSystemScopes; }
