// The system root (QV_SYSROOT) and the mapping of Windows paths into it.
//
// "C:\Windows\System32\x" maps to "<root>/c/Windows/System32/x"; each existing component is
// found without regard to case, a missing one is used as written. "Z:\" maps to the host's "/",
// so modules and files outside the root (a build folder) still have a Windows name. Relative
// paths are taken against the process's Windows current directory (default "C:\").
#pragma once

#include <string>

#include "windows.h"

namespace qvplat {

// The root folder on the host, created when missing. Read from QV_SYSROOT at every call, so a
// test can switch roots; its bookkeeping (".qv") is its owner's alone, and closed to other users
// at every call; without QV_SYSROOT, /tmp/qv-sysroot-<uid>, made for this user alone: one
// there that is not this user's folder, or that others may write to, ends the program with an
// error on its standard error.
QVCPP std::string SysRoot();
// The root's folder as SysRoot names it, without looking at it, making it or closing it: for a
// caller that holds a file of the root already and only asks whether the root is still the same.
QVCPP std::string SysRootName();
// A folder of the root's bookkeeping (".qv" and below), its owner's alone: MakeOwnFolder makes it
// (its parent must exist) or closes one made before to other users; CloseToOthers only closes an
// existing one. False when it is not a folder of this user's, or cannot be made or closed.
QVCPP bool MakeOwnFolder(const std::string& folder);
QVCPP bool CloseToOthers(const std::string& folder);
// A file of the platform's own inside the root (registry store, settings), e.g. ".qv/registry";
// its folder is created when missing.
QVCPP std::string SysRootFile(const std::string& name);
// Host path of a Windows path; empty for one the platform refuses: ERROR_INVALID_NAME for
// wildcards, characters Windows forbids in names and device names (NUL, COM1, ...),
// ERROR_BAD_NETPATH for network paths.
QVCPP std::string HostPath(LPCWSTR windowsPath);
QVCPP std::string HostPath(const std::u16string& windowsPath);
// Windows name of a host path ("C:\..." inside the root, "Z:\..." outside).
QVCPP std::u16string WindowsPath(const std::string& hostPath);
// Windows errno translation shared by the file-like areas.
QVCPP DWORD ErrorFromErrno(int error);

// The absolute Windows form of a path ("C:\a\b", "C:\" for a drive root): separators unified,
// "." and ".." resolved, taken against the current directory. Empty for a path the platform
// refuses (network and device paths; ERROR_BAD_NETPATH / ERROR_INVALID_NAME set).
QVCPP std::u16string FullWindowsPath(const std::u16string& path);
// The process's Windows current directory (default "C:\"), always in full form.
QVCPP std::u16string CurrentWindowsDirectory();
QVCPP void SetCurrentWindowsDirectory(const std::u16string& fullPath);

}  // namespace qvplat
