// Starting programs, shared by CreateProcessW and the service control manager, and the machine's
// other processes.
#pragma once

#include <chrono>
#include <functional>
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

// Ends the process behind a handle of OpenProcess at once: ERROR_SUCCESS, ERROR_ACCESS_DENIED
// once it has ended (another process may have its id by then and is left alone), or
// ERROR_INVALID_HANDLE for any other object.
QVCPP DWORD KillOpenedProcess(const KernelObject& object);

// Another process of the machine, as /proc shows it. Whatever is read there may end meanwhile:
// nothing here throws for it, and what was read before it ended is kept.

// File `path` below /proc ("PID/stat", "PID/task/TID/environ"); empty when it cannot be read.
QVCPP std::string ReadProcFile(const std::string& path);

// What a stat file of /proc ("PID/stat", "PID/task/TID/stat") tells of a process or thread.
struct ProcStat {
    std::string name;  // of its program, cut to 15 characters
    char state = 0;
    uint32_t parent = 0;
    unsigned long long startTime = 0;  // in clock ticks since the start of the machine

    bool Ended() const { return state == 'Z' || state == 'X'; }
};
// False when the file cannot be read (the process has gone) or is not one.
QVCPP bool ReadProcStat(const std::string& path, ProcStat& stat);

// Whether a host process runs; one that ended but was not yet reaped by its parent has not.
QVCPP bool HostProcessAlive(uint32_t pid);

// The environment a host process started with, its "NAME=value" entries NUL-separated; empty for
// a process of another user or one that has ended, and what was read for one that ends meanwhile.
// A process whose first thread has ended shows it through its other threads.
QVCPP std::string HostProcessEnvironment(uint32_t pid);
// The host file of the program a process runs; empty when it cannot be read. A process whose
// first thread has ended while others still run (it is being ended) still runs it.
QVCPP std::string HostProcessImage(uint32_t pid);
// Whether a NUL-separated environment holds the entry `entry` ("NAME=value").
QVCPP bool EnvironmentHolds(const std::string& environment, const std::string& entry);

// The host processes that `belongs` picks.
QVCPP std::vector<uint32_t> FindHostProcesses(const std::function<bool(uint32_t)>& belongs);
// Whether a process was started on system root `root` (as QV_SYSROOT names it): its environment
// names it. The processes of a root are those FindHostProcesses(OfRoot(root)) finds.
QVCPP std::function<bool(uint32_t)> OfRoot(const std::string& root);

// A handle of the kernel on a host process (closed with close()), which answers to that process
// alone and never to a later one given its id; -1 when it has gone. Signalled with SignalHeld,
// false once the process has ended.
QVCPP int HoldHostProcess(uint32_t pid);
QVCPP bool SignalHeld(int held, int signal);

struct EndedProcesses {
    size_t found = 0;            // the processes asked to end
    std::vector<uint32_t> left;  // those that outlived even being killed
};
// Ends the host processes `belongs` picks (this one aside): each asked to end (SIGTERM, continued
// if it was stopped), killed when it has not ended within `grace`, together with those picked
// meanwhile (a service's own children), and waited for up to `killedLimit` more. Each is held by
// a handle of the kernel from when it is found, so that no later process given its id is ever
// signalled.
QVCPP EndedProcesses EndHostProcesses(const std::function<bool(uint32_t)>& belongs, std::chrono::milliseconds grace,
                                      std::chrono::milliseconds killedLimit);

}  // namespace qvplat
