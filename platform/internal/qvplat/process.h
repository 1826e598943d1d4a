// Starting programs, shared by CreateProcessW and the service control manager.
#pragma once

#include <string>
#include <vector>

#include "qvplat/handles.h"
#include "windows.h"

namespace qvplat {

// Starts the program of a Windows command line (or `applicationName`) with this process's
// environment plus `environment` ("NAME=value" entries). Returns the host process id, or -1
// with `error` set. A program that has no console (a service) gets `outputFile` (appended to) for
// its standard output and error, and no input; empty: it shares this process's.
QVCPP int SpawnProgram(LPCWSTR applicationName, const std::u16string& commandLine,
                       const std::vector<std::string>& environment, DWORD& error,
                       const std::string& outputFile = {});

// The variable through which a started program learns its command line as its starter gave it:
// "<starter's process id>:<command line>", taken only by a child of that starter.
constexpr char kCommandLineVariable[] = "QV_COMMAND_LINE";

// Whether a host process runs; one that ended but was not yet reaped by its parent has not.
QVCPP bool HostProcessAlive(uint32_t pid);

// The process id behind a handle of OpenProcess while that process runs; 0 for any other object.
QVCPP uint32_t OpenedProcessId(const KernelObject& object);

// The environment a host process started with, its "NAME=value" entries NUL-separated; empty for
// a process of another user or one that has ended, and what was read for one that ends meanwhile.
QVCPP std::string HostProcessEnvironment(uint32_t pid);

}  // namespace qvplat
