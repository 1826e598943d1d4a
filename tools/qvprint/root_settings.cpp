/*
 * Saves the root's settings file before a run changes it and puts it back afterwards. Both ways
 * write a complete file under another name and rename it into place, so the target is not seen
 * half written. The kept copy is removed last: a restore that fails while writing or renaming
 * leaves it for another attempt.
 */
#include "root_settings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qvprint {

namespace {

std::string SettingsFile(const std::string& root)
{
    return root + "/.qv/system.ini";
}

// The copy: "1" and the file's bytes, or "0" for a root that had no settings file.
std::string KeptFile(const std::string& root)
{
    return root + "/.qv/qvprint-system.ini";
}

}  // namespace

bool KeepRootSettings(const std::string& root)
{
    std::error_code error;
    if (std::filesystem::exists(KeptFile(root), error)) return true;
    std::ifstream settings(SettingsFile(root), std::ios::binary);
    const std::string bytes = settings ? std::string(std::istreambuf_iterator<char>(settings), {}) : std::string();
    // Written whole under another name first: a run killed meanwhile leaves no half copy.
    const std::string writing = KeptFile(root) + ".new";
    {
        std::ofstream kept(writing, std::ios::binary | std::ios::trunc);
        // Reading through istreambuf_iterator leaves the stream's state alone, so `settings` still
        // tells whether the file opened. An empty file is kept as "1", distinct from the "0" of a
        // missing one.
        kept << (settings ? "1" : "0") << bytes;
        if (!kept.flush()) return false;
    }
    return std::rename(writing.c_str(), KeptFile(root).c_str()) == 0;
}

void RestoreRootSettings(const std::string& root)
{
    std::ifstream kept(KeptFile(root), std::ios::binary);
    if (!kept) return;
    const std::string copy((std::istreambuf_iterator<char>(kept)), {});
    kept.close();
    std::error_code ignored;
    // With position 0, rfind looks at the first character only.
    if (copy.rfind('1', 0) == 0) {
        const std::string writing = SettingsFile(root) + ".qvprint";
        {
            std::ofstream settings(writing, std::ios::binary | std::ios::trunc);
            settings << copy.substr(1);
            if (!settings.flush()) return;
        }
        if (std::rename(writing.c_str(), SettingsFile(root).c_str()) != 0) return;
    } else {
        std::filesystem::remove(SettingsFile(root), ignored);
    }
    std::filesystem::remove(KeptFile(root), ignored);
}

}  // namespace qvprint
