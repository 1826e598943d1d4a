// Logs of the platform's own in the system root: appended by any process, read by tests.
#pragma once

#include <string>
#include <string_view>

#include "windows.h"

namespace qvplat {

// Appends `bytes` to the root file `name` (e.g. ".qv/debug-output.log") in one write, so that
// lines of several processes never interleave. False when the file cannot be written.
QVCPP bool AppendRootLog(const std::string& name, std::string_view bytes);
// The whole file; empty when it does not exist.
QVCPP std::string ReadRootLog(const std::string& name);
QVCPP void RemoveRootLog(const std::string& name);

}  // namespace qvplat
