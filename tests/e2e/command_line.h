// The command line of another process, for the end-to-end tests that look for the programs a run
// started.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace qvtest {

// The command line of the process of /proc/PID `process`, its arguments NUL-separated. The process
// may end meanwhile: its file then fails to read (ESRCH), which the stream's own read reports as a
// failed read where an iterator over its buffer would throw; what was read is kept.
inline std::string CommandLine(const std::filesystem::path& process)
{
    std::ifstream file(process / "cmdline", std::ios::binary);
    std::string line(4096, '\0');
    file.read(line.data(), static_cast<std::streamsize>(line.size()));
    line.resize(static_cast<size_t>(file.gcount()));
    return line;
}

inline std::string CommandLine(int pid) { return CommandLine("/proc/" + std::to_string(pid)); }

}  // namespace qvtest
