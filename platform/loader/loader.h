// The loader's inner pieces, shared by the files of this folder.
//
// An HMODULE is the base address of the module's image in memory (the start of its first
// mapping, as dladdr reports it in dli_fbase), the way a Windows HMODULE is the image base. This
// makes every module a valid HMODULE whether it came in through LoadLibrary or as an ELF
// dependency (DT_NEEDED) of a program or library, and GetModuleHandleExW(FROM_ADDRESS) is a
// plain dladdr. Modules loaded through LoadLibrary are also kept in a table with their dlopen
// handle and LoadLibrary reference count; everything else is looked up through the dynamic
// linker when asked.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "windows.h"

namespace qvloader {

// What the loader knows about one module in memory.
struct ModuleImage {
    HMODULE base = nullptr;
    std::string hostPath;  // absolute host path of the file
};

// The one loader lock: held across the whole of a load or unload, DLL entry calls included, so a
// DllMain may itself load or look up modules on the same thread.
std::recursive_mutex& LoaderLock();

// ---- images (image.cpp) -----------------------------------------------------------------------
std::string AbsoluteHostPath(const std::string& path);
HMODULE ProgramBase();
std::string ProgramPath();
// The module an address lies in; base is null when it lies in none.
ModuleImage ImageContaining(const void* address);
// The module whose base is `module`; base is null when `module` is not a module base.
ModuleImage ImageAt(HMODULE module);
// Base of a module opened with dlopen.
HMODULE BaseOfHandle(void* dlHandle);
// Every module in memory (the program first).
std::vector<ModuleImage> AllImages();
// The address `name` has inside the module at `base` only; a symbol that dlsym finds in one of
// the module's dependencies does not count, as an export of a DLL never comes from its imports.
void* OwnSymbol(void* dlHandle, HMODULE base, const char* name);
// ERROR_SUCCESS when the file (and, with `dependencies`, each library beside it that it depends
// on) is a whole loadable library of this machine; ERROR_BAD_EXE_FORMAT when one is cut short,
// empty, of another machine or no library; ERROR_ACCESS_DENIED when the file cannot be read.
// Checked before the dynamic linker maps anything.
// Reads only the headers and the dynamic section, never a whole file; a dependency already in
// memory was checked when it came in and is not read again.
DWORD CheckModuleFile(const std::string& hostPath, bool dependencies);
// The same for a program the host starts (a position-dependent one too), without dependencies.
DWORD CheckProgramFile(const std::string& hostPath);
// Why a file that was found could not be loaded, as a Windows error: a file that is no
// loadable library of this machine gives ERROR_BAD_EXE_FORMAT.
DWORD LoadFailureError(const std::string& hostPath, const char* dlError);

// ---- names and search (search.cpp) ------------------------------------------------------------
// The host file names that answer to a Windows module file name, in order: "NAME.dll" itself
// (an installed root), then "NAME.so" (the build tree); ".dll" is appended to a name without
// extension as Windows does; another extension is tried as written and with ".so" appended. A
// trailing dot means "no extension".
std::vector<std::u16string> HostFileNames(std::u16string_view windowsName);
bool HasPath(std::u16string_view windowsName);
// Search folders for a bare name, in order.
enum SearchFlags : DWORD {
    kSearchProgramFolder = 1,
    kSearchSystemFolder = 2,
    kSearchWindowsFolder = 4,
    kSearchStandard = kSearchProgramFolder | kSearchSystemFolder | kSearchWindowsFolder,
};
// The host path of the module file for `windowsName`, or empty (with the Windows error in
// `error`).
std::string FindModuleFile(std::u16string_view windowsName, DWORD searchFlags, DWORD& error);
// Names of the Windows system libraries whose functions the platform library provides itself,
// bare or in the system folder.
bool IsPlatformModuleName(std::u16string_view windowsName);
HMODULE PlatformBase();
// The platform library's ordinal table, in the shape of a module's QV_ORDINAL_TABLE_SYMBOL.
const QV_ORDINAL_EXPORT* PlatformOrdinals();
std::string PlatformPath();

// ---- the module table (library.cpp) -----------------------------------------------------------
// Host path of a module in memory (program, loaded or linked); empty when `module` is none.
std::string ModulePath(HMODULE module);
// Takes one more LoadLibrary-style reference on a module in memory, as GetModuleHandleExW does
// without UNCHANGED_REFCOUNT. False when `module` is no module.
bool AddModuleReference(HMODULE module);

}  // namespace qvloader
