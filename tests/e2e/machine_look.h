// A look at a whole system root, for the end-to-end tests that check what a run leaves changed:
// every file of drive C: with its contents, and the registry.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "qvutf16.h"
#include "winreg.h"

inline std::string MachineFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The registry under `key` as lines "key\\name = data", each value with its bytes.
inline void ListRegistry(HKEY key, const std::string& path, std::map<std::string, std::string>& out)
{
    for (DWORD i = 0;; ++i) {
        WCHAR name[512];
        BYTE data[4096];
        DWORD length = 512, size = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        out["value " + path + "\\" + qv::Utf8FromUtf16(std::u16string(name, length))] =
            std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), size);
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[512];
        DWORD length = 512;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::u16string sub(name, length);
        out["key " + path + "\\" + qv::Utf8FromUtf16(sub)] = "";
        HKEY child = nullptr;
        if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
        ListRegistry(child, path + "\\" + qv::Utf8FromUtf16(sub), out);
        RegCloseKey(child);
    }
}

// What the machine holds: every file of drive C: with its contents, and the registry (the
// printers, ports, monitors, drivers and services live there).
inline std::map<std::string, std::string> Machine(const std::string& root)
{
    std::map<std::string, std::string> machine;
    const std::filesystem::path drive = std::filesystem::path(root) / "c";
    for (auto it = std::filesystem::recursive_directory_iterator(drive); it != std::filesystem::recursive_directory_iterator();
         ++it)
        machine["file " + it->path().lexically_relative(drive).string()] =
            it->is_regular_file() ? MachineFile(it->path().string()) : "folder";
    ListRegistry(HKEY_LOCAL_MACHINE, "HKLM", machine);
    ListRegistry(HKEY_CURRENT_USER, "HKCU", machine);
    return machine;
}

// What differs between two looks at the machine, a line each.
inline std::string Changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
{
    std::string changed;
    for (const auto& [item, contents] : after) {
        auto was = before.find(item);
        if (was == before.end() || was->second != contents) changed += "\n  " + item;
    }
    for (const auto& [item, contents] : before)
        if (after.count(item) == 0) changed += "\n  gone " + item;
    return changed;
}
