// LoadLibrary, FreeLibrary and GetProcAddress over dlopen, with DLL entry notifications.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "loader.h"
#include "qvplat/boundary.h"
#include "qvplat/modulefiles.h"

namespace qvloader {

namespace {

struct LoadedModule {
    HMODULE base = nullptr;
    void* handle = nullptr;  // one dlopen reference, held for all LoadLibrary references
    std::string hostPath;
    LONG references = 0;
    bool attached = false;  // DllMain has had DLL_PROCESS_ATTACH and not yet DETACH
};

// Guarded by LoaderLock(). Entries are shared so that one stays alive while its DllMain runs,
// even if the DllMain frees its own module.
std::map<HMODULE, std::shared_ptr<LoadedModule>>& Modules()
{
    static auto& modules = *new std::map<HMODULE, std::shared_ptr<LoadedModule>>;
    return modules;
}

// A dlopen handle on a module in memory for the length of one call: the table's own handle for
// a loaded module, a fresh reference for one the program was linked with.
class OpenModule {
public:
    explicit OpenModule(HMODULE module)
    {
        if (module == nullptr) module = ProgramBase();
        auto found = Modules().find(module);
        if (found != Modules().end()) {
            base_ = module;
            handle_ = found->second->handle;
            hostPath_ = found->second->hostPath;
            return;
        }
        ModuleImage image = ImageAt(module);
        if (image.base == nullptr) return;
        handle_ = image.base == ProgramBase() ? dlopen(nullptr, RTLD_NOW)
                                              : dlopen(image.hostPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle_ == nullptr) return;
        base_ = image.base;
        hostPath_ = image.hostPath;
        owned_ = true;
    }
    ~OpenModule()
    {
        if (owned_) dlclose(handle_);
    }
    OpenModule(const OpenModule&) = delete;
    OpenModule& operator=(const OpenModule&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    HMODULE Base() const { return base_; }
    void* Handle() const { return handle_; }
    const std::string& HostPath() const { return hostPath_; }
    void* Release()
    {
        owned_ = false;
        return handle_;
    }

private:
    HMODULE base_ = nullptr;
    void* handle_ = nullptr;
    std::string hostPath_;
    bool owned_ = false;
};

// Brings the files held as loaded images up to date with what is in memory now, dependencies
// the dynamic linker brought in or took out with a module included.
void HoldFilesInMemory()
{
    std::vector<std::pair<HMODULE, std::string>> images;
    for (ModuleImage& image : AllImages())
        images.emplace_back(image.base, std::move(image.hostPath));
    qvplat::HoldModuleFiles(images);
}

// Runs HoldFilesInMemory when a load or unload ends, whichever way it ends.
struct HoldFilesAtEnd {
    ~HoldFilesAtEnd() { HoldFilesInMemory(); }
};

BOOL CallEntry(const LoadedModule& module, DWORD reason)
{
    void* entry = OwnSymbol(module.handle, module.base, QV_DLL_ENTRY_SYMBOL);
    if (entry == nullptr) return TRUE;
    // An exception from a module's entry stays here: it refuses the notification.
    try {
        return reinterpret_cast<QV_DLL_ENTRY>(entry)(module.base, reason, nullptr);
    } catch (...) {
        static_cast<void>(qvplat::ErrorFromException());
        return FALSE;
    }
}

void DropReference(const std::shared_ptr<LoadedModule>& module)
{
    if (--module->references > 0) return;
    auto found = Modules().find(module->base);
    if (found != Modules().end() && found->second == module) Modules().erase(found);
    if (module->attached) {
        module->attached = false;
        CallEntry(*module, DLL_PROCESS_DETACH);
    }
    dlclose(module->handle);
    HoldFilesInMemory();
}

// Modules loaded as data files: the file mapped read-only, nothing of it run or bound. Their
// handles are the mapping's address with the low bit set, as Windows marks them, so they never
// pass for a module of the table. Guarded by LoaderLock().
std::map<HMODULE, size_t>& DataFiles()
{
    static auto& files = *new std::map<HMODULE, size_t>;
    return files;
}

bool IsDataFileHandle(HMODULE module) { return (reinterpret_cast<uintptr_t>(module) & 1) != 0; }

HMODULE MapDataFile(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (descriptor < 0 || fstat(descriptor, &info) != 0 || info.st_size == 0) {
        if (descriptor >= 0) close(descriptor);
        SetLastError(descriptor < 0 ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    const size_t length = static_cast<size_t>(info.st_size);
    void* view = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor, 0);
    close(descriptor);
    if (view == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto handle = reinterpret_cast<HMODULE>(reinterpret_cast<uintptr_t>(view) | 1);
    DataFiles()[handle] = length;
    return handle;
}

DWORD SearchFolders(DWORD flags)
{
    if ((flags & LOAD_LIBRARY_SEARCH_SYSTEM32) && !(flags & LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
        return kSearchSystemFolder;
    if (flags & (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR))
        return kSearchProgramFolder | kSearchSystemFolder;
    return kSearchStandard;
}

HMODULE LoadModule(std::u16string_view name, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    HoldFilesAtEnd holdFiles;
    DWORD error = ERROR_MOD_NOT_FOUND;
    std::string path = FindModuleFile(name, SearchFolders(flags), error);
    if (path.empty() && IsPlatformModuleName(name)) path = PlatformPath();
    if (path.empty()) {
        SetLastError(error);
        return nullptr;
    }

    // A data file is read, never run: only the file itself must be a whole module.
    if (flags & LOAD_LIBRARY_AS_DATAFILE) {
        if (DWORD damaged = CheckModuleFile(path, false); damaged != ERROR_SUCCESS) {
            SetLastError(damaged);
            return nullptr;
        }
        return MapDataFile(path);
    }
    // A module already in memory was checked when it came in.
    if (void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded);
    } else if (DWORD damaged = CheckModuleFile(path, true); damaged != ERROR_SUCCESS) {
        SetLastError(damaged);
        return nullptr;
    }

    // RTLD_LOCAL keeps one module's exports from satisfying another's imports, as DLLs are
    // bound only to what they import. A module's own dependencies (DT_NEEDED) are found beside
    // it through its $ORIGIN run path, which is what LOAD_WITH_ALTERED_SEARCH_PATH asks for.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(LoadFailureError(path, dlerror()));
        return nullptr;
    }
    HMODULE base = BaseOfHandle(handle);
    if (base == nullptr) {
        dlclose(handle);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }

    std::shared_ptr<LoadedModule> module;
    auto found = Modules().find(base);
    if (found != Modules().end()) {
        module = found->second;
        ++module->references;
        dlclose(handle);
    } else {
        module = std::make_shared<LoadedModule>(LoadedModule{base, handle, path, 1, false});
        Modules()[base] = module;
    }

    bool runEntry = !(flags & DONT_RESOLVE_DLL_REFERENCES);
    if (runEntry && !module->attached) {
        module->attached = true;
        if (!CallEntry(*module, DLL_PROCESS_ATTACH)) {
            // As on Windows, a refused attach is followed at once by a detach and the unload.
            module->attached = false;
            CallEntry(*module, DLL_PROCESS_DETACH);
            DropReference(module);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
    }
    return base;
}

const char* OrdinalName(const OpenModule& module, WORD ordinal)
{
    const auto* table =
        module.Base() == PlatformBase()
            ? PlatformOrdinals()
            : static_cast<const QV_ORDINAL_EXPORT*>(OwnSymbol(module.Handle(), module.Base(), QV_ORDINAL_TABLE_SYMBOL));
    if (table == nullptr || ordinal == 0) return nullptr;
    // Ordinals are 16-bit, so a table longer than that lacks its end marker.
    for (size_t i = 0; i <= 0xFFFF && table[i].ordinal != 0; ++i) {
        if (table[i].ordinal == ordinal) return table[i].name;
    }
    return nullptr;
}

}  // namespace

std::string ModulePath(HMODULE module)
{
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    if (module == nullptr) return ProgramPath();
    auto found = Modules().find(module);
    if (found != Modules().end()) return found->second->hostPath;
    return ImageAt(module).hostPath;
}

bool AddModuleReference(HMODULE module)
{
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    auto found = Modules().find(module);
    if (found != Modules().end()) {
        ++found->second->references;
        return true;
    }
    OpenModule opened(module);
    if (!opened) return false;
    // Its DllMain is not called here: the module was already in the process.
    auto entry = std::make_shared<LoadedModule>(LoadedModule{opened.Base(), nullptr, opened.HostPath(), 1, false});
    entry->handle = opened.Release();
    Modules()[entry->base] = entry;
    return true;
}

}  // namespace qvloader

using namespace qvloader;

QVAPI HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags)
try {
    constexpr DWORD kSearchFlags =
        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    constexpr DWORD kKnownFlags =
        kSearchFlags | LOAD_WITH_ALTERED_SEARCH_PATH | DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_AS_DATAFILE;
    if (fileName == nullptr || reserved != nullptr || (flags & ~kKnownFlags) != 0 ||
        ((flags & LOAD_WITH_ALTERED_SEARCH_PATH) && (flags & kSearchFlags))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadModule(fileName, flags);
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI HMODULE LoadLibraryW(LPCWSTR fileName)
{
    return LoadLibraryExW(fileName, nullptr, 0);
}

QVAPI HMODULE LoadLibraryA(LPCSTR fileName)
try {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int length = MultiByteToWideChar(CP_ACP, 0, fileName, -1, nullptr, 0);
    if (length <= 0) return nullptr;
    std::u16string wide(static_cast<size_t>(length), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, fileName, -1, wide.data(), length) <= 0) return nullptr;
    return LoadLibraryExW(wide.c_str(), nullptr, 0);
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI BOOL FreeLibrary(HMODULE module)
try {
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    if (IsDataFileHandle(module)) {
        auto file = DataFiles().find(module);
        if (file == DataFiles().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        munmap(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t(1)), file->second);
        DataFiles().erase(file);
        return TRUE;
    }
    auto found = Modules().find(module);
    if (found == Modules().end()) {
        // A module the program was linked with stays for the life of the process, as a
        // Windows static import does.
        if (module != nullptr && ImageAt(module).base != nullptr) return TRUE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<LoadedModule> entry = found->second;
    DropReference(entry);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
try {
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    OpenModule opened(module);
    if (!opened) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const char* name = IS_INTRESOURCE(procName) ? OrdinalName(opened, LOWORD(procName)) : procName;
    void* address = name != nullptr ? OwnSymbol(opened.Handle(), opened.Base(), name) : nullptr;
    if (address == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
} catch (...) {
    return qvplat::Failed(nullptr);
}
