// From a module name as Windows callers write it to the file on the host.
#include <filesystem>

#include "loader.h"
#include "qvplat/sysroot.h"
#include "qvutf16.h"

namespace qvloader {

namespace {

bool IsSeparator(WCHAR c)
{
    return c == u'\\' || c == u'/';
}

bool IsRegularFile(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// The file in `folder` that answers to one of `names`, compared without case as Windows does.
std::string FindInFolder(const std::string& folder, const std::vector<std::u16string>& names)
{
    if (folder.empty()) return {};
    for (const std::u16string& name : names) {
        std::filesystem::path exact = std::filesystem::path(folder) / qv::Utf8FromUtf16(name);
        if (IsRegularFile(exact)) return exact.string();
    }
    std::error_code error;
    for (const std::u16string& name : names) {
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (qv::EqualsNoCase(qv::Utf16FromUtf8(entry.path().filename().string()), name) &&
                IsRegularFile(entry.path()))
                return entry.path().string();
        }
    }
    return {};
}

}  // namespace

bool HasPath(std::u16string_view windowsName)
{
    for (WCHAR c : windowsName) {
        if (IsSeparator(c)) return true;
    }
    return windowsName.size() >= 2 && windowsName[1] == u':';
}

std::vector<std::u16string> HostFileNames(std::u16string_view windowsName)
{
    std::u16string name(windowsName);
    if (!name.empty() && name.back() == u'.') {
        while (!name.empty() && name.back() == u'.')
            name.pop_back();
        if (name.empty()) return {};
        return {name + u".so", name};
    }
    // An installed root holds the module under its Windows name; the build tree as NAME.so.
    size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) return {name + u".dll", name + u".so"};
    if (qv::EqualsNoCase(std::u16string_view(name).substr(dot), u".dll")) return {name, name.substr(0, dot) + u".so"};
    return {name, name + u".so"};
}

std::string FindModuleFile(std::u16string_view windowsName, DWORD searchFlags, DWORD& error)
{
    error = ERROR_MOD_NOT_FOUND;
    if (windowsName.empty()) return {};
    if (HasPath(windowsName)) {
        // A name with a path is taken from that path only.
        size_t cut = windowsName.find_last_of(u"\\/");
        std::u16string folder;
        std::u16string_view file;
        if (cut == std::u16string_view::npos) {
            folder = std::u16string(windowsName.substr(0, 2));  // "C:NAME.dll"
            file = windowsName.substr(2);
        } else {
            folder = std::u16string(windowsName.substr(0, cut == 0 ? 1 : cut));
            if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
            file = windowsName.substr(cut + 1);
        }
        std::string found = FindInFolder(qvplat::HostPath(folder), HostFileNames(file));
        return found.empty() ? std::string() : AbsoluteHostPath(found);
    }

    // Never the current directory: a file planted there must not be loaded in place of ours.
    std::vector<std::string> folders;
    if (searchFlags & kSearchProgramFolder)
        folders.push_back(std::filesystem::path(ProgramPath()).parent_path().string());
    if (searchFlags & kSearchSystemFolder) folders.push_back(qvplat::HostPath(u"C:\\Windows\\System32"));
    if (searchFlags & kSearchWindowsFolder) folders.push_back(qvplat::HostPath(u"C:\\Windows"));
    std::vector<std::u16string> names = HostFileNames(windowsName);
    for (const std::string& folder : folders) {
        std::string found = FindInFolder(folder, names);
        if (!found.empty()) return AbsoluteHostPath(found);
    }
    return {};
}

}  // namespace qvloader
