// Test hooks of the service control manager model.
#pragma once

#include <string>

#include "windows.h"

namespace qvplat {

// While set, every status the model reports for a service (QueryServiceStatus, ControlService)
// passes through `hook`, which may change it: a service that hangs in a pending state with a
// given wait hint, say. nullptr removes it.
using ServiceStatusHook = void (*)(const std::u16string& name, SERVICE_STATUS& status);
QVCPP void SetServiceStatusHook(ServiceStatusHook hook);

}  // namespace qvplat
