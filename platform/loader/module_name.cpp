// Module handles from names and addresses, and the Windows file names of modules.
#include <filesystem>

#include "loader.h"
#include "qvplat/boundary.h"
#include "qvplat/sysroot.h"
#include "qvutf16.h"

namespace qvloader {

namespace {

// Compares a name holding a path by file identity and a bare name by file name; the first match in
// AllImages order wins. Both callers hold LoaderLock around the call.
HMODULE FindLoadedModule(std::u16string_view name)
{
    if (HasPath(name)) {
        DWORD error = 0;
        // The search flags can be 0 because FindModuleFile consults them only for names without a
        // path.
        std::string path = FindModuleFile(name, 0, error);
        if (!path.empty()) {
            for (const ModuleImage& image : AllImages()) {
                std::error_code ignored;
                // Two spellings of one file, or a link to it, count as equal here; a failed
                // comparison yields false and the search moves on.
                if (std::filesystem::equivalent(path, image.hostPath, ignored)) return image.base;
            }
        }
    } else {
        // One name can stand for two files: "Basic.dll" gives "Basic.dll" and "Basic.so", so an
        // image loaded from basic.so answers to it.
        std::vector<std::u16string> names = HostFileNames(name);
        for (const ModuleImage& image : AllImages()) {
            std::u16string file = qv::Utf16FromUtf8(std::filesystem::path(image.hostPath).filename().string());
            for (const std::u16string& candidate : names) {
                if (qv::EqualsNoCase(file, candidate)) return image.base;
            }
        }
    }
    // Comes last so that a loaded file of the same name wins over the platform library.
    return IsPlatformModuleName(name) ? PlatformBase() : nullptr;
}

// Copies a module file name out with GetModuleFileName's truncation: a name that does not fit
// is cut to size - 1 characters and terminated, and the result is the full buffer size.
template <typename Char>
DWORD CopyModuleName(const std::basic_string<Char>& name, Char* buffer, DWORD size)
{
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Strictly less, to leave room for the terminator: a 10-character name fits size 11 and
    // returns 10, while size 10 stores 9 characters and also returns 10, with the error set.
    if (name.size() < size) {
        name.copy(buffer, name.size());
        buffer[name.size()] = 0;
        return static_cast<DWORD>(name.size());
    }
    name.copy(buffer, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

// The Windows file name of a module, or empty (with the error set) for a bad handle.
std::u16string ModuleWindowsPath(HMODULE module)
{
    std::string hostPath = ModulePath(module);
    if (hostPath.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    return qvplat::WindowsPath(hostPath);
}

}  // namespace

}  // namespace qvloader

using namespace qvloader;

QVAPI HMODULE GetModuleHandleW(LPCWSTR moduleName)
try {
    // A null name means the program itself.
    if (moduleName == nullptr) return ProgramBase();
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    HMODULE module = FindLoadedModule(moduleName);
    if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module)
try {
    constexpr DWORD kKnownFlags = GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    // Flags outside the two known ones are refused, GET_MODULE_HANDLE_EX_FLAG_PIN among them.
    if (module == nullptr || (flags & ~kKnownFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    // Held from the lookup until the reference is added, so no other holder of the lock can act
    // between the two.
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    HMODULE found = nullptr;
    // With this flag moduleName is an address inside a module and is not read as a string.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
        found = ImageContaining(moduleName).base;
    else
        found = moduleName == nullptr ? ProgramBase() : FindLoadedModule(moduleName);
    if (found == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // The caller's handle is still null if this fails, since it is filled in only afterwards.
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) && !AddModuleReference(found)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    *module = found;
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
try {
    std::u16string path = ModuleWindowsPath(module);
    // ModuleWindowsPath has already set the error.
    if (path.empty()) return 0;
    return CopyModuleName(path, fileName, size);
} catch (...) {
    return qvplat::Failed(0);
}

QVAPI DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
try {
    std::u16string path = ModuleWindowsPath(module);
    if (path.empty()) return 0;
    // The first call only measures. The length passed excludes the terminator, which
    // CopyModuleName adds itself.
    int length =
        WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length <= 0 || WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), ansi.data(), length,
                                           nullptr, nullptr) != length)
        return 0;
    return CopyModuleName(ansi, fileName, size);
} catch (...) {
    return qvplat::Failed(0);
}
