// The registry tree and its file in the system root, shared by every process using that root.
//
// The whole tree is one file, rewritten on every change: the new state goes to a temporary file
// that is synced and renamed over the old one, so a process killed at any moment leaves either
// the old or the new tree. Changes are made under an exclusive lock on a separate lock file and
// start from the state on disk, so writers in different processes never lose each other's keys.
// Readers take a shared lock and reload only when the file changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "windows.h"

namespace qvreg {

struct RegValue {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegKey {
    std::u16string name;  // as created
    uint64_t id = 0;      // unique in the store, never reused: tells a recreated key from a deleted one
    uint64_t lastWrite = 0;  // FILETIME
    std::map<std::u16string, std::unique_ptr<RegKey>> subkeys;  // by FoldName(name): alphabetical
    std::vector<RegValue> values;                               // in the order they were first set

    RegKey* FindSubkey(std::u16string_view name) const;
    RegValue* FindValue(std::u16string_view name);
    const RegValue* FindValue(std::u16string_view name) const;
};

struct RegTree {
    RegKey root;  // holds the hives; has no values
    uint64_t nextId = 1;

    // A new empty key under `parent`, named `name` (not present yet).
    RegKey& AddKey(RegKey& parent, std::u16string_view name);
};

// A registry tree is at most this many levels deep below its hive (MACHINE, USER), as on
// Windows: deeper keys are not made, and a store file holding deeper ones is damaged.
constexpr size_t kMaxKeyDepth = 512;

// Names are compared without case, the way Windows compares them: by their upper-case form.
std::u16string FoldName(std::u16string_view name);
// Current time as a FILETIME value.
uint64_t FileTimeNow();

// The file form of a tree, and back. Parse answers false for anything but a complete,
// well-formed file.
std::string SerializeTree(const RegTree& tree);
bool ParseTree(std::string_view text, RegTree& tree);

// Runs `read` on the current tree under a shared lock. Answers read's result, or the error that
// kept the tree from loading (ERROR_REGISTRY_CORRUPT for a damaged file).
LSTATUS ReadStore(const std::function<LSTATUS(const RegTree&)>& read);
// Runs `change` on the current tree under an exclusive lock and writes the tree back when it
// answers ERROR_SUCCESS with `changed` set. A change that fails must leave the tree untouched.
LSTATUS ChangeStore(const std::function<LSTATUS(RegTree&, bool& changed)>& change);

// A batch: the changes this thread makes from BeginBatch to its EndBatch reach the store as one
// change, written whole at the end (`keep`) or dropped (not `keep`), so that a program killed
// inside it leaves the store as it was before. The store stays locked for changes from the
// batch's first change to its end; its thread reads its own changes meanwhile. A batch begun
// inside another is part of it: the outer one ends it, and one that drops drops the whole.
// EndBatch answers why the batch could not be written.
void BeginBatch();
LSTATUS EndBatch(bool keep);

}  // namespace qvreg
