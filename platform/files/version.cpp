// File version resources. Windows reads them from a module file it only maps as data; here the
// build's resource compiler keeps a copy of a module's VS_VERSIONINFO block in an ELF section of
// its own, found through the section headers of the file without loading it.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../loader/loader.h"
#include "qvplat/sysroot.h"
#include "qvplat/text.h"
#include "windows.h"
#include "winver.h"

namespace {

// A block's head: wLength, wValueLength, wType, then the key.
constexpr size_t kHead = 6;
constexpr char16_t kRootKey[] = u"VS_VERSION_INFO";
// Far more section names than a module has means a damaged file, not a bigger read.
constexpr uint64_t kMostNames = 1 << 20;

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

size_t Align4(size_t offset) { return (offset + 3) & ~size_t(3); }

// One node of a version block, with every part checked to lie inside the bytes it came from.
struct Node {
    const BYTE* start = nullptr;
    size_t length = 0;  // wLength, the node with its children
    WORD valueLength = 0;
    WORD type = 0;
    const BYTE* key = nullptr;
    size_t keyChars = 0;
    const BYTE* value = nullptr;
    size_t valueBytes = 0;
    size_t childrenAt = 0;  // offset of the first child from start
};

// The node at `p` within `room` bytes; false when it does not fit or its parts overrun it.
bool ReadNode(const BYTE* p, size_t room, Node& node)
{
    if (room < kHead) return false;
    node.start = p;
    node.length = Word(p);
    node.valueLength = Word(p + 2);
    node.type = Word(p + 4);
    if (node.length < kHead || node.length > room || node.type > 1) return false;
    node.key = p + kHead;
    size_t at = kHead;
    for (;; at += 2) {
        if (at + 2 > node.length) return false;
        if (Word(p + at) == 0) break;
    }
    node.keyChars = (at - kHead) / 2;
    at = Align4(at + 2);
    node.valueBytes = node.type == 1 ? size_t(node.valueLength) * 2 : node.valueLength;
    if (node.valueBytes > 0) {
        if (at > node.length || node.valueBytes > node.length - at) return false;
        node.value = p + at;
        // A text ends within its value, so that a caller reading it as one stays inside.
        if (node.type == 1 && Word(node.value + node.valueBytes - 2) != 0) return false;
    } else {
        node.value = p + std::min(at, node.length);
    }
    node.childrenAt = Align4(at + node.valueBytes);
    return true;
}

bool KeyIs(const Node& node, std::u16string_view name)
{
    if (node.keyChars != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (qvplat::LowerChar(Word(node.key + 2 * i)) != qvplat::LowerChar(name[i])) return false;
    }
    return true;
}

// The child of `parent` named `name`; false when there is none or a child is damaged.
bool FindChild(const Node& parent, std::u16string_view name, Node& child)
{
    for (size_t at = parent.childrenAt; at < parent.length;) {
        if (!ReadNode(parent.start + at, parent.length - at, child)) return false;
        if (KeyIs(child, name)) return true;
        at = Align4(at + child.length);
    }
    return false;
}

// The checked root of a block, `room` bytes long at most.
bool ReadRoot(const BYTE* block, size_t room, Node& root)
{
    return ReadNode(block, room, root) && KeyIs(root, kRootKey);
}

// ---- the module file -------------------------------------------------------------------------

class HostFile {
public:
    explicit HostFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~HostFile()
    {
        if (fd_ >= 0) close(fd_);
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    bool Open() const { return fd_ >= 0; }
    uint64_t Size() const
    {
        struct stat info;
        return fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
    }
    // Exactly `size` bytes at `offset` of a file `fileSize` long; false when they are not all there.
    bool Read(uint64_t offset, void* out, uint64_t size, uint64_t fileSize) const
    {
        if (offset > fileSize || size > fileSize - offset) return false;
        auto* bytes = static_cast<BYTE*>(out);
        while (size > 0) {
            const ssize_t got = pread(fd_, bytes, size, static_cast<off_t>(offset));
            if (got <= 0) return false;
            bytes += got, offset += static_cast<uint64_t>(got), size -= static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

// The host file a name stands for: the file itself, else the module the loader would take.
std::string VersionFile(LPCWSTR fileName)
{
    if (fileName == nullptr || fileName[0] == 0) return {};
    std::string path = qvplat::HostPath(fileName);
    struct stat info;
    if (!path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
    DWORD ignored = 0;
    return qvloader::FindModuleFile(fileName, qvloader::kSearchStandard, ignored);
}

// The version block of a module file, as its section holds it, cut to its root's length.
// Fails with the error the caller reports.
bool ReadVersionBlock(LPCWSTR fileName, std::vector<BYTE>& block, DWORD& error)
{
    error = ERROR_FILE_NOT_FOUND;
    const std::string path = VersionFile(fileName);
    if (path.empty()) return false;
    HostFile file(path);
    if (!file.Open()) {
        error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return false;
    }
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    const uint64_t size = file.Size();
    Elf64_Ehdr header;
    if (!file.Read(0, &header, sizeof header, size) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return false;
    if (header.e_shnum == 0 || header.e_shentsize < sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum)
        return false;
    auto section = [&](uint64_t index, Elf64_Shdr& out) {
        return file.Read(header.e_shoff + index * header.e_shentsize, &out, sizeof out, size);
    };
    Elf64_Shdr names;
    if (!section(header.e_shstrndx, names) || names.sh_type != SHT_STRTAB || names.sh_size > kMostNames) return false;
    std::vector<char> nameTable(names.sh_size + 1, 0);
    if (!file.Read(names.sh_offset, nameTable.data(), names.sh_size, size)) return false;
    for (uint64_t index = 1; index < header.e_shnum; ++index) {
        Elf64_Shdr candidate;
        if (!section(index, candidate)) return false;
        if (candidate.sh_name >= names.sh_size || std::strcmp(nameTable.data() + candidate.sh_name, QV_VERSION_SECTION) != 0)
            continue;
        error = ERROR_INVALID_DATA;
        if (candidate.sh_type != SHT_PROGBITS) return false;
        // A root states its own length in a WORD: more than that is never needed.
        const uint64_t wanted = std::min<uint64_t>(candidate.sh_size, 0xFFFF);
        block.assign(wanted, 0);
        Node root;
        if (!file.Read(candidate.sh_offset, block.data(), wanted, size) || !ReadRoot(block.data(), block.size(), root) ||
            root.valueBytes < sizeof(VS_FIXEDFILEINFO) || Word(root.value) != (VS_FFI_SIGNATURE & 0xFFFF) ||
            Word(root.value + 2) != (VS_FFI_SIGNATURE >> 16))
            return false;
        block.resize(root.length);
        return true;
    }
    return false;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

}  // namespace

QVAPI DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle)
{
    if (handle != nullptr) *handle = 0;
    std::vector<BYTE> block;
    DWORD error = 0;
    if (!ReadVersionBlock(fileName, block, error)) return Fail(error);
    return static_cast<DWORD>(block.size());
}

QVAPI BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data)
{
    if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> block;
    DWORD error = 0;
    if (!ReadVersionBlock(fileName, block, error)) return Fail(error);
    if (length < kHead) return Fail(ERROR_INSUFFICIENT_BUFFER);
    const size_t copied = std::min<size_t>(length, block.size());
    std::memcpy(data, block.data(), copied);
    // A cut copy states the length it has, so that nothing reads past the caller's buffer.
    static_cast<BYTE*>(data)[0] = static_cast<BYTE>(copied & 0xFF);
    static_cast<BYTE*>(data)[1] = static_cast<BYTE>(copied >> 8);
    return TRUE;
}

QVAPI BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length)
{
    if (buffer != nullptr) *buffer = nullptr;
    if (length != nullptr) *length = 0;
    if (block == nullptr || subBlock == nullptr || buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const auto* bytes = static_cast<const BYTE*>(block);
    Node node;
    if (!ReadRoot(bytes, Word(bytes), node)) return Fail(ERROR_INVALID_DATA);
    std::u16string_view path(subBlock);
    for (size_t at = 0; at < path.size();) {
        if (path[at] == u'\\') {
            ++at;
            continue;
        }
        size_t end = path.find(u'\\', at);
        if (end == std::u16string_view::npos) end = path.size();
        Node child;
        if (!FindChild(node, path.substr(at, end - at), child)) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
        node = child;
        at = end;
    }
    // The root's own value is its fixed information; a root without one has nothing to give.
    if (node.start == bytes && node.valueBytes == 0) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    *buffer = const_cast<BYTE*>(node.value);
    if (length != nullptr) *length = node.valueLength;
    return TRUE;
}
