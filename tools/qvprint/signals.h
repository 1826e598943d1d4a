// The stop signals: SIGINT, SIGTERM and SIGHUP. They are blocked in every thread of qvprint and
// taken only by asking for them. Until the run can end itself they are held (the first one kept,
// which ends a wait for the root); from then on the first one is taken by a thread of its own
// that ends the run. Whatever comes after it changes nothing: a burst of them, as from a
// supervisor that sends one after the other until the process is gone, interrupts no thread.
// The programs qvprint starts begin with none blocked (qvplat::SpawnFresh).
#pragma once

#include <functional>
#include <string>

namespace qvprint {

// Holds the stop signals, blocked in the calling thread and every thread it starts from now on:
// call before any other thread starts. The first is kept (HeldSignal), the rest ignored.
void HoldSignals();
// The signal held (0: none); one sent meanwhile is taken here.
int HeldSignal();

// From now on the first stop signal (a held one at once) calls `onStop` with it, on a thread of
// its own; no later one does. False when the thread could not be started (the signals stay held).
bool TakeStopSignals(std::function<void(int)> onStop);

// The signal's name as a line says it.
std::string SignalName(int signal);

}  // namespace qvprint
