// The root's settings (`.qv/system.ini`) a run changes for itself: over TCP/IP its emulated
// printer needs free ports, which the settings PrinterPortBase and HostPortBase move it to. The
// settings as the run found them are kept beside them first and put back however the run ends:
// by the run itself, by its ending on a signal or a fault, by the watcher once qvprint was
// killed, or, when the watcher was killed with it, by the next run on the root.
#pragma once

#include <string>

namespace qvprint {

// Keeps the settings of `root` as they are, unless a copy is kept already (the run's own, or a
// gone run's, which holds the settings as that run found them). False when they cannot be kept.
bool KeepRootSettings(const std::string& root);

// Puts back the settings kept for `root`, if any.
void RestoreRootSettings(const std::string& root);

}  // namespace qvprint
