// File mappings: named shared memory seen by every process of the system root, and views of
// disk files.
//
// A named mapping is a file under "<root>/.qv/shm/". Every section that uses it holds a shared
// lock on it for as long as any handle or view of it lives in its process; the host drops the
// lock when a process ends, crashed or not. The last section to go removes the file, and a
// creator that finds a file nobody holds treats it as left over and starts it afresh, so memory
// is zero-filled when new exactly as on Windows.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "qvplat/boundary.h"
#include "qvplat/filelike.h"
#include "qvplat/sysroot.h"
#include "qvwstr.h"
#include "qvutf16.h"

using namespace qvplat;

namespace {

// Implements file mappings on top of descriptors: a file in the shared memory folder for a named
// mapping, a duplicated descriptor for a disk file, a memfd for an unnamed one. Each becomes a
// Section, shared by reference count between the mapping's handle object and the views made from
// it, so a view outlives the closing of its handle. Named sections mark their use with a lock on
// one byte far beyond the data. Creation, opening and removal test that lock while holding
// NamespaceGuard, so that no other process can act between the test and what follows from it.
constexpr off_t kPresenceByte = off_t(1) << 62;
// View offsets must be multiples of this, as on Windows: 65536 is accepted, 4096 is not.
constexpr ULONGLONG kAllocationGranularity = 65536;

// Owns its descriptor. An empty path marks a file or anonymous section, which has nothing to
// remove from the shared memory folder.
class Section {
public:
    Section(int descriptor, ULONGLONG size, bool writable, std::string namedPath)
        : descriptor_(descriptor), size_(size), writable_(writable), namedPath_(std::move(namedPath))
    {
    }
    ~Section();
    int Descriptor() const { return descriptor_; }
    ULONGLONG Size() const { return size_; }
    bool Writable() const { return writable_; }

private:
    int descriptor_;
    ULONGLONG size_;
    bool writable_;
    std::string namedPath_;
};

class MappingObject : public KernelObject {
public:
    explicit MappingObject(std::shared_ptr<Section> section) : section(std::move(section)) {}
    std::shared_ptr<Section> section;
};

// Holding the section keeps its descriptor, and with it the presence lock, alive until the view is
// unmapped. The length is kept because munmap needs it and UnmapViewOfFile receives only an
// address.
struct View {
    std::shared_ptr<Section> section;
    size_t length;
};

// Guards the table of live views, keyed by base address.
std::mutex gViewsLock;
// Allocated once and never destroyed, so it stays usable for calls made while static objects are
// being torn down at exit.
auto& gViews = *new std::map<const void*, View>;

// Serialises creation, opening and removal of named sections between processes.
class NamespaceGuard {
public:
    NamespaceGuard()
    {
        descriptor_ = open(SysRootFile(".qv/shm/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The lock belongs to this open of the file, so it excludes other threads of the same
        // process as well as other processes. Closing the descriptor releases it.
        if (descriptor_ >= 0) flock(descriptor_, LOCK_EX);
    }
    ~NamespaceGuard()
    {
        if (descriptor_ >= 0) close(descriptor_);
    }
    NamespaceGuard(const NamespaceGuard&) = delete;
    NamespaceGuard& operator=(const NamespaceGuard&) = delete;

private:
    int descriptor_;
};

// Asks whether a write lock on the presence byte would be refused, which any holder's read lock
// causes. Locks held through the same open file description do not conflict, so the descriptor
// must be freshly opened and not yet passed to Hold.
bool HeldByAnyone(int descriptor)
{
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kPresenceByte;
    probe.l_len = 1;
    return fcntl(descriptor, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Takes a read lock, which any number of sections can hold at once. It belongs to the open file
// description, so it lasts until the descriptor is closed, and closing another descriptor of the
// same file does not drop it.
bool Hold(int descriptor)
{
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kPresenceByte;
    lock.l_len = 1;
    return fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
}

Section::~Section()
{
    if (namedPath_.empty()) {
        close(descriptor_);
        return;
    }
    // Keeps a creator or opener from taking hold of the file between the test for holders and the
    // unlink. Otherwise it could be left with a file that has no name, and later openers would not
    // find its memory.
    NamespaceGuard guard;
    // Must come before the probe, which would otherwise find this section's own lock and leave the
    // file behind.
    close(descriptor_);
    int probe = open(namedPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) return;
    if (!HeldByAnyone(probe)) unlink(namedPath_.c_str());
    close(probe);
}

// Kernel object names carry an optional session prefix; one session is all there is here.
// The rest becomes a file name with everything but plain characters escaped.
std::string SectionPath(std::u16string name)
{
    for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")})
        if (name.compare(0, prefix.size(), prefix) == 0) {
            name.erase(0, prefix.size());
            break;
        }
    std::string file;
    for (char c : qv::Utf8FromUtf16(name)) {
        unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_' || byte == '-') {
            file += c;
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            file += '%';
            file += kHex[byte >> 4];
            file += kHex[byte & 15];
        }
    }
    return SysRootFile(".qv/shm/" + file);
}

// Allows a backslash only as the end of a "Global\" or "Local\" prefix, so "Local\A" passes while
// "A\B" and "Local\A\B" fail. The name must not be null.
bool ValidName(LPCWSTR name)
{
    if (name[0] == 0) return false;
    std::u16string text(name);
    size_t slash = text.find(u'\\');
    if (slash == std::u16string::npos) return true;
    std::u16string_view prefix = std::u16string_view(text).substr(0, slash + 1);
    return (prefix == u"Global\\" || prefix == u"Local\\") && text.find(u'\\', slash + 1) == std::u16string::npos;
}

// Returns a null pointer, which serves both as a failed HANDLE and as a failed view address.
HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

std::shared_ptr<Section> CreateNamedSection(const std::string& path, ULONGLONG size, bool writable, DWORD& result)
{
    NamespaceGuard guard;
    int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        result = ErrorFromErrno(errno);
        return nullptr;
    }
    struct stat info;
    // Must be tested before Hold, while this descriptor has no lock of its own.
    bool existing = HeldByAnyone(descriptor) && fstat(descriptor, &info) == 0;
    if (existing) {
        // A section in use keeps the size it was created with, and the requested size is ignored.
        size = ULONGLONG(info.st_size);
    } else if (ftruncate(descriptor, 0) != 0 || ftruncate(descriptor, off_t(size)) != 0) {
        result = ErrorFromErrno(errno);
        close(descriptor);
        return nullptr;
    }
    if (!Hold(descriptor)) {
        result = ErrorFromErrno(errno);
        close(descriptor);
        return nullptr;
    }
    // ERROR_ALREADY_EXISTS accompanies a valid section here. CreateFileMappingW passes it on as
    // the last error, which is how a caller learns that it did not create the memory.
    result = existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return std::make_shared<Section>(descriptor, size, writable, path);
}

std::shared_ptr<Section> FileSection(HANDLE file, ULONGLONG size, bool writable, DWORD& result)
{
    bool fileWritable = false;
    int fileDescriptor = DiskFileDescriptor(file, &fileWritable);
    if (fileDescriptor < 0) {
        result = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if (writable && !fileWritable) {
        result = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    struct stat info;
    if (fstat(fileDescriptor, &info) != 0) {
        result = ErrorFromErrno(errno);
        return nullptr;
    }
    // Size 0 means the file's current size. An empty file then still has none and is refused,
    // since there is nothing to map.
    if (size == 0) size = ULONGLONG(info.st_size);
    if (size == 0) {
        result = ERROR_FILE_INVALID;
        return nullptr;
    }
    // A mapping larger than its file grows the file, as Windows does for a writable one.
    if (size > ULONGLONG(info.st_size)) {
        if (!writable) {
            result = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        if (ftruncate(fileDescriptor, off_t(size)) != 0) {
            result = ErrorFromErrno(errno);
            return nullptr;
        }
    }
    // The section gets its own descriptor, so the caller may close the file handle while the
    // mapping lives on. The duplicate does not inherit close-on-exec, hence the call below.
    int descriptor = dup(fileDescriptor);
    if (descriptor < 0) {
        result = ErrorFromErrno(errno);
        return nullptr;
    }
    fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    result = ERROR_SUCCESS;
    return std::make_shared<Section>(descriptor, size, writable, std::string());
}

// Backs the section with a memfd, which starts zero-filled and has no name to clean up; the kernel
// frees it after the last descriptor and view are gone.
std::shared_ptr<Section> AnonymousSection(ULONGLONG size, bool writable, DWORD& result)
{
    int descriptor = memfd_create("qv-section", MFD_CLOEXEC);
    if (descriptor < 0 || ftruncate(descriptor, off_t(size)) != 0) {
        result = ErrorFromErrno(errno);
        if (descriptor >= 0) close(descriptor);
        return nullptr;
    }
    result = ERROR_SUCCESS;
    return std::make_shared<Section>(descriptor, size, writable, std::string());
}

}  // namespace

QVAPI HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                                DWORD maximumSizeLow, LPCWSTR name)
try {
    (void)attributes;
    DWORD pageProtection = protect & 0xFF;  // section flags (SEC_COMMIT, ...) sit above
    if (pageProtection != PAGE_READONLY && pageProtection != PAGE_READWRITE) return Fail(ERROR_INVALID_PARAMETER);
    bool writable = pageProtection == PAGE_READWRITE;
    // Joins the two halves: high 1 and low 0 make 4 GiB. The limit below is 1 TiB, which fits
    // off_t and keeps the data of a named section well under the presence byte.
    ULONGLONG size = (ULONGLONG(maximumSizeHigh) << 32) | maximumSizeLow;
    if (size > (ULONGLONG(1) << 40)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (name != nullptr && !ValidName(name)) return Fail(ERROR_BAD_PATHNAME);

    DWORD result = ERROR_SUCCESS;
    std::shared_ptr<Section> section;
    if (file != INVALID_HANDLE_VALUE) {
        section = FileSection(file, size, writable, result);
    } else if (size == 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    } else if (name != nullptr) {
        section = CreateNamedSection(SectionPath(name), size, writable, result);
    } else {
        section = AnonymousSection(size, writable, result);
    }
    if (!section) return Fail(result);
    HANDLE handle = NewHandle(std::make_shared<MappingObject>(section));
    // Set after the handle is made, so that nothing done by NewHandle can replace the result the
    // caller is to read.
    SetLastError(result);
    return handle;
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name)
try {
    (void)inherit;
    if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!ValidName(name)) return Fail(ERROR_BAD_PATHNAME);
    std::string path = SectionPath(name);
    NamespaceGuard guard;
    int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) return Fail(ERROR_FILE_NOT_FOUND);
    struct stat info;
    // A file without a holder is a leftover and counts as not found; only creation may start it
    // afresh. Hold comes last because the test before it needs a descriptor without a lock.
    if (!HeldByAnyone(descriptor) || fstat(descriptor, &info) != 0 || !Hold(descriptor)) {
        close(descriptor);
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    // The descriptor is opened for reading and writing either way; this flag is what makes
    // MapViewOfFile refuse a writable view of a section opened for reading only.
    bool writable = (access & FILE_MAP_WRITE) != 0;
    auto section = std::make_shared<Section>(descriptor, ULONGLONG(info.st_size), writable, path);
    HANDLE handle = NewHandle(std::make_shared<MappingObject>(section));
    SetLastError(ERROR_SUCCESS);
    return handle;
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
try {
    std::shared_ptr<MappingObject> object = LookupHandleAs<MappingObject>(mapping);
    if (!object) return nullptr;
    const std::shared_ptr<Section>& section = object->section;
    bool write = (access & FILE_MAP_WRITE) != 0;
    if (write && !section->Writable()) return Fail(ERROR_ACCESS_DENIED);
    ULONGLONG offset = (ULONGLONG(offsetHigh) << 32) | offsetLow;
    if (offset % kAllocationGranularity != 0) return Fail(ERROR_MAPPED_ALIGNMENT);
    // The offset is checked first so that the subtraction cannot wrap. In a section of 100000
    // bytes, offset 65536 leaves 34464 bytes to map at most.
    if (offset > section->Size() || bytes > section->Size() - offset) return Fail(ERROR_ACCESS_DENIED);
    // Zero bytes means everything from the offset to the end. At an offset equal to the size that
    // leaves nothing, which the next line refuses.
    size_t length = bytes != 0 ? bytes : size_t(section->Size() - offset);
    if (length == 0) return Fail(ERROR_ACCESS_DENIED);
    void* base = mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, section->Descriptor(), off_t(offset));
    if (base == MAP_FAILED) return Fail(ErrorFromErrno(errno));
    std::lock_guard<std::mutex> lock(gViewsLock);
    gViews[base] = View{section, length};
    return base;
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI BOOL UnmapViewOfFile(LPCVOID baseAddress)
{
    // Declared outside the lock's scope so that the section reference is dropped after gViewsLock
    // is released. The last reference runs the Section destructor, which may wait for other
    // processes.
    View view;
    {
        std::lock_guard<std::mutex> lock(gViewsLock);
        auto found = gViews.find(baseAddress);
        if (found == gViews.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(found->second);
        // The entry goes before the memory is unmapped. In the other order another thread could be
        // given the same address by mmap and record its view, only to have that entry erased here.
        gViews.erase(found);
    }
    munmap(const_cast<void*>(baseAddress), view.length);
    return TRUE;
}
