// Logs of the platform's own in the system root: appended by any process, read by tests.
#pragma once

#include <functional>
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

// A repair of the root's bookkeeping (a damaged file restored or set aside) is said once, by the
// program that made it: as a line of the root's debug output, and to the program's listener at
// once, where it set one (a program with a terminal shows it).
QVCPP void NoteRepair(const std::string& line);
QVCPP void SetRepairListener(std::function<void(const std::string&)> listener);

}  // namespace qvplat
