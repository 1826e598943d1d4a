/*
 * Prepares the environment that programs started later inherit, and finds a run's programs again
 * by the mark in it.
 */
#include "run_programs.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "qvplat/process.h"

namespace qvprint {

std::string MarkRunPrograms()
{
    std::random_device random;
    // Process ids are reused, so the random number tells this run from another that had the same
    // id.
    const std::string value = std::to_string(getpid()) + "-" + std::to_string(random());
    setenv(kRunMarkName, value.c_str(), 1);
    return std::string(kRunMarkName) + "=" + value;
}

int EndMarkedPrograms(const std::string& mark, int graceMs)
{
    // Matching the environment instead of the parent also finds programs whose own parent has
    // ended.
    const auto marked = [&mark](uint32_t pid) {
        return qvplat::EnvironmentHolds(qvplat::HostProcessEnvironment(pid), mark);
    };
    return static_cast<int>(
        qvplat::EndHostProcesses(marked, std::chrono::milliseconds(graceMs), std::chrono::seconds(5)).found);
}

void ConfineAdapters(bool machine)
{
    if (machine)
        unsetenv("QV_ADAPTERS");
    else
        setenv("QV_ADAPTERS", kConfinedAdapters, 0);
}

}  // namespace qvprint
