// The stop signals: SIGINT, SIGTERM and SIGHUP. Until the run can end itself they are held (the
// first one kept, which ends a wait for the root); from then on the first one is handed to a
// thread of its own that ends the run. Whatever comes after it changes nothing: a burst of them,
// as from a supervisor that sends one after the other until the process is gone, costs each
// thread it lands on no more than a look at a flag, and never blocks one.
#pragma once

#include <functional>
#include <string>

namespace qvprint {

// Holds the stop signals: the first is kept (HeldSignal), the rest ignored.
void HoldSignals();
// The signal held (0: none).
int HeldSignal();

// From now on the first stop signal (a held one at once) calls `onStop` with it, on a thread of
// its own; no later one does. Call before any other thread starts, so that every thread leaves
// them to it. False when the thread could not be set up (the signals stay held).
bool TakeStopSignals(std::function<void(int)> onStop);

// The signal's name as a line says it.
std::string SignalName(int signal);

}  // namespace qvprint
