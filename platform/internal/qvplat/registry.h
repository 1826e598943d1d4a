// Registry access of the platform's own services. The spooler and services run as the system
// account on Windows and write HKEY_LOCAL_MACHINE for any caller; a thread inside such a
// service holds this scope while it does, so that a machine whose user is no administrator
// (the "Administrator" setting 0) still refuses only the user's own machine writes.
#pragma once

#include "windows.h"

namespace qvplat {

class QVCPP RegistryAsSystem {
public:
    RegistryAsSystem();
    ~RegistryAsSystem();
    RegistryAsSystem(const RegistryAsSystem&) = delete;
    RegistryAsSystem& operator=(const RegistryAsSystem&) = delete;
};

}  // namespace qvplat
