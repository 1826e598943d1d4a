// Another process's /proc files, for the end-to-end tests that look for the programs a run
// started: read through the platform's one reader, which a process ending meanwhile cannot make
// throw.
#pragma once

#include <filesystem>
#include <string>

#include "qvplat/process.h"

namespace qvtest {

// File `name` of process `pid`.
inline std::string ProcFile(int pid, const char* name)
{
    return qvplat::ReadProcFile(std::to_string(pid) + "/" + name);
}

// The command line of the process of /proc/PID `process`, its arguments NUL-separated.
inline std::string CommandLine(const std::filesystem::path& process)
{
    return qvplat::ReadProcFile(process.filename().string() + "/cmdline");
}

inline std::string CommandLine(int pid) { return ProcFile(pid, "cmdline"); }

// The parent of process `pid`; 0 once it has gone.
inline int ParentOf(int pid)
{
    qvplat::ProcStat stat;
    return qvplat::ReadProcStat(std::to_string(pid) + "/stat", stat) ? static_cast<int>(stat.parent) : 0;
}

}  // namespace qvtest
