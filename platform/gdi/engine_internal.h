// What the graphics engine's files share inside the platform library.
#pragma once

#include <string>

namespace qvgdi {

// Records an engine call (in recording mode) and tells whether an injected failure is due.
bool EnterCall(const char* function, const std::string& detail);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qvgdi
