// The system roots a run makes for itself (qvprint-root-* in the temporary folder) and removes
// at its end. A run killed together with its watcher leaves its root behind: a later run clears
// such roots once nobody holds them.
#pragma once

#include <string>

namespace qvprint {

// The folder fresh roots are made in: $TMPDIR, else /tmp.
std::string TemporaryFolder();

// Marks `root` as made fresh for the run that has just taken it.
void MarkFreshRoot(const std::string& root);

// Removes a fresh root; false when some of it is still there after a few tries.
bool RemoveFreshRoot(const std::string& root);

// Removes the fresh roots in `folder` (qvprint-root-*) whose run is gone without removing them
// (the run and its watcher killed at once): their lock is held by nobody and was taken at least
// `ageSeconds` ago, so that a root a run has just made and not yet locked is left alone.
void ClearGoneRoots(const std::string& folder, int ageSeconds = 60);

}  // namespace qvprint
