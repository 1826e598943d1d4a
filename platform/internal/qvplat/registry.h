// Registry access of the platform's own services. The spooler and services run as the system
// account on Windows and write HKEY_LOCAL_MACHINE for any caller; a thread inside such a
// service holds this scope while it does, so that a machine whose user is no administrator
// (the "Administrator" setting 0) still refuses only the user's own machine writes.
#pragma once

#include <string>

#include "windows.h"

namespace qvplat {

// The registry's store of the current root as a program finds it: ERROR_SUCCESS (a damaged one
// restored from its last good state on the way, which NoteRepair said), or why it cannot be read
// (ERROR_REGISTRY_CORRUPT: damaged, and no whole earlier state kept). `file` names the store.
QVCPP LSTATUS CheckRegistryStore(std::string& file);
// CheckRegistryStore's finding as a program says it ("the registry <file> is damaged, ..."),
// empty where the store can be used.
QVCPP std::string RegistryTrouble();

// The registry changes this thread makes while a batch lives reach the root's registry as one
// change once it is kept, or none when it ends unkept: a program killed inside it leaves the
// registry as before it. The print spooler makes each call's changes of one object in a batch, as
// the service that makes them on Windows outlives a killed caller. Other programs' changes wait
// from the batch's first change to its end, so a batch never waits for a change of another
// thread or program. A batch begun inside another is part of it.
class QVCPP RegistryBatch {
public:
    RegistryBatch();
    ~RegistryBatch();
    RegistryBatch(const RegistryBatch&) = delete;
    RegistryBatch& operator=(const RegistryBatch&) = delete;
    // Writes the batch's changes: ERROR_SUCCESS, or why they could not be written (then none is).
    LSTATUS Keep();

private:
    bool ended_ = false;
};

class QVCPP RegistryAsSystem {
public:
    RegistryAsSystem();
    ~RegistryAsSystem();
    RegistryAsSystem(const RegistryAsSystem&) = delete;
    RegistryAsSystem& operator=(const RegistryAsSystem&) = delete;
};

}  // namespace qvplat
