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

// A damaged file of the root's bookkeeping kept as `kept` for a person to look at: linked (its
// place then free to be renamed over), or a folder in its place (which cannot be linked) moved
// there whole. False with errno set (EEXIST where `kept` is taken).
QVCPP bool KeepAside(const std::string& path, const std::string& kept);

// A repair of the root's bookkeeping (a damaged file restored or set aside) is said once, by the
// program that made it: as a line of the root's debug output, and to the program's listener at
// once, where it set one (a program with a terminal shows it).
QVCPP void NoteRepair(const std::string& line);
// A file of the root's bookkeeping a call failed on because the file itself is unusable (a
// folder in its place, unreadable: `error` is the errno), said the same way, so that the program
// whose step failed can name the file. Other failures (ENOENT where a file is made) say nothing.
// errno is left as `error`, for the caller's own handling of the failure.
QVCPP void NoteUnusableRootFile(const std::string& path, int error);
// The last line NoteUnusableRootFile said in this process, for a program whose step then failed
// to name the file; empty when none.
QVCPP std::string LastUnusableRootFile();
QVCPP void SetRepairListener(std::function<void(const std::string&)> listener);

}  // namespace qvplat
