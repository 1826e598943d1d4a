// Modules as the dynamic linker sees them: bases, file paths, own symbols.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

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
    static const std::string& path = *new std::string([] {
        std::error_code error;
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::string() : self.string();
    }());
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

namespace {

// A module file opened for its checks: only the parts the dynamic linker reads first (the ELF
// header, the program headers, the dynamic section and its string table) are read, never the
// whole file, which may be a library of tens of megabytes.
class ModuleFile {
public:
    explicit ModuleFile(const std::string& hostPath) : fd_(open(hostPath.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat info;
        if (fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) size_ = static_cast<uint64_t>(info.st_size);
        else if (fd_ >= 0) close(fd_), fd_ = -1;
    }
    ~ModuleFile()
    {
        if (fd_ >= 0) close(fd_);
    }
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    uint64_t Size() const { return size_; }
    // `length` bytes at `offset`, which the caller has found inside the file.
    bool Read(uint64_t offset, void* into, size_t length) const
    {
        auto* bytes = static_cast<char*>(into);
        while (length > 0) {
            const ssize_t n = pread(fd_, bytes, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n, offset += static_cast<uint64_t>(n), length -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Whether [offset, offset + size) lies inside a file of `fileSize` bytes, without overflow.
bool Inside(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

// The file offset of a virtual address inside one of the file's loaded segments, or ~0 when no
// segment holds it in its file part.
uint64_t FileOffsetOf(const std::vector<Elf64_Phdr>& headers, uint64_t address)
{
    for (const Elf64_Phdr& segment : headers) {
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz)
            return segment.p_offset + (address - segment.p_vaddr);
    }
    return ~uint64_t(0);
}

// The libraries a module names as its dependencies that lie in its own run-path folders
// ($ORIGIN), which the dynamic linker would map with it; system libraries are not ours to check.
std::vector<std::string> OwnDependencies(const std::string& hostPath, const ModuleFile& file,
                                         const std::vector<Elf64_Phdr>& headers)
{
    std::vector<std::string> dependencies;
    const Elf64_Phdr* dynamicSegment = nullptr;
    for (const Elf64_Phdr& segment : headers)
        if (segment.p_type == PT_DYNAMIC) dynamicSegment = &segment;
    if (dynamicSegment == nullptr) return dependencies;
    std::vector<Elf64_Dyn> entries(dynamicSegment->p_filesz / sizeof(Elf64_Dyn));
    if (!file.Read(dynamicSegment->p_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn))) return dependencies;
    uint64_t strings = ~uint64_t(0), stringsSize = 0;
    for (size_t i = 0; i < entries.size() && entries[i].d_tag != DT_NULL; ++i) {
        if (entries[i].d_tag == DT_STRTAB) strings = FileOffsetOf(headers, entries[i].d_un.d_ptr);
        if (entries[i].d_tag == DT_STRSZ) stringsSize = entries[i].d_un.d_val;
    }
    if (!Inside(strings, stringsSize, file.Size())) return dependencies;
    std::string table(stringsSize, '\0');
    if (!file.Read(strings, table.data(), table.size())) return dependencies;
    auto text = [&](uint64_t offset) {
        if (offset >= table.size()) return std::string();
        return std::string(table.c_str() + offset, std::min(table.size(), table.find('\0', offset)) - offset);
    };
    const std::string origin = std::filesystem::path(hostPath).parent_path().string();
    std::vector<std::string> folders;
    for (size_t i = 0; i < entries.size() && entries[i].d_tag != DT_NULL; ++i) {
        if (entries[i].d_tag != DT_RUNPATH && entries[i].d_tag != DT_RPATH) continue;
        std::string paths = text(entries[i].d_un.d_val);
        for (size_t start = 0; start <= paths.size();) {
            size_t end = paths.find(':', start);
            if (end == std::string::npos) end = paths.size();
            std::string folder = paths.substr(start, end - start);
            for (const char* name : {"$ORIGIN", "${ORIGIN}"})
                if (folder.rfind(name, 0) == 0) folders.push_back(origin + folder.substr(std::strlen(name)));
            start = end + 1;
        }
    }
    for (size_t i = 0; i < entries.size() && entries[i].d_tag != DT_NULL; ++i) {
        if (entries[i].d_tag != DT_NEEDED) continue;
        const std::string name = text(entries[i].d_un.d_val);
        if (name.empty() || name.find('/') != std::string::npos) continue;
        for (const std::string& folder : folders) {
            std::error_code error;
            const std::string candidate = folder + "/" + name;
            if (std::filesystem::is_regular_file(candidate, error)) {
                dependencies.push_back(candidate);
                break;
            }
        }
    }
    return dependencies;
}

// ERROR_SUCCESS when the file is a whole loadable library (or, with `program`, a program) of this
// machine: every part its headers point to lies inside the file. The dynamic linker maps the
// segments as the headers say, so a truncated file would otherwise fault (SIGBUS) on the first
// touch of a missing page.
DWORD CheckOneModule(const std::string& hostPath, bool program, std::vector<std::string>* dependencies)
{
    const ModuleFile file(hostPath);
    if (!file.IsOpen()) return ERROR_ACCESS_DENIED;
    const uint64_t size = file.Size();
    Elf64_Ehdr header{};
    if (size < sizeof(Elf64_Ehdr) || !file.Read(0, &header, sizeof(header))) return ERROR_BAD_EXE_FORMAT;
    const auto* own = reinterpret_cast<const Elf64_Ehdr*>(PlatformBase());
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        (own != nullptr && (header.e_ident[EI_DATA] != own->e_ident[EI_DATA] || header.e_machine != own->e_machine)) ||
        (header.e_type != ET_DYN && !(program && header.e_type == ET_EXEC)) ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        !Inside(header.e_phoff, uint64_t(header.e_phnum) * sizeof(Elf64_Phdr), size) ||
        header.e_phoff % alignof(Elf64_Phdr) != 0)
        return ERROR_BAD_EXE_FORMAT;
    // The section headers are written last: a file cut anywhere loses them.
    if (header.e_shoff != 0 && !Inside(header.e_shoff, uint64_t(header.e_shnum) * header.e_shentsize, size))
        return ERROR_BAD_EXE_FORMAT;
    std::vector<Elf64_Phdr> headers(header.e_phnum);
    if (!file.Read(header.e_phoff, headers.data(), headers.size() * sizeof(Elf64_Phdr))) return ERROR_BAD_EXE_FORMAT;
    bool loadable = false;
    for (const Elf64_Phdr& segment : headers) {
        if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) continue;
        if (!Inside(segment.p_offset, segment.p_filesz, size) || segment.p_filesz > segment.p_memsz)
            return ERROR_BAD_EXE_FORMAT;
        if (segment.p_type == PT_DYNAMIC && segment.p_offset % alignof(Elf64_Dyn) != 0) return ERROR_BAD_EXE_FORMAT;
        loadable |= segment.p_type == PT_LOAD;
    }
    if (!loadable) return ERROR_BAD_EXE_FORMAT;
    if (dependencies != nullptr) *dependencies = OwnDependencies(hostPath, file, headers);
    return ERROR_SUCCESS;
}

// Whether the library at `hostPath` is in memory already: it was checked when it came in.
bool AlreadyLoaded(const std::string& hostPath)
{
    void* loaded = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (loaded == nullptr) return false;
    dlclose(loaded);
    return true;
}

}  // namespace

DWORD CheckModuleFile(const std::string& hostPath, bool withDependencies)
{
    std::set<std::string> checked;
    std::vector<std::string> pending = {hostPath};
    while (!pending.empty()) {
        std::error_code error;
        std::string path = std::filesystem::canonical(pending.back(), error).string();
        if (error) path = pending.back();
        pending.pop_back();
        if (!checked.insert(path).second) continue;
        if (checked.size() > 1 && AlreadyLoaded(path)) continue;
        std::vector<std::string> dependencies;
        const DWORD result = CheckOneModule(path, false, withDependencies ? &dependencies : nullptr);
        // A dependency that cannot be read is left to the dynamic linker to report.
        if (result == ERROR_BAD_EXE_FORMAT || (result != ERROR_SUCCESS && checked.size() == 1)) return result;
        pending.insert(pending.end(), dependencies.begin(), dependencies.end());
    }
    return ERROR_SUCCESS;
}

DWORD CheckProgramFile(const std::string& hostPath) { return CheckOneModule(hostPath, true, nullptr); }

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
