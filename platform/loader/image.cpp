// Modules as the dynamic linker sees them: bases, file paths, own symbols.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "loader.h"

namespace qvloader {

std::recursive_mutex& LoaderLock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::string AbsoluteHostPath(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::absolute(path, ignored).lexically_normal().string();
}

// The build tree's import links (bin/imports/NAME.dll) stand for the module file they name: a
// module the dynamic linker found through one is that file, in its own folder.
std::string ImportedModulePath(const std::string& path)
{
    const std::filesystem::path file(path);
    if (file.parent_path().filename() != "imports") return path;
    std::error_code error;
    if (!std::filesystem::is_symlink(file, error)) return path;
    const std::filesystem::path target = std::filesystem::canonical(file, error);
    return error ? path : target.string();
}

HMODULE ProgramBase()
{
    // The program headers are mapped inside the program's own image.
    static const HMODULE base = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(getauxval(AT_PHDR)), &info) == 0) return HMODULE(nullptr);
        return static_cast<HMODULE>(info.dli_fbase);
    }();
    return base;
}

std::string ProgramPath()
{
    // dladdr names the program by argv[0], which may be relative or a bare name.
    static const std::string path = [] {
        std::error_code error;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::string() : self.string();
    }();
    return path;
}

ModuleImage ImageContaining(const void* address)
{
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return {};
    ModuleImage image;
    image.base = static_cast<HMODULE>(info.dli_fbase);
    if (image.base == ProgramBase())
        image.hostPath = ProgramPath();
    else if (info.dli_fname != nullptr)
        image.hostPath = ImportedModulePath(AbsoluteHostPath(info.dli_fname));
    return image;
}

ModuleImage ImageAt(HMODULE module)
{
    ModuleImage image = ImageContaining(module);
    if (image.base != module) return {};
    return image;
}

HMODULE BaseOfHandle(void* dlHandle)
{
    // The dynamic section lies inside the image, so dladdr on it gives the image's base.
    link_map* map = nullptr;
    if (dlinfo(dlHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
    return ImageContaining(map->l_ld).base;
}

std::vector<ModuleImage> AllImages()
{
    // dladdr must not run inside the dl_iterate_phdr callback (it takes the linker's lock), so
    // collect one address inside each image first.
    std::vector<const void*> addresses;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* list = static_cast<std::vector<const void*>*>(data);
            bool isProgram = list->empty();
            // Skip the kernel's vDSO and anything else that has no file behind it.
            if (!isProgram && (info->dlpi_name == nullptr || info->dlpi_name[0] != '/')) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_LOAD) {
                    list->push_back(reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
                    break;
                }
            }
            return 0;
        },
        &addresses);
    std::vector<ModuleImage> images;
    for (const void* address : addresses) {
        ModuleImage image = ImageContaining(address);
        if (image.base != nullptr && !image.hostPath.empty()) images.push_back(image);
    }
    return images;
}

void* OwnSymbol(void* dlHandle, HMODULE base, const char* name)
{
    dlerror();
    void* address = dlsym(dlHandle, name);
    if (address == nullptr) return nullptr;
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fbase != base) return nullptr;
    return address;
}

DWORD LoadFailureError(const std::string& hostPath, const char* dlError)
{
    Elf64_Ehdr header{};
    std::ifstream file(hostPath, std::ios::binary);
    if (!file) return ERROR_ACCESS_DENIED;
    file.read(reinterpret_cast<char*>(&header), sizeof(header));
    const auto* own = reinterpret_cast<const Elf64_Ehdr*>(PlatformBase());
    bool library = file.gcount() == sizeof(header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                   header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_type == ET_DYN &&
                   (own == nullptr || header.e_machine == own->e_machine);
    if (!library || dlError == nullptr) return ERROR_BAD_EXE_FORMAT;
    // A loadable library that still fails lacks an import: a dependency or one of its symbols.
    if (std::strstr(dlError, "undefined symbol") != nullptr) return ERROR_PROC_NOT_FOUND;
    if (std::strstr(dlError, "cannot open shared object file") != nullptr) return ERROR_MOD_NOT_FOUND;
    return ERROR_BAD_EXE_FORMAT;
}

}  // namespace qvloader
