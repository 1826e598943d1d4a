// Starting programs, shared by CreateProcessW and the service control manager.
#pragma once

#include <string>
#include <vector>

#include "qvplat/handles.h"
#include "windows.h"

namespace qvplat {

// Starts the program of a Windows command line (or `applicationName`) with this process's
// environment plus `environment` ("NAME=value" entries), in `currentDirectory` (a Windows path;
// null: this process's). Returns the host process id, or -1 with `error` set as CreateProcessW
// sets it: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED for a file without the right to run it,
// ERROR_BAD_EXE_FORMAT for one that is no whole program, ERROR_DIRECTORY for a folder that is
// none. A program that has no console (a service) gets `outputFile` (appended to) for its
// standard output and error, and no input; empty: it shares this process's.
QVCPP int SpawnProgram(LPCWSTR applicationName, const std::u16string& commandLine,
                       const std::vector<std::string>& environment, DWORD& error,
                       const std::string& outputFile = {}, LPCWSTR currentDirectory = nullptr);

// The arguments a program's C runtime makes of its command line, the program's name first:
// the name runs to the first blank outside quotes, quotes only switching quoting; the rest split
// at blanks outside quotes, 2n backslashes before a quote giving n and a special quote, 2n+1
// giving n and a literal one, and a doubled quote inside quotes one literal quote.
QVCPP std::vector<std::u16string> CommandLineArguments(const std::u16string& line);
// An argument written into a command line so that the runtime's split gives it back as it is:
// quoted when empty or holding blanks or quotes, a quote and the backslashes before one escaped.
QVCPP std::u16string QuotedArgument(const std::u16string& argument);

// The variables through which a started program learns what its starter gave it: its command
// line, and its current directory (the full Windows path) when one was given. Each holds
// "<starter's process id>:<value>" and is taken only by a child of that starter.
constexpr char kCommandLineVariable[] = "QV_COMMAND_LINE";
constexpr char kCurrentDirectoryVariable[] = "QV_CURRENT_DIRECTORY";
// The value of one of those variables when this process's parent set it for it; empty otherwise
// (started from a host shell, or the variable passed on from further up).
QVCPP std::u16string GivenByStarter(const char* variable);

// Whether a host process runs; one that ended but was not yet reaped by its parent has not.
QVCPP bool HostProcessAlive(uint32_t pid);

// The process id behind a handle of OpenProcess while that process runs; 0 for any other object.
QVCPP uint32_t OpenedProcessId(const KernelObject& object);

// The environment a host process started with, its "NAME=value" entries NUL-separated; empty for
// a process of another user or one that has ended, and what was read for one that ends meanwhile.
QVCPP std::string HostProcessEnvironment(uint32_t pid);

}  // namespace qvplat
