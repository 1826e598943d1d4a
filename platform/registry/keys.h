// Key handles, the predefined roots and the walk from a handle to its key in the tree.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store.h"

namespace qvreg {

// What a handle stands for. A key is found again by its path on every call, since another
// process may have changed the tree; the id tells the key the handle opened from a key of the
// same name made after it was deleted.
struct KeyRef {
    std::vector<std::u16string> path;  // from the tree's root; the first name is the hive
    uint64_t id = 0;                   // 0: a predefined root, whose keys are made on first write
    REGSAM access = 0;

    // Keys under HKEY_LOCAL_MACHINE (and so HKEY_CLASSES_ROOT) need an administrator to write.
    bool IsMachine() const;
};

constexpr REGSAM kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// The key behind a handle (predefined or opened); ERROR_INVALID_HANDLE for anything else.
LSTATUS LookupKey(HKEY key, KeyRef& ref);
HKEY NewKeyHandle(KeyRef ref);
LSTATUS CloseKeyHandle(HKEY key);

// "a\b\c" as names. A trailing backslash and doubled ones are tolerated; a leading one is
// ERROR_BAD_PATHNAME, a name longer than 255 characters ERROR_INVALID_PARAMETER. NULL is empty.
LSTATUS SplitPath(LPCWSTR subKey, std::vector<std::u16string>& names);

// The rights a handle opened with `desired` gets (generic rights and MAXIMUM_ALLOWED mapped).
REGSAM GrantedAccess(REGSAM desired, bool machine);
// ERROR_ACCESS_DENIED when the handle lacks `needed`.
LSTATUS CheckAccess(const KeyRef& ref, REGSAM needed);
// ERROR_ACCESS_DENIED for a change under HKEY_LOCAL_MACHINE on a machine whose user is no
// administrator.
LSTATUS CheckMachineWrite(const KeyRef& ref);

// The key of `ref` in the tree: ERROR_KEY_DELETED when it is gone. A predefined root whose keys
// were never made reads as an empty key.
LSTATUS FindKey(const RegTree& tree, const KeyRef& ref, const RegKey*& key);
// The same for a change: makes the missing keys of a predefined root (setting `changed`).
LSTATUS FindKeyForChange(RegTree& tree, const KeyRef& ref, RegKey*& key, bool& changed);
// Runs `read` on the key behind a handle that holds the `needed` rights.
LSTATUS ReadKey(HKEY key, REGSAM needed, const std::function<LSTATUS(const RegKey&)>& read);
// Runs `change` as a change of the store on the key behind a handle that holds the `needed`
// rights, refused on a machine key for a user who is no administrator.
LSTATUS ChangeKey(HKEY key, REGSAM needed, const std::function<LSTATUS(RegKey&, bool& changed)>& change);

// The key `names` below `from`, or nullptr.
RegKey* WalkNames(const RegKey& from, const std::vector<std::u16string>& names, size_t count);

}  // namespace qvreg
