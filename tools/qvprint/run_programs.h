// The programs a run starts, found and ended by the mark each inherits, whatever way the run ends:
// by the run itself, by a signal it handles, or by the watcher once qvprint was killed.
#pragma once

#include <string>

namespace qvprint {

// The environment entry every program of a run inherits: "QVPRINT_RUN=<id>".
constexpr char kRunMarkName[] = "QVPRINT_RUN";

// Makes the programs this process starts from now on carry a mark of their own, and returns it
// ("NAME=value").
std::string MarkRunPrograms();

// Ends every process whose environment carries `mark` ("NAME=value"), except this process: asked
// to end first (SIGTERM), killed when it has not ended after `graceMs` real milliseconds. The
// number of processes found.
int EndMarkedPrograms(const std::string& mark, int graceMs = 2000);

// The adapters the programs a run starts may list (QV_ADAPTERS), so that a printer search of
// theirs broadcasts only on loopback and the emulated printer's own network ("qvhost0"), never on
// the machine's: a list already given is kept, and `machine` (a person's explicit wish) lifts it.
constexpr char kConfinedAdapters[] = "lo,qvhost0";
void ConfineAdapters(bool machine);

}  // namespace qvprint
