// A program's first look at its system root (not a Windows interface).
#pragma once

#include "windef.h"

// Whether the system root can run a program: false, said on the standard error in one line that
// names the file, where the root's registry is damaged beyond its last good state or cannot be
// read, as a Windows whose registry is lost starts no program.
QVCPP bool QvRootRunsPrograms();
