// The watcher: a process forked at the start of the run that outlives qvprint only to end what
// qvprint started. qvprint holds one end of a pipe to it and never writes into it, so the pipe's
// end is qvprint's end, however it came: SIGKILL, which nothing in qvprint sees, included. The
// watcher then ends the run's marked programs and removes a fresh root, holding the root's lock
// (inherited at the fork) until it has finished, so that the next run on the root waits for it.
#pragma once

#include <string>

namespace qvprint {

// Starts the watcher for the run's programs carrying `mark`, and `root` to be removed when
// `fresh`. False when none could be started (the run goes on without one).
bool StartWatcher(const std::string& mark, const std::string& root, bool fresh);

// The run is over: the watcher is told and waited for until it has ended what was left. The
// signal's ending and the end of the run may both come here, from their own threads.
void FinishWatcher();

}  // namespace qvprint
