// The system root taken for a run: `<root>/.qv/qvprint.lock`, held for as long as the run (and
// its watcher, after it) may still work in the root, so that a second run on the same root waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qvprint {

// How long a second run waits for the root (system time, so under the time scale).
constexpr uint64_t kRootWaitLimitMs = 600000;

std::string RootLockPath(const std::string& root);

// Takes the root for the run. A root another run holds is waited for: `waiting` is called once,
// then the lock is tried until `limitMs` (system time) passes. The descriptor (kept open for the
// run), or -1 with a one-line reason (none when a held signal ended the wait): `busy` tells a
// root still held from one that cannot be locked at all.
int TakeRoot(const std::string& root, uint64_t limitMs, const std::function<void()>& waiting, bool& busy,
             std::string& error);

}  // namespace qvprint
