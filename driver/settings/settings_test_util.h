// Raw-byte views of settings blocks for the tests: every check goes by offset, not by field
// name, so a layout fault cannot hide behind the struct it would also break.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "settings.h"

namespace settings_test {

template <typename T>
T At(const void* block, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const BYTE*>(block) + offset, sizeof(T));
    return value;
}

template <typename T>
void Put(void* block, size_t offset, T value)
{
    std::memcpy(static_cast<BYTE*>(block) + offset, &value, sizeof(T));
}

inline void PutText(void* block, size_t offset, const std::u16string& text)
{
    std::memcpy(static_cast<BYTE*>(block) + offset, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

inline std::u16string TextAt(const void* block, size_t offset, size_t chars)
{
    const auto* p = reinterpret_cast<const WCHAR*>(static_cast<const BYTE*>(block) + offset);
    std::u16string text;
    for (size_t i = 0; i < chars && p[i] != 0; ++i) text += p[i];
    return text;
}

// A default working copy built without a printer.
inline std::vector<BYTE> DefaultBlock(LPCWSTR printerName = nullptr)
{
    std::vector<BYTE> block(settings::kWorkingCopySize);
    settings::BuildDefaults(reinterpret_cast<settings::WorkingCopy*>(block.data()), nullptr, printerName);
    return block;
}

inline DEVMODEW* AsDevMode(std::vector<BYTE>& block) { return reinterpret_cast<DEVMODEW*>(block.data()); }

}  // namespace settings_test
