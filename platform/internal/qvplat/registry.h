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

class QVCPP RegistryAsSystem {
public:
    RegistryAsSystem();
    ~RegistryAsSystem();
    RegistryAsSystem(const RegistryAsSystem&) = delete;
    RegistryAsSystem& operator=(const RegistryAsSystem&) = delete;
};

}  // namespace qvplat
