// Folders and names: the wizard library's own folder and drive, joining and trimming paths.
#pragma once

#include "windows.h"

// The folder of the module's file without a trailing backslash, and the drive part ("C:").
// Each returns the length written, 0 on failure.
int ModuleFolder(HMODULE module, LPWSTR out, int capacity);
int ModuleDrive(HMODULE module, LPWSTR out, int capacity);
// The module this code is part of.
HMODULE ThisModule();

// Cuts repeated backslashes at the end down to one; 1 when the text ends with a backslash.
int TrimExtraBackslashes(LPWSTR text, int length);
// folder + name with exactly one backslash between; 0 for a capacity of 0 or a missing text.
int JoinPath(LPWSTR out, int capacity, LPCWSTR folder, LPCWSTR name);
// folder + "\" + sub (without its leading backslash), no trailing backslash; `out` may be the
// folder itself (MAX_PATH characters). 0 for an empty folder.
int CombinePath(LPCWSTR folder, LPCWSTR sub, LPWSTR out);
LPCWSTR FileNamePart(LPCWSTR path);
// The Windows folder's System32\Drivers.
int DriversFolder(LPWSTR out);
// Creates the last level of `path` when its parent exists; 1 when the folder exists afterwards.
int EnsureFolder(LPCWSTR path);
