// Another process's /proc files, for the end-to-end tests that look for the programs a run
// started.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace qvtest {

// What a /proc file holds (its first 4096 bytes). The process may end meanwhile: its file then
// fails to read (ESRCH), which the stream's own read reports as a failed read where an iterator
// over its buffer would throw; what was read is kept.
inline std::string ProcText(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::string text(4096, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(stream.gcount()));
    return text;
}

// File `name` of process `pid`.
inline std::string ProcFile(int pid, const char* name) { return ProcText("/proc/" + std::to_string(pid) + "/" + name); }

// The command line of the process of /proc/PID `process`, its arguments NUL-separated.
inline std::string CommandLine(const std::filesystem::path& process) { return ProcText(process / "cmdline"); }

inline std::string CommandLine(int pid) { return CommandLine("/proc/" + std::to_string(pid)); }

// The parent of process `pid`; 0 once it has gone.
inline int ParentOf(int pid)
{
    const std::string stat = ProcFile(pid, "stat");
    const size_t close = stat.rfind(')');
    int parent = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1) return 0;
    return parent;
}

}  // namespace qvtest
