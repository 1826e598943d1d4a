// What every fuzz target shares: one fresh system root per process, files written into it the
// way the system's callers find them, and a hard stop when a promise of the code under test is
// broken (so that libFuzzer keeps the input that broke it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "windows.h"

namespace qvfuzz {

// Once per process, from LLVMFuzzerInitialize: the time scale of the tests (the platform reads
// it when it loads, so a process started without it starts itself again with it) and a fresh
// system root, removed when the process ends.
void InitProcess(char** argv);

// Writes `size` bytes to a Windows path of the system root, making its folders; false when the
// file could not be written.
bool WriteWinFile(const std::u16string& path, const uint8_t* data, size_t size);

// Adds the card printer `name` (on its USB port) and opens it for use.
HANDLE OpenCardPrinter(const std::u16string& name);

// Ends the process with a report: libFuzzer records the input as a crash.
[[noreturn]] void Broken(const char* file, int line, const char* what);

}  // namespace qvfuzz

#define QV_FUZZ_EXPECT(condition) ((condition) ? (void)0 : ::qvfuzz::Broken(__FILE__, __LINE__, #condition))
