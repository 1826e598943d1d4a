// What the graphics engine's files share inside the platform library.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "windows.h"

namespace qvgdi {

// Records an engine call (in recording mode) and tells whether an injected failure is due.
bool EnterCall(const char* function, const std::string& detail);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Runs `fill` on parts of the rows [top, bottom) on a few threads when they span megabytes.
void FillInParts(LONG top, LONG bottom, size_t rowBytes, const std::function<void(LONG, LONG)>& fill);

}  // namespace qvgdi
